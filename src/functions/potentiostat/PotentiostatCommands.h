// The eight-channel potentiostat's commands on vendor request 0x2F, one
// request each through the request layer (request/VendorRequest.h). The
// stimulus generators reuse the three DAC-offset commands for their legacy
// offsets.
//
// Records are little-endian; a channel travels as u16 (channels above
// 0xFFFF give 0xA010000D without a request).
//
// Contract: any thread; each function blocks for its request. Statuses: 0,
// the request layer's, or the refusal above.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::potentiostat {

inline constexpr uint8_t kRequest = 0x2F;
inline constexpr uint16_t kSetDacOffset = 7;
inline constexpr uint16_t kBurnDacOffset = 9;
inline constexpr uint16_t kResetDacOffset = 0x11;

}  // namespace vek::potentiostat

// wValue 7: {u16 channel, u16 offset}, the offset cut to its low 16 bits.
uint32_t Potentiostat_SetDacOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset);
// wValue 0x11: {u16 channel}.
uint32_t Potentiostat_ResetDacOffset(vekusb_hal_device_t* device, uint32_t channel);
// wValue 9, no data: stores the offsets in the device.
uint32_t Potentiostat_BurnDacOffset(vekusb_hal_device_t* device);
