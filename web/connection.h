#pragma once
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/body.h"
#include "web/reply_writer.h"
#include "web/request.h"

namespace web {

// What serves one request that the server has read: the routing engine, or a test's own.
using RequestServer = std::function<boost::asio::awaitable<void>(const Request&, ReplyWriter&, BodyReader&)>;

// Serves one connection, one request after another, until it closes.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket,
                                             const RequestServer& serve);

}  // namespace web
