// Self-check group for the snapshot reader: a fixed world read in virtual time.
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/core/self_test.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {

SelfTestGroup snapshotReaderSelfTestGroup() {
  return {"snapshot-reader", [](SelfTestContext& t) {
            auto loop = std::make_shared<VirtualRunLoop>(50.0);
            auto world = SimulatedWorld::fromJson(loop, R"({"version": 1, "apps": [{"pid": 1,
              "windows": [{"id": "w", "role": "AXWindow", "title": "Call", "frame": [0, 0, 9, 9],
                "children": [
                  {"role": "AXStaticText", "value": "Ann", "classes": "tile  speaking"},
                  {"role": "AXCheckBox", "value": 1},
                  {"id": "z", "role": "AXButton", "identifier": "ZMMTToolbarContentIdentifierMic",
                   "errors": {"AXChildren": -25200}, "extraChildren": ["w"]}]}]}]})");
            auto page = takeSnapshot(*world, world->element("w"), kPageReadMode);
            t.expect(!page->isComplete, "outside Zoom mode a failed read spoils the snapshot");
            t.expect(page->children.size() == 3 && page->children[1].isComplete &&
                         !page->children[2].isComplete,
                     "the failing element is the incomplete one");
            auto zoom = takeSnapshot(*world, world->element("w"), kZoomWindowReadMode);
            t.expect(zoom->isComplete, "Zoom's toolbar failure is tolerated");
            t.expectEqual(zoom->children.size(), size_t{3}, "Zoom mode reads every child");
            t.expectEqual(zoom->children[0].classes.size(), size_t{2}, "class text is split");
            t.expectEqual(zoom->children[0].value.value_or(""), std::string("Ann"), "text value");
            t.expect(zoom->children[1].selected == true && !zoom->children[1].value,
                     "a numeric value is a selection");
            t.expectEqual(zoom->frame.value_or(AXRect{}).width, 9.0, "frame from AXFrame");
            AXSnapshotBudget budget(loop->uptimeSeconds());
            budget.maximumNodes = 1;
            t.expect(budget.enter(AXElement{1}, 0, 50, false), "first element admitted");
            t.expect(!budget.enter(AXElement{2}, 0, 50, false) && !budget.isComplete,
                     "node limit refuses and spoils the budget");
          }};
}

}  // namespace rostrel
