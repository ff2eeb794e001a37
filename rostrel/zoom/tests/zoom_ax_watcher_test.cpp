// The Zoom watcher on a simulated Zoom in virtual time: every scenario
// asserts the exact message sequence, times in ms since the watcher started,
// and the self bootstrap's presses from the world's counters.
#include "rostrel/zoom/zoom_ax_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rostrel/zoom/tests/zoom_scenario.h"

namespace rostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zoom_test::Lines;
using zoom_test::speaking;
using zoom_test::ZoomScenario;

const Lines kJoin = {
    "meeting_joined zoom:900:1 title=Zoom Meeting @0",
    "hello observed zoom:900:1 title=Zoom Meeting self=null [Ann Lee,Bob Roe]",
    "mute_state unmuted @0",
};
const char* kHelloWithSelf =
    "hello observed zoom:900:1 title=Zoom Meeting self=Ann Lee [Ann Lee,Bob Roe]";
const char* kHelloInferred =
    "hello inferred zoom:900:1 title=Zoom Meeting self=null [Ann Lee,Bob Roe]";
const char* kHelloWithoutSelf =
    "hello observed zoom:900:1 title=Zoom Meeting self=null [Ann Lee,Bob Roe]";

// Zoom stops answering inside the meeting window: its snapshots are incomplete.
const char* kWindowBusy = R"({"errors":{"element":"gallery","errors":{"AXChildren":-25204}}})";
const char* kWindowBack = R"({"errors":{"element":"gallery","errors":{"AXChildren":0}}})";
const char* kMuted = R"j([{"set":{"element":"mute-item","title":"Unmute Audio"}},
    {"set":{"element":"audio","help":"Unmute my audio (⇧⌘A)"}}])j";

// The Participants button with its own press behaviour, e.g. one that fails.
std::string peopleButton(const std::string& press) {
  return R"({"replace":{"element":"people","with":{"id":"people","role":"AXButton",
      "identifier":"ZMMTToolbarContentIdentifierParticipants",
      "description":"Open participants panel, closed, 2 participants",
      "actions":{"AXPress":)" +
         press + "}}}}";
}
// The press that opens the panel with the own row, as the world's button does.
const std::string kOpenPanel = R"j([
    {"set":{"element":"people","description":"Close participants panel, opened, 2 participants"}},
    {"addChild":{"parent":"meeting","element":{"id":"panel","role":"AXOutline",
      "description":"Participants list","children":[
        {"role":"AXRow","children":[{"role":"AXCell","identifier":"ZMHCTableItemType_PANELIST",
          "children":[{"role":"AXStaticText","value":"Ann Lee (Host, me)"}]}]},
        {"role":"AXRow","children":[{"role":"AXCell","identifier":"ZMHCTableItemType_PANELIST",
          "children":[{"role":"AXStaticText","value":"Bob Roe"}]}]}]}}}])j";

TEST(ZoomAxWatcher, JoinsWithHelloAndMicrophoneAndNeverPressesUnasked) {
  ZoomScenario s;
  EXPECT_EQ(s.start(), kJoin);
  EXPECT_THAT(s.after(5), IsEmpty()) << "a steady call sends nothing more";
  EXPECT_EQ(s.watcher->currentMeetingUrl(), "zoom:900:1");
  EXPECT_TRUE(s.watcher->hasLiveObservation());
  EXPECT_EQ(s.presses(), 0u) << "no panel is opened without the host's request";

  // A hidden toolbar: the drawn tiles still prove the call.
  s.change(R"({"removeElement":"toolbar"})");
  EXPECT_THAT(s.after(2), IsEmpty());
  EXPECT_TRUE(s.watcher->hasLiveObservation());
}

TEST(ZoomAxWatcher, SpeakersAreDebouncedOverTwoSamples) {
  ZoomScenario s;
  s.start();
  s.change(speaking("tile-bob", "Bob Roe", true));
  EXPECT_THAT(s.after(0.2), IsEmpty()) << "one sample never suffices";
  s.change(speaking("tile-bob", "Bob Roe", false));
  EXPECT_THAT(s.after(0.4), IsEmpty()) << "a one-sample flicker is never announced";

  s.change(speaking("tile-bob", "Bob Roe", true));
  EXPECT_THAT(s.after(0.2), IsEmpty());
  EXPECT_THAT(s.after(0.2), ElementsAre("speaker_start Bob Roe #1 @1000"));
  s.change(speaking("tile-bob", "Bob Roe", false));
  s.change(speaking("tile-ann", "Ann Lee", true));
  EXPECT_THAT(s.after(0.4),
              ElementsAre("speaker_stop Bob Roe #2 @1400", "speaker_start Ann Lee #3 @1400"));
}

TEST(ZoomAxWatcher, SelfBootstrapOpensThePanelOnceAndRestoresIt) {
  ZoomScenario s;
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_THAT(s.take(), IsEmpty()) << "the opening poll still read the closed panel";
  EXPECT_EQ(s.presses(), 1u);
  EXPECT_NE(s.world->element("panel").token, 0u) << "the press opened the panel";

  EXPECT_THAT(s.after(0.2), ElementsAre(kHelloWithSelf)) << "the own row is read";
  EXPECT_EQ(s.presses(), 2u) << "closed as soon as the own row was read";
  EXPECT_EQ(s.world->element("panel").token, 0u);
  EXPECT_THAT(s.after(0.2), IsEmpty()) << "the closed panel keeps the verified identity";
  EXPECT_FALSE(s.watcher->selfBootstrap().ownsPanel) << "seen closed";

  // The own tile never speaks; the other person does.
  s.change(speaking("tile-ann", "Ann Lee", true));
  EXPECT_THAT(s.after(1), IsEmpty());
  s.change(speaking("tile-bob", "Bob Roe", true));
  EXPECT_THAT(s.after(0.4), ElementsAre("speaker_start Bob Roe #1 @1800"));

  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_THAT(s.after(10), IsEmpty());
  EXPECT_EQ(s.presses(), 2u) << "opened at most once per bound call";
  EXPECT_EQ(s.diagnostics.str(), "");
}

TEST(ZoomAxWatcher, SelfBootstrapNeverPressesAgainAfterARefusal) {
  ZoomScenario s;
  s.change(peopleButton(R"({"error":-25204})"));
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_EQ(s.presses(), 1u);
  EXPECT_THAT(s.after(5), IsEmpty());
  s.watcher->setSelfBootstrapRequested(false);
  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_THAT(s.after(5), IsEmpty());
  EXPECT_EQ(s.presses(), 1u) << "the attempt counts even when Zoom refused it";
  EXPECT_EQ(s.diagnostics.str(), "");
}

TEST(ZoomAxWatcher, SelfBootstrapClosesThePanelAtItsDeadline) {
  ZoomScenario s;
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  // The opened panel shows no own-row marker.
  s.change(R"({"set":{"element":"own-row","value":"Ann Lee"}})");
  EXPECT_THAT(s.after(1.9), IsEmpty());
  EXPECT_EQ(s.presses(), 1u) << "kept open up to 2 s";
  EXPECT_THAT(s.after(0.4), IsEmpty());
  EXPECT_EQ(s.presses(), 2u) << "closed after 2 s without the own row";
  EXPECT_THAT(s.after(10), IsEmpty()) << "no own tile is ever guessed";
  EXPECT_EQ(s.presses(), 2u);
  EXPECT_FALSE(s.watcher->selfBootstrap().ownsPanel);
}

TEST(ZoomAxWatcher, SelfBootstrapTriesTwiceToCloseThenReportsFailureOnce) {
  ZoomScenario s;
  // The first press opens the panel; later presses do nothing.
  s.change(peopleButton(R"({"cycle":[)" + kOpenPanel + ",[],[]]}"));
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_THAT(s.after(0.2), ElementsAre(kHelloWithSelf));
  EXPECT_EQ(s.presses(), 2u);
  EXPECT_THAT(s.after(0.4), IsEmpty());
  EXPECT_EQ(s.presses(), 2u) << "closing presses are at least 0.5 s apart";
  EXPECT_THAT(s.after(0.2), IsEmpty());
  EXPECT_EQ(s.presses(), 3u);
  EXPECT_EQ(s.diagnostics.str(), "rostrel: Zoom Participants panel restoration failed\n");
  EXPECT_THAT(s.after(5), IsEmpty());
  EXPECT_EQ(s.presses(), 3u) << "at most two closing presses";

  // Restoring before the unavailable step finds its presses spent.
  s.change(kWindowBusy);
  EXPECT_THAT(s.after(0.2),
              ElementsAre(kHelloInferred, "status degraded signal_unavailable @5800"));
  EXPECT_EQ(s.presses(), 3u);
  EXPECT_EQ(s.diagnostics.str(), "rostrel: Zoom Participants panel restoration failed\n")
      << "never both lines in one cycle";
}

