/*
 * Decodes a chunked body incrementally as a state machine: size lines, chunk data copied into the
 * caller's buffer, the line end after each chunk, then trailer lines up to an empty one. Decode
 * may stop mid-line or mid-chunk and resumes from the saved state and partial line on the next
 * call.
 */
#include "web/chunked_decoder.h"

#include <algorithm>
#include <cstring>

namespace web {
namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxTrailer = 1'048'576;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ChunkedDecoder::FinishSizeLine() {
  std::string_view line = line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // At most 16 hex digits, so the size fits in 64 bits; trailing blanks and any extension after
  // ';' are dropped, e.g. "1a ; x\r" gives 26.
  if (line.empty() || line.size() > 16) return false;
  std::uint64_t n = 0;
  for (char c : line) {
    int v = Hex(c);
    if (v < 0) return false;
    n = n * 16 + static_cast<std::uint64_t>(v);
  }
  remaining_ = n;
  line_.clear();
  state_ = n == 0 ? State::Trailer : State::Data;
  return true;
}

ChunkedDecoder::Step ChunkedDecoder::Decode(std::string_view in, char* out, std::size_t out_size) {
  Step step;
  while (step.consumed < in.size()) {
    switch (state_) {
      case State::SizeLine:
      case State::Trailer: {
        char c = in[step.consumed++];
        if (c != '\n') {
          line_.push_back(c);
          // Each line is capped at 4096 bytes, and all trailer bytes together at 1,048,576.
          if (line_.size() > kMaxLine) state_ = State::Failed;
          if (state_ == State::Trailer && ++trailer_bytes_ > kMaxTrailer) state_ = State::Failed;
          break;
        }
        if (state_ == State::SizeLine) {
          if (!FinishSizeLine()) state_ = State::Failed;
          break;
        }
        // Trailer fields are read and dropped; an empty line ends the body.
        bool empty = line_.empty() || line_ == "\r";
        line_.clear();
        if (empty) state_ = State::Done;
        break;
      }
      case State::Data: {
        // A full output buffer returns with input left unconsumed, so the caller must call again
        // with the rest.
        if (step.produced == out_size) return step;
        std::size_t n = std::min<std::uint64_t>(
            {remaining_, in.size() - step.consumed, out_size - step.produced});
        std::memcpy(out + step.produced, in.data() + step.consumed, n);
        step.consumed += n;
        step.produced += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::DataEnd;
        break;
      }
      case State::DataEnd: {
        char c = in[step.consumed++];
        // After chunk data only one optional CR and then LF may follow; anything else fails the
        // body.
        if (c == '\r' && !saw_cr_) {
          saw_cr_ = true;
        } else if (c == '\n') {
          saw_cr_ = false;
          state_ = State::SizeLine;
        } else {
          state_ = State::Failed;
        }
        break;
      }
      case State::Done:
      case State::Failed:
        return step;
    }
  }
  return step;
}

}  // namespace web
