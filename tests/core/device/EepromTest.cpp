/*
 * Exercises the id and value records that CVekUsb keeps in an EEPROM reached through a window of
 * device registers. Each test writes through the device and then looks at the emulated memory
 * itself, so a fault in writing cannot be hidden by a matching fault in reading. The count of
 * programming operations shows when a call left the memory alone. Later tests cover full areas,
 * refused ids, a busy memory and failing register access.
 */
#include <gtest/gtest.h>

#include "core/Status.h"
#include "core/device/DeviceFixture.h"
#include "emulator/devices/LabDevices.h"
#include "platform/Clock.h"

namespace {

using namespace vek;
using vek::emulator::devices::EepromWindow;
using vek::testing::DeviceTest;

constexpr uint16_t kBase = 0x200;
// Ids are stored with this added, so id 5 is kept as 0x01000005. That sets a live record apart
// from an erased one, which holds the bare offset, and from an empty one, which reads 0xFFFFFFFF.
constexpr uint32_t kIdOffset = 0x1000000;

class EepromTest : public DeviceTest {
protected:
    // The window is attached to the model at the same base the tests pass to the device, before
    // SetUp connects.
    EepromTest() : eeprom(model.Device(), kBase) {}
    void SetUp() override { ASSERT_EQ(device.Connect(Entry()), 0u); }

    EepromWindow eeprom;
    CVekUsb device;
};

// Records lie 8 bytes apart, so the first three are at 0, 8 and 16. Writing a known id reuses its
// record; otherwise a free one is taken.
TEST_F(EepromTest, RecordsAreWrittenReadBackOverwrittenAndErased)
{
    uint32_t value = 0;
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 5, value));
    device.WriteEepromRegisterPreconfig(kBase, 5, 77);
    EXPECT_EQ(eeprom.Record(0), std::make_pair(5 + kIdOffset, 77u));
    ASSERT_TRUE(device.ReadEepromRegisterPreconfig(kBase, 5, value));
    EXPECT_EQ(value, 77u);

    device.WriteEepromRegisterPreconfig(kBase, 5, 88);  // the same slot
    EXPECT_EQ(eeprom.Record(0), std::make_pair(5 + kIdOffset, 88u));
    device.WriteEepromRegisterPreconfig(kBase, 6, 99);
    EXPECT_EQ(eeprom.Record(8), std::make_pair(6 + kIdOffset, 99u));
    ASSERT_TRUE(device.ReadEepromRegisterPreconfig(kBase, 6, value));
    EXPECT_EQ(value, 99u);

    device.EraseEepromRegisterPreconfig(kBase, 5);
    EXPECT_EQ(eeprom.Record(0), std::make_pair(kIdOffset, 0u));
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 5, value));
    device.EraseEepromRegisterPreconfig(kBase, 42);  // absent: nothing written
    // Three writes and one erase have programmed the memory; erasing the absent id 42 adds
    // nothing.
    EXPECT_EQ(eeprom.Programs(), 4u);

    // A new id takes the erased record before the first empty one.
    device.WriteEepromRegisterPreconfig(kBase, 7, 11);
    EXPECT_EQ(eeprom.Record(0), std::make_pair(7 + kIdOffset, 11u));
    EXPECT_EQ(eeprom.Record(16).first, 0xFFFFFFFFu);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
}

TEST_F(EepromTest, RecordsLiveBetweenStartAndEnd)
{
    // The last two arguments are the end and the start of the area, in that order, so the search
    // begins at offset 64.
    device.WriteEepromRegisterPreconfig(kBase, 3, 30, 1024, 64);
    EXPECT_EQ(eeprom.Record(64), std::make_pair(3 + kIdOffset, 30u));
    EXPECT_EQ(eeprom.Record(0).first, 0xFFFFFFFFu);
    uint32_t value = 0;
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 3, value));  // another area
    EXPECT_TRUE(device.ReadEepromRegisterPreconfig(kBase, 3, value, 1024, 64));
}

