#include "sonavel/resample/stream_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "sonavel/common/poison_lock.h"
#include "sonavel/resample/resample_to_canonical.h"

namespace sonavel {
namespace {

std::vector<float> ramp(size_t count, float start = 0.0f) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = start + 0.001f * static_cast<float>(i);
  }
  return samples;
}

// What one conversion through the slot hands on, copied out of the resampler.
struct Converted {
  std::vector<float> samples;
  int64_t latency_ms = 0;
};

Converted convert(PoisonableLock<StreamResampler>& slot,
                  std::span<const float> samples,
                  uint32_t rate) {
  Converted out;
  resample_to_canonical(slot, samples, rate, [&](const CanonicalBlock& block) {
    out.samples.assign(block.samples.begin(), block.samples.end());
    out.latency_ms = block.latency_ms;
  });
  return out;
}

TEST(StreamResamplerTest, ZeroAndCanonicalRatesPassBlocksThroughUnchanged) {
  for (uint32_t rate : {0u, 48000u}) {
    SCOPED_TRACE(rate);
    PoisonableLock<StreamResampler> slot(rate);
    const std::vector<float> block = ramp(37, -0.5f);
    Converted out = convert(slot, block, rate);
    EXPECT_EQ(out.samples, block);
    EXPECT_EQ(out.latency_ms, 0);
    EXPECT_TRUE(slot.lock()->is_pass_through());
  }
}

TEST(StreamResamplerTest, LatencyCountsInputWaitingForAFullBlock) {
  PoisonableLock<StreamResampler> slot(44100u);
  Converted first = convert(slot, ramp(100), 44100);
  EXPECT_TRUE(first.samples.empty());
  EXPECT_EQ(first.latency_ms, 0);

  Converted second = convert(slot, ramp(100), 44100);
  EXPECT_EQ(second.latency_ms, 2);  // 100 samples at 44.1 kHz, truncated
  EXPECT_FALSE(second.samples.empty());
  EXPECT_EQ(slot.lock()->queued_input(), 200u - 128u);
}

TEST(StreamResamplerTest, OutputCountFollowsTheExactRatio) {
  struct Case {
    uint32_t rate;
    size_t per_call;
  };
  for (const Case& c : {Case{44100, 441}, Case{16000, 160}, Case{96000, 960}, Case{22050, 7}}) {
    SCOPED_TRACE(c.rate);
    StreamResampler resampler(c.rate);
    const size_t calls = 2000;
    size_t produced = 0;
    for (size_t call = 0; call < calls; ++call) {
      produced += resampler.process(ramp(c.per_call)).size();
    }
    // Output k sits at input position k × rate / 48000 and needs the two
    // samples after it, so consumed input c yields ceil((c - 2) × 48000 / rate).
    const uint64_t consumed = calls * c.per_call - resampler.queued_input();
    EXPECT_EQ(produced, ((consumed - 2) * 48000 + c.rate - 1) / c.rate);
    const double per_call = static_cast<double>(produced) / calls;
    EXPECT_NEAR(per_call, c.per_call * 48000.0 / c.rate, c.per_call * 48000.0 / c.rate * 0.01);
  }
}

// The output must be the input signal sampled on the 48 kHz grid, starting at
// the first input sample: a timing or phase slip shows up as a large error.
TEST(StreamResamplerTest, SineIsReproducedOnTheOutputGrid) {
  struct Case {
    uint32_t rate;
    double frequency;
    double max_error;
  };
  const std::vector<Case> cases = {
      {44100, 440.0, 2e-4},  {44100, 1000.0, 1e-3}, {16000, 300.0, 1e-3},
      {96000, 1000.0, 2e-4}, {32000, 3000.0, 1e-2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<float> input(c.rate);  // one second
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] =
          static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * c.frequency * i / c.rate));
    }
    StreamResampler resampler(c.rate);
    std::vector<float> output;
    for (size_t offset = 0; offset < input.size(); offset += 333) {
      const size_t n = std::min<size_t>(333, input.size() - offset);
      auto part = resampler.process(std::span<const float>(input).subspan(offset, n));
      output.insert(output.end(), part.begin(), part.end());
    }
    ASSERT_GT(output.size(), 47000u);
    double worst = 0.0;
    // Skip the first samples, which interpolate against the silent history.
    for (size_t k = 4; k < output.size(); ++k) {
      const double ideal = 0.8 * std::sin(2 * std::numbers::pi * c.frequency * k / 48000.0);
      worst = std::max(worst, std::fabs(output[k] - ideal));
    }
    EXPECT_LT(worst, c.max_error);
  }
}

TEST(StreamResamplerTest, BlockAtANewRateDiscardsWhatWasBufferedForTheOldOne) {
  PoisonableLock<StreamResampler> slot(44100u);
  convert(slot, ramp(100), 44100);
  ASSERT_EQ(slot.lock()->queued_input(), 100u);

  Converted out = convert(slot, ramp(100), 16000);
  EXPECT_EQ(out.latency_ms, 0);  // nothing of the old rate counts
  EXPECT_TRUE(out.samples.empty());
  auto resampler = slot.lock();
  EXPECT_EQ(resampler->input_rate(), 16000u);
  EXPECT_EQ(resampler->queued_input(), 100u);
}

TEST(StreamResamplerTest, PoisonedSlotYieldsNothing) {
  PoisonableLock<StreamResampler> slot(44100u);
  EXPECT_THROW(slot.with([](StreamResampler&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  Converted out = convert(slot, ramp(1000), 44100);
  EXPECT_TRUE(out.samples.empty());
  EXPECT_EQ(out.latency_ms, 0);
}

}  // namespace
}  // namespace sonavel
