#include "sonavel/audio_processing/aec_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sonavel/common/engine_globals.h"
#include "sonavel/signal_align/gcc_phat_lag_estimator.h"

namespace sonavel {
namespace {

// The chunk's samples cut or zero-padded to exactly one frame, into `frame`
// (which keeps its storage from pair to pair).
void one_frame(const std::vector<float>& samples, size_t frame_size, std::vector<float>& frame) {
  frame.assign(frame_size, 0.0f);
  std::copy_n(samples.begin(), std::min(samples.size(), frame_size), frame.begin());
}

}  // namespace

namespace {

// Where the canceller hears the echo after the reference is held back by
// `held` samples, for an echo `lag` samples late.
int64_t echo_place(int64_t lag, size_t held) {
  return lag - static_cast<int64_t>(held);
}

// A canceller that must be told the delay: the far end is held back so the
// echo lands AEC_ECHO_PLACE_MS into its filter; the canceller itself is
// told no delay, so it never shifts its own buffers under what it learnt.
void hold_reference_back(AecState& state, int64_t lag) {
  const int64_t place = static_cast<int64_t>(state.processor_rate) * AEC_ECHO_PLACE_MS / 1000;
  const size_t before = state.reference_delay.delay();
  const int64_t followed = state.followed_lag.value_or(lag);
  const int64_t heard_at = echo_place(followed, before);
  state.reference_delay.set_delay(static_cast<size_t>(std::max<int64_t>(lag - place, 0)));
  state.followed_lag = lag;
  state.applied_stream_delay_ms = 0;
  const int64_t threshold =
      static_cast<int64_t>(state.processor_rate) * AEC_DELAY_CHANGE_THRESHOLD_MS / 1000;
  // Until the probe followed, a path that moved further than the echo's
  // place put the echo outside what the canceller learnt: a new path.
  if (std::llabs(echo_place(lag, state.reference_delay.delay()) - heard_at) > threshold ||
      std::llabs(lag - followed) > place) {
    ++state.alignment_generation;
  }
}

}  // namespace

void adapt_stream_delay(AecState& state) {
  const bool holding =
      state.sync_state == SyncState::Locked || state.sync_state == SyncState::Holdover;
  const std::optional<int64_t> lag = state.sync_probe.lag();
  if (!holding || !lag || *lag <= 0) {
    return;
  }
  const int64_t rate = std::max<int64_t>(state.processor_rate, 1);
  const auto delay =
      static_cast<uint16_t>(std::clamp<int64_t>(*lag * 1000 / rate, 0, AEC_MAX_ADAPTED_DELAY_MS));
  if (state.current_stream_delay_ms &&
      std::abs(static_cast<int>(*state.current_stream_delay_ms) - static_cast<int>(delay)) <=
          static_cast<int>(AEC_DELAY_CHANGE_THRESHOLD_MS)) {
    return;
  }
  state.current_stream_delay_ms = delay;
  state.reported_stream_delay_ms = delay;
  if (!state.processor->finds_delay_itself()) {
    hold_reference_back(state, std::min<int64_t>(*lag, rate * AEC_MAX_ADAPTED_DELAY_MS / 1000));
    return;
  }
  state.processor->apply_profile(state.profile);
  state.applied_stream_delay_ms = delay;
  ++state.alignment_generation;
}

AecState::AecState(std::unique_ptr<EchoCanceller> processor_in,
                   int32_t rate,
                   uint8_t profile_in,
                   std::optional<uint16_t> stream_delay_ms)
    : processor(std::move(processor_in)),
      processor_rate(rate),
      applied_stream_delay_ms(stream_delay_ms),
      sync_probe(probe_for(*processor, rate)),
      reference_delay(static_cast<size_t>(rate) * AEC_MAX_ADAPTED_DELAY_MS / 1000,
                      static_cast<size_t>(rate / 100)),
      frame_size(static_cast<uint64_t>(rate / 100)),
      reported_stream_delay_ms(stream_delay_ms),
      current_stream_delay_ms(stream_delay_ms),
      sample_rate(static_cast<uint32_t>(rate)),
      profile(profile_in) {
  // A configured delay is where the echo is expected until the probe says.
  if (stream_delay_ms && !processor->finds_delay_itself()) {
    hold_reference_back(*this, static_cast<int64_t>(
                                   std::min<uint32_t>(*stream_delay_ms, AEC_MAX_ADAPTED_DELAY_MS)) *
                                   rate / 1000);
    alignment_generation = 0;
  }
}

PoisonableLock<std::optional<AecState>>& AEC_STATE() {
  static auto* state = new PoisonableLock<std::optional<AecState>>();
  return *state;
}

SyncProbeConfig short_reach_probe(int32_t rate) {
  const auto r = static_cast<size_t>(std::max(rate, 1));
  return SyncProbeConfig{.window = next_power_of_two(r / 6),
                         .min_lag = std::nullopt,
                         .max_lag = r * 60 / 1000,
                         .hop = r / 2,
                         .level_threshold = AEC_PROBE_LEVEL_THRESHOLD};
}

SyncProbeConfig long_reach_probe(int32_t rate) {
  const auto r = static_cast<size_t>(std::max(rate, 1));
  const size_t decimation = std::max<size_t>(r / AEC_LONG_REACH_PROBE_RATE, 1);
  return SyncProbeConfig{
      .window = next_power_of_two(r / decimation),
      .min_lag = -static_cast<int64_t>(r * AEC_LONG_REACH_MIN_LAG_MS / 1000),
      .max_lag = r * AEC_LONG_REACH_MAX_LAG_MS / 1000,
      .hop = r / 4,
      .level_threshold = AEC_PROBE_LEVEL_THRESHOLD,
      .decimation = decimation,
      // Half a second: the first estimate comes after 0.5 s instead of a
      // full window's 1.37 s. A longer echo shows no clear peak until more
      // has been heard, and a lock needs three estimates that agree.
      .min_fill = (r * AEC_LONG_REACH_FIRST_ESTIMATE_MS / 1000) / decimation,
      .acquire_peak_to_mean = AEC_LONG_REACH_PEAK_TO_MEAN,
      .acquire_peak_to_second = AEC_LONG_REACH_PEAK_TO_SECOND,
      // Output paths move their delay by 10-20 ms mid-call.
      .relock_peak_to_second = AEC_LONG_REACH_RELOCK_PEAK_TO_SECOND,
  };
}

SyncProbeConfig probe_for(const EchoCanceller& canceller, int32_t rate) {
  return canceller.finds_delay_itself() ? short_reach_probe(rate) : long_reach_probe(rate);
}

int32_t clamp_aec_rate(int32_t rate) {
  return rate >= AEC_MIN_RATE && rate <= AEC_MAX_RATE ? rate : AEC_FALLBACK_RATE;
}

std::optional<uint16_t> parse_stream_delay_ms(std::optional<std::string_view> raw) {
  if (!raw) {
    return std::nullopt;
  }
  std::string_view text = *raw;
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) {
      return std::nullopt;
    }
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> configured_stream_delay_ms() {
  const char* raw = std::getenv("VELMO_AEC_STREAM_DELAY_MS");
  return parse_stream_delay_ms(raw ? std::optional<std::string_view>(raw) : std::nullopt);
}

Status start_aec_with_profile(int32_t rate, uint8_t profile) {
  stop_aec();
  const int32_t r = clamp_aec_rate(rate);
  Result<std::unique_ptr<EchoCanceller>> created = create_echo_canceller(r, profile);
  if (!created) {
    return Failure{"AEC init failed: " + created.error()};
  }
  const std::optional<uint16_t> delay = configured_stream_delay_ms();
  auto guard = AEC_STATE().lock();
  if (!guard) {
    return Failure{"AEC state lock poisoned"};
  }
  guard->emplace(std::move(created.value()), r, profile, delay);
  return {};
}

void stop_aec() {
  auto guard = AEC_STATE().lock();
  if (guard) {
    guard->reset();
  }
}

void process_aligned_aec_capture_into(const TimestampedAudioChunk& mic,
                                      const TimestampedAudioChunk& reference,
                                      std::vector<float>& out) {
  auto guard = AEC_STATE().lock();
  if (!guard || !guard->has_value()) {
    out.assign(mic.samples.begin(), mic.samples.end());
    return;
  }
  if (mic.samples.empty()) {
    out.clear();
    return;
  }
  if (reference.samples.empty()) {
    out.assign(mic.samples.begin(), mic.samples.end());
    return;
  }
  out.clear();  // what every failure below leaves
  AecState& state = **guard;
  if (mic.sample_rate != state.sample_rate) {
    state.last_error = "AEC capture sample rate mismatch: mic=" + std::to_string(mic.sample_rate) +
                       " aec=" + std::to_string(state.sample_rate);
    return;
  }
  state.sync_probe.observe(reference.samples, mic.samples);
  state.sync_state = state.sync_probe.state();
  // The path seems to have moved: until the probe follows, the canceller
  // is hearing the echo somewhere it did not learn it.
  if (state.sync_probe.moves_seen() != state.probe_moves_seen) {
    state.probe_moves_seen = state.sync_probe.moves_seen();
    ++state.alignment_generation;
  }
  adapt_stream_delay(state);

  one_frame(reference.samples, state.frame_size, state.render_frame);
  state.reference_delay.process(state.render_frame);
  if (int e = state.processor->process_render(state.render_frame)) {
    state.last_error = "AEC render processing failed: " + state.processor->error_text(e);
    return;
  }
  state.render_frames_seen += state.frame_size;

  one_frame(mic.samples, state.frame_size, out);
  if (state.applied_stream_delay_ms) {
    state.processor->set_stream_delay_ms(*state.applied_stream_delay_ms);
  }
  if (int e = state.processor->process_capture(out)) {
    state.last_error = "AEC capture processing failed: " + state.processor->error_text(e);
    out.clear();
    return;
  }
  out.resize(std::min<size_t>(mic.samples.size(), state.frame_size));
  state.capture_frames_processed += out.size();
  state.last_error.reset();
}

std::vector<float> process_aligned_aec_capture(const TimestampedAudioChunk& mic,
                                               const TimestampedAudioChunk& reference) {
  std::vector<float> out;
  process_aligned_aec_capture_into(mic, reference, out);
  return out;
}

uint32_t aec_output_delay_samples() {
  auto guard = AEC_STATE().lock();
  if (!guard || !guard->has_value()) {
    return 0;
  }
  return static_cast<uint32_t>(std::max((**guard).processor->output_delay_samples(), 0));
}

std::optional<uint16_t> aec_stream_delay_ms() {
  auto guard = AEC_STATE().lock();
  if (!guard || !guard->has_value()) {
    return std::nullopt;
  }
  return (**guard).current_stream_delay_ms;
}

std::optional<uint32_t> aec_alignment_generation() {
  auto guard = AEC_STATE().lock();
  if (!guard || !guard->has_value()) {
    return std::nullopt;
  }
  return (**guard).alignment_generation;
}

AecDiagnostics aec_diagnostics() {
  AecDiagnostics out;
  {
    auto guard = AEC_STATE().lock();
    if (!guard) {
      out.last_error = "AEC state lock poisoned";
      return out;
    }
    if (guard->has_value()) {
      const AecState& state = **guard;
      out.exists = true;
      out.sample_rate = state.sample_rate;
      out.reported_stream_delay_ms = state.reported_stream_delay_ms;
      out.render_frames_seen = state.render_frames_seen;
      out.capture_frames_processed = state.capture_frames_processed;
      out.sync_state = state.sync_state;
      out.last_error = state.last_error;
    }
  }
  if (!out.last_error) {
    auto capture = CAPTURE_STATE().lock();
    if (capture) {
      out.last_error = capture->aec_last_error;
    }
  }
  return out;
}

}  // namespace sonavel
