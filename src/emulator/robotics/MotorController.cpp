/*
 * Emulates a motor controller that answers long-form register messages and short-form commands for
 * two axes. A movement is stored as start, target, speed and end time, and position and running
 * speed are worked out from the clock when asked for. Bus handlers and accessors share the axis
 * states under m_mutex. ServeShort calls ServeWorkingWord, StartMovement and StopMovement, which
 * lock again, so the mutex has to be recursive.
 */
#include "emulator/robotics/MotorController.h"

#include <cstdlib>

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kWorkingCurrent = 4;
constexpr uint16_t kWorkingMaxTravel = 3;
constexpr uint16_t kWorkingSpeed = 13;
constexpr uint16_t kWorkingAcceleration = 14;
constexpr uint16_t kWorkingCurrentMode = 16;

struct ParameterRow {
    uint16_t command;
    uint32_t bytes;
};
constexpr ParameterRow kParameters[] = {{1, 4},  {2, 2},  {3, 4},  {4, 2},  {5, 2},  {6, 2},  {8, 2}, {9, 2},
                                        {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2}};

int32_t Direction(const int32_t from, const int32_t to) { return to >= from ? 1 : -1; }

}  // namespace

MotorController::MotorController()
{
    for (const ParameterRow& row : kParameters) {
        Define(kGroupWorking, row.command, row.bytes);
        Define(kGroupEeprom, row.command, row.bytes);
    }
    Define(kGroupEeprom, 17, 2);
    for (uint16_t i = 0; i < kAxisParameters; ++i)
        Define(kGroupEeprom, uint16_t(64 + i), 4);
    OnLong(kGroupWorking, kWorkingSpeed,
           [this](const BusMessage& m) { return ServeWorkingWord(m, kWorkingSpeed, m.axis); });
    // Commands are multiples of 8, which leaves bit 2 free for the axis: command 8 on axis 1 is
    // code 12. The lambdas copy command and axis, as the loop variables are gone when a message
    // arrives.
    for (uint8_t command = 0; command <= 112; command = uint8_t(command + 8))
        for (uint8_t axis = 0; axis < 2; ++axis)
            OnShort(uint8_t(command | axis << 2),
                    [this, command, axis](const BusMessage& m) { return ServeShort(m, command, axis); });
}

// While the axis moves, a.position stays at the starting point. Example: from 1000 to 0 at speed
// 500, after 600 ms 300 are travelled and the answer is 700. The 64-bit product keeps long, fast
// movements from overflowing.
int32_t MotorController::PositionAt(const Axis& a, platform::Millis now)
{
    if (!a.moving)
        return a.position;
    if (now >= a.end)
        return a.target;
    const int64_t travelled = int64_t(a.speed) * (now - a.start) / 1000;
    return int32_t(a.position + Direction(a.position, a.target) * travelled);
}

// Reaching the end time does not clear moving, so the flag alone does not tell whether the axis
// still moves.
bool MotorController::MovingAt(const Axis& a, platform::Millis now) { return a.moving && now < a.end; }

// A positioning movement takes precedence over rotation. Its speed is stored as a magnitude, so
// the sign comes from the direction; a rotation uses the signed register.
int32_t MotorController::RunningSpeed(uint8_t axis, platform::Millis now) const
{
    const Axis& a = m_axes[axis];
    if (MovingAt(a, now))
        return Direction(a.position, a.target) * a.speed;
    if (a.rotating)
        return int16_t(Value(kGroupWorking, kWorkingSpeed, axis));
    return 0;
}

void MotorController::BeginFall(uint8_t axis, int32_t from)
{
    Axis& a = m_axes[axis];
    a.falling = from != 0;
    a.fallFrom = from;
    a.fallLeft = a.fallReads;
}

void MotorController::Halt(uint8_t axis)
{
    Axis& a = m_axes[axis];
    // Must come before moving is cleared, since PositionAt would then return the starting point.
    a.position = PositionAt(a, platform::NowMs());
    a.moving = false;
}

// Runs after the register has changed, hence the old value in before. A non-zero speed only
// cancels a run-down: a movement in progress keeps the speed it started with. Zero halts the
// movement and lets the speed run down, but leaves rotating as it is, so a rotating axis turns
// again at the next non-zero speed.
void MotorController::OnSpeedWritten(uint8_t axis, int16_t before)
{
    Axis& a = m_axes[axis];
    if (int16_t(Value(kGroupWorking, kWorkingSpeed, axis)) != 0) {
        a.falling = false;
        return;
    }
    const platform::Millis now = platform::NowMs();
    int32_t from = 0;
    if (MovingAt(a, now))
        from = RunningSpeed(axis, now);
    else if (a.rotating)
        from = before;
    Halt(axis);
    BeginFall(axis, from);
}

