/*
 * Turns control requests into messages for slaves found by bus number and address, and their
 * replies into an acknowledgement or a stall. One handler serves both directions: it decodes,
 * counts, checks for another master, looks up the slave and lets it serve. LongKey and ShortKey
 * build the bit layout that Decode takes apart, so the three must change together.
 */
#include "emulator/robotics/BusMaster.h"

#include <map>
#include <mutex>
#include <utility>

namespace vek::emulator::robotics {

// Shared by the master and its request handler, so the handler's state outlives the master object.
struct BusMaster::State {
    mutable std::mutex mutex;
    std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<BusSlave>> slaves;
    bool anotherMaster = false;
    uint64_t messages = 0;

    // Returns an owning pointer copied under the lock, so a slave detached while serving stays
    // alive until it is done.
    std::shared_ptr<BusSlave> At(uint8_t busnumber, uint8_t busaddress) const
    {
        std::lock_guard lock(mutex);
        auto it = slaves.find({busnumber, busaddress});
        return it == slaves.end() ? nullptr : it->second;
    }
};

namespace {

// Decodes a request; false when the master does not understand it.
bool Decode(const SetupPacket& setup, std::span<const uint8_t> out, BusMessage& m)
{
    const uint16_t v = setup.value;
    const bool in = setup.Dir() == Direction::In;
    // 0 is a short write, 1 a short read, 2 a long write and 3 a long read.
    const uint32_t form = (v >> 5) & 3u;
    if ((v & 0x80) != 0)
        return false;
    m.busaddress = uint8_t(v & 0x1F);
    m.busnumber = uint8_t(setup.index >> 13);
    m.length = setup.length;
    if (form >= 2) {
        m.read = form == 3;
        // Value 0x2465 passes: a long read at address 5 with group 0x20 and axis 1.
        if (((v >> 8) & 3u) != 0)
            return false;
        m.group = uint8_t((v >> 8) & 0xF0);
        m.axis = uint8_t((v >> 10) & 3u);
        m.command = uint16_t(setup.index & 0x1FFF);
    } else {
        m.shortForm = true;
        m.read = form == 1;
        const uint32_t lengthCode = (v >> 8) & 3u;
        // Codes 0, 1 and 2 stand for 0, 2 and 4 bytes and must match the transfer length; the
        // short form leaves the low index bits zero.
        if (lengthCode == 3 || setup.length != lengthCode * 2 || (setup.index & 0x1FFF) != 0)
            return false;
        // The axis stays in bits 2-3 of the code, so slaves register one code per axis.
        m.code = uint8_t((v >> 8) & 0xFC);
    }
    // The direction is stated twice, in the value and in the request type, and both must agree.
    if (m.read != in)
        return false;
    if (!in)
        m.data.assign(out.begin(), out.end());
    return true;
}

}  // namespace

BusMaster::BusMaster(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    auto handler = [state = m_state](const SetupPacket& setup, std::span<const uint8_t> out) -> ControlReply {
        BusMessage message;
        const bool decoded = Decode(setup, out, message);
        bool another = false;
        {
            // Released before At, which locks the same mutex, and before the slave runs. Requests
            // that fail to decode are counted too.
            std::lock_guard lock(state->mutex);
            ++state->messages;
            another = state->anotherMaster;
        }
        if (!decoded)
            return ControlReply::Stall(kBusUnknownCommand);
        if (another)
            return ControlReply::Stall(kBusAnotherMaster);
        const std::shared_ptr<BusSlave> slave = state->At(message.busnumber, message.busaddress);
        if (!slave)
            return ControlReply::Stall(kBusTimeout);
        BusReply reply = slave->Serve(message);
        if (reply.error != 0)
            return ControlReply::Stall(reply.error);
        return ControlReply::Ack(message.read ? std::move(reply.data) : std::vector<uint8_t>{});
    };
    device.GetFirmware().On(RequestKey::In(kBusRequest), handler);
    device.GetFirmware().On(RequestKey::Out(kBusRequest), handler);
}

void BusMaster::Attach(uint8_t busnumber, uint8_t busaddress, std::shared_ptr<BusSlave> slave)
{
    std::lock_guard lock(m_state->mutex);
    // A slave already at this address is replaced.
    m_state->slaves[{busnumber, busaddress}] = std::move(slave);
}

void BusMaster::Detach(uint8_t busnumber, uint8_t busaddress)
{
    std::lock_guard lock(m_state->mutex);
    m_state->slaves.erase({busnumber, busaddress});
}

std::shared_ptr<BusSlave> BusMaster::SlaveAt(uint8_t busnumber, uint8_t busaddress) const
{
    return m_state->At(busnumber, busaddress);
}

void BusMaster::SetAnotherMasterWorking(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->anotherMaster = on;
}

uint64_t BusMaster::Messages() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->messages;
}

// A read of group 0x20, command 17, axis 0 at bus 1, address 5 gives value 0x2065 and index
// 0x2011.
RequestKey BusMaster::LongKey(bool read, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis)
{
    const uint16_t value =
        uint16_t((group & 0xF0) << 8 | (axis & 3) << 10 | (read ? 0x60 : 0x40) | (busaddress & 0x1F));
    const uint16_t index = uint16_t((busnumber & 7) << 13 | (command & 0x1FFF));
    return read ? RequestKey::In(kBusRequest, value, index) : RequestKey::Out(kBusRequest, value, index);
}

// The low four bits of command must be clear, as axis and length code are merged into them.
// Reading 2 bytes of command 16, axis 3, address 5 gives value 0x1D25.
RequestKey BusMaster::ShortKey(bool read, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                               uint32_t length)
{
    const uint16_t value = uint16_t((command | (axis & 3) << 2 | ((length / 2) & 3)) << 8 | (read ? 0x20 : 0) |
                                    (busaddress & 0x1F));
    const uint16_t index = uint16_t((busnumber & 7) << 13);
    return read ? RequestKey::In(kBusRequest, value, index) : RequestKey::Out(kBusRequest, value, index);
}

}  // namespace vek::emulator::robotics
