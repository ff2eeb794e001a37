#include "sonavel/system_audio/pulse_record_reader.h"

#include <pulse/operation.h>
#include <pulse/sample.h>
#include <time.h>

#include <cstring>
#include <utility>

namespace sonavel::system_audio {

namespace {

int64_t clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t usec_to_ns(pa_usec_t usec) {
  return static_cast<int64_t>(usec) * 1000;
}

RecordTimingReport report_of(const pa_timing_info& info) {
  RecordTimingReport report;
  report.taken_wall_ns =
      static_cast<int64_t>(info.timestamp.tv_sec) * 1'000'000'000 + info.timestamp.tv_usec * 1000;
  report.written_bytes = info.write_index;
  report.source_latency_ns = usec_to_ns(info.source_usec);
  // For a record stream the server puts the monitored output's latency
  // (rendered, not yet played) in the sink field.
  report.monitor_latency_ns = usec_to_ns(info.sink_usec);
  return report;
}

}  // namespace

PulseRecordReader::PulseRecordReader(const pa_sample_spec& spec, Deliver deliver)
    : clock_(pa_bytes_per_second(&spec)), deliver_(std::move(deliver)) {}

void PulseRecordReader::attach(pa_stream* stream) {
  pa_stream_set_read_callback(stream, &PulseRecordReader::on_read, this);
  pa_stream_set_latency_update_callback(stream, &PulseRecordReader::on_timing, this);
}

void PulseRecordReader::detach(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
}

void PulseRecordReader::on_read(pa_stream* stream, size_t, void* data) {
  static_cast<PulseRecordReader*>(data)->drain(stream);
}

// Runs for every timing reply, the ones asked for here and the stream's
// periodic ones alike.
void PulseRecordReader::on_timing(pa_stream* stream, void* data) {
  auto* self = static_cast<PulseRecordReader*>(data);
  self->report_requested_ = false;
  const pa_timing_info* info = pa_stream_get_timing_info(stream);
  if (info && !info->write_index_corrupt) {
    self->clock_.report(report_of(*info));
  }
  self->drain(stream);
}

bool PulseRecordReader::request_report(pa_stream* stream) {
  if (report_requested_) {
    return true;
  }
  // The reply reaches on_timing through the latency update callback, which
  // detach() clears; no completion callback could outlive the reader.
  pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
  if (!op) {
    return false;
  }
  pa_operation_unref(op);
  report_requested_ = true;
  return true;
}

void PulseRecordReader::drain(pa_stream* stream) {
  while (pa_stream_readable_size(stream) > 0) {
    // Data in hand means the server has written some, so the report asked
    // for now can date it.
    if (!clock_.dated() && request_report(stream)) {
      return;
    }
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
      return;
    }
    std::optional<int64_t> capture =
        clock_.next_capture_ns(clock_ns(CLOCK_REALTIME), clock_ns(CLOCK_MONOTONIC));
    // Copied so the samples are aligned whatever the fragment's address. A
    // hole (no data) becomes silence of its length, so the sample count
    // keeps following the stream's clock.
    scratch_.resize((bytes + sizeof(float) - 1) / sizeof(float));
    if (data) {
      std::memcpy(scratch_.data(), data, bytes);
    } else {
      std::memset(scratch_.data(), 0, bytes);
    }
    deliver_(scratch_.data(), bytes, capture);
    pa_stream_drop(stream);
    clock_.consumed(bytes);
  }
}

}  // namespace sonavel::system_audio
