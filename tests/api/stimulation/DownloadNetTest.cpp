// CTavricDownloadNet as a caller uses it beyond the end-to-end runs: the
// connect hook (its requests, and a failing mode select with exceptions on),
// argument checks before any request, counts sized from the device,
// refusals with what the device got, the segment family's prepared bytes,
// legacy word streams, segment and retrigger set-up, the multiplexed
// stream, and the DAC offsets and module queries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/stimulation/DownloadNetRig.h"
#include "core/Status.h"
#include "emulator/kdriver/LittleEndian.h"

namespace Vek::Usb {
namespace {

using testing::ConnectDownload;
using testing::DrivenClock;
using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::testing::GenSetup;
using vek::testing::InText;
using vek::testing::Le32;
using vek::testing::Out32Text;
using vek::testing::OutText;
using vek::testing::StimMachine;
using vek::testing::StimRequests;
using D = PVG_DestinationEnumNet;

// A fixture for tests that call a connected download device and compare its requests, stored data
// and status with what the emulated generator saw. Open plugs a generator, connects to it and
// empties its log; model and device then point to the latest one. A second Open replaces device,
// so a reference from an earlier Open must not be used afterwards. The clock is declared first and
// device last, so the device is destroyed while the machine and the virtual time still exist.
class DownloadNet : public ::testing::Test {
protected:
    // A generator of the product, connected through the object API; the log
    // starts empty.
    CTavricDownloadNet& Open(uint16_t product, uint16_t vendor = 0x3A7D)
    {
        // Settings for several families are filled in together, so one helper serves any product:
        // an output rate of 50000 is a 20 us tick, a resolution of 1000 ns a 1 us tick.
        GenSetup setup;
        setup.product = product;
        setup.serial = vek::testing::UniqueSerial("DLN");
        setup.outputRate = 50000;
        setup.timeResolutionNs = 1000;
        setup.zeroCode = 32768;
        model = &testing::PlugGenerator(machine, setup, vendor, 0x0100);
        // Value 74 is the number of trigger inputs and value 23 the highest usable segment. Tests
        // that need other limits overwrite them after Open.
        model->SetValue(74, 0, 4);
        model->SetValue(23, 0, 1000);
        device = ConnectDownload(setup.serial);
        EXPECT_NE(device, nullptr);
        // Drops the connect's own requests, among them the mode select 97, so tests can compare
        // the log from its start.
        model->Fw().Log().Clear();
        return *device;
    }

    DrivenClock clock;
    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricDownloadNet> device;
};

TEST_F(DownloadNet, ConnectSelectsDownloadModeAndFailsWholeWhenItCannot)
{
    // Set up by hand and not through Open, which would clear the very request this test looks for.
    GenSetup setup;
    setup.product = 0xC240;
    setup.serial = vek::testing::UniqueSerial("DLC");
    model = &testing::PlugGenerator(machine, setup, 0x3A7D, 0x0100);
    auto ok = ConnectDownload(setup.serial);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(StimRequests(model->Fw()), (std::vector<std::string>{OutText(97, 0, {})}));
    // The lock is held while connected. The reset that follows gives it up, so the mask of 0
    // checked after the refused connect can't be confused with the first device's lock.
    EXPECT_EQ(machine.Kd().Driver().HeldLockMask(model->Device()), 1u);
    ok.reset();

    // A device that refuses the mode: with exceptions on the connect throws
    // its status, and leaves the device closed (no lock held, no poll).
    model->Fw().Script(RequestKey::Out(0x29, 97), {Answer::Stall(0xE0100030)});
    auto refused = std::make_unique<CTavricDownloadNet>();
    refused->EnableExceptions(true);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    CVekUsbListEntryNet entry;
    // The entry is copied out of the list because both later connects use it.
    for (const auto& e : list.GetUsbListEntries())
        if (e.SerialNumber() == setup.serial)
            entry = e;
    // ADD_FAILURE catches a connect that returns normally; without it the test would pass this
    // block with no status checked.
    try {
        refused->Connect(entry);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xE0100030u);
    }
    EXPECT_FALSE(refused->IsConnected());
    EXPECT_EQ(machine.Kd().Driver().HeldLockMask(model->Device()), 0u);
    EXPECT_EQ(model->Device().PendingReads(0x81), 0u) << "no status read left behind";

