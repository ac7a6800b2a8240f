// The acquisition device classes on the emulated MEA device: CVekUsbDacq with
// its channel blocks, CMeaUSBDevice, CHWInfo_MeaUSBDevice and the
// digital-source tables.
#include <gtest/gtest.h>

#include <memory>

#include "acquisition/mea/GroupChannelSelection.h"
#include "acquisition/mea/MeaDevice.h"
#include "core/list/VekUsbList.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"

namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::emulator::mea::MeaScenario;

// Polls until the condition holds or the time is up. The condition is tested before the deadline,
// so one that is already true returns without a sleep, and one that becomes true during the last
// sleep still counts.
template <class F>
bool WaitUntil(F condition, vek::platform::Millis timeoutMs = 5000)
{
    vek::platform::Deadline bound(timeoutMs);
    while (!condition()) {
        if (bound.Expired())
            return false;
        vek::platform::SleepMs(2);
    }
    return true;
}

// Turns a thrown CUsbException into its status and gives 0 when nothing is thrown. A failure that
// is merely recorded, with exceptions disabled, also gives 0, so such cases are read from
// GetStatusOfLastCommand. Other exception types pass through to GoogleTest.
uint32_t StatusOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CUsbException& e) {
        return e.GetStatus();
    }
    return 0;
}

// Holds one emulated device and one CMeaUSBDevice connected to it. The scenario has to exist
// before the device list is made, as the list is where the emulated device is found by its serial
// number.
class MeaDevice : public ::testing::Test {
protected:
    MeaDevice() : scenario(std::make_unique<MeaScenario>(layout, vek::emulator::isoch::Pacing::Stepped))
    {
        CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
        for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i) {
            if (list.GetUsbListEntry(i).GetSerialNumber() == "MEA0001")
                entry = list.GetUsbListEntry(i);
        }
        device = std::make_unique<CMeaUSBDevice>();
        // EXPECT and not ASSERT, because the fatal macros return from the function in a way that a
        // constructor does not allow.
        EXPECT_EQ(device->Connect(entry), 0u);
        if (device->GetConfiguration() == 0) {
            device->SetConfiguration(0);
        }
    }
    ~MeaDevice() override
    {
        // The device goes first, so that it closes and ends a loop still running while the
        // emulated device behind it exists.
        device.reset();
        scenario.reset();
    }
    MeaDeviceModel& Mea() { return *scenario->mea; }

    // 64 analog channels, 1 digital channel and 2 trailer words make the 67 words of a frame, the
    // number the tests pass to Init.
    MeaLayout layout{64, 1, 2, 25000};
    std::unique_ptr<MeaScenario> scenario;
    CVekUsbListEntry entry;
    std::unique_ptr<CMeaUSBDevice> device;
};

// Runs the acquisition twice on one device object, so a stop has to leave it fit for a new start.
// The blocks are set up once, before the first start, and serve both runs.
TEST_F(MeaDevice, StartDacqOnVirtualDeviceTwoReadsItsFramesAndStopsWithTheCommand)
{
    auto& block = device->GetChannelBlock();
    block.Init(int32_t(layout.analog + layout.digital + layout.trailerWords));
    const int32_t handle = block.AddBlocksAndChannels(OneHandleOneQueue, int32_t(layout.analog), 8192, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    ASSERT_GE(handle, 0);
    block.SetCheckChecksum(2, 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(device->StartDacq(3000, 4, 8, 8, 2), 0u);
        // Virtual device 2 is read from an endpoint of its own: 0x84 is endpoint 4 with the IN bit
        // 0x80 set.
        EXPECT_EQ(device->GetContext()->endpoint, 0x84);
        auto& engine = Mea().Engine(2);
        const uint64_t before = engine.BytesServed();
        for (int i = 0; i < 3; ++i) {
            // Waits until at least 4 reads are queued, so that the step finds buffers to fill
            // whatever the timing of the acquisition loop.
            ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= 4; }));
            engine.Step(1);
        }
        const uint64_t frames = (engine.BytesServed() - before) / (2 * 67);
        ASSERT_TRUE(WaitUntil([&] { return uint64_t(block.AvailFrames(handle, 0)) >= frames; }));
        std::vector<uint16_t> samples(frames * layout.analog);
        int32_t read = 0;
        block.ReadFramesUI16(handle, 0, samples.data(), int32_t(frames), &read);
        ASSERT_EQ(uint64_t(read), frames);
        for (uint64_t n = 0; n < frames; ++n) {
            for (uint32_t ch = 0; ch < layout.analog; ++ch) {
                // Samples lie frame by frame, so channel ch of frame n is at n * 64 + ch. The
                // frame number starts at 0 in both runs, so frames left over from the first run
                // would show as wrong values in the second.
                ASSERT_EQ(samples[n * layout.analog + ch], MeaDeviceModel::Sample(ch, n));
            }
        }
        EXPECT_EQ(device->StopDacq(2), 0u);
        EXPECT_EQ(device->GetContext()->loop, nullptr);
    }
    const auto commands = Mea().StartsAndStops();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].first, 4 << 1) << "start map 1 << vd";
    EXPECT_EQ(commands[1].first, 4 << 1);
}

