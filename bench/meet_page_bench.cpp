// Meet page parsing on a realistic 50-participant page of about 5,000 nodes:
// the live-call test and the whole sample (speakers, own name, roster,
// microphone, ambiguity, picture-in-picture) per poll. Goal: under 1 ms.
// Anchor: a plain recursive walk over the same tree that only counts nodes.
#include <benchmark/benchmark.h>

#include <string>

#include "rostrel/ax/ax_node.h"
#include "rostrel/meet/meet_page.h"

namespace {

using rostrel::AXNode;

AXNode node(std::string role, std::optional<std::string> description = {}) {
  AXNode n;
  n.role = std::move(role);
  n.description = std::move(description);
  return n;
}

AXNode text(const std::string& value) {
  AXNode n = node("AXStaticText");
  n.value = value;
  return n;
}

// Layout groups without any text, as a page's video and layout wrappers are.
AXNode filler(int depth, int breadth) {
  AXNode n = node("AXGroup");
  if (depth > 0) {
    for (int i = 0; i < breadth; ++i)
      n.children.push_back(filler(depth - 1, breadth));
  }
  return n;
}

AXNode button(const std::string& label) {
  AXNode b = node("AXButton", label);
  b.children.push_back(node("AXImage"));
  return b;
}

// About 75 nodes: video wrappers, the name, per-tile controls and an avatar.
AXNode tile(const std::string& name, bool speaking, bool self) {
  AXNode t = node("AXGroup");
  t.classes = {"dkjMxf", "oZRSLe"};
  if (speaking)
    t.classes.push_back("kssMZb");
  t.children.push_back(filler(2, 6));
  AXNode label = node("AXGroup");
  label.children.push_back(text(self ? name + " (You)" : name));
  t.children.push_back(std::move(label));
  AXNode controls = node("AXGroup");
  controls.children.push_back(button("More options for " + name));
  controls.children.push_back(button("Pin " + name + " to your main screen"));
  controls.children.push_back(button("Remove " + name + " from the call"));
  t.children.push_back(std::move(controls));
  t.children.push_back(node("AXImage", name));
  t.children.push_back(filler(2, 4));
  return t;
}

// About 15 nodes: an entry of the people panel.
AXNode entry(const std::string& name, bool host) {
  AXNode e = node("AXGroup");
  e.classes = {"cxdMu"};
  e.children.push_back(node("AXImage", name));
  AXNode label = node("AXGroup");
  label.children.push_back(text(name));
  if (host)
    label.children.push_back(text("Meeting host"));
  e.children.push_back(std::move(label));
  e.children.push_back(button("More actions for " + name));
  e.children.push_back(filler(1, 8));
  e.children.push_back(filler(1, 7));
  return e;
}

const std::string kGivenNames[] = {"Ada",   "Bo",  "Cyrus", "Dora", "Emil",
                                   "Farah", "Gus", "Hana",  "Ivo",  "Jun"};
const std::string kFamilyNames[] = {"Lovelace", "Brown", "Chen", "Diaz", "Okafor"};

// Up to 50 participants with distinct names.
AXNode meetPage(int participants) {
  AXNode page = node("AXWebArea");
  page.title = "Meet - abc-defg-hij";
  AXNode grid = node("AXGroup", "Participants");
  AXNode people = node("AXGroup", "People");
  for (int i = 0; i < participants; ++i) {
    const std::string name = kGivenNames[i % 10] + " " + kFamilyNames[i / 10];
    grid.children.push_back(tile(name, i == 3, i == 0));
    people.children.push_back(entry(name, i == 1));
  }
  AXNode chat = node("AXGroup", "Chat");
  for (int i = 0; i < 60; ++i)
    chat.children.push_back(text("Message number " + std::to_string(i)));
  AXNode captions = node("AXGroup", "Captions");
  for (int i = 0; i < 10; ++i)
    captions.children.push_back(text("and then we talked about it"));
  AXNode controls = node("AXToolbar", "Call controls");
  controls.children.push_back(button("Turn off microphone (\u2318 + d)"));
  controls.children.push_back(button("Turn off camera (\u2318 + e)"));
  for (int i = 0; i < 16; ++i)
    controls.children.push_back(button("Control " + std::to_string(i)));
  controls.children.push_back(button("Leave call"));
  page.children = {std::move(grid), std::move(people), std::move(chat), std::move(captions),
                   std::move(controls)};
  return page;
}

size_t countNodes(const AXNode& n) {
  size_t count = 1;
  for (const auto& child : n.children)
    count += countNodes(child);
  return count;
}

const AXNode& page() {
  static const AXNode built = meetPage(50);
  return built;
}

void BM_CountNodesAnchor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(countNodes(page()));
  state.counters["nodes"] = static_cast<double>(countNodes(page()));
}
BENCHMARK(BM_CountNodesAnchor)->Unit(benchmark::kMicrosecond);

void BM_ParseMeetPage(benchmark::State& state) {
  for (auto _ : state) {
    const bool live = rostrel::isLiveMeeting(page());
    benchmark::DoNotOptimize(live);
    auto sample = rostrel::meetAxSnapshot(page(), "https://meet.google.com/abc-defg-hij", 1);
    benchmark::DoNotOptimize(sample);
  }
  const auto sample = rostrel::meetAxSnapshot(page(), "https://meet.google.com/abc-defg-hij", 1);
  state.counters["participants"] = static_cast<double>(sample.participants.size());
  state.counters["speakers"] = static_cast<double>(sample.speakers.size());
}
BENCHMARK(BM_ParseMeetPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
