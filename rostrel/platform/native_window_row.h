// One row of the window server's list of native windows. A key that is
// missing or of the wrong kind is absent here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rostrel/platform/ax_element.h"

namespace rostrel {

struct NativeWindowRow {
  std::optional<int32_t> ownerPid;  // kCGWindowOwnerPID
  std::optional<int64_t> number;    // kCGWindowNumber
  std::optional<std::string> name;  // kCGWindowName (withheld titles are absent)
  std::optional<AXRect> bounds;     // kCGWindowBounds
  std::optional<bool> isOnscreen;   // kCGWindowIsOnscreen
  std::optional<double> alpha;      // kCGWindowAlpha
  std::optional<int64_t> layer;     // kCGWindowLayer
  friend bool operator==(const NativeWindowRow&, const NativeWindowRow&) = default;
};

}  // namespace rostrel
