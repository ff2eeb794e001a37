// The simulated browsers the Meet tests run on, from rostrel/meet/tests/worlds.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel::meet_test {

inline constexpr int32_t kBrowserPid = 4242;

inline std::string readWorldFile(const std::string& name) {
  std::ifstream in(std::string(VELMO_SOURCE_DIR) + "/rostrel/meet/tests/worlds/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A started world on its own virtual loop.
struct MeetWorld {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  std::shared_ptr<SimulatedWorld> world;

  explicit MeetWorld(const std::string& name)
      : world(SimulatedWorld::fromJson(loop, readWorldFile(name))) {
    world->start();
  }
  AXElement operator[](const std::string& id) const { return world->element(id); }
};

}  // namespace rostrel::meet_test
