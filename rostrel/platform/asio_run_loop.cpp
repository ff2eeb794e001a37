#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ctime>

#include "rostrel/platform/run_loop.h"

namespace rostrel {
namespace {

class AsioRunLoop : public RunLoop {
 public:
  AsioRunLoop() : work_(boost::asio::make_work_guard(context_)) {}

  double uptimeSeconds() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  double wallSeconds() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void post(std::function<void()> task) override { boost::asio::post(context_, std::move(task)); }

  TimerHandle scheduleAfter(double seconds, std::function<void()> task) override {
    auto cancelled = std::make_shared<bool>(false);
    auto timer = std::make_shared<boost::asio::steady_timer>(
        context_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(std::max(0.0, seconds))));
    timer->async_wait([timer, cancelled, task = std::move(task)](const boost::system::error_code&) {
      if (!*cancelled) {
        *cancelled = true;
        task();
      }
    });
    return TimerHandle(cancelled);
  }

  void run() override { context_.run(); }
  void stop() override { context_.stop(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace

std::shared_ptr<RunLoop> makeAsioRunLoop() {
  return std::make_shared<AsioRunLoop>();
}

}  // namespace rostrel
