// The built-in self-check: named groups of fixed checks. Each passed group
// prints one line; the first failure stops the run.
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

namespace rostrel {

struct SelfTestFailure {
  std::string description;
};

class SelfTestContext {
 public:
  void expect(bool condition, const std::string& what) {
    ++checks_;
    if (!condition) {
      throw SelfTestFailure{what};
    }
  }

  template <typename A, typename B>
  void expectEqual(const A& actual, const B& expected, const std::string& what) {
    ++checks_;
    if (!(actual == expected)) {
      std::ostringstream text;
      text << what << ": got " << describe(actual) << ", expected " << describe(expected);
      throw SelfTestFailure{text.str()};
    }
  }

  int checks() const { return checks_; }

 private:
  template <typename T>
  static std::string describe(const T& value) {
    if constexpr (requires(std::ostream& os) { os << value; }) {
      std::ostringstream text;
      text << value;
      return text.str();
    } else {
      return "(value)";
    }
  }

  int checks_ = 0;
};

struct SelfTestGroup {
  std::string name;
  std::function<void(SelfTestContext&)> run;
};

// Every group the binary runs, in order; each module contributes its own.
std::vector<SelfTestGroup> allSelfTestGroups();

// Runs the groups with accessibility trust forced to true. Returns the exit
// status: 0 when every group passed, 1 after writing the failure line.
int runSelfTest(const std::vector<SelfTestGroup>& groups, std::ostream& out, std::ostream& err);

}  // namespace rostrel
