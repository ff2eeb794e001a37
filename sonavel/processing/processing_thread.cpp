#include "sonavel/processing/processing_thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/drain.h"

namespace sonavel::processing {
namespace {

constexpr char kThreadName[] = "velmo-audio-processing";
constexpr auto kIdlePark = std::chrono::milliseconds(1);

// Lets stop() cut the thread's 1 ms park short.
struct Parking {
  std::mutex mutex;
  std::condition_variable wake;
};

Parking& parking() {
  static auto* instance = new Parking();
  return *instance;
}

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// Named by the spawning side, so the name is in place when start() returns.
void name_thread(pthread_t thread) {
  // Some kernels cap thread names (Linux: 15 bytes); keep the longest prefix
  // they accept.
  char name[sizeof(kThreadName)];
  std::memcpy(name, kThreadName, sizeof(kThreadName));
  for (size_t length = sizeof(kThreadName) - 1; length > 0; --length) {
    name[length] = '\0';
    if (pthread_setname_np(thread, name) == 0) {
      return;
    }
  }
}

void run(ProcessingReaders readers) {
  while (THREAD_RUNNING.load(std::memory_order_acquire)) {
    if (drain_all(readers) == 0) {
      std::unique_lock<std::mutex> lock(parking().mutex);
      parking().wake.wait_for(lock, kIdlePark,
                              [] { return !THREAD_RUNNING.load(std::memory_order_acquire); });
    }
  }
  // Whatever the callbacks wrote before the stop still gets published.
  drain_all(readers);
}

template <typename T>
void reset_slot(PoisonableLock<T>& slot) {
  if (auto value = slot.lock()) {
    *value = T{};
  }
}

}  // namespace

std::pair<AudioRingWriter, AudioRingWriter> start() {
  auto [mic_writer, mic_reader] = new_audio_ring();
  auto [system_writer, system_reader] = new_audio_ring();
  stop();
  THREAD_RUNNING.store(true, std::memory_order_release);
  reset_slot(MIC_DRIFT());
  reset_slot(SYS_DRIFT());
  reset_slot(MIC_TIMELINE());
  reset_slot(SYSTEM_TIMELINE());

  std::thread thread;
  try {
    thread = std::thread(run, ProcessingReaders{std::move(mic_reader), std::move(system_reader)});
  } catch (const std::system_error&) {
    fatal("failed to spawn audio processing thread");
  }
  name_thread(thread.native_handle());
  auto handle = PROCESSING_THREAD().lock();
  if (!handle) {
    fatal("audio processing thread lock poisoned");
  }
  *handle = std::move(thread);
  return {std::move(mic_writer), std::move(system_writer)};
}

void stop() {
  THREAD_RUNNING.store(false, std::memory_order_release);
  auto handle = PROCESSING_THREAD().lock();
  if (!handle || !handle->has_value()) {
    return;
  }
  std::thread thread = std::move(**handle);
  handle->reset();
  {
    // Taking the mutex orders the notify after a park that already checked
    // the flag.
    std::lock_guard<std::mutex> lock(parking().mutex);
  }
  parking().wake.notify_all();
  thread.join();
}

}  // namespace sonavel::processing
