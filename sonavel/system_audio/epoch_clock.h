// The wall clock of the engine's timestamps.
#pragma once

#include <cstdint>

namespace sonavel {

// Whole milliseconds since the Unix epoch; 0 if the clock reads before it.
int64_t epoch_ms();

}  // namespace sonavel
