#include "calendry/store/vdir_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calendry/store/file_cache.h"
#include "calendry/store/ical_events.h"
#include "calendry/store/item_copies.h"
#include "calendry/store/memory_store.h"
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

bool canReadFolder(const fs::path& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    return false;
  }
  closedir(folder);
  return true;
}

// Names of the entries of a folder that pass `keep`, sorted; nothing when it cannot be read,
// with the reason in `error`.
std::vector<std::string> sortedEntries(const fs::path& folder,
                                       const std::function<bool(const fs::directory_entry&)>& keep,
                                       std::error_code& error) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(".") && keep(entry)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sortedEntries(
    const fs::path& folder,
    const std::function<bool(const fs::directory_entry&)>& keep) {
  std::error_code ignored;
  return sortedEntries(folder, keep, ignored);
}

FileIdentity identityOf(const struct stat& info) {
  return {uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(info.st_size),
          int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The whole text of an open regular file of `size` bytes, or why it cannot be read.
std::optional<std::string> readWhole(int fd, off_t size, off_t maxBytes, std::string& error) {
  std::string text;
  if (size > maxBytes) {
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return std::nullopt;
  }
  char buffer[65536];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, off_t(text.size()))) != 0;) {
    if (n < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    text.append(buffer, size_t(n));
    if (off_t(text.size()) > maxBytes) {
      return readWhole(fd, off_t(text.size()), maxBytes, error);  // it grew while read
    }
  }
  return text;
}

// The text of a regular file; anything else (a FIFO, a device) is refused without being opened
// for long, so it cannot block the run. A file rewritten in place while it is read is read again,
// so that a torn text is neither used nor kept under the new version's identity.
std::optional<std::string> readRegularFile(const fs::path& path,
                                           off_t maxBytes,
                                           FileIdentity& identity,
                                           std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::string> text;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else {
    for (int attempt = 0; attempt < 3; ++attempt) {
      identity = identityOf(info);
      text = readWhole(fd, info.st_size, maxBytes, error);
      if (!text || fstat(fd, &info) != 0 || identityOf(info) == identity) {
        break;
      }
    }
  }
  close(fd);
  return text;
}

bool isFolder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);
}

// Sync tools that serve several accounts put each account's calendars in a folder of their own.
// A folder that holds nothing but folders groups calendars; one with any file (events, settings)
// or with nothing at all is a calendar.
bool groupsCalendars(const fs::path& folder) {
  bool folders = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) {
      continue;
    }
    if (!isFolder(entry)) {
      return false;
    }
    folders = true;
  }
  return folders;
}

// How deep calendars may sit below the store folder (a calendar inside an account's folder is at
// depth 2); also what keeps a folder that links to itself from being walked forever.
constexpr int MAX_CALENDAR_DEPTH = 3;

// A calendar's small settings files (displayname, color).
std::optional<std::string> readSettingFile(const fs::path& path) {
  FileIdentity identity;
  std::string error;
  return readRegularFile(path, 65536, identity, error);
}

// A file without occurrences in the range still tells which version of its items it holds: a
// copy moved out of the range outdates an older copy left in it.
std::optional<ExpandedFile> versionsOnly(const std::vector<StoreEvent>& details) {
  ExpandedFile versions;
  for (const StoreEvent& event : details) {
    if (event.calendarItemExternalIdentifier) {
      StoreEvent& version = versions.details.emplace_back();
      version.calendarItemIdentifier = event.calendarItemIdentifier;
      version.calendarItemExternalIdentifier = event.calendarItemExternalIdentifier;
      version.sequence = event.sequence;
      version.stampDate = event.stampDate;
      version.replacesOccurrence = event.replacesOccurrence;
    }
  }
  return versions.details.empty() ? std::nullopt : std::optional(std::move(versions));
}

// Expanded files are kept for a stretch around the asked range, so that nearby queries of later
// runs are answered from the cache.
constexpr auto COVER_BEFORE = std::chrono::days{14};
constexpr auto COVER_AFTER = std::chrono::days{62};

