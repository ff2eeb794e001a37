// The speaker debounce every watcher shares: a change of the set of people
// speaking is announced only when two consecutive samples agree on it.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rostrel/core/constants.h"

namespace rostrel {

// Names in a but not in b, in ascending order.
inline std::vector<std::string> sortedDifference(const std::set<std::string>& a,
                                                 const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// What to announce: speaker_stop for `stopped`, then speaker_start for
// `started`, each in ascending order.
struct SpeakerChange {
  std::vector<std::string> stopped;
  std::vector<std::string> started;
};

// Feeds one sample's speakers. A new set waits as `pending`; once it has been
// seen STABLE_SAMPLE_COUNT times in a row and differs from `announced`, the
// difference is returned and `announced` takes the new set.
inline std::optional<SpeakerChange> debounceSpeakers(const std::set<std::string>& observed,
                                                     std::set<std::string>& pending,
                                                     int& stableSamples,
                                                     std::set<std::string>& announced) {
  if (observed != pending) {
    pending = observed;
    stableSamples = 1;
    return std::nullopt;
  }
  if (++stableSamples < STABLE_SAMPLE_COUNT || pending == announced) {
    return std::nullopt;
  }
  SpeakerChange change{sortedDifference(announced, pending), sortedDifference(pending, announced)};
  announced = pending;
  return change;
}

// Sends one change as the watchers announce it: speaker_stop for each name
// that stopped, then for each that started, participant_joined when the name
// is new to `participants` (entered as `newcomer(name)`), and speaker_start.
template <typename Participants,
          typename Newcomer,
          typename Stop,
          typename Joined,
          typename Started>
void announceSpeakerChange(const SpeakerChange& change,
                           Participants& participants,
                           Newcomer&& newcomer,
                           Stop&& stop,
                           Joined&& joined,
                           Started&& started) {
  for (const std::string& name : change.stopped) {
    stop(name);
  }
  for (const std::string& name : change.started) {
    auto [entry, added] = participants.try_emplace(name);
    if (added) {
      entry->second = newcomer(name);
      joined(entry->second);
    }
    started(entry->second);
  }
}

// Stops every announced speaker (through `stop`) and starts the debounce afresh.
template <typename Stop>
void stopAnnouncedSpeakers(std::set<std::string>& pending,
                           int& stableSamples,
                           std::set<std::string>& announced,
                           Stop&& stop) {
  for (const std::string& name : announced) {
    stop(name);
  }
  pending.clear();
  announced.clear();
  stableSamples = 0;
}

}  // namespace rostrel
