/*
 * Emulates an LED device whose settings, table and loop list are written through request 0x30 and
 * kept in one Snapshot. The table is filled through a moving pointer: the host places it, and each
 * entry written advances it. State() hands out a copy of everything at once, and a mutex keeps
 * that copy from mixing two requests.
 */
#include "emulator/accessories/RetinaLedModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

struct RetinaLedModel::Shared {
    mutable std::mutex mutex;
    Snapshot s;
};

namespace {

// Low word first: 01 00 00 00 02 00 00 00 gives 0x0000000200000001. The high word is widened
// before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Get64(const uint8_t* p) { return uint64_t(le::Get32(p)) | (uint64_t(le::Get32(p + 4)) << 32); }

}  // namespace

RetinaLedModel::RetinaLedModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<Shared>())
{
    Firmware& fw = GetFirmware();
    auto sh = m_state;
    fw.On(RequestKey::Out(0x30), [sh](const SetupPacket& p, Data data) {
        std::lock_guard lock(sh->mutex);
        Snapshot& s = sh->s;
        const auto none = data.empty();
        switch (p.value) {
        case 1:
        case 4:
        case 7:
        case 8:
            if (!none)
                return ControlReply::Stall();
            // The pointer is 32 bits wide and the other three fields 16, so it cannot join the
            // conditional below, which needs operands of one type to be assignable.
            if (p.value == 4)
                s.pointer = p.index;
            else
                (p.value == 1 ? s.trigger : p.value == 7 ? s.repeat : s.luminance) = p.index;
            return ControlReply::Ack();
        case 3:
        case 6:
            if (data.size() != 8)
                return ControlReply::Stall();
            if (p.value == 3) {
                s.led = Get64(data.data());
            } else {
                // With two entries and the pointer at 5, the table grows to six and entries 2 to 4
                // become 0. A pointer inside the table overwrites instead.
                if (s.table.size() <= s.pointer)
                    s.table.resize(size_t(s.pointer) + 1, 0);
                // Stores at the old position, then advances, so repeated writes fill consecutive
                // entries.
                s.table[s.pointer++] = Get64(data.data());
            }
            return ControlReply::Ack();
        case 5:
            if (!none)
                return ControlReply::Stall();
            // The LED state, trigger, repeat, luminance and persistency survive a clear.
            s.table.clear();
            s.loops.clear();
            s.pointer = 0;
            ++s.clears;
            return ControlReply::Ack();
        case 9:
            if (data.size() != 4)
                return ControlReply::Stall();
            s.persistency = le::Get32(data.data());
            return ControlReply::Ack();
        case 0x10:
            if (data.size() != 4)
                return ControlReply::Stall();
            // Two little-endian halves: 02 00 0A 00 appends {2, 10}.
            s.loops.emplace_back(uint16_t(data[0] | (data[1] << 8)), uint16_t(data[2] | (data[3] << 8)));
            return ControlReply::Ack();
        default:
            return ControlReply::Stall();
        }
    });
    fw.On(RequestKey::In(0x30, 0x84), [sh](const SetupPacket&, Data) {
        std::lock_guard lock(sh->mutex);
        return ControlReply::Value(sh->s.pointer);
    });
}

RetinaLedModel::Snapshot RetinaLedModel::State() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->s;
}

// Accepts 32 bits, where OUT 4 reaches at most 65535. The table itself does not change until the
// next entry is written.
void RetinaLedModel::SetPointer(uint32_t pointer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->s.pointer = pointer;
}

}  // namespace vek::emulator::accessories
