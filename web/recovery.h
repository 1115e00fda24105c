#pragma once
#include <exception>
#include <string>

#include "web/context.h"

namespace web {

// Runs the rest of the chain and catches what escapes it. A client that went away (broken
// pipe, connection reset) is reported and recorded as a private error, and nothing is sent;
// any other failure is reported with its call stack and answered 500 with an empty body.
Handler NewRecovery();

// A system error whose text, in lower case, holds "broken pipe" or
// "connection reset by peer".
bool IsBrokenConnection(std::exception_ptr failure);

// The failure's own text: what() of a standard exception, a thrown string as it is, and the
// type's name for anything else.
std::string FailureText(std::exception_ptr failure);

}  // namespace web
