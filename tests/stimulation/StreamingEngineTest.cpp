// The streaming engine's data path as tables: the trigger records and the
// channel owners SetupTrigger makes, OUT transfers at full and high speed
// built from the queues and the rate accumulators, the 13-bit full-speed
// samples, shares limited by the fewest samples, IN reports of the three
// forms with their bad cases, and the queue calls' checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/hal/zun/UsbIo.h"
#include "emulator/kdriver/LittleEndian.h"
#include "platform/DebugOutput.h"
#include "stimulation/NativeRig.h"
#include "stimulation/StimMachine.h"
#include "stimulation/TavricStreamingEngine.h"

namespace vek::testing {
namespace {

using namespace vek::stimgen::streaming;

// Lets a unique_ptr release an engine through the library's own destroy call. It passes no device,
// which suits engines whose loop is not running, as in all tests here.
struct EngineDeleter {
    void operator()(TavricStreamingEngine* e) const { TavricStreaming_Destroy(nullptr, e); }
};
using Engine = std::unique_ptr<TavricStreamingEngine, EngineDeleter>;

// The ring is given in samples and one place stays unused, so the default of 4096 holds 4095
// samples per queue. No callbacks are set, so tests call the packet functions directly.
Engine MakeEngine(uint32_t ring = 4096) { return Engine(TavricStreaming_Create(ring, 0, nullptr, nullptr, nullptr)); }

// Maps set without a device (the records' request fails; the maps stay).
void Maps(TavricStreamingEngine* e, std::vector<uint32_t> channels, std::vector<uint32_t> syncs = {},
          std::vector<uint32_t> thresholds = {})
{
    // SetupTrigger is told one count for all arrays, so the shorter lists are extended with zeros
    // to one entry per trigger. A zero map names no sync output.
    syncs.resize(channels.size());
    thresholds.resize(channels.size());
    TavricStreaming_SetupTrigger(nullptr, e, uint32_t(channels.size()), channels.data(), syncs.data(), nullptr,
                                 nullptr, thresholds.data());
}

// Gives the engine the speed, packet size and rates that the packet builder reads, without
// starting a loop. The accumulators start at zero so that the sequence of frame counts is the same
// on each run. It overwrites all rates, so a test that wants its own rate sets it afterwards.
void Layout(TavricStreamingEngine* e, bool highSpeed, uint32_t outMax)
{
    e->highSpeed = highSpeed ? 1 : 0;
    e->outMaxPacketSize = outMax;
    for (uint32_t t = 0; t < kTriggers; ++t) {
        e->rate[t] = highSpeed ? kNominalHighSpeed : kNominalFullSpeed;
        e->accumulator[t] = 0;
    }
}

// Queues a ramp of consecutive values, so a lost, repeated or misplaced sample shows in the
// packets. The queue call answers in bytes, two per sample. The assertion leaves only this helper;
// the calling test goes on after a failure.
void Fill(TavricStreamingEngine* e, uint32_t channel, int16_t first, uint32_t count)
{
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i)
        s[i] = int16_t(first + int32_t(i));
    ASSERT_EQ(TavricStreaming_EnqueueData(e, channel, s.data(), count), 2 * count);
}

void FillSync(TavricStreamingEngine* e, uint32_t channel, std::vector<uint16_t> s)
{
    ASSERT_EQ(TavricStreaming_EnqueueSyncout(e, channel, s.data(), uint32_t(s.size())), 2 * s.size());
}

// An OUT transfer of n packets built by the engine: each packet's record.
struct Packet {
    uint32_t offset, length, status;
};
// A copy of the whole transfer buffer, headers included. Packet offsets count from the start of
// that buffer, not from the first data byte, so the copy must not be trimmed.
struct Transfer {
    std::vector<uint8_t> bytes;
    std::vector<Packet> packets;
    const uint8_t* Data(size_t p) const { return bytes.data() + packets[p].offset; }
};

// Builds one transfer the way the loop would hand it to the driver, then reads each packet's
// record back. The checks are EXPECT because gtest's fatal assertions cannot be used in a function
// that returns a value.
Transfer Build(TavricStreamingEngine* e, uint32_t n, bool* want = nullptr)
{
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(zun::USBBuildIsoBuffer(n, e->outMaxPacketSize, 0, 4, &buffer, &size), 0u);
    bool wantCallback = false;
    EXPECT_TRUE(TavricStreaming_FillOutTransfer(e, buffer, size, n, &wantCallback));
    if (want)
        *want = wantCallback;
    Transfer t;
    // Copied at full size before the buffer is freed below, so tests can look at it afterwards.
    t.bytes.assign(buffer, buffer + size);
    for (uint32_t p = 0; p < n; ++p) {
        const uint8_t* r = buffer + zun::kIsoHeaderSize + zun::kIsoPacketRecordSize * p;
        t.packets.push_back({emulator::le::Get32(r), emulator::le::Get32(r + 4),
                             emulator::le::Get32(r + 8)});
    }
    zun::USBFreeIsoBuffer(&buffer);
    return t;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A full-speed word back to its sample magnitude and sign (13 bits).
int32_t FullSpeedValue(const uint8_t* frame, uint32_t k)
{
    // The word is big-endian. The top three bits of its first byte are masked off because flags
    // share that byte. Bytes 0x10 0x01 give 0x1001: sign bit set and magnitude 1, so -1, which is
    // what a sample of -8 becomes.
    const uint32_t v = uint32_t(frame[2 * k] & 0x1F) << 8 | frame[2 * k + 1];
    const int32_t m = int32_t(v & 0xFFF);
    return (v & 0x1000) ? -m : m;
}

// Collects debug output for as long as it lives. The destructor clears the capture and does not
// restore an earlier one, so two of these must not overlap. The mutex covers lines that arrive
// from another thread while Count reads.
class TraceLines {
public:
    TraceLines()
    {
        platform::SetDebugCapture([this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~TraceLines() { platform::SetDebugCapture({}); }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    size_t Count(std::string_view part) const
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// ---- trigger records and owners ----

TEST(StreamingTriggers, RecordsGoOutAsCommand17AndEachChannelBelongsToItsHighestTrigger)
{
    StimMachine machine;
    auto& model = machine.Plug(0xC5A0, "STREC");
    auto device = ConnectNative("STREC");
    ASSERT_TRUE(device);
    // Connecting sends requests of its own; clearing the log leaves only those of SetupTrigger to
    // compare.
    model.Fw().Log().Clear();
    Engine e = MakeEngine();
    // Ten records asked: eight go out; channel 0 is in the maps of triggers
    // 0 and 2, sync output 1 in those of 1 and 3.
    std::vector<uint32_t> channels = {0x3, 0x0, 0x5, 0x80, 0, 0, 0, 0, 0xFF, 0xFF};
    // Entries 8 and 9 name every channel and output. If they were not cut off they would own
    // everything, as the highest trigger wins.
    std::vector<uint32_t> syncs = {0x1, 0x2, 0x0, 0x2, 0, 0, 0, 0, 0xFF, 0xFF};
    std::vector<uint32_t> digouts = {0, 0, 0, 0, 0x10, 0, 0, 0, 1, 1};
    std::vector<uint32_t> autostart = {1, 0, 1, 0, 0, 0, 0, 0, 1, 1};
    std::vector<uint32_t> thresholds = {50, 40, 30, 20, 10, 0, 0, 0, 99, 99};
    EXPECT_EQ(TavricStreaming_SetupTrigger(device->GetDeviceHandle(), e.get(), 10, channels.data(), syncs.data(),
                                           digouts.data(), autostart.data(), thresholds.data()),
              0u);
    std::vector<uint32_t> words;
    // Five words per trigger, the third one zero, make a record of 8 * 5 * 4 = 160 bytes. The
    // thresholds are absent from it: the engine keeps them for itself.
    for (uint32_t t = 0; t < 8; ++t)
        for (uint32_t w : {channels[t], syncs[t], 0u, digouts[t], autostart[t]})
            words.push_back(w);
    std::vector<uint8_t> record;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            record.push_back(uint8_t(w >> (8 * i)));
    // Comparing the whole list also proves that a single request carries all eight triggers.
    EXPECT_EQ(StimRequests(model.Fw()), std::vector<std::string>{OutText(17, 0, record)});

    // Channel 0 is in maps 0x3 and 0x5, so trigger 2 takes it from trigger 0, which keeps channel
    // 1. Channel 7 comes from trigger 3's 0x80. A channel in no map has the owner -1.
    const int32_t owners[8] = {2, 0, 2, -1, -1, -1, -1, 3};
    const int32_t syncOwners[8] = {0, 3, -1, -1, -1, -1, -1, -1};
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(e->channelTrigger[k], owners[k]) << "channel " << k;
        EXPECT_EQ(e->syncoutTrigger[k], syncOwners[k]) << "sync output " << k;
    }
    EXPECT_EQ(e->combinedMap[0], 0x3u);
    EXPECT_EQ(e->combinedMap[4], 0x10u);  // digital outputs alone make a trigger active
    EXPECT_EQ(e->callbackThreshold[3], 20u);

    // A second setup with fewer triggers clears the others.
    std::vector<uint32_t> one = {0x1};
    // Null arrays are accepted and count as zeros, so sync output 1 loses its owner as well.
    EXPECT_EQ(TavricStreaming_SetupTrigger(device->GetDeviceHandle(), e.get(), 1, one.data(), nullptr, nullptr,
                                           nullptr, nullptr),
              0u);
    EXPECT_EQ(e->channelTrigger[0], 0);
    EXPECT_EQ(e->channelTrigger[2], -1);
    EXPECT_EQ(e->syncoutTrigger[1], -1);
    for (uint32_t t = 1; t < 8; ++t)
        EXPECT_EQ(e->combinedMap[t], 0u) << t;
}

// ---- OUT transfers ----

TEST(StreamingOutPackets, FullSpeedNominalRateCarries55FramesPerPacketBackToBack)
{
    for (uint32_t triggers : {1u, 2u, 4u}) {
        SCOPED_TRACE(triggers);
        Engine e = MakeEngine();
        std::vector<uint32_t> maps;
        for (uint32_t t = 0; t < triggers; ++t)
            maps.push_back(1u << t);
        Maps(e.get(), maps);
        Layout(e.get(), false, 1023);
        // Exactly the 440 samples that 8 packets of 55 frames need, so the queues must end up
        // empty. Each trigger's ramp starts 100 higher, which tells the channels apart.
        for (uint32_t t = 0; t < triggers; ++t)
            Fill(e.get(), t, int16_t(100 * t), 8 * 55);
        const Transfer tr = Build(e.get(), 8);
        // Packet data starts after the header and all eight records. Each packet must then begin
        // where the one before it ended, although it is shorter than the 1023 bytes allowed.
        uint32_t offset = zun::kIsoHeaderSize + zun::kIsoPacketRecordSize * 8;
        for (uint32_t p = 0; p < 8; ++p) {
            EXPECT_EQ(tr.packets[p].offset, offset) << p;
            EXPECT_EQ(tr.packets[p].length, 55u * 16) << p;
            EXPECT_EQ(tr.packets[p].status, 0u);
            offset += tr.packets[p].length;
            for (uint32_t f = 0; f < 55; ++f) {
                const uint8_t* frame = tr.Data(p) + 16 * f;
                for (uint32_t t = 0; t < triggers; ++t) {
                    // 13-bit: the sample's magnitude >> 3.
                    const int32_t sample = int32_t(100 * t + 55 * p + f);
                    EXPECT_EQ(FullSpeedValue(frame, t), sample >> 3);
                }
                // The top two bits of bytes 0 and 2 flag the sending triggers: 0x40 and 0x80 of
                // byte 0 are triggers 0 and 1, those of byte 2 are triggers 2 and 3.
                EXPECT_EQ(frame[0] & 0xC0, triggers >= 2 ? 0xC0 : 0x40);
                EXPECT_EQ(frame[2] & 0xC0, triggers == 4 ? 0xC0 : 0x00);
            }
        }
        for (uint32_t t = 0; t < triggers; ++t)
            EXPECT_EQ(TavricStreaming_GetDataQueueSpace(e.get(), t), 4095u) << "queue emptied";
    }
}

TEST(StreamingOutPackets, FullSpeedPacketsSmallerThan55FramesTakeWhatFits)
{
    Engine e = MakeEngine();
    Maps(e.get(), {0x1});
    Layout(e.get(), false, 512);
    // More samples than 8 packets can take, so the packet size alone sets the limit: 512 / 16
    // bytes per frame = 32 frames.
    Fill(e.get(), 0, 0, 1000);
    const Transfer tr = Build(e.get(), 8);
    for (const Packet& p : tr.packets)
        EXPECT_EQ(p.length, 32u * 16);
}

TEST(StreamingOutPackets, HighSpeedNominalRateRepeatsSixThenSevenSevens)
{
    Engine e = MakeEngine();
    Maps(e.get(), {0x1, 0x2}, {0x1, 0x0});
    Layout(e.get(), true, 1024);
    Fill(e.get(), 0, 0, 1000);
    Fill(e.get(), 1, -500, 1000);
    FillSync(e.get(), 0, std::vector<uint16_t>(1000, 1));
    const Transfer tr = Build(e.get(), 64);
    uint32_t taken = 0;
    for (uint32_t p = 0; p < 64; ++p) {
        // 55 frames per millisecond over 8 microframes are 6.875 each. The first packet sends 6
        // and carries 0.875; adding 6.875 gives 7.75, so the next sends 7 and carries 0.75. The
        // carry reaches zero after the eighth packet and the pattern repeats.
        const uint32_t frames = p % 8 == 0 ? 6 : 7;
        ASSERT_EQ(tr.packets[p].length, frames * 32) << p;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* frame = tr.Data(p) + 32 * f;
            // A high-speed frame is 32 bytes: a fixed word at each end, channel k at byte 4 + 2k,
            // the map of sending triggers at byte 20 and the sync outputs at byte 22.
            EXPECT_EQ(Le16(frame), 0x7612);
            EXPECT_EQ(Le16(frame + 30), 0xCA7D);
            EXPECT_EQ(int16_t(Le16(frame + 4)), int16_t(taken + f));
            EXPECT_EQ(int16_t(Le16(frame + 6)), int16_t(-500 + int32_t(taken + f)));
            EXPECT_EQ(Le16(frame + 20), 0x3);
            EXPECT_EQ(Le16(frame + 22), 0x1);
        }
        taken += frames;
    }
    EXPECT_EQ(taken, 8u * 55);  // 6.875 per microframe
}

TEST(StreamingOutPackets, FullSpeedSamplesAreThirteenBitSignMagnitudeWithMinus32768Clamped)
{
    struct Case {
        int16_t sample;
        uint8_t high, low;
    };
    // The magnitude loses its low three bits, so 7 becomes 0 and -1 becomes a zero that keeps its
    // sign bit. For -32768 the shift would give 4096 = 0x1000, which is the sign bit itself, hence
    // the clamp to 4095.
    const Case cases[] = {{0, 0, 0},           {7, 0, 0},          {8, 0x00, 0x01},    {-8, 0x10, 0x01},
                          {32767, 0x0F, 0xFF}, {-32767, 0x1F, 0xFF}, {-32768, 0x1F, 0xFF}, {-1, 0x10, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        Engine e = MakeEngine();
        Maps(e.get(), {0x2}, {0x8});
        Layout(e.get(), false, 1023);
        e->rate[0] = 1u << kRateShift;  // one frame per packet
        ASSERT_EQ(TavricStreaming_EnqueueData(e.get(), 1, &c.sample, 1), 2u);
        const uint16_t sync = 1;
        ASSERT_EQ(TavricStreaming_EnqueueSyncout(e.get(), 3, &sync, 1), 2u);
        uint32_t frames[8] = {1};
        uint8_t packet[1023] = {};
        // The frames array holds one wanted count per trigger; the answer is the packet's length
        // in bytes, here one frame of 16.
        ASSERT_EQ(TavricStreaming_BuildOutPacket(e.get(), frames, packet, nullptr), 16u);
        EXPECT_EQ(packet[0], 0x40);              // trigger 0's flag
        EXPECT_EQ(packet[2], c.high);            // channel 1
        EXPECT_EQ(packet[3], c.low);
        EXPECT_EQ(packet[6], 0x80);              // sync output 3: byte 6 bit 7
    }
}

TEST(StreamingOutPackets, TriggerSharesAreTheFewestSamplesOfItsQueuesAndAChannelIsFilledByItsOwnerOnly)
{
    TraceLines trace;
    Engine e = MakeEngine();
    // Trigger 0 names channels 0 and 2 and sync output 0; trigger 2 names
    // channel 0 too and owns it (the highest), so trigger 0 fills channel 2
    // and sync output 0 alone; trigger 1 has no map.
    Maps(e.get(), {0x5, 0x0, 0x1}, {0x1, 0x0, 0x0});
    Layout(e.get(), true, 1024);
    Fill(e.get(), 0, 1000, 10);  // owned by trigger 2
    Fill(e.get(), 2, 2000, 4);   // trigger 0: the fewest
    FillSync(e.get(), 0, {1, 0, 1, 0, 1, 1});
    // Asks for 7 frames from each of three triggers. The builder writes back into this array what
    // each trigger really gave.
    uint32_t frames[8] = {7, 7, 7, 0, 0, 0, 0, 0};
    uint8_t packet[1024] = {};
    bool want = false;
    ASSERT_EQ(TavricStreaming_BuildOutPacket(e.get(), frames, packet, &want), 7u * 32);
    // Trigger 0 is limited by channel 2 with 4 samples, not by its sync output with 6. Channel 0
    // does not count for it, since trigger 2 owns that queue.
    EXPECT_EQ(frames[0], 4u);
    EXPECT_EQ(frames[1], 0u);  // no map
    EXPECT_EQ(frames[2], 7u);
    EXPECT_TRUE(want);
    EXPECT_EQ(trace.Count("not enouth samples for trigger 0: req: 7 is: 4"), 1u);
    for (uint32_t f = 0; f < 7; ++f) {
        const uint8_t* frame = packet + 32 * f;
        EXPECT_EQ(int16_t(Le16(frame + 4)), 1000 + int32_t(f));                 // channel 0 of trigger 2
        EXPECT_EQ(int16_t(Le16(frame + 8)), f < 4 ? 2000 + int32_t(f) : 0);     // channel 2 of trigger 0
        // Trigger 0's bit goes out only in the frames it fills: 0x5 for the first four, then 0x4.
        // The packet is still as long as the largest share, and the places of the shorter one are
        // zero.
        EXPECT_EQ(Le16(frame + 20), f < 4 ? 0x5 : 0x4);
        // The queued sync values 5 and 6 are ones, so taking more than the share of 4 would show
        // here as a 1 in frames 4 and 5.
        EXPECT_EQ(Le16(frame + 22), f < 4 ? (f % 2 == 0 ? 1 : 0) : 0);
    }
    EXPECT_EQ(TavricStreaming_GetDataQueueSpace(e.get(), 0), 4095u - 3);  // 3 of 10 left
    EXPECT_EQ(TavricStreaming_GetSyncoutQueueSpace(e.get(), 0), 4095u - 2);
}

TEST(StreamingOutPackets, NothingToSendIsOneEmptyFrameAndAsksForData)
{
    for (bool high : {false, true}) {
        Engine e = MakeEngine();
        Maps(e.get(), {0x1});
        Layout(e.get(), high, 1024);
        uint32_t frames[8] = {55};
        uint8_t packet[1024];
        // Filled with a value no empty frame contains, so a byte the builder forgot to write is
        // noticed.
        std::memset(packet, 0xEE, sizeof packet);
        bool want = false;
        const uint32_t n = TavricStreaming_BuildOutPacket(e.get(), frames, packet, &want);
        EXPECT_EQ(n, high ? 32u : 16u);
        EXPECT_TRUE(want);
        std::vector<uint8_t> empty(n, 0);
        if (high) {
            // The two fixed words of a high-speed frame, 0x7612 and 0xCA7D, low byte first. They
            // are present even when no trigger sends.
            empty[0] = 0x12, empty[1] = 0x76, empty[30] = 0x7D, empty[31] = 0xCA;
        }
        EXPECT_EQ(std::vector<uint8_t>(packet, packet + n), empty);
    }
}

TEST(StreamingOutPackets, FramesPerPacketAreCappedByTheStagingBuffersOfLargePipes)
{
    Engine e = MakeEngine(8192);
    Maps(e.get(), {0x1});
    Layout(e.get(), true, 48 * 1024);  // 1536 frames would fit the packet
    Fill(e.get(), 0, 0, 4000);
    // Comes after Layout, which would reset it to the nominal rate. At 2000 frames per packet both
    // the rate and the pipe allow more than the staging buffers hold, so their size is what
    // limits.
    e->rate[0] = 2000u << kRateShift;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(zun::USBBuildIsoBuffer(2, e->outMaxPacketSize, 0, 4, &buffer, &size), 0u);
    ASSERT_TRUE(TavricStreaming_FillOutTransfer(e.get(), buffer, size, 2, nullptr));
    for (uint32_t p = 0; p < 2; ++p) {
        const uint8_t* r = buffer + zun::kIsoHeaderSize + zun::kIsoPacketRecordSize * p;
        EXPECT_EQ(emulator::le::Get32(r + 4), kStagingSamples * 32);
        // The last frame holds the last staged sample, nothing beyond.
        const uint8_t* last = buffer + emulator::le::Get32(r) + (kStagingSamples - 1) * 32;
        // The second packet must go on with the sample after the first packet's last one: the cap
        // delays samples but drops none.
        EXPECT_EQ(int16_t(Le16(last + 4)), int16_t(p * kStagingSamples + kStagingSamples - 1));
    }
    zun::USBFreeIsoBuffer(&buffer);
    // A buffer too small for its records is refused.
    uint8_t small[64] = {};
    EXPECT_FALSE(TavricStreaming_FillOutTransfer(e.get(), small, sizeof small, 2, nullptr));
}

// ---- IN reports ----

TEST(StreamingInReports, EachFormSetsRatesAndLevelsAndBadPacketsChangeNothing)
{
    struct Case {
        const char* name;
        // Becomes the engine's inMaxPacketSize, which decides the form of report that is expected:
        // 4, 28 or 80 bytes.
        uint32_t packetSize;
        std::vector<uint8_t> bytes;
        uint32_t status;
        // A list may be shorter than eight; only the triggers it names are checked.
        std::vector<uint32_t> rates, levels;  // of triggers 0 .. n - 1, after the packet
        const char* trace;
    };
    // Builds the long report: a tag, eight rates and eight levels make 68 bytes, padded to 80.
    // Level t is 16 * (10 + t), which reads back as 10 + t frames.
    auto rec80 = [](uint32_t tag) {
        std::vector<uint8_t> b = Le32({tag});
        for (uint32_t t = 0; t < 8; ++t)
            for (uint8_t x : Le32({0x1000u + t}))
                b.push_back(x);
        for (uint32_t t = 0; t < 8; ++t)
            for (uint8_t x : Le32({16u * (10 + t)}))
                b.push_back(x);
        b.resize(80, 0);
        return b;
    };
    const uint32_t n = kNominalHighSpeed;
    // Four rates of three bytes each, low byte first, then four 32-bit levels: 12 + 16 = 28 bytes.
    // The bytes 01 02 03 make 0x030201. Triggers 4 to 7 have no place in this form and keep their
    // values.
    std::vector<uint8_t> rec28 = {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33};
    for (uint8_t x : Le32({160, 161, 162, 163}))
        rec28.push_back(x);
    // In the 4-byte form the top bit of the first byte chooses level or rate and the next three
    // bits the trigger; the other three bytes are the value, high byte first. So 0x90 is the level
    // of trigger 1 and 0x10 its rate, and 0xF0 is the level of trigger 7.
    const std::vector<Case> cases = {
        {"level word", 4, {0x90, 0x00, 0x01, 0x23}, 0, {n, n}, {0, 0x123}, nullptr},
        {"rate word", 4, {0x10, 0x00, 0x04, 0x56}, 0, {n, 0x456}, {0, 0}, nullptr},
        {"trigger 7 level", 4, {0xF0, 0xAB, 0xCD, 0xEF}, 0, {n, n, n, n, n, n, n, n},
         {0, 0, 0, 0, 0, 0, 0, 0xABCDEF}, nullptr},
        {"28 bytes", 28, rec28, 0, {0x030201, 0x131211, 0x232221, 0x333231, n}, {160, 161, 162, 163, 0}, nullptr},
        {"80 bytes", 80, rec80(kReportTag), 0,
         {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007},
         {160, 176, 192, 208, 224, 240, 256, 272}, nullptr},
        {"80 bytes, another tag", 80, rec80(0x12345678), 0, {n, n, n, n, n, n, n, n}, {0, 0, 0, 0, 0, 0, 0, 0},
         "magic number mismatch: 12345678"},
        {"bad status", 4, {0x90, 0x00, 0x01, 0x23}, 0xC0000011, {n, n}, {0, 0}, nullptr},
        {"short packet", 28, std::vector<uint8_t>(rec28.begin(), rec28.begin() + 24), 0, {n}, {0}, nullptr},
        {"long packet", 4, {0x90, 0x00, 0x01, 0x23, 0x00}, 0, {n, n}, {0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLines trace;
        Engine e = MakeEngine();
        e->inMaxPacketSize = c.packetSize;
        // Starts from a known rate so that a rejected packet can be seen to have left it alone.
        for (auto& r : e->rate)
            r = n;
        TavricStreaming_DecodeInPacket(e.get(), c.bytes.data(), uint32_t(c.bytes.size()), c.status);
        for (uint32_t t = 0; t < c.rates.size(); ++t)
            EXPECT_EQ(TavricStreaming_GetCurrentRate(e.get(), t), c.rates[t]) << "rate " << t;
        // Levels arrive in sixteenths of a frame and are rounded down: 0x123 = 291 reads as 18
        // frames, and 160 to 163 all read as 10.
        for (uint32_t t = 0; t < c.levels.size(); ++t)
            EXPECT_EQ(TavricStreaming_GetFramesBuffered(e.get(), t), c.levels[t] >> 4) << "level " << t;
        if (c.trace)
            EXPECT_EQ(trace.Count(c.trace), 1u);
        else
            EXPECT_EQ(trace.Count("magic"), 0u);
    }
}

TEST(StreamingInReports, ATransferIsDecodedPacketByPacketAndRecordsOutsideTheBufferAreSkipped)
{
    Engine e = MakeEngine();
    e->inMaxPacketSize = 4;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(zun::USBBuildIsoBuffer(3, 4, 0, 4, &buffer, &size), 0u);
    const uint32_t data = zun::kIsoHeaderSize + 3 * zun::kIsoPacketRecordSize;
    // Level words for triggers 0, 1 and 2 with 16, 32 and 48 sixteenths, so 1, 2 and 3 frames if
    // decoded.
    const uint8_t words[3][4] = {{0x80, 0, 0, 0x10}, {0x90, 0, 0, 0x20}, {0xA0, 0, 0, 0x30}};
    for (uint32_t p = 0; p < 3; ++p)
        std::memcpy(buffer + data + 4 * p, words[p], 4);
    // The third record points past the buffer's end.
    uint8_t* third = buffer + zun::kIsoHeaderSize + 2 * zun::kIsoPacketRecordSize;
    // Only two bytes remain from this offset, too few for a 4-byte packet. A check of the start
    // alone would let it through; trigger 2's level must stay 0.
    const uint32_t outside = size - 2;
    std::memcpy(third, &outside, 4);
    TavricStreaming_DecodeInTransfer(e.get(), buffer, size, 3);
    EXPECT_EQ(TavricStreaming_GetFramesBuffered(e.get(), 0), 1u);
    EXPECT_EQ(TavricStreaming_GetFramesBuffered(e.get(), 1), 2u);
    EXPECT_EQ(TavricStreaming_GetFramesBuffered(e.get(), 2), 0u);
    // A packet count whose records do not fit is not read at all.
    TavricStreaming_DecodeInTransfer(e.get(), buffer, size, 1000);
    zun::USBFreeIsoBuffer(&buffer);
}

// ---- queues ----

TEST(StreamingQueues, ChannelsOfEightOrMoreAnswerZeroAndAFullQueueTakesWholeSamples)
{
    Engine e = MakeEngine(16);  // 32 bytes: 15 samples fit
    const int16_t data[20] = {};
    const uint16_t sync[20] = {};
    // 8 is the first channel past the end, and the largest value would catch a check that
    // overflows.
    for (uint32_t channel : {8u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(TavricStreaming_EnqueueData(e.get(), channel, data, 4), 0u);
        EXPECT_EQ(TavricStreaming_EnqueueSyncout(e.get(), channel, sync, 4), 0u);
        EXPECT_EQ(TavricStreaming_GetDataQueueSpace(e.get(), channel), 0u);
        EXPECT_EQ(TavricStreaming_GetSyncoutQueueSpace(e.get(), channel), 0u);
    }
    for (uint32_t trigger : {8u, 100u}) {
        EXPECT_EQ(TavricStreaming_GetCurrentRate(e.get(), trigger), 0u);
        EXPECT_EQ(TavricStreaming_GetFramesBuffered(e.get(), trigger), 0u);
    }
    EXPECT_EQ(TavricStreaming_GetDataQueueSpace(e.get(), 7), 15u);
    // One byte of the ring stays free, so 31 of 32 bytes could be used; the call rounds down to 30
    // so that no sample is split.
    EXPECT_EQ(TavricStreaming_EnqueueData(e.get(), 7, data, 20), 30u);  // 15 samples, not 31 bytes
    EXPECT_EQ(TavricStreaming_GetDataQueueSpace(e.get(), 7), 0u);
    // A full queue takes nothing and answers 0; the caller has to offer the samples again.
    EXPECT_EQ(TavricStreaming_EnqueueData(e.get(), 7, data, 1), 0u);
    // The sync queue of the same number is separate: it takes samples while the data queue is
    // full, and 15 - 3 leaves 12.
    EXPECT_EQ(TavricStreaming_EnqueueSyncout(e.get(), 7, sync, 3), 6u);
    EXPECT_EQ(TavricStreaming_GetSyncoutQueueSpace(e.get(), 7), 12u);
    EXPECT_EQ(TavricStreaming_Create(0, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST(StreamingLoop, StopWithoutStartAnswersZeroAndAStartWithoutIsochronousEndpointsFailsTraced)
{
    StimMachine machine;
    machine.Plug(0xC5A0, "STNOISO");  // configuration 1: interrupt and bulk only
    auto device = ConnectNative("STNOISO");
    ASSERT_TRUE(device);
    Engine e = MakeEngine();
    EXPECT_EQ(TavricStreaming_StopLoop(device->GetDeviceHandle(), e.get()), 0u);
    TraceLines trace;
    // StartLoop answers 0 here although it failed, so the trace line and the state are what prove
    // the failure. A state of 0 also means that stopping afterwards has nothing to wait for.
    EXPECT_EQ(TavricStreaming_StartLoop(device->GetDeviceHandle(), e.get()), 0u);
    EXPECT_EQ(trace.Count("Error: Can't find IsoInEndpoint"), 1u);
    EXPECT_EQ(e->state.load(), 0u);
    EXPECT_EQ(TavricStreaming_StopLoop(device->GetDeviceHandle(), e.get()), 0u);
}

}  // namespace
}  // namespace vek::testing
