// The calendry program on vdir fixtures written like real calendar exports, and khal as a peer
// reading the same folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

const fs::path STORE = fs::path(CALENDRY_FIXTURES) / "store";
const fs::path EXPECTED = fs::path(CALENDRY_FIXTURES) / "expected";

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/calendry-e2e-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program with exactly the given environment and no standard input.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const Environment& environment) {
  TempDir outputs;
  fs::path out = outputs.path() / "out", err = outputs.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) {
    envText.push_back(name + "=" + value);
  }
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) {
      list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(argvText), envp = pointers(envText);
  ProcessResult result;
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = readText(out);
  result.err = readText(err);
  return result;
}

Environment baseEnvironment() {
  const char* path = std::getenv("PATH");
  return {{"PATH", path ? path : "/usr/bin:/bin"}, {"TZ", "UTC"}, {"HOME", "/nonexistent"}};
}

ProcessResult calendry(const std::vector<std::string>& arguments, Environment environment) {
  return runProcess(CALENDRY_BINARY, arguments, environment);
}

Environment fixtureEnvironment() {
  Environment environment = baseEnvironment();
  environment["VELMO_CALENDAR_DIR"] = STORE.string();
  environment["VELMO_CALENDAR_SELF_EMAILS"] = "me@example.com";
  return environment;
}

const std::vector<std::string> MARCH_AND_APRIL = {
    "eventkit:list-events", "--from", "2024-03-01T00:00:00Z", "--to", "2024-05-01T00:00:00.000Z"};
const std::string BROKEN_WARNING = "calendry: skipping " +
                                   (STORE / "work" / "broken.ics").string() +
                                   ": not an iCalendar calendar\n";

