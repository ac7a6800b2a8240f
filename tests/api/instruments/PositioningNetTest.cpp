// The positioning system, its radio link and the implant positioning device
// through the object API against the emulated positioning model: each call
// is its request with the value as the device holds it; records and lists
// are cut as the device answers them; lists the device cannot carry and
// indices that would alias another entry are refused unsent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/PositioningNet.h"
#include "core/Status.h"
#include "emulator/instruments/PositioningModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::PositioningModel;
using emulator::instruments::WordBytes;

// Shared by the watches, the scripted keys and the expected requests below, so the three always
// mean the same control request.
constexpr uint8_t kRequest = 0x4A;

// The fixture plugs one emulated positioning device into a machine and connects the wrapper to it.
// Tests then act on both ends: they call quadrel and look at model for what arrived.
class PositioningNet : public ::testing::Test {
protected:
    // The model has to be plugged before Connect, which looks for a device that is present. A
    // failing assertion here keeps the test body from running on an unconnected wrapper.
    void SetUp() override
    {
        model = &machine.Add<PositioningModel>(Identity(products::kImplant, "POS"));
        // Family 2 holds any device of the maker: the only one plugged.
        ASSERT_EQ(quadrel.Connect(), 0u);
    }

    // Declared ahead of quadrel so that it is destroyed after it: the wrapper goes away while the
    // emulated device still exists.
    InstrumentMachine machine;
    PositioningModel* model = nullptr;
    CQuadrelDeviceNet quadrel;
};

// A word the device holds, read or written through one call.
struct WordRow {
    const char* name;
    // wValue selects the command and wIndex the entry it applies to, so the pair is also the
    // address of the word in the model's registers.
    uint16_t wValue, wIndex;
    bool write;  // the call writes `value`; else it reads it
    // For a write, the word expected on the wire and in the register. For a read, the word to seed
    // where needed and the result to expect.
    uint32_t value;
    // Rows that write return a dummy 0, which the loop does not compare; only reads have their
    // result checked.
    std::function<uint32_t(CQuadrelDeviceNet&)> call;
};

