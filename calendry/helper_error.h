// The one error of calendry: it ends the run with its description on standard error.
#pragma once

#include <string>

namespace calendry {

struct HelperError {
  enum class Case { badArguments, notAuthorized };

  Case kind;
  std::string text;  // the message, or the access status

  static HelperError badArguments(std::string message) {
    return {Case::badArguments, std::move(message)};
  }
  static HelperError notAuthorized(std::string status) {
    return {Case::notAuthorized, std::move(status)};
  }

  std::string description() const {
    return kind == Case::badArguments ? text : "Local calendar access is " + text + ".";
  }
};

}  // namespace calendry
