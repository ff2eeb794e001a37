#include "rostrel/core/helper_status.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rostrel/core/bridge_environment.h"
#include "rostrel/core/constants.h"

namespace rostrel {
namespace {

class HelperStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setWallClock([] { return 1700000000.1239; });
    setTrustTest([this](bool prompt) {
      prompts += prompt ? 1 : 0;
      return trusted;
    });
  }
  void TearDown() override {
    accessibilityTrustedForSelfTest.reset();
    setTrustTest([](bool) { return false; });
    setWallClock([] { return 0.0; });
  }
  bool trusted = false;
  int prompts = 0;
};

TEST_F(HelperStatusTest, UntrustedDropsReasonAndCapabilitiesButKeepsPlatform) {
  auto status = currentStatus(BridgePlatform::teams, "app_launched");
  EXPECT_EQ(status.status, "permission_required");
  EXPECT_EQ(status.reason, "accessibility");
  EXPECT_TRUE(status.capabilities.empty());
  EXPECT_EQ(status.platform, BridgePlatform::teams);
  EXPECT_EQ(status.timestamp, 1700000000123);
  EXPECT_EQ(prompts, 0);
}

TEST_F(HelperStatusTest, TrustedStatusCarriesThePlatformsCapabilities) {
  trusted = true;
  EXPECT_EQ(currentStatus(BridgePlatform::zoom, "app_running").capabilities,
            (std::vector<std::string>{"roster", "speaker", "mute"}));
  EXPECT_TRUE(currentStatus(std::nullopt, "helper_started").capabilities.empty());
  auto recovery = currentStatus(BridgePlatform::gmeet, "speaker_signal_recovered", "u", 4);
  EXPECT_EQ(recovery.meetingUrl, "u");
  EXPECT_EQ(recovery.tabId, 4);
}

TEST_F(HelperStatusTest, OverrideReplacesTheSystemAnswerAndPromptAsksIt) {
  accessibilityTrustedForSelfTest = true;
  EXPECT_EQ(currentStatus(std::nullopt, "check").status, "ready");
  EXPECT_EQ(prompts, 0);
  requestAccessibilityPermission();
  EXPECT_EQ(prompts, 1);
}

TEST(BridgeEnvironment, UrlAndTokenMustBothBeUsable) {
  struct Case {
    const char* url;
    const char* token;
    bool ok;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9000/bridge", "secret", true},
      {"wss://host.example/x", "t", true},
      {nullptr, "t", false},
      {"", "t", false},
      {"ws://exa mple", "t", false},
      {"ws://127.0.0.1:1", nullptr, false},
      {"ws://127.0.0.1:1", "", false},
      // A token is one header value: a line break would add headers of its own.
      {"ws://127.0.0.1:1", "t\r\nx-injected: 1", false},
      {"ws://127.0.0.1:1", "t\n", false},
      {"ws://127.0.0.1:1", "\rt", false},
      {"ws://127.0.0.1:1", "t\x7f", false},
      {"ws://127.0.0.1:1", "tab\tand spaces and \xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto env = readBridgeEnvironment([&](const char* name) {
      return std::string(name) == "VELMO_BRIDGE_URL" ? c.url : c.token;
    });
    EXPECT_EQ(env.has_value(), c.ok) << (c.url ? c.url : "(null)");
  }
}

// An address that passes the start-up check but can never connect is named
// once on standard error; the address itself (it may hold credentials) is not.
TEST(BridgeEnvironment, AnAddressTheClientCannotUseIsExplainedWithoutRepeatingIt) {
  struct Case {
    const char* url;
    const char* says;  // null: no line
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9000/bridge", nullptr},
      {"WSS://host.example/x", nullptr},
      {"http://user:pw@127.0.0.1:9000/bridge?k=secret", "has the scheme \"http\", not ws or wss"},
      {"HTTPS://host.example/", "has the scheme \"HTTPS\", not ws or wss"},
      {"localhost:9000", "has the scheme \"localhost\", not ws or wss"},
      {"ws:/bridge", "is not a ws:// or wss:// address with a host"},
      {"Wss:relative", "is not a ws:// or wss:// address with a host"},
      {"/just/a/path", "is not a ws:// or wss:// address with a host"},
      // A scheme starts with a letter: this is no URL at all.
      {"8080:bridge", "is not a ws:// or wss:// address with a host"},
      {"git+ssh://host.example/", "has the scheme \"git+ssh\", not ws or wss"},
  };
  for (const auto& c : cases) {
    auto line = unreachableBridgeUrlLine(c.url);
    if (!c.says) {
      EXPECT_FALSE(line) << c.url;
      continue;
    }
    ASSERT_TRUE(line) << c.url;
    EXPECT_EQ(line->rfind("rostrel: VELMO_BRIDGE_URL ", 0), 0u) << *line;
    EXPECT_NE(line->find(c.says), std::string::npos) << *line;
    EXPECT_EQ(line->find('\n'), line->size() - 1) << "one line: " << *line;
    for (const char* secret : {"pw", "secret", "127.0.0.1"}) {
      EXPECT_EQ(line->find(secret), std::string::npos) << *line;
    }
  }
}

// The groups of a whole-text match: name, audio state and the rest (absent
// when the description has no third part); absent without a match.
std::optional<std::vector<std::optional<std::string>>> describe(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);  // the matcher keeps it
  std::unique_ptr<icu::RegexMatcher> matcher(zoomVideoDescriptor()->matcher(input, status));
  if (U_FAILURE(status) || !matcher->matches(status)) {
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> groups;
  for (int i = 1; i <= 3; ++i) {
    if (matcher->start(i, status) < 0) {
      groups.emplace_back();
      continue;
    }
    std::string group;
    matcher->group(i, status).toUTF8String(group);
    groups.emplace_back(group);
  }
  return groups;
}

TEST(Constants, ZoomVideoDescriptorReadsTileDescriptionsInEitherCase) {
  ASSERT_NE(zoomVideoDescriptor(), nullptr);
  EXPECT_EQ(kZoomVideoDescriptorPattern.size(), 100u);
  using Groups = std::vector<std::optional<std::string>>;
  struct Case {
    std::string description;
    std::optional<Groups> expected;
  };
  const Case cases[] = {
      {"Alice Example, Computer audio unmuted",
       Groups{"Alice Example", "Computer audio unmuted", {}}},
      {"alice, COMPUTER AUDIO MUTED, Video on",
       Groups{"alice", "COMPUTER AUDIO MUTED", "Video on"}},
      {"Bob Builder, telephone Unmuted", Groups{"Bob Builder", "telephone Unmuted", {}}},
      {"Carol, No Audio Connected, Screen sharing, Host",
       Groups{"Carol", "No Audio Connected", "Screen sharing, Host"}},
      // The name is greedy: a name with a comma keeps it.
      {"Smith, Dan, Computer audio muted", Groups{"Smith, Dan", "Computer audio muted", {}}},
      {"Computer audio muted", std::nullopt},           // no name
      {"Dan, Computer audio", std::nullopt},            // no audio state
      {"Dan, Computer audio muted yes", std::nullopt},  // the state is the whole part
      {"Dan; Computer audio muted", std::nullopt},
      {"Dan, Telephone", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.description), c.expected) << c.description;
  }
}

}  // namespace
}  // namespace rostrel
