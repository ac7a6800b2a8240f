// The flash device: a device of the maker whose destinations take firmware
// images into staging memory, program them into NOR flash, restart with them
// and read their flash back. It runs over the generic model (destinations,
// names, serials, registers and every other request of GenericDevice.h) and
// replaces these requests (IN unless marked OUT; "4" = one little-endian
// uint32; wIndex = destination unless told):
//   0x43       firmware version (stalls while the device restarts and waits
//              for a port cycle, see below)
//   0x63       memory size (as set: a value, a stall or a short answer)
//   0x62 OUT   prepare an upload: the flash is erased (0xFF), the staging
//              memory reset to the destination's fill
//   0x50 OUT   block {u16 address low; data}, address = wValue << 16 | low:
//              the data goes to staging at the image offset of the address
//              (size - (a & 0x3FFFFF) - n from 0x1FC00000, a & 0x3FFFFF from
//              0x1D000000, else a; bytes outside the memory are dropped). A
//              block at address 0 erases the flash. The 1-byte block at
//              0xFFFFFFFF ends an upload: when the block just before it was the
//              4-byte checksum at size - 4 and equals the 32-bit byte sum of
//              staging over size - 4 bytes (or all size bytes, see
//              checksumCoversAll), the image is checked, and the next port
//              cycle programs it and restarts the device
//   0x51 OUT   {u32 0xFFF00000; u32 length; 0, 0}: programs the first length
//              staging bytes into flash (NOR flash: programming only clears
//              bits, so flash that was not erased keeps them), then restarts
//   0x53 OUT   cold start: staged data of the destination becomes its image,
//              then the device restarts
//   0x60 OUT   {u32 start address} of the read-back; 0x60 IN: wLength flash
//              bytes from there, the address mapped like a block's (fewer at
//              the flash end; the address advances)
//   0x61       wValue = address & 0xFFFF, wIndex = (address bits 16-23) << 8 |
//              destination: wLength flash bytes (fewer at the flash end)
//   0x4E       0x201 flash offset, 0x202 read command (per destination; unset
//              stalls)
// Register windows over the request 0x64 (33 OUT write, 34 IN read; they take
// precedence over the generic registers at their addresses):
//   flash of destination 64 + i at base {0, 0x8000, 0xC000, 0x9000, 0xA000,
//   0xD000, 0xE000}[i]: control base + 0x30 (write 3: read at the address's
//   low 24 bits, 0x13: at the full address; reads show busy 0x100 for a
//   number of reads, or for ever), address base + 0x34, data base + 0x38 (each
//   word read gives the next four bytes, the first in the top byte; 0xFF past
//   the memory's end);
//   the interface-board EEPROM at 0xF00 (control), 0xF04, 0xF08, the same way,
//   while register 0xF10 (a plain register of this model) holds 0; its data
//   reads 0 otherwise.
//
// A restart is a re-enumeration (EmulatedDevice.h, DeviceManager.h) with the
// device's plan; as it restarts, every destination that took a new image
// answers the version the test gave that image. A rejected image leaves the
// version as it was.
//
// Contract: any thread may call any operation; handlers run on the issuing
// thread under the firmware's lock and this model's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/generic/GenericDevice.h"

namespace vek::emulator::flash {

struct FlashDestination {
    uint32_t code = 0;
    std::string name;
    std::string serial;
    uint32_t version = 0;       // what 0x43 answers now (major << 16 | minor)
    uint32_t imageVersion = 0;  // what it answers after a restart with a new image
    uint32_t flashSize = 0x10000;
    // The answer of 0x63: a size, or a stall (nullopt); answerBytes < 4 cuts it short.
    std::optional<uint32_t> memorySize = 0x10000;
    uint32_t memorySizeAnswerBytes = 4;
    // What fresh staging holds, every 4 bytes: the fill of an image that the
    // upload does not cover (erased flash holds 0xFF).
    std::array<uint8_t, 4> fillWord = {0xFF, 0xFF, 0xFF, 0xFF};
    // The upload checksum sums all size bytes as they were before it arrived
    // (else the size - 4 bytes below it).
    bool checksumCoversAll = false;
    std::optional<uint32_t> flashOffset;  // 0x4E 0x201
    std::optional<uint32_t> readCommand;  // 0x4E 0x202
};

class FlashDevice {
public:
    // A device of the maker with these ids and strings.
    explicit FlashDevice(const devices::DeviceIdentity& identity = {});

    EmulatedDevice& Device() { return m_generic->Device(); }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_generic->DevicePtr(); }
    generic::GenericDevice& Generic() { return *m_generic; }

    // ---- set-up ----
    // Adds the destination here and to the generic model's list.
    void AddDestination(const FlashDestination& destination);
    void SetImageVersion(uint32_t destination, uint32_t version);
    void SetMemorySize(uint32_t destination, std::optional<uint32_t> size, uint32_t answerBytes = 4);
    // Writes flash bytes directly (as a programmer would).
    void SetFlash(uint32_t destination, uint32_t address, const std::vector<uint8_t>& bytes);
    // Inverts every bit of one flash byte (a fault of the flash).
    void FlipFlashByte(uint32_t destination, uint32_t address);
    // False: prepare and the block at address 0 leave the flash as it is.
    void SetEraseWorks(bool on);
    void SetIfbEeprom(std::vector<uint8_t> bytes);
    void SetIfbSelect(uint32_t value);  // register 0xF10
    // Reads of a window's control register that show busy after a command.
    void SetBusyReads(uint32_t reads);
    void SetStuckBusy(bool on);

    // ---- what tests look at ----
    std::vector<uint8_t> Flash(uint32_t destination, uint32_t address, uint32_t length) const;
    std::vector<uint8_t> Staging(uint32_t destination, uint32_t address, uint32_t length) const;
    uint32_t Version(uint32_t destination) const;
    // 0x51 programs and HEX images programmed at a port cycle.
    uint32_t Programs(uint32_t destination) const;
    // Uploads that ended with a good checksum / with a missing or bad one.
    uint32_t CheckedImages(uint32_t destination) const;
    uint32_t RejectedImages(uint32_t destination) const;
    uint32_t Restarts() const;
    uint32_t IfbSelect() const;
    // Commands written to the window control registers, in order.
    std::vector<uint32_t> WindowCommands() const;

    struct State;

private:
    std::unique_ptr<generic::GenericDevice> m_generic;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::flash
