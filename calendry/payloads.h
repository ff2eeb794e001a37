// The JSON records calendry prints. Optional fields are left out when absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace calendry {

inline constexpr const char* PROVIDER = "eventkit";

struct AccessPayload {
  std::optional<std::string> message;
  std::string provider = PROVIDER;
  std::string status;
};

struct CalendarPayload {
  std::optional<std::string> color;
  std::string id;
  bool primary = false;
  bool selected = true;
  std::string title;
};

struct ParticipantPayload {
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> responseStatus;
  std::optional<bool> self;
};

struct ConferenceEntryPointPayload {
  std::string entryPointType = "video";
  std::string uri;
};

struct ConferenceDataPayload {
  std::vector<ConferenceEntryPointPayload> entryPoints;  // never empty
};

// The store's own identifiers, for the host's bookkeeping.
struct RawEventPayload {
  std::string calendarIdentifier;
  std::optional<std::string> calendarItemExternalIdentifier;
  std::string calendarItemIdentifier;
  std::optional<std::string> eventIdentifier;
  std::optional<std::string> url;
};

struct EventPayload {
  std::vector<ParticipantPayload> attendees;
  std::string calendarId;
  std::optional<ConferenceDataPayload> conferenceData;
  std::optional<std::string> description;
  std::optional<std::string> endAt;
  std::optional<std::string> htmlLink;
  std::optional<std::string> iCalUID;
  std::string id;
  bool isAllDay = false;
  std::optional<std::string> location;
  std::optional<ParticipantPayload> organizer;
  RawEventPayload rawEvent;
  std::optional<std::string> recurringEventId;
  std::optional<std::string> selfResponseStatus;
  std::optional<std::string> sourceUpdatedAt;
  std::optional<std::string> startAt;
  std::string status;
  std::optional<std::string> title;
};

void to_json(nlohmann::json& json, const AccessPayload& payload);
void to_json(nlohmann::json& json, const CalendarPayload& payload);
void to_json(nlohmann::json& json, const ParticipantPayload& payload);
void to_json(nlohmann::json& json, const ConferenceEntryPointPayload& payload);
void to_json(nlohmann::json& json, const ConferenceDataPayload& payload);
void to_json(nlohmann::json& json, const RawEventPayload& payload);
void to_json(nlohmann::json& json, const EventPayload& payload);

}  // namespace calendry
