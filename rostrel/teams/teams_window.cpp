#include "rostrel/teams/teams_window.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/participant_names.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"

namespace rostrel {
namespace {

constexpr std::string_view kOwnTilePrefix = "myself video, ";
constexpr std::string_view kSharedContentPrefix = "content shared by ";
constexpr std::string_view kCompactTitlePrefix = "meeting compact view | ";
constexpr size_t kMaximumNameCharacters = 80;
constexpr size_t kMaximumNameWords = 8;
constexpr double kOutlineTolerancePoints = 8;

constexpr std::array<std::string_view, 9> kParticipantMarkers = {
    "context menu is available",
    "has context menu",
    ", muted",
    ", unmuted",
    ", has control of production tools",
    " external unfamiliar",
    ", poor network",
    ", bad network",
    ", good network"};

constexpr std::array<std::string_view, 18> kStatusSuffixes = {", muted",
                                                              ", unmuted",
                                                              ", context menu",
                                                              ", has context menu",
                                                              ", has control of production tools",
                                                              " external unfamiliar",
                                                              ", poor network",
                                                              ", bad network",
                                                              ", good network",
                                                              ", video on",
                                                              ", video off",
                                                              ", video is on",
                                                              ", video is off",
                                                              ", camera on",
                                                              ", camera off",
                                                              ", screen sharing",
                                                              ", sharing screen",
                                                              ", hand raised"};

constexpr std::array<std::string_view, 13> kNonNameWords = {"microsoft teams",
                                                            "meeting",
                                                            "participant",
                                                            "microphone",
                                                            "camera",
                                                            "more options",
                                                            "leave call",
                                                            "call controls",
                                                            "network strength",
                                                            "raise hand",
                                                            "share content",
                                                            "settings",
                                                            "context menu is available"};

constexpr std::array<std::string_view, 2> kSpeakingSuffixes = {" is active speaker",
                                                               " is speaking"};
constexpr std::array<std::string_view, 3> kMutedButtonLabels = {"unmute mic", "unmute microphone",
                                                                "turn on microphone"};
constexpr std::array<std::string_view, 3> kLiveButtonLabels = {"mute mic", "mute microphone",
                                                               "turn off microphone"};
constexpr std::array<std::string_view, 3> kEndedHeadings = {
    "you left the meeting", "the meeting has ended", "how was the call quality?"};

template <size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Conversation text: never a tile, never a speaking signal.
bool hasTextRole(const AXNode& node) {
  static constexpr std::array<std::string_view, 4> kTextRoles = {"AXStaticText", "AXTextField",
                                                                 "AXTextArea", "AXLink"};
  return node.role && isOneOf(*node.role, kTextRoles);
}

// Compared as a view: lengths first, so most roles are told apart at once.
bool isButton(const AXNode& node) {
  return node.role && std::string_view(*node.role) == "AXButton";
}

bool hasOutlineClass(const AXNode& node) {
  return node.classes.contains(TEAMS_ACTIVE_SPEAKER_CLASS_MARKER);
}

// Depth first with an explicit stack: pop the last node, push its children in
// order, so later siblings come first. "The first" node of a rule is the first
// in this order.
template <typename Visit>
bool walkTeamsTree(const AXNode& root, Visit&& visit) {
  std::vector<const AXNode*> stack = {&root};
  while (!stack.empty()) {
    const AXNode* node = stack.back();
    stack.pop_back();
    const WalkStep step = visit(*node);
    if (step == WalkStep::stop)
      return false;
    if (step == WalkStep::skipChildren)
      continue;
    for (const AXNode& child : node->children)
      stack.push_back(&child);
  }
  return true;
}

template <typename Test>
bool anyTeamsNode(const AXNode& root, Test&& test) {
  return !walkTeamsTree(
      root, [&](const AXNode& node) { return test(node) ? WalkStep::stop : WalkStep::descend; });
}

// A lower-cased text that remembers, for each of its bytes, where the code
// point that produced it starts in the original, so a match found in the
// lower-cased form cuts the original at the right place.
struct LoweredText {
  std::string text;
  std::vector<size_t> origin;  // one per byte of `text`, plus the original's end

