#pragma once
#include <boost/asio/awaitable.hpp>

#include "web/context.h"

namespace server {

// GET /events: every stored event as a JSON array, or null when there are none.
boost::asio::awaitable<void> GetEvents(web::Context& c);

// POST /events: stores the event sent as a JSON object.
boost::asio::awaitable<void> CreateEvent(web::Context& c);

}  // namespace server
