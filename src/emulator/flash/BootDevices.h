// Cypress USB controllers in their boot loaders, over MakeCypressBootDevice
// (vendor 0x04B4, no strings): they take a firmware image into RAM with the
// standard RAM request 0xA0 (wValue = address & 0xFFFF, wIndex = address >>
// 16) and then re-enumerate as the device that image makes of them, following
// their Reenumeration plan (EmulatedDevice.h) once the request completed.
//
// FX2 (products 0x8613 and 0x6473): 64 KiB RAM. OUT 0xA0 writes, IN 0xA0
// reads; a range past 0x10000 stalls. The CPU-control register CPUCS at
// 0xE600: writing 1 holds the CPU, writing 0 releases a held CPU, which then
// runs the RAM and re-enumerates (the plan's successor, by default the device
// itself). The CPU runs from the start: every write but the single CPUCS
// byte stalls until it is held. OUT 0xA0 without data stalls.
//
// FX3 (product 0x00F3): 512 KiB RAM at 0x40000000; a range outside it stalls.
// OUT 0xA0 without data starts the RAM at the address (which must lie in
// RAM) and re-enumerates as a lab device made from the data block at
// 0x40037E00: the word at +4 is its device id (low 16 bits the product id,
// high 16 bits the vendor id, the maker's when 0), the word at +8 the version
// its destination 1 "USB" answers. The plan's timing applies; its successor
// is replaced by that device.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::flash {

class Fx2BootDevice {
public:
    explicit Fx2BootDevice(uint16_t productId = 0x8613);

    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }

    std::vector<uint8_t> Ram(uint32_t address, uint32_t length) const;
    void SetRam(uint32_t address, const std::vector<uint8_t>& bytes);
    bool CpuHeld() const;
    // The values written to CPUCS, in order.
    std::vector<uint8_t> CpucsWrites() const;
    // RAM writes (OUT 0xA0 with data) that were taken, as {address, length}.
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const;

    static constexpr uint32_t kCpucs = 0xE600;
    static constexpr uint32_t kRamSize = 0x10000;

    struct State;

private:
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<State> m_state;
};

class Fx3BootDevice {
public:
    Fx3BootDevice();

    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }

    std::vector<uint8_t> Ram(uint32_t address, uint32_t length) const;
    // The address the RAM was started at, once it was.
    std::optional<uint32_t> StartedAt() const;
    // The device it re-enumerated as (null before the start).
    std::shared_ptr<EmulatedDevice> Successor() const;

    static constexpr uint32_t kRamBase = 0x40000000;
    static constexpr uint32_t kRamSize = 512 * 1024;

    struct State;

private:
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::flash
