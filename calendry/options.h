// Reading calendry's command-line options.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendry/store/calendar_store.h"

namespace calendry {

using Options = std::map<std::string, std::string>;

// "--name value" pairs; anything else is skipped, a later name replaces an earlier one.
Options parseOptions(const std::vector<std::string>& arguments);

// Throws HelperError::badArguments when the value is absent or not an ISO 8601 date-time.
Instant parseDate(const std::optional<std::string>& value, const std::string& name);

// A JSON array of identifier strings; absent or anything else means no filter (empty set).
std::set<std::string> parseCalendarIds(const std::optional<std::string>& value);

// The value of an option, when given.
std::optional<std::string> optionValue(const Options& options, const std::string& name);

}  // namespace calendry
