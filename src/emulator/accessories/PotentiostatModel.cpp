/*
 * Extends an emulated MEA device with the requests of a potentiostat by adding handlers to that
 * device's own firmware. A record sent with OUT 0x2F is checked for size, logged, and, for four of
 * the commands, also changes an offset table. The 0x4E requests and the offset accessors read
 * those same tables, and the output rate is kept beside them. One mutex guards the log, the tables
 * and the rate.
 */
#include "emulator/accessories/PotentiostatModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

namespace {

constexpr uint32_t kNotSupported = 0xE0100004;

// Narrowing to int16_t before widening carries the sign: bytes 0xFE, 0xFF give -2, where U16 gives
// 65534.
int32_t Signed16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

struct PotentiostatModel::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::map<uint16_t, int32_t> adc;
    std::map<uint16_t, int32_t> dac;
    uint32_t outputRate = 0;
};

// Also guards the decoding in the constructor: record 8 reads a 2-byte channel and 4 bytes of
// offset, record 7 a channel and 2 bytes, so their sizes here must not drop below 6 and 4.
int PotentiostatModel::RecordSize(uint16_t wValue)
{
    switch (wValue) {
    case 1: case 3: case 6: case 0x11: case 0x12: case 0x14: case 0x16: return 2;
    case 2: case 8: return 6;
    case 4: return 10;
    case 5: return 24;
    case 7: case 0x13: case 0x1F: case 0x20: return 4;
    case 0x15: return 12;
    case 9: case 0x10: return 0;
    default: return -1;
    }
}

PotentiostatModel::PotentiostatModel(const std::string& serialNumber, uint16_t productId, mea::MeaLayout layout,
                                     isoch::Pacing pacing)
    : m_mea(std::make_unique<mea::MeaDeviceModel>(serialNumber, layout, pacing, productId)),
      m_state(std::make_shared<State>())
{
    // Reaches through m_mea, so the wrapped device must already exist here.
    Firmware& fw = GetFirmware();
    auto s = m_state;
    fw.On(RequestKey::Out(0x2F), [s](const SetupPacket& p, Data data) {
        const int size = RecordSize(p.value);
        // The sign is tested first, as -1 marks an unknown command while 0 is a valid size for a
        // record without data.
        if (size < 0 || data.size() != size_t(size))
            return ControlReply::Stall(kNotSupported);
        std::lock_guard lock(s->mutex);
        // Logged before it is interpreted, so commands with no further effect here appear in
        // Records() too.
        s->records.push_back({p.value, p.index, std::vector<uint8_t>(data.begin(), data.end())});
        switch (p.value) {
        // The channel comes from the data, not from wIndex: 05 00 FE FF sets the DAC offset of
        // channel 5 to -2.
        case 7: s->dac[U16(data.data())] = Signed16(data.data() + 2); break;
        case 8: s->adc[U16(data.data())] = int32_t(le::Get32(data.data() + 2)); break;
        // A reset stores 0 instead of erasing the entry; both read back as 0.
        case 0x11: s->dac[U16(data.data())] = 0; break;
        case 0x12: s->adc[U16(data.data())] = 0; break;
        default: break;
        }
        return ControlReply::Ack();
    });
    // Builds the read handler for either table. The inner lambda holds its own copies of the state
    // pointer and the flag, so it stays valid after the constructor ends.
    auto offset = [s](bool adc) {
        return [s, adc](const SetupPacket& p, Data) {
            std::lock_guard lock(s->mutex);
            const auto& table = adc ? s->adc : s->dac;
            auto it = table.find(p.index);
            // The cast keeps the two's complement bits: -2 travels as 0xFFFFFFFE.
            return ControlReply::Value(uint32_t(it == table.end() ? 0 : it->second));
        };
    };
    fw.On(RequestKey::In(0x4E, 0x12), offset(true));
    fw.On(RequestKey::In(0x4E, 0x13), offset(false));
    fw.On(RequestKey::Out(0x29, 35), [s](const SetupPacket&, Data data) {
        if (data.size() != 4)
            return ControlReply::Stall(kNotSupported);
        std::lock_guard lock(s->mutex);
        s->outputRate = le::Get32(data.data());
        return ControlReply::Ack();
    });
}

std::vector<PotentiostatModel::Record> PotentiostatModel::Records() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

int32_t PotentiostatModel::AdcOffset(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->adc.find(channel);
    return it == m_state->adc.end() ? 0 : it->second;
}

int32_t PotentiostatModel::DacOffset(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->dac.find(channel);
    return it == m_state->dac.end() ? 0 : it->second;
}

// Changes the table without adding a record, so Records() shows only what arrived by request.
void PotentiostatModel::SetAdcOffset(uint16_t channel, int32_t offset)
{
    std::lock_guard lock(m_state->mutex);
    m_state->adc[channel] = offset;
}

// Takes the full 32-bit range, while record 7 can only store -32768 to 32767.
void PotentiostatModel::SetDacOffset(uint16_t channel, int32_t offset)
{
    std::lock_guard lock(m_state->mutex);
    m_state->dac[channel] = offset;
}

uint32_t PotentiostatModel::OutputRate() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->outputRate;
}

}  // namespace vek::emulator::accessories
