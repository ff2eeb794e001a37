#include "sonavel/system_audio/pulse_device_layer.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sonavel/system_audio/pulse_hang_watch.h"
#include "sonavel/system_audio/pulse_record_reader.h"

namespace sonavel::system_audio {

namespace {

constexpr const char* kClientName = "velmo-sonavel";

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string context_error(pa_context* context, const char* what) {
  return std::string("pulse: ") + what + ": " + pa_strerror(pa_context_errno(context));
}

// A hung server (stopped, deadlocked) accepts the connection and then never
// answers. Every wait takes what is left of the call's budget (see
// CallBudget), so a slow server is served as long as the whole call fits.
pa_usec_t budget_left_us() {
  return static_cast<pa_usec_t>(CallBudget::remaining_ns() / 1000);
}

// After a call ran out of time the server is taken as hung until it answers
// again (see pulse_hang_watch.h).
constexpr const char* kServerHung = "pulse: the sound server does not answer";

bool server_known_hung() {
  return PulseHangWatch::instance().hung();
}

// Whether a call should give up at once: a listing does while the server is
// taken as hung; a start waits within its budget for the watch to hear it.
bool give_up_at_once() {
  if (CallBudget::kind() == CallBudget::Kind::Start) {
    return PulseHangWatch::instance().hung_after(CallBudget::remaining_ns());
  }
  return server_known_hung();
}

void note_server_hung() {
  PulseHangWatch::instance().note_timeout();
}

// One client connection with its own loop thread. Every use of the
// context happens with the loop's lock held.
class PulseConnection {
 public:
  static DeviceResult<std::unique_ptr<PulseConnection>> open() {
    using Result = DeviceResult<std::unique_ptr<PulseConnection>>;
    if (give_up_at_once()) {
      return Result::failure(kServerHung);
    }
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    if (!connection->loop_ || !connection->context_) {
      return Result::failure("pulse: cannot create a client");
    }
    if (auto error = connection->connect()) {
      return Result::failure(*error);
    }
    return Result::success(std::move(connection));
  }

  ~PulseConnection() {
    if (started_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (context_) {
      pa_context_unref(context_);
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
    }
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Whether later calls may still query through it: connected, and no
  // request ran out of time (its answer could still come).
  bool usable() {
    pa_threaded_mainloop_lock(loop_);
    const bool usable = pa_context_get_state(context_) == PA_CONTEXT_READY && !timed_out_;
    pa_threaded_mainloop_unlock(loop_);
    return usable;
  }

  // Waits (lock held) until done() holds or the call's budget is spent;
  // false on timeout, which also marks the server as hung.
  template <typename Done>
  bool wait_until(Done done) {
    struct Timer {
      PulseConnection* connection;
      bool expired = false;
    } timer{this};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + budget_left_us(),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* t = static_cast<Timer*>(data);
          t->expired = true;
          t->connection->signal();
        },
        &timer);
    while (!done() && !timer.expired) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (event) {
      pa_threaded_mainloop_get_api(loop_)->time_free(event);
    }
    if (done()) {
      return true;
    }
    timed_out_ = true;
    note_server_hung();
    return false;
  }

  // Waits (lock held) until the operation has finished, then releases it;
  // false when the server did not answer in time (the operation is
  // cancelled, so its callback never runs).
  bool wait(pa_operation* op) {
    if (!op) {
      return false;
    }
    const bool finished =
        wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!finished) {
      pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    return finished;
  }

  // The callbacks of a pending wait() end with this.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  PulseConnection() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_) {
      context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    }
  }

  std::optional<std::string> connect() {
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); },
        this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return context_error(context_, "connection failed");
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return std::string("pulse: cannot start the client loop");
    }
    started_ = true;
    pa_threaded_mainloop_lock(loop_);
    const bool settled = wait_until([this] {
      pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    std::optional<std::string> error;
    if (!settled) {
      error = kServerHung;
    } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      error = context_error(context_, "connection failed");
    }
    pa_threaded_mainloop_unlock(loop_);
    return error;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool timed_out_ = false;
};

