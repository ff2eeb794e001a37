// After a call used up its time waiting for the sound server, the server is
// taken as hung, so listings that follow fail at once instead of each
// waiting out its budget. A watch connection, opened without waiting for
// it, learns when the server answers again (or goes away); from then on
// calls try the server again. A start, which may wait a few seconds, waits
// for the watch's word instead of failing at once: a server that answers
// again before the watch has heard it must not fail the start.
#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sonavel::system_audio {

class PulseHangWatch {
 public:
  // The one watch of this process.
  static PulseHangWatch& instance();

  // A call ran out of time: calls give up at once until the server answers.
  void note_timeout();
  // Whether calls should give up at once.
  bool hung();
  // Waits up to timeout_ns for the watch to hear the server; whether the
  // server is still taken as hung.
  bool hung_after(int64_t timeout_ns);

 private:
  struct Watch;

  // The watch heard the server, or learned it went away.
  void settle();

  std::atomic<bool> hung_{false};
  // Guards the watch's life.
  std::mutex mutex_;
  std::unique_ptr<Watch, void (*)(Watch*)> watch_{nullptr, nullptr};
  // Only for waiting on settle(): never held while a watch is torn down,
  // since settle() runs on the watch's own loop thread.
  std::mutex settle_mutex_;
  std::condition_variable settled_;
};

}  // namespace sonavel::system_audio
