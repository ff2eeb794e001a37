// The options of a capture start, converted from JavaScript. Every field is
// optional; an absent field takes the default its comment gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavel {

struct CaptureOptions {
  // Matched against input device names; absent, "" or "default": default input.
  std::optional<std::string> input_device_id;
  // Output device id; absent, "" or "default": follow the default output.
  std::optional<std::string> output_device_id;
  // Only reported back in diagnostics.
  std::optional<int64_t> target_process_id;
  // "in_person" captures no system audio.
  std::optional<std::string> mode;
  // Absent: VELMO_DISABLE_AEC_ON_HEADPHONES decides.
  std::optional<bool> disable_echo_cancellation_on_headphones;
};

}  // namespace sonavel
