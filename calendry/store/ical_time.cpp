#include "calendry/store/ical_time.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

namespace calendry {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

std::string systemZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    return tz[0] == ':' ? tz + 1 : tz;
  }
  std::ifstream file("/etc/timezone");
  std::string name;
  if (std::getline(file, name) && !name.empty()) {
    return name;
  }
  char target[512];
  ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, size_t(length));
    constexpr std::string_view marker = "zoneinfo/";
    if (auto at = path.find(marker); at != path.npos) {
      return path.substr(at + marker.size());
    }
  }
  return "";
}

const icaltimezone* utcZone() {
  return icaltimezone_get_utc_timezone();
}

// Invitations from one large mail system name zones the Windows way ("Eastern Standard Time").
std::string ianaNameOfWindowsZone(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(name), nullptr, id, status);
  std::string result;
  if (U_SUCCESS(status) && !id.isEmpty()) {
    id.toUTF8String(result);
  }
  return result;
}

const icaltimezone* lookUpName(const std::string& name) {
  if (name == "UTC" || name == "Etc/UTC" || name == "Z" || name == "GMT") {
    return utcZone();
  }
  if (name.empty()) {
    return nullptr;
  }
  if (const icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str())) {
    return zone;
  }
  std::string iana = ianaNameOfWindowsZone(name);
  return iana.empty() || iana == name ? nullptr : lookUpName(iana);
}

}  // namespace

const icaltimezone* namedZone(const std::string& name) {
  // The same few names recur in every file of a store.
  static std::mutex mutex;
  static std::map<std::string, const icaltimezone*, std::less<>> known;
  std::lock_guard lock(mutex);
  auto found = known.find(name);
  if (found == known.end()) {
    found = known.emplace(name, lookUpName(name)).first;
  }
  return found->second;
}

LocalZone systemLocalZone() {
  std::string name = systemZoneName();
  const icaltimezone* zone = namedZone(name);
  return {zone, zone ? name : ""};
}

ZoneRegistry::~ZoneRegistry() {
  for (auto& [definition, zone] : zones_) {
    icaltimezone_free(zone, 1);
  }
}

const icaltimezone* ZoneRegistry::defined(icalcomponent* vtimezone) {
  char* text = icalcomponent_as_ical_string_r(vtimezone);
  if (text == nullptr) {
    return nullptr;
  }
  std::string definition(text);
  free(text);
  auto found = zones_.find(definition);
  if (found != zones_.end()) {
    return found->second;
  }
  icaltimezone* zone = icaltimezone_new();
  if (icaltimezone_set_component(zone, icalcomponent_new_clone(vtimezone)) == 0) {
    icaltimezone_free(zone, 1);
    zone = nullptr;
  }
  if (zone != nullptr) {
    zones_.emplace(std::move(definition), zone);
  }
  return zone;
}

FileZones::FileZones(icalcomponent* root, ZoneRegistry& registry) {
  for (icalcomponent* vtimezone = icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT);
       vtimezone != nullptr;
       vtimezone = icalcomponent_get_next_component(root, ICAL_VTIMEZONE_COMPONENT)) {
    icalproperty* tzid = icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY);
    const char* name = tzid ? icalproperty_get_tzid(tzid) : nullptr;
    if (name != nullptr && !own_.contains(name)) {
      if (const icaltimezone* zone = registry.defined(vtimezone)) {
        own_.emplace(name, zone);
      }
    }
  }
}

const icaltimezone* FileZones::find(const char* tzid) const {
  if (auto found = own_.find(std::string_view(tzid)); found != own_.end()) {
    return found->second;
  }
  if (const icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid)) {
    return zone;
  }
  std::string name = tzid;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.starts_with('/')) {
    return namedZone(name);
  }
  // Some producers put their own prefix before the zone name
  // ("/mozilla.org/20050126_1/America/New_York"): the longest known tail names the zone.
  for (size_t slash = 0; slash != name.npos; slash = name.find('/', slash + 1)) {
    if (const icaltimezone* zone = namedZone(name.substr(slash + 1))) {
      return zone;
    }
  }
  return nullptr;
}

WallTime wallTimeOf(icaltimetype value) {
  using namespace std::chrono;
  local_days day{year{value.year} / month(unsigned(value.month)) /
                 std::chrono::day(unsigned(value.day))};
  if (value.is_date) {
    return day;
  }
  return day + hours{value.hour} + minutes{value.minute} + seconds{value.second};
}

ZonedTime zonedTime(icaltimetype value, icalproperty* property, const FileZones& zones) {
  ZonedTime result{wallTimeOf(value), nullptr, value.is_date != 0};
  if (result.isDate) {
    return result;
  }
  if (icaltime_is_utc(value)) {
    result.zone = utcZone();
    return result;
  }
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
  if (name != nullptr) {
    result.zone = zones.find(name);
  }
  return result;
}

seconds utcOffset(const icaltimezone* zone, sys_seconds at) {
  time_t t = at.time_since_epoch().count();
  if (zone == utcZone()) {
    return seconds{0};
  }
  if (zone == nullptr) {
    std::tm parts{};
    localtime_r(&t, &parts);
    return seconds{parts.tm_gmtoff};
  }
  icaltimetype utc = icaltime_from_timet_with_zone(t, 0, utcZone());
  int daylight = 0;
  return seconds{
      icaltimezone_get_utc_offset_of_utc_time(const_cast<icaltimezone*>(zone), &utc, &daylight)};
}

sys_seconds instantOf(WallTime wall, const icaltimezone* zone) {
  sys_seconds asUtc{wall.time_since_epoch()};
  if (zone == utcZone()) {
    return asUtc;
  }
  // Zones change their offset at most once within a day around any time.
  seconds before = utcOffset(zone, asUtc - std::chrono::days{1});
  seconds after = utcOffset(zone, asUtc + std::chrono::days{1});
  sys_seconds early = asUtc - before, late = asUtc - after;
  if (before == after) {
    return early;
  }
  bool earlyHolds = utcOffset(zone, early) == before;
  bool lateHolds = utcOffset(zone, late) == after;
  if (earlyHolds && lateHolds) {
    return std::min(early, late);
  }
  if (lateHolds) {
    return late;
  }
  return early;  // held, or inside the gap: the offset from before the change
}

WallTime wallTimeOf(sys_seconds at, const icaltimezone* zone) {
  return WallTime{(at + utcOffset(zone, at)).time_since_epoch()};
}

Instant toInstant(const ZonedTime& time, const LocalZone& local) {
  return instantOf(time.wall, time.zone ? time.zone : local.zone);
}

}  // namespace calendry
