// The card's driver access layer against the emulated card driver: listing,
// opening by serial, initialisation failures, acquisition of the emulated
// pattern through the acquisition context, trigger windows across segments,
// the segment bound, hardware errors, settings and user memory.
#include "acquisition/pcicard/PciCard.h"
#include "acquisition/pcicard/PciCardQueries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/pcicard/CardDriver.h"
#include "platform/Clock.h"

namespace vek::acquisition::pcicard {
namespace {

namespace emu = vek::emulator::pcicard;

// Drives the card layer from opening to closing against an emulated driver and compares return
// codes, stored settings and delivered samples with what the emulated card holds. The fixture
// installs the driver, creates a card record and points its callbacks at a Probe, which collects
// errors, raw words and channel notifications under one mutex. Tests plug a card, open it, change
// settings or force a request to fail, and then look at the record, the card and the probe.
// Acquisition tests advance the card segment by segment and wait for the library threads before
// they compare data.
struct Delivery {
    std::vector<uint16_t> words;
};

// Records what the card layer hands to the user callbacks (library threads).
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, uint32_t>> errors;
    std::vector<Delivery> raw;
    int notifications = 0;

    // Static, so that it fits a plain callback pointer; the probe itself travels in the user
    // pointer given at registration.
    static void OnError(void* user, const char* text, uint32_t code)
    {
        auto* p = static_cast<Probe*>(user);
        std::lock_guard lock(p->mutex);
        p->errors.emplace_back(text, code);
        p->changed.notify_all();
    }
    static void OnRaw(void* user, const uint8_t* data, uint32_t length)
    {
        auto* p = static_cast<Probe*>(user);
        std::lock_guard lock(p->mutex);
        const auto* words = reinterpret_cast<const uint16_t*>(data);
        // The length counts bytes and the samples are 16 bits wide, so 320000 bytes become 160000
        // words. The words are copied, so later checks do not depend on the callback's buffer.
        p->raw.push_back({std::vector<uint16_t>(words, words + length / 2)});
        p->changed.notify_all();
    }
    static void OnChannel(void* user, int32_t, int32_t, int32_t)
    {
        auto* p = static_cast<Probe*>(user);
        std::lock_guard lock(p->mutex);
        ++p->notifications;
        p->changed.notify_all();
    }
    // Waits for a library thread; the real-time bound only ends a failing test.
    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(*this); });
    }
    // Returns a copy taken under the lock, so the caller can inspect it while library threads go
    // on adding errors.
    std::vector<std::pair<std::string, uint32_t>> Errors()
    {
        std::lock_guard lock(mutex);
        return errors;
    }
};

class PciCardTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The emulated driver has to be in place before a test opens the record.
        driver = emu::CardDriver::Install();
        card = PciCard_Create(nullptr);
        ASSERT_NE(card, nullptr);
        // No channel callback is registered here; the test that needs channel blocks registers all
        // its callbacks again.
        VekUsb_dacq_SetCallbacks(card->context, &probe, nullptr, &Probe::OnRaw, &Probe::OnError);
    }
    void TearDown() override
    {
        // The record goes first, while the driver it may still have open exists; a test may
        // therefore end with the card open.
        PciCard_Destroy(card);
        driver.reset();
    }
    std::shared_ptr<emu::EmulatedCard> Plug(const emu::CardConfig& config = {}, uint32_t slot = 0)
    {
        return driver->AddCardAt(slot, config);
    }
    // Runs one 100 ms segment (of a run started once) and waits until the
    // data thread has read it and `expectRaw` deliveries arrived.
    void StepSegment(emu::EmulatedCard& emulated, size_t expectRaw)
    {
        ASSERT_EQ(emulated.Step(100), 1u);
        // The record's segment index runs from 1 to the segment count and then wraps. With 8
        // segments, the eighth step expects 8 and the ninth expects 1 again.
        const uint32_t index = stepped++ % emulated.Config().segmentCount + 1;
        // The deadline uses the real steady clock, because the wait is for a real thread and not
        // for emulated time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (card->segmentIndex != index && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The loop also ends on timeout, so the index is checked again. A failed assertion here
        // leaves only this helper, not the calling test.
        ASSERT_EQ(card->segmentIndex, index);
        // This is a lower bound. Surplus deliveries pass unnoticed, so a test that cares about
        // them must compare the exact count itself.
        ASSERT_TRUE(probe.WaitFor([&](Probe& p) { return p.raw.size() >= expectRaw; }));
    }

    platform::ScopedTestClock clock;
    std::shared_ptr<emu::CardDriver> driver;
    PciCardRecord* card = nullptr;
    Probe probe;
    // Counts the steps of the whole test and is not reset by StartSampling, so a second run within
    // one test would put the expected segment index out of step.
    uint32_t stepped = 0;
};

