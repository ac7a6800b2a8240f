// The requests of the laboratory instruments: every command of a device class
// here is one vendor control transfer through the request layer
// (core/request/VendorRequest.h), most of them the generic instrument request
// 0x4A with one wValue per value and the valve, port or channel number in
// wIndex. Values are little-endian.
//
// Contract: any thread (each request takes the device's request lock); the
// functions return the request's status and record nothing. Answers of fixed
// size that come short give 0xE0100900 and write nothing; arguments that do
// not fit their field give 0xA010000D and send nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/hal/Hal.h"

namespace vek::instruments {

inline constexpr uint8_t kInstrumentRequest = 0x4A;

// IN of exactly `size` bytes into out (nothing written unless all arrived).
uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                   uint32_t size);
// 0x4A IN of one 32-bit word.
uint32_t ReadWord(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t& value);
// 0x4A OUT of one 32-bit word.
uint32_t WriteWord(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t value);
// 0x4A OUT of raw bytes (none: a request without data).
uint32_t WriteBytes(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, const void* data,
                    uint32_t length);

// The length of a buffer the caller hands over, for a request: lengths above
// what one control transfer carries stay above it (the request layer then
// refuses them with 0xE0100300) instead of wrapping to a small length.
inline uint32_t RequestLength(size_t n) { return n > 0x10000 ? 0x10000u : static_cast<uint32_t>(n); }

// A text of a device answer: the bytes up to the first zero byte, at most
// `limit` of them.
std::string TextOf(const uint8_t* bytes, uint32_t length, uint32_t limit);

// A number the caller gives that is sent in a 16-bit field: 0 and the value
// when 0 <= value <= 65535, else 0xA010000D.
uint32_t ToWIndex(int64_t value, uint16_t& wIndex);

// A 32-bit word of a request as a value of type T (bool: non-zero is true;
// numbers and enumerations: cast), and a value as its word (bool: 1 or 0).
template <class T>
T FromWord(uint32_t word)
{
    if constexpr (std::is_same_v<T, bool>)
        return word != 0;
    else
        return static_cast<T>(word);
}
template <class T>
uint32_t ToWord(T value)
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? 1u : 0u;
    else
        return static_cast<uint32_t>(value);
}

// Little-endian fields of records.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vek::instruments
