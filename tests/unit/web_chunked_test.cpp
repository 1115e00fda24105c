// The chunked body decoder, fed the way the connection feeds it: whatever bytes have arrived,
// with the ones it did not consume offered again together with the next arrival.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/chunked_decoder.h"

namespace {

struct Outcome {
  std::string body;
  bool done = false;
  bool failed = false;
  std::size_t left = 0;  // input bytes never consumed
};

// Delivers `wire` in the given pieces, draining into an output buffer of `out_size` bytes.
Outcome Feed(const std::vector<std::string>& pieces, std::size_t out_size = 64) {
  web::ChunkedDecoder decoder;
  Outcome outcome;
  std::string pending;
  std::vector<char> out(out_size);
  for (const auto& piece : pieces) {
    pending += piece;
    // Once the body has ended, later bytes belong to what follows it.
    while (!decoder.Done() && !decoder.Failed()) {
      auto step = decoder.Decode(pending, out.data(), out.size());
      outcome.body.append(out.data(), step.produced);
      pending.erase(0, step.consumed);
      if (step.consumed == 0 && step.produced == 0) break;
    }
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

class ChunkedBody : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedBody, DecodesWhole) {
  Outcome o = Feed({GetParam().wire});
  EXPECT_TRUE(o.done);
  EXPECT_FALSE(o.failed);
  EXPECT_EQ(o.body, GetParam().body);
  EXPECT_EQ(o.left, GetParam().left);
}

TEST_P(ChunkedBody, DecodesSplitAtEveryByte) {
  const std::string& wire = GetParam().wire;
  for (std::size_t cut = 1; cut < wire.size(); ++cut) {
    Outcome o = Feed({wire.substr(0, cut), wire.substr(cut)});
    EXPECT_TRUE(o.done) << "cut at " << cut;
    EXPECT_EQ(o.body, GetParam().body) << "cut at " << cut;
    EXPECT_EQ(o.left, GetParam().left) << "cut at " << cut;
  }
}

TEST_P(ChunkedBody, DecodesOneByteAtATimeIntoAOneByteBuffer) {
  std::vector<std::string> bytes;
  for (char c : GetParam().wire) bytes.emplace_back(1, c);
  Outcome o = Feed(bytes, 1);
  EXPECT_TRUE(o.done);
  EXPECT_EQ(o.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedBody,
    testing::Values(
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
        ChunkCase{"NextRequestLeftUnread", "3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "abc", 16}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string wire;
};

class BrokenChunkedBody : public testing::TestWithParam<BadCase> {};

TEST_P(BrokenChunkedBody, Fails) {
  Outcome o = Feed({GetParam().wire});
  EXPECT_TRUE(o.failed);
  EXPECT_FALSE(o.done);
  // Also when the bytes arrive one at a time.
  std::vector<std::string> bytes;
  for (char c : GetParam().wire) bytes.emplace_back(1, c);
  EXPECT_TRUE(Feed(bytes).failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenChunkedBody,
    testing::Values(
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
        BadCase{"SizeLineTooLong", "3;" + std::string(5000, 'x') + "\r\nabc\r\n0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedBodyPartial, HandsOverDataBeforeTheEndArrives) {
  Outcome o = Feed({"5\r\nhel"});
  EXPECT_EQ(o.body, "hel");
  EXPECT_FALSE(o.done);
  EXPECT_FALSE(o.failed);
  EXPECT_EQ(o.left, 0u);
}

TEST(ChunkedBodyPartial, StopsAtAFullOutputBuffer) {
  web::ChunkedDecoder decoder;
  const std::string wire = "6\r\nabcdef\r\n0\r\n\r\n";
  char out[4];
  auto step = decoder.Decode(wire, out, sizeof out);
  EXPECT_EQ(step.produced, 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  auto rest = decoder.Decode(std::string_view(wire).substr(step.consumed), out, sizeof out);
  EXPECT_EQ(std::string(out, rest.produced), "ef");
  EXPECT_TRUE(decoder.Done());
  EXPECT_EQ(step.consumed + rest.consumed, wire.size());
}

}  // namespace