class PciCardTest : public PciCardTestBase {};

TEST_F(PciCardTest, EnumerationListsSignedCardsWithTheirTexts)
{
    emu::CardConfig a;
    a.serialNumber = 4711;
    a.hardwareRevision = 4;
    // The two bytes differ so that the letter shows which one is used: the low byte 2 gives C,
    // while the high byte 1 would give B.
    a.revision = 0x0102;
    emu::CardConfig unsigned_;
    unsigned_.signature = false;
    emu::CardConfig b;
    b.serialNumber = 12;
    b.hardwareRevision = 2;
    Plug(a, 0);
    Plug(unsigned_, 1);
    Plug(b, 3);

    PciCardEntry entries[kMaxCards];
    ASSERT_EQ(PciCard_EnumerateCards(entries, kMaxCards), 2u);
    EXPECT_STREQ(entries[0].description, "Serial Number: 4711, Revision: E");
    EXPECT_STREQ(entries[0].serialNumber, "4711");
    EXPECT_STREQ(entries[0].devicePath, "\\\\.\\QX_CardDevice0");
    EXPECT_EQ(entries[0].revisionLetter, 'C');
    EXPECT_EQ(entries[0].hardwareRevisionLetter, 'E');
    EXPECT_EQ(entries[0].vendorId, a.vendorId);
    EXPECT_EQ(entries[0].productId, a.productId);
    EXPECT_STREQ(entries[1].devicePath, "\\\\.\\QX_CardDevice3");
    EXPECT_STREQ(entries[1].description, "Serial Number: 12, Revision: C");
    // The card number is the slot, 3, and not the position in the result, 1.
    EXPECT_EQ(entries[1].cardNumber, 3u);

    // The capacity bounds what is written.
    EXPECT_EQ(PciCard_EnumerateCards(entries, 1), 1u);
}

TEST_F(PciCardTest, OpenBySerialNumberPicksTheMatchingCard)
{
    emu::CardConfig first;
    first.serialNumber = 5;
    emu::CardConfig second;
    second.serialNumber = 6;
    auto c0 = Plug(first, 0);
    auto c1 = Plug(second, 1);

    // An unknown serial returns 1 and leaves the record closed. It raises no error callback
    // either, as the empty error list at the end of the test confirms.
    EXPECT_EQ(PciCard_OpenBySerialNumber(card, "7"), 1u);
    EXPECT_FALSE(PciCard_IsOpen(card));

    ASSERT_EQ(PciCard_OpenBySerialNumber(card, "6"), 0u);
    EXPECT_TRUE(PciCard_IsOpen(card));
    // The registered data event tells from the driver's side which of the two cards was really
    // opened.
    EXPECT_TRUE(c1->DataEventRegistered());
    EXPECT_FALSE(c0->DataEventRegistered());
    EXPECT_STREQ(card->deviceName, "\\\\.\\QX_CardDevice1");

    // An empty serial opens the record's device name.
    ASSERT_TRUE(PciCard_Close(card));
    EXPECT_FALSE(c1->DataEventRegistered());
    // The previous open left the path of card 1 in the record, so card 0 is written in to prove
    // that this field decides.
    std::snprintf(card->deviceName, sizeof card->deviceName, "\\\\.\\QX_CardDevice0");
    ASSERT_EQ(PciCard_OpenBySerialNumber(card, ""), 0u);
    EXPECT_TRUE(c0->DataEventRegistered());
    EXPECT_TRUE(probe.Errors().empty());
}

