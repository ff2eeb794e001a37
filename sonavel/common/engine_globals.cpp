#include "sonavel/common/engine_globals.h"

namespace sonavel {

// Leaked on purpose: the objects must outlive every thread that may still
// touch them while the library is unloaded.
#define SONAVEL_GLOBAL(Type, name, ...)                            \
  PoisonableLock<Type>& name() {                                   \
    static auto* instance = new PoisonableLock<Type>(__VA_ARGS__); \
    return *instance;                                              \
  }

SONAVEL_GLOBAL(CaptureState, CAPTURE_STATE)
SONAVEL_GLOBAL(ChunkQueue, MIC_FRAMES)
SONAVEL_GLOBAL(ChunkQueue, SYSTEM_FRAMES)
SONAVEL_GLOBAL(ChunkerState, MIC_CHUNKER)
SONAVEL_GLOBAL(ChunkerState, SYSTEM_CHUNKER)
SONAVEL_GLOBAL(StreamResampler, MIC_RESAMPLER, CANONICAL_SAMPLE_RATE)
SONAVEL_GLOBAL(StreamResampler, SYSTEM_RESAMPLER, CANONICAL_SAMPLE_RATE)
SONAVEL_GLOBAL(DriftTracker, MIC_DRIFT)
SONAVEL_GLOBAL(DriftTracker, SYS_DRIFT)
SONAVEL_GLOBAL(TimelineState, MIC_TIMELINE)
SONAVEL_GLOBAL(TimelineState, SYSTEM_TIMELINE)
SONAVEL_GLOBAL(std::optional<std::thread>, PROCESSING_THREAD)

#undef SONAVEL_GLOBAL

}  // namespace sonavel
