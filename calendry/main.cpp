// calendry: runs one command against the vdir calendar store and prints one JSON document.
#include <cstdlib>
#include <iostream>

#include "calendry/commands.h"
#include "calendry/store/vdir_store.h"

int main(int argc, char** argv) {
  using namespace calendry;
  auto environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  VdirStoreConfig config;
  config.root = vdirStoreLocation(environment);
  config.selfEmails = parseSelfEmails(environment("VELMO_CALENDAR_SELF_EMAILS").value_or(""));
  config.local = systemLocalZone();
  config.warn = [](const std::string& line) { std::cerr << line << '\n'; };
  VdirStore store(std::move(config));
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return runCommand(arguments, store, std::cout, std::cerr);
}
