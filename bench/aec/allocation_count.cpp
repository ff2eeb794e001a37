// A file of its own so that no caller sees these bodies: inlined, GCC pairs
// its built-in idea of operator new with the free below and warns.
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace velmo_bench {

uint64_t heap_allocations() {
  return allocations.load(std::memory_order_relaxed);
}

}  // namespace velmo_bench
