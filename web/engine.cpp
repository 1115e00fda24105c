/*
 * Routes requests by exact method and path to chains that are fixed when each route is registered.
 * A path that differs from a route only by one trailing slash is redirected. Any other miss runs
 * the not-found chain, which is the global middleware alone, and the 404 body is written after
 * that chain returns.
 */
#include "web/engine.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/output.h"

#include "web/mode.h"
#include "web/redirect.h"
#include "web/server.h"

namespace web {

Engine::Engine() {
  DebugPrint(fmt::format(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - using env:\texport {}=release\n"
      " - using code:\tstart the service with {}=release in its environment\n\n",
      kModeVariable, kModeVariable));
}

void Engine::Use(Handler middleware) {
  global_.push_back(std::move(middleware));
  // The not-found chain is replaced on each Use, so it always holds every global middleware, while
  // route chains copied earlier keep the shorter list.
  not_found_ = global_;
}

void Engine::Handle(const std::string& method, const std::string& path, NamedHandler handler) {
  Chain chain = global_;
  chain.push_back(std::move(handler.fn));
  DebugPrint(fmt::format("{:<6} {:<25} --> {} ({} handlers)", method, path, handler.name, chain.size()));
  // A repeated method and path is appended as a second route; Serve always takes the first one.
  auto it = std::find_if(methods_.begin(), methods_.end(),
                         [&](const MethodRoutes& m) { return m.method == method; });
  if (it == methods_.end()) {
    methods_.push_back({method, {}});
    it = std::prev(methods_.end());
  }
  it->routes.push_back({path, std::move(chain)});
}

asio::awaitable<void> Engine::Serve(const Request& request, ReplyWriter& reply, BodyReader& body) const {
  for (const auto& m : methods_) {
    // Only the first entry for the method is searched; the break afterwards sends every miss to
    // NotFound.
    if (m.method != request.method) continue;
    for (const auto& route : m.routes) {
      if (route.path == request.path) {
        Context c(request, reply, body, route.chain);
        co_await c.Next();
        // The head is sent even when no handler wrote anything, so a route that does nothing still
        // gets a reply.
        reply.WriteHeaderNow();
        co_return;
      }
    }
    if (request.method != "CONNECT" && request.path != "/") {
      for (const auto& route : m.routes) {
        // Matches a request path that is a registered path plus one slash, for example "/users/"
        // against "/users".
        if (request.path.size() == route.path.size() + 1 && request.path.back() == '/' &&
            request.path.compare(0, route.path.size(), route.path) == 0) {
          co_await Redirect(request, reply);
          co_return;
        }
      }
    }
    break;
  }
  co_await NotFound(request, reply, body);
}

asio::awaitable<void> Engine::Redirect(const Request& request, ReplyWriter& reply) const {
  RedirectReply r = TrailingSlashRedirect(request.method, request.path, request.raw_query,
                                          request.headers.Get("X-Forwarded-Prefix"));
  DebugPrint(fmt::format("redirecting request {}: {} --> {}", r.status, r.new_path, r.target));
  reply.Headers().Set("Location", r.location);
  if (request.method == "GET") reply.Headers().Set("Content-Type", "text/html; charset=utf-8");
  reply.SetStatus(r.status);
  reply.WriteHeaderNow();
  if (!r.body.empty()) co_await reply.Write(r.body);
}

asio::awaitable<void> Engine::NotFound(const Request& request, ReplyWriter& reply, BodyReader& body) const {
  static constexpr std::string_view kBody = "404 page not found";
  // 404 is set before the chain runs, so middleware can read it or change it.
  reply.SetStatus(404);
  {
    Context c(request, reply, body, not_found_);
    co_await c.Next();
  }
  // The body is written after the chain has returned, outside the middleware.
  if (reply.Written()) co_return;
  // The plain body goes out only while the status is still 404; a middleware that changed the
  // status gets an empty reply with just the head.
  if (reply.Status() == 404) {
    reply.Headers().Set("Content-Type", "text/plain");
    if (auto ec = co_await reply.Write(kBody)) {
      DebugPrint(fmt::format("cannot write message to writer during serve error: {}", ec.message()));
    }
    co_return;
  }
  reply.WriteHeaderNow();
}

std::string Engine::Run(std::string_view address) const {
  DebugPrint(fmt::format("Listening and serving HTTP on {}", address));
  RequestServer serve = [this](const Request& request, ReplyWriter& reply, BodyReader& body) {
    return Serve(request, reply, body);
  };
  std::string error = ListenAndServe(address, serve);
  if (IsDebugging()) base::Write(base::Stream::Err, fmt::format("{}[ERROR] {}\n", kDebugPrefix, error));
  return error;
}

}  // namespace web