TEST_F(MeaDevice, StopDacqReturnsTheStopCommandsFailureAndStillStopsTheLoop)
{
    auto& block = device->GetChannelBlock();
    block.Init(67);
    block.AddBlocksAndChannels(OneHandleOneQueue, 64, 1024, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    ASSERT_EQ(device->StartDacq(3000, 4, 8, 8, 0), 0u);
    device->GetDeviceHandle();
    // Scripted after StartDacq has succeeded, so that the stall meets the stop command.
    Mea().Device().GetFirmware().Script(RequestKey::Out(0x19), {Answer::Stall(0xE0100004)});
    EXPECT_EQ(device->StopDacq(0), 0xE0100004u);
    EXPECT_EQ(device->GetContext()->loop, nullptr);
}

TEST_F(MeaDevice, DestroyingTheDeviceWithARunningLoopStopsItFirst)
{
    auto& block = device->GetChannelBlock();
    block.Init(67);
    block.AddBlocksAndChannels(OneHandleOneQueue, 64, 1024, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    ASSERT_EQ(device->StartDacq(3000, 4, 8, 8, 0), 0u);
    Mea().Engine(0).Step(2);
    device.reset();  // the sanitizer run shows no write into freed rings
    SUCCEED();
}

TEST_F(MeaDevice, AddBlocksAndChannelsShapes)
{
    device->EnableExceptions(false);
    auto& block = device->GetChannelBlock();
    block.Init(67);
    const std::vector<bool> gap{true, false, true};
    // Each selected channel gets a handle of its own, numbered on from the returned one. The
    // channel offset is the last argument plus the index in the selection: 3 + 0 = 3 for the first
    // handle and 3 + 2 = 5 for the second, so the hole keeps its place.
    const int32_t first = block.AddBlocksAndChannels(MultipleHandlesOneQueues, gap, 64, 1, SampleSize16Unsigned, SampleDstSize16, 0, 3);
    ASSERT_GE(first, 0);
    uint32_t total = 0, offset = 0, channelOffset = 0, channels = 0;
    block.GetChannel(first, 0, 0, &total, &offset, &channelOffset, &channels);
    EXPECT_EQ(channelOffset, 3u);
    block.GetChannel(first + 1, 0, 0, &total, &offset, &channelOffset, &channels);
    EXPECT_EQ(channelOffset, 5u);
    EXPECT_EQ(channels, 1u);

    // One queue over a selection with a hole: refused, no block, even with
    // exceptions disabled (a consecutive block would carry channel 1).
    EXPECT_EQ(block.AddBlocksAndChannels(OneHandleOneQueue, gap, 64, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0), -1);
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    // This is the handle the refused block would have got, as the two before it are taken; no
    // queues means no block.
    EXPECT_EQ(block.GetNumberOfQueues(first + 2), 0);
    // A consecutive run that is not every entry: recorded, block made.
    const int32_t run = block.AddBlocksAndChannels(OneHandleOneQueue, std::vector<bool>{false, true, true}, 64, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0u) << "the block's own calls succeeded after the refusal was recorded";
    ASSERT_GE(run, 0);
    block.GetChannel(run, 0, 0, &total, &offset, &channelOffset, &channels);
    EXPECT_EQ(channelOffset, 1u);
    EXPECT_EQ(channels, 2u);
    // Nothing selected.
    EXPECT_EQ(block.AddBlocksAndChannels(OneHandleMultipleQueues, std::vector<bool>{false, false}, 64, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0), -1);
    // With exceptions enabled the incomplete selection throws.
    device->EnableExceptions(true);
    // The thrown status is not the one recorded above for the same selection: with exceptions
    // disabled it was Status_ParameterOutOfRange. A caller that compares codes has to allow for
    // both.
    EXPECT_EQ(StatusOf([&] { block.AddBlocksAndChannels(OneHandleOneQueue, gap, 64, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0); }),
              vek::Status_InvalidParameter);
    EXPECT_EQ(block.AvailFrames(first, 0), 0);
}

TEST_F(MeaDevice, MidscaleAndResolutionFromTheAdcFormat)
{
    CVekUsbDacq base;
    EXPECT_EQ(base.GetAdcMidscale(0), 0) << "format 0 has no midscale";
    EXPECT_EQ(base.GetResolutionInNanoVolt(0), 0);
    // The midscale is half of 65536 for unsigned 16-bit samples. The 125000 nV checked next are
    // twice 4096 mV divided by 65536 steps.
    EXPECT_EQ(device->GetAdcMidscale(0), 0x8000);
    EXPECT_EQ(device->GetResolutionInNanoVolt(0), 125000);
    device->SetDataMode(static_cast<DataModeEnum>(2), 0);
    EXPECT_EQ(device->GetAdcDataFormat(0), 24u);
    EXPECT_EQ(device->GetAdcMidscale(0), 0);
    EXPECT_EQ(device->GetDeviceEnum(), VEK_MEAUSB_DEVICE);
    EXPECT_EQ(device->GetDefaultLockMask(), 2u);
}

// The base class throws here even with exceptions disabled, so StatusOf can catch the code. A
// device class has to override both methods to offer digital sources.
TEST_F(MeaDevice, BaseClassDigitalSourceThrowsUnimplementedAlways)
{
    CVekUsbDacq base;
    base.EnableExceptions(false);
    int32_t source = 0, bit = 0;
    EXPECT_EQ(StatusOf([&] { base.SetDigitalSource(Digout, 0, nullptr, 0, 0, 0); }), vek::Status_Unimplemented);
    EXPECT_EQ(StatusOf([&] { base.GetDigitalSource(Digout, 0, nullptr, 0, &source, &bit); }),
              vek::Status_Unimplemented);
}

TEST_F(MeaDevice, DigitalSourceTables)
{
    // A row is a first raw value and a number of bits: {8, 4} covers 8 to 11, so 10 is source 8,
    // bit 2. {16, 16} reaches 31, which is bit 15. {32, 0} covers nothing, so 32 cannot be
    // resolved although it is in the table.
    const DigitalSourceRow table[] = {{4, 1}, {8, 4}, {16, 16}, {32, 0}};
    struct {
        int32_t raw;
        uint32_t status;
        int32_t source, bit;
    } finds[] = {{4, 0, 4, 0}, {10, 0, 8, 2}, {31, 0, 16, 15}, {32, vek::Status_CannotResolveEnumeration, 0, 0},
                 {2, vek::Status_CannotResolveEnumeration, 0, 0}};
    for (const auto& f : finds) {
        SCOPED_TRACE(f.raw);
        int32_t source = -1, bit = -1;
        EXPECT_EQ(StatusOf([&] { FindDigitalSource(table, 4, f.raw, &source, &bit); }), f.status);
        if (f.status == 0) {
            EXPECT_EQ(source, f.source);
            EXPECT_EQ(bit, f.bit);
        }
    }
    EXPECT_EQ(GetDigitalSourceBitsLeft(table, 4, 8), 4);
    EXPECT_EQ(GetDigitalSourceBitsLeft(table, 1, 8), 0);
    EXPECT_EQ(GetDigitalSourceBitsLeft(table, 4, 40), 0);

    device->EnableExceptions(false);
    // Source 8 has the bits 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(StatusOf([&] { device->SetDigitalSource(Digout, 3, table, 4, 8, 4); }),
              vek::Status_BitOffsetOutOfRange) << "thrown whatever the exceptions setting";
    EXPECT_EQ(StatusOf([&] { device->SetDigitalSource(Digout, 3, table, 4, 8, 3); }), 0u);
    // The device holds one raw value, 8 + 3 = 11, which GetDigitalSource splits again by searching
    // the table.
    EXPECT_EQ(Mea().DigitalSource(0x2E0018, 3), 11u);
    int32_t source = 0, bit = 0;
    device->GetDigitalSource(Digout, 3, table, 4, &source, &bit);
    EXPECT_EQ(source, 8);
    EXPECT_EQ(bit, 3);
}

TEST_F(MeaDevice, HardwareInfoListsAndChannelCounts)
{
    CHWInfo& info = *device->GetHWInfo();
    // The argument is the gain in thousandths: 1000 leaves the device's ranges as they are, and
    // 2000 halves each of them.
    EXPECT_EQ(info.GetAvailableVoltageRangesInMicroVolt(1000), (std::vector<int32_t>{4096000, 2048000, 1024000}));
    EXPECT_EQ(info.GetAvailableVoltageRangesInMicroVolt(2000), (std::vector<int32_t>{2048000, 1024000, 512000}));
    EXPECT_TRUE(info.GetAvailableVoltageRangesInMicroVolt(0).empty()) << "a milliGain of 0 is refused";
    EXPECT_EQ(info.GetAvailableVoltageRangeStringsInMilliVolt(1000).front(), "-4096.0 to 4096.0 mV");
    EXPECT_TRUE(info.HasMultipleVoltageRanges());
    EXPECT_EQ(info.GetAvailableSampleRates().size(), 8u);
    // Data mode 2: a fixed range, only the largest entry.
    device->SetDataMode(static_cast<DataModeEnum>(2), 0);
    EXPECT_EQ(info.GetAvailableVoltageRangesInMicroVolt(1000), (std::vector<int32_t>{4096000}));
    EXPECT_FALSE(info.HasMultipleVoltageRanges());
    device->SetDataMode(Unsigned_16bit, 0);
    // A device that ignores the index: the lists end at 64 entries.
    Mea().Answer(0x130, std::nullopt, Answer::Value(4096));
    Mea().Answer(0x131, std::nullopt, Answer::Value(25000));
    EXPECT_EQ(info.GetAvailableVoltageRangesInMicroVolt(1000).size(), CHWInfo::kMaxListEntries);
    EXPECT_EQ(info.GetAvailableSampleRates().size(), CHWInfo::kMaxListEntries);
    // Without the range query: one range of 4096000 uV.
    Mea().Device().GetFirmware().ClearScripts();
    Mea().Answer(0x130, std::nullopt, Answer::Stall(0xE0100004));
    EXPECT_EQ(info.GetAvailableVoltageRangesInMicroVolt(1000), (std::vector<int32_t>{4096000}));

    const struct {
        const char* name;
        // A combined count of 33 splits into 32 analog and 1 digital, but 1 gives 1 and 0, so a
        // sole channel counts as analog. An empty optional makes query 16 stall, and the counts
        // are then 64 and 1, the same as in the layout.
        std::optional<uint32_t> combined;
        int32_t adc, digital;
        uint32_t lastError;  // of a stalled query 16
    } counts[] = {{"33", 33, 32, 1, 0},
                  {"1", 1, 1, 0, 0},
                  {"no query 16", std::nullopt, 64, 1, 0xE0100004},
                  {"no query 16, last error 0", std::nullopt, 64, 1, 0},
                  {"no query 16, last error of its own", std::nullopt, 64, 1, 0xA0220036}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        Mea().Device().GetFirmware().ClearScripts();
        Mea().Answer(16, std::nullopt, c.combined ? Answer::Value(*c.combined) : Answer::Stall(c.lastError));
        int32_t adc = -1, digital = -1;
        EXPECT_EQ(info.GetNumberOfHWADCChannels(&adc), 0u);
        EXPECT_EQ(info.GetNumberOfHWDigitalChannels(&digital), 0u);
        EXPECT_EQ(adc, c.adc);
        EXPECT_EQ(digital, c.digital);
    }
}

TEST_F(MeaDevice, InternalReferenceSwitchStalledMeansNone)
{
    EXPECT_TRUE(device->HasSwitchForInternalReference(0));
    // A stall means no switch, whatever the device's last error reads.
    for (uint32_t lastError : {0xE0100004u, 0u, 0xA0220036u}) {
        SCOPED_TRACE(lastError);
        Mea().Device().GetFirmware().ClearScripts();
        Mea().Device().GetFirmware().Script(RequestKey::In(0x2E, 70), {Answer::Stall(lastError)});
        EXPECT_FALSE(device->HasSwitchForInternalReference(0));
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
    }
}

TEST_F(MeaDevice, GroupChannelSelectionFollowsTheVirtualDevice)
{
    CDacqGroupChannelSelectionTemplate<int> groups(device.get());
    EXPECT_EQ(groups.GetNumberOfSupportedGroups(1), 4u);
    EXPECT_EQ(groups.GetGroupID(1, 1), 16);
    EXPECT_EQ(groups.GetGroupNumberOfChannels(0, 1), 64u);
    EXPECT_EQ(groups.GetGroupNumberOfChannels(255, 1), 2u) << "the trailer words";
    // Bits 0 and 2 of the first word and bit 31 of the second, the last of the group's 64
    // channels, as 32 + 31 is 63.
    const uint32_t masks[2] = {0x5, 0x80000000u};
    groups.EnableChannelsInGroup(0, masks, 2, 1);
    // The model takes the unit first and the group second, the reverse of the group methods, so
    // (1, 0) is group 0 of unit 1.
    EXPECT_EQ(Mea().EnabledChannels(1, 0), (std::vector<uint32_t>{0x5, 0x80000000u}));
    EXPECT_EQ(Mea().EnabledChannels(0, 0), std::vector<uint32_t>{}) << "unit 0 untouched";
    EXPECT_EQ(groups.GetGroupAnalogRangeInfos(0, 1).max, 4096000);
    EXPECT_EQ(StatusOf([&] { groups.GetGroupType(256, 0); }), vek::Status_ParameterOutOfRange);
}

TEST_F(MeaDevice, CreateInstanceByBus)
{
    // CreateInstance returns a raw pointer that the caller owns, hence the unique_ptr. An
    // unsupported bus value gives nullptr, with nothing to free.
    std::unique_ptr<CMeaDevice> usb(CMeaDevice::CreateInstance(static_cast<VekBusTypeEnum>(1)));
    EXPECT_NE(dynamic_cast<CMeaUSBDevice*>(usb.get()), nullptr);
    EXPECT_EQ(CMeaDevice::CreateInstance(static_cast<VekBusTypeEnum>(7)), nullptr);
}

}  // namespace

