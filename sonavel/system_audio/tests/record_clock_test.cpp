#include "sonavel/system_audio/record_clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonavel::system_audio {
namespace {

constexpr int64_t kMs = 1'000'000;
// Mono 32-bit float at 48000 Hz: 192 bytes per millisecond.
constexpr uint64_t kBytesPerSecond = 48000 * 4;
constexpr int64_t kBytesPerMs = 192;
// The wall clock runs this far ahead of the monotonic one.
constexpr int64_t kWallOffset = 1'700'000'000'000 * kMs;

RecordTimingReport report_at(int64_t mono_ms,
                             int64_t written_ms,
                             int64_t source_ms = 0,
                             int64_t monitor_ms = 0) {
  return RecordTimingReport{kWallOffset + mono_ms * kMs, written_ms * kBytesPerMs, source_ms * kMs,
                            monitor_ms * kMs};
}

// Capture instant (monotonic ms) of the next unread frame, read at `now_ms`.
std::optional<int64_t> capture_ms(const RecordClock& clock, int64_t now_ms) {
  auto ns = clock.next_capture_ns(kWallOffset + now_ms * kMs, now_ms * kMs);
  if (!ns) {
    return std::nullopt;
  }
  return *ns / kMs;
}

TEST(RecordClockTest, DatesFramesFromTheServersReport) {
  struct Case {
    const char* what;
    RecordTimingReport report;
    int64_t read_ms;
    int64_t expected_ms;
  };
  // Reports taken at 5000 ms after 300 ms were written.
  const Case cases[] = {
      {"first frame of a plain source", report_at(5000, 300), 0, 4700},
      {"frame half way through", report_at(5000, 300), 120, 4820},
      {"frame written after the report", report_at(5000, 300), 350, 5050},
      {"device still holds 8 ms", report_at(5000, 300, 8), 0, 4692},
      // A monitor's output renders ahead of playing: its frames are
      // captured (heard) that much later than they were written.
      {"monitor 20 ms ahead", report_at(5000, 300, 0, 20), 0, 4720},
      {"monitor frame not yet played", report_at(5000, 300, 0, 20), 300, 5020},
  };
  for (const auto& c : cases) {
    RecordClock clock(kBytesPerSecond);
    clock.report(c.report);
    clock.consumed(static_cast<size_t>(c.read_ms * kBytesPerMs));
    // When the frame is read makes no difference.
    for (int64_t now : {5000, 5400, 9000}) {
      EXPECT_EQ(capture_ms(clock, now), c.expected_ms) << c.what << " read at " << now;
    }
  }
}

// A report taken before the server wrote anything cannot tell when the
// first frame will come: a monitor may still be playing what its output
// rendered seconds earlier. Such a report is ignored, and the instants
// derived from a later one are right however long the stream was held.
TEST(RecordClockTest, NeedsAReportTakenAfterDataWasWritten) {
  RecordClock clock(kBytesPerSecond);
  EXPECT_FALSE(clock.dated());
  EXPECT_EQ(capture_ms(clock, 1000), std::nullopt);

  clock.report(report_at(1000, 0, 0, 500));
  EXPECT_FALSE(clock.dated());
  EXPECT_EQ(capture_ms(clock, 2900), std::nullopt);

  // Data began at 2800 ms; at 2900 ms 100 ms of it had been written.
  clock.report(report_at(2900, 100));
  ASSERT_TRUE(clock.dated());
  EXPECT_EQ(capture_ms(clock, 2905), 2800);
  clock.consumed(10 * kBytesPerMs);
  EXPECT_EQ(capture_ms(clock, 2905), 2810);
}

TEST(RecordClockTest, ANewerReportReplacesTheOldOneButAnEmptyOneDoesNot) {
  RecordClock clock(kBytesPerSecond);
  clock.report(report_at(1000, 200));
  clock.consumed(50 * kBytesPerMs);
  EXPECT_EQ(capture_ms(clock, 1100), 850);
  // The stream moved to an output that renders 30 ms ahead.
  clock.report(report_at(2000, 1200, 0, 30));
  EXPECT_EQ(capture_ms(clock, 2100), 880);
  clock.report(report_at(3000, 0));
  EXPECT_EQ(capture_ms(clock, 3100), 880);
}

// The host instant follows the monotonic clock even when the wall clock
// was set between the report and the read.
TEST(RecordClockTest, ConvertsThroughTheWallClockReadWithTheMonotonicOne) {
  RecordClock clock(kBytesPerSecond);
  clock.report(report_at(1000, 100));
  const int64_t wall_now = kWallOffset + 1500 * kMs;
  auto capture = clock.next_capture_ns(wall_now, 77 * kMs);
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, (77 - 600) * kMs);
}

TEST(RecordClockTest, ExtremeValuesSaturate) {
  RecordClock clock(0);
  clock.report(RecordTimingReport{std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max(), 0, 0});
  clock.consumed(std::numeric_limits<size_t>::max());
  auto capture = clock.next_capture_ns(std::numeric_limits<int64_t>::max(), 0);
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace sonavel::system_audio
