// The eight-channel potentiostat through the object API against the
// emulated MEA amplifier with the potentiostat's id and command recorder:
// every command's record, the offsets read back, acquisition with commands
// sent while it runs, and statuses returned, never thrown or recorded.
#include "api/functions/accessories/FerrelDeviceNet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/PotentiostatModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::PotentiostatModel;
using Record = PotentiostatModel::Record;

// Request number that carries the potentiostat's own commands. wValue selects the command, and the
// model's recorder is expected to hold only requests with this number: the output rate (0x29), the
// acquisition settings (0x2E) and the offset reads (0x4E) travel under others.
constexpr uint8_t kRequest = 0x2F;

// Waits in real time for the library's acquisition threads.
template <class F>
bool WaitUntil(F condition)
{
    // The steady clock is monotonic, so a change of the system time can neither stretch nor cut
    // the ten seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        // At the deadline the condition is asked once more, so that one which came true during the
        // last sleep still counts as met.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        // The sleep leaves the processor to the threads being waited for. The condition runs with
        // no lock held here, so it must do its own locking, as frames() does in the acquisition
        // test.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Plugs one emulated potentiostat into an emulated kernel and USB tree before each test. Tests
// create their own device object and call Connect, because one of them needs a constructor with
// callbacks. That object is a local of the test body, so it is gone before the emulator members
// are.
class FerrelNet : public ::testing::Test {
protected:
    // The first three layout numbers come back in the acquisition test as the 8 + 1 + 2 channels
    // given to Init.
    FerrelNet() : model(UniqueSerial("FER"), products::kFerrelFirst + 1, emulator::mea::MeaLayout{8, 1, 2, 25000}) {}
    void SetUp() override
    {
        // An isochronous loop needs a driver that streams and a port speed.
        kernel.Driver().SetDriverVersion(3, 18);
        const int root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts
        // with an unplugged device.
        ASSERT_TRUE(model.Plug(kernel, &tree, root, 1));
    }
    void Connect(CFerrelDeviceNet& device)
    {
        // ASSERT macros only return from the function they stand in. This helper passes the
        // failure up, and each caller wraps Connect in ASSERT_NO_FATAL_FAILURE to stop the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(
            ConnectBySerial(device, DeviceEnumNet::VEK_FERREL_DEVICE, SerialOf(model.Mea().Device())));
        // Configuration 0 means "not configured" in USB. Only then is SetConfiguration called; a
        // device that already has a configuration keeps it.
        if (device.GetConfiguration() == 0)
            device.SetConfiguration(0);
    }
    // Order matters: members are destroyed in reverse, so the model goes first, while the kernel
    // and the tree it was plugged into still exist.
    emulator::kdriver::KernelDriverMachine kernel;
    emulator::kdriver::UsbTree tree;
    PotentiostatModel model;
};

