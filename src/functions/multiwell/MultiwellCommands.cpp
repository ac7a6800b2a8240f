/*
 * Carries out each multiwell command as a single vendor request and hands back its status. The
 * public functions only pick a property and a wIndex; four helpers do the work: In32 for reads,
 * InBool on top of it, Out32 for writes with a value and Command for writes without one. The
 * headstage is range-checked before a request is built, and a read's output is written only after
 * success. No state is kept between calls, so this code itself imposes no order on them.
 */
#include "functions/multiwell/MultiwellCommands.h"

#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::multiwell;

namespace {

// A headstage travels as wIndex.
bool Index(uint32_t headstage, uint16_t* wIndex)
{
    // Checked before the cast, because narrowing would wrap: 0x10001 would become wIndex 1 and
    // reach a different headstage.
    if (headstage > 0xFFFF)
        return false;
    *wIndex = static_cast<uint16_t>(headstage);
    return true;
}

// A u32 read of exactly 4 bytes; a short answer or a failure leaves `out`.
uint32_t In32(vekusb_hal_device_t* d, uint16_t property, uint32_t headstage, uint32_t* out)
{
    // Tested first, so a null output is reported even when the headstage is out of range too.
    if (!out)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (!Index(headstage, &wIndex))
        return Status_ParameterOutOfRange;
    uint8_t b[4] = {};
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, kPropertyRequest, property, wIndex, b, 4, &transferred);
    if (s != 0)
        return s;
    // A request can succeed and still bring too few bytes. With 2 bytes, the upper half of b would
    // stay zero and the result would look like a real value, so this counts as a failure.
    if (transferred < 4)
        return Status_ErrorShortTransfer;
    // The bytes are copied as they came, which gives the right number on a host that is
    // little-endian like the wire.
    std::memcpy(out, b, 4);
    return 0;
}

// Needs its own null check, since In32 only sees the address of the local v. Reading into v also
// keeps *out untouched when the request fails.
uint32_t InBool(vekusb_hal_device_t* d, uint16_t property, uint32_t headstage, bool* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, property, headstage, &v);
    if (s == 0)
        *out = v != 0;
    return s;
}

// The value goes out as a full 32-bit word without a range check; only the headstage can be
// refused here.
uint32_t Out32(vekusb_hal_device_t* d, uint16_t property, uint32_t headstage, uint32_t value)
{
    uint16_t wIndex = 0;
    if (!Index(headstage, &wIndex))
        return Status_ParameterOutOfRange;
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, wIndex, b, 4);
}

// A command without data: the wIndex is the command.
uint32_t Command(vekusb_hal_device_t* d, uint16_t property, uint16_t command)
{
    // A null pointer with length 0 makes a request without data. The command is already 16 bits
    // wide, so it skips the check in Index.
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, command, nullptr, 0);
}

}  // namespace

// ---- plate clamp ----

uint32_t Multiwell_ClosePlateClamp(vekusb_hal_device_t* d) { return Command(d, kPlateClamp, kClampClose); }
uint32_t Multiwell_OpenPlateClamp(vekusb_hal_device_t* d) { return Command(d, kPlateClamp, kClampOpen); }
uint32_t Multiwell_StopPlateClamp(vekusb_hal_device_t* d) { return Command(d, kPlateClamp, kClampStop); }
// Shares its property with the clamp commands; only the direction tells them apart. With wIndex 0,
// IN reads the state while OUT closes the clamp, so In32 must not be swapped for Out32.
uint32_t Multiwell_GetPlateClampState(vekusb_hal_device_t* d, uint32_t* state) { return In32(d, kPlateClamp, 0, state); }
uint32_t Multiwell_GetPlateClampStateOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* state)
{
    return In32(d, kPlateClamp, headstage, state);
}
uint32_t Multiwell_GetPlateClampStateByHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* state)
{
    return In32(d, kPlateClamp, headstage, state);
}
uint32_t Multiwell_LockPlateClamp(vekusb_hal_device_t* d) { return Command(d, kPlateClampLock, kClampLock); }
uint32_t Multiwell_UnlockPlateClamp(vekusb_hal_device_t* d) { return Command(d, kPlateClampLock, kClampUnlock); }
uint32_t Multiwell_GetPlateClampLockState(vekusb_hal_device_t* d, uint32_t* state)
{
    // The headstage argument of In32 carries a fixed index here, not a headstage.
    return In32(d, kPlateClampLock, kClampLockStateIndex, state);
}

