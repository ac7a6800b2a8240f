// The rig of the amplifier-function tests: one emulated MEA amplifier of a
// chosen product id on a machine of its own, connected through the object
// API's MEA device wrapper; a watch over the requests it logs from a point
// on; and the expected form of a logged request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbListNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/Firmware.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/mea/MeaDeviceModel.h"

// Its own namespace: the accessory tests of the same executable have helpers
// of the same names.
namespace vek::testing::amp {

using vek::emulator::Direction;
using vek::emulator::Handshake;
using vek::emulator::LoggedRequest;

// One request as the device should have seen it: for IN the length asked
// for, for OUT the bytes sent.
struct Expected {
    Direction direction = Direction::Out;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;  // OUT only
    Handshake handshake = Handshake::Ack;

    bool Matches(const LoggedRequest& r) const
    {
        return r.direction == direction && r.request == request && r.value == value && r.index == index &&
               r.length == length && r.handshake == handshake && (direction == Direction::In || r.data == data);
    }
};

inline Expected In(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    return {Direction::In, request, value, index, length, {}, Handshake::Ack};
}
inline Expected Out(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data)
{
    const auto length = static_cast<uint16_t>(data.size());
    return {Direction::Out, request, value, index, length, std::move(data), Handshake::Ack};
}
inline Expected Stalled(Expected e)
{
    e.handshake = Handshake::Stall;
    return e;
}

// Little-endian bytes of values of one width.
template <class T>
std::vector<uint8_t> Le(std::initializer_list<T> values)
{
    std::vector<uint8_t> out;
    for (T v : values)
        for (size_t i = 0; i < sizeof(T); ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
}
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string Describe(const LoggedRequest& r)
{
    std::string s = r.direction == Direction::In ? "IN " : "OUT ";
    char text[96];
    std::snprintf(text, sizeof text, "0x%02X wValue 0x%X wIndex %u wLength %u", r.request, r.value, r.index,
                  r.length);
    s += text;
    if (r.direction == Direction::Out) {
        s += " [";
        for (uint8_t b : r.data) {
            std::snprintf(text, sizeof text, " %02X", b);
            s += text;
        }
        s += " ]";
    }
    if (r.handshake != Handshake::Ack)
        s += " not acknowledged";
    return s;
}

// Whether the logged requests are exactly the expected ones, in order.
inline ::testing::AssertionResult Sent(const std::vector<LoggedRequest>& logged,
                                       const std::vector<Expected>& expected)
{
    bool same = logged.size() == expected.size();
    for (size_t i = 0; same && i < logged.size(); ++i)
        same = expected[i].Matches(logged[i]);
    if (same)
        return ::testing::AssertionSuccess();
    std::string what = "the device saw:";
    for (const auto& r : logged)
        what += "\n  " + Describe(r);
    if (logged.empty())
        what += " nothing";
    return ::testing::AssertionFailure() << what;
}

// The requests the device logs from now on (all of them, or of one bRequest).
class RequestWatch {
public:
    explicit RequestWatch(vek::emulator::Firmware& firmware) : m_firmware(firmware) { Restart(); }
    std::vector<LoggedRequest> Requests() const
    {
        const auto all = m_firmware.Log().Entries();
        return std::vector<LoggedRequest>(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_start, all.size())),
                                          all.end());
    }
    std::vector<LoggedRequest> Requests(uint8_t request) const
    {
        std::vector<LoggedRequest> out;
        for (const auto& r : Requests())
            if (r.request == request)
                out.push_back(r);
        return out;
    }
    void Restart() { m_start = m_firmware.Log().Size(); }

private:
    vek::emulator::Firmware& m_firmware;
    size_t m_start = 0;
};

// The status a call throws as CUsbExceptionNet (0: none).
inline uint32_t Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vek::Usb::CUsbExceptionNet& e) {
        return e.Status();
    }
    return 0;
}

// One MEA amplifier of the product id, connected.
class AmplifierRig {
public:
    explicit AmplifierRig(uint16_t productId = vek::emulator::mea::kMeaProductId)
        : serial(UniqueSerial("AMP")),
          model(std::make_unique<vek::emulator::mea::MeaDeviceModel>(
              serial, vek::emulator::mea::MeaLayout{16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped, productId))
    {
        model->Plug(machine);
    }

    // Connects the device wrapper (the exceptions setting stays on).
    ::testing::AssertionResult Connect()
    {
        Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_MEA_DEVICE);
        for (const auto& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                const uint32_t status = device.Connect(entry);
                if (status != 0)
                    return ::testing::AssertionFailure() << "connect: 0x" << std::hex << status;
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << serial << " is not listed in the MEA family";
    }

    vek::emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }
    vek::emulator::mea::MeaAmplifierFunctions& Functions() { return model->Functions(); }

    vek::emulator::kdriver::KernelDriverMachine machine;
    std::string serial;
    std::unique_ptr<vek::emulator::mea::MeaDeviceModel> model;
    Vek::Usb::CMeaUSBDeviceNet device;
};

}  // namespace vek::testing::amp
