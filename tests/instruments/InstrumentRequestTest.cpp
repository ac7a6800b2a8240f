// The encodings the instrument classes share, and the development board's
// pipe set on the native class: table entries, texts and 16-bit fields that
// refuse what they cannot carry; pipes the device does not hold are never
// touched, and a disconnect closes the ones it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/list/VekUsbList.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/instruments/DevelopBoardModel.h"
#include "emulator/kdriver/KernelDriver.h"
#include "instruments/InstrumentRequest.h"
#include "instruments/develop/GenericDevelopDevice.h"
#include "instruments/develop/SmallDevices.h"
#include "instruments/valves/QuarnelValveControllerDevice.h"

namespace vek::testing {
namespace {

// The table number goes into the top four bits of wIndex and the step into the low byte, so table
// 3 step 0 gives 0x3000 and table 15 step 255 gives 0xF0FF.
TEST(InstrumentEncodings, TableEntriesCarryTablesUpTo15AndStepsUpTo255)
{
    struct Row {
        uint32_t table, step;
        uint32_t status;
        uint16_t wIndex;
    };
    // The refused rows are values that masking would turn into valid entries: step 0x1FF cut to
    // eight bits reads as 0xFF, and step 256 reads as 0.
    const std::vector<Row> rows = {
        {0, 0, 0, 0x0000}, {1, 0xFF, 0, 0x10FF}, {3, 0, 0, 0x3000}, {15, 255, 0, 0xF0FF},
        {16, 0, Status_ParameterOutOfRange, 0}, {1, 0x1FF, Status_ParameterOutOfRange, 0},
        {1, 256, Status_ParameterOutOfRange, 0}, {0xFFFFFFFF, 0, Status_ParameterOutOfRange, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.table) + "/" + std::to_string(row.step));
        // A marker that no row produces, so a refusal is seen to leave the caller's variable as it
        // was.
        uint16_t wIndex = 0xABCD;
        EXPECT_EQ(instruments::valves::TableEntryIndex(row.table, row.step, wIndex), row.status);
        EXPECT_EQ(wIndex, row.status == 0 ? row.wIndex : 0xABCD);
    }
}

TEST(InstrumentEncodings, SixteenBitFieldsAndTexts)
{
    struct Row {
        int64_t value;
        uint32_t status;
    };
    // 65535 is the last value that fits. A plain cast would turn 65536 and INT64_MIN into 0 and -1
    // into 65535, which look like good fields, so the range has to be checked on the 64-bit value.
    for (const Row& row : std::vector<Row>{{0, 0}, {65535, 0}, {65536, Status_ParameterOutOfRange},
                                           {-1, Status_ParameterOutOfRange}, {INT64_MIN, Status_ParameterOutOfRange}}) {
        uint16_t w = 7;
        EXPECT_EQ(instruments::ToWIndex(row.value, w), row.status) << row.value;
    }
    struct Offset {
        int32_t ch, index;
        uint32_t status;
        uint16_t wIndex;
    };
    // The field is ch + 2 * index, so 1 and 3 give 7. 65535 and 1 make 65537, which would wrap to
    // 1, and the INT32_MAX pair overflows a 32-bit sum. A negative channel or index is refused
    // even when the other is 0.
    for (const Offset& o : std::vector<Offset>{{1, 3, 0, 7}, {5, 0, 0, 5}, {65535, 0, 0, 65535},
                                               {65535, 1, Status_ParameterOutOfRange, 0},
                                               {-1, 0, Status_ParameterOutOfRange, 0},
                                               {0, -1, Status_ParameterOutOfRange, 0},
                                               {INT32_MAX, INT32_MAX, Status_ParameterOutOfRange, 0}}) {
        SCOPED_TRACE(std::to_string(o.ch) + "+2x" + std::to_string(o.index));
        uint16_t w = 0;
        EXPECT_EQ(CSaltrevStimulatorDevice::DacOffsetIndex(o.ch, o.index, w), o.status);
        if (o.status == 0) {
            EXPECT_EQ(w, o.wIndex);
        }
    }
    // The zero at index 3 ends the text although five bytes came, so the 'x' behind it must not
    // show.
    const uint8_t name[] = {'V', 'a', 'l', 0, 'x'};
    EXPECT_EQ(instruments::TextOf(name, sizeof name, 32), "Val");
    EXPECT_EQ(instruments::TextOf(name, 2, 32), "Va") << "no more than came";
    EXPECT_EQ(instruments::TextOf(name, sizeof name, 1), "V") << "no more than the limit";
    // The low 32 bits of 1 << 40 are all zero, so a plain cast would ask for nothing. The length
    // is held at 0x10000 instead, one above the largest 16-bit value.
    EXPECT_EQ(instruments::RequestLength(size_t{1} << 40), 0x10000u) << "never wraps to a short length";
}

TEST(GenericDevelopDevice, PipesTheDeviceDoesNotHoldAreNeverTouched)
{
    // Declared first and so destroyed last: the board and the device go before the machine they
    // work with.
    emulator::kdriver::KernelDriverMachine machine;
    const std::string serial = UniqueSerial("NDV");
    emulator::instruments::DevelopBoardModel board(serial);
    ASSERT_TRUE(board.Plug(machine));
    CVekUsbList list(VEK_GENERIC_DEVELOPMENT_DEVICE, nullptr, nullptr, nullptr, nullptr);
    CVekUsbListEntry entry;
    for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i)
        if (list.GetUsbListEntry(i).GetSerialNumber() == serial)
            entry = list.GetUsbListEntry(i);
    CGenericDevelopDevice device;
    ASSERT_EQ(device.Connect(entry), 0u);

