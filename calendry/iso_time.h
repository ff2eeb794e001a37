// ISO 8601 internet date-times: how calendry writes every date and reads its range ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calendry/store/calendar_store.h"

namespace calendry {

// UTC with milliseconds and the suffix Z, e.g. 2024-05-06T07:08:09.010Z.
std::string isoString(Instant instant);

enum class FractionalSeconds { required, refused };

// A full date-time with a zone ("Z" or "+hh:mm"/"-hh:mm"). With `required` the seconds must
// carry a fraction, with `refused` they must not; a date alone or a time without a zone fails.
std::optional<Instant> parseIsoDateTime(std::string_view text, FractionalSeconds fraction);

}  // namespace calendry
