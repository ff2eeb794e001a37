#include "rostrel/meet/meet_page.h"

#include <algorithm>
#include <array>

#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/node_fields.h"
#include "rostrel/ax/participant_names.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"
#include "rostrel/meet/meet_url.h"

namespace rostrel {
namespace {

constexpr std::string_view kSpeakingSuffix = " is speaking";
constexpr size_t kSpeakerAncestorsSearched = 4;

bool hasClass(const AXNode& node, std::string_view marker) {
  return node.classes.contains(marker);
}

bool hasTileClass(const AXNode& node) {
  return hasClass(node, MEET_PARTICIPANT_TILE_CLASS_MARKER) ||
         hasClass(node, MEET_PARTICIPANT_ENTRY_CLASS_MARKER);
}

// At most three labels, held inline: this runs on every node of every walk,
// so it must not allocate.
struct Labels {
  std::array<std::string_view, 3> items;
  size_t count = 0;
  const std::string_view* begin() const { return items.data(); }
  const std::string_view* end() const { return items.data() + count; }
};

// Title, description and value, those present, in that order.
Labels texts(const AXNode& node) {
  Labels result;
  for (const auto* text : {&node.title, &node.description, &node.value}) {
    if (*text)
      result.items[result.count++] = **text;
  }
  return result;
}

// Compared as a view: lengths first, so most roles are told apart at once.
bool isButton(const AXNode& node) {
  return node.role && std::string_view(*node.role) == "AXButton";
}

std::string comparable(std::string_view text) {
  return lowercasedText(trimmedText(text));
}

bool isSpeakingLabel(std::string_view text) {
  const std::string label = comparable(text);
  return label == "speaking" || label == "active speaker" || label.ends_with(kSpeakingSuffix);
}

bool isSpeakerEvidence(const AXNode& node) {
  if (hasClass(node, ACTIVE_SPEAKER_CLASS_MARKER) &&
      hasClass(node, MEET_PARTICIPANT_TILE_CLASS_MARKER)) {
    return true;
  }
  // Most nodes carry no label at all, which settles it before the role.
  const auto labels = texts(node);
  if (labels.count == 0 || hasTextRole(node))
    return false;
  return std::any_of(labels.begin(), labels.end(), isSpeakingLabel);
}

// "<name> is speaking" on the evidence node itself.
std::optional<std::string> namedSpeaker(const AXNode& node) {
  for (std::string_view text : texts(node)) {
    if (!comparable(text).ends_with(kSpeakingSuffix))
      continue;
    std::string_view trimmed = trimmedText(text);
    // The suffix's twelve characters are the last twelve code points.
    size_t cut = trimmed.size();
    for (size_t dropped = 0; dropped < kSpeakingSuffix.size() && cut > 0; ++dropped) {
      do {
        --cut;
      } while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80);
    }
    auto name = normalizedName(trimmed.substr(0, cut));
    if (name && isPlausibleName(*name))
      return name;
  }
  return std::nullopt;
}

// The one name around a marker that carries no name of its own.
std::optional<std::string> nearbySpeaker(const AXNode& node,
                                         std::span<const AXNode* const> ancestors) {
  std::vector<const AXNode*> candidates = {&node};
  for (auto it = ancestors.rbegin();
       it != ancestors.rend() && candidates.size() <= kSpeakerAncestorsSearched; ++it) {
    candidates.push_back(*it);
  }
  for (const AXNode* candidate : candidates) {
    auto found = names(*candidate);
    if (found.size() == 1)
      return *found.begin();
    if (found.size() > 1 || hasTileClass(*candidate))
      return std::nullopt;
  }
  return std::nullopt;
}

const IcuRegex& selfMarkerPattern() {
  static const IcuRegex pattern("\\(you\\)", IcuRegex::kCaseInsensitive);
  return pattern;
}

bool hasSelfMarker(const AXNode& node) {
  for (std::string_view text : texts(node)) {
    const bool found = isPrintableAscii(text) ? containsIgnoringAsciiCase(text, "(you)")
                                              : selfMarkerPattern().foundIn(text);
    if (found)
      return true;
  }
  return false;
}

template <typename Visit>
void forEachTile(const AXNode& root, Visit&& visit) {
  walkTree(root, [&](const AXNode& node, auto) {
    if (hasTileClass(node))
      visit(node);
    return WalkStep::descend;
  });
}

// Names already seen on outermost tiles, apart for tiles and people-list
// entries, compared without case.
struct IdentitiesSeen {
  std::set<std::string> tileNames;
  std::set<std::string> entryNames;

  // False when one of the tile's names was seen before on its kind of tile.
  bool add(const AXNode& tile, const std::set<std::string>& found) {
    auto& seen = hasClass(tile, MEET_PARTICIPANT_TILE_CLASS_MARKER) ? tileNames : entryNames;
    for (const auto& name : found) {
      if (!seen.insert(lowercasedText(name)).second)
        return false;
    }
    return true;
  }
};

// Each reading below looks at one node at a time, so a single walk of the
// page can serve all of them; the public functions walk for one alone.
using Ancestors = std::span<const AXNode* const>;

struct SpeakerReading {
  std::set<std::string> speakers;

  void visit(const AXNode& node, Ancestors ancestors) {
    if (!isSpeakerEvidence(node))
      return;
    auto name = namedSpeaker(node);
    if (!name)
      name = nearbySpeaker(node, ancestors);
    if (name)
      speakers.insert(std::move(*name));
  }
};

// Every tile's names are read once and serve the roster, the search for the
// user's own tile and the ambiguity check.
struct TileReading {
  std::set<std::string> roster;
  std::set<std::string> selfNames;
  bool identityAmbiguous = false;
  IdentitiesSeen seen;

