// The calendry program on vdir fixtures written like real calendar exports, and khal as a peer
// reading the same folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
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

struct SpawnOptions {
  fs::path folder;  // the current folder; empty: this process's
  fs::path output;  // where standard output goes; empty: a file read back into `out`
};

// Runs a program with exactly the given environment and no standard input.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const Environment& environment,
                         const SpawnOptions& options = {}) {
  TempDir outputs;
  fs::path out = options.output.empty() ? outputs.path() / "out" : options.output;
  fs::path err = outputs.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  }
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
  result.out = options.output.empty() ? readText(out) : "";
  result.err = readText(err);
  return result;
}

Environment baseEnvironment() {
  const char* path = std::getenv("PATH");
  return {{"PATH", path ? path : "/usr/bin:/bin"}, {"TZ", "UTC"}, {"HOME", "/nonexistent"}};
}

ProcessResult calendry(const std::vector<std::string>& arguments,
                       Environment environment,
                       const SpawnOptions& options = {}) {
  return runProcess(CALENDRY_BINARY, arguments, environment, options);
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

// The host reads one JSON document or one error line: switches other programs
// know are unknown commands here, never a page of text.
TEST(CalendryProgram, SwitchesAreUnsupportedCommands) {
  for (const char* argument : {"--help", "-h", "--version"}) {
    ProcessResult result = calendry({argument}, fixtureEnvironment());
    EXPECT_EQ(result.status, 1) << argument;
    EXPECT_EQ(result.out, "") << argument;
    EXPECT_EQ(result.err, std::string("Unsupported calendry command: ") + argument + "\n")
        << argument;
  }
  ProcessResult status = calendry({"eventkit:status", "--help"}, fixtureEnvironment());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.rfind("{\"provider\":\"eventkit\"", 0), 0u) << status.out;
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

// A store filled by a sync tool with one account folder, invitations saved beside the synced
// copies (a moved meeting, a cancelled one without DTSTART, an outdated copy of a rescheduled
// review), a zone name behind a producer's prefix, a byte-order mark, a phone's export with bare
// line feeds, lower-case names, a fold inside a UTF-8 character, RFC 6868 escapes and an event
// without a start, and two meeting links joined by a comma.
TEST(CalendryProgram, ASyncedStoreWithSavedInvitationsIsListedAsTheUserSeesIt) {
  const fs::path synced = fs::path(CALENDRY_FIXTURES) / "synced";
  Environment environment = fixtureEnvironment();
  environment["VELMO_CALENDAR_DIR"] = synced.string();
  ProcessResult calendars = calendry({"eventkit:list-calendars"}, environment);
  EXPECT_EQ(calendars.out,
            R"([{"id":"acme/personal","primary":true,"selected":true,"title":"Personal"},)"
            R"({"color":"#1f77b4","id":"acme/work","primary":true,"selected":true,)"
            R"json("title":"Work (Acme)"}])json"
            "\n");
  TempDir cache;
  environment["XDG_CACHE_HOME"] = cache.path().string();
  for (const char* run : {"first run", "from the cache"}) {
    ProcessResult result = calendry(
        {"eventkit:list-events", "--from", "2024-06-01T00:00:00Z", "--to", "2024-07-01T00:00:00Z"},
        environment);
    EXPECT_EQ(result.status, 0) << run;
    EXPECT_EQ(result.out, readText(EXPECTED / "synced-june-2024.json")) << run;
    EXPECT_EQ(result.err, "calendry: skipping an event of " +
                              (synced / "acme/personal/phone-export.ics").string() +
                              ": the event broken@home.example has no valid DTSTART\n")
        << run;
  }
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

// khal's lines for March and April 2024 over the calendar folders of `store`, with
// times shown in `zone`.
std::vector<std::string> khalLines(const std::string& khal,
                                   const fs::path& store,
                                   const std::string& zone,
                                   const std::string& format) {
  TempDir home;
  fs::path config = home.path() / "khal.conf";
  std::ofstream file(config);
  file << "[calendars]\n";
  for (const char* calendar : {"work", "home", "personal"}) {
    if (fs::is_directory(store / calendar)) {
      file << "[[" << calendar << "]]\npath = " << (store / calendar).string()
           << "\ntype = calendar\n";
    }
  }
  file << "[locale]\nlocal_timezone = " << zone << "\ndefault_timezone = " << zone
       << "\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
       << "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%dT%H:%M\n"
       << "longdatetimeformat = %Y-%m-%dT%H:%M\n"
       << "[sqlite]\npath = " << (home.path() / "khal.db").string() << "\n";
  file.close();
  Environment environment = baseEnvironment();
  environment["HOME"] = home.path().string();
  environment["XDG_CONFIG_HOME"] = environment["XDG_DATA_HOME"] = environment["XDG_CACHE_HOME"] =
      home.path().string();
  environment["LC_ALL"] = "C.UTF-8";
  ProcessResult peer = runProcess(khal,
                                  {"-c", config.string(), "list", "--day-format", "", "--format",
                                   format, "2024-03-01", "2024-04-30"},
                                  environment);
  EXPECT_EQ(peer.status, 0) << peer.err;
  std::vector<std::string> lines;
  std::stringstream text(peer.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The same occurrences as "start|title": minutes for timed events, the date for all-day ones.
TEST(KhalPeer, BothListTheSameOccurrences) {
  auto khal = findOnPath("khal");
  if (!khal) {
    GTEST_SKIP() << "khal is not installed, so the peer check cannot run (./velmo installs it)";
  }
  std::set<std::string> khalRows;
  // khal repeats a multi-day event on each of its days
  for (const auto& line : khalLines(*khal, STORE, "UTC", "{start}|{title}")) {
    khalRows.insert(line);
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

std::string oneEvent(const std::string& uid, const std::string& title, const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Invite//EN\r\nBEGIN:VEVENT\r\n"
         "UID:" +
         uid + "\r\nSUMMARY:" + title + "\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(CalendryProgram, ADenseInvitationIsCutAndTheOtherEventsStillPrint) {
  TempDir store;
  fs::create_directories(store.path() / "inbox");
  std::ofstream(store.path() / "inbox" / "flood.ics") << oneEvent(
      "flood@example.com", "Flood",
      "DTSTART:20200101T000000Z\r\nDTSTAMP:20200101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n");
  std::ofstream(store.path() / "inbox" / "never.ics")
      << oneEvent("never@example.com", "Never",
                  "DTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\r\n");
  std::ofstream(store.path() / "inbox" / "lunch.ics")
      << oneEvent("lunch@example.com", "Lunch", "DTSTART:20240614T120000Z\r\nDURATION:PT1H\r\n");
  Environment environment = baseEnvironment();
  environment["VELMO_CALENDAR_DIR"] = store.path().string();
  ProcessResult result = calendry(
      {"eventkit:list-events", "--from", "2024-01-01T00:00:00Z", "--to", "2025-01-01T00:00:00Z"},
      environment);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "calendry: cutting " + (store.path() / "inbox" / "flood.ics").string() +
                            ": the series flood@example.com has more than 20000 occurrences in "
                            "the range; later ones are left out\n");
  std::map<std::string, int> titles;
  for (const auto& event : nlohmann::json::parse(result.out)) {
    ++titles[event.at("title")];
  }
  // DTSTART is always the first occurrence, even of a rule that matches nothing.
  EXPECT_EQ(titles, (std::map<std::string, int>{{"Flood", 20000}, {"Lunch", 1}, {"Never", 1}}));
}

TEST(CalendryProgram, AFailedWriteOfTheOutputFailsTheRun) {
  ProcessResult result = calendry(MARCH_AND_APRIL, fixtureEnvironment(), {{}, "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            BROKEN_WARNING + "calendry: cannot write the output: No space left on device\n");
}

TEST(CalendryProgram, WithoutHomeNoStoreIsMadeInTheCurrentFolder) {
  TempDir folder;
  Environment environment = {{"PATH", baseEnvironment().at("PATH")}, {"TZ", "UTC"}};
  ProcessResult result = calendry({"eventkit:request-access"}, environment, {folder.path(), {}});
  EXPECT_EQ(result.status, 0);
  auto payload = nlohmann::json::parse(result.out);
  EXPECT_EQ(payload.at("status"), "not_determined");
  EXPECT_EQ(payload.at("message"),
            "No folder for calendars is known: set VELMO_CALENDAR_DIR, XDG_DATA_HOME or HOME.");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(CalendryProgram, RepeatedQueriesAreAnsweredAlikeThroughThePrivateCache) {
  TempDir cache;
  Environment environment = fixtureEnvironment();
  ProcessResult uncached = calendry(MARCH_AND_APRIL, environment);
  environment["XDG_CACHE_HOME"] = cache.path().string();
  for (int run = 0; run < 2; ++run) {
    ProcessResult result = calendry(MARCH_AND_APRIL, environment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, uncached.out) << "run " << run;
    EXPECT_EQ(result.err, uncached.err) << "run " << run;
  }
  fs::path folder = cache.path() / "velmo" / "calendry";
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(files, 2);  // one for each calendar
}

// A local time with minutes, or the date alone.
std::string localText(const std::string& iso, bool dateOnly, int dayShift = 0) {
  std::tm parts{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  time_t at = timegm(&parts) + dayShift * 86400;
  localtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M", &parts);
  return text;
}

// The same occurrences in New York time, with their ends, counted (two identical events are two
// rows), over a store with a Windows-named zone, exclusions, a moved meeting, a change to this
// and future meetings, weekly times that fall into Berlin's spring gap, floating, all-day,
// multi-day and yearly events. khal lists an event once for each day it touches; so do we here.
TEST(KhalPeer, SameOccurrencesInALocalZoneWithEndsAndDuplicates) {
  auto khal = findOnPath("khal");
  if (!khal) {
    GTEST_SKIP() << "khal is not installed, so the peer check cannot run (./velmo installs it)";
  }
  const fs::path peerStore = fs::path(CALENDRY_FIXTURES) / "peer";
  const char* zone = "America/New_York";
  std::vector<std::string> lines = khalLines(*khal, peerStore, zone, "{start}|{end}|{title}");
  std::multiset<std::string> khalRows(lines.begin(), lines.end());
  Environment environment = baseEnvironment();
  environment["TZ"] = zone;

  environment["VELMO_CALENDAR_DIR"] = peerStore.string();
  ProcessResult ours = calendry(
      {"eventkit:list-events", "--from", "2024-03-01T05:00:00Z", "--to", "2024-05-01T04:00:00Z"},
      environment);
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err, "");
  const char* previous = std::getenv("TZ");
  std::string saved = previous ? previous : "";
  setenv("TZ", zone, 1);
  tzset();
  std::multiset<std::string> ourRows;
  for (const auto& event : nlohmann::json::parse(ours.out)) {
    bool allDay = event.at("isAllDay");
    std::string start = event.at("startAt"), end = event.at("endAt");
    // All-day ends are shown as the last day; other ends as they are.
    std::string row = localText(start, allDay) + "|" + localText(end, allDay, allDay ? -1 : 0) +
                      "|" + event.at("title").get<std::string>();
    std::string lastDay = localText(end, true, allDay ? -1 : 0);
    for (int day = 0; localText(start, true, day) <= lastDay; ++day) {
      ourRows.insert(row);
    }
  }
  previous ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_EQ(ourRows.size(), 22u);
  EXPECT_EQ(ourRows, khalRows);
}

}  // namespace
