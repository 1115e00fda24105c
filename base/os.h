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

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Otherwise the next file
// opened (a socket, an epoll or event descriptor) would take that number, and console
// output would land in it. Must run before anything opens a file.
void OpenNullOnClosedStandardStreams();

}  // namespace base::os
