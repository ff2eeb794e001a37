// Reads the fragments of a PulseAudio record stream, each with the host
// instant its first frame was captured. The instant comes from the
// server's own timing reports (record_clock.h), not from the client
// library's latency estimate, which right after a stream starts is
// extrapolated from a clamped, stale report and can be off by half a
// second. Until a report can date the stream its fragments wait in the
// client library's queue, so even the first fragment is dated.
#pragma once

#include <pulse/stream.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sonavel/system_audio/record_clock.h"

namespace sonavel::system_audio {

class PulseRecordReader {
 public:
  // Samples of one fragment (aligned copies; a hole reads as silence), its
  // length in bytes and the host monotonic instant (ns) of its first
  // frame, absent when the server cannot tell.
  using Deliver =
      std::function<void(const float* samples, size_t bytes, std::optional<int64_t> capture_ns)>;

  PulseRecordReader(const pa_sample_spec& spec, Deliver deliver);

  PulseRecordReader(const PulseRecordReader&) = delete;
  PulseRecordReader& operator=(const PulseRecordReader&) = delete;

  // Routes the stream's read and timing callbacks here (loop lock held).
  void attach(pa_stream* stream);
  // Stops them (loop lock held); nothing reaches the reader afterwards.
  static void detach(pa_stream* stream);

 private:
  static void on_read(pa_stream* stream, size_t, void* data);
  static void on_timing(pa_stream* stream, void* data);

  void drain(pa_stream* stream);
  // Asks the server for a timing report; false when it cannot be asked.
  bool request_report(pa_stream* stream);

  RecordClock clock_;
  Deliver deliver_;
  std::vector<float> scratch_;
  bool report_requested_ = false;
};

}  // namespace sonavel::system_audio