    vekusb_hal_pipe_t* pipe = nullptr;
    ASSERT_EQ(device.OpenPipe(0x86, &pipe), 0u);
    // ClosePipe nulls the caller's pointer, so the old value is kept here to be offered again as a
    // stale handle.
    vekusb_hal_pipe_t* kept = pipe;
    EXPECT_TRUE(device.HoldsPipe(pipe));
    EXPECT_EQ(device.ClosePipe(&pipe), 0u);
    EXPECT_EQ(pipe, nullptr);
    uint8_t buffer[4];
    uint32_t transferred = 9;
    // The freed pipe, a made-up one and null: refused without touching them.
    for (vekusb_hal_pipe_t* p : {kept, reinterpret_cast<vekusb_hal_pipe_t*>(buffer), static_cast<vekusb_hal_pipe_t*>(nullptr)}) {
        // ClosePipe takes the address of the handle and may change it. The copy leaves p as it was
        // for the calls that follow.
        vekusb_hal_pipe_t* q = p;
        EXPECT_EQ(device.ClosePipe(&q), Status_InvalidPipeHandle);
        EXPECT_EQ(device.ReadPipe(p, buffer, 4, &transferred), Status_InvalidPipeHandle);
        EXPECT_EQ(transferred, 0u);
        EXPECT_EQ(device.WritePipe(p, buffer, 4), Status_InvalidPipeHandle);
        EXPECT_EQ(device.ResetPipe(p), Status_InvalidPipeHandle);
    }
    EXPECT_EQ(device.ClosePipe(nullptr), Status_InvalidPipeHandle);

    // This pipe is left open so that the disconnect has one to close. The count of 1 below also
    // shows that the first pipe is gone from the driver.
    ASSERT_EQ(device.OpenPipe(0x02, &pipe), 0u);
    const uint64_t generation = device.PipeGeneration();
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 1u);
    device.Disconnect();
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 0u) << "the disconnect closed it";
    EXPECT_FALSE(device.HoldsPipe(pipe));
    EXPECT_GT(device.PipeGeneration(), generation);
    // The disconnect cannot reach the caller's variable, so pipe still holds the old value and
    // must be refused like any other stale handle.
    EXPECT_EQ(device.ClosePipe(&pipe), Status_InvalidPipeHandle) << "closed once only";
}

}  // namespace
}  // namespace vek::testing
