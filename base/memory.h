#pragma once
// How the process's memory goes back to the system: not after every request, but when
// buffers of unusual size have been let go.

namespace base {

// Allocator settings for a long-running server, made once at start before any thread: free
// memory stays with the process for the next request instead of being handed back after
// each one, and only buffers of unusual size get pages of their own, which the system takes
// back as soon as they are freed.
void TuneAllocator();

// Asks for the allocator's free memory to be handed back to the system. Done on a thread of
// its own (never on the caller's), soon, and at most once a second however often it is asked.
void ReleaseFreeMemorySoon();

}  // namespace base