TEST_F(PciCardTest, InitialisationFailuresReportTheirTextAndCode)
{
    struct Case {
        const char* name;
        // The segment, depth and rate values take effect only together with badDescription; rows
        // that fail a request leave them at 0.
        uint32_t failIoctl;  // 0: none
        bool badDescription;
        uint32_t segments, depth, rate;
        uint32_t code;
        const char* text;
    };
    // Rows follow the order of the returned codes. The count of 9 has a plausible depth and rate
    // and fails because the emulated card has only 8 segments.
    const Case cases[] = {
        {"memory description", kIoctlGetMemoryDescription, false, 0, 0, 0, 1, "Failed to get MemInit structure."},
        {"no segments", 0, true, 0, 100, 10, 2, "Error in MemInit structure. Was another driver already installed?"},
        {"no depth", 0, true, 4, 0, 10, 2, "Error in MemInit structure. Was another driver already installed?"},
        {"no rate", 0, true, 4, 100, 0, 2, "Error in MemInit structure. Was another driver already installed?"},
        {"count beyond table", 0, true, 201, 100, 10, 2,
         "Error in MemInit structure. Was another driver already installed?"},
        {"count beyond addresses", 0, true, 9, 100, 10, 2,
         "Error in MemInit structure. Was another driver already installed?"},
        {"data event", kIoctlRegisterDataEvent, false, 0, 0, 0, 4, "Failed to register DataAvailable event."},
        {"error event", kIoctlRegisterErrorEvent, false, 0, 0, 0, 6, "Failed to register HardwareError event."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh card for each row keeps a forced failure or an overridden description from
        // leaking into the next row.
        driver->RemoveCard(0);
        auto emulated = Plug();  // 8 segments
        if (c.failIoctl != 0) {
            emulated->FailIoControl(c.failIoctl, 31);
        }
        if (c.badDescription) {
            emulated->OverrideMemoryDescription(c.segments, c.depth, c.rate);
        }
        probe.errors.clear();
        EXPECT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), c.code);
        ASSERT_FALSE(probe.Errors().empty());
        // Two codes are in play: Open returns the step that failed, such as 4 for the data event,
        // while the callback receives 2 in all these cases.
        EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string(c.text), 2u));
        // Nothing of a failed open stays behind.
        EXPECT_FALSE(PciCard_IsOpen(card));
        // The event rows fail after the device has been opened, so the handle must be given back
        // on that path too.
        EXPECT_EQ(card->device, platform::kInvalidFile);
        EXPECT_FALSE(emulated->DataEventRegistered());
    }

    probe.errors.clear();
    // Slot 5 holds no card, so the device itself cannot be opened and the result is 7.
    EXPECT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice5"), 7u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Could not load driver."), 2u));
}

TEST_F(PciCardTest, DriverVersionAndAdcBitsFromTheCard)
{
    struct Case {
        bool signature;
        uint16_t hardwareRevision;
        bool failVersion;
        uint32_t bits, major, minor;
    };
    // 16 bits need both a signature and a high enough hardware revision: signed with 4 gives 16,
    // signed with 3 gives 12, and unsigned with 4 gives 12. The last row also makes the version
    // request fail, which falls back to version 1.0.
    const Case cases[] = {{true, 4, false, 16, 2, 7}, {true, 3, false, 12, 2, 7}, {false, 4, true, 12, 1, 0}};
    for (const Case& c : cases) {
        driver->RemoveCard(0);
        emu::CardConfig config;
        config.signature = c.signature;
        config.hardwareRevision = c.hardwareRevision;
        auto emulated = Plug(config);
        if (c.failVersion) {
            emulated->FailIoControl(kIoctlDriverVersion, 31);
        }
        probe.errors.clear();
        // A failed version request is reported but does not stop the open. From the second row on,
        // the record is still open from the row before, and Open closes it first.
        ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
        EXPECT_EQ(card->adcBits, c.bits);
        EXPECT_EQ(card->driverMajor, c.major);
        EXPECT_EQ(card->driverMinor, c.minor);
        EXPECT_EQ(PciCard_CardChannels(card), 64u);
        if (c.failVersion) {
            EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Unsupported driver version, contact VEK."), 2u));
        }
    }
}

