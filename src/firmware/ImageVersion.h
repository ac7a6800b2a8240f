// Version and user-code searches in image bytes: the version marker, the
// trailing version text, the "USERCODE" entry of .jbc files, the "UserID="
// tag and the command walk of bitstreams.
//
// Every search reads only inside [data, data + length): short buffers, buffers
// without a zero byte and lengths below the marker size find nothing, and
// numbers are parsed only as far as the buffer goes.
//
// Contract: pure functions over the caller's bytes; any thread, never block,
// never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vek::firmware {

// The version word of a user code: byte 1 becomes the major part, byte 0 the
// minor part.
constexpr uint32_t UsercodeToVersion(uint32_t code) { return ((code & 0xFF00u) << 8) + (code & 0xFFu); }

// Searches the marker "(>)" followed by up to 6 digits or '.' and a closing
// "(", stored as 8-bit characters or as 16-bit little-endian ones (then up to 7
// characters; only the low byte of each is read). A marker followed by any
// other character, or by too long a text, is passed over. Returns the text
// (what was collected when the data ends inside it; empty when none) and sets
// position to the index of the last marker met (-1 when none).
std::string FindFirmwareVersionMagicInBuffer(const uint8_t* data, size_t length, int32_t& position);

// The version text at the end of an image: from the second-to-last byte back
// to the previous zero byte (at most to 20 bytes before the end), up to the
// next zero byte or the end of the data.
std::string TrailingVersionText(const uint8_t* data, size_t length);

// "major.minor" as (atoi(major) << 16) + atoi(minor), wrapping in 32 bits; a
// text without '.' gives 0.
uint32_t ParseVersionText(const std::string& text);

// The version search of an image of no other kind, over bytes already
// unpacked: the marker, then the marker in a copy with every 4-byte group
// reversed (the length rounded down to a multiple of 4), then the trailing
// text. position = the marker's index, -1 when the version came from the
// trailing text.
uint32_t FindVersionInImage(const uint8_t* data, size_t length, int32_t& position);

// Unpacks an image file's bytes for the version search: ".gz" through gunzip,
// then (on failure, and for every other extension) the Huffman decoder; the
// bytes stay as they are when neither applies.
void UnpackImageForVersion(std::vector<uint8_t>& bytes, const std::string& extensionLower);

// A hexadecimal number as strtoul reads it (leading white space, an optional
// 0x), within the buffer, saturating at 0xFFFFFFFF; 0 when there is none.
uint32_t ParseHexNumber(const uint8_t* data, size_t length);

// .jbc: searches backwards from 10 bytes before the end for a zero byte, the
// text "USERCODE" and its zero terminator; the hex number after it is the code.
bool FindJbcUsercode(const uint8_t* data, size_t length, uint32_t& usercode);

// The "UserID=" tag anywhere in the data, with the hex number after it.
bool FindUserIdTag(const uint8_t* data, size_t length, uint32_t& usercode);

// The 8-byte preamble FF FF BD B3 FF FF FF FF that opens a bitstream.
inline constexpr uint8_t kBitstreamPreamble[8] = {0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF};
// The index just after the first preamble, or length when there is none.
size_t FindBitstreamCommands(const uint8_t* data, size_t length);

// What the command walk keeps from one piece of a bitstream to the next.
struct BitstreamWalkState {
    uint32_t frameBits = 592;  // until a device id command sets it
    uint32_t noOpsInRow = 0;
};

enum class BitstreamWalkResult {
    UserCode,  // a 0xC2 command was reached: usercode holds its code
    NoResult,  // an unknown opcode, or more than 10 no-ops in a row
    NeedMore,  // the data ended: pos is where the next command starts (it may
               // lie past length when a command's body runs past the data)
};

// Walks the bitstream commands from pos:
//   0x22 0xA2 0xF6: 8 bytes; 0x3B 0x46 0xCE: 4 bytes; 0xFF: 4-byte no-op
//   0xE2: 8 bytes, byte 6 = 0x10/0x20/0x30 sets 592/848/1136 frame bits
//   0x82: 4 + (frame bits / 8 + 3) x n bytes, n = BE u16 at bytes 2-3
//   0xB2: 6 + 9 x n bytes, n = BE u16 at bytes 2-3
//   0xC2: user code = BE u32 at bytes 4-7, the walk ends
// A command is read only when the bytes it needs are in the data; otherwise
// the walk returns NeedMore with pos at that command, to go on when the caller
// has the bytes from pos on.
BitstreamWalkResult WalkBitstreamCommands(const uint8_t* data, size_t length, size_t& pos,
                                          BitstreamWalkState& state, uint32_t& usercode);

// The user code of a bitstream file's bytes: the "UserID=" tag, else the
// command walk after the preamble. usercode keeps 0xFFFFFF when neither gives one.
bool FindUsercodeInBitstream(const uint8_t* data, size_t length, uint32_t& usercode);

}  // namespace vek::firmware
