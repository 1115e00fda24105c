#pragma once
#include <cstddef>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace web {

struct BodyRead {
  std::size_t size = 0;            // bytes placed in the caller's buffer
  boost::system::error_code error; // asio::error::eof once the body has ended
};

// The body of the request being served. Reading it the first time sends "100 Continue" to a
// client that asked for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual boost::asio::awaitable<BodyRead> ReadSome(std::span<char> into) = 0;
};

}  // namespace web
