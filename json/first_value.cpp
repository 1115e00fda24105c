#include "json/first_value.h"

// Hand-written rather than built on a library parser. Probed on Debian 12:
// - Boost.JSON 1.81 basic_parser resumes across pieces but recurses once per nesting level,
//   rejects an unpaired surrogate escape ("\ud800") outright, and reports a different error
//   for "\ud800\u0041" fed byte by byte than whole.
// - RapidJSON 1.1.0's Reader is iterative but cannot pause for more input (it needs the
//   whole text up front, so the size limit could not be enforced while reading), rejects
//   "\ud800" too and passes "\udc00" on as the three bytes of an encoded surrogate.
// The body rules need unpaired surrogates accepted (they decode to U+FFFD), nesting to
// 10,000 levels without recursion, and the value's end found while the body is still
// arriving; a scanner of our own was smaller than a library plus the pre-pass to bend it.

namespace json {
namespace {

bool IsSpace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

bool IsHexDigit(unsigned char byte) {
  return IsDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool IsSimpleEscape(unsigned char byte) {
  switch (byte) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return true;
    default:
      return false;
  }
}

}  // namespace

void FirstValueScanner::Complete(std::size_t end) {
  value_end_ = end;
  status_ = ScanStatus::Complete;
  state_ = State::Done;
  open_ = {};
}

void FirstValueScanner::Fail() {
  status_ = ScanStatus::Invalid;
  state_ = State::Done;
  open_ = {};
}

void FirstValueScanner::OpenContainer(Container kind, State next) {
  if (open_.size() == kMaxDepth) return Fail();
  open_.push_back(kind);
  state_ = next;
}

void FirstValueScanner::CloseContainer(Container kind, std::size_t end) {
  if (open_.back() != kind) return Fail();
  open_.pop_back();
  EndValue(end);
}

void FirstValueScanner::EndValue(std::size_t end) {
  if (open_.empty()) return Complete(end);
  state_ = State::AfterValue;
}

void FirstValueScanner::StartValue(unsigned char byte) {
  switch (byte) {
    case '{': return OpenContainer(Container::Object, State::ObjectFirst);
    case '[': return OpenContainer(Container::Array, State::ArrayFirst);
    case '"':
      string_is_key_ = false;
      state_ = State::String;
      return;
    case '-': state_ = State::Minus; return;
    case '0': state_ = State::Zero; return;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (byte >= '1' && byte <= '9') {
        state_ = State::Integer;
        return;
      }
      return Fail();
  }
  literal_matched_ = 1;
  state_ = State::Literal;
}

ScanStatus FirstValueScanner::Feed(std::string_view chunk) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t size = chunk.size();
  std::size_t i = 0;
  // Each case either consumes the byte (++i) or, where a number ends inside a container,
  // leaves it for the next state to read.
  while (i < size && status_ == ScanStatus::NeedMore) {
    const unsigned char byte = bytes[i];
    if (IsSpace(byte)) {
      switch (state_) {
        case State::LeadingSpace: case State::Value: case State::ArrayFirst:
        case State::ObjectFirst: case State::Key: case State::Colon: case State::AfterValue:
          ++i;
          continue;
        default:
          break;
      }
    }
    switch (state_) {
      case State::LeadingSpace:
        value_begin_ = fed_ + i++;
        StartValue(byte);
        break;
      case State::Value:
        ++i;
        StartValue(byte);
        break;
      case State::ArrayFirst:
        ++i;
        if (byte == ']') {
          CloseContainer(Container::Array, fed_ + i);
        } else {
          StartValue(byte);
        }
        break;
      case State::ObjectFirst:
        ++i;
        if (byte == '}') {
          CloseContainer(Container::Object, fed_ + i);
        } else if (byte == '"') {
          string_is_key_ = true;
          state_ = State::String;
        } else {
          Fail();
        }
        break;
      case State::Key:
        ++i;
        if (byte == '"') {
          string_is_key_ = true;
          state_ = State::String;
        } else {
          Fail();
        }
        break;
      case State::Colon:
        ++i;
        if (byte == ':') {
          state_ = State::Value;
        } else {
          Fail();
        }
        break;
      case State::AfterValue:
        ++i;
        if (byte == ',') {
          state_ = open_.back() == Container::Object ? State::Key : State::Value;
        } else if (byte == ']') {
          CloseContainer(Container::Array, fed_ + i);
        } else if (byte == '}') {
          CloseContainer(Container::Object, fed_ + i);
        } else {
          Fail();
        }
        break;
      case State::String: {
        // Long texts are the bulk of a body: skip plain bytes without the dispatch.
        while (i < size && bytes[i] >= 0x20 && bytes[i] != '"' && bytes[i] != '\\') ++i;
        if (i == size) break;
        const unsigned char stop = bytes[i++];
        if (stop == '\\') {
          state_ = State::Escape;
        } else if (stop == '"') {
          if (string_is_key_) {
            state_ = State::Colon;
          } else {
            EndValue(fed_ + i);
          }
        } else {
          Fail();  // a raw control character
        }
        break;
      }
      case State::Escape:
        ++i;
        if (byte == 'u') {
          hex_digits_left_ = 4;
          state_ = State::UnicodeEscape;
        } else if (IsSimpleEscape(byte)) {
          state_ = State::String;
        } else {
          Fail();
        }
        break;
      case State::UnicodeEscape:
        ++i;
        if (!IsHexDigit(byte)) {
          Fail();
        } else if (--hex_digits_left_ == 0) {
          state_ = State::String;
        }
        break;
      case State::Minus:
        ++i;
        if (byte == '0') {
          state_ = State::Zero;
        } else if (IsDigit(byte)) {
          state_ = State::Integer;
        } else {
          Fail();
        }
        break;
      case State::Integer:
        if (IsDigit(byte)) {
          ++i;
          break;
        }
        [[fallthrough]];
      case State::Zero:
        if (byte == '.') {
          ++i;
          state_ = State::Dot;
        } else if (byte == 'e' || byte == 'E') {
          ++i;
          state_ = State::Exponent;
        } else {
          EndValue(fed_ + i);  // the byte is not part of the number
        }
        break;
      case State::Dot:
        ++i;
        if (IsDigit(byte)) {
          state_ = State::Fraction;
        } else {
          Fail();
        }
        break;
      case State::Fraction:
        if (IsDigit(byte)) {
          ++i;
        } else if (byte == 'e' || byte == 'E') {
          ++i;
          state_ = State::Exponent;
        } else {
          EndValue(fed_ + i);
        }
        break;
      case State::Exponent:
        ++i;
        if (byte == '+' || byte == '-') {
          state_ = State::ExponentSign;
        } else if (IsDigit(byte)) {
          state_ = State::ExponentDigits;
        } else {
          Fail();
        }
        break;
      case State::ExponentSign:
        ++i;
        if (IsDigit(byte)) {
          state_ = State::ExponentDigits;
        } else {
          Fail();
        }
        break;
      case State::ExponentDigits:
        if (IsDigit(byte)) {
          ++i;
        } else {
          EndValue(fed_ + i);
        }
        break;
      case State::Literal:
        ++i;
        if (byte != static_cast<unsigned char>(literal_[literal_matched_])) {
          Fail();
        } else if (++literal_matched_ == literal_.size()) {
          // At the top a literal ends like a number, at the next byte or the end of input.
          if (open_.empty()) {
            state_ = State::TopLiteralDone;
          } else {
            EndValue(fed_ + i);
          }
        }
        break;
      case State::TopLiteralDone:
        Complete(fed_ + i);
        break;
      case State::Done:
        break;
    }
  }
  fed_ += i;
  return status_;
}

