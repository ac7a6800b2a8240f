/*
 * Narrows the caller's 32-bit numbers to what the native fluid device takes and forwards calls to
 * it through CallNative. The two kinds of number fail differently: a bad valve number throws from
 * ValveNumber, while a bad pump index goes through PumpIndex, which may only record the status,
 * and the pump method then skips its request.
 */
#include "api/robotics/ZarvoFluidDeviceNet.h"

#include "core/Status.h"

namespace Vek::Usb {

namespace {

// Valve numbers travel as 16 bits; the valves fail by throwing whatever the setting.
uint16_t ValveNumber(int32_t valve)
{
    // The cast below keeps only the low 16 bits, so without this check 65536 would switch valve 0.
    if (valve < 0 || valve > 0xFFFF)
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    return static_cast<uint16_t>(valve);
}

}  // namespace

#define VEK_FLUID(expression) CallNative([&]() -> decltype(auto) { return Fluid().expression; })

CZarvoFluidDeviceNet::CZarvoFluidDeviceNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CZarvoFluidDevice}),
      m_motorControl(std::make_unique<CVekBus_MotorControlNet>(*this))
{
}

// The function goes first, while its native device is still there.
CZarvoFluidDeviceNet::~CZarvoFluidDeviceNet() { m_motorControl.reset(); }

CZarvoFluidDevice& CZarvoFluidDeviceNet::Fluid() const { return static_cast<CZarvoFluidDevice&>(Native()); }

bool CZarvoFluidDeviceNet::PumpIndex(int32_t index, uint8_t& axis)
{
    if (index < 0 || index > 0xFF) {
        // This returns when exceptions are disabled, so false must tell the caller to send
        // nothing; axis is left untouched.
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        return false;
    }
    axis = static_cast<uint8_t>(index);
    return true;
}

// The cast keeps the bit pattern: -1 becomes 0xFFFFFFFF, with all 32 bits set. GetValve casts
// back, so a map with bit 31 set reads as negative.
void CZarvoFluidDeviceNet::SetValve(int32_t value) { VEK_FLUID(SetValve(static_cast<uint32_t>(value))); }
int32_t CZarvoFluidDeviceNet::GetValve() { return static_cast<int32_t>(VEK_FLUID(GetValve())); }
void CZarvoFluidDeviceNet::SetSingleValve(int32_t valve, bool onoff)
{
    const uint16_t number = ValveNumber(valve);
    VEK_FLUID(SetSingleValve(number, onoff ? 1 : 0));
}
bool CZarvoFluidDeviceNet::GetSingleValve(int32_t valve)
{
    const uint16_t number = ValveNumber(valve);
    return VEK_FLUID(GetSingleValve(number));
}
void CZarvoFluidDeviceNet::CloseAllValves() { SetValve(0); }

// A negative speed is handed on as its two's complement: -100 becomes 65436.
void CZarvoFluidDeviceNet::PumpOn(int32_t index, int16_t speed)
{
    uint8_t axis = 0;
    if (PumpIndex(index, axis))
        VEK_FLUID(PumpOn(axis, static_cast<uint16_t>(speed)));
}

void CZarvoFluidDeviceNet::SetPumpSpeed(int32_t index, int16_t speed)
{
    uint8_t axis = 0;
    if (PumpIndex(index, axis))
        VEK_FLUID(SetPumpSpeed(axis, static_cast<uint16_t>(speed)));
}

void CZarvoFluidDeviceNet::PumpOff(int32_t index)
{
    uint8_t axis = 0;
    if (PumpIndex(index, axis))
        VEK_FLUID(PumpOff(axis));
}

int16_t CZarvoFluidDeviceNet::GetPumpSpeed(int32_t index)
{
    uint8_t axis = 0;
    return PumpIndex(index, axis) ? VEK_FLUID(GetPumpSpeed(axis)) : int16_t(0);
}

bool CZarvoFluidDeviceNet::IsPumpMotorOn(int32_t index)
{
    uint8_t axis = 0;
    return PumpIndex(index, axis) && VEK_FLUID(IsPumpMotorOn(axis));
}

#undef VEK_FLUID

}  // namespace Vek::Usb