namespace {

// The six hardware words are written only when all six queries succeeded.
TEST_F(MeaDevice, HardwareInfoWordsWriteNothingWhenAQueryFails)
{
    uint32_t w[6] = {};
    ASSERT_EQ(device->GetHardwareInfoWords(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), 0u);
    EXPECT_EQ(w[0], 0x1001u);
    EXPECT_EQ(w[5], 0x1006u);
    // One word in the middle of the six stalls, so the method has to keep the others back until it
    // knows that the whole set has been read.
    Mea().Answer(0xF004, std::nullopt, Answer::Stall(0xE0100005));
    for (auto& word : w)
        word = 7;
    EXPECT_EQ(device->GetHardwareInfoWords(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), 0xE0100005u);
    for (const uint32_t word : w)
        EXPECT_EQ(word, 7u);
}

// The oldest message: an empty queue (also without a loop) leaves the status
// of the last command alone; a refusal while an error callback takes the
// messages is recorded, and thrown when exceptions are enabled.
TEST_F(MeaDevice, GetErrorMessageRecordsEveryStatusButAnEmptyQueue)
{
    std::string text = "x";
    uint32_t code = 9;
    device->EnableExceptions(false);
    // A value that no call in this test produces, so finding it again later shows that
    // GetErrorMessage left the status alone.
    device->SetStatusOfLastCommand(0x1234);
    EXPECT_EQ(device->GetErrorMessage(text, &code), vek::Status_NoMoreItems) << "no loop";
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0x1234u);

    auto& block = device->GetChannelBlock();
    block.Init(67);
    block.AddBlocksAndChannels(OneHandleOneQueue, 64, 1024, 1, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    // The third argument is the error callback. It has to be set for the refusal below; with no
    // callback an empty queue would give Status_NoMoreItems instead.
    device->InitCont(nullptr, nullptr, [](void*, const char*, uint32_t) {}, nullptr);
    ASSERT_EQ(device->StartDacq(3000, 4, 8, 8, 0), 0u);
    EXPECT_EQ(device->GetErrorMessage(text, &code), vek::Status_FunctionCallNotAllowed);
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_FunctionCallNotAllowed);
    device->EnableExceptions(true);
    EXPECT_EQ(StatusOf([&] { device->GetErrorMessage(text, &code); }), vek::Status_FunctionCallNotAllowed);
    EXPECT_EQ(device->StopDacq(0), 0u);
}

}  // namespace
