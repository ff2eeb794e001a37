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
  for (size_t i = 0; i < n; ++i) {
    ring_[(head_ + i) % size] = frame[i];
  }
  // The newest sample sits at head_ + n - 1; the frame's first sample
  // comes from delay_ + n - 1 samples before it.
  const size_t start = (head_ + size - delay_) % size;
  for (size_t i = 0; i < n; ++i) {
    frame[i] = ring_[(start + i) % size];
  }
  head_ = (head_ + n) % size;
}

}  // namespace sonavel
