/*
 * Models a serial line as two byte stores: one grows with what the host sends, the other is filled
 * by Feed and drained by host reads. The handlers registered in the constructor and the object's
 * methods share one State, each locking its mutex, so a read takes its bytes in one step with
 * respect to Feed.
 */
#include "emulator/robotics/SerialPortFirmware.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <span>

namespace vek::emulator::robotics {

namespace {
constexpr uint16_t kSend = 0x401;
constexpr uint16_t kReceive = 0x402;
constexpr uint16_t kAvailable = 0x403;
}  // namespace

struct SerialPortFirmware::State {
    mutable std::mutex mutex;
    std::vector<uint8_t> sent;
    std::deque<uint8_t> receive;
    // While empty, the count request follows the real size of the receive buffer.
    std::optional<uint32_t> reported;
};

SerialPortFirmware::SerialPortFirmware(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    fw.On(RequestKey::Out(kInstrumentRequest, kSend, 0),
          [state = m_state](const SetupPacket&, std::span<const uint8_t> out) {
              std::lock_guard lock(state->mutex);
              state->sent.insert(state->sent.end(), out.begin(), out.end());
              return ControlReply::Ack();
          });
    fw.On(RequestKey::In(kInstrumentRequest, kReceive, 0), [state = m_state](const SetupPacket& s, auto) {
        std::lock_guard lock(state->mutex);
        // Clamped so the iterators stay inside the deque: with 3 bytes held and a wLength of 8, n
        // is 3 and the buffer ends up empty.
        const size_t n = std::min<size_t>(s.length, state->receive.size());
        std::vector<uint8_t> answer(state->receive.begin(), state->receive.begin() + static_cast<ptrdiff_t>(n));
        // Done after the copy, so each byte is delivered once and the rest waits for the next
        // read.
        state->receive.erase(state->receive.begin(), state->receive.begin() + static_cast<ptrdiff_t>(n));
        return ControlReply::Ack(std::move(answer));
    });
    fw.On(RequestKey::In(kInstrumentRequest, kAvailable, 0), [state = m_state](const SetupPacket&, auto) {
        std::lock_guard lock(state->mutex);
        return ControlReply::Value(state->reported.value_or(static_cast<uint32_t>(state->receive.size())));
    });
}

void SerialPortFirmware::Feed(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->receive.insert(m_state->receive.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> SerialPortFirmware::Sent() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->sent;
}

size_t SerialPortFirmware::Available() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->receive.size();
}

void SerialPortFirmware::SetReportedAvailable(std::optional<uint32_t> count)
{
    std::lock_guard lock(m_state->mutex);
    // Affects the count request alone; Available() and the reads still go by the real buffer.
    m_state->reported = count;
}

}  // namespace vek::emulator::robotics
