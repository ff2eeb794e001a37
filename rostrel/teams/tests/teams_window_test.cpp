#include "rostrel/teams/teams_window.h"

#include <gtest/gtest.h>

#include "rostrel/ax/ax_node_json.h"
#include "rostrel/ax/participant_names.h"

namespace rostrel {
namespace {

AXNode tree(std::string_view json) {
  std::string error;
  auto node = axNodeFromJsonText(json, &error);
  EXPECT_TRUE(node) << error << "\n" << json;
  return node.value_or(AXNode{});
}

std::vector<std::string> tileNames(const AXNode& root) {
  std::vector<std::string> names;
  for (const auto& tile : teamsParticipantTiles(root))
    names.push_back(tile.name + (tile.isLocal ? " (local)" : "") +
                    (tile.isOutlined ? " (outlined)" : ""));
  return names;
}

TEST(TeamsWindowTest, LiveAndEndedCalls) {
  struct Case {
    const char* what;
    const char* json;
    bool live;
    bool ended;
  };
  const Case cases[] = {
      {"hang-up button",
       R"({"role":"AXWindow","children":[{"role":"AXButton","identifier":"hangup-button"}]})", true,
       false},
      {"hang-up button in an incomplete read",
       R"({"role":"AXWindow","isComplete":false,"children":[{"role":"AXButton","identifier":"hangup-button"}]})",
       false, false},
      {"full window with a microphone button only",
       R"({"role":"AXWindow","children":[{"role":"AXButton","identifier":"microphone-button"}]})",
       false, false},
      {"compact view with a microphone button",
       R"({"role":"AXWebArea","title":"Meeting compact view | Sync | Microsoft Teams",
           "children":[{"role":"AXButton","identifier":"microphone-button"}]})",
       true, false},
      {"compact view, Leave beside Maximize",
       R"({"role":"AXWebArea","description":"Meeting compact view","children":[
           {"role":"AXButton","title":" Leave "},{"role":"AXButton","description":"Maximize meeting window"}]})",
       true, false},
      {"compact view, Leave beside Show only active speaker",
       R"({"role":"AXWebArea","title":"Meeting compact view","children":[
           {"role":"AXButton","title":"Leave"},{"role":"AXRadioButton","title":"Show only active speaker"}]})",
       true, false},
      {"compact view, Leave alone",
       R"({"role":"AXWebArea","title":"Meeting compact view","children":[{"role":"AXButton","title":"Leave"}]})",
       false, false},
      {"compact view, Leave as text is no button",
       R"({"role":"AXWebArea","title":"Meeting compact view","children":[
           {"role":"AXStaticText","value":"Leave"},{"role":"AXButton","title":"Maximize meeting window"}]})",
       false, false},
      {"Rejoin button", R"({"role":"AXWindow","children":[{"role":"AXButton","title":"Rejoin"}]})",
       false, true},
      {"ended heading",
       R"({"role":"AXWindow","children":[{"role":"AXHeading","value":"The meeting has ended"}]})",
       false, true},
      {"quality heading",
       R"({"role":"AXWindow","children":[{"role":"AXHeading","title":" How was the call quality? "}]})",
       false, true},
      {"left-call text",
       R"({"role":"AXWindow","children":[{"role":"AXStaticText","value":"You have left the call"}]})",
       false, true},
      {"left-call words as a chat message in a heading role are not the heading",
       R"({"role":"AXWindow","children":[{"role":"AXStaticText","value":"You left the meeting"}]})",
       false, false},
      {"ended screen read incompletely",
       R"({"role":"AXWindow","isComplete":false,"children":[{"role":"AXButton","title":"Rejoin"}]})",
       false, false},
      {"Rejoin while the call is still live",
       R"({"role":"AXWindow","children":[{"role":"AXButton","title":"Rejoin"},
           {"role":"AXButton","identifier":"hangup-button"}]})",
       true, false},
  };
  for (const Case& c : cases) {
    const AXNode root = tree(c.json);
    EXPECT_EQ(isLiveTeamsMeeting(root), c.live) << c.what;
    EXPECT_EQ(isEndedTeamsMeeting(root), c.ended) << c.what;
  }
}

