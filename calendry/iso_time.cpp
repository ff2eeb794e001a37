#include "calendry/iso_time.h"

#include <cstdio>
#include <iterator>

namespace calendry {

using namespace std::chrono;

std::string isoString(Instant instant) {
  auto day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss time{instant - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                int(time.subseconds().count()));
  return text;
}

namespace {

// Reads exactly `count` decimal digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, size_t& at, size_t count) {
  if (at + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// Milliseconds of a fraction of at least one digit (further digits are truncated).
std::optional<int> fractionMillis(std::string_view text, size_t& at) {
  size_t first = at;
  int millis = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (at - first < 3) {
      millis = millis * 10 + (text[at] - '0');
    }
    ++at;
  }
  size_t count = at - first;
  if (count == 0) {
    return std::nullopt;
  }
  for (size_t i = count; i < 3; ++i) {
    millis *= 10;
  }
  return millis;
}

// The zone's offset east of UTC in minutes.
std::optional<int> zoneOffsetMinutes(std::string_view text, size_t& at) {
  if (expect(text, at, 'Z')) {
    return 0;
  }
  int sign = expect(text, at, '+') ? 1 : expect(text, at, '-') ? -1 : 0;
  if (sign == 0) {
    return std::nullopt;
  }
  auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ':')) {
    return std::nullopt;
  }
  auto minutes = digits(text, at, 2);
  if (!minutes || *hours > 23 || *minutes > 59) {
    return std::nullopt;
  }
  return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::optional<Instant> parseIsoDateTime(std::string_view text, FractionalSeconds fraction) {
  // Year, month, day, hours, minutes, seconds, each with the separator that follows it.
  struct Field {
    size_t digits;
    char separator;
  };
  constexpr Field fields[] = {{4, '-'}, {2, '-'}, {2, 'T'}, {2, ':'}, {2, ':'}, {2, '\0'}};
  int values[std::size(fields)] = {};
  size_t at = 0;
  for (size_t i = 0; i < std::size(fields); ++i) {
    auto value = digits(text, at, fields[i].digits);
    if (!value || (fields[i].separator != '\0' && !expect(text, at, fields[i].separator))) {
      return std::nullopt;
    }
    values[i] = *value;
  }
  const auto [y, mo, d, h, mi, s] = values;
  int millis = 0;
  if (fraction == FractionalSeconds::required) {
    auto parsed = expect(text, at, '.') ? fractionMillis(text, at) : std::nullopt;
    if (!parsed) {
      return std::nullopt;
    }
    millis = *parsed;
  }
  auto offset = zoneOffsetMinutes(text, at);
  if (!offset || at != text.size()) {
    return std::nullopt;
  }
  year_month_day date{year{y}, month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  return Instant{sys_days{date}} + hours{h} + minutes{mi - *offset} + seconds{s} +
         milliseconds{millis};
}

}  // namespace calendry