class LoopLock {
 public:
  explicit LoopLock(PulseConnection& connection) : loop_(connection.loop()) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct SourceRow {
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec spec{};
};

struct SinkRow {
  std::string name;
  std::string description;
  std::string monitor_source;
  bool has_ports = false;
  int active_port_type = PA_DEVICE_PORT_TYPE_UNKNOWN;
  bool has_active_port = false;
  pa_sample_spec spec{};
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

// List queries: one callback per row, then one with eol set.
template <typename Row, typename Info>
struct ListQuery {
  PulseConnection* connection;
  std::vector<Row>* rows;
  std::function<Row(const Info*)> convert;

  static void callback(pa_context*, const Info* info, int eol, void* data) {
    auto* self = static_cast<ListQuery*>(data);
    if (eol != 0) {
      self->connection->signal();
      return;
    }
    self->rows->push_back(self->convert(info));
  }
};

SourceRow source_row(const pa_source_info* info) {
  return SourceRow{info->name, info->description ? info->description : "",
                   info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec};
}

SinkRow sink_row(const pa_sink_info* info) {
  SinkRow row;
  row.name = info->name;
  row.description = info->description ? info->description : "";
  row.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
  row.has_ports = info->n_ports > 0;
  if (info->active_port) {
    row.has_active_port = true;
    row.active_port_type = static_cast<int>(info->active_port->type);
  }
  row.spec = info->sample_spec;
  return row;
}

// Runs one list query (e.g. pa_context_get_sink_info_list) to its end.
template <typename Row, typename Info, typename Start>
std::vector<Row> query_list(PulseConnection& connection, Start start, Row (*convert)(const Info*)) {
  std::vector<Row> rows;
  ListQuery<Row, Info> query{&connection, &rows, convert};
  LoopLock lock(connection);
  connection.wait(start(connection.context(), &decltype(query)::callback, &query));
  return rows;
}

std::vector<SourceRow> query_sources(PulseConnection& connection) {
  return query_list(connection, pa_context_get_source_info_list, source_row);
}

std::vector<SinkRow> query_sinks(PulseConnection& connection) {
  return query_list(connection, pa_context_get_sink_info_list, sink_row);
}

// Lock held by the caller.
std::optional<ServerDefaults> query_defaults_locked(PulseConnection& connection) {
  struct Query {
    PulseConnection* connection;
    std::optional<ServerDefaults> defaults;
  } query{&connection, std::nullopt};
  auto callback = [](pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<Query*>(data);
    if (info) {
      self->defaults = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                      info->default_source_name ? info->default_source_name : ""};
    }
    self->connection->signal();
  };
  connection.wait(pa_context_get_server_info(connection.context(), callback, &query));
  return query.defaults;
}

std::optional<ServerDefaults> query_defaults(PulseConnection& connection) {
  LoopLock lock(connection);
  return query_defaults_locked(connection);
}

// pulse converts any source format for us, so the configuration offered is
// the device's own when the engine reads it directly, else 32-bit float.
StreamConfig config_for_source(const pa_sample_spec& spec) {
  SampleFormat format = spec.format == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32;
  return StreamConfig{static_cast<uint16_t>(spec.channels), spec.rate, format};
}

OutputDeviceInfo output_info(const SinkRow& sink) {
  OutputDeviceInfo info;
  info.uid = sink.name;
  info.name = sink.description;
  if (sink.has_active_port) {
    info.terminal_types =
        std::vector<TerminalType>{terminal_type_for_pulse_port(sink.active_port_type)};
  }
  info.actual_sample_rate = sink.spec.rate;
  info.nominal_sample_rate = sink.spec.rate;
  return info;
}

// Waits (lock held) until a new stream is ready or has failed.
bool wait_stream_ready(PulseConnection& connection, pa_stream* stream) {
  connection.wait_until([stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  return pa_stream_get_state(stream) == PA_STREAM_READY;
}

// The text for a stream that did not come up: the server's error, or that
// it does not answer.
std::string stream_error(pa_context* context, const char* what) {
  return server_known_hung() ? std::string(kServerHung) : context_error(context, what);
}

// Fragments of about 10 ms, so blocks arrive at the engine's chunk pace.
pa_buffer_attr record_buffer(const pa_sample_spec& spec) {
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
  return attr;
}

// Timing reports come on their own (and on request, see
// pulse_record_reader.h); the client library's interpolation is not used.
constexpr pa_stream_flags_t kRecordFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);

class PulseInputStream : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<PulseConnection> connection,
                   const pa_sample_spec& spec,
                   InputDataCallback on_data,
                   StreamErrorCallback on_error)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        reader_(spec,
                [this, sample_bytes = pa_sample_size(&spec)](const float* samples,
                                                             size_t bytes,
                                                             std::optional<int64_t> capture) {
                  int64_t now = monotonic_ns();
                  // An unknown instant puts capture after callback, which makes the
                  // engine fall back to the buffer's duration.
                  CallbackInstants instants{now, capture.value_or(now + 1)};
                  on_data_(InputBuffer{samples, bytes / sample_bytes, instants});
                }) {}