TEST(TeamsWindowTest, NamesFromTileLabels) {
  struct Case {
    const char* label;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"Ada Lovelace, Video off, Context menu is available", "Ada Lovelace"},
      {"Bo Brown, Screen sharing, Has context menu", "Bo Brown"},
      {"Cy Chen, Hand raised, Muted", "Cy Chen"},
      {"Di Diaz, Has control of production tools", "Di Diaz"},
      {"Ed Eng External unfamiliar, Context menu is available", "Ed Eng"},
      {"  Fay Fox  , Muted", "Fay Fox"},
      {"Gus Gray (You), Unmuted", "Gus Gray"},
      {"Zoë Hart, MUTED", "Zoë Hart"},
      {"İlkay Şahin, Unmuted", "İlkay Şahin"},
      {"Myself video, Hal Hill, Muted, Has context menu", "Hal Hill"},
      {"MYSELF VIDEO, Not Me, Muted", "Not Me"},
      {"Network strength good, Context menu is available", std::nullopt},
      {"Content shared by Ada Lovelace", std::nullopt},
      {"Content shared by Ada Lovelace External unfamiliar", std::nullopt},
      {"Ada Lovelace", std::nullopt},  // no marker: not a tile label
      {"Leave, Muted", std::nullopt},
      {"Meeting notes, Muted", std::nullopt},
      {"1234, Muted", std::nullopt},
      {"a b c d e f g h i, Muted", std::nullopt},
      {", Muted", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsParticipantName(c.label), c.name) << c.label;
  }
}

TEST(TeamsWindowTest, TilesCollapseByNameAndKeepTheBetterOne) {
  // Later siblings are walked first, so the first tile listed is met last.
  const AXNode root = tree(R"({"role":"AXWebArea","children":[
      {"role":"AXGroup","description":"Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":100,"height":80}},
      {"role":"AXGroup","description":"Myself video, Ada Lovelace, Muted"},
      {"role":"AXGroup","description":"ada lovelace, Muted"},
      {"role":"AXGroup","description":"Bo Brown, Muted","children":[
          {"role":"AXGroup","classes":["tile","vdi-frame-occlusion"]}]},
      {"role":"AXStaticText","value":"Chat Person, Muted"}]})");
  // Ada: the local tile without a frame was met first; the remote tile with a
  // frame replaces it. Lower-case "ada lovelace" is a tile of its own.
  EXPECT_EQ(tileNames(root),
            (std::vector<std::string>{"Ada Lovelace", "Bo Brown (outlined)", "ada lovelace"}));
  const auto tiles = teamsParticipantTiles(root);
  EXPECT_EQ(teamsTileId(tiles[0].name), teamsTileId(tiles[2].name));
  ASSERT_TRUE(tiles[0].node->frame);
}

