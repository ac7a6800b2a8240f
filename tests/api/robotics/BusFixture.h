// A device of the maker that masters the device bus, on virtual time: the
// generic model serves the device's own requests, the emulated bus master
// request 0x66, and these slaves sit on it:
//   (0, 2), (0, 3)  motor controllers (speed 100 on every axis)
//   (0, 4)          sensor board        (0, 6) temperature board
//   (0, 7)          voltage-mode board  (0, 8) extension board
//   (0, 9)          ZOM extension       (1, 5) a plain slave
//   (7, 31)         a plain slave that also knows working parameter 8191
// The CVekUsbNet is connected and the log cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/core/VekUsbNet.h"
#include "core/list/LabMachine.h"
#include "emulator/robotics/Boards.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/MotorController.h"
#include "emulator/robotics/SensorBoard.h"
#include "platform/Clock.h"

namespace Vek::Usb::test {

namespace emu = vek::emulator::robotics;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;

class BusFixture : public ::testing::Test {
protected:
    BusFixture() : model(machine.PlugProduct(0x0301, "BUS0001")), master(model.Device())
    {
        for (uint8_t axis = 0; axis < emu::MotorController::kAxes; ++axis) {
            motor->SetValue(emu::kGroupWorking, 13, axis, 100);
            motor2->SetValue(emu::kGroupWorking, 13, axis, 100);
        }
        edge->Define(emu::kGroupWorking, 8191, 2);
        master.Attach(0, 2, motor2);
        master.Attach(0, 3, motor);
        master.Attach(0, 4, sensor);
        master.Attach(0, 6, temp);
        master.Attach(0, 7, vm);
        master.Attach(0, 8, extension);
        master.Attach(0, 9, zom);
        master.Attach(1, 5, plain);
        master.Attach(7, 31, edge);
    }

    void SetUp() override
    {
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        bool connected = false;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == "BUS0001")
                connected = device.Connect(entry) == 0;
        ASSERT_TRUE(connected);
        Log().Clear();
    }

    vek::emulator::RequestLog& Log() { return model.Device().GetFirmware().Log(); }
    vek::emulator::Firmware& Firmware() { return model.Device().GetFirmware(); }

    // The bus messages (request 0x66) logged so far.
    std::vector<LoggedRequest> BusLog()
    {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& e : Log().Entries())
            if (e.request == emu::kBusRequest)
                out.push_back(e);
        return out;
    }

    vek::platform::ScopedTestClock clock;  // first in, last out
    vek::testing::LabMachine machine;
    vek::emulator::generic::GenericDevice& model;
    emu::BusMaster master;
    std::shared_ptr<emu::MotorController> motor = std::make_shared<emu::MotorController>();
    std::shared_ptr<emu::MotorController> motor2 = std::make_shared<emu::MotorController>();
    std::shared_ptr<emu::SensorBoard> sensor = std::make_shared<emu::SensorBoard>();
    std::shared_ptr<emu::TempSensorBoard> temp = std::make_shared<emu::TempSensorBoard>();
    std::shared_ptr<emu::VoltageModeBoard> vm = std::make_shared<emu::VoltageModeBoard>();
    std::shared_ptr<emu::ExtensionBoard> extension = std::make_shared<emu::ExtensionBoard>();
    std::shared_ptr<emu::ZomExtensionBoard> zom = std::make_shared<emu::ZomExtensionBoard>();
    std::shared_ptr<emu::RegisterSlave> plain = std::make_shared<emu::RegisterSlave>();
    std::shared_ptr<emu::RegisterSlave> edge = std::make_shared<emu::RegisterSlave>();
    CVekUsbNet device;
};

}  // namespace Vek::Usb::test
