#pragma once
// Beast 1.81's request parser, for differential checks: the request line, the fields and
// the body go into containers of its own. Beast's own field container throws from inside
// the parser on a value over 65,533 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

class BeastRequest final : public boost::beast::http::basic_parser<true> {
 public:
  std::string method, target;
  int version = 0;  // 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  BeastRequest() {
    header_limit(65536);
    body_limit(boost::none);
  }

  // Feeds `message` until the parser has the head (or the whole message), fails or wants
  // more. Returns the bytes used.
  std::size_t Read(std::string_view message, bool head_only, boost::beast::error_code& ec) {
    std::size_t used = 0;
    while (!(head_only ? is_header_done() : is_done()) && used < message.size()) {
      const std::size_t n = put(boost::asio::buffer(message.data() + used, message.size() - used), ec);
      used += n;
      if (ec || n == 0) break;
    }
    return used;
  }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view m, string_view t, int v, error_code&) override {
    method = m;
    target = t;
    version = v;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    fields.emplace_back(name, value);
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(error_code&) override {}
};
