// The native factory's own frame: the caller's prefix on every text, the
// context handed back to both callbacks, no exception out of an update or a
// compare whatever fails, and its device family.
#include <gtest/gtest.h>

#include "core/list/VekUsbList.h"
#include "emulator/flash/FlashDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "firmware/TempDir.h"
#include "firmware/VekUsbFactory.h"
#include "platform/Clock.h"

namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Passed as the context pointer. The callbacks cast it back to this type, so any other pointer
// would be undefined behaviour.
struct Seen {
    std::vector<std::string> texts;
    std::vector<int32_t> percents;
};

void OnText(void* context, const char* text) { static_cast<Seen*>(context)->texts.push_back(text); }
void OnPercent(void* context, int32_t percent) { static_cast<Seen*>(context)->percents.push_back(percent); }

class NativeFactory : public ::testing::Test {
protected:
    // Plugs an emulated device with one destination and keeps its list entry in the fixture,
    // because the list itself is gone when SetUp returns.
    void SetUp() override
    {
        vek::emulator::flash::FlashDestination d;
        d.code = 0;
        d.name = "DSP";
        d.version = 0x00010002;
        d.imageVersion = 0x00010003;
        flash.AddDestination(d);
        ASSERT_TRUE(machine.Plug(flash.DevicePtr()));
        CVekUsbList list(VEK_DEVICE_USB, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(list.GetNumberOfDevices(), 1u);
        entry = list.GetUsbListEntry(0);
    }

    // Declared first, so the test clock is in place before the other members are built and
    // outlives them.
    vek::platform::ScopedTestClock clock;
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::flash::FlashDevice flash;
    vek::firmware::test::TempDir files;
    CVekUsbListEntry entry;
    CVekUsbFactory factory;
};

TEST_F(NativeFactory, EveryTextCarriesThePrefixAndBothCallbacksGetTheContext)
{
    EXPECT_EQ(factory.GetDeviceEnum(), VEK_DEVICE_USB);
    const std::string path = files.Write("image.bin", std::vector<uint8_t>(700, 0x42));
    Seen seen;
    EXPECT_TRUE(factory.UpdateFirmware(path, entry, CFirmwareDestination::DSP, OnText, OnPercent, &seen, "[DSP] ",
                                       false, 0xFFFFFFFF));
    ASSERT_EQ(seen.texts.size(), 2u + 10u + 1u);
    // rfind with start position 0 can match only at the very beginning, so this is a starts-with
    // check.
    for (const auto& t : seen.texts)
        EXPECT_EQ(t.rfind("[DSP] ", 0), 0u) << t;
    EXPECT_EQ(seen.texts.back(), "[DSP] Upgrade finished");
    // Matches steps of 256 bytes over 700, rounded down: 256 * 100 / 700 is 36 and 512 * 100 / 700
    // is 73.
    EXPECT_EQ(seen.percents, (std::vector<int32_t>{0, 36, 73, 100}));

    // The compare does not use the prefix.
    flash.SetFlash(0, 0, std::vector<uint8_t>(700, 0x42));
    // The marker reads 1.03, equal to the imageVersion 0x00010003 from SetUp. The contents still
    // differ, as the file starts with '(' and the flash holds 0x42.
    const std::string versioned = files.Write("v.bin", std::vector<uint8_t>{'(', '>', ')', '1', '.', '0', '3', '('});
    Seen compared;
    std::string errors, protocol;
    EXPECT_FALSE(factory.CompareFirmware(versioned, entry, CFirmwareDestination::DSP, OnText, OnPercent, &compared,
                                         "[DSP] ", 0xFFFFFFFF, errors, protocol));
    ASSERT_EQ(compared.texts.size(), 1u);
    EXPECT_EQ(compared.texts[0].rfind("Memory differs", 0), 0u);
}

TEST_F(NativeFactory, NoExceptionLeavesAnUpdateOrACompareWhenEveryRequestFails)
{
    // With exceptions enabled a failing request may throw inside the factory; both entry points
    // must turn that into a false result.
    factory.EnableExceptions(true);
    flash.Device().GetFirmware().Script(RequestKey::Out(0x50), {Answer::Stall(0xA0100001)});
    flash.Device().GetFirmware().Script(RequestKey::In(0x43), {Answer::Stall(0xA0100001)});
    const std::string raw = files.Write("image.bin", std::vector<uint8_t>(300, 1));
    // A valid file: its bytes add up to 0x0E and the checksum is F2, so the failure must come from
    // the device and not from parsing.
    const std::string hex = files.Write("image.hex", std::string(":0400000001020304F2\n:00000001FF\n"));
    // Starts as true so that the first EXPECT_FALSE depends on the value the call returned.
    bool result = true;
    EXPECT_NO_THROW(result = factory.UpdateFirmware(raw, entry, CFirmwareDestination::DSP, nullptr, nullptr, nullptr,
                                                    "", false, 0xFFFFFFFF));
    EXPECT_FALSE(result);
    EXPECT_NO_THROW(result = factory.UpdateFirmware(hex, entry, CFirmwareDestination::DSP, nullptr, nullptr, nullptr,
                                                    "", false, 0xFFFFFFFF));
    EXPECT_FALSE(result);
    std::string errors, protocol;
    EXPECT_NO_THROW(result = factory.CompareFirmware(raw, entry, CFirmwareDestination::DSP, nullptr, nullptr, nullptr,
                                                     "", 0xFFFFFFFF, errors, protocol));
    EXPECT_FALSE(result);
    // The caller still gets the reason as text, though no exception reaches it.
    EXPECT_EQ(errors, "Could not get firmware version from device\n");
    // The failed calls must not leave the factory connected.
    EXPECT_FALSE(factory.IsConnected());
}

}  // namespace
