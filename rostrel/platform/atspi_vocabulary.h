// How the desktop accessibility bus's facts about one element become the
// attribute vocabulary the snapshot reader and the parsers read ("AXRole",
// "AXTitle", "AXDOMClassList", ...). Pure functions over raw facts, so the
// whole mapping is tested without a bus. docs/desktop-accessibility.md
// documents the tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/platform/ax_platform.h"

namespace rostrel::atspi {

// The raw facts one element can be asked for; each is one bus call.
enum Fact : uint32_t {
  kFactRole = 1u << 0,         // Accessible.GetRole
  kFactName = 1u << 1,         // Accessible.Name
  kFactDescription = 1u << 2,  // Accessible.Description
  kFactAttributes = 1u << 3,   // Accessible.GetAttributes (object attributes)
  kFactStates = 1u << 4,       // Accessible.GetState
  kFactExtents = 1u << 5,      // Component.GetExtents, screen coordinates
  kFactChildren = 1u << 6,     // Accessible.GetChildren
  kFactParent = 1u << 7,       // Accessible.Parent
  kFactText = 1u << 8,         // Text.GetText of the whole text
  kFactDocumentUri = 1u << 9,  // Document.GetAttributeValue("URI")
  kFactRoleName = 1u << 10,    // Accessible.GetLocalizedRoleName
};
using FactSet = uint32_t;

// A reference to an object on the bus: the owner's unique name and the path.
struct ObjectRef {
  std::string bus;
  std::string path;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// What was learned about one element; absent means not asked for or failed.
struct Facts {
  FactSet known = 0;
  uint32_t role = 0;
  std::string name;
  std::string description;
  std::map<std::string, std::string> attributes;
  uint64_t states = 0;
  std::optional<AXRect> extents;  // absent when the element has no geometry
  std::vector<ObjectRef> children;
  std::optional<ObjectRef> parent;
  std::optional<std::string> text;  // absent when the element has no text
  std::optional<std::string> documentUri;
  std::string roleName;
};

// The object attributes the mapping reads; the others are not kept.
inline constexpr std::string_view kUsedObjectAttributes[] = {"class", "id", "tag", "name-from"};

// The facts an attribute is computed from, given the role when known
// (some attributes need more facts for some roles). 0 for an attribute the
// backend does not supply.
FactSet factsFor(std::string_view attribute);
FactSet factsFor(std::string_view attribute, uint32_t role);

// The attribute's value from facts that include factsFor(attribute, role).
// Errors: attributeUnsupported when the element has no such attribute,
// noValue when it has one without a value.
AXReadResult attributeFrom(std::string_view attribute, const Facts& facts);

// The role name of the other desktop's vocabulary for a bus role.
std::string_view axRole(uint32_t atspiRole);

// Top-level roles that stand for windows ("AXWindows" lists them).
bool isWindowRole(uint32_t atspiRole);

// State bits, as GetState's two 32-bit words make one 64-bit set.
bool hasState(uint64_t states, uint32_t state);
uint64_t statesFromWords(const std::vector<uint32_t>& words);

// The bus error a call ended with, as the platform's error code.
int32_t errorFromBus(std::string_view errorName);

// The application identity of a process, from its executable path and its
// command line: the bundle identifier of the watched-application table for
// the main process of a Linux build of a supported browser. Helper processes
// (renderers, zygotes: "--type=" on their command line) have none.
struct LinuxBrowser {
  std::string bundleId;
  std::string displayName;
};
std::optional<LinuxBrowser> browserForExecutable(std::string_view executable,
                                                 const std::vector<std::string>& arguments);

}  // namespace rostrel::atspi
