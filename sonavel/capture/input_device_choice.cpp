#include "sonavel/capture/input_device_choice.h"

#include <algorithm>

namespace sonavel {

using system_audio::InputDeviceInfo;

std::optional<InputDeviceInfo> choose_input_device(system_audio::DeviceLayer& layer,
                                                   const std::optional<std::string>& id) {
  std::vector<InputDeviceInfo> devices = layer.input_devices();
  std::optional<size_t> default_index = layer.default_input_index();
  std::optional<InputDeviceInfo> fallback;
  if (default_index && *default_index < devices.size()) {
    fallback = devices[*default_index];
  }
  if (!id || id->empty() || *id == "default") {
    return fallback;
  }
  const auto named = [&](const InputDeviceInfo& device) { return device.name == *id; };
  if (fallback && named(*fallback) && std::count_if(devices.begin(), devices.end(), named) == 1) {
    return fallback;
  }
  auto it = std::find_if(devices.begin(), devices.end(), [&](const InputDeviceInfo& device) {
    return device.has_input_config && named(device);
  });
  if (it != devices.end()) {
    return *it;
  }
  return fallback;
}

}  // namespace sonavel