// Runs a table of calls, compares each with the one request it must send, and collects those under
// kRequest to compare the recorder's whole list at the end.
TEST_F(FerrelNet, EachCommandIsItsRecord)
{
    CFerrelDeviceNet device;
    ASSERT_NO_FATAL_FAILURE(Connect(device));
    EXPECT_EQ(device.m_pDevice(), device.GetUnManagedPointer());

    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint8_t request;
        // For kRequest this is the command number, which also fixes the layout of the data.
        uint16_t wValue;
        // Zero for every row but SetBathclamp, which sends its channel here (0x10002 goes as 2)
        // instead of as the first data field.
        uint16_t wIndex;
        std::vector<uint8_t> data;
    };
    // Arguments wider than their field show the cut: channel 0x10005 goes out as 5. SetAdcOffset
    // cuts to 16 bits and then extends the sign to 32, so 0x18000 becomes 0x8000 and is sent as
    // 0xFFFF8000, while 0x7FFF stays positive. SetRampParameter does not send its arguments in
    // call order: of the values 1 to 7, the 6 goes before the 5. Fields are little-endian and
    // packed without gaps.
    const Row rows[] = {
        {"SetBathclamp(3, true)", [&] { return device.SetBathclamp(3, true); }, kRequest, 1, 3, {1, 0}},
        {"SetBathclamp, the channel cut", [&] { return device.SetBathclamp(0x10002, false); }, kRequest, 1, 2, {0, 0}},
        {"SetDacValue", [&] { return device.SetDacValue(0x10005, -2); }, kRequest, 2, 0,
         Cat({Le16(5), Le32(0xFFFFFFFE)})},
        {"SetDacAutoControl", [&] { return device.SetDacAutoControl(0x12345); }, kRequest, 3, 0, Le16(0x2345)},
        {"SetPidParameter", [&] { return device.SetPidParameter(1, 10, -1, 0x10030, 40); }, kRequest, 4, 0,
         Cat({Le16(1), Le16(10), Le16(0xFFFF), Le16(0x30), Le16(40)})},
        {"SetRampParameter(2, 1 ... 7)", [&] { return device.SetRampParameter(2, 1, 2, 3, 4, 5, 6, 7); }, kRequest, 5,
         0, Cat({Le16(2), Le16(1), Le16(2), Le16(3), Le32(4), Le32(6), Le32(5), Le32(7)})},
        {"RampStart", [&] { return device.RampStart(1); }, kRequest, 6, 0, Le16(1)},
        {"SetDacOffset", [&] { return device.SetDacOffset(4, -3); }, kRequest, 7, 0, Cat({Le16(4), Le16(0xFFFD)})},
        {"SetAdcOffset(0, 0x18000)", [&] { return device.SetAdcOffset(0, 0x18000); }, kRequest, 8, 0,
         {0, 0, 0x00, 0x80, 0xFF, 0xFF}},
        {"SetAdcOffset, positive", [&] { return device.SetAdcOffset(7, 0x7FFF); }, kRequest, 8, 0,
         Cat({Le16(7), Le32(0x7FFF)})},
        {"BurnDacOffset", [&] { return device.BurnDacOffset(); }, kRequest, 9, 0, {}},
        {"BurnAdcOffset", [&] { return device.BurnAdcOffset(); }, kRequest, 0x10, 0, {}},
        {"ResetDacOffset", [&] { return device.ResetDacOffset(6); }, kRequest, 0x11, 0, Le16(6)},
        {"ResetAdcOffset", [&] { return device.ResetAdcOffset(0x10001); }, kRequest, 0x12, 0, Le16(1)},
        {"SetSineParameter", [&] { return device.SetSineParameter(2, 500); }, kRequest, 0x13, 0,
         Cat({Le16(2), Le16(500)})},
        {"SineStart", [&] { return device.SineStart(0); }, kRequest, 0x14, 0, Le16(0)},
        {"SetPatternListEntry", [&] { return device.SetPatternListEntry(1, 0x10002, 0xDEADBEEF, -1); }, kRequest,
         0x15, 0, Cat({Le16(1), Le16(2), Le32(0xDEADBEEF), Le32(0xFFFFFFFF)})},
        {"PatternListStart", [&] { return device.PatternListStart(3); }, kRequest, 0x16, 0, Le16(3)},
        {"SetAmplificationSwitch", [&] { return device.SetAmplificationSwitch(5, 2); }, kRequest, 0x1F, 0,
         Cat({Le16(5), Le16(2)})},
        {"SetChannelSwitch", [&] { return device.SetChannelSwitch(7, 0x10001); }, kRequest, 0x20, 0,
         Cat({Le16(7), Le16(1)})},
        {"SetOutputRate", [&] { return device.SetOutputRate(50000); }, 0x29, 35, 0, Le32(50000)},
        {"EnableDigitalIn", [&] { return device.EnableDigitalIn(true); }, 0x2E, 1, 0, Le32(1)},
        {"SetNumberOfChannels", [&] { return device.SetNumberOfChannels(8); }, 0x2E, 3, 0, Le32(8)},
        {"EnableTimestamp", [&] { return device.EnableTimestamp(false); }, 0x2E, 4, 0, Le32(0)},
        {"EnableChecksum", [&] { return device.EnableChecksum(true); }, 0x2E, 5, 0, Le32(1)},
    };
    std::vector<Record> records;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new watch for each row, filtered to that row's request number, so the log compared
        // below holds this call alone.
        RequestWatch watch(model.GetFirmware(), row.request);
        EXPECT_EQ(row.call(), 0u);
        // The whole list is compared, so a repeated or additional request under the same number
        // fails too, not just wrong bytes.
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{Out(row.request, row.wValue, row.wIndex, row.data)});
        if (row.request == kRequest)
            records.push_back({row.wValue, row.wIndex, row.data});
    }
    // Compares order and number as well as content. A command sent under kRequest outside the
    // table, for example while connecting, would show up here as an extra record.
    EXPECT_EQ(model.Records(), records);
    // The rows that are not recorded are checked by their effect on the model: 50000 from
    // SetOutputRate, and the checksum switched on by the last row.
    EXPECT_EQ(model.OutputRate(), 50000u);
    EXPECT_EQ(model.Mea().ChecksumEnabled(0), true);
}

