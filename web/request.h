#pragma once
#include <cstdint>
#include <string>

#include "web/headers.h"

namespace web {

// One request as the server read it.
struct Request {
  std::string method;
  std::string target;      // the request target exactly as received
  int major = 1;           // protocol version as received
  int minor = 1;
  std::string path;        // the decoded path of the target, without the query
  std::string raw_query;   // what follows the first "?", as received
  std::string host;        // host of an absolute target, else the Host header as received
  bool absolute_target = false;
  RequestHeaders headers;
  std::string client_ip;   // the peer's IP in normal form (IPv4-mapped shown as IPv4)
  std::string remote_address;  // the peer as "ip:port" ("[ip]:port" for IPv6)
};

}  // namespace web
