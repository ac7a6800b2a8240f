// The firmware of the maker's robots (device family 21): a lab device with
// the robot's product id and the generic model, the bus master with motor
// controllers at bus 0, addresses 1 and 2, and the robot protocol on vendor
// request 0x67. Status packets leave on interrupt IN endpoint 0x81 (64 bytes).
// The same firmware installs on a device of another model (an acquisition
// model with a robot family's product id): bus master, 0x67 and the packet
// queue, without the generic model (the device's own model answers the
// generic requests).
//
// Motion (OUT, wValue = kind × 0x100 + mask × 0x10 + address): the request is
// acknowledged at once; the selected axes (mask bit i: axis i of the
// controller) of the bus model then move on the library clock at their
// working speed (default 10000 units per second):
//   1 find reference (no data, or the byte 1 for phase 0): to 0; each axis
//     has its reference once the end is reported (the controller's reference
//     answer then reads 1);
//   2 move absolute (16 bytes, the targets of axes 1-4): an axis without its
//     reference ends the movement at once with code 0x0B, a controller that
//     refuses the start (no speed) with code 0x07, nothing moving;
//   3 stop (no data): the selected axes stop where they are, the ends still
//     due of movements of those axes are dropped, and the stop ends at once;
//   4 current and air (2 bytes): stored per controller and mask, ends at once.
// WaitTimer (0x600, 4 bytes) ends after its wait time. When the selected axes
// have all arrived the model pushes the move end {1, 0, code low, code high,
// 0 ...} (8 bytes). An address without a controller stalls with 0xA0110004.
//
// Stores: queue enable / start (0x500, wIndex 0/1), air valve (0x800),
// markers of 0x900 + marker, hardware parameters (0xB00, wIndex 0-7), user
// parameters (0xC00, any index and length; unwritten ones read as zeros),
// supervision values, limits and error flags (0x1001-0x1003, channels 2-9),
// axis parameters (0x1100 + mask × 0x10 + address, wIndex 0-7: 4 bytes, 2
// for wIndex 2-5), phases (0x1200 + ..., {phase0, lastphase}); positions
// (IN 0x200 + ..., 8 bytes) come from axes 0 and 1 of the controller. Any
// other request, or one with the wrong length, stalls with last error
// 0xA0110000 "Unknown command".
//
// Packets go out from one model thread, taken from a due-time queue on the
// library clock (virtual time drives them). Scripts per movement (taken by
// the next motion request or WaitTimer, first in first out) make it end late,
// withhold its end, end with another code, also end a table (33 bytes,
// byte 32 = 1), replay the previous end later, or push further packets at
// times after the request (unrelated, short, table ends).
//
// Contract: any thread may call any operation. The handlers run under the
// firmware's lock and never block; the model thread stops with this object
// (the handlers then still answer, but nothing is pushed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/MotorController.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kRobotRequest = 0x67;
inline constexpr uint8_t kRobotStatusEndpoint = 0x81;
inline constexpr uint16_t kRobotProductId = 0x1381;
inline constexpr uint32_t kRobotUnknownCommand = 0xA0110000;
inline constexpr uint16_t kRobotNoReference = 0x0B;
inline constexpr uint16_t kRobotNoSpeed = 0x07;

using StatusPacket = std::vector<uint8_t>;

// What the next movement does differently.
struct MovementScript {
    platform::Millis lateBy = 0;             // the end comes this much after the axes arrived
    bool withhold = false;                   // no end at all
    std::optional<uint16_t> code;            // the end's code instead of the model's
    bool endsTable = false;                  // the end packet also ends a table
    std::optional<platform::Millis> replayPreviousAfter;  // the previous end again, after the request
    std::vector<std::pair<platform::Millis, StatusPacket>> packets;  // further packets after the request