std::string cacheContext(const VdirStoreConfig& config) {
  const char* tz = std::getenv("TZ");
  std::string context =
      "zone=" + (config.local.zone ? config.local.name : "libc:" + std::string(tz ? tz : ""));
  context += ";self=";
  for (const auto& email : config.selfEmails) {
    context += email + ",";
  }
  context += ";limits=" + std::to_string(config.limits.maxOccurrences) + "," +
             std::to_string(config.limits.maxSteps) + "," +
             std::to_string(config.limits.storeOccurrences) + "," +
             std::to_string(config.limits.storeSteps) + "," +
             std::to_string(config.limits.heldOccurrences);
  return context;
}

// The occurrences of one calendar's files that touch a range, file by file.
class CalendarReader {
 public:
  CalendarReader(const VdirStoreConfig& config,
                 ZoneRegistry& zones,
                 ExpansionBudget& budget,
                 Instant start,
                 Instant end)
      : config_(config), zones_(zones), budget_(budget), start_(start), end_(end) {}

  void read(const std::string& identifier, std::vector<ExpandedFile>& out) {
    fs::path folder = config_.root / identifier;
    auto isCalendarFile = [](const fs::directory_entry& entry) {
      return entry.path().extension() == ".ics";
    };
    std::error_code error;
    std::vector<std::string> names = sortedEntries(folder, isCalendarFile, error);
    if (error) {
      config_.warn("calendry: cannot read the calendar folder " + folder.string() + ": " +
                   error.message());
      return;
    }
    std::optional<CalendarCache> cache;
    if (config_.cacheFolder) {
      cache.emplace(*config_.cacheFolder, folder, cacheContext(config_));
    }
    for (const std::string& name : names) {
      if (auto file = occurrencesOf(folder, name, identifier, cache ? &*cache : nullptr)) {
        out.push_back(std::move(*file));
      }
    }
    if (cache) {
      cache->keepOnly(names);
      cache->save();
    }
  }

 private:
  // The file's occurrences in the range; nothing when it has none or cannot be read.
  std::optional<ExpandedFile> occurrencesOf(const fs::path& folder,
                                            const std::string& name,
                                            const std::string& identifier,
                                            CalendarCache* cache) {
    fs::path path = folder / name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      config_.warn("calendry: skipping " + path.string() + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
      if (!S_ISDIR(info.st_mode)) {
        config_.warn("calendry: skipping " + path.string() + ": not a regular file");
      }
      return std::nullopt;
    }
    const CachedFile* cached = cache ? cache->find(name, identityOf(info)) : nullptr;
    ExpandedFile fresh;
    if (cached == nullptr || cached->coverStart > start_ || cached->coverEnd < end_) {
      cached = nullptr;
      fresh = expand(path, name, identifier, cache);
      if (cache != nullptr && !fresh.error && fresh.warnings.empty() && fresh.skipped.empty()) {
        cached = cache->find(name, identityOf(info));
      }
    }
    const ExpandedFile& file = cached ? cached->file : fresh;
    if (file.error) {
      config_.warn("calendry: skipping " + path.string() + ": " + *file.error);
      return std::nullopt;
    }
    for (const auto& reason : file.skipped) {
      config_.warn("calendry: skipping an event of " + path.string() + ": " + reason);
    }
    for (const auto& warning : file.warnings) {
      config_.warn("calendry: cutting " + path.string() + ": " + warning);
    }
    ExpandedFile within;
    for (const auto& times : file.occurrences) {
      if (occursWithin(times.start, times.end, start_, end_)) {
        within.occurrences.push_back(times);
      }
    }
    if (within.occurrences.empty()) {
      return versionsOnly(file.details);
    }
    within.details = cached ? file.details : std::move(fresh.details);
    return within;
  }

