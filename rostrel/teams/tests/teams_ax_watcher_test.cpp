#include "rostrel/teams/teams_ax_watcher.h"

#include <gtest/gtest.h>

#include "rostrel/teams/tests/teams_scenario.h"

namespace rostrel {
namespace {

using teams_test::kCallRowsHidden;
using teams_test::kCallRowsShown;
using teams_test::kOnlyHomeRow;
using teams_test::Lines;
using teams_test::speaking;
using teams_test::TeamsScenario;

constexpr const char* kHello =
    "hello teams:5150:1 title=Design review | Microsoft Teams self=Cy Chen "
    "[Ada Lovelace,Bo Brown,Cy Chen]";

TEST(TeamsAxWatcherTest, JoinSendsTheRosterInHelloAndCertifiesItOnTheSecondSample) {
  TeamsScenario s;
  EXPECT_EQ(s.start(),
            (Lines{"meeting_joined teams:5150:1 title=Design review | Microsoft Teams @0", kHello,
                   "mute_state unmuted @0"}));
  EXPECT_EQ(s.after(0.2), (Lines{kHello, "status ready identity_recovered count=3 self=Cy Chen"}));
  EXPECT_EQ(s.after(2), Lines{}) << "the certificate is sent once";
  EXPECT_TRUE(s.watcher->hasLiveObservation());
  ASSERT_EQ(s.watcher->callWindows().size(), 1u);
  EXPECT_EQ(s.watcher->callWindows()[0].number, 31);
}

// The read pattern of live polls, from the world's counters: a regression
// gate on how a poll reads, not on time. The call page has 14 elements and
// the main window 5; only snapshots read "AXDOMClassList".
TEST(TeamsAxWatcherTest, ALivePollReadsTheCallPageOnceAndTheWindowListAtMostOnce) {
  TeamsScenario s;
  s.startAndSettle();
  std::vector<uint64_t> classReads, trips;
  for (int i = 0; i < 10; ++i) {
    s.world->resetCounters();
    s.after(0.2);
    const WorldCounters& c = s.world->counters();
    EXPECT_LE(c.windowListReads, 1u) << "poll " << i;
    EXPECT_EQ(c.hitTests, 0u) << "no compact window to probe";
    classReads.push_back(c.readsByAttribute.at("AXDOMClassList"));
    trips.push_back(c.roundTrips);
  }
  EXPECT_TRUE(s.watcher->hasLiveObservation());
  // Every poll: the witness page, once. Every 0.5 s the full scan adds the
  // main window's snapshot (it might hold a call); the page is not read again.
  EXPECT_EQ(classReads, (std::vector<uint64_t>{14, 19, 14, 14, 19, 14, 14, 19, 14, 14}));
  // Every poll: its window's frame (2), the page (8: the root, then one trip
  // per element with children, the roster button's custom content) and the
  // call window's role and window (2), 13 in all. The scan adds 20: the window
  // list (read once, for the full and the compact scan alike), web-area walks,
  // owners' frames, the main window's snapshot and the compact-title reads.
  EXPECT_EQ(trips, (std::vector<uint64_t>{13, 33, 13, 13, 33, 13, 13, 33, 13, 13}));
}

TEST(TeamsAxWatcherTest, SpeechIsAnnouncedOnItsSecondSample) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(speaking("ring-ada", true));
  EXPECT_EQ(s.after(0.2), Lines{});
  s.change(speaking("ring-ada", false));
  EXPECT_EQ(s.after(0.4), Lines{}) << "a one-sample flicker is never announced";

  s.change(speaking("ring-ada", true));
  EXPECT_EQ(s.after(0.2), Lines{});
  EXPECT_EQ(s.after(0.2), Lines{"speaker_start Ada Lovelace #1 @1200"});
  s.change(speaking("ring-ada", false));
  s.change(speaking("ring-bo", true));
  EXPECT_EQ(s.after(0.2), Lines{});
  EXPECT_EQ(s.after(0.2),
            (Lines{"speaker_stop Ada Lovelace #2 @1600", "speaker_start Bo Brown #3 @1600"}));
}

TEST(TeamsAxWatcherTest, RosterGrowsAndShrinksByDifferences) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(R"({"addChild": {"parent": "stage", "element": {"id": "tile-dan", "role": "AXGroup",
      "description": "Dan Diaz, Unmuted, Context menu is available", "frame": [20, 400, 400, 300]}}})");
  EXPECT_EQ(s.after(0.2), Lines{"participant_joined Dan Diaz #1 @400"});
  // A name that changes only in case is the same tile: joined, never left.
  s.change(
      R"({"set": {"element": "tile-dan", "description": "dan diaz, Unmuted, Has context menu"}})");
  EXPECT_EQ(s.after(0.2), Lines{"participant_joined dan diaz #2 @600"});
  s.change(R"({"removeElement": "tile-dan"})");
  EXPECT_EQ(s.after(0.2), Lines{"participant_left dan diaz #3 @800"});
}

