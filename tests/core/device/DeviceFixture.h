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

namespace vek::testing {

using HookLog = std::vector<std::string>;

class HookDevice : public CVekUsb {
public:
    HookDevice(HookLog& log, std::string name, uint32_t connectStatus = 0)
        : m_log(log), m_name(std::move(name)), m_status(connectStatus)
    {
    }
    uint32_t OnConnect() override
    {
        m_log.push_back(m_name + "+");
        return m_status;
    }
    void OnDisconnect() override { m_log.push_back(m_name + "-"); }

private:
    HookLog& m_log;
    std::string m_name;
    uint32_t m_status;
};

class HookFunction : public CVekUsbFunction {
public:
    HookFunction(CVekUsb* parent, HookLog& log, std::string name, uint32_t connectStatus = 0)
        : CVekUsbFunction(nullptr), m_log(log), m_name(std::move(name)), m_status(connectStatus)
    {
        SetParent(parent);  // registered once the hooks are ours
    }
    ~HookFunction() override { SetParent(nullptr); }
    uint32_t OnConnect() override
    {
        m_log.push_back(m_name + "+");
        return m_status;
    }
    void OnDisconnect() override { m_log.push_back(m_name + "-"); }

private:
    HookLog& m_log;
    std::string m_name;
    uint32_t m_status;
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
