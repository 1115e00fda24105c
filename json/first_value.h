#pragma once
// Finds where the first JSON value of a body ends while the body arrives in pieces, so that
// only that value is kept and whatever follows it is never looked at. Syntax is checked
// in full on the way (the decoder relies on it); the content of strings is not decoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class ScanStatus { NeedMore, Complete, Invalid };

// A resumable state machine with an explicit stack, so no nesting depth can exhaust the
// call stack. Once Complete or Invalid, it stays so and ignores further input.
class FirstValueScanner {
 public:
  // Deeper nesting of arrays and objects than this is rejected.
  static constexpr std::size_t kMaxDepth = 10000;

  ScanStatus Feed(std::string_view chunk);
  // End of input: completes a top-level number or literal, fails on anything unfinished.
  ScanStatus Finish();

  ScanStatus status() const { return status_; }
  // Offsets from the start of all input fed, valid once Complete: the first byte of the
  // value (past leading white space) and the byte just past its end.
  std::size_t value_begin() const { return value_begin_; }
  std::size_t value_end() const { return value_end_; }

 private:
  enum class State : std::uint8_t {
    LeadingSpace,
    Value,            // after ':' or after ',' in an array
    ArrayFirst,       // after '['
    ObjectFirst,      // after '{'
    Key,              // after ',' in an object
    Colon,
    AfterValue,       // inside a container, after one of its elements
    String,
    Escape,
    UnicodeEscape,
    Minus,
    Zero,
    Integer,
    Dot,
    Fraction,
    Exponent,
    ExponentSign,
    ExponentDigits,
    Literal,
    TopLiteralDone,   // a top-level literal waits for the next byte or the end
    Done,
  };
  enum class Container : std::uint8_t { Array, Object };

  // `end` is the offset just past the byte that finished the value.
  void StartValue(unsigned char byte);
  void OpenContainer(Container kind, State next);
  void CloseContainer(Container kind, std::size_t end);
  void EndValue(std::size_t end);
  void Complete(std::size_t end);
  void Fail();

  State state_ = State::LeadingSpace;
  ScanStatus status_ = ScanStatus::NeedMore;
  std::vector<Container> open_;
  bool string_is_key_ = false;
  std::uint8_t hex_digits_left_ = 0;
  std::string_view literal_;
  std::size_t literal_matched_ = 0;
  std::size_t fed_ = 0;  // bytes fed before the current chunk
  std::size_t value_begin_ = 0;
  std::size_t value_end_ = 0;
};

enum class BodyStatus { NeedMore, Complete, Invalid, TooLarge };

// Keeps the bytes of a body's first value, up to a limit. A body whose first value has
// not ended within the limit is TooLarge as soon as more input follows it; one that ends
// exactly at the limit with the value unfinished is merely Invalid. Nothing beyond the
// limit is ever buffered.
class BodyValueReader {
 public:
  static constexpr std::size_t kDefaultLimit = 1 << 20;

  explicit BodyValueReader(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  BodyStatus Feed(std::string_view chunk);
  BodyStatus Finish();

  BodyStatus status() const { return status_; }
  // The text of the first value, once Complete.
  std::string_view value() const;

 private:
  BodyStatus FromScan(ScanStatus scan);

  std::size_t limit_;
  FirstValueScanner scanner_;
  std::string buffer_;  // every byte fed so far, trimmed to the value's end once Complete
  BodyStatus status_ = BodyStatus::NeedMore;
};

}  // namespace json
