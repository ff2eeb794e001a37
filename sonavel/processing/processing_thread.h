#pragma once

// The thread "velmo-audio-processing" that drains both rings into the
// published queues. One runs at a time.

#include <utility>

#include "sonavel/ring_buffer/audio_ring.h"

namespace sonavel::processing {

// Ends any previous thread, makes two fresh rings, resets drift trackers and
// timelines and starts the thread. Returns (mic writer, system writer).
std::pair<AudioRingWriter, AudioRingWriter> start();

// Clears THREAD_RUNNING, wakes the thread and joins it after its final
// drain. Does nothing when no thread runs.
void stop();

}  // namespace sonavel::processing
