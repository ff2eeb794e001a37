// Self-check group for participant names and tile identifiers.
#include "rostrel/ax/participant_names.h"
#include "rostrel/core/self_test.h"

namespace rostrel {

SelfTestGroup participantNamesSelfTestGroup() {
  return {"participant-names", [](SelfTestContext& t) {
            t.expectEqual(stableHash(""), std::string("45h"), "hash of the empty text");
            t.expectEqual(tileId("ABC"), std::string("meet-ax-3772q3"), "meet tile id");
            t.expectEqual(teamsTileId("abc"), std::string("teams-ax-3772q3"), "teams tile id");
            t.expectEqual(normalizedName(" Ada (You) is speaking ").value_or(""),
                          std::string("Ada"), "suffixes removed");
            t.expect(!normalizedName("   "), "blank label is no name");
            t.expect(isPlausibleName("Pinto Beans"), "name starting with pin");
            t.expect(!isPlausibleName("Pin Ada"), "pin control");
            t.expect(!isPlausibleName("Active Speaker"), "speaking label");
            t.expect(!isPlausibleName(std::string(81, 'a')), "81 characters");

            AXNode button;
            button.role = "AXButton";
            button.title = "Ada Lovelace";
            AXNode text;
            text.role = "AXStaticText";
            text.value = "Bo Brown is speaking";
            AXNode tile;
            tile.role = "AXGroup";
            tile.title = "Cy Chen";
            tile.children = {button};
            t.expectEqual(names(tile).size(), size_t{1}, "label used without static text");
            t.expect(names(tile).contains("Cy Chen"), "group label, not the button");
            tile.children.push_back(text);
            t.expect(names(tile) == std::set<std::string>{"Bo Brown"}, "static text wins");
          }};
}

}  // namespace rostrel
