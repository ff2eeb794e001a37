// The watcher of one Zoom process. This is its lifecycle shell: the registry
// and the bridge drive it and its timer keeps the cadence, but it does not
// read Zoom's windows yet, so it never binds a call and sends no records.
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

class ZoomAxWatcher : public std::enable_shared_from_this<ZoomAxWatcher> {
 public:
  using MessageCallback = std::function<void(const BridgeMessage&)>;

  ZoomAxWatcher(RunningApplication app,
                std::shared_ptr<AXPlatform> platform,
                std::shared_ptr<RunLoop> loop,
                MessageCallback onMessage);

  const RunningApplication& application() const { return app_; }
  NativeAxPollingTimer& timer() { return timer_; }

  // Zoom's poll takes no refresh flag.
  void poll();
  void replayCurrentState();
  // Zoom quit (after the timer stopped): ends a bound call (none yet).
  void handleEndedObservation();
  std::optional<std::string> currentMeetingUrl() const { return std::nullopt; }
  // The host's request to learn the local identity from the Participants panel.
  void setSelfBootstrapRequested(bool requested);
  bool selfBootstrapRequested() const { return selfBootstrapRequested_; }

  uint64_t pollCount() const { return polls_; }
  uint64_t endedObservations() const { return ended_; }

 private:
  RunningApplication app_;
  std::shared_ptr<AXPlatform> platform_;
  MessageCallback onMessage_;
  NativeAxPollingTimer timer_;
  bool selfBootstrapRequested_ = false;
  uint64_t polls_ = 0;
  uint64_t ended_ = 0;
};

}  // namespace rostrel
