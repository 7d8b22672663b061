#pragma once
// How the process's allocator treats the large blocks of long sessions.
//
// glibc raises its threshold for mapping a block of its own each time such a block is freed, up
// to 32 MiB. From then on the buffers of every recognition run and translation (a few MiB each)
// come from the heap arenas of whichever thread asks, and stay there when freed: a live session
// of some minutes holds tens of MiB more than it uses. A fixed threshold keeps those blocks
// mapped, so freeing them hands their pages back.
//
// The smaller blocks of a run (whisper's decoders, the translator's steps) stay in the arenas
// when freed, scattered between blocks still in use, so their pages are not handed back by
// themselves. A worker that has just freed a run's buffers hands back every whole free page.

namespace lumenote {

// Call once at the start of main, before any thread starts.
void KeepLargeBlocksMapped();

// Hands the free pages of every heap arena back to the system. Any thread may call it; it holds
// each arena's lock for a moment, so call it on a worker, after freeing a run's buffers.
void ReturnFreedMemory();

}  // namespace lumenote
