/*
 * Builds compact JSON text. AppendEscaped writes the inside of a JSON string using two
 * compile-time tables, and decodes UTF-8 only for bytes above 0x7f. Writer emits brackets, keys
 * and values through one output pointer, to its own string or to a caller's buffer, and uses one
 * flag to decide whether a comma comes before the next element.
 */
#include "json/writer.h"

#include <array>
#include <charconv>

#include "json/utf8.h"

namespace json {
namespace {

// What to write for each ASCII byte: empty means the byte itself.
// Hand-written: no library escapes < > & and the separators this way.
constexpr std::array<std::string_view, 128> MakeAsciiEscapes() {
  constexpr std::string_view kControl[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  std::array<std::string_view, 128> table{};
  for (int i = 0; i < 32; ++i) table[i] = kControl[i];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  table['<'] = "\\u003c";
  table['>'] = "\\u003e";
  table['&'] = "\\u0026";
  return table;
}

constexpr std::array<std::string_view, 128> kAsciiEscapes = MakeAsciiEscapes();

// Bytes 128 to 255 keep the value-initialised false, so every non-ASCII byte leaves the fast loop
// and goes through UTF-8 decoding.
constexpr std::array<bool, 256> MakeCopiedAsIs() {
  std::array<bool, 256> table{};
  for (int i = 0; i < 128; ++i) table[i] = kAsciiEscapes[i].empty();
  return table;
}

// ASCII bytes written unchanged; the tight loop below runs on this alone.
constexpr std::array<bool, 256> kCopiedAsIs = MakeCopiedAsIs();

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  // Bytes that need nothing are copied as whole runs; only the escapes are written singly.
  std::size_t run_start = 0;
  std::size_t i = 0;
  // Copies the pending run text[run_start, i). It is called before each escape and once at the
  // end, so the output keeps the input's order.
  auto flush_run = [&] { out.append(text.data() + run_start, i - run_start); };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    while (i < text.size() && kCopiedAsIs[bytes[i]]) ++i;
    if (i == text.size()) break;
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      flush_run();
      out.append(kAsciiEscapes[byte]);
      run_start = ++i;
      continue;
    }
    // A valid sequence other than the two separators only advances i, so it stays in the current
    // run and is copied unchanged with its neighbours.
    CodePoint cp = NextCodePoint(text, i);
    // A length of zero replaces just the byte at i, and scanning resumes at i + 1.
    if (cp.length == 0) {
      flush_run();
      out.append("\\ufffd");
      run_start = ++i;
    } else if (cp.value == 0x2028 || cp.value == 0x2029) {
      flush_run();
      out.append(cp.value == 0x2028 ? "\\u2028" : "\\u2029");
      run_start = i += cp.length;
    } else {
      i += cp.length;
    }
  }
  flush_run();
}

// Every value-producing call goes through here. Example: BeginObject, Key("a"), Int(1), Key("b"),
// Null(), EndObject gives {"a":1,"b":null}.
void Writer::BeforeValue() {
  if (comma_due_) out_->push_back(',');
  comma_due_ = true;
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  comma_due_ = false;
}

// A closing bracket never takes a comma, and setting the flag makes the closed container count as
// an element of its parent.
void Writer::EndObject() {
  out_->push_back('}');
  comma_due_ = true;
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  comma_due_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  comma_due_ = true;
}

// String supplies the comma between members. Clearing the flag after the colon keeps a comma out
// from between the key and its value.
void Writer::Key(std::string_view key) {
  String(key);
  out_->push_back(':');
  comma_due_ = false;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  out_->push_back('"');
  AppendEscaped(*out_, text);
  out_->push_back('"');
}

// 24 bytes cover the longest int64 text, 20 characters for the minimum with its sign, so to_chars
// cannot run out of room.
void Writer::Int(std::int64_t value) {
  BeforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_->append(buffer, result.ptr);
}

void Writer::Null() {
  BeforeValue();
  out_->append("null");
}

std::string ReplyObject(std::string_view key, std::string_view text) {
  Writer writer;
  writer.Reserve(key.size() + text.size() + 8);
  writer.BeginObject();
  writer.Key(key);
  writer.String(text);
  writer.EndObject();
  return writer.Release();
}

}  // namespace json
