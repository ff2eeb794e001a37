#include "rostrel/ax/manual_accessibility.h"

#include <ostream>

namespace rostrel {

int32_t enableManualAccessibility(AXPlatform& platform,
                                  int32_t pid,
                                  std::string_view who,
                                  std::ostream& err) {
  AXElement app = platform.applicationElement(pid);
  // The read wakes the application's accessibility support; its value is unused.
  platform.copyAttribute(app, "AXRole");
  int32_t error = platform.setAttribute(app, "AXManualAccessibility", AXValue(1.0));
  if (error != ax_error::success && error != ax_error::attributeUnsupported) {
    err << "rostrel: AXManualAccessibility failed for " << who << "pid " << pid << ": " << error
        << "\n";
  }
  return error;
}

}  // namespace rostrel
