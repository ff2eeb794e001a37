#include "rostrel/zoom/zoom_window.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "rostrel/ax/ax_element_set.h"
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/node_fields.h"
#include "rostrel/ax/unicode_text.h"

namespace rostrel {
namespace {

constexpr std::string_view kTimedTitlePrefix = "Zoom Meeting  ";
constexpr std::string_view kTimedTitleSuffix = "-minutes";
constexpr std::string_view kOpenPanelPrefix = "Close participants panel, opened, ";
constexpr std::string_view kClosedPanelPrefix = "Open participants panel, closed, ";
constexpr std::string_view kParticipantsWord = " participants";

// A hit element's window lies at most this many parents up.
constexpr int kHitWalkElements = 20;
// A control's window lies at most this many parents up.
constexpr int kControlWalkElements = 30;
constexpr double kMinimumWindowWidth = 300;
constexpr double kMinimumWindowHeight = 200;
constexpr std::array<std::pair<float, float>, 3> kHitFractions = {
    {{0.2f, 0.2f}, {0.5f, 0.5f}, {0.8f, 0.8f}}};

bool allAsciiDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void appendOnce(std::vector<AXElement>& list, AXElement element) {
  if (std::find(list.begin(), list.end(), element) == list.end()) {
    list.push_back(element);
  }
}

bool isMeetingWindowElement(AXPlatform& platform, AXElement element) {
  return stringAttribute(platform, element, "AXRole") == "AXWindow" &&
         zoomMeetingTitle(stringAttribute(platform, element, "AXTitle"));
}

// A native row that may show a meeting the application does not list.
bool mayBeUnlistedMeeting(const NativeWindowRow& row, int32_t pid) {
  return row.ownerPid == pid && row.layer == 0 && row.alpha.value_or(0) > 0 && row.name &&
         isZoomCallWindowName(*row.name) && row.bounds &&
         row.bounds->width >= kMinimumWindowWidth && row.bounds->height >= kMinimumWindowHeight;
}

// The meeting window above a hit element, the element itself first.
std::optional<AXElement> meetingWindowAbove(AXPlatform& platform, AXElement hit) {
  std::optional<AXElement> at = hit;
  for (int step = 0; step < kHitWalkElements && at; ++step) {
    if (isMeetingWindowElement(platform, *at)) {
      return at;
    }
    at = elementAttribute(platform, *at, "AXParent");
  }
  return std::nullopt;
}

}  // namespace

bool zoomMeetingTitle(const std::optional<std::string>& title) {
  if (!title) {
    return false;
  }
  std::string_view text = *title;
  if (text == "Zoom Meeting" || text == "Zoom Webinar") {
    return true;
  }
  if (!text.starts_with(kTimedTitlePrefix) || !text.ends_with(kTimedTitleSuffix) ||
      text.size() < kTimedTitlePrefix.size() + kTimedTitleSuffix.size()) {
    return false;
  }
  text.remove_prefix(kTimedTitlePrefix.size());
  text.remove_suffix(kTimedTitleSuffix.size());
  return allAsciiDigits(text);
}

bool isZoomCallWindowName(std::string_view name) {
  if (isPrintableAscii(name)) {
    return containsIgnoringAsciiCase(name, "zoom meeting") ||
           containsIgnoringAsciiCase(name, "zoom webinar");
  }
  const std::string lowered = lowercasedText(name);
  return lowered.find("zoom meeting") != std::string::npos ||
         lowered.find("zoom webinar") != std::string::npos;
}

std::vector<AXElement> zoomMeetingWindows(AXPlatform& platform,
                                          AXElement application,
                                          int32_t pid) {
  std::vector<AXElement> found;
  for (AXElement window : elementsAttribute(platform, application, "AXWindows")) {
    if (zoomMeetingTitle(stringAttribute(platform, window, "AXTitle"))) {
      appendOnce(found, window);
    }
  }
  for (std::string_view name : {"AXFocusedWindow", "AXMainWindow"}) {
    auto window = elementAttribute(platform, application, name);
    if (window && zoomMeetingTitle(stringAttribute(platform, *window, "AXTitle"))) {
      appendOnce(found, *window);
    }
  }
  const auto rows = platform.windowList();  // all windows, not only those on screen
  for (const NativeWindowRow& row : rows.value_or(std::vector<NativeWindowRow>{})) {
    if (!mayBeUnlistedMeeting(row, pid)) {
      continue;
    }
    for (auto [fx, fy] : kHitFractions) {
      // The system's hit test takes single-precision points.
      const float x =
          static_cast<float>(row.bounds->x) + fx * static_cast<float>(row.bounds->width);
      const float y =
          static_cast<float>(row.bounds->y) + fy * static_cast<float>(row.bounds->height);
      AXHitResult hit = platform.elementAtPosition(application, x, y);
      if (hit.error != ax_error::success || !hit.element) {
        continue;
      }
      if (auto window = meetingWindowAbove(platform, *hit.element)) {
        appendOnce(found, *window);
      }
    }
  }
  return found;
}

namespace {

// The control search over either tree: depth-first from the window, the last
// child pushed visited first, each element once. `Tree` says whether an item
// is an element met for the first time, whether it is the button, and what
// its children are.
template <class Tree>
std::optional<AXElement> onlyParticipantsControl(AXPlatform& platform,
                                                 typename Tree::Item window,
                                                 Tree& tree) {
  const double giveUpAt = platform.uptimeSeconds() + kZoomControlSearchSeconds;
  size_t visited = 0;
  std::vector<typename Tree::Item> stack = {window};
  std::optional<AXElement> match;
  while (!stack.empty()) {
    if (visited >= kZoomControlSearchElements || platform.uptimeSeconds() >= giveUpAt) {
      return std::nullopt;
    }
    const typename Tree::Item item = stack.back();
    stack.pop_back();
    const std::optional<AXElement> element = tree.firstVisit(item);
    if (!element) {
      continue;
    }
    ++visited;
    if (tree.isControl(item)) {
      if (match) {
        return std::nullopt;  // two candidates are never guessed between
      }
      match = element;
    }
    tree.pushChildren(item, stack);
  }
  return match;
}

struct LiveTree {
  using Item = AXElement;
  AXPlatform& platform;
  AXElementSet visited;

