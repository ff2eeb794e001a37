// Reading a Google Meet page snapshot: whether it is a live call, who takes
// part, who speaks, the user's own tile, the microphone state, ambiguity and
// picture-in-picture. Pure functions of the snapshot; missing evidence gives an
// empty set, an absent value or false.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/ax/ax_node.h"
#include "rostrel/core/bridge_messages.h"

namespace rostrel {

// Class of a participant entry in the people list; it counts as a tile too.
inline constexpr std::string_view MEET_PARTICIPANT_ENTRY_CLASS_MARKER = "cxdMu";
// Exact label of the button that ends picture-in-picture.
inline constexpr std::string_view MEET_PICTURE_IN_PICTURE_LABEL = "Bring the call back here";
// Page title that names no meeting.
inline constexpr std::string_view MEET_DEFAULT_PAGE_TITLE = "Google Meet";

struct MeetAxSnapshot {
  std::string meetingUrl;
  int64_t tabId = 0;
  std::optional<std::string> meetingTitle;
  std::vector<BridgeParticipant> participants;  // sorted by name, one per name
  std::set<std::string> speakers;
  std::optional<bool> localMicrophoneMuted;
  std::optional<std::string> selfTileId;
  bool identityAmbiguous = false;
  bool pictureInPicture = false;
  friend bool operator==(const MeetAxSnapshot&, const MeetAxSnapshot&) = default;
};

// A complete snapshot with a live-call control.
bool isLiveMeeting(const AXNode& root);
std::set<std::string> activeSpeakers(const AXNode& root);
std::optional<std::string> meetSelfName(const AXNode& root);
std::set<std::string> meetParticipantNames(const AXNode& root);
// true muted, false live, absent unknown or contradictory.
std::optional<bool> localMicrophoneState(const AXNode& root);
bool meetHasAmbiguousIdentity(const AXNode& root);
bool isMeetPictureInPicture(const AXNode& root);

// The sample of a page already accepted as live, whose identity resolved to
// meetingUrl; tabId is the browser's process identifier.
MeetAxSnapshot meetAxSnapshot(const AXNode& root, std::string meetingUrl, int64_t tabId);

}  // namespace rostrel
