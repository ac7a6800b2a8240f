/*
 * Answers request 0x32 of an emulated amplifier from one shared, locked state. The constructor
 * builds the amplifier model, registers an IN and an OUT handler for each wValue from 1 to 24 and,
 * if asked, adds a bulk OUT sink. The handlers take the lock and pass to In or Out; EEPROM packets
 * go on to Packet, which decides what later page and status requests see. The public getters and
 * setters use the same state under the same mutex, so a test can prepare answers and inspect what
 * the host wrote.
 */
#include "emulator/serdo/SerdoModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::serdo {

using Data = std::span<const uint8_t>;

namespace {

constexpr uint16_t kEepromStatus = 2;
constexpr uint16_t kEepromPacket = 4;
constexpr uint16_t kEepromPage = 5;
constexpr uint16_t kUart = 22;
constexpr uint16_t kMasterSerial = 24;
constexpr uint32_t kUartBytes = 513;
constexpr uint16_t kBuses = 2;

// True for the values served by the plain store. 11 and 12 are neither plain nor handled in the
// switches below, so they end in Unsupported although the constructor registers them.
bool Plain(uint16_t wValue)
{
    return wValue == 1 || wValue == 3 || (wValue >= 6 && wValue <= 10) || (wValue >= 13 && wValue <= 21) ||
           wValue == 23;
}

ControlReply Unsupported() { return ControlReply::Stall(0xE0100004); }

}  // namespace

// Held by shared_ptr in the model and by weak_ptr in the firmware handlers. In, Out and Packet
// expect the caller to hold the mutex.
struct SerdoModel::State {
    mutable std::mutex mutex;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> values;
    SerdoEeprom eeproms[kBuses];
    // Per bus: the start P2 (write) and P3 (read) last named.
    std::optional<uint32_t> writeStart[kBuses], readStart[kBuses];
    bool writeOpen[kBuses] = {};
    std::vector<uint8_t> uartWritten;
    // Empty optional: the written text is echoed. A set but empty vector is an answer of no bytes.
    std::optional<std::vector<uint8_t>> uartAnswer;
    std::vector<uint8_t> masterSerial = std::vector<uint8_t>(13, 0);

    ControlReply In(const SetupPacket& p)
    {
        if (Plain(p.value)) {
            auto it = values.find({p.value, p.index});
            // A kept value goes back at its kept length, whatever length was asked; p.length
            // counts only for the zeros of a missing entry.
            return ControlReply::Ack(it != values.end() ? it->second : std::vector<uint8_t>(p.length, 0));
        }
        switch (p.value) {
        case kEepromStatus: {
            if (p.index >= kBuses)
                return ControlReply::Stall();
            SerdoEeprom& e = eeproms[p.index];
            // Compared before the counter moves, so busyReads is the exact number of busy answers:
            // with 2, the reads at counts 0 and 1 answer 1 and the read at count 2 answers 0.
            const bool busy = !e.busyReads || e.statusReads < *e.busyReads;
            ++e.statusReads;
            return ControlReply::Value(busy ? 1 : 0);
        }
        case kEepromPage: {
            if (p.index >= kBuses)
                return ControlReply::Stall();
            const auto& start = readStart[p.index];
            if (!start)
                return ControlReply::Ack();
            auto it = eeproms[p.index].pages.find(*start);
            return ControlReply::Ack(it == eeproms[p.index].pages.end() ? std::vector<uint8_t>{} : it->second);
        }
        case kUart: {
            std::vector<uint8_t> answer = uartAnswer ? *uartAnswer : uartWritten;
            // The cut applies to the answer alone; a longer text stays whole in uartWritten.
            if (answer.size() > kUartBytes)
                answer.resize(kUartBytes);
            return ControlReply::Ack(std::move(answer));
        }
        case kMasterSerial: return ControlReply::Ack(masterSerial);
        default: return Unsupported();
        }
    }

    ControlReply Out(const SetupPacket& p, Data data)
    {
        if (Plain(p.value)) {
            values[{p.value, p.index}] = std::vector<uint8_t>(data.begin(), data.end());
            return ControlReply::Ack();
        }
        switch (p.value) {
        case kEepromPacket: return Packet(p.index, data);
        case kEepromPage: {
            if (p.index >= kBuses)
                return ControlReply::Stall();
            SerdoEeprom& e = eeproms[p.index];
            // The page is acknowledged even when it is dropped, so the host sees no difference;
            // the fault counter is where a test finds it.
            if (!writeStart[p.index]) {
                ++e.faults;
                return ControlReply::Ack();
            }
            e.pages[*writeStart[p.index]] = std::vector<uint8_t>(data.begin(), data.end());
            return ControlReply::Ack();
        }
        case kUart:
            uartWritten.assign(data.begin(), data.end());
            return ControlReply::Ack();
        default: return Unsupported();
        }
    }

