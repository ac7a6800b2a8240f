// The emulated card driver at the device-file seam: paths, block sizes, the
// segment ring and its pattern, event signalling, user memory guard, pacing
// on the library clock and injected failures.
#include "emulator/pcicard/CardDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "emulator/kdriver/LittleEndian.h"
#include "platform/EventHandles.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::pcicard {
namespace {

using platform::FileHandle;

// Drives emulated cards through device-file controls and compares the replies with the card
// objects and the sample memory. A test adds a card to the installed driver before opening its
// path, since a path to an empty slot is not found. For sampling, the memory description yields
// segment addresses in this process, settings fix rate and frame width, and after the start
// control Step advances stream time, fills segments and sets the registered event. The last test
// lets the card's own pacing do this from a virtual clock.
class CardDriverTest : public ::testing::Test {
protected:
    void SetUp() override { driver = CardDriver::Install(); }
    // Closes the files that came through Open while the fixture still holds the driver.
    void TearDown() override
    {
        for (FileHandle f : opened) {
            platform::CloseDeviceFile(f);
        }
    }
    // Opens a path that is expected to exist and leaves the closing to TearDown. EXPECT is used
    // because a gtest ASSERT cannot appear in a function that returns a value.
    FileHandle Open(const char* path)
    {
        FileHandle f = platform::kInvalidFile;
        EXPECT_EQ(platform::OpenDeviceFile(path, 0, f), 0u) << path;
        opened.push_back(f);
        return f;
    }
    // Returns the status of one control. With out given, it is zeroed at outSize and cut to the
    // returned length on success only; after a failure it keeps its full size.
    uint32_t Control(FileHandle f, uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr,
                     uint32_t outSize = 0)
    {
        if (out) {
            out->assign(outSize, 0);
        }
        uint32_t got = 0;
        const uint32_t status = platform::DeviceIoControl(f, code, in.data(), uint32_t(in.size()),
                                                          out ? out->data() : nullptr, outSize, &got, nullptr);
        if (out && status == 0) {
            out->resize(got);
        }
        return status;
    }
    // Lays out a 64-bit event handle as the register controls take it, low word first: 0xDEAD0000
    // becomes 00 00 AD DE 00 00 00 00.
    static std::vector<uint8_t> Handle(platform::EventHandle h)
    {
        std::vector<uint8_t> b(8);
        le::Put32(b.data(), uint32_t(h));
        le::Put32(b.data() + 4, uint32_t(h >> 32));
        return b;
    }
    // Builds the 20-byte settings block of five 32-bit words. The defaults are values the card
    // accepts, so a test can spoil a single field.
    static std::vector<uint8_t> Settings(uint32_t rate, uint32_t code, uint32_t att = 0, uint32_t dig = 0,
                                         uint32_t one = 1)
    {
        std::vector<uint8_t> b(20);
        const uint32_t words[] = {rate, code, att, dig, one};
        for (int i = 0; i < 5; ++i) {
            le::Put32(b.data() + 4 * i, words[i]);
        }
        return b;
    }

