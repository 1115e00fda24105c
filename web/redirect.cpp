/*
 * Builds the redirect that moves a request between a route's path with and without its final
 * slash, working on strings alone. CleanPath resolves a path lexically. TrailingSlashRedirect puts
 * a sanitised forwarded prefix in front and toggles the final slash. It then appends the raw query
 * and cleans the result again, keeping its final slash and query. From that it derives the
 * Location value and, for GET only, a short HTML body linking to it.
 */
#include "web/redirect.h"

#include "web/status_text.h"

namespace web {
namespace {

bool IsPrefixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-';
}

// Only the characters a path prefix can need survive, and runs of slashes become one.
std::string SanitisePrefix(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    if (!IsPrefixChar(c)) continue;
    // Sanitising can bring two slashes together, as in "a/@/b", which becomes "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string EscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each byte of 0x80 or above becomes "%" and two lowercase hex digits, so the UTF-8 bytes C3
      // A9 become "%c3%a9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot marks how much of out a ".." may never remove: the root slash, or a run of leading ".."
  // elements in a relative path.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Example "/a/b/..": out is "/a/b", the scan back stops at the slash after "a", and out
      // becomes "/a".
      if (out.size() > dotdot) {
        // Back up to the slash before the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before every element but the first one after the root or the start.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

RedirectReply TrailingSlashRedirect(std::string_view method, std::string_view path,
                                    std::string_view raw_query,
                                    std::optional<std::string_view> forwarded_prefix) {
  std::string p(path);
  std::string prefix = CleanPath(forwarded_prefix.value_or(""));
  if (prefix != ".") {
    prefix = SanitisePrefix(prefix);
    // A prefix that does not start at the root is taken as if it did.
    if (prefix.empty() || prefix.front() != '/') prefix.insert(prefix.begin(), '/');
    // Example: prefix "api//v1" and path "/users/" give "/api/v1//users/" here; the slash is
    // dropped below, and the second cleaning makes "/api/v1/users".
    p = prefix + "/" + p;
  }
  RedirectReply reply;
  reply.new_path = p + "/";
  // A path ending in a slash loses it and any other gains one; "/" alone becomes "//", which the
  // cleaning below turns back into "/".
  if (p.size() > 1 && p.back() == '/') reply.new_path = p.substr(0, p.size() - 1);
  reply.target = reply.new_path;
  if (!raw_query.empty()) {
    reply.target += "?";
    reply.target += raw_query;
  }
  reply.status = method == "GET" ? 301 : 307;

  // The target is cleaned once more, keeping a final slash and the query.
  std::string url = reply.target, query;
  if (auto q = url.find('?'); q != std::string::npos) {
    query = url.substr(q);
    url.resize(q);
  }
  bool trailing = !url.empty() && url.back() == '/';
  url = CleanPath(url);
  // CleanPath drops a final slash, so it is put back when the uncleaned target had one.
  if (trailing && url.back() != '/') url.push_back('/');
  url += query;

  reply.location = EscapeNonAscii(url);
  if (method == "GET") {
    reply.body = "<a href=\"" + HtmlEscape(url) + "\">" + StatusText(reply.status) + "</a>.\n\n";
  }
  return reply;
}

}  // namespace web
