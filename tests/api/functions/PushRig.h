// The rig of the pushed-state function tests (signal collector, multiwell):
// one emulated MEA amplifier with the signal collector unit and/or the
// multiwell clamps on a machine of its own and a virtual clock, connected
// through a device wrapper of the test's choice; a recorder of what event
// handlers saw and on which thread; the library's trace lines. The request
// expectations are the amplifier tests' (AmplifierRig.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/functions/AmplifierRig.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/MultiwellModel.h"
#include "emulator/mea/SignalCollectorModel.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"

// Its own namespace: the other amplifier tests of the same executable have
// helpers of the same names.
namespace vek::testing::amppush {

using amp::Expected;
using amp::In;
using amp::Out;
using amp::RequestWatch;
using amp::Sent;
using amp::Stalled;
using amp::Thrown;
using emulator::Direction;
using emulator::Handshake;
using emulator::LoggedRequest;

// What handlers saw, as text lines, with the thread each ran on.
class Seen {
public:
    void Add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    size_t Size() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }
    // Real time: the rig's clock stands still unless a test moves it.
    bool WaitFor(size_t n, int timeoutMs = 5000) const
    {
        return RealWaitUntil([&] { return Size() >= n; }, timeoutMs);
    }
    size_t Count(const std::string& line) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::thread::id> m_threads;
};

// The library's trace lines while it lives.
class TraceLines {
public:
    TraceLines()
    {
        platform::SetDebugCapture([this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~TraceLines() { platform::SetDebugCapture({}); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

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

// Moves the virtual clock on by 1 ms every 0.1 ms of real time while not
// held, so that the library's bounded waits (a poll loop's 10 ms periods,
// its stop) run; a test that steps time itself holds it.
class ClockPump {
public:
    explicit ClockPump(platform::TestClock& clock) : m_clock(clock), m_thread([this] { Run(); }) {}
    ~ClockPump()
    {
        m_stop = true;
        m_thread.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

    // Held: virtual time moves only by the test's Advance (or auto-advancing sleeps).
    void Hold(bool held) { m_held = held; }

private:
    void Run()
    {
        while (!m_stop) {
            if (!m_held)
                m_clock.Advance(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    platform::TestClock& m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::thread m_thread;
};

// Which emulated parts the amplifier carries.
struct RigParts {
    bool collector = true;
    bool multiwell = false;
    uint16_t slots = 4;          // headstage slots of the signal collector
    uint16_t clamps = 4;         // plate clamps
    platform::Millis travelMs = 1000;  // a clamp's travel time
};

// One emulated amplifier with the parts, connected through a Device wrapper;
// the library clock is virtual for the rig's life (auto-advancing sleeps,
// moved on by the pump unless a test holds it).
template <class Device>
class PushRig {
public:
    explicit PushRig(RigParts parts = {})
        : serial(UniqueSerial("KYU")),
          model(std::make_unique<emulator::mea::MeaDeviceModel>(serial, emulator::mea::MeaLayout{16, 1, 2, 25000},
                                                                emulator::isoch::Pacing::Stepped))
    {
        if (parts.collector)
            collector = std::make_unique<emulator::mea::SignalCollectorModel>(*model, parts.slots);
        if (parts.multiwell)
            multiwell = std::make_unique<emulator::mea::MultiwellModel>(*model, parts.clamps, parts.travelMs);
        model->Plug(machine);
    }

    // The device's entry in the MEA amplifier family.
    ::testing::AssertionResult Entry(Vek::Usb::CVekUsbListEntryNet& out)
    {
        Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_MEA_DEVICE);
        for (const auto& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == serial) {
                out = entry;
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << serial << " is not listed in the MEA family";
    }
    ::testing::AssertionResult Connect(Device& which)
    {
        Vek::Usb::CVekUsbListEntryNet entry;
        auto listed = Entry(entry);
        if (!listed)
            return listed;
        const uint32_t status = which.Connect(entry);
        if (status != 0)
            return ::testing::AssertionFailure() << "connect: 0x" << std::hex << status;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Connect() { return Connect(device); }

    // Whether a status poll reads the endpoint (only the master of the
    // loops sharing the device reads it; the others get its packets through
    // their mailslots).
    bool Reading()
    {
        return RealWaitUntil([&] { return model->Device().PendingReads(0x81) == 1; });
    }

    emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }

    platform::ScopedTestClock clock;  // first made, last gone
    ClockPump pump{*clock};
    emulator::kdriver::KernelDriverMachine machine;
    std::string serial;
    std::unique_ptr<emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<emulator::mea::SignalCollectorModel> collector;
    std::unique_ptr<emulator::mea::MultiwellModel> multiwell;
    Device device;
};

}  // namespace vek::testing::amppush
