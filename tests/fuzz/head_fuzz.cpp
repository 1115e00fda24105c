// Drives the head scanner and the head parser with bytes as a client might send them, and
// checks that:
// - the end of the head is found at the same place however the reads split the bytes;
// - an accepted head keeps every rule the parser promises (names are tokens, values hold no
//   control byte, the framing agrees with the framing headers, ...);
// - an accepted head written out again in plain form parses to the same request;
// - where Beast 1.81's parser reads the same heads (under 64 KiB, CR LF line ends, HTTP/1.0
//   or HTTP/1.1, no folded lines), a head it refuses is refused here too, and a head it
//   reads parses here exactly as the head written from what Beast read.
// Input (fuzz_support.h): the split and the size of the reads, then the bytes from the wire.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/beast_request.h"
#include "fuzz/fuzz_support.h"
#include "web/headers.h"
#include "web/request_head.h"

namespace {

namespace http = boost::beast::http;

bool IsTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the head when the bytes arrive in two reads split at `split`, and when they
// arrive `read` bytes at a time.
void CheckScan(std::string_view wire, std::size_t split, std::size_t read,
               std::optional<std::size_t> whole) {
  web::HeadScanner two;
  std::optional<std::size_t> end = two.Find(wire.substr(0, split));
  if (!end) end = two.Find(wire);
  FUZZ_CHECK(end == whole);

  web::HeadScanner pieces;
  end.reset();
  for (std::size_t have = std::min(read, wire.size());; have = std::min(have + read, wire.size())) {
    end = pieces.Find(wire.substr(0, have));
    if (end || have == wire.size()) break;
  }
  FUZZ_CHECK(end == whole);

  if (whole) {
    // The empty line that ends the head is the first one.
    FUZZ_CHECK(*whole <= wire.size() && wire[*whole - 1] == '\n');
    FUZZ_CHECK(!web::FindHeadEnd(wire.substr(0, *whole - 1)));
  }
}

void CheckAccepted(const web::ParsedHead& p) {
  const web::Request& r = p.request;
  FUZZ_CHECK(IsToken(r.method));
  for (unsigned char c : r.target) FUZZ_CHECK(c > ' ' && c != 0x7f);
  FUZZ_CHECK(r.major >= 0 && r.major <= 9 && r.minor >= 0 && r.minor <= 9);

  std::optional<std::string_view> first_host;
  for (const auto& f : r.headers) {
    FUZZ_CHECK(IsToken(f.name));
    for (unsigned char c : f.value) FUZZ_CHECK(c == '\t' || (c >= ' ' && c != 0x7f));
    // Blanks around a value are dropped; a folded line with nothing on it adds one space.
    FUZZ_CHECK(f.value.empty() || (!IsBlank(f.value.front()) && f.value.back() != '\t'));
    if (!first_host && web::EqualFoldAscii(f.name, "host")) first_host = f.value;
  }
  FUZZ_CHECK(r.headers.Get("HOST") == first_host);

  const bool at_least_11 = r.major > 1 || (r.major == 1 && r.minor >= 1);
  const bool preface = r.major == 2;
  const std::size_t hosts = r.headers.Count("Host");
  const std::size_t codings = r.headers.Count("Transfer-Encoding");
  const std::size_t lengths = r.headers.Count("Content-Length");
  FUZZ_CHECK(hosts <= 1);
  FUZZ_CHECK(r.major == 1 || (preface && r.method == "PRI" && r.target == "*" && r.headers.Empty()));
  if (at_least_11 && !preface) FUZZ_CHECK(hosts == 1);
  if (!r.absolute_target) FUZZ_CHECK(r.host == first_host.value_or(""));

  switch (p.framing) {
    case web::BodyFraming::Chunked:
      FUZZ_CHECK(at_least_11 && codings == 1);
      FUZZ_CHECK(web::EqualFoldAscii(*r.headers.Get("Transfer-Encoding"), "chunked"));
      break;
    case web::BodyFraming::Length:
      FUZZ_CHECK(lengths > 0 && p.content_length > 0);
      break;
    case web::BodyFraming::None:
      FUZZ_CHECK(p.content_length == 0);
      break;
  }
  FUZZ_CHECK(p.framing_in_doubt == (codings > 0 && (lengths > 0 || !at_least_11)));
  if (p.wants_10_keepalive) FUZZ_CHECK(r.major == 1 && r.minor == 0 && !p.wants_close);
  if (p.expect_continue) FUZZ_CHECK(p.framing != web::BodyFraming::None && !p.expect_failed);
}

// A request line and fields in the plainest form: CR LF line ends, one blank after the colon;
// each space that ends a value comes from a folded line with nothing on it.
std::string PlainHead(std::string_view method, std::string_view target, int major, int minor,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string head;
  head.append(method).append(" ").append(target).append(" HTTP/");
  head.append(std::to_string(major)).append(".").append(std::to_string(minor)).append("\r\n");
  for (const auto& [name, value] : fields) {
    std::string_view core = value;
    std::size_t spaces = 0;
    while (!core.empty() && core.back() == ' ') {
      core.remove_suffix(1);
      ++spaces;
    }
    head.append(name).append(": ").append(core).append("\r\n");
    for (; spaces > 0; --spaces) head.append(" \r\n");
  }
  return head.append("\r\n");
}

std::vector<std::pair<std::string, std::string>> Fields(const web::RequestHeaders& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : headers) out.emplace_back(f.name, f.value);
  return out;
}

