#include "rostrel/zoom/zoom_ax_watcher.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <utility>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/native_windows.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/watcher_messages.h"

namespace rostrel {
namespace {

constexpr double kDepartureCheckSeconds = 1.0;
const std::string kSignalUnavailable = "signal_unavailable";
const std::string kIdentityAmbiguous = "identity_ambiguous";

std::vector<std::string> sortedDifference(const std::set<std::string>& a,
                                          const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;  // std::set iterates in ascending order
}

}  // namespace

ZoomAxWatcher::ZoomAxWatcher(RunningApplication app,
                             std::shared_ptr<AXPlatform> platform,
                             std::shared_ptr<RunLoop> loop,
                             MessageCallback sendMessage)
    : app_(std::move(app)),
      platform_(std::move(platform)),
      application_(platform_->applicationElement(app_.pid)),
      pid_(app_.pid),
      sendMessage_(std::move(sendMessage)),
      pollingTimer_(std::move(loop)),
      diagnostics_(&std::cerr) {}

// --- poll -------------------------------------------------------------------

void ZoomAxWatcher::poll() {
  ++polls_;
  // What this poll reads (the window list above all) is shared by its steps:
  // the meeting-window search, the departure check and the binding.
  PollPlatform pollAx(ax());
  AXPlatform* outer = std::exchange(pollAx_, &pollAx);
  if (!accessibilityTrusted()) {
    windowClosure_.stop();
    unavailableStep();
  } else {
    observe();
  }
  pollAx_ = outer;
  pollingTimer_.setActive(hasLiveObservation_, meetingUrl_.has_value());
}

void ZoomAxWatcher::observe() {
  const std::vector<AXElement> windows = zoomMeetingWindows(ax(), application_, pid_);
  const double t = ax().uptimeSeconds();
  if (!windows.empty()) {
    windowClosure_.stop();
    homeWindowNumbers_.clear();
  } else if (t - lastDepartureCheck_ >= kDepartureCheckSeconds) {
    lastDepartureCheck_ = t;
    if (departureCheck(t)) {
      return;
    }
  }
  if (windows.size() > 1) {
    return unavailableStep();  // two meeting windows are never guessed between
  }
  const std::optional<AXElement> window = windows.empty() ? witness_ : windows.front();
  if (!window) {
    return unavailableStep();
  }
  const bool isWitness = window == witness_;

  // The control found earlier is reused while it still answers in this window.
  std::optional<AXElement> control;
  std::optional<ZoomParticipantsControlState> state;
  if (isWitness && participantsControl_) {
    state = zoomParticipantsControlState(ax(), *participantsControl_, *window);
    control = state ? participantsControl_ : std::nullopt;
  }

  const AXNodePtr root = takeSnapshot(ax(), *window, kZoomWindowReadMode);
  // A window that cannot give a sample needs neither the control nor the
  // menu bar, so those reads are saved.
  AXNodePtr menu;
  if (root->isComplete && zoomMeetingTitle(root->title)) {
    if (!state) {
      // The snapshot holds the elements the live search would visit; searching
      // it keeps a window too large for the search from costing thousands of
      // round trips on every poll.
      control = zoomParticipantsControl(ax(), *root);
      state = control ? zoomParticipantsControlState(ax(), *control, *window) : std::nullopt;
    }
    if (auto menuBar = elementAttribute(ax(), application_, "AXMenuBar")) {
      menu = takeSnapshot(ax(), *menuBar, kZoomWindowReadMode);
    }
  }
  const std::optional<ZoomAxSnapshot> sample = zoomAxSnapshot(
      *root, menu.get(), state ? std::optional(state->participantCount) : std::nullopt);
  if (!sample) {
    return unavailableStep();
  }

  if (!isWitness) {
    const std::optional<int64_t> number = nativeWindowNumber(ax(), *window);
    if (!meetingUrl_) {
      bindNewCall(*window, number);
    } else if (!number) {
      return unavailableStep();  // cannot be matched to the bound call
    } else if (meetingWindowNumber_ == number) {
      witness_ = window;  // the same call's window under a new element
    } else {
      bindNewCall(*window, number);
    }
  }
  if (!meetingWindowNumber_) {
    meetingWindowNumber_ = nativeWindowNumber(ax(), *window);
  }
  participantsControl_ = control;
  handleSnapshot(*sample);
  bootstrapStep(state);
}

void ZoomAxWatcher::unavailableStep() {
  hasLiveObservation_ = false;
  restoreOwnedPanel();
  suspend(kSignalUnavailable, true);
}

void ZoomAxWatcher::bindNewCall(AXElement window, std::optional<int64_t> number) {
  restoreOwnedPanel();
  suspend(kSignalUnavailable, true);
  releaseMute();
  witness_ = window;
  meetingWindowNumber_ = number;
  ++generation_;
  meetingUrl_ = "zoom:" + std::to_string(pid_) + ":" + std::to_string(generation_);
  current_.reset();
  degradedReason_.reset();
  identityAmbiguous_ = false;
  selfBootstrap_.reset();
}

// --- departure --------------------------------------------------------------

bool ZoomAxWatcher::departureCheck(double t) {
  bool closed = false;
  const auto rows =
      witness_ && ax().copyAttribute(*witness_, "AXRole").error == ax_error::invalidElement
          ? ax().windowList()
          : std::nullopt;
  if (rows) {
    std::vector<NativeWindowRow> ownRows;
    std::copy_if(rows->begin(), rows->end(), std::back_inserter(ownRows),
                 [this](const NativeWindowRow& row) { return row.ownerPid == pid_; });
    std::vector<int64_t> known;
    if (meetingWindowNumber_) {
      known.push_back(*meetingWindowNumber_);
    }
    closed = nativeCallWindowsAbsent(known, ownRows, isZoomCallWindowName) &&
             remainingWindowsAreHome(ownRows);
  }
  if (!closed) {
    windowClosure_.stop();
    return false;
  }
  windowClosure_.start(t);
  if (!windowClosure_.confirmed(t)) {
    return false;  // the poll goes on with the witness, which gives no sample
  }
  handleEndedObservation();
  return true;
}

bool ZoomAxWatcher::remainingWindowsAreHome(const std::vector<NativeWindowRow>& ownRows) {
  std::vector<NativeWindowRow> onScreen;
  std::copy_if(ownRows.begin(), ownRows.end(), std::back_inserter(onScreen),
               nativeWindowIsOnScreen);
  if (onScreen.empty()) {
    return true;  // Zoom shows no window at all
  }
  const AXReadResult listed = ax().copyAttribute(application_, "AXWindows");
  const auto* windows = listed.error == ax_error::success && listed.value
                            ? std::get_if<std::vector<AXElement>>(&*listed.value)
                            : nullptr;
  if (!windows) {
    return false;
  }
  return std::all_of(onScreen.begin(), onScreen.end(), [&](const NativeWindowRow& row) {
    return isRemainingHomeWindow(ax(), row, homeWindowNumbers_, *windows, BridgePlatform::zoom);
  });
}

void ZoomAxWatcher::handleEndedObservation() {
  if (!meetingUrl_) {
    return;
  }
  hasLiveObservation_ = false;
  restoreOwnedPanel();
  suspend(kSignalUnavailable, true);
  releaseMute();
  const std::string ended = *meetingUrl_;
  meetingUrl_.reset();
  current_.reset();
  witness_.reset();
  meetingWindowNumber_.reset();
  participantsControl_.reset();
  identityAmbiguous_ = false;
  degradedReason_.reset();
  selfBootstrap_.reset();
  windowClosure_.stop();
  sendMessage_(meetingEndedMessage(ended, pid_, nowMillis()));
}

// --- samples ----------------------------------------------------------------

void ZoomAxWatcher::handleSnapshot(const ZoomAxSnapshot& sample) {
  const std::optional<std::string>& cached = current_ ? current_->selfTileId : std::nullopt;
  bool conflict = false;
  std::optional<std::string> own;
  if (identityAmbiguous_) {
    // no own tile while a duplicate name may hide it
  } else if (cached && sample.selfTileId && cached != sample.selfTileId) {
    conflict = true;
  } else if (sample.selfTileId) {
    own = sample.selfTileId;
  } else if (cached && sample.rosterComplete && !sample.identityAmbiguous &&
             std::any_of(sample.participants.begin(), sample.participants.end(),
                         [&](const BridgeParticipant& p) { return p.tileId == *cached; })) {
    own = cached;  // a closed panel keeps an identity Zoom's count still proves
  }
  ZoomAxSnapshot published = sample;
  if (own) {
    published.speakers.erase(*own);
  }
  published.identityAmbiguous = sample.identityAmbiguous || conflict;
  published.selfTileId = own;

  if (!current_) {
    sendMeetingJoined(sample.title);
  }
  if (published.identityAmbiguous) {
    identityAmbiguous_ = true;
  }
  const bool unchanged =
      hasLiveObservation_ && current_ && current_->participants == published.participants &&
      current_->title == published.title && current_->selfTileId == published.selfTileId;
  if (!unchanged) {
    sendHello(published, kObserved);
  }
  if (published.muted && announcedMute_ != published.muted) {
    announcedMute_ = published.muted;
    sendMuteState(*published.muted);
  }
  current_ = published;
  if (identityAmbiguous_) {
    suspend(kIdentityAmbiguous, false);
  } else {
    reconcileSpeakers(published);
  }
  hasLiveObservation_ = true;
}

void ZoomAxWatcher::reconcileSpeakers(const ZoomAxSnapshot& sample) {
  const int64_t now = nowMillis();
  if (sample.speakers == pending_) {
    ++stableSamples_;
  } else {
    pending_ = sample.speakers;
    stableSamples_ = 1;
  }
  if (stableSamples_ >= STABLE_SAMPLE_COUNT) {
    for (const std::string& tile : sortedDifference(announced_, pending_)) {
      sendSpeakerStop(tile, now);
    }
    for (const std::string& tile : sortedDifference(pending_, announced_)) {
      auto participant = std::find_if(sample.participants.begin(), sample.participants.end(),
                                      [&](const BridgeParticipant& p) { return p.tileId == tile; });
      if (participant != sample.participants.end()) {
        sendSpeakerStart(tile, participant->name, now);
      }
    }
    announced_ = pending_;
    if (!announced_.empty()) {
      publishStatus(std::nullopt, now);
    }
  }
  lastObserved_ = now;
}

void ZoomAxWatcher::suspend(const std::string& reason, bool forgetSelf) {
  if (!meetingUrl_) {
    return;
  }
  if (forgetSelf && current_ && current_->selfTileId) {
    current_->selfTileId.reset();
    sendHello(*current_, kInferred);
  }
  for (const std::string& tile : announced_) {
    sendSpeakerStop(tile, lastObserved_);
  }
  announced_.clear();
  pending_.clear();
  stableSamples_ = 0;
  publishStatus(identityAmbiguous_ ? kIdentityAmbiguous : reason, lastObserved_);
}

void ZoomAxWatcher::publishStatus(const std::optional<std::string>& reason, int64_t timestamp) {
  if (!meetingUrl_ || reason == degradedReason_) {
    return;
  }
  degradedReason_ = reason;
  sendStatus(reason, timestamp);
}

void ZoomAxWatcher::releaseMute() {
  if (announcedMute_ == true && meetingUrl_) {
    sendMuteState(false);
  }
  announcedMute_.reset();
}

// --- replay -----------------------------------------------------------------

void ZoomAxWatcher::replayCurrentState() {
  if (pollingTimer_.isInstalled()) {
    pollingTimer_.openDiscoveryWindow();
  } else {
    poll();
  }
  replayObservedState();
}

void ZoomAxWatcher::replayObservedState() {
  if (!hasLiveObservation_ || !current_ || !meetingUrl_) {
    return;  // an unavailable meeting is not resurrected
  }
  const bool hadSpeakers = !announced_.empty();
  if (hadSpeakers) {
    suspend(kSignalUnavailable, false);
  } else {
    pending_.clear();
    stableSamples_ = 0;
  }
  sendMeetingJoined(current_->title);
  sendHello(*current_, kObserved);
  if (identityAmbiguous_ && !hadSpeakers && degradedReason_ == kIdentityAmbiguous) {
    // Already published once, but a replay serves a host that may have lost it.
    sendStatus(kIdentityAmbiguous, lastObserved_);
  } else if (identityAmbiguous_ || hadSpeakers) {
    publishStatus(identityAmbiguous_ ? kIdentityAmbiguous : kSignalUnavailable, lastObserved_);
  }
}

// --- the self bootstrap -----------------------------------------------------

void ZoomAxWatcher::setSelfBootstrapRequested(bool requested) {
  selfBootstrap_.requested = requested;
  if (requested) {
    poll();
  } else {
    restoreOwnedPanel();
  }
}

void ZoomAxWatcher::bootstrapStep(const std::optional<ZoomParticipantsControlState>& state) {
  if (!current_) {
    return;
  }
  const double now = ax().uptimeSeconds();
  const ZoomBootstrapAction action = selfBootstrap_.action(*current_, state, now);
  if (action == ZoomBootstrapAction::openPanel && participantsControl_) {
    auto again = zoomParticipantsControlState(ax(), *participantsControl_, *witness_);
    if (again && !again->isOpen && again->participantCount == 2 &&
        ax().performAction(*participantsControl_, "AXPress") == ax_error::success) {
      selfBootstrap_.ownsPanel = true;
      selfBootstrap_.deadline = now + kZoomPanelOpenSeconds;
    }
  } else if (action == ZoomBootstrapAction::restorePanel && participantsControl_ &&
             controlIsOpen(*participantsControl_)) {
    ax().performAction(*participantsControl_, "AXPress");  // counted either way
    ++selfBootstrap_.restoreAttempts;
    selfBootstrap_.lastRestoreAt = now;
  }
  // The panel was still open when the poll of the second closing press began.
  if (selfBootstrap_.ownsPanel && selfBootstrap_.restoreAttempts >= kZoomPanelRestorePresses &&
      state && state->isOpen) {
    reportRestoration(kZoomRestorationFailedLine);
  }
}

void ZoomAxWatcher::restoreOwnedPanel() {
  if (!selfBootstrap_.ownsPanel || !witness_) {
    return;
  }
  const std::optional<AXElement> control = restorableControl();
  if (!control) {
    return reportRestoration(kZoomRestorationUnavailableLine);
  }
  const auto state = zoomParticipantsControlState(ax(), *control, *witness_);
  if (state && !state->isOpen) {
    selfBootstrap_.ownsPanel = false;
    return;
  }
  if (selfBootstrap_.restoreAttempts < kZoomPanelRestorePresses && controlIsOpen(*control)) {
    ax().performAction(*control, "AXPress");
    ++selfBootstrap_.restoreAttempts;
    selfBootstrap_.lastRestoreAt = ax().uptimeSeconds();
    return;
  }
  reportRestoration(kZoomRestorationUnavailableLine);
}

std::optional<AXElement> ZoomAxWatcher::restorableControl() {
  if (participantsControl_ &&
      zoomParticipantsControlState(ax(), *participantsControl_, *witness_)) {
    return participantsControl_;
  }
  return zoomParticipantsControl(ax(), *witness_);
}

bool ZoomAxWatcher::controlIsOpen(AXElement control) {
  const auto state =
      witness_ ? zoomParticipantsControlState(ax(), control, *witness_) : std::nullopt;
  return state && state->isOpen;
}

// At most one of the two lines per bootstrap cycle.
void ZoomAxWatcher::reportRestoration(const char* line) {
  if (!selfBootstrap_.restoreFailureReported) {
    selfBootstrap_.restoreFailureReported = true;
    *diagnostics_ << line << std::flush;
  }
}

// --- messages ---------------------------------------------------------------

void ZoomAxWatcher::sendHello(const ZoomAxSnapshot& sample, std::string_view kind) {
  BridgeHelloMessage hello =
      helloMessage(BridgePlatform::zoom, kZoomCapabilities, meetingUrl_.value_or(""), pid_,
                   sample.title, sample.selfTileId, sample.participants);
  hello.observationKind = std::string(kind);
  sendMessage_(hello);
}

void ZoomAxWatcher::sendMeetingJoined(const std::string& title) {
  sendMessage_(meetingJoinedMessage(BridgePlatform::zoom, meetingUrl_.value_or(""), pid_, title,
                                    nowMillis()));
}

// speaker_start and speaker_stop: the next sequence number.
template <class Message>
Message ZoomAxWatcher::speakerMessage(const std::string& tile, int64_t timestamp) {
  return tileMessage<Message>(meetingUrl_.value_or(""), pid_, tile, timestamp, kZoomSignalSource,
                              ++sequence_);
}

void ZoomAxWatcher::sendSpeakerStart(const std::string& tile,
                                     const std::string& name,
                                     int64_t timestamp) {
  auto start = speakerMessage<BridgeSpeakerStartMessage>(tile, timestamp);
  start.name = name;
  sendMessage_(start);
}

void ZoomAxWatcher::sendSpeakerStop(const std::string& tile, int64_t timestamp) {
  sendMessage_(speakerMessage<BridgeSpeakerStopMessage>(tile, timestamp));
}

void ZoomAxWatcher::sendMuteState(bool muted) {
  sendMessage_(muteStateMessage(meetingUrl_.value_or(""), pid_, muted, nowMillis()));
}

void ZoomAxWatcher::sendStatus(const std::optional<std::string>& reason, int64_t timestamp) {
  if (reason) {
    sendMessage_(degradedStatus(BridgePlatform::zoom, *reason, timestamp, meetingUrl_, pid_));
    return;
  }
  HelperStatusMessage status;
  status.platform = BridgePlatform::zoom;
  status.status = "ready";
  status.reason = "speaker_signal_recovered";
  status.capabilities = kZoomCapabilities;
  status.timestamp = timestamp;
  status.meetingUrl = meetingUrl_;
  status.tabId = pid_;
  sendMessage_(status);
}

}  // namespace rostrel
