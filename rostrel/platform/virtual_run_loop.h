// A run loop in virtual time: nothing happens until the test advances the
// clock, and then every due timer and posted task runs in order.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rostrel/platform/run_loop.h"

namespace rostrel {

class VirtualRunLoop : public RunLoop {
 public:
  explicit VirtualRunLoop(double uptime = 1000.0, double wall = 1700000000.0)
      : uptime_(uptime), wallOffset_(wall - uptime) {}

  double uptimeSeconds() const override { return uptime_; }
  double wallSeconds() const override { return uptime_ + wallOffset_; }

  void post(std::function<void()> task) override {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(task));
  }

  TimerHandle scheduleAfter(double seconds, std::function<void()> task) override {
    auto cancelled = std::make_shared<bool>(false);
    timers_.emplace(std::make_pair(uptime_ + std::max(0.0, seconds), nextOrder_++),
                    Timer{cancelled, std::move(task)});
    return TimerHandle(cancelled);
  }

  void run() override { runPending(); }
  void stop() override {}
  // Time passes inside a call; timers that fall due run when the caller
  // returns to the loop, as they would on a busy main thread.
  void spend(double seconds) override { uptime_ += std::max(0.0, seconds); }

  // Runs posted tasks and timers due now, including ones they schedule for now.
  void runPending() { advanceTo(uptime_); }

  void advance(double seconds) { advanceTo(uptime_ + seconds); }

  // Moves the clock forward timer by timer, running each at its due time.
  void advanceTo(double target) {
    for (;;) {
      drainPosted();
      auto it = timers_.begin();
      if (it == timers_.end() || it->first.first > target) {
        break;
      }
      uptime_ = std::max(uptime_, it->first.first);
      Timer timer = std::move(it->second);
      timers_.erase(it);
      if (!*timer.cancelled) {
        *timer.cancelled = true;  // a fired timer is no longer active
        timer.task();
      }
    }
    uptime_ = std::max(uptime_, target);
    drainPosted();
  }

  // Timers still waiting (cancelled ones excluded); handy for assertions.
  std::vector<double> pendingTimerDueTimes() const {
    std::vector<double> due;
    for (const auto& [key, timer] : timers_) {
      if (!*timer.cancelled) {
        due.push_back(key.first);
      }
    }
    return due;
  }

 private:
  struct Timer {
    std::shared_ptr<bool> cancelled;
    std::function<void()> task;
  };

  void drainPosted() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(postedMutex_);
        batch.swap(posted_);
      }
      if (batch.empty()) {
        return;
      }
      for (auto& task : batch) {
        task();
      }
    }
  }

  double uptime_;
  double wallOffset_;
  uint64_t nextOrder_ = 0;
  std::map<std::pair<double, uint64_t>, Timer> timers_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace rostrel
