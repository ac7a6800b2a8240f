// The download transports of the command library, request by request: each
// case connects an emulated generator of one identity, sends prepared data
// with StimGen_ClearChannel_SendPreparedData and compares the device's
// request log (and the bulk writes it took) with the transport's form;
// refusals and faults show what the device got before the download stopped.
// Then the trigger, segment and retrigger commands, the trigger-status
// decode and the legacy word streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Status.h"
#include "emulator/kdriver/LittleEndian.h"
#include "stimulation/NativeRig.h"
#include "stimulation/StimMachine.h"
#include "stimulation/transport/PvgStatusPollLoop.h"
#include "stimulation/transport/StimGenDownload.h"

namespace vek::testing {
namespace {

using emulator::Answer;
using emulator::RequestKey;
using D = PVG_DestinationEnum;

// Every logged request as text, oldest first, but the request layer's
// reads of the last USB error after a stall (0x4E wValue 0x301).
std::vector<std::string> Requests(const emulator::Firmware& fw)
{
    std::vector<std::string> out;
    for (const auto& r : fw.Log().Entries())
        if (!(r.request == 0x4E && r.value == 0x301))
            out.push_back(Show(r));
    return out;
}

// Expected requests go through the same Show as the logged ones, so both sides share one text
// format. A read carries no payload here; rows that expect a stall append " stall" themselves.
std::string In(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    emulator::LoggedRequest r;
    r.direction = emulator::Direction::In;
    r.request = request;
    r.value = value;
    r.index = index;
    r.length = length;
    return Show(r);
}

// A register write: index carries the register address and the payload the words. Request 0x64 is
// the usual form, and the list-port row passes 0x6A instead.
std::string Reg(uint16_t value, uint16_t index, std::initializer_list<uint32_t> words, uint8_t request = 0x64)
{
    return Out32Text(value, index, words, request);
}

// Counting bytes make a misplaced piece visible, but the pattern wraps: with first = 1, byte 256
// is 1 again, so two pieces that lie 256 bytes apart look alike.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

// 32-bit words 0x100, 0x101 and so on, low byte first. Every word differs from the others, so a
// lost or repeated chunk shows in the log.
std::vector<uint8_t> WordBytes(uint32_t n)
{
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t((0x100 + i) >> (8 * k)));
    return b;
}

// A bulk transfer with the 6-byte header: command, channel word, count,
// then the count's words (16-bit, from `from` on) and zero slots up to 2000.
std::vector<uint8_t> HeaderChunk(uint16_t command, uint16_t channelWord, const std::vector<uint8_t>& data, size_t from,
                                 uint16_t words)
{
    // 4006 bytes are the 6 header bytes and 2000 slots of two bytes. The size stays the same for
    // short data, and the count in the header tells how many slots are valid. Note that `from` is
    // a byte offset while `words` counts 16-bit words.
    std::vector<uint8_t> t(4006, 0);
    emulator::le::Put16(t.data(), command);
    emulator::le::Put16(t.data() + 2, channelWord);
    emulator::le::Put16(t.data() + 4, words);
    std::copy(data.begin() + long(from), data.begin() + long(from + 2 * size_t(words)), t.begin() + 6);
    return t;
}

// One machine serves all cases of a test, and each Open adds another generator and points model
// and device at it. Log and bulk checks therefore concern the generator opened last. Being
// declared after machine, device is destroyed before it.
class DownloadTransport : public ::testing::Test {
protected:
    // A generator of these ids, connected natively; the log starts empty.
    vekusb_hal_device_t* Open(uint16_t product, uint16_t bcdDevice = 0x0100)
    {
        StimMachine::Params params;
        params.productId = product;
        params.bcdDevice = bcdDevice;
        // The running number gives each generator its own serial, so ConnectNative finds the new
        // one and not one plugged by an earlier case.
        params.serialNumber = "DLT" + std::to_string(++plugged);
        model = &machine.Plug(params);
        device = ConnectNative(params.serialNumber);
        model->Fw().Log().Clear();
        return device ? device->GetDeviceHandle() : nullptr;
    }
    // The bulk writes that the driver recorded for the current generator on endpoint 0x02, one
    // vector per transfer.
    std::vector<std::vector<uint8_t>> Bulk() { return machine.Kd().Driver().Written(model->Device(), 0x02); }

    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricBasic> device;
    int plugged = 0;
};

// ---- the transports ----

struct TransportCase {
    const char* name;
    uint16_t product;
    uint16_t bcdDevice;
    // May be empty, in which case the generator keeps its initial answers. It runs after Open, so
    // it cannot affect connecting.
    std::function<void(StimMachine::Model&)> setup;
    uint32_t channel;
    D destination;
    std::vector<uint8_t> data;
    // Bytes for the other families. SegmentData is passed with 3 here although it is 52 bytes
    // long: the repeat word after the records is not counted.
    int32_t length;  // records for the segment family
    uint8_t clear;
    uint32_t status;
    std::vector<std::string> log;
    std::vector<std::vector<uint8_t>> bulk;
};

std::vector<uint8_t> SegmentData()
{
    // Two records, the second repeating the first twice, the terminator and
    // the repeat word 7.
    std::vector<uint8_t> b;
    // Thirteen words: three records of four and the repeat word. The first word of a record is its
    // length in ticks, the second the amplitude and the third the sync bits. A length of 65536 is
    // the longest that fits, as the device is sent the length less one.
    for (uint32_t w : {100u, 0x1234u, 0x5u, 0u, 65536u, 0xFFFFFFFEu, 0xCu, 0x001u, 0u, 0u, 0u, 0u, 7u})
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(w >> (8 * k)));
    return b;
}

