#pragma once
#include <string>

namespace sql {

// A failed database call, as a value. Only a refused client setting travels as an exception.
struct Error {
  std::string message;
};

}  // namespace sql