// ---- plate type and multiplexers ----

uint32_t Multiwell_GetPlateType(vekusb_hal_device_t* d, uint32_t* type) { return In32(d, kPlateType, 0, type); }
uint32_t Multiwell_GetPlateTypeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* type)
{
    return In32(d, kPlateType, headstage, type);
}
// Sends the same request as the OfHeadstage form called with headstage 0.
uint32_t Multiwell_SetPlateType(vekusb_hal_device_t* d, uint32_t type) { return Out32(d, kPlateType, 0, type); }
uint32_t Multiwell_SetPlateTypeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t type)
{
    return Out32(d, kPlateType, headstage, type);
}
uint32_t Multiwell_GetPlateMux(vekusb_hal_device_t* d, uint32_t* selection) { return In32(d, kPlateMux, 0, selection); }
uint32_t Multiwell_GetPlateMuxOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* selection)
{
    return In32(d, kPlateMux, headstage, selection);
}
uint32_t Multiwell_SetPlateMux(vekusb_hal_device_t* d, uint32_t selection) { return Out32(d, kPlateMux, 0, selection); }
uint32_t Multiwell_SetPlateMuxOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t selection)
{
    return Out32(d, kPlateMux, headstage, selection);
}
uint32_t Multiwell_IsPlateTypeValid(vekusb_hal_device_t* d, bool* valid) { return InBool(d, kPlateTypeValid, 0, valid); }
uint32_t Multiwell_IsPlateTypeValidOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, bool* valid)
{
    return InBool(d, kPlateTypeValid, headstage, valid);
}
uint32_t Multiwell_GetPowerMuxPlate(vekusb_hal_device_t* d, uint32_t headstage, bool* on)
{
    return InBool(d, kPowerMuxPlate, headstage, on);
}
uint32_t Multiwell_SetPowerMuxPlate(vekusb_hal_device_t* d, uint32_t headstage, bool on)
{
    return Out32(d, kPowerMuxPlate, headstage, on ? 1u : 0u);
}

// ---- touch pad, clamp offset, adapter ----

uint32_t Multiwell_GetTouchPadEnable(vekusb_hal_device_t* d, uint32_t headstage, bool* enabled)
{
    return InBool(d, kTouchPadEnable, headstage, enabled);
}
uint32_t Multiwell_SetTouchPadEnable(vekusb_hal_device_t* d, uint32_t headstage, bool enable)
{
    return Out32(d, kTouchPadEnable, headstage, enable ? 1u : 0u);
}
uint32_t Multiwell_GetVolatileClampOffset(vekusb_hal_device_t* d, uint32_t headstage, int32_t* coverLipThicknessUm)
{
    // Checked here because In32 is given the local v and could not notice a null output.
    if (!coverLipThicknessUm)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, kVolatileClampOffset, headstage, &v);
    // The word is reinterpreted as signed: 0xFFFFFF9C becomes -100.
    if (s == 0)
        *coverLipThicknessUm = static_cast<int32_t>(v);
    return s;
}
uint32_t Multiwell_SetVolatileClampOffset(vekusb_hal_device_t* d, uint32_t headstage, int32_t coverLipThicknessUm)
{
    // The reverse of the read: -100 travels as 0xFFFFFF9C, so negative offsets survive the round
    // trip.
    return Out32(d, kVolatileClampOffset, headstage, static_cast<uint32_t>(coverLipThicknessUm));
}
uint32_t Multiwell_GetAdapterType(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* type)
{
    return In32(d, kAdapterType, headstage, type);
}
uint32_t Multiwell_SetAdapterType(vekusb_hal_device_t* d, uint32_t headstage, uint32_t type)
{
    return Out32(d, kAdapterType, headstage, type);
}
