// Bounded, immutable snapshots of accessibility subtrees, and the four
// single-attribute reads the watchers use directly. Reading never fails:
// every problem ends as an incomplete snapshot or an absent value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/ax/ax_element_set.h"
#include "rostrel/ax/ax_node.h"
#include "rostrel/platform/ax_platform.h"

namespace rostrel {

inline constexpr int kSnapshotMaximumNodes = 10000;
inline constexpr int kSnapshotMaximumDepth = 100;
inline constexpr double kSnapshotTimeLimitSeconds = 2.0;
inline constexpr size_t kCustomContentByteLimit = 4096;

// The limits of one snapshot, passed by reference through the walk.
struct AXSnapshotBudget {
  AXElementSet visited;
  bool isComplete = true;
  int maximumNodes = kSnapshotMaximumNodes;
  int maximumDepth = kSnapshotMaximumDepth;
  double deadline = 0;  // seconds of system uptime

  // Defaults, with the deadline 2 s after `uptimeNow`.
  explicit AXSnapshotBudget(double uptimeNow) : deadline(uptimeNow + kSnapshotTimeLimitSeconds) {}

  // The admission test: admits an element once, within the limits. A
  // repeated element is skipped harmlessly when `skipPreviouslyVisited`,
  // otherwise refused like any other breach, which makes the budget incomplete.
  bool enter(AXElement element, int depth, double now, bool skipPreviouslyVisited);
};

// Which attributes a snapshot reads and how repeated elements are treated.
struct AXReadMode {
  bool nativeAttributes = false;
  bool zoomNative = false;
  bool skipPreviouslyVisited = false;
  // Off where no parser reads a frame: a desktop bus then skips one call per element.
  bool frames = true;
};
inline constexpr AXReadMode kPageReadMode{};                                // Teams pages
inline constexpr AXReadMode kMeetPageReadMode{false, false, false, false};  // Meet pages
inline constexpr AXReadMode kZoomWindowReadMode{true, true, true};          // Zoom windows

// The attribute names read for a mode, in order.
const std::vector<std::string_view>& snapshotAttributes(AXReadMode mode);

// Reads `element` and its subtree within `budget` (depth 0 for the root).
AXNode readAXNode(AXPlatform& platform,
                  AXElement element,
                  AXSnapshotBudget& budget,
                  int depth,
                  AXReadMode mode);

// A snapshot of `root` under a fresh default budget.
AXNodePtr takeSnapshot(AXPlatform& platform, AXElement root, AXReadMode mode);

// "AXDOMClassList": an array of texts as is, or a text split on white space.
std::vector<std::string> classListFrom(const AXValue& value);

// The "description" values of archived custom content (at most 4096 bytes);
// empty when the value is not such an archive.
std::vector<std::string> teamsCustomDescriptions(AXPlatform& platform,
                                                 const std::optional<AXValue>& value);

// Single-attribute reads on a live element; every error gives absent/empty.
std::optional<std::string> stringAttribute(AXPlatform& platform,
                                           AXElement element,
                                           std::string_view name);
std::optional<bool> booleanAttribute(AXPlatform& platform,
                                     AXElement element,
                                     std::string_view name);
std::optional<std::string> urlStringAttribute(AXPlatform& platform,
                                              AXElement element,
                                              std::string_view name);
std::vector<AXElement> elementsAttribute(AXPlatform& platform,
                                         AXElement element,
                                         std::string_view name);
// An attribute whose value is one element ("AXParent", "AXWindow", "AXMenuBar").
std::optional<AXElement> elementAttribute(AXPlatform& platform,
                                          AXElement element,
                                          std::string_view name);

}  // namespace rostrel
