// The emulated streaming stimulus generator through the kernel driver's pipe
// functions, as the streaming engine drives it: OUT transfers of frames in
// both speed forms decoded into the triggers' FIFOs and played at their
// rates, the IN reports in the three forms, the capacity, mode and start
// requests, the buffer layouts refused, and the faults of the pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hal/zun/UsbIo.h"
#include "emulator/stimgen/StreamingScenario.h"
#include "platform/Clock.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::stimgen {
namespace {

using kdriver::PortSpeed;

constexpr uint32_t kHeader = 14, kRecord = 12;
constexpr uint32_t kIoPending = 0xE01F0006;

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// An OUT transfer as the host lays it out: the packets back to back behind
// the records.
std::vector<uint8_t> OutTransfer(uint16_t word, uint32_t flags, const std::vector<std::vector<uint8_t>>& packets)
{
    const auto n = static_cast<uint32_t>(packets.size());
    uint32_t offset = kHeader + kRecord * n;
    std::vector<uint8_t> b(offset);
    Put16(b, 0, word);
    Put32(b, 2, flags);
    Put32(b, 10, n);
    for (uint32_t p = 0; p < n; ++p) {
        Put32(b, kHeader + kRecord * p, offset);
        Put32(b, kHeader + kRecord * p + 4, uint32_t(packets[p].size()));
        b.insert(b.end(), packets[p].begin(), packets[p].end());
        offset += uint32_t(packets[p].size());
    }
    return b;
}

// High-speed frames: samples of channels 0-7, the trigger flags and the sync bits.
std::vector<uint8_t> HsFrame(const std::vector<int16_t>& samples, uint16_t triggers, uint16_t syncs)
{
    std::vector<uint8_t> f(32, 0);
    Put16(f, 0, kHighSpeedStartMarker);
    for (size_t k = 0; k < samples.size() && k < 8; ++k)
        Put16(f, 4 + 2 * k, uint16_t(samples[k]));
    Put16(f, 20, triggers);
    Put16(f, 22, syncs);
    Put16(f, 30, kHighSpeedEndMarker);
    return f;
}

// A full-speed frame as the host builds it (13-bit sign-magnitude).
std::vector<uint8_t> FsFrame(const std::vector<int16_t>& samples, uint8_t triggers, uint8_t syncs)
{
    std::vector<uint8_t> f(16, 0);
    for (size_t k = 0; k < samples.size() && k < 8; ++k) {
        const int s = samples[k];
        uint32_t m = std::min<uint32_t>(uint32_t(s < 0 ? -s : s) >> 3, 0xFFF);
        if (s < 0)
            m |= 0x1000;
        f[2 * k] = uint8_t(m >> 8);
        f[2 * k + 1] = uint8_t(m);
    }
    for (uint32_t t = 0; t < 4; ++t)
        if (triggers & (1u << t))
            f[2 * (t / 2)] |= uint8_t(0x40 << (t % 2));
    for (uint32_t j = 0; j < 4; ++j)
        if (syncs & (1u << j))
            f[4 + 2 * (j / 2)] |= uint8_t(0x40 << (j % 2));
    return f;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint8_t> out;
    for (const auto& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// A trigger record {channel map, sync-out map, repeat, digital-out map, autostart}.
std::vector<uint8_t> Record(uint32_t channels, uint32_t syncs, uint32_t autostart)
{
    return Words({channels, syncs, 0, 0, autostart});
}

// The data of packet p of an IN transfer.
std::vector<uint8_t> InPacket(const std::vector<uint8_t>& b, uint32_t p)
{
    const uint32_t offset = Get32(b, kHeader + kRecord * p), length = Get32(b, kHeader + kRecord * p + 4);
    return {b.begin() + offset, b.begin() + offset + length};
}

class StreamingModelTest : public ::testing::Test {
protected:
    void Open(PortSpeed speed, StimGenParams params = {}, isoch::Pacing pacing = isoch::Pacing::Stepped)
    {
        static int serial = 0;
        params.serialNumber = "STS" + std::to_string(++serial);
        sc = std::make_unique<StreamingScenario>(params, speed, pacing);
        const auto path =
            sc->Kd().Manager().InterfacePath(sc->Model().Device(), platform::kKernelDriverInterfaceClass);
        ASSERT_TRUE(path);
        zun::UsbPathRecord record;
        record.path = platform::LowerCasePath(*path);
        ASSERT_EQ(zun::USBOpenDevice(record, &ctx), 0u);
        ASSERT_EQ(zun::USBSetConfiguration(ctx, 1, -1, nullptr), 0u);  // configuration 2
        if (params.hasIsochOut) {
            ASSERT_EQ(zun::USBOpenPipe(ctx, 0x01, &out, true), 0u);
        }
        if (params.hasIsochIn) {
            ASSERT_EQ(zun::USBOpenPipe(ctx, 0x83, &in, true), 0u);
        }
    }
    void TearDown() override
    {
        if (out)
            zun::USBClosePipe(&out);
        if (in)
            zun::USBClosePipe(&in);
        if (ctx)
            zun::USBCloseDevice(&ctx);
        sc.reset();
    }
    bool Request(uint16_t command, uint16_t index = 0, const std::vector<uint8_t>& data = {}, uint8_t request = 0x29)
    {
        return sc->Model()
            .Device()
            .Control(SetupPacket::VendorOut(request, command, index, uint16_t(data.size())), data)
            .Ok();
    }
    bool Start(uint32_t map) { return Request(1, 0, Words({map}), 0x18); }
    bool Stop(uint32_t map) { return Request(1, 0, Words({map}), 0x19); }
    // Writes one transfer and lets the device take it.
    uint32_t Write(const std::vector<uint8_t>& transfer)
    {
        platform::Overlapped ov(platform::Event::Create(false, false));
        const uint32_t issued = zun::USBWritePipe(out, transfer.data(), uint32_t(transfer.size()), &ov, true);
        if (issued != kIoPending)
            return issued;
        EXPECT_EQ(sc->Streaming().Out().Step(1), 1u);
        uint32_t n = 0;
        const uint32_t status = zun::USBWaitIO(out, &n, 5000, &ov);
        if (status == 0) {
            EXPECT_EQ(n, transfer.size());
        }
        return status;
    }
    // Reads one IN transfer of `packets` packets of the pipe's size.
    std::vector<uint8_t> Read(uint32_t packets, uint32_t& status)
    {
        uint8_t* raw = nullptr;
        uint32_t size = 0, packet = 0;
        EXPECT_EQ(zun::USBAllocIsoBuffer(in, packets, 8, 0x8000, &raw, &size, &packet), 0u);
        std::vector<uint8_t> b(raw, raw + size);
        zun::USBFreeIsoBuffer(&raw);
        platform::Overlapped ov(platform::Event::Create(false, false));
        uint32_t length = size;
        status = zun::USBReadPipe(in, b.data(), &length, &ov);
        if (status != kIoPending)
            return b;
        EXPECT_EQ(sc->Streaming().In().Step(1), 1u);
        status = zun::USBWaitIO(in, &length, 5000, &ov);
        return b;
    }

    std::unique_ptr<StreamingScenario> sc;
    zun::usb_device_ctx_t* ctx = nullptr;
    zun::usb_pipe_ctx_t* out = nullptr;
    zun::usb_pipe_ctx_t* in = nullptr;
};

// High speed: packets of 7, 6 and 1 frames at their records' offsets, a
// filler frame, a frame with a broken marker and a packet's short tail; the
// frames land in the FIFO of each flagged trigger with the channels and sync
// outputs it owns, and play at 55,000 per second from the start delay on.
TEST_F(StreamingModelTest, HighSpeedFramesPlayOnTheirTriggersChannels)
{
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    // Trigger 0: channels 0 and 2, sync output 0; trigger 1: channel 2 too
    // (so it owns it, the highest) and sync output 1; autostart both.
    ASSERT_TRUE(Request(17, 0, Concat({Record(0x5, 0x1, 1), Record(0x4, 0x2, 1)})));
    EXPECT_EQ(m.ChannelOwner(0), 0);
    EXPECT_EQ(m.ChannelOwner(2), 1);
    EXPECT_EQ(m.ChannelOwner(1), -1);
    EXPECT_EQ(m.SyncOwner(1), 1);

    std::vector<std::vector<uint8_t>> frames;
    for (int16_t i = 0; i < 14; ++i)
        frames.push_back(HsFrame({i, 100, int16_t(-i), 7, 7, 7, 7, 7}, i < 10 ? 0x3 : 0x1, uint16_t(i & 3)));
    std::vector<uint8_t> broken = HsFrame({1, 1, 1}, 0x1, 0);
    broken[31] ^= 0xFF;
    const std::vector<uint8_t> filler(32, 0);
    std::vector<uint8_t> p0 = Concat({frames[0], frames[1], frames[2], frames[3], frames[4], frames[5], frames[6]});
    std::vector<uint8_t> p1 = Concat({frames[7], frames[8], broken, frames[9], frames[10], frames[11]});
    std::vector<uint8_t> p2 = Concat({frames[12], filler, frames[13]});
    p2.resize(p2.size() + 5, 0xAB);  // a tail shorter than a frame
    const uint32_t status = Write(OutTransfer(5, 0x4000, {p0, p1, p2, {}}));
    ASSERT_EQ(status, 0u);

    EXPECT_EQ(m.MarkerErrors(), 2u);
    EXPECT_EQ(m.FillerFrames(), 1u);
    EXPECT_EQ(m.FramesReceived(0), 14u);
    EXPECT_EQ(m.FramesReceived(1), 10u);
    const auto transfers = m.Out().Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_TRUE(transfers[0].write);
    EXPECT_EQ(transfers[0].word, 5u);
    EXPECT_EQ(transfers[0].flags, 0x4000u);
    EXPECT_EQ(transfers[0].lengths, (std::vector<uint32_t>{224, 192, 101, 0}));
    EXPECT_EQ(transfers[0].statuses, (std::vector<uint32_t>(4, 0)));
    // The third packet arrived at 375 us of bus time; nothing plays before
    // the start delay is over.
    EXPECT_EQ(m.Level(0), 14u);
    EXPECT_TRUE(m.Consumed().empty());

    m.AdvanceTime(20000);  // 20 ms: far more than 14 frames at 55 kHz
    EXPECT_EQ(m.ChannelSamples(0), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(m.ChannelSamples(2), (std::vector<int16_t>{0, -1, -2, -3, -4, -5, -6, -7, -8, -9}));
    EXPECT_TRUE(m.ChannelSamples(1).empty());  // nobody owns it
    EXPECT_EQ(m.SyncSamples(0), (std::vector<int16_t>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(m.SyncSamples(1), (std::vector<int16_t>{0, 0, 1, 1, 0, 0, 1, 1, 0, 0}));
    const auto played = m.Consumed();
    // Trigger 0's samples: the first 1/55000 s after the start delay from the
    // first packet's arrival (bus time 125 us), then one per 1/55000 s.
    std::vector<int64_t> times;
    for (const auto& s : played)
        if (s.trigger == 0 && !s.sync && s.channel == 0)
            times.push_back(s.timeNs);
    ASSERT_EQ(times.size(), 14u);
    EXPECT_EQ(times[0], (125 + 10000) * 1000 + 18181);
    EXPECT_EQ(times[13], (125 + 10000) * 1000 + 14 * 1000000000ll / 55000);
    // Both triggers ran dry and, not in continuous mode, ended their runs.
    EXPECT_EQ(m.Underruns(0), 1u);
    EXPECT_EQ(m.Underruns(1), 1u);
    EXPECT_FALSE(m.Playing(0));
    EXPECT_TRUE(m.Running(0));
}

// Full speed: every sample as the host encodes it comes back with the
// magnitude's 13 bits (-32768 clamped to the largest), the trigger flags
// 0-3 and the sync bits 0-3 in their byte positions.
TEST_F(StreamingModelTest, FullSpeedFramesDecodeSignMagnitudeFlagsAndSyncBits)
{
    StimGenParams params;
    params.isochOutPacket = 880;
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::Full, params));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    // Trigger t owns channel t and t + 4 and sync output t.
    std::vector<uint8_t> records;
    for (uint32_t t = 0; t < 4; ++t) {
        const auto r = Record((1u << t) | (1u << (t + 4)), 1u << t, 1);
        records.insert(records.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(Request(17, 0, records));
    struct Row {
        int16_t sample;
        int16_t played;
    };
    const Row rows[] = {{0, 0},         {7, 0},           {8, 8},           {-8, -8},      {-9, -8},
                        {1000, 1000},   {-1001, -1000},   {32767, 32760},   {-32767, -32760},
                        {-32768, -32760}, {12345, 12344}, {-4096, -4096}};
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const int16_t s = rows[i].sample;
        // Trigger i % 4 and every other frame trigger 3 as well; sync bits of all four.
        const uint8_t triggers = uint8_t((1u << (i % 4)) | (i % 2 ? 0x8 : 0));
        frames.push_back(FsFrame({s, s, s, s, s, s, s, s}, triggers, uint8_t(i & 0xF)));
    }
    ASSERT_EQ(Write(OutTransfer(5, 0x4000, {Concat(frames)})), 0u);
    EXPECT_EQ(m.MarkerErrors(), 0u);
    m.AdvanceTime(20000);
    for (uint32_t t = 0; t < 4; ++t) {
        std::vector<int16_t> want, wantSync;
        for (size_t i = 0; i < std::size(rows); ++i) {
            if (i % 4 == t || (t == 3 && i % 2)) {
                want.push_back(rows[i].played);
                wantSync.push_back(int16_t((i >> t) & 1));
            }
        }
        EXPECT_EQ(m.ChannelSamples(t), want) << t;
        EXPECT_EQ(m.ChannelSamples(t + 4), want) << t;
        EXPECT_EQ(m.SyncSamples(t), wantSync) << t;
    }
}

// The layout is checked before a packet is taken: a count the buffer cannot
// hold fails at once, a record outside the buffer or over the records fails
// the transfer; a packet longer than the endpoint's bytes per interval is
// counted bad and dropped while its neighbours are taken.
TEST_F(StreamingModelTest, LayoutRefusalsAndOverLongPackets)
{
    StimGenParams params;
    params.isochOutPacket = 64;
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High, params));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    ASSERT_TRUE(Request(17, 0, Record(0x1, 0, 1)));
    const auto frame = HsFrame({5}, 0x1, 0);
    {
        std::vector<uint8_t> t = OutTransfer(8, 0x8000, {frame});
        Put32(t, 10, 4);  // four records do not fit
        platform::Overlapped ov(platform::Event::Create(false, false));
        EXPECT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &ov, true), isoch::kLayoutError);
    }
    struct Row {
        const char* what;
        uint32_t offset, length;
    };
    const Row rows[] = {{"beyond the buffer", kHeader + kRecord, 33},
                        {"over the records", kHeader, 32},
                        {"offset past the end", 1000, 0}};
    for (const Row& r : rows) {
        std::vector<uint8_t> t = OutTransfer(8, 0x8000, {frame});
        Put32(t, kHeader, r.offset);
        Put32(t, kHeader + 4, r.length);
        EXPECT_EQ(Write(t), isoch::kLayoutError) << r.what;
    }
    EXPECT_EQ(m.FramesReceived(0), 0u);
    EXPECT_TRUE(m.Out().Transfers().empty());

    // 96 bytes in a 64-byte pipe: bad; the packets around it are taken.
    ASSERT_EQ(Write(OutTransfer(8, 0x8000, {frame, Concat({frame, frame, frame}), frame})), 0u);
    EXPECT_EQ(m.BadOutPackets(), 1u);
    EXPECT_EQ(m.FramesReceived(0), 2u);
    const auto transfers = m.Out().Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].statuses, (std::vector<uint32_t>{0, isoch::kPacketTooLong, 0}));
    EXPECT_EQ(transfers[0].word, 8u);
    EXPECT_EQ(transfers[0].flags, 0x8000u);
}

