#include "calendry/options.h"

#include <nlohmann/json.hpp>

#include "calendry/helper_error.h"
#include "calendry/iso_time.h"

namespace calendry {

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  size_t at = 0;
  while (at < arguments.size()) {
    const std::string& argument = arguments[at];
    if (argument.starts_with("--") && at + 1 < arguments.size()) {
      options[argument.substr(2)] = arguments[at + 1];
      at += 2;
    } else {
      at += 1;
    }
  }
  return options;
}

Instant parseDate(const std::optional<std::string>& value, const std::string& name) {
  if (!value) {
    throw HelperError::badArguments("Missing --" + name + ".");
  }
  if (auto instant = parseIsoDateTime(*value, FractionalSeconds::required)) {
    return *instant;
  }
  if (auto instant = parseIsoDateTime(*value, FractionalSeconds::refused)) {
    return *instant;
  }
  throw HelperError::badArguments("Invalid --" + name + " ISO date.");
}

std::set<std::string> parseCalendarIds(const std::optional<std::string>& value) {
  if (!value) {
    return {};
  }
  auto decoded = nlohmann::json::parse(*value, nullptr, false);
  if (!decoded.is_array()) {
    return {};
  }
  std::set<std::string> ids;
  for (const auto& element : decoded) {
    if (!element.is_string()) {
      return {};
    }
    ids.insert(element.get<std::string>());
  }
  return ids;
}

std::optional<std::string> optionValue(const Options& options, const std::string& name) {
  auto found = options.find(name);
  if (found == options.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace calendry
