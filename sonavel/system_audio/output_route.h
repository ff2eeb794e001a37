// Classification of the output route (headphones, speaker, display, ...),
// which decides the echo-cancellation policy of a capture.
#pragma once

#include <string>

#include "sonavel/system_audio/device_layer.h"

namespace sonavel::system_audio {

struct OutputRoute {
  std::string name;
  std::string kind;
  std::string reason;
  bool is_headphones = false;
};

// Never fails: a device without readable terminal types is "unknown".
OutputRoute classify_output_route(const OutputDeviceInfo& device);

// True when the lower-cased name carries one of the headphone words.
bool name_suggests_headphones(const std::string& name);

}  // namespace sonavel::system_audio
