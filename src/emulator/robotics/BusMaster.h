// The bus master of the maker's robot, pump and fluid devices, as firmware:
// it serves vendor request 0x66 on any emulated device, decodes the message
// by its bit layout and hands it to the slave at (bus number 0-7, bus
// address 0-31), whose answer it returns.
//
// wValue bits 0-4 bus address, 5-6 the form (3 long read, 2 long write, 1
// short read, 0 short write), 7 zero; long form: bits 8-9 zero, 10-11 axis,
// 12-15 group, wIndex bits 0-12 command and 13-15 bus number; short form:
// bits 8-9 data length / 2, bits 10-15 command and axis (the slave splits
// them), wIndex bits 0-12 zero. A message the master cannot decode (form
// against direction, a set bit 7, length code 3 or one that differs from
// wLength, stray bits) stalls with last error 0xA011003F "VekBus: Unknown
// command"; a message to an address without a slave stalls with 0xA0110004
// "VekBus timeout"; while another master works (SetAnotherMasterWorking)
// every message stalls with 0xA0110005. A slave's error answer stalls with
// its code; every stall sets the device's last USB error, which the generic
// model (or any model serving request 0x4E item 0x301) reports.
//
// The handlers sit on request 0x66 alone, so the firmware's scripts for one
// message (LongKey / ShortKey) come first: stalls, short answers, delays and
// no answer per slave and command.
//
// Contract: any thread may call any operation. Slaves are served on the
// requesting thread under the firmware's lock and must not block; the
// master's state lives as long as its handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/Firmware.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kBusRequest = 0x66;
inline constexpr uint32_t kBusTimeout = 0xA0110004;
inline constexpr uint32_t kBusAnotherMaster = 0xA0110005;
inline constexpr uint32_t kBusUnknownCommand = 0xA011003F;

// One decoded message, as the slave receives it.
struct BusMessage {
    bool read = false;
    bool shortForm = false;
    uint8_t busnumber = 0;
    uint8_t busaddress = 0;
    // Long form.
    uint8_t group = 0;
    uint16_t command = 0;
    uint8_t axis = 0;
    // Short form: wValue's high byte without the length bits (command | axis << 2).
    uint8_t code = 0;
    // Read: the bytes asked for; write: the payload's size.
    uint32_t length = 0;
    std::vector<uint8_t> data;
};

struct BusReply {
    uint32_t error = 0;  // non-zero: the master stalls with this last error
    std::vector<uint8_t> data;

    static BusReply Ok(std::vector<uint8_t> bytes = {}) { return {0, std::move(bytes)}; }
    static BusReply Error(uint32_t code) { return {code, {}}; }
};

class BusSlave {
public:
    virtual ~BusSlave() = default;
    // Serves one message (on the requesting thread; must not block).
    virtual BusReply Serve(const BusMessage& message) = 0;
};

class BusMaster {
public:
    // Installs the handlers of request 0x66 on the device's firmware.
    explicit BusMaster(EmulatedDevice& device);

    // A slave at (busnumber, busaddress); replaces the one there. A slave
    // may sit at several places.
    void Attach(uint8_t busnumber, uint8_t busaddress, std::shared_ptr<BusSlave> slave);
    void Detach(uint8_t busnumber, uint8_t busaddress);
    std::shared_ptr<BusSlave> SlaveAt(uint8_t busnumber, uint8_t busaddress) const;
    // Every message stalls with 0xA0110005 while on.
    void SetAnotherMasterWorking(bool on);
    // Messages the master decoded (stalled ones included).
    uint64_t Messages() const;

    // The firmware keys of one message, for Firmware::Script.
    static RequestKey LongKey(bool read, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis);
    static RequestKey ShortKey(bool read, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                               uint32_t length);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
