// The window side of the Teams watcher: which element shows the call on each
// poll, and whether the user has left it.
#include <algorithm>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/native_windows.h"
#include "rostrel/ax/unicode_text.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/meet/browser_census.h"
#include "rostrel/teams/teams_ax_watcher.h"

namespace rostrel {
namespace {

// Horizontal and vertical fractions of the compact window that hit-testing
// probes: they land on its tiles, its toolbar and its view controls.
constexpr std::array<double, 3> kCompactHitColumns = {0.05, 0.5, 0.95};
constexpr std::array<double, 4> kCompactHitRows = {0.17, 0.38, 0.65, 0.90};

double wallSeconds() {
  return static_cast<double>(nowMillis()) / 1000.0;
}

AXNodePtr teamsSnapshot(AXPlatform& ax, AXElement element) {
  return takeSnapshot(ax, element, kPageReadMode);
}

}  // namespace

int teamsMeetingObservationScore(const AXNode& root) {
  const TeamsPage page = readTeamsPage(root);
  return 10 * static_cast<int>(page.tiles.size()) + 3 * static_cast<int>(page.speakers.size()) -
         (isTeamsPictureInPicture(root) ? 5 : 0);
}

std::optional<TeamsCandidate> preferredTeamsMeetingObservation(
    const std::vector<TeamsCandidate>& candidates) {
  if (candidates.empty()) {
    return std::nullopt;
  }
  if (candidates.size() == 1) {
    return candidates.front();  // nothing to rank it against
  }
  const TeamsCandidate* chosen = &candidates.front();
  int best = teamsMeetingObservationScore(*chosen->root);
  for (auto it = candidates.begin() + 1; it != candidates.end(); ++it) {
    const int score = teamsMeetingObservationScore(*it->root);
    if (score > best) {  // ties keep the earlier candidate
      chosen = &*it;
      best = score;
    }
  }
  return *chosen;
}

AXNode teamsPictureInPictureRoot(const std::optional<std::string>& title,
                                 const AXNode* windowRoot,
                                 const std::vector<AXNodePtr>& hitRoots) {
  AXNode root;
  root.role = "AXWebArea";
  root.title = title;
  if (windowRoot) {
    root.children.push_back(*windowRoot);
  }
  for (const AXNodePtr& hit : hitRoots) {
    root.children.push_back(*hit);
  }
  root.isComplete = std::all_of(root.children.begin(), root.children.end(),
                                [](const AXNode& child) { return child.isComplete; });
  return root;
}

bool teamsWindowIsOnScreen(const AXRect& frame,
                           int32_t pid,
                           const std::vector<NativeWindowRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [&](const NativeWindowRow& row) {
    return row.ownerPid == pid && row.bounds && sameNativeWindowFrame(*row.bounds, frame) &&
           nativeWindowIsOnScreen(row);
  });
}

// --- reading the windows ----------------------------------------------------

std::optional<bool> TeamsAxWatcher::teamsWindowIsOnScreen(AXElement window) {
  const std::optional<int32_t> pid = ax().processId(window);
  if (!pid) {
    return std::nullopt;
  }
  const std::optional<AXRect> frame = frameOf(ax(), window);
  if (!frame) {
    return std::nullopt;
  }
  const auto rows = windowRows();
  if (!rows) {
    return std::nullopt;
  }
  return rostrel::teamsWindowIsOnScreen(*frame, *pid, *rows);
}

// Hidden, minimised or foreign windows give no evidence; windows that
// cannot be judged are kept.
bool TeamsAxWatcher::windowHidden(AXElement window) {
  return teamsWindowIsOnScreen(window) == false;
}

std::optional<TeamsCandidate> TeamsAxWatcher::witnessObservation() {
  if (!witness_) {
    return std::nullopt;
  }
  const AXElement window = elementAttribute(ax(), *witness_, "AXWindow").value_or(*witness_);
  if (!windowHidden(window)) {
    AXNodePtr root = teamsSnapshot(ax(), *witness_);
    if (isLiveTeamsMeeting(*root)) {
      return TeamsCandidate{*witness_, std::move(root)};
    }
  }
  witness_.reset();
  return std::nullopt;
}

std::vector<TeamsCandidate> TeamsAxWatcher::fullScan(const std::vector<AXElement>& windows,
                                                     const std::optional<TeamsCandidate>& fast) {
  std::vector<TeamsCandidate> found;
  for (AXElement window : windows) {
    if (windowHidden(window)) {
      continue;
    }
    for (AXElement element : findWebAreas(ax(), {window}, true)) {
      const std::optional<AXElement> owner = elementAttribute(ax(), element, "AXWindow");
      if (owner && windowHidden(*owner)) {
        continue;
      }
      // The witness was read moments ago in this poll; once is enough.
      AXNodePtr root = fast && fast->element == element ? fast->root : teamsSnapshot(ax(), element);
      if (isLiveTeamsMeeting(*root)) {
        found.push_back(TeamsCandidate{element, std::move(root)});
      }
    }
  }
  return found;
}

