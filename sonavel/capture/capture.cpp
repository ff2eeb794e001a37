#include "sonavel/capture/capture.h"

#include <memory>
#include <utility>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/capture/aec_policy.h"
#include "sonavel/capture/input_device_choice.h"
#include "sonavel/capture/mic_samples.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/events/native_audio_processor.h"
#include "sonavel/processing/hold_back.h"
#include "sonavel/processing/processing_thread.h"
#include "sonavel/ring_buffer/ingest.h"
#include "sonavel/system_audio/epoch_clock.h"
#include "sonavel/system_audio/system_audio.h"

namespace sonavel {

namespace {

using system_audio::DeviceLayer;
using system_audio::InputBuffer;
using system_audio::InputStream;
using system_audio::SampleFormat;
using system_audio::StreamConfig;

constexpr const char* kStatePoisoned = "audio engine capture state lock poisoned";

thread_local std::unique_ptr<InputStream> MIC_STREAM;

// Runs fn on the capture state; skipped when the lock is poisoned.
template <typename Fn>
void update_state(Fn&& fn) {
  CAPTURE_STATE().with(std::forward<Fn>(fn));
}

// Step 1: back to idle.
void tear_down_previous() {
  MIC_STREAM.reset();
  system_audio::stop();
  stop_aec();
  processing::stop();
}

// Step 2: empty queues and chunkers, fresh resamplers, zero counters.
void reset_buffers_and_counters() {
  MIC_FRAMES().with([](ChunkQueue& queue) { queue.clear(); });
  SYSTEM_FRAMES().with([](ChunkQueue& queue) { queue.clear(); });
  MIC_CHUNKER().with([](ChunkerState& chunker) { chunker.clear(); });
  SYSTEM_CHUNKER().with([](ChunkerState& chunker) { chunker.clear(); });
  MIC_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(CANONICAL_SAMPLE_RATE); });
  SYSTEM_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(CANONICAL_SAMPLE_RATE); });
  for (auto* counter : {&MIC_RING_FULL_DROPS, &SYSTEM_RING_FULL_DROPS, &MIC_DROPPED_FRAMES,
                        &SYSTEM_DROPPED_FRAMES, &LAST_DRAIN_DURATION_MS, &PAIRED_CHUNKS,
                        &UNPAIRED_CHUNKS, &MIC_GAP_FRAMES, &SYSTEM_GAP_FRAMES}) {
    counter->store(0);
  }
  // A new capture may meet other devices: lateness learnt before is not evidence.
  PAIRING_HOLD_BACK().with([](HoldBack& hold_back) { hold_back = HoldBack{}; });
  reset_audio_processor();
}

// Step 3: the options and the effective headphones rule go into the state.
Status record_start(const std::optional<CaptureOptions>& options) {
  CAPTURE_ACTIVE.store(false);
  auto state = CAPTURE_STATE().lock();
  if (!state) {
    return Failure{kStatePoisoned};
  }
  const CaptureOptions none;
  const CaptureOptions& o = options ? *options : none;
  state->last_started_at_ms = epoch_ms();
  state->input_device_id = o.input_device_id;
  state->output_device_id = o.output_device_id;
  state->target_process_id = o.target_process_id;
  state->mode = o.mode;
  state->mic_last_error.reset();
  state->system_device_name.reset();
  state->system_sample_rate.reset();
  state->system_native_sample_rate.reset();
  state->system_frames_seen = 0;
  state->system_last_rms = 0;
  state->system_last_peak = 0;
  state->system_last_error.reset();
  state->output_route_kind.reset();
  state->output_route_reason.reset();
  state->output_is_headphones = false;
  state->disable_aec_on_headphones =
      o.disable_echo_cancellation_on_headphones
          ? *o.disable_echo_cancellation_on_headphones
          : aec_disabled_from_raw(env_text("VELMO_DISABLE_AEC_ON_HEADPHONES"));
  state->aec_policy = "pending";
  state->aec_enabled = false;
  state->aec_last_error.reset();
  return {};
}

// Step 5: the route of the output device, when it can be resolved.
void record_route(const std::optional<std::string>& output_device_id) {
  auto resolved = system_audio::output_device_for_uid(output_device_id);
  if (!resolved.ok()) {
    return;
  }
  auto route = system_audio::classify_output_route(resolved.value->device);
  update_state([&](CaptureState& state) {
    state.output_route_kind = route.kind;
    state.output_route_reason = route.reason;
    state.output_is_headphones = route.is_headphones;
  });
}

