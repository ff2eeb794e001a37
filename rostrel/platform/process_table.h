// The process table as the desktop backend reads it: what a process is (a
// supported browser under its bundle identifier, or anything else by its
// command name), and the main processes of supported browsers, whether or
// not they are on the accessibility bus (a browser started before
// accessibility was switched on is not).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rostrel/platform/ax_platform.h"

namespace rostrel {

// The process as the workspace lists it.
RunningApplication describeProcess(int32_t pid, const std::string& procRoot = "/proc");

// Lists the browsers' main processes once a second without examining every
// process each time: a process is examined (its executable link and command
// line) when first seen and at the next listing (a launcher script becomes
// the browser when it execs it), then taken as it was until it goes away.
// Every process is examined again once a minute, since a process id may be
// reused by another program.
class BrowserProcessScan {
 public:
  explicit BrowserProcessScan(std::string procRoot = "/proc") : root_(std::move(procRoot)) {}

  // The browsers' main processes in ascending order; `now` in seconds.
  std::vector<int32_t> browsers(double now);
  // Processes examined so far (for tests and benchmarks).
  uint64_t examined() const { return examined_; }

 private:
  struct Known {
    bool browser = false;
    int looks = 0;  // examinations so far
  };
  bool examine(int32_t pid);

  std::string root_;
  std::unordered_map<int32_t, Known> known_;
  double lastFull_ = -1e300;
  uint64_t examined_ = 0;
};

}  // namespace rostrel