// The IN reports in the form the packet size selects, at both speeds: rate
// words as samples per (micro)frame x 2^14 and levels as frames x 16; the
// 4-byte form cycles through rate and level of each trigger.
TEST_F(StreamingModelTest, InReportsInTheFormOfThePacketSize)
{
    struct Row {
        PortSpeed speed;
        uint16_t packet;
    };
    for (const Row row : {Row{PortSpeed::High, 4}, Row{PortSpeed::High, 28}, Row{PortSpeed::High, 80},
                          Row{PortSpeed::Full, 4}, Row{PortSpeed::Full, 28}, Row{PortSpeed::Full, 80}}) {
        SCOPED_TRACE(testing::Message() << "speed " << int(row.speed) << " packet " << row.packet);
        TearDown();
        StimGenParams params;
        params.isochInPacket = row.packet;
        params.isochOutPacket = row.speed == PortSpeed::Full ? 880 : 1024;
        ASSERT_NO_FATAL_FAILURE(Open(row.speed, params));
        StreamingModel& m = sc->Streaming();
        const bool hs = row.speed == PortSpeed::High;
        ASSERT_TRUE(Request(98));
        ASSERT_TRUE(Request(17, 0, Concat({Record(0x1, 0, 0), Record(0x2, 0, 0)})));
        m.SetRate(1, 44000);
        // Trigger 1 holds 5 frames, trigger 0 holds 3 (neither started).
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 5; ++i)
            frames.push_back(hs ? HsFrame({1, 2}, i < 3 ? 0x3 : 0x2, 0) : FsFrame({8, 16}, i < 3 ? 0x3 : 0x2, 0));
        ASSERT_EQ(Write(OutTransfer(5, 0x4000, {Concat(frames)})), 0u);
        const uint32_t nominal = hs ? 0x1B800 : 0xDC000;
        const uint32_t rate1 = hs ? uint32_t(44000ull * 125 * 16384 / 1000000) : uint32_t(44000ull * 16384 / 1000);
        EXPECT_EQ(m.RateWord(0), nominal);
        EXPECT_EQ(m.RateWord(1), rate1);

        uint32_t status = 0;
        const std::vector<uint8_t> b = Read(16, status);
        ASSERT_EQ(status, 0u);
        for (uint32_t p = 0; p < 16; ++p) {
            const std::vector<uint8_t> r = InPacket(b, p);
            ASSERT_EQ(r.size(), row.packet) << p;
            if (row.packet == 4) {
                const uint32_t word = (uint32_t(r[0]) << 24) | (r[1] << 16) | (r[2] << 8) | r[3];
                const uint32_t t = p / 2;
                const bool level = p & 1;
                EXPECT_EQ(word >> 28, (level ? 8u : 0u) | t) << p;
                const uint32_t levels[8] = {3 * 16, 5 * 16, 0, 0, 0, 0, 0, 0};
                EXPECT_EQ(word & 0xFFFFFF, level ? levels[t] : (t == 1 ? rate1 : nominal)) << p;
            } else if (row.packet == 28) {
                const auto rate24 = [&](int at) { return uint32_t(r[at] | (r[at + 1] << 8) | (r[at + 2] << 16)); };
                EXPECT_EQ(rate24(0), nominal);
                EXPECT_EQ(rate24(3), rate1);
                EXPECT_EQ(rate24(9), nominal);
                EXPECT_EQ(Get32(r, 12), 3u * 16);
                EXPECT_EQ(Get32(r, 16), 5u * 16);
                EXPECT_EQ(Get32(r, 24), 0u);
            } else {
                EXPECT_EQ(Get32(r, 0), kReportTag);
                EXPECT_EQ(Get32(r, 4), nominal);
                EXPECT_EQ(Get32(r, 8), rate1);
                EXPECT_EQ(Get32(r, 32), nominal);
                EXPECT_EQ(Get32(r, 36), 3u * 16);
                EXPECT_EQ(Get32(r, 40), 5u * 16);
                EXPECT_EQ(Get32(r, 64), 0u);
            }
        }
    }
}

