/*
 * Answers one vendor request by sorting each transfer on its wValue, wIndex and data size, and
 * keeps what the host wrote so that later reads and the accessors can see it. Out and In do the
 * sorting on a shared State; a transfer that fits no branch stalls. Running or stopping a table
 * schedules an end packet on the robot's queue, whose own thread sends it. State's mutex is taken
 * first and the robot's inside it, so code holding the robot's mutex must not call in here.
 */
#include "emulator/robotics/RobotDacqFirmware.h"

#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kRamp = 0x0011;
constexpr uint16_t kConfigurationBits = 0x0170;
constexpr uint16_t kConfigurationBit = 0x0176;
constexpr uint16_t kTableWait = 0x0202;
constexpr uint16_t kRunTable = 0x0210;
constexpr uint16_t kStopTable = 0x0211;
constexpr uint16_t kCoefficients = 0x0401;
constexpr uint16_t kDisplayText = 0x5001;
constexpr uint16_t kUpdateDisplay = 0x5003;
constexpr uint32_t kTableEndByte = 32;

// Leaves out 0x0176, which lies between the two clamp ranges but carries one byte and has its own
// branch in Out and In.
bool ReadWrite(uint16_t v)
{
    return v == 0x0002 || v == 0x0012 || (v >= 0x0171 && v <= 0x0175) || (v >= 0x017A && v <= 0x017F) ||
           v == 0x0400 || v == 0x0800 || v == 0x4001 || (v >= 0x4003 && v <= 0x4005) || v == 0x4011 ||
           v == 0x5002 || (v & 0xFF00) == 0xF000 || v == kTableWait;
}

// These have no four-byte OUT branch, so a host write of such a value stalls and only SetValue
// changes it.
bool ReadOnly(uint16_t v)
{
    return v == 0x0141 || (v >= 0x0156 && v <= 0x015A) || (v >= 0x015C && v <= 0x015E) ||
           (v >= 0x018C && v <= 0x018E) || v == kUpdateDisplay;
}

// wValues whose values are kept per wIndex (the others use wIndex 0 only).
bool Indexed(uint16_t v) { return v == 0x0400 || v == 0x0800; }

// kUpdateDisplay is in ReadOnly as well: an IN reads its value, an OUT without data is counted
// here.
bool Command(uint16_t v) { return v == 0x0160 || v == 0x0200 || v == 0x0201 || v == kUpdateDisplay; }

ControlReply Unknown() { return ControlReply::Stall(kRobotUnknownCommand); }

}  // namespace

StatusPacket TableEndPacket(uint32_t length)
{
    StatusPacket p(length, 0);
    // Byte 32 exists only from 33 bytes on; a shorter packet is left all zero instead of being
    // written past its end.
    if (length > kTableEndByte)
        p[kTableEndByte] = 1;
    return p;
}

struct RobotDacqFirmware::State {
    mutable std::mutex mutex;
    RobotFirmware::PacketQueue packets;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> values;
    std::map<uint16_t, bool> bits;
    std::map<uint16_t, std::vector<uint8_t>> coefficients;
    std::map<uint16_t, uint32_t> coefficientWrites;
    std::map<uint16_t, std::vector<uint8_t>> texts;
    std::map<uint16_t, std::vector<uint8_t>> displayAnswers;
    std::vector<int32_t> ramp;
    std::map<uint16_t, uint32_t> commands;
    platform::Millis tableTime = 0;
    bool withhold = false;
    uint32_t runs = 0;
    uint32_t stops = 0;
    // 0 stands for no run, which works because the robot's queue never gives a scheduled packet
    // that id.
    uint64_t pendingEnd = 0;  // the id of a run's end still due

