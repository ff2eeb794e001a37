#include "rostrel/meet/browser_census.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/native_windows.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/meet/meet_page.h"

namespace rostrel {
namespace {

// The text of a read, or absent on any error or another kind of value.
std::optional<std::string> textIn(const AXReadResult& read) {
  const auto* text = read.error == ax_error::success && read.value
                         ? std::get_if<std::string>(&*read.value)
                         : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

// The elements of a read, or none on any error or another kind of value.
std::vector<AXElement> elementsIn(const AXReadResult& read) {
  const auto* elements = read.error == ax_error::success && read.value
                             ? std::get_if<std::vector<AXElement>>(&*read.value)
                             : nullptr;
  return elements ? *elements : std::vector<AXElement>{};
}

UptimeClock uptimeOf(AXPlatform& ax) {
  return [&ax] { return ax.uptimeSeconds(); };
}

std::optional<AXRect> frameAttribute(AXPlatform& ax, AXElement element) {
  AXReadResult result = ax.copyAttribute(element, "AXFrame");
  if (result.error != ax_error::success || !result.value) {
    return std::nullopt;
  }
  const auto* geometry = std::get_if<AXGeometry>(&*result.value);
  if (!geometry || geometry->typeCode != kAXGeometryRect) {
    return std::nullopt;
  }
  return geometry->rect;
}

// Windows too small to show a page (popups, tooltips) are left out; a window
// whose frame cannot be read is kept, since it may still hold tabs.
std::vector<AXElement> browserWindowsOf(AXPlatform& ax, int32_t pid) {
  std::vector<AXElement> windows;
  for (AXElement window : elementsAttribute(ax, ax.applicationElement(pid), "AXWindows")) {
    std::optional<AXRect> frame = frameAttribute(ax, window);
    if (frame && (frame->width < kBrowserWindowMinimumWidth ||
                  frame->height < kBrowserWindowMinimumHeight)) {
      continue;
    }
    windows.push_back(window);
  }
  return windows;
}

std::optional<int64_t> windowNumberAmong(AXPlatform& ax,
                                         AXElement window,
                                         const std::vector<NativeWindowRow>& rows) {
  std::optional<AXRect> frame = frameAttribute(ax, window);
  if (!frame) {
    return std::nullopt;
  }
  std::vector<NativeWindowRow> candidates;
  for (const NativeWindowRow& row : rows) {
    if (row.bounds && sameNativeWindowFrame(*row.bounds, *frame)) {
      candidates.push_back(row);
    }
  }
  return uniqueBrowserWindowNumber(candidates, titleOrDescription(ax, window));
}

bool titlesMatch(const std::string& a, const std::string& b) {
  auto extends = [](const std::string& longer, const std::string& shorter) {
    return longer.size() > shorter.size() && longer.compare(0, shorter.size(), shorter) == 0 &&
           longer[shorter.size()] == ' ';
  };
  return a == b || extends(a, b) || extends(b, a);
}

}  // namespace

AXNodePtr meetPageSnapshot(AXPlatform& ax, AXElement webArea) {
  return takeSnapshot(ax, webArea, kMeetPageReadMode);  // no Meet parser reads a frame
}

PollPages::Page* PollPages::find(AXElement webArea) {
  for (Page& page : pages_) {
    if (page.element == webArea) {
      return &page;
    }
  }
  return nullptr;
}

AXNodePtr PollPages::taken(AXElement webArea) const {
  for (const Page& page : pages_) {
    if (page.element == webArea) {
      return page.snapshot;
    }
  }
  return nullptr;
}

AXNodePtr PollPages::snapshot(AXPlatform& ax, AXElement webArea) {
  if (!reuse_) {
    return meetPageSnapshot(ax, webArea);
  }
  if (Page* page = find(webArea)) {
    return page->snapshot;
  }
  AXNodePtr snapshot = meetPageSnapshot(ax, webArea);
  pages_.push_back(Page{webArea, snapshot, std::nullopt});
  return snapshot;
}

MeetIdentityResolution PollPages::identity(AXPlatform& ax,
                                           AXElement webArea,
                                           const AXNodePtr& root) {
  Page* page = reuse_ ? find(webArea) : nullptr;
  if (!page || page->snapshot != root) {
    return meetIdentity(ax, webArea, *root);
  }
  if (!page->identity) {
    page->identity = meetIdentity(ax, webArea, *root);
  }
  return *page->identity;
}

std::vector<AXElement> findWebAreas(AXPlatform& ax,
                                    const std::vector<AXElement>& roots,
                                    bool fallbackToWindow) {
  // Role and children in one round trip; the walk asks for an element's
  // children right after its role, so they wait here in between.
  static constexpr std::array<std::string_view, 2> kNames = {"AXRole", "AXChildren"};
  std::vector<AXElement> children;
  return findWebAreas(
      roots, kBrowserWalkMaximumNodes, fallbackToWindow,
      [&](AXElement e) {
        std::vector<AXReadResult> read = ax.copyAttributes(e, kNames);
        children = elementsIn(read[1]);
        return textIn(read[0]);
      },
      [&](AXElement) { return std::move(children); }, uptimeOf(ax));
}

std::optional<BrowserTabNode<AXElement>> readBrowserTabNode(AXPlatform& ax, AXElement element) {
  // Everything a strip element may need, in one round trip.
  static constexpr std::array<std::string_view, 5> kNames = {"AXRole", "AXChildren", "AXExpanded",
                                                             "AXTitle", "AXDescription"};
  std::vector<AXReadResult> read = ax.copyAttributes(element, kNames);
  std::optional<std::string> role = textIn(read[0]);
  if (!role) {
    return std::nullopt;
  }
  BrowserTabNode<AXElement> node;
  node.role = *role;
  if (*role == "AXWebArea") {
    return node;
  }
  const AXReadResult& children = read[1];
  if (children.error == ax_error::success && children.value) {
    node.children = elementsIn(children);
  } else if (children.error != ax_error::noValue &&
             children.error != ax_error::attributeUnsupported) {
    return std::nullopt;
  }
  if (isCollapsibleRole(*role)) {
    const auto* expanded = read[2].error == ax_error::success && read[2].value
                               ? std::get_if<double>(&*read[2].value)
                               : nullptr;
    node.collapsed = expanded && *expanded == 0;
  }
  std::optional<std::string> title = textIn(read[3]);
  std::optional<std::string> description = textIn(read[4]);
  if (title && !title->empty()) {
    node.title = *title;
  } else if (description && !description->empty()) {
    node.title = *description;
  }
  return node;
}

BrowserTabCensus browserTabs(AXPlatform& ax, const std::vector<AXElement>& windows) {
  return browserTabs(
      windows, [&ax](AXElement e) { return readBrowserTabNode(ax, e); }, uptimeOf(ax));
}

BrowserTabCensus browserTabs(AXPlatform& ax,
                             int32_t pid,
                             const std::optional<AXElement>& retainedWindow,
                             std::optional<int64_t> retainedWindowNumber,
                             std::optional<int64_t> closedWindowNumber,
                             const std::function<bool(const std::string&)>& mayHoldCall) {
  std::vector<AXElement> windows = browserWindowsOf(ax, pid);
  std::optional<std::vector<NativeWindowRow>> list = ax.windowList();
  if (!list) {
    return std::nullopt;
  }
  std::vector<NativeWindowRow> named;
  std::set<int64_t> nativeNumbers;
  std::set<int64_t> onscreenNumbers;
  for (const NativeWindowRow& row : *list) {
    if (row.ownerPid != pid || row.layer != 0) {
      continue;
    }
    if (!row.name) {
      return std::nullopt;  // window titles are withheld: nothing can be matched
    }
    if (row.name->empty() || row.number == closedWindowNumber) {
      continue;
    }
    if (!row.number) {
      return std::nullopt;
    }
    named.push_back(row);
    nativeNumbers.insert(*row.number);
    if (nativeWindowIsOnScreen(row)) {
      onscreenNumbers.insert(*row.number);
    } else if (row.number != retainedWindowNumber && mayHoldCall(*row.name)) {
      return std::nullopt;  // a hidden window may hold the call's tab
    }
  }
  std::optional<std::vector<AXElement>> complete = completeBrowserWindows(
      windows, nativeNumbers, onscreenNumbers, retainedWindow, retainedWindowNumber,
      [&](AXElement window) { return windowNumberAmong(ax, window, named); });
  if (!complete) {
    return std::nullopt;
  }
  return browserTabs(ax, *complete);
}

std::optional<AXElement> browserWindow(AXPlatform& ax, AXElement owningTab) {
  AXElement current = owningTab;
  for (int step = 0; step < kOwningWindowMaximumSteps; ++step) {
    std::optional<AXElement> parent = elementAttribute(ax, current, "AXParent");
    if (!parent) {
      return std::nullopt;
    }
    if (stringAttribute(ax, *parent, "AXRole") == "AXWindow") {
      return parent;
    }
    current = *parent;
  }
  return std::nullopt;
}

bool browserTabIsSelected(AXPlatform& ax, AXElement tab) {
  return booleanAttribute(ax, tab, "AXValue") == true;
}

std::vector<std::string> selectedBrowserPageTitles(AXPlatform& ax, int32_t pid) {
  std::vector<std::string> titles;
  std::optional<std::vector<NativeWindowRow>> list = ax.windowList();
  if (!list) {
    return titles;
  }
  std::set<std::string> seenBounds;
  for (const NativeWindowRow& row : *list) {
    if (row.ownerPid != pid || row.layer != 0 || !row.alpha || *row.alpha <= 0 || !row.name ||
        trimmedText(*row.name).empty() || !row.bounds ||
        row.bounds->width < kBrowserWindowMinimumWidth ||
        row.bounds->height < kBrowserWindowMinimumHeight) {
      continue;
    }
    auto rounded = [](double v) { return std::to_string(static_cast<int64_t>(std::lround(v))); };
    std::string key = rounded(row.bounds->x) + ":" + rounded(row.bounds->y) + ":" +
                      rounded(row.bounds->width) + ":" + rounded(row.bounds->height);
    if (seenBounds.insert(key).second) {
      titles.push_back(*row.name);
    }
  }
  return titles;
}

bool selectedMeetPageMatches(AXPlatform& ax,
                             int32_t pid,
                             const std::optional<std::string>& retainedTitle) {
  if (!retainedTitle) {
    return false;
  }
  std::string wanted = normalizedBrowserPageTitle(*retainedTitle);
  if (wanted != "meet" && wanted.rfind("meet ", 0) != 0) {
    return false;
  }
  for (const std::string& title : selectedBrowserPageTitles(ax, pid)) {
    if (titlesMatch(normalizedBrowserPageTitle(title), wanted)) {
      return true;
    }
  }
  return false;
}

WitnessResolution resolveMeetingWitness(AXPlatform& ax,
                                        AXElement application,
                                        const std::optional<std::string>& targetMeetingUrl,
                                        PollPages* pages) {
  struct Candidate {
    MeetingWitness witness;
    std::string url;
    int score;
  };
  std::vector<Candidate> candidates;
  std::vector<AXElement> windows = elementsAttribute(ax, application, "AXWindows");
  for (AXElement area : findWebAreas(ax, windows, false)) {
    if (!meetDiscoveryNeedsSnapshot(urlStringAttribute(ax, area, "AXURL"))) {
      continue;
    }
    AXNodePtr snapshot = pages ? pages->snapshot(ax, area) : meetPageSnapshot(ax, area);
    if (!isLiveMeeting(*snapshot)) {
      continue;
    }
    MeetIdentityResolution identity =
        pages ? pages->identity(ax, area, snapshot) : meetIdentity(ax, area, *snapshot);
    if (identity.kind == MeetIdentityResolution::Kind::resolved) {
      candidates.push_back({{area, snapshot}, *identity.meetingUrl, meetingScore(*snapshot)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<std::string> urls;
  for (const Candidate& candidate : candidates) {
    urls.push_back(candidate.url);
  }
  if (std::optional<size_t> index = preferredMeetCandidate(urls, targetMeetingUrl)) {
    return {candidates[*index].witness, false};
  }
  std::set<std::string> distinct(urls.begin(), urls.end());
  return {std::nullopt, distinct.size() >= 2};
}

MeetIdentityResolution meetIdentity(AXPlatform& ax, AXElement element, const AXNode& root) {
  std::optional<std::string> pageUrl = urlStringAttribute(ax, element, "AXURL");
  std::vector<std::string> titles;
  for (const auto* text : {&root.title, &root.description}) {
    if (*text) {
      titles.push_back(**text);
    }
  }
  MeetIdentityResolution first = resolveMeetIdentity(pageUrl, titles, std::nullopt);
  if (first.kind != MeetIdentityResolution::Kind::unavailable) {
    return first;
  }
  // The page alone names no meeting; its window may, when the page is the
  // window's only page and its selected tab.
  std::optional<AXElement> window = elementAttribute(ax, element, "AXWindow");
  if (!window) {
    return first;
  }
  std::vector<AXElement> areas = findWebAreas(ax, {*window}, false);
  if (areas.size() != 1 || areas.front() != element) {
    return first;
  }
  std::optional<int32_t> pid = ax.processId(element);
  if (!pid) {
    return first;
  }
  BrowserTabCensus census = browserTabs(ax, *pid, std::nullopt, std::nullopt, std::nullopt,
                                        [](const std::string&) { return false; });
  if (!census) {
    return first;
  }
  size_t selected = std::count_if(census->begin(), census->end(), [&](const BrowserTab& tab) {
    return browserTabIsSelected(ax, tab.tab) && browserWindow(ax, tab.tab) == window;
  });
  if (selected != 1 || !nativeWindowNumber(ax, *window)) {
    return first;
  }
  std::optional<std::string> windowUrl = urlStringAttribute(ax, *window, "AXDocument");
  std::vector<std::string> windowTitles;
  if (std::optional<std::string> windowTitle = stringAttribute(ax, *window, "AXTitle")) {
    windowTitles.push_back(*windowTitle);
  }
  windowTitles.insert(windowTitles.end(), titles.begin(), titles.end());
  return resolveMeetIdentity(pageUrl, windowTitles, windowUrl);
}

}  // namespace rostrel