  std::optional<AXElement> firstVisit(AXElement element) {
    return visited.insert(element) ? std::optional(element) : std::nullopt;
  }
  bool isControl(AXElement element) const {
    return stringAttribute(platform, element, "AXRole") == "AXButton" &&
           stringAttribute(platform, element, "AXIdentifier") == kZoomParticipantsIdentifier;
  }
  void pushChildren(AXElement element, std::vector<AXElement>& stack) const {
    for (AXElement child : elementsAttribute(platform, element, "AXChildren")) {
      stack.push_back(child);
    }
  }
};

struct SnapshotTree {
  using Item = const AXNode*;

  // The reader keeps each element once (a repeat is left out of the tree), so
  // every node of a complete snapshot is a first visit.
  std::optional<AXElement> firstVisit(const AXNode* node) const { return node->elementIdentity; }
  bool isControl(const AXNode* node) const {
    return fieldIs(node->role, "AXButton") && node->identifier == kZoomParticipantsIdentifier;
  }
  void pushChildren(const AXNode* node, std::vector<const AXNode*>& stack) const {
    for (const AXNode& child : node->children) {
      stack.push_back(&child);
    }
  }
};

}  // namespace

std::optional<AXElement> zoomParticipantsControl(AXPlatform& platform, AXElement window) {
  LiveTree live{platform, {}};
  return onlyParticipantsControl(platform, window, live);
}

std::optional<AXElement> zoomParticipantsControl(AXPlatform& platform, const AXNode& window) {
  if (!window.isComplete) {
    return std::nullopt;  // the unread part could hold a second button
  }
  SnapshotTree snapshot;
  return onlyParticipantsControl(platform, &window, snapshot);
}

std::optional<ZoomParticipantsControlState> zoomParticipantsControlState(
    const std::optional<std::string>& description) {
  if (!description) {
    return std::nullopt;
  }
  std::string_view rest = *description;
  bool isOpen = false;
  if (rest.starts_with(kOpenPanelPrefix)) {
    isOpen = true;
    rest.remove_prefix(kOpenPanelPrefix.size());
  } else if (rest.starts_with(kClosedPanelPrefix)) {
    rest.remove_prefix(kClosedPanelPrefix.size());
  } else {
    return std::nullopt;
  }
  const size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view after = rest.substr(digits);
  if (!after.starts_with(kParticipantsWord)) {
    return std::nullopt;
  }
  after.remove_prefix(kParticipantsWord.size());
  if (!after.empty() && after.front() != ',') {
    return std::nullopt;
  }
  int64_t count = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, count);
  if (error != std::errc() || end != rest.data() + digits) {
    return std::nullopt;
  }
  return ZoomParticipantsControlState{count, isOpen};
}

std::optional<ZoomParticipantsControlState> zoomParticipantsControlState(AXPlatform& platform,
                                                                         AXElement control,
                                                                         AXElement window) {
  if (stringAttribute(platform, control, "AXRole") != "AXButton" ||
      stringAttribute(platform, control, "AXIdentifier") != kZoomParticipantsIdentifier) {
    return std::nullopt;
  }
  std::optional<AXElement> at = control;
  for (int step = 0; step < kControlWalkElements && at; ++step) {
    if (*at == window) {
      return zoomParticipantsControlState(stringAttribute(platform, control, "AXDescription"));
    }
    at = elementAttribute(platform, *at, "AXParent");
  }
  return std::nullopt;
}

}  // namespace rostrel
