// The rig of the CMOS MEA tests: one emulated MEA amplifier with the CMOS
// chip on a high-speed port of a machine of its own (stepped isochronous
// stream), connected
// through CCMOSMeaDeviceNet; the request expectations are the amplifier
// tests' (AmplifierRig.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/core/VekUsbListNet.h"
#include "api/functions/AmplifierRig.h"
#include "api/functions/cmos/CMOSMeaDeviceNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/mea/CmosChipModel.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace vek::testing::cmos {

using amp::Expected;
using amp::In;
using amp::Le;
using amp::Out;
using amp::RequestWatch;
using amp::Sent;
using amp::Thrown;

// The wrapper with its region bookkeeping in view.
class ProbedCmosDevice : public Vek::Usb::CCMOSMeaDeviceNet {
public:
    int32_t SensorChannels() const { return m_sensorChannels; }
    const std::vector<int32_t>& RegionIds() const { return m_regionIds; }
    int32_t RegionHandle() const { return m_regionHandle; }
    int32_t GroupHandle(Vek::Usb::DacqGroupChannelEnumNet group) const
    {
        auto it = m_groupHandles.find(group);
        return it == m_groupHandles.end() ? -1 : it->second;
    }
};

class CmosRig {
public:
    CmosRig()
        : serial(UniqueSerial("CMOS")),
          model(std::make_unique<emulator::mea::MeaDeviceModel>(serial, emulator::mea::MeaLayout{16, 1, 2, 25000},
                                                                emulator::isoch::Pacing::Stepped)),
          chip(std::make_unique<emulator::mea::CmosChipModel>(*model))
    {
        machine.Driver().SetDriverVersion(3, 18);
        // On a high-speed port, so that acquisition knows the bus speed.
        const int root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        model->Plug(machine, &tree, root, 1);
    }
    ~CmosRig()
    {
        device.Dispose();
        chip.reset();
        model.reset();
    }

    ::testing::AssertionResult Connect()
    {
        Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_MEA_DEVICE);
        for (const auto& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                const uint32_t status = device.Connect(entry);
                if (status != 0)
                    return ::testing::AssertionFailure() << "connect: 0x" << std::hex << status;
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << serial << " is not listed in the MEA family";
    }

    emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }

    emulator::kdriver::KernelDriverMachine machine;
    emulator::kdriver::UsbTree tree;
    std::string serial;
    std::unique_ptr<emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<emulator::mea::CmosChipModel> chip;
    ProbedCmosDevice device;
};

}  // namespace vek::testing::cmos
