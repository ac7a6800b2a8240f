// The fluid unit of a robot through CZarvoFluidDeviceNet, associated to a
// device that carries the fluid-control handler set and a motor controller
// at bus 1, address 2 (the pumps, one per axis): the valves' requests and
// their failure style (thrown whatever the setting, nothing recorded), the
// pumps' bus messages in order, PumpOff's wait on virtual time for a pump
// that slows and one that never does, and pump indexes the bus cannot reach.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/robotics/UnitFixture.h"
#include "api/robotics/ZarvoFluidDeviceNet.h"
#include "core/list/DeviceId.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/FluidControlFirmware.h"
#include "emulator/robotics/MotorController.h"
#include "robotics/bus/BusMotorControl.h"

namespace Vek::Usb::test {
namespace {

namespace emu = vek::emulator::robotics;
using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Drives valves and pumps through one fluid unit and checks the requests sent, their order and the
// state the models end in. Valve calls go out as request 0x31 to the valve model; pump calls
// become bus messages that the bus master hands to the attached motor controller. This pair of
// value and index identifies a bus message, so whole sequences can be compared as vectors. The
// unit must be associated with the connected parent before any call, and the log is cleared
// afterwards so that it starts with the test's own requests.
struct Message {
    uint16_t value;
    uint16_t index;
    bool operator==(const Message&) const = default;
};

// Lets a failed comparison print messages in hex; std::dec puts the stream back for whatever is
// printed next.
std::ostream& operator<<(std::ostream& os, const Message& m)
{
    return os << std::hex << "{0x" << m.value << ", 0x" << m.index << "}" << std::dec;
}

class ZarvoFluidDeviceNet : public UnitFixture {
protected:
    ZarvoFluidDeviceNet() : UnitFixture(vek::products::kCendrixDevice), valves(Firmware()), master(Device())
    {
        // Done in the body because pumps is declared after master and does not exist yet while
        // master is initialized.
        master.Attach(kZarvoPumpBus, kZarvoPumpAddress, pumps);
    }

    void SetUp() override
    {
        // The base connects parent first; if that fails, the association is not tried.
        ASSERT_NO_FATAL_FAILURE(UnitFixture::SetUp());
        fluid.AssociateToThis(&parent);
        Log().Clear();
    }

    // The pump messages this test expects, by their keys.
    static Message Short(bool read, uint8_t command, uint8_t axis)
    {
        // The expected keys come from the bus model's own key builder, so the tests name a command
        // and an axis instead of repeating the encoding. Both optional fields must be set in the
        // key, as they are dereferenced unchecked.
        const RequestKey key = emu::BusMaster::ShortKey(read, command, kZarvoPumpBus, kZarvoPumpAddress, axis, 2);
        return {*key.value, *key.index};
    }
    static Message Speed(uint8_t axis)
    {
        // The speed is a long command, unlike the others here; that is why it can still reach axis
        // 2 where the short ones are refused.
        const RequestKey key = emu::BusMaster::LongKey(false, emu::kGroupWorking, 13, kZarvoPumpBus, kZarvoPumpAddress,
                                                       axis);
        return {*key.value, *key.index};
    }
    static Message OutputOnOff(uint8_t axis) { return Short(false, kMCShort_OutputOnOff, axis); }
    static Message Rotation(uint8_t axis) { return Short(false, kMCShort_Movement, axis); }
    static Message CurrentSpeed(uint8_t axis) { return Short(true, kMCShort_CurrentSpeed, axis); }

    std::vector<Message> BusMessages()
    {
        std::vector<Message> out;
        // Keeps the order of sending and leaves out everything that is not a bus request, such as
        // the valves' 0x31.
        for (const LoggedRequest& e : LogOf(emu::kBusRequest))
            out.push_back({e.value, e.index});
        return out;
    }

