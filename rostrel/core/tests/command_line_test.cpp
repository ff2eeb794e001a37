// The program's command line, through the built binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `binary` with a clean environment plus `env` (NAME=value words).
Run runProgram(const std::string& binary, const std::string& args, const std::string& env) {
  auto dir = std::filesystem::temp_directory_path() / ("rostrel-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string command = "env -i " + env + " timeout 20 " + binary + " " + args + " >" +
                        (dir / "out").string() + " 2>" + (dir / "err").string() + " </dev/null";
  int raw = std::system(command.c_str());
  Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return run;
}

Run runRostrel(const std::string& args, const std::string& env = "") {
  return runProgram(ROSTREL_BINARY, args, env);
}

TEST(CommandLine, MissingOrUnusableEnvironmentExitsTwoWithTheMessage) {
  const char* environments[] = {
      "",
      "VELMO_BRIDGE_TOKEN=t",
      "VELMO_BRIDGE_URL=ws://127.0.0.1:1",
      "VELMO_BRIDGE_URL=ws://127.0.0.1:1 VELMO_BRIDGE_TOKEN=",
      "VELMO_BRIDGE_URL= VELMO_BRIDGE_TOKEN=t",
      "'VELMO_BRIDGE_URL=ws://a b' VELMO_BRIDGE_TOKEN=t",
      // A line break in the token would add headers of its own to the handshake.
      "VELMO_BRIDGE_URL=ws://127.0.0.1:1 \"VELMO_BRIDGE_TOKEN=$(printf 't\\r\\nx-injected: 1')\"",
      "VELMO_BRIDGE_URL=ws://127.0.0.1:1 \"VELMO_BRIDGE_TOKEN=$(printf 't\\nx-injected: 1')\"",
      "VELMO_BRIDGE_URL=ws://127.0.0.1:1 \"VELMO_BRIDGE_TOKEN=$(printf 't\\r')\"",
  };
  for (const char* env : environments) {
    auto run = runRostrel("", env);
    EXPECT_EQ(run.status, 2) << env;
    EXPECT_EQ(run.err, "Missing VELMO_BRIDGE_URL or VELMO_BRIDGE_TOKEN.\n") << env;
    EXPECT_EQ(run.out, "") << env;
  }
}

// Only --self-test and --check count; any other argument changes nothing and
// adds nothing to standard error, which the host reads.
TEST(CommandLine, OtherArgumentsAreIgnoredSilently) {
  struct Case {
    const char* args;
    const char* sameAs;
    std::string outStart;
  };
  const Case cases[] = {
      {"--help", "", ""},
      {"--version -h x", "", ""},
      {"--chek --check", "--check", "{\"type\":\"helper_status\""},
      {"--help --check", "--check", "{\"type\":\"helper_status\""},
  };
  for (const auto& c : cases) {
    auto run = runRostrel(c.args);
    auto plain = runRostrel(c.sameAs);
    EXPECT_EQ(run.status, plain.status) << c.args;
    EXPECT_EQ(run.err, plain.err) << c.args;
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << c.args;
  }
  EXPECT_EQ(runRostrel("--help").err, "Missing VELMO_BRIDGE_URL or VELMO_BRIDGE_TOKEN.\n");
}

// Arguments and the output file are checked before any desktop is looked for,
// so these need none.
TEST(CommandLine, RecorderRefusesBadArgumentsAndAnUnwritableFile) {
  struct Case {
    const char* args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usage = "usage: rostrel-record [--pid PID] [--out FILE]\n";
  const Case cases[] = {
      {"--version", 0, std::string("rostrel-record ") + VELMO_VERSION + "\n", ""},
      {"--pid", 2, "", "rostrel-record: --pid needs a value\n" + usage},
      {"--out x.json --pid", 2, "", "rostrel-record: --pid needs a value\n" + usage},
      {"--pid abc", 2, "", "rostrel-record: --pid needs a process id, not \"abc\"\n" + usage},
      {"--pid 12x", 2, "", "rostrel-record: --pid needs a process id, not \"12x\"\n" + usage},
      {"--pid 0", 2, "", "rostrel-record: --pid needs a process id, not \"0\"\n" + usage},
      {"--pid 99999999999", 2, "",
       "rostrel-record: --pid needs a process id, not \"99999999999\"\n" + usage},
      {"--verbose", 2, "", "rostrel-record: unknown argument \"--verbose\"\n" + usage},
      // Checked before the desktop is looked for: no long walk ends in a lost recording.
      {"--out /proc/velmo-none/x.json", 1, "",
       "rostrel-record: could not write /proc/velmo-none/x.json: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto run = runProgram(RECORDER_BINARY, c.args, "");
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
  auto help = runProgram(RECORDER_BINARY, "--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--pid PID"), std::string::npos) << help.out;
}

TEST(CommandLine, CheckPrintsOneUntrustedStatusLine) {
  auto run = runRostrel("--check");
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "exactly one line";
  auto json = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"type", "status", "reason", "capabilities", "timestamp"}));
  EXPECT_EQ(json["type"], "helper_status");
  EXPECT_EQ(json["status"], "permission_required");
  EXPECT_EQ(json["reason"], "accessibility");
  EXPECT_EQ(json["capabilities"], nlohmann::ordered_json::array());
  EXPECT_GT(json["timestamp"].get<int64_t>(), 1600000000000);
}

TEST(CommandLine, SelfTestWinsOverCheckAndPrintsOneLinePerGroup) {
  auto run = runRostrel("--check --self-test");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("helper_status"), std::string::npos);
  EXPECT_NE(run.out.find("self-test bridge-messages: ok"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace
