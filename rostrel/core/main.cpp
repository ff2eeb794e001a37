// rostrel: watches meeting applications through accessibility and reports to
// the host's bridge. Two diagnostic switches; everything else is ignored
// silently, since the host may pass arguments of its own and reads standard
// error.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "rostrel/core/bridge_environment.h"
#include "rostrel/core/bridge_messages.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/core/platform_bridge_helper.h"
#include "rostrel/core/platform_setup.h"
#include "rostrel/core/self_test.h"
#include "rostrel/core/watcher_registry.h"
#include "rostrel/core/websocket_client.h"
#include "rostrel/meet/meet_url.h"
#include "rostrel/platform/run_loop.h"

namespace {

struct Switches {
  bool selfTest = false;
  bool check = false;
};

// The switches count anywhere in the argument list.
Switches readSwitches(int argc, char** argv) {
  Switches switches;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    switches.selfTest = switches.selfTest || argument == "--self-test";
    switches.check = switches.check || argument == "--check";
  }
  return switches;
}

int runCheck() {
  // The trust answer comes from the platform backend, asked without prompting.
  if (!rostrel::setUpPlatform(rostrel::makeAsioRunLoop(), std::getenv("VELMO_AX_WORLD"),
                              std::cerr)) {
    return 1;
  }
  auto text = rostrel::encodeJson(rostrel::currentStatus(std::nullopt, "check"));
  std::cout << text.value_or("{}") << "\n";
  return 0;
}

// What the watchers need from the platform (running applications, workspace
// notifications, accessibility) is wired here.
rostrel::WatcherRegistryConfig watcherRegistryConfig(std::shared_ptr<rostrel::RunLoop> loop) {
  auto platform = rostrel::setUpPlatform(loop, std::getenv("VELMO_AX_WORLD"), std::cerr);
  if (!platform) {
    std::exit(1);  // a malformed world file; the line is written
  }
  return rostrel::WatcherRegistryConfig{std::move(loop), {}, std::move(platform)};
}

// Connects to the bridge first, then starts the watchers, and lives on the
// main loop until the host ends the process. The bridge being down delays
// nothing: connection attempts run on the client's own thread.
[[noreturn]] void runNormalMode(rostrel::BridgeEnvironment environment) {
  auto loop = rostrel::makeAsioRunLoop();
  rostrel::PlatformBridgeHelper::Dependencies dependencies{
      loop, std::make_shared<rostrel::WebSocketClient>(), watcherRegistryConfig(loop),
      [](const std::string& url) { return rostrel::normalizedMeetUrl(url); }};
  // Created once and never released: it lives as long as the process.
  static auto helper = rostrel::PlatformBridgeHelper::create(std::move(environment), dependencies);
  helper->start();
  for (;;) {
    loop->run();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Switches switches = readSwitches(argc, argv);
  if (switches.selfTest) {
    return rostrel::runSelfTest(rostrel::allSelfTestGroups(), std::cout, std::cerr);
  }
  if (switches.check) {
    return runCheck();
  }
  auto environment =
      rostrel::readBridgeEnvironment([](const char* name) { return std::getenv(name); });
  if (!environment) {
    std::cerr << rostrel::kMissingBridgeEnvironment;
    return 2;
  }
  // Such an address is retried like any unreachable bridge (the host may not
  // watch rostrel's exit status), but a person starting it by hand is told once.
  if (auto line = rostrel::unreachableBridgeUrlLine(environment->url)) {
    std::cerr << *line;
  }
  runNormalMode(std::move(*environment));
}
