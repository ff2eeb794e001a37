#include "rostrel/ax/ax_snapshot.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace rostrel {
namespace {

// Every attribute a snapshot can read has a fixed slot, so what was read is
// kept in an array instead of being looked up by name.
enum Slot : uint8_t {
  kRole,
  kTitle,
  kDescription,
  kValue,
  kClassList,
  kDOMIdentifier,
  kFrame,
  kChildren,
  kIdentifier,
  kRoleDescription,
  kHelp,
  kSlotCount
};

constexpr std::array<std::string_view, kSlotCount> kSlotNames = {
    "AXRole",         "AXTitle",           "AXDescription", "AXValue",
    "AXDOMClassList", "AXDOMIdentifier",   "AXFrame",       "AXChildren",
    "AXIdentifier",   "AXRoleDescription", "AXHelp"};

constexpr std::array<Slot, 8> kOrdinarySlots = {
    kRole, kTitle, kDescription, kValue, kClassList, kDOMIdentifier, kFrame, kChildren};
constexpr std::array<Slot, 7> kFramelessSlots = {kRole,      kTitle,         kDescription, kValue,
                                                 kClassList, kDOMIdentifier, kChildren};
constexpr std::array<Slot, 11> kNativeSlots = {
    kRole,  kTitle,    kDescription, kValue,           kClassList, kDOMIdentifier,
    kFrame, kChildren, kIdentifier,  kRoleDescription, kHelp};
constexpr std::array<Slot, 11> kZoomSlots = {
    kRole,          kIdentifier, kTitle,    kDescription,     kValue, kClassList,
    kDOMIdentifier, kFrame,      kChildren, kRoleDescription, kHelp};

template <size_t N>
constexpr std::array<std::string_view, N> namesOf(const std::array<Slot, N>& slots) {
  std::array<std::string_view, N> names{};
  for (size_t i = 0; i < N; ++i) {
    names[i] = kSlotNames[slots[i]];
  }
  return names;
}
constexpr auto kOrdinaryNames = namesOf(kOrdinarySlots);
constexpr auto kFramelessNames = namesOf(kFramelessSlots);
constexpr auto kNativeNames = namesOf(kNativeSlots);
constexpr auto kZoomNames = namesOf(kZoomSlots);

std::span<const Slot> slotsFor(AXReadMode mode) {
  if (mode.zoomNative) {
    return kZoomSlots;
  }
  if (mode.nativeAttributes) {
    return kNativeSlots;
  }
  return mode.frames ? std::span<const Slot>(kOrdinarySlots) : kFramelessSlots;
}

// The same list as names, for the platform's batched calls.
std::span<const std::string_view> namesFor(AXReadMode mode) {
  if (mode.zoomNative) {
    return kZoomNames;
  }
  if (mode.nativeAttributes) {
    return kNativeNames;
  }
  return mode.frames ? std::span<const std::string_view>(kOrdinaryNames) : kFramelessNames;
}

// Children are read in pages of this many: one round trip each, and a bound on
// what one pending page holds at every level of the walk.
constexpr size_t kChildrenPerRead = 128;

// Moves the text out of a value that is read once, for one field.
std::optional<std::string> takeText(AXValue& value) {
  auto* text = std::get_if<std::string>(&value);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

// As takeText, straight into the (still empty) field.
void keepText(std::optional<std::string>& field, AXValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) {
    field.emplace(std::move(*text));
  }
}

// What an element's reads yield beyond the node's own fields: the native
// identifier (the page's own, kept in the node, wins over it) and whether
// there are children to read.
struct ReadExtras {
  std::optional<std::string> nativeIdentifier;
  bool hasDOMIdentifier = false;
  bool hasChildren = false;
};

// Zoom answers -25200 for a few attributes of healthy elements.
bool zoomTolerates(Slot attribute, const AXNode& node, const ReadExtras& extras) {
  const auto& role = node.role;
  if (attribute == kChildren) {
    const auto& identifier = extras.nativeIdentifier;
    return role == "AXButton" && identifier &&
           identifier->starts_with("ZMMTToolbarContentIdentifier");
  }
  return attribute == kIdentifier && role == "AXUnknown";
}

// The words of `text`, split on white space, with empty pieces dropped.
std::vector<std::string> splitOnWhiteSpace(std::string_view text) {
  return AXClassList::fromText(std::string(text)).words();
}

// Puts one successfully read value where the field table says. Every
// attribute is read at most once per element, so nothing is overwritten.
[[gnu::always_inline]] inline void keepValue(Slot slot,
                                             AXValue& value,
                                             AXNode& node,
                                             ReadExtras& extras) {
  switch (slot) {
    case kRole:
      keepText(node.role, value);
      break;
    case kTitle:
      keepText(node.title, value);
      break;
    case kDescription:
      keepText(node.description, value);
      break;
    case kValue:
      if (const auto* number = std::get_if<double>(&value)) {
        node.selected = *number != 0;
      } else {
        keepText(node.value, value);
      }
      break;
    case kClassList:
      // A text is kept as it is (split when read), an array of texts word for word.
      if (auto* text = std::get_if<std::string>(&value)) {
        node.classes.assignText(std::move(*text));
      } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
        node.classes = AXClassList(*texts);
      }
      break;
    case kDOMIdentifier:
      if (auto* text = std::get_if<std::string>(&value)) {
        node.identifier = std::move(*text);
        extras.hasDOMIdentifier = true;
      }
      break;
    case kFrame:
      if (const auto* geometry = std::get_if<AXGeometry>(&value);
          geometry && geometry->typeCode == kAXGeometryRect) {
        node.frame = geometry->rect;
      }
      break;
    case kChildren:
      // Only whether there are children matters; the pages read them. The
      // list itself may be huge, so it goes before the walk descends.
      if (auto* children = std::get_if<std::vector<AXElement>>(&value)) {
        extras.hasChildren = !children->empty();
        std::vector<AXElement>().swap(*children);
      }
      break;
    case kIdentifier:
      keepText(extras.nativeIdentifier, value);
      break;
    case kRoleDescription:
      keepText(node.roleDescription, value);
      break;
    case kHelp:
      keepText(node.help, value);
      break;
    case kSlotCount:
      break;
  }
}