// At 25000 Hz and 64 channels a segment holds 2500 frames; the pattern of
// the card arrives through the raw callback and the channel blocks.
TEST_F(PciCardTest, AcquiresTheEmulatedPatternThroughTheContext)
{
    auto emulated = Plug();
    ASSERT_EQ(VekUsb_dacq_Init(card->context, 64), 0u);
    int32_t handle = -1;
    ASSERT_EQ(VekUsb_dacq_AddBlock(card->context, &handle, 10000, 1000, 2, 2), 0u);
    ASSERT_EQ(VekUsb_dacq_AddChannel(card->context, handle, 0, 0, 0, 64), 0u);
    // Registers the callbacks again, now with the channel callback, before the card is opened and
    // its threads can deliver anything.
    VekUsb_dacq_SetCallbacks(card->context, &probe, &Probe::OnChannel, &Probe::OnRaw, &Probe::OnError);

    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    // Steps are 100 ms long, so 25000 Hz gives 2500 frames, and with 64 channels 160000 words per
    // segment.
    ASSERT_EQ(PciCard_SetSampleRate(card, 25000), 0u);
    ASSERT_EQ(PciCard_StartSampling(card), 0u);
    EXPECT_TRUE(emulated->Sampling());
    StepSegment(*emulated, 1);
    StepSegment(*emulated, 2);

    // Channel notifications are counted separately from raw deliveries, so having both raw
    // segments does not yet prove that one has arrived.
    ASSERT_TRUE(probe.WaitFor([](Probe& p) { return p.notifications > 0; }));
    for (size_t s = 0; s < 2; ++s) {
        const auto& words = probe.raw[s].words;
        ASSERT_EQ(words.size(), 160000u);
        // The stride of 997 shares no factor with 64, so the samples move through the channels
        // instead of staying on one. For example, i = 997 is frame 15, channel 37.
        for (size_t i = 0; i < words.size(); i += 997) {
            EXPECT_EQ(words[i], emu::EmulatedCard::PatternWord(emulated->Config(), s * 2500 + i / 64, uint32_t(i % 64), 64));
        }
    }
    // Two segments of 2500 frames make 5000. The count is read again at each wake-up of the probe,
    // since the block may fill after the raw callback.
    ASSERT_TRUE(probe.WaitFor([&](Probe&) { return VekUsb_dacq_AvailFrames(card->context, handle, 0) == 5000; }));
    std::vector<uint16_t> frames(64 * 2);
    uint32_t read = 0;
    ASSERT_EQ(VekUsb_dacq_ReadFrames(card->context, handle, 0, reinterpret_cast<uint8_t*>(frames.data()), 2, 2, &read), 0u);
    ASSERT_EQ(read, 2u);
    // The read returns the oldest frames first, so these two are frames 0 and 1 of the run.
    for (uint32_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], emu::EmulatedCard::PatternWord(emulated->Config(), i / 64, i % 64, 64));
    }

    ASSERT_EQ(PciCard_StopSampling(card), 0u);
    EXPECT_FALSE(emulated->Sampling());
    EXPECT_TRUE(probe.Errors().empty());
}

// A segment never reads beyond the driver's segment depth, however the
// sample rate and channel count are set.
TEST_F(PciCardTest, SegmentReadIsBoundedByTheSegmentDepth)
{
    emu::CardConfig config;
    config.segmentDepth = 1000;
    auto emulated = Plug(config);
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    ASSERT_EQ(PciCard_StartSampling(card), 0u);  // 50000 Hz, 64 channels: 320000 words asked
    StepSegment(*emulated, 1);
    // The depth counts words: 1000 / 64 leaves 15 whole frames, or 960 words. The remaining 40
    // words are dropped rather than delivered as a partial frame.
    EXPECT_EQ(probe.raw[0].words.size(), 15u * 64);
}

