// The generic model of the maker's device: firmware handlers for every
// request of the library's generic request table, over an emulated device.
//
// Requests served (IN unless marked OUT; "4" = one little-endian uint32):
//   0x41 wValue 0 count, 1 code by index, 2 name by index, 3 name by code,
//        4 target address (stalls for a destination without one), 5 unique
//        id, 8 serial text (OUT: sets it), 9/10 serial min/max length, 17
//        image id, 18 selected image, 19 OUT select image, 20 Cypress image
//        id, 33 headstage id (stalls when the firmware is "old", see
//        SetHeadstageQueries), 34 present, 35 active, 36 OUT rescan, 48
//        function id; 0x43 firmware version; 0x44 hardware revision (the
//        bytes as set, not terminated by the device); 0x47 wValue 1 read, 2
//        OUT write of a destination's generic bytes; 0x4E items (0x301 the
//        last USB error, 0x304 the cannot-stall mode, others as set; an item
//        never set stalls); 0x50 OUT memory block {u16 address low; data};
//        0x51 OUT flash write {u32 address; u32 length; 0, 0}; 0x53 OUT cold
//        start; 0x54 OUT commit; 0x55 OUT new serial (UTF-16); 0x56 OUT;
//        0x58 OUT endpoint FIFO reset; 0x59-0x5F OUT transformers; 0x60 OUT
//        read length (4) and IN read of the destination's image; 0x61 old
//        read-back; 0x62 OUT prepare upload; 0x63 memory size; 0x64 wValue
//        1/2 memory tests, 17 OUT serial with complement, 18 serial with
//        complement, 33 OUT / 34 IN registers, 48-51 OUT / 64-67 IN time-slot
//        registers; 0x6A 32-bit registers; 0x75 the 512-byte block; 0xA0
//        Cypress RAM (OUT write or, without data, execute; IN read); 0x18 /
//        0x19 OUT start / stop with the trigger mask.
// Register reads answer at most SetRegisterWordsPerAnswer() words (a short
// answer on demand). Requests with an unknown destination or out-of-range
// argument stall.
//
// Contract: any thread may call any operation; handlers run on the issuing
// thread under the firmware's lock and this model's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::generic {

struct Destination {
    uint32_t code = 0;
    std::string name;
    std::optional<uint32_t> targetAddress;
    uint32_t uniqueId = 0;
    std::string serial;
    uint32_t serialMinLength = 4;
    uint32_t serialMaxLength = 16;
    uint32_t version = 0;  // major << 16 | minor
    uint32_t memorySize = 0x10000;
    std::vector<uint8_t> image;  // what the firmware read-back returns
};

struct StartStop {
    uint8_t request = 0;  // 0x18 start, 0x19 stop
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint32_t triggerMask = 0;
};

struct Headstage {
    uint32_t id = 0;
    uint32_t present = 0;
    uint32_t active = 0;
};

class GenericDevice {
public:
    // Installs the handlers on the device's firmware; the model's state lives
    // as long as the handlers (the device) or this object, whichever is longer.
    explicit GenericDevice(std::shared_ptr<EmulatedDevice> device);

    // A device of the maker (the default descriptors) with the model on it.
    static std::shared_ptr<EmulatedDevice> MakeDevice(const std::string& serialNumber = "GEN0001");

    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }

    // ---- set-up ----
    void AddDestination(Destination destination);
    void SetHardwareRevision(std::vector<uint8_t> bytes);
    void SetItem(uint16_t item, uint16_t wIndex, uint32_t value);
    void SetRegister(uint32_t address, uint32_t value);
    void SetRegisterWordsPerAnswer(uint32_t words);
    void SetHeadstage(uint32_t index, Headstage headstage);
    // False: request 0x41/33 stalls (firmware before the headstage query).
    void SetHeadstageQueries(bool on);
    void SetFunctionId(uint32_t index, uint32_t id);
    void SetSerialWords(uint32_t first, uint32_t second);
    void SetBlock512(std::vector<uint8_t> block);
    void SetMultiboot(uint32_t selected, std::map<uint32_t, std::vector<uint8_t>> imageIds);
    void SetCannotStallOut(bool on);

    // ---- what tests look at ----
    uint32_t Register(uint32_t address) const;
    uint32_t TimeSlotRegister(uint32_t slot, uint32_t address) const;
    std::vector<uint8_t> Memory(uint32_t destination, uint32_t address, uint32_t length) const;
    std::vector<uint8_t> CypressRam(uint32_t address, uint32_t length) const;
    std::vector<uint8_t> Generic(uint32_t destination) const;
    std::string DestinationSerial(uint32_t destination) const;
    uint32_t SerialNumber() const;  // the first word as written by 0x64/17
    std::vector<uint16_t> ChangedSerial() const;
    std::vector<StartStop> StartsAndStops() const;
    std::vector<std::pair<uint32_t, uint32_t>> FlashWrites() const;  // {address, length}
    std::vector<std::pair<uint32_t, uint32_t>> Commits() const;
    uint32_t FirmwareReadLength(uint32_t destination) const;

    struct State;

private:
    void Install();
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::generic
