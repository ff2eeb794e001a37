#include "calendry/store/vdir_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "calendry/iso_time.h"
#include "calendry/records.h"

namespace calendry {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

TEST(VdirStoreLocation, PrefersTheVelmoFolderThenXdgThenHome) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    Environment environment;
    const char* expected;
  };
  const Case cases[] = {
      {{{"VELMO_CALENDAR_DIR", "/v"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/v"},
      {{{"VELMO_CALENDAR_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/calendars"},
      {{{"HOME", "/h"}}, "/h/.local/share/calendars"},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}}, "/h/.local/share/calendars"},
      // Nothing known: no folder, rather than one in whatever the current folder is.
      {{}, ""},
      {{{"HOME", ""}}, ""},
      {{{"HOME", "relative"}}, ""},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(vdirStoreLocation(lookup), fs::path(c.expected));
  }
}

TEST(ParseSelfEmails, SplitsTrimsAndLowercases) {
  EXPECT_THAT(parseSelfEmails(" Me@Example.com, ,other@example.org,"),
              ElementsAre("me@example.com", "other@example.org"));
  EXPECT_THAT(parseSelfEmails(""), testing::IsEmpty());
}

TEST(ParseColorFile, ReadsHexWithOrWithoutAlpha) {
  struct Case {
    const char* text;
    bool present;
    std::optional<std::array<double, 3>> srgb;
  };
  const Case cases[] = {
      {"#FF8000\n", true, std::array{1.0, 128 / 255.0, 0.0}},
      {"#ff800080", true, std::array{1.0, 128 / 255.0, 0.0}},
      {"rebeccapurple", true, std::nullopt},
      {"#ff80", true, std::nullopt},
      {"#gg8000", true, std::nullopt},
      {"#ff8000zz", true, std::nullopt},
      {"  \n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto color = parseColorFile(c.text);
    EXPECT_EQ(color.has_value(), c.present) << c.text;
    if (color) {
      EXPECT_EQ(color->srgb, c.srgb) << c.text;
    }
  }
}

class VdirStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calendry-vdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }

  VdirStoreConfig configAt(const fs::path& root, std::optional<fs::path> cache = std::nullopt) {
    VdirStoreConfig config;
    config.cacheFolder = cache;
    config.root = root;
    config.local = LocalZone{namedZone("UTC"), "UTC"};
    config.warn = [this](const std::string& line) { warnings_.push_back(line); };
    return config;
  }
  VdirStore storeAt(const fs::path& root, std::optional<fs::path> cache = std::nullopt) {
    return VdirStore(configAt(root, cache));
  }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((base_ / relative).parent_path());
    std::ofstream(base_ / relative) << text;
  }
  static std::string event(const std::string& uid, const std::string& title, const char* start) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title +
           "\r\nDTSTART:" + start + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }

  fs::path base_;
  std::vector<std::string> warnings_;
};

TEST_F(VdirStoreTest, AccessFollowsTheFolder) {
  write("plain-file", "x");
  EXPECT_EQ(storeAt(base_ / "missing").authorizationStatus(), AuthorizationStatus::notDetermined);
  EXPECT_EQ(storeAt(base_ / "plain-file").authorizationStatus(), AuthorizationStatus::denied);
  EXPECT_EQ(storeAt(base_).authorizationStatus(), AuthorizationStatus::fullAccess);
}

TEST_F(VdirStoreTest, RequestAccessCreatesAPrivateFolder) {
  fs::path root = base_ / "data" / "calendars";
  VdirStore store = storeAt(root);
  std::optional<std::optional<std::string>> answer;
  store.requestAccess([&](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  struct stat info {};
  ASSERT_EQ(stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::fullAccess);
}

TEST_F(VdirStoreTest, RequestAccessReportsWhyTheFolderCannotBeMade) {
  write("plain-file", "x");
  fs::path root = base_ / "plain-file" / "calendars";
  VdirStore store = storeAt(root);
  std::optional<std::string> error;
  store.requestAccess([&](std::optional<std::string> answer) { error = answer; });
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, testing::StartsWith("Cannot create the calendar folder " + root.string()));
  EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::notDetermined);
}

TEST_F(VdirStoreTest, CalendarsAreSubfoldersInNameOrder) {
  write("work/displayname", "  Work \n");
  write("work/color", "#3A87AD\n");
  write("birthdays/displayname", "");
  write(".hidden/displayname", "Hidden");
  write("notes.txt", "not a calendar");
  std::vector<std::string> rows;
  for (const auto& calendar : storeAt(base_).calendars()) {
    rows.push_back(calendar.identifier + "|" + calendar.title + "|" +
                   (calendar.color ? "color" : "none"));
  }
  EXPECT_THAT(rows, ElementsAre("birthdays|birthdays|none", "work|Work|color"));
}

