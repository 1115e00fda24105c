#pragma once
// Chunked bodies of the decoder's unit tests, and the way they feed the decoder: the tests
// check these bodies, and the decoder's fuzz target starts from them and checks its inputs
// with the same feeding.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "web/chunked_decoder.h"

namespace chunked_cases {

struct Outcome {
  std::string body;
  bool done = false;
  bool failed = false;
  std::size_t left = 0;  // input bytes never consumed

  bool operator==(const Outcome&) const = default;
};

// Delivers `wire` in the given pieces, draining into an output buffer of `out_size` bytes.
inline Outcome Feed(const std::vector<std::string>& pieces, std::size_t out_size = 64) {
  web::ChunkedDecoder decoder;
  Outcome outcome;
  std::string pending;
  std::vector<char> out(out_size);
  for (const auto& piece : pieces) {
    pending += piece;
    std::size_t used = 0;
    // Once the body has ended, later bytes belong to what follows it.
    while (!decoder.Done() && !decoder.Failed()) {
      auto step = decoder.Decode(std::string_view(pending).substr(used), out.data(), out.size());
      outcome.body.append(out.data(), step.produced);
      used += step.consumed;
      if (step.consumed == 0 && step.produced == 0) break;
    }
    pending.erase(0, used);
  }
  outcome.done = decoder.Done();
  outcome.failed = decoder.Failed();
  outcome.left = pending.size();
  return outcome;
}

struct ChunkCase {
  const char* name;
  std::string wire;
  std::string body;
  std::size_t left = 0;
};

inline std::vector<ChunkCase> ChunkedBodies() {
  return {
    ChunkCase{"OneChunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
    ChunkCase{"SeveralChunks", "3\r\nabc\r\n1\r\nd\r\n2\r\nef\r\n0\r\n\r\n", "abcdef"},
    ChunkCase{"EmptyBody", "0\r\n\r\n", ""},
    ChunkCase{"HexSizes", "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", "0123456789abcdefghijk"},
    ChunkCase{"LeadingZeros", "0003\r\nabc\r\n000\r\n\r\n", "abc"},
    ChunkCase{"SixteenDigits", "0000000000000003\r\nabc\r\n0\r\n\r\n", "abc"},
    ChunkCase{"Extensions", "3;name=value;flag\r\nabc\r\n0;last=\"x\"\r\n\r\n", "abc"},
    ChunkCase{"BlanksBeforeLineEnd", "3 \t\r\nabc\r\n0\r\n\r\n", "abc"},
    ChunkCase{"Trailers", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "abc"},
    ChunkCase{"BareLineFeeds", "3\nabc\n0\nT: 1\n\n", "abc"},
    ChunkCase{"DataHoldingLineEnds", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
    ChunkCase{"NextRequestLeftUnread", "3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "abc", 16}};
}

struct BadCase {
  const char* name;
  std::string wire;
};

inline std::vector<BadCase> BrokenChunkedBodies() {
  return {
    BadCase{"EmptySize", "\r\nabc\r\n0\r\n\r\n"},
    BadCase{"NotHex", "g\r\n"},
    BadCase{"Negative", "-3\r\nabc\r\n"},
    BadCase{"HexPrefix", "0x3\r\nabc\r\n"},
    BadCase{"LeadingBlank", " 3\r\nabc\r\n"},
    BadCase{"SeventeenDigits", "00000000000000003\r\nabc\r\n"},
    BadCase{"OnlyExtension", ";x\r\n"},
    BadCase{"DataTooLong", "2\r\nabc\r\n0\r\n\r\n"},
    BadCase{"NoLineEndAfterData", "3\r\nabcX"},
    BadCase{"TwoCarriageReturnsAfterData", "3\r\nabc\r\r\n"},
    BadCase{"SizeLineTooLong", "3;" + std::string(5000, 'x') + "\r\nabc\r\n0\r\n\r\n"}};
}

}  // namespace chunked_cases