// Table test in which each row makes one call and must cause exactly one request. Setter rows
// stand before the getter of the same word, because the getter then reads back what the setter
// left: SetPowerStrength puts 77 at 0x3405, index 0, and GetPowerStrength expects that 77.
TEST_F(PositioningNet, EachWordIsItsRequest)
{
    EXPECT_EQ(quadrel.GetDeviceEnum(), DeviceEnumNet::VEK_DEVICE_USB);
    // The radio link rows capture this reference and ignore the device argument they are given, so
    // one function type serves both objects.
    auto& rf = quadrel.RFFunction();
    const std::vector<WordRow> rows = {
        {"GetCoilCommunication", 0x3401, 2, false, 11, [](auto& d) { return d.GetCoilCommunication(2); }},
        {"SwitchOnOff", 0x3402, 3, true, 1, [](auto& d) { d.SwitchOnOff(3, 1); return 0u; }},
        {"GetOnOff", 0x3402, 3, false, 1, [](auto& d) { return d.GetOnOff(3); }},
        {"GetImplantState", 0x3403, 1, false, 0x42, [](auto& d) { return d.GetImplantState(1); }},
        {"SetImplantCurrentSetpoint", 0x3404, 4, true, 900, [](auto& d) { d.SetImplantCurrentSetpoint(4, 900); return 0u; }},
        {"GetImplantCurrentSetpoint", 0x3404, 4, false, 900, [](auto& d) { return d.GetImplantCurrentSetpoint(4); }},
        {"SetPowerStrength", 0x3405, 0, true, 77, [](auto& d) { d.SetPowerStrength(0, 77); return 0u; }},
        {"GetPowerStrength", 0x3405, 0, false, 77, [](auto& d) { return d.GetPowerStrength(0); }},
        {"GetImplantResult", 0x3406, 5, false, 0xDEAD, [](auto& d) { return d.GetImplantResult(5); }},
        {"SetStateDebugData", 0x3408, 6, true, 3, [](auto& d) { d.SetStateDebugData(6, 3); return 0u; }},
        {"GetStateDebugData", 0x3408, 6, false, 3, [](auto& d) { return d.GetStateDebugData(6); }},
        {"SetStateEventData", 0x340A, 0, true, 9, [](auto& d) { d.SetStateEventData(9); return 0u; }},
        {"GetStateEventData", 0x340A, 0, false, 9, [](auto& d) { return d.GetStateEventData(); }},
        {"SetWorkingFrequency", 0x3302, 0, true, 433000, [&](auto&) { rf.SetWorkingFrequency(433000); return 0u; }},
        {"GetWorkingFrequency", 0x3302, 0, false, 433000, [&](auto&) { return rf.GetWorkingFrequency(); }},
        {"Connect", 0x3304, 0, true, 0x1234, [&](auto&) { rf.Connect(0x1234); return 0u; }},
        {"GetConnectedDevice", 0x3304, 0, false, 0x1234, [&](auto&) { return rf.GetConnectedDevice(); }},
        {"GetState", 0x3305, 0, false, 4, [&](auto&) { return rf.GetState(); }},
        {"SetTestMode", 0x3306, 0, true, 2, [&](auto&) { rf.SetTestMode(2); return 0u; }},
        {"GetTestMode", 0x3306, 0, false, 2, [&](auto&) { return rf.GetTestMode(); }},
        {"SetBaseFrequency", 0x3301, 0x1042, true, 5, [&](auto&) {
             // The destination value travels as wIndex: 0x1042 here must appear unchanged as the
             // index of the request.
             rf.SetBaseFrequency(CFirmwareDestinationNet(0x1042), 5);
             return 0u;
         }},
        {"GetBaseFrequency", 0x3301, 0x1042, false, 5,
         [&](auto&) { return rf.GetBaseFrequency(CFirmwareDestinationNet(0x1042)); }},
    };
    for (const WordRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Seeds only words that have not been written. GetState has no setter row, so its 4 is put
        // in here; GetOnOff finds the 1 that SwitchOnOff sent, and seeding that word would hide a
        // failed write.
        if (!row.write && model->Registers().Writes(row.wValue, row.wIndex) == 0)
            model->Registers().SetWord(row.wValue, row.wIndex, row.value);
        // Made afresh for each row, after the seeding, so that it holds the requests of this one
        // call.
        RequestWatch watch(model->GetFirmware(), kRequest);
        const uint32_t got = row.call(quadrel);
        const auto requests = watch.Requests();
        // Fatal, because requests[0] is read next and an empty log must not be indexed.
        ASSERT_EQ(requests.size(), 1u);
        if (row.write) {
            // A write is checked twice: as the four data bytes on the wire, and as the word the
            // model holds afterwards.
            EXPECT_EQ(requests[0], Out(kRequest, row.wValue, row.wIndex, WordBytes(row.value)));
            EXPECT_EQ(model->Registers().Word(row.wValue, row.wIndex), row.value);
        } else {
            // A read must ask for exactly four bytes, and the value returned to the caller must be
            // the word those bytes make up.
            EXPECT_EQ(requests[0], In(kRequest, row.wValue, row.wIndex, 4, WordBytes(row.value)));
            EXPECT_EQ(got, row.value);
        }
    }
    EXPECT_EQ(quadrel.GetStatusOfLastCommand(), 0u);
}

