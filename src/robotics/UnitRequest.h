// Requests of the robot units (acquisition unit, serial bridges, TEER
// function, extensions): one vendor control transfer each through the
// request layer (core/request/VendorRequest.h, under the device's request
// lock), values little-endian.
//
// Sizes are checked before anything is sent: a count of entries is sized in
// 64 bits, and a size that one control transfer cannot carry (above 65535
// bytes) is 0xE0100300; a number the caller gives for a 16-bit field
// (wIndex) above 65535 is 0xA010000D. A fixed-size answer that comes back
// short is 0xE0100900, and the buffer is then zeroed.
//
// Contract: no state; any thread; each call blocks for one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/hal/Hal.h"

namespace vek::robotics {

inline constexpr uint8_t kInstrumentRequest = 0x4A;
inline constexpr uint64_t kMaxTransfer = 0xFFFF;

// count entries of size bytes as a request length (0xE0100300 above 65535).
uint32_t TransferLength(uint64_t count, uint64_t size, uint32_t* length);
// A 32-bit number in a 16-bit field (0xA010000D above 65535).
uint32_t ToWord(uint32_t value, uint16_t* field);

uint32_t SendBytes(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
                   uint32_t length);
// Exactly length bytes (0xE0100900 when short; the buffer zeroed on failure).
uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                   uint32_t length);
// Up to length bytes; transferred = what arrived.
uint32_t ReadUpTo(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                  uint32_t length, uint32_t* transferred);

template <class T>
void PutLe(uint8_t* p, T value)
{
    const auto wire = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(wire >> (8 * i));
}

template <class T>
T TakeLe(const uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U wire = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        wire = static_cast<U>(wire | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    return static_cast<T>(wire);
}

// One value of T (1, 2 or 4 bytes).
template <class T>
uint32_t SendValue(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, T value)
{
    uint8_t b[sizeof(T)];
    PutLe<T>(b, value);
    return SendBytes(device, request, wValue, wIndex, b, sizeof b);
}

// One value of T; value is written only on success.
template <class T>
uint32_t ReadValue(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, T* value)
{
    uint8_t b[sizeof(T)] = {};
    const uint32_t status = ReadExact(device, request, wValue, wIndex, b, sizeof b);
    if (status == 0 && value)
        *value = TakeLe<T>(b);
    return status;
}

}  // namespace vek::robotics
