#pragma once
// The few calls that depend on the operating system live here and nowhere else.

namespace base::os {

// True when standard output is a terminal (a console or a pseudo-terminal).
bool StdoutIsTerminal();

// Raises the soft limit on open files to the hard limit, so that the number of
// connections is not capped by a small default.
void RaiseOpenFileLimit();

// Writes to a closed socket must surface as errors, not end the process.
void IgnoreBrokenPipe();

}  // namespace base::os
