// The capture lifecycle on the scripted device layer, with the real rings,
// processing thread and echo canceller behind it.
#include "sonavel/capture/capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/capture/input_device_choice.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/diagnostics/audio_engine_diagnostics.h"
#include "sonavel/events/native_audio_processor.h"
#include "sonavel/processing/hold_back.h"
#include "sonavel/processing/tests/thread_census.h"
#include "sonavel/system_audio/epoch_clock.h"
#include "sonavel/system_audio/fake_device_layer.h"
#include "sonavel/system_audio/system_audio.h"

namespace sonavel {
namespace {

using system_audio::FakeDeviceLayer;
using system_audio::FakeInputDevice;
using system_audio::OutputDeviceInfo;
using system_audio::SampleFormat;
using system_audio::StreamConfig;
using system_audio::TerminalType;
using testing::processing_threads;

CaptureState state_copy() {
  CaptureState copy;
  CAPTURE_STATE().with([&](CaptureState& state) { copy = state; });
  return copy;
}

OutputDeviceInfo output(const char* uid, const char* name, TerminalType terminal) {
  OutputDeviceInfo device;
  device.uid = uid;
  device.name = name;
  device.terminal_types = std::vector<TerminalType>{terminal};
  device.actual_sample_rate = 48000;
  device.nominal_sample_rate = 48000;
  return device;
}

FakeInputDevice input(const char* name, StreamConfig config) {
  FakeInputDevice device;
  device.name = name;
  device.config = config;
  return device;
}

// The start stamps of one side's raw chunks, read after the capture stopped.
std::vector<int64_t> raw_chunk_stamps(
    std::optional<NativeAudioFrameBatch> NativeAudioProcessingEvent::*side) {
  std::vector<int64_t> stamps;
  auto events = read_audio_processing_events(100);
  EXPECT_TRUE(events.ok());
  if (events.ok()) {
    for (const auto& e : events.value()) {
      if (const auto& raw = e.*side) {
        stamps.push_back(raw->start_timestamp_ms);
      }
    }
  }
  return stamps;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELMO_DISABLE_AEC");
    unsetenv("VELMO_DISABLE_AEC_ON_HEADPHONES");
    fake_ = std::make_shared<FakeDeviceLayer>();
    fake_->inputs = {input("Desk Mic", {2, 48000, SampleFormat::I16}),
                     input("Built-in Microphone", {1, 48000, SampleFormat::F32})};
    fake_->default_input = 1;
    fake_->outputs = {output("speakers", "Speakers", TerminalType::Speaker),
                      output("phones", "Wired Headphones", TerminalType::Headphones)};
    fake_->default_output = 0;
    system_audio::set_device_layer(fake_);
    stop_capture();
  }
  void TearDown() override {
    stop_capture();
    stop_aec();
    system_audio::set_device_layer(nullptr);
    unsetenv("VELMO_DISABLE_AEC");
    unsetenv("VELMO_DISABLE_AEC_ON_HEADPHONES");
  }