// Multi-field records are cut into the caller's variables in a fixed order. A complete answer
// fills them; an answer that is one or more bytes short leaves them as they were and gives a
// short-transfer status.
TEST_F(PositioningNet, RecordsAreReadWholeOrNotAtAll)
{
    RequestWatch watch(model->GetFirmware(), kRequest);
    quadrel.SetRTC(1, 2, 3, 4, 5, 6);
    // The six clock fields go out as single bytes in argument order within one request. The watch
    // stays open for the rest of the test but is only read here, before another request is made.
    EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{Out(kRequest, 0x3407, 0, {1, 2, 3, 4, 5, 6})});
    uint8_t b[6] = {};
    quadrel.GetRTC(b[0], b[1], b[2], b[3], b[4], b[5]);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // Four 16-bit values, low byte first: 1, 0 gives 1 and 0xFF, 0xFF gives 0xFFFF, not -1.
    model->Registers().SetBytes(0x3409, 2, {1, 0, 2, 0, 3, 0, 0xFF, 0xFF});
    uint16_t a = 0, c = 0, d = 0, e = 0;
    quadrel.GetDebugData(2, a, c, d, e);
    EXPECT_EQ((std::vector<uint16_t>{a, c, d, e}), (std::vector<uint16_t>{1, 2, 3, 0xFFFF}));

    // Fourteen bytes: one 16-bit word, six single bytes, then three more words. 0x34, 0x12 is read
    // as 0x1234 and the closing 0x01, 0xF0 as 0xF001.
    model->Registers().SetBytes(0x340B, 0, {0x34, 0x12, 1, 2, 3, 4, 5, 6, 0x78, 0x56, 0xBC, 0x9A, 0x01, 0xF0});
    uint16_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    uint8_t e0 = 0, e1 = 0, e2 = 0, e3 = 0, e4 = 0, e5 = 0;
    quadrel.GetEventData(w0, e0, e1, e2, e3, e4, e5, w1, w2, w3);
    // Bytes and words are widened to 32 bits so that the whole record compares as one list.
    EXPECT_EQ((std::vector<uint32_t>{w0, e0, e1, e2, e3, e4, e5, w1, w2, w3}),
              (std::vector<uint32_t>{0x1234, 1, 2, 3, 4, 5, 6, 0x5678, 0x9ABC, 0xF001}));

    // Short answers: 0xE0100900, nothing written.
    quadrel.EnableExceptions(false);
    // Five bytes where the record needs six. They are all 9, so a field taken from this answer
    // would differ from the 1 to 6 read before.
    model->Registers().SetBytes(0x3407, 0, {9, 9, 9, 9, 9});
    quadrel.GetRTC(b[0], b[1], b[2], b[3], b[4], b[5]);
    EXPECT_EQ(quadrel.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    // Still the 1 of the earlier complete read, although the short answer did contain a first
    // byte.
    EXPECT_EQ(b[0], 1);
    // One byte less than the fourteen of a full record; the 0x1234 in w0 must survive.
    model->Registers().SetBytes(0x340B, 0, std::vector<uint8_t>(13, 7));
    quadrel.GetEventData(w0, e0, e1, e2, e3, e4, e5, w1, w2, w3);
    EXPECT_EQ(quadrel.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(w0, 0x1234);
    // A single word cut to three of its four bytes. With exceptions off the call answers 0 rather
    // than the 8 that the partial bytes would suggest.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x3401), {Answer::Value(8).Short(3).Times(1)});
    EXPECT_EQ(quadrel.GetCoilCommunication(0), 0u);
    EXPECT_EQ(quadrel.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    quadrel.EnableExceptions(true);
    // The eight bytes stored at 0x3409 earlier are still complete, so with exceptions on again
    // this read throws nothing and StatusOf gives 0.
    EXPECT_EQ(StatusOf([&] { quadrel.GetDebugData(2, a, c, d, e); }), 0u);
    model->Registers().SetBytes(0x3409, 2, {1});
    EXPECT_EQ(StatusOf([&] { quadrel.GetDebugData(2, a, c, d, e); }), vek::Status_ErrorShortTransfer);
}

// List calls ask for four bytes per entry and return as many whole entries as arrive, up to the
// number asked for. The rows cover full, empty, cut and oversized answers, and sizes that are
// refused before a request is made.
TEST_F(PositioningNet, ListLengthsFollowWhatTheDeviceSends)
{
    auto& rf = quadrel.RFFunction();
    // Builds the device's answer and optionally cuts it. Taking the smaller of cut and the real
    // size keeps resize from padding a short list with zeros. Three entries cut at 10 bytes are
    // two whole entries and half of a third.
    auto bytes = [](std::vector<uint32_t> entries, size_t cut = SIZE_MAX) {
        auto b = PositioningModel::ListBytes(entries);
        b.resize(std::min(cut, b.size()));
        return b;
    };
    // A real wLength is never negative, so -1 can mark rows where no request may appear.
    constexpr int kUnsent = -1;
    struct Row {
        const char* name;
        std::vector<uint8_t> answer;
        std::function<std::vector<uint32_t>()> call;
        uint16_t wValue;
        // Wider than 16 bits and signed, so that it holds both 65532 and the kUnsent marker.
        int asked;  // wLength, or kUnsent
        std::vector<uint32_t> expected;
        uint32_t status;
    };
    // The plain calls ask for 80 bytes, which is 20 entries. 16383 entries make 65532 bytes, the
    // largest whole list a 16-bit wLength can express; 16384 would make 65536, whose low 16 bits
    // are 0. Leftover bytes are dropped, so 10 bytes and 9 bytes both yield two entries.
    const std::vector<Row> rows = {
        {"3 entries", bytes({7, 8, 9}), [&] { return rf.GetAvailableDeviceList(); }, 0x3303, 80, {7, 8, 9}, 0},
        {"none", {}, [&] { return rf.GetAvailableDeviceList(); }, 0x3303, 80, {}, 0},
        {"10 bytes", bytes({1, 2, 3}, 10), [&] { return rf.GetAvailableDeviceList(); }, 0x3303, 80, {1, 2}, 0},
        {"more than asked", bytes({1, 2, 3, 4, 5}), [&] { return rf.GetAvailableDeviceListEx(2); }, 0x3303, 8, {1, 2}, 0},
        {"Ex(0)", bytes({1}), [&] { return rf.GetAvailableDeviceListEx(0); }, 0x3303, 0, {}, 0},
        {"Ex(16383)", bytes({4, 5}), [&] { return rf.GetAvailableDeviceListEx(16383); }, 0x3303, 65532, {4, 5}, 0},
        {"Ex(-1)", bytes({1}), [&] { return rf.GetAvailableDeviceListEx(-1); }, 0x3303, kUnsent, {},
         vek::Status_ParameterOutOfRange},
        {"Ex(16384)", bytes({1}), [&] { return rf.GetAvailableDeviceListEx(16384); }, 0x3303, kUnsent, {},
         vek::Status_ParameterOutOfRange},
        {"states", bytes({0xA, 0xB}, 9), [&] { return rf.GetAvailableStateList(); }, 0x3307, 80, {0xA, 0xB}, 0},
        {"states Ex(1)", bytes({0xA, 0xB}), [&] { return rf.GetAvailableStateListEx(1); }, 0x3307, 4, {0xA}, 0},
        {"states Ex(-5)", {}, [&] { return rf.GetAvailableStateListEx(-5); }, 0x3307, kUnsent, {},
         vek::Status_ParameterOutOfRange},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->SetList(row.wValue, row.answer);
        RequestWatch watch(model->GetFirmware(), kRequest);
        std::vector<uint32_t> got;
        // When the call throws, the assignment does not happen and got stays empty, which is what
        // the refused rows expect.
        EXPECT_EQ(StatusOf([&] { got = row.call(); }), row.status);
        EXPECT_EQ(got, row.expected);
        const auto requests = watch.Requests();
        if (row.asked == kUnsent) {
            EXPECT_TRUE(requests.empty());
            // A refusal is stored as the device's last status even though nothing reached the
            // wire.
            EXPECT_EQ(quadrel.GetStatusOfLastCommand(), row.status) << "recorded on the device";
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].value, row.wValue);
            // The length is what the call asked for, not what came back: the row of 3 entries asks
            // for 80 bytes and receives 12.
            EXPECT_EQ(requests[0].length, row.asked);
        }
    }
    // Natively the list cannot ask for more than one transfer carries.
    uint32_t list[1];
    // Starts at 99 so that the 0 checked below can only come from the call.
    uint32_t count = 99;
    // The native function reports the refusal as its return value. 16384 entries need 65536 bytes,
    // one more than the largest 16-bit length.
    EXPECT_EQ(RF_GetAvailableDeviceList(quadrel.GetUnManagedPointer()->GetDeviceHandle(), list, 16384, &count),
              vek::Status_ParameterOutOfRange);
    EXPECT_EQ(count, 0u);
}

