/*
 * Gives the flat multiwell commands the form of class methods that record their status. A method
 * calls its command with the current device handle, passes the status to SetStatusAndThrow and,
 * for a read, returns the value only if the status is 0. Two local macros write out this pattern
 * for plain types; reads that return an enumeration do it by hand, because the command fills a
 * uint32_t. The state-push function at the end repeats the steps itself, as it does not share the
 * device's Read helper.
 */
#include "functions/multiwell/MultiwellDevice.h"

#include "functions/multiwell/MultiwellCommands.h"

// Records the status before choosing the result, so with exceptions enabled a failure leaves here
// and nothing is returned. Otherwise a failure gives T{}, which is 0 or false. The template is
// defined in this source file, so its callers must stay here too.
template <class T>
T CMultiwellDevice::Read(uint32_t status, T value)
{
    SetStatusAndThrow(status);
    return status == 0 ? value : T{};
}

namespace {

// Keeps values that have no enumerator: a raw 3 becomes a PlateClampEnum equal to none of its
// names, so a switch over the result needs a default branch.
template <class E>
E AsEnum(uint32_t raw)
{
    return static_cast<E>(static_cast<int32_t>(raw));
}

}  // namespace

// A read through a flat command (arguments before the output), recorded.
#define VEK_MW_READ(type, command, ...)                                                   \
    do {                                                                                  \
        type value{};                                                                     \
        const uint32_t status = command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__, &value); \
        return Read(status, value);                                                       \
    } while (0)
// __VA_OPT__ adds the comma only when arguments follow, so commands that take just the handle work
// as well.
#define VEK_MW_DO(command, ...) SetStatusAndThrow(command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__))

// ---- plate clamp ----

void CMultiwellDevice::ClosePlateClamp() { VEK_MW_DO(Multiwell_ClosePlateClamp); }
void CMultiwellDevice::OpenPlateClamp() { VEK_MW_DO(Multiwell_OpenPlateClamp); }
void CMultiwellDevice::StopPlateClamp() { VEK_MW_DO(Multiwell_StopPlateClamp); }
PlateClampEnum CMultiwellDevice::GetPlateClampState()
{
    uint32_t raw = 0;
    const uint32_t status = Multiwell_GetPlateClampState(GetDeviceHandle(), &raw);
    // After a failure Read yields 0, which is also PlateClampEnum::Close. With exceptions off,
    // only the recorded status tells a closed clamp from a failed read.
    return AsEnum<PlateClampEnum>(Read(status, raw));
}
PlateClampEnum CMultiwellDevice::GetPlateClampState(uint32_t headstage)
{
    uint32_t raw = 0;
    const uint32_t status = Multiwell_GetPlateClampStateOfHeadstage(GetDeviceHandle(), headstage, &raw);
    return AsEnum<PlateClampEnum>(Read(status, raw));
}
void CMultiwellDevice::LockPlateClamp() { VEK_MW_DO(Multiwell_LockPlateClamp); }
void CMultiwellDevice::UnlockPlateClamp() { VEK_MW_DO(Multiwell_UnlockPlateClamp); }
// The macro contains the return statement, so it has to be the last thing in the body.
uint32_t CMultiwellDevice::GetPlateClampLockState() { VEK_MW_READ(uint32_t, Multiwell_GetPlateClampLockState); }

// ---- plate type and multiplexers ----

