#pragma once
// Incremental decoding of a chunked request body: bytes from the wire in, body bytes out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

class ChunkedDecoder {
 public:
  struct Step {
    std::size_t consumed = 0;  // input bytes used
    std::size_t produced = 0;  // body bytes written to the output
  };

  // Decodes as much of `in` as fits into `out`. Stops at the end of the body.
  Step Decode(std::string_view in, char* out, std::size_t out_size);

  bool Done() const { return state_ == State::Done; }
  bool Failed() const { return state_ == State::Failed; }

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done, Failed };

  bool FinishSizeLine();

  State state_ = State::SizeLine;
  std::string line_;             // the size or trailer line read so far
  std::uint64_t remaining_ = 0;  // data bytes left in the current chunk
  std::size_t trailer_bytes_ = 0;
  bool saw_cr_ = false;          // after the data: CR seen, LF expected
};

}  // namespace web
