#include "calendry/store/vdir_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calendry/store/ical_events.h"
#include "calendry/text.h"

namespace calendry {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == text.npos) {
    return "";
  }
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool canReadFolder(const fs::path& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    return false;
  }
  closedir(folder);
  return true;
}

// Names of the entries of a folder that pass `keep`, sorted; nothing when it cannot be read.
std::vector<std::string> sortedEntries(
    const fs::path& folder,
    const std::function<bool(const fs::directory_entry&)>& keep) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(".") && keep(entry)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

fs::path vdirStoreLocation(const EnvironmentLookup& environment) {
  auto present = [&](const char* name) {
    auto value = environment(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  if (auto folder = present("VELMO_CALENDAR_DIR")) {
    return *folder;
  }
  if (auto data = present("XDG_DATA_HOME")) {
    return fs::path(*data) / "calendars";
  }
  return fs::path(present("HOME").value_or("")) / ".local/share/calendars";
}

std::vector<std::string> parseSelfEmails(std::string_view text) {
  std::vector<std::string> emails;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = std::min(text.find(',', at), text.size());
    std::string email = lowercaseAscii(trimmed(text.substr(at, comma - at)));
    if (!email.empty()) {
      emails.push_back(email);
    }
    at = comma + 1;
  }
  return emails;
}

std::optional<CalendarColor> parseColorFile(std::string_view text) {
  std::string value = trimmed(text);
  if (value.empty()) {
    return std::nullopt;
  }
  if (value.size() != 7 && value.size() != 9) {
    return CalendarColor{};
  }
  std::array<double, 3> components{};
  for (size_t i = 0; i < 3; ++i) {
    int high = hexDigitValue(value[1 + 2 * i]);
    int low = hexDigitValue(value[2 + 2 * i]);
    if (value[0] != '#' || high < 0 || low < 0) {
      return CalendarColor{};
    }
    components[i] = (high * 16 + low) / 255.0;
  }
  if (value.size() == 9 && (hexDigitValue(value[7]) < 0 || hexDigitValue(value[8]) < 0)) {
    return CalendarColor{};
  }
  return CalendarColor{components};
}

AuthorizationStatus VdirStore::authorizationStatus() const {
  struct stat info {};
  if (stat(config_.root.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? AuthorizationStatus::notDetermined
                                               : AuthorizationStatus::denied;
  }
  if (!S_ISDIR(info.st_mode) || !canReadFolder(config_.root)) {
    return AuthorizationStatus::denied;
  }
  return AuthorizationStatus::fullAccess;
}

void VdirStore::requestAccess(AccessCompletion completion) {
  if (authorizationStatus() != AuthorizationStatus::notDetermined) {
    completion("The calendar folder " + config_.root.string() + " cannot be read.");
    return;
  }
  std::error_code error;
  fs::create_directories(config_.root.parent_path(), error);
  if (!error && mkdir(config_.root.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) {
    completion("Cannot create the calendar folder " + config_.root.string() + ": " +
               error.message() + ".");
    return;
  }
  completion(std::nullopt);
}

std::vector<StoreCalendar> VdirStore::calendars() const {
  std::vector<StoreCalendar> calendars;
  auto isFolder = [](const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error);
  };
  for (const std::string& name : sortedEntries(config_.root, isFolder)) {
    fs::path folder = config_.root / name;
    StoreCalendar calendar;
    calendar.identifier = name;
    std::string title = trimmed(readFile(folder / "displayname").value_or(""));
    calendar.title = title.empty() ? name : title;
    if (auto color = readFile(folder / "color")) {
      calendar.color = parseColorFile(*color);
    }
    calendar.allowsContentModifications = access(folder.c_str(), W_OK) == 0;
    calendars.push_back(std::move(calendar));
  }
  return calendars;
}

void VdirStore::readCalendar(const std::string& identifier,
                             Instant start,
                             Instant end,
                             std::vector<StoreEvent>& out) const {
  fs::path folder = config_.root / identifier;
  auto isCalendarFile = [](const fs::directory_entry& entry) {
    std::error_code error;
    return entry.path().extension() == ".ics" && !entry.is_directory(error);
  };
  for (const std::string& name : sortedEntries(folder, isCalendarFile)) {
    fs::path path = folder / name;
    auto text = readFile(path);
    IcalFileContext context{identifier, fs::path(name).stem().string(), config_.selfEmails,
                            config_.local};
    IcalFileEvents file = text ? icalOccurrences(*text, context, start, end)
                               : IcalFileEvents{{}, std::string(std::strerror(errno))};
    if (file.error) {
      config_.warn("calendry: skipping " + path.string() + ": " + *file.error);
      continue;
    }
    std::move(file.occurrences.begin(), file.occurrences.end(), std::back_inserter(out));
  }
}

std::vector<StoreEvent> VdirStore::events(Instant start,
                                          Instant end,
                                          const std::vector<StoreCalendar>& calendars) const {
  std::vector<StoreEvent> found;
  for (const auto& calendar : calendars) {
    readCalendar(calendar.identifier, start, end, found);
  }
  // Files come in name order; order occurrences by time, then keep that order for ties.
  std::stable_sort(found.begin(), found.end(), [](const StoreEvent& a, const StoreEvent& b) {
    return std::tie(a.startDate, a.endDate) < std::tie(b.startDate, b.endDate);
  });
  return found;
}

}  // namespace calendry
