/*
 * Drives valves and pumps through one device handle, with a different error path for each. Valve
 * calls go to the FluidControl functions and through ThrowOnError, while pump calls go to the
 * motor commands of a fixed bus and address and end in SetStatusAndThrow. Switching a pump on
 * stops at the first error; switching it off carries on through errors so that the motor is still
 * told to stop.
 */
#include "robotics/extensions/ZarvoFluidDevice.h"

#include "core/UsbException.h"
#include "platform/Clock.h"
#include "robotics/fluid/FluidControl.h"

namespace {

// The valves fail the fluid controller's way: always thrown, never recorded.
void ThrowOnError(uint32_t status)
{
    // Bypasses SetStatusAndThrow, so the device's exception setting has no influence on valve
    // errors.
    if (status != 0)
        throw CUsbException(status);
}

}  // namespace

CZarvoFluidDevice::CZarvoFluidDevice() : m_motorControl(std::make_unique<CVekBus_MotorControl>(this)) {}

CZarvoFluidDevice::~CZarvoFluidDevice() = default;

// CCendrixDevice reports this same family, so the value alone does not tell the fluid unit from
// that robot.
DeviceEnum CZarvoFluidDevice::GetDeviceEnum() { return VEK_CENDRIX_DEVICE; }

void CZarvoFluidDevice::SetValve(uint32_t value) { ThrowOnError(FluidControl_SetValve(GetDeviceHandle(), value)); }

uint32_t CZarvoFluidDevice::GetValve()
{
    uint32_t value = 0;
    ThrowOnError(FluidControl_GetValve(GetDeviceHandle(), &value));
    return value;
}

void CZarvoFluidDevice::SetSingleValve(uint16_t valve, uint16_t onoff)
{
    ThrowOnError(FluidControl_SetSingleValve(GetDeviceHandle(), valve, onoff));
}

bool CZarvoFluidDevice::GetSingleValve(uint16_t valve)
{
    uint16_t state = 0;
    ThrowOnError(FluidControl_GetSingleValve(GetDeviceHandle(), valve, &state));
    return state == 1;
}

void CZarvoFluidDevice::PumpOn(uint8_t index, uint16_t speed)
{
    vekusb_hal_device_t* h = GetDeviceHandle();
    // Each later step runs only while status is 0, so the speed is sent last, to an axis whose
    // output and rotation were both accepted.
    uint32_t status = Bus_SetMCOutputOnOff(h, kZarvoPumpBus, kZarvoPumpAddress, index, true);
    if (status == 0)
        status = Bus_SetMCRotation(h, kZarvoPumpBus, kZarvoPumpAddress, index, 1);
    if (status == 0)
        status = Bus_SetMCSpeed(h, kZarvoPumpBus, kZarvoPumpAddress, index, static_cast<int16_t>(speed));
    SetStatusAndThrow(status);
}

void CZarvoFluidDevice::SetPumpSpeed(uint8_t index, uint16_t speed)
{
    SetStatusAndThrow(
        Bus_SetMCSpeed(GetDeviceHandle(), kZarvoPumpBus, kZarvoPumpAddress, index, static_cast<int16_t>(speed)));
}

void CZarvoFluidDevice::PumpOff(uint8_t index)
{
    vekusb_hal_device_t* h = GetDeviceHandle();
    // Keeps the earliest failure: if this command fails with one code and a read below with
    // another, this one is recorded.
    uint32_t first = Bus_SetMCSpeed(h, kZarvoPumpBus, kZarvoPumpAddress, index, 0);
    for (uint32_t read = 0; read < kZarvoPumpOffReads; ++read) {
        int16_t speed = 0;
        const uint32_t status = Bus_GetMCCurrentSpeed(h, kZarvoPumpBus, kZarvoPumpAddress, index, &speed);
        // Without a reading the standstill cannot be observed, so polling ends, but the switch-off
        // steps below still run.
        if (status != 0) {
            first = first != 0 ? first : status;
            break;
        }
        // Checked before the sleep, so a pump already at rest costs one read and no wait.
        if (speed == 0)
            break;
        // With 200 reads that never give 0 the sleeps alone add up to 200 * 100 ms = 20 s.
        vek::platform::SleepMs(kZarvoPumpOffWaitMs);
    }
    // Whatever came before: the pump is to stop.
    const uint32_t rotation = Bus_SetMCRotation(h, kZarvoPumpBus, kZarvoPumpAddress, index, 0);
    first = first != 0 ? first : rotation;
    const uint32_t output = Bus_SetMCOutputOnOff(h, kZarvoPumpBus, kZarvoPumpAddress, index, false);
    first = first != 0 ? first : output;
    // Comes last because it may throw, which earlier would skip the remaining switch-off commands.
    SetStatusAndThrow(first);
}

int16_t CZarvoFluidDevice::GetPumpSpeed(uint8_t index)
{
    int16_t speed = 0;
    // Asks for the set speed; PumpOff polls Bus_GetMCCurrentSpeed instead, because a set speed of
    // 0 does not show that the motor has come to rest.
    SetStatusAndThrow(Bus_GetMCSpeed(GetDeviceHandle(), kZarvoPumpBus, kZarvoPumpAddress, index, &speed));
    return speed;
}

bool CZarvoFluidDevice::IsPumpMotorOn(uint8_t index)
{
    bool on = false;
    SetStatusAndThrow(Bus_GetMCOutputOnOff(GetDeviceHandle(), kZarvoPumpBus, kZarvoPumpAddress, index, &on));
    return on;
}