    std::shared_ptr<CardDriver> driver;
    std::vector<FileHandle> opened;
};

TEST_F(CardDriverTest, PathsOpenCardsAndTheirListFiles)
{
    driver->AddCardAt(2);
    struct Case {
        const char* path;
        uint32_t status;
    };
    // Names match in either case, and the slot number must match whole: with only slot 2 filled,
    // 10, 2x and -1 are all not found (status 2).
    const Case cases[] = {{"\\\\.\\QX_CardDevice2", 0},         {"\\\\.\\qx_carddevice2\\LIST", 0},
                          {"\\\\.\\QX_CardDevice0", 2},         {"\\\\.\\QX_CardDevice10", 2},
                          {"\\\\.\\QX_CardDevice2\\Other", 2},  {"\\\\.\\QX_CardDevice", 2},
                          {"\\\\.\\QX_CardDevice2x", 2},        {"\\\\.\\QX_CardDevice-1", 2}};
    for (const Case& c : cases) {
        FileHandle f = platform::kInvalidFile;
        EXPECT_EQ(platform::OpenDeviceFile(c.path, 0, f), c.status) << c.path;
        // These files bypass Open, which expects success, so they are closed here.
        if (f != platform::kInvalidFile) {
            platform::CloseDeviceFile(f);
        }
    }
    // An occupied slot gives null instead of replacing its card.
    EXPECT_EQ(driver->AddCardAt(2), nullptr);
    EXPECT_NE(driver->AddCard(), nullptr);  // slot 0
    EXPECT_NE(driver->Card(0), nullptr);
}

TEST_F(CardDriverTest, ListFileAnswersIdentificationOnly)
{
    CardConfig config;
    config.serialNumber = 0x1234;
    config.channels = 32;
    // Without the signature the four bytes at offset 4 of the card information read "VEK?".
    config.signature = false;
    driver->AddCardAt(0, config);
    FileHandle list = Open("\\\\.\\QX_CardDevice0\\List");
    std::vector<uint8_t> info;
    ASSERT_EQ(Control(list, kIoctlCardInfo, {}, &info, kCardInfoBytes), 0u);
    ASSERT_EQ(info.size(), kCardInfoBytes);
    EXPECT_EQ(std::memcmp(info.data() + 4, "VEK?", 4), 0);
    // The serial number is stored low byte first at offset 12, followed by the channel count at
    // 14.
    EXPECT_EQ(info[12] | (info[13] << 8), 0x1234);
    EXPECT_EQ(info[14], 32);
    std::vector<uint8_t> version;
    ASSERT_EQ(Control(list, kIoctlDriverVersion, {}, &version, kVersionBytes), 0u);
    EXPECT_EQ(version[0] | (version[1] << 8), config.driverMajor);
    EXPECT_EQ(Control(list, kIoctlStartSampling, {}), uint32_t(platform::kErrorInvalidFunction));
    // The block itself is one the card's main file would take, so the refusal comes from the kind
    // of file.
    EXPECT_EQ(Control(list, kIoctlSettings, Settings(1000, 2)), uint32_t(platform::kErrorInvalidFunction));
}

TEST_F(CardDriverTest, BlockSizesAreChecked)
{
    driver->AddCardAt(0);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");
    std::vector<uint8_t> out;
    // A short output buffer and a wrong input size have different statuses: insufficient buffer
    // for the first, invalid parameter for the second.
    EXPECT_EQ(Control(f, kIoctlGetMemoryDescription, {}, &out, kMemoryDescriptionBytes - 1),
              uint32_t(platform::kErrorInsufficientBuffer));
    EXPECT_EQ(Control(f, kIoctlCardInfo, {}, &out, kCardInfoBytes - 1), uint32_t(platform::kErrorInsufficientBuffer));
    // One byte short of the 20-byte settings block.
    EXPECT_EQ(Control(f, kIoctlSettings, std::vector<uint8_t>(19)), uint32_t(platform::kErrorInvalidParameter));
    EXPECT_EQ(Control(f, kIoctlRegisterDataEvent, std::vector<uint8_t>(4)), uint32_t(platform::kErrorInvalidParameter));
    EXPECT_EQ(Control(f, kIoctlDigitalOut, std::vector<uint8_t>(7)), uint32_t(platform::kErrorInvalidParameter));
    EXPECT_EQ(Control(f, kIoctlReadUserMemory, std::vector<uint8_t>(7), &out, 8),
              uint32_t(platform::kErrorInvalidParameter));
    EXPECT_EQ(Control(f, 0x222000, {}), uint32_t(platform::kErrorInvalidFunction));
    // A handle nobody registered, or one already closed, is refused.
    EXPECT_EQ(Control(f, kIoctlRegisterDataEvent, Handle(0)), uint32_t(platform::kErrorInvalidHandle));
    EXPECT_EQ(Control(f, kIoctlRegisterErrorEvent, Handle(0xDEAD0000)), uint32_t(platform::kErrorInvalidHandle));
    // Makes a handle number that was once valid, to show that registration looks at current
    // handles. Zero is what registering returns on failure, as the null event below shows.
    const platform::EventHandle closed = platform::RegisterEventHandle(platform::Event::Create(false, false));
    ASSERT_NE(closed, 0u);
    EXPECT_TRUE(platform::CloseEventHandle(closed));
    EXPECT_FALSE(platform::CloseEventHandle(closed));
    EXPECT_EQ(Control(f, kIoctlRegisterDataEvent, Handle(closed)), uint32_t(platform::kErrorInvalidHandle));
    EXPECT_EQ(platform::RegisterEventHandle(nullptr), 0u);
}

TEST_F(CardDriverTest, SettingsOutsideTheCardAreRefused)
{
    auto card = driver->AddCardAt(0);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");
    // Each block spoils one field: rate below 1 or above 50000, channel code 0 or 8, then the
    // third, fourth and fifth words out of range.
    const std::vector<uint8_t> refused[] = {Settings(0, 6),         Settings(50001, 6),     Settings(1000, 0),
                                            Settings(1000, 8),      Settings(1000, 6, 4),   Settings(1000, 6, 0, 2),
                                            Settings(1000, 6, 0, 0, 0)};
    for (const auto& s : refused) {
        EXPECT_EQ(Control(f, kIoctlSettings, s), uint32_t(platform::kErrorInvalidParameter));
    }
    // Still the rate from before the refused blocks, although several of them carried a valid rate
    // of 1000: a refused block is not applied in part.
    EXPECT_EQ(card->Settings().sampleRate, 50000u);
    ASSERT_EQ(Control(f, kIoctlSettings, Settings(2000, 3, 1, 1)), 0u);
    EXPECT_EQ(card->Settings().channelCode, 3u);
    EXPECT_EQ(card->Settings().digitalIn, 1u);
}

// The ring lies in this process; each 100 ms of sampling fills the next
// segment with the pattern and sets the registered event once.
TEST_F(CardDriverTest, SegmentsFillWithThePatternWhileSampling)
{
    CardConfig config;
    config.segmentCount = 3;
    // Depth is counted in 16-bit words: 1600 hold 400 frames of 4 words.
    config.segmentDepth = 400 * 4;
    // With phase 10 the trigger falls on frames 10, 260 and so on.
    config.triggerEvery = 250;
    config.triggerPhase = 10;
    auto card = driver->AddCardAt(0, config);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");

    std::vector<uint8_t> desc;
    ASSERT_EQ(Control(f, kIoctlGetMemoryDescription, {}, &desc, kMemoryDescriptionBytes), 0u);
    ASSERT_EQ(desc.size(), kMemoryDescriptionBytes);
    EXPECT_EQ(le::Get32(desc.data()), 3u);
    EXPECT_EQ(le::Get32(desc.data() + 4), 1600u);
    // The event rate follows an address table of fixed length, kMaxSegments entries of 8 bytes
    // from offset 8, however many segments are in use.
    EXPECT_EQ(le::Get32(desc.data() + 8 + 8 * kMaxSegments), config.eventRate);
    const uint16_t* segments[3];
    for (int i = 0; i < 3; ++i) {
        // Addresses are stored low word first: segment 1 has its low half at offset 16 and its
        // high half at 20.
        const uint64_t address = le::Get32(desc.data() + 8 + 8 * i) | (uint64_t(le::Get32(desc.data() + 12 + 8 * i)) << 32);
        ASSERT_NE(address, 0u);
        segments[i] = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(address));
    }
    // The table entry after the last segment in use is zero.
    EXPECT_EQ(le::Get32(desc.data() + 8 + 8 * 3), 0u);