// Trigger frames at 1500 and 5500 (every 4000), 1000 frames per segment,
// period 1000: each window starts at its trigger frame and runs on across the
// segment border.
TEST_F(PciCardTest, TriggerWindowsRunAcrossSegmentBorders)
{
    emu::CardConfig config;
    config.triggerEvery = 4000;
    config.triggerPhase = 1500;
    auto emulated = Plug(config);
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    ASSERT_EQ(PciCard_SetSampleRate(card, 10000), 0u);
    PciCard_SetTriggerPeriod(card, 1000);
    ASSERT_EQ(PciCard_SetTriggerMaskValue(card, 1, 1), 0u);
    // Setting a trigger mask also switches the digital input on, without a separate call.
    EXPECT_EQ(emulated->Settings().digitalIn, 1u);
    ASSERT_EQ(PciCard_StartSampling(card), 0u);

    // Total deliveries after each segment. Segment 1 (frames 1000 to 1999) holds the trigger at
    // 1500 and segment 2 the rest of its window; segments 5 and 6 do the same for 5500. The others
    // add nothing, and the next trigger, at 9500, lies beyond the eight segments.
    const size_t expectedAfter[] = {0, 1, 2, 2, 2, 3, 4, 4};
    for (size_t s = 0; s < std::size(expectedAfter); ++s) {
        StepSegment(*emulated, expectedAfter[s]);
    }
    // The last segments delivered nothing: stop and see nothing more came.
    ASSERT_TRUE(PciCard_Close(card));
    ASSERT_EQ(probe.raw.size(), 4u);
    // A window of 1000 frames is split at the border into two deliveries of 500: 1500 to 1999 and
    // 2000 to 2499, then 5500 to 5999 and 6000 to 6499.
    const uint64_t firstFrames[] = {1500, 2000, 5500, 6000};
    for (size_t d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        const auto& words = probe.raw[d].words;
        ASSERT_EQ(words.size(), 500u * 64);
        EXPECT_EQ(words[0], emu::EmulatedCard::PatternWord(config, firstFrames[d], 0, 64));
        // Checking the last word as well as the first shows that the delivery has no gap or shift:
        // frame 499, channel 63 is index 31999.
        EXPECT_EQ(words[64 * 499 + 63], emu::EmulatedCard::PatternWord(config, firstFrames[d] + 499, 63, 64));
    }
    // With the digital input on, the last of the 64 words carries the digital bits, and bit 0 is
    // set in the trigger frame.
    EXPECT_EQ(probe.raw[0].words[63] & 1, 1);
}

TEST_F(PciCardTest, HardwareErrorsReachTheErrorCallback)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    struct Case {
        uint32_t hardware;
        bool failQuery;
        const char* text;
        uint32_t code;
    };
    // The reported code is 100 plus the hardware error, so 7 gives 107, and error 2 has its own
    // text. If the query fails, the number 9 is never learned and plain 100 is reported.
    const Case cases[] = {{7, false, "Hardware Error #7 occured.", 107},
                          {2, false, "Hardware initialization failed.", 102},
                          {9, true, "Failed to get Error Code on Hardware Error.", 100}};
    size_t seen = 0;
    for (const Case& c : cases) {
        // Must be set before the error is raised, because the error thread queries the code as
        // soon as it is woken. A value of 0 forces no failure.
        emulated->FailIoControl(kIoctlGetErrorCode, c.failQuery ? 31 : 0);
        emulated->RaiseHardwareError(c.hardware);
        // The report comes from another thread, so the test waits until the list has grown past
        // the errors already checked.
        ASSERT_TRUE(probe.WaitFor([&](Probe& p) { return p.errors.size() > seen; }));
        EXPECT_EQ(probe.Errors()[seen], std::make_pair(std::string(c.text), c.code));
        ++seen;
    }
}

