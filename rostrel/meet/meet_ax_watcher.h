// The watcher of one supported browser process. This is its lifecycle shell:
// the registry and the bridge drive it (poll, target, replay, stop) and its
// timer keeps the cadence, but it does not read the browser's pages yet, so
// it never binds a meeting and sends no records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rostrel/ax/polling_timer.h"
#include "rostrel/core/bridge_messages.h"
#include "rostrel/platform/ax_platform.h"
#include "rostrel/platform/run_loop.h"

namespace rostrel {

class MeetAxWatcher : public std::enable_shared_from_this<MeetAxWatcher> {
 public:
  using MessageCallback = std::function<void(const BridgeMessage&)>;

  MeetAxWatcher(RunningApplication app,
                std::shared_ptr<AXPlatform> platform,
                std::shared_ptr<RunLoop> loop,
                MessageCallback onMessage);

  const RunningApplication& application() const { return app_; }
  NativeAxPollingTimer& timer() { return timer_; }

  // One observation step; ends by re-arming the timer.
  void poll(bool forceRefresh);
  // The canonical Meet URL to follow, or absent for any; a change polls at once.
  void setMeetingTarget(std::optional<std::string> target);
  const std::optional<std::string>& meetingTarget() const { return target_; }
  // A fresh forced read, then a replay of what is observed (nothing yet).
  void replayCurrentState();
  // The browser quit: final; ends a bound meeting (none yet).
  void stop();
  bool isStopped() const { return stopped_; }

  uint64_t pollCount() const { return polls_; }
  uint64_t forcedPollCount() const { return forcedPolls_; }

 private:
  RunningApplication app_;
  std::shared_ptr<AXPlatform> platform_;
  MessageCallback onMessage_;
  NativeAxPollingTimer timer_;
  std::optional<std::string> target_;
  bool stopped_ = false;
  uint64_t polls_ = 0;
  uint64_t forcedPolls_ = 0;
};

}  // namespace rostrel
