/*
 * Models a sensor board on the bus by registering its command codes in the constructor. Plain
 * values are stored rows set up with Define, while codes whose reply depends on length, direction
 * or live state get OnLong handlers. Those handlers work on the same members that the setters and
 * getters below reach under m_mutex: setters supply pressures, ADC values and the piezo reason,
 * and getters show what the bus wrote or started. Reads of code 40 also pass through a script
 * queue that can shorten or fail them.
 */
#include "emulator/robotics/SensorBoard.h"

#include <algorithm>

namespace vek::emulator::robotics {

namespace {

// A stored value of fixed size. For the per-channel table, code is only the low part; the
// constructor adds the channel's base.
struct SensorRow {
    uint16_t code;
    uint32_t bytes;
    Access access;
};
// Stored rows for index 0.
constexpr SensorRow kPlain[] = {
    {1, 2, Access::ReadWrite},  {2, 2, Access::ReadWrite},  {3, 2, Access::ReadWrite},  {10, 2, Access::ReadOnly},
    {11, 2, Access::ReadOnly},  {13, 2, Access::ReadOnly},  {29, 4, Access::ReadWrite}, {31, 8, Access::ReadWrite},
    {32, 4, Access::ReadWrite}, {34, 4, Access::ReadWrite}, {35, 4, Access::ReadOnly},  {36, 2, Access::ReadOnly},
    {60, 2, Access::ReadWrite}, {70, 2, Access::ReadWrite}, {71, 2, Access::ReadWrite}, {72, 4, Access::ReadOnly},
    {73, 4, Access::ReadOnly},  {74, 4, Access::ReadOnly},  {75, 4, Access::ReadOnly},  {76, 2, Access::ReadWrite},
    {77, 2, Access::ReadWrite}, {90, 4, Access::ReadOnly},  {91, 4, Access::WriteOnly},
};
// Stored rows per pressure channel.
constexpr SensorRow kIndexed[] = {
    {22, 4, Access::ReadWrite}, {23, 1, Access::ReadWrite}, {24, 4, Access::ReadWrite},
    {26, 4, Access::ReadOnly},  {27, 2, Access::ReadWrite}, {28, 8, Access::ReadWrite},
};

// Four values of four bytes make the 16-byte reply; negative ones keep their two's complement
// bits, so -1 gives four bytes of 0xFF.
std::vector<uint8_t> Words32(const std::array<int32_t, 4>& values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        const auto b = LeBytes(uint32_t(v), 4);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace

// The handlers capture this, so the board must stay at its address as long as they can be called.
SensorBoard::SensorBoard(uint16_t pressureChannels) : m_channels(pressureChannels)
{
    for (const SensorRow& row : kPlain)
        Define(kGroupSensor, row.code, row.bytes, row.access);
    for (uint16_t index = 0; index < m_channels; ++index) {
        // The channel sits in the high byte of the code: channel 2 has base 512, so its code 25 is
        // registered as 537.
        const uint16_t base = uint16_t(index * 256);
        for (const SensorRow& row : kIndexed)
            Define(kGroupSensor, uint16_t(base + row.code), row.bytes, row.access);
        OnLong(kGroupSensor, uint16_t(base + 20), [this, index](const BusMessage& m) {
            // Only channel 0 may read several pressures at once; the others take exactly 4 bytes.
            if (!m.read || m.length == 0 || m.length % 4 != 0 || (index > 0 && m.length != 4))
                return BusReply::Error(kBusUnknownCommand);
            std::vector<uint8_t> out;
            // Stops at the last channel even if more was asked: with 2 channels, a 16-byte read at
            // channel 0 returns 8 bytes.
            for (uint16_t c = index; c < m_channels && out.size() < m.length; ++c) {
                const auto b = LeBytes(uint32_t(m_pressures[c]), 4);
                out.insert(out.end(), b.begin(), b.end());
            }
            return BusReply::Ok(std::move(out));
        });
        OnLong(kGroupSensor, uint16_t(base + 25), [this, index](const BusMessage& m) {
            // An empty write takes the present pressure as the offset. The offset is only stored:
            // code 20 goes on returning the pressure without subtracting it.
            if (!m.read && m.length == 0) {
                m_offsets[index] = m_pressures[index];
                return BusReply::Ok();
            }
            if (m.read && m.length == 4)
                return BusReply::Ok(LeBytes(uint32_t(m_offsets[index]), 4));
            // The short form packs the offsets of channels 0 to 3 into 16 bits each, so an offset
            // outside that range loses its upper half here but not in the 4-byte read.
            if (m.read && m.length == 8 && index == 0) {
                std::vector<uint8_t> out;
                for (uint16_t c = 0; c < 4; ++c) {
                    const auto b = LeBytes(uint32_t(m_offsets[c]), 2);
                    out.insert(out.end(), b.begin(), b.end());
                }
                return BusReply::Ok(std::move(out));
            }
            return BusReply::Error(kBusUnknownCommand);
        });
    }
    for (uint16_t code : {uint16_t(30), uint16_t(33)})
        OnLong(kGroupSensor, code, [this, code](const BusMessage& m) {
            if (!m.read || m.length != 16)
                return BusReply::Error(kBusUnknownCommand);
            return BusReply::Ok(Words32(code == 30 ? m_adc : m_adcAverage));
        });
    OnLong(kGroupSensor, 40, [this](const BusMessage& m) { return ServeAdcs(m); });
    // A write sets the state alone; a read returns state, then reason, and the reason changes only
    // through SetPiezoReason.
    OnLong(kGroupSensor, 41, [this](const BusMessage& m) {
        if (!m.read && m.length == 4) {
            m_piezoState = int32_t(LeValue(m.data));
            return BusReply::Ok();
        }
        if (m.read && m.length == 8) {
            std::vector<uint8_t> out = LeBytes(uint32_t(m_piezoState), 4);
            const std::vector<uint8_t> reason = LeBytes(uint32_t(m_piezoReason), 4);
            out.insert(out.end(), reason.begin(), reason.end());
            return BusReply::Ok(std::move(out));
        }
        return BusReply::Error(kBusUnknownCommand);
    });
    for (uint16_t index = 0; index < 10; ++index)
        OnLong(kGroupSensor, uint16_t(50 + index), [this, index](const BusMessage& m) {
            // A write of any even length replaces the whole list, and an empty one clears it.
            if (!m.read && m.length % 2 == 0) {
                std::vector<uint16_t> values(m.length / 2);
                for (size_t i = 0; i < values.size(); ++i)
                    values[i] = uint16_t(LeValue(m.data, 2 * i, 2));
                m_dacs[index] = std::move(values);
                return BusReply::Ok();
            }
            // Shows the first four values and pads with zeros: after a 6-byte write the fourth
            // reads 0, after a 12-byte write the last two are left out.
            if (m.read && m.length == 8) {
                std::vector<uint8_t> out(8, 0);
                const auto& values = m_dacs[index];
                for (size_t i = 0; i < 4 && i < values.size(); ++i) {
                    out[2 * i] = uint8_t(values[i]);
                    out[2 * i + 1] = uint8_t(values[i] >> 8);
                }
                return BusReply::Ok(std::move(out));
            }
            return BusReply::Error(kBusUnknownCommand);
        });
    Define(kGroupSensor, 61, 2, Access::ReadOnly);
    // Only the empty write is handled here, as a counted start; everything else goes on to
    // ServeRow with the two-byte row defined above.
    OnLong(kGroupSensor, 61, [this](const BusMessage& m) {
        if (!m.read && m.length == 0) {
            ++m_syncStarts;
            return BusReply::Ok();
        }
        return ServeRow(m);
    });
}

// Answers a read of 16-bit samples, shaped by the front piece of the script. With a piece of 5
// values, an 8-byte read gets 4 and leaves 1; the next gets that 1 and removes the piece, since a
// reply never runs on into the following piece. Without a script the full length is given.
BusReply SensorBoard::ServeAdcs(const BusMessage& m)
{
    if (!m.read || m.length % 2 != 0)
        return BusReply::Error(kBusUnknownCommand);
    // Counts reads that a script then fails, but not those rejected for their form.
    ++m_adcReads;
    const uint32_t asked = m.length / 2;
    uint32_t give = asked;
    if (!m_adcScript.empty()) {
        AdcPiece& piece = m_adcScript.front();
        if (piece.error != 0) {
            // Copied first, because pop_front destroys the piece that the reference names. A
            // forever piece stays in front and blocks all pieces behind it.
            const uint32_t error = piece.error;
            if (!piece.forever)
                m_adcScript.pop_front();
            return BusReply::Error(error);
        }
        give = std::min(asked, piece.values);
        piece.values -= give;
        // The second test also drops the piece on a zero-length read, even if it still has values.
        if (piece.values == 0 || give == 0)
            m_adcScript.pop_front();
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(give) * 2);
    for (uint32_t i = 0; i < give; ++i) {
        // The sample number advances only for values handed out, so after a short or failed read
        // the next one continues without a gap.
        const uint16_t v = AdcValue(m_adcDelivered++);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    return BusReply::Ok(std::move(out));
}

void SensorBoard::SetPressure(uint16_t channel, int32_t pressure)
{
    std::lock_guard lock(m_mutex);
    m_pressures[channel] = pressure;
}

int32_t SensorBoard::PressureOffset(uint16_t channel) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_offsets.find(channel);
    // Uses find because this method is const and operator[] would insert an entry; a channel
    // without a stored offset reads as 0.
    return it == m_offsets.end() ? 0 : it->second;
}

void SensorBoard::SetAdc(uint8_t channel, int32_t value)
{
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range for a channel above 3.
    m_adc.at(channel) = value;
}

void SensorBoard::SetAdcAverage(uint8_t channel, int32_t value)
{
    std::lock_guard lock(m_mutex);
    m_adcAverage.at(channel) = value;
}

std::array<uint16_t, 4> SensorBoard::Dac() const
{
    // Decodes the 8-byte stored row 31, which is separate from the lists of codes 50 to 59 that
    // Dacs returns.
    const std::vector<uint8_t> bytes = Bytes(kGroupSensor, 31);
    std::array<uint16_t, 4> out{};
    for (size_t i = 0; i < 4; ++i)
        out[i] = uint16_t(LeValue(bytes, 2 * i, 2));
    return out;
}

// The index counts from code 50. Returns the full list, including values past the fourth that the
// bus read leaves out.
std::vector<uint16_t> SensorBoard::Dacs(uint16_t index) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_dacs.find(index);
    return it == m_dacs.end() ? std::vector<uint16_t>{} : it->second;
}

void SensorBoard::SetPiezoReason(int32_t reason)
{
    std::lock_guard lock(m_mutex);
    m_piezoReason = reason;
}

int32_t SensorBoard::PiezoState() const
{
    std::lock_guard lock(m_mutex);
    return m_piezoState;
}

uint32_t SensorBoard::SyncStarts() const
{
    std::lock_guard lock(m_mutex);
    return m_syncStarts;
}

// Appends behind pieces still pending, so scripts from several calls are used up in call order.
void SensorBoard::ScriptAdcs(std::vector<AdcPiece> pieces)
{
    std::lock_guard lock(m_mutex);
    for (const AdcPiece& p : pieces)
        m_adcScript.push_back(p);
}

uint32_t SensorBoard::AdcsDelivered() const
{
    std::lock_guard lock(m_mutex);
    return m_adcDelivered;
}

uint32_t SensorBoard::AdcReads() const
{
    std::lock_guard lock(m_mutex);
    return m_adcReads;
}

}  // namespace vek::emulator::robotics
