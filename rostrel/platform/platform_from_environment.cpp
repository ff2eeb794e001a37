#include "rostrel/platform/platform_from_environment.h"

namespace rostrel {

std::variant<std::shared_ptr<SimulatedWorld>, std::string> makePlatform(
    std::shared_ptr<RunLoop> loop,
    const char* worldPath) {
  WorldSpec spec;  // empty and untrusted
  if (worldPath && *worldPath) {
    auto loaded = loadWorldFile(worldPath);
    if (auto* error = std::get_if<std::string>(&loaded)) {
      return *error;
    }
    spec = std::move(std::get<WorldSpec>(loaded));
  }
  auto world = std::make_shared<SimulatedWorld>(std::move(loop), std::move(spec));
  world->start();
  return world;
}

}  // namespace rostrel
