// The stimulus-generator command library below the device class: the
// configuration of the operating modes, the records whose fields only the
// download and streaming classes read (capacities, sweep counts, range
// steps), the payloads of the commands the object API does not publish,
// and the defaults of the queries the encoders ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Status.h"
#include "emulator/Firmware.h"
#include "stimulation/NativeRig.h"
#include "stimulation/StimMachine.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenIdentity.h"

namespace vek::testing {
namespace {

using emulator::Answer;
using emulator::RequestKey;
using emulator::stimgen::StallMode;

// Each test gets a fresh machine. Open plugs one generator into it and connects, and Log then
// shows what the test's own calls sent. Open has to run before Log, since model is null until
// then. Members are destroyed in reverse order, so device is released before the machine it runs
// on goes away.
class CommandLibrary : public ::testing::Test {
protected:
    // A connected generator of the product; nullptr on failure.
    vekusb_hal_device_t* Open(uint16_t product, const std::string& serial = "LIB")
    {
        model = &machine.Plug(product, serial);
        device = ConnectNative(serial);
        if (!device)
            return nullptr;
        // Requests made while connecting are dropped here, so tests can compare the whole log with
        // just the commands they issue.
        model->Fw().Log().Clear();
        return device->GetDeviceHandle();
    }
    std::vector<std::string> Log() const { return StimRequests(model->Fw()); }

    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricBasic> device;
};

// Configuration 1 serves downloads and 2 serves streaming. A switch shows as one driver reset, so
// the reset count tells a real change from a call that found the right configuration in place.
TEST_F(CommandLibrary, EnsureConfigurationSelectsTheModesConfigurationOnceAndLeavesNewerProductsAlone)
{
    // The generators start unconfigured here (the driver leaves the choice to the host).
    machine.Kd().Driver().SetConfigureOnStart(false);
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    auto& driver = machine.Kd().Driver();
    // The baseline is taken after connecting, so the counts below hold nothing but the resets of
    // the Ensure calls.
    const uint32_t resets = driver.Resets();
    ASSERT_EQ(model->Device().ConfigurationValue(), 0u);

    EXPECT_EQ(StimGen_EnsureDownloadConfiguration(h), 0u);
    EXPECT_EQ(model->Device().ConfigurationValue(), 1u);
    EXPECT_EQ(driver.Resets(), resets + 1);
    EXPECT_EQ(StimGen_EnsureDownloadConfiguration(h), 0u);  // already set: nothing
    EXPECT_EQ(driver.Resets(), resets + 1);

    // Going from 1 to 2 is the second switch, hence resets + 2 although three Ensure calls have
    // been made.
    EXPECT_EQ(StimGen_EnsureStreamingConfiguration(h), 0u);
    EXPECT_EQ(model->Device().ConfigurationValue(), 2u);
    EXPECT_EQ(driver.Resets(), resets + 2);
    EXPECT_EQ(StimGen_EnsureDownloadConfiguration(h), 0u);
    EXPECT_EQ(model->Device().ConfigurationValue(), 1u);

    // Products from 0xC280 on keep whatever configuration they are in.
    StimMachine other;
    // The setting belongs to one machine's driver, so the second machine needs it again for its
    // generator to start at 0.
    other.Kd().Driver().SetConfigureOnStart(false);
    auto& list = other.Plug(products::kStimGenListWord, "LIST");
    auto listDevice = ConnectNative("LIST");
    ASSERT_NE(listDevice, nullptr);
    const uint32_t before = other.Kd().Driver().Resets();
    EXPECT_EQ(StimGen_EnsureDownloadConfiguration(listDevice->GetDeviceHandle()), 0u);
    EXPECT_EQ(list.Device().ConfigurationValue(), 0u);
    EXPECT_EQ(other.Kd().Driver().Resets(), before);
    // The streaming call does select configuration 2 on this product; it is the download call that
    // leaves it alone.
    EXPECT_EQ(StimGen_EnsureStreamingConfiguration(listDevice->GetDeviceHandle()), 0u);
    EXPECT_EQ(list.Device().ConfigurationValue(), 2u);
}

// The capacity record is one count word followed by that many 32-bit capacities. The cases vary
// the count, the bytes that arrive and the room in the caller's array separately.
TEST_F(CommandLibrary, CapacityRecordIsCheckedAgainstEightAndReadsZeroPastWhatArrived)
{
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    const uint32_t written[3] = {100, 200, 300};
    ASSERT_EQ(StimGen_SetCapacity(h, 3, written), 0u);
    // The count goes in front of the values, so three capacities travel as four words.
    EXPECT_EQ(Log(), (std::vector<std::string>{Out32Text(22, 0, {3, 100, 200, 300})}));

    uint32_t caps[8];
    uint32_t count = 99;
    ASSERT_EQ(StimGen_GetCapacity(h, caps, 8, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(caps, caps + 4), (std::vector<uint32_t>{100, 200, 300, 0}));

    // A count of 3 with only two capacities sent: the third reads 0; an
    // array shorter than the count takes what fits.
    model->SetRecord(71, 0, Le32({3, 7, 8}));
    ASSERT_EQ(StimGen_GetCapacity(h, caps, 8, &count), 0u);
    EXPECT_EQ(std::vector<uint32_t>(caps, caps + 4), (std::vector<uint32_t>{7, 8, 0, 0}));
    uint32_t two[2] = {5, 5};
    // With room for one value, element 1 keeps its 5: nothing is written past the given size. A
    // null count pointer is accepted.
    ASSERT_EQ(StimGen_GetCapacity(h, two, 1, nullptr), 0u);
    EXPECT_EQ(two[0], 7u);
    EXPECT_EQ(two[1], 5u);

    // Nine is one more than a record may hold. caps[0] was 7 from the earlier read, so the 0 below
    // proves that the array is cleared even when the count is refused.
    model->SetRecord(71, 0, Le32({9, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(StimGen_GetCapacity(h, caps, 8, &count), Status_InvalidParameter);
    EXPECT_EQ(caps[0], 0u);  // zeroed first
    // Two bytes cannot hold the 4-byte count word, which is a short transfer and not an empty
    // record.
    model->SetRecord(71, 0, {1, 0});
    EXPECT_EQ(StimGen_GetCapacity(h, caps, 8, &count), Status_ErrorShortTransfer);

    // The limit of eight holds for writing too, and the empty log shows that the refusal comes
    // before any request.
    const uint32_t nine[9] = {};
    model->Fw().Log().Clear();
    EXPECT_EQ(StimGen_SetCapacity(h, 9, nine), Status_ParameterOutOfRange);
    EXPECT_TRUE(Log().empty());
}

// A reply is a run of word pairs, the sweep count and then the trigger count of one trigger, which
// the call splits into two arrays.
TEST_F(CommandLibrary, SweepCountsAskEightBytesPerTriggerAndReadZeroPastWhatArrived)
{
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    // Two pairs are set while three are asked for, so the third must come back as 0 and not as the
    // 9 it starts with.
    model->SetSweepCounts({{10, 11}, {20, 21}});
    uint32_t sweeps[3] = {9, 9, 9}, triggers[3] = {9, 9, 9};
    ASSERT_EQ(StimGen_GetSweepCount(h, 3, sweeps, triggers), 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{InText(68, 0, 24)}));
    EXPECT_EQ(std::vector<uint32_t>(sweeps, sweeps + 3), (std::vector<uint32_t>{10, 20, 0}));
    EXPECT_EQ(std::vector<uint32_t>(triggers, triggers + 3), (std::vector<uint32_t>{11, 21, 0}));
    ASSERT_EQ(StimGen_GetSweepCount(h, 2, nullptr, triggers), 0u);
    EXPECT_EQ(triggers[1], 21u);

    model->Fw().Log().Clear();
    // The length field of a control request has 16 bits: 8191 triggers need 65528 bytes and fit,
    // 8192 need one byte too many.
    EXPECT_EQ(StimGen_GetSweepCount(h, 8192, nullptr, nullptr), Status_InvalidParameter);  // 65536 bytes
    EXPECT_TRUE(Log().empty());
}

// A record holds the range, the resolution and, when it is exactly twelve bytes long, the step
// count. Otherwise steps are range / resolution - 1, kept at 0 where that would fall below zero or
// divide by zero.
TEST_F(CommandLibrary, RangeRecordStepsComeFromTwelveBytesOrFromRangeOverResolution)
{
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    struct Row {
        const char* name;
        bool voltage;
        std::vector<uint8_t> record;
        vek::stimgen::Range expected;
    };
    // Voltage ranges arrive in mV and are scaled by 1000. Bit 31 of a voltage resolution marks the
    // value as uV already: 10 mV by 1 uV gives 10000 / 1 - 1 = 9999, while a plain 1 means 1000 uV
    // and gives 5000 / 1000 - 1 = 4. Current resolutions are taken as they stand, so 0x80000000 is
    // just a number larger than the range.
    const Row rows[] = {
        {"10 mV by 1 uV", true, Le32({10, 0x80000001}), {10000, 1, 9999}},
        {"resolution in mV", true, Le32({5, 1}), {5000, 1000, 4}},
        {"steps sent", true, Le32({10, 0x80000001, 255}), {10000, 1, 255}},
        {"below one step", true, Le32({0, 0x80000001}), {0, 1, 0}},
        {"resolution 0", true, Le32({10, 0}), {10000, 0, 0}},
        {"current, no bit-31 form", false, Le32({16000, 0x80000000}), {16000000, 0x80000000, 0}},
        {"current steps", false, Le32({16000, 1000}), {16000000, 1000, 15999}},
        {"sixteen bytes: computed", true, Le32({10, 0x80000002, 7, 0}), {10000, 2, 4999}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->SetRecord(row.voltage ? 48 : 49, 1, row.record);
        vek::stimgen::Range r;
        ASSERT_EQ(row.voltage ? StimGen_GetVoltageRangeRecord(h, 1, &r) : StimGen_GetCurrentRangeRecord(h, 1, &r), 0u);
        EXPECT_EQ(r.range, row.expected.range);
        EXPECT_EQ(r.resolution, row.expected.resolution);
        EXPECT_EQ(r.steps, row.expected.steps);
    }
    // One word leaves the resolution out, so the read fails instead of computing steps from a
    // missing value.
    model->SetRecord(48, 1, Le32({10}));
    vek::stimgen::Range r;
    EXPECT_EQ(StimGen_GetVoltageRangeRecord(h, 1, &r), Status_ErrorShortTransfer);
    EXPECT_EQ(StimGen_GetVoltageRangeInMicroVolt(h, 1, nullptr), Status_InvalidParameter);
}

// The calls run first and the log is compared once at the end, so their order here must match the
// expected list.
TEST_F(CommandLibrary, CommandsWithoutPublishedMeaningSendZerosWhereNothingIsSet)
{
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    device->SendValue37(0x11223344);
    device->SendValuePair38(5, 6);
    device->SetChannelValue56(1, 56);
    device->SetChannelValue57(2, 57);
    device->SetChannelValue58(3, 58);
    device->SetChannelValue59(4, 59);
    device->SendChannelCommand60(7);
    device->SetCanDisableCalibration(1, 1);
    device->SetHasLowCurrentswitchLatency(2, 1);
    device->SetCanDisableCurrentswitch(3, 0);
    // The reset mask travels in the second byte of a 4-byte payload, the other bytes being 0.
    EXPECT_EQ(StimGen_ResetStatus(h, 0xA5), 0u);
    EXPECT_EQ(StimGen_ClearChannelData(h, 3), 0u);
    EXPECT_EQ(StimGen_EnableMultiFileMode(h, 1), 0u);
    uint32_t address = 0;
    // The two arguments share the index field, the first in the high byte: 2 and 3 become 0x0203.
    EXPECT_EQ(StimGen_GetDataPortAddress(h, 2, 3, &address), 0u);
    const uint32_t map[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(StimGen_SetOutputMap(h, map), 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         Out32Text(37, 0, {0x11223344, 0}),
                         Out32Text(38, 0, {5, 6}),
                         Out32Text(56, 1, {56}),
                         Out32Text(57, 2, {57}),
                         Out32Text(58, 3, {58}),
                         Out32Text(59, 4, {59}),
                         OutText(60, 7, {}),
                         Out32Text(192, 1, {1}),
                         Out32Text(193, 2, {1}),
                         Out32Text(194, 3, {0}),
                         OutText(32, 0, {0, 0xA5, 0, 0}),
                         OutText(18, 0, {3, 0}),
                         OutText(102, 1, {}),
                         InText(135, 0x0203, 4),
                         Out32Text(161, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
                     }));
    model->Fw().Log().Clear();
    // 256 no longer fits its byte of the index, and channel 0x10000 does not fit 16 bits. Both are
    // refused before anything is sent.
    EXPECT_EQ(StimGen_GetDataPortAddress(h, 256, 0, &address), Status_ParameterOutOfRange);
    EXPECT_EQ(StimGen_ClearSyncData(h, 0x10000), Status_ParameterOutOfRange);
    EXPECT_TRUE(Log().empty());
}

// The encoders' queries with defaults: a stall in any mode of reporting it
// answers the default with status 0, the unknown-answer word too where
// listed, and every other failure is returned.
TEST_F(CommandLibrary, EncoderQueriesAnswerTheirDefaultsForAStallWhateverTheLastErrorSays)
{
    struct Mode {
        const char* name;
        StallMode mode;
        uint32_t lastError;
    };
    const Mode modes[] = {{"legacy", StallMode::Legacy, 0},
                          {"modern, no last error", StallMode::Modern, 0},
                          {"modern with a code", StallMode::Modern, 0xE0100030}};
    auto* h = Open(products::kStimGenBulkFirst);
    ASSERT_NE(h, nullptr);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        model->SetStallMode(m.mode);
        // The last error is cleared for each row, so a code left by the row before cannot decide
        // the outcome.
        model->Fw().SetLastUsbError(0);
        model->Fw().Script(RequestKey::In(0x29, 54), {Answer::Stall(m.lastError).Times(1)});
        model->Fw().Script(RequestKey::In(0x29, 133), {Answer::Stall(m.lastError).Times(1)});
        uint32_t code = 0, segments = 0;
        EXPECT_EQ(StimGen_GetDacZeroCode(h, &code), 0u);
        EXPECT_EQ(code, 32768u);
        EXPECT_EQ(StimGen_GetNumberOfSegments(h, &segments), 0u);
        EXPECT_EQ(segments, 100u);
    }
    uint32_t code = 0;
    model->Fw().Script(RequestKey::In(0x29, 54), {Answer::Value(0xDEADBEEF).Times(1)});
    EXPECT_EQ(StimGen_GetDacZeroCode(h, &code), 0u);
    EXPECT_EQ(code, 32768u);
    // Silence is no stall, so the default must not hide it.
    model->Fw().Script(RequestKey::In(0x29, 54), {Answer::NoResponse().Times(1)});
    EXPECT_NE(StimGen_GetDacZeroCode(h, &code), 0u);
    // Two of the four bytes arrive: a truncated answer is an error too, not a reason for the
    // default.
    model->Fw().Script(RequestKey::In(0x29, 54), {Answer::Value(7).Short(2).Times(1)});
    EXPECT_EQ(StimGen_GetDacZeroCode(h, &code), Status_ErrorShortTransfer);
}

}  // namespace
}  // namespace vek::testing