// Keeps one result; false when it failed in a way that spoils the snapshot.
// Inlined with a constant slot, the switch in keepValue folds away.
[[gnu::always_inline]] inline bool keepResult(Slot slot,
                                              AXReadResult& result,
                                              bool zoomNative,
                                              AXNode& node,
                                              ReadExtras& extras) {
  if (result.error == ax_error::success && result.value) {
    keepValue(slot, *result.value, node, extras);
    return true;
  }
  if (result.error == ax_error::noValue || result.error == ax_error::attributeUnsupported) {
    return true;
  }
  return zoomNative && result.error == ax_error::failure && zoomTolerates(slot, node, extras);
}

// Keeps a row of results read for `kSlots`, in order, until one failed. A full
// row, the usual case, is kept in straight-line code, one step per slot.
template <const auto& kSlots>
bool keepRow(std::span<AXReadResult> results, bool zoomNative, AXNode& node, ReadExtras& extras) {
  if (results.size() < kSlots.size()) {
    for (size_t i = 0; i < results.size(); ++i) {
      if (!keepResult(kSlots[i], results[i], zoomNative, node, extras)) {
        return false;
      }
    }
    return false;  // a backend that answered fewer than asked
  }
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (keepResult(kSlots[I], results[I], zoomNative, node, extras) && ...);
  }
  (std::make_index_sequence<kSlots.size()>());
}

// Keeps the mode's attributes, in order, until one failed. The values were
// read in one batch, so what follows a failure is read but not kept, as if
// reading had stopped there.
void keepAttributes(std::span<AXReadResult> results,
                    AXSnapshotBudget& budget,
                    AXReadMode mode,
                    AXNode& node,
                    ReadExtras& extras) {
  const bool zoom = mode.zoomNative;
  const bool kept = zoom                    ? keepRow<kZoomSlots>(results, zoom, node, extras)
                    : mode.nativeAttributes ? keepRow<kNativeSlots>(results, zoom, node, extras)
                    : mode.frames           ? keepRow<kOrdinarySlots>(results, zoom, node, extras)
                                            : keepRow<kFramelessSlots>(results, zoom, node, extras);
  if (!kept) {
    budget.isComplete = false;
  }
}

enum class Admission { admitted, skipped, refused };

// The admission test with its outcome spelled out. One hash lookup when the
// element is admitted: inserting tells whether it was there already.
Admission admit(AXSnapshotBudget& budget,
                AXElement element,
                int depth,
                double now,
                bool skipPreviouslyVisited) {
  if (budget.isComplete && depth <= budget.maximumDepth &&
      static_cast<int64_t>(budget.visited.size()) < budget.maximumNodes && now < budget.deadline) {
    if (budget.visited.insert(element)) {
      return Admission::admitted;
    }
    if (skipPreviouslyVisited) {
      return Admission::skipped;
    }
  } else if (skipPreviouslyVisited && budget.visited.contains(element)) {
    return Admission::skipped;
  }
  budget.isComplete = false;
  return Admission::refused;
}

// One snapshot in progress.
struct Walk {
  AXPlatform& platform;
  AXSnapshotBudget& budget;
  AXReadMode mode;
};

void readInto(Walk& walk,
              AXNode& node,
              AXElement element,
              int depth,
              std::span<AXReadResult> prefetched);

// Reads the children of an admitted element, a page of them per round trip,
// each page bringing the children's own attributes. A page never asks for
// more children than the budget can still admit (plus the one it refuses), so
// an element reporting a huge child count costs no more than the budget.
// Returns whether every child read is complete.
bool readChildren(Walk& walk, AXNode& node, AXElement element, int depth) {
  AXSnapshotBudget& budget = walk.budget;
  bool complete = true;
  size_t first = 0;
  while (budget.isComplete) {
    if (walk.platform.uptimeSeconds() >= budget.deadline) {
      // Where the next child would have been refused for time.
      budget.isComplete = false;
      node.children.emplace_back().isComplete = false;
      return false;
    }
    const size_t admissible =
        depth + 1 > budget.maximumDepth
            ? 0
            : static_cast<size_t>(std::max<int64_t>(
                  0, budget.maximumNodes - static_cast<int64_t>(budget.visited.size())));
    const size_t page = std::min(kChildrenPerRead, admissible + 1);
    AXChildrenRead read =
        walk.platform.copyChildrenAttributes(element, namesFor(walk.mode), first, page);
    if (read.error != ax_error::success) {
      // The list was read a moment ago; failing now means the element changed.
      budget.isComplete = false;
      return false;
    }
    if (first == 0) {
      // Most elements have one page of children; a longer list grows the
      // usual way, so what is reserved never outruns what is read.
      node.children.reserve(read.children.size());
    }
    const size_t width = namesFor(walk.mode).size();
    for (size_t i = 0; i < read.children.size(); ++i) {
      if (!budget.isComplete) {
        break;
      }
      const AXElement child = read.children[i];
      if (walk.mode.skipPreviouslyVisited && budget.visited.contains(child)) {
        continue;
      }
      // Read in place; growing the list later moves finished siblings only.
      AXNode& childNode = node.children.emplace_back();
      readInto(walk, childNode, child, depth + 1, read.attributesOf(i, width));
      complete = complete && childNode.isComplete;
    }
    if (read.children.size() < page) {
      break;
    }
    first += read.children.size();
  }
  return complete;
}

// Reads `element` into `node`, a default node the caller placed where the
// result belongs, so no subtree is ever moved or copied. `prefetched` holds
// the element's attributes when its parent's page brought them.
void readInto(Walk& walk,
              AXNode& node,
              AXElement element,
              int depth,
              std::span<AXReadResult> prefetched) {
  AXSnapshotBudget& budget = walk.budget;
  switch (admit(budget, element, depth, walk.platform.uptimeSeconds(),
                walk.mode.skipPreviouslyVisited)) {
    case Admission::skipped:  // harmless
      node.isComplete = budget.isComplete;
      return;
    case Admission::refused:  // the budget is already spoiled
      node.isComplete = false;
      return;
    case Admission::admitted:
      break;
  }
  ReadExtras extras;
  if (!prefetched.empty()) {
    keepAttributes(prefetched, budget, walk.mode, node, extras);
  } else {
    std::vector<AXReadResult> own = walk.platform.copyAttributes(element, namesFor(walk.mode));
    keepAttributes(own, budget, walk.mode, node, extras);
  }
  if (!node.role) {
    budget.isComplete = false;
  }
  if (!extras.hasDOMIdentifier) {
    node.identifier = std::move(extras.nativeIdentifier);
  }
  // Most nodes have no identifier, which settles it before the role.
  if (node.identifier == "roster-button" && node.role == "AXButton") {
    auto content = walk.platform.copyAttribute(element, "AXCustomContent");
    node.customDescriptions = teamsCustomDescriptions(
        walk.platform, content.error == ax_error::success ? content.value : std::nullopt);
  }
  bool childrenComplete = true;
  if (extras.hasChildren && budget.isComplete) {
    childrenComplete = readChildren(walk, node, element, depth);
  }
  if (walk.platform.uptimeSeconds() >= budget.deadline) {
    budget.isComplete = false;
  }
  node.isComplete = budget.isComplete && childrenComplete;
  node.elementIdentity = element;
}

}  // namespace

