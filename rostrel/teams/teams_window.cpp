#include "rostrel/teams/teams_window.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/node_fields.h"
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

bool isButton(const AXNode& node) {
  return fieldIs(node.role, "AXButton");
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
      root, [](const AXNode& node) { return isButton(node) && hasLabel(node, "leave"); });
  return leave && anyTeamsNode(root, [](const AXNode& node) {
           return hasLabel(node, "maximize meeting window") ||
                  hasLabel(node, "show only active speaker");
         });
}

bool isTeamsEndedNode(const AXNode& node) {
  if (isButton(node))
    return hasLabel(node, "rejoin");
  if (fieldIs(node.role, "AXHeading")) {
    const auto labels = teamsNodeLabels(node);
    return std::any_of(labels.begin(), labels.end(),
                       [](const std::string& label) { return isOneOf(label, kEndedHeadings); });
  }
  if (fieldIs(node.role, "AXStaticText"))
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

namespace {

// The name before the first status in `label` from byte `from` of its
// lower-cased form on. The caller lowers the label once for all its tests.
std::optional<std::string> nameBeforeStatus(std::string_view label,
                                            const LoweredText& lowered,
                                            size_t from) {
  size_t cut = lowered.text.size();
  for (std::string_view suffix : kStatusSuffixes) {
    cut = std::min(cut, lowered.text.find(suffix, from));
  }
  const size_t start = lowered.origin[from];
  std::optional<std::string> name =
      normalizedName(label.substr(start, lowered.origin[cut] - start));
  if (!name || !isPlausibleTeamsName(*name))
    return std::nullopt;
  return name;
}

// The participant a tile label names, and whether it is the user's own tile.
struct TileLabel {
  std::optional<std::string> name;
  bool isLocal = false;
};

TileLabel parseTileLabel(std::string_view label) {
  const LoweredText lowered(label);
  if (lowered.text.starts_with(kSharedContentPrefix))
    return {};
  if (lowered.text.starts_with(kOwnTilePrefix))
    return {nameBeforeStatus(label, lowered, kOwnTilePrefix.size()), true};
  for (std::string_view marker : kParticipantMarkers) {
    if (lowered.text.find(marker) != std::string::npos)
      return {nameBeforeStatus(label, lowered, 0), false};
  }
  return {};
}

}  // namespace

std::optional<std::string> teamsNameBeforeStatus(std::string_view label) {
  return nameBeforeStatus(label, LoweredText(label), 0);
}

std::optional<std::string> teamsParticipantName(std::string_view label) {
  return parseTileLabel(label).name;
}

namespace {

// What one walk of a page gathers, before the rules that combine its parts.
struct TeamsPageFacts {
  std::vector<TeamsParticipantTile> tiles;  // sorted by name, one per name
  std::vector<AXRect> outlineFrames;
  std::set<std::string> textualSpeakers;
  std::optional<bool> microphoneMuted;
  bool identityAmbiguous = false;
  std::set<int> rosterCounts;
  bool speakerOnlySelected = false;  // the compact view shows only the speaker
};

// What the first tile label that names a participant tells.
TileLabel tileNameOf(const AXNode& node) {
  TileLabel found;
  forEachTileLabel(node, [&](const std::string& label) {
    found = parseTileLabel(label);
    return !found.name;
  });
  return found;
}

void addTextualSpeakers(const AXNode& node, std::set<std::string>& speakers) {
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
}

// The microphone state a node tells, if it decides: the microphone button
// always does (absent when its label is unclear), another button only with
// one of the known labels.
std::optional<std::optional<bool>> microphoneStateOf(const AXNode& node) {
  const bool microphoneButton = node.identifier == TEAMS_MICROPHONE_BUTTON_ID;
  // Only buttons can tell, so the labels of other nodes are never lowered.
  if (!microphoneButton && !isButton(node))
    return std::nullopt;
  const auto labels = teamsNodeLabels(node);
  const auto any = [&](auto&& test) { return std::any_of(labels.begin(), labels.end(), test); };
  if (microphoneButton) {
    // The button offers the opposite action: "Unmute" means it is off.
    if (any([](const std::string& l) { return l.starts_with("unmute"); }))
      return std::optional(true);
    if (any([](const std::string& l) { return l.starts_with("mute"); }))
      return std::optional(false);
    return std::optional<std::optional<bool>>(std::in_place);
  }
  if (any([](const std::string& l) { return isOneOf(l, kMutedButtonLabels); }))
    return std::optional(true);
  if (any([](const std::string& l) { return isOneOf(l, kLiveButtonLabels); }))
    return std::optional(false);
  return std::nullopt;
}

// "<n> participant(s). Show participants", n without a leading zero.
std::optional<int> rosterCountOf(std::string_view text) {
  static constexpr std::string_view kSingular = " participant";
  static constexpr std::string_view kTail = ". Show participants";
  const size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || text.front() == '0')
    return std::nullopt;
  std::string_view rest = text.substr(digits);
  if (!rest.starts_with(kSingular))
    return std::nullopt;
  rest.remove_prefix(kSingular.size());
  if (rest.starts_with('s'))
    rest.remove_prefix(1);
  if (rest != kTail)
    return std::nullopt;
  int count = 0;
  // A count too large for an int is no count at all.
  const auto parsed = std::from_chars(text.data(), text.data() + digits, count);
  return parsed.ec == std::errc() ? std::optional(count) : std::nullopt;
}

// One person seen twice: the same node, two projections at one frame, or two
// nodes for one element.
bool samePerson(const AXNode& stored, const AXNode& node) {
  if (&stored == &node)
    return true;
  if (hasPositiveArea(stored.frame) && stored.frame == node.frame)
    return true;
  return stored.elementIdentity && node.elementIdentity &&
         *stored.elementIdentity == *node.elementIdentity;
}

// Keeps one tile per name: a later tile replaces the stored one when it is
// better in any one respect.
std::vector<TeamsParticipantTile> mergedTiles(const std::vector<TeamsParticipantTile>& found) {
  std::map<std::string, TeamsParticipantTile> byName;
  for (const TeamsParticipantTile& tile : found) {
    auto [stored, inserted] = byName.try_emplace(tile.name, tile);
    if (inserted)
      continue;
    const TeamsParticipantTile& old = stored->second;
    const bool better = (tile.isLocal && !old.isLocal) || (tile.node->frame && !old.node->frame) ||
                        (tile.isOutlined && !old.isOutlined);
    if (better)
      stored->second = tile;
  }
  std::vector<TeamsParticipantTile> tiles;
  tiles.reserve(byName.size());
  for (auto& [name, tile] : byName)
    tiles.push_back(std::move(tile));
  return tiles;
}

// The walk behind every parser of a sample, in the order of walkTeamsTree
// (later siblings first), so "the first" node of each rule is the same.
class TeamsPageWalk {
 public:
  explicit TeamsPageWalk(const AXNode& root) : root_(root) {}

  TeamsPageFacts run() {
    std::vector<Step> stack = {{&root_, kNoParent, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const bool insideTile = visit(step);
      const size_t index = visited_.size() - 1;
      for (const AXNode& child : step.node->children)
        stack.push_back({&child, index, insideTile});
    }
    // A tile is outlined when the outline class is on it or below it, known
    // only once its whole subtree has been seen.
    for (size_t i = 0; i < tilesFound_.size(); ++i)
      tilesFound_[i].isOutlined = visited_[tileIndices_[i]].outlined;
    facts_.tiles = mergedTiles(tilesFound_);
    return std::move(facts_);
  }

 private:
  static constexpr size_t kNoParent = SIZE_MAX;
  struct Step {
    const AXNode* node;
    size_t parent;    // index of the parent in visited_
    bool insideTile;  // some ancestor is named like a tile
  };
  struct Visited {
    size_t parent;
    bool outlined = false;  // the outline class is on it or below it
  };

  // Gathers what the node tells; returns whether its children lie inside a tile.
  bool visit(const Step& step) {
    const AXNode& node = *step.node;
    visited_.push_back({step.parent});
    if (hasOutlineClass(node)) {
      if (node.frame)
        facts_.outlineFrames.push_back(*node.frame);
      markOutlined(visited_.size() - 1);
    }
    if (!microphoneDecided_) {
      if (auto state = microphoneStateOf(node)) {
        facts_.microphoneMuted = *state;
        microphoneDecided_ = true;
      }
    }
    if (node.identifier == TEAMS_ROSTER_BUTTON_ID && isButton(node)) {
      for (std::string_view text : node.customDescriptions) {
        if (auto count = rosterCountOf(text))
          facts_.rosterCounts.insert(*count);
      }
    }
    if (fieldIs(node.role, "AXRadioButton") && node.selected == true &&
        hasLabel(node, "show only active speaker"))
      facts_.speakerOnlySelected = true;
    // Conversation text is never a tile or a speaker, only its children may
    // be; a node without labels, most of a page, names no one either.
    if (hasTextRole(node) || (!node.title && !node.description && !node.value))
      return step.insideTile;
    addTextualSpeakers(node, facts_.textualSpeakers);
    TileLabel named = tileNameOf(node);
    if (!named.name)
      return step.insideTile;
    if (!step.insideTile && !facts_.identityAmbiguous)
      checkIdentity(node, *named.name);
    tilesFound_.push_back({std::move(*named.name), &node, named.isLocal});
    tileIndices_.push_back(visited_.size() - 1);
    return true;
  }

  void markOutlined(size_t index) {
    // Stops at an ancestor already marked: everything above it is marked too.
    while (index != kNoParent && !visited_[index].outlined) {
      visited_[index].outlined = true;
      index = visited_[index].parent;
    }
  }

  // Names are compared in lower case; the first node with a name is the one
  // every later one is held against.
  void checkIdentity(const AXNode& node, const std::string& name) {
    auto [stored, inserted] = firstByName_.try_emplace(lowercasedText(name), &node);
    if (!inserted && !samePerson(*stored->second, node))
      facts_.identityAmbiguous = true;
  }

  const AXNode& root_;
  TeamsPageFacts facts_;
  std::vector<Visited> visited_;
  std::vector<TeamsParticipantTile> tilesFound_;  // in walk order
  std::vector<size_t> tileIndices_;               // each one's index in visited_
  std::unordered_map<std::string, const AXNode*> firstByName_;
  bool microphoneDecided_ = false;
};

std::set<std::string> speakersFrom(const AXNode& root,
                                   const std::vector<TeamsParticipantTile>& tiles,
                                   const TeamsPageFacts& facts) {
  std::set<std::string> speakers;
  for (const TeamsParticipantTile& tile : tiles) {
    const bool overlaid = hasPositiveArea(tile.node->frame) &&
                          std::any_of(facts.outlineFrames.begin(), facts.outlineFrames.end(),
                                      [&](const AXRect& outline) {
                                        return framesWithinTolerance(outline, *tile.node->frame);
                                      });
    if (tile.isOutlined || overlaid)
      speakers.insert(tile.name);
  }
  speakers.insert(facts.textualSpeakers.begin(), facts.textualSpeakers.end());
  // Showing only the active speaker, the compact window's one tile is them.
  if (speakers.empty() && isTeamsPictureInPicture(root) && tiles.size() == 1 &&
      !tiles.front().isLocal && facts.speakerOnlySelected)
    speakers.insert(tiles.front().name);
  return speakers;
}

}  // namespace

TeamsPage readTeamsPage(const AXNode& root) {
  TeamsPageFacts facts = TeamsPageWalk(root).run();
  TeamsPage page;
  page.speakers = speakersFrom(root, facts.tiles, facts);
  page.tiles = std::move(facts.tiles);
  page.textualSpeakers = std::move(facts.textualSpeakers);
  page.microphoneMuted = facts.microphoneMuted;
  page.identityAmbiguous = facts.identityAmbiguous;
  if (root.isComplete && facts.rosterCounts.size() == 1)
    page.participantCount = *facts.rosterCounts.begin();
  return page;
}

std::vector<TeamsParticipantTile> teamsParticipantTiles(const AXNode& root) {
  return readTeamsPage(root).tiles;
}

std::set<std::string> textualTeamsActiveSpeakers(const AXNode& root) {
  return readTeamsPage(root).textualSpeakers;
}

std::set<std::string> teamsActiveSpeakers(const AXNode& root,
                                          const std::vector<TeamsParticipantTile>* tiles) {
  if (!tiles)
    return readTeamsPage(root).speakers;
  return speakersFrom(root, *tiles, TeamsPageWalk(root).run());
}

std::optional<bool> teamsLocalMicrophoneState(const AXNode& root) {
  return readTeamsPage(root).microphoneMuted;
}

bool teamsHasAmbiguousIdentity(const AXNode& root) {
  return readTeamsPage(root).identityAmbiguous;
}

std::optional<int> teamsParticipantCount(const AXNode& root) {
  return readTeamsPage(root).participantCount;
}

TeamsAxSnapshot teamsAxSnapshot(const AXNode& root, std::string meetingUrl, int64_t tabId) {
  TeamsAxSnapshot sample;
  sample.meetingUrl = std::move(meetingUrl);
  sample.tabId = tabId;
  sample.meetingTitle = teamsMeetingTitle(root);
  TeamsPage page = readTeamsPage(root);
  sample.participants.reserve(page.tiles.size());
  for (const TeamsParticipantTile& tile : page.tiles) {
    sample.participants.push_back(BridgeParticipant{teamsTileId(tile.name), tile.name});
    if (tile.isLocal && !sample.selfTileId)
      sample.selfTileId = teamsTileId(tile.name);
  }
  sample.speakers = std::move(page.speakers);
  sample.localMicrophoneMuted = page.microphoneMuted;
  sample.identityAmbiguous = page.identityAmbiguous;
  sample.participantCount = page.participantCount;
  sample.pictureInPicture = isTeamsPictureInPicture(root);
  return sample;
}

}  // namespace rostrel
