#include "calendry/store/item_copies.h"

#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace calendry {

namespace {

// Orders copies of one item: later versions compare greater.
auto versionOf(const StoreEvent& event) {
  return std::make_tuple(event.sequence, event.replacesOccurrence,
                         event.stampDate.value_or(Instant::min()));
}

using Version = decltype(versionOf(std::declval<StoreEvent>()));

struct Place {
  size_t file = 0;
  size_t occurrence = 0;
};

// The chosen main event of each duplicated UID: its file and version.
using SeriesChoice = std::map<std::string_view, std::pair<size_t, Version>>;

// Replacements saved in files of their own belong to the chosen series' item, so that the host
// sees one recurring event.
void adoptIntoSeries(std::span<ExpandedFile> files, const SeriesChoice& series) {
  for (const auto& [uid, choice] : series) {
    if (choice.first == files.size()) {
      continue;
    }
    std::string item;
    for (const StoreEvent& event : files[choice.first].details) {
      if (!event.replacesOccurrence && event.calendarItemExternalIdentifier == uid) {
        item = event.calendarItemIdentifier;
      }
    }
    for (size_t f = 0; f < files.size(); ++f) {
      for (StoreEvent& event : files[f].details) {
        if (f != choice.first && event.replacesOccurrence &&
            event.calendarItemExternalIdentifier == uid) {
          event.calendarItemIdentifier = item;
        }
      }
    }
  }
}

// For each UID in several files: the file with the latest main event, and its version.
SeriesChoice chooseSeries(std::span<ExpandedFile> files) {
  // The files each UID appears in; most stores have every UID in one file only.
  std::map<std::string_view, std::vector<size_t>> filesOf;
  for (size_t f = 0; f < files.size(); ++f) {
    for (const StoreEvent& event : files[f].details) {
      if (event.calendarItemExternalIdentifier) {
        auto& list = filesOf[*event.calendarItemExternalIdentifier];
        if (list.empty() || list.back() != f) {
          list.push_back(f);
        }
      }
    }
  }
  SeriesChoice series;
  for (const auto& [uid, list] : filesOf) {
    if (list.size() < 2) {
      continue;
    }
    for (size_t f : list) {
      for (const StoreEvent& event : files[f].details) {
        if (!event.replacesOccurrence && event.calendarItemExternalIdentifier == uid) {
          auto found = series.find(uid);
          if (found == series.end() || versionOf(event) > found->second.second) {
            series[uid] = {f, versionOf(event)};
          }
        }
      }
    }
    series.try_emplace(uid, files.size(), Version{});  // only replacements: none is the series
  }
  return series;
}

}  // namespace

void keepLatestCopies(std::span<ExpandedFile> files) {
  SeriesChoice series = chooseSeries(files);
  if (series.empty()) {
    return;
  }
  // Each occurrence of a duplicated UID goes to its latest copy.
  std::map<std::pair<std::string_view, Instant>, Place> chosen;
  std::vector<std::vector<bool>> keep(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    keep[f].assign(files[f].occurrences.size(), true);
    for (size_t o = 0; o < files[f].occurrences.size(); ++o) {
      const OccurrenceTimes& times = files[f].occurrences[o];
      const StoreEvent& event = files[f].details[times.details];
      auto found = event.calendarItemExternalIdentifier
                       ? series.find(*event.calendarItemExternalIdentifier)
                       : series.end();
      if (found == series.end()) {
        continue;
      }
      const auto& [seriesFile, seriesVersion] = found->second;
      bool stale = event.replacesOccurrence
                       ? f != seriesFile && event.sequence < std::get<0>(seriesVersion)
                       : f != seriesFile;
      if (stale) {
        keep[f][o] = false;
        continue;
      }
      auto [slot, fresh] = chosen.try_emplace({found->first, times.occurrence}, Place{f, o});
      if (fresh) {
        continue;
      }
      Place& held = slot->second;
      const ExpandedFile& heldFile = files[held.file];
      const StoreEvent& heldEvent = heldFile.details[heldFile.occurrences[held.occurrence].details];
      if (versionOf(event) > versionOf(heldEvent)) {
        keep[held.file][held.occurrence] = false;
        held = {f, o};
      } else {
        keep[f][o] = false;
      }
    }
  }
  adoptIntoSeries(files, series);
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<OccurrenceTimes> kept;
    for (size_t o = 0; o < files[f].occurrences.size(); ++o) {
      if (keep[f][o]) {
        kept.push_back(files[f].occurrences[o]);
      }
    }
    files[f].occurrences = std::move(kept);
  }
}

}  // namespace calendry
