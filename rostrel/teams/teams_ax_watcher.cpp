#include "rostrel/teams/teams_ax_watcher.h"

#include <iostream>

#include "rostrel/ax/manual_accessibility.h"

namespace rostrel {

TeamsAxWatcher::TeamsAxWatcher(RunningApplication app,
                               std::shared_ptr<AXPlatform> platform,
                               std::shared_ptr<RunLoop> loop,
                               MessageCallback onMessage)
    : app_(std::move(app)),
      platform_(std::move(platform)),
      onMessage_(std::move(onMessage)),
      timer_(std::move(loop)) {}

void TeamsAxWatcher::enableManualAccessibility() {
  rostrel::enableManualAccessibility(*platform_, app_.pid, "Teams ", std::cerr);
}

void TeamsAxWatcher::poll(bool forceRefresh) {
  ++polls_;
  forcedPolls_ += forceRefresh ? 1 : 0;
  // Nothing is observed yet: no live call, no bound call.
  timer_.setActive(false, false);
}

void TeamsAxWatcher::replayCurrentState() {
  enableManualAccessibility();
  if (timer_.isInstalled()) {
    timer_.openDiscoveryWindow();
  } else {
    poll(true);
  }
}

void TeamsAxWatcher::handleEndedObservation() {
  ++ended_;  // nothing is bound, so there is no meeting_ended to send
}

}  // namespace rostrel