std::vector<TransportCase> TransportCases()
{
    // The sizes are chosen to need a remainder: 2500 words split into 2000 and 500, 4008 raw bytes
    // into 4000 and 8, and 600 control bytes into 256, 256 and 88.
    const std::vector<uint8_t> classic = Bytes(5000);  // 2500 classic words
    const std::vector<uint8_t> raw = Bytes(4008);
    const std::vector<uint8_t> pieces = Bytes(600);
    const std::vector<uint8_t> words450 = WordBytes(450);
    // Register words carry the record's position from bit 16 on, so the three records land at 16,
    // 17 and 18. `side` sets bit 24 in all of them.
    const uint32_t side = 1u << 24, s16 = 16u << 16, s17 = 17u << 16, s18 = 18u << 16;
    // Channel 1 is used, and the clear register moves by 64 per channel: 0x9E0C for channel 0,
    // 0x9E4C here. The slot is asked for before anything is written.
    std::vector<std::string> chunks450 = {In(0x29, 208, 0, 4), Reg(33, 0x9000 + 0xE0C + 64, {0})};
    // Command 19 carries channel data and 21 sync data, or channel data for a product without that
    // split. Bit 15 of the channel word asks for a clear and is set on the first transfer alone:
    // 0x8005, then 5. Repeating it would wipe what was just sent. The segment row shows the
    // encoding of a record: 100 ticks become 99, the sync bits 5 move to bit 28, and the
    // terminator's 0 ticks stay 0.
    std::vector<TransportCase> cases = {
        {"ClassicBulkOf2500Words", 0xC240, 0x0100, nullptr, 5, D::channeldata_voltage, classic, 5000, 1, 0, {},
         {HeaderChunk(19, 0x8005, classic, 0, 2000), HeaderChunk(19, 5, classic, 4000, 500)}},
        {"SyncBulkWithoutClear", 0xC240, 0x0100, nullptr, 5, D::syncoutdata, Bytes(8), 8, 0, 0, {},
         {HeaderChunk(21, 5, Bytes(8), 0, 4)}},
        {"SmallDownloadByControl", 0xC240, 0x8001, nullptr, 2, D::channeldata_voltage, Bytes(40), 40, 1, 0,
         {OutText(19, 0x8002, Bytes(40))}, {}},
        {"LargerDownloadByBulk", 0xC240, 0x8001, nullptr, 2, D::channeldata_voltage, Bytes(80), 80, 1, 0, {},
         {HeaderChunk(19, 0x8002, Bytes(80), 0, 40)}},
        {"RawBulk", 0xC248, 0x0100, nullptr, 3, D::syncoutdata, raw, 4008, 1, 0, {OutText(21, 0x8003, {})},
         {std::vector<uint8_t>(raw.begin(), raw.begin() + 4000), std::vector<uint8_t>(raw.begin() + 4000, raw.end())}},
        {"Control256Pieces", 0xC260, 0x0100, nullptr, 6, D::channeldata_positive_current, pieces, 600, 1, 0,
         {OutText(19, 0x8006, std::vector<uint8_t>(pieces.begin(), pieces.begin() + 256)),
          OutText(19, 6, std::vector<uint8_t>(pieces.begin() + 256, pieces.begin() + 512)),
          OutText(19, 6, std::vector<uint8_t>(pieces.begin() + 512, pieces.end()))},
         {}},
        {"Control256OtherDestinations", 0xC261, 0x0100, nullptr, 6, D::channeldata_voltage, Bytes(4), 4, 0, 0,
         {OutText(21, 6, Bytes(4))}, {}},
        {"FixedPortsChannel4Slot1", 0xC542, 0x0100, [](StimMachine::Model& m) { m.SetValue(208, 0, 1); }, 4,
         D::channeldata_voltage, WordBytes(2), 8, 1, 0,
         {In(0x29, 208, 0, 4), Reg(33, 0xE24C, {0}), Reg(33, 0xEF28, {0x100, 0x101})}, {}},
        {"FixedPortsFallbackGroup", 0xC543, 0x0100,
         [](StimMachine::Model& m) { m.Fw().Script(RequestKey::In(0x29, 208), {Answer::Stall(0xE0100004)}); }, 8,
         D::syncoutdata, WordBytes(1), 4, 1, 0,
         {In(0x29, 208, 0, 4) + " stall", Reg(33, 0xD22C + 64 * 2, {0}), Reg(33, 0xDF24 + 8 * 2, {0x100})}, {}},
        {"ListPortsSlot2Channel3Sync", 0xC5A0, 0x0100, [](StimMachine::Model& m) { m.SetValue(208, 0, 2); }, 3,
         D::syncoutdata, WordBytes(1), 4, 1, 0,
         {In(0x29, 208, 0, 4), Reg(1, 0x1EEC, {0}, 0x6A), Reg(1, 0x1F3C, {0x100}, 0x6A)}, {}},
        {"ReportedPorts", 0xC544, 0x0100, nullptr, 2, D::channeldata_current, WordBytes(1), 4, 1, 0,
         {In(0x29, 135, 0x0102, 4), In(0x29, 136, 0x0102, 4), Reg(33, 0x8428, {0}), Reg(33, 0x8420, {0x100})}, {}},
        {"SegmentChannel0x13", 0xC588, 0x0100,
         [](StimMachine::Model& m) {
             // Bits 2 and 3 of the slot answer hold 1 here. The SegmentTimeSlotField3 row puts 3
             // there and is refused right after this query, before any register is written.
             m.SetValue(208, 0, 4);  // field 1: port 0
             // The records use positions 16 to 18, so a limit of 100 leaves room; the fault table
             // lowers it to 17.
             m.SetValue(23, 0, 100);
         },
         0x13, D::channeldata_current, SegmentData(), 3, 1, 0,
         {In(0x29, 208, 0, 4), In(0x64, 64, 0x9381, 4), Out32Text(128, 0, {1}), In(0x29, 23, 0, 4),
          Reg(48, 0x93F0, {99 | s16 | side}), Reg(48, 0x93F1, {0x1234 | s16 | side | 5u << 28}),
          Reg(48, 0x93F4, {s16 | side}), Reg(48, 0x93F0, {0xFFFF | s17 | side}),
          Reg(48, 0x93F1, {0xFFFE | s17 | side | 0xCu << 28}), Reg(48, 0x93F4, {0x001 + s17 + side}),
          Reg(48, 0x93F0, {s18 | side}), Reg(48, 0x93F1, {s18 | side}), Reg(48, 0x93F4, {s18 | side}),
          Reg(48, 0x93F2, {18 + side}), Reg(48, 0x93F3, {7 + side})},
         {}},
        {"SegmentTimeSlotField3", 0xC588, 0x0100, [](StimMachine::Model& m) { m.SetValue(208, 0, 3 << 2); }, 0,
         D::channeldata_current, SegmentData(), 3, 1, Status_ParameterOutOfRange, {In(0x29, 208, 0, 4)}, {}},
    };
    // Memory ports: 450 words in chunks of 200, 200 and 50, to one port.
    const auto chunk = [&](size_t from, size_t n) {
        // Rebuilds words from..from + n - 1 of WordBytes, so a chunk must continue where the one
        // before it stopped.
        std::vector<uint32_t> w;
        for (size_t i = from; i < from + n; ++i)
            w.push_back(uint32_t(0x100 + i));
        std::vector<uint8_t> b;
        for (uint32_t x : w)
            for (int k = 0; k < 4; ++k)
                b.push_back(uint8_t(x >> (8 * k)));
        // The address is the same for every chunk, 0x9F28 for channel 1 at 8 bytes per channel.
        // The data port does not move with the offset, so the order of the chunks is all that
        // places the words.
        return Show({emulator::Direction::Out, 0x64, 33, uint16_t(0x9000 + 0xF20 + 8), uint16_t(b.size()), b});
    };
    chunks450.push_back(chunk(0, 200));
    chunks450.push_back(chunk(200, 200));
    chunks450.push_back(chunk(400, 50));
    cases.push_back({"MemoryPortChunksOf200", 0xC5A0, 0x0100, nullptr, 1, D::channeldata_voltage, words450, 1800, 1, 0,
                     chunks450, {}});
    return cases;
}

