#include "calendry/payloads.h"

namespace calendry {

namespace {

template <typename T>
void putIfPresent(nlohmann::json& json, const char* key, const std::optional<T>& value) {
  if (value) {
    json[key] = *value;
  }
}

}  // namespace

void to_json(nlohmann::json& json, const AccessPayload& payload) {
  json = nlohmann::json::object();
  putIfPresent(json, "message", payload.message);
  json["provider"] = payload.provider;
  json["status"] = payload.status;
}

void to_json(nlohmann::json& json, const CalendarPayload& payload) {
  json = nlohmann::json::object();
  putIfPresent(json, "color", payload.color);
  json["id"] = payload.id;
  json["primary"] = payload.primary;
  json["selected"] = payload.selected;
  json["title"] = payload.title;
}

void to_json(nlohmann::json& json, const ParticipantPayload& payload) {
  json = nlohmann::json::object();
  putIfPresent(json, "email", payload.email);
  putIfPresent(json, "name", payload.name);
  putIfPresent(json, "responseStatus", payload.responseStatus);
  putIfPresent(json, "self", payload.self);
}

void to_json(nlohmann::json& json, const ConferenceEntryPointPayload& payload) {
  json = {{"entryPointType", payload.entryPointType}, {"uri", payload.uri}};
}

void to_json(nlohmann::json& json, const ConferenceDataPayload& payload) {
  json = nlohmann::json::object();
  json["entryPoints"] = payload.entryPoints;
}

void to_json(nlohmann::json& json, const RawEventPayload& payload) {
  json = nlohmann::json::object();
  json["calendarIdentifier"] = payload.calendarIdentifier;
  putIfPresent(json, "calendarItemExternalIdentifier", payload.calendarItemExternalIdentifier);
  json["calendarItemIdentifier"] = payload.calendarItemIdentifier;
  putIfPresent(json, "eventIdentifier", payload.eventIdentifier);
  putIfPresent(json, "url", payload.url);
}

void to_json(nlohmann::json& json, const EventPayload& payload) {
  json = nlohmann::json::object();
  json["attendees"] = payload.attendees;
  json["calendarId"] = payload.calendarId;
  putIfPresent(json, "conferenceData", payload.conferenceData);
  putIfPresent(json, "description", payload.description);
  putIfPresent(json, "endAt", payload.endAt);
  putIfPresent(json, "htmlLink", payload.htmlLink);
  putIfPresent(json, "iCalUID", payload.iCalUID);
  json["id"] = payload.id;
  json["isAllDay"] = payload.isAllDay;
  putIfPresent(json, "location", payload.location);
  putIfPresent(json, "organizer", payload.organizer);
  json["rawEvent"] = payload.rawEvent;
  putIfPresent(json, "recurringEventId", payload.recurringEventId);
  putIfPresent(json, "selfResponseStatus", payload.selfResponseStatus);
  putIfPresent(json, "sourceUpdatedAt", payload.sourceUpdatedAt);
  putIfPresent(json, "startAt", payload.startAt);
  json["status"] = payload.status;
  putIfPresent(json, "title", payload.title);
}

}  // namespace calendry
