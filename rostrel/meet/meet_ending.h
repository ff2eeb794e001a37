// Proofs that a Meet call ended: the after-call page, and the bound tab gone
// (closed or navigated elsewhere) for long enough. Losing sight of a page is
// common and proves nothing, so every doubt here defers the decision.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/ax/ax_node.h"
#include "rostrel/meet/browser_walks.h"
#include "rostrel/meet/meet_url.h"

namespace rostrel {

// A tab that vanished stays vanished this long before the call counts as
// closed (shorter than for native call windows: a tab cannot hide on another
// Space without its window).
inline constexpr double kMeetTabClosedConfirmSeconds = 2.0;

// A complete, not live, not picture-in-picture page showing Meet's after-call
// screen: both after-call buttons, or a departure heading with one of them.
bool isEndedMeetMeeting(const AXNode& root);

// Whether a tab's document URL shows it left the bound meeting: another call,
// another site or plain http. A Meet page without a code (landing page) and an
// unparsable URL prove nothing.
bool meetDocumentNavigatedAway(std::string_view documentUrl, std::string_view meetingUrl);

// Which tab holds the bound call, and since when it has been missing.
template <class E>
struct MeetTabClosure {
  std::optional<E> boundTab;
  std::optional<std::string> boundTitle;
  std::optional<double> missingSince;

  // Folds one census into the binding; returns whether closure is confirmed.
  bool observe(const std::optional<std::vector<BrowserTabEntry<E>>>& census,
               std::string_view meetingUrl,
               bool live,
               double now,
               const std::optional<E>& liveTab,
               const std::optional<std::string>& liveTitle,
               bool navigatedAway) {
    if (live && liveTab) {
      boundTab = liveTab;
      if (liveTitle) {
        boundTitle = liveTitle;
      }
    }
    if (!census) {
      missingSince.reset();
      return false;
    }
    if (!navigatedAway && boundTab) {
      auto it = std::find_if(census->begin(), census->end(), [&](const BrowserTabEntry<E>& entry) {
        return entry.tab == *boundTab;
      });
      if (it != census->end()) {
        boundTitle = it->title;
        missingSince.reset();
        return false;
      }
    }
    std::vector<const BrowserTabEntry<E>*> candidates;
    for (const BrowserTabEntry<E>& entry : *census) {
      if (navigatedAway && boundTab && entry.tab == *boundTab) {
        continue;
      }
      std::optional<std::string> titleUrl = googleMeetUrl(entry.title);
      if ((titleUrl && *titleUrl == meetingUrl) || (boundTitle && entry.title == *boundTitle)) {
        candidates.push_back(&entry);
      }
    }
    if (candidates.size() == 1 && boundTab) {
      boundTab = candidates.front()->tab;
    }
    if (!candidates.empty()) {
      missingSince.reset();
      return false;
    }
    if (boundTab && !live) {
      if (!missingSince) {
        missingSince = now;
      }
      return now - *missingSince >= kMeetTabClosedConfirmSeconds;
    }
    missingSince.reset();
    return false;
  }

  void reset() { *this = MeetTabClosure{}; }
};

}  // namespace rostrel
