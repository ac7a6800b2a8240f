/*
 * Passes the kernel a huge-page hint for the aligned inner part of a big buffer.
 */
#include "platform/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace vek::platform {

void AdviseLargeBuffer(void* data, size_t bytes)
{
    constexpr uintptr_t kPage = uintptr_t(2) << 20;
    if (!data || bytes < kLargeBufferBytes)
        return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    // Rounds the start up and the end down: 8 MB starting at 3 MB gives 4 MB to 10 MB.
    const uintptr_t from = (begin + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (begin + bytes) & ~(kPage - 1);
    if (to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace vek::platform