TEST(ZoomAxWatcher, WithdrawnRequestRestoresThePanelAtOnce) {
  ZoomScenario s;
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  s.watcher->setSelfBootstrapRequested(false);
  EXPECT_EQ(s.presses(), 2u);
  EXPECT_EQ(s.world->element("panel").token, 0u);
  EXPECT_THAT(s.after(2), IsEmpty()) << "the own row was never read";
  EXPECT_FALSE(s.watcher->selfBootstrap().ownsPanel);
  EXPECT_EQ(s.presses(), 2u);
}

TEST(ZoomAxWatcher, AnIncompleteWindowSuspendsAndNeverEndsTheCall) {
  ZoomScenario s;
  s.start();
  s.watcher->setSelfBootstrapRequested(true);
  s.change(speaking("tile-bob", "Bob Roe", true));
  EXPECT_THAT(s.after(0.4), ElementsAre(kHelloWithSelf, "speaker_start Bob Roe #1 @400"));

  s.change(kWindowBusy);
  EXPECT_THAT(s.after(0.2), ElementsAre(kHelloInferred, "speaker_stop Bob Roe #2 @400",
                                        "status degraded signal_unavailable @400"))
      << "speech ends at the last verified sample; the cached own tile is dropped";
  EXPECT_THAT(s.after(60), IsEmpty()) << "an unreadable window never ends the call";
  EXPECT_EQ(s.watcher->currentMeetingUrl(), "zoom:900:1");

  s.change(kWindowBack);
  EXPECT_THAT(s.after(2), ElementsAre(kHelloWithoutSelf))
      << "the first sample after an interruption re-sends hello (polled every 2 s meanwhile)";
  EXPECT_THAT(s.after(0.2), ElementsAre("speaker_start Bob Roe #3 @62800",
                                        "status ready speaker_signal_recovered"));
  EXPECT_EQ(s.presses(), 2u) << "the bootstrap is not repeated for the same call";
}

TEST(ZoomAxWatcher, ADuplicateNameSwitchesSpeakersOffForTheRestOfTheCall) {
  ZoomScenario s;
  s.start();
  s.change(speaking("tile-bob", "Bob Roe", true));
  EXPECT_THAT(s.after(0.4), ElementsAre("speaker_start Bob Roe #1 @400"));
  // A second "Bob Roe" tile while Zoom counts three: two people may share it.
  s.change(
      R"([{"set":{"element":"people","description":"Open participants panel, closed, 3 participants"}},
      {"addChild":{"parent":"gallery","element":{"id":"tile-bob2","role":"AXGroup",
        "attributes":{"AXRoleDescription":"Video render"},"description":"Bob Roe, Computer audio muted"}}}])");
  EXPECT_THAT(s.after(0.2), ElementsAre("speaker_stop Bob Roe #2 @400",
                                        "status degraded identity_ambiguous @400"));
  s.change(R"({"removeElement":"tile-bob2"})");
  EXPECT_THAT(s.after(5), IsEmpty()) << "ambiguity stays for the bound call";
  s.watcher->replayCurrentState();
  EXPECT_EQ(s.take(), (Lines{"meeting_joined zoom:900:1 title=Zoom Meeting @5600",
                             kHelloWithoutSelf, "status degraded identity_ambiguous @400"}))
      << "a replay repeats the degraded status for a host that may have lost it";
}

// Decorations enough to take a meeting window past what the control search
// may visit, so the search gives up and the control is never known.
std::string decorations(int images) {
  std::string children;
  for (int i = 0; i < images; ++i) {
    children += std::string(i ? "," : "") + R"({"role":"AXImage"})";
  }
  return R"({"addChild":{"parent":"meeting","element":{"id":"decor","role":"AXGroup",
      "children":[)" +
         children + "]}}}";
}

