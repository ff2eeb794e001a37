#include "rostrel/core/self_test.h"

#include <exception>
#include <ostream>

#include "rostrel/core/constants.h"

namespace rostrel {

int runSelfTest(const std::vector<SelfTestGroup>& groups, std::ostream& out, std::ostream& err) {
  accessibilityTrustedForSelfTest = true;
  for (const auto& group : groups) {
    SelfTestContext context;
    try {
      group.run(context);
    } catch (const SelfTestFailure& failure) {
      err << "rostrel self-test failed: " << group.name << ": " << failure.description << "\n";
      return 1;
    } catch (const std::exception& e) {
      err << "rostrel self-test failed: " << group.name << ": " << e.what() << "\n";
      return 1;
    }
    out << "self-test " << group.name << ": ok (" << context.checks() << " checks)\n";
  }
  return 0;
}

}  // namespace rostrel
