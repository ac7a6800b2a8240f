// The tester, generator, path identification, stimulator and radio-control
// receiver through the object API against their emulated models: each call
// is its request with the device's value; the stimulator's clock as a time;
// channels, offsets and years the requests cannot carry are refused unsent;
// the devices whose native operations return their status record it and
// throw by the exception setting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/SmallDevicesNet.h"
#include "core/Status.h"
#include "emulator/instruments/GeneratorModel.h"
#include "emulator/instruments/PathIdentModel.h"
#include "emulator/instruments/RadioControlModel.h"
#include "emulator/instruments/SaltrevModel.h"
#include "emulator/instruments/TesterModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using namespace std::chrono;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::GeneratorModel;
using emulator::instruments::PairBytes;
using emulator::instruments::PathIdentModel;
using emulator::instruments::RadioControlModel;
using emulator::instruments::SaltrevModel;
using emulator::instruments::TesterModel;
using emulator::instruments::WordBytes;

// The tester, generator, path identification and stimulator tests all watch this request; the
// receiver's test watches 0x65 instead.
constexpr uint8_t kRequest = 0x4A;

// Connects a wrapper to the model's device through its family's list; the
// wrapper names that family.
template <class Net>
void ConnectInFamily(Net& net, DeviceEnumNet family, const emulator::instruments::InstrumentModel& model)
{
    // A fatal assertion inside ConnectTo only returns from ConnectTo itself. This wrapper makes it
    // end this helper as well, so the family is not checked on a device that never connected. The
    // callers wrap ConnectInFamily for the same reason.
    ASSERT_NO_FATAL_FAILURE(ConnectTo(net, family, model));
    EXPECT_EQ(net.GetDeviceEnum(), family);
}