// Step 7.
bool record_policy(bool system_audio_wanted) {
  AecPolicyInputs inputs;
  inputs.disabled_by_env = aec_disabled_from_raw(env_text("VELMO_DISABLE_AEC"));
  inputs.system_audio_wanted = system_audio_wanted;
  CAPTURE_STATE().with([&](CaptureState& state) {
    inputs.disable_on_headphones = state.disable_aec_on_headphones;
    inputs.output_is_headphones = state.output_is_headphones;
  });
  AecPolicy policy = choose_aec_policy(inputs);
  update_state([&](CaptureState& state) {
    state.aec_policy = policy.word;
    state.aec_enabled = policy.aec_enabled;
  });
  return policy.aec_enabled;
}

// A running capture that moved to another output: the state names what is
// captured now; a fall-back after the captured output went away also says
// so in the system error.
void record_system_device(const system_audio::SystemAudioStart& now, bool fell_back) {
  update_state([&](CaptureState& state) {
    if (fell_back) {
      state.system_last_error = "output device " +
                                state.system_device_name.value_or(std::string("?")) +
                                " went away; capturing the default output " + now.device_name;
    }
    state.system_device_name = now.device_name;
    state.output_route_kind = now.route_kind;
    state.output_route_reason = now.route_reason;
    state.output_is_headphones = now.is_headphones;
  });
}

// Step 8: the output mix into the system ring.
Status start_system_audio(const std::optional<std::string>& output_device_id,
                          AudioRingWriter writer) {
  struct SystemPath {
    AudioRingWriter writer;
    StreamContinuity continuity;
  };
  auto path = std::make_shared<SystemPath>(SystemPath{std::move(writer), {}});
  auto sink = [path](const float* samples, size_t frames, uint32_t rate, int64_t start,
                     bool discontinuous) {
    ingest_system_samples(path->writer, path->continuity, std::span<const float>(samples, frames),
                          rate, start, discontinuous);
  };
  auto set_system_sample_rate = [](uint32_t rate) {
    update_state([&](CaptureState& state) { state.system_sample_rate = rate; });
  };
  system_audio::SystemAudioWatch watch;
  watch.on_device_changed = record_system_device;
  watch.on_failed = [](const std::string& text) {
    update_state([&](CaptureState& state) {
      state.system_last_error = "system audio stream error: " + text;
    });
  };
  auto started = system_audio::start(output_device_id, sink, set_system_sample_rate, watch);
  if (!started.ok()) {
    CAPTURE_ACTIVE.store(false);
    update_state([&](CaptureState& state) {
      state.system_last_error = generic_failure_text(started.error);
      state.aec_policy = "system-audio-start-failed";
    });
    return Failure{started.error};
  }
  const auto& tap = *started.value;
  SYSTEM_RESAMPLER().with([&](StreamResampler& r) { r = StreamResampler(tap.tap_sample_rate); });
  update_state([&](CaptureState& state) {
    state.system_device_name = tap.device_name;
    state.system_sample_rate = CANONICAL_SAMPLE_RATE;
    state.system_native_sample_rate = tap.tap_sample_rate;
    state.system_last_error.reset();
    state.system_frames_seen = 0;
    state.system_last_rms = 0;
    state.system_last_peak = 0;
    state.output_route_kind = tap.route_kind;
    state.output_route_reason = tap.route_reason;
    state.output_is_headphones = tap.is_headphones;
  });
  return {};
}

template <typename Sample>
system_audio::InputDataCallback mic_data_callback(std::shared_ptr<AudioRingWriter> writer,
                                                  uint16_t channels,
                                                  uint32_t rate) {
  // Sized here, on the JavaScript thread: the callback itself never allocates.
  struct MicPath {
    std::vector<float> scratch;
    StreamContinuity continuity;
  };
  auto path = std::make_shared<MicPath>(MicPath{std::vector<float>(mic_scratch_frames(rate)), {}});
  return [=](const InputBuffer& b) {
    push_mic_samples(*writer, path->continuity, static_cast<const Sample*>(b.data), b.sample_count,
                     channels, rate, b.instants, std::span<float>(path->scratch));
  };
}

// The data callback for the stream's sample format (step 13).
Result<system_audio::InputDataCallback> data_callback_for(const StreamConfig& config,
                                                          AudioRingWriter writer) {
  auto w = std::make_shared<AudioRingWriter>(std::move(writer));
  const uint16_t channels = config.channels;
  const uint32_t rate = config.sample_rate;
  switch (config.format) {
    case SampleFormat::F32:
      return mic_data_callback<float>(w, channels, rate);
    case SampleFormat::I16:
      return mic_data_callback<int16_t>(w, channels, rate);
    case SampleFormat::U16:
      return mic_data_callback<uint16_t>(w, channels, rate);
    default:
      return Failure{std::string("unsupported microphone sample format: ") +
                     system_audio::sample_format_name(config.format)};
  }
}

