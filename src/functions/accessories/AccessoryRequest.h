// The requests of the MEA accessory devices: every operation of a device
// class here is one vendor control transfer through the request layer
// (core/request/VendorRequest.h); values are little-endian.
//
// Contract: any thread (each request takes the device's request lock). The
// functions return the request's status and record nothing. A fixed-size
// answer that comes short gives 0xE0100900 and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::accessories {

// The generic instrument request of the switches, the impedance tester and
// the Ussing-chamber amplifier.
inline constexpr uint8_t kInstrumentRequest = 0x4A;

// IN of exactly `size` bytes into out (nothing written unless all arrived).
uint32_t ReadExact(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                   uint32_t size);
// IN of at most `size` bytes into out; *received: the bytes that came (0 on
// failure).
uint32_t ReadSome(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                  uint32_t size, uint32_t* received);
// OUT of `length` bytes (none: a request without data stage).
uint32_t Write(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
               uint32_t length);

// The length of a buffer the caller hands over, for a request: lengths above
// what one control transfer carries stay above it (the request layer then
// refuses them with 0xE0100300) instead of wrapping to a small length.
inline uint32_t RequestLength(size_t n) { return n > 0x10000 ? 0x10000u : static_cast<uint32_t>(n); }

// Throws CUsbException with the status when it is non-zero, whatever the
// device's exceptions setting, recording nothing (the style of the switches
// and the impedance tester).
void ThrowOnError(uint32_t status);

}  // namespace vek::accessories
