// The watcher of one Teams process. This is its lifecycle shell: the registry
// and the bridge drive it and its timer keeps the cadence, but it does not
// read Teams' windows yet, so it never binds a call and sends no records.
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

class TeamsAxWatcher : public std::enable_shared_from_this<TeamsAxWatcher> {
 public:
  using MessageCallback = std::function<void(const BridgeMessage&)>;

  TeamsAxWatcher(RunningApplication app,
                 std::shared_ptr<AXPlatform> platform,
                 std::shared_ptr<RunLoop> loop,
                 MessageCallback onMessage);

  const RunningApplication& application() const { return app_; }
  NativeAxPollingTimer& timer() { return timer_; }

  // Asks Teams to expose its accessibility tree; failures go to standard error.
  void enableManualAccessibility();
  void poll(bool forceRefresh);
  void replayCurrentState();
  // Teams quit (after the timer stopped): ends a bound call (none yet).
  void handleEndedObservation();
  // The bound call's identity; absent while nothing is bound.
  std::optional<std::string> currentMeetingUrl() const { return std::nullopt; }

  uint64_t pollCount() const { return polls_; }
  uint64_t forcedPollCount() const { return forcedPolls_; }
  uint64_t endedObservations() const { return ended_; }

 private:
  RunningApplication app_;
  std::shared_ptr<AXPlatform> platform_;
  MessageCallback onMessage_;
  NativeAxPollingTimer timer_;
  uint64_t polls_ = 0;
  uint64_t forcedPolls_ = 0;
  uint64_t ended_ = 0;
};

}  // namespace rostrel
