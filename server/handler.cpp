#include "server/handler.h"

#include <vector>

#include "json/writer.h"
#include "server/database.h"
#include "server/event.h"
#include "server/event_json.h"
#include "web/binding.h"

namespace server {

boost::asio::awaitable<void> GetEvents(web::Context& c) {
  sql::Rows rows = co_await DB->Query("SELECT id, title, description, location, date FROM events");
  if (rows.Failed()) {
    co_await c.JSON(500, json::ReplyObject("error", "Error al obtener eventos"));
    co_return;
  }
  std::vector<Event> events;
  bool readable = true;
  while (rows.Next()) {
    Event e;
    // A row that cannot be read into an Event fails the whole listing rather than
    // returning part of the table as if it were all of it.
    if (!rows.Scan(e.ID, e.Title, e.Description, e.Location, e.Date)) {
      readable = false;
      break;
    }
    events.push_back(std::move(e));
  }
  rows.Close();
  if (!readable) {
    co_await c.JSON(500, json::ReplyObject("error", "Error al obtener eventos"));
    co_return;
  }
  co_await c.JSON(200, EventsJSON(events));
}

boost::asio::awaitable<void> CreateEvent(web::Context& c) {
  Event e;
  auto fields = EventFields(e);
  web::BindResult bound = co_await web::BindJSON(c, fields);
  if (bound != web::BindResult::Ok) {
    co_await c.JSON(bound == web::BindResult::TooLarge ? 413 : 400,
                    json::ReplyObject("error", "Datos inválidos"));
    co_return;
  }
  std::vector<std::string> args;
  args.reserve(4);
  args.push_back(std::move(e.Title));
  args.push_back(std::move(e.Description));
  args.push_back(std::move(e.Location));
  args.push_back(std::move(e.Date));
  auto error = co_await DB->Exec(
      "INSERT INTO events (title, description, location, date) VALUES ($1, $2, $3, $4)",
      std::move(args));
  if (error) {
    co_await c.JSON(500, json::ReplyObject("error", "No se pudo crear el evento"));
    co_return;
  }
  co_await c.JSON(201, json::ReplyObject("message", "Evento creado correctamente"));
}

}  // namespace server
