// Zoom's meeting windows and its Participants toolbar control, found on the
// live accessibility tree within fixed limits. Everything here gives an
// absent value or an empty list when the evidence is missing or doubtful.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/ax/ax_node.h"
#include "rostrel/platform/ax_platform.h"

namespace rostrel {

inline constexpr std::string_view kZoomLeaveIdentifier = "ZMMTToolbarContentIdentifierLeave";
inline constexpr std::string_view kZoomParticipantsIdentifier =
    "ZMMTToolbarContentIdentifierParticipants";
inline constexpr std::string_view kZoomAudioIdentifier = "ZMMTToolbarContentIdentifierAudio";

// The control search gives up after this many elements or this long.
inline constexpr size_t kZoomControlSearchElements = 3000;
inline constexpr double kZoomControlSearchSeconds = 0.25;

// "Zoom Meeting", "Zoom Webinar", or a time-limited "Zoom Meeting  40-minutes".
bool zoomMeetingTitle(const std::optional<std::string>& title);

// A native window name that may belong to a call: it contains "Zoom Meeting"
// or "Zoom Webinar", ignoring case.
bool isZoomCallWindowName(std::string_view name);

// The process's meeting windows, each once: those the application lists,
// its focused and main windows, then windows found by hit-testing native
// rows the application does not list.
std::vector<AXElement> zoomMeetingWindows(AXPlatform& platform, AXElement application, int32_t pid);

// What the Participants button says about the panel and the call's size.
struct ZoomParticipantsControlState {
  int64_t participantCount = 0;
  bool isOpen = false;
  friend bool operator==(const ZoomParticipantsControlState&,
                         const ZoomParticipantsControlState&) = default;
};

// The single Participants toolbar button below the window; absent when there
// is none, when there are two, or when the search ran out of its limits.
std::optional<AXElement> zoomParticipantsControl(AXPlatform& platform, AXElement window);

// The same search, same order and limits, over a complete snapshot of the
// window taken moments ago (which holds each element once): it finds what the
// live search would, without a round trip per element. `platform` only gives
// the clock.
std::optional<AXElement> zoomParticipantsControl(AXPlatform& platform, const AXNode& window);

// The state from the button's description, e.g.
// "Open participants panel, closed, 2 participants".
std::optional<ZoomParticipantsControlState> zoomParticipantsControlState(
    const std::optional<std::string>& description);

// The state of a live button, read only while it is still a Participants
// button inside `window` (a stale control or another window's is never read).
std::optional<ZoomParticipantsControlState> zoomParticipantsControlState(AXPlatform& platform,
                                                                         AXElement control,
                                                                         AXElement window);

}  // namespace rostrel
