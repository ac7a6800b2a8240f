/*
 * Keeps a table of 32-bit registers per channel and one program state for the whole unit. The
 * constructor registers a write and a read handler for each channel; both check the register index
 * first, then lock the shared State and use either the table or the program state. The object's
 * methods reach the same State under the same mutex, so a value set there is what the host reads
 * next.
 */
#include "emulator/robotics/ZomFirmware.h"

#include <map>
#include <mutex>
#include <span>

#include "emulator/robotics/RegisterSlave.h"
#include "emulator/robotics/RobotFirmware.h"

namespace vek::emulator::robotics {

struct ZomFirmware::State {
    mutable std::mutex mutex;
    // Keyed by {channel, register}; the program state is held apart from it.
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> registers;
    uint32_t state = 0;
    uint32_t starts = 0;
};

ZomFirmware::ZomFirmware(EmulatedDevice& device, uint16_t channels) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    // The second bound keeps the wValues within 0x1400 to 0x14FF, even if more than 256 channels
    // are asked for.
    for (uint16_t channel = 0; channel < channels && channel < 0x100; ++channel) {
        const uint16_t value = static_cast<uint16_t>(kZomRegisters + channel);
        fw.On(RequestKey::Out(kRobotRequest, value),
              [state = m_state, channel](const SetupPacket& s, std::span<const uint8_t> out) {
                  // Checked before the lock and any change, so a refused write leaves registers
                  // and start count as they were.
                  if (out.size() != 4 || s.index > kZomStateRegister || (s.index == kZomStateRegister && channel != 0))
                      return ControlReply::Stall(kRobotUnknownCommand);
                  std::lock_guard lock(state->mutex);
                  if (s.index == kZomStateRegister) {
                      ++state->starts;
                      // The written value is not used, and the state stays 1 until SetState
                      // changes it.
                      state->state = 1;
                  } else {
                      state->registers[{channel, s.index}] = LeValue({out.begin(), out.end()});
                  }
                  return ControlReply::Ack();
              });
        fw.On(RequestKey::In(kRobotRequest, value), [state = m_state, channel](const SetupPacket& s, auto) {
            if (s.index > kZomStateRegister || (s.index == kZomStateRegister && channel != 0))
                return ControlReply::Stall(kRobotUnknownCommand);
            std::lock_guard lock(state->mutex);
            if (s.index == kZomStateRegister)
                return ControlReply::Value(state->state);
            return ControlReply::Value(state->registers[{channel, s.index}]);
        });
    }
}

uint32_t ZomFirmware::Register(uint16_t channel, uint16_t reg) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->registers.find({channel, reg});
    return it == m_state->registers.end() ? 0 : it->second;
}

void ZomFirmware::SetRegister(uint16_t channel, uint16_t reg, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Nothing is range-checked here: an entry for register 8 is stored but does not change the
    // program state.
    m_state->registers[{channel, reg}] = value;
}

void ZomFirmware::SetState(uint32_t state)
{
    std::lock_guard lock(m_state->mutex);
    m_state->state = state;
}

uint32_t ZomFirmware::Starts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->starts;
}

}  // namespace vek::emulator::robotics