TEST(CalendryProgram, CommandAndOptionErrorsExitWithOneLine) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "not a folder";
  struct Case {
    std::vector<std::string> arguments;
    std::string store;
    std::string err;
  };
  const std::string fixture = STORE.string();
  const Case cases[] = {
      {{}, fixture, "Missing calendry command.\n"},
      {{"list-events"}, fixture, "Unsupported calendry command: list-events\n"},
      {{"eventkit:list-events"}, fixture, "Missing --from.\n"},
      {{"eventkit:list-events", "--from", "2024-03-01T00:00:00Z"}, fixture, "Missing --to.\n"},
      {{"eventkit:list-events", "--from", "2024-03-01", "--to", "2024-03-02T00:00:00Z"},
       fixture,
       "Invalid --from ISO date.\n"},
      {{"eventkit:list-events", "--from", "2024-03-01T00:00:00Z", "--to", "2024-03-02T00:00:00"},
       fixture,
       "Invalid --to ISO date.\n"},
      {{"eventkit:list-calendars"},
       (temp.path() / "file").string(),
       "Local calendar access is denied.\n"},
      {{"eventkit:list-events", "--from", "x"},
       (temp.path() / "missing").string(),
       "Local calendar access is not_determined.\n"},
  };
  for (const auto& c : cases) {
    Environment environment = baseEnvironment();
    environment["VELMO_CALENDAR_DIR"] = c.store;
    ProcessResult result = calendry(c.arguments, environment);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.out, "") << c.err;
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CalendryProgram, StatusFollowsTheStoreFolder) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "not a folder";
  const std::pair<fs::path, const char*> cases[] = {
      {STORE, "authorized"},
      {temp.path() / "missing", "not_determined"},
      {temp.path() / "file", "denied"},
  };
  for (const auto& [folder, status] : cases) {
    Environment environment = baseEnvironment();
    environment["VELMO_CALENDAR_DIR"] = folder.string();
    ProcessResult result = calendry({"eventkit:status"}, environment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(R"({"provider":"eventkit","status":")") + status + "\"}\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(CalendryProgram, RequestAccessCreatesTheDefaultFolder) {
  TempDir temp;
  Environment environment = baseEnvironment();
  environment["XDG_DATA_HOME"] = (temp.path() / "data").string();
  ProcessResult result = calendry({"eventkit:request-access"}, environment);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"provider\":\"eventkit\",\"status\":\"authorized\"}\n");
  struct stat info {};
  ASSERT_EQ(stat((temp.path() / "data" / "calendars").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Asked again, it answers from the folder without a message.
  EXPECT_EQ(calendry({"eventkit:request-access"}, environment).out, result.out);

  environment["XDG_DATA_HOME"] = "/proc/calendry-cannot-create";
  result = calendry({"eventkit:request-access"}, environment);
  EXPECT_EQ(result.status, 0);
  auto payload = nlohmann::json::parse(result.out);
  EXPECT_EQ(payload.at("status"), "not_determined");
  EXPECT_EQ(payload.at("message").get<std::string>().rfind(
                "Cannot create the calendar folder /proc/calendry-cannot-create/calendars: ", 0),
            0u);
}

TEST(CalendryProgram, ListsCalendarsOfTheFixtureStore) {
  ProcessResult result = calendry({"eventkit:list-calendars"}, fixtureEnvironment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            R"([{"id":"personal","primary":true,"selected":true,"title":"Personal"},)"
            R"({"color":"#3a87ad","id":"work","primary":true,"selected":true,"title":"Work"}])"
            "\n");
  EXPECT_EQ(result.err, "");
}

TEST(CalendryProgram, ListsEventsOfTheFixtureStoreExactly) {
  ProcessResult result = calendry(MARCH_AND_APRIL, fixtureEnvironment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, readText(EXPECTED / "march-april-2024.json"));
  EXPECT_EQ(result.err, BROKEN_WARNING);
}

std::vector<std::string> titlesOf(const std::string& out) {
  std::vector<std::string> titles;
  for (const auto& event : nlohmann::json::parse(out)) {
    titles.push_back(event.at("title"));
  }
  return titles;
}

TEST(CalendryProgram, CalendarFilterAndRange) {
  using Titles = std::vector<std::string>;
  const Titles all = {"Weekly sync",         "Weekly sync", "Design review", "Spring holiday",
                      "Weekly sync (moved)", "Weekly sync", "Weekly sync"};
  struct Case {
    std::vector<std::string> extra;
    Titles titles;
  };
  const Case cases[] = {
      {{"--calendar-ids-json", "[\"personal\"]"}, {"Spring holiday"}},
      {{"--calendar-ids-json", "[]"}, all},
      {{"--calendar-ids-json", "{not json"}, all},
      {{"--calendar-ids-json", "[\"nowhere\"]"}, {}},
      {{"--from", "2024-03-26T00:00:00Z", "--to", "2024-03-28T00:00:00Z"}, {"Weekly sync (moved)"}},
      {{"--from", "2024-03-19T00:00:00Z", "--to", "2024-03-20T00:00:00Z"}, {}},  // excluded date
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = MARCH_AND_APRIL;
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    ProcessResult result = calendry(arguments, fixtureEnvironment());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(titlesOf(result.out), c.titles) << testing::PrintToString(c.extra);
  }
}

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

// The same occurrences as "start|title": minutes for timed events, the date for all-day ones.
TEST(KhalPeer, BothListTheSameOccurrences) {
  auto khal = findOnPath("khal");
  if (!khal) {
    GTEST_SKIP() << "khal is not installed, so the peer check cannot run (./velmo installs it)";
  }
  TempDir home;
  fs::path config = home.path() / "khal.conf";
  std::ofstream(config) << "[calendars]\n"
                        << "[[work]]\npath = " << (STORE / "work").string() << "\ntype = calendar\n"
                        << "[[personal]]\npath = " << (STORE / "personal").string()
                        << "\ntype = calendar\n"
                        << "[locale]\nlocal_timezone = UTC\ndefault_timezone = UTC\n"
                        << "timeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                        << "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%dT%H:%M\n"
                        << "longdatetimeformat = %Y-%m-%dT%H:%M\n"
                        << "[sqlite]\npath = " << (home.path() / "khal.db").string() << "\n";
  Environment environment = baseEnvironment();
  environment["HOME"] = home.path().string();
  environment["XDG_CONFIG_HOME"] = environment["XDG_DATA_HOME"] = environment["XDG_CACHE_HOME"] =
      home.path().string();
  environment["LC_ALL"] = "C.UTF-8";
  ProcessResult peer = runProcess(*khal,
                                  {"-c", config.string(), "list", "--day-format", "", "--format",
                                   "{start}|{title}", "2024-03-01", "2024-04-30"},
                                  environment);
  ASSERT_EQ(peer.status, 0) << peer.err;
  std::set<std::string> khalRows;
  std::stringstream lines(peer.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      khalRows.insert(line);  // khal repeats a multi-day event on each of its days
    }
  }

  ProcessResult ours = calendry(MARCH_AND_APRIL, fixtureEnvironment());
  ASSERT_EQ(ours.status, 0) << ours.err;
  std::set<std::string> ourRows;
  for (const auto& event : nlohmann::json::parse(ours.out)) {
    std::string start = event.at("startAt");
    ourRows.insert(start.substr(0, event.at("isAllDay") ? 10 : 16) + "|" +
                   event.at("title").get<std::string>());
  }
  EXPECT_EQ(ourRows.size(), 7u);
  EXPECT_EQ(ourRows, khalRows);
}

}  // namespace
