#include "server/handler.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "server/database.h"
#include "server/event.h"
#include "server/event_json.h"
#include "web/binding.h"

namespace server {

namespace {

// The listing's reply buffer, taken from a few kept per thread and given back when the reply
// has gone out: the next listing reuses its memory instead of allocating it anew. A call
// holds its own buffer while it waits for the client, so other connections of the same loop
// never write into it meanwhile.
class ListingBuffer {
 public:
  ListingBuffer() {
    std::vector<std::string>& kept = Kept();
    if (!kept.empty()) {
      buffer_ = std::move(kept.back());
      kept.pop_back();
    }
  }
  ~ListingBuffer() {
    std::vector<std::string>& kept = Kept();
    if (kept.size() < kKeptPerThread && buffer_.capacity() <= kMaxKeptBytes) kept.push_back(std::move(buffer_));
  }
  ListingBuffer(const ListingBuffer&) = delete;
  ListingBuffer& operator=(const ListingBuffer&) = delete;

  std::string& operator*() { return buffer_; }

 private:
  static constexpr std::size_t kKeptPerThread = 2;
  // A listing larger than this is rare; its buffer goes back to the allocator.
  static constexpr std::size_t kMaxKeptBytes = 2 << 20;

  static std::vector<std::string>& Kept() {
    thread_local std::vector<std::string> kept;
    return kept;
  }

  std::string buffer_;
};

}  // namespace

boost::asio::awaitable<void> GetEvents(web::Context& c) {
  sql::Rows rows = co_await DB->Query("SELECT id, title, description, location, date FROM events");
  if (rows.Failed()) {
    co_await c.JSON(500, json::ReplyObject("error", "Error al obtener eventos"));
    co_return;
  }
  ListingBuffer body;
  EventsJSONWriter listing(*body);
  bool readable = true;
  std::int64_t id = 0;
  std::string_view title, description, location, date;
  while (rows.Next()) {
    // A row that cannot be read into an Event fails the whole listing rather than
    // returning part of the table as if it were all of it.
    if (!rows.Scan(id, title, description, location, date)) {
      readable = false;
      break;
    }
    listing.Add(id, title, description, location, date);
  }
  rows.Close();
  if (!readable) {
    co_await c.JSON(500, json::ReplyObject("error", "Error al obtener eventos"));
    co_return;
  }
  listing.Finish();
  co_await c.JSON(200, *body);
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