// Writes offsets under kRequest and reads them back under 0x4E. Writing keeps the low 16 bits of
// the value as a signed number; reading keeps the low 8 bits of the channel.
TEST_F(FerrelNet, OffsetsAreReadBackByTheirChannelsLow8Bits)
{
    CFerrelDeviceNet device;
    ASSERT_NO_FATAL_FAILURE(Connect(device));
    ASSERT_EQ(device.SetAdcOffset(5, -1234), 0u);
    // 0x18000 is cut to 0x8000, which as a signed 16-bit number is -0x8000.
    ASSERT_EQ(device.SetDacOffset(5, 0x18000), 0u);
    EXPECT_EQ(model.AdcOffset(5), -1234);
    EXPECT_EQ(model.DacOffset(5), -0x8000);

    RequestWatch watch(model.GetFirmware(), 0x4E);
    int32_t adc = 0, dac = 0;
    // 0x105 fits into 16 bits, so only a cut to 8 bits turns it into channel 5.
    EXPECT_EQ(device.GetAdcOffset(0x105, adc), 0u);
    EXPECT_EQ(device.GetDacOffset(5, dac), 0u);
    EXPECT_EQ(adc, -1234);
    EXPECT_EQ(dac, -0x8000);
    // Answers are four bytes with the sign extended: -1234 arrives as 0xFFFFFB2E.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{In(0x4E, 0x12, 5, 4, Le32(uint32_t(-1234))),
                                                            In(0x4E, 0x13, 5, 4, Le32(0xFFFF8000))}));

    // Reset and the stored value again.
    ASSERT_EQ(device.ResetAdcOffset(5), 0u);
    // adc still holds -1234 from the first read, so the 0 below must come from this one.
    EXPECT_EQ(device.GetAdcOffset(5, adc), 0u);
    EXPECT_EQ(adc, 0);
}

// Runs six calls against each scripted fault, with exceptions on and off. In each case the fault's
// status must be the return value, nothing may be thrown, and the status of the last command must
// stay 0.
TEST_F(FerrelNet, StatusesAreReturnedNeverThrownNorRecorded)
{
    CFerrelDeviceNet device;
    ASSERT_NO_FATAL_FAILURE(Connect(device));
    struct Op {
        const char* name;
        // Must name the request the call really sends, with direction and wValue; otherwise the
        // fault is not met and the call returns 0.
        RequestKey key;
        std::function<uint32_t()> call;
    };
    int32_t offset = 99;
    const Op ops[] = {
        {"SetRampParameter", RequestKey::Out(kRequest, 5), [&] { return device.SetRampParameter(0, 1, 2, 3, 4, 5, 6, 7); }},
        {"BurnAdcOffset", RequestKey::Out(kRequest, 0x10), [&] { return device.BurnAdcOffset(); }},
        {"SetOutputRate", RequestKey::Out(0x29, 35), [&] { return device.SetOutputRate(1); }},
        {"EnableChecksum", RequestKey::Out(0x2E, 5), [&] { return device.EnableChecksum(false); }},
        {"GetAdcOffset", RequestKey::In(0x4E, 0x12), [&] { return device.GetAdcOffset(1, offset); }},
        {"GetDacOffset", RequestKey::In(0x4E, 0x13), [&] { return device.GetDacOffset(1, offset); }},
    };
    // The device holds 77 and the variable starts at 99, so a 0 after a failed read can only mean
    // that the call cleared its output.
    model.SetAdcOffset(1, 77);
    model.SetDacOffset(1, 77);
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model.GetFirmware(), op.key);
                // Set again for every fault, or the 0 left by the previous one would hide an
                // output that was not written.
                offset = 99;
                uint32_t status = 0;
                // StatusOf gives the status of a thrown exception, here 0 because none may come.
                // The returned status leaves the lambda through the captured variable.
                EXPECT_EQ(StatusOf([&] { status = op.call(); }), 0u);
                EXPECT_EQ(status, fault.status);
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
                if (op.key.request == 0x4E) {
                    EXPECT_EQ(offset, 0);
                }
            }
        }
    }
    // A record of another size is refused by the device: the recorder
    // checks what the library sends.
    EXPECT_TRUE(std::all_of(model.Records().begin(), model.Records().end(), [](const Record& r) {
        return r.data.size() == size_t(PotentiostatModel::RecordSize(r.wValue));
    }));

    // Without a native device: 0xE0100013, returned.
    device.Dispose();
    EXPECT_EQ(device.SetBathclamp(0, true), Status_InvalidDeviceHandle);
    EXPECT_EQ(device.GetAdcOffset(0, offset), Status_InvalidDeviceHandle);
    EXPECT_EQ(offset, 0);
}

