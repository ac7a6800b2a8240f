// The emulated MEA amplifier's audio, channel-map and wireless headstage
// properties (request 0x2E, wValue 6-12, 14-22 and 28-30): a store of
// what the host wrote, per property and wIndex, read back by the matching IN
// request. Installed by MeaDeviceModel on its firmware under keys of their
// own (request and wValue), so they sit apart from the model's other
// handlers; tests script other answers in front (MeaDeviceModel::
// AnswerProperty) as for any request.
//
// What the store does beyond keeping bytes:
// - 6 OUT keeps the audio entries of a wIndex, 9 IN reads them (at most as
//   many as the host asks for);
// - 7 OUT clears the channel map of a wIndex, 8 OUT {position, channel} sets
//   one entry of it;
// - 15 OUT at wIndex 8 and above is the running form of the frequency at
//   wIndex - 8, below 8 the EEPROM form, which sets the running one too;
//   15 IN reads the running one;
// - 18 OUT (scan) makes 19 IN answer the scan result (1, one headstage
//   found, unless a test set another); before a scan 19 answers 0; after a
//   scan the first SetScanPending(n) requests 19 stall with last USB error
//   0xA0220036 (the scan is pending);
// - 0x43 (firmware version) at wIndex 0x84, the older line's receiver
//   firmware: the version a test set, else a stall (0xE0100004);
// - an IN request of a value answers what was written, cut or padded with
//   zeros to its length (never written: zeros); of a list (9, 10, 20) what
//   was written, at most its length.
//
// Contract: any thread; the handlers run under the store's own lock and
// never block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "emulator/Firmware.h"

namespace vek::emulator::mea {

class MeaPropertyStore {
public:
    // Installs the handlers of the store's properties on the firmware; they
    // hold the store weakly (a firmware that outlives it stalls them).
    static void Install(const std::shared_ptr<MeaPropertyStore>& store, Firmware& firmware);

    // What the host last wrote to a property at a wIndex (empty: nothing).
    std::vector<uint8_t> Value(uint16_t property, uint16_t wIndex) const;
    // The channel map of a wIndex: position -> channel.
    std::map<uint8_t, uint8_t> ChannelMap(uint16_t wIndex) const;
    // The EEPROM form of a receiver frequency (wIndex below 8), 0 when unset.
    uint16_t RfEeprom(uint16_t wIndex) const;
    uint32_t Scans() const;
    // The 19 requests after each scan that find it pending, and what 19
    // answers once it ended.
    void SetScanPending(uint32_t reads);
    void SetScanResult(uint8_t result);
    // The firmware version of destination 0x84 (none: its query stalls).
    void SetReceiverFirmwareVersion(std::optional<uint32_t> version);

private:
    ControlReply In(const SetupPacket& s);
    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> data);

    mutable std::mutex m_mutex;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> m_values;
    std::map<uint16_t, std::map<uint8_t, uint8_t>> m_channelMaps;
    std::map<uint16_t, uint16_t> m_rfEeprom;
    uint32_t m_scans = 0;
    uint32_t m_pendingReads = 0;  // per scan
    uint32_t m_pendingLeft = 0;
    uint8_t m_scanResult = 1;
    std::optional<uint32_t> m_receiverVersion;
};

}  // namespace vek::emulator::mea
