// Zoom's meeting-window reading on small hand-built trees: the video tile
// descriptions, the roster list, the counts, the microphone sources and the
// fail-closed gate.
#include "rostrel/zoom/zoom_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rostrel/ax/ax_node_json.h"
#include "rostrel/ax/participant_names.h"

namespace rostrel {

void PrintTo(const ZoomAxSnapshot& s, std::ostream* out) {
  *out << "{title=" << s.title << " roster=";
  for (const auto& p : s.participants)
    *out << p.name << ",";
  *out << " speakers=";
  for (const auto& tile : s.speakers)
    *out << tile << ",";
  *out << " muted=" << (s.muted ? (*s.muted ? "true" : "false") : "-")
       << " self=" << s.selfTileId.value_or("-") << " ambiguous=" << s.identityAmbiguous
       << " complete=" << s.rosterComplete << "}";
}

namespace {

using json = nlohmann::json;

json tile(const std::string& description, const std::string& role = "AXGroup") {
  return {{"role", role}, {"roleDescription", "Video render"}, {"description", description}};
}

json leaveButton() {
  return {{"role", "AXButton"}, {"identifier", "ZMMTToolbarContentIdentifierLeave"}};
}

json participantsButton(const std::string& description) {
  return {{"role", "AXButton"},
          {"identifier", "ZMMTToolbarContentIdentifierParticipants"},
          {"description", description}};
}

// A roster row whose cell carries `marker` and shows `names` as static texts.
json row(const std::vector<std::string>& names,
         const std::string& marker = "ZMHCTableItemType_PANELIST") {
  json texts = json::array();
  for (const auto& name : names) {
    texts.push_back({{"role", "AXStaticText"}, {"value", name}});
  }
  return {{"role", "AXRow"},
          {"children", {{{"role", "AXCell"}, {"identifier", marker}, {"children", texts}}}}};
}

json rosterList(json rows, const std::string& label = "Participants") {
  return {{"role", "AXOutline"}, {"description", label}, {"children", std::move(rows)}};
}

json window(json children, const std::string& title = "Zoom Meeting") {
  return {{"role", "AXWindow"}, {"title", title}, {"children", std::move(children)}};
}

AXNode node(const json& value) {
  std::string error;
  auto parsed = axNodeFromJson(value, &error);
  EXPECT_TRUE(parsed) << error;
  return parsed.value_or(AXNode{});
}

std::optional<ZoomAxSnapshot> read(const json& root,
                                   std::optional<int64_t> count = std::nullopt,
                                   const json* menu = nullptr) {
  AXNode menuNode = menu ? node(*menu) : AXNode{};
  return zoomAxSnapshot(node(root), menu ? &menuNode : nullptr, count);
}

std::vector<std::string> names(const ZoomAxSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& p : s.participants) {
    EXPECT_EQ(p.tileId, zoomTileId(p.name)) << p.name;
    out.push_back(p.name);
  }
  return out;
}

TEST(ZoomVideoParticipant, ReadsNameAudioStateAndActiveSpeaker) {
  struct Case {
    std::string description;
    std::optional<ZoomVideoTile> expected;
  };
  const std::string longName(81, 'x');
  const Case cases[] = {
      {"Ann Lee, Computer audio unmuted, active speaker", ZoomVideoTile{"Ann Lee", true}},
      {"Ann Lee, Computer audio unmuted", ZoomVideoTile{"Ann Lee", false}},
      {"Ann Lee, Computer audio muted, active speaker", ZoomVideoTile{"Ann Lee", false}},
      {"Ann Lee, Computer audio unmuted, not active speaker", ZoomVideoTile{"Ann Lee", false}},
      {"Ann Lee, Telephone unmuted, video on, active speaker", ZoomVideoTile{"Ann Lee", true}},
      {"Ann Lee, Telephone muted", ZoomVideoTile{"Ann Lee", false}},
      {"Ann Lee, No audio connected, active speaker", ZoomVideoTile{"Ann Lee", false}},
      {"  Ann Lee , COMPUTER AUDIO UNMUTED,  Active Speaker ,", ZoomVideoTile{"Ann Lee", true}},
      {"Lee, Ann, Computer audio unmuted", ZoomVideoTile{"Lee, Ann", false}},
      {std::string(80, 'x') + ", Computer audio muted", ZoomVideoTile{std::string(80, 'x'), false}},
      {longName + ", Computer audio muted", std::nullopt},
      {"   , Computer audio unmuted, active speaker", std::nullopt},
      {"Ann Lee, Computer audio muted, Bob Roe, Computer audio unmuted, active speaker",
       std::nullopt},
      {"Ann Lee, TELEPHONE MUTED, Bob Roe, Computer audio unmuted", std::nullopt},
      {"Ann Lee, Speaker view", std::nullopt},
      {"Ann Lee", std::nullopt},
      {"Ann Lee, Computer audio unmuted,", std::nullopt},  // a comma without its blank
      {"Ann Lee, Computer audio unmutedly", std::nullopt},
      // Beyond ASCII the same rules hold.
      {"Zoë Lee, Computer audio unmuted, Active speaker", ZoomVideoTile{"Zoë Lee", true}},
      {"Zoë Lee, Telephone muted, active speaker", ZoomVideoTile{"Zoë Lee", false}},
      {"Zoë, Computer audio muted, Bob Roe, Telephone unmuted", std::nullopt},
      {"Zoë Lee\u2003, no AUDIO connected", ZoomVideoTile{"Zoë Lee", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoomVideoParticipant(node(tile(c.description))), c.expected) << c.description;
  }
}

TEST(ZoomVideoParticipant, OnlyVideoRendersThatAreNotTextCount) {
  const std::string description = "Ann Lee, Computer audio unmuted, active speaker";
  for (const char* role : {"AXStaticText", "AXTextField", "AXTextArea", "AXLink"}) {
    EXPECT_FALSE(zoomVideoParticipant(node(tile(description, role)))) << role;
  }
  EXPECT_FALSE(zoomVideoParticipant(node({{"role", "AXGroup"}, {"description", description}})))
      << "no video role description";
  EXPECT_FALSE(
      zoomVideoParticipant(node({{"role", "AXGroup"}, {"roleDescription", "Video render"}})))
      << "no description";
}

TEST(ZoomAxSnapshot, FailsClosed) {
  const json tiles = {tile("Ann Lee, Computer audio unmuted, active speaker"),
                      tile("Bob Roe, Computer audio muted")};
  json incomplete = window(tiles);
  incomplete["isComplete"] = false;
  EXPECT_FALSE(read(incomplete, 2)) << "an incomplete snapshot, even with tiles";
  EXPECT_FALSE(read(window(tiles, "Zoom Workplace"), 2)) << "not a meeting title";
  EXPECT_FALSE(read(window(tiles, "Zoom Meeting  chat"), 2)) << "only starts like one";
  EXPECT_FALSE(read(window({{{"role", "AXStaticText"}, {"value", "Waiting for host"}}}), 2))
      << "nothing of a running call";
  EXPECT_TRUE(read(window(tiles, "Zoom Meeting  40-minutes"), 2)) << "a time-limited meeting";
  EXPECT_TRUE(read(window(tiles), 2)) << "a hidden toolbar: drawn tiles prove the call";
  EXPECT_TRUE(read(window({leaveButton()})));
  EXPECT_TRUE(read(window({{{"role", "AXButton"}, {"title", "End Meeting"}}})));
  EXPECT_FALSE(read(window({{{"role", "AXStaticText"}, {"value", "Leave"}}})))
      << "a leave label on text is not a control";
}

TEST(ZoomAxSnapshot, ClosedPanelReadsParticipantsAndSpeakerFromTiles) {
  const json root = window({tile("Bob Roe, Computer audio muted"),
                            tile("Ann Lee, Computer audio unmuted, active speaker"),
                            participantsButton("Open participants panel, closed, 2 participants")});
  auto s = read(root, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Ann Lee", "Bob Roe"}));
  EXPECT_EQ(s->speakers, std::set<std::string>{zoomTileId("Ann Lee")});
  EXPECT_TRUE(s->rosterComplete);
  EXPECT_FALSE(s->selfTileId) << "no own tile is invented without the own row";
  EXPECT_FALSE(s->identityAmbiguous);

  auto partial = read(root, 3);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->rosterComplete) << "fewer names than Zoom counts";
  auto uncounted = read(window({tile("Ann Lee, Computer audio muted"), leaveButton()}));
  ASSERT_TRUE(uncounted);
  EXPECT_FALSE(uncounted->rosterComplete) << "no count at all";
}

TEST(ZoomAxSnapshot, OwnRowGivesTheOwnTileWhichNeverSpeaks) {
  for (const char* marker : {" (Host, me)", " (me)", "  (host,me)", " (HOST,   Me)"}) {
    const json root =
        window({tile("Ann Lee, Computer audio unmuted, active speaker"),
                tile("Bob Roe, Computer audio unmuted, active speaker"),
                rosterList({row({"Bob Roe"}), row({std::string("Ann Lee") + marker})}),
                participantsButton("Close participants panel, opened, 2 participants")});
    auto s = read(root, 2);
    ASSERT_TRUE(s) << marker;
    EXPECT_EQ(names(*s), (std::vector<std::string>{"Ann Lee", "Bob Roe"})) << marker;
    EXPECT_TRUE(s->rosterComplete) << marker;
    EXPECT_EQ(s->selfTileId, zoomTileId("Ann Lee")) << marker;
    EXPECT_EQ(s->speakers, std::set<std::string>{zoomTileId("Bob Roe")}) << marker;
  }
  const json withoutMarker =
      window({rosterList({row({"Bob Roe"}), row({"Ann Lee"})}), leaveButton()});
  auto s = read(withoutMarker, 2);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->rosterComplete);
  EXPECT_FALSE(s->selfTileId);

  auto disagreeing =
      read(window({rosterList({row({"Bob Roe"}), row({"Ann Lee (me)"})}), leaveButton()}), 3);
  ASSERT_TRUE(disagreeing);
  EXPECT_FALSE(disagreeing->selfTileId) << "only with a complete roster";
  auto unicode = read(window({rosterList({row({"Bob Roe"}), row({"Zoë Lee\u00a0(me)"})}),
                              tile("Zoë Lee, Computer audio unmuted"), leaveButton()}),
                      2);
  ASSERT_TRUE(unicode);
  EXPECT_EQ(names(*unicode), (std::vector<std::string>{"Bob Roe", "Zoë Lee"}));
  EXPECT_EQ(unicode->selfTileId, zoomTileId("Zoë Lee"));
  auto glued =
      read(window({rosterList({row({"Bob Roe"}), row({"Ann Lee(me)"})}), leaveButton()}), 2);
  ASSERT_TRUE(glued);
  EXPECT_EQ(names(*glued), (std::vector<std::string>{"Ann Lee(me)", "Bob Roe"}))
      << "the marker needs white space before it";
  EXPECT_FALSE(glued->selfTileId);
  auto twoOwnRows =
      read(window({rosterList({row({"Bob Roe (me)"}), row({"Ann Lee (me)"})}), leaveButton()}), 2);
  ASSERT_TRUE(twoOwnRows);
  EXPECT_FALSE(twoOwnRows->selfTileId) << "two own rows are never guessed between";
}

TEST(ZoomAxSnapshot, OnlyJoinedParticipantRowsAndTheRosterHeadingCount) {
  const json list = rosterList(
      {{{"role", "AXRow"}, {"children", {{{"role", "AXCell"}, {"title", "Waiting room (1)"}}}}},
       row({"Carl Wait"}, "ZMHCTableItemType_WAITINGLIST"),
       row({"Waiting room"}, "ZMHCTableItemType_WAITINGLIST_Group"),
       row({"Participants"}, "ZMHCTableItemType_PANELIST_Group"),
       row({"Ann Lee", "Host"}),  // two names in one row: not read as either
       row({"Bob Roe"})},
      "Participants list");
  auto s = read(window({{{"role", "AXHeading"}, {"title", "Waiting room (1)"}},
                        {{"role", "AXHeading"}, {"title", "Participants (1)"}},
                        list,
                        leaveButton()}));
  ASSERT_TRUE(s);
  EXPECT_EQ(names(*s), std::vector<std::string>{"Bob Roe"});
  EXPECT_TRUE(s->rosterComplete) << "the heading's count of 1 agrees";
}

TEST(ZoomAxSnapshot, ANestedListIsFoundAndTheMenuAloneProvesTheCall) {
  json deep = rosterList({row({"Ann Lee (Host, me)"}), row({"Bob Roe"})});
  for (int i = 0; i < 12; ++i) {
    deep = {{"role", "AXGroup"}, {"children", {deep}}};
  }
  const json menu = {{"role", "AXMenuBar"},
                     {"children",
                      {{{"role", "AXMenu"},
                        {"children",
                         {{{"role", "AXMenuItem"},
                           {"identifier", "onMuteAudio:"},
                           {"title", "Unmute Audio"}}}}}}}};
  auto s = read(window({deep}), 2, &menu);
  ASSERT_TRUE(s);
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Ann Lee", "Bob Roe"}));
  EXPECT_EQ(s->selfTileId, zoomTileId("Ann Lee"));
  EXPECT_EQ(s->muted, true);

  json incompleteMenu = menu;
  incompleteMenu["isComplete"] = false;
  EXPECT_FALSE(read(window({deep}), 2, &incompleteMenu)) << "an incomplete menu proves nothing";
}

TEST(ZoomAxSnapshot, MicrophoneSourcesMustAgree) {
  auto menuSaying = [](const std::string& title) {
    return json{
        {"role", "AXMenuBar"},
        {"children", {{{"role", "AXMenuItem"}, {"identifier", "onMuteAudio:"}, {"title", title}}}}};
  };
  const json audioHelp = {{"role", "AXButton"},
                          {"identifier", "ZMMTToolbarContentIdentifierAudio"},
                          {"help", "Unmute my audio (⇧⌘A)"}};
  const json unmutedHelp = {{"role", "AXButton"},
                            {"identifier", "ZMMTToolbarContentIdentifierAudio"},
                            {"help", "Mute my audio (⇧⌘A)"}};
  const json muteLabel = {{"role", "AXButton"}, {"title", "Mute Audio"}};
  const json unmuteLabel = {{"role", "AXButton"}, {"description", "Unmute Audio"}};
  const json muteMenu = menuSaying("Mute Audio");
  const json unmuteMenu = menuSaying("Unmute Audio");
  const json otherMenu = menuSaying("Audio Settings…");
  struct Case {
    std::vector<json> controls;
    const json* menu;
    std::optional<bool> muted;
    const char* what;
  };
  const Case cases[] = {
      {{audioHelp}, nullptr, true, "the audio button's help text"},
      {{unmutedHelp}, nullptr, false, "help text for an open microphone"},
      {{unmuteLabel}, nullptr, true, "a button labelled Unmute Audio"},
      {{muteLabel}, nullptr, false, "a button labelled Mute Audio"},
      {{}, &unmuteMenu, true, "the menu item alone"},
      {{audioHelp}, &unmuteMenu, true, "menu and toolbar agree"},
      {{audioHelp}, &muteMenu, std::nullopt, "menu and toolbar disagree"},
      {{audioHelp, muteLabel}, nullptr, std::nullopt, "two toolbar readings disagree"},
      {{}, &otherMenu, std::nullopt, "another menu title says nothing"},
  };
  for (const auto& c : cases) {
    json children = {leaveButton()};
    for (const auto& control : c.controls) {
      children.push_back(control);
    }
    auto s = read(window(children), std::nullopt, c.menu);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->muted, c.muted) << c.what;
  }
}

