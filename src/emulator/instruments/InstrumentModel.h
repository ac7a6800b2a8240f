// Building blocks of the emulated laboratory instruments: InstrumentModel, a
// lab device of the maker (devices::MakeLabDevice: the generic model answers
// the generic requests) that a device model extends with handlers of its
// own, and RegisterStore, the values of one vendor request kept per wValue
// and wIndex as a device's registers.
//
// RegisterStore: each register is declared with its wValue, its size in
// bytes (0: any size) and whether it is read (IN) and written (OUT). An IN
// request answers the bytes stored for (wValue, wIndex) - zeros of the
// register's size until something was stored - and the firmware cuts the
// answer to wLength; an OUT request stores its data. A request for an
// undeclared wValue, an IN of a write-only or an OUT of a read-only register,
// an OUT whose data size differs from a fixed size or exceeds a register's
// maximum stall. Tests read and
// set the stored bytes; scripted answers of the firmware (Firmware::Script)
// come in front of the store.
//
// Contract: any thread may call any operation, concurrently; the store's
// handlers run under the firmware's lock and the store's own lock. A model
// lives as long as its test or example; the device (and the state its
// handlers share) may outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"

namespace vek::emulator::instruments {

class InstrumentModel {
public:
    // A lab device with these ids and strings (interrupt IN 0x81 only).
    explicit InstrumentModel(const devices::DeviceIdentity& identity);
    // A device of the caller's descriptors with the generic model on it.
    explicit InstrumentModel(std::shared_ptr<EmulatedDevice> device);
    virtual ~InstrumentModel();
    InstrumentModel(const InstrumentModel&) = delete;
    InstrumentModel& operator=(const InstrumentModel&) = delete;

    EmulatedDevice& Device() { return m_generic->Device(); }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_generic->DevicePtr(); }
    Firmware& GetFirmware() { return Device().GetFirmware(); }
    generic::GenericDevice& Generic() { return *m_generic; }

    // Plugs the device bound to the machine's kernel driver and selects
    // configuration 1, as the driver does with a device it binds. False when
    // it cannot be plugged.
    virtual bool Plug(kdriver::KernelDriverMachine& machine);
    virtual bool Unplug(kdriver::KernelDriverMachine& machine);

private:
    std::unique_ptr<generic::GenericDevice> m_generic;
};

class RegisterStore {
public:
    struct Register {
        uint16_t wValue = 0;
        uint32_t size = 4;  // 0: any size
        bool in = true;
        bool out = true;
        uint32_t maxSize = 0;  // with size 0: OUT data above it stalls (0: any)
    };
    using Key = std::pair<uint16_t, uint16_t>;  // wValue, wIndex
    // Called after an OUT stored its data, under the store's lock.
    using OnWrite = std::function<void(const Key& key, const std::vector<uint8_t>& data)>;

    // Installs the handlers of `request` on the firmware.
    RegisterStore(Firmware& firmware, uint8_t request, std::vector<Register> registers);

    std::vector<uint8_t> Bytes(uint16_t wValue, uint16_t wIndex = 0) const;
    void SetBytes(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes);
    // The first four bytes as a little-endian word (0 when fewer).
    uint32_t Word(uint16_t wValue, uint16_t wIndex = 0) const;
    void SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value);
    // OUT requests stored for the register.
    uint32_t Writes(uint16_t wValue, uint16_t wIndex = 0) const;
    void SetOnWrite(OnWrite onWrite);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Little-endian helpers of the models.
std::vector<uint8_t> WordBytes(uint32_t value);
std::vector<uint8_t> HalfBytes(uint16_t value);
uint32_t WordOf(std::span<const uint8_t> bytes);

}  // namespace vek::emulator::instruments