  // Reads and expands a file over the stretch the cache keeps, or over the range alone when a
  // series had to be cut (a cut depends on the range, so it is not kept).
  ExpandedFile expand(const fs::path& path,
                      const std::string& name,
                      const std::string& identifier,
                      CalendarCache* cache) {
    FileIdentity identity;
    std::string error;
    auto text = readRegularFile(path, off_t(config_.maxFileBytes), identity, error);
    if (!text) {
      ExpandedFile unreadable;
      unreadable.error = error;
      return unreadable;
    }
    IcalFileContext context{identifier,
                            fs::path(name).stem().string(),
                            config_.selfEmails,
                            config_.local,
                            &zones_,
                            config_.limits,
                            &budget_};
    if (cache == nullptr) {
      return expandIcalFile(*text, context, start_, end_);
    }
    Instant coverStart = start_ - COVER_BEFORE, coverEnd = end_ + COVER_AFTER;
    ExpandedFile file = expandIcalFile(*text, context, coverStart, coverEnd);
    if (!file.warnings.empty()) {
      return expandIcalFile(*text, context, start_, end_);
    }
    if (file.skipped.empty()) {  // so that the events left out are reported on every run
      cache->put(name, {identity, coverStart, coverEnd, file});
    }
    return file;
  }

  const VdirStoreConfig& config_;
  ZoneRegistry& zones_;
  ExpansionBudget& budget_;
  Instant start_, end_;
};

}  // namespace

fs::path vdirStoreLocation(const EnvironmentLookup& environment) {
  auto present = [&](const char* name) {
    auto value = environment(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  if (auto folder = present("VELMO_CALENDAR_DIR")) {
    return *folder;
  }
  if (auto data = present("XDG_DATA_HOME"); data && data->front() == '/') {
    return fs::path(*data) / "calendars";
  }
  auto home = present("HOME");
  if (home && home->front() == '/') {
    return fs::path(*home) / ".local/share/calendars";
  }
  return {};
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
  if (config_.root.empty()) {
    return AuthorizationStatus::notDetermined;
  }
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
  if (config_.root.empty()) {
    completion("No folder for calendars is known: set VELMO_CALENDAR_DIR, XDG_DATA_HOME or HOME.");
    return;
  }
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
  addCalendars(config_.root, "", 1, calendars);
  return calendars;
}

void VdirStore::addCalendars(const fs::path& folder,
                             const std::string& prefix,
                             int depth,
                             std::vector<StoreCalendar>& calendars) const {
  for (const std::string& name : sortedEntries(folder, isFolder)) {
    fs::path path = folder / name;
    std::string identifier = prefix + name;
    if (depth < MAX_CALENDAR_DEPTH && groupsCalendars(path)) {
      addCalendars(path, identifier + "/", depth + 1, calendars);
      continue;
    }
    StoreCalendar calendar;
    calendar.identifier = identifier;
    std::string title = trimmed(readSettingFile(path / "displayname").value_or(""));
    calendar.title = title.empty() ? name : title;
    if (auto color = readSettingFile(path / "color")) {
      calendar.color = parseColorFile(*color);
    }
    calendar.allowsContentModifications = access(path.c_str(), W_OK) == 0;
    calendars.push_back(std::move(calendar));
  }
}

void VdirStore::visitEvents(Instant start,
                            Instant end,
                            const std::vector<StoreCalendar>& calendars,
                            const std::function<void(const StoreEvent&)>& visit) const {
  ZoneRegistry zones;
  ExpansionBudget budget(config_.limits);
  std::vector<ExpandedFile> files;
  for (const auto& calendar : calendars) {
    size_t first = files.size();
    CalendarReader(config_, zones, budget, start, end).read(calendar.identifier, files);
    keepLatestCopies(std::span(files).subspan(first));
  }
  // Only times and indexes are sorted; each complete occurrence exists just while visited.
  struct Entry {
    Instant start, end;
    uint32_t file, occurrence;
  };
  std::vector<Entry> order;
  for (uint32_t f = 0; f < files.size(); ++f) {
    for (uint32_t o = 0; o < files[f].occurrences.size(); ++o) {
      order.push_back({files[f].occurrences[o].start, files[f].occurrences[o].end, f, o});
    }
  }
  // Files come in name order; order occurrences by time, then keep that order for ties.
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
  for (const Entry& entry : order) {
    visit(occurrenceEvent(files[entry.file], files[entry.file].occurrences[entry.occurrence]));
  }
}

std::vector<StoreEvent> VdirStore::events(Instant start,
                                          Instant end,
                                          const std::vector<StoreCalendar>& calendars) const {
  std::vector<StoreEvent> found;
  visitEvents(start, end, calendars, [&](const StoreEvent& event) { found.push_back(event); });
  return found;
}

}  // namespace calendry