BusReply MotorController::ServeWorkingWord(const BusMessage& m, uint16_t command, uint8_t axis)
{
    std::lock_guard lock(m_mutex);
    BusMessage asLong = m;
    asLong.shortForm = false;
    asLong.group = kGroupWorking;
    asLong.command = command;
    asLong.axis = axis;
    const int16_t before = int16_t(Value(kGroupWorking, kWorkingSpeed, axis));
    BusReply reply = ServeRow(asLong);
    if (reply.error == 0 && !m.read && command == kWorkingSpeed)
        OnSpeedWritten(axis, before);
    return reply;
}

BusReply MotorController::ServeShort(const BusMessage& m, uint8_t command, uint8_t axis)
{
    std::lock_guard lock(m_mutex);
    Axis& a = m_axes[axis];
    const platform::Millis now = platform::NowMs();
    const auto word = [](uint32_t v) { return BusReply::Ok(LeBytes(v, 2)); };
    const uint32_t value = LeValue(m.data, 0, m.length);
    // These five are working-group registers under another code, so long and short form share one
    // value: short command 8 and long command 13 both reach the speed.
    switch (command) {
    case 8:
        return ServeWorkingWord(m, kWorkingSpeed, axis);
    case 16:
        return ServeWorkingWord(m, kWorkingAcceleration, axis);
    case 24:
        return ServeWorkingWord(m, kWorkingCurrent, axis);
    case 32:
        return ServeWorkingWord(m, kWorkingMaxTravel, axis);
    case 88:
        return ServeWorkingWord(m, kWorkingCurrentMode, axis);
    default:
        break;
    }
    // Tested before the length check, which would refuse an empty payload. With two bytes the same
    // command switches rotation instead.
    if (command == 56 && !m.read && m.length == 0)
        return StartMovement(axis) == 0 ? BusReply::Ok() : BusReply::Error(kNoSpeedOrAcceleration);
    if (command == 72 && !m.read && m.length == 0) {
        StopMovement(axis);
        return BusReply::Ok();
    }
    const uint32_t expected = command == 40 || command == 48 ? 4 : 2;
    if (m.length != expected || command == 72)
        return BusReply::Error(kBusUnknownCommand);
    switch (command) {
    case 0:
        if (m.read)
            return word(a.outputOn ? 1 : 0);
        a.outputOn = value != 0;
        return BusReply::Ok();
    case 40:
        if (m.read)
            return BusReply::Ok(LeBytes(uint32_t(PositionAt(a, now)), 4));
        a.position = int32_t(value);
        a.moving = false;
        return BusReply::Ok();
    case 48:
        if (m.read)
            return BusReply::Ok(LeBytes(uint32_t(a.newPosition), 4));
        a.newPosition = int32_t(value);
        return BusReply::Ok();
    case 56:
        if (m.read)
            return word(MovingAt(a, now) ? 1 : 0);
        if (m.data[0] != 0) {
            a.rotating = true;
            a.falling = false;
        } else {
            // Taken while rotating is still set, or the speed to run down from would be lost. A
            // run-down already under way is not restarted.
            const int32_t from = RunningSpeed(axis, now);
            a.rotating = false;
            if (!a.falling)
                BeginFall(axis, from);
        }
        return BusReply::Ok();
    case 64:
        if (m.read)
            return BusReply::Ok({a.switchPort, a.referenceValue});
        a.switchEnable = m.data[0];
        a.switchPolarity = m.data[1];
        return BusReply::Ok();
    case 80: {
        if (!m.read)
            break;
        if (MovingAt(a, now))
            return word(uint32_t(RunningSpeed(axis, now)));
        if (a.falling) {
            if (a.fallReads == kNeverStops)
                return word(uint32_t(a.fallFrom));
            if (a.fallLeft > 0) {
                // The run-down is counted in reads, not in time. Example: from 400 with three
                // reads the answers are 300, 200, 100 and then 0. Dividing by reads + 1 puts the
                // first answer already below the full speed.
                const int32_t v = int32_t(int64_t(a.fallFrom) * a.fallLeft / (int64_t(a.fallReads) + 1));
                --a.fallLeft;
                return word(uint32_t(v));
            }
            a.falling = false;
            return word(0);
        }
        return word(uint32_t(RunningSpeed(axis, now)));
    }
    case 96:
    case 104:
        if (!m.read)
            break;
        return word(command == 96 ? a.phase : a.phaseOffset);
    case 112:
        if (m.read)
            return word(a.subChannel);
        a.subChannel = uint16_t(value);
        return BusReply::Ok();
    default:
        break;
    }
    // Also reached by writes to the read-only commands 80, 96 and 104.
    return BusReply::Error(kBusUnknownCommand);
}

