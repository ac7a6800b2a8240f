// The emulated machine of the instrument tests: instrument models of the
// maker plugged into the kernel driver (configured as the driver leaves
// them), serials unique per test process, the list entry of a model's device
// in a family and a connect through it, helpers to read the device's request
// log, and a capture of the library's trace lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "core/list/DeviceId.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/Firmware.h"
#include "emulator/instruments/InstrumentModel.h"
#include "emulator/kdriver/KernelDriver.h"
#include "platform/DebugOutput.h"

namespace vek::testing {

using emulator::Direction;
using emulator::LoggedRequest;

inline emulator::devices::DeviceIdentity Identity(uint16_t product, const std::string& stem)
{
    emulator::devices::DeviceIdentity id;
    id.productId = product;
    id.product = "Emulated instrument";
    id.serialNumber = UniqueSerial(stem);
    return id;
}

class InstrumentMachine {
public:
    // Makes and plugs a model; it lives as long as the machine.
    template <class Model, class... Args>
    Model& Add(Args&&... args)
    {
        auto model = std::make_unique<Model>(std::forward<Args>(args)...);
        Model& ref = *model;
        EXPECT_TRUE(ref.Plug(m_kd));
        m_models.push_back(std::move(model));
        return ref;
    }
    bool Unplug(emulator::instruments::InstrumentModel& model) { return model.Unplug(m_kd); }
    emulator::kdriver::KernelDriverMachine& Kernel() { return m_kd; }

    // The entry of the device with this serial in the family's list (an
    // empty entry when it is not listed there).
    static Vek::Usb::CVekUsbListEntryNet EntryOf(Vek::Usb::DeviceEnumNet family, const std::string& serial)
    {
        Vek::Usb::CVekUsbListNet list(family);
        for (const auto& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == serial)
                return entry;
        return Vek::Usb::CVekUsbListEntryNet();
    }

private:
    emulator::kdriver::KernelDriverMachine m_kd;
    std::vector<std::unique_ptr<emulator::instruments::InstrumentModel>> m_models;
};

// The serial number the model's device reports (string descriptor 3).
inline std::string SerialOf(const emulator::instruments::InstrumentModel& model)
{
    return model.DevicePtr()->Descriptors().StringText(3).value_or("");
}

// Connects a wrapper to the model's device through its family's list (call
// it under ASSERT_NO_FATAL_FAILURE).
template <class Net>
void ConnectTo(Net& net, Vek::Usb::DeviceEnumNet family, const emulator::instruments::InstrumentModel& model)
{
    ASSERT_EQ(net.Connect(InstrumentMachine::EntryOf(family, SerialOf(model))), 0u);
}

// The requests logged from now on, of one bRequest.
class RequestWatch {
public:
    RequestWatch(emulator::Firmware& firmware, uint8_t request) : m_firmware(firmware), m_request(request)
    {
        m_start = firmware.Log().Size();
    }
    std::vector<LoggedRequest> Requests() const
    {
        std::vector<LoggedRequest> out;
        const auto all = m_firmware.Log().Entries();
        for (size_t i = m_start; i < all.size(); ++i)
            if (all[i].request == m_request)
                out.push_back(all[i]);
        return out;
    }
    void Restart() { m_start = m_firmware.Log().Size(); }

private:
    emulator::Firmware& m_firmware;
    uint8_t m_request;
    size_t m_start = 0;
};

inline LoggedRequest In(uint8_t request, uint16_t wValue, uint16_t wIndex, uint16_t length,
                        std::vector<uint8_t> data)
{
    return {Direction::In, request, wValue, wIndex, length, std::move(data), emulator::Handshake::Ack};
}
inline LoggedRequest Out(uint8_t request, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> data)
{
    const auto length = static_cast<uint16_t>(data.size());
    return {Direction::Out, request, wValue, wIndex, length, std::move(data), emulator::Handshake::Ack};
}

// The library's trace lines while it lives.
class TraceCapture {
public:
    TraceCapture()
    {
        platform::SetDebugCapture([this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~TraceCapture() { platform::SetDebugCapture({}); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    size_t Count(std::string_view part) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace vek::testing

namespace vek::emulator {
inline void PrintTo(const LoggedRequest& r, std::ostream* os)
{
    *os << (r.direction == Direction::In ? "IN " : "OUT ") << std::hex << "0x" << int(r.request) << " wValue 0x"
        << r.value << " wIndex 0x" << r.index << std::dec << " wLength " << r.length << " data[" << r.data.size()
        << "]";
    if (r.handshake != Handshake::Ack)
        *os << " not acknowledged";
}
}  // namespace vek::emulator
