// An immutable snapshot of an accessibility subtree. Parsers take these, so
// they run on recorded or hand-built trees without the platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rostrel/ax/ax_class_list.h"
#include "rostrel/platform/ax_element.h"

namespace rostrel {

struct AXNode {
  std::optional<std::string> role;
  std::optional<std::string> roleDescription;
  std::optional<std::string> help;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;  // "AXValue" when it is text
  std::optional<bool> selected;      // "AXValue" when it is a number
  bool isComplete = true;
  std::vector<std::string> customDescriptions;
  AXClassList classes;
  std::optional<std::string> identifier;
  std::optional<AXRect> frame;
  std::vector<AXNode> children;
  std::optional<AXElement> elementIdentity;  // absent in a refused node

  bool operator==(const AXNode&) const = default;
};

// Snapshots are shared read-only between a poll and whatever keeps its result.
using AXNodePtr = std::shared_ptr<const AXNode>;

}  // namespace rostrel