// Faults of the reports: another tag in the 80-byte form, a packet with a
// status, a packet cut short; the next reports are whole again.
TEST_F(StreamingModelTest, ReportFaults)
{
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High));
    StreamingModel& m = sc->Streaming();
    m.SetReportTag(0x12345678);
    m.In().InjectStatus(m.In().PacketsServed() + 1, 0xC0000011);
    m.In().InjectLength(m.In().PacketsServed() + 2, 79);
    uint32_t status = 0;
    std::vector<uint8_t> b = Read(4, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(Get32(InPacket(b, 0), 0), 0x12345678u);
    EXPECT_EQ(Get32(b, kHeader + kRecord + 8), 0xC0000011u);
    EXPECT_EQ(Get32(b, 6), 1u);  // error count
    EXPECT_EQ(InPacket(b, 2).size(), 79u);
    m.SetReportTag(kReportTag);
    b = Read(4, status);
    ASSERT_EQ(status, 0u);
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(InPacket(b, p).size(), 80u);
        EXPECT_EQ(Get32(InPacket(b, p), 0), kReportTag);
    }
    EXPECT_EQ(m.ReportsSent(), 8u);

    // A report tells the state when its transfer completes, not when the
    // host submitted it.
    uint8_t* raw = nullptr;
    uint32_t size = 0, packet = 0;
    ASSERT_EQ(zun::USBAllocIsoBuffer(in, 4, 8, 0x8000, &raw, &size, &packet), 0u);
    std::vector<uint8_t> early(raw, raw + size);
    zun::USBFreeIsoBuffer(&raw);
    platform::Overlapped ov(platform::Event::Create(false, false));
    uint32_t length = size;
    ASSERT_EQ(zun::USBReadPipe(in, early.data(), &length, &ov), kIoPending);
    m.SetRate(0, 40000);
    ASSERT_EQ(m.In().Step(1), 1u);
    ASSERT_EQ(zun::USBWaitIO(in, &length, 5000, &ov), 0u);
    EXPECT_EQ(Get32(InPacket(early, 0), 4), uint32_t(40000ull * 125 * 16384 / 1000000));
}