struct OpenedMic {
  std::unique_ptr<InputStream> stream;
  std::string name;
  uint32_t native_rate = 0;
};

// Steps 9 to 14.
Result<OpenedMic> open_microphone(DeviceLayer& layer,
                                  const std::optional<std::string>& input_device_id,
                                  bool aec_enabled,
                                  AudioRingWriter writer) {
  MIC_STREAM.reset();
  auto device = choose_input_device(layer, input_device_id);
  if (!device) {
    return Failure{"no input device available"};
  }
  std::string name = device->name.value_or("Unknown microphone");
  auto config = layer.default_input_config(*device);
  if (!config.ok()) {
    return Failure{config.error};
  }
  const uint32_t native_rate = config.value->sample_rate;
  MIC_RESAMPLER().with([&](StreamResampler& r) { r = StreamResampler(native_rate); });
  if (aec_enabled) {
    Status aec = start_aec_with_profile(static_cast<int32_t>(CANONICAL_SAMPLE_RATE), 0);
    if (!aec.ok()) {
      update_state(
          [&](CaptureState& state) { state.aec_last_error = generic_failure_text(aec.error()); });
    }
  } else {
    stop_aec();
  }
  auto on_data = data_callback_for(*config.value, std::move(writer));
  if (!on_data.ok()) {
    return Failure{on_data.error()};
  }
  // A stream that ended (its device or the sound server went away) ends
  // the capture: nothing more will come.
  auto on_error = [](const std::string& text, bool ended) {
    set_mic_error("mic stream error: " + text);
    if (ended) {
      CAPTURE_ACTIVE.store(false);
    }
  };
  auto stream =
      layer.build_input_stream(*device, *config.value, std::move(on_data.value()), on_error);
  if (!stream.ok()) {
    return Failure{stream.error};
  }
  if (auto play_error = (*stream.value)->play()) {
    return Failure{*play_error};
  }
  return OpenedMic{std::move(*stream.value), std::move(name), native_rate};
}

}  // namespace

Status start_capture(const std::optional<CaptureOptions>& options) {
  const system_audio::CallBudget budget(system_audio::CallBudget::Kind::Start);
  tear_down_previous();
  reset_buffers_and_counters();
  if (Status recorded = record_start(options); !recorded.ok()) {
    return recorded;
  }
  auto [mic_writer, system_writer] = processing::start();
  const CaptureOptions none;
  const CaptureOptions& o = options ? *options : none;
  record_route(o.output_device_id);
  const bool system_audio_wanted = o.mode != "in_person";
  const bool aec_enabled = record_policy(system_audio_wanted);
  if (system_audio_wanted) {
    if (Status tap = start_system_audio(o.output_device_id, std::move(system_writer)); !tap.ok()) {
      return tap;
    }
  }
  auto layer = system_audio::device_layer();
  auto mic = open_microphone(*layer, o.input_device_id, aec_enabled, std::move(mic_writer));
  if (!mic.ok()) {
    if (system_audio_wanted) {
      system_audio::stop();
    }
    stop_aec();
    CAPTURE_ACTIVE.store(false);
    set_mic_error(generic_failure_text(mic.error()));
    return Failure{mic.error()};
  }
  update_state([&](CaptureState& state) {
    state.mic_device_name = mic.value().name;
    state.mic_sample_rate = CANONICAL_SAMPLE_RATE;
    state.mic_native_sample_rate = mic.value().native_rate;
    state.mic_frames_seen = 0;
    state.mic_last_rms = 0;
    state.mic_last_peak = 0;
    state.mic_last_error.reset();
  });
  MIC_STREAM = std::move(mic.value().stream);
  CAPTURE_ACTIVE.store(true);
  return {};
}

void stop_capture() {
  CAPTURE_ACTIVE.store(false);
  MIC_STREAM.reset();
  system_audio::stop();
  processing::stop();
}

void set_mic_error(std::string text) {
  update_state([&](CaptureState& state) { state.mic_last_error = std::move(text); });
}

std::optional<std::string> capture_aec_error() {
  std::optional<std::string> error;
  CAPTURE_STATE().with([&](CaptureState& state) { error = state.aec_last_error; });
  return error;
}

bool mic_stream_open_on_this_thread() {
  return MIC_STREAM != nullptr;
}

}  // namespace sonavel
