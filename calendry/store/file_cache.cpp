#include "calendry/store/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace calendry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MAGIC = "calendry cache 3\n";

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

class Writer {
 public:
  template <typename T>
  void number(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(std::string_view value) {
    number(uint32_t(value.size()));
    bytes_.append(value);
  }
  void optionalText(const std::optional<std::string>& value) {
    number(uint8_t(value.has_value()));
    if (value) {
      text(*value);
    }
  }
  void instant(const std::optional<Instant>& value) {
    number(uint8_t(value.has_value()));
    if (value) {
      number(int64_t(value->time_since_epoch().count()));
    }
  }
  void participant(const StoreParticipant& value) {
    optionalText(value.url);
    optionalText(value.name);
    number(uint8_t(value.status));
    number(uint8_t(value.isCurrentUser));
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Every read checks that the bytes are there; after the first failure everything fails.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T number() {
    T value{};
    if (!take(sizeof value)) {
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_ - sizeof value, sizeof value);
    return value;
  }
  std::string text() {
    auto size = number<uint32_t>();
    return take(size) ? std::string(bytes_.substr(at_ - size, size)) : std::string();
  }
  std::optional<std::string> optionalText() {
    return flag() ? std::optional(text()) : std::nullopt;
  }
  bool flag() {
    auto value = number<uint8_t>();
    ok_ = ok_ && value <= 1;
    return value == 1;
  }
  std::optional<Instant> instant() {
    if (!flag()) {
      return std::nullopt;
    }
    return Instant{std::chrono::milliseconds{number<int64_t>()}};
  }
  template <typename Enum>
  Enum enumeration(int highest) {
    auto value = number<uint8_t>();
    ok_ = ok_ && value <= highest;
    return Enum(value);
  }
  StoreParticipant participant() {
    StoreParticipant value;
    value.url = optionalText();
    value.name = optionalText();
    value.status = enumeration<ParticipantStatus>(int(ParticipantStatus::inProcess));
    value.isCurrentUser = flag();
    return value;
  }
  // A count of items each at least `itemSize` bytes long: more than the rest could hold fails.
  size_t count(size_t itemSize) {
    auto value = number<uint32_t>();
    ok_ = ok_ && value <= (bytes_.size() - at_) / std::max<size_t>(1, itemSize);
    return ok_ ? value : 0;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  bool take(size_t size) {
    ok_ = ok_ && size <= bytes_.size() - at_;
    if (ok_) {
      at_ += size;
    }
    return ok_;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void writeEvent(Writer& out, const StoreEvent& event) {
  out.text(event.calendarIdentifier);
  out.text(event.calendarItemIdentifier);
  for (const auto* value : {&event.calendarItemExternalIdentifier, &event.eventIdentifier,
                            &event.title, &event.location, &event.notes, &event.url}) {
    out.optionalText(*value);
  }
  out.number(uint32_t(event.conferenceTexts.size()));
  for (const auto& text : event.conferenceTexts) {
    out.text(text);
  }
  out.instant(event.lastModifiedDate);
  out.number(uint8_t(event.hasRecurrenceRules));
  out.number(uint8_t(event.status));
  out.number(uint32_t(event.attendees.size()));
  for (const auto& attendee : event.attendees) {
    out.participant(attendee);
  }
  out.number(uint8_t(event.organizer.has_value()));
  if (event.organizer) {
    out.participant(*event.organizer);
  }
  out.number(event.sequence);
  out.instant(event.stampDate);
  out.number(uint8_t(event.replacesOccurrence));
}

StoreEvent readEvent(Reader& in) {
  StoreEvent event;
  event.calendarIdentifier = in.text();
  event.calendarItemIdentifier = in.text();
  for (auto* value : {&event.calendarItemExternalIdentifier, &event.eventIdentifier, &event.title,
                      &event.location, &event.notes, &event.url}) {
    *value = in.optionalText();
  }
  event.conferenceTexts.resize(in.count(4));
  for (auto& text : event.conferenceTexts) {
    text = in.text();
  }
  event.lastModifiedDate = in.instant();
  event.hasRecurrenceRules = in.flag();
  event.status = in.enumeration<EventStatus>(int(EventStatus::canceled));
  event.attendees.resize(in.count(4));
  for (auto& attendee : event.attendees) {
    attendee = in.participant();
  }
  if (in.flag()) {
    event.organizer = in.participant();
  }
  event.sequence = in.number<int64_t>();
  event.stampDate = in.instant();
  event.replacesOccurrence = in.flag();
  return event;
}

int64_t milliseconds(Instant instant) {
  return instant.time_since_epoch().count();
}

Instant fromMilliseconds(int64_t value) {
  return Instant{std::chrono::milliseconds{value}};
}

}  // namespace

std::string CalendarCache::encode(const std::string& name, const CachedFile& entry) {
  Writer out;
  out.text(name);
  const FileIdentity& id = entry.identity;
  out.number(id.device);
  out.number(id.inode);
  out.number(id.size);
  out.number(id.modifiedNanoseconds);
  out.number(milliseconds(entry.coverStart));
  out.number(milliseconds(entry.coverEnd));
  out.optionalText(entry.file.error);
  out.number(uint32_t(entry.file.details.size()));
  for (const auto& event : entry.file.details) {
    writeEvent(out, event);
  }
  out.number(uint32_t(entry.file.occurrences.size()));
  for (const auto& times : entry.file.occurrences) {
    out.number(milliseconds(times.start));
    out.number(milliseconds(times.end));
    out.number(milliseconds(times.occurrence));
    out.number(times.details);
    out.number(uint8_t(times.allDay));
  }
  return std::move(out.bytes());
}

std::optional<std::pair<std::string, CachedFile>> CalendarCache::decode(std::string_view payload) {
  Reader in(payload);
  std::pair<std::string, CachedFile> result;
  auto& [name, entry] = result;
  name = in.text();
  FileIdentity& id = entry.identity;
  id.device = in.number<uint64_t>();
  id.inode = in.number<uint64_t>();
  id.size = in.number<uint64_t>();
  id.modifiedNanoseconds = in.number<int64_t>();
  entry.coverStart = fromMilliseconds(in.number<int64_t>());
  entry.coverEnd = fromMilliseconds(in.number<int64_t>());
  entry.file.error = in.optionalText();
  entry.file.details.resize(in.count(16));
  for (auto& event : entry.file.details) {
    event = readEvent(in);
  }
  entry.file.occurrences.resize(in.count(29));
  for (auto& times : entry.file.occurrences) {
    times.start = fromMilliseconds(in.number<int64_t>());
    times.end = fromMilliseconds(in.number<int64_t>());
    times.occurrence = fromMilliseconds(in.number<int64_t>());
    times.details = in.number<uint32_t>();
    times.allDay = in.flag();
    if (times.details >= entry.file.details.size()) {
      return std::nullopt;
    }
  }
  if (!in.ok() || !in.atEnd() || name.empty()) {
    return std::nullopt;
  }
  return result;
}

CalendarCache::CalendarCache(fs::path cacheFolder,
                             const fs::path& calendarFolder,
                             std::string context) {
  std::string folder = fs::absolute(calendarFolder).lexically_normal().string();
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.cache", (unsigned long long)fnv1a(folder));
  path_ = cacheFolder / name;
  header_ = std::string(MAGIC) + folder + '\n' + context + '\n';
  load();
}

void CalendarCache::load() {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  std::string bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) {
        break;
      }
      got += size_t(n);
    }
    bytes.resize(got);
  }
  close(fd);
  std::string_view rest(bytes);
  if (!rest.starts_with(header_)) {
    return;  // another version or context: rebuilt from the files
  }
  rest.remove_prefix(header_.size());
  // Each entry: its length, its checksum, then the entry itself.
  while (rest.size() >= 16) {
    uint64_t length = 0, checksum = 0;
    std::memcpy(&length, rest.data(), 8);
    std::memcpy(&checksum, rest.data() + 8, 8);
    rest.remove_prefix(16);
    if (length > rest.size()) {
      break;
    }
    std::string_view payload = rest.substr(0, length);
    rest.remove_prefix(length);
    if (fnv1a(payload) != checksum) {
      changed_ = true;
      continue;
    }
    if (auto decoded = decode(payload)) {
      entries_.insert(std::move(*decoded));
    } else {
      changed_ = true;
    }
  }
}

const CachedFile* CalendarCache::find(const std::string& name, const FileIdentity& identity) const {
  auto found = entries_.find(name);
  return found != entries_.end() && found->second.identity == identity ? &found->second : nullptr;
}

void CalendarCache::put(const std::string& name, CachedFile entry) {
  entries_.insert_or_assign(name, std::move(entry));
  changed_ = true;
}

void CalendarCache::keepOnly(const std::vector<std::string>& names) {
  size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& entry) {
    return !std::binary_search(names.begin(), names.end(), entry.first);
  });
  changed_ = changed_ || entries_.size() != before;
}

