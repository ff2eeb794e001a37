// calendry: runs one command against the vdir calendar store and prints one JSON document.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "calendry/commands.h"
#include "calendry/store/file_cache.h"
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
  config.cacheFolder = calendarCacheLocation(environment);
  VdirStore store(std::move(config));
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A reader that went away is a failed write (exit 1), not a silent death by signal; output
  // goes through the stream's own buffer rather than character by character.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  try {
    return runCommand(arguments, store, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "calendry: " << error.what() << '\n';
    return 1;
  }
}
