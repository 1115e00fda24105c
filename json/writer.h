#pragma once
// Compact JSON for replies. Texts are escaped so that a reply can be embedded in HTML
// safely: < > & and the line and paragraph separators become \u escapes, and bytes that
// are not valid UTF-8 become \ufffd.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace json {

// Appends text as the inside of a JSON string (no quotes).
void AppendEscaped(std::string& out, std::string_view text);

// Writes one JSON value. The caller is trusted to call in a well-formed order (keys only
// inside objects, one value after each key); commas are placed automatically.
class Writer {
 public:
  Writer() : out_(&own_) {}
  // Appends to `out` instead, which must outlive the writer: a buffer kept for reuse.
  explicit Writer(std::string& out) : out_(&out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Reserve(std::size_t bytes) { out_->reserve(bytes); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(std::int64_t value);
  void Null();

  const std::string& text() const { return *out_; }
  std::string Release() { return std::move(*out_); }

 private:
  void BeforeValue();

  std::string own_;
  std::string* out_;
  // A comma is due before the next element: something was already written in the
  // current container. Cleared by an opening bracket and by a key.
  bool comma_due_ = false;
};

// A reply object: a JSON object with one member, e.g. {"error":"Datos inválidos"}.
std::string ReplyObject(std::string_view key, std::string_view text);

}  // namespace json