TEST(ZoomAxWatcher, AWindowTooLargeForTheControlSearchCostsNoSearchEachPoll) {
  ZoomScenario s;
  s.change(decorations(4000));
  EXPECT_EQ(s.start(), kJoin) << "the tiles alone give the roster";
  EXPECT_THAT(s.after(1), IsEmpty());

  s.world->resetCounters();
  const uint64_t pollsBefore = s.watcher->pollCount();
  EXPECT_THAT(s.after(2), IsEmpty());
  const uint64_t polls = s.watcher->pollCount() - pollsBefore;
  ASSERT_GE(polls, 5u);
  // A live search reads each element it visits, so a poll that searched
  // live would make well over this many trips.
  EXPECT_LT(s.world->counters().roundTrips / polls, kZoomControlSearchElements / 10)
      << "round trips per poll";

  // The search keeps its limit: the control stays unknown, so its count of
  // two cannot license the self bootstrap's press.
  s.watcher->setSelfBootstrapRequested(true);
  EXPECT_THAT(s.after(1), IsEmpty());
  EXPECT_EQ(s.presses(), 0u);
  // Within the limit again, the control is found and the panel opened once.
  s.change(R"({"removeElement":"decor"})");
  EXPECT_THAT(s.after(1), ElementsAre(kHelloWithSelf));
  EXPECT_EQ(s.presses(), 2u) << "opened, the own row read, and closed again";
}

TEST(ZoomAxWatcher, ReplayStopsSpeakersForAFreshDebounce) {
  ZoomScenario s;
  s.start();
  s.change(speaking("tile-bob", "Bob Roe", true));
  s.after(0.4);
  s.watcher->replayCurrentState();
  EXPECT_EQ(s.take(),
            (Lines{"speaker_stop Bob Roe #2 @400", "status degraded signal_unavailable @400",
                   "meeting_joined zoom:900:1 title=Zoom Meeting @400", kHelloWithoutSelf}));
  EXPECT_THAT(s.after(0.2), IsEmpty()) << "no speaker from cache";
  EXPECT_THAT(s.after(0.2), ElementsAre("speaker_start Bob Roe #3 @800",
                                        "status ready speaker_signal_recovered"));

  s.change(kWindowBusy);
  s.after(0.2);
  s.watcher->replayCurrentState();
  EXPECT_THAT(s.take(), IsEmpty()) << "an unavailable meeting is not resurrected";
}

TEST(ZoomAxWatcher, EndingReleasesTheMicrophoneAndIsReportedOnce) {
  ZoomScenario s;
  s.start();
  s.change(kMuted);
  EXPECT_THAT(s.after(0.2), ElementsAre("mute_state muted @200"));
  s.change(kWindowBusy);
  EXPECT_THAT(s.after(0.2), ElementsAre("status degraded signal_unavailable @200"));
  s.watcher->timer().stop();
  s.watcher->handleEndedObservation();
  EXPECT_THAT(s.take(), ElementsAre("mute_state unmuted @400", "meeting_ended zoom:900:1 @400"))
      << "a muted microphone is never left behind";
  s.watcher->handleEndedObservation();
  EXPECT_THAT(s.take(), IsEmpty()) << "ended once";
  EXPECT_FALSE(s.watcher->currentMeetingUrl());
}

// The call's window closes; Zoom's home window stays on screen.
const char* kCallWindowClosed = R"([{"removeElement":"meeting"},
    {"windowRows":{"pid":900,"rows":[{"number":12,"name":"Zoom Workplace","bounds":[100,100,900,600]}]}}])";
// The call's window (native number 11) is back, under a new element.
const char* kCallWindowBack = R"([{"addChild":{"parent":"app:900","element":{"id":"meeting",
      "role":"AXWindow","title":"Zoom Meeting","frame":[0,0,1200,800],"children":[
        {"role":"AXGroup","attributes":{"AXRoleDescription":"Video render"},
         "description":"Ann Lee, Computer audio unmuted"},
        {"role":"AXGroup","attributes":{"AXRoleDescription":"Video render"},
         "description":"Bob Roe, Computer audio unmuted"},
        {"role":"AXButton","identifier":"ZMMTToolbarContentIdentifierLeave"}]}}},
    {"windowRows":{"pid":900,"rows":[{"number":11,"name":"Zoom Meeting","bounds":[0,0,1200,800]},
      {"number":12,"name":"Zoom Workplace","bounds":[100,100,900,600]}]}}])";

TEST(ZoomAxWatcher, TheHomeWindowAloneEndsTheCallAfterEightSeconds) {
  ZoomScenario s;
  s.start();
  s.change(kMuted);
  s.after(0.2);
  s.change(kCallWindowClosed);
  EXPECT_THAT(s.after(0.2), ElementsAre("status degraded signal_unavailable @200"));
  EXPECT_THAT(s.after(7.7), IsEmpty()) << "confirmed over 8 s";
  EXPECT_THAT(s.after(0.4),
              ElementsAre("mute_state unmuted @8400", "meeting_ended zoom:900:1 @8400"));
  EXPECT_THAT(s.after(30), IsEmpty());
  EXPECT_FALSE(s.watcher->currentMeetingUrl());
}

