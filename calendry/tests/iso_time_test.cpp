#include "calendry/iso_time.h"

#include <gtest/gtest.h>

namespace calendry {
namespace {

using namespace std::chrono;

TEST(IsoString, WritesUtcWithMillisecondsAndZ) {
  struct Case {
    Instant instant;
    const char* text;
  };
  const Case cases[] = {
      {Instant{}, "1970-01-01T00:00:00.000Z"},
      {Instant{sys_days{2024y / May / 6d}} + 7h + 8min + 9s + 10ms, "2024-05-06T07:08:09.010Z"},
      {Instant{sys_days{2024y / February / 29d}} + 23h + 59min + 59s + 999ms,
       "2024-02-29T23:59:59.999Z"},
      {Instant{} - 1ms, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoString(c.instant), c.text);
  }
}

TEST(ParseIsoDateTime, ReadsZonesAndFractions) {
  const Instant midnight{sys_days{2024y / March / 1d}};
  struct Case {
    const char* text;
    FractionalSeconds fraction;
    std::optional<Instant> expected;
  };
  const Case cases[] = {
      {"2024-03-01T00:00:00Z", FractionalSeconds::refused, midnight},
      {"2024-03-01T00:00:00.000Z", FractionalSeconds::required, midnight},
      {"2024-03-01T00:00:00.5Z", FractionalSeconds::required, midnight + 500ms},
      {"2024-03-01T00:00:00.123456Z", FractionalSeconds::required, midnight + 123ms},
      {"2024-03-01T02:30:00+02:30", FractionalSeconds::refused, midnight},
      {"2024-02-29T19:00:00-05:00", FractionalSeconds::refused, midnight},
      // each form only where it belongs
      {"2024-03-01T00:00:00Z", FractionalSeconds::required, std::nullopt},
      {"2024-03-01T00:00:00.000Z", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T00:00:00.Z", FractionalSeconds::required, std::nullopt},
      // incomplete or impossible
      {"2024-03-01", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T00:00:00", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T00:00Z", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01 00:00:00Z", FractionalSeconds::refused, std::nullopt},
      {"2024-02-30T00:00:00Z", FractionalSeconds::refused, std::nullopt},
      {"2024-13-01T00:00:00Z", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T24:00:00Z", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T00:00:00+0200", FractionalSeconds::refused, std::nullopt},
      {"2024-03-01T00:00:00Zjunk", FractionalSeconds::refused, std::nullopt},
      {"", FractionalSeconds::refused, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseIsoDateTime(c.text, c.fraction), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace calendry
