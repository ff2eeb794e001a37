// Tests of a snapshot node's text fields that parsers make on every node.
// Compared as views, the lengths first: most nodes differ in length from what
// is asked, so their bytes are never compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

// Whether a text field holds exactly `text`.
inline bool fieldIs(const std::optional<std::string>& field, std::string_view text) {
  return field && std::string_view(*field) == text;
}

// Conversation text and links: never a tile, a participant name or a
// speaking signal, whatever they read.
inline bool hasTextRole(const AXNode& node) {
  if (!node.role) {
    return false;
  }
  const std::string_view role = *node.role;
  return role == "AXStaticText" || role == "AXTextField" || role == "AXTextArea" ||
         role == "AXLink";
}

}  // namespace rostrel
