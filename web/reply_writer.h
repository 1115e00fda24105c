#pragma once
// The reply side of one request as the chain sees it: headers, the recorded status, whether
// the status has been handed to the server, and body writes. The server implements it.
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "web/headers.h"

namespace web {

class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;

  virtual ReplyHeaders& Headers() = 0;
  virtual int Status() const = 0;
  // Records a status while it has not been handed over; no rule, no warning.
  virtual void SetStatus(int code) = 0;
  // True once the status has been handed to the server.
  virtual bool Written() const = 0;
  // Hands the recorded status and the headers set so far to the server.
  virtual void WriteHeaderNow() = 0;
  // Hands the status over if needed, then writes body bytes. A body of up to 2,048 bytes is
  // held back until the chain has returned; beyond that the reply starts going out.
  virtual boost::asio::awaitable<boost::system::error_code> Write(std::string_view data) = 0;
};

}  // namespace web