TEST(TeamsAxWatcherTest, LosingSightSuspendsSpeakersAndNeverEndsTheCall) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(speaking("ring-bo", true));
  EXPECT_EQ(s.after(0.4), Lines{"speaker_start Bo Brown #1 @600"});
  s.change(kCallRowsHidden);  // minimised
  EXPECT_EQ(s.after(0.2),
            (Lines{"speaker_stop Bo Brown #2 @600", "status degraded signal_unavailable @600"}))
      << "stamped with the last verified sample's time";
  EXPECT_EQ(s.after(20), Lines{}) << "a hidden call window never ends the call";
  EXPECT_EQ(s.watcher->currentMeetingUrl(), "teams:5150:1");

  s.change(kCallRowsShown);
  const Lines back = s.after(2.1);
  ASSERT_GE(back.size(), 2u);
  EXPECT_EQ(back[0], "status ready speaker_signal_recovered");
  EXPECT_EQ(back[1], kHello) << "the first live sample re-sends the roster";
}

TEST(TeamsAxWatcherTest, AnIncompleteReadProvesNothing) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  // The page stops answering for its children: the read is cut short.
  s.change(R"({"errors": {"element": "stage", "errors": {"AXChildren": -25204}}})");
  EXPECT_EQ(s.after(0.6), Lines{"status degraded signal_unavailable @200"});
  EXPECT_EQ(s.after(20), Lines{});
  s.change(R"({"errors": {"element": "stage", "errors": {"AXChildren": 0}}})");
  const Lines back = s.after(2.1);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back[0], "status ready speaker_signal_recovered");
}

TEST(TeamsAxWatcherTest, TwoTilesWithOneNameSuspendSpeakersUntilTheRosterIsCertified) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(speaking("ring-ada", true));
  EXPECT_EQ(s.after(0.4), Lines{"speaker_start Ada Lovelace #1 @600"});
  // A second Ada appears; Teams still counts three.
  s.change(R"({"addChild": {"parent": "stage", "element": {"id": "tile-ada-2", "role": "AXGroup",
      "description": "Ada Lovelace, Muted, Has context menu", "frame": [20, 400, 400, 300]}}})");
  EXPECT_EQ(s.after(0.2), (Lines{"speaker_stop Ada Lovelace #2 @600",
                                 "status degraded identity_ambiguous @600"}));
  EXPECT_EQ(s.after(1), Lines{}) << "no speech while the identity is ambiguous";

  // The duplicate goes, but the count disagrees: no certificate, no speech.
  s.change(R"({"removeElement": "tile-ada-2"})");
  s.change(R"({"set": {"element": "roster", "attributes": {"AXCustomContent":
      {"customContent": [{"label": "Description", "value": "4 participants. Show participants"}]}}}})");
  EXPECT_EQ(s.after(1), Lines{});

  // Two consecutive complete samples certify the roster.
  s.change(R"({"set": {"element": "roster", "attributes": {"AXCustomContent":
      {"customContent": [{"label": "Description", "value": "3 participants. Show participants"}]}}}})");
  EXPECT_EQ(s.after(0.2), Lines{});
  EXPECT_EQ(s.after(0.2), (Lines{kHello, "status ready identity_recovered count=3 self=Cy Chen"}));
  // Speakers start afresh: the certifying sample is the first of two.
  EXPECT_EQ(s.after(0.2), Lines{"speaker_start Ada Lovelace #3 @3400"});
}