TEST(ExternDTesterNet, BlocksAndTextsOfTheTesterRegister)
{
    InstrumentMachine machine;
    auto& model = machine.Add<TesterModel>(Identity(products::kDTester, "DTS"));
    CExternDTesterDeviceNet tester;
    ASSERT_NO_FATAL_FAILURE(ConnectInFamily(tester, DeviceEnumNet::VEK_EXTERN_D_TESTER_DEVICE, model));
    // The typed pointer and the general one must name the same native object.
    EXPECT_EQ(tester.pExternDTester(), tester.GetUnManagedPointer());

    // Watching starts after the connection, so the log compared below holds only the four calls
    // that follow.
    RequestWatch watch(model.GetFirmware(), kRequest);
    tester.Write({1, 2, 3});
    // Ten bytes are asked for and the device holds three. The result shrinks to what arrived, and
    // here a short answer is no error.
    EXPECT_EQ(tester.Read(10), (std::vector<uint8_t>{1, 2, 3}));
    tester.Write2("ok");
    EXPECT_EQ(tester.Read2(), "ok");
    // Blocks and texts share one register, 0x0F01, and differ only in direction and length. A text
    // read asks for 513 bytes, one more than the 512 characters it can return.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x0F01, 0, {1, 2, 3}),
                                                            In(kRequest, 0x0F01, 0, 10, {1, 2, 3}),
                                                            Out(kRequest, 0x0F01, 0, {'o', 'k'}),
                                                            In(kRequest, 0x0F01, 0, 513, {'o', 'k'})}));

    // 513 bytes without a zero: the text is the first 512.
    model.SetBlock(std::vector<uint8_t>(513, 'x'));
    EXPECT_EQ(tester.Read2(), std::string(512, 'x'));
    model.SetBlock({'a', 'b', 0, 'c'});
    EXPECT_EQ(tester.Read2(), "ab");

    // Drops the requests logged so far, so the check for an empty log covers the two refused reads
    // alone.
    watch.Restart();
    EXPECT_EQ(StatusOf([&] { tester.Read(-1); }), vek::Status_ParameterOutOfRange);
    // The length of a control request has 16 bits: 65535 is the largest it can carry, and 65536
    // would go out as 0.
    EXPECT_EQ(StatusOf([&] { tester.Read(65536); }), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(watch.Requests().empty());
    // The tester takes at most 513 bytes: the stall is recorded and thrown.
    const uint32_t stalled = StatusOf([&] { tester.Write(std::vector<uint8_t>(514, 1)); });
    // The stall's code is not fixed here, only that it is an error. It is kept to compare with the
    // stall of the text write below.
    EXPECT_NE(stalled, 0u);
    tester.EnableExceptions(false);
    // 600 characters are past the 513 the device takes. With exceptions off the call returns, and
    // the same stall must be found in the status.
    tester.Write2(std::string(600, 'y'));
    EXPECT_EQ(tester.GetStatusOfLastCommand(), stalled);
    // Without exceptions a refused read gives an empty block, and its status replaces the stall
    // recorded before it.
    EXPECT_TRUE(tester.Read(-3).empty());
    EXPECT_EQ(tester.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
}

TEST(GeneratorAndPathIdentNet, PairsOfValuesAndTheMeasurement)
{
    InstrumentMachine machine;
    auto& generator = machine.Add<GeneratorModel>(Identity(products::kWqGenerator, "WQG"));
    auto& path = machine.Add<PathIdentModel>(Identity(products::kPathIdentifier, "PID"));
    CWQ_GenDeviceNet gen;
    CPathIdentDeviceNet ident;
    ASSERT_NO_FATAL_FAILURE(ConnectInFamily(gen, DeviceEnumNet::VEK_WQ_GEN_DEVICE, generator));
    ASSERT_NO_FATAL_FAILURE(ConnectInFamily(ident, DeviceEnumNet::VEK_PATHIDENT_DEVICE, path));

    // One watch for each device, so a request that reached the wrong one would show up in the
    // other log.
    RequestWatch g(generator.GetFirmware(), kRequest), p(path.GetFirmware(), kRequest);
    // The largest 32-bit value shows that the second number travels unsigned and at full width.
    gen.Set_Values(1, 0xFFFFFFFF);
    ident.Set_Values(3, 4);
    path.SetMeasurement(70, 80);
    uint32_t a = 0, b = 0;
    ident.Measure(a, b);
    EXPECT_EQ((std::pair{a, b}), (std::pair{70u, 80u}));
    EXPECT_EQ(g.Requests(), std::vector<LoggedRequest>{Out(kRequest, 0x0701, 0, PairBytes(1, 0xFFFFFFFF))});
    // Setting and measuring use different registers, 0x0501 and 0x0502. The measurement is read as
    // one block of 8 bytes, two words of 4.
    EXPECT_EQ(p.Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x0501, 0, PairBytes(3, 4)),
                                                        In(kRequest, 0x0502, 0, 8, PairBytes(70, 80))}));
    EXPECT_EQ(generator.Values(), (std::pair{1u, 0xFFFFFFFFu}));
    EXPECT_EQ(path.Values(), (std::pair{3u, 4u}));

    // A short measurement: 0xE0100900, recorded; a and b stay.
    path.Registers().SetBytes(0x0502, 0, {1, 2, 3, 4, 5});
    // Five of the eight bytes arrive. That is enough for a whole first value, yet a must keep 70:
    // the pair is taken complete or not at all.
    EXPECT_EQ(StatusOf([&] { ident.Measure(a, b); }), vek::Status_ErrorShortTransfer);
    ident.EnableExceptions(false);
    ident.Measure(a, b);
    EXPECT_EQ(ident.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    EXPECT_EQ((std::pair{a, b}), (std::pair{70u, 80u}));
    gen.Disconnect();
    // Exceptions were switched off for ident only, so gen still throws once it is disconnected.
    EXPECT_EQ(StatusOf([&] { gen.Set_Values(1, 2); }), vek::Status_InvalidDeviceHandle);
}

class SaltrevNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine owns the model. The fixture holds a plain pointer because its members exist
        // before SetUp can add the device.
        model = &machine.Add<SaltrevModel>(Identity(products::kSaltrevStimulator, "SLT"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use stim
        // without checking the connection again.
        ASSERT_NO_FATAL_FAILURE(ConnectInFamily(stim, DeviceEnumNet::VEK_SALTREV_STIMULATOR_DEVICE, *model));
    }
    // Declared before the wrapper, so it is destroyed after it: stim is torn down while the
    // emulated device still exists.
    InstrumentMachine machine;
    SaltrevModel* model = nullptr;
    CSaltrevStimulatorDeviceNet stim;
};

