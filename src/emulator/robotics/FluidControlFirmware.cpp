/*
 * Keeps a table of values behind one vendor request: an OUT stores under the number of the read
 * that answers it, and an IN looks that number up. The two handlers and the accessors work on one
 * State under its mutex, so a test can set what a read answers and see what was written.
 */
#include "emulator/robotics/FluidControlFirmware.h"

#include <map>
#include <mutex>
#include <utility>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kSingleValveRead = 0x84;
constexpr uint16_t kCalibrate = 0x21;
constexpr uint16_t kCalibrationRead = 0xA1;

bool Readable(uint16_t wValue)
{
    // The gaps count: 0x85 to 0x8F stall, as does an IN with the calibrate command's own number
    // 0x21.
    return (wValue >= 0x81 && wValue <= 0x84) || (wValue >= 0x90 && wValue <= 0x94) || wValue == 0xA1 ||
           wValue == 0xA2;
}

// The read an OUT stores into (0: none).
uint16_t StoredAt(uint16_t wValue)
{
    // Example: 0x03 becomes 0x83. The calibrate command is left out because the OUT handler deals
    // with it before it asks here.
    switch (wValue) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x22:
        return uint16_t(wValue + 0x80);
    default:
        return 0;
    }
}

uint32_t SizeOf(uint16_t readValue) { return readValue == kSingleValveRead ? 2 : 4; }

}  // namespace

struct FluidControlFirmware::State {
    using Key = std::pair<uint16_t, uint16_t>;
    mutable std::mutex mutex;
    // Keyed by the number of the read and wIndex, whereas writes is keyed by the number of the
    // OUT.
    std::map<Key, uint32_t> values;
    std::map<Key, uint32_t> writes;
    std::map<uint16_t, uint32_t> calibrations;
    std::map<uint16_t, uint32_t> calibrationResults;

    // The caller holds the mutex. Looking up with find keeps a read from adding an entry.
    uint32_t Get(const Key& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? 0 : it->second;
    }
};

FluidControlFirmware::FluidControlFirmware(Firmware& firmware) : m_state(std::make_shared<State>())
{
    // The handlers hold their own reference to the state, so they work on after this object is
    // gone.
    auto s = m_state;
    firmware.On(RequestKey::In(kFluidControlRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        if (!Readable(setup.value))
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        const uint32_t v = s->Get({setup.value, setup.index});
        std::vector<uint8_t> bytes(SizeOf(setup.value));
        if (bytes.size() == 2)
            le::Put16(bytes.data(), uint16_t(v));
        else
            le::Put32(bytes.data(), v);
        return ControlReply::Ack(std::move(bytes));
    });
    firmware.On(RequestKey::Out(kFluidControlRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        if (setup.value == kCalibrate) {
            if (!data.empty())
                return ControlReply::Stall();
            ++s->writes[{setup.value, setup.index}];
            ++s->calibrations[setup.index];
            // The result is copied now: one set later shows up only after the next calibration. A
            // channel without one gets 0 from operator[].
            s->values[{kCalibrationRead, setup.index}] = s->calibrationResults[setup.index];
            return ControlReply::Ack();
        }
        const uint16_t read = StoredAt(setup.value);
        if (read == 0 || data.size() != SizeOf(read))
            return ControlReply::Stall();
        // Counted after both checks, so a stalled OUT leaves neither a count nor a value.
        ++s->writes[{setup.value, setup.index}];
        s->values[{read, setup.index}] = data.size() == 2 ? le::Get16(data.data()) : le::Get32(data.data());
        return ControlReply::Ack();
    });
}

uint32_t FluidControlFirmware::Value(uint16_t readValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Get({readValue, wIndex});
}

// Does not count as a write and does not check readValue: a number outside Readable is stored, but
// an IN for it still stalls.
void FluidControlFirmware::SetValue(uint16_t readValue, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values[{readValue, wIndex}] = value;
}

uint16_t FluidControlFirmware::SingleValve(uint16_t valve) const { return uint16_t(Value(kSingleValveRead, valve)); }

void FluidControlFirmware::SetSingleValve(uint16_t valve, uint16_t state) { SetValue(kSingleValveRead, valve, state); }

uint32_t FluidControlFirmware::Calibrations(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->calibrations.find(channel);
    return it == m_state->calibrations.end() ? 0 : it->second;
}

void FluidControlFirmware::SetCalibrationResult(uint16_t channel, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->calibrationResults[channel] = value;
}

uint32_t FluidControlFirmware::Writes(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->writes.find({wValue, wIndex});
    return it == m_state->writes.end() ? 0 : it->second;
}

}  // namespace vek::emulator::robotics