TEST_F(PciCardTest, ChannelCountIsStoredOnlyOnceAccepted)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);

    // The count is stored as a power of two, so 64 is code 6 and 32 is code 5. No code stands for
    // 48, and both stored values must stay as they were.
    EXPECT_EQ(PciCard_SetChannelCount(card, 48), 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Requested channel number is not supported."), 4u));
    EXPECT_EQ(card->settings[kSettingChannelCode], 6u);
    EXPECT_EQ(card->channelCount, 64u);

    probe.errors.clear();
    EXPECT_EQ(PciCard_SetChannelCount(card, 256), 1u);  // more than the card has
    // Unlike 48, a count of 256 is a power of two, but it is refused with the return value alone
    // and no callback.
    EXPECT_TRUE(probe.Errors().empty());

    ASSERT_EQ(PciCard_SetChannelCount(card, 32), 0u);
    EXPECT_EQ(emulated->Settings().channelCode, 5u);
    EXPECT_EQ(card->channelCount, 32u);

    // Here 16 is a valid count and the driver request itself fails, so code 5 and the count of 32
    // from the last accepted call must remain.
    emulated->FailIoControl(kIoctlSettings, 31);
    EXPECT_EQ(PciCard_SetChannelCount(card, 16), 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Failed to set channel number."), 3u));
    EXPECT_EQ(card->settings[kSettingChannelCode], 5u);
    EXPECT_EQ(card->channelCount, 32u);
}

TEST_F(PciCardTest, RefusedSettingsKeepTheAcceptedWords)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    ASSERT_EQ(PciCard_SetSampleRate(card, 20000), 0u);
    ASSERT_EQ(PciCard_SetAttenuation(card, 2), 0u);
    ASSERT_EQ(PciCard_EnableDigitalIn(card, true), 0u);
    // Taken from the driver's side, this shows that later setters send the earlier values along:
    // the rate is still 20000 after the attenuation and digital input calls.
    const emu::CardSettings accepted = emulated->Settings();
    EXPECT_EQ(accepted.sampleRate, 20000u);
    EXPECT_EQ(accepted.attenuation, 2u);
    EXPECT_EQ(accepted.digitalIn, 1u);
    EXPECT_EQ(accepted.fixedOne, 1u);

    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers and one loop can
        // run different setters.
        uint32_t (*set)(PciCardRecord*);
        uint32_t word;
        uint32_t kept;
        const char* text;
    };
    const Case cases[] = {
        {[](PciCardRecord* c) { return PciCard_SetSampleRate(c, 60000); }, kSettingSampleRate, 20000,
         "Failed to set sampling rate."},
        {[](PciCardRecord* c) { return PciCard_SetAttenuation(c, 9); }, kSettingAttenuation, 2,
         "Failed to set Attenuation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(card), 1u);
        EXPECT_EQ(card->settings[c.word], c.kept);
        EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string(c.text), 3u));
    }
    // A boolean has no value out of range, so the refusal has to be forced. The stored word stays
    // 1 although false was asked for.
    emulated->FailIoControl(kIoctlSettings, 31);
    EXPECT_EQ(PciCard_EnableDigitalIn(card, false), 1u);
    EXPECT_EQ(card->settings[kSettingDigitalIn], 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Failed to set DigIf"), 3u));
}

TEST_F(PciCardTest, StartAndStopFailuresAreReturned)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    emulated->FailIoControl(kIoctlStartSampling, 31);
    EXPECT_EQ(PciCard_StartSampling(card), 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Failed to start sampling."), 1u));
    emulated->FailIoControl(kIoctlStopSampling, 31);
    // The start failed before, yet the stop still sends its request, which is why the forced
    // failure shows up here.
    EXPECT_EQ(PciCard_StopSampling(card), 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Failed to stop sampling."), 1u));
}

TEST_F(PciCardTest, DigitalOutputAndUserMemory)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    ASSERT_EQ(PciCard_SetDigitalOut(card, 0xBEEF, 250), 0u);
    EXPECT_EQ(emulated->DigitalOutValue(), 0xBEEF);
    EXPECT_EQ(emulated->DigitalOutPulse(), 250u);

    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The address is (3 + 20) * 8 = 184, so the block fills bytes 184 to 191. The surplus bytes
    // are cut without an error, and byte 192 keeps its 0xFF.
    ASSERT_EQ(PciCard_WriteMemory(card, 3, data, 10), 0u);  // cut to 8
    EXPECT_EQ(emulated->UserMemory((3 + 20) * 8), 1);
    EXPECT_EQ(emulated->UserMemory((3 + 20) * 8 + 7), 8);
    EXPECT_EQ(emulated->UserMemory((3 + 20) * 8 + 8), 0xFF);
    uint8_t back[8] = {};
    ASSERT_EQ(PciCard_ReadMemory(card, 3, back, 8), 0u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(data, data + 8));

    // Blocks beyond the 16-bit address range are refused without a request.
    EXPECT_EQ(PciCard_ReadMemory(card, kUserMemoryBlocks, back, 1), 1u);
    EXPECT_EQ(PciCard_WriteMemory(card, kUserMemoryBlocks, data, 1), 1u);
    // The last block in range must still be readable, which pins the limit from both sides.
    ASSERT_EQ(PciCard_ReadMemory(card, kUserMemoryBlocks - 1, back, 8), 0u);

    emulated->FailIoControl(kIoctlReadUserMemory, 31);
    EXPECT_EQ(PciCard_ReadMemory(card, 3, back, 1), 1u);
    emulated->FailIoControl(kIoctlDigitalOut, 31);
    EXPECT_EQ(PciCard_SetDigitalOut(card, 1, 1), 1u);
    EXPECT_EQ(probe.Errors().back(), std::make_pair(std::string("Failed to set digital output value."), 2u));
}

