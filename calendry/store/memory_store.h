// A calendar store held in memory, for tests and for callers that build calendars themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calendry/store/calendar_store.h"

namespace calendry {

struct MemoryStoreContents {
  AuthorizationStatus status = AuthorizationStatus::fullAccess;
  // What an access request answers: the status it leaves and the error it reports.
  AuthorizationStatus statusAfterRequest = AuthorizationStatus::fullAccess;
  std::optional<std::string> requestError;
  std::vector<StoreCalendar> calendars;
  std::vector<StoreEvent> events;  // occurrences, already expanded
};

class MemoryStore final : public CalendarStore {
 public:
  explicit MemoryStore(MemoryStoreContents contents) : contents_(std::move(contents)) {}

  AuthorizationStatus authorizationStatus() const override { return contents_.status; }
  void requestAccess(AccessCompletion completion) override;
  std::vector<StoreCalendar> calendars() const override { return contents_.calendars; }
  std::vector<StoreEvent> events(Instant start,
                                 Instant end,
                                 const std::vector<StoreCalendar>& calendars) const override;

  int accessRequests() const { return accessRequests_; }
  // The calendar identifiers of every events query, in order.
  const std::vector<std::vector<std::string>>& eventQueries() const { return eventQueries_; }

 private:
  MemoryStoreContents contents_;
  int accessRequests_ = 0;
  mutable std::vector<std::vector<std::string>> eventQueries_;
};

// Whether an occurrence from `start` to `end` touches the range [rangeStart, rangeEnd): it
// overlaps it, or it has no length and begins inside it.
bool occursWithin(Instant start, Instant end, Instant rangeStart, Instant rangeEnd);

}  // namespace calendry
