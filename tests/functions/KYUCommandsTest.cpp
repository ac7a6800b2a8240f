// The signal collector's property accessor pair on its own: it sends only
// what its property table allows, in the table's size, and refuses the rest
// before anything is sent.
#include <gtest/gtest.h>

#include "acquisition/mea/MeaDevice.h"
#include "core/Status.h"
#include "core/list/VekUsbList.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/SignalCollectorModel.h"
#include "functions/MeaFunctions.h"
#include "functions/kyu/KYUCommands.h"

namespace {

using vek::emulator::Direction;

// Works in two halves: first refusals, judged by an empty request log and an untouched output,
// then one write and one read, judged by the bytes that went out.
TEST(KYUCommands, TheAccessorPairSendsWhatItsTableAllowsInTheTablesSize)
{
    VekUsb_functions_InstallMeaFunctions();
    vek::emulator::mea::MeaScenario scenario({16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
    // Attached to the scenario's amplifier before the list is built and the device connects. Being
    // declared after the scenario, it is also destroyed before it.
    vek::emulator::mea::SignalCollectorModel unit(*scenario.mea);
    CVekUsbList list(VEK_MEA_DEVICE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(list.GetNumberOfDevices(), 1u);
    CMeaUSBDevice device;
    ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
    auto& log = scenario.mea->Device().GetFirmware().Log();
    vekusb_hal_device_t* d = device.GetDeviceHandle();

    // Drops what the connect sent, so the counts of 0 and 2 below cover the accessor calls only.
    log.Clear();
    // A pattern that no expected answer equals, so a refusal that wrote to the output would show.
    uint32_t value = 0xAAAA5555;
    EXPECT_EQ(KYU_GetProperty(d, 153, 0, &value), vek::Status_InvalidParameter) << "the serial number is text";
    EXPECT_EQ(KYU_GetProperty(d, 145, 0, &value), vek::Status_InvalidParameter) << "not a property of the unit";
    EXPECT_EQ(KYU_GetProperty(d, 144, 0, nullptr), vek::Status_InvalidParameter);
    EXPECT_EQ(KYU_SetProperty(d, 144, 0, 1), vek::Status_InvalidParameter) << "read only";
    EXPECT_EQ(KYU_SetProperty(d, 147, 1, 1), vek::Status_InvalidParameter) << "read only";
    // The index travels in a 16-bit field; 0x10000 cut to fit would address index 0, so it is
    // refused.
    EXPECT_EQ(KYU_GetProperty(d, 150, 0x10000, &value), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(value, 0xAAAA5555u) << "refusals leave the output";
    EXPECT_EQ(log.Size(), 0u);

    // Property 175 is one byte wide, so of 0x1234501 only the low byte 0x01 is sent. The read then
    // replaces the whole 32-bit output with 1, leaving nothing of 0xAAAA5555.
    ASSERT_EQ(KYU_SetProperty(d, 175, 2, 0x1234501), 0u);
    ASSERT_EQ(KYU_GetProperty(d, 175, 2, &value), 0u);
    EXPECT_EQ(value, 1u) << "one byte each way";
    // The write comes first in the log and the read second, as they were called; the read asks for
    // 1 byte.
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].direction, Direction::Out);
    EXPECT_EQ(entries[0].data, std::vector<uint8_t>{1});
    EXPECT_EQ(entries[1].length, 1u);
    device.Disconnect();
}

}  // namespace
