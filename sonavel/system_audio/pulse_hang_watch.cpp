#include "sonavel/system_audio/pulse_hang_watch.h"

#include <chrono>

namespace sonavel::system_audio {

// A connection of its own, with its own loop thread. Its state callback
// runs on that thread and only flips flags; it is torn down from a caller's
// thread, never from its own.
struct PulseHangWatch::Watch {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  PulseHangWatch* owner = nullptr;
  std::atomic<bool> settled{false};

  static void on_state(pa_context* context, void* data) {
    auto* self = static_cast<Watch*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    // Setting the name follows the server's first answer (to the
    // handshake): it answers again, no need to wait for a second round
    // trip. Failed: it went away, and a call will learn that at once on its
    // own.
    if (state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY ||
        !PA_CONTEXT_IS_GOOD(state)) {
      self->settled.store(true);
      self->owner->settle();
    }
  }

  static void destroy(Watch* watch) {
    if (watch->loop) {
      pa_threaded_mainloop_lock(watch->loop);
      if (watch->context) {
        pa_context_set_state_callback(watch->context, nullptr, nullptr);
        pa_context_disconnect(watch->context);
      }
      pa_threaded_mainloop_unlock(watch->loop);
      pa_threaded_mainloop_stop(watch->loop);
    }
    if (watch->context) {
      pa_context_unref(watch->context);
    }
    if (watch->loop) {
      pa_threaded_mainloop_free(watch->loop);
    }
    delete watch;
  }

  // Starts connecting; false when it cannot even begin.
  bool start() {
    loop = pa_threaded_mainloop_new();
    if (!loop) {
      return false;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "velmo-sonavel-watch");
    if (!context) {
      return false;
    }
    pa_context_set_state_callback(context, &Watch::on_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    return pa_threaded_mainloop_start(loop) >= 0;
  }
};

PulseHangWatch& PulseHangWatch::instance() {
  // Never destroyed: a watch may still be waiting on a hung server at exit.
  static auto* watch = new PulseHangWatch();
  return *watch;
}

void PulseHangWatch::note_timeout() {
  std::lock_guard<std::mutex> lock(mutex_);
  hung_.store(true);
  if (watch_ && !watch_->settled.load()) {
    return;  // already waiting for the server
  }
  watch_.reset();
  auto* watch = new Watch();
  watch->owner = this;
  watch_ = std::unique_ptr<Watch, void (*)(Watch*)>(watch, &Watch::destroy);
  if (!watch->start()) {
    // No way to wait for the server: let the next call ask it itself.
    settle();
  }
}

bool PulseHangWatch::hung() {
  if (hung_.load()) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (watch_ && watch_->settled.load()) {
    watch_.reset();
  }
  return hung_.load();
}

bool PulseHangWatch::hung_after(int64_t timeout_ns) {
  {
    std::unique_lock<std::mutex> lock(settle_mutex_);
    settled_.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [this] { return !hung_.load(); });
  }
  return hung();
}

void PulseHangWatch::settle() {
  {
    std::lock_guard<std::mutex> lock(settle_mutex_);
    hung_.store(false);
  }
  settled_.notify_all();
}

}  // namespace sonavel::system_audio
