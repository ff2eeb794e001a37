#include "rostrel/zoom/zoom_ax_watcher.h"

namespace rostrel {

ZoomAxWatcher::ZoomAxWatcher(RunningApplication app,
                             std::shared_ptr<AXPlatform> platform,
                             std::shared_ptr<RunLoop> loop,
                             MessageCallback onMessage)
    : app_(std::move(app)),
      platform_(std::move(platform)),
      onMessage_(std::move(onMessage)),
      timer_(std::move(loop)) {}

void ZoomAxWatcher::poll() {
  ++polls_;
  // Nothing is observed yet: no live call, no bound call.
  timer_.setActive(false, false);
}

void ZoomAxWatcher::replayCurrentState() {
  if (timer_.isInstalled()) {
    timer_.openDiscoveryWindow();
  } else {
    poll();
  }
}

void ZoomAxWatcher::handleEndedObservation() {
  ++ended_;  // nothing is bound, so there is no meeting_ended to send
}

void ZoomAxWatcher::setSelfBootstrapRequested(bool requested) {
  selfBootstrapRequested_ = requested;
}

}  // namespace rostrel
