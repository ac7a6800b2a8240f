// The retina LED device through the object API against its emulated model:
// the LED state, the table with its pointer, loops, repeat, luminance,
// persistency and trigger in their requests, and statuses returned, never
// thrown or recorded.
#include "api/functions/accessories/RetinaLedDeviceNet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/RetinaLedModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::RetinaLedModel;

constexpr uint8_t kRequest = 0x30;

// Connects the LED device to its emulated model and logs the requests. The machine holds the
// model, so the fixture keeps a plain pointer, and the device is declared after the machine in
// order to be destroyed before it.
class RetinaLedNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<RetinaLedModel>(Identity(products::kRetinaLed, "RLED"));
        ASSERT_NO_FATAL_FAILURE(
            ConnectBySerial(device, DeviceEnumNet::VEK_RETINA_LED_DEVICE, SerialOf(model->Device())));
        // Started after the connection, so that the log begins with the tests' own calls.
        watch = std::make_unique<RequestWatch>(model->GetFirmware(), kRequest);
    }
    InstrumentMachine machine;
    RetinaLedModel* model = nullptr;
    CRetinaLedDeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

TEST_F(RetinaLedNet, EachOperationIsItsRequestAndTheDeviceKeepsItsState)
{
    EXPECT_EQ(device.pRetinaLed(), device.GetUnManagedPointer());
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        LoggedRequest sent;
    };
    // The rows run in order and build on each other: the table is cleared, gets 0xAA and all ones,
    // and then the pointer goes back to entry 1, where 0x55 replaces the all ones. Small arguments
    // travel in wIndex, cut to 16 bits: -1 becomes 0xFFFF, 0x10005 becomes 5 and 0x10001 becomes
    // 1. Wider ones go as little-endian data.
    const Row rows[] = {
        {"SetTrigger", [&] { return device.SetTrigger(-1); }, OutNoData(kRequest, 1, 0xFFFF)},
        {"SetLED", [&] { return device.SetLED(0x0102030405060708ull); },
         Out(kRequest, 3, 0, {8, 7, 6, 5, 4, 3, 2, 1})},
        {"ClearTable", [&] { return device.ClearTable(); }, OutNoData(kRequest, 5, 0)},
        {"AddTableEntry", [&] { return device.AddTableEntry(0xAA); }, Out(kRequest, 6, 0, {0xAA, 0, 0, 0, 0, 0, 0, 0})},
        {"AddTableEntry", [&] { return device.AddTableEntry(~0ull); }, Out(kRequest, 6, 0, std::vector<uint8_t>(8, 0xFF))},
        {"AddLoopEntry(1, 2)", [&] { return device.AddLoopEntry(1, 2); }, Out(kRequest, 0x10, 0, {1, 0, 2, 0})},
        {"SetRepeat", [&] { return device.SetRepeat(3); }, OutNoData(kRequest, 7, 3)},
        {"SetLumi(0x10005)", [&] { return device.SetLumi(0x10005); }, OutNoData(kRequest, 8, 5)},
        {"SetPersistency", [&] { return device.SetPersistency(0x01020304); }, Out(kRequest, 9, 0, Le32(0x01020304))},
        {"SetTablepointer", [&] { return device.SetTablepointer(0x10001); }, OutNoData(kRequest, 4, 1)},
        {"AddTableEntry at the pointer", [&] { return device.AddTableEntry(0x55); },
         Out(kRequest, 6, 0, {0x55, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch->Restart();
        EXPECT_EQ(row.call(), 0u);
        EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{row.sent});
    }
    int32_t pointer = -1;
    watch->Restart();
    EXPECT_EQ(device.GetTablepointer(pointer), 0u);
    // The pointer was set to 1 and moved on by one with the last entry written.
    EXPECT_EQ(pointer, 2);
    EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{In(kRequest, 0x84, 0, 4, Le32(2))});

    const RetinaLedModel::Snapshot s = model->State();
    EXPECT_EQ(s.led, 0x0102030405060708ull);
    // Still two entries: writing at the pointer overwrote the second one and did not insert or
    // append.
    EXPECT_EQ(s.table, (std::vector<uint64_t>{0xAA, 0x55}));
    EXPECT_EQ(s.loops, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 2}}));
    EXPECT_EQ(s.trigger, 0xFFFF);
    EXPECT_EQ(s.repeat, 3);
    EXPECT_EQ(s.luminance, 5);
    EXPECT_EQ(s.persistency, 0x01020304u);
    EXPECT_EQ(s.clears, 1u);
}

// These methods hand the status back as their return value. The exceptions setting must make no
// difference, and the status of the last command stays 0 even after a failure.
TEST_F(RetinaLedNet, StatusesAreReturnedNeverThrownNorRecorded)
{
    int32_t pointer = 9;
    struct Op {
        const char* name;
        RequestKey key;
        std::function<uint32_t()> call;
    };
    const Op ops[] = {
        {"SetLumi", RequestKey::Out(kRequest, 8), [&] { return device.SetLumi(1); }},
        {"AddTableEntry", RequestKey::Out(kRequest, 6), [&] { return device.AddTableEntry(1); }},
        {"SetPersistency", RequestKey::Out(kRequest, 9), [&] { return device.SetPersistency(1); }},
        {"GetTablepointer", RequestKey::In(kRequest, 0x84), [&] { return device.GetTablepointer(pointer); }},
    };
    // A value distinct from the preset 9 and from 0, so the check below can tell whether a failed
    // read still passed on the device's pointer.
    model->SetPointer(4);
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model->GetFirmware(), op.key);
                pointer = 9;
                uint32_t status = 0;
                // The 0 here means that nothing was thrown. The failure itself arrives in status,
                // compared on the next line.
                EXPECT_EQ(StatusOf([&] { status = op.call(); }), 0u);
                EXPECT_EQ(status, fault.status);
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
                EXPECT_NE(pointer, 4);
            }
        }
    }
    // Two of four bytes arrive, and they would read as 4. The short answer must give an error and
    // a pointer of 0, not the partial value.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x84), {Answer::Bytes({4, 0}).Times(1)});
    EXPECT_EQ(device.GetTablepointer(pointer), Status_ErrorShortTransfer);
    EXPECT_EQ(pointer, 0);
    // Kept to the end because the device object cannot reach the hardware afterwards. Even then
    // the error is returned, not thrown.
    device.Dispose();
    EXPECT_EQ(device.SetLED(1), Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing
