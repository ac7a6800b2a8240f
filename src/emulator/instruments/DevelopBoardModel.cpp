/*
 * Keeps two separate paths: request 0x70 reads and writes byte buffers under a mutex, while bulk
 * data written to 0x02 is cut up by a write hook and queued on 0x86 without touching those
 * buffers. The request handlers exist from construction, but the hook is set by Plug and cleared
 * by Unplug. Handlers and hook share the state by shared pointer, so it may outlive the model.
 */
#include "emulator/instruments/DevelopBoardModel.h"

#include <algorithm>
#include <atomic>

#include "emulator/Scenario.h"

namespace vek::emulator::instruments {

namespace {
constexpr uint8_t kDevelopRequest = 0x70;
constexpr size_t kLoopPacket = 512;
}  // namespace

// The refusal counter is atomic because the write hook and LoopbackRefused use it without taking
// the mutex.
struct DevelopBoardModel::State {
    mutable std::mutex mutex;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> buffers;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> writes;
    std::atomic<uint64_t> refused{0};
};

DevelopBoardModel::DevelopBoardModel(const std::string& serialNumber)
    : InstrumentModel(std::make_shared<EmulatedDevice>(DefaultDeviceDescriptors(serialNumber).Build())),
      m_state(std::make_shared<State>())
{
    auto s = m_state;
    GetFirmware().On(RequestKey::In(kDevelopRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        std::lock_guard lock(s->mutex);
        auto it = s->buffers.find({setup.value, setup.index});
        return ControlReply::Ack(it == s->buffers.end() ? std::vector<uint8_t>{} : it->second);
    });
    GetFirmware().On(RequestKey::Out(kDevelopRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        s->buffers[{setup.value, setup.index}].assign(data.begin(), data.end());
        // A write without data counts too and leaves an empty buffer, which reads the same as one
        // never written.
        ++s->writes[{setup.value, setup.index}];
        return ControlReply::Ack();
    });
}

bool DevelopBoardModel::Plug(kdriver::KernelDriverMachine& machine)
{
    // The hook is set only after the base has plugged and configured the device, so a failed plug
    // installs none.
    if (!InstrumentModel::Plug(machine))
        return false;
    // A weak pointer keeps the hook, which the driver holds, from extending the device's life;
    // once the device is gone the hook does nothing.
    std::weak_ptr<EmulatedDevice> weak = DevicePtr();
    auto s = m_state;
    machine.Driver().SetWriteHook(Device(), kLoopOut, [weak, s](std::span<const uint8_t> data) {
        auto device = weak.lock();
        if (!device)
            return;
        // A write of 1200 bytes comes back as packets of 512, 512 and 176. An empty write queues
        // nothing.
        for (size_t at = 0; at < data.size(); at += kLoopPacket) {
            const size_t n = std::min(kLoopPacket, data.size() - at);
            // A refused packet is counted and dropped, and the loop still tries the rest, so the
            // host may see a gap.
            if (!device->PushPacket(kLoopIn, std::vector<uint8_t>(data.begin() + at, data.begin() + at + n)))
                ++s->refused;
        }
    });
    return true;
}

bool DevelopBoardModel::Unplug(kdriver::KernelDriverMachine& machine)
{
    // An empty function replaces the hook before the device leaves the machine.
    machine.Driver().SetWriteHook(Device(), kLoopOut, {});
    return InstrumentModel::Unplug(machine);
}

std::vector<uint8_t> DevelopBoardModel::Buffer(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->buffers.find({wValue, wIndex});
    return it == m_state->buffers.end() ? std::vector<uint8_t>{} : it->second;
}

void DevelopBoardModel::SetBuffer(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->buffers[{wValue, wIndex}] = std::move(bytes);
}

uint32_t DevelopBoardModel::BufferWrites(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->writes.find({wValue, wIndex});
    return it == m_state->writes.end() ? 0 : it->second;
}

uint64_t DevelopBoardModel::LoopbackRefused() const { return m_state->refused.load(); }

}  // namespace vek::emulator::instruments
