// Large buffers the library fills once and hands over (prepared stimulus
// data of hundreds of megabytes): a hint that lets the system back them
// with large pages, so that their first touch costs one fault per 2 MB
// instead of one per 4 KB.
//
// Contract: any thread; never blocks; a hint only: it never fails and never
// changes the buffer's contents or size.
#pragma once

#include <cstddef>

namespace vek::platform {

// Buffers from this size up are worth the hint.
inline constexpr size_t kLargeBufferBytes = size_t(8) << 20;

// Hints the whole large pages inside [data, data + bytes); smaller buffers
// are left alone.
void AdviseLargeBuffer(void* data, size_t bytes);

}  // namespace vek::platform