uint32_t CMultiwellDevice::GetPlateType() { VEK_MW_READ(uint32_t, Multiwell_GetPlateType); }
uint32_t CMultiwellDevice::GetPlateType(uint32_t headstage)
{
    VEK_MW_READ(uint32_t, Multiwell_GetPlateTypeOfHeadstage, headstage);
}
void CMultiwellDevice::SetPlateType(uint32_t plateType) { VEK_MW_DO(Multiwell_SetPlateType, plateType); }
void CMultiwellDevice::SetPlateType(uint32_t headstage, uint32_t plateType)
{
    // Both parameters are uint32_t, so the compiler will not notice a swap: SetPlateType(2, 5)
    // sets type 5 on headstage 2.
    VEK_MW_DO(Multiwell_SetPlateTypeOfHeadstage, headstage, plateType);
}
uint32_t CMultiwellDevice::GetPlateMux() { VEK_MW_READ(uint32_t, Multiwell_GetPlateMux); }
uint32_t CMultiwellDevice::GetPlateMux(uint32_t headstage)
{
    VEK_MW_READ(uint32_t, Multiwell_GetPlateMuxOfHeadstage, headstage);
}
void CMultiwellDevice::SetPlateMux(uint32_t muxSelection) { VEK_MW_DO(Multiwell_SetPlateMux, muxSelection); }
void CMultiwellDevice::SetPlateMux(uint32_t headstage, uint32_t muxSelection)
{
    VEK_MW_DO(Multiwell_SetPlateMuxOfHeadstage, headstage, muxSelection);
}
// False means either that the device reported an invalid type or that the read failed; the status
// decides which.
bool CMultiwellDevice::IsPlateTypeValid() { VEK_MW_READ(bool, Multiwell_IsPlateTypeValid); }
bool CMultiwellDevice::IsPlateTypeValid(uint32_t headstage)
{
    VEK_MW_READ(bool, Multiwell_IsPlateTypeValidOfHeadstage, headstage);
}
bool CMultiwellDevice::GetPowerMuxPlate(uint32_t headstage) { VEK_MW_READ(bool, Multiwell_GetPowerMuxPlate, headstage); }
void CMultiwellDevice::SetPowerMuxPlate(uint32_t headstage, bool powerOn)
{
    VEK_MW_DO(Multiwell_SetPowerMuxPlate, headstage, powerOn);
}

// ---- touch pad, clamp offset, adapter ----

bool CMultiwellDevice::GetTouchPadEnable(uint32_t headstage)
{
    VEK_MW_READ(bool, Multiwell_GetTouchPadEnable, headstage);
}
void CMultiwellDevice::SetTouchPadEnable(uint32_t headstage, bool enable)
{
    VEK_MW_DO(Multiwell_SetTouchPadEnable, headstage, enable);
}
int32_t CMultiwellDevice::GetVolatileClampOffset(uint32_t headstage)
{
    // The value may be negative, and 0 can be a real offset as well as the result of a failure.
    VEK_MW_READ(int32_t, Multiwell_GetVolatileClampOffset, headstage);
}
void CMultiwellDevice::SetVolatileClampOffset(uint32_t headstage, int32_t coverLipThicknessUm)
{
    VEK_MW_DO(Multiwell_SetVolatileClampOffset, headstage, coverLipThicknessUm);
}
NimbraAdapterEnum CMultiwellDevice::GetAdapterType(uint32_t headstage)
{
    uint32_t raw = 0;
    const uint32_t status = Multiwell_GetAdapterType(GetDeviceHandle(), headstage, &raw);
    // Unlike the clamp state, a failed read gives 0 here, which matches no enumerator of
    // NimbraAdapterEnum.
    return AsEnum<NimbraAdapterEnum>(Read(status, raw));
}
void CMultiwellDevice::SetAdapterType(uint32_t headstage, NimbraAdapterEnum adapterType)
{
    // The whole 32-bit word is sent, so EnableAutodetect (256), which would not fit in one byte,
    // arrives intact.
    VEK_MW_DO(Multiwell_SetAdapterType, headstage, static_cast<uint32_t>(adapterType));
}

#undef VEK_MW_READ
#undef VEK_MW_DO

// ---- the state-push function ----

PlateClampEnum CMultiwellCallbackFunction::GetPlateClampStateByHeadstage(uint32_t headstage)
{
    uint32_t raw = 0;
    const uint32_t status = Multiwell_GetPlateClampStateByHeadstage(GetDeviceHandle(), headstage, &raw);
    // Recorded before the value is looked at, in the same order as the device's Read, so a throw
    // comes before any state is returned.
    SetStatusAndThrow(status);
    return AsEnum<PlateClampEnum>(status == 0 ? raw : 0);
}
