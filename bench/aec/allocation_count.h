// Heap allocations made so far by the program's plain operator new, for
// benchmarks that report allocations per unit of work. Linking this file in
// replaces the program's operator new and delete.
#pragma once

#include <cstdint>

namespace velmo_bench {

uint64_t heap_allocations();

}  // namespace velmo_bench
