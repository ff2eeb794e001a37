// Holds back the far end's audio by a chosen number of samples before the
// canceller hears it. A canceller that only follows a reported delay through
// its own slow smoothing then sees a moved output path at once: the engine
// shifts the reference, and the echo stays where the filter learnt it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sonavel {

class ReferenceDelayLine {
 public:
  // Delays up to max_delay samples for frames up to max_frame samples.
  ReferenceDelayLine(size_t max_delay, size_t max_frame);

  // Later frames come out this much later (clamped to the maximum); the
  // change repeats or skips that much of the far end once.
  void set_delay(size_t samples);
  size_t delay() const { return delay_; }
  size_t max_delay() const { return max_delay_; }

  // Takes a frame in and replaces it with the audio `delay` samples older.
  void process(std::span<float> frame);

 private:
  size_t max_delay_;
  size_t delay_ = 0;
  std::vector<float> ring_;
  size_t head_ = 0;  // where the next sample goes
};

}  // namespace sonavel