// The radio link is a separate object, yet its errors must be found through the device's last
// status, whether or not they are thrown.
TEST_F(PositioningNet, RadioLinkFailuresAreRecordedOnTheDevice)
{
    auto& rf = quadrel.RFFunction();
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x3305), {Answer::Stall().Times(1)});
    const uint32_t status = StatusOf([&] { rf.GetState(); });
    // The exact stall status is left open here; what counts is that the thrown status and the
    // recorded one are the same.
    EXPECT_NE(status, 0u);
    EXPECT_EQ(quadrel.GetStatusOfLastCommand(), status);
    quadrel.EnableExceptions(false);
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x3303), {Answer::Stall().Times(1)});
    // With exceptions off a failed read looks like an empty list, so the status on the next line
    // is the caller's only way to tell them apart.
    EXPECT_TRUE(rf.GetAvailableDeviceList().empty());
    EXPECT_NE(quadrel.GetStatusOfLastCommand(), 0u);
    // The device's own radio link is not the wrapper's; both reach the device.
    CQuadrelDevice* native = static_cast<CQuadrelDevice*>(quadrel.GetUnManagedPointer());
    ASSERT_NE(native->GetRFFunction(), nullptr);
    model->Registers().SetWord(0x3306, 0, 6);
    // Two function objects read the same register: the 6 set in the model comes back through the
    // native one and through the wrapper's.
    EXPECT_EQ(native->GetRFFunction()->GetTestMode(), 6u);
    EXPECT_EQ(rf.GetTestMode(), 6u);
    quadrel.Dispose();
    // The reference outlives the connection, and a call after Dispose must give a status instead
    // of touching a closed handle. StatusOf reports what was thrown, so this error is thrown
    // although exceptions were switched off above.
    EXPECT_EQ(StatusOf([&] { rf.GetTestMode(); }), vek::Status_InvalidDeviceHandle);
}

