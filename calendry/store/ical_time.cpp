#include "calendry/store/ical_time.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace calendry {

namespace {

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

Instant fromSeconds(time_t seconds) {
  return Instant{std::chrono::seconds{seconds}};
}

Instant fromLibcLocalTime(icaltimetype time) {
  std::tm parts{};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.is_date ? 0 : time.hour;
  parts.tm_min = time.is_date ? 0 : time.minute;
  parts.tm_sec = time.is_date ? 0 : time.second;
  parts.tm_isdst = -1;
  return fromSeconds(std::mktime(&parts));
}

}  // namespace

const icaltimezone* namedZone(const std::string& name) {
  if (name == "UTC" || name == "Etc/UTC" || name == "Z") {
    return icaltimezone_get_utc_timezone();
  }
  if (name.empty()) {
    return nullptr;
  }
  return icaltimezone_get_builtin_timezone(name.c_str());
}

LocalZone systemLocalZone() {
  return {namedZone(systemZoneName())};
}

icaltimetype zonedTime(icaltimetype value, icalproperty* property, icalcomponent* root) {
  if (icaltime_is_utc(value) || value.is_date) {
    return value;
  }
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
  if (name == nullptr) {
    return value;
  }
  const icaltimezone* zone = root ? icalcomponent_get_timezone(root, name) : nullptr;
  if (zone == nullptr) {
    zone = icaltimezone_get_builtin_timezone_from_tzid(name);
  }
  if (zone == nullptr) {
    zone = namedZone(name[0] == '/' ? name + 1 : name);
  }
  value.zone = zone;
  return value;
}

Instant toInstant(icaltimetype time, LocalZone local) {
  if (time.is_date) {
    time.hour = time.minute = time.second = 0;
    time.is_date = 0;
    time.zone = nullptr;
  }
  if (time.zone != nullptr) {
    return fromSeconds(icaltime_as_timet_with_zone(time, time.zone));
  }
  if (local.zone != nullptr) {
    return fromSeconds(icaltime_as_timet_with_zone(time, local.zone));
  }
  return fromLibcLocalTime(time);
}

}  // namespace calendry
