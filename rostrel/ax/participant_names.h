// Participant names from accessibility labels, and the tile identifiers the
// bridge uses for them. An identifier depends on the name alone, so the same
// person keeps it across snapshots, meetings and runs without any state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

inline constexpr std::string_view MEET_TILE_ID_PREFIX = "meet-ax-";
inline constexpr std::string_view TEAMS_TILE_ID_PREFIX = "teams-ax-";
inline constexpr std::string_view ZOOM_TILE_ID_PREFIX = "zoom-ax-";

// Depth below a subtree's root that every name search looks at.
inline constexpr int NAME_SEARCH_DEPTH = 8;

// The label trimmed and stripped of a trailing " is speaking" and "(You)";
// absent when nothing remains.
std::optional<std::string> normalizedName(std::string_view text);

// djb2 over the UTF-8 bytes (64-bit, wrapping), written in base 36.
std::string stableHash(std::string_view text);

// prefix + stableHash of the fully lower-cased name.
std::string prefixedTileId(std::string_view prefix, std::string_view name);
std::string tileId(std::string_view name);  // Google Meet
std::string teamsTileId(std::string_view name);
std::string zoomTileId(std::string_view name);

// Whether a text can be a person's name rather than interface text.
bool isPlausibleName(std::string_view text);

// Names in a subtree: plausible static texts, else the first plausible label
// in breadth-first order, else nothing.
std::set<std::string> names(const AXNode& root, int maximumDepth = NAME_SEARCH_DEPTH);

}  // namespace rostrel
