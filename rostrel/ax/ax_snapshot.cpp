#include "rostrel/ax/ax_snapshot.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace rostrel {
namespace {

using Remembered = std::vector<std::pair<std::string_view, AXValue>>;

const AXValue* remembered(const Remembered& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) {
      return &value;
    }
  }
  return nullptr;
}

std::optional<std::string> textOf(const AXValue* value) {
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

// Zoom answers -25200 for a few attributes of healthy elements.
bool zoomTolerates(std::string_view attribute, const Remembered& values) {
  auto role = textOf(remembered(values, "AXRole"));
  if (attribute == "AXChildren") {
    auto identifier = textOf(remembered(values, "AXIdentifier"));
    return role == "AXButton" && identifier &&
           identifier->starts_with("ZMMTToolbarContentIdentifier");
  }
  return attribute == "AXIdentifier" && role == "AXUnknown";
}

// Reads the mode's attributes until one fails; returns what was read.
Remembered readAttributes(AXPlatform& platform,
                          AXElement element,
                          AXSnapshotBudget& budget,
                          AXReadMode mode) {
  Remembered values;
  for (auto name : snapshotAttributes(mode)) {
    if (platform.uptimeSeconds() >= budget.deadline) {
      budget.isComplete = false;
      break;
    }
    auto result = platform.copyAttribute(element, name);
    if (result.error == ax_error::success && result.value) {
      values.emplace_back(name, std::move(*result.value));
      continue;
    }
    if (result.error == ax_error::noValue || result.error == ax_error::attributeUnsupported) {
      continue;
    }
    if (mode.zoomNative && result.error == ax_error::failure && zoomTolerates(name, values)) {
      continue;
    }
    budget.isComplete = false;
    break;
  }
  return values;
}

void fillFields(AXNode& node, const Remembered& values) {
  node.title = textOf(remembered(values, "AXTitle"));
  node.description = textOf(remembered(values, "AXDescription"));
  node.roleDescription = textOf(remembered(values, "AXRoleDescription"));
  node.help = textOf(remembered(values, "AXHelp"));
  if (const auto* value = remembered(values, "AXValue")) {
    if (const auto* number = std::get_if<double>(value)) {
      node.selected = *number != 0;
    } else {
      node.value = textOf(value);
    }
  }
  if (const auto* classes = remembered(values, "AXDOMClassList")) {
    node.classes = classListFrom(*classes);
  }
  node.identifier = textOf(remembered(values, "AXDOMIdentifier"));
  if (!node.identifier) {
    node.identifier = textOf(remembered(values, "AXIdentifier"));
  }
  if (const auto* frame = remembered(values, "AXFrame")) {
    const auto* geometry = std::get_if<AXGeometry>(frame);
    if (geometry && geometry->typeCode == kAXGeometryRect) {
      node.frame = geometry->rect;
    }
  }
}

}  // namespace

bool AXSnapshotBudget::enter(AXElement element, int depth, double now, bool skipPreviouslyVisited) {
  bool seen = visited.contains(element);
  if (skipPreviouslyVisited && seen) {
    return false;
  }
  if (isComplete && depth <= maximumDepth && static_cast<int64_t>(visited.size()) < maximumNodes &&
      now < deadline && !seen) {
    visited.insert(element);
    return true;
  }
  isComplete = false;
  return false;
}

const std::vector<std::string_view>& snapshotAttributes(AXReadMode mode) {
  static const std::vector<std::string_view> ordinary = {
      "AXRole",         "AXTitle",         "AXDescription", "AXValue",
      "AXDOMClassList", "AXDOMIdentifier", "AXFrame",       "AXChildren"};
  static const std::vector<std::string_view> native = [] {
    auto list = ordinary;
    list.insert(list.end(), {"AXIdentifier", "AXRoleDescription", "AXHelp"});
    return list;
  }();
  static const std::vector<std::string_view> zoom = {
      "AXRole",     "AXIdentifier",      "AXTitle",         "AXDescription",
      "AXValue",    "AXDOMClassList",    "AXDOMIdentifier", "AXFrame",
      "AXChildren", "AXRoleDescription", "AXHelp"};
  return mode.zoomNative ? zoom : mode.nativeAttributes ? native : ordinary;
}

AXNode readAXNode(AXPlatform& platform,
                  AXElement element,
                  AXSnapshotBudget& budget,
                  int depth,
                  AXReadMode mode) {
  AXNode node;
  bool wasVisited = budget.visited.contains(element);
  if (!budget.enter(element, depth, platform.uptimeSeconds(), mode.skipPreviouslyVisited)) {
    // A skipped repeat is harmless; any other refusal already spoiled the budget.
    node.isComplete = mode.skipPreviouslyVisited && wasVisited ? budget.isComplete : false;
    return node;
  }
  auto values = readAttributes(platform, element, budget, mode);
  node.role = textOf(remembered(values, "AXRole"));
  if (!node.role) {
    budget.isComplete = false;
  }
  fillFields(node, values);
  if (node.role == "AXButton" && node.identifier == "roster-button") {
    auto content = platform.copyAttribute(element, "AXCustomContent");
    node.customDescriptions = teamsCustomDescriptions(
        platform, content.error == ax_error::success ? content.value : std::nullopt);
  }
  const auto* childrenValue = remembered(values, "AXChildren");
  const auto* children =
      childrenValue ? std::get_if<std::vector<AXElement>>(childrenValue) : nullptr;
  bool childrenComplete = true;
  for (auto child : children ? *children : std::vector<AXElement>{}) {
    if (!budget.isComplete) {
      break;
    }
    if (mode.skipPreviouslyVisited && budget.visited.contains(child)) {
      continue;
    }
    node.children.push_back(readAXNode(platform, child, budget, depth + 1, mode));
    childrenComplete = childrenComplete && node.children.back().isComplete;
  }
  if (platform.uptimeSeconds() >= budget.deadline) {
    budget.isComplete = false;
  }
  node.isComplete = budget.isComplete && childrenComplete;
  node.elementIdentity = element;
  return node;
}

AXNodePtr takeSnapshot(AXPlatform& platform, AXElement root, AXReadMode mode) {
  AXSnapshotBudget budget(platform.uptimeSeconds());
  return std::make_shared<const AXNode>(readAXNode(platform, root, budget, 0, mode));
}

std::vector<std::string> classListFrom(const AXValue& value) {
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    return *texts;
  }
  std::vector<std::string> classes;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) {
    return classes;
  }
  std::string current;
  for (char c : *text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) {
        classes.push_back(std::move(current));
        current.clear();
      }
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    classes.push_back(std::move(current));
  }
  return classes;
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
  return textOf(&*result.value);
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
