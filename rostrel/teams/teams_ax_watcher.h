// The watcher of one Microsoft Teams process: binds a call when a live call
// window is first seen, follows it through the full and the compact view, and
// turns its samples into the bridge's event stream until departure is
// proven. It fails closed: losing sight of the call suspends speaker
// reporting but never ends the meeting; the end needs an after-call screen
// confirmed for 2 s, every call window gone for 8 s, or Teams quitting.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rostrel/ax/ax_node.h"
#include "rostrel/ax/call_window_closure.h"
#include "rostrel/ax/polling_timer.h"
#include "rostrel/core/bridge_messages.h"
#include "rostrel/platform/ax_platform.h"
#include "rostrel/platform/run_loop.h"
#include "rostrel/teams/teams_window.h"

namespace rostrel {

inline constexpr double TEAMS_AFTER_CALL_CONFIRM_SECONDS = 2.0;
inline constexpr double TEAMS_DEPARTURE_CHECK_INTERVAL_SECONDS = 1.0;

// What reading the windows found: the call in full, in the compact view, or
// nothing live.
struct TeamsMeetingObservation {
  enum class Kind { full, pictureInPicture, unavailable };
  Kind kind = Kind::unavailable;
  AXNodePtr root;
  AXElement element;
};

// A candidate element that shows a live call, with the snapshot that proved it.
struct TeamsCandidate {
  AXElement element;
  AXNodePtr root;
};

// The candidate to follow: the first, unless a later one scores strictly
// higher (the full view outranks the compact view of the same call).
std::optional<TeamsCandidate> preferredTeamsMeetingObservation(
    const std::vector<TeamsCandidate>& candidates);
// 10 per tile, 3 per speaker, 5 less for the compact view.
int teamsMeetingObservationScore(const AXNode& root);
// The synthetic root of the compact window: its own snapshot (when given)
// followed by the roots that hit-testing reached.
AXNode teamsPictureInPictureRoot(const std::optional<std::string>& title,
                                 const AXNode* windowRoot,
                                 const std::vector<AXNodePtr>& hitRoots);
// Whether any of the process's rows at this frame is on screen.
bool teamsWindowIsOnScreen(const AXRect& frame,
                           int32_t pid,
                           const std::vector<NativeWindowRow>& rows);

class TeamsAxWatcher : public std::enable_shared_from_this<TeamsAxWatcher> {
 public:
  using MessageCallback = std::function<void(const BridgeMessage&)>;

  TeamsAxWatcher(RunningApplication app,
                 std::shared_ptr<AXPlatform> platform,
                 std::shared_ptr<RunLoop> loop,
                 MessageCallback sendMessage);

  // Asks Teams to expose its accessibility tree; failures go to standard error.
  void enableManualAccessibility();
  // One observation step; the timer's callback.
  void poll(bool forceRefresh);
  // A fresh reading, then the current state sent again (on "snapshot_request").
  void replayCurrentState();
  // Ends the bound call, if any: on proven departure and when Teams quits.
  void handleEndedObservation();

  NativeAxPollingTimer& timer() { return pollingTimer_; }
  const RunningApplication& application() const { return app_; }
  const std::optional<std::string>& currentMeetingUrl() const { return currentMeetingUrl_; }
  bool hasLiveObservation() const { return hasLiveObservation_; }
  const std::vector<NativeCallWindow>& callWindows() const { return callWindows_; }
  uint64_t pollCount() const { return polls_; }
  uint64_t forcedPollCount() const { return forcedPolls_; }
  uint64_t endedObservations() const { return endedObservations_; }