// The compact window: the full call window minimised, the compact one shown
// with Dan outlined and only the active speaker selected.
constexpr const char* kCompactView = R"([
  {"windowRows": {"pid": 5150, "rows": [
    {"number": 31, "name": "Design review | Microsoft Teams", "bounds": [0, 0, 1280, 800], "isOnscreen": false},
    {"number": 30, "name": "Chat | Microsoft Teams", "bounds": [60, 40, 1200, 760]},
    {"number": 32, "name": "Meeting compact view | Design review | Microsoft Teams", "bounds": [1300, 600, 360, 240]}]}},
  {"addChild": {"parent": "app:5150", "element": {
    "id": "compact", "role": "AXWindow", "title": "Meeting compact view | Design review | Microsoft Teams",
    "frame": [1300, 600, 360, 240],
    "children": [{"id": "compact-page", "role": "AXWebArea",
      "title": "Meeting compact view | Design review | Microsoft Teams", "children": [
        {"id": "compact-tile", "role": "AXGroup", "description": "Ada Lovelace, Unmuted, Context menu is available",
         "frame": [1300, 600, 360, 190]},
        {"id": "compact-mic", "role": "AXButton", "domIdentifier": "microphone-button",
         "title": "Unmute, Ctrl+Shift+M", "frame": [1310, 800, 60, 40]},
        {"id": "compact-speaker-only", "role": "AXRadioButton", "title": "Show only active speaker",
         "value": true, "frame": [1440, 800, 60, 40]},
        {"id": "compact-leave", "role": "AXButton", "title": "Leave", "frame": [1590, 800, 60, 40]}]}]}}}])";

TEST(TeamsAxWatcherTest, TheCompactViewKeepsReportingTheSpeakerItShows) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(kCompactView);
  // The full window leaves the screen at once; the compact one is found by
  // the next full scan, at the 2 s cadence of a call out of sight. Its first
  // sample replays the state with the roster of the full view.
  EXPECT_EQ(
      s.after(2.6),
      (Lines{"status degraded signal_unavailable @200", "mute_state muted @2400",
             "status ready speaker_signal_recovered", "status degraded signal_unavailable @2400",
             "meeting_joined teams:5150:1 title=Design review | Microsoft Teams @2400", kHello,
             "mute_state muted @2400", "status ready speaker_signal_recovered",
             "speaker_start Ada Lovelace #1 @2800"}));
  // The compact window shows nobody speaking: two samples degrade.
  s.change(R"({"set": {"element": "compact-speaker-only", "value": false}})");
  EXPECT_EQ(s.after(0.4), (Lines{"speaker_stop Ada Lovelace #2 @3200",
                                 "status degraded picture_in_picture @3200"}));
  // Back to the full window: the roster is unchanged and speech is reported
  // from it again.
  s.change(R"({"removeElement": "compact"})");
  s.change(kCallRowsShown);
  s.change(speaking("ring-bo", true));
  // The next poll loses the compact witness between two scans; the one 2 s
  // later finds the full window.
  EXPECT_EQ(s.after(2.2),
            (Lines{"status ready speaker_signal_recovered", kHello, "mute_state unmuted @5400"}));
  EXPECT_EQ(s.after(0.4), (Lines{kHello, "status ready identity_recovered count=3 self=Cy Chen",
                                 "speaker_start Bo Brown #3 @5800"}));
}

TEST(TeamsAxWatcherTest, AFullWindowOutranksTheCompactViewOfTheSameCall) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  // The compact window appears while the full window stays on screen.
  s.change(std::string(kCompactView));
  s.change(kCallRowsShown);
  s.change(speaking("ring-bo", true));
  EXPECT_EQ(s.after(1.2), Lines{"speaker_start Bo Brown #1 @600"});
}

TEST(TeamsAxWatcherTest, ReplayStopsSpeakersAndResendsTheState) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(speaking("ring-ada", true));
  s.change(R"({"set": {"element": "mic", "title": "Unmute, Ctrl+Shift+M"}})");
  EXPECT_EQ(s.after(0.4), (Lines{"mute_state muted @400", "speaker_start Ada Lovelace #1 @600"}));
  const uint64_t forced = s.watcher->forcedPollCount();
  s.watcher->replayCurrentState();
  EXPECT_EQ(s.watcher->forcedPollCount(), forced + 1) << "a fresh read comes first";
  EXPECT_EQ(s.take(),
            (Lines{"speaker_stop Ada Lovelace #2 @600", "status degraded signal_unavailable @600",
                   "meeting_joined teams:5150:1 title=Design review | Microsoft Teams @600", kHello,
                   "mute_state muted @600"}));
  // The fresh read began a new run of complete samples: the roster is
  // certified again for a host that may have lost it.
  EXPECT_EQ(s.after(0.2), (Lines{"status ready speaker_signal_recovered", kHello, kHello,
                                 "status ready identity_recovered count=3 self=Cy Chen"}));
  EXPECT_EQ(s.after(0.2), Lines{"speaker_start Ada Lovelace #3 @1000"});
}

