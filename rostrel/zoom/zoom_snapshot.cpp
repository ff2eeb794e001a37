#include "rostrel/zoom/zoom_snapshot.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>

#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/node_fields.h"
#include "rostrel/ax/participant_names.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"
#include "rostrel/zoom/zoom_window.h"

namespace rostrel {
namespace {

constexpr std::string_view kVideoRoleDescription = "Video render";
constexpr std::string_view kPanelistMarker = "ZMHCTableItemType_PANELIST";
constexpr std::string_view kMuteMenuIdentifier = "onMuteAudio:";
constexpr std::string_view kActiveSpeaker = "active speaker";
constexpr std::string_view kRosterHeadingPrefix = "Participants (";
constexpr size_t kMaximumNameCharacters = 80;
// Stands for a count too large to hold: it never equals a roster size.
constexpr int64_t kUnreadableCount = -1;

constexpr std::array<std::string_view, 4> kLeaveLabels = {"Leave", "End", "Leave Meeting",
                                                          "End Meeting"};
constexpr std::array<std::string_view, 2> kRosterListRoles = {"AXOutline", "AXTable"};
constexpr std::array<std::string_view, 2> kRosterListLabels = {"Participants", "Participants list"};

// A plain loop over a fixed list, so it unrolls into a few length tests.
template <size_t N>
bool isOneOf(const std::optional<std::string>& text, const std::array<std::string_view, N>& set) {
  for (std::string_view candidate : set) {
    if (fieldIs(text, candidate)) {
      return true;
    }
  }
  return false;
}

// title, description and value, those that are present.
template <typename Visit>
void eachLabel(const AXNode& node, Visit&& visit) {
  for (const auto* label : {&node.title, &node.description, &node.value}) {
    if (*label) {
      visit(**label);
    }
  }
}

template <size_t N>
bool anyLabelIsOneOf(const AXNode& node, const std::array<std::string_view, N>& set) {
  bool found = false;
  eachLabel(node, [&](const std::string& label) {
    found = found || std::find(set.begin(), set.end(), label) != set.end();
  });
  return found;
}

const IcuRegex& secondAudioStatePattern() {
  static const IcuRegex pattern(
      ", (?:Computer audio (?:unmuted|muted)|Telephone (?:unmuted|muted)|No audio connected)",
      IcuRegex::kCaseInsensitive);
  return pattern;
}

const IcuRegex& buttonCountPattern() {
  static const IcuRegex pattern("\\b[0-9]+ participants\\b", IcuRegex::kCaseInsensitive);
  return pattern;
}

const IcuRegex& ownRowMarkerPattern() {
  static const IcuRegex pattern("\\s+\\((?:Host,\\s*)?me\\)$", IcuRegex::kCaseInsensitive);
  return pattern;
}

std::string groupText(icu::RegexMatcher& matcher, int32_t group) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = matcher.group(group, status);
  std::string out;
  if (U_SUCCESS(status)) {
    text.toUTF8String(out);
  }
  return out;
}

int64_t countFromDigits(std::string_view digits) {
  int64_t count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return error == std::errc() && end == digits.data() + digits.size() ? count : kUnreadableCount;
}

// "Participants (3)" exactly: the digits, else nothing.
std::optional<int64_t> rosterHeadingCount(std::string_view label) {
  if (!label.starts_with(kRosterHeadingPrefix) || !label.ends_with(')')) {
    return std::nullopt;
  }
  std::string_view digits =
      label.substr(kRosterHeadingPrefix.size(), label.size() - kRosterHeadingPrefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return countFromDigits(digits);
}

// The name without a trailing "(me)" or "(Host, me)", and whether it had one.
std::pair<std::string, bool> withoutOwnRowMarker(const std::string& name) {
  if (!isPrintableAscii(name)) {
    std::string rest = ownRowMarkerPattern().removingFirstMatch(name);
    bool own = rest.size() != name.size();
    return {std::move(rest), own};
  }
  // The same test without the regular-expression engine: on printable ASCII
  // the only white space is the blank.
  const size_t open = name.rfind('(');
  if (!name.ends_with(')') || open == std::string::npos || open == 0 || name[open - 1] != ' ') {
    return {name, false};
  }
  const std::string inner =
      lowercasedText(std::string_view(name).substr(open + 1, name.size() - open - 2));
  std::string_view rest = inner;
  if (rest.starts_with("host,")) {
    rest.remove_prefix(5);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  }
  if (rest != "me") {
    return {name, false};
  }
  const size_t end = name.find_last_not_of(' ', open - 1);
  return {name.substr(0, end == std::string::npos ? 0 : end + 1), true};
}

// The one name a joined participant's row shows, or nothing.
std::optional<std::string> rowName(const AXNode& row) {
  const AXNode* cell = nullptr;
  for (const AXNode& child : row.children) {
    if (!fieldIs(child.role, "AXCell")) {
      continue;
    }
    const bool marked = child.title == kPanelistMarker || child.description == kPanelistMarker ||
                        child.value == kPanelistMarker || child.identifier == kPanelistMarker ||
                        child.roleDescription == kPanelistMarker;
    if (marked) {
      cell = &child;
      break;
    }
  }
  if (!cell) {
    return std::nullopt;  // waiting-room rows and group headers
  }
  std::optional<std::string> name;
  int names = 0;
  for (const AXNode& text : cell->children) {
    if (!fieldIs(text.role, "AXStaticText")) {
      continue;
    }
    const auto& label = text.value ? text.value : text.title;
    if (auto cleaned = label ? normalizedName(*label) : std::nullopt) {
      name = std::move(cleaned);
      ++names;
    }
  }
  if (names != 1 || graphemeCount(*name) > kMaximumNameCharacters) {
    return std::nullopt;
  }
  return name;
}

// A tile description cut as the descriptor pattern cuts it: the name, the
// audio state and the extras after it.
struct DescriptorParts {
  std::string name;
  std::string audio;
  std::string extras;
  bool hasExtras = false;
};

std::optional<DescriptorParts> splitDescriptor(const std::string& description) {
  const icu::RegexPattern* descriptor = zoomVideoDescriptor();
  if (!descriptor) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(description);
  std::unique_ptr<icu::RegexMatcher> matcher(descriptor->matcher(input, status));
  if (U_FAILURE(status) || !matcher->matches(status) || U_FAILURE(status)) {
    return std::nullopt;
  }
  DescriptorParts parts{groupText(*matcher, 1), groupText(*matcher, 2), {}, false};
  if (matcher->start(3, status) >= 0 && U_SUCCESS(status)) {
    parts.extras = groupText(*matcher, 3);
    parts.hasExtras = true;
  }
  return parts;
}

constexpr std::array<std::string_view, 5> kAudioStates = {
    "computer audio unmuted", "computer audio muted", "telephone unmuted", "telephone muted",
    "no audio connected"};

// The same cut on printable ASCII without the regular-expression engine
// (tiles are read on every poll). The pattern's name group is greedy, so the
// last ", <audio state>" that ends the text or is followed by ", " wins.
std::optional<DescriptorParts> splitAsciiDescriptor(std::string_view text) {
  if (!zoomVideoDescriptor()) {
    return std::nullopt;  // the constant's rule: no pattern, no tile
  }
  const std::string lower = lowercasedText(text);
  for (size_t comma = lower.size(); comma-- > 1;) {
    if (lower.compare(comma, 2, ", ") != 0) {
      continue;
    }
    for (std::string_view state : kAudioStates) {
      const size_t end = comma + 2 + state.size();
      if (end > lower.size() || lower.compare(comma + 2, state.size(), state) != 0) {
        continue;
      }
      DescriptorParts parts{std::string(text.substr(0, comma)),
                            std::string(text.substr(comma + 2, state.size())),
                            {},
                            false};
      if (end == lower.size()) {
        return parts;
      }
      if (lower.compare(end, 2, ", ") == 0) {
        parts.extras = std::string(text.substr(end + 2));
        parts.hasExtras = true;
        return parts;
      }
    }
  }
  return std::nullopt;
}

bool containsAudioState(std::string_view name, bool ascii) {
  if (!ascii) {
    return secondAudioStatePattern().foundIn(name);
  }
  // ", " and a state, ignoring case (the comma and blank have none); each
  // comma is a candidate, so no ", <state>" text is built per tile.
  for (size_t comma = name.find(", "); comma != std::string_view::npos;
       comma = name.find(", ", comma + 1)) {
    for (std::string_view state : kAudioStates) {
      const size_t end = comma + 2 + state.size();
      if (end <= name.size() && endsWithIgnoringAsciiCase(name.substr(0, end), state)) {
        return true;
      }
    }
  }
  return false;
}

// Everything the main pass collects.
struct Reading {
  std::vector<ZoomVideoTile> tiles;
  std::set<int64_t> counts;
  std::set<bool> microphone;
  std::map<std::string, BridgeParticipant> roster;  // by lower-cased name
  std::set<std::string> ownTiles;
  bool ambiguous = false;
};

void readRosterList(const AXNode& list, Reading& reading) {
  for (const AXNode& row : list.children) {
    if (!fieldIs(row.role, "AXRow")) {
      continue;
    }
    auto name = rowName(row);
    if (!name) {
      continue;
    }
    auto [cleaned, own] = withoutOwnRowMarker(*name);
    if (cleaned.empty()) {
      continue;
    }
    std::string key = lowercasedText(cleaned);
    if (reading.roster.contains(key)) {
      reading.ambiguous = true;
      continue;
    }
    std::string tile = zoomTileId(cleaned);
    if (own) {
      reading.ownTiles.insert(tile);
    }
    reading.roster.emplace(std::move(key), BridgeParticipant{std::move(tile), std::move(cleaned)});
  }
}

void readToolbarButton(const AXNode& node, Reading& reading) {
  if (node.identifier == kZoomParticipantsIdentifier) {
    eachLabel(node, [&](const std::string& label) {
      if (auto match = buttonCountPattern().firstMatch(label)) {
        reading.counts.insert(countFromDigits(match->substr(0, match->find(' '))));
      }
    });
  }
  bool unmuteLabel = false;
  bool muteLabel = false;
  eachLabel(node, [&](const std::string& label) {
    unmuteLabel = unmuteLabel || label == "Unmute Audio";
    muteLabel = muteLabel || label == "Mute Audio";
  });
  if (unmuteLabel || muteLabel) {
    reading.microphone.insert(unmuteLabel);
  }
  if (node.identifier == kZoomAudioIdentifier && node.help) {
    // The help text carries a keyboard shortcut after these words.
    const std::string help = lowercasedText(*node.help);
    if (help.starts_with("unmute my audio")) {
      reading.microphone.insert(true);
    } else if (help.starts_with("mute my audio")) {
      reading.microphone.insert(false);
    }
  }
}

void readNode(const AXNode& node, Reading& reading) {
  // Unlabelled nodes, most of a window, have nothing to give; a tile is
  // described, so only a described node is tried as one.
  if (!node.title && !node.description && !node.value && !node.help) {
    return;
  }
  if (auto tile = node.description ? zoomVideoParticipant(node) : std::nullopt) {
    reading.tiles.push_back(std::move(*tile));
  }
  if (!hasTextRole(node)) {
    eachLabel(node, [&](const std::string& label) {
      if (auto count = rosterHeadingCount(label)) {
        reading.counts.insert(*count);
      }
    });
  }
  if (fieldIs(node.role, "AXButton")) {
    readToolbarButton(node, reading);
  }
}

bool isRosterList(const AXNode& node) {
  // The role first: few nodes are lists, and it is one test rather than three.
  return isOneOf(node.role, kRosterListRoles) && anyLabelIsOneOf(node, kRosterListLabels);
}

// The menu's microphone state: one agreed value of the "onMuteAudio:" items.
std::optional<bool> menuMicrophone(const AXNode* menu) {
  if (!menu || !menu->isComplete) {
    return std::nullopt;
  }
  std::set<bool> seen;
  walkTree(*menu, [&](const AXNode& node, auto) {
    if (node.identifier == kMuteMenuIdentifier) {
      const auto& label = node.title ? node.title : node.description;
      const std::string text = lowercasedText(label.value_or(""));
      if (text == "unmute audio") {
        seen.insert(true);
      } else if (text == "mute audio") {
        seen.insert(false);
      }
    }
    return WalkStep::descend;
  });
  return seen.size() == 1 ? std::optional(*seen.begin()) : std::nullopt;
}

bool showsRunningCall(const AXNode& root, std::optional<bool> menuState) {
  if (menuState) {
    return true;
  }
  const bool controls = anyNode(root, [](const AXNode& node) {
    return fieldIs(node.role, "AXButton") &&
           (node.identifier == kZoomLeaveIdentifier || isOneOf(node.title, kLeaveLabels) ||
            isOneOf(node.description, kLeaveLabels));
  });
  // A hidden toolbar does not hide a call whose video tiles are drawn.
  return controls || anyNode(root, [](const AXNode& node) {
           return node.roleDescription == kVideoRoleDescription;
         });
}

ZoomAxSnapshot assemble(std::string title, Reading reading) {
  // Video tiles by lower-cased name, in the order first seen.
  std::vector<std::string> groupOrder;
  std::map<std::string, std::vector<const ZoomVideoTile*>> groups;
  for (const ZoomVideoTile& tile : reading.tiles) {
    std::string key = lowercasedText(tile.name);
    auto& group = groups[key];
    if (group.empty()) {
      groupOrder.push_back(key);
    }
    group.push_back(&tile);
  }
  size_t distinctKeys = reading.roster.size();
  for (const auto& key : groupOrder) {
    distinctKeys += reading.roster.contains(key) ? 0 : 1;
  }
  const bool oneCount = reading.counts.size() == 1;
  const bool countAgrees =
      oneCount && *reading.counts.begin() == static_cast<int64_t>(distinctKeys);

  ZoomAxSnapshot snapshot;
  snapshot.title = std::move(title);
  bool ambiguous = reading.ambiguous;
  for (auto& [key, participant] : reading.roster) {
    snapshot.participants.push_back(participant);
  }
  for (const auto& key : groupOrder) {
    const auto& group = groups[key];
    // Several tiles of one name are one person only when the count says so.
    ambiguous = ambiguous || (group.size() > 1 && !countAgrees);
    std::string tile = zoomTileId(key);
    if (!reading.roster.contains(key)) {
      snapshot.participants.push_back(BridgeParticipant{tile, group.front()->name});
    }
    const bool active = std::any_of(group.begin(), group.end(),
                                    [](const ZoomVideoTile* reading) { return reading->active; });
    if (active && !reading.ownTiles.contains(tile)) {
      snapshot.speakers.insert(tile);
    }
  }
  std::stable_sort(snapshot.participants.begin(), snapshot.participants.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  snapshot.identityAmbiguous = ambiguous;
  snapshot.rosterComplete =
      !ambiguous && oneCount &&
      *reading.counts.begin() == static_cast<int64_t>(snapshot.participants.size());
  if (reading.microphone.size() == 1) {
    snapshot.muted = *reading.microphone.begin();
  }
  if (snapshot.rosterComplete && reading.ownTiles.size() == 1) {
    snapshot.selfTileId = *reading.ownTiles.begin();
  }
  return snapshot;
}

}  // namespace

std::optional<ZoomVideoTile> zoomVideoParticipant(const AXNode& node) {
  // Most nodes have no description, which settles it before the other tests.
  if (!node.description || node.roleDescription != kVideoRoleDescription || hasTextRole(node)) {
    return std::nullopt;
  }
  const std::string& description = *node.description;
  const bool ascii = isPrintableAscii(description);
  auto parts = ascii ? splitAsciiDescriptor(description) : splitDescriptor(description);
  if (!parts) {
    return std::nullopt;
  }
  const std::string name(trimmedText(parts->name));
  if (name.empty() || graphemeCount(name) > kMaximumNameCharacters ||
      containsAudioState(name, ascii)) {
    return std::nullopt;  // two audio states are never split into a guessed name
  }
  bool activeSpeaker = false;
  const std::string_view extras = parts->extras;
  for (size_t from = 0; parts->hasExtras && from <= extras.size();) {
    const size_t comma = std::min(extras.find(',', from), extras.size());
    activeSpeaker =
        activeSpeaker ||
        lowercasedText(trimmedText(extras.substr(from, comma - from))) == kActiveSpeaker;
    from = comma + 1;
  }
  return ZoomVideoTile{name, lowercasedText(parts->audio).ends_with("unmuted") && activeSpeaker};
}

std::optional<ZoomAxSnapshot> zoomAxSnapshot(const AXNode& root,
                                             const AXNode* menu,
                                             std::optional<int64_t> participantCount) {
  const std::optional<bool> menuState = menuMicrophone(menu);
  if (!root.isComplete || !zoomMeetingTitle(root.title) || !showsRunningCall(root, menuState)) {
    return std::nullopt;
  }
  Reading reading;
  if (participantCount) {
    reading.counts.insert(*participantCount);
  }
  if (menuState) {
    reading.microphone.insert(*menuState);
  }
  std::vector<const AXNode*> stack = {&root};
  while (!stack.empty()) {
    const AXNode* node = stack.back();
    stack.pop_back();
    readNode(*node, reading);
    if (isRosterList(*node)) {
      readRosterList(*node, reading);
      continue;  // the rows are read above, never as loose nodes
    }
    // Pushed in order, so siblings are read last first; a tile group is
    // named after its first reading in this order.
    for (const AXNode& child : node->children) {
      stack.push_back(&child);
    }
  }
  return assemble(*root.title, std::move(reading));
}

}  // namespace rostrel
