// The PulseAudio backend of the device layer (also serves PipeWire's pulse
// server). Inputs are the sources that are not monitors; outputs are the
// sinks, identified by sink name; the output mix is read from the monitor
// source of the chosen sink, or of the default sink, following the default
// when it changes. Each stream owns its own connection and loop thread; the
// device queries of all calls share one more.
#pragma once

#include <memory>

#include "sonavel/system_audio/device_layer.h"

namespace sonavel::system_audio {

// What a sink port of the given PulseAudio port type ends in.
TerminalType terminal_type_for_pulse_port(int port_type);

std::shared_ptr<DeviceLayer> make_pulse_device_layer();

}  // namespace sonavel::system_audio
