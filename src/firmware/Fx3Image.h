// FX3 boot images: the checksum word and the maker's data block.
//
// Layout (little-endian): "CY", 2 bytes of control and type, then records
// {u32 length in 32-bit words, u32 load address, length x 4 data bytes}; the
// record of length 0 carries the entry address and is followed by the image
// checksum word. The record loaded at kFx3VekDataAddress carries the data
// block (device id at +4, version at +8, interface-board image offsets at +12
// and +44).
//
// Contract: pure functions over the caller's bytes; any thread, never block,
// never throw. A record that runs past the data ends the walk: nothing is
// found then.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::firmware {

inline constexpr uint32_t kFx3VekDataAddress = 0x40037E00;
inline constexpr uint32_t kFx3VekDataDeviceIdOffset = 4;
inline constexpr uint32_t kFx3VekDataVersionOffset = 8;
inline constexpr uint32_t kFx3VekDataIFB2ImageOffset = 12;
inline constexpr uint32_t kFx3VekDataIFB1ImageOffset = 44;

// The checksum word after the terminating record; false when the data is no
// FX3 image or ends before it.
bool FindFx3Checksum(const uint8_t* data, size_t length, uint32_t& checksum);
// The device id word of the data block (the first record whose data covers
// kFx3VekDataAddress + 4 .. + 8); false when there is none.
bool FindFx3DeviceId(const uint8_t* data, size_t length, uint32_t& deviceId);

}  // namespace vek::firmware
