// Self-check group for the polling cadence, in virtual time.
#include <vector>

#include "rostrel/ax/polling_timer.h"
#include "rostrel/core/self_test.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {

SelfTestGroup pollingCadenceSelfTestGroup() {
  return {"polling-cadence", [](SelfTestContext& t) {
            auto loop = std::make_shared<VirtualRunLoop>(100.0);
            NativeAxPollingTimer timer(loop);
            std::vector<double> polls;
            bool active = false;
            timer.install([&](bool) {
              polls.push_back(loop->uptimeSeconds());
              timer.setActive(active, false);
            });
            timer.setActive(false, false);
            loop->advanceTo(102.0);
            t.expectEqual(polls.size(), size_t{1}, "2 s inside the discovery window");
            loop->advanceTo(131.0);
            t.expectEqual(polls.back(), 130.0, "the window ends at 130");
            loop->advanceTo(160.0);
            t.expectEqual(polls.back(), 160.0, "30 s once the window has expired");
            active = true;
            timer.setActive(true, false);
            size_t before = polls.size();
            loop->advance(0.41);
            t.expectEqual(polls.size(), before + 2, "0.2 s while live");
            timer.isEngaged() ? void() : timer.openDiscoveryWindow();
            t.expectEqual(polls.size(), before + 2, "a hint while live is absorbed");
            timer.stop();
            loop->advance(60);
            timer.openDiscoveryWindow();
            t.expectEqual(polls.size(), before + 2, "stop is final");
          }};
}

}  // namespace rostrel
