#include "calendry/store/memory_store.h"

#include <algorithm>

namespace calendry {

bool occursWithin(Instant start, Instant end, Instant rangeStart, Instant rangeEnd) {
  if (start >= rangeEnd) {
    return false;
  }
  return end > rangeStart || (end <= start && start >= rangeStart);
}

void MemoryStore::requestAccess(AccessCompletion completion) {
  ++accessRequests_;
  contents_.status = contents_.statusAfterRequest;
  completion(contents_.requestError);
}

std::vector<StoreEvent> MemoryStore::events(Instant start,
                                            Instant end,
                                            const std::vector<StoreCalendar>& calendars) const {
  std::vector<std::string> ids;
  for (const auto& calendar : calendars) {
    ids.push_back(calendar.identifier);
  }
  eventQueries_.push_back(ids);
  std::vector<StoreEvent> found;
  for (const auto& event : contents_.events) {
    if (std::find(ids.begin(), ids.end(), event.calendarIdentifier) == ids.end()) {
      continue;
    }
    Instant eventStart = event.startDate.value_or(Instant{});
    if (occursWithin(eventStart, event.endDate.value_or(eventStart), start, end)) {
      found.push_back(event);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const StoreEvent& a, const StoreEvent& b) {
    return a.startDate < b.startDate;
  });
  return found;
}

}  // namespace calendry
