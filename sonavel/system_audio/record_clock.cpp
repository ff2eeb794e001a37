#include "sonavel/system_audio/record_clock.h"

#include <algorithm>
#include <limits>

namespace sonavel::system_audio {

namespace {

int64_t clamp_to_int64(__int128 value) {
  return static_cast<int64_t>(std::clamp<__int128>(value, std::numeric_limits<int64_t>::min(),
                                                   std::numeric_limits<int64_t>::max()));
}

}  // namespace

RecordClock::RecordClock(uint64_t bytes_per_second)
    : bytes_per_second_(std::max<uint64_t>(bytes_per_second, 1)) {}

void RecordClock::report(const RecordTimingReport& report) {
  if (report.written_bytes > 0) {
    report_ = report;
  }
}

std::optional<int64_t> RecordClock::next_capture_ns(int64_t now_wall_ns,
                                                    int64_t now_mono_ns) const {
  if (!report_) {
    return std::nullopt;
  }
  // How far the next unread frame lies behind the frame being captured
  // when the report was taken; a frame still in the monitor's output is
  // ahead of it.
  const __int128 unread_bytes = static_cast<__int128>(report_->written_bytes) - read_bytes_;
  const __int128 behind_ns = unread_bytes * 1'000'000'000 / bytes_per_second_ +
                             report_->source_latency_ns - report_->monitor_latency_ns;
  const __int128 capture_wall_ns = static_cast<__int128>(report_->taken_wall_ns) - behind_ns;
  return clamp_to_int64(static_cast<__int128>(now_mono_ns) - (now_wall_ns - capture_wall_ns));
}

void RecordClock::consumed(size_t bytes) {
  const auto room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - read_bytes_);
  read_bytes_ += static_cast<int64_t>(std::min<uint64_t>(bytes, room));
}

}  // namespace sonavel::system_audio