// Capacity (22, read back by 71), overflow, a start by 0x18, continuous mode
// with one underrun per missing frame, the stop emptying the FIFO, and a
// rate step that changes the reported rate and the spacing of the samples.
TEST_F(StreamingModelTest, CapacityStartStopContinuousModeAndRateStep)
{
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    EXPECT_TRUE(m.StreamingMode());
    ASSERT_TRUE(Request(17, 0, Record(0x1, 0, 0)));  // no autostart
    EXPECT_FALSE(Request(22, 0, Words({2, 10})));    // n words missing: refused
    EXPECT_FALSE(Request(22, 0, Words({9, 1, 1, 1, 1, 1, 1, 1, 1, 1})));
    ASSERT_TRUE(Request(22, 0, Words({2, 10, 20})));
    EXPECT_EQ(m.Capacity(0), 10u);
    EXPECT_EQ(m.Capacity(1), 20u);
    EXPECT_EQ(m.Capacity(2), kDefaultCapacity);
    const ControlResult capacity = sc->Model().Device().Control(SetupPacket::VendorIn(0x29, 71, 0, 36));
    ASSERT_TRUE(capacity.Ok());
    EXPECT_EQ(capacity.data, Words({2, 10, 20}));

    std::vector<std::vector<uint8_t>> frames;
    for (int16_t i = 0; i < 12; ++i)
        frames.push_back(HsFrame({i}, 0x1, 0));
    ASSERT_EQ(Write(OutTransfer(5, 0x4000, {Concat(frames)})), 0u);
    EXPECT_EQ(m.Level(0), 10u);
    EXPECT_EQ(m.Overflows(0), 2u);
    m.AdvanceTime(50000);
    EXPECT_TRUE(m.Consumed().empty());  // not started
    EXPECT_FALSE(m.Running(0));

    ASSERT_TRUE(Request(100));
    EXPECT_TRUE(m.ContinuousMode());
    ASSERT_TRUE(Start(0x1));
    EXPECT_TRUE(m.Running(0));
    EXPECT_TRUE(m.Playing(0));
    const int64_t start = m.TimeUs() + m.StartDelayUs();
    m.AdvanceTime(m.StartDelayUs() + 1000);  // 55 frames due, 10 held
    EXPECT_EQ(m.ChannelSamples(0), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m.Underruns(0), 45u);
    EXPECT_TRUE(m.Playing(0));  // continuous: it plays on
    EXPECT_EQ(m.Consumed().front().timeNs, start * 1000 + 18181);

    // A rate step: the reports carry it, the next samples follow it.
    m.SetRate(0, 11000);
    EXPECT_EQ(m.RateWord(0), 11000ull * 125 * 16384 / 1000000);
    m.ClearConsumed();
    ASSERT_EQ(Write(OutTransfer(8, 0x8000, {Concat({frames[0], frames[1]})})), 0u);
    const int64_t stepped = m.TimeUs();
    m.AdvanceTime(1000);  // 11 frames due at 11 kHz
    const auto played = m.Consumed();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].timeNs, stepped * 1000 + 1000000000ll / 11000);
    EXPECT_EQ(played[1].timeNs, stepped * 1000 + 2000000000ll / 11000);
    EXPECT_EQ(m.Underruns(0), 45u + 9u);

    // A stop empties the FIFO and ends the run; the underruns stop growing.
    ASSERT_EQ(Write(OutTransfer(8, 0x8000, {Concat(frames)})), 0u);
    EXPECT_GT(m.Level(0), 0u);
    ASSERT_TRUE(Stop(0x1));
    EXPECT_EQ(m.Level(0), 0u);
    EXPECT_FALSE(m.Running(0));
    const uint64_t underruns = m.Underruns(0);
    m.AdvanceTime(100000);
    EXPECT_EQ(m.Underruns(0), underruns);

    // Download mode: frames are not decoded.
    ASSERT_TRUE(Request(97));
    ASSERT_EQ(Write(OutTransfer(8, 0x8000, {Concat(frames)})), 0u);
    EXPECT_EQ(m.Level(0), 0u);
    EXPECT_EQ(m.IgnoredPackets(), 1u);
}

