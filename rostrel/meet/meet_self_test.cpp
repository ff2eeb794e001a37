// Self-check groups for Meet meeting identity and Meet page parsing.
#include "rostrel/ax/participant_names.h"
#include "rostrel/core/self_test.h"
#include "rostrel/meet/meet_page.h"
#include "rostrel/meet/meet_url.h"

namespace rostrel {
namespace {

AXNode node(std::string role,
            std::optional<std::string> description,
            std::vector<std::string> classes = {},
            std::vector<AXNode> children = {}) {
  AXNode n;
  n.role = std::move(role);
  n.description = std::move(description);
  n.classes = std::move(classes);
  n.children = std::move(children);
  return n;
}

AXNode staticText(std::string value) {
  AXNode n;
  n.role = "AXStaticText";
  n.value = std::move(value);
  return n;
}

}  // namespace

SelfTestGroup meetIdentitySelfTestGroup() {
  return {
      "meet-identity", [](SelfTestContext& t) {
        const std::string url = "https://meet.google.com/abc-defg-hij";
        using R = MeetIdentityResolution;
        t.expectEqual(normalizedMeetUrl(url + "/?authuser=0#x").value_or(""), url,
                      "query, fragment and trailing slash dropped");
        t.expect(!normalizedMeetUrl("http://meet.google.com/abc-defg-hij"), "plain http");
        t.expectEqual(resolveMeetIdentity({}, {"Google Meet", "Meet - abc-defg-hij - Chrome"}, {}),
                      R::resolved(url), "title alone resolves");
        t.expectEqual(resolveMeetIdentity("https://meet.google.com/new/abc-defg-hij/view",
                                          {"Google Meet"}, {}),
                      R::unavailable(), "buried code needs confirmation");
        t.expectEqual(
            resolveMeetIdentity("https://example.com/abc-defg-hij", {"Meet - abc-defg-hij"}, {}),
            R::conflict(), "foreign host");
        t.expectEqual(resolveMeetIdentity(url, {}, "https://meet.google.com/xyz-wxyz-xyz"),
                      R::conflict(), "two meetings");
        t.expect(!meetDiscoveryNeedsSnapshot("https://mail.google.com/"), "foreign page");
        t.expect(meetDiscoveryNeedsSnapshot("https://MEET.GOOGLE.COM/x"), "upper-case host");
        t.expect(preferredMeetCandidate({url, url}, {}) == std::optional<size_t>(0),
                 "same meeting twice");
      }};
}

SelfTestGroup meetPageSelfTestGroup() {
  return {"meet-page", [](SelfTestContext& t) {
            AXNode page =
                node("AXWebArea", {}, {},
                     {node("AXGroup", {}, {"dkjMxf", "kssMZb"}, {staticText("Ada Lovelace")}),
                      node("AXGroup", {}, {"dkjMxf"}, {staticText("Zoë Hart (You)")}),
                      node("AXStaticText", "Leave call"),
                      node("AXButton", "Turn on microphone (\u2318 + d)")});
            page.title = "Meet - abc-defg-hij";
            t.expect(!isLiveMeeting(page), "chat text proves no call");
            page.children.push_back(node("AXButton", "Leave call"));
            t.expect(isLiveMeeting(page), "leave button proves the call");
            const auto s = meetAxSnapshot(page, "https://meet.google.com/abc-defg-hij", 9);
            t.expect(s.speakers == std::set<std::string>{"Ada Lovelace"}, "speaking tile");
            t.expectEqual(s.participants.size(), size_t{2}, "roster size");
            t.expectEqual(s.selfTileId.value_or(""), tileId("Zoë Hart"), "own tile");
            t.expect(s.localMicrophoneMuted == std::optional<bool>(true), "muted");
            t.expect(!s.identityAmbiguous && !s.pictureInPicture, "plain grid");
            page.isComplete = false;
            t.expect(!isLiveMeeting(page), "incomplete snapshot proves nothing");
          }};
}

}  // namespace rostrel