// Runs each row against a newly plugged generator and compares the complete control log and the
// complete bulk record. An empty list in a row is thus a claim as well: the classic bulk rows send
// no control request at all.
TEST_F(DownloadTransport, EachTransportSendsItsForm)
{
    for (const TransportCase& c : TransportCases()) {
        SCOPED_TRACE(c.name);
        vekusb_hal_device_t* h = Open(c.product, c.bcdDevice);
        ASSERT_NE(h, nullptr);
        if (c.setup)
            c.setup(*model);
        EXPECT_EQ(StimGen_ClearChannel_SendPreparedData(h, c.channel, c.data.data(), c.length, c.destination, c.clear),
                  c.status);
        EXPECT_EQ(Requests(model->Fw()), c.log);
        EXPECT_EQ(Bulk(), c.bulk);
        // The connection is closed before the next Open plugs and connects another generator to
        // the same machine.
        device.reset();
    }
}

// Refusals and faults: the status, and everything the device got before the
// transport stopped.
struct FaultCase {
    const char* name;
    uint16_t product;
    uint32_t channel;
    // Also receives the fixture, though the rows below need just the model.
    std::function<void(StimMachine::Model&, DownloadTransport&)> setup;
    D destination;
    std::vector<uint8_t> data;
    int32_t length;
    uint8_t clear;
    uint32_t status;
    // Not compared for FailingMiddleChunk and FailingControlPiece, whose empty lists stand for a
    // check of the request count instead.
    std::vector<std::string> log;
    // Attempts, not successes: a write that fails counts as well.
    size_t bulkWrites;
};