std::optional<TeamsCandidate> TeamsAxWatcher::resolveTeamsPictureInPictureObservation(
    const std::vector<AXElement>& windows) {
  for (AXElement window : windows) {
    const std::optional<std::string> title = stringAttribute(ax(), window, "AXTitle");
    if (!title || lowercasedText(*title).find(TEAMS_COMPACT_VIEW_TEXT) == std::string::npos ||
        windowHidden(window)) {
      continue;
    }
    const std::optional<AXRect> frame = frameOf(ax(), window);
    if (!frame || frame->width <= 0 || frame->height <= 0) {
      continue;
    }
    // The compact window's own tree omits most controls; hit-testing reaches them.
    std::vector<AXElement> hits;
    for (double row : kCompactHitRows) {
      for (double column : kCompactHitColumns) {
        const auto x = static_cast<float>(frame->x + column * frame->width);
        const auto y = static_cast<float>(frame->y + row * frame->height);
        const AXHitResult hit = ax().elementAtPosition(application_, x, y);
        if (hit.error == ax_error::success && hit.element &&
            std::find(hits.begin(), hits.end(), *hit.element) == hits.end()) {
          hits.push_back(*hit.element);
        }
      }
    }
    std::vector<AXNodePtr> hitRoots;
    for (AXElement hit : hits) {
      hitRoots.push_back(teamsSnapshot(ax(), hit));
    }
    auto root = std::make_shared<AXNode>(teamsPictureInPictureRoot(title, nullptr, hitRoots));
    if (isLiveTeamsMeeting(*root)) {
      return TeamsCandidate{window, std::move(root)};
    }
    const AXNodePtr windowRoot = teamsSnapshot(ax(), window);
    root = std::make_shared<AXNode>(teamsPictureInPictureRoot(title, windowRoot.get(), hitRoots));
    if (isLiveTeamsMeeting(*root)) {
      return TeamsCandidate{window, std::move(root)};
    }
  }
  return std::nullopt;
}

TeamsMeetingObservation TeamsAxWatcher::readObservation() {
  const double now = wallSeconds();
  const std::optional<TeamsCandidate> fast = witnessObservation();
  const auto observe = [](const TeamsCandidate& candidate) {
    return TeamsMeetingObservation{isTeamsPictureInPicture(*candidate.root)
                                       ? TeamsMeetingObservation::Kind::pictureInPicture
                                       : TeamsMeetingObservation::Kind::full,
                                   candidate.root, candidate.element};
  };
  // A clock set back makes the scan due at once rather than after it caught up.
  if (now - lastWitnessRefresh_ < WITNESS_REFRESH_INTERVAL_SECONDS && now >= lastWitnessRefresh_) {
    return fast ? observe(*fast) : TeamsMeetingObservation{};
  }
  lastWitnessRefresh_ = now;
  // One list for both scans: a window cannot be missed by one and seen by the other.
  const std::vector<AXElement> windows = elementsAttribute(ax(), application_, "AXWindows");
  std::vector<TeamsCandidate> candidates = fullScan(windows, fast);
  if (std::optional<TeamsCandidate> compact = resolveTeamsPictureInPictureObservation(windows)) {
    candidates.push_back(std::move(*compact));
  }
  if (std::optional<TeamsCandidate> chosen = preferredTeamsMeetingObservation(candidates)) {
    return observe(*chosen);
  }
  return fast ? observe(*fast) : TeamsMeetingObservation{};
}

// --- call windows and departure ---------------------------------------------

void TeamsAxWatcher::rememberCallWindow(AXElement element) {
  windowClosure_.stop();
  afterCallClosure_.stop();
  homeWindowNumbers_.clear();
  std::optional<AXElement> window = element;
  if (stringAttribute(ax(), element, "AXRole") != "AXWindow") {
    window = elementAttribute(ax(), element, "AXWindow");
  }
  if (!window) {
    return;
  }
  auto known = std::find_if(callWindows_.begin(), callWindows_.end(),
                            [&](const NativeCallWindow& w) { return w.element == *window; });
  if (known == callWindows_.end()) {
    callWindows_.push_back(NativeCallWindow{*window, nativeWindowNumber(ax(), *window)});
  } else if (!known->number) {
    known->number = nativeWindowNumber(ax(), *window);
  }
}

bool TeamsAxWatcher::isCallWindowName(const std::string& name) const {
  if (!currentMeetingTitle_) {
    return false;
  }
  AXNode window;
  window.role = "AXWindow";
  window.title = name;
  return teamsMeetingTitle(window) == currentMeetingTitle_;
}

// An after-call screen in every remembered call window that still answers.
bool TeamsAxWatcher::afterCallEvidence(double t) {
  const auto rows = windowRows();
  if (!rows) {
    afterCallClosure_.stop();
    return false;
  }
  bool anyRead = false;
  for (const NativeCallWindow& window : callWindows_) {
    if (ax().copyAttribute(window.element, "AXRole").error == ax_error::invalidElement) {
      const bool stillListed =
          window.number && std::any_of(rows->begin(), rows->end(), [&](const NativeWindowRow& r) {
            return r.number == window.number;
          });
      if (stillListed) {
        // The window is there but lost its tree: no proof either way.
        afterCallClosure_.stop();
        return false;
      }
      continue;
    }
    const AXNodePtr root = teamsSnapshot(ax(), window.element);
    if (!root->isComplete || isLiveTeamsMeeting(*root) ||
        !anyNode(*root, [](const AXNode& node) { return isTeamsEndedNode(node); })) {
      afterCallClosure_.stop();
      return false;
    }
    anyRead = true;
  }
  if (!anyRead) {
    afterCallClosure_.stop();
    return false;
  }
  afterCallClosure_.start(t);
  return afterCallClosure_.confirmed(t, TEAMS_AFTER_CALL_CONFIRM_SECONDS);
}

bool TeamsAxWatcher::departureCheck(double t) {
  const bool afterCall = afterCallEvidence(t);
  const bool closed = nativeCallWindowsClosed(
      ax(), callWindows_, app_.pid, application_, BridgePlatform::teams, homeWindowNumbers_,
      [this](const std::string& name) { return isCallWindowName(name); });
  if (!closed) {
    windowClosure_.stop();
    return afterCall;
  }
  windowClosure_.start(t);
  return windowClosure_.confirmed(t) || afterCall;
}

}  // namespace rostrel
