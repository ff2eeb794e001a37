// Expanding recurrence rules over wall-clock times, with bounded work per series.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "calendry/store/ical_time.h"

namespace calendry {

struct RecurrenceRule {
  enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };
  struct WeekdayNumber {
    int ordinal =
        0;  // 0 for every such weekday of the period, else its n-th (negative from the end)
    unsigned weekday = 0;  // 0 Sunday .. 6 Saturday
  };

  Frequency frequency = Frequency::daily;
  int interval = 1;
  std::optional<long> count;
  std::optional<WallTime> until;  // inclusive, read in the series' zone
  std::vector<int> bySecond, byMinute, byHour, byMonthDay, byYearDay, byWeekNo, byMonth, bySetPos;
  std::vector<WeekdayNumber> byDay;
  unsigned weekStart = 1;  // Monday
};

// Reads libical's form of a rule. `until` must already be a wall-clock time of the series' zone.
RecurrenceRule recurrenceRuleOf(const icalrecurrencetype& rule, std::optional<WallTime> until);

struct ExpansionLimits {
  size_t maxOccurrences = 20'000;  // per series within one query (counted by the caller)
  size_t maxSteps = 2'000'000;     // candidate days and times examined per series
  // All series of one run together. Past either, every later series is held to what ordinary
  // series never need, so many bad files cannot add up to hours of work or gigabytes of output.
  size_t storeOccurrences = 200'000;
  size_t storeSteps = 20'000'000;
  size_t heldOccurrences = 1'000;  // per series once they are passed (or 2 a day of the range)
};

// What the series of one run have spent so far, against the store-wide limits.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(ExpansionLimits limits) : limits_(limits) {}

  // The limits for the next series, in a query of `rangeDays` days: the per-series ones until
  // the store's are passed, then 2 occurrences a day (at least `heldOccurrences`) and 50 steps
  // for each of them.
  ExpansionLimits forSeries(long rangeDays) const;
  void spend(size_t occurrences, size_t steps);
  bool exhausted() const {
    return occurrences_ > limits_.storeOccurrences || steps_ > limits_.storeSteps;
  }
  const ExpansionLimits& limits() const { return limits_; }

 private:
  ExpansionLimits limits_;
  size_t occurrences_ = 0;
  size_t steps_ = 0;
};

enum class ExpansionEnd { complete, tooManyOccurrences, tooMuchWork };

// Calls `emit` in order with each start the rule gives from `start` on (the first is `start`
// itself when the rule matches it) that lies within [windowStart, windowEnd], until `emit`
// answers false (tooManyOccurrences) or the work exceeds maxSteps. Without COUNT the walk begins
// at the period that holds `windowStart` rather than at `start`.
ExpansionEnd expandRule(const RecurrenceRule& rule,
                        WallTime start,
                        WallTime windowStart,
                        WallTime windowEnd,
                        const ExpansionLimits& limits,
                        const std::function<bool(WallTime)>& emit,
                        size_t* stepsTaken = nullptr);

}  // namespace calendry