TEST_F(DownloadTransport, RefusalsAndFaultsStopAtTheFirstFailure)
{
    // Builds a setup that lets `goodFirst` matching requests through and stalls the next one. The
    // key and the count are captured by value, because the returned function outlives this call.
    const auto stallAt = [](RequestKey key, uint32_t goodFirst) {
        return [key, goodFirst](StimMachine::Model& m, DownloadTransport&) {
            std::vector<Answer> steps;
            if (goodFirst)
                steps.push_back(Answer::Pass().Times(goodFirst));
            steps.push_back(Answer::Stall(0xE0100030));
            m.Fw().Script(key, steps);
        };
    };
    // Byte 16 is the first word of the second record, its length. 65537 ticks are one too many,
    // since the length less one must fit 16 bits.
    std::vector<uint8_t> longRecord = SegmentData();
    emulator::le::Put32(longRecord.data() + 16, 65537);
    // Rows with an empty log and no failing request are refused from the arguments or the
    // endpoints alone. The others show how far a download gets: a failed slot query, clear or
    // free-memory check must keep the data from being sent.
    const FaultCase cases[] = {
        {"SegmentAppend", 0xC588, 0, nullptr, D::channeldata_current, SegmentData(), 3, 0,
         Status_InvalidParameterCombination, {}, 0},
        {"SegmentRecordOver65536Ticks", 0xC588, 0, nullptr, D::channeldata_current, longRecord, 3, 1,
         Status_InvalidParameter, {}, 0},
        {"SegmentsBeyondTheFreeMemory", 0xC588, 0x12,
         [](StimMachine::Model& m, DownloadTransport&) {
             // The slot answer has to be valid, or the download would stop there and not reach the
             // memory check.
             m.SetValue(208, 0, 4);
             m.SetValue(23, 0, 17);  // segments up to 17: three records from 16 do not fit
         },
         D::channeldata_current, SegmentData(), 3, 1, Status_ParameterOutOfRange,
         {In(0x29, 208, 0, 4), In(0x64, 64, 0x9381, 4), Out32Text(128, 0, {1}), In(0x29, 23, 0, 4)}, 0},
        {"SegmentChannelAbove255", 0xC588, 0x100, nullptr, D::channeldata_current, SegmentData(), 3, 1,
         Status_ParameterOutOfRange, {}, 0},
        {"FixedPortsGroupAboveThree", 0xC541, 12,
         [](StimMachine::Model& m, DownloadTransport&) {
             // The stall by itself is no failure: FixedPortsFallbackGroup gets through on one with
             // channel 8. Channel 12 leads to a group that does not exist.
             m.Fw().Script(RequestKey::In(0x29, 208), {Answer::Stall(0xE0100004)});
         },
         D::channeldata_voltage, WordBytes(1), 4, 1, Status_ParameterOutOfRange, {In(0x29, 208, 0, 4) + " stall"}, 0},
        {"NotWholeWords", 0xC5A0, 0, nullptr, D::channeldata_voltage, Bytes(6), 6, 1, Status_ParameterOutOfRange, {}, 0},
        {"FailingClear", 0xC5A0, 0, stallAt(RequestKey::Out(0x64, 33, 0x9000 + 0xE0C), 0), D::channeldata_voltage,
         WordBytes(300), 1200, 1, 0xE0100030, {In(0x29, 208, 0, 4), Reg(33, 0x9E0C, {0}) + " stall"}, 0},
        {"FailingMiddleChunk", 0xC5A0, 0, stallAt(RequestKey::Out(0x64, 33, 0x9000 + 0xF20), 1),
         D::channeldata_voltage, WordBytes(500), 2000, 0, 0xE0100030, {}, 0},
        {"FailingControlPiece", 0xC261, 0, stallAt(RequestKey::Out(0x29, 21), 1), D::channeldata_voltage, Bytes(600),
         600, 1, 0xE0100030, {}, 0},
        {"FailingBulkWrite", 0xC240, 0,
         [](StimMachine::Model& m, DownloadTransport&) { m.Download().FailBulkWrites(1, 1, 0xE0100030); },
         D::channeldata_voltage, Bytes(10000), 10000, 1, 0xE0100030, {}, 2},
        {"NoBulkOutEndpoint", 0xC240, 0,
         [](StimMachine::Model& m, DownloadTransport&) { ASSERT_TRUE(m.Device().SetConfigurationValue(2)); },
         D::channeldata_voltage, Bytes(100), 100, 1, Status_Unimplemented, {}, 0},
        {"ChannelBeyond15Bits", 0xC240, 0x8000, nullptr, D::channeldata_voltage, Bytes(4), 4, 1,
         Status_ParameterOutOfRange, {}, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        vekusb_hal_device_t* h = Open(c.product);
        ASSERT_NE(h, nullptr);
        if (c.setup) {
            // An ASSERT inside a setup leaves just that lambda. This macro carries its failure out
            // here, so a case does not go on with a half-prepared device.
            ASSERT_NO_FATAL_FAILURE(c.setup(*model, *this));
        }
        EXPECT_EQ(StimGen_ClearChannel_SendPreparedData(h, c.channel, c.data.data(), c.length, c.destination, c.clear),
                  c.status);
        const auto log = Requests(model->Fw());
        if (std::string(c.name) == "FailingMiddleChunk") {
            // 500 words make chunks of 200, 200 and 100, and without a clear the slot query comes
            // right before them. Three entries mean that the last chunk was not sent after the
            // failure.
            ASSERT_EQ(log.size(), 3u) << "the slot, the first chunk, the failing second";
            EXPECT_EQ(log[1].find(" stall"), std::string::npos);
            EXPECT_NE(log[2].find(" stall"), std::string::npos);
        } else if (std::string(c.name) == "FailingControlPiece") {
            // 600 bytes need three pieces; the third must not follow the stalled second, so two
            // entries remain.
            ASSERT_EQ(log.size(), 2u) << "the first piece, the failing second";
            EXPECT_NE(log[1].find(" stall"), std::string::npos);
        } else {
            EXPECT_EQ(log, c.log);
        }
        // The bulk writes the driver took, the failing one included.
        EXPECT_EQ(Bulk().size(), c.bulkWrites);
        device.reset();
    }
}

// The byte-count form refuses what is no whole record or word of the family.
TEST_F(DownloadTransport, ByteCountsMustMatchTheFamilysForm)
{
    struct Row {
        uint16_t product;
        uint64_t bytes;
        uint32_t status;
    };
    // Segment data must be 16 bytes per record and 4 for the repeat word: 52 passes, 48 does not.
    // The list-word product takes multiples of 4 and the classic one multiples of 2. 0x80000000 is
    // even, but exceeds the signed 32-bit length of the other call.
    const Row rows[] = {{0xC588, 16 * 3 + 4, 0},          {0xC588, 16 * 3, Status_ParameterOutOfRange},
                        {0xC588, 2, Status_ParameterOutOfRange}, {0xC5A0, 8, 0},
                        {0xC5A0, 6, Status_ParameterOutOfRange}, {0xC240, 6, 0},
                        {0xC240, 7, Status_ParameterOutOfRange}, {0xC240, 0x80000000ull, Status_ParameterOutOfRange}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.product) + " " + std::to_string(r.bytes));
        vekusb_hal_device_t* h = Open(r.product);
        ASSERT_NE(h, nullptr);
        // The accepted segment row needs a usable slot and enough free memory. These answers let
        // it reach the end.
        model->SetValue(208, 0, 4);
        model->SetValue(23, 0, 100);
        // The buffer is far smaller than the largest byte count in the table, so that row relies
        // on being refused before the data is read.
        const std::vector<uint8_t> data = r.product == 0xC588 ? SegmentData() : Bytes(16);
        EXPECT_EQ(StimGen_ClearChannel_SendPreparedBytes(h, 0, data.data(), r.bytes, D::channeldata_current, 1),
                  r.status);
        if (r.status != 0) {
            // A bad size must be noticed before the slot query, not halfway through a download.
            EXPECT_TRUE(Requests(model->Fw()).empty());
        }
        device.reset();
    }
}

