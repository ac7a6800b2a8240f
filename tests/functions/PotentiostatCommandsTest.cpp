// The potentiostat's DAC-offset commands (request 0x2F) on an emulated
// device: their records in the request log, channels cut to their 16 bits.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Status.h"
#include "core/device/VekUsb.h"
#include "core/list/VekUsbList.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/KernelDriver.h"
#include "functions/potentiostat/PotentiostatCommands.h"

namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::RequestKey;

// Sends six commands and compares the whole log at once, so order, command number and bytes are
// all checked together.
TEST(PotentiostatCommands, DacOffsetRecordsCarryTheChannelAndTheOffsetsLow16Bits)
{
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::devices::DeviceIdentity identity;
    identity.serialNumber = "POT1";
    auto model = vek::emulator::devices::MakeLabDevice(identity);
    auto& fw = model->Device().GetFirmware();
    // Scripted before the device is plugged in, so each OUT request 0x2F below is acknowledged.
    fw.Script(RequestKey::Out(0x2F), {Answer::Ack()});
    ASSERT_TRUE(machine.Plug(model->DevicePtr()));
    CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 1u);
    CVekUsb device;
    ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
    vekusb_hal_device_t* h = device.GetDeviceHandle();
    // The connect's own requests would otherwise stand in front of the six expected ones.
    fw.Log().Clear();

    // Offsets go out as 16 bits, low byte first: -2 is FE FF, and 0x18000 loses its top bit and
    // becomes 00 80.
    EXPECT_EQ(Potentiostat_SetDacOffset(h, 3, -2), 0u);
    EXPECT_EQ(Potentiostat_SetDacOffset(h, 0xFFFF, 0x18000), 0u);
    EXPECT_EQ(Potentiostat_ResetDacOffset(h, 0x0102), 0u);
    EXPECT_EQ(Potentiostat_BurnDacOffset(h), 0u);
    // Channels are cut, not refused: 0x10003 is sent as channel 3 and 0x10000 as channel 0, and
    // both calls succeed.
    EXPECT_EQ(Potentiostat_SetDacOffset(h, 0x10003, 1), 0u);
    EXPECT_EQ(Potentiostat_ResetDacOffset(h, 0x10000), 0u);

    // Pairs the request's wValue, which names the command, with its data.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
    for (const auto& r : fw.Log().Entries()) {
        EXPECT_EQ(r.direction, Direction::Out);
        EXPECT_EQ(r.request, 0x2F);
        EXPECT_EQ(r.index, 0);
        sent.emplace_back(r.value, r.data);
    }
    // wValue 7 sets an offset with channel and offset as data, 0x11 resets one with the channel
    // alone, and 9 burns with no data at all.
    EXPECT_EQ(sent, (std::vector<std::pair<uint16_t, std::vector<uint8_t>>>{
                        {7, {3, 0, 0xFE, 0xFF}},
                        {7, {0xFF, 0xFF, 0x00, 0x80}},
                        {0x11, {0x02, 0x01}},
                        {9, {}},
                        {7, {3, 0, 1, 0}},
                        {0x11, {0, 0}},
                    }));
}

}  // namespace
