// What the accessory tests stand on: the instrument machine (models of the
// maker plugged into the emulated kernel driver, request watches, logged
// request builders), the status a call throws, connecting a wrapper through
// its family's list, and the scripted faults every request can meet.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbListNet.h"
#include "api/instruments/InstrumentMachine.h"
#include "core/Status.h"
#include "emulator/Firmware.h"

namespace vek::testing {

// Connects a wrapper to the device with this serial through its family's list.
template <class Net>
void ConnectBySerial(Net& net, Vek::Usb::DeviceEnumNet family, const std::string& serial)
{
    const auto entry = InstrumentMachine::EntryOf(family, serial);
    ASSERT_EQ(entry.SerialNumber(), serial) << "not listed in its family";
    ASSERT_EQ(net.Connect(entry), 0u);
    EXPECT_EQ(net.GetDeviceEnum(), family);
}

inline std::string SerialOf(const emulator::EmulatedDevice& device)
{
    return device.Descriptors().StringText(3).value_or("");
}

// A fault every request can meet, scripted once for the key, and the status
// the host then sees.
struct Fault {
    const char* name;
    std::function<void(emulator::Firmware&, const emulator::RequestKey&)> script;
    uint32_t status;
};

inline std::vector<Fault> RequestFaults()
{
    using emulator::Answer;
    return {
        {"stall with a last error",
         [](emulator::Firmware& fw, const emulator::RequestKey& key) {
             fw.Script(key, {Answer::Stall(0xE0100004).Times(1)});
         },
         0xE0100004},
        {"stall without a last error",
         [](emulator::Firmware& fw, const emulator::RequestKey& key) {
             fw.SetLastUsbError(0);
             fw.Script(key, {Answer::Stall().Times(1)});
         },
         Status_LastUsbErrorMismatch},
        {"no answer",
         [](emulator::Firmware& fw, const emulator::RequestKey& key) { fw.Script(key, {Answer::NoResponse().Times(1)}); },
         Status_DevNotResponding},
    };
}

// Builders of logged requests beside In and Out (InstrumentMachine.h).
inline emulator::LoggedRequest OutNoData(uint8_t request, uint16_t wValue, uint16_t wIndex)
{
    return Out(request, wValue, wIndex, {});
}
inline std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline std::vector<uint8_t> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// Concatenated little-endian fields.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace vek::testing
