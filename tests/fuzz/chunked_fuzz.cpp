// Drives the chunked body decoder with bytes as a client might send them, fed the way its
// unit tests feed it, and checks that the outcome (the body, whether it ended or failed, the
// bytes left after it) is the same whether the bytes arrive at once, in two reads split
// anywhere, or in reads as small as one byte, whatever the size of the output buffer; and that
// a body is never longer than its wire form. A body that Beast 1.81's parser reads whole is
// read here too, to the same bytes and the same end.
// Input (fuzz_support.h): the split and the size of the reads and of the output buffer, then
// the wire.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/beast_request.h"
#include "fuzz/fuzz_support.h"
#include "unit/web_chunked_cases.h"

namespace {

// The outcome of Beast reading `wire` as the body of a chunked request, if it read all of it.
std::optional<chunked_cases::Outcome> BeastReads(const std::string& wire) {
  const std::string message = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + wire;
  BeastRequest beast;
  boost::beast::error_code ec;
  const std::size_t used = beast.Read(message, /*head_only=*/false, ec);
  if (!beast.is_done()) return std::nullopt;
  return chunked_cases::Outcome{beast.body, true, false, message.size() - used};
}

// This decoder refuses a size or trailer line of more than 4,096 bytes and a size of more
// than 16 hex digits (leading zeros included); Beast reads both. True when some line of
// `wire` is that long or starts with that many hex digits.
bool BeyondThisDecodersLimits(std::string_view wire) {
  for (std::size_t start = 0; start < wire.size();) {
    std::size_t end = wire.find('\n', start);
    if (end == std::string_view::npos) end = wire.size();
    const std::string_view line = wire.substr(start, end - start);
    if (line.size() > 4096) return true;
    const std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
    if ((digits == std::string_view::npos ? line.size() : digits) > 16) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<FuzzInput> input = ReadFuzzInput(data, size);
  if (!input) return 0;
  const std::string wire(input->bytes);
  const std::size_t split = input->split;
  const std::size_t out_size = input->size;

  using chunked_cases::Feed;
  using chunked_cases::Outcome;
  const Outcome whole = Feed({wire}, wire.size() + 1);
  FUZZ_CHECK(!(whole.done && whole.failed));
  FUZZ_CHECK(whole.body.size() <= wire.size() && whole.left <= wire.size());
  // Bytes stay unread only after the end of the body or after the byte that broke it.
  if (!whole.done && !whole.failed) FUZZ_CHECK(whole.left == 0);

  FUZZ_CHECK(Feed({wire}, out_size) == whole);
  FUZZ_CHECK(Feed({wire.substr(0, split), wire.substr(split)}, out_size) == whole);
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < wire.size(); at += out_size) reads.push_back(wire.substr(at, out_size));
  FUZZ_CHECK(Feed(reads, out_size) == whole);

  if (!BeyondThisDecodersLimits(wire)) {
    if (const auto beast = BeastReads(wire)) FUZZ_CHECK(whole == *beast);
  }
  return 0;
}
