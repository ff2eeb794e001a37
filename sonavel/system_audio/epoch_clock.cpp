#include "sonavel/system_audio/epoch_clock.h"

#include <chrono>

namespace sonavel {

int64_t epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace sonavel