// The pipes' faults: an open refused once, a failed submission, a transfer
// that never completes until the host cancels it, and an unplug that ends
// the waiting transfers and refuses the next ones; another endpoint under
// the OUT pipe's prefix still opens through the driver.
TEST_F(StreamingModelTest, PipeFaults)
{
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High));
    StreamingModel& m = sc->Streaming();
    const std::vector<uint8_t> t = OutTransfer(8, 0x8000, {HsFrame({1}, 0x1, 0)});

    zun::usb_pipe_ctx_t* status = nullptr;
    EXPECT_EQ(zun::USBOpenPipe(ctx, 0x81, &status, true), 0u);  // "\129" under "\1"
    zun::USBClosePipe(&status);

    // A pipe that will not open, once.
    m.FailPipeOpens(0x83, 0xE0100600, 1);
    zun::usb_pipe_ctx_t* again = nullptr;
    EXPECT_EQ(zun::USBOpenPipe(ctx, 0x83, &again, true), 0xE0100600u);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(zun::USBOpenPipe(ctx, 0x83, &again, true), 0u);
    zun::USBClosePipe(&again);

    m.Out().FailSubmissions(0xE0001000, 1);
    {
        platform::Overlapped ov(platform::Event::Create(false, false));
        EXPECT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &ov, true), 0xE0001000u);
    }
    EXPECT_EQ(Write(t), 0u);

    m.Out().SetStalled(true);
    {
        platform::Overlapped ov(platform::Event::Create(false, false));
        ASSERT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &ov, true), kIoPending);
        EXPECT_EQ(m.Out().Step(1), 0u);
        uint32_t n = 0;
        EXPECT_EQ(zun::USBWaitIO(out, &n, 50, &ov), 0xE01F0007u);  // still waiting
        EXPECT_EQ(zun::USBCancelIo(out), 0u);
        EXPECT_EQ(zun::USBWaitIO(out, &n, 5000, &ov), platform::kErrorOperationAborted);
    }
    m.Out().SetStalled(false);

    {
        platform::Overlapped ov(platform::Event::Create(false, false));
        ASSERT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &ov, true), kIoPending);
        uint32_t length = 0;
        uint8_t* raw = nullptr;
        uint32_t size = 0, packet = 0;
        ASSERT_EQ(zun::USBAllocIsoBuffer(in, 8, 8, 0x8000, &raw, &size, &packet), 0u);
        std::vector<uint8_t> b(raw, raw + size);
        zun::USBFreeIsoBuffer(&raw);
        platform::Overlapped inOv(platform::Event::Create(false, false));
        length = size;
        ASSERT_EQ(zun::USBReadPipe(in, b.data(), &length, &inOv), kIoPending);
        ASSERT_TRUE(sc->Unplug());  // ends both at once, whatever the pacing
        EXPECT_EQ(m.Out().PendingTransfers(), 0u);
        EXPECT_EQ(m.In().PendingTransfers(), 0u);
        uint32_t n = 0;
        EXPECT_EQ(zun::USBWaitIO(out, &n, 5000, &ov), platform::kErrorDeviceNotConnected);
        EXPECT_EQ(zun::USBWaitIO(in, &n, 5000, &inOv), platform::kErrorDeviceNotConnected);
        EXPECT_NE(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &ov, true), kIoPending);
    }
    EXPECT_EQ(m.FramesReceived(0), 0u);  // nothing was decoded: never in streaming mode
    EXPECT_EQ(m.IgnoredPackets(), 1u);
}

