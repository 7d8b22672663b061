#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace lumenote {

namespace {
// Blocks this size and larger are mapped on their own (glibc starts at 128 KiB).
constexpr int kMappedBlockThreshold = 256 * 1024;
}  // namespace

void KeepLargeBlocksMapped() {
  // Setting it at all keeps it fixed (glibc no longer raises it).
  mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace lumenote
