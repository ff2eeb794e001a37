#include "rostrel/platform/atspi_tree.h"

#include <dbus/dbus.h>

#include "rostrel/platform/dbus_link.h"

namespace rostrel::atspi {
namespace {

// Steps over one field of an item, which must have the given type.
bool next(DBusMessageIter* fields, int type) {
  return dbus_message_iter_next(fields) && dbus_message_iter_get_arg_type(fields) == type;
}

std::optional<ObjectRef> objectIn(DBusMessageIter* fields) {
  auto object = dbus_args::readObject(fields);
  return object ? std::optional(ObjectRef{std::move(object->first), std::move(object->second)})
                : std::nullopt;
}

template <class T>
T basic(DBusMessageIter* fields) {
  T value{};
  dbus_message_iter_get_basic(fields, &value);
  return value;
}

std::optional<TreeItem> itemAt(DBusMessageIter* item) {
  DBusMessageIter fields;
  dbus_message_iter_recurse(item, &fields);
  TreeItem out;
  auto ref = objectIn(&fields);
  if (!ref || !dbus_message_iter_next(&fields)) {  // then the application, not needed
    return std::nullopt;
  }
  auto parent = next(&fields, DBUS_TYPE_STRUCT) ? objectIn(&fields) : std::nullopt;
  if (!parent || !next(&fields, DBUS_TYPE_INT32)) {
    return std::nullopt;
  }
  out.ref = std::move(*ref);
  out.parent = std::move(*parent);
  out.index = basic<dbus_int32_t>(&fields);
  if (!next(&fields, DBUS_TYPE_INT32)) {
    return std::nullopt;
  }
  out.childCount = basic<dbus_int32_t>(&fields);
  if (!next(&fields, DBUS_TYPE_ARRAY) || !next(&fields, DBUS_TYPE_STRING)) {  // interfaces
    return std::nullopt;
  }
  out.name = basic<const char*>(&fields);
  if (!next(&fields, DBUS_TYPE_UINT32)) {
    return std::nullopt;
  }
  out.role = basic<dbus_uint32_t>(&fields);
  if (!next(&fields, DBUS_TYPE_STRING)) {
    return std::nullopt;
  }
  out.description = basic<const char*>(&fields);
  if (!next(&fields, DBUS_TYPE_ARRAY)) {
    return std::nullopt;
  }
  auto words = dbus_args::readUint32s(&fields);
  if (!words) {
    return std::nullopt;
  }
  out.states = statesFromWords(*words);
  return out;
}

}  // namespace

std::optional<std::vector<TreeItem>> readTreeItems(DBusMessageIter* iter) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  std::vector<TreeItem> items;
  DBusMessageIter each;
  dbus_message_iter_recurse(iter, &each);
  while (dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_STRUCT) {
    auto item = itemAt(&each);
    if (!item) {
      return std::nullopt;
    }
    items.push_back(std::move(*item));
    dbus_message_iter_next(&each);
  }
  return items;
}

std::unordered_map<std::string, Facts> factsFromTree(std::vector<TreeItem> items) {
  std::unordered_map<std::string, Facts> facts;
  facts.reserve(items.size());
  // Places among the siblings, filled as the children report them.
  std::unordered_map<std::string, std::vector<std::optional<ObjectRef>>> places;
  std::unordered_map<std::string, bool> spoiled;  // a place claimed twice or out of range
  for (const TreeItem& item : items) {
    if (item.childCount >= 0) {
      places[item.ref.path].resize(static_cast<size_t>(item.childCount));
    }
  }
  for (TreeItem& item : items) {
    if (auto parent = places.find(item.parent.path);
        parent != places.end() && item.parent.bus == item.ref.bus) {
      auto& slots = parent->second;
      if (item.index < 0 || static_cast<size_t>(item.index) >= slots.size() ||
          slots[static_cast<size_t>(item.index)]) {
        spoiled[item.parent.path] = true;
      } else {
        slots[static_cast<size_t>(item.index)] = item.ref;
      }
    }
    Facts& f = facts[item.ref.path];
    f.known = kFactRole | kFactName | kFactDescription | kFactStates | kFactParent;
    f.role = item.role;
    f.name = std::move(item.name);
    f.description = std::move(item.description);
    f.states = item.states;
    f.parent = std::move(item.parent);
  }
  for (auto& [path, slots] : places) {
    if (spoiled.count(path) != 0) {
      continue;
    }
    std::vector<ObjectRef> children;
    children.reserve(slots.size());
    for (auto& slot : slots) {
      if (!slot) {
        break;
      }
      children.push_back(std::move(*slot));
    }
    if (children.size() == slots.size()) {
      Facts& f = facts[path];
      f.children = std::move(children);
      f.known |= kFactChildren;
    }
  }
  return facts;
}

}  // namespace rostrel::atspi