TEST(TeamsWindowTest, SpeakersByOutlineFrameTextAndCompactView) {
  const char* kTiles =
      R"({"role":"AXGroup","description":"Ada Lovelace, Muted","frame":{"x":100,"y":100,"width":200,"height":150}},
      {"role":"AXGroup","description":"Bo Brown, Unmuted","frame":{"x":400,"y":100,"width":200,"height":150}})";
  struct Case {
    const char* what;
    std::string json;
    std::set<std::string> speakers;
  };
  const Case cases[] = {
      {"outline within 8 points on every edge",
       std::string(R"({"role":"AXWebArea","children":[)") + kTiles +
           R"(,{"role":"AXGroup","classes":["vdi-frame-occlusion"],"frame":{"x":92,"y":108,"width":216,"height":134}}]})",
       {"Ada Lovelace"}},
      {"outline 9 points off",
       std::string(R"({"role":"AXWebArea","children":[)") + kTiles +
           R"(,{"role":"AXGroup","classes":["vdi-frame-occlusion"],"frame":{"x":91,"y":100,"width":209,"height":150}}]})",
       {}},
      {"button named as active speaker; chat text is not",
       std::string(R"({"role":"AXWebArea","children":[)") + kTiles +
           R"(,{"role":"AXButton","title":"Bo Brown is active speaker"},
              {"role":"AXStaticText","value":"Ada Lovelace is speaking"}]})",
       {"Bo Brown"}},
      {"compact view, only the active speaker, one remote tile",
       R"({"role":"AXWebArea","title":"Meeting compact view | Sync","children":[
           {"role":"AXGroup","description":"Bo Brown, Unmuted"},
           {"role":"AXRadioButton","title":"Show only active speaker","selected":true}]})",
       {"Bo Brown"}},
      {"compact view, only the active speaker, one local tile",
       R"({"role":"AXWebArea","title":"Meeting compact view | Sync","children":[
           {"role":"AXGroup","description":"Myself video, Bo Brown, Unmuted"},
           {"role":"AXRadioButton","title":"Show only active speaker","selected":true}]})",
       {}},
      {"compact view, gallery selected",
       R"({"role":"AXWebArea","title":"Meeting compact view | Sync","children":[
           {"role":"AXGroup","description":"Bo Brown, Unmuted"},
           {"role":"AXRadioButton","title":"Show only active speaker","selected":false}]})",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsActiveSpeakers(tree(c.json)), c.speakers) << c.what;
  }
}

TEST(TeamsWindowTest, MicrophoneStateFromTheButtonItOffers) {
  struct Case {
    const char* json;
    std::optional<bool> muted;
  };
  const Case cases[] = {
      {R"j({"role":"AXGroup","children":[{"role":"AXButton","identifier":"microphone-button","title":"Unmute (Ctrl+Shift+M)"}]})j",
       true},
      {R"({"role":"AXGroup","children":[{"role":"AXButton","identifier":"microphone-button","description":" Mute "}]})",
       false},
      // The identified button decides even without a known label.
      {R"({"role":"AXGroup","children":[{"role":"AXButton","title":"Mute mic"},
          {"role":"AXButton","identifier":"microphone-button","title":"Mic"}]})",
       std::nullopt},
      {R"({"role":"AXGroup","children":[{"role":"AXButton","title":"Turn on microphone"}]})", true},
      {R"({"role":"AXGroup","children":[{"role":"AXButton","title":"Mute microphone"}]})", false},
      {R"({"role":"AXGroup","children":[{"role":"AXStaticText","value":"Mute microphone"}]})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsLocalMicrophoneState(tree(c.json)), c.muted) << c.json;
  }
}

TEST(TeamsWindowTest, AmbiguityNeedsTwoSurfacesThatCannotBeOnePerson) {
  struct Case {
    const char* what;
    const char* json;
    bool ambiguous;
  };
  const Case cases[] = {
      {"own tile beside a remote tile of the same name in lower case",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Myself video, Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":10,"height":10}},
           {"role":"AXGroup","description":"ada lovelace, Context menu is available","frame":{"x":20,"y":0,"width":10,"height":10}}]})",
       true},
      {"two projections at one frame",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":10,"height":10}},
           {"role":"AXGroup","description":"Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":10,"height":10}}]})",
       false},
      {"one element read twice at two frames",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Ada Lovelace, Muted","elementIdentity":7,"frame":{"x":0,"y":0,"width":10,"height":10}},
           {"role":"AXGroup","description":"Ada Lovelace, Muted","elementIdentity":7,"frame":{"x":50,"y":0,"width":10,"height":10}}]})",
       false},
      {"a label below a tile is not a second surface",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Ada Lovelace, Muted","children":[
               {"role":"AXButton","title":"Ada Lovelace, Has context menu"}]}]})",
       false},
      {"two tiles without frames",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Ada Lovelace, Muted"},
           {"role":"AXGroup","description":"Ada Lovelace, Muted"}]})",
       true},
      {"a chat line naming the same person",
       R"({"role":"AXGroup","children":[
           {"role":"AXGroup","description":"Ada Lovelace, Muted"},
           {"role":"AXStaticText","value":"Ada Lovelace, Muted"}]})",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsHasAmbiguousIdentity(tree(c.json)), c.ambiguous) << c.what;
  }
}

