// Emulated devices for the device-list, hot-plug and device-object tests:
// devices of the maker with chosen ids and string descriptors (running the
// generic model), Cypress controllers waiting in their boot loader, devices
// of other vendors, and the EEPROM window of preconfiguration records.
//
// EEPROM window (at a register base below 0x10000, served over the register
// requests 0x64/33 and 0x64/34 in front of the generic model's registers):
//   base      control/status: writes are commands, reads the status bits
//             0x100 busy, 0x400 address needed, 0x001 write in progress
//   base + 4  record address (a byte address of 8-byte records)
//   base + 8  data: reads give the current record's two words in turn and
//             then move to the next record; writes latch the two words of
//             the record to be written
// Commands: 0x1FF reset (address needed again, latch cleared), 3 read the
// record at the address, 6 and 2 preparation steps (busy for a while), 5
// program the latched words at the address (write in progress for a while).
// Unwritten records read 0xFFFFFFFF.
//
// Contract: any thread may call any operation; the window's handlers run
// under the firmware's lock and the window's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "emulator/EmulatedDevice.h"
#include "emulator/generic/GenericDevice.h"

namespace vek::emulator::devices {

struct DeviceIdentity {
    uint16_t vendorId = 0x3A7D;  // the maker's
    uint16_t productId = 0x0101;
    uint16_t bcdDevice = 0x0100;
    // Empty texts give no string descriptor (index 0).
    std::string manufacturer = "Vek";
    std::string product = "Emulated device";
    std::string serialNumber = "LAB0001";
};

// A device with these ids and strings, with the generic model on it.
std::unique_ptr<generic::GenericDevice> MakeLabDevice(const DeviceIdentity& identity);

// A Cypress controller in its boot loader (vendor 0x04B4): no strings, no
// vendor requests served.
std::shared_ptr<EmulatedDevice> MakeCypressBootDevice(uint16_t productId);

class EepromWindow {
public:
    // Installs the window's handlers on the device's firmware.
    EepromWindow(EmulatedDevice& device, uint16_t base);

    // How many status reads a command stays busy (or in progress).
    void SetBusyReads(uint32_t reads);
    // The busy bit never clears (a hung EEPROM).
    void SetStuckBusy(bool on);

    // The two words stored at a record address (0xFFFFFFFF both when unwritten).
    std::pair<uint32_t, uint32_t> Record(uint32_t address) const;
    void SetRecord(uint32_t address, uint32_t idWord, uint32_t value);
    // Records programmed by command 5.
    uint32_t Programs() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::devices
