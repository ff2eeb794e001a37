// Which microphone a capture opens. Input device ids are device names.
#pragma once

#include <optional>
#include <string>

#include "sonavel/system_audio/device_layer.h"

namespace sonavel {

// The default input for an absent, empty or "default" id, and for an id no
// device carries; else the named device (the default itself when it is the
// one device of that name).
std::optional<system_audio::InputDeviceInfo> choose_input_device(
    system_audio::DeviceLayer& layer,
    const std::optional<std::string>& id);

}  // namespace sonavel