    // The first branch whose wValue, wIndex and size all fit takes the request. A known wValue
    // with a wrong size falls through them all and stalls at the end, with nothing stored.
    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> out)
    {
        const uint16_t v = s.value;
        const uint16_t i = s.index;
        const std::vector<uint8_t> bytes(out.begin(), out.end());
        std::lock_guard lock(mutex);
        // Other values accept wIndex 0 only, so 0x0400 with wIndex 3 gets an entry of its own
        // while 0x0002 with wIndex 3 stalls.
        if (ReadWrite(v) && out.size() == 4 && (i == 0 || Indexed(v))) {
            values[{v, i}] = LeValue(bytes);
            return ControlReply::Ack();
        }
        if (v == kConfigurationBit && out.size() == 1 && out[0] <= 1) {
            bits[i] = out[0] != 0;
            return ControlReply::Ack();
        }
        if (v == kRamp && i == 0 && out.size() == 16) {
            ramp.clear();
            // Four signed 32-bit words at offsets 0, 4, 8 and 12; a negative start or end keeps
            // its sign through the cast.
            for (size_t k = 0; k < 4; ++k)
                ramp.push_back(static_cast<int32_t>(LeValue(bytes, 4 * k)));
            return ControlReply::Ack();
        }
        if (Command(v) && i == 0 && out.empty()) {
            ++commands[v];
            return ControlReply::Ack();
        }
        if (v == kRunTable && i == 0 && out.empty()) {
            ++runs;
            // The run is counted even when its end is withheld, so a test can tell a table that
            // never ended from one that never started.
            if (!withhold)
                pendingEnd = packets.PushAfter(tableTime, TableEndPacket());
            return ControlReply::Ack();
        }
        if (v == kStopTable && i == 0 && out.empty()) {
            ++stops;
            // A run's end that has already gone out is no longer in the queue; Drop then finds
            // nothing, which does no harm since ids are not reused.
            if (pendingEnd != 0)
                packets.Drop(pendingEnd);
            pendingEnd = 0;
            // The stop's own end is not remembered in pendingEnd, so a second stop right after
            // cannot drop it.
            if (!withhold)
                packets.PushAfter(0, TableEndPacket());
            return ControlReply::Ack();
        }
        // Zero bytes pass the test as well and clear the coefficients. The write counter is what
        // tells such a clearing from an output never written.
        if (v == kCoefficients && out.size() % 4 == 0) {
            coefficients[i] = bytes;
            ++coefficientWrites[i];
            return ControlReply::Ack();
        }
        if (v == kDisplayText) {
            texts[i] = bytes;
            return ControlReply::Ack();
        }
        return Unknown();
    }

    ControlReply In(const SetupPacket& s)
    {
        const uint16_t v = s.value;
        const uint16_t i = s.index;
        std::lock_guard lock(mutex);
        if ((ReadWrite(v) || ReadOnly(v)) && (i == 0 || Indexed(v))) {
            const auto it = values.find({v, i});
            return ControlReply::Value(it == values.end() ? 0 : it->second);
        }
        if (v == kConfigurationBits && i == 0) {
            uint32_t word = 0;
            for (const auto& [bit, on] : bits)
                if (on && bit < 32)
                    word |= 1u << bit;
            return ControlReply::Value(word);
        }
        if (v == kConfigurationBit) {
            const auto it = bits.find(i);
            return ControlReply::Ack({static_cast<uint8_t>(it != bits.end() && it->second ? 1 : 0)});
        }
        if (v == kCoefficients) {
            std::vector<uint8_t> answer = coefficients[i];
            // Only ever lengthened here: 8 stored bytes read with wLength 16 come back followed by
            // 8 zeros.
            if (answer.size() < s.length)
                answer.resize(s.length, 0);
            return ControlReply::Ack(std::move(answer));
        }
        if (v == kDisplayText) {
            // A scripted answer goes out with its own length, so a test can send one shorter than
            // the 257 bytes of the normal answer.
            if (const auto it = displayAnswers.find(i); it != displayAnswers.end())
                return ControlReply::Ack(it->second);
            std::vector<uint8_t> answer = texts[i];
            // Fixes the length both ways: a short text is filled with zeros, one longer than 257
            // bytes is cut.
            answer.resize(kDisplayAnswerBytes, 0);
            return ControlReply::Ack(std::move(answer));
        }
        return Unknown();
    }
};

RobotDacqFirmware::RobotDacqFirmware(RobotFirmware& robot) : m_state(std::make_shared<State>())
{
    m_state->packets = robot.Packets();
    Firmware& fw = robot.Device().GetFirmware();
    // The handlers share ownership of the state, so requests are still answered after this object
    // is gone.
    fw.On(RequestKey::Out(kRobotDacqRequest), [state = m_state](const SetupPacket& s, std::span<const uint8_t> out) {
        return state->Out(s, out);
    });
    fw.On(RequestKey::In(kRobotDacqRequest),
          [state = m_state](const SetupPacket& s, std::span<const uint8_t>) { return state->In(s); });
}

uint32_t RobotDacqFirmware::Value(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->values.find({wValue, wIndex});
    return it == m_state->values.end() ? 0 : it->second;
}

void RobotDacqFirmware::SetValue(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // No check of wValue or wIndex: a pair that In does not accept is stored but can be read back
    // only through Value.
    m_state->values[{wValue, wIndex}] = value;
}

bool RobotDacqFirmware::ConfigurationBit(uint16_t bit) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->bits.find(bit);
    return it != m_state->bits.end() && it->second;
}

std::vector<uint8_t> RobotDacqFirmware::Coefficients(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->coefficients.find(index);
    return it == m_state->coefficients.end() ? std::vector<uint8_t>{} : it->second;
}

uint32_t RobotDacqFirmware::CoefficientWrites(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->coefficientWrites.find(index);
    // Counts OUT requests only; reading coefficients leaves it unchanged.
    return it == m_state->coefficientWrites.end() ? 0 : it->second;
}

std::vector<uint8_t> RobotDacqFirmware::DisplayText(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->texts.find(index);
    return it == m_state->texts.end() ? std::vector<uint8_t>{} : it->second;
}

void RobotDacqFirmware::SetDisplayAnswer(uint16_t index, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->displayAnswers[index] = std::move(bytes);
}

std::vector<int32_t> RobotDacqFirmware::LastRamp() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ramp;
}

uint32_t RobotDacqFirmware::Commands(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->commands.find(wValue);
    return it == m_state->commands.end() ? 0 : it->second;
}

void RobotDacqFirmware::SetTableTime(platform::Millis ms)
{
    std::lock_guard lock(m_state->mutex);
    // Read when a run starts, so a table already running keeps the end time it was given.
    m_state->tableTime = ms;
}

void RobotDacqFirmware::WithholdTableEnds(bool on)
{
    std::lock_guard lock(m_state->mutex);
    // Looked at when a run or stop request arrives; an end scheduled before that stays in the
    // queue.
    m_state->withhold = on;
}

uint32_t RobotDacqFirmware::TablesRun() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->runs;
}

uint32_t RobotDacqFirmware::TablesStopped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stops;
}

}  // namespace vek::emulator::robotics
