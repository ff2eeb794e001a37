// A file of its own, the delete operators out of line: where GCC sees the
// free() below meet a pointer from its built-in idea of operator new, it
// warns of a mismatch that these replacements make deliberate.
#include "sonavel/test_support/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> all_allocations{0};
thread_local uint64_t thread_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  all_allocations.fetch_add(1, std::memory_order_relaxed);
  ++thread_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace allocation_count {

uint64_t all_threads() {
  return all_allocations.load(std::memory_order_relaxed);
}

uint64_t this_thread() {
  return thread_allocations;
}

}  // namespace allocation_count
