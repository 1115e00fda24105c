/*
 * Streams events into a caller's string through json::Writer. The array is opened lazily on the
 * first Add, so Finish can write null for an empty listing. EventFields maps each request key to
 * an Event member for binding.
 */
#include "server/event_json.h"

namespace server {

namespace {

std::string& Cleared(std::string& out) {
  out.clear();
  return out;
}

}  // namespace

// The buffer is cleared before the writer is built on it, because the member initializer can only
// pass a reference.
EventsJSONWriter::EventsJSONWriter(std::string& out) : writer_(Cleared(out)) {}

void EventsJSONWriter::Add(std::int64_t id, std::string_view title, std::string_view description,
                           std::string_view location, std::string_view date) {
  if (!any_) {
    writer_.BeginArray();
    any_ = true;
  }
  writer_.BeginObject();
  writer_.Key("id");
  writer_.Int(id);
  writer_.Key("title");
  writer_.String(title);
  writer_.Key("description");
  writer_.String(description);
  writer_.Key("location");
  writer_.String(location);
  writer_.Key("date");
  writer_.String(date);
  writer_.EndObject();
}

void EventsJSONWriter::Finish() {
  if (any_) {
    writer_.EndArray();
  } else {
    writer_.Null();
  }
}

std::vector<json::Field> EventFields(Event& e) {
  return {{"id", &e.ID},
          {"title", &e.Title},
          {"description", &e.Description},
          {"location", &e.Location},
          {"date", &e.Date}};
}

}  // namespace server
