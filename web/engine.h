#pragma once
// The routing engine: global middleware, routes per method with chains composed at
// registration, dispatch by exact method and decoded path, the trailing-slash redirect and
// the not-found chain.
#include <string>
#include <string_view>
#include <vector>

#include "web/connection.h"
#include "web/context.h"

namespace web {

// A route handler with the full name shown in the debug route lines.
struct NamedHandler {
  Handler fn;
  std::string name;
};

class Engine {
 public:
  // A bare engine with the fixed settings; in debug mode it warns that debug mode is on.
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Appends a global middleware. Routes registered earlier keep their chains.
  void Use(Handler middleware);
  // Registers a route; its chain is the global middleware present now, then the handler.
  void Handle(const std::string& method, const std::string& path, NamedHandler handler);
  void GET(const std::string& path, NamedHandler handler) { Handle("GET", path, std::move(handler)); }
  void POST(const std::string& path, NamedHandler handler) { Handle("POST", path, std::move(handler)); }

  // Dispatches one request.
  asio::awaitable<void> Serve(const Request& request, ReplyWriter& reply, BodyReader& body) const;

  // Serves HTTP on the address until serving fails; returns the error's text.
  std::string Run(std::string_view address) const;

 private:
  struct Route {
    std::string path;
    Chain chain;
  };
  struct MethodRoutes {
    std::string method;
    std::vector<Route> routes;
  };

  asio::awaitable<void> Redirect(const Request& request, ReplyWriter& reply) const;
  asio::awaitable<void> NotFound(const Request& request, ReplyWriter& reply, BodyReader& body) const;

  Chain global_;
  Chain not_found_;
  std::vector<MethodRoutes> methods_;
};

// The engine with the request log and the recovery middleware already attached, in that
// order; in debug mode it says so first.
std::unique_ptr<Engine> NewDefaultEngine();

}  // namespace web
