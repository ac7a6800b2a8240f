// The emulated generator's download mode on its own, through control
// transfers and bulk writes as the driver hands them over: what the bulk
// parser stores and what it refuses, registers outside the ports, the
// status packets of each trigger count and record, triggers that finish on
// the library clock, and the digital-out pattern decoder's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/LittleEndian.h"
#include "emulator/stimgen/DownloadModel.h"
#include "emulator/stimgen/StimGenModel.h"
#include "platform/Clock.h"

namespace vek::emulator::stimgen {
namespace {

using Bytes = std::vector<uint8_t>;

// Product ids differ because the tests rely on different write paths: 0xC240 takes bulk transfers
// with a header, 0xC248 raw ones, and 0xC5A0 register ports.
StimGenModel Generator(uint16_t product)
{
    StimGenParams params;
    params.productId = product;
    return StimGenModel(params);
}

// Lays out three little-endian 16-bit fields, then a payload in which each byte holds its own
// offset, so two words read 6, 7, 8, 9. The default size of 4006 is the 6 header bytes plus 2000
// words.
Bytes Header(uint16_t command, uint16_t channel, uint16_t words, size_t size = 4006)
{
    Bytes b(size, 0);
    le::Put16(b.data(), command);
    le::Put16(b.data() + 2, channel);
    le::Put16(b.data() + 4, words);
    // The second bound matters for a count of 2001: its payload would end at byte 4008, past the
    // buffer of 4006.
    for (size_t i = 6; i < 6 + 2 * size_t(words) && i < size; ++i)
        b[i] = uint8_t(i);
    return b;
}

// The setup packet's length comes from the data, so the two agree for anything up to 65535 bytes.
ControlResult Out(StimGenModel& m, uint8_t request, uint16_t value, uint16_t index, const Bytes& data)
{
    return m.Fw().Control(SetupPacket::VendorOut(request, value, index, uint16_t(data.size())), data);
}

ControlResult In(StimGenModel& m, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    return m.Fw().Control(SetupPacket::VendorIn(request, value, index, length));
}

TEST(DownloadModelBulk, HeaderChunksAreStoredAndOtherWritesCountAsFaults)
{
    StimGenModel m = Generator(0xC240);
    // 0x8003 is channel 3 with the replace flag 0x8000. The next write lacks the flag, so its one
    // word is appended behind these two.
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(19, 0x8003, 2)), 0u);
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(19, 3, 1)), 0u);
    EXPECT_EQ(m.Download().Store(3, 19), (Bytes{6, 7, 8, 9, 6, 7}));
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(19, 0x8003, 1)), 0u);
    EXPECT_EQ(m.Download().Store(3, 19), (Bytes{6, 7})) << "the replace flag empties the store first";
    // Not a header transfer: short, another command, more than 2000 words.
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(19, 3, 1, 100)), 0u);
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(20, 3, 1)), 0u);
    // 2001 words is one more than a transfer of 4006 bytes can carry. Like the two refused writes
    // before it, this one still returns 0; only the fault count tells the host side apart from the
    // device side.
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(21, 3, 2001)), 0u);
    EXPECT_EQ(m.Download().BulkFaults(), 3u);
    EXPECT_EQ(m.Download().Store(3, 19), (Bytes{6, 7}));
    // Refused writes are logged as well: three stored and three refused.
    EXPECT_EQ(m.Download().BulkWrites().size(), 6u);
    // The injected status reaches the caller and the data is dropped; had it been stored, the
    // store would read 6, 7, 6, 7.
    m.Download().FailBulkWrites(0, 1, 0xE0100004);
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Header(19, 3, 1)), 0xE0100004u);
    EXPECT_EQ(m.Download().Store(3, 19), (Bytes{6, 7}));
}

