#include "rostrel/meet/meet_ax_watcher.h"

namespace rostrel {

MeetAxWatcher::MeetAxWatcher(RunningApplication app,
                             std::shared_ptr<AXPlatform> platform,
                             std::shared_ptr<RunLoop> loop,
                             MessageCallback onMessage)
    : app_(std::move(app)),
      platform_(std::move(platform)),
      onMessage_(std::move(onMessage)),
      timer_(std::move(loop)) {}

void MeetAxWatcher::poll(bool forceRefresh) {
  if (stopped_) {
    return;
  }
  ++polls_;
  forcedPolls_ += forceRefresh ? 1 : 0;
  // Nothing is observed yet: no live call, no bound meeting.
  timer_.setActive(false, false);
}

void MeetAxWatcher::setMeetingTarget(std::optional<std::string> target) {
  if (target == target_) {
    return;
  }
  target_ = std::move(target);
  timer_.openDiscoveryWindow();  // polls at once when installed
}

void MeetAxWatcher::replayCurrentState() {
  if (timer_.isInstalled()) {
    timer_.openDiscoveryWindow();
  } else {
    poll(true);
  }
}

void MeetAxWatcher::stop() {
  timer_.stop();
  stopped_ = true;
}

}  // namespace rostrel
