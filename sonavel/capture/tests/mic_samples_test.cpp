#include "sonavel/capture/mic_samples.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonavel {
namespace {

TEST(Downmix, ConvertsEachFormatAndAveragesGroups) {
  const int16_t i16[] = {32767, -32767, 16384, 0, -32768};
  auto from_i16 = downmix_i16(i16, 5, 2);
  ASSERT_EQ(from_i16.size(), 3u) << "a last partial group still yields a sample";
  EXPECT_FLOAT_EQ(from_i16[0], 0.0f);
  EXPECT_FLOAT_EQ(from_i16[1], 16384.0f / 32767.0f / 2.0f);
  EXPECT_FLOAT_EQ(from_i16[2], -32768.0f / 32767.0f) << "averaged over its own length";

  const uint16_t u16[] = {0, 65535, 32768, 65535, 0, 0};
  auto from_u16 = downmix_u16(u16, 6, 1);
  ASSERT_EQ(from_u16.size(), 6u);
  EXPECT_FLOAT_EQ(from_u16[0], -1.0f);
  EXPECT_FLOAT_EQ(from_u16[1], 1.0f);
  EXPECT_NEAR(from_u16[2], 1.0f / 65535.0f, 1e-7);
  auto u16_stereo = downmix_u16(u16, 6, 3);
  ASSERT_EQ(u16_stereo.size(), 2u);
  EXPECT_NEAR(u16_stereo[0], (-1.0f + 1.0f + 1.0f / 65535.0f) / 3.0f, 1e-7);
  EXPECT_NEAR(u16_stereo[1], (1.0f - 1.0f - 1.0f) / 3.0f, 1e-7);

  const float f32[] = {0.5f, -0.25f, 1.0f, 1.0f, 0.2f, 0.4f, 0.6f, 0.8f};
  auto four = downmix_f32(f32, 8, 4);
  ASSERT_EQ(four.size(), 2u);
  EXPECT_FLOAT_EQ(four[0], (0.5f - 0.25f + 1.0f + 1.0f) / 4.0f);
  EXPECT_FLOAT_EQ(four[1], 0.5f);
  auto zero_channels = downmix_f32(f32, 3, 0);
  EXPECT_EQ(zero_channels, std::vector<float>({0.5f, -0.25f, 1.0f})) << "0 channels counts as 1";
  EXPECT_TRUE(downmix_f32(f32, 0, 2).empty());
}

TEST(InputStartTimestamp, FromInstantsOrDuration) {
  const int64_t now = 1'700'000'000'000;
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* label;
    CallbackInstants info;
    size_t frames;
    uint32_t rate;
    int64_t expected;
  };
  const Case cases[] = {
      {"delay truncated to whole ms",
       {5'000'000'000, 5'000'000'000 - 21'999'999},
       480,
       48000,
       now - 21},
      {"equal instants mean no delay", {7, 7}, 480, 48000, now},
      {"capture after callback: 480 frames at 48 kHz", {100, 200}, 480, 48000, now - 10},
      {"duration rounds to nearest (441 at 44100)", {0, 1}, 441, 44100, now - 10},
      {"duration rounds half up", {0, 1}, 24, 48000, now - 1},
      {"duration rounds down", {0, 1}, 23, 48000, now},
      {"rate 0 counts as 1", {0, 1}, 2, 0, now - 2000},
      {"huge delay saturates", {max, min}, 0, 48000, now - max / 1'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_start_timestamp_ms_at(now, c.info, c.frames, c.rate), c.expected) << c.label;
  }
  EXPECT_EQ(input_start_timestamp_ms_at(min + 5, {0, 1}, 480, 48000), min)
      << "differences saturate";
}

}  // namespace
}  // namespace sonavel
