// The chunked body decoder, fed the way the connection feeds it: whatever bytes have arrived,
// with the ones it did not consume offered again together with the next arrival.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/web_chunked_cases.h"
#include "web/chunked_decoder.h"

namespace {

using namespace chunked_cases;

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
    testing::ValuesIn(ChunkedBodies()),
    [](const auto& info) { return std::string(info.param.name); });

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
    testing::ValuesIn(BrokenChunkedBodies()),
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