TEST_F(PciCardTest, CloseReleasesTheDriverAndEndsTheThreads)
{
    auto emulated = Plug();
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    EXPECT_TRUE(card->dataThread.Running());
    EXPECT_TRUE(card->bufferThread.Running());
    EXPECT_TRUE(card->hardwareErrorThread.Running());
    ASSERT_TRUE(PciCard_Close(card));
    // Close must have ended the three threads by the time it returns, so no waiting is needed
    // here.
    EXPECT_FALSE(card->dataThread.Running());
    EXPECT_FALSE(card->bufferThread.Running());
    EXPECT_FALSE(card->hardwareErrorThread.Running());
    EXPECT_FALSE(PciCard_IsOpen(card));
    EXPECT_FALSE(emulated->DataEventRegistered());
    // The release must be the last request the card sees; one sent after it would appear at the
    // end of this log.
    EXPECT_EQ(emulated->IoControlLog().back(), kIoctlRelease);
    // A second close and a reopen are both fine.
    EXPECT_TRUE(PciCard_Close(card));
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    // Opening an open record closes it first.
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
    EXPECT_TRUE(emulated->DataEventRegistered());
}

TEST(PciCardTables, RangesAndRates)
{
    EXPECT_EQ(PciCard_InputRangeMicroVolt(0), 4096000);
    EXPECT_EQ(PciCard_InputRangeMicroVolt(3), 409600);
    // The range table ends at index 3 and the rate table at index 9; an index past the end gives
    // -1 instead of a value.
    EXPECT_EQ(PciCard_InputRangeMicroVolt(4), -1);
    EXPECT_EQ(PciCard_SampleRateForIndex(0), 50000);
    EXPECT_EQ(PciCard_SampleRateForIndex(9), 1000);
    EXPECT_EQ(PciCard_SampleRateForIndex(10), -1);
}

class PciCardQueriesTest : public PciCardTestBase {};

