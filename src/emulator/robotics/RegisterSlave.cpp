/*
 * Serves bus messages from two maps of handlers and a table of rows, with the stored values kept
 * apart from the rows that describe them. Serve logs a message, then hands it to a short-form
 * handler, a long-form handler or ServeRow, which checks length and access before it touches a
 * value. The accessors reach the same values without those checks. One recursive mutex covers it
 * all, because handlers and accessors call back into methods that lock it again.
 */
#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {

std::vector<uint8_t> LeBytes(uint32_t value, uint32_t bytes)
{
    std::vector<uint8_t> out(bytes);
    // Bytes past the fourth stay zero, as shifting a uint32_t by 32 or more is undefined. 0x0102
    // in 2 bytes gives {0x02, 0x01}.
    for (uint32_t i = 0; i < bytes && i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
    return out;
}

uint32_t LeValue(const std::vector<uint8_t>& bytes, size_t offset, uint32_t size)
{
    uint32_t value = 0;
    // Stops at the end of the input, so missing high bytes count as zero.
    for (uint32_t i = 0; i < size && i < 4 && offset + i < bytes.size(); ++i)
        value |= uint32_t(bytes[offset + i]) << (8 * i);
    return value;
}

RegisterSlave::RegisterSlave()
{
    for (uint8_t group : {kGroupWorking, kGroupEeprom})
        for (uint16_t command : {uint16_t(0), uint16_t(7), uint16_t(18)})
            Define(group, command, 2);
}

void RegisterSlave::Define(uint8_t group, uint16_t command, uint32_t bytes, Access access)
{
    std::lock_guard lock(m_mutex);
    // Defining a row again replaces its length and access but leaves values already stored.
    m_rows[{group, command}] = Row{bytes, access};
}

void RegisterSlave::OnLong(uint8_t group, uint16_t command, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_longHandlers[{group, command}] = std::move(handler);
}

void RegisterSlave::OnShort(uint8_t code, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_shortHandlers[code] = std::move(handler);
}

BusReply RegisterSlave::Serve(const BusMessage& message)
{
    std::lock_guard lock(m_mutex);
    // The log is filled before dispatch, so messages that end in an error are kept too.
    if (m_served.size() >= kServedKept)
        m_served.pop_front();
    m_served.push_back(message);
    if (message.shortForm) {
        auto it = m_shortHandlers.find(message.code);
        return it == m_shortHandlers.end() ? BusReply::Error(kBusUnknownCommand) : it->second(message);
    }
    auto it = m_longHandlers.find({message.group, message.command});
    if (it != m_longHandlers.end())
        return it->second(message);
    return ServeRow(message);
}

BusReply RegisterSlave::ServeRow(const BusMessage& m)
{
    std::lock_guard lock(m_mutex);
    auto row = m_rows.find({m.group, m.command});
    if (row == m_rows.end() || m.length != row->second.bytes)
        return BusReply::Error(kBusUnknownCommand);
    if (m.read) {
        if (row->second.access == Access::WriteOnly)
            return BusReply::Error(kBusUnknownCommand);
        std::vector<uint8_t> bytes = Bytes(m.group, m.command, m.axis);
        // SetBytes accepts any length, so the answer is cut or zero-filled to what the master
        // asked for.
        bytes.resize(row->second.bytes);
        return BusReply::Ok(std::move(bytes));
    }
    if (row->second.access == Access::ReadOnly)
        return BusReply::Error(kBusUnknownCommand);
    m_values[{m.group, m.command, m.axis}] = m.data;
    return BusReply::Ok();
}

std::vector<uint8_t> RegisterSlave::Bytes(uint8_t group, uint16_t command, uint8_t axis) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find({group, command, axis});
    if (it != m_values.end())
        return it->second;
    auto row = m_rows.find({group, command});
    // Without a row the result is empty, which Value turns into 0.
    return std::vector<uint8_t>(row == m_rows.end() ? 0 : row->second.bytes, 0);
}

void RegisterSlave::SetBytes(uint8_t group, uint16_t command, uint8_t axis, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_values[{group, command, axis}] = std::move(bytes);
}

uint32_t RegisterSlave::Value(uint8_t group, uint16_t command, uint8_t axis) const
{
    const std::vector<uint8_t> bytes = Bytes(group, command, axis);
    return LeValue(bytes, 0, uint32_t(bytes.size()));
}

void RegisterSlave::SetValue(uint8_t group, uint16_t command, uint8_t axis, uint32_t value)
{
    std::lock_guard lock(m_mutex);
    auto row = m_rows.find({group, command});
    // Higher bytes are dropped: 0x12345 in a 2-byte row is stored as {0x45, 0x23}.
    SetBytes(group, command, axis, LeBytes(value, row == m_rows.end() ? 4 : row->second.bytes));
}

std::vector<BusMessage> RegisterSlave::Served() const
{
    std::lock_guard lock(m_mutex);
    return {m_served.begin(), m_served.end()};
}

}  // namespace vek::emulator::robotics
