#pragma once
// How the process's allocator treats the large blocks of long sessions.
//
// glibc raises its threshold for mapping a block of its own each time such a block is freed, up
// to 32 MiB. From then on the buffers of every recognition run and translation (a few MiB each)
// come from the heap arenas of whichever thread asks, and stay there when freed: a live session
// of some minutes holds tens of MiB more than it uses. A fixed threshold keeps those blocks
// mapped, so freeing them hands their pages back.
//
// Thread safety: call once at the start of main, before any thread starts.

namespace lumenote {

void KeepLargeBlocksMapped();

}  // namespace lumenote
