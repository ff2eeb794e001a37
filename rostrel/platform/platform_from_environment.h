// Chooses the platform backend at start-up.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "rostrel/platform/run_loop.h"
#include "rostrel/platform/simulated_world.h"

namespace rostrel {

// The world named by VELMO_AX_WORLD (`worldPath`), started on `loop`; without
// one, an empty world that is not trusted, which is the truth on a system
// without an accessibility interface. A malformed file gives the one
// diagnostic line instead.
std::variant<std::shared_ptr<SimulatedWorld>, std::string> makePlatform(
    std::shared_ptr<RunLoop> loop,
    const char* worldPath);

}  // namespace rostrel
