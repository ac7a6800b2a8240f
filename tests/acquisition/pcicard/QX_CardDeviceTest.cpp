// The card as an MEA device: made by CreateInstance for the PCI bus,
// connected by the serial of its list entry, acquiring the emulated pattern
// through its channel block, its hardware information and its answers.
#include "acquisition/pcicard/QX_CardDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/pcicard/PciCardList.h"
#include "core/list/VekUsbList.h"
#include "emulator/pcicard/CardDriver.h"
#include "platform/Clock.h"

namespace {

namespace emu = vek::emulator::pcicard;
using namespace vek::acquisition::pcicard;

// Filled from library threads and read by the test thread, so both fields are touched under the
// mutex while an acquisition runs. InitCont receives its address as the user pointer.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> errors;
    int channelData = 0;
};

// The cast relies on InitCont having been given a Calls as its user pointer. The text is copied
// into a std::string, so the entry does not depend on the caller's buffer after the return.
void OnError(void* user, const char* text, uint32_t code)
{
    auto* c = static_cast<Calls*>(user);
    std::lock_guard lock(c->mutex);
    c->errors.emplace_back(text, code);
}

void OnChannelData(void* user, int32_t, int32_t, int32_t)
{
    auto* c = static_cast<Calls*>(user);
    std::lock_guard lock(c->mutex);
    ++c->channelData;
}

// Waits for a library thread; the real-time bound only ends a failing test.
template <typename Pred>
bool Eventually(Pred pred)
{
    // The deadline runs on the steady clock, so it passes whether or not the fixture's test clock
    // is moved.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class QX_CardDeviceTest : public ::testing::Test {
protected:
    // The factories and the enumerator go in first, since CreateInstance and the card list are
    // used after them. The numbers set here come back in the tests: serial 815 as the string
    // "815", revision 9 in "9, E" and 64 channels in the layout.
    void SetUp() override
    {
        QX_Card_InstallFactories();
        PciCard_InstallListEnumerator();
        emu::CardConfig config;
        config.serialNumber = 815;
        config.revision = 9;
        config.hardwareRevision = 4;
        config.channels = 64;
        emulated = driver->AddCardAt(1, config);
        // CreateInstance hands back a base pointer. The cast gives null for another class, and the
        // assertion then ends the test before its body uses the device.
        device.reset(dynamic_cast<CQX_CardDevice*>(CVekUsb::CreateInstance(VEK_PCI_BUS)));
        ASSERT_NE(device, nullptr);
    }
    // Returns the entry by value, so the caller's copy outlives the list built here. The count is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    CVekUsbListEntry CardEntry()
    {
        CVekUsbList list(VEK_QXCARD_DEVICE, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(list.GetNumberOfDevices(), 1u);
        return list.GetUsbListEntry(0);
    }

    // Members are built in this order and destroyed in reverse: the clock and the driver exist
    // before SetUp adds the card, and the device goes before both.
    vek::platform::ScopedTestClock clock;
    std::shared_ptr<emu::CardDriver> driver = emu::CardDriver::Install();
    std::shared_ptr<emu::EmulatedCard> emulated;
    std::unique_ptr<CQX_CardDevice> device;
    Calls calls;
};

TEST_F(QX_CardDeviceTest, BothFactoriesMakeTheCard)
{
    std::unique_ptr<CMeaDevice> mea(CMeaDevice::CreateInstance(VEK_PCI_BUS));
    EXPECT_NE(dynamic_cast<CQX_CardDevice*>(mea.get()), nullptr);
}

TEST_F(QX_CardDeviceTest, ConnectsBySerialAndAcquiresThePattern)
{
    // Serial 999 does not match the card's 815. The refusal must leave the object unconnected,
    // because the same object connects with the right entry next.
    CVekUsbListEntry wrong = CVekUsbListEntry::CreatePciCard("\\\\.\\QX_CardDevice1", 1, 2, 999, 0);
    EXPECT_EQ(device->Connect(wrong), vek::Status_SerialNotFound);
    EXPECT_FALSE(device->IsConnected());

    const CVekUsbListEntry entry = CardEntry();
    ASSERT_EQ(device->Connect(entry), 0u);
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(device->GetSerialNumber(), "815");
    EXPECT_TRUE(emulated->DataEventRegistered());

    auto& block = device->GetChannelBlock();
    block.Init(64);
    // The handle names the block in the reads below, so a negative one ends the test here.
    const int32_t handle = block.AddBlocksAndChannels(OneHandleOneQueue, 64, 20000, 1000, SampleSize16Unsigned, SampleDstSize16, 0, 0);
    ASSERT_GE(handle, 0);
    device->InitCont(OnChannelData, nullptr, OnError, &calls);
    device->SetSamplerate(20000, 1, 0);
    EXPECT_EQ(device->GetSamplerate(0), 20000);
    ASSERT_EQ(device->StartDacq(), 0u);
    EXPECT_TRUE(emulated->Sampling());
    ASSERT_EQ(emulated->Step(100), 1u);  // 2000 frames
    // Frames reach the block on a library thread, hence the wait. The comparison is for equality:
    // 2000 frames at 20000 a second are 100 ms of signal, and one frame too many fails as well.
    ASSERT_TRUE(Eventually([&] { return block.AvailFrames(handle, 0) == 2000; }));
    std::vector<uint16_t> frames(64 * 3);
    int32_t read = 0;
    block.ReadFramesUI16(handle, 0, frames.data(), 3, &read);
    ASSERT_EQ(read, 3);
    // The words are interleaved frame by frame: index 70 is frame 70 / 64 = 1, channel 70 % 64 =
    // 6.
    for (uint32_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], emu::EmulatedCard::PatternWord(emulated->Config(), i / 64, i % 64, 64));
    }
    EXPECT_TRUE(Eventually([&] {
        // The lock is taken anew for each poll and dropped between polls, so OnChannelData can get
        // in to count.
        std::lock_guard lock(calls.mutex);
        return calls.channelData > 0;
    }));
    ASSERT_EQ(device->StopDacq(), 0u);
    EXPECT_FALSE(emulated->Sampling());

    // A hardware error reaches the error callback with code 100 + n.
    emulated->RaiseHardwareError(7);
    // The error is raised after StopDacq but before Disconnect, so the error callback must work
    // while the card is connected and not sampling.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(calls.mutex);
        return !calls.errors.empty();
    }));
    EXPECT_EQ(calls.errors[0], std::make_pair(std::string("Hardware Error #7 occured."), 107u));

    device->Disconnect();
    EXPECT_FALSE(device->IsConnected());
    EXPECT_FALSE(emulated->DataEventRegistered());
}