TEST(ZoomAxWatcher, AWindowBackWithinEightSecondsRestartsTheCount) {
  ZoomScenario s;
  s.start();
  s.change(kCallWindowClosed);
  EXPECT_THAT(s.after(0.2), ElementsAre("status degraded signal_unavailable @0"));
  s.after(3.8);
  s.change(kCallWindowBack);
  EXPECT_THAT(s.after(0.3), ElementsAre(kHelloWithoutSelf)) << "the same call, seen again";
  s.change(kCallWindowClosed);
  EXPECT_THAT(s.after(0.2), IsEmpty()) << "still degraded: no speaker was seen since";
  EXPECT_THAT(s.after(7.7), IsEmpty()) << "the count started again when the window left again";
  EXPECT_THAT(s.after(0.4), ElementsAre("meeting_ended zoom:900:1 @12400"));
}

TEST(ZoomAxWatcher, AnotherMeetingWindowBindsANewCallUnlessItIsTheSameOne) {
  const std::string window = R"({"replace":{"element":"meeting","with":{"id":"meeting",
      "role":"AXWindow","title":"Zoom Meeting","frame":[0,0,1200,800],"children":[
        {"role":"AXGroup","attributes":{"AXRoleDescription":"Video render"},
         "description":"Cat Poe, Computer audio unmuted"},
        {"role":"AXButton","identifier":"ZMMTToolbarContentIdentifierLeave"}]}}})";
  {
    ZoomScenario s;
    s.start();
    s.change(window);  // the same native window (number 11) under a new element
    EXPECT_THAT(s.after(0.2),
                ElementsAre("hello observed zoom:900:1 title=Zoom Meeting self=null [Cat Poe]"));
  }
  ZoomScenario s;
  s.start();
  s.change(window);
  s.change(
      R"({"windowRows":{"pid":900,"rows":[{"number":21,"name":"Zoom Meeting","bounds":[0,0,1200,800]}]}})");
  EXPECT_THAT(s.after(0.2),
              ElementsAre("status degraded signal_unavailable @0",  // of the replaced call
                          "meeting_joined zoom:900:2 title=Zoom Meeting @200",
                          "hello observed zoom:900:2 title=Zoom Meeting self=null [Cat Poe]",
                          "mute_state unmuted @200"))
      << "a new identity, without meeting_ended for the replaced one";
}

}  // namespace
}  // namespace rostrel

namespace rostrel {
namespace {

// The demo's world in virtual time, with the host's request where the demo
// sends it: the exact sequence the bridge host is shown.
TEST(ZoomAxWatcher, TheExampleCallFromJoinToTheHomeWindow) {
  ZoomScenario s("examples/worlds/zoom-call.json", 901);
  EXPECT_THAT(s.start(), IsEmpty()) << "only Zoom's home window at first";
  Lines seen = s.after(6);
  s.watcher->setSelfBootstrapRequested(true);
  for (const auto& line : s.after(30)) {
    seen.push_back(line);
  }
  const Lines expected = {
      "meeting_joined zoom:901:1 title=Zoom Meeting @2000",
      "hello observed zoom:901:1 title=Zoom Meeting self=null [Ann Lee,Bob Roe]",
      "mute_state unmuted @2000",
      "hello observed zoom:901:1 title=Zoom Meeting self=Ann Lee [Ann Lee,Bob Roe]",
      "speaker_start Bob Roe #1 @8200",
      "speaker_stop Bob Roe #2 @11200",  // Ann, the local user, speaks: never announced
      "mute_state muted @13000",
      "speaker_start Bob Roe #3 @14200",
      // The meeting window closes at 16 s; Zoom's home window stays.
      "hello inferred zoom:901:1 title=Zoom Meeting self=null [Ann Lee,Bob Roe]",
      "speaker_stop Bob Roe #4 @15800",
      "status degraded signal_unavailable @15800",
      // Checked every 2 s; the check at 24 s falls a rounding error short of
      // 8 s in virtual time, so the one at 26 s confirms.
      "mute_state unmuted @26000",
      "meeting_ended zoom:901:1 @26000",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s.presses(), 2u) << "the panel was opened once and closed once";
  EXPECT_EQ(s.diagnostics.str(), "");
}

}  // namespace
}  // namespace rostrel
