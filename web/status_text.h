#pragma once
#include <string>

namespace web {

// The reason phrase of a status code ("Not Found"); "status code N" for an unknown code.
std::string StatusText(int code);

}  // namespace web