// ---- triggers, segments, retrigger ----

TEST_F(DownloadTransport, TriggerSegmentAndRetriggerCommandsCarryTheirPayloads)
{
    vekusb_hal_device_t* h = Open(0xC588);
    ASSERT_NE(h, nullptr);
    // SegmentDefine asks the device for its number of segments. With 3 as the answer, a count of 3
    // is taken and 4 is refused.
    model->SetValue(133, 0, 3);
    const uint32_t channels[] = {1, 6}, syncouts[] = {2, 0}, repeats[] = {5, 0};
    // A record is five words, with the repeat count third, after the channel and sync-out maps.
    // Arrays passed as null fill their words with 0. The two records go out in one request whose
    // index is the first trigger, 2.
    EXPECT_EQ(StimGen_SetupTrigger(h, 2, 2, channels, syncouts, nullptr, nullptr, repeats), 0u);
    EXPECT_EQ(StimGen_SetupTriggerSingle(h, 7, 0x10, 0x20, 0x30, 1, 9), 0u);
    const uint32_t segments[] = {10, 11, 12, 13};
    EXPECT_EQ(StimGen_SegmentDefine(h, 3, segments), 0u);
    // The refusal still costs one request, the query of the segment count, which is why that read
    // appears twice in the log.
    EXPECT_EQ(StimGen_SegmentDefine(h, 4, segments), Status_ParameterOutOfRange) << "more than the device's segments";
    EXPECT_EQ(StimGen_SegmentSelect(h, 4, 3), 0u);
    // The payload is a 32-bit 2 followed by the single byte 0x81, while 8 travels in the index.
    EXPECT_EQ(StimGen_SegmentStart(h, 0x81, 2, 8), 0u);
    // A negative trigger sends index 0. A given trigger is marked by bit 15, so 2 becomes 0x8002.
    EXPECT_EQ(StimGen_SetupRetriggerMode(h, -1, 1, 2), 0u);
    EXPECT_EQ(StimGen_SetupRetriggerMode(h, 2, 4, 0), 0u);
    EXPECT_EQ(StimGen_SetupTrigger(h, 0x10000, 1, channels, nullptr, nullptr, nullptr, nullptr),
              Status_ParameterOutOfRange);
    // At 20 bytes a record, 3276 records make 65520 bytes and fit the 16-bit length; 3277 make
    // 65540.
    EXPECT_EQ(StimGen_SetupTrigger(h, 0, 3277, nullptr, nullptr, nullptr, nullptr, nullptr), Status_ParameterOutOfRange)
        << "records beyond 65535 bytes";
    EXPECT_EQ(Requests(model->Fw()),
              (std::vector<std::string>{
                  Out32Text(17, 2, {1, 2, 5, 0, 0, 6, 0, 0, 0, 0}),
                  Out32Text(17, 7, {0x10, 0x20, 9, 0x30, 1}),
                  In(0x29, 133, 0, 4),
                  Out32Text(128, 0, {10, 11, 12}),
                  In(0x29, 133, 0, 4),
                  Out32Text(129, 3, {4}),
                  OutText(131, 8, {2, 0, 0, 0, 0x81}),
                  Out32Text(134, 0, {1, 2}),
                  Out32Text(134, 0x8002, {4, 0}),
              }));
    // The request started at trigger 2, so its second record must have landed on trigger 3.
    EXPECT_EQ(model->Download().Trigger(3), (emulator::stimgen::TriggerRecord{6, 0, 0, 0, 0}));
    EXPECT_EQ(model->Download().Trigger(7), (emulator::stimgen::TriggerRecord{0x10, 0x20, 9, 0x30, 1}));
}

