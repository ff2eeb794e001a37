#include "calendry/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendry/helper_error.h"
#include "calendry/iso_time.h"

namespace calendry {
namespace {

TEST(ParseOptions, PairsDashedNamesWithTheFollowingArgument) {
  struct Case {
    std::vector<std::string> arguments;
    Options expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--from", "a", "--to", "b"}, {{"from", "a"}, {"to", "b"}}},
      {{"stray", "--from", "a"}, {{"from", "a"}}},
      {{"--from", "a", "--from", "b"}, {{"from", "b"}}},
      {{"--from", "--to"}, {{"from", "--to"}}},    // a value is taken as it is
      {{"--from", "a", "--to"}, {{"from", "a"}}},  // no value at the end: ignored
      {{"-x", "y", "--", "z"}, {{"", "z"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseOptions(c.arguments), c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(ParseDate, NamesTheOptionInItsErrors) {
  struct Case {
    std::optional<std::string> value;
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "from", "Missing --from."},
      {std::nullopt, "to", "Missing --to."},
      {"2024-03-01", "from", "Invalid --from ISO date."},
      {"2024-03-01T10:00:00", "to", "Invalid --to ISO date."},
      {"yesterday", "to", "Invalid --to ISO date."},
  };
  for (const auto& c : cases) {
    try {
      parseDate(c.value, c.name);
      ADD_FAILURE() << "accepted " << c.value.value_or("(absent)");
    } catch (const HelperError& error) {
      EXPECT_EQ(error.kind, HelperError::Case::badArguments);
      EXPECT_EQ(error.description(), c.error);
    }
  }
}

TEST(ParseDate, AcceptsBothSecondForms) {
  auto expected = parseIsoDateTime("2024-03-01T00:00:00Z", FractionalSeconds::refused);
  ASSERT_TRUE(expected);
  EXPECT_EQ(parseDate("2024-03-01T00:00:00Z", "from"), *expected);
  EXPECT_EQ(parseDate("2024-03-01T00:00:00.000Z", "from"), *expected);
}

TEST(ParseCalendarIds, AnythingButAnArrayOfStringsMeansNoFilter) {
  struct Case {
    std::optional<std::string> value;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"[]", {}},
      {"[\"work\",\"home\",\"work\"]", {"work", "home"}},
      {"not json", {}},
      {"\"work\"", {}},
      {"[\"work\",1]", {}},
      {"{\"id\":\"work\"}", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCalendarIds(c.value), c.expected) << c.value.value_or("(absent)");
  }
}

}  // namespace
}  // namespace calendry
