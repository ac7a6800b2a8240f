// Decoder of the library's own Huffman-compressed images.
//
// Format (numbers big-endian):
//   0   4  magic 0x61F61C56 (bytes 61 F6 1C 56)
//   4   4  number of code table entries (at most 256)
//   8   4  length of the uncompressed data
//   12  .. entries: 1 byte symbol, 1 byte code length L (1-255 bits),
//          ceil(L / 8) bytes of code bits
//   ..  .. the encoded bit stream
// Bit i of a code is bit (i mod 8) of its byte i / 8; the first bit is the
// first branch from the root, 1 = right, 0 = left. The stream is read the same
// way, byte by byte, each from its least significant bit.
//
// Decoding writes one symbol per leaf reached and stops as soon as the
// declared length is written. A stream that ends first gives the shorter data
// (success); a bit that leads nowhere fails the decode. Every symbol takes at
// least one bit, so the output never exceeds 8 bytes per stream byte: the
// buffer is sized by that bound, not by the header alone. A table of more than
// 256 entries, a code length of 0, a code that runs through a leaf, and a code
// that ends on an existing node (a duplicate or a prefix of another code) are
// refused.
//
// Contract: pure functions over the caller's bytes; any thread, never block,
// never throw (a failure to get memory is a failed decode). Both decoders give
// the same bytes and the same failures: HuffmanDecodeMemory is table-driven,
// HuffmanDecodeMemoryReference walks the tree bit by bit and is kept as its
// reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek::firmware {

inline constexpr uint32_t kHuffmanMagic = 0x61F61C56;
inline constexpr uint32_t kHuffmanMaxTableEntries = 256;

// 0 on success (out = the decoded bytes), 1 on failure (out empty).
int HuffmanDecodeMemory(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
int HuffmanDecodeMemoryReference(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

}  // namespace vek::firmware
