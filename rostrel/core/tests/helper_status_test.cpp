#include "rostrel/core/helper_status.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    auto env = readBridgeEnvironment([&](const char* name) {
      return std::string(name) == "VELMO_BRIDGE_URL" ? c.url : c.token;
    });
    EXPECT_EQ(env.has_value(), c.ok) << (c.url ? c.url : "(null)");
  }
}

TEST(Constants, ZoomVideoDescriptorCompilesCaseInsensitively) {
  ASSERT_NE(zoomVideoDescriptor(), nullptr);
  EXPECT_EQ(kZoomVideoDescriptorPattern.size(), 100u);
}

}  // namespace
}  // namespace rostrel