 private:
  void pollOnce(bool forceRefresh);
  // Reading the windows and proving departure (teams_call_windows.cpp).
  TeamsMeetingObservation readObservation();
  std::optional<TeamsCandidate> witnessObservation();
  // Both scans look at the application's windows as the poll read them once.
  std::vector<TeamsCandidate> fullScan(const std::vector<AXElement>& windows,
                                       const std::optional<TeamsCandidate>& fast);
  std::optional<TeamsCandidate> resolveTeamsPictureInPictureObservation(
      const std::vector<AXElement>& windows);
  std::optional<bool> teamsWindowIsOnScreen(AXElement window);
  bool windowHidden(AXElement window);
  void rememberCallWindow(AXElement element);
  bool departureCheck(double t);
  bool afterCallEvidence(double t);
  bool isCallWindowName(const std::string& name) const;
  std::optional<std::vector<NativeWindowRow>> windowRows() { return ax().windowList(); }
  // The platform of the poll in progress, which reads the window list once.
  AXPlatform& ax() { return pollAx_ ? *pollAx_ : *platform_; }

  // Reconciling samples.
  TeamsAxSnapshot snapshot(const AXNode& root);
  void handleActiveSnapshot(const TeamsAxSnapshot& sample);
  void handlePictureInPictureSnapshot(const TeamsAxSnapshot& sample);
  void handleUnavailableObservation();
  void clearCurrentMeeting(int64_t timestamp);
  void suspendSpeakerObservation(int64_t timestamp, const std::string& reason);
  void sendTeamsHello(const TeamsAxSnapshot& sample);
  void reconcileParticipants(const TeamsAxSnapshot& sample);
  void reconcileSpeakerIdentity(const TeamsAxSnapshot& sample);
  void reconcileSpeakers(const TeamsAxSnapshot& sample);
  void reconcileMuteState(const TeamsAxSnapshot& sample);
  void replayObservedState();
  void dropRecoveryState();
  bool recoverSpeakers(const TeamsAxSnapshot& sample);

  // Messages.
  void sendDegraded(const std::string& reason, int64_t timestamp);
  void sendSpeakerStop(const std::string& name, int64_t timestamp);
  void sendParticipantLeft(const std::string& meetingUrl,
                           const std::string& tileId,
                           int64_t timestamp);
  template <class Message>
  void sendParticipantEvent(const std::string& meetingUrl,
                            const BridgeParticipant& participant,
                            int64_t timestamp);
  void sendMuteState(const std::string& meetingUrl, bool muted, int64_t timestamp);
  std::string tileIdOf(const std::string& name) const;

  static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

  bool hasLiveObservation_ = false;
  RunningApplication app_;
  MessageCallback sendMessage_;
  std::shared_ptr<AXPlatform> platform_;
  AXElement application_;
  NativeAxPollingTimer pollingTimer_;
  std::optional<AXElement> witness_;
  std::vector<NativeCallWindow> callWindows_;
  std::set<int64_t> homeWindowNumbers_;
  MeetingWindowClosure windowClosure_;
  MeetingWindowClosure afterCallClosure_;
  double lastDepartureCheck_ = kDistantPast;  // uptime
  double lastWitnessRefresh_ = kDistantPast;  // wall clock
  std::optional<std::string> currentMeetingUrl_;
  std::optional<std::string> currentMeetingTitle_;
  int64_t currentTabId_ = 0;
  std::map<std::string, BridgeParticipant> currentParticipants_;
  std::optional<std::string> currentSelfTileId_;
  std::set<std::string> pendingSpeakers_;
  int stableSamples_ = 0;
  std::set<std::string> announcedSpeakers_;
  std::optional<bool> announcedLocalMicrophoneMuted_;
  int64_t sequence_ = 0;
  int64_t sessionGeneration_ = 0;
  std::optional<TeamsAxSnapshot> latestSnapshot_;
  bool speakerObservationSuspended_ = false;
  int64_t lastSnapshotTimestamp_ = 0;
  bool identityAmbiguous_ = false;
  std::optional<std::vector<BridgeParticipant>> identityRecoveryCandidate_;
  std::optional<int> identityRecoveryCount_;
  bool identityCertificationAnnounced_ = false;

  AXPlatform* pollAx_ = nullptr;
  uint64_t polls_ = 0;
  uint64_t forcedPolls_ = 0;
  uint64_t endedObservations_ = 0;
};

}  // namespace rostrel
