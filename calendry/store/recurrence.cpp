#include "calendry/store/recurrence.h"

#include <algorithm>

namespace calendry {

namespace {

using namespace std::chrono;
using Frequency = RecurrenceRule::Frequency;

template <size_t N>
std::vector<int> listOf(const short (&values)[N], int (*decode)(short) = nullptr) {
  std::vector<int> list;
  for (short value : values) {
    if (value == ICAL_RECURRENCE_ARRAY_MAX) {
      break;
    }
    list.push_back(decode ? decode(value) : value);
  }
  return list;
}

bool contains(const std::vector<int>& values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// `value` or, counted from the end of a run of `size`, the negative form of it.
bool containsEitherWay(const std::vector<int>& values, int value, int size) {
  return contains(values, value) || contains(values, value - size - 1);
}

int daysIn(year_month month) {
  return int(unsigned((month.year() / month.month() / last).day()));
}

int daysIn(year y) {
  return y.is_leap() ? 366 : 365;
}

WallTime firstAtOrAfter(WallTime base, seconds step, WallTime at) {
  if (at <= base) {
    return base;
  }
  long steps = ((at - base).count() + step.count() - 1) / step.count();
  return base + step * steps;
}

class Expander {
 public:
  Expander(const RecurrenceRule& rule,
           WallTime start,
           WallTime windowStart,
           WallTime windowEnd,
           const ExpansionLimits& limits,
           const std::function<bool(WallTime)>& emit)
      : rule_(rule),
        start_(start),
        windowStart_(windowStart),
        windowEnd_(rule.until ? std::min(windowEnd, *rule.until) : windowEnd),
        limits_(limits),
        emit_(emit) {
    rule_.interval = std::max(1, rule_.interval);
    fillDefaults();
  }

  size_t steps() const { return steps_; }

  ExpansionEnd run() {
    if (rule_.frequency >= Frequency::daily) {
      walkPeriods();
    } else {
      walkDaysOfTimes();
    }
    return end_;
  }

 private:
  // What the rule leaves unsaid comes from the start, as the rule's frequency implies.
  void fillDefaults() {
    local_days day = floor<days>(start_);
    year_month_day date{day};
    hh_mm_ss time{start_ - day};
    bool noDayRules = rule_.byWeekNo.empty() && rule_.byYearDay.empty() &&
                      rule_.byMonthDay.empty() && rule_.byDay.empty();
    if (rule_.frequency == Frequency::yearly && noDayRules) {
      if (rule_.byMonth.empty()) {
        rule_.byMonth = {int(unsigned(date.month()))};
      }
      rule_.byMonthDay = {int(unsigned(date.day()))};
    } else if (rule_.frequency == Frequency::monthly && noDayRules) {
      rule_.byMonthDay = {int(unsigned(date.day()))};
    } else if (rule_.frequency == Frequency::weekly && noDayRules) {
      rule_.byDay = {{0, weekday{day}.c_encoding()}};
    }
    auto orStart = [](std::vector<int>& list, int value) {
      if (list.empty()) {
        list = {value};
      }
      std::sort(list.begin(), list.end());
    };
    if (rule_.frequency >= Frequency::hourly) {
      orStart(rule_.byMinute, int(time.minutes().count()));
    }
    if (rule_.frequency >= Frequency::minutely) {
      orStart(rule_.bySecond, int(time.seconds().count()));
    }
    if (rule_.frequency >= Frequency::daily) {
      orStart(rule_.byHour, int(time.hours().count()));
      for (int hour : rule_.byHour) {
        for (int minute : rule_.byMinute) {
          for (int second : rule_.bySecond) {
            timesOfDay_.push_back(hours{hour} + minutes{minute} + seconds{second});
          }
        }
      }
    }
  }

  bool spend(size_t amount = 1) {
    steps_ += amount;
    if (steps_ > limits_.maxSteps) {
      end_ = ExpansionEnd::tooMuchWork;
      return false;
    }
    return true;
  }

  local_days weekStartOf(local_days day) const {
    unsigned back = (weekday{day}.c_encoding() + 7 - rule_.weekStart) % 7;
    return day - days{back};
  }

  // The week number of a day within its year: week 1 is the first with four days of the year.
  std::pair<int, int> weekNumberAndWeeks(local_days day) const {
    year y = year_month_day{day}.year();
    auto firstWeek = [&](year of) { return weekStartOf(local_days{of / January / 4}); };
    local_days first = firstWeek(y);
    if (day < first) {
      --y;
      first = firstWeek(y);
    } else if (day >= firstWeek(y + years{1})) {
      ++y;
      first = firstWeek(y);
    }
    int weeks = int((firstWeek(y + years{1}) - first).count() / 7);
    return {int((day - first).count() / 7) + 1, weeks};
  }

  bool weekdayMatches(local_days day,
                      year_month_day date,
                      const RecurrenceRule::WeekdayNumber& entry) const {
    if (weekday{day}.c_encoding() != entry.weekday) {
      return false;
    }
    if (entry.ordinal == 0 || rule_.frequency < Frequency::monthly) {
      return true;
    }
    bool inMonth = rule_.frequency == Frequency::monthly || !rule_.byMonth.empty();
    int index, size;
    if (inMonth) {
      index = int(unsigned(date.day()));
      size = daysIn(date.year() / date.month());
    } else {
      index = int((day - local_days{date.year() / January / 1}).count()) + 1;
      size = daysIn(date.year());
    }
    int nth = entry.ordinal > 0 ? (index - 1) / 7 + 1 : -((size - index) / 7 + 1);
    return nth == entry.ordinal;
  }

  bool dayMatches(local_days day) const {
    year_month_day date{day};
    if (!rule_.byMonth.empty() && !contains(rule_.byMonth, int(unsigned(date.month())))) {
      return false;
    }
    if (!rule_.byMonthDay.empty() && !containsEitherWay(rule_.byMonthDay, int(unsigned(date.day())),
                                                        daysIn(date.year() / date.month()))) {
      return false;
    }
    if (!rule_.byYearDay.empty()) {
      int yearDay = int((day - local_days{date.year() / January / 1}).count()) + 1;
      if (!containsEitherWay(rule_.byYearDay, yearDay, daysIn(date.year()))) {
        return false;
      }
    }
    if (!rule_.byWeekNo.empty()) {
      auto [number, weeks] = weekNumberAndWeeks(day);
      if (!containsEitherWay(rule_.byWeekNo, number, weeks)) {
        return false;
      }
    }
    return rule_.byDay.empty() ||
           std::any_of(rule_.byDay.begin(), rule_.byDay.end(),
                       [&](const auto& entry) { return weekdayMatches(day, date, entry); });
  }

  // Offers the ordered candidates of one period; false when the walk is over.
  bool offer(std::vector<WallTime>& candidates) {
    if (!rule_.bySetPos.empty() && !candidates.empty()) {
      std::vector<WallTime> chosen;
      int size = int(candidates.size());
      for (int position : rule_.bySetPos) {
        int index = position > 0 ? position - 1 : size + position;
        if (position != 0 && index >= 0 && index < size) {
          chosen.push_back(candidates[size_t(index)]);
        }
      }
      std::sort(chosen.begin(), chosen.end());
      chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
      candidates.swap(chosen);
    }
    for (WallTime at : candidates) {
      if (at < start_) {
        continue;
      }
      if (rule_.count && produced_ >= *rule_.count) {
        return false;
      }
      ++produced_;
      if (at > windowEnd_) {
        return false;
      }
      if (at >= windowStart_) {
        if (!emit_(at)) {
          end_ = ExpansionEnd::tooManyOccurrences;
          return false;
        }
      }
    }
    return true;
  }

  // The first day of period `index` of a daily to yearly rule, counted from the start's period.
  local_days periodStart(long index) const {
    local_days day = floor<days>(start_);
    year_month_day date{day};
    switch (rule_.frequency) {
      case Frequency::yearly:
        return local_days{(date.year() + years{index}) / January / 1};
      case Frequency::monthly:
        return local_days{(date.year() / date.month() + months{index}) / 1};
      case Frequency::weekly:
        return weekStartOf(day) + days{7 * index};
      default:
        return day + days{index};
    }
  }

  long periodIndexOf(local_days day) const {
    local_days first = floor<days>(start_);
    year_month_day a{first}, b{day};
    switch (rule_.frequency) {
      case Frequency::yearly:
        return int(b.year()) - int(a.year());
      case Frequency::monthly:
        return (int(b.year()) - int(a.year())) * 12 + int(unsigned(b.month())) -
               int(unsigned(a.month()));
      case Frequency::weekly:
        return (weekStartOf(day) - weekStartOf(first)).count() / 7;
      default:
        return (day - first).count();
    }
  }

  long firstPeriod() const {
    if (rule_.count || windowStart_ <= start_) {
      return 0;
    }
    long index = periodIndexOf(floor<days>(windowStart_));
    return index - index % rule_.interval;
  }

  void walkPeriods() {
    local_days lastDay = floor<days>(windowEnd_);
    std::vector<WallTime> candidates;
    for (long index = firstPeriod();; index += rule_.interval) {
      local_days from = periodStart(index), to = periodStart(index + 1);
      if (from > lastDay || !spend()) {
        return;
      }
      candidates.clear();
      for (local_days day = from; day < to; day += days{1}) {
        if (!spend()) {
          return;
        }
        if (dayMatches(day)) {
          if (!spend(timesOfDay_.size())) {
            return;
          }
          for (seconds time : timesOfDay_) {
            candidates.push_back(day + time);
          }
        }
      }
      if (!offer(candidates)) {
        return;
      }
    }
  }

  // Hourly, minutely and secondly rules: the days that match, then the times within each.
  void walkDaysOfTimes() {
    seconds unit = rule_.frequency == Frequency::hourly     ? seconds{3600}
                   : rule_.frequency == Frequency::minutely ? seconds{60}
                                                            : seconds{1};
    seconds step = unit * rule_.interval;
    WallTime base = start_ - (start_ - floor<days>(start_)) % unit;
    local_days firstDay = floor<days>(rule_.count ? start_ : std::max(start_, windowStart_));
    local_days lastDay = floor<days>(windowEnd_);
    std::vector<WallTime> candidates;
    for (local_days day = firstDay; day <= lastDay; day += days{1}) {
      if (!spend()) {
        return;
      }
      if (!dayMatches(day)) {
        continue;
      }
      WallTime dayEnd = day + days{1};
      for (WallTime at = firstAtOrAfter(base, step, day); at < dayEnd;) {
        if (!spend()) {
          return;
        }
        hh_mm_ss time{at - day};
        int hour = int(time.hours().count()), minute = int(time.minutes().count());
        // A unit that the rule leaves out is skipped whole.
        if (!rule_.byHour.empty() && !contains(rule_.byHour, hour)) {
          at = firstAtOrAfter(base, step, day + hours{hour + 1});
          continue;
        }
        if (rule_.frequency <= Frequency::minutely && !rule_.byMinute.empty() &&
            !contains(rule_.byMinute, minute)) {
          at = firstAtOrAfter(base, step, day + hours{hour} + minutes{minute + 1});
          continue;
        }
        if (rule_.frequency == Frequency::secondly && !rule_.bySecond.empty() &&
            !contains(rule_.bySecond, int(time.seconds().count()))) {
          at += step;
          continue;
        }
        candidates.clear();
        if (rule_.frequency == Frequency::secondly) {
          candidates.push_back(at);
        } else {
          WallTime unitStart =
              day + hours{hour} +
              (rule_.frequency == Frequency::minutely ? minutes{minute} : minutes{0});
          for (int m : rule_.frequency == Frequency::hourly ? rule_.byMinute : std::vector{0}) {
            for (int s : rule_.bySecond) {
              candidates.push_back(unitStart + minutes{m} + seconds{s});
            }
          }
        }
        if (!offer(candidates)) {
          return;
        }
        at += step;
      }
    }
  }

  RecurrenceRule rule_;
  WallTime start_, windowStart_, windowEnd_;
  const ExpansionLimits& limits_;
  const std::function<bool(WallTime)>& emit_;
  std::vector<seconds> timesOfDay_;
  size_t steps_ = 0;
  long produced_ = 0;
  ExpansionEnd end_ = ExpansionEnd::complete;
};

}  // namespace

RecurrenceRule recurrenceRuleOf(const icalrecurrencetype& rule, std::optional<WallTime> until) {
  RecurrenceRule result;
  result.frequency =
      rule.freq <= ICAL_YEARLY_RECURRENCE ? Frequency(int(rule.freq)) : Frequency::daily;
  result.interval = rule.interval;
  if (rule.count > 0) {
    result.count = rule.count;
  }
  result.until = until;
  result.bySecond = listOf(rule.by_second);
  result.byMinute = listOf(rule.by_minute);
  result.byHour = listOf(rule.by_hour);
  result.byMonthDay = listOf(rule.by_month_day);
  result.byYearDay = listOf(rule.by_year_day);
  result.byWeekNo = listOf(rule.by_week_no);
  result.byMonth = listOf(rule.by_month, icalrecurrencetype_month_month);
  result.bySetPos = listOf(rule.by_set_pos);
  for (int day : listOf(rule.by_day)) {
    int weekday = int(icalrecurrencetype_day_day_of_week(short(day)));  // 1 Sunday .. 7 Saturday
    if (weekday >= 1 && weekday <= 7) {
      result.byDay.push_back({icalrecurrencetype_day_position(short(day)), unsigned(weekday - 1)});
    }
  }
  if (rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY) {
    result.weekStart = unsigned(rule.week_start) - 1;
  }
  return result;
}

ExpansionEnd expandRule(const RecurrenceRule& rule,
                        WallTime start,
                        WallTime windowStart,
                        WallTime windowEnd,
                        const ExpansionLimits& limits,
                        const std::function<bool(WallTime)>& emit,
                        size_t* stepsTaken) {
  Expander expander(rule, start, windowStart, windowEnd, limits, emit);
  ExpansionEnd end = expander.run();
  if (stepsTaken != nullptr) {
    *stepsTaken = expander.steps();
  }
  return end;
}

ExpansionLimits ExpansionBudget::forSeries(long rangeDays) const {
  if (!exhausted()) {
    return limits_;
  }
  ExpansionLimits held = limits_;
  held.maxOccurrences =
      std::min(limits_.maxOccurrences,
               std::max(limits_.heldOccurrences, 2 * size_t(std::max(0L, rangeDays))));
  held.maxSteps = std::min(limits_.maxSteps, 50 * held.maxOccurrences);
  return held;
}

void ExpansionBudget::spend(size_t occurrences, size_t steps) {
  occurrences_ += occurrences;
  steps_ += steps;
}

}  // namespace calendry