  ~PulseInputStream() override {
    {
      LoopLock lock(*connection_);
      closing_ = true;
      if (stream_) {
        PulseRecordReader::detach(stream_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    connection_.reset();
  }

  std::optional<std::string> open(const std::string& source, const pa_sample_spec& spec) {
    LoopLock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "velmo microphone", &spec, nullptr);
    if (!stream_) {
      return context_error(connection_->context(), "cannot create the input stream");
    }
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    reader_.attach(stream_);
    pa_buffer_attr attr = record_buffer(spec);
    auto flags = static_cast<pa_stream_flags_t>(kRecordFlags | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0 ||
        !wait_stream_ready(*connection_, stream_)) {
      return stream_error(connection_->context(), "cannot open the input stream");
    }
    ready_ = true;
    return std::nullopt;
  }

  std::optional<std::string> play() override {
    struct Done {
      PulseConnection* connection;
      int success = 0;
    } done{connection_.get()};
    auto callback = [](pa_stream*, int success, void* data) {
      auto* self = static_cast<Done*>(data);
      self->success = success;
      self->connection->signal();
    };
    LoopLock lock(*connection_);
    if (!connection_->wait(pa_stream_cork(stream_, 0, callback, &done)) || !done.success) {
      return stream_error(connection_->context(), "cannot start the input stream");
    }
    return std::nullopt;
  }

 private:
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_stream_state_t state = pa_stream_get_state(stream);
    // Failed, or terminated by the server rather than by us: the device or
    // the server went away and the stream will deliver nothing more.
    if (self->ready_ && !self->closing_ &&
        (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->ready_ = false;
      self->on_error_(context_error(self->connection_->context(), "input stream failed"), true);
    }
    self->connection_->signal();
  }

  std::unique_ptr<PulseConnection> connection_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  PulseRecordReader reader_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool closing_ = false;
};

// The capture of one output's monitor. The stream may not be moved by the
// server (it would move it onto a microphone when the output goes away);
// when its output goes away, or the default output changes while it
// follows the default, a new stream takes the default output's monitor and
// its first block is marked as not continuing the last one.
class PulseOutputMix : public OutputMixStream {
 public:
  PulseOutputMix(std::unique_ptr<PulseConnection> connection,
                 OutputMixRequest request,
                 const pa_sample_spec& spec)
      : connection_(std::move(connection)),
        request_(std::move(request)),
        spec_(spec),
        rate_(spec.rate) {}

  ~PulseOutputMix() override {
    {
      LoopLock lock(*connection_);
      closing_ = true;
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
      cancel_pending();
      close_stream();
    }
    connection_.reset();
  }

  double sample_rate() const override { return rate_; }

  std::optional<std::string> open(const SinkRow& sink) {
    LoopLock lock(*connection_);
    if (auto error = open_stream(sink)) {
      return error;
    }
    if (!wait_stream_ready(*connection_, stream_)) {
      return stream_error(connection_->context(), "cannot open the output-mix stream");
    }
    if (const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_)) {
      rate_ = actual->rate;
    }
    announced_ = true;
    if (!request_.device_uid) {
      follow_default_sink();
    }
    return std::nullopt;
  }

 private:
  // Lock held. Creates and connects a stream on the sink's monitor.
  std::optional<std::string> open_stream(const SinkRow& sink) {
    close_stream();
    sink_ = sink;
    announced_ = false;
    stream_ = pa_stream_new(connection_->context(), "velmo output mix", &spec_, nullptr);
    if (!stream_) {
      return context_error(connection_->context(), "cannot create the output-mix stream");
    }
    pa_stream_set_state_callback(stream_, &PulseOutputMix::on_state, this);
    // A fresh clock: the new stream's positions start again at zero.
    reader_ = std::make_unique<PulseRecordReader>(
        spec_, [this](const float* samples, size_t bytes, std::optional<int64_t> capture) {
          request_.on_block(OutputMixBlock{samples, bytes / sizeof(float), capture,
                                           std::exchange(discontinuous_, false)});
        });
    reader_->attach(stream_);
    pa_buffer_attr attr = record_buffer(spec_);
    const auto flags = static_cast<pa_stream_flags_t>(kRecordFlags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sink.monitor_source.c_str(), &attr, flags) < 0) {
      return context_error(connection_->context(), "cannot open the output-mix stream");
    }
    return std::nullopt;
  }

