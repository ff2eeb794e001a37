// Heap allocations counted by a replaced plain operator new, for tests that
// prove a path allocates nothing and benchmarks that report allocations per
// unit of work. Linking this library in replaces the program's operator new
// and delete.
#pragma once

#include <cstdint>

namespace allocation_count {

// Allocations so far on every thread.
uint64_t all_threads();
// Allocations so far on the calling thread, untouched by what others do.
uint64_t this_thread();

}  // namespace allocation_count
