#pragma once
// Header containers. Names compare without regard to ASCII case; the text of a name is kept
// as given.
#include <cstddef>
#include <iterator>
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

// The header lines of a request, in the order received. They are kept as one text,
// "name:value" and a line feed per field, not as a pair of strings each: a head may hold
// hundreds of thousands of short lines, and one block about the head's size costs far less
// to fill and to free than that many pairs.
class RequestHeaders {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = const Field*;
    using reference = const Field&;

    Iterator() = default;
    Iterator(const char* at, const char* end) : at_(at), end_(end) { Load(); }
    const Field& operator*() const { return field_; }
    const Field* operator->() const { return &field_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void Load();
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    Field field_;
  };

  // A name holds no colon and no line feed, a value no line feed (the head parser refuses
  // both).
  void Add(std::string_view name, std::string_view value);
  // Appends to the value of the field added last (a folded line continues it).
  void ExtendLast(std::string_view more);
  std::string_view LastValue() const;
  // Room for fields whose names and values take about this many bytes in all.
  void Reserve(std::size_t bytes) { text_.reserve(bytes); }
  // The first value of the name, if the header is present.
  std::optional<std::string_view> Get(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  bool Empty() const { return text_.empty(); }
  Iterator begin() const { return {text_.data(), text_.data() + text_.size()}; }
  Iterator end() const { return {text_.data() + text_.size(), text_.data() + text_.size()}; }
  const RequestHeaders& All() const { return *this; }

 private:
  std::string text_;
  std::size_t last_value_ = 0;  // where the value of the field added last starts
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
