// The vdir calendar store: a folder with one subfolder per calendar holding .ics files, plus
// optional `displayname` and `color` files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendry/store/calendar_store.h"
#include "calendry/store/ical_time.h"
#include "calendry/store/recurrence.h"

namespace calendry {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// $VELMO_CALENDAR_DIR, else $XDG_DATA_HOME/calendars, else ~/.local/share/calendars. Empty when
// none of them is set (a relative XDG or HOME value counts as unset): the store is then never
// made in whatever the current folder happens to be.
std::filesystem::path vdirStoreLocation(const EnvironmentLookup& environment);

// Comma-separated addresses, trimmed and lower-cased; empty entries dropped.
std::vector<std::string> parseSelfEmails(std::string_view text);

// "#rrggbb" or "#rrggbbaa" in any case; other text is a colour without an sRGB form.
std::optional<CalendarColor> parseColorFile(std::string_view text);

struct VdirStoreConfig {
  std::filesystem::path root;  // empty: no folder is known
  std::vector<std::string> selfEmails;
  LocalZone local;
  // Receives one line for each calendar file that is skipped or cut short.
  std::function<void(const std::string& line)> warn;
  // Where expanded files are kept between runs; none: every run reads every file.
  std::optional<std::filesystem::path> cacheFolder;
  ExpansionLimits limits;
  // Parsing takes about ten times a file's size in memory; a larger file is skipped with a
  // warning rather than taking the machine's memory.
  size_t maxFileBytes = size_t{32} << 20;
};

class VdirStore final : public CalendarStore {
 public:
  explicit VdirStore(VdirStoreConfig config) : config_(std::move(config)) {}

  // Authorized when the folder can be read, denied when it exists but cannot, not determined
  // when it is missing.
  AuthorizationStatus authorizationStatus() const override;
  // Creates the missing folder (mode 0700); the error says why that failed.
  void requestAccess(AccessCompletion completion) override;
  // Subfolders in name order; writable ones allow modifications. A folder that holds only
  // folders groups calendars (an account of a sync tool): its subfolders count instead, named
  // "<group>/<calendar>".
  std::vector<StoreCalendar> calendars() const override;
  std::vector<StoreEvent> events(Instant start,
                                 Instant end,
                                 const std::vector<StoreCalendar>& calendars) const override;
  void visitEvents(Instant start,
                   Instant end,
                   const std::vector<StoreCalendar>& calendars,
                   const std::function<void(const StoreEvent&)>& visit) const override;

 private:
  void addCalendars(const std::filesystem::path& folder,
                    const std::string& prefix,
                    int depth,
                    std::vector<StoreCalendar>& calendars) const;

  VdirStoreConfig config_;
};

}  // namespace calendry
