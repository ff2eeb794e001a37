#include "sonavel/system_audio/device_layer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "sonavel/system_audio/pulse_device_layer.h"

namespace sonavel::system_audio {

namespace {

// This thread's open budget, if any.
struct OpenBudget {
  CallBudget::Kind kind;
  std::chrono::steady_clock::time_point deadline;
};
thread_local std::optional<OpenBudget> OPEN_BUDGET;

std::mutex& layer_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DeviceLayer>& layer_slot() {
  static std::shared_ptr<DeviceLayer> layer;
  return layer;
}

}  // namespace

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "unknown";
}

std::shared_ptr<DeviceLayer> device_layer() {
  std::lock_guard lock(layer_mutex());
  auto& layer = layer_slot();
  if (!layer) {
    layer = make_pulse_device_layer();
  }
  return layer;
}

void set_device_layer(std::shared_ptr<DeviceLayer> layer) {
  std::lock_guard lock(layer_mutex());
  layer_slot() = std::move(layer);
}

void close_idle_device_connections() {
  std::shared_ptr<DeviceLayer> layer;
  {
    std::lock_guard lock(layer_mutex());
    layer = layer_slot();
  }
  if (layer) {
    layer->close_idle_connections();
  }
}

CallBudget::CallBudget(Kind kind) : outermost_(!OPEN_BUDGET) {
  if (outermost_) {
    const int64_t length = kind == Kind::Start ? kStartNs : kListingNs;
    OPEN_BUDGET =
        OpenBudget{kind, std::chrono::steady_clock::now() + std::chrono::nanoseconds(length)};
  }
}

CallBudget::~CallBudget() {
  if (outermost_) {
    OPEN_BUDGET.reset();
  }
}

CallBudget::Kind CallBudget::kind() {
  return OPEN_BUDGET ? OPEN_BUDGET->kind : Kind::Listing;
}

int64_t CallBudget::remaining_ns() {
  if (!OPEN_BUDGET) {
    return kListingNs;
  }
  const auto left = OPEN_BUDGET->deadline - std::chrono::steady_clock::now();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
}

}  // namespace sonavel::system_audio
