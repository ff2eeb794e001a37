// The process table scan over a made-up process folder: which processes are
// browsers, which are examined at each listing, and how a launcher that
// becomes the browser, a reused process id and a gone process are seen.
#include "rostrel/platform/process_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace rostrel {
namespace {

namespace fs = std::filesystem;

class FakeProcesses {
 public:
  FakeProcesses() {
    char folder[] = "/tmp/rostrel-proc-XXXXXX";
    root_ = ::mkdtemp(folder) ? folder : "";
  }
  ~FakeProcesses() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

  // A process running `exe` with these arguments (no exe: unreadable link).
  void run(int32_t pid,
           const std::string& exe,
           std::vector<std::string> arguments = {},
           const std::string& comm = "") {
    const fs::path dir = fs::path(root_) / std::to_string(pid);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    if (!exe.empty()) {
      fs::create_symlink(exe, dir / "exe");
    }
    std::ofstream cmdline(dir / "cmdline", std::ios::binary);
    for (const std::string& argument : arguments) {
      cmdline << argument << '\0';
    }
    std::ofstream(dir / "comm") << comm << "\n";
  }
  void end(int32_t pid) { fs::remove_all(fs::path(root_) / std::to_string(pid)); }

 private:
  std::string root_;
};

constexpr const char* kChromium = "/usr/lib/chromium/chromium";

TEST(BrowserProcessScan, ExaminesNewProcessesTwiceThenOnlyOnceAMinute) {
  FakeProcesses proc;
  ASSERT_FALSE(proc.root().empty());
  proc.run(100, kChromium, {kChromium});
  proc.run(101, kChromium, {kChromium, "--type=renderer"});
  proc.run(102, "/usr/bin/bash", {"bash"}, "bash");
  proc.run(103, "");  // a process whose executable cannot be read
  fs::create_directories(fs::path(proc.root()) / "self");

  BrowserProcessScan scan(proc.root());
  EXPECT_EQ(scan.browsers(0), std::vector<int32_t>{100});
  EXPECT_EQ(scan.examined(), 4u);
  EXPECT_EQ(scan.browsers(1), std::vector<int32_t>{100});
  EXPECT_EQ(scan.examined(), 8u) << "every new process is looked at a second time";
  EXPECT_EQ(scan.browsers(2), std::vector<int32_t>{100});
  EXPECT_EQ(scan.examined(), 8u) << "settled processes are not examined again";

  // A launcher script that execs the browser keeps its process id.
  proc.run(104, "/usr/bin/dash", {"/bin/sh", "/usr/bin/chromium"});
  EXPECT_EQ(scan.browsers(3), std::vector<int32_t>{100});
  proc.run(104, kChromium, {kChromium});
  EXPECT_EQ(scan.browsers(4), (std::vector<int32_t>{100, 104}));
  EXPECT_EQ(scan.examined(), 10u);

  // A settled id taken by a browser is found at the next full examination.
  proc.run(102, kChromium, {kChromium});
  EXPECT_EQ(scan.browsers(5), (std::vector<int32_t>{100, 104}));
  EXPECT_EQ(scan.browsers(61), (std::vector<int32_t>{100, 102, 104}));

  // A gone process is forgotten: its id coming back is a new process.
  proc.end(100);
  EXPECT_EQ(scan.browsers(62), (std::vector<int32_t>{102, 104}));
  const uint64_t before = scan.examined();
  proc.run(100, kChromium, {kChromium});
  EXPECT_EQ(scan.browsers(63), (std::vector<int32_t>{100, 102, 104}));
  EXPECT_EQ(scan.examined(), before + 1);
}

TEST(BrowserProcessScan, DescribesABrowserByItsBundleAndAnythingElseByItsName) {
  FakeProcesses proc;
  proc.run(100, kChromium, {kChromium});
  proc.run(102, "/usr/bin/bash", {"bash"}, "bash");
  EXPECT_EQ(describeProcess(100, proc.root()),
            (RunningApplication{"org.chromium.Chromium", 100, "Chromium"}));
  EXPECT_EQ(describeProcess(102, proc.root()), (RunningApplication{std::nullopt, 102, "bash"}));
}

}  // namespace
}  // namespace rostrel
