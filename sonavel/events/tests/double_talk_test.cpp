// The echo-only gate on small synthetic rooms: the far end talks alone long
// enough for the canceller to settle, then the user talks over it, then the
// user talks alone. Far-end echo must be gated; the user must get through.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/audio_processing/tests/echo_signals.h"
#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

constexpr size_t kChunk = 480;

struct Room {
  double delay_ms = 120;
  double ratio_db = 6;  // the user above the echo during double talk
  size_t far_only_chunks = 300;
  size_t double_talk_chunks = 150;
  size_t near_only_chunks = 50;
  float echo_gain = 0.5f;  // 0: the far end is not heard at all
  // From this chunk on the echo arrives this much later (a moved path).
  size_t moved_at = SIZE_MAX;
  double moved_delay_ms = 0;
  // The echo an unchanged copy of the far end (a sound server's loopback
  // or a virtual device), not a room's with its reflections.
  bool digital = false;
};

struct Tally {
  size_t echo_chunks = 0, echo_passed = 0;  // far end alone, after the first second
  size_t user_chunks = 0, user_kept = 0;    // double talk
  size_t near_chunks = 0, near_kept = 0;    // the user alone
};

Tally run(const Room& room, EchoGateConfig config = {}) {
  const size_t far_end = room.far_only_chunks + room.double_talk_chunks;
  const size_t total = far_end + room.near_only_chunks;
  std::vector<float> far = testing::speech_like(total * kChunk, 1, 0.1f);
  std::fill(far.begin() + static_cast<std::ptrdiff_t>(far_end * kChunk), far.end(), 0.0f);
  auto echo_at = [&](double delay_ms) {
    const auto delay = static_cast<size_t>(delay_ms * 48);
    if (!room.digital) {
      return testing::echo_of(far, delay, room.echo_gain);
    }
    std::vector<float> copy(far.size(), 0.0f);
    for (size_t i = delay; i < far.size(); ++i) {
      copy[i] = room.echo_gain * far[i - delay];
    }
    return copy;
  };
  std::vector<float> echo = echo_at(room.delay_ms);
  if (room.moved_at < total) {
    const std::vector<float> moved = echo_at(room.moved_delay_ms);
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>(room.moved_at * kChunk), moved.end(),
              echo.begin() + static_cast<std::ptrdiff_t>(room.moved_at * kChunk));
  }
  // The user's level follows from the echo's over the double talk.
  const size_t dt_begin = room.far_only_chunks * kChunk, dt_end = far_end * kChunk;
  const std::vector<float> voice = testing::speech_like(total * kChunk, 2, 0.1f);
  const double echo_power = testing::energy(echo, dt_begin, dt_end);
  const double voice_power = testing::energy(voice, dt_begin, dt_end);
  const double scale = room.echo_gain > 0
                           ? std::sqrt(echo_power / voice_power * std::pow(10, room.ratio_db / 10))
                           : 1.0;
  std::vector<float> mic(echo);
  for (size_t i = dt_begin; i < mic.size(); ++i) {
    mic[i] += static_cast<float>(scale * voice[i]);
  }

  EXPECT_TRUE(start_aec_with_profile(48000, 0).ok());
  NativeAudioProcessor processor;
  processor.echo_gate_config = config;
  Tally t;
  for (size_t k = 0; k < total; ++k) {
    auto chunk = [&](const std::vector<float>& x) {
      return TimestampedAudioChunk{{x.begin() + static_cast<std::ptrdiff_t>(k * kChunk),
                                    x.begin() + static_cast<std::ptrdiff_t>((k + 1) * kChunk)},
                                   static_cast<int64_t>(k * 10),
                                   48000};
    };
    const bool kept =
        processor.process_pair(chunk(mic), chunk(far), false, true).mic_stt_mode == "processed";
    if (k >= 100 && k < room.far_only_chunks) {
      ++t.echo_chunks;
      t.echo_passed += kept;
    } else if (k >= room.far_only_chunks && k < far_end) {
      ++t.user_chunks;
      t.user_kept += kept;
    } else if (k >= far_end + 30) {  // past the reference's hangover
      ++t.near_chunks;
      t.near_kept += kept;
    }
  }
  stop_aec();
  return t;
}

