#pragma once

// Puts the engine's globals back to their first-use state, so each test
// starts from the same point whatever ran before it in this process.

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/hold_back.h"

namespace sonavel::testing {

inline void reset_engine_globals() {
  CAPTURE_STATE().with([](CaptureState& state) { state = CaptureState{}; });
  MIC_FRAMES().with([](ChunkQueue& queue) { queue.clear(); });
  SYSTEM_FRAMES().with([](ChunkQueue& queue) { queue.clear(); });
  MIC_CHUNKER().with([](ChunkerState& chunker) { chunker.clear(); });
  SYSTEM_CHUNKER().with([](ChunkerState& chunker) { chunker.clear(); });
  MIC_TIMELINE().with([](TimelineState& timeline) { timeline = TimelineState{}; });
  SYSTEM_TIMELINE().with([](TimelineState& timeline) { timeline = TimelineState{}; });
  MIC_DRIFT().with([](DriftTracker& drift) { drift = DriftTracker{}; });
  SYS_DRIFT().with([](DriftTracker& drift) { drift = DriftTracker{}; });
  MIC_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(CANONICAL_SAMPLE_RATE); });
  SYSTEM_RESAMPLER().with([](StreamResampler& r) { r = StreamResampler(CANONICAL_SAMPLE_RATE); });
  for (auto* counter :
       {&MIC_RING_FULL_DROPS, &SYSTEM_RING_FULL_DROPS, &MIC_DROPPED_FRAMES, &SYSTEM_DROPPED_FRAMES,
        &PAIRED_CHUNKS, &UNPAIRED_CHUNKS, &LAST_DRAIN_DURATION_MS}) {
    counter->store(0);
  }
  PAIRING_HOLD_BACK().with([](HoldBack& hold_back) { hold_back = HoldBack{}; });
  CAPTURE_ACTIVE.store(false);
}

}  // namespace sonavel::testing