    // With exceptions off the hook records the status and the connect stands.
    model->Fw().Script(RequestKey::Out(0x29, 97), {Answer::Stall(0xE0100030)});
    auto recorded = std::make_unique<CTavricDownloadNet>();
    recorded->EnableExceptions(false);
    // Two statuses differ here: Connect returns 0 for the connection itself, while the last
    // command's status holds the failed mode select. A caller with exceptions off has to read the
    // second one to notice it.
    EXPECT_EQ(recorded->Connect(entry), 0u);
    EXPECT_EQ(recorded->GetStatusOfLastCommand(), 0xE0100030u);
    EXPECT_TRUE(recorded->IsConnected());
}

TEST_F(DownloadNet, ArraysAreCheckedBeforeAnyRequest)
{
    CTavricDownloadNet& d = Open(0xC5A0);
    // Turns a call into its exception text, or "none" when it returns. Other exception types pass
    // through and fail the test, so a device status can't be taken for an argument error.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("none");
    };
    EXPECT_EQ(message([&] { d.PrepareAndSendData(0, {1, 2}, {10}, D::channeldata_voltage); }),
              "Array Lengths do not match");
    EXPECT_EQ(message([&] { d.Stimulus().PrepareData(0, std::vector<int32_t>{1}, {}, D::channeldata_voltage); }),
              "Array Lengths do not match");
    EXPECT_EQ(message([&] { d.ClearChannel_PrepareAndSendData(0, {1}, {10, 20}, D::channeldata_voltage, false); }),
              "Array Lengths do not match");
    // Three arrays of one, no and two elements, so no two of them agree.
    EXPECT_EQ(message([&] { d.Stimulus().CreateSideband({1}, {}, {10, 20}, 0, 0, 0); }),
              "Array Lengths do not match");
    // The two texts belong to different groups of calls: prepare calls and the sideband say "Array
    // Lengths do not match", trigger set-up and legacy word sends say "Unequal array sizes".
    EXPECT_EQ(message([&] { d.SetupTrigger(0, {1, 2}, {0, 0}, {1}); }), "Unequal array sizes");
    EXPECT_EQ(message([&] { d.Stimulus().SetupTrigger(0, {1}, {0, 0}, {1}); }), "Unequal array sizes");
    EXPECT_EQ(message([&] { d.SendChannelData(0, {1, 2}, {20}); }), "Unequal array sizes");
    EXPECT_EQ(message([&] { d.SendSyncData(0, {1}, {20, 20}); }), "Unequal array sizes");
    // Nothing at all was logged, so the length check comes even before a query for a tick or a
    // count.
    EXPECT_TRUE(model->Fw().Log().Entries().empty());
}

