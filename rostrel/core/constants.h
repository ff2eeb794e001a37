// Process-wide constants of rostrel, initialised before anything else runs.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

namespace rostrel {

inline constexpr double MEET_AX_POLL_INTERVAL_SECONDS = 0.2;
inline constexpr double NATIVE_AX_DISCOVERY_RETRY_SECONDS = 2.0;
inline constexpr double NATIVE_AX_DISCOVERY_WINDOW_SECONDS = 30.0;
inline constexpr double NATIVE_AX_IDLE_POLL_INTERVAL_SECONDS = 30.0;
inline constexpr double WITNESS_REFRESH_INTERVAL_SECONDS = 0.5;
inline constexpr int STABLE_SAMPLE_COUNT = 2;
inline constexpr double NATIVE_WINDOW_CLOSED_CONFIRM_SECONDS = 8.0;

inline constexpr std::string_view ACTIVE_SPEAKER_CLASS_MARKER = "kssMZb";
inline constexpr std::string_view MEET_PARTICIPANT_TILE_CLASS_MARKER = "dkjMxf";
inline constexpr std::string_view TEAMS_ACTIVE_SPEAKER_CLASS_MARKER = "vdi-frame-occlusion";

inline const std::vector<std::string> GOOGLE_MEET_CAPABILITIES = {"roster", "speaker", "mute"};
inline const std::vector<std::string> TEAMS_CAPABILITIES = {"roster", "speaker", "mute"};
// Zoom announces the same list, but it has no constant of its own.
inline const std::vector<std::string> kZoomCapabilities = {"roster", "speaker", "mute"};

// Labels of these roles never serve as participant names.
inline const std::set<std::string, std::less<>> ignoredNameRoles = {
    "AXButton", "AXCheckBox", "AXComboBox", "AXLink", "AXMenuItem", "AXTextField"};

inline constexpr std::string_view kZoomVideoDescriptorPattern =
    "^(.+), (Computer audio (?:unmuted|muted)|Telephone (?:unmuted|muted)|No audio "
    "connected)(?:, (.*))?$";

// Compiled case-insensitively once; null when the pattern fails to compile,
// in which case every description counts as not matching.
const icu::RegexPattern* zoomVideoDescriptor();

// Tri-state override of the accessibility trust test; the self-check sets it.
extern std::optional<bool> accessibilityTrustedForSelfTest;

}  // namespace rostrel