TEST(DownloadModelBulk, RawWritesGoWhereTheLastControlOutNamed)
{
    StimGenModel m = Generator(0xC248);
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Bytes{1, 2}), 0u);
    EXPECT_EQ(m.Download().BulkFaults(), 1u) << "no store named yet";
    // wValue names the command and wIndex the channel, again with the replace flag. The request
    // has no data of its own; the bulk writes that follow carry bare payload for store (5, 21).
    ASSERT_TRUE(Out(m, 0x29, 21, 0x8005, {}).Ok());
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Bytes{1, 2, 3, 4}), 0u);
    EXPECT_EQ(m.Device().WriteEndpoint(0x02, Bytes{5}), 0u);
    EXPECT_EQ(m.Download().Store(5, 21), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(m.Download().BulkFaults(), 2u) << "half a word";
}

TEST(DownloadModelRegisters, PortsStoreAndOtherAddressesStayRegisters)
{
    StimGenModel m = Generator(0xC5A0);
    // 0x9F20 is a port, so both words land in the data stream of channel 0, while 0x1234 in the
    // next request is an ordinary register that keeps its value.
    ASSERT_TRUE(Out(m, 0x64, 33, 0x9F20, {1, 0, 0, 0, 2, 0, 0, 0}).Ok());
    ASSERT_TRUE(Out(m, 0x64, 33, 0x1234, {7, 0, 0, 0}).Ok());
    ASSERT_TRUE(Out(m, 0x6A, 0, 0x5678, {9, 0, 0, 0}).Ok());
    EXPECT_EQ(m.Download().Store(0, kDataStream), (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(m.Generic().Register(0x1234), 7u);
    EXPECT_EQ(m.Generic().Register(0x5678), 9u);
    // Writing to 0x9E0C empties the data stream that the port filled.
    ASSERT_TRUE(Out(m, 0x64, 33, 0x9E0C, {0, 0, 0, 0}).Ok());
    EXPECT_TRUE(m.Download().Store(0, kDataStream).empty());
}

TEST(DownloadModelStatus, PacketsCarryTheTriggersAndRecordsSet)
{
    StimGenModel m = Generator(0xC5A0);
    EXPECT_EQ(m.Download().StatusPacket(), (Bytes{0, 0, 0, 0}));
    m.Download().SetTriggerCount(13);
    m.Download().SetOvercurrent(1);
    m.Download().SetValues({5, 6});
    m.Download().SetMultiwell(0x0102, 3, 4);
    EXPECT_EQ(m.Download().StatusPacket(),
              (Bytes{0, 0, 0, 0, 5, 5, 0, 0, 0, 3, 7, 1, 4, 1, 5, 6, 4, 2, 2, 1, 3, 3, 3, 3, 4, 4}));
    // The host asks for 64 bytes and gets 64, although the packet built for 13 triggers has 26.
    // Only those 26 are compared.
    const ControlResult reply = In(m, 0x29, 160, 0, 64);
    ASSERT_EQ(reply.data.size(), 64u);
    EXPECT_EQ(Bytes(reply.data.begin(), reply.data.begin() + 26), m.Download().StatusPacket());
}

TEST(DownloadModelTriggers, RunForTheirProgramTimesTheRepeatThenFinish)
{
    // Declared first so that it outlives the machine and the model, whose time then moves only
    // through Advance.
    platform::ScopedTestClock clock;
    kdriver::KernelDriverMachine machine;
    StimGenModel m = Generator(0xC5A0);
    ASSERT_TRUE(machine.Plug(m.DevicePtr()));  // packets go out only while plugged
    // 30 list words of 10 ticks (100 us each): 3 ms a pass.
    Bytes words;
    // The bytes form 0x00090001: level 1 with 9 in the upper half, which means 10 ticks. At 10 us
    // a tick, 30 such words give the 3000 us checked below.
    for (int i = 0; i < 30; ++i)
        for (uint8_t b : {uint8_t(1), uint8_t(0), uint8_t(9), uint8_t(0)})
            words.push_back(b);
    ASSERT_TRUE(Out(m, 0x64, 33, 0x9F28, words).Ok());
    ASSERT_EQ(m.Download().ProgramMicros(1), 3000u);
    // A trigger record is five 32-bit words. Channel map 0x2 picks channel 1, the one just filled,
    // and the word at offset 8 is the repeat. Autostart stays 0, so the trigger needs the start
    // request 0x18.
    Bytes record(20, 0);
    le::Put32(record.data(), 0x2);
    le::Put32(record.data() + 8, 4);
    ASSERT_TRUE(Out(m, 0x29, 17, 0, record).Ok());
    ASSERT_TRUE(Out(m, 0x18, 1, 0, {1, 0, 0, 0}).Ok());
    EXPECT_EQ(m.Download().StateOf(0), TriggerState::Running);
    // 7 ms holds two whole passes of 3 ms and part of a third, hence 2 sweeps. The second number
    // counts the starts.
    clock->Advance(7);
    EXPECT_EQ(m.Download().Sweeps(0), (std::pair<uint32_t, uint32_t>{2, 1}));
    clock->Advance(5);
    // 12 ms have now passed, exactly four passes. The finish may show a little after Advance
    // returns, so the state is polled in real time, with a limit instead of an endless wait.
    for (int i = 0; i < 2000 && m.Download().StateOf(0) != TriggerState::Finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(m.Download().StateOf(0), TriggerState::Finished);
    EXPECT_EQ(m.Download().Sweeps(0), (std::pair<uint32_t, uint32_t>{4, 1}));
    ASSERT_TRUE(Out(m, 0x29, 32, 0, {0, 1, 0, 0}).Ok());
    EXPECT_EQ(m.Download().StateOf(0), TriggerState::Idle) << "a status reset";
    // Repeat 0 runs until stopped.
    le::Put32(record.data() + 8, 0);
    ASSERT_TRUE(Out(m, 0x29, 17, 0, record).Ok());
    ASSERT_TRUE(Out(m, 0x18, 1, 0, {1, 0, 0, 0}).Ok());
    // 100 s would be over 33,000 passes, so a finite repeat would have ended long before. The real
    // sleep gives a mistaken finish time to appear.
    clock->Advance(100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m.Download().StateOf(0), TriggerState::Running);
    ASSERT_TRUE(Out(m, 0x19, 1, 0, {1, 0, 0, 0}).Ok());
    EXPECT_EQ(m.Download().StateOf(0), TriggerState::Idle);
    EXPECT_EQ(m.Download().Sweeps(0).second, 2u);
    EXPECT_EQ(m.Download().PushedPackets(), 5u) << "start, finish, reset, start, stop";
    // Nothing has read endpoint 0x81, so each pushed packet is still queued.
    EXPECT_EQ(m.Device().QueuedPackets(0x81), 5u);
}

TEST(DigOutPattern, RefusesWhatTheDeviceCouldNotPlay)
{
    const auto words = [](std::vector<uint32_t> w) {
        Bytes b;
        for (uint32_t x : w)
            for (int i = 0; i < 4; ++i)
                b.push_back(uint8_t(x >> (8 * i)));
        return b;
    };
    // The first word opens a loop of 2 + 1 = 3 passes and 0x80000000 closes it. In a level word
    // bit 0 is the level and the rest is the ticks less one: 0x9 is level 1 for 5 ticks, 15 over
    // three passes, and 0x2 is level 0 for 2 ticks.
    EXPECT_EQ(PlayPattern(words({0x80000002, 0x9, 0x80000000, 0x2})).timeline,
              (std::vector<PatternLevel>{{1, 15}, {0, 2}}));
    EXPECT_NE(PlayPattern(Bytes{1, 2, 3}).fault, "");
    EXPECT_NE(PlayPattern(words({0x9, 0x80000000})).fault, "") << "an end without a loop";
    // 65536 outer passes around 2 inner ones far exceed the limit of 1000 steps, which makes this
    // a fault rather than a shortened timeline.
    EXPECT_NE(PlayPattern(words({0x8000FFFF, 0x80000001, 0x9, 0x80000000, 0x80000000}), 1000).fault, "")
        << "more steps than allowed";
    EXPECT_EQ(PlayPattern(words({0x80000004, 0x9})).timeline, (std::vector<PatternLevel>{{1, 5}}))
        << "a loop left open plays once";
}

}  // namespace
}  // namespace vek::emulator::stimgen
