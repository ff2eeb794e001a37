// When a watcher polls next: 0.2 s while a call is live, 2 s while a meeting
// is bound but not observable or a discovery window is open, 30 s otherwise.
// Ticks are one-shot and re-armed by the poll that finished, so a slow poll
// never causes a catch-up poll.
#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "rostrel/platform/run_loop.h"

namespace rostrel {

inline constexpr double kPollingTimerToleranceSeconds = 0.05;

class NativeAxPollingTimer {
 public:
  // The watcher's poll; the argument asks for a forced refresh. It should
  // hold its watcher weakly, since the watcher owns this timer.
  using Poll = std::function<void(bool forceRefresh)>;
  using Clock = std::function<double()>;

  // A stopped timer on `loop`; `now` defaults to the loop's uptime clock.
  explicit NativeAxPollingTimer(std::shared_ptr<RunLoop> loop, Clock now = nullptr);
  NativeAxPollingTimer(const NativeAxPollingTimer&) = delete;
  NativeAxPollingTimer& operator=(const NativeAxPollingTimer&) = delete;

  // stop(), then take `poll` and open a discovery window. It does not poll;
  // the starter polls once itself.
  void install(Poll poll);
  // Re-arms the tick for the cadence this state calls for; called at the end
  // of every poll. A stopped timer stays stopped.
  void setActive(bool active, bool hasMeeting);
  // Opens a 30 s window and polls at once with forced refresh (when installed).
  void openDiscoveryWindow();
  bool isEngaged() const;
  // Final: cancels the pending tick and forgets the poll.
  void stop();

  bool isInstalled() const { return static_cast<bool>(poll_); }
  bool isActive() const { return active_; }
  double discoveryUntil() const { return discoveryUntil_; }

 private:
  std::shared_ptr<RunLoop> loop_;
  Clock now_;
  TimerHandle timer_;
  Poll poll_;
  double discoveryUntil_ = -std::numeric_limits<double>::infinity();
  bool active_ = false;
  // Lets a tick find its timer without keeping it alive.
  std::shared_ptr<NativeAxPollingTimer*> self_;
};

// The interval setActive arms for, given the state and the clock.
double pollingInterval(bool active, bool hasMeeting, double now, double discoveryUntil);

}  // namespace rostrel