  void visit(const AXNode& tile, Ancestors ancestors) {
    if (!hasTileClass(tile))
      return;
    auto found = names(tile);
    if (anyNode(tile, hasSelfMarker))
      selfNames.insert(found.begin(), found.end());
    const bool outermost = std::none_of(ancestors.begin(), ancestors.end(),
                                        [](const AXNode* above) { return hasTileClass(*above); });
    if (outermost && !identityAmbiguous)
      identityAmbiguous = !seen.add(tile, found);
    roster.merge(found);
  }
};

// The microphone buttons' states; once they contradict each other, nothing
// later can settle it.
struct MicrophoneReading {
  std::optional<bool> muted;
  bool contradictory = false;

  void visit(const AXNode& node) {
    const auto labels = texts(node);
    if (contradictory || labels.count == 0 || !isButton(node))
      return;
    for (std::string_view text : labels) {
      const std::string label = comparable(text);
      std::optional<bool> state;
      if (label.starts_with("turn on microphone") || label.starts_with("unmute microphone")) {
        state = true;
      } else if (label.starts_with("turn off microphone") || label.starts_with("mute microphone")) {
        state = false;
      }
      if (!state)
        continue;
      if (muted && *muted != *state)
        contradictory = true;
      muted = state;
    }
  }
  std::optional<bool> state() const { return contradictory ? std::nullopt : muted; }
};

struct PictureInPictureReading {
  bool found = false;

  void visit(const AXNode& node) {
    if (found)
      return;
    const auto labels = texts(node);
    if (labels.count == 0 || !isButton(node))
      return;
    found = std::find(labels.begin(), labels.end(), MEET_PICTURE_IN_PICTURE_LABEL) != labels.end();
  }
};

std::optional<std::string> onlyName(const std::set<std::string>& selfNames) {
  if (selfNames.size() != 1)
    return std::nullopt;
  return *selfNames.begin();
}

}  // namespace

bool isLiveMeeting(const AXNode& root) {
  if (!root.isComplete)
    return false;
  return anyNode(root, [](const AXNode& node) {
    if (!node.description || hasTextRole(node))
      return false;
    const std::string label = comparable(*node.description);
    return label == "leave call" || label == "call controls";
  });
}

std::set<std::string> activeSpeakers(const AXNode& root) {
  SpeakerReading reading;
  walkTree(root, [&](const AXNode& node, Ancestors ancestors) {
    reading.visit(node, ancestors);
    return WalkStep::descend;
  });
  return std::move(reading.speakers);
}

std::optional<std::string> meetSelfName(const AXNode& root) {
  std::set<std::string> selfNames;
  forEachTile(root, [&](const AXNode& tile) {
    if (!anyNode(tile, hasSelfMarker))
      return;
    auto found = names(tile);
    selfNames.insert(found.begin(), found.end());
  });
  return onlyName(selfNames);
}

std::set<std::string> meetParticipantNames(const AXNode& root) {
  std::set<std::string> roster;
  forEachTile(root, [&](const AXNode& tile) {
    auto found = names(tile);
    roster.insert(found.begin(), found.end());
  });
  return roster;
}

std::optional<bool> localMicrophoneState(const AXNode& root) {
  MicrophoneReading reading;
  walkTree(root, [&](const AXNode& node, auto) {
    reading.visit(node);
    return reading.contradictory ? WalkStep::stop : WalkStep::descend;
  });
  return reading.state();
}

bool meetHasAmbiguousIdentity(const AXNode& root) {
  IdentitiesSeen seen;
  return !walkTree(root, [&](const AXNode& node, auto) {
    if (!hasTileClass(node))
      return WalkStep::descend;
    return seen.add(node, names(node)) ? WalkStep::skipChildren : WalkStep::stop;
  });
}

bool isMeetPictureInPicture(const AXNode& root) {
  PictureInPictureReading reading;
  walkTree(root, [&](const AXNode& node, auto) {
    reading.visit(node);
    return reading.found ? WalkStep::stop : WalkStep::descend;
  });
  return reading.found;
}

MeetAxSnapshot meetAxSnapshot(const AXNode& root, std::string meetingUrl, int64_t tabId) {
  MeetAxSnapshot sample;
  sample.meetingUrl = std::move(meetingUrl);
  sample.tabId = tabId;
  // One walk for every reading: a page holds thousands of nodes.
  SpeakerReading speakers;
  TileReading tiles;
  MicrophoneReading microphone;
  PictureInPictureReading pictureInPicture;
  walkTree(root, [&](const AXNode& node, Ancestors ancestors) {
    speakers.visit(node, ancestors);
    tiles.visit(node, ancestors);
    microphone.visit(node);
    pictureInPicture.visit(node);
    return WalkStep::descend;
  });
  sample.speakers = std::move(speakers.speakers);
  const auto selfName = onlyName(tiles.selfNames);
  std::set<std::string> roster = std::move(tiles.roster);
  roster.insert(sample.speakers.begin(), sample.speakers.end());
  if (selfName)
    roster.insert(*selfName);
  for (const auto& name : roster)
    sample.participants.push_back({tileId(name), name});
  if (auto title = meetPageTitle(root); title && *title != MEET_DEFAULT_PAGE_TITLE) {
    sample.meetingTitle = std::move(title);
  }
  sample.localMicrophoneMuted = microphone.state();
  if (selfName)
    sample.selfTileId = tileId(*selfName);
  sample.identityAmbiguous = tiles.identityAmbiguous;
  sample.pictureInPicture = pictureInPicture.found;
  return sample;
}

}  // namespace rostrel