// Each setter of the implant device is followed by its getter, and the combined log is compared in
// order. The second half tries list indices that do not fit the 16-bit wIndex.
TEST(PositionImpNet, WordsAndTheListIndexAsTheDeviceTakesThem)
{
    InstrumentMachine machine;
    auto& model = machine.Add<PositioningModel>(Identity(products::kImplant, "IMP"));
    CPositionImpDeviceNet imp;
    ASSERT_EQ(imp.Connect(), 0u);
    EXPECT_EQ(imp.GetDeviceEnum(), DeviceEnumNet::VEK_DEVICE_USB);

    RequestWatch watch(model.GetFirmware(), kRequest);
    imp.ConnectImp(0x77);
    EXPECT_EQ(imp.ConnectedImp(), 0x77u);
    // A signed value crosses the wire as its two's complement word, 0xFFFFFFEC for -20, and must
    // come back as -20.
    imp.SetRFFrequency(-20);
    EXPECT_EQ(imp.GetRFFrequency(), -20);
    // The highest index that fits: it goes out as wIndex 0xFFFF.
    imp.SetDeviceList(65535, 0xAB);
    EXPECT_EQ(imp.GetDeviceList(65535), 0xABu);
    imp.SetImpId(5);
    EXPECT_EQ(imp.GetImpId(), 5u);
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{Out(kRequest, 0x3000, 0, WordBytes(0x77)), In(kRequest, 0x3000, 0, 4, WordBytes(0x77)),
                                          Out(kRequest, 0x3001, 0, WordBytes(uint32_t(-20))),
                                          In(kRequest, 0x3001, 0, 4, WordBytes(uint32_t(-20))),
                                          Out(kRequest, 0x3002, 0xFFFF, WordBytes(0xAB)),
                                          In(kRequest, 0x3002, 0xFFFF, 4, WordBytes(0xAB)),
                                          Out(kRequest, 0x3003, 0, WordBytes(5)), In(kRequest, 0x3003, 0, 4, WordBytes(5))}));

    // Indices that would reach another entry through the low 16 bits.
    watch.Restart();
    // Cut to 16 bits these would be 65535, 0 and 3, which are valid entries. Both the read and the
    // write have to refuse them.
    for (int32_t index : {-1, 65536, 65536 + 3}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(StatusOf([&] { imp.GetDeviceList(index); }), vek::Status_ParameterOutOfRange);
        EXPECT_EQ(StatusOf([&] { imp.SetDeviceList(index, 1); }), vek::Status_ParameterOutOfRange);
    }
    // The restart above cleared the log of the first half, so an empty log speaks for the six
    // refused calls.
    EXPECT_TRUE(watch.Requests().empty());
    // Entry 3 is where 65536 + 3 would have landed; a write that slipped through would have left a
    // 1 there.
    EXPECT_EQ(model.Registers().Word(0x3002, 3), 0u);
}

}  // namespace
}  // namespace vek::testing