// A host of the streaming engine's shape on its own thread: 10 OUT and 10 IN
// transfers in flight over 20 slots, every OUT packet sized from the last
// reported rates with 14-bit accumulators, the first transfers one empty
// frame per packet, ramps on the channels of two triggers and a sync
// pattern from queues that never run dry.
class MiniHost {
public:
    MiniHost(zun::usb_pipe_ctx_t* out, zun::usb_pipe_ctx_t* in, bool hs, uint32_t outPackets, uint32_t inPackets)
        : m_out(out), m_in(in), m_hs(hs), m_outPackets(outPackets), m_inPackets(inPackets)
    {
        for (uint32_t& r : m_rates)
            r = hs ? 0x1B800 : 0xDC000;
        m_thread = std::thread([this] { Run(); });
    }
    ~MiniHost()
    {
        m_stop = true;
        m_thread.join();
    }
    // Channel c's sample n and sync output j's bit n.
    static int16_t Ramp(uint32_t c, uint64_t n) { return int16_t((int((n * (c + 1)) % 2000) - 1000) * 8); }
    static int16_t Sync(uint32_t j, uint64_t n) { return int16_t(((n / (3 + j)) & 1)); }
    static constexpr uint32_t kChannels[2] = {0x3, 0x4};  // trigger 0: channels 0, 1; trigger 1: channel 2
    static constexpr uint32_t kSyncs[2] = {0x1, 0x2};
    std::atomic<uint32_t> failures{0};

private:
    struct Slot {
        std::vector<uint8_t> out, in;
        platform::Overlapped outOv{platform::Event::Create(false, false)};
        platform::Overlapped inOv{platform::Event::Create(false, false)};
    };
    std::vector<uint8_t> Packet(bool empty)
    {
        const uint32_t frameSize = m_hs ? 32 : 16;
        uint32_t frames[2] = {0, 0};
        for (int t = 0; t < 2 && !empty; ++t) {
            m_acc[t] = (m_acc[t] & 0x3FFF) + m_rates[t];
            frames[t] = m_acc[t] >> 14;
        }
        const uint32_t f = std::max<uint32_t>({frames[0], frames[1], 1});
        std::vector<uint8_t> p;
        for (uint32_t i = 0; i < f; ++i) {
            std::vector<int16_t> samples(8, 0);
            uint16_t flags = 0, syncs = 0;
            for (uint32_t t = 0; t < 2; ++t) {
                if (i >= frames[t])
                    continue;
                flags |= uint16_t(1u << t);
                for (uint32_t c = 0; c < 8; ++c)
                    if (kChannels[t] & (1u << c))
                        samples[c] = Ramp(c, m_next[c]++);
                for (uint32_t j = 0; j < 8; ++j)
                    if ((kSyncs[t] & (1u << j)) && Sync(j, m_nextSync[j]++))
                        syncs |= uint16_t(1u << j);
            }
            const auto frame = m_hs ? (flags ? HsFrame(samples, flags, syncs) : HsFrame({}, 0, 0))
                                    : FsFrame(samples, uint8_t(flags), uint8_t(syncs));
            p.insert(p.end(), frame.begin(), frame.end());
        }
        (void)frameSize;
        return p;
    }
    void Submit(Slot& s, bool first, bool empty)
    {
        std::vector<std::vector<uint8_t>> packets;
        for (uint32_t p = 0; p < m_outPackets; ++p)
            packets.push_back(Packet(empty));
        s.out = OutTransfer(first ? 5 : 8, first ? 0x4000 : 0x8000, packets);
        uint8_t* raw = nullptr;
        uint32_t size = 0, packet = 0;
        zun::USBAllocIsoBuffer(m_in, m_inPackets, first ? 5 : 8, first ? 0x4000 : 0x8000, &raw, &size, &packet);
        s.in.assign(raw, raw + size);
        zun::USBFreeIsoBuffer(&raw);
        // A pump on the test's thread may complete a transfer before its
        // submission returned: then it answers 0, its event set all the same.
        const uint32_t written = zun::USBWritePipe(m_out, s.out.data(), uint32_t(s.out.size()), &s.outOv, true);
        if (written != kIoPending && written != 0)
            ++failures;
        uint32_t length = size;
        const uint32_t read = zun::USBReadPipe(m_in, s.in.data(), &length, &s.inOv);
        if (read != kIoPending && read != 0)
            ++failures;
    }
    bool Wait(zun::usb_pipe_ctx_t* pipe, platform::Overlapped& ov)
    {
        uint32_t n = 0;
        for (;;) {
            const uint32_t status = zun::USBWaitIO(pipe, &n, 20, &ov);
            if (status == 0)
                return true;
            if (status != 0xE01F0007 || m_stop)
                return false;
        }
    }
    void Run()
    {
        std::vector<std::unique_ptr<Slot>> slots;
        for (int i = 0; i < 20; ++i)
            slots.push_back(std::make_unique<Slot>());
        for (int i = 0; i < 10; ++i)
            Submit(*slots[i], i == 0, true);
        for (size_t wait = 0, submit = 10; !m_stop; ++wait, ++submit) {
            Slot& s = *slots[wait % 20];
            if (!Wait(m_out, s.outOv) || !Wait(m_in, s.inOv))
                break;
            for (uint32_t p = 0; p < m_inPackets; ++p) {
                const std::vector<uint8_t> r = InPacket(s.in, p);
                if (r.size() == 80 && Get32(r, 0) == kReportTag)
                    for (int t = 0; t < 2; ++t)
                        m_rates[t] = Get32(r, 4 + 4 * t);
            }
            Submit(*slots[submit % 20], false, false);
        }
        zun::USBCancelIo(m_out);
        zun::USBCancelIo(m_in);
        for (auto& s : slots) {
            uint32_t n = 0;
            zun::USBWaitIO(m_out, &n, 5000, &s->outOv);
            zun::USBWaitIO(m_in, &n, 5000, &s->inOv);
        }
    }