TEST_F(PciCardQueriesTest, VersionsAndIdentityFromTheDriverAndTheCard)
{
    emu::CardConfig config;
    config.driverMajor = 3;
    config.driverMinor = 4;
    config.revision = 12;
    config.hardwareRevision = 5;
    auto emulated = Plug(config);
    ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);

    DriverVersion_t list;
    // The list starts with a foreign entry, so a count of 1 afterwards shows that GetVersion
    // replaces the contents instead of appending.
    list.AddEntry(1, 1, CFirmwareDestination(5), "old", "x");
    PciCard_GetVersion(card, list);
    ASSERT_EQ(list.GetNumEntries(), 1u);
    // The major version sits in the upper 16 bits: 3 * 65536 + 4 = 196612.
    EXPECT_EQ(list.GetVersionInt(0u), 3u * 65536 + 4);
    EXPECT_EQ(list.GetDestinationName(0u), "QX_Card");
    EXPECT_EQ(list.GetStatus(0u), 0u);

    std::string firmware;
    std::string hardware = "untouched";
    EXPECT_EQ(PciCard_GetVersionInfo(card, firmware, hardware), 0u);
    // The minor version is padded to two digits, so 4 reads as 04. The hardware text joins the
    // decimal revision with the letter for hardware revision 5, counted from A.
    EXPECT_EQ(firmware, "3.04");
    EXPECT_EQ(hardware, "12, F");
    const DeviceId id = PciCard_GetDeviceId(card);
    EXPECT_EQ(id.IdVendor, config.vendorId);
    EXPECT_EQ(id.IdProduct, config.productId);
    EXPECT_EQ(id.BcdDevice, 0);
    EXPECT_EQ(id.BusType, VEK_PCI_BUS);

    // Unreadable card information is a failure, not a success.
    emulated->FailIoControl(kIoctlCardInfo, 31);
    hardware = "untouched";
    EXPECT_EQ(PciCard_GetVersionInfo(card, firmware, hardware), Status_RequestFailed);
    EXPECT_EQ(firmware, "3.04");
    // On failure the hardware text is left alone, so a caller must check the status before using
    // it. The device identity has no status and signals the same failure with -1 in its fields.
    EXPECT_EQ(hardware, "untouched");
    EXPECT_EQ(PciCard_GetDeviceId(card).IdVendor, -1);
    EXPECT_EQ(PciCard_GetDeviceId(card).BusType, -1);
}

TEST_F(PciCardQueriesTest, FormatsRangesAndLayout)
{
    struct Case {
        bool signature;
        uint16_t hardwareRevision;
        uint32_t format, dataBits, adcZero;
    };
    // The zero point is half the range of the format, not of the data bits: 2^15 for 16 bits
    // although 14 carry data, and 2^11 for 12 bits. Hardware revision 7 without a signature still
    // counts as 12-bit.
    const Case cases[] = {{true, 4, 16, 14, 0x8000}, {true, 3, 12, 12, 0x800}, {false, 7, 12, 12, 0x800}};
    for (const Case& c : cases) {
        driver->RemoveCard(0);
        emu::CardConfig config;
        config.signature = c.signature;
        config.hardwareRevision = c.hardwareRevision;
        Plug(config);
        ASSERT_EQ(PciCard_Open(card, "\\\\.\\QX_CardDevice0"), 0u);
        EXPECT_EQ(PciCard_GetDataFormat(card), c.format);
        EXPECT_EQ(PciCard_GetNumberOfDataBits(card), c.dataBits);
        EXPECT_EQ(PciCard_GetAdcZero(card), c.adcZero);
    }
    // 12-bit card (last case): 4096000 uV / 2^11.
    EXPECT_EQ(PciCard_GetResolutionPerDigit(card), 2000u);
    ASSERT_EQ(PciCard_SetAttenuation(card, 3), 0u);
    EXPECT_EQ(PciCard_GetVoltageRangeInMicroVolt(card), 409600);
    // Attenuation 3 selects the 409600 uV range, and 409.6 mV is rounded up to 410, not cut. The
    // resolution follows: 409600 / 2048 = 200.
    EXPECT_EQ(PciCard_GetVoltageRangeInMilliVolt(card), 410);
    EXPECT_EQ(PciCard_GetResolutionPerDigit(card), 200u);

    PciCardLayout layout = PciCard_GetChannelLayout(card);
    EXPECT_EQ(layout.analog, 64u);
    EXPECT_EQ(layout.digital, 0u);
    EXPECT_EQ(layout.channelsInBlock, 64u);
    ASSERT_EQ(PciCard_EnableDigitalIn(card, true), 0u);
    ASSERT_EQ(PciCard_SetChannelCount(card, 16), 0u);
    layout = PciCard_GetChannelLayout(card);
    EXPECT_EQ(layout.analog, 15u);
    // The digital word takes one of the channels instead of adding to them: 15 analog and 1
    // digital still make a block of 16.
    EXPECT_EQ(layout.digital, 1u);
    EXPECT_EQ(layout.checksum, 0u);
    EXPECT_EQ(layout.timestamp, 0u);
    EXPECT_EQ(layout.channelsInBlock, 16u);
}

}  // namespace
}  // namespace vek::acquisition::pcicard
