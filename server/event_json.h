#pragma once
// The JSON form of Event, both ways: keys "id", "title", "description", "location", "date".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/field.h"
#include "json/writer.h"
#include "server/event.h"

namespace server {

// Writes the listing into a buffer one event at a time, as the rows are read: a JSON array
// of the events with their five keys in field order; the literal null when there are none.
class EventsJSONWriter {
 public:
  // Whatever `out` held is replaced.
  explicit EventsJSONWriter(std::string& out);

  void Add(std::int64_t id, std::string_view title, std::string_view description, std::string_view location,
           std::string_view date);
  // Closes the array, or writes null when no event was added.
  void Finish();

 private:
  json::Writer writer_;
  bool any_ = false;
};

// Where each JSON key of a request body goes in `e`.
std::vector<json::Field> EventFields(Event& e);

}  // namespace server
