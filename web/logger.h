#pragma once
#include "web/context.h"

namespace web {

// The request log: one line on standard output for each request, written when the rest of
// the chain has returned. Whether the lines are coloured is decided here, once, from TERM and
// from whether standard output is a terminal.
Handler NewRequestLog();

}  // namespace web