void CalendarCache::save() const {
  if (!changed_) {
    return;
  }
  // The cache holds calendar contents: its own folders are private to the user.
  fs::path folder = path_.parent_path();
  std::error_code error;
  fs::create_directories(folder.parent_path().parent_path(), error);
  for (const fs::path& own : {folder.parent_path(), folder}) {
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
      return;  // no cache folder: every run reads the files
    }
  }
  std::string temporary = path_.string() + ".XXXXXX";
  int fd = mkstemp(temporary.data());  // created 0600
  if (fd < 0) {
    return;
  }
  std::string bytes = header_;
  for (const auto& [name, entry] : entries_) {
    std::string payload = encode(name, entry);
    uint64_t length = payload.size(), checksum = fnv1a(payload);
    bytes.append(reinterpret_cast<const char*>(&length), 8);
    bytes.append(reinterpret_cast<const char*>(&checksum), 8);
    bytes += payload;
  }
  bool written = true;
  for (size_t at = 0; written && at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    written = n > 0;
    at += written ? size_t(n) : 0;
  }
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
  }
}

std::optional<fs::path> calendarCacheLocation(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  auto absolute = [&](const char* name) -> std::optional<fs::path> {
    auto value = environment(name);
    if (value && !value->empty() && value->front() == '/') {
      return fs::path(*value);
    }
    return std::nullopt;
  };
  if (auto cache = absolute("XDG_CACHE_HOME")) {
    return *cache / "velmo" / "calendry";
  }
  if (auto home = absolute("HOME")) {
    return *home / ".cache" / "velmo" / "calendry";
  }
  return std::nullopt;
}

}  // namespace calendry
