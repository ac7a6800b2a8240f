// The emulated MEA device opened through the handle API with the USB table of
// the acquisition context installed: what the acquisition and MEA command
// tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acquisition/DacqContext.h"
#include "acquisition/usb/DacqUsbHal.h"
#include "core/hal/Hal.h"
#include "core/hal/zun/isoch/IsochLoop.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"

namespace vek::testing {

class MeaRig {
public:
    explicit MeaRig(emulator::mea::MeaLayout layout = {},
                    emulator::isoch::Pacing pacing = emulator::isoch::Pacing::Stepped)
        : scenario(std::make_unique<emulator::mea::MeaScenario>(layout, pacing))
    {
        VekUsb_dacq_InstallUsbHal();
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
        while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
            char name[512];
            VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
            if (!device && std::string(name).find("mea0001") != std::string::npos) {
                EXPECT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), 0u);
            }
            VekUsb_hal_FreeDeviceInfo(info);
        }
        VekUsb_hal_FreeDeviceListIterator(it);
        EXPECT_NE(device, nullptr);
        if (device) {
            EXPECT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
        }
    }
    ~MeaRig()
    {
        // A loop stopped from its own callback may still be leaving.
        platform::Deadline bound(10000);
        while (zun::isoch::LiveLoops() != 0 && !bound.Expired())
            platform::SleepMs(5);
        if (device)
            VekUsb_hal_CloseDevice(&device);
        scenario.reset();
        VekUsb_dacq_SetHalOps(nullptr);
    }
    emulator::mea::MeaDeviceModel& Mea() { return *scenario->mea; }
    emulator::Firmware& Fw() { return scenario->mea->Device().GetFirmware(); }

    std::unique_ptr<emulator::mea::MeaScenario> scenario;
    vekusb_hal_device_t* device = nullptr;
};

// Polls (real time, bounded) until the condition holds.
template <class F>
bool WaitUntil(F condition, platform::Millis timeoutMs = 5000)
{
    platform::Deadline bound(timeoutMs);
    while (!condition()) {
        if (bound.Expired())
            return false;
        platform::SleepMs(2);
    }
    return true;
}

}  // namespace vek::testing
