// Download-mode generators reached the way a caller reaches them: a
// CTavricDownloadNet connected to an emulated generator of any family and
// vendor (serials unique per test process, since status polls share names
// between processes), a recorder of its poll events, and the expected
// timeline of a stimulus on each family's player.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricDownloadNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/stimgen/StimulusPlayers.h"
#include "stimulation/StimGenRig.h"
#include "platform/Clock.h"
#include "stimulation/StimMachine.h"

namespace Vek::Usb::testing {

// Virtual time for the download tests: a test clock that a thread of its
// own moves 1 ms per real millisecond (the status polls' waits and stops run
// on it), until a test holds it to move it by hand.
class DrivenClock {
public:
    DrivenClock() : m_clock(false), m_thread([this] { Run(); }) {}
    ~DrivenClock()
    {
        m_stop = true;
        m_thread.join();
    }
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    // Stops the driver thread's steps (true) or lets them go on.
    void Hold(bool on) { m_held = on; }
    void Advance(vek::platform::Millis ms) { m_clock->Advance(ms); }
    vek::platform::Millis Now() const { return vek::platform::NowMs(); }

private:
    void Run()
    {
        while (!m_stop) {
            if (!m_held)
                m_clock->Advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    vek::platform::ScopedTestClock m_clock;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

using vek::emulator::stimgen::PlayedLevel;
using vek::testing::GenSetup;
using vek::testing::StimMachine;

// A CTavricDownloadNet over a new native device, connected to the device
// with this serial number (any vendor); null when there is none. The
// connect's status goes to *status when given.
inline std::unique_ptr<CTavricDownloadNet> ConnectDownload(const std::string& serial,
                                                           std::unique_ptr<CTavricDownloadNet> device = nullptr,
                                                           uint32_t* status = nullptr)
{
    if (!device)
        device = std::make_unique<CTavricDownloadNet>();
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
        if (entry.SerialNumber() != serial)
            continue;
        const uint32_t s = device->Connect(entry);
        if (status)
            *status = s;
        return s == 0 ? std::move(device) : nullptr;
    }
    return nullptr;
}

// One poll event as a handler saw it.
struct PollEventSeen {
    uint32_t status = 0;
    PvgStatusNet record;
    std::vector<int32_t> values;
};

// Collects the events of a poll (the poll thread adds, the test reads).
class PollEvents {
public:
    OnPvgPollStatus Handler()
    {
        return [this](uint32_t status, PvgStatusNet record, std::vector<int32_t> values) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({status, std::move(record), std::move(values)});
        };
    }
    std::vector<PollEventSeen> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    // Waits (real time, bounded) for at least n events.
    bool WaitFor(size_t n, int realMs = 5000) const
    {
        return vek::testing::RealWaitUntil([&] { return Count() >= n; }, realMs);
    }
    // Whether some event shows trigger t in this state.
    bool Saw(uint32_t t, TavricTriggerStatusEnumNet state) const
    {
        for (const PollEventSeen& e : Events())
            if (t < e.record.TiggerStatus.size() && e.record.TiggerStatus[t] == state)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<PollEventSeen> m_events;
};

// A generator of the setup on the machine, with ids of its own.
inline StimMachine::Model& PlugGenerator(StimMachine& machine, const GenSetup& setup, uint16_t vendor,
                                         uint16_t bcdDevice)
{
    StimMachine::Params params;
    params.vendorId = vendor;
    params.productId = setup.product;
    params.bcdDevice = bcdDevice;
    params.serialNumber = setup.serial;
    StimMachine::Model& model = machine.Plug(params);
    vek::testing::Configure(model, setup);
    return model;
}

// ---- expected timelines ----

enum class Code { List, Block, Classic, Segment };

inline void Merge(std::vector<PlayedLevel>& t, int64_t code, uint32_t sync, uint64_t duration)
{
    if (duration == 0)
        return;
    if (!t.empty() && t.back().code == code && t.back().sync == sync)
        t.back().duration += duration;
    else
        t.push_back({code, sync, duration});
}

// The timeline a family's player gives for unrolled points of a voltage
// (list, block, classic) or positive-current (segment) destination, for a
// range of `range` units in `steps` steps and ticks of tickUs (classic:
// durations in us, the amplitude sample first, then whole 20 us samples).
inline std::vector<PlayedLevel> ExpectedTimeline(Code family, const std::vector<int32_t>& amplitude,
                                                 const std::vector<uint64_t>& duration, int64_t range, int64_t steps,
                                                 uint64_t tickUs, int64_t zeroCode = 32768)
{
    std::vector<PlayedLevel> t;
    for (size_t i = 0; i < amplitude.size(); ++i) {
        const int64_t c = std::clamp<int64_t>(amplitude[i], -range, range);
        const int64_t v = c * steps / range;
        switch (family) {
        case Code::List:
            Merge(t, v & 0xFFFF, 0, duration[i] / tickUs);
            break;
        case Code::Block:
            Merge(t, (v + zeroCode) & 0xFFFF, 0, duration[i] / tickUs);
            break;
        case Code::Classic: {
            const uint64_t d = duration[i];
            Merge(t, v, 0, d <= 20 ? 20 : 20 + (d - 20) / 20 * 20);
            break;
        }
        case Code::Segment:
            Merge(t, (int64_t(amplitude[i]) * steps / range) & 0xFFFF, (amplitude[i] != 0 ? 0x4 : 0) | 0x8,
                  duration[i] / tickUs);
            break;
        }
    }
    return t;
}

}  // namespace Vek::Usb::testing
