/*
 * Keeps the last payload of six OUT requests and counts their writes, for reading back through
 * Data and Writes. The constructor registers one handler per wValue; handlers and readers share
 * one State and lock its mutex for each access.
 */
#include "emulator/robotics/SelvaneFirmware.h"

#include <map>
#include <mutex>
#include <span>

#include "emulator/robotics/SerialPortFirmware.h"

namespace vek::emulator::robotics {

struct SelvaneFirmware::State {
    mutable std::mutex mutex;
    std::map<uint16_t, std::vector<uint8_t>> data;
    std::map<uint16_t, uint32_t> writes;
};

SelvaneFirmware::SelvaneFirmware(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    // wValue, fixed size (0: a list of 16-bit entries).
    const std::pair<uint16_t, size_t> settings[] = {{0x801, 2}, {0x802, 1}, {0x803, 0},
                                                    {0x804, 1}, {0x805, 0}, {0x806, 4}};
    Firmware& fw = device.GetFirmware();
    for (const auto& setting : settings) {
        const uint16_t value = setting.first;
        const size_t size = setting.second;
        // The handler holds the state by shared pointer and not through this, so it still works
        // after this object is gone.
        fw.On(RequestKey::Out(kInstrumentRequest, value, 0),
              [state = m_state, value, size](const SetupPacket&, std::span<const uint8_t> out) {
                  // For a list, 6 bytes pass, 5 stall and an empty one passes. A stall changes
                  // neither data nor count.
                  if (size != 0 ? out.size() != size : out.size() % 2 != 0)
                      return ControlReply::Stall();
                  std::lock_guard lock(state->mutex);
                  state->data[value].assign(out.begin(), out.end());
                  ++state->writes[value];
                  return ControlReply::Ack();
              });
    }
}

// Empty also after an empty list was written; Writes tells the two cases apart.
std::vector<uint8_t> SelvaneFirmware::Data(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->data.find(wValue);
    return it == m_state->data.end() ? std::vector<uint8_t>{} : it->second;
}

uint32_t SelvaneFirmware::Writes(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->writes.find(wValue);
    return it == m_state->writes.end() ? 0 : it->second;
}

}  // namespace vek::emulator::robotics
