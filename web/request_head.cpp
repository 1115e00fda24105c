/*
 * Parses an HTTP/1.x request head into a Request plus framing, persistence and expectation flags,
 * or into a HeadRejection with the status to answer. HeadScanner finds the empty line that ends
 * the head. ParseRequestHead then reads the request line with LineReader, decodes the target with
 * ParseTarget and stores the fields through ReadFields, which records in NotableFields the few
 * values the later checks need. RejectionReply and HeadTooLargeReply render the plain-text
 * answers, each closing the connection, for a rejected or oversized head.
 */
#include "web/request_head.h"

#include <charconv>

#include "web/status_text.h"

namespace web {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Empty is no token, so an empty method or field name is rejected.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsCtl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Fewer than two characters after "%" fail: "%4" at the end gives nullopt, while "%41" gives
    // "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example "%2F": 2 * 16 + 15 = 47, a slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Characters a host name may hold literally (besides letters, digits and escapes).
bool IsHostChar(unsigned char c) {
  // Bytes of 0x80 and above pass, so a host in raw UTF-8 is accepted unescaped.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) {
    return true;
  }
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '[': case ']': case '<': case '>': case '"': case '%':
      return true;
    default:
      return false;
  }
}

// An empty string counts as digits, so "host:" passes the port check.
bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host of an authority ("user@host:port"), checked and decoded.
std::optional<std::string> ParseAuthorityHost(std::string_view authority) {
  // Userinfo ends at the last "@".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed literal such as "[::1]:8080" may be followed only by ":" and digits; its inner
  // colons are not taken for a port.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view port = host.substr(close + 1);
    if (!port.empty() && (port.front() != ':' || !IsDigits(port.substr(1)))) return std::nullopt;
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!IsDigits(host.substr(colon + 1))) return std::nullopt;
  }
  for (unsigned char c : host) {
    if (!IsHostChar(c)) return std::nullopt;
  }
  // The decoded result still holds the brackets and the port, as in "example.com:8080".
  return PercentDecode(host);
}

