/*
 * Emulates two boot loaders that take an image into RAM over a vendor request and then come back
 * as another device. Each constructor installs an OUT and an IN handler that work on a State
 * shared with the accessor methods under its mutex. The FX2 model is driven by a control byte
 * inside its RAM: hold the CPU, write, release. The FX3 model is driven by a write without data,
 * which builds the successor from words in the RAM, so the image must be loaded before that
 * request.
 */
#include "emulator/flash/BootDevices.h"

#include <algorithm>
#include <mutex>

#include "emulator/Scenario.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::flash {

namespace {

using Reply = ControlReply;
using Data = std::span<const uint8_t>;

constexpr uint32_t kFx3DataBlock = 0x40037E00;
constexpr uint32_t kFx3DeviceIdOffset = 4;
constexpr uint32_t kFx3VersionOffset = 8;

// wIndex 0x4003 with wValue 0x7E00 gives 0x40037E00.
uint32_t AddressOf(const SetupPacket& p) { return (uint32_t(p.index) << 16) | p.value; }

// Cuts the range at the end of the RAM. The handlers refuse such ranges beforehand, while the Ram
// accessors rely on the cut and may return fewer bytes than asked, or none. The 64-bit sum keeps
// offset + length from wrapping.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& ram, uint64_t offset, uint64_t length)
{
    if (offset >= ram.size())
        return {};
    const uint64_t end = std::min<uint64_t>(ram.size(), offset + length);
    return std::vector<uint8_t>(ram.begin() + static_cast<ptrdiff_t>(offset),
                                ram.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace

// ---- FX2 ----

struct Fx2BootDevice::State {
    mutable std::mutex mutex;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    bool held = false;
    std::vector<uint8_t> cpucs;
    // Also lists the writes that touch CPUCS, since that register is a byte of the same RAM.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

Fx2BootDevice::Fx2BootDevice(uint16_t productId)
    : m_device(devices::MakeCypressBootDevice(productId)), m_state(std::make_shared<State>())
{
    auto s = m_state;
    // The handlers are kept by this device's own firmware, so an owning pointer captured there
    // would keep the device alive through itself.
    EmulatedDevice* dev = m_device.get();
    Firmware& fw = m_device->GetFirmware();
    fw.On(RequestKey::Out(0xA0), [s, dev](const SetupPacket& p, Data data) {
        std::lock_guard lock(s->mutex);
        const uint64_t address = AddressOf(p);
        if (data.empty() || address + data.size() > kRamSize)
            return Reply::Stall();
        // The one write a running CPU accepts; without it the host could not take hold of the CPU.
        const bool cpucsOnly = address == kCpucs && data.size() == 1;
        if (!s->held && !cpucsOnly)
            return Reply::Stall();  // the CPU runs: RAM is its own
        std::copy(data.begin(), data.end(), s->ram.begin() + static_cast<ptrdiff_t>(address));
        s->writes.emplace_back(uint32_t(address), uint32_t(data.size()));
        // A longer block can cover the register too: 32 bytes written at 0xE5F0 carry the CPUCS
        // value in data[0x10].
        if (address <= kCpucs && kCpucs < address + data.size()) {
            const uint8_t value = data[kCpucs - address];
            s->cpucs.push_back(value);
            // Bit 0 alone decides. A 0 written while the CPU already runs is recorded but starts
            // no re-enumeration.
            if (value & 1) {
                s->held = true;
            } else if (s->held) {
                s->held = false;
                dev->RequestReenumeration();
            }
        }
        return Reply::Ack();
    });
    fw.On(RequestKey::In(0xA0), [s](const SetupPacket& p, Data) {
        std::lock_guard lock(s->mutex);
        const uint64_t address = AddressOf(p);
        // Unlike writes, reads are answered whether or not the CPU is held.
        if (address + p.length > kRamSize)
            return Reply::Stall();
        return Reply::Ack(Slice(s->ram, address, p.length));
    });
}

std::vector<uint8_t> Fx2BootDevice::Ram(uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    return Slice(m_state->ram, address, length);
}

// Sets the bytes behind the firmware's back: it works on a running CPU, adds nothing to Writes,
// and a byte put at CPUCS does not hold or release the CPU. Bytes past the end are dropped.
void Fx2BootDevice::SetRam(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_state->mutex);
    for (size_t i = 0; i < bytes.size() && address + i < kRamSize; ++i)
        m_state->ram[address + i] = bytes[i];
}

bool Fx2BootDevice::CpuHeld() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

std::vector<uint8_t> Fx2BootDevice::CpucsWrites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cpucs;
}

std::vector<std::pair<uint32_t, uint32_t>> Fx2BootDevice::Writes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->writes;
}

// ---- FX3 ----

struct Fx3BootDevice::State {
    mutable std::mutex mutex;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    std::optional<uint32_t> startedAt;
    std::shared_ptr<EmulatedDevice> successor;

