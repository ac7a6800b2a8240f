// The motor controller of the device bus: four axes, each with its working
// (0x80) and stored (0x00) parameters (commands 1-16, 17 and the axis
// parameters 64 + index stored only), and the real-time short commands 0-112
// for axes 0 and 1 (wValue bit 10; bit 11 belongs to the command).
//
// Movement on the library clock: StartMCMovement (56 without data) moves
// the axis from where it is to its new position (48) at |speed| units per
// second, the working speed (13, shared with short command 8) at the start;
// position (40) and movement state (56 read: 1 moving, 0 at rest) follow
// virtual time as it passes. A start with speed 0 answers 0xA0110007 ("No
// speed or acceleration is set"). StopMCMovement (72) ends it where it is.
// Rotation (56 with {onoff, 1}) turns the axis at its speed without a
// target (a pump).
//
// Current speed (80): the speed of a movement or rotation; after a stop, a
// speed of 0 or rotation off it falls to 0 over the next SetSpeedFallReads
// reads (default 3), or never (kNeverStops: a pump that keeps reporting).
// Short commands 16, 24, 32 and 88 share their values with the working
// parameters 14, 4, 3 and 16. Reference (64): a write stores {switch_enable,
// switch_polarity}; a read answers {switch_port, value} as set. Phases 96
// and 104 answer as set; sub channel 112 is stored.
//
// Contract: as RegisterSlave's; the movement accessors are for other models
// (the robot protocol moves whole controllers through them) and tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "emulator/robotics/RegisterSlave.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {

inline constexpr uint32_t kNoSpeedOrAcceleration = 0xA0110007;

class MotorController : public RegisterSlave {
public:
    static constexpr uint8_t kAxes = 4;
    static constexpr uint16_t kAxisParameters = 128;
    static constexpr uint32_t kNeverStops = 0xFFFFFFFF;
    static constexpr uint32_t kDefaultFallReads = 3;

    MotorController();

    // ---- movement (axis 0-3) ----
    int32_t Position(uint8_t axis) const;
    int32_t NewPosition(uint8_t axis) const;
    bool Moving(uint8_t axis) const;
    // Sets the position at once (ends a movement).
    void SetPosition(uint8_t axis, int32_t position);
    void SetNewPosition(uint8_t axis, int32_t position);
    // Starts a movement to the new position (0 or 0xA0110007).
    uint32_t StartMovement(uint8_t axis);
    void StopMovement(uint8_t axis);
    // When the running movement reaches its target (library clock).
    std::optional<platform::Millis> MovementEnd(uint8_t axis) const;

    int16_t Speed(uint8_t axis) const;
    bool OutputOn(uint8_t axis) const;
    bool Rotating(uint8_t axis) const;
    void SetSpeedFallReads(uint8_t axis, uint32_t reads);
    void SetReferenceAnswer(uint8_t axis, uint8_t switchPort, uint8_t value);
    // {switch_enable, switch_polarity} as last written.
    std::pair<uint8_t, uint8_t> ReferenceSetting(uint8_t axis) const;
    void SetPhases(uint8_t axis, uint16_t phase, uint16_t phaseOffset);
    uint16_t SubChannel(uint8_t axis) const;

private:
    struct Axis {
        int32_t position = 0;  // at rest, or where the movement started
        int32_t target = 0;
        int32_t newPosition = 0;
        bool moving = false;
        int32_t speed = 0;  // of the running movement, units per second
        platform::Millis start = 0;
        platform::Millis end = 0;
        bool outputOn = false;
        bool rotating = false;
        uint32_t fallReads = kDefaultFallReads;
        bool falling = false;
        int32_t fallFrom = 0;
        uint32_t fallLeft = 0;
        uint8_t switchEnable = 0;
        uint8_t switchPolarity = 0;
        uint8_t switchPort = 0;
        uint8_t referenceValue = 0;
        uint16_t phase = 0;
        uint16_t phaseOffset = 0;
        uint16_t subChannel = 0;
    };

    static int32_t PositionAt(const Axis& a, platform::Millis now);
    static bool MovingAt(const Axis& a, platform::Millis now);
    // The speed the axis turns at now, before any fall.
    int32_t RunningSpeed(uint8_t axis, platform::Millis now) const;
    // Ends movement and rotation's turning; the current speed then falls.
    void BeginFall(uint8_t axis, int32_t from);
    void Halt(uint8_t axis);
    void OnSpeedWritten(uint8_t axis, int16_t before);
    BusReply ServeShort(const BusMessage& m, uint8_t command, uint8_t axis);
    BusReply ServeWorkingWord(const BusMessage& m, uint16_t command, uint8_t axis);

    std::array<Axis, kAxes> m_axes{};
};

}  // namespace vek::emulator::robotics
