// Starting and stopping the capture: the engine's one entry for both
// streams, the processing thread and the echo canceller. The microphone
// stream and the system-audio capture live in per-thread storage of the
// calling thread, so start and stop must come from the same thread.
#pragma once

#include <optional>
#include <string>

#include "sonavel/capture/capture_options.h"
#include "sonavel/common/result.h"

namespace sonavel {

// Tears down the previous capture, resets every buffer and counter, decides
// the echo-cancellation policy and starts the streams. On failure the
// reason is returned and kept in the capture state.
Status start_capture(const std::optional<CaptureOptions>& options);

// Stops both streams and the processing thread; buffered chunks, the echo
// canceller and the capture state stay for a last read.
void stop_capture();

// Stores the microphone's last error (dropped when the state is poisoned).
void set_mic_error(std::string text);

// A copy of the capture state's echo-canceller error (absent if poisoned).
std::optional<std::string> capture_aec_error();

// Whether this thread holds an open microphone stream.
bool mic_stream_open_on_this_thread();

}  // namespace sonavel
