#pragma once
#include <string>
#include <string_view>

#include "web/connection.h"

namespace web {

// Listens on `address` (":3020" means every interface, IPv4 and IPv6) and serves every
// connection on a coroutine of its own, on one io_context run by a thread per core. Returns
// only when serving ends, with the error's text.
std::string ListenAndServe(std::string_view address, const RequestServer& serve);

}  // namespace web