TEST(TeamsAxWatcherTest, ReplayWithoutALiveCallSendsNothing) {
  TeamsScenario s;
  s.change(R"({"removeElement": "hangup"})");
  s.start();
  s.watcher->replayCurrentState();
  EXPECT_EQ(s.take(), Lines{});
}

TEST(TeamsAxWatcherTest, ClosedCallWindowsEndTheCallAfterEightSeconds) {
  TeamsScenario s;
  s.startAndSettle();
  s.change(speaking("ring-ada", true));
  s.after(0.4);
  s.take();
  s.change(R"({"removeElement": "call"})");
  s.change(kOnlyHomeRow);
  EXPECT_EQ(s.after(0.2), (Lines{"speaker_stop Ada Lovelace #2 @600",
                                 "status degraded signal_unavailable @600"}));
  EXPECT_EQ(s.after(7.6), Lines{}) << "the home window stays open";
  EXPECT_EQ(s.after(0.4),
            (Lines{"participant_left Ada Lovelace #3 @8800", "participant_left Bo Brown #4 @8800",
                   "participant_left Cy Chen #5 @8800", "meeting_ended teams:5150:1 @8800"}));
  EXPECT_TRUE(s.watcher->callWindows().empty());
  EXPECT_EQ(s.after(10), Lines{});
}

TEST(TeamsAxWatcherTest, AWindowThatReappearsRestartsTheCount) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(kOnlyHomeRow);
  s.change(R"({"removeElement": "call"})");
  // Out of sight, the watcher polls every 2 s; the closure runs from 0.4 s.
  EXPECT_EQ(s.after(5), Lines{"status degraded signal_unavailable @200"});
  // Teams opens the call in a new window before 8 s have passed.
  s.change(R"({"addChild": {"parent": "app:5150", "element": {"id": "call-2", "role": "AXWindow",
      "title": "Design review | Microsoft Teams", "frame": [0, 0, 1280, 800], "children": [
        {"role": "AXGroup", "description": "Ada Lovelace, Unmuted, Context menu is available"},
        {"role": "AXGroup", "description": "Bo Brown, Muted, Has context menu"},
        {"role": "AXGroup", "description": "Myself video, Cy Chen, Unmuted"},
        {"role": "AXButton", "domIdentifier": "hangup-button", "title": "Leave"}]}}})");
  s.change(R"({"windowRows": {"pid": 5150, "rows": [
      {"number": 33, "name": "Design review | Microsoft Teams", "bounds": [0, 0, 1280, 800]},
      {"number": 30, "name": "Chat | Microsoft Teams", "bounds": [60, 40, 1200, 760]}]}})");
  EXPECT_EQ(s.after(1.2), (Lines{"status ready speaker_signal_recovered", kHello}));
  ASSERT_EQ(s.watcher->callWindows().size(), 2u);
  EXPECT_EQ(s.watcher->callWindows()[1].number, 33);
  // It closes again at 6.4 s: the 8 s count starts anew from 6.6 s.
  s.change(R"({"removeElement": "call-2"})");
  s.change(kOnlyHomeRow);
  EXPECT_EQ(s.after(7.9), Lines{"status degraded signal_unavailable @6400"});
  EXPECT_EQ(s.after(0.5),
            (Lines{"participant_left Ada Lovelace #1 @14600", "participant_left Bo Brown #2 @14600",
                   "participant_left Cy Chen #3 @14600", "meeting_ended teams:5150:1 @14600"}));
}

