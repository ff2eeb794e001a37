#include "sonavel/capture/aec_policy.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

TEST(AecDisabledFromRaw, AcceptsOnlyTheFourWords) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"1", true},         {"on", true},     {"yes", true},    {"true", true},
      {"  TRUE \t", true}, {"\nOn\n", true}, {"YeS", true},    {"2", false},
      {"enabled", false},  {"0", false},     {"", false},      {"   ", false},
      {"t rue", false},    {"1 1", false},   {"truee", false}, {std::nullopt, false},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(aec_disabled_from_raw(raw), expected) << "'" << raw.value_or("<absent>") << "'";
  }
}

TEST(ChooseAecPolicy, FirstApplicableRuleWins) {
  struct Case {
    bool env, rule, system_wanted, headphones;
    const char* word;
    bool enabled;
  };
  const Case cases[] = {
      // The environment switch beats every route.
      {true, true, true, true, "disabled-by-env", false},
      {true, false, false, false, "disabled-by-env", false},
      // The headphones rule needs a headphones route.
      {false, true, true, true, "disabled-for-headphones", false},
      {false, true, false, true, "disabled-for-headphones", false},
      {false, true, true, false, "enabled-for-speaker-route", true},
      // In person: a silent reference keeps the canceller running.
      {false, false, false, true, "enabled-in-person-silent-reference", true},
      {false, true, false, false, "enabled-in-person-silent-reference", true},
      {false, false, true, true, "enabled-for-headphones", true},
      {false, false, true, false, "enabled-for-speaker-route", true},
  };
  for (const auto& c : cases) {
    AecPolicy policy = choose_aec_policy({c.env, c.rule, c.system_wanted, c.headphones});
    EXPECT_STREQ(policy.word, c.word) << c.env << c.rule << c.system_wanted << c.headphones;
    EXPECT_EQ(policy.aec_enabled, c.enabled) << c.word;
  }
}

}  // namespace
}  // namespace sonavel
