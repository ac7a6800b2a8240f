// An emulated machine for the object API tests of the core: lab devices of
// the maker bound to the kernel driver or to WinUSB, plugged and unplugged at
// will, and a message pump for the thread that owns the hot-plug windows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/winusb/WinUsbDriver.h"
#include "platform/MessageQueue.h"

namespace vek::testing {

class NetMachine {
public:
    using Identity = emulator::devices::DeviceIdentity;
    enum class Driver { Kernel, WinUsb };

    // A lab device with this serial (and product), bound to the driver.
    emulator::generic::GenericDevice& Plug(const std::string& serial, Driver driver = Driver::Kernel,
                                           uint16_t product = Identity{}.productId)
    {
        Identity id;
        id.serialNumber = serial;
        id.productId = product;
        m_models.push_back(emulator::devices::MakeLabDevice(id));
        const auto& device = m_models.back()->DevicePtr();
        emulator::Binding binding = driver == Driver::Kernel
                                        ? emulator::Binding{std::string(platform::kKernelDriverInterfaceClass), m_kernel}
                                        : emulator::winusb::WinUsbBinding(m_winusb);
        EXPECT_TRUE(m_manager.Plug(device, {binding}));
        return *m_models.back();
    }
    // A device of any model, bound to the kernel driver.
    bool Plug(const std::shared_ptr<emulator::EmulatedDevice>& device)
    {
        return m_manager.Plug(device, {emulator::Binding{std::string(platform::kKernelDriverInterfaceClass), m_kernel}});
    }
    bool Unplug(emulator::generic::GenericDevice& model) { return m_manager.Unplug(model.DevicePtr()); }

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

private:
    // One manager serves both drivers (the latest manager wins every open).
    emulator::DeviceManager m_manager;
    std::shared_ptr<emulator::kdriver::KernelDriverModel> m_kernel =
        std::make_shared<emulator::kdriver::KernelDriverModel>(&m_manager);
    std::shared_ptr<emulator::winusb::WinUsbDriverModel> m_winusb =
        std::make_shared<emulator::winusb::WinUsbDriverModel>();
    std::vector<std::unique_ptr<emulator::generic::GenericDevice>> m_models;
};

}  // namespace vek::testing