// ---- accessors ----

int32_t MotorController::Position(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return PositionAt(m_axes.at(axis), platform::NowMs());
}

int32_t MotorController::NewPosition(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return m_axes.at(axis).newPosition;
}

bool MotorController::Moving(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return MovingAt(m_axes.at(axis), platform::NowMs());
}

void MotorController::SetPosition(uint8_t axis, int32_t position)
{
    std::lock_guard lock(m_mutex);
    Axis& a = m_axes.at(axis);
    a.position = position;
    a.moving = false;
}

void MotorController::SetNewPosition(uint8_t axis, int32_t position)
{
    std::lock_guard lock(m_mutex);
    m_axes.at(axis).newPosition = position;
}

uint32_t MotorController::StartMovement(uint8_t axis)
{
    std::lock_guard lock(m_mutex);
    Axis& a = m_axes.at(axis);
    // The sign is dropped because the target decides the direction. Widening first lets -32768
    // become 32768.
    const int32_t speed = std::abs(int32_t(int16_t(Value(kGroupWorking, kWorkingSpeed, axis))));
    if (speed == 0)
        return kNoSpeedOrAcceleration;
    const platform::Millis now = platform::NowMs();
    // A start during a movement goes on from where the axis is now, so this has to precede the new
    // target, speed and start time.
    a.position = PositionAt(a, now);
    a.target = a.newPosition;
    a.speed = speed;
    a.start = now;
    const int64_t distance = std::llabs(int64_t(a.target) - a.position);
    // Rounded up, so the axis does not arrive early: 1000 at speed 300 takes 3334 ms, not 3333. A
    // zero distance gives an end time of now and does not count as moving.
    a.end = now + (distance * 1000 + speed - 1) / speed;
    a.moving = distance > 0;
    a.falling = false;
    return 0;
}

void MotorController::StopMovement(uint8_t axis)
{
    std::lock_guard lock(m_mutex);
    // Taken first, because Halt and the cleared flag would leave no speed to run down from.
    const int32_t from = RunningSpeed(axis, platform::NowMs());
    Halt(axis);
    m_axes.at(axis).rotating = false;
    BeginFall(axis, from);
}

std::optional<platform::Millis> MotorController::MovementEnd(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    const Axis& a = m_axes.at(axis);
    if (!MovingAt(a, platform::NowMs()))
        return std::nullopt;
    return a.end;
}

int16_t MotorController::Speed(uint8_t axis) const { return int16_t(Value(kGroupWorking, kWorkingSpeed, axis)); }

bool MotorController::OutputOn(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return m_axes.at(axis).outputOn;
}

bool MotorController::Rotating(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return m_axes.at(axis).rotating;
}

// The count is copied when a run-down begins, so set it before the stop it is meant for.
void MotorController::SetSpeedFallReads(uint8_t axis, uint32_t reads)
{
    std::lock_guard lock(m_mutex);
    m_axes.at(axis).fallReads = reads;
}

void MotorController::SetReferenceAnswer(uint8_t axis, uint8_t switchPort, uint8_t value)
{
    std::lock_guard lock(m_mutex);
    m_axes.at(axis).switchPort = switchPort;
    m_axes.at(axis).referenceValue = value;
}

std::pair<uint8_t, uint8_t> MotorController::ReferenceSetting(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return {m_axes.at(axis).switchEnable, m_axes.at(axis).switchPolarity};
}

void MotorController::SetPhases(uint8_t axis, uint16_t phase, uint16_t phaseOffset)
{
    std::lock_guard lock(m_mutex);
    m_axes.at(axis).phase = phase;
    m_axes.at(axis).phaseOffset = phaseOffset;
}

uint16_t MotorController::SubChannel(uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    return m_axes.at(axis).subChannel;
}

}  // namespace vek::emulator::robotics
