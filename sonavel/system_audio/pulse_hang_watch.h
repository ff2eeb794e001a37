// After a request to the sound server timed out, the server is taken as
// hung, so the calls that follow fail at once instead of each waiting out
// its deadline. A watch connection, opened without waiting for it, learns
// when the server answers again (or goes away); from then on calls try
// the server again.
#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace sonavel::system_audio {

class PulseHangWatch {
 public:
  // The one watch of this process.
  static PulseHangWatch& instance();

  // A request timed out: calls give up at once until the server answers.
  void note_timeout();
  // Whether calls should give up at once.
  bool hung();

 private:
  struct Watch;

  std::atomic<bool> hung_{false};
  std::mutex mutex_;
  std::unique_ptr<Watch, void (*)(Watch*)> watch_{nullptr, nullptr};
};

}  // namespace sonavel::system_audio