TEST_F(DownloadTransport, TriggerRecordsThatDidNotArriveReadZero)
{
    vekusb_hal_device_t* h = Open(0xC5A0);
    ASSERT_NE(h, nullptr);
    const uint32_t channels[] = {1, 2, 4}, syncouts[] = {8, 16, 32}, repeats[] = {3, 4, 5};
    ASSERT_EQ(StimGen_SetupTrigger(h, 0, 3, channels, syncouts, nullptr, nullptr, repeats), 0u);
    // A reply of one and a half records.
    model->Fw().Script(RequestKey::In(0x29, 69), {Answer::Pass().Short(28)});
    // The nines show that elements without data are written as 0 and not left alone. 28 bytes are
    // record 0 and two words of record 1, so trigger 1 has its maps but no repeat count, and
    // trigger 2 has nothing.
    uint32_t c[3] = {9, 9, 9}, s[3] = {9, 9, 9}, r[3] = {9, 9, 9}, d[3] = {9, 9, 9}, a[3] = {9, 9, 9};
    EXPECT_EQ(StimGen_GetTrigger(h, 3, c, s, d, a, r), 0u);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(std::vector<uint32_t>(s, s + 3), (std::vector<uint32_t>{8, 16, 0}));
    EXPECT_EQ(std::vector<uint32_t>(r, r + 3), (std::vector<uint32_t>{3, 0, 0})) << "record 1 ends after its map";
    EXPECT_EQ(StimGen_GetTrigger(h, 3277, nullptr, nullptr, nullptr, nullptr, nullptr), Status_ParameterOutOfRange);
}

