// calendry's commands: one per run, one JSON document on standard output.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calendry/store/calendar_store.h"

namespace calendry {

std::string accessStatusString(const CalendarStore& store);
// Throws HelperError::notAuthorized unless the store grants access.
void ensureAuthorized(const CalendarStore& store);
// Asks for access unless granted already, waiting for the store's answer; prints the outcome.
void requestAccess(CalendarStore& store, std::ostream& out);
// Compact, keys sorted in every object, then a newline.
void printJson(const nlohmann::json& value, std::ostream& out);

// Runs the command in `arguments` (those after the program name). Returns the exit status; on
// failure prints the error's description to `err` and nothing to `out`.
int runCommand(const std::vector<std::string>& arguments,
               CalendarStore& store,
               std::ostream& out,
               std::ostream& err);

}  // namespace calendry
