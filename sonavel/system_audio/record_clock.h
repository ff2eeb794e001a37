// Dates the frames of a sound server's record stream on the host clock.
//
// The server reports, now and then, how many bytes it had written into the
// stream's queue at one instant and how much audio lay outside that queue
// at that instant: captured by the device but not yet written (source
// latency) or, for the monitor of an output, written but not yet played
// (monitor latency). Frames follow one another at the stream's byte rate,
// so one such report dates every position of the stream, whenever it is
// read. Estimates extrapolated from stale or clamped reports do not: right
// after a stream starts they can be off by half a second or more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sonavel::system_audio {

struct RecordTimingReport {
  // Wall-clock instant (ns since the Unix epoch) the report describes.
  int64_t taken_wall_ns = 0;
  // The server's write position in the stream at that instant.
  int64_t written_bytes = 0;
  int64_t source_latency_ns = 0;
  int64_t monitor_latency_ns = 0;
};

class RecordClock {
 public:
  explicit RecordClock(uint64_t bytes_per_second);

  // Keeps the report if it can date the stream. One taken before the
  // server wrote anything cannot: a source that has not started yet, or a
  // monitor whose output still plays what it rendered before the stream
  // existed, may deliver its first frame at any later time.
  void report(const RecordTimingReport& report);

  // Whether the next unread frame can be dated.
  bool dated() const { return report_.has_value(); }

  // Host monotonic instant (ns) at which the next unread frame was
  // captured, from the wall and monotonic clocks read together now;
  // absent until a report can date the stream. For a monitor the instant
  // can lie in the future: the output renders ahead of playing.
  std::optional<int64_t> next_capture_ns(int64_t now_wall_ns, int64_t now_mono_ns) const;

  // The reader consumed this many bytes (audio or a hole).
  void consumed(size_t bytes);

 private:
  uint64_t bytes_per_second_;
  int64_t read_bytes_ = 0;
  std::optional<RecordTimingReport> report_;
};

}  // namespace sonavel::system_audio
