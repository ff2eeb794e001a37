// The microphone callback runs on the device's real-time thread, where an
// allocation can stall on a lock held elsewhere. This counts the
// allocations of this thread while the callback's data path runs.
#include <gtest/gtest.h>

#include <vector>

#include "sonavel/capture/mic_samples.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/ring_buffer/ingest.h"
#include "sonavel/system_audio/epoch_clock.h"
#include "sonavel/test_support/allocation_count.h"

namespace sonavel {
namespace {

TEST(MicCallback, BuildsTheMonoBlockWithoutAllocating) {
  MIC_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(48000); });
  auto [writer, reader] = new_audio_ring();
  std::vector<float> scratch(mic_scratch_frames(48000));
  std::vector<float> stereo(2 * 480, 0.25f);
  StreamContinuity continuity;
  const uint64_t before = allocation_count::this_thread();
  for (int i = 0; i < 10; ++i) {
    push_mic_samples(writer, continuity, stereo.data(), stereo.size(), 2, 48000, {0, 1}, scratch);
  }
  EXPECT_EQ(allocation_count::this_thread() - before, 0u);
  RawAudioMeta meta;
  size_t blocks = 0;
  while (reader.pop_meta(meta)) {
    EXPECT_EQ(meta.frames, 480u);
    ++blocks;
  }
  EXPECT_EQ(blocks, 10u);
}

// Devices away from 48 kHz go through the stream's resampler, which was
// sized when the stream opened: converting allocates nothing either, on the
// microphone's path or the output mix's, for buffers of any usual length.
TEST(MicCallback, ConvertsOtherRatesWithoutAllocating) {
  // Hands one buffer in; returns this thread's allocations meanwhile.
  using Push =
      uint64_t (*)(AudioRingWriter&, StreamContinuity&, std::span<const float>, uint32_t, int64_t);
  struct Path {
    const char* name;
    PoisonableLock<StreamResampler>& resampler;
    std::atomic<uint64_t>& lost_frames;
    Push push;
  };
  const Path paths[] = {
      {"microphone", MIC_RESAMPLER(), MIC_GAP_FRAMES,
       [](AudioRingWriter& w, StreamContinuity& c, std::span<const float> mono, uint32_t rate,
          int64_t start_ms) {
         std::vector<float> scratch(mic_scratch_frames(rate));
         // Captured start_ms after a fixed origin, seen at the origin + 1000 s.
         const int64_t seen_ns = 2'000'000'000'000;
         const int64_t captured_ns = seen_ns - (1'000'000 - start_ms) * 1'000'000;
         const uint64_t before = allocation_count::this_thread();
         push_mic_samples(w, c, mono.data(), mono.size(), 1, rate, {seen_ns, captured_ns}, scratch);
         return allocation_count::this_thread() - before;
       }},
      {"output mix", SYSTEM_RESAMPLER(), SYSTEM_GAP_FRAMES,
       [](AudioRingWriter& w, StreamContinuity& c, std::span<const float> mono, uint32_t rate,
          int64_t start_ms) {
         const uint64_t before = allocation_count::this_thread();
         ingest_system_samples(w, c, mono, rate, start_ms, false);
         return allocation_count::this_thread() - before;
       }},
  };
  // A wall clock that stands still: the stamps come from the instants alone.
  set_epoch_ms_source([]() -> int64_t { return 1'700'000'000'000; });
  for (const Path& path : paths) {
    for (uint32_t rate : {44100u, 16000u, 96000u}) {
      // 10 ms buffers, then one of 2.5 s (longer than the resampler takes in one go).
      for (size_t frames : {size_t{rate / 100}, size_t{rate * 5 / 2}}) {
        SCOPED_TRACE(testing::Message() << path.name << " at " << rate << " Hz, " << frames);
        path.resampler.with([&](StreamResampler& r) { r = StreamResampler(rate); });
        auto [writer, reader] = new_audio_ring();
        StreamContinuity continuity;
        const std::vector<float> mono(frames, 0.25f);
        uint64_t allocations = 0;
        path.lost_frames = 0;
        size_t calls = 0;
        for (size_t done = 0; done < size_t{rate * 5 / 2}; done += frames, ++calls) {
          allocations += path.push(writer, continuity, mono, rate,
                                   static_cast<int64_t>(calls * frames * 1000 / rate));
        }
        EXPECT_EQ(allocations, 0u);
        // 2.5 s in, 2.5 s at 48 kHz out (less what waits for a whole block).
        size_t out = 0;
        for (RawAudioMeta meta; reader.pop_meta(meta);) {
          out += meta.frames;
        }
        EXPECT_NEAR(static_cast<double>(out), 120000.0, 128.0 * 48000 / rate + 1);
        EXPECT_EQ(path.lost_frames.load(), 0u) << "the stamps follow the sample count";
      }
    }
  }
  set_epoch_ms_source(nullptr);
}

// A buffer longer than the scratch is handed on in pieces, each stamped
// where it starts on the buffer's own timeline.
TEST(MicCallback, LongBuffersGoInStampedPieces) {
  MIC_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(48000); });
  auto [writer, reader] = new_audio_ring();
  std::vector<float> scratch(400);
  std::vector<float> stereo(2 * 1000);
  for (size_t i = 0; i < 1000; ++i) {
    stereo[2 * i] = static_cast<float>(i) / 1000.0f;
    stereo[2 * i + 1] = 0.0f;
  }
  // The capture instant is 0, so the buffer starts 1000 frames (21 ms) ago.
  StreamContinuity continuity;
  push_mic_samples(writer, continuity, stereo.data(), stereo.size(), 2, 48000, {1, 2}, scratch);
  std::vector<RawAudioMeta> metas;
  for (RawAudioMeta meta; reader.pop_meta(meta);) {
    metas.push_back(meta);
  }
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0].frames, 400u);
  EXPECT_EQ(metas[1].frames, 400u);
  EXPECT_EQ(metas[2].frames, 200u);
  EXPECT_EQ(metas[1].start_timestamp_ms - metas[0].start_timestamp_ms, 8);   // 400 frames
  EXPECT_EQ(metas[2].start_timestamp_ms - metas[0].start_timestamp_ms, 16);  // 800 frames
  std::vector<float> mono(1000);
  ASSERT_EQ(reader.pop_samples(mono), 1000u);
  for (size_t i : {0u, 399u, 400u, 999u}) {
    EXPECT_FLOAT_EQ(mono[i], static_cast<float>(i) / 2000.0f) << i;
  }
}

}  // namespace
}  // namespace sonavel
