// The flat commands of the multiwell MEA system: the motorised plate clamp,
// the plate type, the well and power multiplexers, the touch pad, the
// volatile clamp offset and the incubator adapter. Each is one property
// request 0x2E with wValue = the property, sent straight through the request
// layer (VekUsb_VendorRequestIn / Out); the status is returned, nothing is
// recorded.
//
// | property | wIndex                  | value                               |
// |----------|-------------------------|-------------------------------------|
// | 96 OUT   | 0 close, 1 open, 2 stop | no data                             |
// | 96 IN    | 0, or the headstage     | clamp state (PlateClampEnum)        |
// | 97 OUT   | 0 lock, 1 unlock        | no data                             |
// | 97 IN    | 97                      | clamp lock state                    |
// | 98       | 0, or the headstage     | plate type                          |
// | 100      | 0, or the headstage     | plate multiplexer selection         |
// | 101 IN   | 0, or the headstage     | plate type valid (bool)             |
// | 105      | headstage               | power multiplexer plate (bool)      |
// | 107      | headstage               | touch pad enabled (bool)            |
// | 108      | headstage               | volatile clamp offset: cover-lip thickness in um (i32) |
// | 109      | headstage               | adapter type (NimbraAdapterEnum)    |
//
// Values are u32 little-endian; booleans are written as 0 or 1 and read as
// true when non-zero. The forms without a headstage send wIndex 0; the
// OfHeadstage forms (and Multiwell_GetPlateClampStateByHeadstage, the read of
// the state-push function) send the headstage.
//
// Failures: a headstage above 0xFFFF does not fit wIndex: 0xA010000D without
// a request. A read answered shorter than 4 bytes fails with 0xE0100900 and
// leaves the output as it was (so do failures); a missing output gives
// 0xE0100300 without a request.
//
// Contract: any thread; each function blocks for its one request (under the
// device's request lock, request/VendorRequest.h).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::multiwell {

inline constexpr uint8_t kPropertyRequest = 0x2E;
inline constexpr uint16_t kPlateClamp = 96;
inline constexpr uint16_t kPlateClampLock = 97;
inline constexpr uint16_t kPlateType = 98;
inline constexpr uint16_t kPlateMux = 100;
inline constexpr uint16_t kPlateTypeValid = 101;
inline constexpr uint16_t kPowerMuxPlate = 105;
inline constexpr uint16_t kTouchPadEnable = 107;
inline constexpr uint16_t kVolatileClampOffset = 108;
inline constexpr uint16_t kAdapterType = 109;

// The clamp commands' wIndex (and the clamp states).
inline constexpr uint16_t kClampClose = 0;
inline constexpr uint16_t kClampOpen = 1;
inline constexpr uint16_t kClampStop = 2;
// The lock commands' wIndex, and the wIndex of the lock state's read.
inline constexpr uint16_t kClampLock = 0;
inline constexpr uint16_t kClampUnlock = 1;
inline constexpr uint16_t kClampLockStateIndex = 97;

}  // namespace vek::multiwell

// ---- plate clamp ----
uint32_t Multiwell_ClosePlateClamp(vekusb_hal_device_t* d);
uint32_t Multiwell_OpenPlateClamp(vekusb_hal_device_t* d);
uint32_t Multiwell_StopPlateClamp(vekusb_hal_device_t* d);
uint32_t Multiwell_GetPlateClampState(vekusb_hal_device_t* d, uint32_t* state);
uint32_t Multiwell_GetPlateClampStateOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* state);
// The same request as the OfHeadstage form: the read behind the pushed clamp
// records.
uint32_t Multiwell_GetPlateClampStateByHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* state);
uint32_t Multiwell_LockPlateClamp(vekusb_hal_device_t* d);
uint32_t Multiwell_UnlockPlateClamp(vekusb_hal_device_t* d);
uint32_t Multiwell_GetPlateClampLockState(vekusb_hal_device_t* d, uint32_t* state);

// ---- plate type and multiplexers ----
uint32_t Multiwell_GetPlateType(vekusb_hal_device_t* d, uint32_t* type);
uint32_t Multiwell_GetPlateTypeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* type);
uint32_t Multiwell_SetPlateType(vekusb_hal_device_t* d, uint32_t type);
uint32_t Multiwell_SetPlateTypeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t type);
uint32_t Multiwell_GetPlateMux(vekusb_hal_device_t* d, uint32_t* selection);
uint32_t Multiwell_GetPlateMuxOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* selection);
uint32_t Multiwell_SetPlateMux(vekusb_hal_device_t* d, uint32_t selection);
uint32_t Multiwell_SetPlateMuxOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t selection);
uint32_t Multiwell_IsPlateTypeValid(vekusb_hal_device_t* d, bool* valid);
uint32_t Multiwell_IsPlateTypeValidOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, bool* valid);
uint32_t Multiwell_GetPowerMuxPlate(vekusb_hal_device_t* d, uint32_t headstage, bool* on);
uint32_t Multiwell_SetPowerMuxPlate(vekusb_hal_device_t* d, uint32_t headstage, bool on);

// ---- touch pad, clamp offset, adapter ----
uint32_t Multiwell_GetTouchPadEnable(vekusb_hal_device_t* d, uint32_t headstage, bool* enabled);
uint32_t Multiwell_SetTouchPadEnable(vekusb_hal_device_t* d, uint32_t headstage, bool enable);
uint32_t Multiwell_GetVolatileClampOffset(vekusb_hal_device_t* d, uint32_t headstage, int32_t* coverLipThicknessUm);
uint32_t Multiwell_SetVolatileClampOffset(vekusb_hal_device_t* d, uint32_t headstage, int32_t coverLipThicknessUm);
uint32_t Multiwell_GetAdapterType(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* type);
uint32_t Multiwell_SetAdapterType(vekusb_hal_device_t* d, uint32_t headstage, uint32_t type);
