// An emulated machine for the device-list, hot-plug and device tests: the
// emulated kernel driver with lab devices plugged and unplugged at will, and
// a message pump for the thread that owns the hot-plug window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/KernelDriver.h"
#include "platform/MessageQueue.h"

namespace vek::testing {

class LabMachine {
public:
    using Identity = emulator::devices::DeviceIdentity;

    // Plugs a device of the maker (or of identity's vendor) running the
    // generic model.
    emulator::generic::GenericDevice& PlugLab(const Identity& identity = {})
    {
        m_models.push_back(emulator::devices::MakeLabDevice(identity));
        EXPECT_TRUE(m_kd.Plug(m_models.back()->DevicePtr()));
        return *m_models.back();
    }
    // A device of the maker with this product and serial.
    emulator::generic::GenericDevice& PlugProduct(uint16_t product, const std::string& serial)
    {
        Identity id;
        id.productId = product;
        id.serialNumber = serial;
        return PlugLab(id);
    }
    bool Plug(const std::shared_ptr<emulator::EmulatedDevice>& device) { return m_kd.Plug(device); }
    bool Unplug(emulator::generic::GenericDevice& model) { return m_kd.Unplug(model.DevicePtr()); }
    bool Unplug(const std::shared_ptr<emulator::EmulatedDevice>& device) { return m_kd.Unplug(device); }

    // Dispatches every message waiting for the calling thread; how many.
    static int Pump()
    {
        int n = 0;
        platform::Msg msg;
        while (platform::PeekMessage(&msg)) {
            platform::DispatchMessage(msg);
            ++n;
        }
        return n;
    }

    emulator::DeviceManager& Manager() { return m_kd.Manager(); }

private:
    emulator::kdriver::KernelDriverMachine m_kd;
    std::vector<std::unique_ptr<emulator::generic::GenericDevice>> m_models;
};

}  // namespace vek::testing
