// The main run loop: one thread runs every task and timer. Other threads hand
// work over with post(). Tests replace it with VirtualRunLoop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace rostrel {

// Cancels its timer when cancel() is called; dropping it does not cancel.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() {
    if (cancelled_) {
      *cancelled_ = true;
    }
  }
  bool active() const { return cancelled_ && !*cancelled_; }

 private:
  std::shared_ptr<bool> cancelled_;
};

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Monotonic seconds since boot (or since the virtual clock began).
  virtual double uptimeSeconds() const = 0;
  // Wall-clock seconds since the Unix epoch.
  virtual double wallSeconds() const = 0;
  // Runs `task` on the loop's thread; safe to call from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` once on the loop's thread after `seconds`.
  virtual TimerHandle scheduleAfter(double seconds, std::function<void()> task) = 0;
  // Runs until stop() (never, in normal mode).
  virtual void run() = 0;
  virtual void stop() = 0;
  // The calling thread is busy for `seconds`, as in a slow blocking call. The
  // real loop sleeps; the virtual loop moves its clock and runs nothing.
  virtual void spend(double seconds) {
    if (seconds > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }
};

// The real loop over an Asio io_context and the system clocks.
std::shared_ptr<RunLoop> makeAsioRunLoop();

}  // namespace rostrel
