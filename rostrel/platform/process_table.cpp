#include "rostrel/platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "rostrel/platform/atspi_vocabulary.h"

namespace rostrel {
namespace {

// A full examination of every process this often catches a reused id.
constexpr double kFullScanSeconds = 60.0;
// A process is taken as it was after this many examinations.
constexpr int kSettledLooks = 2;

std::optional<std::string> readLink(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> commandLine(const std::string& processDir) {
  std::ifstream in(processDir + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    arguments.push_back(argument);
  }
  return arguments;
}

std::string commandName(const std::string& processDir) {
  std::ifstream in(processDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

RunningApplication describeProcess(int32_t pid, const std::string& procRoot) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  if (auto exe = readLink(dir + "/exe")) {
    if (auto browser = atspi::browserForExecutable(*exe, commandLine(dir))) {
      return RunningApplication{browser->bundleId, pid, browser->displayName};
    }
  }
  return RunningApplication{std::nullopt, pid, commandName(dir)};
}

bool BrowserProcessScan::examine(int32_t pid) {
  ++examined_;
  const std::string dir = root_ + "/" + std::to_string(pid);
  auto exe = readLink(dir + "/exe");
  // The command line is read only for a browser's executable (helpers share it).
  return exe && atspi::browserForExecutable(*exe, {}) &&
         atspi::browserForExecutable(*exe, commandLine(dir));
}

std::vector<int32_t> BrowserProcessScan::browsers(double now) {
  std::vector<int32_t> pids;
  DIR* proc = ::opendir(root_.c_str());
  if (!proc) {
    return pids;
  }
  const bool full = now - lastFull_ >= kFullScanSeconds;
  if (full) {
    lastFull_ = now;
  }
  std::unordered_map<int32_t, Known> listed;
  listed.reserve(known_.size() + 16);
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) {
      continue;
    }
    const int32_t pid = std::atoi(name);
    auto it = known_.find(pid);
    Known known = it != known_.end() ? it->second : Known{};
    if (full || known.looks < kSettledLooks) {
      known.browser = examine(pid);
      ++known.looks;
    }
    listed.emplace(pid, known);
    if (known.browser) {
      pids.push_back(pid);
    }
  }
  ::closedir(proc);
  known_ = std::move(listed);  // gone processes are forgotten
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace rostrel