// ---- the trigger-status answer ----

TEST(TriggerStatusDecode, RepliesOfEveryShape)
{
    using V = std::vector<uint8_t>;
    struct Row {
        const char* name;
        V reply;
        std::vector<uint32_t> states;
    };
    // The eight triggers of the mask bytes are reported even when no further record follows.
    const std::vector<uint32_t> eightIdle(8, 0);
    // A bit in the first mask byte means state 1, in the second 2, in the third 3. If several are
    // set the second wins, then the first: trigger 2 of the second row is in masks one and three
    // and reads 1. From byte 4 on come records of length, type and data, the length counting its
    // own two header bytes. Type 5 holds one trigger per nibble, low nibble first, as the same
    // three bits: 0x21 gives 1 and 2, and 0x04 gives 3 and 0.
    const Row rows[] = {
        {"masks only", V{0x01, 0x02, 0x04, 0x00}, {1, 2, 3, 0, 0, 0, 0, 0}},
        {"finished before running before armed", V{0x07, 0x03, 0x05, 0}, {2, 2, 1, 0, 0, 0, 0, 0}},
        {"type 5 after type 7", V{0, 0, 0, 0, 3, 7, 1, 4, 5, 0x21, 0x04}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0}},
        {"a record longer than the reply", V{0, 0, 0, 0, 14, 5, 0x11}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"a record of length 0 ends the walk", V{0, 0, 0, 0, 0, 5, 0x11}, eightIdle},
        {"a record of length 1 ends the walk", V{0, 0, 0, 0, 1, 5, 0x11, 0x11}, eightIdle},
        {"three bytes", V{0x01, 0x01, 0x01}, {2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        _pvgstatus_t out;
        StimGen_DecodeTriggerStatus(r.reply.data(), uint32_t(r.reply.size()), &out);
        EXPECT_EQ(out.ChangedCount, 0u);
        EXPECT_EQ(out.OvercurrentStatus, 0u);
        // Building the vector from TriggerCount checks the count and the states in one comparison.
        EXPECT_EQ(std::vector<uint32_t>(out.TiggerStatus, out.TiggerStatus + out.TriggerCount), r.states);
    }
    // Two type-5 records of 12 bytes: the record keeps 32 triggers.
    V two = {0, 0, 0, 0, 14, 5};
    // Length 14 is the header and 12 data bytes, or 24 triggers. With the 8 from the masks they
    // fill all 32 places, and the second record finds no room.
    two.insert(two.end(), 12, 0x12);
    two.insert(two.end(), {14, 5});
    two.insert(two.end(), 12, 0x22);
    _pvgstatus_t out;
    StimGen_DecodeTriggerStatus(two.data(), uint32_t(two.size()), &out);
    EXPECT_EQ(out.TriggerCount, 32u);
    // The second record's nibbles are all 2, so a 1 here also proves that it did not overwrite the
    // first.
    EXPECT_EQ(out.TiggerStatus[31], 1u);  // high nibble of the first record's last byte
}

// ---- legacy word streams ----

TEST_F(DownloadTransport, LegacyWordsAreDownloadedInTheDevicesOwnEncoding)
{
    // A list-word generator: 1 V in 32767 steps, 10 us ticks.
    vekusb_hal_device_t* h = Open(0xC5A0);
    ASSERT_NE(h, nullptr);
    // Sets the DAC resolution that the encoding depends on; the sign bit of an amplitude word is
    // bit 14 here.
    model->SetValue(50, 0, 15);
    model->SetVoltageRange(0, 1000, 0x80000001, 32767);
    // 0x0064 is 100 steps, and 100 * 1000000 / 32767 gives 3051 uV after truncation. 0x4064 is the
    // same with the sign bit set.
    const uint16_t words[] = {0x8001, 0x0064, 0x8005, 0x4064};
    ASSERT_EQ(StimGen_SendChannelData(h, 0, words, nullptr, 4), 0u);
    // 3051 uV for 20 + 100 us and -3051 uV for 20 us: codes 3051 * 32767 / 1e6.
    const auto played = model->Download().Play(0, emulator::stimgen::kDataStream);
    // Checked before the timeline, since a stream that the player rejects would make the
    // comparison below meaningless.
    ASSERT_EQ(played.fault, "");
    // 3051 * 32767 is 99972117, so the code is 99 and not the original 100: the way through whole
    // microvolts truncates twice. The negative level is compared as its low 16 bits, 0xFF9D.
    // Durations are in 10 us ticks, 12 for 120 us and 2 for 20 us.
    const int64_t code = 3051 * 32767 / 1000000;
    EXPECT_EQ(played.timeline, (std::vector<emulator::stimgen::PlayedLevel>{
                                   {code, 0, 12}, {(-code) & 0xFFFF, 0, 2}}));

    // With durations every word is an amplitude word: 0x8001 is one step
    // (bit 15 lies above the sign bit of a 15-bit DAC). In a range of 1 V in
    // 1e6 steps a step is 1 uV, which encodes back as code 1.
    model->SetVoltageRange(0, 1000, 0x80000001, 1000000);
    // In the first range one step would be 30 uV after truncation, and 30 * 32767 / 1000000 is 0.
    // The finer range is what makes a single step visible in the result.
    const uint16_t timed[] = {0x8001};
    const uint64_t fifty[] = {50};
    ASSERT_EQ(StimGen_SendChannelData(h, 0, timed, fifty, 1), 0u);
    EXPECT_EQ(model->Download().Play(0, emulator::stimgen::kDataStream).timeline,
              (std::vector<emulator::stimgen::PlayedLevel>{{1, 0, 5}}));
    model->SetVoltageRange(0, 1000, 0x80000001, 32767);

    // Sync words keep each word as the sync-out value, with durations given.
    const uint16_t sync[] = {0x8001, 0x0003, 0x7FFF};
    // At 10 us a tick these become 3, 5 and 2 ticks. 0x8001 must come back whole, its top bit
    // being no flag in a sync stream.
    const uint64_t durations[] = {30, 50, 20};
    ASSERT_EQ(StimGen_SendSyncData(h, 0, sync, durations, 3), 0u);
    const auto syncPlayed = model->Download().Play(0, emulator::stimgen::kSyncStream);
    EXPECT_EQ(syncPlayed.timeline, (std::vector<emulator::stimgen::PlayedLevel>{
                                       {0x8001, 0, 3}, {0x0003, 0, 5}, {0x7FFF, 0, 2}}));
    // The same durations in 32 bits go to channel 1. Comparing its store with that of channel 0
    // shows that both forms give identical words.
    const uint32_t narrow[] = {30, 50, 20};
    ASSERT_EQ(StimGen_SendSyncData32(h, 1, sync, narrow, 3), 0u);
    EXPECT_EQ(model->Download().Store(1, emulator::stimgen::kSyncStream),
              model->Download().Store(0, emulator::stimgen::kSyncStream));
    EXPECT_EQ(StimGen_SendChannelData(h, 0x10000, words, nullptr, 4), Status_ParameterOutOfRange);
}

}  // namespace
}  // namespace vek::testing
