// rostrel: watches meeting applications through accessibility and reports to
// the host's bridge. Two diagnostic switches; everything else is ignored.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "rostrel/core/bridge_environment.h"
#include "rostrel/core/bridge_messages.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/self_test.h"

namespace {

bool hasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) {
      return true;
    }
  }
  return false;
}

int runCheck() {
  auto text = rostrel::encodeJson(rostrel::currentStatus(std::nullopt, "check"));
  std::cout << text.value_or("{}") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (hasArgument(argc, argv, "--self-test")) {
    return rostrel::runSelfTest(rostrel::allSelfTestGroups(), std::cout, std::cerr);
  }
  if (hasArgument(argc, argv, "--check")) {
    return runCheck();
  }
  auto environment = rostrel::readBridgeEnvironment([](const char* name) { return std::getenv(name); });
  if (!environment) {
    std::cerr << rostrel::kMissingBridgeEnvironment;
    return 2;
  }
  std::cerr << "rostrel: normal mode is not available yet in this build\n";
  return 1;
}
