// calendry: runs one command against the vdir calendar store and prints one JSON document.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "calendry/commands.h"
#include "calendry/store/file_cache.h"
#include "calendry/store/vdir_store.h"

namespace {

constexpr const char* kUsage = R"(usage: calendry <command> [--<option> <value>]...
       calendry --help | --version

Prints the local calendars or events as one JSON document on standard output;
errors go to standard error with exit status 1.

Commands:
  eventkit:status            the calendar store's access state
  eventkit:request-access    ask for access (creates the store folder), then its state
  eventkit:list-calendars    the calendars
  eventkit:list-events       the events overlapping [--from, --to)

Options (eventkit:list-events only):
  --from DATE-TIME           ISO 8601 with a zone, e.g. 2024-03-01T00:00:00Z (required)
  --to DATE-TIME             the same (required)
  --calendar-ids-json JSON   only these calendars, e.g. ["work","home"]

Environment: VELMO_CALENDAR_DIR (the store folder, else $XDG_DATA_HOME/calendars,
else ~/.local/share/calendars), VELMO_CALENDAR_SELF_EMAILS (your addresses, comma-
separated), XDG_CACHE_HOME (the cache's parent folder), TZ (the local zone).
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace calendry;
  // Only as the sole argument, so a command's own arguments are never taken for them.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "calendry " << VELMO_VERSION << "\n";
    return 0;
  }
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