bool SameResult(const web::HeadResult& a, const web::HeadResult& b) {
  if (a.index() != b.index()) return false;
  if (const auto* ra = std::get_if<web::HeadRejection>(&a)) {
    const auto& rb = std::get<web::HeadRejection>(b);
    return ra->status == rb.status && ra->reason == rb.reason;
  }
  const auto& pa = std::get<web::ParsedHead>(a);
  const auto& pb = std::get<web::ParsedHead>(b);
  const web::Request& x = pa.request;
  const web::Request& y = pb.request;
  return x.method == y.method && x.target == y.target && x.major == y.major && x.minor == y.minor &&
         x.path == y.path && x.raw_query == y.raw_query && x.host == y.host &&
         x.absolute_target == y.absolute_target && Fields(x.headers) == Fields(y.headers) &&
         pa.framing == pb.framing && pa.content_length == pb.content_length &&
         pa.wants_close == pb.wants_close && pa.framing_in_doubt == pb.framing_in_doubt &&
         pa.wants_10_keepalive == pb.wants_10_keepalive && pa.expect_continue == pb.expect_continue &&
         pa.expect_failed == pb.expect_failed;
}

// The heads both parsers read alike: Beast needs CR LF, reports the version cases this
// server tells apart as one error, and joins folded lines its own way.
bool ComparableWithBeast(std::string_view head) {
  if (head.size() >= 65536) return false;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  if (!request_line.ends_with(" HTTP/1.1") && !request_line.ends_with(" HTTP/1.0")) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
    if (head[i] == '\n' && i + 1 < head.size() && IsBlank(head[i + 1])) return false;
  }
  return true;
}

// Reads a head with Beast; true when Beast read all of it.
bool BeastReads(std::string_view head, BeastRequest& beast, boost::beast::error_code& ec) {
  beast.Read(head, /*head_only=*/true, ec);
  return beast.is_header_done();
}

// Heads Beast refuses that this server reads its own way, as its rules say:
// - a CONNECT with an empty target: the target is an authority, which may be empty;
// - a Connection, Upgrade, Content-Length or Transfer-Encoding value that Beast cannot read
//   as its list or number, or Transfer-Encoding beside Content-Length: this server looks
//   for its tokens in Connection, ignores Upgrade, lets chunked framing win over
//   Content-Length and ignores Transfer-Encoding on HTTP/1.0. Such a head counts when Beast
//   reads it once those fields are left out.
bool ReadOtherwiseHere(const web::Request& r) {
  if (r.method == "CONNECT" && r.target.empty()) return true;
  std::vector<std::pair<std::string, std::string>> others;
  for (const auto& f : r.headers) {
    bool read_otherwise = false;
    for (std::string_view name : {"Connection", "Upgrade", "Content-Length", "Transfer-Encoding"}) {
      read_otherwise = read_otherwise || web::EqualFoldAscii(f.name, name);
    }
    if (!read_otherwise) others.emplace_back(f.name, f.value);
  }
  BeastRequest beast;
  boost::beast::error_code ec;
  return BeastReads(PlainHead(r.method, r.target, r.major, r.minor, others), beast, ec);
}

void CompareWithBeast(std::string_view head, const web::HeadResult& ours) {
  BeastRequest beast;
  boost::beast::error_code ec;
  if (!BeastReads(head, beast, ec)) {
    FUZZ_CHECK(ec && ec != http::error::need_more);
    const auto* accepted = std::get_if<web::ParsedHead>(&ours);
    if (accepted && !ReadOtherwiseHere(accepted->request)) {
      std::fprintf(stderr, "Beast refuses: %s\n", ec.message().c_str());
      FUZZ_CHECK(!"a head Beast refuses is accepted");
    }
    return;
  }
  const std::string plain =
      PlainHead(beast.method, beast.target, beast.version / 10, beast.version % 10, beast.fields);
  FUZZ_CHECK(SameResult(web::ParseRequestHead(plain), ours));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<FuzzInput> input = ReadFuzzInput(data, size);
  if (!input) return 0;
  const std::string_view wire = input->bytes;
  const std::optional<std::size_t> end = web::FindHeadEnd(wire);
  CheckScan(wire, input->split, input->size, end);

  // The connection parses only a head it has found the end of; the parser must cope with
  // anything all the same.
  const std::string_view head = end ? wire.substr(0, *end) : wire;
  const web::HeadResult result = web::ParseRequestHead(head);
  if (const auto* rejection = std::get_if<web::HeadRejection>(&result)) {
    FUZZ_CHECK(rejection->status == 400 || rejection->status == 501 || rejection->status == 505);
    FUZZ_CHECK(web::RejectionReply(*rejection).starts_with("HTTP/1.1 " + std::to_string(rejection->status) + " "));
  } else {
    const auto& parsed = std::get<web::ParsedHead>(result);
    CheckAccepted(parsed);
    const web::Request& r = parsed.request;
    FUZZ_CHECK(SameResult(web::ParseRequestHead(PlainHead(r.method, r.target, r.major, r.minor, Fields(r.headers))),
                          result));
  }
  if (end && ComparableWithBeast(head)) CompareWithBeast(head, result);
  return 0;
}
