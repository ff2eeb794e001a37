#include "sonavel/system_audio/output_route.h"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include "sonavel/system_audio/pulse_device_layer.h"

namespace sonavel::system_audio {
namespace {

using T = TerminalType;

struct RouteCase {
  const char* label;
  std::optional<std::string> name;
  std::optional<std::vector<TerminalType>> terminals;
  const char* kind;
  const char* reason;
  bool headphones;
  const char* route_name;
};

TEST(ClassifyOutputRoute, RulesApplyInTableOrder) {
  const RouteCase cases[] = {
      {"headset terminal beats a speaker name", "USB Speaker", std::vector{T::Headphones},
       "headphones", "terminal-type-headphones", true, "USB Speaker"},
      {"headphones terminal among others", "Dock", std::vector{T::Speaker, T::Headphones},
       "headphones", "terminal-type-headphones", true, "Dock"},
      {"name word with speaker terminal", "Studio Beats Pill", std::vector{T::Speaker},
       "headphones", "device-name-headphones", true, "Studio Beats Pill"},
      {"name word is case-insensitive", "My AirPods Pro", std::nullopt, "headphones",
       "device-name-headphones", true, "My AirPods Pro"},
      {"earbuds in name, no terminals", "Galaxy Earbuds", std::vector<T>{}, "headphones",
       "device-name-headphones", true, "Galaxy Earbuds"},
      {"speaker wins over display", "Monitor", std::vector{T::Display, T::Speaker}, "speaker",
       "terminal-type-speaker", false, "Monitor"},
      {"display", "LG HDMI", std::vector{T::Display}, "display", "terminal-type-display", false,
       "LG HDMI"},
      {"digital", "Optical", std::vector{T::Digital, T::Line}, "digital", "terminal-type-digital",
       false, "Optical"},
      {"line", "Line Out", std::vector{T::Line, T::Other}, "line", "terminal-type-line", false,
       "Line Out"},
      {"terminals read, none known", "Null Output", std::vector{T::Other}, "unknown",
       "terminal-type-unknown", false, "Null Output"},
      {"no terminal read", "Null Output", std::nullopt, "unknown", "no-terminal-type", false,
       "Null Output"},
      {"unreadable name", std::nullopt, std::vector{T::Speaker}, "speaker", "terminal-type-speaker",
       false, "Default System Audio"},
  };
  for (const auto& c : cases) {
    OutputDeviceInfo device;
    device.uid = "uid";
    device.name = c.name;
    device.terminal_types = c.terminals;
    OutputRoute route = classify_output_route(device);
    EXPECT_EQ(route.kind, c.kind) << c.label;
    EXPECT_EQ(route.reason, c.reason) << c.label;
    EXPECT_EQ(route.is_headphones, c.headphones) << c.label;
    EXPECT_EQ(route.name, c.route_name) << c.label;
  }
}

TEST(ClassifyOutputRoute, HeadphoneWords) {
  const std::pair<const char*, bool> cases[] = {
      {"AirPods", true},   {"Headphone Jack", true},
      {"EarPods", true},   {"Gaming HEADSET", true},
      {"Buds2", true},     {"Built-in Speakers", false},
      {"Speakers", false}, {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(name_suggests_headphones(name), expected) << name;
  }
}

TEST(PulsePortTypes, MapOntoTerminalTypes) {
  const std::pair<int, TerminalType> cases[] = {
      {PA_DEVICE_PORT_TYPE_HEADPHONES, T::Headphones},
      {PA_DEVICE_PORT_TYPE_HEADSET, T::Headphones},
      {PA_DEVICE_PORT_TYPE_SPEAKER, T::Speaker},
      {PA_DEVICE_PORT_TYPE_HDMI, T::Display},
      {PA_DEVICE_PORT_TYPE_TV, T::Display},
      {PA_DEVICE_PORT_TYPE_SPDIF, T::Digital},
      {PA_DEVICE_PORT_TYPE_LINE, T::Line},
      {PA_DEVICE_PORT_TYPE_ANALOG, T::Other},
      {PA_DEVICE_PORT_TYPE_UNKNOWN, T::Other},
      {PA_DEVICE_PORT_TYPE_BLUETOOTH, T::Other},
  };
  for (const auto& [port, expected] : cases) {
    EXPECT_EQ(terminal_type_for_pulse_port(port), expected) << port;
  }
}

}  // namespace
}  // namespace sonavel::system_audio