    auto event = platform::Event::Create(false, false);
    const platform::EventHandle handle = platform::RegisterEventHandle(event);
    ASSERT_EQ(Control(f, kIoctlRegisterDataEvent, Handle(handle)), 0u);
    ASSERT_EQ(Control(f, kIoctlSettings, Settings(3000, 2)), 0u);  // 300 frames of 4 words

    // Step takes milliseconds and returns the number of segments completed. Time before the start
    // is not saved up, or the first 60 ms step below would complete some.
    EXPECT_EQ(card->Step(500), 0u);  // not sampling
    EXPECT_FALSE(event->IsSet());
    ASSERT_EQ(Control(f, kIoctlStartSampling, {}), 0u);
    EXPECT_EQ(card->Step(60), 0u);
    // 60 + 60 = 120 ms completes one segment and leaves 20 ms towards the next.
    EXPECT_EQ(card->Step(60), 1u);  // 100 ms of stream time passed
    EXPECT_TRUE(event->TryAcquire());
    EXPECT_EQ(card->FramesWritten(), 300u);
    // w / 4 is the frame and w % 4 the word within it; the segment is filled to 1200 of its 1600
    // words.
    for (uint32_t w = 0; w < 300 * 4; ++w) {
        ASSERT_EQ(segments[0][w], EmulatedCard::PatternWord(config, w / 4, w % 4, 4)) << w;
    }
    // The trigger is the low bit of the frame's last word, set in frames 10 and 260 but not in 11.
    EXPECT_EQ(segments[0][10 * 4 + 3] & 1, 1);
    EXPECT_EQ(segments[0][11 * 4 + 3] & 1, 0);
    EXPECT_EQ(segments[0][260 * 4 + 3] & 1, 1);

    // The 20 ms left over and these 280 ms make three more segments: 1, 2 and then 0 again.
    // Segment 0 therefore now begins with frame 900.
    EXPECT_EQ(card->Step(280), 3u);  // wraps to segment 0
    EXPECT_EQ(segments[0][0], EmulatedCard::PatternWord(config, 900, 0, 4));

    // A segment deeper than the ring's depth is cut to whole frames.
    ASSERT_EQ(Control(f, kIoctlSettings, Settings(50000, 4)), 0u);  // 5000 frames of 16 words asked
    // Settings may change while sampling. 5000 frames of 16 words would need 80000 words, but the
    // depth of 1600 holds 100 frames, so the count grows by 100.
    const uint64_t before = card->FramesWritten();
    EXPECT_EQ(card->Step(100), 1u);
    EXPECT_EQ(card->FramesWritten() - before, 100u);

