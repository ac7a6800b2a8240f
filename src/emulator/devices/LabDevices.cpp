/*
 * Builds emulated USB devices from descriptor sets and serves a window of EEPROM records through a
 * device's register requests. Both factory functions start from one descriptor layout and differ
 * in ids, strings and whether the generic model runs on top. The window is a small state machine:
 * register writes set an address, latch words or issue commands, and status and data reads move it
 * on. Its state is shared by the firmware handlers and the window object under one mutex.
 */
#include "emulator/devices/LabDevices.h"

#include <vector>

#include "emulator/Descriptors.h"
#include "emulator/Scenario.h"
#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::devices {

namespace {

DescriptorBuilder Descriptors(uint16_t vendor, uint16_t product, uint16_t bcd)
{
    DescriptorBuilder b(vendor, product, bcd);
    b.Usb(0x0200);
    b.Configuration(1).Interface(0).Alternate(0).Endpoint(kStatusEndpoint, TransferType::Interrupt, 64, 1);
    return b;
}

}  // namespace

std::unique_ptr<generic::GenericDevice> MakeLabDevice(const DeviceIdentity& identity)
{
    DescriptorBuilder b = Descriptors(identity.vendorId, identity.productId, identity.bcdDevice);
    b.Strings(identity.manufacturer, identity.product, identity.serialNumber);
    return std::make_unique<generic::GenericDevice>(std::make_shared<EmulatedDevice>(b.Build()));
}

std::shared_ptr<EmulatedDevice> MakeCypressBootDevice(uint16_t productId)
{
    return std::make_shared<EmulatedDevice>(Descriptors(0x04B4, productId, 0x0001).Build());
}

// Held by shared_ptr in the handlers too, so it outlasts an EepromWindow destroyed before its
// device. The methods take no lock; their callers hold the mutex.
struct EepromWindow::State {
    mutable std::mutex mutex;
    uint32_t busyReads = 1;
    bool stuckBusy = false;
    // Status reads that will still report busy, counted down by Status and not by time.
    uint32_t busy = 0;
    uint32_t inProgress = 0;
    bool addressNeeded = true;
    // Reads leave this register alone: command 3 copies it to current, and command 5 programs at
    // it.
    uint32_t address = 0;
    uint32_t current = 0;  // the record the data register reads
    uint32_t readWord = 0;
    std::vector<uint32_t> latch;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> records;
    uint32_t programs = 0;

    // Looks up the exact byte address, so a record stored at 0x10 is not found from 0x14.
    std::pair<uint32_t, uint32_t> At(uint32_t a) const
    {
        auto it = records.find(a);
        return it == records.end() ? std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu) : it->second;
    }

    void Command(uint32_t c)
    {
        switch (c) {
        case 0x1FF:
            addressNeeded = true;
            latch.clear();
            readWord = 0;
            break;
        case 3:
            // Going back to the first word matters when the previous read stopped between the two
            // words of a record.
            current = address;
            readWord = 0;
            addressNeeded = false;
            busy = busyReads;
            break;
        case 6:
        case 2:
            busy = busyReads;
            break;
        case 5:
            // Without two latched words nothing is stored or counted, yet the latch is emptied and
            // the write still shows as in progress.
            if (latch.size() == 2) {
                records[address] = {latch[0], latch[1]};
                ++programs;
            }
            latch.clear();
            inProgress = busyReads;
            break;
        default:
            break;
        }
    }

    // Reading has a side effect. With busyReads 1, the first read after command 3 gives 0x100 and
    // the second 0. A stuck busy bit stays set while the counter beneath it still runs out.
    uint32_t Status()
    {
        uint32_t s = addressNeeded ? 0x400u : 0u;
        if (stuckBusy || busy) {
            s |= 0x100;
            if (busy)
                --busy;
        }
        if (inProgress) {
            s |= 0x001;
            --inProgress;
        }
        return s;
    }

    uint32_t ReadData()
    {
        const auto record = At(current);
        const uint32_t w = readWord == 0 ? record.first : record.second;
        // After command 3 at address 0x10, four reads give the two words of 0x10 and then those of
        // 0x18.
        if (++readWord == 2) {
            readWord = 0;
            current += 8;
        }
        return w;
    }
};

EepromWindow::EepromWindow(EmulatedDevice& device, uint16_t base) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    auto s = m_state;
    using Data = std::span<const uint8_t>;
    // A write shorter than four bytes counts as the word 0 instead of stalling.
    auto word = [](Data data) { return data.size() >= 4 ? le::Get32(data.data()) : 0u; };
    fw.On(RequestKey::Out(0x64, 33, base), [s, word](const SetupPacket&, Data data) {
        std::lock_guard lock(s->mutex);
        s->Command(word(data));
        return ControlReply::Ack();
    });
    fw.On(RequestKey::Out(0x64, 33, uint16_t(base + 4)), [s, word](const SetupPacket&, Data data) {
        std::lock_guard lock(s->mutex);
        s->address = word(data);
        return ControlReply::Ack();
    });
    fw.On(RequestKey::Out(0x64, 33, uint16_t(base + 8)), [s, word](const SetupPacket&, Data data) {
        std::lock_guard lock(s->mutex);
        // Further words are dropped until command 5 or 0x1FF empties the latch.
        if (s->latch.size() < 2)
            s->latch.push_back(word(data));
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(0x64, 34, base), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->Status());
    });
    fw.On(RequestKey::In(0x64, 34, uint16_t(base + 4)), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->address);
    });
    fw.On(RequestKey::In(0x64, 34, uint16_t(base + 8)), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->ReadData());
    });
}

// Takes effect with the next command; a countdown already loaded keeps its length.
void EepromWindow::SetBusyReads(uint32_t reads)
{
    std::lock_guard lock(m_state->mutex);
    m_state->busyReads = reads;
}

void EepromWindow::SetStuckBusy(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stuckBusy = on;
}

std::pair<uint32_t, uint32_t> EepromWindow::Record(uint32_t address) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->At(address);
}

// Stores directly, with no latch, no busy time and no count in Programs.
void EepromWindow::SetRecord(uint32_t address, uint32_t idWord, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->records[address] = {idWord, value};
}

uint32_t EepromWindow::Programs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->programs;
}

}  // namespace vek::emulator::devices