    zun::usb_pipe_ctx_t* m_out;
    zun::usb_pipe_ctx_t* m_in;
    const bool m_hs;
    const uint32_t m_outPackets, m_inPackets;
    std::atomic<bool> m_stop{false};
    uint32_t m_rates[2] = {};
    uint32_t m_acc[2] = {};
    uint64_t m_next[8] = {}, m_nextSync[8] = {};
    std::thread m_thread;
};

// A host that keeps its transfers in flight, pumped for 1.6 s of bus time:
// every sample comes back in order on its channel, the sync patterns too, with
// no underrun, overflow or marker error, at both speeds.
TEST_F(StreamingModelTest, AHostKeepingTenTransfersInFlightPlaysWithoutUnderrun)
{
    for (const PortSpeed speed : {PortSpeed::High, PortSpeed::Full}) {
        SCOPED_TRACE(int(speed));
        TearDown();
        const bool hs = speed == PortSpeed::High;
        StimGenParams params;
        params.isochOutPacket = hs ? 1024 : 1023;
        ASSERT_NO_FATAL_FAILURE(Open(speed, params));
        StreamingModel& m = sc->Streaming();
        ASSERT_TRUE(Request(98));
        ASSERT_TRUE(Request(100));
        ASSERT_TRUE(Request(17, 0, Concat({Record(MiniHost::kChannels[0], MiniHost::kSyncs[0], 1),
                                           Record(MiniHost::kChannels[1], MiniHost::kSyncs[1], 1)})));
        uint64_t played = 0;
        {
            MiniHost host(out, in, hs, hs ? 64 : 8, hs ? 64 : 8);
            EXPECT_EQ(m.Pump(200), 200u);
            EXPECT_EQ(m.TotalUnderruns(), 0u);
            EXPECT_EQ(host.failures.load(), 0u);
            played = m.ChannelSamples(0).size();
        }
        EXPECT_EQ(m.MarkerErrors(), 0u);
        EXPECT_EQ(m.TotalOverflows(), 0u);
        // 1.6 s less the 10 empty transfers, the start delay and the last transfer.
        EXPECT_GE(played, 55u * (1600 - 80 - 10 - 8));
        for (uint32_t c = 0; c < 3; ++c) {
            const std::vector<int16_t> got = m.ChannelSamples(c);
            ASSERT_GE(got.size(), played) << c;
            for (size_t n = 0; n < played; ++n)
                ASSERT_EQ(got[n], MiniHost::Ramp(c, n)) << c << " " << n;
        }
        for (uint32_t j = 0; j < 2; ++j) {
            const std::vector<int16_t> got = m.SyncSamples(j);
            ASSERT_GE(got.size(), played) << j;
            for (size_t n = 0; n < played; ++n)
                ASSERT_EQ(got[n], MiniHost::Sync(j, n)) << j << " " << n;
        }
        const auto transfers = m.Out().Transfers();
        ASSERT_GE(transfers.size(), 2u);
        EXPECT_EQ(std::make_pair(transfers[0].word, transfers[0].flags), std::make_pair(uint16_t(5), 0x4000u));
        EXPECT_EQ(std::make_pair(transfers[1].word, transfers[1].flags), std::make_pair(uint16_t(8), 0x8000u));
    }
}

