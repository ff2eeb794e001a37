#pragma once

// Failures in the engine are reason texts. Result<T> carries either a value
// or the reason; Status is the value-less form.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sonavel {

struct Failure {
  std::string reason;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit on purpose
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  const std::string& error() const { return std::get<Failure>(state_).reason; }

 private:
  std::variant<T, Failure> state_;
};

class Status {
 public:
  Status() = default;
  Status(Failure failure) : error_(std::move(failure.reason)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

// "GenericFailure, <reason>": how stored errors are written for diagnostics.
inline std::string generic_failure_text(const std::string& reason) {
  return "GenericFailure, " + reason;
}

}  // namespace sonavel
