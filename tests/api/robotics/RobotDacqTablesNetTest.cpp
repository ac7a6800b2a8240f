// Measurement tables through CZarvoDacqNet on lockstep virtual time: how
// each way of ending a table wait (the table-end packet, the time-out, a
// cancel with or without stop, a disconnect of the robot) shows in the
// status, the virtual time the wait took, the requests sent and the table
// flag left behind; a robot's moves and its unit's tables on one status
// poll; the unit of a robot that is not connected or is gone; a unit with a
// status poll of its own.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/robotics/RobotDacqFixture.h"

namespace Vek::Usb::test {
namespace {

enum class Action { None, Cancel, CancelAndStop, DisconnectRobot };

struct TableCase {
    std::string name;
    std::function<void(emu::RobotDacqFirmware&, emu::RobotFirmware&)> script;
    int32_t timeout;
    Action action;
    uint32_t status;
    Millis atLeast;
    Millis atMost;
    std::vector<uint16_t> requests;    // wValues of the unit's requests, in order
    std::optional<bool> busyAtReturn;  // the table flag right after the return
    bool busySettled;                  // the table flag once the robot is quiet
};

class RobotDacqTablesNet : public RobotDacqFixture {
protected:
    // Ends what a case left running: the flag clears with a stop's end.
    void Reset()
    {
        model.WithholdTableEnds(false);
        model.SetTableTime(0);
        Settle();
        if (Loop().GetTableBusy()) {
            unit.StopTable();
            EXPECT_TRUE(Eventually([&] { return !Loop().GetTableBusy(); }));
        }
        Settle();
    }
};

TEST_F(RobotDacqTablesNet, EachWayATableWaitEnds)
{
    const auto withheld = [](emu::RobotDacqFirmware& m, emu::RobotFirmware&) { m.WithholdTableEnds(true); };
    const auto after = [](Millis ms) {
        return [ms](emu::RobotDacqFirmware& m, emu::RobotFirmware&) { m.SetTableTime(ms); };
    };
    const uint32_t timeout = CZarvoDacqNet::ZarvoError_DLLTableTimeout;
    const std::vector<TableCase> cases = {
        {"time-out 0 returns once it is sent", withheld, 0, Action::None, 0, 0, 0, {0x210}, true, true},
        {"time-out 100 without an end", withheld, 100, Action::None, timeout, 100, 110, {0x210}, true, true},
        {"the end after 200 ms, without limit", after(200), -1, Action::None, 0, 200, 210, {0x210}, false, false},
        {"the end after 200 ms, within a time-out", after(200), 5000, Action::None, 0, 200, 210, {0x210}, false,
         false},
        {"packets of 32 bytes and move ends end no table",
         [](emu::RobotDacqFirmware& m, emu::RobotFirmware& r) {
             m.WithholdTableEnds(true);
             r.PushAfter(50, emu::TableEndPacket(32));
             r.PushAfter(60, emu::MoveEndPacket(0));
         },
         300, Action::None, timeout, 300, 310, {0x210}, true, true},
        {"a packet of 33 bytes with byte 32 set ends it",
         [](emu::RobotDacqFirmware& m, emu::RobotFirmware& r) {
             m.WithholdTableEnds(true);
             r.PushAfter(50, emu::TableEndPacket(33));
         },
         -1, Action::None, 0, 50, 60, {0x210}, false, false},
        {"a cancel", withheld, -1, Action::Cancel, CZarvoDacqNet::ZarvoError_TableLoopCanceled, 0, 20, {0x210}, false,
         false},
        {"a cancel with stop", after(100000), -1, Action::CancelAndStop,
         CZarvoDacqNet::ZarvoError_TableLoopCanceledAndStopTable, 0, 20, {0x210, 0x211}, std::nullopt, false},
        // The poll's stop runs on real time (its worker is no longer watched).
        {"a disconnect of the robot", withheld, -1, Action::DisconnectRobot, 0xE0100600, 0, 60000, {0x210}, false,
         false},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(model, robot);
        Log().Clear();
        std::function<void()> action;
        if (c.action == Action::Cancel)
            action = [&] { unit.CancelTableLoop(); };
        else if (c.action == Action::CancelAndStop)
            action = [&] { unit.CancelTableLoopAndStopTable(); };
        else if (c.action == Action::DisconnectRobot)
            action = [&] { device.Disconnect(); };
        const Outcome got = Run([&] { unit.RunTable(c.timeout); }, action);
        EXPECT_EQ(got.status, c.status);
        EXPECT_GE(got.took, c.atLeast);
        EXPECT_LE(got.took, c.atMost);
        if (c.busyAtReturn) {
            EXPECT_EQ(Loop().GetTableBusy(), *c.busyAtReturn);
        }
        EXPECT_FALSE(Loop().GetMoveBusy()) << "a table wait leaves the movement side alone";
        if (c.action == Action::DisconnectRobot) {
            EXPECT_FALSE(unit.IsConnected());
            ASSERT_NO_FATAL_FAILURE(Connect());
            EXPECT_TRUE(unit.IsConnected()) << "the unit connects with its robot";
        }
        Settle();
        EXPECT_EQ(Loop().GetTableBusy(), c.busySettled);
        EXPECT_EQ(UnitValues(), c.requests);
        Reset();
    }
}

TEST_F(RobotDacqTablesNet, MovesAndTablesOnOneStatusPollEndApart)
{
    struct Pair {
        std::string name;
        Millis tableTime;
        Millis tableAtLeast, tableAtMost;
        Millis moveAtLeast, moveAtMost;
    };
    // A move of axis 1 by 1000 units at 10000 units per second takes 100 ms;
    // two calls run at once here, so a few ms of slack on either side's time.
    const std::vector<Pair> cases = {
        {"the move ends first", 300, 300, 315, 100, 115},
        {"the table ends first", 50, 50, 65, 100, 115},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        robot.Controller(1).SetPosition(0, 0);
        model.SetTableTime(c.tableTime);
        uint32_t moveStatus = 1;
        Millis moveTook = -1;
        bool tableBusyAtMoveEnd = false;
        // The move is a measured call from before the table waits: time
        // stands until it sleeps on the clock, however late this thread sees
        // the table's wait begin.
        time.BeginCall();
        const Outcome table = Run([&] { unit.RunTable(); },
                                  [&] {
                                      const Millis start = Now();
                                      moveStatus = StatusOf([&] { device.MoveAbs(1, 1, 1000, 0); });
                                      moveTook = Now() - start;
                                      tableBusyAtMoveEnd = Loop().GetTableBusy();
                                      time.EndCall();
                                  });
        EXPECT_EQ(table.status, 0u);
        EXPECT_EQ(moveStatus, 0u);
        EXPECT_GE(moveTook, c.moveAtLeast);
        EXPECT_LE(moveTook, c.moveAtMost);
        EXPECT_EQ(tableBusyAtMoveEnd, c.tableTime > c.moveAtLeast) << "the move's end left the table side alone";
        EXPECT_GE(table.total, c.tableAtLeast);
        EXPECT_LE(table.total, c.tableAtMost);
        EXPECT_FALSE(Loop().GetMoveBusy());
        EXPECT_FALSE(Loop().GetTableBusy());
        Settle();
    }
}

TEST_F(RobotDacqTablesNet, AUnitWhoseRobotIsNotConnectedOrGoneRefusesWaitsThatCannotEnd)
{
    // The unit of a robot that is not connected, connected by itself: its
    // shared poll does not run, so a wait without limit is refused unsent.
    device.Disconnect();
    CZarvoDeviceNet idle;
    CZarvoDacqNet alone(idle);
    CVekUsbListNet list(DeviceEnumNet::VEK_ZARVO_DEVICE);
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial) {
            ASSERT_EQ(alone.Connect(entry), 0u);
        }
    ASSERT_TRUE(alone.IsConnected());
    Log().Clear();
    EXPECT_EQ(StatusOf([&] { alone.RunTable(); }), 0xE0100600u);
    EXPECT_TRUE(UnitLog().empty());
    EXPECT_FALSE(idle.GetZarvoDevice()->GetLoopPointer()->GetTableBusy()) << "the flag is left alone";
    EXPECT_EQ(StatusOf([&] { alone.RunTable(0); }), 0u) << "a wait of 0 needs no poll";
    EXPECT_EQ(UnitValues(), std::vector<uint16_t>{0x210});
    alone.Disconnect();