double share(size_t part, size_t whole) {
  return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

class DoubleTalkTest : public ::testing::Test {
 protected:
  void SetUp() override { stop_aec(); }
  void TearDown() override { stop_aec(); }
};

// The share of the user's chunks kept is asserted where the canceller itself
// leaves the user audible: with the user level with the echo, or close to
// it at a short delay, this canceller's suppressor takes most of the user
// down by 20 dB or more on these noise-like voices, and the gate follows it.
TEST_F(DoubleTalkTest, UserTalkingOverTheFarEndReachesTranscription) {
  struct Case {
    double delay_ms, ratio_db;
    std::optional<double> min_kept;
  };
  const Case cases[] = {
      {20, 0, std::nullopt},  {20, 6, 0.5},   {20, 12, 0.95},
      {120, 0, std::nullopt}, {120, 6, 0.95}, {120, 12, 0.95},
      {300, 0, std::nullopt}, {300, 6, 0.95}, {300, 12, 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, " << c.ratio_db << " dB");
    const Tally t = run({.delay_ms = c.delay_ms, .ratio_db = c.ratio_db});
    if (c.min_kept) {
      EXPECT_GE(share(t.user_kept, t.user_chunks), *c.min_kept)
          << t.user_kept << "/" << t.user_chunks;
    }
    // Settled far-end echo never reaches transcription, at any delay.
    EXPECT_EQ(t.echo_passed, 0u) << "of " << t.echo_chunks;
    EXPECT_EQ(t.near_kept, t.near_chunks);
  }
}

// The far end alone from the first chunk: before the canceller is trusted
// the raw mic decides, and an echo 300 ms late is still found there.
TEST_F(DoubleTalkTest, EchoIsGatedBeforeTheCancellerSettles) {
  for (double delay_ms : {20.0, 120.0, 300.0}) {
    SCOPED_TRACE(delay_ms);
    const Tally t = run({.delay_ms = delay_ms, .far_only_chunks = 150, .double_talk_chunks = 0});
    EXPECT_EQ(t.echo_passed, 0u) << "of " << t.echo_chunks;
  }
}

// A far end the mic does not hear: the canceller never shows it cancels,
// and the user talking over the far end must not be taken for echo.
TEST_F(DoubleTalkTest, UnheardFarEndNeverGatesTheUser) {
  const Tally t = run({.echo_gain = 0.0f});
  EXPECT_EQ(t.user_kept, t.user_chunks);
  EXPECT_EQ(t.near_kept, t.near_chunks);
}

// The echo path moves by 100 ms once the canceller is trusted. Until the
// probe sees the move (about 0.75 s) the canceller, still aligned to the old
// path, takes the echo down 18-24 dB and its output no longer looks like the
// far end; the few chunks just short of the 20 dB mark pass as the user and
// hold the gate open for 200 ms (measured: 24 of 300 far-end chunks, every
// one at least 18 dB down). From the move's first sign the gate stops
// trusting the canceller and the raw mic's likeness to the far end gates it.
TEST_F(DoubleTalkTest, EchoFromAMovedPathStaysGated) {
  const Tally t = run({.delay_ms = 60,
                       .far_only_chunks = 400,
                       .double_talk_chunks = 0,
                       .moved_at = 250,
                       .moved_delay_ms = 160});
  EXPECT_LE(t.echo_passed, 30u) << "of " << t.echo_chunks;
}

// A loopback's delay jumps once the canceller is trusted, as a loaded sound
// server's does when it drops or repeats a stretch of the microphone. A
// jump past the canceller's reach leaves it cancelling little until the
// probe follows; every chunk meanwhile is an exact copy of the far end and
// is gated at once, without the run a room's echo needs first. Judged like
// a room's echo (exact copies off), the first chunk after the jump is taken
// for the user and holds the gate open.
TEST_F(DoubleTalkTest, EchoOfALoopbackThatJumpsStaysGated) {
  for (double moved_ms : {258.0, 280.0, 320.0}) {
    SCOPED_TRACE(::testing::Message() << "300 -> " << moved_ms << " ms");
    const Room room{.delay_ms = 300,
                    .far_only_chunks = 400,
                    .double_talk_chunks = 0,
                    .moved_at = 250,
                    .moved_delay_ms = moved_ms,
                    .digital = true};
    const Tally t = run(room);
    EXPECT_LE(t.echo_passed, 2u) << "of " << t.echo_chunks;
    if (moved_ms == 258.0) {
      const Tally before = run(room, {.exact_copies = false});
      EXPECT_GE(before.echo_passed, 30u) << "of " << before.echo_chunks;
    }
  }
}

// The user over a loopback's echo: what an exact copy of the far end leaves
// over is the user, so a chunk holding the user is never taken for a pure
// copy, and the user is kept at least as well as when copies are judged
// like a room's echo (where the canceller leaves the user audible; level
// with the echo its suppressor takes the user down either way).
TEST_F(DoubleTalkTest, UserTalkingOverALoopbackReachesTranscription) {
  for (double ratio_db : {6.0, 12.0}) {
    for (double delay_ms : {120.0, 300.0}) {
      SCOPED_TRACE(::testing::Message() << delay_ms << " ms, " << ratio_db << " dB");
      const Room room{.delay_ms = delay_ms, .ratio_db = ratio_db, .digital = true};
      const Tally t = run(room);
      const Tally before = run(room, {.exact_copies = false});
      EXPECT_GE(t.user_kept, before.user_kept) << "of " << t.user_chunks;
      EXPECT_GE(share(t.user_kept, t.user_chunks), 0.9) << t.user_kept << "/" << t.user_chunks;
      EXPECT_EQ(t.echo_passed, 0u) << "of " << t.echo_chunks;
      EXPECT_EQ(t.near_kept, t.near_chunks);
    }
  }
}

}  // namespace
}  // namespace sonavel
