#include "sonavel/system_audio/system_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "sonavel/system_audio/epoch_clock.h"

namespace sonavel::system_audio {

namespace {

constexpr const char* kUnknownOutputId = "macos_output_unknown";
constexpr const char* kUnknownOutputName = "Unknown Device";

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

bool plausible_rate(double rate) {
  if (!std::isfinite(rate)) {
    return false;
  }
  double rounded = std::round(rate);
  return rounded >= 8000 && rounded <= 96000;
}

bool follows_default(const std::optional<std::string>& id) {
  return !id || id->empty() || *id == "default";
}

// The running output-mix capture of one thread.
struct SystemTap {
  std::unique_ptr<OutputMixStream> stream;
};

thread_local std::unique_ptr<SystemTap> SYSTEM_TAP;

}  // namespace

std::vector<AudioDevice> list_input_devices() {
  const CallBudget budget(CallBudget::Kind::Listing);
  auto layer = device_layer();
  auto devices = layer->input_devices();
  auto default_index = layer->default_input_index();
  std::vector<AudioDevice> out;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].name) {
      continue;
    }
    out.push_back({*devices[i].name, *devices[i].name, default_index && *default_index == i});
  }
  return out;
}

std::vector<AudioDevice> list_output_devices() {
  const CallBudget budget(CallBudget::Kind::Listing);
  auto layer = device_layer();
  auto fallback_default = layer->default_output_device();
  std::optional<std::string> default_uid;
  if (fallback_default.ok()) {
    default_uid = fallback_default.value->uid;
  }
  std::vector<AudioDevice> out;
  for (const auto& device : layer->output_devices()) {
    bool is_default = device.uid && default_uid && *device.uid == *default_uid;
    out.push_back({device.uid.value_or(kUnknownOutputId), device.name.value_or(kUnknownOutputName),
                   is_default});
  }
  return out;
}

DeviceResult<ResolvedOutput> output_device_for_uid(const std::optional<std::string>& uid) {
  auto layer = device_layer();
  if (!follows_default(uid)) {
    for (auto& device : layer->output_devices()) {
      if (device.uid && *device.uid == *uid) {
        return DeviceResult<ResolvedOutput>::success({std::move(device), false});
      }
    }
  }
  auto fallback = layer->default_output_device();
  if (!fallback.ok()) {
    return DeviceResult<ResolvedOutput>::failure(fallback.error);
  }
  return DeviceResult<ResolvedOutput>::success({std::move(*fallback.value), !follows_default(uid)});
}

bool system_audio_supported() {
  const CallBudget budget(CallBudget::Kind::Listing);
  return device_layer()->output_mix_supported();
}

bool check_system_audio_access(const std::optional<std::string>& output_device_id) {
  const CallBudget budget(CallBudget::Kind::Listing);
  auto devices = list_output_devices();
  if (follows_default(output_device_id)) {
    return std::any_of(devices.begin(), devices.end(),
                       [](const AudioDevice& device) { return device.is_default; });
  }
  return std::any_of(devices.begin(), devices.end(),
                     [&](const AudioDevice& device) { return device.id == *output_device_id; });
}

std::string system_audio_unavailable_message() {
#if defined(__APPLE__)
  return "Computer audio needs macOS 14.2 or later. Velmo can still record your microphone.";
#else
  return "Computer audio needs a running PulseAudio or PipeWire sound server. Velmo can still "
         "record your microphone.";
#endif
}

uint32_t device_sample_rate(double actual, double nominal) {
  if (plausible_rate(actual)) {
    return static_cast<uint32_t>(std::round(actual));
  }
  if (plausible_rate(nominal)) {
    return static_cast<uint32_t>(std::round(nominal));
  }
  return 44100;
}

uint32_t tap_sample_rate(double stream_rate, uint32_t device_rate) {
  return plausible_rate(stream_rate) ? static_cast<uint32_t>(std::round(stream_rate)) : device_rate;
}

int64_t io_start_timestamp_ms(int64_t now_ms,
                              int64_t host_now_ns,
                              std::optional<int64_t> capture_ns,
                              size_t frames,
                              uint32_t rate) {
  if (capture_ns && *capture_ns != 0) {
    int64_t age_ns = saturating_sub(host_now_ns, *capture_ns);
    return saturating_sub(now_ms, age_ns < 0 ? 0 : age_ns / 1'000'000);
  }
  double duration = std::round(static_cast<double>(frames) * 1000.0 / std::max<uint32_t>(rate, 1));
  return saturating_sub(now_ms, static_cast<int64_t>(duration));
}

namespace {

// The route and rate of an output as a start result reports them.
SystemAudioStart describe(const OutputDeviceInfo& device, uint32_t tap_rate) {
  OutputRoute route = classify_output_route(device);
  return {route.name, route.kind, route.reason, route.is_headphones, tap_rate};
}

}  // namespace

DeviceResult<SystemAudioStart> start(const std::optional<std::string>& output_device_id,
                                     SystemSampleSink sink,
                                     std::function<void(uint32_t)> on_rate,
                                     SystemAudioWatch watch) {
  using Result = DeviceResult<SystemAudioStart>;
  SYSTEM_TAP.reset();
  auto layer = device_layer();
  if (!layer->output_mix_supported()) {
    return Result::failure(layer->service_problem().value_or(system_audio_unavailable_message()));
  }
  auto resolved = output_device_for_uid(output_device_id);
  if (!resolved.ok()) {
    return Result::failure(resolved.error);
  }
  const OutputDeviceInfo& device = resolved.value->device;
  uint32_t device_rate = device_sample_rate(device.actual_sample_rate, device.nominal_sample_rate);

  OutputMixRequest request;
  if (!follows_default(output_device_id) && !resolved.value->fell_back) {
    request.device_uid = device.uid;
  }
  // The rate is known only once the stream exists; blocks may arrive before
  // start_output_mix returns, so they read it from shared state.
  auto rate = std::make_shared<std::atomic<uint32_t>>(device_rate);
  std::weak_ptr<DeviceLayer> weak_layer = layer;
  request.on_block = [rate, sink, weak_layer](const OutputMixBlock& block) {
    auto strong = weak_layer.lock();
    if (!strong || block.frames == 0) {
      return;
    }
    uint32_t r = rate->load(std::memory_order_acquire);
    int64_t start_ms =
        io_start_timestamp_ms(epoch_ms(), strong->host_now_ns(), block.capture_ns, block.frames, r);
    sink(block.samples, block.frames, r, start_ms, block.discontinuous);
  };
  request.on_notice = [rate, watch](const OutputMixNotice& notice) {
    if (notice.kind == OutputMixNotice::Kind::Failed) {
      if (watch.on_failed) {
        watch.on_failed(notice.text);
      }
      return;
    }
    if (notice.device && watch.on_device_changed) {
      watch.on_device_changed(describe(*notice.device, rate->load(std::memory_order_acquire)),
                              notice.fell_back);
    }
  };
  auto stream = layer->start_output_mix(std::move(request));
  if (!stream.ok()) {
    return Result::failure(stream.error);
  }
  uint32_t tap_rate = tap_sample_rate((*stream.value)->sample_rate(), device_rate);
  rate->store(tap_rate, std::memory_order_release);
  if (on_rate) {
    on_rate(tap_rate);
  }
  SYSTEM_TAP = std::make_unique<SystemTap>(SystemTap{std::move(*stream.value)});
  return Result::success(describe(device, tap_rate));
}

void stop() {
  SYSTEM_TAP.reset();
}

bool running_on_this_thread() {
  return SYSTEM_TAP != nullptr;
}

}  // namespace sonavel::system_audio