  explicit LoweredText(std::string_view original) {
    if (isPrintableAscii(original)) {
      text.reserve(original.size());
      for (char c : original)
        text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      origin.resize(original.size() + 1);
      for (size_t i = 0; i <= original.size(); ++i)
        origin[i] = i;
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(original.data());
    const auto length = static_cast<int32_t>(original.size());
    int32_t offset = 0;
    while (offset < length) {
      const int32_t start = offset;
      UChar32 c;
      U8_NEXT(bytes, offset, length, c);
      const std::string lowered = lowercasedText(original.substr(start, offset - start));
      text += lowered;
      origin.insert(origin.end(), lowered.size(), static_cast<size_t>(start));
    }
    origin.push_back(original.size());
  }
};

// The "as read" labels a tile may be named by: description first.
template <typename Use>
void forEachTileLabel(const AXNode& node, Use&& use) {
  for (const auto* label : {&node.description, &node.title, &node.value}) {
    if (*label && !use(**label))
      return;
  }
}

bool isLocalLabel(std::string_view label) {
  return LoweredText(label).text.starts_with(kOwnTilePrefix);
}

bool outlinedBelow(const AXNode& node) {
  return anyTeamsNode(node, hasOutlineClass);
}

bool framesWithinTolerance(const AXRect& a, const AXRect& b) {
  const auto near = [](double p, double q) { return std::abs(p - q) <= kOutlineTolerancePoints; };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.x + a.width, b.x + b.width) &&
         near(a.y + a.height, b.y + b.height);
}

bool hasPositiveArea(const std::optional<AXRect>& frame) {
  return frame && frame->width > 0 && frame->height > 0;
}

bool hasLabel(const AXNode& node, std::string_view wanted) {
  const auto labels = teamsNodeLabels(node);
  return std::find(labels.begin(), labels.end(), wanted) != labels.end();
}

}  // namespace

std::vector<std::string> teamsNodeLabels(const AXNode& node) {
  std::vector<std::string> labels;
  for (const auto* label : {&node.title, &node.description, &node.value}) {
    if (*label)
      labels.push_back(lowercasedText(trimmedText(**label)));
  }
  return labels;
}

bool isTeamsPictureInPicture(const AXNode& node) {
  for (const auto* label : {&node.title, &node.description}) {
    if (*label && lowercasedText(**label).find(TEAMS_COMPACT_VIEW_TEXT) != std::string::npos)
      return true;
  }
  return false;
}

bool isLiveTeamsMeeting(const AXNode& root) {
  if (!root.isComplete)
    return false;
  const auto hasIdentifier = [&](std::string_view id) {
    return anyTeamsNode(root, [&](const AXNode& node) { return node.identifier == id; });
  };
  if (hasIdentifier(TEAMS_HANGUP_BUTTON_ID))
    return true;
  if (!isTeamsPictureInPicture(root))
    return false;
  if (hasIdentifier(TEAMS_MICROPHONE_BUTTON_ID))
    return true;
  const bool leave = anyTeamsNode(
      root, [](const AXNode& node) { return node.role == "AXButton" && hasLabel(node, "leave"); });
  return leave && anyTeamsNode(root, [](const AXNode& node) {
           return hasLabel(node, "maximize meeting window") ||
                  hasLabel(node, "show only active speaker");
         });
}

bool isTeamsEndedNode(const AXNode& node) {
  if (node.role == "AXButton")
    return hasLabel(node, "rejoin");
  if (node.role == "AXHeading") {
    const auto labels = teamsNodeLabels(node);
    return std::any_of(labels.begin(), labels.end(),
                       [](const std::string& label) { return isOneOf(label, kEndedHeadings); });
  }
  if (node.role == "AXStaticText")
    return hasLabel(node, "you have left the call");
  return false;
}

bool isEndedTeamsMeeting(const AXNode& root) {
  if (!root.isComplete || isLiveTeamsMeeting(root))
    return false;
  return anyTeamsNode(root, isTeamsEndedNode);
}

std::optional<std::string> teamsMeetingTitle(const AXNode& root) {
  for (const auto* candidate : {&root.title, &root.description}) {
    if (!*candidate)
      continue;
    const std::string_view trimmed = trimmedText(**candidate);
    if (trimmed.empty() || lowercasedText(trimmed) == lowercasedText(TEAMS_APPLICATION_NAME))
      continue;
    const LoweredText lowered(trimmed);
    if (!lowered.text.starts_with(kCompactTitlePrefix))
      return std::string(trimmed);
    const std::string_view rest =
        trimmedText(trimmed.substr(lowered.origin[kCompactTitlePrefix.size()]));
    if (rest.empty())
      return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

bool isPlausibleTeamsName(std::string_view text) {
  const std::string_view trimmed = trimmedText(text);
  if (trimmed.empty() || !containsLetter(trimmed))
    return false;
  // Graphemes never outnumber bytes, so short texts need no segmentation.
  if (trimmed.size() > kMaximumNameCharacters && graphemeCount(trimmed) > kMaximumNameCharacters)
    return false;
  if (whitespaceSeparatedWords(trimmed).size() > kMaximumNameWords)
    return false;
  const std::string lower = lowercasedText(trimmed);
  if (lower == "leave")
    return false;
  return std::none_of(kNonNameWords.begin(), kNonNameWords.end(),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::optional<std::string> teamsNameBeforeStatus(std::string_view label) {
  const LoweredText lowered(label);
  size_t cut = lowered.text.size();
  for (std::string_view suffix : kStatusSuffixes) {
    cut = std::min(cut, lowered.text.find(suffix));
  }
  std::optional<std::string> name = normalizedName(label.substr(0, lowered.origin[cut]));
  if (!name || !isPlausibleTeamsName(*name))
    return std::nullopt;
  return name;
}

std::optional<std::string> teamsParticipantName(std::string_view label) {
  const LoweredText lowered(label);
  if (lowered.text.starts_with(kSharedContentPrefix))
    return std::nullopt;
  if (lowered.text.starts_with(kOwnTilePrefix))
    return teamsNameBeforeStatus(label.substr(lowered.origin[kOwnTilePrefix.size()]));
  for (std::string_view marker : kParticipantMarkers) {
    if (lowered.text.find(marker) != std::string::npos)
      return teamsNameBeforeStatus(label);
  }
  return std::nullopt;
}

namespace {

// The participant name of each label, worked out once per sample: the tile
// search and the ambiguity check read the same labels of one immutable tree.
class ParticipantNameMemo {
 public:
  const std::optional<std::string>& nameOf(const std::string& label) {
    auto [at, added] = names_.try_emplace(&label);
    if (added) {
      at->second = teamsParticipantName(label);
    }
    return at->second;
  }

 private:
  std::unordered_map<const std::string*, std::optional<std::string>> names_;
};

std::vector<TeamsParticipantTile> participantTiles(const AXNode& root, ParticipantNameMemo& memo) {
  std::map<std::string, TeamsParticipantTile> byName;
  walkTeamsTree(root, [&](const AXNode& node) {
    if (hasTextRole(node))
      return WalkStep::descend;
    std::optional<TeamsParticipantTile> tile;
    forEachTileLabel(node, [&](const std::string& label) {
      if (const std::optional<std::string>& name = memo.nameOf(label)) {
        tile = TeamsParticipantTile{*name, &node, isLocalLabel(label), outlinedBelow(node)};
        return false;
      }
      return true;
    });
    if (!tile)
      return WalkStep::descend;
    auto [stored, inserted] = byName.try_emplace(tile->name, *tile);
    if (!inserted) {
      const TeamsParticipantTile& old = stored->second;
      const bool better = (tile->isLocal && !old.isLocal) ||
                          (tile->node->frame && !old.node->frame) ||
                          (tile->isOutlined && !old.isOutlined);
      if (better)
        stored->second = *tile;
    }
    return WalkStep::descend;
  });
  std::vector<TeamsParticipantTile> tiles;
  tiles.reserve(byName.size());
  for (auto& [name, tile] : byName)
    tiles.push_back(std::move(tile));
  return tiles;
}

bool hasAmbiguousIdentity(const AXNode& root, ParticipantNameMemo& memo) {
  std::unordered_map<std::string, const AXNode*> firstByName;
  const auto samePerson = [](const AXNode& stored, const AXNode& node) {
    if (&stored == &node)
      return true;
    if (hasPositiveArea(stored.frame) && stored.frame == node.frame)
      return true;
    return stored.elementIdentity && node.elementIdentity &&
           *stored.elementIdentity == *node.elementIdentity;
  };
  return !walkTeamsTree(root, [&](const AXNode& node) {
    if (hasTextRole(node))
      return WalkStep::descend;
    const std::optional<std::string>* name = nullptr;
    forEachTileLabel(node, [&](const std::string& label) {
      name = &memo.nameOf(label);
      return !*name;
    });
    if (!name || !*name)
      return WalkStep::descend;
    auto [stored, inserted] = firstByName.try_emplace(lowercasedText(**name), &node);
    if (!inserted && !samePerson(*stored->second, node))
      return WalkStep::stop;
    return WalkStep::skipChildren;
  });
}

}  // namespace

std::vector<TeamsParticipantTile> teamsParticipantTiles(const AXNode& root) {
  ParticipantNameMemo memo;
  return participantTiles(root, memo);
}

std::set<std::string> textualTeamsActiveSpeakers(const AXNode& root) {
  std::set<std::string> speakers;
  walkTeamsTree(root, [&](const AXNode& node) {
    if (hasTextRole(node))
      return WalkStep::descend;
    for (const auto* label : {&node.title, &node.description, &node.value}) {
      if (!*label)
        continue;
      // A printable ASCII label lowers byte for byte, so its ending is checked
      // in place and only a label that may end so is lowered.
      if (isPrintableAscii(**label) &&
          std::none_of(
              kSpeakingSuffixes.begin(), kSpeakingSuffixes.end(),
              [&](std::string_view suffix) { return endsWithIgnoringAsciiCase(**label, suffix); }))
        continue;
      const LoweredText lowered(**label);
      for (std::string_view suffix : kSpeakingSuffixes) {
        if (!lowered.text.ends_with(suffix))
          continue;
        const size_t cut = lowered.origin[lowered.text.size() - suffix.size()];
        std::optional<std::string> name = normalizedName(std::string_view(**label).substr(0, cut));
        if (name && isPlausibleTeamsName(*name))
          speakers.insert(std::move(*name));
      }
    }
    return WalkStep::descend;
  });
  return speakers;
}

std::set<std::string> teamsActiveSpeakers(const AXNode& root,
                                          const std::vector<TeamsParticipantTile>* tiles) {
  std::vector<TeamsParticipantTile> parsed;
  if (!tiles) {
    parsed = teamsParticipantTiles(root);
    tiles = &parsed;
  }
  std::vector<AXRect> outlineFrames;
  walkTeamsTree(root, [&](const AXNode& node) {
    if (hasOutlineClass(node) && node.frame)
      outlineFrames.push_back(*node.frame);
    return WalkStep::descend;
  });
  std::set<std::string> speakers;
  for (const TeamsParticipantTile& tile : *tiles) {
    const bool overlaid =
        hasPositiveArea(tile.node->frame) &&
        std::any_of(outlineFrames.begin(), outlineFrames.end(), [&](const AXRect& outline) {
          return framesWithinTolerance(outline, *tile.node->frame);
        });
    if (tile.isOutlined || overlaid)
      speakers.insert(tile.name);
  }
  speakers.merge(textualTeamsActiveSpeakers(root));
  if (speakers.empty() && isTeamsPictureInPicture(root) && tiles->size() == 1 &&
      !tiles->front().isLocal) {
    // Showing only the active speaker, the compact window's one tile is them.
    const bool speakerOnly = anyTeamsNode(root, [](const AXNode& node) {
      return node.role == "AXRadioButton" && node.selected == true &&
             hasLabel(node, "show only active speaker");
    });
    if (speakerOnly)
      speakers.insert(tiles->front().name);
  }
  return speakers;
}

std::optional<bool> teamsLocalMicrophoneState(const AXNode& root) {
  std::optional<bool> state;
  walkTeamsTree(root, [&](const AXNode& node) {
    const bool microphoneButton = node.identifier == TEAMS_MICROPHONE_BUTTON_ID;
    // Only buttons can tell, so the labels of other nodes are never lowered.
    if (!microphoneButton && !isButton(node))
      return WalkStep::descend;
    const auto labels = teamsNodeLabels(node);
    const auto any = [&](auto&& test) { return std::any_of(labels.begin(), labels.end(), test); };
    if (microphoneButton) {
      // The button offers the opposite action: "Unmute" means it is off.
      if (any([](const std::string& l) { return l.starts_with("unmute"); }))
        state = true;
      else if (any([](const std::string& l) { return l.starts_with("mute"); }))
        state = false;
      return WalkStep::stop;
    }
    if (any([](const std::string& l) { return isOneOf(l, kMutedButtonLabels); })) {
      state = true;
      return WalkStep::stop;
    }
    if (any([](const std::string& l) { return isOneOf(l, kLiveButtonLabels); })) {
      state = false;
      return WalkStep::stop;
    }
    return WalkStep::descend;
  });
  return state;
}

bool teamsHasAmbiguousIdentity(const AXNode& root) {
  ParticipantNameMemo memo;
  return hasAmbiguousIdentity(root, memo);
}

std::optional<int> teamsParticipantCount(const AXNode& root) {
  if (!root.isComplete)
    return std::nullopt;
  static constexpr std::string_view kSingular = " participant";
  static constexpr std::string_view kTail = ". Show participants";
  std::set<int> counts;
  walkTeamsTree(root, [&](const AXNode& node) {
    if (node.identifier != TEAMS_ROSTER_BUTTON_ID || !isButton(node))
      return WalkStep::descend;
    for (std::string_view text : node.customDescriptions) {
      // "<n> participant(s). Show participants", n without a leading zero.
      const size_t digits = text.find_first_not_of("0123456789");
      if (digits == 0 || digits == std::string_view::npos || text.front() == '0')
        continue;
      std::string_view rest = text.substr(digits);
      if (!rest.starts_with(kSingular))
        continue;
      rest.remove_prefix(kSingular.size());
      if (rest.starts_with('s'))
        rest.remove_prefix(1);
      if (rest != kTail)
        continue;
      int count = 0;
      // A count too large for an int is no count at all.
      const auto parsed = std::from_chars(text.data(), text.data() + digits, count);
      if (parsed.ec == std::errc())
        counts.insert(count);
    }
    return WalkStep::descend;
  });
  if (counts.size() != 1)
    return std::nullopt;
  return *counts.begin();
}

TeamsAxSnapshot teamsAxSnapshot(const AXNode& root, std::string meetingUrl, int64_t tabId) {
  TeamsAxSnapshot sample;
  sample.meetingUrl = std::move(meetingUrl);
  sample.tabId = tabId;
  sample.meetingTitle = teamsMeetingTitle(root);
  ParticipantNameMemo names;
  const std::vector<TeamsParticipantTile> tiles = participantTiles(root, names);
  sample.participants.reserve(tiles.size());
  for (const TeamsParticipantTile& tile : tiles) {
    sample.participants.push_back(BridgeParticipant{teamsTileId(tile.name), tile.name});
    if (tile.isLocal && !sample.selfTileId)
      sample.selfTileId = teamsTileId(tile.name);
  }
  sample.speakers = teamsActiveSpeakers(root, &tiles);
  sample.localMicrophoneMuted = teamsLocalMicrophoneState(root);
  sample.identityAmbiguous = hasAmbiguousIdentity(root, names);
  sample.participantCount = teamsParticipantCount(root);
  sample.pictureInPicture = isTeamsPictureInPicture(root);
  return sample;
}

}  // namespace rostrel