TEST(ZoomAxSnapshot, DuplicateNamesAreAmbiguousUnlessTheCountJoinsThem) {
  const json sameNameTiles = window({tile("Ann Lee, Computer audio muted"),
                                     tile("ann lee, Computer audio unmuted, active speaker"),
                                     tile("Bob Roe, Computer audio muted")});
  auto joined = read(sameNameTiles, 2);
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->identityAmbiguous) << "the count proves two views of one person";
  EXPECT_EQ(names(*joined).size(), 2u);
  EXPECT_EQ(joined->speakers, std::set<std::string>{zoomTileId("Ann Lee")})
      << "speech from either view counts";
  EXPECT_TRUE(joined->rosterComplete);

  for (std::optional<int64_t> count : {std::optional<int64_t>{}, std::optional<int64_t>{3}}) {
    auto split = read(sameNameTiles, count);
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->identityAmbiguous) << "two people may share the name";
    EXPECT_FALSE(split->rosterComplete);
  }

  auto rows = read(window({rosterList({row({"Ann Lee"}), row({"ANN LEE"})}), leaveButton()}), 1);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->identityAmbiguous) << "two rows with one name, ignoring case";
  EXPECT_FALSE(rows->rosterComplete);
}

TEST(ZoomAxSnapshot, ConversationTextNeverMakesTilesSpeakersOrCounts) {
  const std::string said = "Ann Lee, Computer audio unmuted, active speaker";
  json children = {leaveButton()};
  for (const char* role : {"AXStaticText", "AXTextField", "AXTextArea", "AXLink"}) {
    children.push_back({{"role", role},
                        {"roleDescription", "Video render"},
                        {"description", said},
                        {"value", "Participants (7)"}});
  }
  auto s = read(window(children));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->participants.empty());
  EXPECT_TRUE(s->speakers.empty());
  EXPECT_FALSE(s->rosterComplete) << "no count was collected";
}

TEST(ZoomAxSnapshot, CountsThatDisagreeLeaveTheRosterIncomplete) {
  const json root =
      window({tile("Ann Lee, Computer audio muted"), tile("Bob Roe, Computer audio muted"),
              participantsButton("Open participants panel, closed, 3 participants")});
  auto s = read(root, 2);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->rosterComplete) << "the button's label says 3, its state said 2";
  auto agreeing = read(root, 3);
  ASSERT_TRUE(agreeing);
  EXPECT_FALSE(agreeing->rosterComplete) << "one count of 3 against two names";
}

}  // namespace
}  // namespace rostrel
