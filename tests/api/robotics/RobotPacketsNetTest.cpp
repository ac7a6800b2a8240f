// The robot's status packets through CZarvoDeviceNet: what each form of
// packet ends (a movement, a table, both, nothing), read only within its
// length, and ZarvoStatusEvent raised on the poll thread with every byte of
// every packet, or nothing raised and the packet still decoded when no
// handler is attached.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/robotics/RobotFixture.h"

namespace Vek::Usb::test {
namespace {

using Packet = std::vector<uint8_t>;

// Sends packets of chosen bytes from the emulated robot through the status poll and checks what
// they do to the movement flag, the table flag and the last results. The handler attached in SetUp
// runs on the poll thread and stores each packet with its thread's id under the mutex, while the
// test thread reads copies. Deliver ties the two together: it pushes one packet and returns once
// the event has carried it, and the tests then check the decoded state straight away.
class RobotPacketsNet : public RobotFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base only leaves the base's SetUp; this passes it on, so no
        // handler is attached to a device that is not ready.
        ASSERT_NO_FATAL_FAILURE(RobotFixture::SetUp());
        m_token = device.ZarvoStatusEvent += [this](std::vector<uint8_t> data) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(data));
            m_threads.push_back(std::this_thread::get_id());
        };
    }
    // The handler captures this fixture, so it is detached while the members it writes to still
    // exist.
    void TearDown() override { device.ZarvoStatusEvent -= m_token; }

    std::vector<Packet> Events()
    {
        // Returns a copy, so the caller can look through it while the poll thread appends more.
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Pushes a packet now and waits until the event has carried it.
    void Deliver(const Packet& p)
    {
        // Counted before the push; otherwise a packet that arrived quickly would be in the count
        // and the wait would look for one more.
        const size_t before = Events().size();
        robot.PushAfter(0, p);
        ASSERT_TRUE(Eventually([&] { return Events().size() == before + 1; }));
        EXPECT_EQ(Events().back(), p) << "the event carries the whole packet";
    }

    std::mutex m_mutex;
    std::vector<Packet> m_events;
    std::vector<std::thread::id> m_threads;
    Event<std::vector<uint8_t>>::Token m_token = 0;
};

// No byte is 0 or 1 by accident: in 64 bytes the values run from 0x40 to 0x7F, and byte 32 is
// 0x60, which ends no table. The size must be at least 1.
Packet Filled(size_t size, uint8_t first)
{
    Packet p(size);
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(0x40 + i);
    p[0] = first;
    return p;
}

// Works on its own copy, so calls can be nested; an index outside the packet throws.
Packet With(Packet p, size_t at, uint8_t value)
{
    p.at(at) = value;
    return p;
}

struct PacketCase {
    std::string name;
    Packet packet;
    bool endsMove;
    uint32_t moveResult;  // when it ends the move
    bool endsTable;
};