TEST_F(SaltrevNet, ChannelValuesAreTheirRequests)
{
    struct Row {
        const char* name;
        std::function<int32_t(CSaltrevStimulatorDeviceNet&)> call;  // a set, then its get
        LoggedRequest out;
        int32_t value;
    };
    // A negative value goes out as its two's complement word, -7 as 0xFFFFFFF9. An offset has no
    // register of its own for each channel: its index is channel + 2 * offset, so (1, 3) gives 1 +
    // 6 = 7 and (5, 0) gives 5. Channel 65535 is the largest the 16-bit index holds.
    const std::vector<Row> rows = {
        {"MaxPower", [](auto& s) { s.SetMaxPower(2, 50); return s.GetMaxPower(2); }, Out(kRequest, 0x0603, 2, WordBytes(50)), 50},
        {"MaxVoltage", [](auto& s) { s.SetMaxVoltage(0, -7); return s.GetMaxVoltage(0); },
         Out(kRequest, 0x0604, 0, WordBytes(uint32_t(-7))), -7},
        {"CheckVoltage", [](auto& s) { s.SetCheckVoltage(65535, 9); return s.GetCheckVoltage(65535); },
         Out(kRequest, 0x0606, 0xFFFF, WordBytes(9)), 9},
        {"CurrentFactor", [](auto& s) { s.SetCurrentFactor(1, 1000); return s.GetCurrentFactor(1); },
         Out(kRequest, 0x0611, 1, WordBytes(1000)), 1000},
        {"DACOffset(1, 3)", [](auto& s) { s.SetDACOffset(1, 3, 12); return s.GetDACOffset(1, 3); },
         Out(kRequest, 0x0608, 7, WordBytes(12)), 12},
        {"DACOffset(5, 0): channels above 1 keep the formula", [](auto& s) { s.SetDACOffset(5, 0, 4); return s.GetDACOffset(5, 0); },
         Out(kRequest, 0x0608, 5, WordBytes(4)), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new watch for each row, so the log holds exactly that row's set and get.
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(row.call(stim), row.value);
        const auto requests = watch.Requests();
        // Must be fatal, because the next lines index both entries.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], row.out);
        // The expected read follows from the write: same register and index, four bytes, and the
        // data just written.
        EXPECT_EQ(requests[1], In(kRequest, row.out.value, row.out.index, 4, row.out.data));
    }
    // This row has no setter to pair with, so the voltage is placed in the model's register for
    // channel 4 and only read.
    model->Registers().SetWord(0x0607, 4, 3300);
    EXPECT_EQ(stim.GetVoltage(4), 3300);
    // Four signed words for one channel. The negative second and fourth values show that order and
    // sign both survive the round trip.
    stim.SetPulseform(3, 1, -2, 3, -4);
    int32_t a = 0, b = 0, c = 0, d = 0;
    stim.GetPulseform(3, a, b, c, d);
    EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{1, -2, 3, -4}));
    // Three words, low byte first: 1, 2 and 0xFFFFFFFF, which must come back as -1.
    model->Registers().SetBytes(0x0610, 0, {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    stim.GetStimulatorStatus(a, b, c);
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{1, 2, -1}));
}