TEST_F(QX_CardDeviceTest, AnswersFromTheCardAndItsDriver)
{
    ASSERT_EQ(device->Connect(CardEntry()), 0u);
    std::string firmware;
    std::string hardware;
    EXPECT_EQ(device->GetVersionInfo(firmware, hardware), 0u);
    EXPECT_EQ(firmware, "2.07");
    EXPECT_EQ(hardware, "9, E");
    DeviceId id;
    EXPECT_EQ(device->GetDeviceId(id), 0u);
    EXPECT_EQ(id.BusType, VEK_PCI_BUS);
    DriverVersion_t versions;
    device->GetVersion(versions, CFirmwareDestination(3));
    // The major number sits above the low 16 bits: 2 * 65536 + 7 = 131079, the same version as the
    // text "2.07".
    EXPECT_EQ(versions.GetVersionInt(0u), 2u * 65536 + 7);

    uint32_t value = 0;
    int32_t exponent = 0;
    EXPECT_EQ(device->GetResolutionPerDigit(0, 0, &value, &exponent), 0u);
    // One digit is 4096000 / 32768 = 125. With the zero at 32768, the lowest code lies 32768
    // digits below it, and 32768 * 125 gives the minimum range of -4096000 checked next.
    EXPECT_EQ(value, 4096000u / 32768);
    EXPECT_EQ(exponent, 6);
    int32_t range = 0;
    EXPECT_EQ(device->GetHardwareMinRange(0, 0, &range, &exponent), 0u);
    EXPECT_EQ(range, -4096000);
    EXPECT_EQ(device->GetNumberOfDataBits(0, 0, &value), 0u);
    EXPECT_EQ(value, 14u);
    EXPECT_EQ(device->GetAdcZero(0, 0, &value), 0u);
    EXPECT_EQ(value, 32768u);
    EXPECT_EQ(device->GetAdcDataFormat(0), 16u);
    EXPECT_EQ(device->GetAnalogGain(), 1000);
    EXPECT_EQ(device->GetMaxSamplingFrequency(&value, 0), 0u);
    EXPECT_EQ(value, 50000u);

    // A refused channel count leaves the layout as it was.
    EXPECT_EQ(device->SetNumberOfChannels(48, 0), 1u);
    uint32_t analog = 0, digital = 0, checksum = 0, timestamp = 0, inBlock = 0;
    ASSERT_EQ(device->GetChannelLayout(&analog, &digital, &checksum, &timestamp, &inBlock, 0), 0u);
    EXPECT_EQ(inBlock, 64u);
    EXPECT_EQ(device->EnableDigitalIn(DigitalDatastreamEnableEnum(2), 0), 0u);  // only 1 enables
    EXPECT_EQ(emulated->Settings().digitalIn, 0u);
    EXPECT_EQ(device->EnableDigitalIn(DigitalDatastreamEnableEnum(1), 0), 0u);
    EXPECT_EQ(emulated->Settings().digitalIn, 1u);

    CHWInfo* info = device->GetHWInfo();
    int32_t n = 0;
    EXPECT_EQ(info->GetNumberOfHWADCChannels(&n), 0u);
    EXPECT_EQ(n, 64);
    EXPECT_EQ(info->GetNumberOfHWDigitalChannels(&n), 0u);
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(info->IsDigitalChannelDedicated());
    EXPECT_EQ(info->GetAvailableSampleRates().size(), 10u);
    EXPECT_EQ(info->GetVoltageRangeInMilliVoltForIndex(2), 819);
    // Index 4 answers -1 in place of a range, so a caller has to test the value.
    EXPECT_EQ(info->GetVoltageRangeInMicroVoltForIndex(4), -1);

    // User memory through the generic read and write.
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(device->WriteGeneric(CFirmwareDestination(2), data, 3), 0u);
    uint8_t back[3] = {};
    EXPECT_EQ(device->ReadGeneric(CFirmwareDestination(2), back, 3), 0u);
    EXPECT_EQ(back[2], 9);
    // Each destination covers 8 addresses, starting at (destination + 20) * 8. Destination 2
    // starts at 176, so address 177 holds the second byte written, 8.
    EXPECT_EQ(emulated->UserMemory((2 + 20) * 8 + 1), 8);
}

}  // namespace