TEST_F(VdirStoreTest, AccountFoldersOfSyncToolsGroupTheirCalendars) {
  write("account/work/a.ics", event("a", "Nested", "20240314T090000Z"));
  write("account/home/displayname", "Home\n");
  write("account/.state/status", "x");
  write("deep/er/still/deeper/a.ics", event("d", "Deep", "20240314T090000Z"));
  write("top/a.ics", event("t", "Top", "20240314T100000Z"));
  fs::create_directories(base_ / "empty");
  VdirStore store = storeAt(base_);
  std::vector<std::string> rows;
  for (const auto& calendar : store.calendars()) {
    rows.push_back(calendar.identifier + "|" + calendar.title);
  }
  // Three levels at most: the fourth is not walked.
  EXPECT_THAT(rows, ElementsAre("account/home|Home", "account/work|work", "deep/er/still|still",
                                "empty|empty", "top|top"));
  std::vector<std::string> titles;
  for (const auto& event :
       store.events(*parseIsoDateTime("2024-03-14T00:00:00Z", FractionalSeconds::refused),
                    *parseIsoDateTime("2024-03-15T00:00:00Z", FractionalSeconds::refused),
                    store.calendars())) {
    titles.push_back(event.calendarIdentifier + "/" + event.title.value_or("?"));
  }
  EXPECT_THAT(titles, ElementsAre("account/work/Nested", "top/Top"));
}

TEST_F(VdirStoreTest, EventsSkipUnreadableFilesWithOneWarningEach) {
  write("work/b.ics", event("b", "Second", "20240314T100000Z"));
  write("work/a.ics", event("a", "First", "20240314T090000Z"));
  write("work/broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:never\r\n");
  write("work/readme.txt", event("t", "Not ics", "20240314T090000Z"));
  write("home/c.ics", event("c", "Between", "20240314T093000Z"));
  write("other/d.ics", event("d", "Not asked", "20240314T093000Z"));
  VdirStore store = storeAt(base_);
  std::vector<StoreCalendar> asked = {{"work", "work", {}, true}, {"home", "home", {}, true}};
  std::vector<std::string> titles;
  for (const auto& event :
       store.events(*parseIsoDateTime("2024-03-14T00:00:00Z", FractionalSeconds::refused),
                    *parseIsoDateTime("2024-03-15T00:00:00Z", FractionalSeconds::refused), asked)) {
    titles.push_back(event.calendarIdentifier + "/" + event.title.value_or("?"));
  }
  EXPECT_THAT(titles, ElementsAre("work/First", "home/Between", "work/Second"));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], testing::StartsWith("calendry: skipping " +
                                                (base_ / "work/broken.ics").string() + ": "));
}

TEST_F(VdirStoreTest, WithoutAFolderNothingIsCreatedAndTheRequestSaysWhy) {
  fs::path before = fs::current_path();
  fs::current_path(base_);
  VdirStore store = storeAt("");
  EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::notDetermined);
  std::optional<std::string> error;
  store.requestAccess([&](std::optional<std::string> answer) { error = answer; });
  fs::current_path(before);
  EXPECT_THAT(error.value_or(""), testing::HasSubstr("VELMO_CALENDAR_DIR, XDG_DATA_HOME or HOME"));
  EXPECT_TRUE(fs::is_empty(base_));
}

std::vector<std::string> titlesOf(const std::vector<StoreEvent>& events) {
  std::vector<std::string> titles;
  for (const auto& event : events) {
    titles.push_back(event.calendarIdentifier + "/" + event.title.value_or("?"));
  }
  return titles;
}

Instant at(const char* iso) {
  return *parseIsoDateTime(iso, FractionalSeconds::refused);
}

