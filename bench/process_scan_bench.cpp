// The desktop backend's one-second listing of browser processes with many
// processes running: every process examined at every listing (what each
// tick did before, the anchor) against the settled scan, which examines
// only processes it has not seen settle, in the same run. The bench starts
// its own idle child processes and ends them by their ids.
//
//   process_scan_bench [--processes N] [--scans N]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "rostrel/platform/process_table.h"

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 1000;
  int scans = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--processes") == 0)
      processes = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--scans") == 0)
      scans = std::atoi(argv[i + 1]);
  }
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    if (pid < 0) {
      break;
    }
    children.push_back(pid);
  }
  size_t listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    listed += std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) ? 1 : 0;
  }
  std::vector<double> full, settled;
  rostrel::BrowserProcessScan steady;
  steady.browsers(0);
  steady.browsers(1);
  for (int s = 0; s < scans; ++s) {
    rostrel::BrowserProcessScan fresh;  // examines every process
    double t0 = nowMs();
    fresh.browsers(0);
    full.push_back(nowMs() - t0);
    const uint64_t before = steady.examined();
    t0 = nowMs();
    steady.browsers(2 + s * 0.5);  // within the minute: only unsettled processes
    settled.push_back(nowMs() - t0);
    if (s == 0) {
      std::printf("settled listing examined %llu processes\n",
                  static_cast<unsigned long long>(steady.examined() - before));
    }
  }
  for (pid_t pid : children) {
    ::kill(pid, SIGKILL);
  }
  for (pid_t pid : children) {
    ::waitpid(pid, nullptr, 0);
  }
  const double anchor = median(full);
  std::printf("%zu processes listed, %d listings each (median ms per listing)\n", listed, scans);
  std::printf("%-34s %8.3f ms  1.00x\n", "every process examined (anchor)", anchor);
  std::printf("%-34s %8.3f ms  %.2fx of the anchor\n", "settled scan", median(settled),
              anchor > 0 ? median(settled) / anchor : 0);
  return 0;
}
