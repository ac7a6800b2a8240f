// The emulated partner interface device: the emulated MEA amplifier
// (mea/MeaDeviceModel.h) made with a product id of family 8000 (default the
// family's first, 0x1501), with or without its bulk OUT endpoint 0x02, plus
// request 0x32 (wValue 1-24; others stall with the last USB error
// 0xE0100004) and, with the bulk endpoint, the download model's bulk OUT
// sink (stimgen/DownloadModel.h, raw form), which keeps every write whole.
//
// Request 0x32:
// - a store (wValue, wIndex) -> bytes serves the plain values both ways: an
//   OUT keeps its payload, an IN answers what was kept, zeros of the asked
//   length when nothing was (wValues 1, 3, 6-10, 13-21, 23);
// - per bus (wIndex 0 and 1; other buses stall) an amplifier EEPROM: packets
//   of 12 bytes (wValue 4; another size stalls) P1 {5, 6, 0}, P2 {0x303, 2,
//   start}, P3 {0x303, 3, start}, P4 {1, 5, 0}, P5 {4, 0, 0} (any other
//   packet stalls and counts as a fault); wValue 5 OUT keeps the page at the
//   start P2 named (without a P2 before it: a fault, nothing kept), wValue 5
//   IN answers the page kept at the start P3 named (nothing without one).
//   After P4 the status word (wValue 2) reads 1 for the next k reads (or for
//   ever), then 0; a write is complete when P5 follows;
// - wValue 22: the UART: an OUT keeps the text, an IN answers the kept
//   text, or what a test set (up to 513 bytes);
// - wValue 24: the daisy-chain master serial number, 13 bytes a test sets.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/stimgen/DownloadModel.h"

namespace vek::emulator::serdo {

inline constexpr uint16_t kSerdoProductId = 0x1501;
inline constexpr uint8_t kRequest = 0x32;

struct EepromPacket {
    uint32_t command = 0, argument1 = 0, argument2 = 0;
    bool operator==(const EepromPacket&) const = default;
};

// One amplifier bus's EEPROM.
struct SerdoEeprom {
    // Pages by start address, as written.
    std::map<uint32_t, std::vector<uint8_t>> pages;
    // Every packet received, in order.
    std::vector<EepromPacket> packets;
    // Status reads that answer busy after each P4 (nullopt: for ever).
    std::optional<uint32_t> busyReads = 0;
    // Status reads since the last P4.
    uint32_t statusReads = 0;
    uint32_t completedWrites = 0;
    uint64_t faults = 0;
};

class SerdoModel {
public:
    SerdoModel(const std::string& serialNumber, uint16_t productId = kSerdoProductId, bool bulkOut = true);

    mea::MeaDeviceModel& Mea() { return *m_mea; }
    Firmware& GetFirmware() { return m_mea->Device().GetFirmware(); }
    bool Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree = nullptr, int hub = -1,
              uint8_t port = 1)
    {
        return m_mea->Plug(machine, tree, hub, port);
    }
    // The bulk OUT sink (null without the endpoint).
    stimgen::DownloadModel* Download() { return m_download.get(); }

    // The bytes kept for (wValue, wIndex) (empty: none).
    std::vector<uint8_t> Value(uint16_t wValue, uint16_t wIndex = 0) const;
    void SetValue(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes);
    SerdoEeprom Eeprom(uint16_t bus) const;
    void SetBusyReads(uint16_t bus, std::optional<uint32_t> reads);
    void SetPage(uint16_t bus, uint32_t start, std::vector<uint8_t> page);
    // What the UART answers (replaces the echo of the last text written).
    void SetUartAnswer(std::vector<uint8_t> bytes);
    std::string UartWritten() const;
    void SetMasterSerial(std::vector<uint8_t> bytes);

    struct State;

private:
    std::unique_ptr<mea::MeaDeviceModel> m_mea;
    std::shared_ptr<State> m_state;
    std::unique_ptr<stimgen::DownloadModel> m_download;
};

}  // namespace vek::emulator::serdo
