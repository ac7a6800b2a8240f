// Device objects whose hooks write to a shared log, and a machine with one
// lab device of the maker to connect them to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/VekUsb.h"
#include "core/device/VekUsbFunction.h"
#include "core/list/LabMachine.h"
#include "core/list/VekUsbList.h"
#include "core/statuspoll/StatusPollLoop.h"

namespace vek::testing {

using HookLog = std::vector<std::string>;

// Writes "name+" for a connect hook (answering its status) and "name-" for
// a disconnect hook.
struct HookRecorder {
    HookLog& log;
    std::string name;
    uint32_t connectStatus;

    uint32_t Connected()
    {
        log.push_back(name + "+");
        return connectStatus;
    }
    void Disconnected() { log.push_back(name + "-"); }
};

class HookDevice : public CVekUsb {
public:
    HookDevice(HookLog& log, std::string name, uint32_t connectStatus = 0) : m_hooks{log, std::move(name), connectStatus} {}
    uint32_t OnConnect() override { return m_hooks.Connected(); }
    void OnDisconnect() override { m_hooks.Disconnected(); }

protected:
    HookRecorder m_hooks;
};

// A device class that polls its status endpoint 0x81 while connected: the
// poll starts in its connect hook and stops in its disconnect hook, or in its
// destructor when it is destroyed connected (logging its disconnect there).
class PollingHookDevice : public HookDevice {
public:
    using HookDevice::HookDevice;
    ~PollingHookDevice() override
    {
        if (m_loop) {
            StopStatusPollLoop(&m_loop);
            m_hooks.Disconnected();
        }
    }
    uint32_t OnConnect() override
    {
        if (const uint32_t status = HookDevice::OnConnect())
            return status;
        return StartStatusPollLoop(&m_loop, GetDeviceHandle(), 0x81, nullptr, nullptr, nullptr);
    }
    void OnDisconnect() override
    {
        StopStatusPollLoop(&m_loop);
        HookDevice::OnDisconnect();
    }

private:
    CBaseStatusPollLoop* m_loop = nullptr;
};

class HookFunction : public CVekUsbFunction {
public:
    HookFunction(CVekUsb* parent, HookLog& log, std::string name, uint32_t connectStatus = 0)
        : CVekUsbFunction(nullptr), m_hooks{log, std::move(name), connectStatus}
    {
        SetParent(parent);  // registered once the hooks are ours
    }
    ~HookFunction() override { SetParent(nullptr); }
    uint32_t OnConnect() override { return m_hooks.Connected(); }
    void OnDisconnect() override { m_hooks.Disconnected(); }

private:
    HookRecorder m_hooks;
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() : model(machine.PlugProduct(0x1341, "DEV1")) {}

    // The entry of the lab device (or of another plugged serial).
    CVekUsbListEntry Entry(const std::string& serial = "DEV1")
    {
        CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
        for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i)
            if (list.GetUsbListEntry(i).GetSerialNumber() == serial)
                return list.GetUsbListEntry(i);
        ADD_FAILURE() << "no device " << serial;
        return {};
    }

    LabMachine machine;
    emulator::generic::GenericDevice& model;
    HookLog log;
};

}  // namespace vek::testing