// Bytes a Host header may hold.
bool ValidHostHeader(std::string_view host) {
  // Narrower than IsHostChar: no bytes of 0x80 and above and no '<', '>' or '"'; an empty value
  // passes.
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case '-': case '.': case '_': case '~':
      case ':': case '[': case ']':
        ok = true;
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

std::optional<std::pair<int, int>> ParseVersion(std::string_view proto) {
  if (proto == "HTTP/1.1") return std::pair{1, 1};
  if (proto == "HTTP/1.0") return std::pair{1, 0};
  // Other versions must be "HTTP/", a digit, "." and a digit: "HTTP/2.0" gives {2, 0}, while
  // "HTTP/1.10" fails on its length.
  if (proto.size() != 8 || proto.substr(0, 5) != "HTTP/" || proto[6] != '.') return std::nullopt;
  if (proto[5] < '0' || proto[5] > '9' || proto[7] < '0' || proto[7] > '9') return std::nullopt;
  return std::pair{proto[5] - '0', proto[7] - '0'};
}

// Calls `seen` with each item of a comma-separated list, blanks around it dropped.
template <class Seen>
void ForEachListItem(std::string_view list, Seen seen) {
  // A list without commas is one item, "a, b" gives "a" and "b", and "a,,b" gives an empty middle
  // item.
  for (;;) {
    const std::size_t comma = list.find(',');
    seen(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

bool ContainsTokenIgnoringCase(std::string_view list, std::string_view token) {
  bool found = false;
  ForEachListItem(list, [&](std::string_view item) { found = found || EqualFoldAscii(item, token); });
  return found;
}

HeadRejection Plain400() { return HeadRejection{400, ""}; }

// The lines of a head, up to its empty line or its end. A line ends with LF; a CR before it
// is dropped.
class LineReader {
 public:
  explicit LineReader(std::string_view head) : rest_(head) {}

  std::optional<std::string_view> Next() {
    // Once the empty line has been seen, no further line is returned.
    if (done_ || rest_.empty()) return std::nullopt;
    const std::size_t nl = rest_.find('\n');
    std::string_view line = rest_.substr(0, nl);
    // A last line without LF is still returned whole.
    rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
    // Only one CR is dropped, so the line "x\r\r" comes back as "x\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // Header lines: none after the empty line.
  std::optional<std::string_view> NextField() {
    std::optional<std::string_view> line = Next();
    if (line && line->empty()) {
      done_ = true;
      return std::nullopt;
    }
    return line;
  }
  // Bytes not yet read, which ReadFields passes to Reserve.
  std::size_t Left() const { return rest_.size(); }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// What the rest of the parse needs from the header fields, noted while they are stored so
// that a head of many fields is read once.
struct NotableFields {
  std::size_t host_count = 0;
  std::string host;  // the first Host value
  std::size_t coding_count = 0;
  bool coding_is_chunked = false;  // the first Transfer-Encoding is exactly "chunked"
  std::size_t length_count = 0;
  std::string first_length;
  bool lengths_differ = false;
  bool close_token = false;       // in any Connection header
  bool keep_alive_token = false;
  std::optional<std::string> expect;  // the first Expect value

  void Note(std::string_view name, std::string_view value) {
    // Dispatching on length first means each name is compared with at most one known name: 4 is
    // Host, 6 Expect, 10 Connection, 14 Content-Length and 17 Transfer-Encoding.
    switch (name.size()) {
      case 4:
        // Every Host is counted so that a second one can be rejected, but only the first value is
        // kept.
        if (EqualFoldAscii(name, "Host") && host_count++ == 0) host = value;
        break;
      case 6:
        if (EqualFoldAscii(name, "Expect") && !expect) expect.emplace(value);
        break;
      case 10:
        // Tokens from all Connection fields accumulate, so "close" in any of them counts.
        if (EqualFoldAscii(name, "Connection")) {
          ForEachListItem(value, [this](std::string_view item) {
            close_token = close_token || EqualFoldAscii(item, "close");
            keep_alive_token = keep_alive_token || EqualFoldAscii(item, "keep-alive");
          });
        }
        break;
      case 14:
        if (!EqualFoldAscii(name, "Content-Length")) break;
        if (length_count++ == 0) {
          first_length = value;
        } else if (value != first_length) {
          lengths_differ = true;
        }
        break;
      case 17:
        // Only the first Transfer-Encoding is inspected; a second one raises coding_count, which
        // ParseRequestHead answers with 501 from HTTP/1.1 on.
        if (EqualFoldAscii(name, "Transfer-Encoding") && coding_count++ == 0) {
          coding_is_chunked = EqualFoldAscii(value, "chunked");
        }
        break;
      default:
        break;
    }
  }
};

bool HoldsControl(std::string_view value) {
  for (unsigned char c : value) {
    // Tab is the only control byte allowed in a value.
    if (IsCtl(c) && c != '\t') return true;
  }
  return false;
}

// The header lines after the request line. A line starting with a blank continues the
// field before it. False for a line that cannot be read.
bool ReadFields(LineReader& lines, RequestHeaders& headers, NotableFields& notable) {
  headers.Reserve(lines.Left());
  // A view into the head text, which outlives this parse.
  std::string_view name;  // of the field stored last, which a fold may still extend
  bool have_field = false;
  bool value_empty = true;
  // Runs once a field can take no more folds, so the control check and Note see its whole, folded
  // value.
  auto finish = [&]() -> bool {
    if (!have_field) return true;
    const std::string_view value = headers.LastValue();
    if (HoldsControl(value)) return false;
    notable.Note(name, value);
    return true;
  };
  while (std::optional<std::string_view> line = lines.NextField()) {
    // NextField never returns the empty line, so front() has a byte to read.
    if (line->front() == ' ' || line->front() == '\t') {
      if (!have_field) return false;
      // A fold becomes one blank, but blanks before the value are never part of it.
      const std::string_view more = TrimBlanks(*line);
      // Example: "X: a" then "  b" gives "a b", while "X:" then " b" gives "b", with no blank
      // before it.
      if (!value_empty) headers.ExtendLast(" ");
      headers.ExtendLast(more);
      value_empty = value_empty && more.empty();
      continue;
    }
    if (!finish()) return false;
    auto colon = line->find(':');
    if (colon == std::string_view::npos) return false;
    name = line->substr(0, colon);
    // A blank before the colon, as in "Name : v", leaves a name that is no token, and the head is
    // rejected.
    if (!IsToken(name)) return false;
    const std::string_view value = TrimBlanks(line->substr(colon + 1));
    headers.Add(name, value);
    have_field = true;
    value_empty = value.empty();
  }
  // The last field has no following line to finish it.
  return finish();
}

constexpr std::string_view kRejectionHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

}  // namespace

bool HeaderHasToken(const RequestHeaders& headers, std::string_view name, std::string_view token) {
  for (const auto& f : headers.All()) {
    if (EqualFoldAscii(f.name, name) && ContainsTokenIgnoringCase(f.value, token)) return true;
  }
  return false;
}

// scanned_ and line_start_ persist, so a buffer that grows between calls, its start unchanged, is
// scanned only from where the last call stopped. Example "GET / HTTP/1.1\r\n\r\n": the LF at 15
// ends a 15-byte line, the LF at 17 ends the line "\r", and 18, the offset just past the head, is
// returned. A bare LF line ends the head too.
std::optional<std::size_t> HeadScanner::Find(std::string_view data) {
  while (scanned_ < data.size()) {
    const std::size_t nl = data.find('\n', scanned_);
    if (nl == std::string_view::npos) {
      scanned_ = data.size();
      break;
    }
    const std::size_t length = nl - line_start_;
    scanned_ = line_start_ = nl + 1;
    if (length == 0 || (length == 1 && data[nl - 1] == '\r')) return nl + 1;
  }
  return std::nullopt;
}

// A fresh scanner reads the whole buffer each time.
std::optional<std::size_t> FindHeadEnd(std::string_view data) { return HeadScanner().Find(data); }

std::optional<Target> ParseTarget(std::string_view method, std::string_view target) {
  // Control bytes and spaces are refused anywhere in the target, before any decoding.
  for (unsigned char c : target) {
    if (IsCtl(c) || c == ' ') return std::nullopt;
  }
  Target out;
  if (target == "*") {
    out.path = "*";
    return out;
  }
  std::string_view rest = target;
  // The query is split at the first "?" and kept undecoded, so "/a%20b?x=%41" gives path "/a b"
  // and raw_query "x=%41".
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest.front() == '/') {
    auto path = PercentDecode(rest);
    if (!path) return std::nullopt;
    out.path = std::move(*path);
    return out;
  }
  std::string_view authority_and_path;
  // A CONNECT target is an authority with no scheme.
  if (method == "CONNECT") {
    authority_and_path = rest;
  } else {
    // scheme ":" ...
    std::size_t i = 0;
    while (i < rest.size()) {
      char c = rest[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (letter || (other && i > 0)) {
        ++i;
        continue;
      }
      break;
    }
    if (i == 0 || i >= rest.size() || rest[i] != ':') return std::nullopt;
    rest.remove_prefix(i + 1);
    if (rest.substr(0, 2) != "//") {
      // "mailto:a@b" returns without setting host, path or absolute, and "scheme:/p" yields only
      // the path.
      if (rest.empty() || rest.front() != '/') return out;  // opaque: no path
      auto path = PercentDecode(rest);
      if (!path) return std::nullopt;
      out.path = std::move(*path);
      return out;
    }
    authority_and_path = rest.substr(2);
  }
  std::string_view authority = authority_and_path;
  std::string_view path;
  // The path starts at the first slash after the authority; without one the path is empty.
  if (auto slash = authority_and_path.find('/'); slash != std::string_view::npos) {
    authority = authority_and_path.substr(0, slash);
    path = authority_and_path.substr(slash);
  }
  auto host = ParseAuthorityHost(authority);
  if (!host) return std::nullopt;
  auto decoded = PercentDecode(path);
  if (!decoded) return std::nullopt;
  out.host = std::move(*host);
  out.path = std::move(*decoded);
  out.absolute = true;
  return out;
}

HeadResult ParseRequestHead(std::string_view head) {
  LineReader lines(head);
  ParsedHead parsed;
  Request& req = parsed.request;

  // Request line: method, target and protocol, split at the first two blanks.
  std::optional<std::string_view> line = lines.Next();
  if (!line) return Plain400();
  // Fields are split at single spaces: "GET  / HTTP/1.1" gives an empty target and the protocol "/
  // HTTP/1.1", which ParseVersion rejects.
  auto sp1 = line->find(' ');
  if (sp1 == std::string_view::npos) return Plain400();
  auto sp2 = line->find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return Plain400();
  std::string_view method = line->substr(0, sp1);
  std::string_view target = line->substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view proto = line->substr(sp2 + 1);
  if (!IsToken(method)) return Plain400();
  auto version = ParseVersion(proto);
  if (!version) return Plain400();
  auto parsed_target = ParseTarget(method, target);
  if (!parsed_target) return Plain400();
  req.method = std::string(method);
  req.target = std::string(target);
  req.major = version->first;
  req.minor = version->second;
  req.path = std::move(parsed_target->path);
  req.raw_query = std::move(parsed_target->raw_query);
  req.absolute_target = parsed_target->absolute;

  NotableFields notable;
  if (!ReadFields(lines, req.headers, notable)) return Plain400();
  if (notable.host_count > 1) return Plain400();

  // Body framing. Transfer-Encoding counts from HTTP/1.1 on, and only a single "chunked".
  bool at_least_11 = req.major > 1 || (req.major == 1 && req.minor >= 1);
  // From HTTP/1.1 on, any Transfer-Encoding but a single "chunked" is answered 501; in an HTTP/1.0
  // request it sets no framing.
  if (notable.coding_count > 0 && at_least_11) {
    if (notable.coding_count != 1 || !notable.coding_is_chunked) {
      return HeadRejection{501, "Unsupported transfer encoding"};
    }
    parsed.framing = BodyFraming::Chunked;
  }
  // Set when Transfer-Encoding comes with a Content-Length, or in a request older than HTTP/1.1.
  parsed.framing_in_doubt = notable.coding_count > 0 && (notable.length_count > 0 || !at_least_11);
  // Chunked framing makes every Content-Length irrelevant, disagreeing duplicates included.
  if (parsed.framing != BodyFraming::Chunked && notable.length_count > 0) {
    if (notable.lengths_differ) return Plain400();
    std::string_view v = notable.first_length;
    // Signs are refused here, so "+5" or "-1" gives 400.
    if (v.empty() || !IsDigits(v)) return Plain400();
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Values past the uint64 range fail in from_chars, and those above INT64_MAX are refused too,
    // so "9223372036854775808" gives 400.
    if (ec != std::errc() || end != v.data() + v.size() || n > static_cast<std::uint64_t>(INT64_MAX)) {
      return Plain400();
    }
    parsed.content_length = n;
    // "Content-Length: 0" sets no body framing.
    parsed.framing = n > 0 ? BodyFraming::Length : BodyFraming::None;
  }

  // Only HTTP/1.x is served, and the bare HTTP/2 preface line, which goes to the routes.
  bool h2_preface = false;
  if (req.major != 1) {
    // Of the other versions, only "PRI * HTTP/2.0" with no header fields gets through; "HTTP/0.9",
    // or "HTTP/2.0" with fields, is answered 505.
    h2_preface = req.method == "PRI" && req.target == "*" && req.major == 2 && req.minor == 0 &&
                 req.headers.Empty();
    if (!h2_preface) return HeadRejection{505, "unsupported protocol version"};
  }
  // HTTP/1.0 may omit Host; HTTP/1.1 and later may not.
  if (at_least_11 && notable.host_count == 0 && !h2_preface) {
    return HeadRejection{400, "missing required Host header"};
  }
  if (notable.host_count > 0 && !ValidHostHeader(notable.host)) {
    return HeadRejection{400, "malformed Host header"};
  }
  // A non-empty host from an absolute target takes precedence over the Host header, which was
  // still checked above.
  req.host = !parsed_target->host.empty() ? std::move(parsed_target->host) : std::move(notable.host);

  // Persistence.
  if (req.major < 1 || h2_preface) {
    parsed.wants_close = true;
  } else if (req.major == 1 && req.minor == 0) {
    // HTTP/1.0 stays open only with "keep-alive" and no "close", so "Connection: keep-alive,
    // close" closes.
    parsed.wants_close = notable.close_token || !notable.keep_alive_token;
    parsed.wants_10_keepalive = !notable.close_token && notable.keep_alive_token;
  } else {
    // HTTP/1.1 stays open unless "close" was sent.
    parsed.wants_close = notable.close_token;
  }

  // Expectations.
  if (notable.expect) {
    if (ContainsTokenIgnoringCase(*notable.expect, "100-continue")) {
      // 100-continue is honoured only from HTTP/1.1 on and when a body is framed; any other
      // non-empty Expect sets expect_failed, and an empty one is ignored.
      parsed.expect_continue = at_least_11 && parsed.framing != BodyFraming::None;
    } else if (!notable.expect->empty()) {
      parsed.expect_failed = true;
    }
  }
  return parsed;
}

std::string RejectionReply(const HeadRejection& r) {
  std::string status = std::to_string(r.status) + " " + StatusText(r.status);
  // The 501 body is the reason alone. Other rejections repeat the status text, with ": reason"
  // added, in both the status line and the body, as in "HTTP/1.1 400 <text>: malformed Host
  // header". The body has no Content-Length and ends when the connection closes.
  if (r.status == 501) {
    return "HTTP/1.1 " + status + std::string(kRejectionHeaders) + r.reason;
  }
  if (!r.reason.empty()) status += ": " + r.reason;
  return "HTTP/1.1 " + status + std::string(kRejectionHeaders) + status;
}

std::string HeadTooLargeReply() {
  // Same shape as RejectionReply, with no reason.
  std::string status = "431 " + StatusText(431);
  return "HTTP/1.1 " + status + std::string(kRejectionHeaders) + status;
}

}  // namespace web
