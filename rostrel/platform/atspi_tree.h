// An application's whole object list in one reply (the accessibility
// Cache's GetItems): role, name, description, states, parent and place among
// the siblings of every object. Reading it replaces four calls per element
// with one call per application; the list carries no object attributes and
// no geometry, so those are still asked element by element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rostrel/platform/atspi_vocabulary.h"

struct DBusMessageIter;

namespace rostrel::atspi {

struct TreeItem {
  ObjectRef ref;
  ObjectRef parent;
  int32_t index = -1;  // place among the parent's children
  int32_t childCount = 0;
  uint32_t role = 0;
  std::string name;
  std::string description;
  uint64_t states = 0;
};

// GetItems' answer, a((so)(so)(so)iiassusau); absent for any other shape.
std::optional<std::vector<TreeItem>> readTreeItems(DBusMessageIter* iter);

// Facts of every listed object, by path: role, name, description, states and
// parent, and the children where the list vouches for them (every one of the
// object's places filled by exactly one listed object). Objects the list
// misses leave their parent's children unknown, to be asked for.
std::unordered_map<std::string, Facts> factsFromTree(std::vector<TreeItem> items);

}  // namespace rostrel::atspi
