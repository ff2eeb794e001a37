// Asks an application (a browser or Teams) to expose its full accessibility
// tree: read "AXRole" of its application element, then set
// "AXManualAccessibility" to true. Failure is reported, never fatal.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "rostrel/platform/ax_platform.h"

namespace rostrel {

// Returns the write's error code. Any error but success and "attribute
// unsupported" is written to `err` as
// "rostrel: AXManualAccessibility failed for <who>pid <pid>: <error>".
// `who` is "" for browsers and "Teams " for Teams.
int32_t enableManualAccessibility(AXPlatform& platform,
                                  int32_t pid,
                                  std::string_view who,
                                  std::ostream& err);

}  // namespace rostrel
