#include "rostrel/meet/meet_ax_watcher.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/native_windows.h"
#include "rostrel/ax/participant_names.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/ax/speaker_debounce.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/watcher_messages.h"

namespace rostrel {
namespace {

using Kind = MeetIdentityResolution::Kind;

double wallSeconds() {
  return static_cast<double>(nowMillis()) / 1000.0;
}

}  // namespace

// participant_joined and speaker_start: the next sequence number, now.
template <class Message>
void MeetAxWatcher::sendParticipantEvent(const MeetAxSnapshot& sample,
                                         const BridgeParticipant& participant,
                                         int64_t timestamp) {
  auto message = tileMessage<Message>(sample.meetingUrl, sample.tabId, participant.tileId,
                                      timestamp, kMeetSignalSource, ++sequence_);
  message.name = participant.name;
  sendMessage_(message);
}

MeetAxWatcher::MeetAxWatcher(RunningApplication app,
                             std::shared_ptr<AXPlatform> platform,
                             std::shared_ptr<RunLoop> loop,
                             MessageCallback sendMessage,
                             MeetWatcherOptions options)
    : app_(std::move(app)),
      sendMessage_(std::move(sendMessage)),
      platform_(std::move(platform)),
      loop_(std::move(loop)),
      options_(options),
      application_(platform_->applicationElement(app_.pid)),
      pollingTimer_(loop_),
      currentTabId_(app_.pid) {}

// --- poll -------------------------------------------------------------------

void MeetAxWatcher::poll(bool forceRefresh) {
  if (stopped_) {
    return;  // a late tick or request after the browser quit
  }
  // What this poll reads is shared by its steps and forgotten when it ends.
  PollPlatform pollAx(*platform_);
  PollPages pages(options_.reuseWithinPoll);
  AXPlatform* outerAx = std::exchange(pollAx_, options_.reuseWithinPoll ? &pollAx : nullptr);
  PollPages* outerPages = std::exchange(pages_, &pages);
  pollOnce(forceRefresh);
  pollAx_ = outerAx;
  pages_ = outerPages;
}

void MeetAxWatcher::pollOnce(bool forceRefresh) {
  ++polls_;
  forcedPolls_ += forceRefresh ? 1 : 0;
  if (forceRefresh) {
    lastWitnessRefresh_ = kDistantPast;
  }
  if (!accessibilityTrusted()) {
    tabClosure_.reset();
    handleUnavailableObservation(false);
  } else {
    std::optional<MeetAxSnapshot> sample = readSnapshot();
    double t = uptime();
    bool ended = false;
    std::optional<std::string> sampleUrl =
        sample ? std::optional(sample->meetingUrl) : std::nullopt;
    if (t - lastMeetingEndCheck_ >= 1.0 || !sampleUrl || sampleUrl != currentMeetingUrl_) {
      lastMeetingEndCheck_ = t;
      if (currentMeetingUrl_ && tabClosure_.boundTab && tabWindow_ && tabWindowNumber_ &&
          endedPageShown()) {
        handleEndedObservation(*currentMeetingUrl_);
        ended = true;
      }
    }
    if (ended) {
      // the end is reported; nothing else to reconcile in this poll
    } else if (!sample) {
      if (currentMeetingUrl_ && checkTabClosed(false)) {
        handleEndedObservation(*currentMeetingUrl_);
      } else {
        handleUnavailableObservation(boundIdentityConflict_);
      }
    } else {
      handleSnapshot(*sample);
      checkTabClosed(true);
    }
  }
  pollingTimer_.setActive(hasLiveObservation_, currentMeetingUrl_.has_value());
}

std::optional<MeetAxSnapshot> MeetAxWatcher::readSnapshot() {
  const double now = wallSeconds();
  AXNodePtr live;
  if (witness_) {
    AXNodePtr snapshot = pages_->snapshot(ax(), *witness_);
    if (isLiveMeeting(*snapshot)) {
      live = snapshot;
      boundIdentityConflict_ =
          currentMeetingUrl_ && pages_->identity(ax(), *witness_, live).kind == Kind::conflict;
    }
  }
  if (!live) {
    boundIdentityConflict_ = false;
    if (currentMeetingUrl_ && boundTabInPlace()) {
      std::vector<AXElement> areas = findWebAreas(ax(), {*tabWindow_}, false);
      if (areas.size() == 1) {
        AXNodePtr snapshot = pages_->snapshot(ax(), areas.front());
        if (isLiveMeeting(*snapshot)) {
          boundIdentityConflict_ =
              pages_->identity(ax(), areas.front(), snapshot).kind == Kind::conflict;
        }
      }
    }
    witness_.reset();
  }
  // The wall clock may be set back; a search is then due at once rather than
  // after the clock has caught up again (no call could be found meanwhile).
  if (now - lastWitnessRefresh_ >= WITNESS_REFRESH_INTERVAL_SECONDS || now < lastWitnessRefresh_) {
    WitnessResolution found = resolveMeetingWitness(ax(), application_, targetMeetingUrl_, pages_);
    if (!found.witness && live && !found.ambiguous) {
      MeetIdentityResolution identity = pages_->identity(ax(), *witness_, live);
      bool keep = identity.kind == Kind::resolved &&
                  (!targetMeetingUrl_ || identity.meetingUrl == targetMeetingUrl_) &&
                  selectedMeetPageMatches(ax(), app_.pid, meetPageTitle(*live));
      if (!keep) {
        witness_.reset();
        live.reset();
      }
    } else {
      witness_ = found.witness ? std::optional(found.witness->element) : std::nullopt;
      live = found.witness ? found.witness->snapshot : nullptr;
    }
    lastWitnessRefresh_ = now;
  }
  if (!witness_ || !live) {
    return std::nullopt;
  }
  MeetIdentityResolution identity = pages_->identity(ax(), *witness_, live);
  if (identity.kind != Kind::resolved ||
      (targetMeetingUrl_ && identity.meetingUrl != targetMeetingUrl_)) {
    return std::nullopt;
  }
  return meetAxSnapshot(*live, *identity.meetingUrl, app_.pid);
}

// --- reconciling samples ----------------------------------------------------

void MeetAxWatcher::handleSnapshot(const MeetAxSnapshot& sample) {
  const std::string& url = sample.meetingUrl;
  if (targetMeetingUrl_ && url != *targetMeetingUrl_) {
    handleUnavailableObservation(false);
    return;
  }
  if (meetingIdentityConflict_ && url == currentMeetingUrl_) {
    meetingIdentityConflict_ = false;
    speakerObservationSuspended_ = false;
    sendRecovered("meeting_identity_recovered", sample);
  }
  if (speakerObservationSuspended_ && !identityAmbiguous_ && !sample.pictureInPicture) {
    speakerObservationSuspended_ = false;
    sendRecovered("speaker_signal_recovered", sample);
  }
  if (url == currentMeetingUrl_) {
    reconcileParticipants(sample);
    if (sample.selfTileId && sample.selfTileId != currentSelfTileId_) {
      currentSelfTileId_ = sample.selfTileId;
      sendHello(sample);
    } else if (!hasLiveObservation_) {
      sendHello(sample);
    }
  } else {
    clearCurrentMeeting(lastSnapshotTimestamp_);
    currentMeetingUrl_ = url;
    currentTabId_ = sample.tabId;
    currentParticipants_.clear();
    for (const BridgeParticipant& participant : sample.participants) {
      currentParticipants_[participant.name] = participant;
    }
    pendingSpeakers_.clear();
    announcedSpeakers_.clear();
    stableSamples_ = 0;
    announcedLocalMicrophoneMuted_.reset();
    currentSelfTileId_ = sample.selfTileId;
    sendMessage_(meetingJoinedMessage(BridgePlatform::gmeet, url, sample.tabId, sample.meetingTitle,
                                      nowMillis()));
    sendHello(sample);
  }
  if (sample.identityAmbiguous && !identityAmbiguous_) {
    suspendSpeakerObservation(suspensionTimestamp(), "signal_unavailable");
    identityAmbiguous_ = true;
    sendDegraded("identity_ambiguous", nowMillis());
  }
  if (sample.pictureInPicture) {
    if (!pictureInPicture_ && !identityAmbiguous_) {
      suspendSpeakerObservation(suspensionTimestamp(), "picture_in_picture");
    }
  } else {
    if (!identityAmbiguous_) {
      reconcileSpeakers(sample);
    }
    lastSnapshotTimestamp_ = nowMillis();
  }
  pictureInPicture_ = sample.pictureInPicture;
  reconcileMuteState(sample);
  hasLiveObservation_ = true;
  latestSnapshot_ = sample;
}

void MeetAxWatcher::sendHello(const MeetAxSnapshot& sample) {
  currentSelfTileId_ = sample.selfTileId;
  currentParticipants_.clear();
  for (const BridgeParticipant& participant : sample.participants) {
    currentParticipants_[participant.name] = participant;
  }
  sendMessage_(helloMessage(BridgePlatform::gmeet, GOOGLE_MEET_CAPABILITIES, sample.meetingUrl,
                            sample.tabId, sample.meetingTitle, sample.selfTileId,
                            sample.participants));
}

void MeetAxWatcher::reconcileParticipants(const MeetAxSnapshot& sample) {
  std::vector<BridgeParticipant> joined;
  for (const BridgeParticipant& participant : sample.participants) {
    if (currentParticipants_.count(participant.name) == 0) {
      joined.push_back(participant);
    }
  }
  std::sort(joined.begin(), joined.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const int64_t now = nowMillis();
  for (const BridgeParticipant& participant : joined) {
    currentParticipants_[participant.name] = participant;
    sendParticipantEvent<BridgeParticipantJoinedMessage>(sample, participant, now);
  }
}

void MeetAxWatcher::reconcileSpeakers(const MeetAxSnapshot& sample) {
  const std::optional<SpeakerChange> change =
      debounceSpeakers(sample.speakers, pendingSpeakers_, stableSamples_, announcedSpeakers_);
  if (!change) {
    return;
  }
  const int64_t now = nowMillis();
  announceSpeakerChange(
      *change, currentParticipants_,
      [](const std::string& name) {
        return BridgeParticipant{tileId(name), name};
      },
      [&](const std::string& name) { sendSpeakerStop(name, now); },
      [&](const BridgeParticipant& p) {
        sendParticipantEvent<BridgeParticipantJoinedMessage>(sample, p, now);
      },
      [&](const BridgeParticipant& p) {
        sendParticipantEvent<BridgeSpeakerStartMessage>(sample, p, now);
      });
}

void MeetAxWatcher::reconcileMuteState(const MeetAxSnapshot& sample) {
  if (!sample.localMicrophoneMuted ||
      announcedLocalMicrophoneMuted_ == sample.localMicrophoneMuted) {
    return;
  }
  announcedLocalMicrophoneMuted_ = sample.localMicrophoneMuted;
  sendMuteState(sample.meetingUrl, sample.tabId, *sample.localMicrophoneMuted, nowMillis());
}

// --- suspending, losing and ending ------------------------------------------

// The last full sample of the meeting; on its first sample there is none,
// and the suspension is as of now (0 would date it to 1970).
int64_t MeetAxWatcher::suspensionTimestamp() const {
  return lastSnapshotTimestamp_ != 0 ? lastSnapshotTimestamp_ : nowMillis();
}

void MeetAxWatcher::suspendSpeakerObservation(int64_t timestamp, const std::string& reason) {
  stopAnnouncedSpeakers(pendingSpeakers_, stableSamples_, announcedSpeakers_,
                        [&](const std::string& name) { sendSpeakerStop(name, timestamp); });
  speakerObservationSuspended_ = true;
  sendDegraded(reason, timestamp);
}

void MeetAxWatcher::handleUnavailableObservation(bool identityConflict) {
  hasLiveObservation_ = false;
  latestSnapshot_.reset();
  if (!currentMeetingUrl_) {
    return;
  }
  if (identityConflict && !meetingIdentityConflict_) {
    meetingIdentityConflict_ = true;
    suspendSpeakerObservation(suspensionTimestamp(), "meeting_identity_conflict");
    return;
  }
  if (speakerObservationSuspended_ || meetingIdentityConflict_) {
    return;
  }
  suspendSpeakerObservation(suspensionTimestamp(), "signal_unavailable");
}

// By value: callers pass the bound URL itself, which clearing resets.
void MeetAxWatcher::handleEndedObservation(std::string meetingUrl) {
  if (!currentMeetingUrl_ || *currentMeetingUrl_ != meetingUrl) {
    return;
  }
  const int64_t now = nowMillis();
  const int64_t tabId = currentTabId_;
  clearCurrentMeeting(now);
  sendMessage_(meetingEndedMessage(meetingUrl, tabId, now));
}

void MeetAxWatcher::clearCurrentMeeting(int64_t timestamp) {
  hasLiveObservation_ = false;
  latestSnapshot_.reset();
  if (!currentMeetingUrl_) {
    return;
  }
  for (const std::string& name : announcedSpeakers_) {
    sendSpeakerStop(name, timestamp);
  }
  if (announcedLocalMicrophoneMuted_ == true) {
    sendMuteState(*currentMeetingUrl_, currentTabId_, false, timestamp);
  }
  currentMeetingUrl_.reset();
  tabClosure_.reset();
  lastTabCheck_ = kDistantPast;
  tabWindow_.reset();
  tabWindowNumber_.reset();
  liveDocumentUrl_.reset();
  boundIdentityConflict_ = false;
  meetingIdentityConflict_ = false;
  currentParticipants_.clear();
  pendingSpeakers_.clear();
  stableSamples_ = 0;
  announcedSpeakers_.clear();
  announcedLocalMicrophoneMuted_.reset();
  currentSelfTileId_.reset();
  speakerObservationSuspended_ = false;
  witness_.reset();
  identityAmbiguous_ = false;
  pictureInPicture_ = false;
  lastSnapshotTimestamp_ = 0;
}

// --- host requests ----------------------------------------------------------

void MeetAxWatcher::setMeetingTarget(std::optional<std::string> target) {
  if (target == targetMeetingUrl_) {
    return;
  }
  if (currentMeetingUrl_) {
    suspendSpeakerObservation(suspensionTimestamp(), "meeting_target_changed");
  }
  clearCurrentMeeting(lastSnapshotTimestamp_);
  targetMeetingUrl_ = std::move(target);
  witness_.reset();
  lastWitnessRefresh_ = kDistantPast;
  pollingTimer_.openDiscoveryWindow();
}

void MeetAxWatcher::replayCurrentState() {
  if (pollingTimer_.isInstalled()) {
    pollingTimer_.openDiscoveryWindow();
  } else {
    poll(true);
  }
  replayObservedState();
}

void MeetAxWatcher::replayObservedState() {
  if (meetingIdentityConflict_ && currentMeetingUrl_) {
    sendDegraded("meeting_identity_conflict", suspensionTimestamp());
    return;
  }
  if (!hasLiveObservation_ || !latestSnapshot_ || !currentMeetingUrl_) {
    return;
  }
  const MeetAxSnapshot sample = *latestSnapshot_;
  sendMessage_(meetingJoinedMessage(BridgePlatform::gmeet, *currentMeetingUrl_, currentTabId_,
                                    std::nullopt, nowMillis()));
  sendHello(sample);
  suspendSpeakerObservation(suspensionTimestamp(),
                            pictureInPicture_ ? "picture_in_picture" : "signal_unavailable");
  if (identityAmbiguous_) {
    sendDegraded("identity_ambiguous", nowMillis());
  }
  if (sample.localMicrophoneMuted) {
    sendMuteState(sample.meetingUrl, sample.tabId, *sample.localMicrophoneMuted, nowMillis());
  }
}

void MeetAxWatcher::stop() {
  pollingTimer_.stop();
  stopped_ = true;
  if (currentMeetingUrl_) {
    handleEndedObservation(*currentMeetingUrl_);
  }
  handleUnavailableObservation(false);
  clearCurrentMeeting(nowMillis());
}

// --- messages ---------------------------------------------------------------

void MeetAxWatcher::sendDegraded(const std::string& reason, int64_t timestamp) {
  sendMessage_(
      degradedStatus(BridgePlatform::gmeet, reason, timestamp, currentMeetingUrl_, currentTabId_));
}

void MeetAxWatcher::sendRecovered(const std::string& reason, const MeetAxSnapshot& sample) {
  sendMessage_(currentStatus(BridgePlatform::gmeet, reason, sample.meetingUrl, sample.tabId));
}

void MeetAxWatcher::sendMuteState(const std::string& meetingUrl,
                                  int64_t tabId,
                                  bool muted,
                                  int64_t timestamp) {
  sendMessage_(muteStateMessage(meetingUrl, tabId, muted, timestamp));
}

void MeetAxWatcher::sendSpeakerStop(const std::string& name, int64_t timestamp) {
  sendMessage_(tileMessage<BridgeSpeakerStopMessage>(currentMeetingUrl_.value_or(""), currentTabId_,
                                                     tileIdOf(name), timestamp, kMeetSignalSource,
                                                     ++sequence_));
}

std::string MeetAxWatcher::tileIdOf(const std::string& name) const {
  auto it = currentParticipants_.find(name);
  return it != currentParticipants_.end() ? it->second.tileId : tileId(name);
}

// --- the tab binding and the ending proofs ----------------------------------

bool MeetAxWatcher::boundTabInPlace() {
  if (!tabClosure_.boundTab || !tabWindow_ || !tabWindowNumber_) {
    return false;
  }
  return browserTabIsSelected(ax(), *tabClosure_.boundTab) &&
         browserWindow(ax(), *tabClosure_.boundTab) == tabWindow_ &&
         nativeWindowNumber(ax(), *tabWindow_) == tabWindowNumber_;
}

bool MeetAxWatcher::endedPageShown() {
  if (!boundTabInPlace()) {
    return false;
  }
  std::vector<AXElement> areas = findWebAreas(ax(), {*tabWindow_}, false);
  if (areas.size() != 1) {
    return false;
  }
  // A page this poll already saw live shows no after-call screen.
  if (AXNodePtr seen = pages_->taken(areas.front()); seen && isLiveMeeting(*seen)) {
    return false;
  }
  std::optional<std::string> url = urlStringAttribute(ax(), areas.front(), "AXURL");
  if (!url || normalizedMeetUrl(*url) != currentMeetingUrl_) {
    return false;
  }
  return isEndedMeetMeeting(*pages_->snapshot(ax(), areas.front()));
}

bool MeetAxWatcher::mayHoldBoundCall(const std::string& windowName) const {
  if (googleMeetUrl(windowName) == currentMeetingUrl_) {
    return true;
  }
  if (!tabClosure_.boundTitle) {
    return false;
  }
  std::string name = normalizedBrowserPageTitle(windowName);
  std::string bound = normalizedBrowserPageTitle(*tabClosure_.boundTitle);
  return !name.empty() &&
         (name == bound || (bound.size() > name.size() &&
                            bound.compare(0, name.size(), name) == 0 && bound[name.size()] == ' '));
}

bool MeetAxWatcher::listedWindow(AXElement window) {
  std::vector<AXElement> windows = elementsAttribute(ax(), application_, "AXWindows");
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

bool MeetAxWatcher::tabNavigatedAway() {
  if (!tabClosure_.boundTab || !tabWindow_ || !browserTabIsSelected(ax(), *tabClosure_.boundTab) ||
      browserWindow(ax(), *tabClosure_.boundTab) != tabWindow_) {
    return false;
  }
  std::optional<std::string> document = urlStringAttribute(ax(), *tabWindow_, "AXDocument");
  if (document && !document->empty()) {
    return *document != liveDocumentUrl_ &&
           meetDocumentNavigatedAway(*document, *currentMeetingUrl_);
  }
  std::vector<AXElement> areas = findWebAreas(ax(), {*tabWindow_}, false);
  if (areas.size() != 1) {
    return false;
  }
  std::optional<std::string> url = urlStringAttribute(ax(), areas.front(), "AXURL");
  if (!url || url->empty() || !pages_->snapshot(ax(), areas.front())->isComplete) {
    return false;
  }
  return meetDocumentNavigatedAway(*url, *currentMeetingUrl_);
}

// The tab showing the witness: the only selected tab of its window, which
// holds no other page. The census is used when complete, else that window's
// own strip.
std::optional<BrowserTab> MeetAxWatcher::liveTabIn(const BrowserTabCensus& census,
                                                   AXElement liveWindow) {
  BrowserTabCensus tabs = census ? census : browserTabs(ax(), {liveWindow});
  std::vector<BrowserTab> selected;
  for (const BrowserTab& tab : tabs.value_or(std::vector<BrowserTab>{})) {
    if (browserTabIsSelected(ax(), tab.tab) && browserWindow(ax(), tab.tab) == liveWindow) {
      selected.push_back(tab);
    }
  }
  if (selected.size() != 1 || !witness_ ||
      findWebAreas(ax(), {liveWindow}, false) != std::vector<AXElement>{*witness_}) {
    return std::nullopt;
  }
  return selected.front();
}

bool MeetAxWatcher::checkTabClosed(bool live) {
  if (!currentMeetingUrl_) {
    return false;
  }
  const double now = uptime();
  if (now - lastTabCheck_ < 1.0) {
    return false;
  }
  lastTabCheck_ = now;

  bool windowGone =
      tabWindow_ && ax().copyAttribute(*tabWindow_, "AXRole").error == ax_error::invalidElement;
  std::optional<AXElement> liveWindow =
      live && witness_ ? elementAttribute(ax(), *witness_, "AXWindow") : std::nullopt;
  std::optional<AXElement> retainedWindow = tabWindow_ ? tabWindow_ : liveWindow;
  std::optional<int64_t> retainedNumber = tabWindowNumber_;
  if (!retainedNumber && liveWindow) {
    retainedNumber = nativeWindowNumber(ax(), *liveWindow);
  }
  std::optional<int64_t> closedNumber = windowGone ? tabWindowNumber_ : std::nullopt;
  BrowserTabCensus census =
      browserTabs(ax(), app_.pid, retainedWindow, retainedNumber, closedNumber,
                  [this](const std::string& name) { return mayHoldBoundCall(name); });

  std::optional<AXElement> liveTab;
  std::optional<std::string> liveTitle;
  if (live && !pictureInPicture_ && liveWindow) {
    if (std::optional<BrowserTab> tab = liveTabIn(census, *liveWindow)) {
      liveTab = tab->tab;
      liveTitle = tab->title;
      rememberTabWindow(*liveWindow);
      liveDocumentUrl_ = urlStringAttribute(ax(), *liveWindow, "AXDocument");
    }
  }

  bool navigated = false;
  if (!live) {
    if (!tabWindowNumber_ && tabWindow_ && !windowGone && !listedWindow(*tabWindow_)) {
      census.reset();
    }
    navigated = tabNavigatedAway();
  }
  bool closed =
      tabClosure_.observe(census, *currentMeetingUrl_, live, now, liveTab, liveTitle, navigated);

  if (tabClosure_.boundTab && census &&
      std::any_of(census->begin(), census->end(),
                  [&](const BrowserTab& tab) { return tab.tab == *tabClosure_.boundTab; })) {
    std::optional<AXElement> owner = browserWindow(ax(), *tabClosure_.boundTab);
    if (owner && listedWindow(*owner)) {
      rememberTabWindow(*owner);
    }
  }
  return closed;
}

void MeetAxWatcher::rememberTabWindow(AXElement window) {
  std::optional<int64_t> number = nativeWindowNumber(ax(), window);
  if (!(tabWindow_ == window && !number)) {
    tabWindowNumber_ = number;
  }
  tabWindow_ = window;
}

}  // namespace rostrel