TEST_F(VdirStoreTest, OnlyRegularFilesAreReadAndUnreadableFoldersAreReported) {
  write("work/a.ics", event("a", "First", "20240314T090000Z"));
  write("work/huge.ics", event("h", "Huge" + std::string(2000, '!'), "20240314T090000Z"));
  ASSERT_EQ(mkfifo((base_ / "work/pipe.ics").c_str(), 0600), 0);
  fs::create_directories(base_ / "work/folder.ics");
  write("locked/b.ics", event("b", "Locked", "20240314T090000Z"));
  fs::permissions(base_ / "locked", fs::perms::none);
  std::vector<StoreCalendar> asked = {
      {"work", "work", {}, true}, {"gone", "gone", {}, true}, {"locked", "locked", {}, true}};
  VdirStoreConfig config = configAt(base_);
  config.maxFileBytes = 1000;
  auto events =
      VdirStore(config).events(at("2024-03-14T00:00:00Z"), at("2024-03-15T00:00:00Z"), asked);
  fs::permissions(base_ / "locked", fs::perms::owner_all);
  std::vector<std::string> expectedTitles = {"work/First"};
  std::vector<testing::Matcher<std::string>> expectedWarnings = {
      "calendry: skipping " + (base_ / "work/huge.ics").string() + ": larger than 1000 bytes",
      "calendry: skipping " + (base_ / "work/pipe.ics").string() + ": not a regular file",
      testing::StartsWith("calendry: cannot read the calendar folder " + (base_ / "gone").string() +
                          ": "),
  };
  if (geteuid() == 0) {
    expectedTitles.push_back("locked/Locked");  // permissions do not hold back the superuser
  } else {
    expectedWarnings.push_back(testing::StartsWith("calendry: cannot read the calendar folder " +
                                                   (base_ / "locked").string() + ": "));
  }
  EXPECT_EQ(titlesOf(events), expectedTitles);
  EXPECT_THAT(warnings_, testing::ElementsAreArray(expectedWarnings));
}

// One VEVENT as a mail or calendar system saves it, with its version lines.
std::string copy(const std::string& lines, const char* method = nullptr) {
  return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") +
         (method ? std::string("METHOD:") + method + "\r\n" : "") + "BEGIN:VEVENT\r\n" + lines +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_F(VdirStoreTest, AnItemSavedInSeveralFilesIsListedOnceInItsLatestVersion) {
  const std::string series =
      "UID:sync\r\nSUMMARY:Sync\r\nDTSTART:20240610T090000Z\r\nDURATION:PT1H\r\n"
      "RRULE:FREQ=DAILY;COUNT=4\r\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // path under the store -> text
    std::vector<std::string> expected;         // "start title status item" in order
  };
  const Case cases[] = {
      {"a moved and a cancelled meeting saved beside the series",
       {{"work/a.ics", copy(series + "SEQUENCE:1\r\nDTSTAMP:20240501T000000Z\r\n")},
        {"work/b.ics",
         copy("UID:sync\r\nSUMMARY:Sync (moved)\r\nSEQUENCE:1\r\nDTSTAMP:20240601T000000Z\r\n"
              "RECURRENCE-ID:20240611T090000Z\r\nDTSTART:20240611T140000Z\r\nDURATION:PT1H\r\n",
              "REQUEST")},
        {"work/c.ics", copy("UID:sync\r\nSUMMARY:Sync\r\nSEQUENCE:2\r\nSTATUS:CANCELLED\r\n"
                            "RECURRENCE-ID:20240612T090000Z\r\nDTSTART:20240612T090000Z\r\n",
                            "CANCEL")}},
       {"2024-06-10T09:00:00.000Z Sync unknown a",
        "2024-06-11T14:00:00.000Z Sync (moved) unknown a",
        "2024-06-12T09:00:00.000Z Sync cancelled a", "2024-06-13T09:00:00.000Z Sync unknown a"}},
      {"a rescheduled meeting: the higher SEQUENCE wins whatever the file names",
       {{"work/new.ics",
         copy("UID:r\r\nSUMMARY:New\r\nSEQUENCE:1\r\nDTSTART:20240612T160000Z\r\n")},
        {"work/old.ics",
         copy("UID:r\r\nSUMMARY:Old\r\nSEQUENCE:0\r\nDTSTART:20240612T140000Z\r\n")}},
       {"2024-06-12T16:00:00.000Z New unknown new"}},
      {"a copy moved out of the range outdates the older copy in it",
       {{"work/a.ics", copy("UID:r\r\nSUMMARY:Old\r\nSEQUENCE:0\r\nDTSTART:20240612T140000Z\r\n")},
        {"work/b.ics", copy("UID:r\r\nSUMMARY:New\r\nSEQUENCE:1\r\nDTSTART:20240720T140000Z\r\n")}},
       {}},
      {"same SEQUENCE: the later DTSTAMP wins",
       {{"work/a.ics", copy("UID:r\r\nSUMMARY:Later\r\nDTSTAMP:20240602T000000Z\r\n"
                            "DTSTART:20240612T160000Z\r\n")},
        {"work/b.ics", copy("UID:r\r\nSUMMARY:Earlier\r\nDTSTAMP:20240601T000000Z\r\n"
                            "DTSTART:20240612T160000Z\r\n")}},
       {"2024-06-12T16:00:00.000Z Later unknown a"}},
      {"the whole series cancelled by a later copy",
       {{"work/a.ics", copy(series + "SEQUENCE:1\r\n")},
        {"work/z.ics", copy("UID:sync\r\nSUMMARY:Sync\r\nSEQUENCE:2\r\nSTATUS:CANCELLED\r\n"
                            "DTSTART:20240610T090000Z\r\nDURATION:PT1H\r\n",
                            "CANCEL")}},
       {"2024-06-10T09:00:00.000Z Sync cancelled z"}},
      {"a move older than the series' latest version no longer counts",
       {{"work/a.ics", copy(series + "SEQUENCE:3\r\n")},
        {"work/b.ics", copy("UID:sync\r\nSUMMARY:Stale move\r\nSEQUENCE:1\r\n"
                            "RECURRENCE-ID:20240611T090000Z\r\nDTSTART:20240611T140000Z\r\n")}},
       {"2024-06-10T09:00:00.000Z Sync unknown a", "2024-06-11T09:00:00.000Z Sync unknown a",
        "2024-06-12T09:00:00.000Z Sync unknown a", "2024-06-13T09:00:00.000Z Sync unknown a"}},
      {"one meeting in two calendars stays in both",
       {{"home/a.ics", copy("UID:r\r\nSUMMARY:Shared\r\nDTSTART:20240612T160000Z\r\n")},
        {"work/a.ics", copy("UID:r\r\nSUMMARY:Shared\r\nDTSTART:20240612T160000Z\r\n")}},
       {"2024-06-12T16:00:00.000Z Shared unknown a", "2024-06-12T16:00:00.000Z Shared unknown a"}},
  };
  int number = 0;
  for (const auto& c : cases) {
    fs::path root = base_ / std::to_string(++number);
    for (const auto& [path, text] : c.files) {
      write(root.filename() / path, text);
    }
    std::vector<std::string> rows;
    for (const auto& event :
         storeAt(root).events(at("2024-06-01T00:00:00Z"), at("2024-07-01T00:00:00Z"),
                              {{"home", "", {}, true}, {"work", "", {}, true}})) {
      rows.push_back(isoString(*event.startDate) + " " + event.title.value_or("?") + " " +
                     eventStatusString(event) + " " + event.calendarItemIdentifier);
    }
    EXPECT_EQ(rows, c.expected) << c.what;
  }
}