  std::shared_ptr<FakeDeviceLayer> fake_;
};

TEST_F(CaptureTest, PolicyFromEnvironmentOptionsRouteAndMode) {
  struct Case {
    const char* label;
    const char* env_disable;
    const char* env_headphones;
    std::optional<bool> option;
    const char* output;
    const char* mode;
    const char* policy;
    bool canceller;
    int taps;
  };
  const Case cases[] = {
      {"env TRUE with blanks", "  TRUE ", nullptr, std::nullopt, "phones", nullptr,
       "disabled-by-env", false, 1},
      {"env 2 has no effect", "2", nullptr, std::nullopt, "speakers", nullptr,
       "enabled-for-speaker-route", true, 1},
      {"env enabled has no effect", "enabled", nullptr, std::nullopt, "speakers", nullptr,
       "enabled-for-speaker-route", true, 1},
      {"headphones env rule", nullptr, "1", std::nullopt, "phones", nullptr,
       "disabled-for-headphones", false, 1},
      {"option false beats env rule", nullptr, "1", false, "phones", nullptr,
       "enabled-for-headphones", true, 1},
      {"option true without env", nullptr, nullptr, true, "phones", nullptr,
       "disabled-for-headphones", false, 1},
      {"rule on, speakers", nullptr, "yes", std::nullopt, "speakers", nullptr,
       "enabled-for-speaker-route", true, 1},
      {"in person, headphones, rule on", nullptr, "on", std::nullopt, "phones", "in_person",
       "disabled-for-headphones", false, 0},
      {"in person, headphones, rule off", nullptr, nullptr, std::nullopt, "phones", "in_person",
       "enabled-in-person-silent-reference", true, 0},
      {"other mode is a meeting", nullptr, nullptr, std::nullopt, "speakers", "meeting",
       "enabled-for-speaker-route", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.env_disable ? setenv("VELMO_DISABLE_AEC", c.env_disable, 1) : unsetenv("VELMO_DISABLE_AEC");
    c.env_headphones ? setenv("VELMO_DISABLE_AEC_ON_HEADPHONES", c.env_headphones, 1)
                     : unsetenv("VELMO_DISABLE_AEC_ON_HEADPHONES");
    CaptureOptions options;
    options.output_device_id = c.output;
    options.disable_echo_cancellation_on_headphones = c.option;
    if (c.mode) {
      options.mode = c.mode;
    }
    Status started = start_capture(options);
    ASSERT_TRUE(started.ok()) << started.error();
    CaptureState state = state_copy();
    EXPECT_EQ(state.aec_policy, c.policy);
    EXPECT_EQ(state.aec_enabled, c.canceller);
    EXPECT_EQ(aec_diagnostics().exists, c.canceller);
    EXPECT_EQ(fake_->open_output_mixes(), c.taps);
    EXPECT_EQ(state.output_is_headphones, std::string(c.output) == "phones");
    EXPECT_TRUE(CAPTURE_ACTIVE.load());
  }
}

TEST_F(CaptureTest, StartRecordsOptionsRouteAndStreams) {
  CaptureOptions options;
  options.input_device_id = "Desk Mic";
  options.output_device_id = "phones";
  options.target_process_id = 4242;
  options.mode = "meeting";
  fake_->mix_rate = 44100;
  ASSERT_TRUE(start_capture(options).ok());
  CaptureState state = state_copy();
  EXPECT_GT(state.last_started_at_ms.value_or(0), 1'600'000'000'000);
  EXPECT_EQ(state.input_device_id, "Desk Mic");
  EXPECT_EQ(state.output_device_id, "phones");
  EXPECT_EQ(state.target_process_id, 4242);
  EXPECT_EQ(state.mode, "meeting");
  EXPECT_EQ(state.mic_device_name, "Desk Mic");
  EXPECT_EQ(state.mic_sample_rate, 48000u);
  EXPECT_EQ(state.mic_native_sample_rate, 48000u);
  EXPECT_EQ(state.system_device_name, "Wired Headphones");
  EXPECT_EQ(state.system_sample_rate, 48000u);
  EXPECT_EQ(state.system_native_sample_rate, 44100u);
  EXPECT_EQ(state.output_route_kind, "headphones");
  EXPECT_EQ(state.output_route_reason, "terminal-type-headphones");
  EXPECT_FALSE(state.mic_last_error.has_value());
  EXPECT_FALSE(state.system_last_error.has_value());
  EXPECT_EQ(fake_->last_mix_uid(), "phones");
  EXPECT_EQ(fake_->last_input_config()->channels, 2);
  EXPECT_TRUE(mic_stream_open_on_this_thread());
}

TEST_F(CaptureTest, FailedTapStartLeavesMicClosedAndKeepsTheReason) {
  fake_->mix_error = "fake: tap refused";
  Status started = start_capture(std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "fake: tap refused");
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  CaptureState state = state_copy();
  EXPECT_EQ(state.aec_policy, "system-audio-start-failed");
  EXPECT_EQ(state.system_last_error, "GenericFailure, fake: tap refused");
  EXPECT_EQ(fake_->open_input_streams(), 0);
  EXPECT_EQ(processing_threads(), 1) << "the processing thread keeps running";

  fake_->mix_error.clear();
  fake_->mix_supported = false;
  Status unsupported = start_capture(std::nullopt);
  EXPECT_EQ(unsupported.error(), system_audio::system_audio_unavailable_message());
  EXPECT_EQ(state_copy().system_last_error,
            "GenericFailure, " + system_audio::system_audio_unavailable_message());
}

TEST_F(CaptureTest, MicrophoneFailuresStopTheTapAndTheCanceller) {
  struct Case {
    const char* label;
    std::function<void(FakeDeviceLayer&)> script;
    const char* reason;
  };
  const Case cases[] = {
      {"no input device", [](FakeDeviceLayer& f) { f.default_input.reset(); },
       "no input device available"},
      {"I32 microphone",
       [](FakeDeviceLayer& f) {
         f.inputs[1].config = StreamConfig{1, 48000, SampleFormat::I32};
       },
       "unsupported microphone sample format: I32"},
      {"F64 microphone",
       [](FakeDeviceLayer& f) {
         f.inputs[1].config = StreamConfig{2, 96000, SampleFormat::F64};
       },
       "unsupported microphone sample format: F64"},
      {"U8 microphone",
       [](FakeDeviceLayer& f) {
         f.inputs[1].config = StreamConfig{1, 8000, SampleFormat::U8};
       },
       "unsupported microphone sample format: U8"},
      {"configuration query fails", [](FakeDeviceLayer& f) { f.inputs[1].config.reset(); },
       "fake: no default input configuration"},
      {"stream build fails", [](FakeDeviceLayer& f) { f.inputs[1].build_error = "fake: busy"; },
       "fake: busy"},
      {"play fails", [](FakeDeviceLayer& f) { f.inputs[1].play_error = "fake: cannot play"; },
       "fake: cannot play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    c.script(*fake_);
    Status started = start_capture(std::nullopt);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.reason);
    EXPECT_FALSE(CAPTURE_ACTIVE.load());
    EXPECT_EQ(state_copy().mic_last_error, std::string("GenericFailure, ") + c.reason);
    EXPECT_EQ(fake_->open_output_mixes(), 0);
    EXPECT_EQ(fake_->open_input_streams(), 0);
    EXPECT_FALSE(aec_diagnostics().exists);
    EXPECT_FALSE(mic_stream_open_on_this_thread());
  }
}

TEST_F(CaptureTest, InputDeviceChoice) {
  FakeDeviceLayer layer;
  layer.inputs = {input("Twin", {}), input("Twin", {}), input("USB", {}), input("Dead", {})};
  layer.inputs[3].has_input_config = false;
  layer.inputs.push_back(input("Dead", {}));
  layer.default_input = 2;
  struct Case {
    std::optional<std::string> id;
    const char* key;
  };
  const Case cases[] = {
      {std::nullopt, "2"}, {"", "2"},       {"default", "2"}, {"USB", "2"},
      {"Twin", "0"},       {"Nobody", "2"}, {"Dead", "4"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_input_device(layer, c.id);
    ASSERT_TRUE(chosen.has_value()) << c.id.value_or("<absent>");
    EXPECT_EQ(chosen->key, c.key) << c.id.value_or("<absent>");
  }
  layer.default_input = 0;
  EXPECT_EQ(choose_input_device(layer, "Twin")->key, "0")
      << "a default sharing its name with another device is found by order";
  layer.default_input.reset();
  EXPECT_FALSE(choose_input_device(layer, "Nobody").has_value());

  CaptureOptions options;
  options.input_device_id = "Unplugged Mic";
  ASSERT_TRUE(start_capture(options).ok());
  EXPECT_EQ(fake_->last_input_name(), "Built-in Microphone");
  EXPECT_FALSE(state_copy().mic_last_error.has_value());
}

TEST_F(CaptureTest, TwoStartsLeaveOneOfEach) {
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  EXPECT_EQ(fake_->open_input_streams(), 1);
  EXPECT_EQ(fake_->open_output_mixes(), 1);
  EXPECT_EQ(processing_threads(), 1);
  stop_capture();
  EXPECT_EQ(fake_->open_input_streams(), 0);
  EXPECT_EQ(fake_->open_output_mixes(), 0);
  EXPECT_EQ(processing_threads(), 0);
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
}

TEST_F(CaptureTest, StopKeepsBufferedChunksForALastRead) {
  CaptureOptions options;
  options.input_device_id = "Desk Mic";  // stereo 16-bit
  ASSERT_TRUE(start_capture(options).ok());
  // 50 ms of stereo: left 0.5, right 0 -> mono 0.25; system mono 0.1.
  std::vector<int16_t> stereo(2 * 2400);
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 16384;
  }
  std::vector<float> system(2400, 0.1f);
  const int64_t now = fake_->host_now;
  ASSERT_EQ(fake_->deliver_input(stereo.data(), stereo.size(), {now, now}), 1);
  ASSERT_EQ(fake_->deliver_output_mix(system.data(), system.size(), std::nullopt), 1);
  stop_capture();

  auto events = read_audio_processing_events(100);
  ASSERT_TRUE(events.ok()) << events.error();
  size_t mic_chunks = 0;
  size_t system_chunks = 0;
  for (const auto& event : events.value()) {
    if (event.mic_raw) {
      ++mic_chunks;
      EXPECT_EQ(event.mic_raw->frame_count, 480u);
      // (16384 / 32767) / 2 as 16-bit little-endian PCM: 8192 = 0x2000.
      EXPECT_EQ(event.mic_raw->pcm16[0], 0x00);
      EXPECT_EQ(event.mic_raw->pcm16[1], 0x20);
    }
    if (event.system_raw) {
      ++system_chunks;
      EXPECT_EQ(event.system_raw->frame_count, 480u);
    }
  }
  EXPECT_EQ(mic_chunks, 5u);
  EXPECT_EQ(system_chunks, 5u);
  auto after = read_audio_processing_events(100);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.value().empty()) << "everything was flushed by the first read";
  EXPECT_EQ(state_copy().mic_frames_seen, 2400u);
}

// A hold-back grown for one capture's late stream does not delay the next.
TEST_F(CaptureTest, StartForgetsTheLatenessOfTheLastCapture) {
  PAIRING_HOLD_BACK().with([](HoldBack& hold_back) {
    hold_back.chunks = MAX_HOLD_BACK_CHUNKS;
    hold_back.system_let_go = LetGo{1000};
  });
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  auto hold_back = PAIRING_HOLD_BACK().lock();
  ASSERT_TRUE(hold_back);
  EXPECT_EQ(hold_back->chunks, HOLD_BACK_CHUNKS);
  EXPECT_FALSE(hold_back->system_let_go);
}

TEST_F(CaptureTest, MicStreamErrorIsRecordedWithoutStoppingCapture) {
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  EXPECT_EQ(fake_->raise_input_error("device unplugged"), 1);
  EXPECT_EQ(state_copy().mic_last_error, "mic stream error: device unplugged");
  EXPECT_TRUE(CAPTURE_ACTIVE.load());
  EXPECT_EQ(fake_->open_input_streams(), 1);
}

TEST_F(CaptureTest, AnEndedMicStreamEndsTheCapture) {
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  EXPECT_EQ(fake_->raise_input_error("source removed", true), 1);
  EXPECT_EQ(state_copy().mic_last_error, "mic stream error: source removed");
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
}

// The captured output went away: the layer fell back to the default
// output's monitor. The state names what is captured now and says why.
TEST_F(CaptureTest, OutputFallBackShowsInTheState) {
  CaptureOptions options;
  options.output_device_id = "phones";
  ASSERT_TRUE(start_capture(options).ok());
  ASSERT_EQ(state_copy().system_device_name, "Wired Headphones");
  ASSERT_TRUE(state_copy().output_is_headphones);
  using system_audio::OutputMixNotice;
  EXPECT_EQ(
      fake_->notify_output_mix({OutputMixNotice::Kind::DeviceChanged, fake_->outputs[0], true, {}}),
      1);
  const CaptureState state = state_copy();
  EXPECT_EQ(state.system_device_name, "Speakers");
  EXPECT_EQ(state.output_route_kind, "speaker");
  EXPECT_FALSE(state.output_is_headphones);
  EXPECT_EQ(state.system_last_error,
            "output device Wired Headphones went away; capturing the default output Speakers");
  EXPECT_TRUE(CAPTURE_ACTIVE.load());
  // Following a new default is no failure.
  fake_->notify_output_mix({OutputMixNotice::Kind::DeviceChanged, fake_->outputs[1], false, {}});
  EXPECT_EQ(state_copy().system_device_name, "Wired Headphones");
  EXPECT_EQ(state_copy().system_last_error,
            "output device Wired Headphones went away; capturing the default output Speakers");
}

// Audio lost before it reached the engine (the capture moved, the server
// dropped it) is accounted as a drop, so chunks after it keep true stamps.
TEST_F(CaptureTest, LostSystemAudioKeepsLaterStampsTrue) {
  struct Case {
    const char* what;
    int64_t gap_ms;
    bool discontinuous;
    int64_t accounted_ms;
  };
  const Case cases[] = {
      {"a capture that moved, 2 s lost", 2000, true, 2000},
      {"a server-side loss of 300 ms", 300, false, 300},
      {"a moved capture with only jitter", 1, true, 0},
      {"jitter on a running capture", 30, false, 0},
  };
  // A wall clock that stands still: the stamps come from the instants alone.
  set_epoch_ms_source([]() -> int64_t { return 1'700'000'000'000; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(start_capture(std::nullopt).ok());
    std::vector<float> block(480, 0.1f);
    // Instants: the block's first frame was captured at `at` ms of the host
    // clock, which reads host_now.
    auto deliver = [&](int64_t at_ms, bool discontinuous) {
      fake_->host_now = 2'000'000'000'000;
      const int64_t capture_ns = fake_->host_now - (1'000'000 - at_ms) * 1'000'000;
      ASSERT_EQ(fake_->deliver_output_mix(block.data(), block.size(), capture_ns, discontinuous),
                1);
    };
    deliver(0, false);
    deliver(10, false);
    deliver(20 + c.gap_ms, c.discontinuous);
    stop_capture();
    const std::vector<int64_t> stamps = raw_chunk_stamps(&NativeAudioProcessingEvent::system_raw);
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[1] - stamps[0], 10);
    EXPECT_EQ(stamps[2] - stamps[0], 20 + c.accounted_ms);
    EXPECT_EQ(SYSTEM_GAP_FRAMES.load(), static_cast<uint64_t>(c.accounted_ms * 48));
  }
  set_epoch_ms_source(nullptr);
}

// The microphone's stream is watched the same way: a stretch the server
// lost before it reached us is accounted, counted, and skipped by the
// timeline, so later chunks keep true stamps.
TEST_F(CaptureTest, LostMicrophoneAudioKeepsLaterStampsTrue) {
  struct Case {
    const char* what;
    int64_t gap_ms;
    int64_t accounted_ms;
  };
  const Case cases[] = {
      {"a server-side loss of 300 ms", 300, 300},
      {"a loss just past the jitter allowance", 60, 60},
      {"jitter on a running capture", 30, 0},
  };
  set_epoch_ms_source([]() -> int64_t { return 1'700'000'000'000; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(start_capture(std::nullopt).ok());  // mono float at 48 kHz
    std::vector<float> block(480, 0.1f);
    // The block's first frame was captured at `at` ms; the callback runs at
    // a fixed instant of the host clock.
    auto deliver = [&](int64_t at_ms) {
      const int64_t callback_ns = 2'000'000'000'000;
      const int64_t capture_ns = callback_ns - (1'000'000 - at_ms) * 1'000'000;
      ASSERT_EQ(fake_->deliver_input(block.data(), block.size(), {callback_ns, capture_ns}), 1);
    };
    deliver(0);
    deliver(10);
    deliver(20 + c.gap_ms);
    stop_capture();
    const std::vector<int64_t> stamps = raw_chunk_stamps(&NativeAudioProcessingEvent::mic_raw);
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[1] - stamps[0], 10);
    EXPECT_EQ(stamps[2] - stamps[0], 20 + c.accounted_ms);
    auto diagnostics = get_diagnostics();
    ASSERT_TRUE(diagnostics.ok());
    EXPECT_EQ(diagnostics.value().mic_implausible_gap_frames,
              static_cast<uint64_t>(c.accounted_ms * 48));
    EXPECT_EQ(diagnostics.value().system_implausible_gap_frames, 0u);
  }
  set_epoch_ms_source(nullptr);
}

// The sound server dies: both streams say so, the capture ends, and a start
// once a server is back works again.
TEST_F(CaptureTest, ServerDeathEndsTheCaptureAndALaterStartWorks) {
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  fake_->kill_server("connection terminated");
  CaptureState state = state_copy();
  EXPECT_EQ(state.mic_last_error, "mic stream error: connection terminated");
  EXPECT_EQ(state.system_last_error, "system audio stream error: connection terminated");
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  EXPECT_FALSE(start_capture(std::nullopt).ok()) << "no server, no capture";
  fake_->server_running = true;
  ASSERT_TRUE(start_capture(std::nullopt).ok());
  state = state_copy();
  EXPECT_TRUE(CAPTURE_ACTIVE.load());
  EXPECT_FALSE(state.mic_last_error.has_value());
  EXPECT_FALSE(state.system_last_error.has_value());
  EXPECT_EQ(fake_->open_input_streams(), 1);
  EXPECT_EQ(fake_->open_output_mixes(), 1);
}

// A server that accepts connections and never answers: the layer's
// deadlines turn every query into a refusal, and the start says why.
TEST_F(CaptureTest, HungServerFailsTheStartWithTheReason) {
  fake_->server_hung = true;
  const Status started = start_capture(std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "fake: the sound server does not answer");
  EXPECT_EQ(state_copy().system_last_error,
            "GenericFailure, fake: the sound server does not answer");
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  EXPECT_TRUE(system_audio::list_output_devices().empty());
  EXPECT_TRUE(system_audio::list_input_devices().empty());
}

TEST_F(CaptureTest, PoisonedStateFailsTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          CAPTURE_STATE().with([](CaptureState&) { throw std::runtime_error("fail"); });
        } catch (const std::runtime_error&) {
        }
        Status started = start_capture(std::nullopt);
        bool expected = !started.ok() &&
                        started.error() == "audio engine capture state lock poisoned" &&
                        fake_->open_input_streams() == 0 && processing_threads() == 0;
        std::exit(expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonavel
