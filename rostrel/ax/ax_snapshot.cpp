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
constexpr std::array<Slot, 11> kNativeSlots = {
    kRole,  kTitle,    kDescription, kValue,           kClassList, kDOMIdentifier,
    kFrame, kChildren, kIdentifier,  kRoleDescription, kHelp};
constexpr std::array<Slot, 11> kZoomSlots = {
    kRole,          kIdentifier, kTitle,    kDescription,     kValue, kClassList,
    kDOMIdentifier, kFrame,      kChildren, kRoleDescription, kHelp};

std::span<const Slot> slotsFor(AXReadMode mode) {
  if (mode.zoomNative) {
    return kZoomSlots;
  }
  if (mode.nativeAttributes) {
    return kNativeSlots;
  }
  return kOrdinarySlots;
}

using Remembered = std::array<std::optional<AXValue>, kSlotCount>;

const std::string* textIn(const std::optional<AXValue>& value) {
  return value ? std::get_if<std::string>(&*value) : nullptr;
}

// Moves the text out of a remembered value: each is used once, for one field.
std::optional<std::string> takeText(std::optional<AXValue>& value) {
  auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

// Zoom answers -25200 for a few attributes of healthy elements.
bool zoomTolerates(Slot attribute, const Remembered& values) {
  const std::string* role = textIn(values[kRole]);
  if (attribute == kChildren) {
    const std::string* identifier = textIn(values[kIdentifier]);
    return role && *role == "AXButton" && identifier &&
           identifier->starts_with("ZMMTToolbarContentIdentifier");
  }
  return attribute == kIdentifier && role && *role == "AXUnknown";
}

// Reads the mode's attributes until one fails; fills in what was read.
void readAttributes(AXPlatform& platform,
                    AXElement element,
                    AXSnapshotBudget& budget,
                    AXReadMode mode,
                    Remembered& values) {
  for (Slot slot : slotsFor(mode)) {
    if (platform.uptimeSeconds() >= budget.deadline) {
      budget.isComplete = false;
      return;
    }
    auto result = platform.copyAttribute(element, kSlotNames[slot]);
    if (result.error == ax_error::success && result.value) {
      values[slot] = std::move(result.value);
      continue;
    }
    if (result.error == ax_error::noValue || result.error == ax_error::attributeUnsupported) {
      continue;
    }
    if (mode.zoomNative && result.error == ax_error::failure && zoomTolerates(slot, values)) {
      continue;
    }
    budget.isComplete = false;
    return;
  }
}

// White space as the C locale classifies it, which is the locale we run in:
// space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isWhiteSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The words of `text`, split on white space, with empty pieces dropped.
std::vector<std::string> splitOnWhiteSpace(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    count += !isWhiteSpace(text[i]) && (i == 0 || isWhiteSpace(text[i - 1]));
  }
  std::vector<std::string> classes;
  classes.reserve(count);  // one allocation for the list
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at != end;) {
    if (isWhiteSpace(*at)) {
      ++at;
      continue;
    }
    const char* word = at;
    while (at != end && !isWhiteSpace(*at)) {
      ++at;
    }
    classes.emplace_back(word, at);
  }
  return classes;
}

// As classListFrom, taking the strings out of a value that is no longer needed.
std::vector<std::string> takeClassList(AXValue& value) {
  if (auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    return std::move(*texts);
  }
  const auto* text = std::get_if<std::string>(&value);
  return text ? splitOnWhiteSpace(*text) : std::vector<std::string>{};
}

void fillFields(AXNode& node, Remembered& values) {
  node.title = takeText(values[kTitle]);
  node.description = takeText(values[kDescription]);
  node.roleDescription = takeText(values[kRoleDescription]);
  node.help = takeText(values[kHelp]);
  if (auto& value = values[kValue]) {
    if (const auto* number = std::get_if<double>(&*value)) {
      node.selected = *number != 0;
    } else {
      node.value = takeText(value);
    }
  }
  if (auto& classes = values[kClassList]) {
    node.classes = takeClassList(*classes);
  }
  node.identifier = takeText(values[kDOMIdentifier]);
  if (!node.identifier) {
    node.identifier = takeText(values[kIdentifier]);
  }
  if (const auto& frame = values[kFrame]) {
    const auto* geometry = std::get_if<AXGeometry>(&*frame);
    if (geometry && geometry->typeCode == kAXGeometryRect) {
      node.frame = geometry->rect;
    }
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

// One snapshot in progress. The attribute slots are scratch space shared by
// every element of the walk: each element empties them before its children
// are read, so a deep walk needs no per-element array.
struct Walk {
  AXPlatform& platform;
  AXSnapshotBudget& budget;
  AXReadMode mode;
  Remembered values{};
};

// Takes the remembered children out and empties every slot for the next element.
std::vector<AXElement> releaseSlots(Remembered& values) {
  std::vector<AXElement> children;
  if (auto* elements =
          values[kChildren] ? std::get_if<std::vector<AXElement>>(&*values[kChildren]) : nullptr) {
    children = std::move(*elements);
  }
  for (auto& value : values) {
    value.reset();
  }
  return children;
}

// Reads `element` into `node`, a default node the caller placed where the
// result belongs, so no subtree is ever moved or copied.
void readInto(Walk& walk, AXNode& node, AXElement element, int depth) {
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
  readAttributes(walk.platform, element, budget, walk.mode, walk.values);
  node.role = takeText(walk.values[kRole]);
  if (!node.role) {
    budget.isComplete = false;
  }
  fillFields(node, walk.values);
  const std::vector<AXElement> children = releaseSlots(walk.values);
  if (node.role == "AXButton" && node.identifier == "roster-button") {
    auto content = walk.platform.copyAttribute(element, "AXCustomContent");
    node.customDescriptions = teamsCustomDescriptions(
        walk.platform, content.error == ax_error::success ? content.value : std::nullopt);
  }
  bool childrenComplete = true;
  // Never outgrown, so a child read in place stays put while its siblings follow.
  node.children.reserve(children.size());
  for (AXElement child : children) {
    if (!budget.isComplete) {
      break;
    }
    if (walk.mode.skipPreviouslyVisited && budget.visited.contains(child)) {
      continue;
    }
    AXNode& read = node.children.emplace_back();
    readInto(walk, read, child, depth + 1);
    childrenComplete = childrenComplete && read.isComplete;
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
  return mode.zoomNative ? zoom : mode.nativeAttributes ? native : ordinary;
}

AXNode readAXNode(AXPlatform& platform,
                  AXElement element,
                  AXSnapshotBudget& budget,
                  int depth,
                  AXReadMode mode) {
  AXNode node;
  Walk walk{platform, budget, mode};
  readInto(walk, node, element, depth);
  return node;
}

AXNodePtr takeSnapshot(AXPlatform& platform, AXElement root, AXReadMode mode) {
  AXSnapshotBudget budget(platform.uptimeSeconds());
  auto node = std::make_shared<AXNode>();
  Walk walk{platform, budget, mode};
  readInto(walk, *node, root, 0);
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
  return takeText(result.value);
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

}  // namespace rostrel
