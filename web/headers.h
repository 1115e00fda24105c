#pragma once
// Header containers. Names compare without regard to ASCII case; the text of a name is kept
// as given.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

bool EqualFoldAscii(std::string_view a, std::string_view b);

// "content-type" -> "Content-Type": the first letter and every letter after a hyphen in
// upper case, the others in lower case. Names holding a blank or control byte stay as they
// are.
std::string CanonicalHeaderName(std::string_view name);

// The header lines of a request, in the order received.
class RequestHeaders {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  void Add(std::string name, std::string value);
  void Reserve(std::size_t fields) { fields_.reserve(fields); }
  // The first value of the name, if the header is present.
  std::optional<std::string_view> Get(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  const std::vector<Field>& All() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// The headers of a reply: each name maps to a list of values, and a name with several values
// goes out as that many lines. Names keep their first insertion order.
class ReplyHeaders {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
  };

  // Replaces every earlier value of the name.
  void Set(std::string_view name, std::string value);
  void Set(std::string_view name, std::vector<std::string> values);
  void Remove(std::string_view name);
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Entry>& All() const { return entries_; }

 private:
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;
  std::vector<Entry> entries_;
};

}  // namespace web
