// Unpacking of gzip-compressed images through zlib's inflate.
//
// The input is one or more gzip members (as gzip and pigz write them, and as
// concatenated files are); their contents are joined. Only an inflate that
// reaches the end of every member is success: a truncated or corrupt stream
// fails with zlib's status, and so does an image that inflates to more than
// kGunzipMaxOutput bytes (Z_BUF_ERROR: it is refused, not cut).
//
// Contract: a pure function over the caller's bytes; any thread, blocks only
// for the work, never throws. Returns 0 (Z_OK) with out = the unpacked bytes,
// or zlib's non-zero status of the failure with out empty: Z_DATA_ERROR for a
// corrupt stream or a preset dictionary, Z_BUF_ERROR for a stream that ends
// early or an image too large, Z_MEM_ERROR when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek::firmware {

inline constexpr size_t kGunzipMaxOutput = 50'000'000;

int GunzipImage(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

}  // namespace vek::firmware
