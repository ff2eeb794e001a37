#include "rostrel/ax/polling_timer.h"

#include "rostrel/core/constants.h"

namespace rostrel {

double pollingInterval(bool active, bool hasMeeting, double now, double discoveryUntil) {
  if (active) {
    return MEET_AX_POLL_INTERVAL_SECONDS;
  }
  if (hasMeeting || now < discoveryUntil) {
    return NATIVE_AX_DISCOVERY_RETRY_SECONDS;
  }
  return NATIVE_AX_IDLE_POLL_INTERVAL_SECONDS;
}

NativeAxPollingTimer::NativeAxPollingTimer(std::shared_ptr<RunLoop> loop, Clock now)
    : loop_(std::move(loop)),
      now_(std::move(now)),
      self_(std::make_shared<NativeAxPollingTimer*>(this)) {
  if (!now_) {
    now_ = [loop = std::weak_ptr<RunLoop>(loop_)] {
      auto strong = loop.lock();
      return strong ? strong->uptimeSeconds() : 0.0;
    };
  }
}

void NativeAxPollingTimer::install(Poll poll) {
  stop();
  poll_ = std::move(poll);
  discoveryUntil_ = now_() + NATIVE_AX_DISCOVERY_WINDOW_SECONDS;
}

void NativeAxPollingTimer::setActive(bool active, bool hasMeeting) {
  if (!poll_) {
    return;
  }
  active_ = active;
  double interval = pollingInterval(active, hasMeeting, now_(), discoveryUntil_);
  timer_.cancel();
  // The run loop has no tolerance knob; the interval is kept exactly.
  std::weak_ptr<NativeAxPollingTimer*> weak = self_;
  timer_ = loop_->scheduleAfter(interval, [weak] {
    auto self = weak.lock();
    if (self && (*self)->poll_) {
      auto poll = (*self)->poll_;  // the poll may stop this timer
      poll(false);
    }
  });
}

void NativeAxPollingTimer::openDiscoveryWindow() {
  if (!poll_) {
    return;
  }
  discoveryUntil_ = now_() + NATIVE_AX_DISCOVERY_WINDOW_SECONDS;
  auto poll = poll_;
  poll(true);
}

bool NativeAxPollingTimer::isEngaged() const {
  return active_ || now_() < discoveryUntil_;
}

void NativeAxPollingTimer::stop() {
  timer_.cancel();
  poll_ = nullptr;
  active_ = false;
  discoveryUntil_ = -std::numeric_limits<double>::infinity();
}

}  // namespace rostrel
