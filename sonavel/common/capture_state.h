#pragma once

// The record that describes the running capture; it lives behind the
// CAPTURE_STATE lock (see engine_globals.h).

#include <cstdint>
#include <optional>
#include <string>

namespace sonavel {

struct CaptureState {
  std::optional<int64_t> last_started_at_ms;
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<int64_t> target_process_id;
  std::optional<std::string> mode;

  std::optional<std::string> mic_device_name;
  std::optional<uint32_t> mic_sample_rate;
  std::optional<uint32_t> mic_native_sample_rate;
  std::optional<std::string> mic_last_error;
  uint64_t mic_frames_seen = 0;
  double mic_last_rms = 0.0;
  double mic_last_peak = 0.0;

  std::optional<std::string> system_device_name;
  std::optional<uint32_t> system_sample_rate;
  std::optional<uint32_t> system_native_sample_rate;
  std::optional<std::string> system_last_error;
  uint64_t system_frames_seen = 0;
  double system_last_rms = 0.0;
  double system_last_peak = 0.0;

  std::optional<std::string> output_route_kind;
  std::optional<std::string> output_route_reason;
  bool output_is_headphones = false;
  bool disable_aec_on_headphones = false;
  std::string aec_policy;  // one of the policy words; empty before the first start
  bool aec_enabled = false;
  std::optional<std::string> aec_last_error;
};

}  // namespace sonavel
