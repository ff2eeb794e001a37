// The records readAudioProcessingEvents hands to JavaScript. The addon turns
// them into objects; an absent optional is a missing property, never null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sonavel/common/timestamped_audio_chunk.h"

namespace sonavel {

struct NativeAudioFrameBatch {
  std::string source;  // "mic" or "system"
  uint32_t sample_rate_hz = 0;
  uint64_t frame_count = 0;
  std::vector<uint8_t> pcm16;  // 16-bit little-endian PCM, one element per byte
  int64_t start_timestamp_ms = 0;
  int64_t end_timestamp_ms = 0;
};

struct NativeAudioProcessingEvent {
  std::string mic_stt_mode;    // "raw", "processed" or "suppressed"
  std::string mic_stt_reason;  // one of the reason words
  bool mic_processed_healthy = false;
  bool mic_local_speech_candidate = false;
  bool mic_raw_local_dominant = false;
  bool system_reference_active = false;
  uint64_t suppressed_mic_stt_ms = 0;
  std::optional<int64_t> start_timestamp_ms;
  std::optional<int64_t> end_timestamp_ms;
  std::optional<int64_t> alignment_delta_ms;
  std::optional<NativeAudioFrameBatch> mic_raw;
  std::optional<NativeAudioFrameBatch> system_raw;
  std::optional<NativeAudioFrameBatch> mic_stt;
  std::optional<NativeAudioFrameBatch> system_stt;
};

// start + round(samples * 1000 / rate), saturating.
int64_t chunk_end_timestamp_ms(int64_t start_ms, size_t samples, uint32_t rate);

NativeAudioFrameBatch make_frame_batch(const char* source,
                                       std::span<const float> samples,
                                       uint32_t rate,
                                       int64_t start_ms);

}  // namespace sonavel