    // The address must lie in RAM with four bytes left, as nothing is checked here. The data block
    // words do: 0x40037E08 is offset 0x37E08 of 0x80000.
    uint32_t Word(uint32_t address) const { return le::Get32(ram.data() + (address - kRamBase)); }

    // The device the started image makes of the controller.
    std::shared_ptr<EmulatedDevice> MakeSuccessor() const
    {
        // An id word of 0x3A7D0102 gives vendor 0x3A7D and product 0x0102. RAM never written reads
        // 0, which gives the maker's vendor id, product 0 and version 0.
        const uint32_t id = Word(kFx3DataBlock + kFx3DeviceIdOffset);
        const uint32_t version = Word(kFx3DataBlock + kFx3VersionOffset);
        devices::DeviceIdentity identity;
        identity.vendorId = uint16_t(id >> 16) != 0 ? uint16_t(id >> 16) : kEmulatedMakerVendorId;
        identity.productId = uint16_t(id);
        identity.serialNumber.clear();
        auto model = devices::MakeLabDevice(identity);
        generic::Destination usb;
        usb.code = 1;
        usb.name = "USB";
        usb.version = version;
        model->AddDestination(usb);
        // The model's handlers keep its state alive with the device.
        return model->DevicePtr();
    }
};

Fx3BootDevice::Fx3BootDevice()
    : m_device(devices::MakeCypressBootDevice(0x00F3)), m_state(std::make_shared<State>())
{
    auto s = m_state;
    EmulatedDevice* dev = m_device.get();
    Firmware& fw = m_device->GetFirmware();
    // Sums in 64 bits, so a range near 0xFFFFFFFF cannot wrap round into RAM. A range may end
    // exactly at 0x40080000.
    auto inRam = [](uint64_t address, uint64_t length) {
        return address >= kRamBase && address + length <= uint64_t(kRamBase) + kRamSize;
    };
    fw.On(RequestKey::Out(0xA0), [s, dev, inRam](const SetupPacket& p, Data data) {
        std::lock_guard lock(s->mutex);
        const uint32_t address = AddressOf(p);
        if (data.empty()) {
            // A second start stalls, so the address and successor of the first stay as they are.
            if (!inRam(address, 1) || s->startedAt)
                return Reply::Stall();
            s->startedAt = address;
            // Built now from the RAM as it stands; data block bytes written later no longer change
            // the successor.
            s->successor = s->MakeSuccessor();
            // Changing a copy of the current plan keeps its other settings. It has to be set
            // before the re-enumeration is requested.
            Reenumeration plan = dev->GetReenumeration();
            plan.successor = s->successor;
            dev->SetReenumeration(plan);
            dev->RequestReenumeration();
            return Reply::Ack();
        }
        if (!inRam(address, data.size()))
            return Reply::Stall();
        std::copy(data.begin(), data.end(), s->ram.begin() + static_cast<ptrdiff_t>(address - kRamBase));
        return Reply::Ack();
    });
    fw.On(RequestKey::In(0xA0), [s, inRam](const SetupPacket& p, Data) {
        std::lock_guard lock(s->mutex);
        const uint32_t address = AddressOf(p);
        if (!inRam(address, p.length))
            return Reply::Stall();
        return Reply::Ack(Slice(s->ram, address - kRamBase, p.length));
    });
}

std::vector<uint8_t> Fx3BootDevice::Ram(uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    // Below the base the subtraction would wrap to a huge offset.
    if (address < kRamBase)
        return {};
    return Slice(m_state->ram, address - kRamBase, length);
}

std::optional<uint32_t> Fx3BootDevice::StartedAt() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->startedAt;
}

std::shared_ptr<EmulatedDevice> Fx3BootDevice::Successor() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->successor;
}

}  // namespace vek::emulator::flash