TEST(TeamsWindowTest, ParticipantCountFromTheRosterButton) {
  const auto root = [](std::string descriptions, bool complete = true) {
    return tree(std::string(R"({"role":"AXGroup","isComplete":)") + (complete ? "true" : "false") +
                R"(,"children":[)" + descriptions + "]}");
  };
  const auto button = [](const char* text) {
    return std::string(
               R"({"role":"AXButton","identifier":"roster-button","customDescriptions":[")") +
           text + R"("]})";
  };
  EXPECT_EQ(teamsParticipantCount(root(button("6 participants. Show participants"))), 6);
  EXPECT_EQ(teamsParticipantCount(root(button("1 participant. Show participants"))), 1);
  EXPECT_EQ(teamsParticipantCount(root(button("6 participants. Show participants") + "," +
                                       button("6 participants. Show participants"))),
            6);
  EXPECT_EQ(teamsParticipantCount(root(button("6 participants. Show participants") + "," +
                                       button("7 participants. Show participants"))),
            std::nullopt);
  for (const char* refused :
       {"06 participants. Show participants", "0 participants. Show participants",
        "6 Participants. Show participants", "6 participants. Show participants now",
        "99999999999999999999 participants. Show participants"}) {
    EXPECT_EQ(teamsParticipantCount(root(button(refused))), std::nullopt) << refused;
  }
  EXPECT_EQ(teamsParticipantCount(root(button("6 participants. Show participants"), false)),
            std::nullopt);
  // Only the roster button announces the count.
  EXPECT_EQ(
      teamsParticipantCount(root(
          R"({"role":"AXGroup","identifier":"roster-button","customDescriptions":["6 participants. Show participants"]})")),
      std::nullopt);
}

TEST(TeamsWindowTest, MeetingTitles) {
  struct Case {
    const char* json;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {R"({"title":"Product review | Microsoft Teams"})", "Product review | Microsoft Teams"},
      {R"({"title":"Meeting compact view | Product review | Microsoft Teams"})",
       "Product review | Microsoft Teams"},
      {R"({"title":"  meeting COMPACT view |   Sync "})", "Sync"},
      // Trimmed first, the bare prefix no longer ends in its blank: kept as is.
      {R"({"title":"Meeting compact view | "})", "Meeting compact view |"},
      {R"({"title":"microsoft teams","description":"Standup"})", "Standup"},
      {R"({"title":"   ","description":"Microsoft Teams"})", std::nullopt},
      {R"({"role":"AXWindow"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsMeetingTitle(tree(c.json)), c.title) << c.json;
  }
}

TEST(TeamsWindowTest, SampleOfALiveCall) {
  const AXNode root =
      tree(R"({"role":"AXWindow","title":"Design review | Microsoft Teams","children":[
      {"role":"AXGroup","children":[
          {"role":"AXGroup","description":"Myself video, Cy Chen, Muted","frame":{"x":0,"y":0,"width":50,"height":50}},
          {"role":"AXGroup","description":"Bo Brown, Unmuted","classes":["vdi-frame-occlusion"],"frame":{"x":60,"y":0,"width":50,"height":50}},
          {"role":"AXGroup","description":"Ada Lovelace, Video off, Context menu is available","frame":{"x":120,"y":0,"width":50,"height":50}}]},
      {"role":"AXButton","identifier":"roster-button","customDescriptions":["3 participants. Show participants"]},
      {"role":"AXButton","identifier":"microphone-button","title":"Unmute"},
      {"role":"AXButton","identifier":"hangup-button","title":"Leave"}]})");
  ASSERT_TRUE(isLiveTeamsMeeting(root));
  const TeamsAxSnapshot sample = teamsAxSnapshot(root, "teams:9:1", 9);
  TeamsAxSnapshot expected;
  expected.meetingUrl = "teams:9:1";
  expected.tabId = 9;
  expected.meetingTitle = "Design review | Microsoft Teams";
  for (const char* name : {"Ada Lovelace", "Bo Brown", "Cy Chen"})
    expected.participants.push_back({teamsTileId(name), name});
  expected.speakers = {"Bo Brown"};
  expected.localMicrophoneMuted = true;
  expected.selfTileId = teamsTileId("Cy Chen");
  expected.participantCount = 3;
  EXPECT_EQ(sample, expected);
}

