#include "sonavel/system_audio/output_route.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sonavel::system_audio {

namespace {

constexpr const char* kUnnamedOutput = "Default System Audio";

bool has_terminal(const std::vector<TerminalType>& types, TerminalType wanted) {
  return std::find(types.begin(), types.end(), wanted) != types.end();
}

OutputRoute route(std::string name, const char* kind, const char* reason, bool headphones) {
  return OutputRoute{std::move(name), kind, reason, headphones};
}

}  // namespace

bool name_suggests_headphones(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<const char*, 8> kWords = {
      "airpods", "headphones", "headphone", "earpods", "earbuds", "headset", "beats", "buds"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](const char* word) { return lower.find(word) != std::string::npos; });
}

OutputRoute classify_output_route(const OutputDeviceInfo& device) {
  std::string name = device.name.value_or(kUnnamedOutput);
  const std::vector<TerminalType> none;
  const auto& types = device.terminal_types ? *device.terminal_types : none;
  // The rules apply in this order; the first match wins.
  if (has_terminal(types, TerminalType::Headphones)) {
    return route(name, "headphones", "terminal-type-headphones", true);
  }
  if (device.name && name_suggests_headphones(*device.name)) {
    return route(name, "headphones", "device-name-headphones", true);
  }
  if (has_terminal(types, TerminalType::Speaker)) {
    return route(name, "speaker", "terminal-type-speaker", false);
  }
  if (has_terminal(types, TerminalType::Display)) {
    return route(name, "display", "terminal-type-display", false);
  }
  if (has_terminal(types, TerminalType::Digital)) {
    return route(name, "digital", "terminal-type-digital", false);
  }
  if (has_terminal(types, TerminalType::Line)) {
    return route(name, "line", "terminal-type-line", false);
  }
  if (device.terminal_types && !device.terminal_types->empty()) {
    return route(name, "unknown", "terminal-type-unknown", false);
  }
  return route(name, "unknown", "no-terminal-type", false);
}

}  // namespace sonavel::system_audio