    emu::FluidControlFirmware valves;
    emu::BusMaster master;
    // Shared with the bus master, so the tests can set up and inspect the same controller the
    // messages reach.
    std::shared_ptr<emu::MotorController> pumps = std::make_shared<emu::MotorController>();
    CZarvoFluidDeviceNet fluid;
};

TEST_F(ZarvoFluidDeviceNet, ValvesSendTheFluidControlRequests)
{
    EXPECT_EQ(fluid.GetDeviceEnum(), DeviceEnumNet::VEK_CENDRIX_DEVICE);
    fluid.SetSingleValve(3, true);
    fluid.SetValve(0x05);
    // Closing all valves is the same request as SetValve, with 0 as its value.
    fluid.CloseAllValves();
    const std::vector<LoggedRequest> log = LogOf(0x31);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].value, 0x04);
    EXPECT_EQ(log[0].index, 3u);
    EXPECT_EQ(log[0].data, (Bytes{1, 0}));
    EXPECT_EQ(log[1].value, 0x01);
    EXPECT_EQ(log[1].data, (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(log[2].value, 0x01);
    EXPECT_EQ(log[2].data, (Bytes{0, 0, 0, 0}));
    // Still 1 after CloseAllValves: the model keeps single valve states apart from the value for
    // all valves.
    EXPECT_EQ(valves.SingleValve(3), 1u);

    struct StateCase {
        uint16_t state;
        bool open;
    };
    // Only the state 1 counts as open; 2 and 0xFFFF must not pass as true merely for being
    // nonzero.
    for (const StateCase& c : {StateCase{1, true}, StateCase{0, false}, StateCase{2, false}, StateCase{0xFFFF, false}}) {
        SCOPED_TRACE(c.state);
        valves.SetSingleValve(7, c.state);
        EXPECT_EQ(fluid.GetSingleValve(7), c.open);
    }
    // The top bit is set, so the value comes back as a negative int32_t with the same bits.
    valves.SetValue(0x81, 0, 0x80000003u);
    EXPECT_EQ(fluid.GetValve(), static_cast<int32_t>(0x80000003u));
}

TEST_F(ZarvoFluidDeviceNet, ValveFailuresAreThrownWhateverTheSettingAndNotRecorded)
{
    fluid.EnableExceptions(false);
    // With exceptions disabled this only records the status. It differs from the statuses below,
    // so a valve failure that was recorded would show at the end.
    fluid.ThrowCUsbExceptionNetOnError(0xA0110012);  // a status recorded before
    Firmware().Script(RequestKey::Out(0x31, 0x01), {Answer::Stall(0xA0110013).Times(1)});
    EXPECT_EQ(StatusOfCall([&] { fluid.CloseAllValves(); }), 0xA0110013u);
    // One byte of the two that a valve state takes.
    Firmware().Script(RequestKey::In(0x31, 0x84), {Answer::Pass().Short(1).Times(1)});
    EXPECT_EQ(StatusOfCall([&] { fluid.GetSingleValve(2); }), 0xE0100900u);
    Log().Clear();
    // Neither index fits 16 bits: 70000 would be cut to 4464 and address another valve. Both are
    // refused before a request is sent.
    EXPECT_EQ(StatusOfCall([&] { fluid.SetSingleValve(70000, true); }), 0xA010000Du);
    EXPECT_EQ(StatusOfCall([&] { fluid.GetSingleValve(-1); }), 0xA010000Du);
    EXPECT_TRUE(LogOf(0x31).empty());
    EXPECT_EQ(fluid.GetStatusOfLastCommand(), 0xA0110012u) << "left as it was";
}

TEST_F(ZarvoFluidDeviceNet, PumpOnSwitchesOutputThenRotationThenSpeed)
{
    fluid.PumpOn(1, 500);
    // Output and rotation come before the speed, so the speed goes to a pump that is already
    // switched on.
    EXPECT_EQ(BusMessages(), (std::vector<Message>{OutputOnOff(1), Rotation(1), Speed(1)}));
    EXPECT_TRUE(pumps->OutputOn(1));
    EXPECT_TRUE(pumps->Rotating(1));
    EXPECT_EQ(pumps->Speed(1), 500);
    EXPECT_FALSE(pumps->OutputOn(0)) << "the other pump is left alone";
    EXPECT_EQ(fluid.GetPumpSpeed(1), 500);
    EXPECT_TRUE(fluid.IsPumpMotorOn(1));
    fluid.SetPumpSpeed(1, -20);
    EXPECT_EQ(pumps->Speed(1), -20);
}

TEST_F(ZarvoFluidDeviceNet, PumpOffWaitsForThePumpToStopThenSwitchesItOff)
{
    struct OffCase {
        std::string name;
        // Speed reads the model takes to fall to 0; reads is how often PumpOff asks, and took the
        // virtual time it waits.
        uint32_t fallReads;
        size_t reads;
        Millis took;
    };
    // A pause of 100 ms follows each read that still finds the pump turning. With 3 falling reads
    // the fourth finds 0: 4 reads, 3 pauses, 300 ms. A pump that never stops is given up after 200
    // reads and 200 pauses, 20000 ms.
    const std::vector<OffCase> cases = {
        {"a pump that slows over 3 reads", 3, 4, 300},
        {"a pump that stops at once", 0, 1, 0},
        {"a pump that keeps reporting its speed", emu::MotorController::kNeverStops, 200, 20000},
    };
    for (const OffCase& c : cases) {
        SCOPED_TRACE(c.name);
        pumps->SetSpeedFallReads(0, c.fallReads);
        fluid.PumpOn(0, 800);
        Log().Clear();
        const Millis start = Now();
        // Status 0 is expected even for the pump that never stops: running out of reads is no
        // failure, and the pump is switched off all the same.
        EXPECT_EQ(StatusOfCall([&] { fluid.PumpOff(0); }), 0u);
        EXPECT_EQ(Now() - start, c.took) << "100 ms between reads, on the library clock";
        // The speed is set to 0 first, then polled; rotation and output follow in the reverse of
        // their order in PumpOn.
        std::vector<Message> expected = {Speed(0)};
        expected.insert(expected.end(), c.reads, CurrentSpeed(0));
        expected.push_back(Rotation(0));
        expected.push_back(OutputOnOff(0));
        EXPECT_EQ(BusMessages(), expected);
        EXPECT_FALSE(pumps->Rotating(0));
        EXPECT_FALSE(pumps->OutputOn(0));
        EXPECT_FALSE(fluid.IsPumpMotorOn(0));
    }
}

TEST_F(ZarvoFluidDeviceNet, PumpIndexesTheBusCannotReachAreRefused)
{
    struct IndexCase {
        std::string name;
        std::function<void()> call;
        bool exceptions;
        std::vector<Message> sent;
    };
    // 256 cut to 8 bits would be 0 and start the wrong pump, so the index is checked before it is
    // narrowed. PumpOn must end at the first refusal: its speed command could reach axis 2 and
    // would set a speed on a pump whose output is off.
    const std::vector<IndexCase> cases = {
        {"PumpOn(2): the real-time commands reach axes 0 and 1", [&] { fluid.PumpOn(2, 100); }, true, {}},
        {"PumpOn(2) without exceptions stops at the first refusal", [&] { fluid.PumpOn(2, 100); }, false, {}},
        {"PumpOn(256) would be pump 0", [&] { fluid.PumpOn(256, 100); }, true, {}},
        {"IsPumpMotorOn(-1)", [&] { fluid.IsPumpMotorOn(-1); }, true, {}},
        // PumpOff tries every step: the speed (a long command) reaches axis 2.
        {"PumpOff(2) without exceptions", [&] { fluid.PumpOff(2); }, false, {Speed(2)}},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        fluid.EnableExceptions(c.exceptions);
        Log().Clear();
        EXPECT_EQ(StatusOfCall(c.call), c.exceptions ? 0xA010000Du : 0u);
        // The status is recorded in both modes, also when the exception is thrown.
        EXPECT_EQ(fluid.GetStatusOfLastCommand(), 0xA010000Du);
        EXPECT_EQ(BusMessages(), c.sent);
        EXPECT_FALSE(pumps->OutputOn(2));
        EXPECT_EQ(pumps->Speed(2), 0) << "no speed for a pump that was not switched on";
    }
}

TEST_F(ZarvoFluidDeviceNet, PumpOffSwitchesOffEvenWhenAStepFails)
{
    fluid.PumpOn(1, 300);
    // Only the speed command of axis 1 fails, and only once; the steps after it are answered
    // normally.
    Firmware().Script(emu::BusMaster::LongKey(false, emu::kGroupWorking, 13, kZarvoPumpBus, kZarvoPumpAddress, 1),
                      {Answer::Stall(0xA0110004).Times(1)});
    Log().Clear();
    EXPECT_EQ(StatusOfCall([&] { fluid.PumpOff(1); }), 0xA0110004u) << "the first failure, at the end";
    EXPECT_FALSE(pumps->Rotating(1));
    EXPECT_FALSE(pumps->OutputOn(1));
    const std::vector<Message> sent = BusMessages();
    // Guards the access to size() - 2. How many speed reads lie between the first message and the
    // last two is left open.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), Speed(1));
    EXPECT_EQ(sent[sent.size() - 2], Rotation(1));
    EXPECT_EQ(sent.back(), OutputOnOff(1));
}

}  // namespace
}  // namespace Vek::Usb::test
