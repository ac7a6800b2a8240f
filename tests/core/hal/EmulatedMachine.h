// A machine with the emulated kernel driver for the hal and request tests:
// plug generic devices of the maker, enumerate them through the handle API
// and open them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"

namespace vek::testing {

// The device infos the kernel-driver backend lists now (caller frees them).
inline std::vector<vekusb_hal_devinfo_t*> ListKernelDevices()
{
    std::vector<vekusb_hal_devinfo_t*> infos;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it))
        infos.push_back(info);
    VekUsb_hal_FreeDeviceListIterator(it);
    return infos;
}

inline void FreeInfos(std::vector<vekusb_hal_devinfo_t*>& infos)
{
    for (auto* info : infos)
        VekUsb_hal_FreeDeviceInfo(info);
    infos.clear();
}

class EmulatedMachine {
public:
    // Plugs a generic device of the maker with this serial; returns its model.
    emulator::generic::GenericDevice& PlugGeneric(const std::string& serial = "GEN0001")
    {
        auto model = std::make_unique<emulator::generic::GenericDevice>(emulator::generic::GenericDevice::MakeDevice(serial));
        EXPECT_TRUE(m_kd.Plug(model->DevicePtr()));
        m_models.push_back(std::move(model));
        return *m_models.back();
    }
    bool Plug(const std::shared_ptr<emulator::EmulatedDevice>& device) { return m_kd.Plug(device); }
    emulator::kdriver::KernelDriverModel& Driver() { return m_kd.Driver(); }
    emulator::DeviceManager& Manager() { return m_kd.Manager(); }

    // The info of the first listed device whose path holds `serial` (lower case).
    vekusb_hal_devinfo_t* InfoOf(const std::string& serial)
    {
        std::string lower;
        for (char c : serial)
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        auto infos = ListKernelDevices();
        vekusb_hal_devinfo_t* found = nullptr;
        for (auto*& info : infos) {
            char name[512];
            VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
            if (!found && std::string(name).find(lower) != std::string::npos) {
                found = info;
                info = nullptr;
            }
        }
        FreeInfos(infos);
        return found;
    }

    // Opens the device of that serial through the handle API (no lock mask).
    vekusb_hal_device_t* Open(const std::string& serial = "GEN0001")
    {
        vekusb_hal_devinfo_t* info = InfoOf(serial);
        vekusb_hal_device_t* device = nullptr;
        EXPECT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), 0u);
        VekUsb_hal_FreeDeviceInfo(info);
        return device;
    }

private:
    emulator::kdriver::KernelDriverMachine m_kd;
    std::vector<std::unique_ptr<emulator::generic::GenericDevice>> m_models;
};

}  // namespace vek::testing
