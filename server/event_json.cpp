#include "server/event_json.h"

#include "json/writer.h"

namespace server {

std::string EventsJSON(const std::vector<Event>& events) {
  json::Writer w;
  if (events.empty()) {
    w.Null();
    return w.Release();
  }
  std::size_t estimate = 2;
  for (const Event& e : events) {
    estimate += 70 + e.Title.size() + e.Description.size() + e.Location.size() + e.Date.size();
  }
  w.Reserve(estimate);
  w.BeginArray();
  for (const Event& e : events) {
    w.BeginObject();
    w.Key("id");
    w.Int(e.ID);
    w.Key("title");
    w.String(e.Title);
    w.Key("description");
    w.String(e.Description);
    w.Key("location");
    w.String(e.Location);
    w.Key("date");
    w.String(e.Date);
    w.EndObject();
  }
  w.EndArray();
  return w.Release();
}

std::vector<json::Field> EventFields(Event& e) {
  return {{"id", &e.ID},
          {"title", &e.Title},
          {"description", &e.Description},
          {"location", &e.Location},
          {"date", &e.Date}};
}

}  // namespace server