TEST_F(DownloadNet, TriggerReadsAreSizedByTheDevicesTriggerInputs)
{
    CTavricDownloadNet& d = Open(0xC5A0);
    d.SetupTrigger(0, {1, 2, 4, 8}, {0, 1, 0, 1}, {1, 2, 3, 0});
    std::vector<uint32_t> channels, syncouts, repeats;
    d.GetTrigger(channels, syncouts, repeats);
    EXPECT_EQ(channels, (std::vector<uint32_t>{1, 2, 4, 8}));
    EXPECT_EQ(syncouts, (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(repeats, (std::vector<uint32_t>{1, 2, 3, 0}));
    // The read asks for 80 bytes with 4 trigger inputs, which is 20 bytes per input.
    EXPECT_EQ(StimRequests(model->Fw()).back(), InText(69, 0, 80));

    // A count whose answer would exceed 65535 bytes is refused before
    // anything is allocated or asked.
    model->SetValue(74, 0, 3277);
    d.EnableExceptions(false);
    model->Fw().Log().Clear();
    d.GetTrigger(channels, syncouts, repeats);
    EXPECT_EQ(d.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    // The vector held four entries from the read before, so an empty one shows that a refused call
    // also clears its outputs.
    EXPECT_TRUE(channels.empty());
    // Sweep counts take less room, two 32-bit counts or 8 bytes per input, so the limit lies
    // higher: 8192 * 8 = 65536.
    model->SetValue(74, 0, 8192);
    std::vector<uint32_t> sweeps, triggers;
    d.GetSweepCount(sweeps, triggers);
    EXPECT_EQ(d.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(sweeps.empty());
    EXPECT_EQ(StimRequests(model->Fw()), (std::vector<std::string>{InText(74, 0, 4), InText(74, 0, 4)}));
}

// Refusals through the object API, each with what the device got.
TEST_F(DownloadNet, RefusalsLeaveTheDeviceAsTheyFoundIt)
{
    struct Row {
        const char* name;
        uint16_t product;
        std::function<void(CTavricDownloadNet&, StimMachine::Model&)> call;
        uint32_t status;
        std::vector<std::string> got;
    };
    // Valid segment bytes for the rows to send or spoil. Preparing may query the device, so these
    // rows clear the log after it and before the call under test.
    const auto segmentBytes = [](CTavricDownloadNet& d) {
        auto prepared = d.Stimulus().PrepareData(0, std::vector<int32_t>{100, 0}, {1000, 500},
                                                 D::channeldata_positive_current);
        return prepared.DeviceData();
    };
    const Row rows[] = {
        {"segment append", 0xC588,
         [&](CTavricDownloadNet& d, StimMachine::Model& m) {
             const auto bytes = segmentBytes(d);
             m.Fw().Log().Clear();
             d.AppendPreparedData(0, bytes, D::channeldata_positive_current);
         },
         vek::Status_InvalidParameterCombination, {}},
        {"too many segments", 0xC588,
         [&](CTavricDownloadNet& d, StimMachine::Model& m) {
             const auto bytes = segmentBytes(d);  // two records and the terminator
             // One usable segment against two records: the send reads the limit from the device
             // and stops before storing anything.
             m.SetValue(23, 0, 1);
             m.Fw().Log().Clear();
             d.SendPreparedData(0, bytes, D::channeldata_positive_current);
         },
         vek::Status_ParameterOutOfRange, {InText(208, 0, 4), InText(23, 0, 4)}},
        {"a record over 65536 ticks", 0xC588,
         [&](CTavricDownloadNet& d, StimMachine::Model& m) {
             auto bytes = segmentBytes(d);
             // The first four bytes of a record are its duration in ticks. 65537 is one more than
             // a record may hold, and it is refused without a request.
             vek::emulator::le::Put32(bytes.data(), 65537);
             m.Fw().Log().Clear();
             d.SendPreparedData(0, bytes, D::channeldata_positive_current);
         },
         vek::Status_InvalidParameter, {}},
        {"segment bytes that are no records", 0xC588,
         [&](CTavricDownloadNet& d, StimMachine::Model&) {
             // Segment data is 16 bytes per record plus a 4-byte repeat word, so 36 bytes would be
             // two records and 35 fit no count.
             d.SendPreparedData(0, std::vector<uint8_t>(35), D::channeldata_positive_current);
         },
         vek::Status_ParameterOutOfRange, {}},
        {"more segment words than segments", 0xC588,
         [&](CTavricDownloadNet& d, StimMachine::Model& m) {
             // Value 133 is the number of segments; three words against two are refused after that
             // one read.
             m.SetValue(133, 0, 2);
             d.SegmentDefine({1, 2, 3});
         },
         vek::Status_ParameterOutOfRange, {InText(133, 0, 4)}},
        {"no bulk OUT endpoint", 0xC240,
         [&](CTavricDownloadNet& d, StimMachine::Model& m) {
             // Configuration 2 is set after connecting, because the connect puts a product below
             // 0xC280 into configuration 1.
             EXPECT_TRUE(m.Device().SetConfigurationValue(2));
             d.SendPreparedData(0, std::vector<uint8_t>(100, 1), D::channeldata_voltage);
         },
         vek::Status_Unimplemented, {}},
        {"no stream pipe", 0xC240,
         [&](CTavricDownloadNet& d, StimMachine::Model&) { d.Stimulus().SendMultiplexedData({1, 2, 3}); },
         vek::Status_InvalidPipeHandle, {}},
        {"no open stream to close", 0xC240,
         [&](CTavricDownloadNet& d, StimMachine::Model&) { d.Stimulus().CloseMultiplexedStream(); },
         vek::Status_InvalidPipeHandle, {}},
        {"an output map of seven words", 0xC240,
         [&](CTavricDownloadNet& d, StimMachine::Model&) { d.SetOutputMap({1, 2, 3, 4, 5, 6, 7}); },
         vek::Status_ParameterOutOfRange, {}},
        {"a reset of trigger 8", 0xC240, [&](CTavricDownloadNet& d, StimMachine::Model&) { d.ResetStatus(0x100); },
         vek::Status_ParameterOutOfRange, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row gets a newly plugged generator, so nothing a former row set or stored can
        // reach it.
        CTavricDownloadNet& d = Open(r.product);
        model->SetValue(208, 0, 4);
        d.EnableExceptions(false);
        r.call(d, *model);
        EXPECT_EQ(d.GetStatusOfLastCommand(), r.status);
        std::vector<std::string> got;
        // Requests other than 0x29 and reads of value 0x301 are left out, so the comparison holds
        // what the call under test sent.
        for (const auto& entry : model->Fw().Log().Entries())
            if (entry.request == 0x29 && !(entry.direction == vek::emulator::Direction::In && entry.value == 0x301))
                got.push_back(vek::testing::Show(entry));
        EXPECT_EQ(got, r.got);
        // Beyond the status, the device must have kept its state: no segment program on channel 0
        // and nothing written to endpoint 0x02.
        EXPECT_TRUE(model->Download().SegmentProgram(0).empty());
        EXPECT_TRUE(machine.Kd().Driver().Written(model->Device(), 0x02).empty());
        // Closes this row's device before the next Open plugs another generator and moves model to
        // it.
        device.reset();
    }
}

// The segment family's DeviceData is the records and the repeat word: sent
// as bytes it stores the same records as the prepare-and-send path.
TEST_F(DownloadNet, SegmentDeviceDataSendsTheSameRecords)
{
    CTavricDownloadNet& d = Open(0xC588);
    model->SetValue(208, 0, 4);
    const std::vector<int32_t> amplitude = {100, 0, 300, 0};
    // At 1 us per tick the pause of 70000 us is longer than the 65536 ticks of one record, so it
    // has to be split; the last point is just 3 ticks.
    const std::vector<uint64_t> duration = {1000, 70000, 500, 3};
    auto prepared = d.Stimulus().PrepareData(0, amplitude, duration, D::channeldata_positive_current);
    // For this family DeviceDataLength counts records, not bytes as in the digital-out result. The
    // 4 added bytes are the repeat word.
    ASSERT_EQ(prepared.DeviceData().size(), size_t(16 * prepared.DeviceDataLength() + 4));
    d.PrepareAndSendData(0, amplitude, duration, D::channeldata_positive_current);
    const auto direct = model->Download().SegmentProgram(0);
    // Each send replaces the program on channel 0, which is then compared with the one from the
    // direct path: first sent as plain bytes, then as the prepared result.
    d.SendPreparedData(0, prepared.DeviceData(), D::channeldata_positive_current);
    EXPECT_EQ(model->Download().SegmentProgram(0), direct);
    d.Stimulus().SendPreparedData(0, prepared, D::channeldata_positive_current);
    EXPECT_EQ(model->Download().SegmentProgram(0), direct);
    // Without this check, three empty programs would also compare as equal.
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(model->Download().Play(0, 0).fault, "");
    // Unrolled sync words of a result prepared without sync words are zeros.
    EXPECT_EQ(prepared.UnrolledSync(), std::vector<uint32_t>(prepared.UnrolledAmplitude().size(), 0));
}

TEST_F(DownloadNet, LegacyWordsThroughTheDevice)
{
    CTavricDownloadNet& d = Open(0xC5A0);
    model->SetVoltageRange(0, 1000, 0x80000001, 32767);
    // An empty duration vector is accepted here, while one of a different non-zero length is
    // refused as unequal.
    d.SendChannelData(0, {0x0064, 0x8005}, {});
    auto played = model->Download().Play(0, vek::emulator::stimgen::kDataStream);
    // The level goes through whole microvolts and loses a fraction: 3051 * 32767 / 1000000 is 99
    // in integers, although the word sent was 0x0064, or 100. The 12 ticks of 10 us are the 120
    // us.
    EXPECT_EQ(played.timeline, (std::vector<testing::PlayedLevel>{{3051 * 32767 / 1000000, 0, 12}}))
        << "3051 uV for 120 us";
    // Sync words are stored unchanged, and their durations become 10 us ticks: 40 us is 4 and 20
    // us is 2.
    d.SendSyncData(0, {0x8001, 0x0010}, {40, 20});
    played = model->Download().Play(0, vek::emulator::stimgen::kSyncStream);
    EXPECT_EQ(played.timeline, (std::vector<testing::PlayedLevel>{{0x8001, 0, 4}, {0x0010, 0, 2}}));
}

TEST_F(DownloadNet, SegmentsRetriggerAndStatusCommands)
{
    CTavricDownloadNet& d = Open(0xC588);
    // SegmentDefine reads this count first, and its three words must fit into it.
    model->SetValue(133, 0, 4);
    d.SegmentDefine({3, 1, 2});
    // The flags are sent as the index, here 9 for the two combined, and the segment number as
    // data.
    d.SegmentSelect(2, TavricSegmentFlagsEnumNet::UpdateTrigger | TavricSegmentFlagsEnumNet::SyncStart);
    d.SegmentStart(0x5, 1, TavricSegmentFlagsEnumNet::TriggerOnly);
    d.SetupRetriggerMode(RetriggerActionEnumNet::Restart, RetriggerActionEnumNet::Gate);
    // With a trigger number the index becomes 0x8002, the top bit plus trigger 2; the call without
    // one sends index 0.
    d.SetupRetriggerMode(int8_t(2), RetriggerActionEnumNet::Single, RetriggerActionEnumNet::Stop);
    // The mask is sent one byte up: 0x81 becomes 0x8100, in bytes 0, 0x81, 0, 0.
    d.ResetStatus(0x81);
    d.EnableAutoReset();
    d.DisableAutoReset();
    d.EnableMultiFileMode(TavricMultiFileSubmodeEnumNet::ExtendedMultiFileMode);
    d.DisableMultiFileMode();
    // The map must have eight words; seven are refused in the table above.
    d.SetOutputMap({0, 1, 2, 3, 4, 5, 6, 7});
    d.ClearChannelData(3);
    d.ClearSyncData(3);
    // The list is exact and in call order. The single read is the segment count for SegmentDefine;
    // the other commands write without asking the device first.
    EXPECT_EQ(StimRequests(model->Fw()),
              (std::vector<std::string>{
                  InText(133, 0, 4),
                  Out32Text(128, 0, {3, 1, 2}),
                  Out32Text(129, 9, {2}),
                  OutText(131, 4, {1, 0, 0, 0, 5}),
                  Out32Text(134, 0, {1, 3}),
                  Out32Text(134, 0x8002, {4, 0}),
                  OutText(32, 0, {0, 0x81, 0, 0}),
                  OutText(40, 0, {}),
                  OutText(39, 0, {}),
                  OutText(102, 1, {}),
                  OutText(101, 0, {}),
                  Out32Text(161, 0, {0, 1, 2, 3, 4, 5, 6, 7}),
                  OutText(18, 0, {3, 0}),
                  OutText(20, 0, {3, 0}),
              }));
}

TEST_F(DownloadNet, MultiplexedWordsReachTheBulkEndpointWhole)
{
    CTavricDownloadNet& d = Open(0xC240);
    // Must be on before the send, since the test reads the written bytes back at the end.
    model->Download().KeepBulkWrites(true);
    EXPECT_EQ(d.Stimulus().OpenMultiplexedStream(), 0u);
    std::vector<uint16_t> words(3000);
    // The largest value is 2999 * 7 = 20993, which fits 16 bits, so no two words are equal and a
    // shifted or lost word would show.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(i * 7);
    d.Stimulus().SendMultiplexedData(words);
    d.Stimulus().ClearMultiplexedData();
    model->SetValue(79, 0, 12);
    EXPECT_EQ(d.Stimulus().GetMultiplexedDataChannelsInBlock(), 12);
    d.Stimulus().CloseMultiplexedStream();
    const auto writes = model->Download().BulkWrites();
    // The 3000 words must arrive as one write of 6000 bytes. The last word, at byte 5998, shows
    // that the end was not cut off.
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), words.size() * 2);
    EXPECT_EQ(vek::emulator::le::Get16(writes[0].data() + 2 * 2999), uint16_t(2999 * 7));
    // Clearing and the channel query go over the control pipe; opening, sending and closing the
    // stream add no request to this list.
    EXPECT_EQ(StimRequests(model->Fw()), (std::vector<std::string>{OutText(33, 0, {}), InText(79, 0, 4)}));

    // A device without a bulk OUT endpoint: the open's status, thrown.
    CTavricDownloadNet& list = Open(0xC5A0);
    ASSERT_TRUE(model->Device().SetConfigurationValue(2));
    try {
        list.Stimulus().OpenMultiplexedStream();
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_Unimplemented);
    }
}

TEST_F(DownloadNet, OffsetsAndModuleQueries)
{
    CTavricDownloadNet& d = Open(0xC240);
    // The script is keyed by the request 0x2F alone, without a value, because set, reset and burn
    // use it with values 7, 0x11 and 9.
    model->Fw().Script(RequestKey::Out(0x2F), {Answer::Ack()});
    // The offset is stored as the 32-bit pattern of -120, so the getter has to read it as signed.
    // It is set apart from the 0x1234 written below, which is why the read gives -120 and not that
    // value.
    model->Generic().SetItem(19, 2, uint32_t(-120));
    // A module record is 8 bytes and the reading is its first word. The temperature is signed, the
    // current is not.
    model->SetRecord(176, 1, Le32({uint32_t(-5), 0}));
    model->SetRecord(177, 1, Le32({250, 0}));
    d.LegacySetDacOffset(2, 0x1234);
    EXPECT_EQ(d.LegacyGetDacOffset(2), -120);
    d.LegacyResetDacOffset(2);
    d.LegacyBurnDacOffset();
    EXPECT_EQ(d.GetModuleTemp(1), -5);
    EXPECT_EQ(d.GetModuleCurrent(1), 250u);
    std::vector<std::string> log;
    // The whole log is compared, since the offset commands use requests 0x2F and 0x4E and not just
    // 0x29. Channel 2 and the offset 0x1234 are sent as 16-bit words, low byte first.
    for (const auto& e : model->Fw().Log().Entries())
        log.push_back(vek::testing::Show(e));
    EXPECT_EQ(log, (std::vector<std::string>{
                       OutText(7, 0, {2, 0, 0x34, 0x12}, 0x2F),
                       "IN 0x4E v=19 i=0x0002 len=4",
                       OutText(0x11, 0, {2, 0}, 0x2F),
                       OutText(9, 0, {}, 0x2F),
                       InText(176, 1, 8),
                       InText(177, 1, 8),
                   }));
}

}  // namespace
}  // namespace Vek::Usb