  // Lock held.
  void close_stream() {
    if (!stream_) {
      return;
    }
    PulseRecordReader::detach(stream_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Lock held. The query callbacks below carry `this`; a query still
  // running when the capture stops must never call back.
  void cancel_pending() {
    if (pending_) {
      pa_operation_cancel(pending_);
      pa_operation_unref(pending_);
      pending_ = nullptr;
    }
  }

  void start_query(pa_operation* op) {
    cancel_pending();
    pending_ = op;
  }

  // Lock held (callbacks run on the loop thread with it held).
  void notify(OutputMixNotice notice) {
    if (request_.on_notice) {
      request_.on_notice(notice);
    }
  }

  void fail(const std::string& text) {
    close_stream();
    failed_ = true;
    notify({OutputMixNotice::Kind::Failed, std::nullopt, false, text});
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseOutputMix*>(data);
    self->connection_->signal();
    if (self->closing_ || stream != self->stream_) {
      return;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && !self->announced_) {
      // A stream opened after a move: say what is captured now.
      self->announced_ = true;
      self->notify(
          {OutputMixNotice::Kind::DeviceChanged, output_info(self->sink_), self->fell_back_, {}});
      return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
      return;
    }
    pa_context* context = self->connection_->context();
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
      self->fail(context_error(context, "the sound server went away"));
    } else if (!self->announced_) {
      self->fail(context_error(context, "cannot capture the default output"));
    } else {
      // Its output went away; the server may not move it, so it ended.
      self->reopen_on_default(true);
    }
  }

  // Asks for the default sink, then opens a stream on its monitor.
  void reopen_on_default(bool fell_back) {
    // A fall-back not yet announced stays one when the default changes too.
    fell_back_ = fell_back || (fell_back_ && !announced_);
    announced_ = false;
    close_stream();
    start_query(pa_context_get_server_info(
        connection_->context(),
        [](pa_context* context, const pa_server_info* info, void* data) {
          auto* self = static_cast<PulseOutputMix*>(data);
          if (!info || !info->default_sink_name) {
            self->fail("pulse: no default output to capture");
            return;
          }
          self->start_query(pa_context_get_sink_info_by_name(
              context, info->default_sink_name,
              [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
                auto* self = static_cast<PulseOutputMix*>(data);
                if (eol != 0 || !sink) {
                  if (!self->stream_ && !self->failed_) {
                    self->fail("pulse: no default output to capture");
                  }
                  return;
                }
                self->discontinuous_ = true;
                if (auto error = self->open_stream(sink_row(sink))) {
                  self->fail(*error);
                }
              },
              self));
        },
        this));
  }

  // Reopens on the new default sink's monitor whenever the server's
  // default sink changes (lock held).
  void follow_default_sink() {
    pa_context_set_subscribe_callback(connection_->context(), &PulseOutputMix::on_event, this);
    pa_operation* op =
        pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (op) {
      pa_operation_unref(op);
    }
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t, uint32_t, void* data) {
    auto* self = static_cast<PulseOutputMix*>(data);
    if (self->failed_) {
      return;
    }
    self->start_query(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* self = static_cast<PulseOutputMix*>(data);
          if (!info || !info->default_sink_name || self->sink_.name == info->default_sink_name) {
            return;
          }
          self->reopen_on_default(false);
        },
        self));
  }

  std::unique_ptr<PulseConnection> connection_;
  OutputMixRequest request_;
  pa_sample_spec spec_;
  double rate_;
  std::unique_ptr<PulseRecordReader> reader_;
  pa_stream* stream_ = nullptr;
  pa_operation* pending_ = nullptr;
  SinkRow sink_;
  // The stream is up and what it captures has been announced.
  bool announced_ = false;
  bool fell_back_ = false;
  bool discontinuous_ = false;
  bool failed_ = false;
  bool closing_ = false;
};