TEST_F(RobotPacketsNet, EachPacketFormEndsWhatItSays)
{
    // The result of code 7, which no case below sends, so a result left untouched can be told from
    // a new one.
    const uint32_t kPrimedMove = CZarvoDeviceNet::ZarvoError_NoSpeedOrAcceleration;
    const uint32_t kPrimedTable = 0xA0112002;
    // A move ends when byte 0 is 1 and there are at least 4 bytes; bytes 2 and 3 hold the code,
    // low byte first, so 0x0B, 0x01 gives 0x010B and the result 0xA011010B. A table ends when byte
    // 32 is 1, which takes at least 33 bytes.
    const std::vector<PacketCase> cases = {
        {"a move end of 4 bytes", {1, 0, 0, 0}, true, 0, false},
        {"a move end with code 5", emu::MoveEndPacket(5), true, CZarvoDeviceNet::ZarvoError_AnotherMaster, false},
        {"a move end with a 16-bit code", {1, 9, 0x0B, 0x01}, true, 0xA011010B, false},
        {"a 64-byte move end, other bytes set", With(With(Filled(64, 1), 2, 0), 3, 0), true, 0, false},
        {"both ends in one packet", emu::MoveEndPacket(0, true), true, 0, true},
        {"both ends, the move with code 0x0B", emu::MoveEndPacket(0x0B, true), true,
         CZarvoDeviceNet::ZarvoError_NoReference, true},
        {"a table end alone", With(Packet(33, 0), 32, 1), false, 0, true},
        {"32 bytes never end a table", With(With(Packet(32, 0), 31, 1), 0, 2), false, 0, false},
        {"byte 32 of 2 ends no table", With(Packet(40, 0), 32, 2), false, 0, false},
        {"byte 0 of 2 changes nothing", Filled(64, 2), false, 0, false},
        {"1 byte", {1}, false, 0, false},
        {"2 bytes", {1, 0}, false, 0, false},
        {"3 bytes", {1, 0, 5}, false, 0, false},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Known results first: an end with code 7, a cancelled table.
        device.SetInMovement();
        ASSERT_NO_FATAL_FAILURE(Deliver(emu::MoveEndPacket(7)));
        Loop().SetTableBusy(true);
        Loop().RequestTableCancel(CZarvoStatusPollLoop::kCancel);
        // The cancel must have taken effect before the table is marked busy again, or it could end
        // the table of the case itself.
        ASSERT_TRUE(Eventually([&] { return !Loop().GetTableBusy(); }));
        ASSERT_EQ(device.GetMovementError(), kPrimedMove);
        ASSERT_EQ(Loop().GetTableResult(), kPrimedTable);

        // Both flags are set for each case, so a packet that ends one also shows that it leaves
        // the other alone.
        device.SetInMovement();
        Loop().SetTableBusy(true);
        ASSERT_NO_FATAL_FAILURE(Deliver(c.packet));
        EXPECT_EQ(device.GetInMovement(), !c.endsMove);
        EXPECT_EQ(device.GetMovementError(), c.endsMove ? c.moveResult : kPrimedMove);
        EXPECT_EQ(Loop().GetTableBusy(), !c.endsTable);
        EXPECT_EQ(Loop().GetTableResult(), c.endsTable ? 0u : kPrimedTable);
    }
    // The last case ends no table, so the flag is still set here.
    Loop().SetTableBusy(false);
    // Events() takes the same mutex, which is not recursive, so it must not be called from here
    // on.
    std::lock_guard lock(m_mutex);
    for (const auto& id : m_threads)
        EXPECT_NE(id, std::this_thread::get_id()) << "raised on the poll thread";
}

TEST_F(RobotPacketsNet, WithoutAHandlerPacketsAreStillDecoded)
{
    device.ZarvoStatusEvent -= m_token;
    // With no event to wait for, the loop's own packet count shows when all three have been
    // handled.
    const uint64_t before = Loop().Packets();
    device.SetInMovement();
    robot.PushAfter(0, Filled(64, 2));
    robot.PushAfter(0, {1});
    robot.PushAfter(0, emu::MoveEndPacket(0x0B));
    ASSERT_TRUE(Eventually([&] { return Loop().Packets() == before + 3; }));
    EXPECT_FALSE(device.GetInMovement());
    EXPECT_EQ(device.GetMovementError(), CZarvoDeviceNet::ZarvoError_NoReference);
    EXPECT_TRUE(Events().empty());
}

TEST_F(RobotPacketsNet, AMoveTheRobotReportsReachesTheEventAsWell)
{
    device.MoveAbs(2, 2, 0, 250);
    // MoveAbs may return before the handler has stored the packet, hence the wait.
    ASSERT_TRUE(Eventually([&] { return Events().size() == 1; }));
    EXPECT_EQ(Events()[0], emu::MoveEndPacket(0));
    // Scripted extra packets: an unrelated one and a short one during the move.
    robot.ScriptNextMovement(emu::MovementScript{}.Push(5, Filled(20, 2)).Push(10, {1, 0}));
    device.MoveAbs(2, 2, 0, 0);
    // One packet from the first move, two scripted ones and the second move's end make 4; the
    // 2-byte packet starts with 1 but is too short to end the move.
    ASSERT_TRUE(Eventually([&] { return Events().size() == 4; }));
    const auto events = Events();
    EXPECT_EQ(events[1], Filled(20, 2));
    EXPECT_EQ(events[2], (Packet{1, 0}));
    EXPECT_EQ(events[3], emu::MoveEndPacket(0));
}

}  // namespace
}  // namespace Vek::Usb::test
