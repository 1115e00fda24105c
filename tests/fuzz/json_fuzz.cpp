// Drives the body reader, the decoder and the writer with one input and checks that they
// agree with each other: a piece boundary never changes a result, what the decoder keeps
// the writer can write, and what the writer writes reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "json/decode.h"
#include "json/first_value.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "unit/json_decode_cases.h"

namespace {

using json_cases::Decode;
using json_cases::EventRecord;

std::string Encode(const EventRecord& e) {
  json::Writer writer;
  writer.BeginArray();
  writer.BeginObject();
  writer.Key("id");
  writer.Int(e.id);
  writer.Key("title");
  writer.String(e.title);
  writer.Key("description");
  writer.String(e.description);
  writer.Key("location");
  writer.String(e.location);
  writer.Key("date");
  writer.String(e.date);
  writer.EndObject();
  writer.EndArray();
  return writer.Release();
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const json::CodePoint cp = json::NextCodePoint(text, i);
    if (cp.length == 0) return false;
    i += cp.length;
  }
  return true;
}

// Written text is valid UTF-8 with nothing an HTML page or a JavaScript source could
// trip over.
void CheckWrittenText(std::string_view written) {
  FUZZ_CHECK(IsValidUtf8(written));
  for (unsigned char c : written) FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
  FUZZ_CHECK(written.find("\u2028") == std::string_view::npos);
  FUZZ_CHECK(written.find("\u2029") == std::string_view::npos);
}

json::BodyStatus ReadInTwo(json::BodyValueReader& reader, std::string_view body,
                           std::size_t split) {
  reader.Feed(body.substr(0, split));
  reader.Feed(body.substr(split));
  return reader.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The split places the piece boundary, the size is a small body limit.
  const std::optional<FuzzInput> input = ReadFuzzInput(data, size);
  if (!input) return 0;
  const std::string_view body = input->bytes;
  const std::size_t split = input->split;
  const std::size_t small_limit = input->size;

  json::BodyValueReader whole;
  whole.Feed(body);
  const json::BodyStatus status = whole.Finish();
  FUZZ_CHECK(status != json::BodyStatus::TooLarge);  // fuzz inputs are far below 1 MiB

  json::BodyValueReader pieces;
  FUZZ_CHECK(ReadInTwo(pieces, body, split) == status);
  FUZZ_CHECK(pieces.value() == whole.value());

  // A small limit may only turn a result into TooLarge, never into another result.
  json::BodyValueReader limited(small_limit);
  const json::BodyStatus limited_status = ReadInTwo(limited, body, split);
  FUZZ_CHECK(limited_status == status || limited_status == json::BodyStatus::TooLarge);
  if (limited_status == status) FUZZ_CHECK(limited.value() == whole.value());

  EventRecord from_body;
  const std::optional<std::string> error = Decode(body, from_body);
  if (status == json::BodyStatus::Complete) {
    EventRecord from_value;
    FUZZ_CHECK(Decode(whole.value(), from_value) == error);
    FUZZ_CHECK(from_value == from_body);
  } else {
    FUZZ_CHECK(error.has_value());
  }

  if (!error) {
    for (const std::string* decoded :
         {&from_body.title, &from_body.description, &from_body.location, &from_body.date}) {
      FUZZ_CHECK(IsValidUtf8(*decoded));
    }
    const std::string written = Encode(from_body);
    CheckWrittenText(written);
    EventRecord read_back;
    const std::string_view object = std::string_view(written).substr(1, written.size() - 2);
    FUZZ_CHECK(Decode(object, read_back) == std::nullopt);
    FUZZ_CHECK(read_back == from_body);
  }

  json::Writer writer;
  writer.String(body);
  CheckWrittenText(writer.text());
  std::string text;
  const json::Field text_field[] = {{"t", &text}};
  FUZZ_CHECK(json::DecodeInto("{\"t\":" + writer.text() + "}", text_field) == std::nullopt);
  std::string repaired;
  json::AppendRepairedUtf8(repaired, body);
  FUZZ_CHECK(text == repaired);
  return 0;
}