// A sample reads every part of the page in one walk; each part must still be
// what its own rule finds where the rules reach into one another: a tile
// inside a tile, an outline below conversation text, the microphone button
// met before a labelled one, the roster button inside a tile. The sample and
// each parser, a view of the same walk, agree on it.
TEST(TeamsWindowTest, OneSampleWalkKeepsEachRuleApart) {
  struct Case {
    const char* what;
    const char* json;
    std::vector<std::string> tiles;
    std::set<std::string> speakers;
    std::optional<bool> muted;
    bool ambiguous;
    std::optional<int> count;
  };
  const Case cases[] = {
      {"nested",
       R"({"role":"AXWebArea","title":"Sync | Microsoft Teams","children":[
          {"role":"AXGroup","description":"Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":50,"height":50},"children":[
              {"role":"AXButton","title":"Ada Lovelace, Has context menu","frame":{"x":5,"y":5,"width":20,"height":10}},
              {"role":"AXButton","identifier":"roster-button","customDescriptions":["2 participants. Show participants"]}]},
          {"role":"AXGroup","description":"Bo Brown, Unmuted","frame":{"x":60,"y":0,"width":50,"height":50},"children":[
              {"role":"AXStaticText","value":"Bo Brown","children":[
                  {"role":"AXGroup","classes":["vdi-frame-occlusion"]}]}]},
          {"role":"AXButton","title":"Mute mic"},
          {"role":"AXButton","identifier":"microphone-button","title":"Mic"},
          {"role":"AXButton","identifier":"hangup-button"}]})",
       {"Ada Lovelace", "Bo Brown (outlined)"},
       {"Bo Brown"},
       std::nullopt,
       false,
       2},
      {"own tile beside a lower-case namesake",
       R"({"role":"AXGroup","children":[
          {"role":"AXGroup","description":"Myself video, Ada Lovelace, Muted","frame":{"x":0,"y":0,"width":10,"height":10}},
          {"role":"AXGroup","description":"ada lovelace, Context menu is available","frame":{"x":20,"y":0,"width":10,"height":10}},
          {"role":"AXButton","title":"Unmute microphone"}]})",
       {"Ada Lovelace (local)", "ada lovelace"},
       {},
       true,
       true,
       std::nullopt},
      {"compact view",
       R"({"role":"AXWebArea","title":"Meeting compact view | Sync","children":[
          {"role":"AXGroup","description":"Bo Brown, Unmuted"},
          {"role":"AXButton","title":"Bo Brown is active speaker"},
          {"role":"AXRadioButton","title":"Show only active speaker","selected":true}]})",
       {"Bo Brown"},
       {"Bo Brown"},
       std::nullopt,
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AXNode root = tree(c.json);
    EXPECT_EQ(tileNames(root), c.tiles);
    EXPECT_EQ(teamsActiveSpeakers(root), c.speakers);
    EXPECT_EQ(teamsLocalMicrophoneState(root), c.muted);
    EXPECT_EQ(teamsHasAmbiguousIdentity(root), c.ambiguous);
    EXPECT_EQ(teamsParticipantCount(root), c.count);
    const TeamsAxSnapshot sample = teamsAxSnapshot(root, "teams:9:1", 9);
    std::vector<BridgeParticipant> participants;
    for (const TeamsParticipantTile& tile : teamsParticipantTiles(root))
      participants.push_back({teamsTileId(tile.name), tile.name});
    EXPECT_EQ(sample.participants, participants);
    EXPECT_EQ(sample.speakers, c.speakers);
    EXPECT_EQ(sample.localMicrophoneMuted, c.muted);
    EXPECT_EQ(sample.identityAmbiguous, c.ambiguous);
    EXPECT_EQ(sample.participantCount, c.count);
  }
}

}  // namespace
}  // namespace rostrel
