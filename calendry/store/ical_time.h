// Turning iCalendar date and date-time values into instants.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

#include "calendry/store/calendar_store.h"

namespace calendry {

// The zone for floating times and all-day dates. `zone` null means the C library's local time
// (the TZ variable or the system setting), used when libical does not know the zone's name.
struct LocalZone {
  const icaltimezone* zone = nullptr;
};

// The process's local zone as libical knows it: TZ, else /etc/timezone, else /etc/localtime.
LocalZone systemLocalZone();
// A named zone ("Europe/Berlin", "UTC"); null when libical does not know it.
const icaltimezone* namedZone(const std::string& name);

// The time of a date or date-time property value with its TZID resolved: first the file's own
// VTIMEZONE, then the system zone database. Without a TZID, floating times keep no zone.
icaltimetype zonedTime(icaltimetype value, icalproperty* property, icalcomponent* root);

// The instant of a zoned time; floating times and dates count in `local`.
Instant toInstant(icaltimetype time, LocalZone local);

}  // namespace calendry
