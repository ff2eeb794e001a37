// The events' 16-bit little-endian PCM back to samples, for scoring.
#pragma once

#include <cstdint>
#include <vector>

namespace velmo_bench {

inline std::vector<float> decode_pcm16(const std::vector<uint8_t>& pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8) / 32768.0f;
  }
  return out;
}

}  // namespace velmo_bench