    // The robot goes first: the unit keeps the poll it shared, now stopped.
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_TRUE(unit.IsConnected());
    const CZarvoStatusPollLoop* shared = &Loop();
    device.Dispose();
    EXPECT_FALSE(unit.IsConnected());
    EXPECT_EQ(StatusOf([&] { unit.RunTable(); }), 0xE0100600u);
    EXPECT_EQ(StatusOf([&] { unit.RunTable(50); }), 0xE0100013u) << "no handle without its robot";
    unit.CancelTableLoopAndStopTable();
    EXPECT_EQ(unit.GetZarvoDacq()->GetLoopPointer(), shared);
}

TEST_F(RobotDacqTablesNet, AUnitWithAPollOfItsOwnRunsItWhileConnected)
{
    device.Disconnect();
    CZarvoDacqNet own;
    CZarvoStatusPollLoop& loop = *own.GetZarvoDacq()->GetLoopPointer();
    EXPECT_TRUE(own.GetZarvoDacq()->OwnsStatusPollLoop());
    EXPECT_NE(&loop, &Loop());
    time.Watch(loop.shared_from_this());
    CVekUsbListNet list(DeviceEnumNet::VEK_ZARVO_DEVICE);
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial) {
            ASSERT_EQ(own.Connect(entry), 0u);
        }
    EXPECT_TRUE(loop.IsPolling());
    model.SetTableTime(30);
    Millis start = Now();
    const uint32_t status = StatusOf([&] { own.RunTable(5000); });
    EXPECT_EQ(status, 0u);
    EXPECT_GE(Now() - start, 30);
    own.Disconnect();
    EXPECT_FALSE(loop.IsPolling());
    EXPECT_EQ(StatusOf([&] { own.RunTable(); }), 0xE0100600u);
    time.Watch(nullptr);
}

}  // namespace
}  // namespace Vek::Usb::test