class PulseDeviceLayer : public DeviceLayer {
 public:
  std::vector<InputDeviceInfo> input_devices() override {
    std::vector<InputDeviceInfo> out;
    auto connection = query_connection();
    if (!connection.ok()) {
      return out;
    }
    for (const auto& source : query_sources(**connection.value)) {
      if (!source.is_monitor) {
        out.push_back({source.name, source.description, true});
      }
    }
    return out;
  }

  std::optional<size_t> default_input_index() override {
    auto connection = query_connection();
    if (!connection.ok()) {
      return std::nullopt;
    }
    auto defaults = query_defaults(**connection.value);
    if (!defaults) {
      return std::nullopt;
    }
    size_t index = 0;
    for (const auto& source : query_sources(**connection.value)) {
      if (source.is_monitor) {
        continue;
      }
      if (source.name == defaults->source) {
        return index;
      }
      ++index;
    }
    return std::nullopt;
  }

  DeviceResult<StreamConfig> default_input_config(const InputDeviceInfo& device) override {
    auto connection = query_connection();
    if (!connection.ok()) {
      return DeviceResult<StreamConfig>::failure(connection.error);
    }
    for (const auto& source : query_sources(**connection.value)) {
      if (source.name == device.key) {
        return DeviceResult<StreamConfig>::success(config_for_source(source.spec));
      }
    }
    return DeviceResult<StreamConfig>::failure("pulse: the input device is gone");
  }