TEST_F(EepromTest, AFullAreaFailsWithANonZeroStatusAndTheOutOfMemoryText)
{
    // An end of 16 leaves room for two records of 8 bytes, which these two writes fill.
    device.WriteEepromRegisterPreconfig(kBase, 1, 10, 16);
    device.WriteEepromRegisterPreconfig(kBase, 2, 20, 16);
    try {
        device.WriteEepromRegisterPreconfig(kBase, 3, 30, 16);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbException& e) {
        EXPECT_NE(e.GetStatus(), 0u);
        EXPECT_EQ(e.GetExceptionMessage(), "Eeprom out of Memory");
    }
    EXPECT_NE(device.GetStatusOfLastCommand(), 0u);

    // The same failure without exceptions shows the exact status, and the count below shows that
    // neither attempt touched the stored records.
    device.EnableExceptions(false);
    device.WriteEepromRegisterPreconfig(kBase, 3, 30, 16);
    EXPECT_EQ(device.GetStatusOfLastCommand(), Status_ParameterOutOfRange);
    EXPECT_EQ(eeprom.Programs(), 2u);
    // Reading an absent id of a full area simply finds nothing.
    uint32_t value = 0;
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 3, value, 16));
    EXPECT_TRUE(device.ReadEepromRegisterPreconfig(kBase, 2, value, 16));
    EXPECT_EQ(value, 20u);
}

// Id 0 would be stored as the erased mark, and 0xFFFFFFFF would wrap past zero when the offset is
// added. The highest id accepted is 0xFDFFFFFF, stored as 0xFEFFFFFF.
TEST_F(EepromTest, IdsThatWouldReadBackAsErasedOrEmptyAreRefused)
{
    device.EnableExceptions(false);
    for (uint32_t id : {0u, 0xFE000000u, 0xFFFFFFFFu}) {
        device.WriteEepromRegisterPreconfig(kBase, id, 1);
        EXPECT_EQ(device.GetStatusOfLastCommand(), Status_ParameterOutOfRange) << std::hex << id;
    }
    EXPECT_EQ(eeprom.Programs(), 0u);
    device.WriteEepromRegisterPreconfig(kBase, 0xFDFFFFFF, 1);
    EXPECT_EQ(eeprom.Record(0).first, 0xFEFFFFFFu);
}

TEST_F(EepromTest, SlowBusyBitsAreWaitedForAndAHungOneTimesOut)
{
    eeprom.SetBusyReads(5);
    device.WriteEepromRegisterPreconfig(kBase, 9, 90);
    uint32_t value = 0;
    ASSERT_TRUE(device.ReadEepromRegisterPreconfig(kBase, 9, value));
    EXPECT_EQ(value, 90u);

    // The timeout is measured on the test clock, from a start taken after the memory is made to
    // hang.
    platform::ScopedTestClock clock;
    eeprom.SetStuckBusy(true);
    const platform::Millis start = platform::NowMs();
    EXPECT_THROW(device.WriteEepromRegisterPreconfig(kBase, 9, 91), CUsbException);
    EXPECT_EQ(device.GetStatusOfLastCommand(), Status_IoTimeout);
    EXPECT_GE(platform::NowMs() - start, CVekUsb::kEepromBusyTimeoutMs);
    device.EnableExceptions(false);
    // Reading waits for the busy bit as well, so false can mean a timeout as well as an absent id;
    // the status tells them apart.
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 9, value));
    EXPECT_EQ(device.GetStatusOfLastCommand(), Status_IoTimeout);
    EXPECT_EQ(eeprom.Record(0).second, 90u);  // nothing overwritten
}

TEST_F(EepromTest, ARegisterFailureEndsTheOperationWithItsStatus)
{
    device.WriteEepromRegisterPreconfig(kBase, 4, 40);
    device.EnableExceptions(false);
    // Reading and writing both depend on this register read. The write therefore fails before it
    // programs anything, and the count stays at the one record stored above.
    model.Device().GetFirmware().Script(emulator::RequestKey::In(0x64, 34, kBase + 8),
                                        {emulator::Answer::Stall()});
    uint32_t value = 0;
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kBase, 4, value));
    EXPECT_NE(device.GetStatusOfLastCommand(), 0u);
    device.WriteEepromRegisterPreconfig(kBase, 5, 50);
    EXPECT_NE(device.GetStatusOfLastCommand(), 0u);
    EXPECT_EQ(eeprom.Programs(), 1u);
}

}  // namespace