bool AXSnapshotBudget::enter(AXElement element, int depth, double now, bool skipPreviouslyVisited) {
  return admit(*this, element, depth, now, skipPreviouslyVisited) == Admission::admitted;
}

const std::vector<std::string_view>& snapshotAttributes(AXReadMode mode) {
  static const auto names = [](std::span<const Slot> slots) {
    std::vector<std::string_view> list;
    for (Slot slot : slots) {
      list.push_back(kSlotNames[slot]);
    }
    return list;
  };
  static const std::vector<std::string_view> ordinary = names(slotsFor(kPageReadMode));
  static const std::vector<std::string_view> native = names(slotsFor({true, false, false}));
  static const std::vector<std::string_view> zoom = names(slotsFor(kZoomWindowReadMode));
  static const std::vector<std::string_view> frameless = names(slotsFor(kMeetPageReadMode));
  if (mode.zoomNative) {
    return zoom;
  }
  return mode.nativeAttributes ? native : mode.frames ? ordinary : frameless;
}

AXNode readAXNode(AXPlatform& platform,
                  AXElement element,
                  AXSnapshotBudget& budget,
                  int depth,
                  AXReadMode mode) {
  AXNode node;
  Walk walk{platform, budget, mode};
  readInto(walk, node, element, depth, {});
  return node;
}

AXNodePtr takeSnapshot(AXPlatform& platform, AXElement root, AXReadMode mode) {
  AXSnapshotBudget budget(platform.uptimeSeconds());
  auto node = std::make_shared<AXNode>();
  Walk walk{platform, budget, mode};
  readInto(walk, *node, root, 0, {});
  return node;
}

std::vector<std::string> classListFrom(const AXValue& value) {
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    return *texts;
  }
  const auto* text = std::get_if<std::string>(&value);
  return text ? splitOnWhiteSpace(*text) : std::vector<std::string>{};
}

std::vector<std::string> teamsCustomDescriptions(AXPlatform& platform,
                                                 const std::optional<AXValue>& value) {
  std::vector<std::string> descriptions;
  const auto* data = value ? std::get_if<AXData>(&*value) : nullptr;
  if (!data || data->bytes.size() > kCustomContentByteLimit) {
    return descriptions;
  }
  auto entries = platform.decodeCustomContent(*data);
  for (const auto& entry : entries ? *entries : std::vector<AXCustomContentEntry>{}) {
    std::string label = entry.label;
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (label == "description") {
      descriptions.push_back(entry.value);
    }
  }
  return descriptions;
}

std::optional<std::string> stringAttribute(AXPlatform& platform,
                                           AXElement element,
                                           std::string_view name) {
  auto result = platform.copyAttribute(element, name);
  if (result.error != ax_error::success || !result.value) {
    return std::nullopt;
  }
  return takeText(*result.value);
}

std::optional<bool> booleanAttribute(AXPlatform& platform,
                                     AXElement element,
                                     std::string_view name) {
  auto result = platform.copyAttribute(element, name);
  const auto* number = result.error == ax_error::success && result.value
                           ? std::get_if<double>(&*result.value)
                           : nullptr;
  return number ? std::optional(*number != 0) : std::nullopt;
}

std::optional<std::string> urlStringAttribute(AXPlatform& platform,
                                              AXElement element,
                                              std::string_view name) {
  if (auto text = stringAttribute(platform, element, name)) {
    return text;
  }
  // The system hands out URLs as their own kind; a second read asks for it.
  auto result = platform.copyAttribute(element, name);
  const auto* url = result.error == ax_error::success && result.value
                        ? std::get_if<AXUrl>(&*result.value)
                        : nullptr;
  return url ? std::optional(url->absoluteString) : std::nullopt;
}

std::vector<AXElement> elementsAttribute(AXPlatform& platform,
                                         AXElement element,
                                         std::string_view name) {
  auto result = platform.copyAttribute(element, name);
  const auto* elements = result.error == ax_error::success && result.value
                             ? std::get_if<std::vector<AXElement>>(&*result.value)
                             : nullptr;
  return elements ? *elements : std::vector<AXElement>{};
}

std::optional<AXElement> elementAttribute(AXPlatform& platform,
                                          AXElement element,
                                          std::string_view name) {
  auto result = platform.copyAttribute(element, name);
  const auto* found = result.error == ax_error::success && result.value
                          ? std::get_if<AXElement>(&*result.value)
                          : nullptr;
  return found ? std::optional(*found) : std::nullopt;
}

}  // namespace rostrel
