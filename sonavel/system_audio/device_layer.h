// The audio device layer: the one boundary between the engine and the
// operating system's sound service. It lists input and output devices,
// opens a microphone stream that delivers interleaved buffers with a
// callback instant and a capture instant, and captures the output mix as
// mono float blocks. Backends: PulseAudio (pulse_device_layer.h) and a
// scripted fake for tests (fake_device_layer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonavel::system_audio {

// A value or the device layer's failure text.
template <typename T>
struct DeviceResult {
  std::optional<T> value;
  std::string error;

  static DeviceResult success(T v) { return DeviceResult{std::move(v), {}}; }
  static DeviceResult failure(std::string text) {
    return DeviceResult{std::nullopt, std::move(text)};
  }
  bool ok() const { return value.has_value(); }
};

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// Short name used in error texts ("I8", "U16", "F64", ...).
const char* sample_format_name(SampleFormat format);

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Two instants of the host's monotonic clock (nanoseconds) for one buffer:
// when the callback ran and when its first frame was captured.
struct CallbackInstants {
  int64_t callback_ns = 0;
  int64_t capture_ns = 0;
};

// What kind of output a stream of an output device ends in. The route
// classification reads these; a backend maps its own port kinds onto them.
enum class TerminalType { Headphones, Speaker, Display, Digital, Line, Other };

struct InputDeviceInfo {
  // The backend's own handle of the device (opaque to the engine).
  std::string key;
  // Absent when the backend cannot read it.
  std::optional<std::string> name;
  // False when the device offers no usable input configuration.
  bool has_input_config = true;
};

struct OutputDeviceInfo {
  // Persistent identifier; absent when it cannot be read.
  std::optional<std::string> uid;
  std::optional<std::string> name;
  // Absent when no terminal type could be read; empty when the device
  // has none.
  std::optional<std::vector<TerminalType>> terminal_types;
  double actual_sample_rate = 0;
  double nominal_sample_rate = 0;
};

// Interleaved samples of one buffer in the stream's format.
struct InputBuffer {
  const void* data = nullptr;
  size_t sample_count = 0;
  CallbackInstants instants;
};

using InputDataCallback = std::function<void(const InputBuffer&)>;
// The layer's text, and whether the stream is gone for good (the device or
// the sound server went away) rather than still running after a hiccup.
using StreamErrorCallback = std::function<void(const std::string& text, bool ended)>;

// An open microphone stream. Destroying it stops delivery; no callback runs
// after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery; returns the failure text on failure.
  virtual std::optional<std::string> play() = 0;
};

// A block of the output mix, already mono 32-bit float.
struct OutputMixBlock {
  const float* samples = nullptr;
  size_t frames = 0;
  // Host monotonic instant (ns) of the block's first frame, when known.
  std::optional<int64_t> capture_ns;
  // The first block after the capture moved to another output or was
  // reopened: it does not continue the previous one.
  bool discontinuous = false;
};

using OutputMixCallback = std::function<void(const OutputMixBlock&)>;

// What happened to a running output-mix capture, from the layer's thread.
struct OutputMixNotice {
  enum class Kind {
    // The capture now takes the monitor of `device`: the default output
    // changed (when following it), or the captured output went away and
    // the capture fell back to the default output (`fell_back`).
    DeviceChanged,
    // The capture ended for good (`text` says why).
    Failed,
  };
  Kind kind = Kind::DeviceChanged;
  std::optional<OutputDeviceInfo> device;
  bool fell_back = false;
  std::string text;
};

using OutputMixNoticeCallback = std::function<void(const OutputMixNotice&)>;

// A capture of the output mix only ever takes the monitor of an output
// device, never a microphone, whatever the sound server does with streams
// whose device goes away.
struct OutputMixRequest {
  // The device to capture; absent: follow the default output device.
  std::optional<std::string> device_uid;
  OutputMixCallback on_block;
  OutputMixNoticeCallback on_notice;
};

// A running output-mix capture. Destroying it stops and releases it; no
// callback runs after the destructor returns.
class OutputMixStream {
 public:
  virtual ~OutputMixStream() = default;
  // The rate the blocks arrive at.
  virtual double sample_rate() const = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;

  // Input devices in the system's order.
  virtual std::vector<InputDeviceInfo> input_devices() = 0;
  // Index into input_devices() of the default input device.
  virtual std::optional<size_t> default_input_index() = 0;
  virtual DeviceResult<StreamConfig> default_input_config(const InputDeviceInfo& device) = 0;
  virtual DeviceResult<std::unique_ptr<InputStream>> build_input_stream(
      const InputDeviceInfo& device,
      const StreamConfig& config,
      InputDataCallback on_data,
      StreamErrorCallback on_error) = 0;

  // Output devices in the system's order.
  virtual std::vector<OutputDeviceInfo> output_devices() = 0;
  // The default output device, or the failure text of the query.
  virtual DeviceResult<OutputDeviceInfo> default_output_device() = 0;

  // Whether the sound service can hand out its output mix.
  virtual bool output_mix_supported() = 0;
  virtual DeviceResult<std::unique_ptr<OutputMixStream>> start_output_mix(
      OutputMixRequest request) = 0;

  // The host's monotonic clock in nanoseconds (the clock of the instants).
  virtual int64_t host_now_ns() = 0;

  // Why the sound service cannot be used right now when the layer knows
  // better than "not there" (for instance: it does not answer).
  virtual std::optional<std::string> service_problem() { return std::nullopt; }

  // Closes what the layer keeps open between calls; the next call opens it
  // again. Running streams are left alone.
  virtual void close_idle_connections() {}
};

// The process-wide device layer: the PulseAudio backend unless a test put
// another one in place.
std::shared_ptr<DeviceLayer> device_layer();
void set_device_layer(std::shared_ptr<DeviceLayer> layer);
// close_idle_connections() of the process-wide layer, if there is one yet.
void close_idle_device_connections();

// The time one call may spend waiting for the sound server, shared by all
// its waits (connecting, each query, each stream): a slow server that
// answers within the call's time is served, a hung one costs the call no
// more than its budget. A listing comes back within a second; a start may
// take a few seconds. The outermost budget open on a thread holds: the
// layer's own calls inside a host's call join the host's budget.
class CallBudget {
 public:
  enum class Kind { Listing, Start };

  static constexpr int64_t kListingNs = 800'000'000;
  static constexpr int64_t kStartNs = 4'000'000'000;

  explicit CallBudget(Kind kind);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  // The kind of this thread's open budget (a listing when none is open).
  static Kind kind();
  // Nanoseconds left of this thread's open budget, never negative; a
  // listing's whole budget when none is open.
  static int64_t remaining_ns();

 private:
  bool outermost_;
};

}  // namespace sonavel::system_audio
