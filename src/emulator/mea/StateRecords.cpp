/*
 * Builds 8-byte records and hands them to the device's interrupt endpoint, one per packet or
 * several in a long packet. A refused packet does not stop the rest: Push goes on, counts the
 * records of accepted packets and reports the failure at the end. The device is held weakly and
 * locked once for the whole call.
 */
#include "emulator/mea/StateRecords.h"

#include <algorithm>

namespace vek::emulator::mea {

StateRecordPusher::Record StateRecordPusher::Notice(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                                    uint16_t wLength, uint8_t bmRequestType)
{
    return {bmRequestType,
            bRequest,
            static_cast<uint8_t>(wValue),
            static_cast<uint8_t>(wValue >> 8),
            static_cast<uint8_t>(wIndex),
            static_cast<uint8_t>(wIndex >> 8),
            static_cast<uint8_t>(wLength),
            static_cast<uint8_t>(wLength >> 8)};
}

bool StateRecordPusher::Push(const std::vector<Record>& records)
{
    const std::shared_ptr<EmulatedDevice> device = m_device.lock();
    // Without a device, an empty list still succeeds, as there was nothing to refuse.
    if (!device)
        return records.empty();
    bool ok = true;
    if (!m_longForm) {
        for (const Record& r : records) {
            if (device->PushPacket(kEndpoint, {r.begin(), r.end()}))
                ++m_pushed;
            else
                ok = false;
        }
        return ok;
    }
    for (size_t first = 0; first < records.size(); first += kRecordsPerLongPacket) {
        // An entry's first byte is its length, counting the length and type bytes, so a record
        // takes 10 bytes. Five records make 8 + 50 + 3 = 61 bytes, 62 with the end entry; seven
        // records go out as packets of five and two.
        const size_t n = std::min(kRecordsPerLongPacket, records.size() - first);
        // The head, an entry of another type, the records with one more
        // foreign entry after the first, and an end entry when room is left.
        std::vector<uint8_t> p = {0x01, 0x00, static_cast<uint8_t>(n), 0x00, 4, 0x01, 0xA5, 0x5A};
        for (size_t k = 0; k < n; ++k) {
            p.push_back(10);
            p.push_back(6);
            p.insert(p.end(), records[first + k].begin(), records[first + k].end());
            if (k == 0)
                p.insert(p.end(), {3, 0x05, 0xEE});
        }
        if (p.size() < 64)
            p.push_back(0);
        if (device->PushPacket(kEndpoint, std::move(p)))
            m_pushed += n;
        else
            ok = false;
    }
    return ok;
}

}  // namespace vek::emulator::mea