    ControlReply Packet(uint16_t bus, Data data)
    {
        // The size test must come before the three reads at offsets 0, 4 and 8. A packet refused
        // here is neither recorded nor counted as a fault.
        if (bus >= kBuses || data.size() != 12)
            return ControlReply::Stall();
        SerdoEeprom& e = eeproms[bus];
        const EepromPacket packet{le::Get32(data.data()), le::Get32(data.data() + 4), le::Get32(data.data() + 8)};
        // Recorded before it is judged, so a packet that stalls below still shows up in the list.
        e.packets.push_back(packet);
        if (packet == EepromPacket{5, 6, 0}) {
            writeOpen[bus] = true;
            // A new write must name its start again; a start left from an earlier P2 would
            // otherwise take the next page.
            writeStart[bus].reset();
        } else if (packet.command == 0x303 && packet.argument1 == 2) {
            writeStart[bus] = packet.argument2;
        } else if (packet.command == 0x303 && packet.argument1 == 3) {
            readStart[bus] = packet.argument2;
        } else if (packet == EepromPacket{1, 5, 0}) {
            e.statusReads = 0;
        } else if (packet == EepromPacket{4, 0, 0}) {
            // Counts when both P1 and P2 came since the last P5. Whether a page was sent in
            // between is not part of the test.
            if (writeOpen[bus] && writeStart[bus])
                ++e.completedWrites;
            writeOpen[bus] = false;
            writeStart[bus].reset();
        } else {
            ++e.faults;
            return ControlReply::Stall();
        }
        return ControlReply::Ack();
    }
};

SerdoModel::SerdoModel(const std::string& serialNumber, uint16_t productId, bool bulkOut)
    : m_mea(std::make_unique<mea::MeaDeviceModel>(serialNumber, mea::MeaLayout{16, 1, 2, 25000},
                                                  isoch::Pacing::Stepped, productId, bulkOut)),
      m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    // The handlers hold a weak reference, so they do not keep the state alive; once the model is
    // gone they stall like an unknown value.
    std::weak_ptr<State> weak = m_state;
    for (uint16_t wValue = 1; wValue <= 24; ++wValue) {
        fw.On(RequestKey::In(kRequest, wValue), [weak](const SetupPacket& p, Data) {
            auto s = weak.lock();
            if (!s)
                return Unsupported();
            std::lock_guard lock(s->mutex);
            return s->In(p);
        });
        fw.On(RequestKey::Out(kRequest, wValue), [weak](const SetupPacket& p, Data data) {
            auto s = weak.lock();
            if (!s)
                return Unsupported();
            std::lock_guard lock(s->mutex);
            return s->Out(p, data);
        });
    }
    // Keys without a wValue, for requests outside 1 to 24.
    fw.On(RequestKey::In(kRequest), [](const SetupPacket&, Data) { return Unsupported(); });
    fw.On(RequestKey::Out(kRequest), [](const SetupPacket&, Data) { return Unsupported(); });
    if (bulkOut) {
        stimgen::DownloadLayout layout;
        layout.bulk = stimgen::BulkFormat::Raw;
        layout.bulkEndpoint = 0x02;
        // m_download is declared after m_mea and so is destroyed first: its thread is joined while
        // the amplifier model still exists.
        m_download = std::make_unique<stimgen::DownloadModel>(m_mea->DevicePtr(), std::move(layout));
    }
}

// An entry kept with no bytes and a missing entry both come back empty.
std::vector<uint8_t> SerdoModel::Value(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->values.find({wValue, wIndex});
    return it == m_state->values.end() ? std::vector<uint8_t>{} : it->second;
}

void SerdoModel::SetValue(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values[{wValue, wIndex}] = std::move(bytes);
}

// Returns a copy taken under the lock, so the caller can read it while requests go on. A bus out
// of range gives a fresh default.
SerdoEeprom SerdoModel::Eeprom(uint16_t bus) const
{
    std::lock_guard lock(m_state->mutex);
    return bus < kBuses ? m_state->eeproms[bus] : SerdoEeprom{};
}

// Leaves statusReads alone: the new limit is measured against the reads already made since the
// last P4.
void SerdoModel::SetBusyReads(uint16_t bus, std::optional<uint32_t> reads)
{
    std::lock_guard lock(m_state->mutex);
    if (bus < kBuses)
        m_state->eeproms[bus].busyReads = reads;
}

void SerdoModel::SetPage(uint16_t bus, uint32_t start, std::vector<uint8_t> page)
{
    std::lock_guard lock(m_state->mutex);
    if (bus < kBuses)
        m_state->eeproms[bus].pages[start] = std::move(page);
}

void SerdoModel::SetUartAnswer(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    // Stays in force from here on: later UART writes are still kept for UartWritten but no longer
    // echoed.
    m_state->uartAnswer = std::move(bytes);
}

std::string SerdoModel::UartWritten() const
{
    std::lock_guard lock(m_state->mutex);
    return std::string(m_state->uartWritten.begin(), m_state->uartWritten.end());
}

void SerdoModel::SetMasterSerial(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->masterSerial = std::move(bytes);
}

}  // namespace vek::emulator::serdo
