#pragma once
// The trailing-slash redirect, as pure functions over strings.
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Lexical path cleaning: repeated slashes collapse, "." and ".." are resolved, a trailing
// slash is dropped (except for the root), and an empty result is ".".
std::string CleanPath(std::string_view path);

struct RedirectReply {
  int status = 301;
  std::string location;      // the "Location" header
  std::string body;          // empty unless the method is GET
  std::string new_path;      // for the debug notice
  std::string target;        // for the debug notice
};

// For a request whose decoded path is a route's path with one slash added.
RedirectReply TrailingSlashRedirect(std::string_view method, std::string_view path,
                                    std::string_view raw_query,
                                    std::optional<std::string_view> forwarded_prefix);

}  // namespace web
