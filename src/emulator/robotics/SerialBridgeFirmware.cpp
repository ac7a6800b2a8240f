/*
 * Records what a host sends over a serial bridge and lets the other side choose how the bridge
 * answers. The constructor registers the handlers on the device's firmware, and each of them
 * captures a shared pointer to the same State that the object's methods use. Control transfers
 * fill the lists and use up refusals; the methods set the refusals and the answer and hand out
 * copies of the lists. Both sides take the State's mutex first.
 */
#include "emulator/robotics/SerialBridgeFirmware.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "emulator/robotics/SerialPortFirmware.h"

namespace vek::emulator::robotics {

namespace {
constexpr uint16_t kConnectSlave = 0x901;
constexpr uint16_t kImmediate = 0x902;
constexpr uint16_t kBuffered = 0x903;
constexpr uint16_t kLastAnswer = 0x904;
}  // namespace

struct SerialBridgeFirmware::State {
    mutable std::mutex mutex;
    std::vector<uint8_t> slaves;
    std::vector<uint8_t> immediates;
    std::vector<Attempt> attempts;
    uint32_t refusals = 0;
    uint32_t refusalError = kBridgeCommandPending;
    std::vector<uint8_t> answer;
};

SerialBridgeFirmware::SerialBridgeFirmware(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    // Builds a handler for a one-byte request. The member pointer picks the list that gets the
    // byte, so both such requests share one size check, and a refused size records nothing.
    const auto oneByte = [state = m_state](std::vector<uint8_t> State::*list) {
        return [state, list](const SetupPacket&, std::span<const uint8_t> out) {
            if (out.size() != 1)
                return ControlReply::Stall();
            std::lock_guard lock(state->mutex);
            ((*state).*list).push_back(out[0]);
            return ControlReply::Ack();
        };
    };
    fw.On(RequestKey::Out(kInstrumentRequest, kConnectSlave, 0), oneByte(&State::slaves));
    fw.On(RequestKey::Out(kInstrumentRequest, kImmediate, 0), oneByte(&State::immediates));
    fw.On(RequestKey::Out(kInstrumentRequest, kBuffered, 0),
          [state = m_state](const SetupPacket&, std::span<const uint8_t> out) {
              std::lock_guard lock(state->mutex);
              // Acceptance is decided before the count drops: after RefuseBuffered(2) two attempts
              // are kept as refused and the third as accepted.
              Attempt attempt{platform::NowMs(), std::string(out.begin(), out.end()), state->refusals == 0};
              state->attempts.push_back(attempt);
              if (!attempt.accepted) {
                  // Reached only with a count above zero, so the unsigned value cannot wrap.
                  --state->refusals;
                  return ControlReply::Stall(state->refusalError);
              }
              return ControlReply::Ack();
          });
    fw.On(RequestKey::In(kInstrumentRequest, kLastAnswer, 0), [state = m_state](const SetupPacket&, auto) {
        std::lock_guard lock(state->mutex);
        return ControlReply::Ack(state->answer);
    });
}

void SerialBridgeFirmware::RefuseBuffered(uint32_t n, uint32_t lastError)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces what is left of an earlier count instead of adding to it; 0 ends the refusals at
    // once.
    m_state->refusals = n;
    m_state->refusalError = lastError;
}

void SerialBridgeFirmware::SetLastAnswer(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->answer = std::move(bytes);
}

std::vector<uint8_t> SerialBridgeFirmware::Slaves() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->slaves;
}

std::vector<uint8_t> SerialBridgeFirmware::Immediates() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->immediates;
}

std::vector<SerialBridgeFirmware::Attempt> SerialBridgeFirmware::Attempts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->attempts;
}

}  // namespace vek::emulator::robotics
