#include "rostrel/teams/teams_ax_watcher.h"

#include <algorithm>
#include <iostream>

#include "rostrel/ax/manual_accessibility.h"
#include "rostrel/ax/participant_names.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/ax/speaker_debounce.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/watcher_messages.h"

namespace rostrel {
namespace {

// Teams shows a complete roster when its own count agrees with every way of
// counting the tiles and the user's own tile is among them.
bool isCompleteRoster(const TeamsAxSnapshot& sample) {
  if (sample.identityAmbiguous || sample.pictureInPicture || !sample.participantCount ||
      *sample.participantCount < 1 || !sample.selfTileId) {
    return false;
  }
  std::set<std::string> tileIds;
  std::set<std::string> lowered;
  for (const BridgeParticipant& participant : sample.participants) {
    tileIds.insert(participant.tileId);
    lowered.insert(lowercasedText(participant.name));
  }
  const size_t count = static_cast<size_t>(*sample.participantCount);
  return count == sample.participants.size() && count == tileIds.size() &&
         count == lowered.size() && tileIds.contains(*sample.selfTileId);
}

}  // namespace

TeamsAxWatcher::TeamsAxWatcher(RunningApplication app,
                               std::shared_ptr<AXPlatform> platform,
                               std::shared_ptr<RunLoop> loop,
                               MessageCallback sendMessage)
    : app_(std::move(app)),
      sendMessage_(std::move(sendMessage)),
      platform_(std::move(platform)),
      application_(platform_->applicationElement(app_.pid)),
      pollingTimer_(std::move(loop)),
      currentTabId_(app_.pid) {}

void TeamsAxWatcher::enableManualAccessibility() {
  rostrel::enableManualAccessibility(*platform_, app_.pid, "Teams ", std::cerr);
}

// --- poll -------------------------------------------------------------------

void TeamsAxWatcher::poll(bool forceRefresh) {
  // What this poll reads is shared by its steps and forgotten when it ends.
  PollPlatform pollAx(*platform_);
  AXPlatform* outer = std::exchange(pollAx_, &pollAx);
  pollOnce(forceRefresh);
  pollAx_ = outer;
}

void TeamsAxWatcher::pollOnce(bool forceRefresh) {
  ++polls_;
  forcedPolls_ += forceRefresh ? 1 : 0;
  if (forceRefresh) {
    lastWitnessRefresh_ = kDistantPast;
  }
  if (!accessibilityTrusted()) {
    windowClosure_.stop();
    handleUnavailableObservation();
  } else {
    const TeamsMeetingObservation observation = readObservation();
    switch (observation.kind) {
      case TeamsMeetingObservation::Kind::full:
      case TeamsMeetingObservation::Kind::pictureInPicture: {
        witness_ = observation.element;
        rememberCallWindow(observation.element);
        const TeamsAxSnapshot sample = snapshot(*observation.root);
        if (observation.kind == TeamsMeetingObservation::Kind::full) {
          handleActiveSnapshot(sample);
        } else {
          handlePictureInPictureSnapshot(sample);
        }
        break;
      }
      case TeamsMeetingObservation::Kind::unavailable: {
        const double t = platform_->uptimeSeconds();
        // Nothing bound means nothing to end; the check would read for nothing.
        if (!currentMeetingUrl_ ||
            t - lastDepartureCheck_ < TEAMS_DEPARTURE_CHECK_INTERVAL_SECONDS) {
          handleUnavailableObservation();
        } else {
          lastDepartureCheck_ = t;
          if (departureCheck(t)) {
            handleEndedObservation();
          } else {
            handleUnavailableObservation();
          }
        }
        break;
      }
    }
  }
  pollingTimer_.setActive(hasLiveObservation_, currentMeetingUrl_.has_value());
}

TeamsAxSnapshot TeamsAxWatcher::snapshot(const AXNode& root) {
  std::string url;
  if (currentMeetingUrl_) {
    url = *currentMeetingUrl_;
  } else {
    ++sessionGeneration_;
    url = "teams:" + std::to_string(app_.pid) + ":" + std::to_string(sessionGeneration_);
  }
  return teamsAxSnapshot(root, std::move(url), app_.pid);
}

// --- live samples -----------------------------------------------------------

bool TeamsAxWatcher::recoverSpeakers(const TeamsAxSnapshot& sample) {
  if (!speakerObservationSuspended_ || identityAmbiguous_) {
    return false;
  }
  speakerObservationSuspended_ = false;
  sendMessage_(currentStatus(BridgePlatform::teams, "speaker_signal_recovered", sample.meetingUrl,
                             sample.tabId));
  return true;
}

void TeamsAxWatcher::handleActiveSnapshot(const TeamsAxSnapshot& sample) {
  const bool recovered = recoverSpeakers(sample);
  if (sample.meetingUrl == currentMeetingUrl_) {
    const bool helloSent = !hasLiveObservation_ || sample.selfTileId != currentSelfTileId_;
    reconcileParticipants(sample);
    currentMeetingTitle_ = sample.meetingTitle;
    // One hello carries the roster; a second identical one would say nothing.
    if (recovered && !helloSent) {
      sendTeamsHello(sample);
    }
  } else {
    const int64_t now = nowMillis();
    clearCurrentMeeting(now);
    currentMeetingUrl_ = sample.meetingUrl;
    currentMeetingTitle_ = sample.meetingTitle;
    currentTabId_ = sample.tabId;
    currentParticipants_.clear();
    for (const BridgeParticipant& participant : sample.participants) {
      currentParticipants_[participant.name] = participant;
    }
    currentSelfTileId_ = sample.selfTileId;
    pendingSpeakers_.clear();
    announcedSpeakers_.clear();
    stableSamples_ = 0;
    announcedLocalMicrophoneMuted_.reset();
    sendMessage_(meetingJoinedMessage(BridgePlatform::teams, sample.meetingUrl, sample.tabId,
                                      sample.meetingTitle, now));
    // The initial roster travels in hello only.
    sendTeamsHello(sample);
  }
  reconcileSpeakerIdentity(sample);
  reconcileMuteState(sample);
  hasLiveObservation_ = true;
  latestSnapshot_ = sample;
}

void TeamsAxWatcher::handlePictureInPictureSnapshot(const TeamsAxSnapshot& sample) {
  TeamsAxSnapshot compact = sample;
  compact.pictureInPicture = true;
  dropRecoveryState();
  if (!currentMeetingUrl_ || sample.meetingUrl != *currentMeetingUrl_) {
    handleActiveSnapshot(compact);  // a call first seen in the compact view binds normally
    return;
  }
  const bool wasLive = hasLiveObservation_;
  hasLiveObservation_ = true;
  latestSnapshot_ = compact;
  if (sample.meetingTitle) {
    currentMeetingTitle_ = sample.meetingTitle;
  }
  reconcileMuteState(compact);
  if (!sample.speakers.empty()) {
    recoverSpeakers(sample);
  }
  reconcileSpeakerIdentity(compact);
  // The compact view keeps reporting the speakers it shows; only two samples
  // without any make speech unobservable.
  if (sample.speakers.empty() && announcedSpeakers_.empty() &&
      stableSamples_ >= STABLE_SAMPLE_COUNT && !speakerObservationSuspended_) {
    speakerObservationSuspended_ = true;
    sendDegraded("picture_in_picture", nowMillis());
  }
  if (!wasLive) {
    replayObservedState();
  }
}

void TeamsAxWatcher::reconcileParticipants(const TeamsAxSnapshot& sample) {
  const int64_t now = nowMillis();
  std::map<std::string, BridgeParticipant> observed;
  std::set<std::string> observedTileIds;
  for (const BridgeParticipant& participant : sample.participants) {
    observed[participant.name] = participant;
    observedTileIds.insert(participant.tileId);
  }
  for (const auto& [name, participant] : observed) {
    if (currentParticipants_.emplace(name, participant).second) {
      sendParticipantEvent<BridgeParticipantJoinedMessage>(sample.meetingUrl, participant, now);
    }
  }
  std::vector<BridgeParticipant> gone;
  for (const auto& [name, participant] : currentParticipants_) {
    if (!observed.contains(name)) {
      gone.push_back(participant);
    }
  }
  for (const BridgeParticipant& participant : gone) {
    currentParticipants_.erase(participant.name);
    // A name that changed only in case keeps its tile: the same person.
    if (!observedTileIds.contains(participant.tileId)) {
      sendParticipantLeft(sample.meetingUrl, participant.tileId, now);
    }
  }
  if (sample.selfTileId != currentSelfTileId_ || !hasLiveObservation_) {
    currentSelfTileId_ = sample.selfTileId;
    sendTeamsHello(sample);
  }
}

void TeamsAxWatcher::sendTeamsHello(const TeamsAxSnapshot& sample) {
  currentSelfTileId_ = sample.selfTileId;
  currentParticipants_.clear();
  for (const BridgeParticipant& participant : sample.participants) {
    currentParticipants_[participant.name] = participant;
  }
  sendMessage_(helloMessage(BridgePlatform::teams, TEAMS_CAPABILITIES, sample.meetingUrl,
                            sample.tabId, sample.meetingTitle, sample.selfTileId,
                            sample.participants));
}

void TeamsAxWatcher::dropRecoveryState() {
  identityRecoveryCandidate_.reset();
  identityRecoveryCount_.reset();
  identityCertificationAnnounced_ = false;
}

void TeamsAxWatcher::reconcileSpeakerIdentity(const TeamsAxSnapshot& sample) {
  if (sample.identityAmbiguous && !identityAmbiguous_) {
    suspendSpeakerObservation(lastSnapshotTimestamp_, "identity_ambiguous");
    identityAmbiguous_ = true;
  }
  if (!isCompleteRoster(sample)) {
    dropRecoveryState();
  } else if (identityCertificationAnnounced_) {
    identityRecoveryCandidate_.reset();
    identityRecoveryCount_.reset();
  } else if (identityRecoveryCandidate_ == sample.participants &&
             identityRecoveryCount_ == sample.participantCount) {
    // Two consecutive complete samples agree: the roster is certified, and
    // speech starts again from fresh samples only.
    identityAmbiguous_ = false;
    speakerObservationSuspended_ = false;
    pendingSpeakers_.clear();
    announcedSpeakers_.clear();
    stableSamples_ = 0;
    sendTeamsHello(sample);
    HelperStatusMessage certificate;
    certificate.platform = BridgePlatform::teams;
    certificate.status = "ready";
    certificate.reason = "identity_recovered";
    certificate.capabilities = TEAMS_CAPABILITIES;
    certificate.timestamp = nowMillis();
    certificate.meetingUrl = sample.meetingUrl;
    certificate.tabId = sample.tabId;
    certificate.identityRecovery =
        IdentityRecovery{"complete_teams_roster", *sample.participantCount, *sample.selfTileId};
    sendMessage_(certificate);
    identityRecoveryCandidate_.reset();
    identityRecoveryCount_.reset();
    identityCertificationAnnounced_ = true;
  } else {
    identityRecoveryCandidate_ = sample.participants;
    identityRecoveryCount_ = sample.participantCount;
  }
  if (!identityAmbiguous_) {
    reconcileSpeakers(sample);
  }
  lastSnapshotTimestamp_ = nowMillis();
}

void TeamsAxWatcher::reconcileSpeakers(const TeamsAxSnapshot& sample) {
  const std::optional<SpeakerChange> change =
      debounceSpeakers(sample.speakers, pendingSpeakers_, stableSamples_, announcedSpeakers_);
  if (!change) {
    return;
  }
  const int64_t now = nowMillis();
  announceSpeakerChange(
      *change, currentParticipants_,
      [](const std::string& name) {
        return BridgeParticipant{teamsTileId(name), name};
      },
      [&](const std::string& name) { sendSpeakerStop(name, now); },
      [&](const BridgeParticipant& p) {
        sendParticipantEvent<BridgeParticipantJoinedMessage>(sample.meetingUrl, p, now);
      },
      [&](const BridgeParticipant& p) {
        sendParticipantEvent<BridgeSpeakerStartMessage>(sample.meetingUrl, p, now);
      });
}

void TeamsAxWatcher::reconcileMuteState(const TeamsAxSnapshot& sample) {
  if (!sample.localMicrophoneMuted ||
      announcedLocalMicrophoneMuted_ == sample.localMicrophoneMuted) {
    return;
  }
  announcedLocalMicrophoneMuted_ = sample.localMicrophoneMuted;
  sendMuteState(sample.meetingUrl, *sample.localMicrophoneMuted, nowMillis());
}

// --- suspending, losing and ending ------------------------------------------

void TeamsAxWatcher::suspendSpeakerObservation(int64_t timestamp, const std::string& reason) {
  stopAnnouncedSpeakers(pendingSpeakers_, stableSamples_, announcedSpeakers_,
                        [&](const std::string& name) { sendSpeakerStop(name, timestamp); });
  speakerObservationSuspended_ = true;
  sendDegraded(reason, timestamp);
}

void TeamsAxWatcher::handleUnavailableObservation() {
  hasLiveObservation_ = false;
  latestSnapshot_.reset();
  dropRecoveryState();
  if (currentMeetingUrl_ && !speakerObservationSuspended_) {
    suspendSpeakerObservation(lastSnapshotTimestamp_, "signal_unavailable");
  }
}

void TeamsAxWatcher::handleEndedObservation() {
  ++endedObservations_;
  if (!currentMeetingUrl_) {
    return;
  }
  const int64_t now = nowMillis();
  const int64_t tabId = currentTabId_;
  const std::string url = *currentMeetingUrl_;
  clearCurrentMeeting(now);
  callWindows_.clear();
  homeWindowNumbers_.clear();
  windowClosure_.stop();
  afterCallClosure_.stop();
  sendMessage_(meetingEndedMessage(url, tabId, now));
}

void TeamsAxWatcher::clearCurrentMeeting(int64_t timestamp) {
  hasLiveObservation_ = false;
  latestSnapshot_.reset();
  dropRecoveryState();
  if (!currentMeetingUrl_) {
    return;  // the witness of a call about to be bound stays
  }
  for (const std::string& name : announcedSpeakers_) {
    sendSpeakerStop(name, timestamp);
  }
  for (const auto& [name, participant] : currentParticipants_) {
    sendParticipantLeft(*currentMeetingUrl_, participant.tileId, timestamp);
  }
  if (announcedLocalMicrophoneMuted_ == true) {
    sendMuteState(*currentMeetingUrl_, false, timestamp);
  }
  currentMeetingUrl_.reset();
  currentMeetingTitle_.reset();
  identityAmbiguous_ = false;
  lastSnapshotTimestamp_ = 0;
  currentParticipants_.clear();
  currentSelfTileId_.reset();
  pendingSpeakers_.clear();
  stableSamples_ = 0;
  announcedSpeakers_.clear();
  announcedLocalMicrophoneMuted_.reset();
  speakerObservationSuspended_ = false;
  witness_.reset();
}

// --- host requests ----------------------------------------------------------

void TeamsAxWatcher::replayCurrentState() {
  dropRecoveryState();
  enableManualAccessibility();
  if (pollingTimer_.isInstalled()) {
    pollingTimer_.openDiscoveryWindow();
  } else {
    poll(true);
  }
  replayObservedState();
}

void TeamsAxWatcher::replayObservedState() {
  if (!hasLiveObservation_ || !latestSnapshot_ || !currentMeetingUrl_) {
    return;  // an unavailable meeting is not resurrected
  }
  TeamsAxSnapshot latest = *latestSnapshot_;
  if (latest.pictureInPicture) {
    // The compact view shows only some tiles: the roster stays the one the
    // full view announced.
    latest.participants.clear();
    for (const auto& [name, participant] : currentParticipants_) {
      latest.participants.push_back(participant);
    }
    latest.selfTileId = currentSelfTileId_;
  }
  // Announced speakers must be proven again by fresh samples.
  suspendSpeakerObservation(lastSnapshotTimestamp_, "signal_unavailable");
  sendMessage_(meetingJoinedMessage(BridgePlatform::teams, *currentMeetingUrl_, currentTabId_,
                                    currentMeetingTitle_, nowMillis()));
  sendTeamsHello(latest);
  if (identityAmbiguous_) {
    sendDegraded("identity_ambiguous", nowMillis());
  }
  if (latest.localMicrophoneMuted) {
    sendMuteState(*currentMeetingUrl_, *latest.localMicrophoneMuted, nowMillis());
  }
}

// --- messages ---------------------------------------------------------------

template <class Message>
void TeamsAxWatcher::sendParticipantEvent(const std::string& meetingUrl,
                                          const BridgeParticipant& participant,
                                          int64_t timestamp) {
  auto message = tileMessage<Message>(meetingUrl, currentTabId_, participant.tileId, timestamp,
                                      kTeamsSignalSource, ++sequence_);
  message.name = participant.name;
  sendMessage_(message);
}

void TeamsAxWatcher::sendParticipantLeft(const std::string& meetingUrl,
                                         const std::string& tileId,
                                         int64_t timestamp) {
  sendMessage_(tileMessage<BridgeParticipantLeftMessage>(
      meetingUrl, currentTabId_, tileId, timestamp, kTeamsSignalSource, ++sequence_));
}

void TeamsAxWatcher::sendDegraded(const std::string& reason, int64_t timestamp) {
  sendMessage_(
      degradedStatus(BridgePlatform::teams, reason, timestamp, currentMeetingUrl_, currentTabId_));
}

void TeamsAxWatcher::sendSpeakerStop(const std::string& name, int64_t timestamp) {
  sendMessage_(tileMessage<BridgeSpeakerStopMessage>(currentMeetingUrl_.value_or(""), currentTabId_,
                                                     tileIdOf(name), timestamp, kTeamsSignalSource,
                                                     ++sequence_));
}

void TeamsAxWatcher::sendMuteState(const std::string& meetingUrl, bool muted, int64_t timestamp) {
  sendMessage_(muteStateMessage(meetingUrl, currentTabId_, muted, timestamp));
}

std::string TeamsAxWatcher::tileIdOf(const std::string& name) const {
  auto it = currentParticipants_.find(name);
  return it != currentParticipants_.end() ? it->second.tileId : teamsTileId(name);
}

}  // namespace rostrel
