#include "json/decode.h"

// A decoder of our own, not a library parser's callbacks (the scanner's comment has the
// probe results): RapidJSON's iterative Reader could walk a complete value, but it rejects
// "\ud800\u0041" (wanted: U+FFFD then A) and turns "\udc00" into three bytes that would
// become three U+FFFD instead of one; Boost.JSON rejects both before any callback runs and
// recurses per nesting level. Case folding of keys does come from ICU (key_match.cpp).

#include <charconv>
#include <cstdint>

#include "json/first_value.h"
#include "json/key_match.h"
#include "json/string_decode.h"

namespace json {
namespace {

// Everything below reads a value the scanner has accepted, so it checks no syntax and
// needs no bounds checks beyond the value's own brackets and quotes.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view json, std::size_t pos) {
  while (IsSpace(json[pos])) ++pos;
  return pos;
}

// The offset just past a number or literal starting at pos.
std::size_t ScalarEnd(std::string_view json, std::size_t pos) {
  while (pos < json.size()) {
    const char c = json[pos];
    if (c == ',' || c == '}' || c == ']' || IsSpace(c)) break;
    ++pos;
  }
  return pos;
}

// The offset just past the value starting at pos. Counts brackets instead of recursing,
// so an unknown member nested 10,000 deep costs no stack.
std::size_t SkipValue(std::string_view json, std::size_t pos) {
  if (json[pos] == '"') return SkipString(json, pos);
  if (json[pos] != '{' && json[pos] != '[') return ScalarEnd(json, pos);
  std::size_t depth = 0;
  do {
    const char c = json[pos];
    if (c == '"') {
      pos = SkipString(json, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++pos;
  } while (depth > 0);
  return pos;
}

std::string Quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

std::optional<std::string> DecodeText(std::string_view json, std::size_t& pos,
                                      std::string_view key, std::string& target) {
  if (json[pos] != '"') return "field " + Quoted(key) + " takes a string";
  target.clear();
  pos = DecodeString(json, pos, target);
  return std::nullopt;
}

std::optional<std::string> DecodeInteger(std::string_view json, std::size_t& pos,
                                         std::string_view key, std::int64_t& target) {
  const char first = json[pos];
  if (first != '-' && (first < '0' || first > '9')) {
    return "field " + Quoted(key) + " takes an integer";
  }
  const std::size_t end = ScalarEnd(json, pos);
  const std::string_view number = json.substr(pos, end - pos);
  if (number.find_first_of(".eE") != std::string_view::npos) {
    return "field " + Quoted(key) + " takes an integer without fraction or exponent";
  }
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    return "field " + Quoted(key) + " is outside the 64-bit range";
  }
  if (error != std::errc() || stop != number.data() + number.size()) {
    return "field " + Quoted(key) + " takes an integer";
  }
  target = value;
  pos = end;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecodeInto(std::string_view json, std::span<const Field> fields) {
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return "no JSON value";
  FirstValueScanner scanner;
  scanner.Feed(json);
  if (scanner.Finish() != ScanStatus::Complete) return "malformed or incomplete JSON";
  const std::string_view value =
      json.substr(scanner.value_begin(), scanner.value_end() - scanner.value_begin());

  if (value.front() == 'n') return std::nullopt;  // null leaves the record as it was
  if (value.front() != '{') return "the value is not an object";

  std::string key;
  std::size_t pos = SkipSpace(value, 1);
  while (value[pos] != '}') {
    key.clear();
    pos = DecodeString(value, pos, key);
    pos = SkipSpace(value, SkipSpace(value, pos) + 1);  // past the colon
    const Field* field = FindField(key, fields);
    std::optional<std::string> error;
    if (field == nullptr || value[pos] == 'n') {
      pos = SkipValue(value, pos);  // unknown keys and nulls change nothing
    } else if (auto* text = std::get_if<std::string*>(&field->target)) {
      error = DecodeText(value, pos, field->key, **text);
    } else {
      error = DecodeInteger(value, pos, field->key, *std::get<std::int64_t*>(field->target));
    }
    if (error) return error;
    pos = SkipSpace(value, pos);
    if (value[pos] == ',') pos = SkipSpace(value, pos + 1);
  }
  return std::nullopt;
}

}  // namespace json