    MovementScript& Late(platform::Millis ms) { lateBy = ms; return *this; }
    MovementScript& Withhold() { withhold = true; return *this; }
    MovementScript& Code(uint16_t c) { code = c; return *this; }
    MovementScript& EndsTable() { endsTable = true; return *this; }
    MovementScript& ReplayPrevious(platform::Millis after) { replayPreviousAfter = after; return *this; }
    MovementScript& Push(platform::Millis after, StatusPacket packet)
    {
        packets.emplace_back(after, std::move(packet));
        return *this;
    }
};

// A move-end packet (8 bytes; with a table end 33 bytes, byte 32 = 1).
StatusPacket MoveEndPacket(uint16_t code, bool endsTable = false);

class RobotFirmware {
public:
    struct State;
    static constexpr uint8_t kControllers[2] = {1, 2};
    static constexpr int16_t kDefaultSpeed = 10000;

    // A robot with this serial (and product id).
    explicit RobotFirmware(const std::string& serial, uint16_t productId = kRobotProductId);
    // The robot firmware on the given device (which needs interrupt IN 0x81).
    explicit RobotFirmware(std::shared_ptr<EmulatedDevice> device);
    ~RobotFirmware();
    RobotFirmware(const RobotFirmware&) = delete;
    RobotFirmware& operator=(const RobotFirmware&) = delete;

    // The generic model (only on the robot's own lab device; throws
    // std::logic_error on a given device).
    generic::GenericDevice& Generic();
    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }
    BusMaster& Master() { return m_master; }
    // The controller at bus address 1 or 2.
    MotorController& Controller(uint8_t busaddress);
    const std::shared_ptr<MotorController>& ControllerPtr(uint8_t busaddress);

    // The robot's packet queue for the other handler sets of its device (an
    // acquisition unit's table ends): packets keep their order with the
    // robot's own. A queue whose robot is gone pushes nothing.
    class PacketQueue {
    public:
        // Schedules a packet after delay ms (library clock); its id (0: the
        // robot is gone).
        uint64_t PushAfter(platform::Millis delay, StatusPacket packet) const;
        // Drops a scheduled packet that has not gone out; false when none.
        bool Drop(uint64_t id) const;

    private:
        friend class RobotFirmware;
        std::weak_ptr<State> m_state;
    };
    PacketQueue Packets() const;

    // ---- scripts ----
    void ScriptNextMovement(MovementScript script);
    // Pushes a packet after delay ms (library clock); its id for Drop.
    uint64_t PushAfter(platform::Millis delay, StatusPacket packet);
    bool DropScheduled(uint64_t id);
    // Every axis of both controllers has (or lacks) its reference.
    void SetReferenced(bool on);

    // ---- what tests look at and set ----
    uint32_t Queue(uint16_t index) const;
    uint32_t AirValve() const;
    std::vector<uint8_t> NullMarkers() const;
    uint32_t HardwareParameter(uint16_t index) const;
    std::vector<uint8_t> UserParameter(uint16_t index) const;
    void SetMeasured(uint16_t channel, uint32_t value);
    std::pair<uint32_t, uint32_t> Limits(uint16_t channel) const;
    void SetErrorFlag(uint16_t channel, uint32_t value);
    std::vector<uint8_t> AxisParameter(uint8_t busaddress, uint8_t mask, uint16_t index) const;
    void SetPhases(uint8_t busaddress, uint8_t mask, uint16_t phase0, uint16_t lastphase);
    std::optional<uint16_t> CurrentAndAir(uint8_t busaddress, uint8_t mask) const;
    // Whether the last find reference asked for phase 0.
    bool LastFindPhase0() const;

    // Packets waiting for their time, and those already due but not yet
    // pushed (a test stepping virtual time waits for the latter to go).
    size_t Scheduled() const;
    size_t Due() const;
    // Packets pushed so far.
    uint64_t Pushed() const;

private:
    void Install();

    std::unique_ptr<generic::GenericDevice> m_generic;  // null on a given device
    std::shared_ptr<EmulatedDevice> m_device;
    BusMaster m_master;
    std::shared_ptr<State> m_state;
    std::unique_ptr<platform::Thread> m_thread;
};

}  // namespace vek::emulator::robotics