  DeviceResult<std::unique_ptr<InputStream>> build_input_stream(
      const InputDeviceInfo& device,
      const StreamConfig& config,
      InputDataCallback on_data,
      StreamErrorCallback on_error) override {
    using Result = DeviceResult<std::unique_ptr<InputStream>>;
    pa_sample_spec spec{};
    if (config.format == SampleFormat::I16) {
      spec.format = PA_SAMPLE_S16LE;
    } else if (config.format == SampleFormat::F32) {
      spec.format = PA_SAMPLE_FLOAT32LE;
    } else {
      return Result::failure(std::string("pulse: sample format not offered: ") +
                             sample_format_name(config.format));
    }
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec)) {
      return Result::failure("pulse: invalid input stream configuration");
    }
    auto connection = PulseConnection::open();
    if (!connection.ok()) {
      return Result::failure(connection.error);
    }
    auto stream = std::make_unique<PulseInputStream>(std::move(*connection.value), spec,
                                                     std::move(on_data), std::move(on_error));
    if (auto error = stream->open(device.key, spec)) {
      return Result::failure(*error);
    }
    return Result::success(std::move(stream));
  }

  std::vector<OutputDeviceInfo> output_devices() override {
    std::vector<OutputDeviceInfo> out;
    auto connection = query_connection();
    if (!connection.ok()) {
      return out;
    }
    for (const auto& sink : query_sinks(**connection.value)) {
      out.push_back(output_info(sink));
    }
    return out;
  }

  DeviceResult<OutputDeviceInfo> default_output_device() override {
    auto sink = default_sink();
    if (!sink.ok()) {
      return DeviceResult<OutputDeviceInfo>::failure(sink.error);
    }
    return DeviceResult<OutputDeviceInfo>::success(output_info(*sink.value));
  }

  bool output_mix_supported() override {
    auto connection = query_connection();
    if (!connection.ok()) {
      return false;
    }
    auto sinks = query_sinks(**connection.value);
    return std::any_of(sinks.begin(), sinks.end(),
                       [](const SinkRow& sink) { return !sink.monitor_source.empty(); });
  }

  DeviceResult<std::unique_ptr<OutputMixStream>> start_output_mix(
      OutputMixRequest request) override {
    using Result = DeviceResult<std::unique_ptr<OutputMixStream>>;
    std::optional<SinkRow> chosen;
    if (request.device_uid) {
      auto connection = query_connection();
      if (!connection.ok()) {
        return Result::failure(connection.error);
      }
      for (auto& sink : query_sinks(**connection.value)) {
        if (sink.name == *request.device_uid) {
          chosen = std::move(sink);
        }
      }
    }
    if (!chosen) {
      auto sink = default_sink();
      if (!sink.ok()) {
        return Result::failure(sink.error);
      }
      chosen = std::move(*sink.value);
    }
    auto connection = PulseConnection::open();
    if (!connection.ok()) {
      return Result::failure(connection.error);
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, chosen->spec.rate, 1};
    auto stream =
        std::make_unique<PulseOutputMix>(std::move(*connection.value), std::move(request), spec);
    if (auto error = stream->open(*chosen)) {
      return Result::failure(*error);
    }
    return Result::success(std::move(stream));
  }

  int64_t host_now_ns() override { return monotonic_ns(); }

  std::optional<std::string> service_problem() override {
    if (server_known_hung()) {
      return std::string(kServerHung);
    }
    return std::nullopt;
  }

  // Torn down outside the lock; a query under way keeps its own reference
  // and finishes on it.
  void close_idle_connections() override {
    std::shared_ptr<PulseConnection> closing;
    {
      std::lock_guard<std::mutex> lock(query_mutex_);
      closing = std::move(query_connection_);
    }
  }

 private:
  // The queries of all calls share one connection (connecting costs a
  // loaded server two round trips of a call's budget), opened on first use
  // and again once it failed, ran out of time, or the server to use
  // changed. Streams have connections of their own.
  DeviceResult<std::shared_ptr<PulseConnection>> query_connection() {
    using Result = DeviceResult<std::shared_ptr<PulseConnection>>;
    if (give_up_at_once()) {
      return Result::failure(kServerHung);
    }
    const char* server = std::getenv("PULSE_SERVER");
    std::string address = server ? server : "";
    std::lock_guard<std::mutex> lock(query_mutex_);
    if (query_connection_ && (address != query_address_ || !query_connection_->usable())) {
      query_connection_.reset();
    }
    if (!query_connection_) {
      auto opened = PulseConnection::open();
      if (!opened.ok()) {
        return Result::failure(opened.error);
      }
      query_connection_ = std::move(*opened.value);
      query_address_ = std::move(address);
    }
    return Result::success(query_connection_);
  }

  std::mutex query_mutex_;
  std::shared_ptr<PulseConnection> query_connection_;
  std::string query_address_;

  DeviceResult<SinkRow> default_sink() {
    auto connection = query_connection();
    if (!connection.ok()) {
      return DeviceResult<SinkRow>::failure(connection.error);
    }
    auto defaults = query_defaults(**connection.value);
    if (!defaults || defaults->sink.empty()) {
      return DeviceResult<SinkRow>::failure("pulse: the server has no default output device");
    }
    for (auto& sink : query_sinks(**connection.value)) {
      if (sink.name == defaults->sink) {
        return DeviceResult<SinkRow>::success(std::move(sink));
      }
    }
    return DeviceResult<SinkRow>::failure("pulse: the default output device is gone");
  }
};

}  // namespace

TerminalType terminal_type_for_pulse_port(int port_type) {
  switch (port_type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_EARPIECE:
      return TerminalType::Headphones;
    case PA_DEVICE_PORT_TYPE_SPEAKER:
      return TerminalType::Speaker;
    case PA_DEVICE_PORT_TYPE_HDMI:
    case PA_DEVICE_PORT_TYPE_TV:
      return TerminalType::Display;
    case PA_DEVICE_PORT_TYPE_SPDIF:
      return TerminalType::Digital;
    case PA_DEVICE_PORT_TYPE_LINE:
      return TerminalType::Line;
    default:
      return TerminalType::Other;
  }
}

std::shared_ptr<DeviceLayer> make_pulse_device_layer() {
  return std::make_shared<PulseDeviceLayer>();
}

}  // namespace sonavel::system_audio
