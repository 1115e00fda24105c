#pragma once
// The JSON form of Event, both ways: keys "id", "title", "description", "location", "date".
#include <array>
#include <string>
#include <vector>

#include "json/field.h"
#include "server/event.h"

namespace server {

// A JSON array of the events with their five keys in field order; the literal null when there
// are none.
std::string EventsJSON(const std::vector<Event>& events);

// Where each JSON key of a request body goes in `e`.
std::vector<json::Field> EventFields(Event& e);

}  // namespace server