ScanStatus FirstValueScanner::Finish() {
  if (status_ != ScanStatus::NeedMore) return status_;
  switch (state_) {
    case State::Zero: case State::Integer: case State::Fraction: case State::ExponentDigits:
    case State::TopLiteralDone:
      // A number or literal at the top ends with the input; inside a container it still
      // waits for a bracket.
      if (open_.empty()) {
        Complete(fed_);
        break;
      }
      [[fallthrough]];
    default:
      Fail();  // no value at all, or one cut short
  }
  return status_;
}

BodyStatus BodyValueReader::FromScan(ScanStatus scan) {
  switch (scan) {
    case ScanStatus::NeedMore: return BodyStatus::NeedMore;
    case ScanStatus::Complete:
      buffer_.resize(scanner_.value_end());
      return BodyStatus::Complete;
    case ScanStatus::Invalid: break;
  }
  buffer_ = {};
  return BodyStatus::Invalid;
}

BodyStatus BodyValueReader::Feed(std::string_view chunk) {
  if (status_ != BodyStatus::NeedMore || chunk.empty()) return status_;
  const std::string_view within_limit = chunk.substr(0, limit_ - buffer_.size());
  buffer_.append(within_limit);
  status_ = FromScan(scanner_.Feed(within_limit));
  if (status_ == BodyStatus::NeedMore && within_limit.size() < chunk.size()) {
    status_ = BodyStatus::TooLarge;
    buffer_ = {};
  }
  return status_;
}

BodyStatus BodyValueReader::Finish() {
  if (status_ == BodyStatus::NeedMore) status_ = FromScan(scanner_.Finish());
  return status_;
}

std::string_view BodyValueReader::value() const {
  if (status_ != BodyStatus::Complete) return {};
  return std::string_view(buffer_).substr(scanner_.value_begin());
}

}  // namespace json