// With nothing looking at the samples (KeepConsumed off, no hook) frames
// are only counted, and play, overflow and underrun as kept ones do; the
// frames kept once keeping is on again play after the counted ones.
TEST_F(StreamingModelTest, CountedFramesPlayLikeKeptOnes)
{
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    ASSERT_TRUE(Request(22, 0, Words({1, 20})));
    ASSERT_TRUE(Request(17, 0, Record(0x1, 0, 1)));
    const auto frames = [](int16_t first, int n) {
        std::vector<std::vector<uint8_t>> f;
        for (int16_t i = 0; i < n; ++i)
            f.push_back(HsFrame({int16_t(first + i)}, 0x1, 0));
        return Concat(f);
    };
    m.KeepConsumed(false);
    ASSERT_EQ(Write(OutTransfer(5, 0x4000, {frames(0, 12), frames(12, 12)})), 0u);
    EXPECT_EQ(m.FramesReceived(0), 24u);
    EXPECT_EQ(m.Level(0), 20u);
    EXPECT_EQ(m.Overflows(0), 4u);
    m.KeepConsumed(true);
    // The first frame arrived at 125 us of bus time, the second packet ends
    // at 250: playing begins at 125 us + the start delay.
    m.AdvanceTime(m.StartDelayUs() - 125);
    EXPECT_EQ(m.Level(0), 20u);
    m.AdvanceTime(100);  // 5 frames due
    EXPECT_EQ(m.Level(0), 15u);
    ASSERT_EQ(Write(OutTransfer(8, 0x8000, {frames(100, 3)})), 0u);
    EXPECT_EQ(m.Level(0), 18u);
    m.AdvanceTime(1000);  // 55 more due: the 15 counted, the 3 kept, then dry
    EXPECT_EQ(m.ChannelSamples(0), (std::vector<int16_t>{100, 101, 102}));
    EXPECT_EQ(m.Underruns(0), 1u);  // not continuous: the run ended
    EXPECT_EQ(m.Level(0), 0u);

    // Continuous: one underrun per missing frame, counted or kept.
    ASSERT_TRUE(Request(100));
    for (const bool keep : {false, true}) {
        m.KeepConsumed(keep);
        const uint64_t before = m.Underruns(0);
        ASSERT_EQ(Write(OutTransfer(8, 0x8000, {frames(0, 5)})), 0u);
        m.AdvanceTime(m.StartDelayUs() + 1000);  // 55 due after the start delay, 5 held
        EXPECT_EQ(m.Underruns(0) - before, 50u) << keep;
        ASSERT_TRUE(Stop(0x1));
    }
}

// Paced: transfers complete in submission order at bus pace on the library
// clock, one packet per 125 us microframe.
TEST_F(StreamingModelTest, PacedTransfersCompleteInOrderAtBusPace)
{
    platform::ScopedTestClock clock(false);
    ASSERT_NO_FATAL_FAILURE(Open(PortSpeed::High, {}, isoch::Pacing::Paced));
    StreamingModel& m = sc->Streaming();
    ASSERT_TRUE(Request(98));
    ASSERT_TRUE(Request(17, 0, Record(0x1, 0, 1)));
    std::vector<std::vector<uint8_t>> packets(64, HsFrame({3}, 0x1, 0));
    const std::vector<uint8_t> t = OutTransfer(8, 0x8000, packets);
    platform::Overlapped a(platform::Event::Create(true, false)), b(platform::Event::Create(true, false));
    ASSERT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &a, true), kIoPending);
    ASSERT_EQ(zun::USBWritePipe(out, t.data(), uint32_t(t.size()), &b, true), kIoPending);
    const auto settled = [&] {
        // The worker looks every 1 ms of the clock; give it real time to look.
        for (int i = 0; i < 20 && m.Out().PendingTransfers() > 0 && !a.GetEvent()->IsSet(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    clock->Advance(7);
    settled();
    EXPECT_FALSE(a.GetEvent()->IsSet());
    clock->Advance(1);  // 8 ms: the first transfer's 64 microframes
    for (int i = 0; i < 5000 && !a.GetEvent()->IsSet(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(a.GetEvent()->IsSet());
    EXPECT_FALSE(b.GetEvent()->IsSet());
    clock->Advance(8);
    for (int i = 0; i < 5000 && !b.GetEvent()->IsSet(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(b.GetEvent()->IsSet());
    EXPECT_EQ(m.FramesReceived(0), 128u);
    const auto transfers = m.Out().Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[1].busUs - transfers[0].busUs, 8000);
    clock->SetAutoAdvance(true);
    clock->Advance(1);
    TearDown();  // the engines' workers end while the test clock is still there
}

}  // namespace
}  // namespace vek::emulator::stimgen
