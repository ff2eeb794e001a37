#include "sonavel/audio_processing/reference_delay_line.h"

#include <algorithm>

namespace sonavel {

ReferenceDelayLine::ReferenceDelayLine(size_t max_delay, size_t max_frame)
    : max_delay_(max_delay), ring_(max_delay + std::max<size_t>(max_frame, 1), 0.0f) {}

void ReferenceDelayLine::set_delay(size_t samples) {
  delay_ = std::min(samples, max_delay_);
}

void ReferenceDelayLine::process(std::span<float> frame) {
  const size_t size = ring_.size();
  const size_t n = std::min(frame.size(), size - max_delay_);
  // The ring is copied in at most two runs each way (it wraps once).
  auto copy_in = [&](size_t at, const float* from, size_t count) {
    const size_t first = std::min(count, size - at);
    std::copy_n(from, first, ring_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(from + first, count - first, ring_.begin());
  };
  auto copy_out = [&](size_t at, float* to, size_t count) {
    const size_t first = std::min(count, size - at);
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(at), first, to);
    std::copy_n(ring_.begin(), count - first, to + first);
  };
  copy_in(head_, frame.data(), n);
  // The frame's first sample comes from `delay_` samples before its own.
  copy_out((head_ + size - delay_) % size, frame.data(), n);
  head_ = (head_ + n) % size;
}

}  // namespace sonavel
