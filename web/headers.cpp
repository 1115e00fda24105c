/*
 * Implements the header containers. Request fields live in one text buffer, and Iterator walks it
 * line by line by finding each colon and line feed. Reply headers are a vector of name and
 * value-list entries. Both kinds look up names by linear scan with ASCII case folding.
 */
#include "web/headers.h"

#include <algorithm>
#include <cstring>

namespace web {
namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (unsigned char c : out) {
    // If any byte is a space, a control byte or non-ASCII, the copy is returned unchanged.
    if (c <= ' ' || c >= 0x7f) return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? UpperAscii(c) : LowerAscii(c);
    // The hyphen itself is unchanged, so "x-FORWARDED-for" becomes "X-Forwarded-For".
    upper = c == '-';
  }
  return out;
}

void RequestHeaders::Iterator::Load() {
  // At the end, field_ keeps its old value, which is harmless because iterators compare by
  // position alone.
  if (at_ == end_) return;
  // Names are short, and a loop finds their end sooner than a call to memchr would.
  const char* colon = at_;
  while (*colon != ':') ++colon;
  const char* value = colon + 1;
  // Add ends every value with a line feed, so one is always found before end_.
  const char* line_end = static_cast<const char*>(std::memchr(value, '\n', static_cast<std::size_t>(end_ - value)));
  field_ = {std::string_view(at_, static_cast<std::size_t>(colon - at_)),
            std::string_view(value, static_cast<std::size_t>(line_end - value))};
}

RequestHeaders::Iterator& RequestHeaders::Iterator::operator++() {
  // The next field starts one byte past the line feed that ends this value.
  at_ = field_.value.data() + field_.value.size() + 1;
  Load();
  return *this;
}

void RequestHeaders::Add(std::string_view name, std::string_view value) {
  text_.append(name).append(1, ':');
  // Records where the value starts, so that LastValue and ExtendLast can reach it without
  // scanning.
  last_value_ = text_.size();
  text_.append(value).append(1, '\n');
}

void RequestHeaders::ExtendLast(std::string_view more) {
  // Expects a field already added: the line feed is dropped, the text is joined on, and the line
  // feed goes back at the end.
  text_.pop_back();
  text_.append(more).append(1, '\n');
}

std::string_view RequestHeaders::LastValue() const {
  if (text_.empty()) return {};
  // For a single Add("a", "bc") the text is "a:bc\n" and last_value_ is 2, so the length is 5-1-2
  // = 2 and the result is "bc".
  return std::string_view(text_).substr(last_value_, text_.size() - 1 - last_value_);
}

std::optional<std::string_view> RequestHeaders::Get(std::string_view name) const {
  for (const Field& f : *this) {
    if (EqualFoldAscii(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::size_t RequestHeaders::Count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(begin(), end(), [&](const Field& f) { return EqualFoldAscii(f.name, name); }));
}

ReplyHeaders::Entry* ReplyHeaders::Find(std::string_view name) {
  for (auto& e : entries_) {
    if (EqualFoldAscii(e.name, name)) return &e;
  }
  return nullptr;
}

const ReplyHeaders::Entry* ReplyHeaders::Find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (EqualFoldAscii(e.name, name)) return &e;
  }
  return nullptr;
}

void ReplyHeaders::Set(std::string_view name, std::string value) {
  std::vector<std::string> values;
  values.push_back(std::move(value));
  Set(name, std::move(values));
}

void ReplyHeaders::Set(std::string_view name, std::vector<std::string> values) {
  // An existing entry keeps the text of its name and its position; only its values change.
  if (Entry* e = Find(name)) {
    e->values = std::move(values);
  } else {
    entries_.push_back({std::string(name), std::move(values)});
  }
}

void ReplyHeaders::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFoldAscii(e.name, name); });
}

std::optional<std::string_view> ReplyHeaders::Get(std::string_view name) const {
  const Entry* e = Find(name);
  // A name set with an empty list counts for Has but gives nullopt here.
  if (e == nullptr || e->values.empty()) return std::nullopt;
  return std::string_view(e->values.front());
}

bool ReplyHeaders::Has(std::string_view name) const { return Find(name) != nullptr; }

}  // namespace web