TEST(TeamsAxWatcherTest, ALingeringClosedWindowNeverEndsTheCall) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  // The call's row is gone but its element still answers.
  s.change(kOnlyHomeRow);
  s.change(R"({"removeElement": "hangup"})");
  EXPECT_EQ(s.after(0.2), Lines{"status degraded signal_unavailable @200"});
  EXPECT_EQ(s.after(30), Lines{});
}

TEST(TeamsAxWatcherTest, AnAfterCallScreenEndsTheCallAfterTwoSeconds) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(R"({"replace": {"element": "page", "with": {"id": "page", "role": "AXWebArea",
      "title": "Design review | Microsoft Teams", "children": [
        {"role": "AXHeading", "title": "You left the meeting"},
        {"role": "AXButton", "title": "Rejoin"}]}}})");
  EXPECT_EQ(s.after(0.2), Lines{"status degraded signal_unavailable @200"});
  EXPECT_EQ(s.after(1.6), Lines{});
  EXPECT_EQ(s.after(0.6),
            (Lines{"participant_left Ada Lovelace #1 @2400", "participant_left Bo Brown #2 @2400",
                   "participant_left Cy Chen #3 @2400", "meeting_ended teams:5150:1 @2400"}));
}

TEST(TeamsAxWatcherTest, AfterCallWordsInConversationTextNeverCount) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(R"({"replace": {"element": "page", "with": {"id": "page", "role": "AXWebArea",
      "title": "Design review | Microsoft Teams", "children": [
        {"role": "AXStaticText", "value": "Bo: you left the meeting early?"},
        {"role": "AXTextArea", "value": "Rejoin"}]}}})");
  EXPECT_EQ(s.after(0.2), Lines{"status degraded signal_unavailable @200"});
  EXPECT_EQ(s.after(10), Lines{});
}

TEST(TeamsAxWatcherTest, TeamsQuittingEndsTheCallOnce) {
  TeamsScenario s;
  s.startAndSettle();
  s.change(speaking("ring-ada", true));
  s.change(R"({"set": {"element": "mic", "title": "Unmute, Ctrl+Shift+M"}})");
  s.after(0.4);
  s.take();
  s.watcher->timer().stop();
  s.watcher->handleEndedObservation();
  EXPECT_EQ(s.take(),
            (Lines{"speaker_stop Ada Lovelace #2 @600", "participant_left Ada Lovelace #3 @600",
                   "participant_left Bo Brown #4 @600", "participant_left Cy Chen #5 @600",
                   "mute_state unmuted @600", "meeting_ended teams:5150:1 @600"}));
  s.watcher->handleEndedObservation();
  EXPECT_EQ(s.take(), Lines{});
}

TEST(TeamsAxWatcherTest, TheNextCallIsBoundUnderTheNextNumber) {
  TeamsScenario s;
  s.startAndSettle();
  s.change(R"({"replace": {"element": "page", "with": {"id": "page", "role": "AXWebArea",
      "title": "Design review | Microsoft Teams", "children": [{"role": "AXButton", "title": "Rejoin"}]}}})");
  EXPECT_EQ(s.after(3),
            (Lines{"status degraded signal_unavailable @200",
                   "participant_left Ada Lovelace #1 @2400", "participant_left Bo Brown #2 @2400",
                   "participant_left Cy Chen #3 @2400", "meeting_ended teams:5150:1 @2400"}));
  s.change(R"({"replace": {"element": "page", "with": {"id": "page", "role": "AXWebArea",
      "title": "Retro | Microsoft Teams", "children": [
        {"role": "AXGroup", "description": "Eve Ek, Muted"},
        {"role": "AXButton", "domIdentifier": "hangup-button", "title": "Leave"}]}}})");
  // Still in the 30 s discovery window, the watcher polls every 2 s.
  EXPECT_EQ(s.after(1.3),
            (Lines{"meeting_joined teams:5150:2 title=Retro | Microsoft Teams @4400",
                   "hello teams:5150:2 title=Retro | Microsoft Teams self=null [Eve Ek]"}));
}

TEST(TeamsAxWatcherTest, WithoutAccessibilityTheCallIsUnavailable) {
  TeamsScenario s;
  s.startAndSettle();
  s.take();
  s.change(R"({"trusted": false})");
  EXPECT_EQ(s.after(0.2), Lines{"status degraded signal_unavailable @200"});
  EXPECT_EQ(s.after(20), Lines{});
}

}  // namespace
}  // namespace rostrel