TEST_F(VdirStoreTest, ManyDenseFilesTogetherStayBoundedAndTheOrdinaryEventsAllStay) {
  // Dense invitations first in name order, so they spend the store's allowance before the
  // ordinary series are read.
  const int dense = 30;
  for (int i = 0; i < dense; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "work/flood%02d.ics", i);
    write(name, copy("UID:flood" + std::to_string(i) +
                     "\r\nSUMMARY:Flood\r\nDTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n"));
  }
  write("work/zz-daily.ics", copy("UID:daily\r\nSUMMARY:Daily\r\nDTSTART:20240101T090000Z\r\n"
                                  "DURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n"));
  write("work/zz-weekly.ics", copy("UID:weekly\r\nSUMMARY:Weekly\r\nDTSTART:20240101T100000Z\r\n"
                                   "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"));
  VdirStoreConfig config = configAt(base_);
  config.limits = {500, 100'000, 2'000, 10'000'000, 40};
  std::map<std::string, size_t> counts;
  VdirStore(config).visitEvents(at("2024-03-01T00:00:00Z"), at("2024-04-01T00:00:00Z"),
                                {{"work", "", {}, true}},
                                [&](const StoreEvent& event) { ++counts[*event.title]; });
  EXPECT_EQ(counts["Daily"], 31u);
  EXPECT_EQ(counts["Weekly"], 4u);
  // The allowance is checked before each series: at most one full series beyond it, then each
  // series held to 2 a day of the 31-day range (a dense rule runs out of steps before that).
  EXPECT_LE(counts["Flood"], 2'000u + 500 + dense * 62);
  EXPECT_GE(counts["Flood"], 2'000u);
  ASSERT_EQ(warnings_.size(), size_t(dense));
  auto held = std::count_if(warnings_.begin(), warnings_.end(), [](const std::string& line) {
    return line.ends_with(
        "(each series is held to less once the calendars together pass 2000 "
        "occurrences or 10000000 steps)");
  });
  EXPECT_GE(held, dense - 5) << testing::PrintToString(warnings_);
}

class VdirCacheTest : public VdirStoreTest {
 protected:
  void SetUp() override {
    VdirStoreTest::SetUp();
    write("store/work/a.ics", event("a", "First", "20240314T090000Z"));
    write("store/work/weekly.ics",
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Weekly\r\n"
          "DTSTART;TZID=Europe/Berlin:20200106T090000\r\nDURATION:PT30M\r\n"
          "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    write("store/work/broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:never\r\n");
  }

  // "title start" of every occurrence in March 2024, read with the cache or without it.
  std::vector<std::string> march(bool cached) {
    std::vector<std::string> rows;
    VdirStore store =
        storeAt(base_ / "store", cached ? std::optional(base_ / "cache") : std::nullopt);
    for (const auto& event : store.events(at("2024-03-01T00:00:00Z"), at("2024-04-01T00:00:00Z"),
                                          {{"work", "work", {}, true}})) {
      rows.push_back(event.title.value_or("?") + " " + isoString(*event.startDate) + " " +
                     isoString(*event.endDate));
    }
    return rows;
  }

  fs::path cacheFile() const {
    for (const auto& entry : fs::directory_iterator(base_ / "cache")) {
      return entry.path();
    }
    return {};
  }
};

TEST_F(VdirCacheTest, AnUnchangedFileIsServedFromThePrivateCache) {
  std::vector<std::string> fresh = march(false);
  ASSERT_EQ(fresh.size(), 5u);
  EXPECT_EQ(march(true), fresh);  // fills the cache
  struct stat info {};
  ASSERT_EQ(stat(cacheFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((base_ / "cache").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(march(true), fresh);
  // The broken file is reported on every run, cached or not.
  EXPECT_EQ(std::count_if(warnings_.begin(), warnings_.end(),
                          [](const auto& line) { return line.find("broken.ics") != line.npos; }),
            3);

  // Same size and time stamp: the cache answers (and shows it was read).
  fs::path a = base_ / "store/work/a.ics";
  auto stamp = fs::last_write_time(a);
  write("store/work/a.ics", event("a", "Frist", "20240314T090000Z"));
  fs::last_write_time(a, stamp);
  EXPECT_EQ(march(true), fresh);
  // Another size: read again.
  write("store/work/a.ics", event("a", "Changed", "20240314T090000Z"));
  EXPECT_THAT(march(true), testing::Contains(testing::StartsWith("Changed ")));
}

TEST_F(VdirCacheTest, DamagedCacheEntriesAreIgnoredAndRebuilt) {
  std::vector<std::string> fresh = march(false);
  ASSERT_EQ(march(true), fresh);
  std::string original;
  {
    std::ifstream file(cacheFile(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    original = bytes.str();
  }
  // A damaged entry that was used would show as a changed or missing occurrence.
  struct Damage {
    const char* what;
    std::function<std::string(std::string)> apply;
  };
  const Damage damages[] = {
      {"a flipped byte in every position", nullptr},
      {"cut in half", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"empty", [](std::string) { return std::string(); }},
      {"another header", [](std::string bytes) { return "x" + bytes; }},
      {"a huge length",
       [](std::string bytes) {
         size_t header = bytes.find('\n', bytes.find('\n', bytes.find('\n') + 1) + 1) + 1;
         std::memset(bytes.data() + header, 0x7f, 8);
         return bytes;
       }},
  };
  for (const auto& damage : damages) {
    std::vector<std::string> variants;
    if (damage.apply) {
      variants.push_back(damage.apply(original));
    } else {
      for (size_t i = 0; i < original.size(); i += 7) {
        variants.push_back(original);
        variants.back()[i] = char(variants.back()[i] ^ 0x5a);
      }
    }
    for (const auto& bytes : variants) {
      std::ofstream(cacheFile(), std::ios::binary | std::ios::trunc) << bytes;
      EXPECT_EQ(march(true), fresh) << damage.what;
      EXPECT_EQ(march(true), fresh) << damage.what << " (rebuilt)";
    }
  }
}

TEST_F(VdirCacheTest, EntriesCoverAStretchAroundTheRangeAndOthersAreExpandedAgain) {
  ASSERT_EQ(march(true).size(), 5u);
  VdirStore store = storeAt(base_ / "store", base_ / "cache");
  // Years later: outside the kept stretch, still right.
  auto later = store.events(at("2031-03-03T00:00:00Z"), at("2031-03-04T00:00:00Z"),
                            {{"work", "work", {}, true}});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(isoString(*later[0].startDate), "2031-03-03T08:00:00.000Z");
}

}  // namespace
}  // namespace calendry
