// An emulated machine for the firmware factory's tests: flash devices and
// Cypress boot devices bound to the kernel driver, virtual time (every wait
// of an update runs in no real time), image files in a fresh folder, and
// recorders of the texts and percentages an update reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/firmware/VekUsbFactoryNet.h"
#include "emulator/flash/BootDevices.h"
#include "emulator/flash/FlashDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "firmware/TempDir.h"
#include "platform/Clock.h"

namespace vek::testing {

using emulator::Direction;
using emulator::LoggedRequest;
using emulator::flash::FlashDestination;
using emulator::flash::FlashDevice;

// The texts and percentages of one update or compare, and delegates that
// record them.
struct Reports {
    std::vector<std::string> texts;
    std::vector<int32_t> percents;

    Vek::Usb::OnUpdateFirmwareStatusChange Texts()
    {
        return [this](const std::string& t) { texts.push_back(t); };
    }
    Vek::Usb::OnUpdateFirmwareProgress Percents()
    {
        return [this](int32_t p) { percents.push_back(p); };
    }
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& t : texts)
            n += t == text;
        return n;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
};

// Intel HEX text of data records (with 04 records for the upper address
// words) and an end record.
class HexText {
public:
    HexText& Data(uint32_t address, const std::vector<uint8_t>& bytes)
    {
        if ((address >> 16) != m_upper || !m_started) {
            m_upper = address >> 16;
            m_started = true;
            Line(0, 4, {uint8_t(m_upper >> 8), uint8_t(m_upper)});
        }
        Line(uint16_t(address), 0, bytes);
        return *this;
    }
    std::string Text() const { return m_text + ":00000001FF\n"; }

private:
    void Line(uint16_t address, uint8_t type, const std::vector<uint8_t>& bytes)
    {
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(bytes.size()), address, type);
        m_text += head;
        uint8_t sum = uint8_t(bytes.size() + (address >> 8) + (address & 0xFF) + type);
        for (uint8_t b : bytes) {
            char d[4];
            std::snprintf(d, sizeof d, "%02X", b);
            m_text += d;
            sum = uint8_t(sum + b);
        }
        char c[8];
        std::snprintf(c, sizeof c, "%02X\n", uint8_t(0x100 - sum) & 0xFF);
        m_text += c;
    }

    std::string m_text;
    uint32_t m_upper = 0;
    bool m_started = false;
};

class FactoryMachine {
public:
    // A flash device of the maker with these destinations.
    FlashDevice& PlugFlash(const std::vector<FlashDestination>& destinations, uint16_t product = 0x0101,
                           const std::string& serial = "FLASH01")
    {
        emulator::devices::DeviceIdentity id;
        id.productId = product;
        id.serialNumber = serial;
        m_flash.push_back(std::make_unique<FlashDevice>(id));
        FlashDevice& f = *m_flash.back();
        for (const auto& d : destinations)
            f.AddDestination(d);
        EXPECT_TRUE(m_machine.Plug(f.DevicePtr()));
        return f;
    }
    emulator::flash::Fx2BootDevice& PlugFx2(uint16_t product = 0x8613)
    {
        m_fx2.push_back(std::make_unique<emulator::flash::Fx2BootDevice>(product));
        EXPECT_TRUE(m_machine.Plug(m_fx2.back()->DevicePtr()));
        return *m_fx2.back();
    }
    emulator::flash::Fx3BootDevice& PlugFx3()
    {
        m_fx3.push_back(std::make_unique<emulator::flash::Fx3BootDevice>());
        EXPECT_TRUE(m_machine.Plug(m_fx3.back()->DevicePtr()));
        return *m_fx3.back();
    }
    bool Plug(const std::shared_ptr<emulator::EmulatedDevice>& device) { return m_machine.Plug(device); }

    // The listed entry of the device with these ids (an empty entry when none).
    static Vek::Usb::CVekUsbListEntryNet Entry(uint16_t vendor, uint16_t product)
    {
        Vek::Usb::DeviceIdNet id;
        id.IdVendor = static_cast<Vek::Usb::VendorIdEnumNet>(vendor);
        id.IdProduct = static_cast<Vek::Usb::ProductIdEnumNet>(product);
        Vek::Usb::CVekUsbListNet list(std::vector<Vek::Usb::DeviceIdNet>{id});
        return list.Count() ? list.GetUsbListEntry(0) : Vek::Usb::CVekUsbListEntryNet();
    }
    static Vek::Usb::CVekUsbListEntryNet FlashEntry(uint16_t product = 0x0101) { return Entry(0x3A7D, product); }

    emulator::kdriver::KernelDriverModel& Driver() { return m_machine.Driver(); }
    emulator::DeviceManager& Manager() { return m_machine.Manager(); }
    platform::TestClock& Clock() { return *m_clock; }
    const firmware::test::TempDir& Files() const { return m_files; }

private:
    platform::ScopedTestClock m_clock;
    emulator::kdriver::KernelDriverMachine m_machine;
    firmware::test::TempDir m_files;
    std::vector<std::unique_ptr<FlashDevice>> m_flash;
    std::vector<std::unique_ptr<emulator::flash::Fx2BootDevice>> m_fx2;
    std::vector<std::unique_ptr<emulator::flash::Fx3BootDevice>> m_fx3;
};

// The logged requests with this direction and request code.
inline std::vector<LoggedRequest> Requests(const emulator::EmulatedDevice& device, Direction direction,
                                           uint8_t request)
{
    std::vector<LoggedRequest> out;
    for (const auto& e : device.GetFirmware().Log().Entries())
        if (e.direction == direction && e.request == request)
            out.push_back(e);
    return out;
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// A destination of the flash device: the flash and memory sizes, the
// version it answers and the one it takes with a new image.
inline FlashDestination Destination(uint32_t code, const std::string& name, uint32_t version = 0x00010002,
                                    uint32_t imageVersion = 0x00010003, uint32_t size = 0x10000)
{
    FlashDestination d;
    d.code = code;
    d.name = name;
    d.version = version;
    d.imageVersion = imageVersion;
    d.flashSize = size;
    d.memorySize = size;
    return d;
}

}  // namespace vek::testing