// Steps the emulated engine by hand and sends commands between the steps, then checks that the
// frames have no gap and the commands arrived in order.
TEST_F(FerrelNet, AcquiresTheFramesWhileCommandsAreSent)
{
    // Guards samples, which the data callback fills on a library thread while the test thread
    // counts them.
    std::mutex mutex;
    std::vector<int16_t> samples;
    // Declared after the mutex and the samples, so it is destroyed before them; its callback
    // refers to both.
    CFerrelDeviceNet device(
        [&](CVekUsbDacqNet* dacq, int32_t handle, int32_t frames) {
            int32_t got = 0;
            // The frames are fetched before the lock is taken, so the lock covers only the append.
            const auto data = dacq->ChannelBlock().ReadFramesI16(handle, 0, frames, got);
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), data.begin(), data.end());
        },
        [](const std::string&, int32_t) {});
    ASSERT_NO_FATAL_FAILURE(Connect(device));
    // Takes the mutex itself, so it must not be called while the lock is held: std::mutex is not
    // recursive.
    auto frames = [&] {
        std::lock_guard lock(mutex);
        return samples.size() / 8;
    };
    auto& block = device.ChannelBlock();
    block.Init(8 + 1 + 2);
    const int32_t handle = block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, 8, 4096, 10,
                                                      SampleSizeNet::SampleSize16Unsigned,
                                                      SampleDstSizeNet::SampleDstSize16, 0, 0);
    ASSERT_GE(handle, 0);
    block.SetCheckChecksum(2, 0);
    ASSERT_EQ(device.StartDacq(3000, 4, 8, 8), 0u);
    EXPECT_TRUE(model.Mea().Running(0));
    auto& engine = model.Mea().Engine(0);
    // Waits until the library has a read pending, so the step has one to complete. The ASSERT
    // leaves only this lambda, hence the wrapper around each call.
    auto step = [&] {
        ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= 1; }));
        engine.Step(1);
    };
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(device.SetDacValue(1, 100), 0u);
    EXPECT_EQ(device.RampStart(1), 0u);
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(device.SetBathclamp(2, true), 0u);
    ASSERT_NO_FATAL_FAILURE(step());
    // Data reaches the callback some time after the step, so the count is waited for. Twenty is a
    // minimum; all frames that came are checked below.
    ASSERT_TRUE(WaitUntil([&] { return frames() >= 20; }));
    ASSERT_EQ(device.StopDacq(), 0u);
    EXPECT_FALSE(model.Mea().Running(0));

    // Held to the end of the test, so the count below is taken from samples directly and not
    // through frames(). The lock is released before the device is destroyed.
    std::lock_guard lock(mutex);
    // Samples lie frame by frame: index 19 is channel 3 of frame 2. They were configured as
    // unsigned but read as int16_t, hence the cast back. Counting from frame 0 makes a lost or
    // repeated frame fail.
    for (size_t n = 0; n < samples.size() / 8; ++n)
        for (uint32_t ch = 0; ch < 8; ++ch)
            ASSERT_EQ(uint16_t(samples[n * 8 + ch]), emulator::mea::MeaDeviceModel::Sample(ch, n)) << n << " " << ch;
    const auto records = model.Records();
    // Exactly the three commands, in the order sent: starting and stopping the acquisition adds
    // nothing to this recorder.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].wValue, 2);
    EXPECT_EQ(records[1].wValue, 6);
    EXPECT_EQ(records[2].wValue, 1);
    // The start and the stop of unit 0 around them.
    const auto startsAndStops = model.Mea().StartsAndStops();
    ASSERT_EQ(startsAndStops.size(), 2u);
}

}  // namespace
}  // namespace vek::testing