    ASSERT_EQ(Control(f, kIoctlStopSampling, {}), 0u);
    EXPECT_EQ(card->Step(1000), 0u);
    // Release also drops the event registration; the handle itself stays the test's to close.
    ASSERT_EQ(Control(f, kIoctlRelease, {}), 0u);
    EXPECT_FALSE(card->DataEventRegistered());
    platform::CloseEventHandle(handle);
}

TEST_F(CardDriverTest, HardwareErrorsSignalTheErrorEvent)
{
    auto card = driver->AddCardAt(0);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");
    auto event = platform::Event::Create(false, false);
    const platform::EventHandle handle = platform::RegisterEventHandle(event);
    // The event has to be registered before the error is raised in order to be signalled by it.
    ASSERT_EQ(Control(f, kIoctlRegisterErrorEvent, Handle(handle)), 0u);
    card->RaiseHardwareError(7);
    EXPECT_TRUE(event->TryAcquire());
    std::vector<uint8_t> code;
    // The error code stays readable after the event has been consumed.
    ASSERT_EQ(Control(f, kIoctlGetErrorCode, {}, &code, 4), 0u);
    EXPECT_EQ(le::Get32(code.data()), 7u);

    // The given status is returned in place of the normal answer; setting 0 removes the injection.
    card->FailIoControl(kIoctlGetErrorCode, 31);
    EXPECT_EQ(Control(f, kIoctlGetErrorCode, {}, &code, 4), 31u);
    card->FailIoControl(kIoctlGetErrorCode, 0);
    EXPECT_EQ(Control(f, kIoctlGetErrorCode, {}, &code, 4), 0u);
    EXPECT_EQ(card->IoControlLog().back(), kIoctlGetErrorCode);
    platform::CloseEventHandle(handle);
}

TEST_F(CardDriverTest, UserMemoryWritesNeedTheGuard)
{
    auto card = driver->AddCardAt(0);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");
    const uint16_t address = 0x1234;
    // Layout of the write block: address at offset 0, data byte at 2, then the address and data
    // again at 4 and 6, each XORed with its guard constant.
    std::vector<uint8_t> write(8, 0);
    le::Put16(write.data(), address);
    write[2] = 0x42;
    le::Put16(write.data() + 4, uint16_t(address ^ kUserMemoryAddressGuard));
    write[6] = uint8_t(0x42 ^ kUserMemoryDataGuard);
    std::vector<uint8_t> out;
    ASSERT_EQ(Control(f, kIoctlWriteUserMemory, write, &out, 8), 0u);
    EXPECT_EQ(card->UserMemory(address), 0x42);

    std::vector<uint8_t> bad = write;
    bad[2] = 0x43;  // data no longer matches its guard
    EXPECT_EQ(Control(f, kIoctlWriteUserMemory, bad, &out, 8), uint32_t(platform::kErrorInvalidParameter));
    // The refused write left the earlier byte in place.
    EXPECT_EQ(card->UserMemory(address), 0x42);

    // A read carries only the address, with no guard values, and the byte comes back at offset 2.
    std::vector<uint8_t> read(8, 0);
    le::Put16(read.data(), address);
    ASSERT_EQ(Control(f, kIoctlReadUserMemory, read, &out, 8), 0u);
    EXPECT_EQ(out[2], 0x42);
}

TEST_F(CardDriverTest, PacingFollowsTheLibraryClock)
{
    // The virtual clock is in place before pacing starts, so the card's timing depends on Advance
    // and not on real time.
    platform::ScopedTestClock clock(false);
    auto card = driver->AddCardAt(0);
    FileHandle f = Open("\\\\.\\QX_CardDevice0");
    // 1000 frames a second give 100 frames in each 100 ms segment, so three segments make the 300
    // frames checked at the end.
    ASSERT_EQ(Control(f, kIoctlSettings, Settings(1000, 1)), 0u);
    ASSERT_EQ(Control(f, kIoctlStartSampling, {}), 0u);
    ASSERT_TRUE(card->StartPacing());
    const platform::Millis start = platform::NowMs();
    // Virtual time in 10 ms steps; the pacer sees each within a real millisecond or so.
    for (int step = 0; step < 5000 && card->SegmentsWritten() < 3; ++step) {
        // The limit of 5000 steps, 50 seconds of virtual time, ends the loop even if the card
        // produces no segments.
        clock->Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(card->SegmentsWritten(), 3u);
    // Three segments cannot be complete before 300 ms of virtual time have passed.
    EXPECT_GE(platform::NowMs() - start, 300);
    // Pacing stops before the frame count is read, so the count no longer changes.
    card->StopPacing();
    EXPECT_EQ(card->FramesWritten(), 300u);
}

}  // namespace
}  // namespace vek::emulator::pcicard