TEST_F(SaltrevNet, ChannelsAndOffsetsThatWouldAliasAreRefusedUnsent)
{
    RequestWatch watch(model->GetFirmware(), kRequest);
    struct Row {
        const char* name;
        std::function<void(CSaltrevStimulatorDeviceNet&)> call;
    };
    // Cut to the 16 bits of the request's index, each of these would reach a valid but different
    // place: -1 becomes channel 65535, 65536 becomes 0, and 70000 becomes 4464. Offsets are
    // checked on the computed index as well: 65535 + 2 * 1 = 65537 would land on 1, and 2 * 40000
    // = 80000 on 14464, though channel and offset each fit by themselves.
    const std::vector<Row> rows = {
        {"negative channel", [](auto& s) { s.SetMaxPower(-1, 1); }},
        {"channel 65536", [](auto& s) { s.GetMaxVoltage(65536); }},
        {"pulse form of channel 70000", [](auto& s) { int32_t v; s.GetPulseform(70000, v, v, v, v); }},
        {"negative offset index", [](auto& s) { s.SetDACOffset(1, -1, 0); }},
        {"offset past 65535", [](auto& s) { s.GetDACOffset(65535, 1); }},
        {"offset index past 65535", [](auto& s) { s.SetDACOffset(0, 40000, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusOf([&] { row.call(stim); }), vek::Status_ParameterOutOfRange);
        // The status is recorded even when the call throws.
        EXPECT_EQ(stim.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    }
    // One watch spans all rows, so a single request from any of them fails here.
    EXPECT_TRUE(watch.Requests().empty());
}

TEST_F(SaltrevNet, TheClockAsTimeAndAsFields)
{
    RequestWatch watch(model->GetFirmware(), kRequest);
    stim.SetRTC(sys_days{2024y / March / 5} + 6h + 7min + 8s);
    // The record runs from the seconds up to the year, and the year is counted from 2000: 2024
    // goes out as 24.
    ASSERT_EQ(watch.Requests(), std::vector<LoggedRequest>{Out(kRequest, 0x0609, 0, {8, 7, 6, 5, 3, 24})});
    EXPECT_EQ(stim.GetRTC(), sys_days{2024y / March / 5} + 6h + 7min + 8s);
    uint8_t f[6] = {};
    // The fields come back year first, the reverse of the record's own order.
    stim.GetRTC(f[0], f[1], f[2], f[3], f[4], f[5]);
    EXPECT_EQ(std::vector<uint8_t>(f, f + 6), (std::vector<uint8_t>{24, 3, 5, 6, 7, 8}));
    // The earliest time the record can hold: year 0 is 2000. The latest follows below, with year
    // byte 255 for 2255.
    stim.SetRTC(0, 1, 1, 0, 0, 0);
    EXPECT_EQ(stim.GetRTC(), sys_seconds{sys_days{2000y / January / 1}});
    stim.SetRTC(sys_days{2255y / December / 31} + 23h + 59min + 59s);
    EXPECT_EQ(model->Clock(), (SaltrevModel::ClockRecord{59, 59, 23, 31, 12, 255}));

    // Years the record cannot hold are refused unsent.
    watch.Restart();
    // In a single byte 1999 would become 255 and read back as 2255, and 2256 would become 0 and
    // read back as 2000. The last entry is the 1970 epoch, the value a failed GetRTC returns, so
    // such a result cannot be written back to the device by mistake.
    for (const auto t : {sys_seconds{sys_days{1999y / December / 31} + 23h}, sys_seconds{sys_days{2256y / January / 1}},
                         sys_seconds{}}) {
        SCOPED_TRACE(t.time_since_epoch().count());
        EXPECT_EQ(StatusOf([&] { stim.SetRTC(t); }), vek::Status_ParameterOutOfRange);
    }
    EXPECT_TRUE(watch.Requests().empty());

    // Fields no calendar has are not turned into another date.
    const std::vector<SaltrevModel::ClockRecord> bad = {
        {0, 0, 0, 1, 13, 24}, {0, 0, 0, 31, 4, 24}, {0, 0, 0, 29, 2, 23}, {0, 0, 24, 1, 1, 24},
        {0, 60, 0, 1, 1, 24}, {60, 0, 0, 1, 1, 24}, {0, 0, 0, 0, 1, 24},
    };
    // In order: month 13, 31 April, 29 February of a common year, hour 24, minute 60, second 60
    // and day 0.
    for (const auto& record : bad) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(record.begin(), record.end())));
        // The record is put into the model directly, so the fault is met only when reading.
        model->SetClockRecord(record);
        EXPECT_EQ(StatusOf([&] { stim.GetRTC(); }), vek::Status_ParameterOutOfRange);
        stim.EnableExceptions(false);
        EXPECT_EQ(stim.GetRTC(), sys_seconds{});
        EXPECT_EQ(stim.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        // The next row expects a throw again.
        stim.EnableExceptions(true);
    }
    // The counterpart of the refused 29 February 2023: 2024 is a leap year, so the same day and
    // month are valid.
    model->SetClockRecord({0, 0, 0, 29, 2, 24});
    EXPECT_EQ(stim.GetRTC(), sys_seconds{sys_days{2024y / February / 29}});

    // A short clock record writes nothing.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0609), {Answer::Bytes({1, 2, 3}).Times(1)});
    // The scripted answer gives three of the record's six bytes, for one read only.
    stim.EnableExceptions(false);
    stim.GetRTC(f[0], f[1], f[2], f[3], f[4], f[5]);
    EXPECT_EQ(stim.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(f[0], 24);
}

TEST(RadioControlNet, ReceiverListsConnectsAndTunes)
{
    InstrumentMachine machine;
    auto& model = machine.Add<RadioControlModel>(Identity(products::kImplant, "RCD"));
    CRadioControledDevicesNet radio;
    // Connects without naming a list entry, unlike the other devices here; zero means success.
    ASSERT_EQ(radio.Connect(), 0u) << "family 2: any device of the maker";
    EXPECT_EQ(radio.GetDeviceEnum(), DeviceEnumNet::VEK_DEVICE_USB);

    RequestWatch watch(model.GetFirmware(), 0x65);
    EXPECT_TRUE(radio.HasRadioControl());
    model.SetNames({1, 0, 2, 0, 3, 0, 4});  // 7 bytes: 3 names
    // Names are 16-bit numbers, low byte first. The seventh byte is half a name and is dropped.
    EXPECT_EQ(radio.GetDeviceNames(), (std::vector<uint16_t>{1, 2, 3}));
    radio.ConnectDevice(0x0203);
    // The state is asked of the device at each call and not remembered by the wrapper, which is
    // why request 5 appears twice in the log below.
    EXPECT_TRUE(radio.StillConnected());
    radio.DisConnectDevice();
    EXPECT_FALSE(radio.StillConnected());
    radio.SetFrequency(868);
    EXPECT_EQ(radio.GetFrequency(), 868u);
    // The name read asks for 40 bytes, room for 20 names of two bytes. Numbers go out low byte
    // first: 0x0203 as 3, 2 and 868, which is 0x0364, as 0x64, 0x03.
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{In(0x65, 1, 0, 2, {1, 0}), In(0x65, 2, 0, 40, {1, 0, 2, 0, 3, 0, 4}),
                                          Out(0x65, 3, 0, {3, 2}), In(0x65, 5, 0, 2, {1, 0}), Out(0x65, 4, 0, {}),
                                          In(0x65, 5, 0, 2, {0, 0}), Out(0x65, 6, 0, {0x64, 0x03}),
                                          In(0x65, 7, 0, 2, {0x64, 0x03})}));
    // The model keeps the number last connected, even after the disconnection.
    EXPECT_EQ(model.ConnectedDevice(), 0x0203);

    // More names than asked for: the 20 asked.
    std::vector<uint16_t> many(25);
    // Every name is different, so a wrong order or a wrong starting point would show.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = uint16_t(100 + i);
    model.SetNames(RadioControlModel::NameBytes(many));
    EXPECT_EQ(radio.GetDeviceNames(), std::vector<uint16_t>(many.begin(), many.begin() + 20));

    // A short answer, with exceptions and without.
    model.GetFirmware().Script(RequestKey::In(0x65, 7), {Answer::Bytes({1}).Times(2)});
    // The short answer is scripted for two reads: this one throws, and the next returns 0 and
    // leaves the status to tell.
    EXPECT_EQ(StatusOf([&] { radio.GetFrequency(); }), vek::Status_ErrorShortTransfer);
    radio.EnableExceptions(false);
    EXPECT_EQ(radio.GetFrequency(), 0u);
    EXPECT_EQ(radio.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);

    // An adopted native device is the wrapper's.
    radio.Disconnect();
    // The wrapper takes over the native object, so the test must not delete it.
    CRadioControledDevicesNet adopted(new CRadioControledDevices);
    EXPECT_EQ(adopted.Connect(), 0u);
    EXPECT_TRUE(adopted.HasRadioControl());
}

}  // namespace
}  // namespace vek::testing
