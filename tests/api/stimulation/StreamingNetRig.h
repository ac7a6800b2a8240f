// Streaming generators reached the way a caller reaches them: an emulated
// streaming generator on a machine of its own (full or high speed, its IN
// report form), a CTavricStreamingNet connected to it, sample ramps per
// channel and a recorder of the data events that refills the queues.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricStreamingNet.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/stimgen/StreamingModel.h"
#include "emulator/stimgen/StreamingScenario.h"

namespace Vek::Usb::testing {

using vek::emulator::isoch::Pacing;
using vek::emulator::kdriver::PortSpeed;
using vek::emulator::stimgen::StimGenParams;
using vek::emulator::stimgen::StreamingScenario;

// A generator of the product with this IN report size, at this speed.
inline StimGenParams StreamingParams(const std::string& stem, uint16_t inPacket = 80, bool highSpeed = true)
{
    StimGenParams params;
    params.productId = 0xC240;
    params.serialNumber = vek::testing::UniqueSerial(stem);
    params.isochInPacket = inPacket;
    params.isochInInterval = 1;
    params.isochOutPacket = highSpeed ? 1024 : 1023;
    return params;
}

// A new CTavricStreamingNet (or the given one) connected to the device with
// this serial number; null when there is none or the connect fails.
inline std::unique_ptr<CTavricStreamingNet> ConnectStreaming(const std::string& serial, uint32_t ring = 8192,
                                                             std::unique_ptr<CTavricStreamingNet> device = nullptr)
{
    if (!device)
        device = std::make_unique<CTavricStreamingNet>(ring);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial && device->Connect(entry) == 0)
            return device;
    return nullptr;
}

// Sample i of channel c's ramp (distinct per channel, both signs, the
// extremes included).
inline int16_t Ramp(uint32_t channel, uint64_t i)
{
    return int16_t(uint16_t((i * (97 + 64 * channel) + 1000 * channel) & 0xFFFF));
}
// Sync output k's pattern.
inline uint16_t SyncPattern(uint32_t output, uint64_t i) { return uint16_t(((i / (3 + output)) & 1) | 0x10); }

// What the device plays of a sample at full speed: the 13-bit
// sign-magnitude value, magnitude clamped.
inline int16_t FullSpeedPlayed(int16_t s)
{
    const int32_t m = std::min<int32_t>(std::abs(int32_t(s)) >> 3, 0xFFF);
    return int16_t(s < 0 ? -(m << 3) : (m << 3));
}

// Feeds a streaming device's queues with the ramps: Fill() before the start,
// then the data event's handler tops up the queues of the trigger it names
// (on the callback thread, the queues' one writer while the loop runs).
class Feeder {
public:
    explicit Feeder(CTavricStreamingNet& device) : m_device(device) {}

    // Channels and sync outputs to feed (bit n).
    void Feed(uint32_t channels, uint32_t syncs)
    {
        m_channels = channels;
        m_syncs = syncs;
    }
    // Tops up every fed queue.
    void Fill()
    {
        for (uint32_t c = 0; c < 8; ++c) {
            if ((m_channels >> c) & 1)
                TopUpData(c);
            if ((m_syncs >> c) & 1)
                TopUpSync(c);
        }
    }
    // The data event's handler: remembers the trigger and tops up its queues
    // (owners as the device's maps give them: the highest trigger).
    OnTavricDataHandler Handler(std::vector<uint32_t> channelmap, std::vector<uint32_t> syncmap)
    {
        return [this, channelmap, syncmap](uint32_t trigger) {
            {
                std::lock_guard lock(m_mutex);
                m_triggers.insert(trigger);
                ++m_events;
            }
            if (m_frozen.load())
                return;
            for (uint32_t c = 0; c < 8; ++c) {
                if (Owner(channelmap, c) == int(trigger) && ((m_channels >> c) & 1))
                    TopUpData(c);
                if (Owner(syncmap, c) == int(trigger) && ((m_syncs >> c) & 1))
                    TopUpSync(c);
            }
        };
    }
    // Stops topping up (the handler still counts).
    void Freeze(bool on) { m_frozen = on; }
    std::set<uint32_t> Triggers() const
    {
        std::lock_guard lock(m_mutex);
        return m_triggers;
    }
    uint64_t Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    uint64_t Sent(uint32_t channel) const { return m_sent[channel].load(); }

    static int Owner(const std::vector<uint32_t>& maps, uint32_t bit)
    {
        int owner = -1;
        for (size_t t = 0; t < maps.size() && t < 8; ++t)
            if ((maps[t] >> bit) & 1)
                owner = int(t);
        return owner;
    }

private:
    void TopUpData(uint32_t c)
    {
        const uint32_t space = m_device.GetDataQueueSpace(c);
        std::vector<int16_t> s(space);
        const uint64_t first = m_sent[c].load();
        for (uint32_t i = 0; i < space; ++i)
            s[i] = Ramp(c, first + i);
        m_sent[c] += m_device.EnqueueData(c, s) / 2;
    }
    void TopUpSync(uint32_t k)
    {
        const uint32_t space = m_device.GetSyncoutQueueSpace(k);
        std::vector<uint16_t> s(space);
        const uint64_t first = m_syncSent[k].load();
        for (uint32_t i = 0; i < space; ++i)
            s[i] = SyncPattern(k, first + i);
        m_syncSent[k] += m_device.EnqueueSyncout(k, s) / 2;
    }

    CTavricStreamingNet& m_device;
    uint32_t m_channels = 0, m_syncs = 0;
    std::atomic<uint64_t> m_sent[8] = {};
    std::atomic<uint64_t> m_syncSent[8] = {};
    std::atomic<bool> m_frozen{false};
    mutable std::mutex m_mutex;
    std::set<uint32_t> m_triggers;
    uint64_t m_events = 0;
};

}  // namespace Vek::Usb::testing
