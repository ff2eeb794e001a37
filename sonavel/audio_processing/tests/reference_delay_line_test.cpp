#include "sonavel/audio_processing/reference_delay_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonavel {
namespace {

// Frames of a ramp 1, 2, 3, ... through the line; each output sample is
// the input `delay` samples earlier (0 before the ramp began).
std::vector<float> run(ReferenceDelayLine& line, size_t frames, size_t frame, float& next) {
  std::vector<float> out;
  for (size_t f = 0; f < frames; ++f) {
    std::vector<float> x(frame);
    for (float& v : x) {
      v = next++;
    }
    line.process(x);
    out.insert(out.end(), x.begin(), x.end());
  }
  return out;
}

TEST(ReferenceDelayLine, HoldsTheFarEndBackByTheDelay) {
  struct Case {
    size_t delay;
    size_t frame;
  };
  // Shorter than a frame, a frame, several frames, the maximum, beyond it.
  const Case cases[] = {{0, 480},    {7, 480},    {480, 480}, {1500, 480},
                        {2400, 480}, {9999, 480}, {100, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    ReferenceDelayLine line(2400, c.frame);
    line.set_delay(c.delay);
    const size_t held = std::min<size_t>(c.delay, 2400);
    EXPECT_EQ(line.delay(), held);
    float next = 1;
    const std::vector<float> out = run(line, 12, c.frame, next);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < held ? 0.0f : static_cast<float>(i + 1 - held)) << i;
    }
  }
}

// A path that moves: later frames come out by the new delay at once, so
// the far end repeats (longer) or skips (shorter) once by the change.
TEST(ReferenceDelayLine, ANewDelayAppliesFromTheNextFrame) {
  for (size_t second : {300u, 1500u}) {
    SCOPED_TRACE(second);
    ReferenceDelayLine line(2400, 480);
    line.set_delay(900);
    float next = 1;
    run(line, 10, 480, next);
    line.set_delay(second);
    const std::vector<float> out = run(line, 2, 480, next);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], static_cast<float>(4800 + i + 1 - second)) << i;
    }
  }
}

}  // namespace
}  // namespace sonavel
