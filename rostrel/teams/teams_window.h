// Reading a snapshot of a Microsoft Teams window (or of the web area inside
// it): whether it shows a live or an ended call, the compact call view, the
// roster as tiles, who speaks, the local microphone, the participant count
// Teams announces, duplicate names and the meeting title. Pure functions of
// the snapshot that never fail: missing evidence gives an empty list or set,
// an absent value or false.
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

// Element identifiers Teams gives its call controls.
inline constexpr std::string_view TEAMS_HANGUP_BUTTON_ID = "hangup-button";
inline constexpr std::string_view TEAMS_MICROPHONE_BUTTON_ID = "microphone-button";
inline constexpr std::string_view TEAMS_ROSTER_BUTTON_ID = "roster-button";
// Contained in the title or description of the compact call window.
inline constexpr std::string_view TEAMS_COMPACT_VIEW_TEXT = "meeting compact view";
// A window title that names no meeting.
inline constexpr std::string_view TEAMS_APPLICATION_NAME = "Microsoft Teams";

// One participant tile. `node` points into the snapshot the tile came from
// and lives as long as that snapshot.
struct TeamsParticipantTile {
  std::string name;
  const AXNode* node = nullptr;
  bool isLocal = false;     // the user's own tile
  bool isOutlined = false;  // the speaking outline is on it or below it
};

// One sample of a Teams call.
struct TeamsAxSnapshot {
  std::string meetingUrl;
  int64_t tabId = 0;
  std::optional<std::string> meetingTitle;
  std::vector<BridgeParticipant> participants;  // sorted by name, one per name
  std::set<std::string> speakers;
  std::optional<bool> localMicrophoneMuted;
  std::optional<std::string> selfTileId;
  bool identityAmbiguous = false;
  std::optional<int> participantCount;
  bool pictureInPicture = false;
  friend bool operator==(const TeamsAxSnapshot&, const TeamsAxSnapshot&) = default;
};

// Title, description and value, those present, trimmed and lower-cased.
std::vector<std::string> teamsNodeLabels(const AXNode& node);

// A complete snapshot proven live by the hang-up button, or in the compact
// view by the microphone button or by Leave beside a view control.
bool isLiveTeamsMeeting(const AXNode& root);
// The compact call view ("picture-in-picture" in the messages).
bool isTeamsPictureInPicture(const AXNode& node);
// One node of an after-call screen: Rejoin, an ended heading, or "You have
// left the call". Checked without regard to completeness or liveness.
bool isTeamsEndedNode(const AXNode& node);
// A complete snapshot, no longer live, that shows an after-call screen.
bool isEndedTeamsMeeting(const AXNode& root);
std::optional<std::string> teamsMeetingTitle(const AXNode& root);

// What one walk of a page finds. A sample and a window's score read the
// page once through this; each parser below is one part of it.
struct TeamsPage {
  std::vector<TeamsParticipantTile> tiles;  // sorted by name, one per name
  std::set<std::string> speakers;           // judged on `tiles`
  std::set<std::string> textualSpeakers;
  std::optional<bool> microphoneMuted;  // true muted, false live, absent unknown
  bool identityAmbiguous = false;
  std::optional<int> participantCount;  // only from a complete snapshot
};
TeamsPage readTeamsPage(const AXNode& root);

std::vector<TeamsParticipantTile> teamsParticipantTiles(const AXNode& root);
std::set<std::string> teamsActiveSpeakers(const AXNode& root,
                                          const std::vector<TeamsParticipantTile>* tiles = nullptr);
std::set<std::string> textualTeamsActiveSpeakers(const AXNode& root);
// true muted, false live, absent unknown.
std::optional<bool> teamsLocalMicrophoneState(const AXNode& root);
bool teamsHasAmbiguousIdentity(const AXNode& root);
// The count the roster button announces; absent without one count from a
// complete snapshot.
std::optional<int> teamsParticipantCount(const AXNode& root);

std::optional<std::string> teamsParticipantName(std::string_view label);
std::optional<std::string> teamsNameBeforeStatus(std::string_view label);
bool isPlausibleTeamsName(std::string_view text);

// The sample of a snapshot already accepted as live.
TeamsAxSnapshot teamsAxSnapshot(const AXNode& root, std::string meetingUrl, int64_t tabId);

}  // namespace rostrel
