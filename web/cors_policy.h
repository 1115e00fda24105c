#pragma once
// The cross-origin policy: a record of settings handed once to NewCors at start.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class Context;

struct CorsPolicy {
  // Any origin may call; conflicts with the three origin settings below.
  bool all_origins = false;
  // Exact origins such as "http://localhost:3021". An entry "*" means all origins.
  std::vector<std::string> origins;
  // Decides origins the list does not name.
  std::function<bool(std::string_view origin)> origin_allowed;
  // The same, with the request at hand.
  std::function<bool(Context& c, std::string_view origin)> origin_allowed_for_request;
  std::vector<std::string> methods;
  // Answers a preflight's private-network question with yes.
  bool private_network = false;
  std::vector<std::string> request_headers;
  bool credentials = false;
  std::vector<std::string> exposed_headers;
  // Sent in whole seconds, fraction dropped; zero or less sends no maximum age.
  std::chrono::nanoseconds max_age{0};
  // Origins holding one "*" match any text in its place.
  bool wildcard = false;
  // The schemes below widen which origins the list may hold.
  bool browser_extensions = false;
  std::vector<std::string> custom_schemes;  // prefixes such as "tauri://"
  bool web_sockets = false;
  bool file_origins = false;
  // Status of a preflight reply; 0 gives 204.
  int preflight_status = 0;
};

}  // namespace web
