// AXNode trees from JSON, for recorded and hand-written page fixtures. Keys are
// the AXNode field names; "frame" is {"x","y","width","height"} and
// "elementIdentity" an element token. Unknown keys and wrong kinds are refused
// so that a typo in a fixture cannot silently drop evidence.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

// Absent, with the reason in *error when given, for malformed input.
std::optional<AXNode> axNodeFromJson(const nlohmann::json& json, std::string* error = nullptr);
std::optional<AXNode> axNodeFromJsonText(std::string_view text, std::string* error = nullptr);
std::optional<AXNode> axNodeFromJsonFile(const std::string& path, std::string* error = nullptr);

// The inverse, writing only fields that differ from a default node.
nlohmann::json axNodeToJson(const AXNode& node);

}  // namespace rostrel
