// The MEA device of a side (the server harness, or this process's emulated
// machine) through the object API, as the remote acquisition tests use it:
// connected through CVekUsbListNet, every word of each frame in one queue,
// frames read in the channel-data event and checked against the device's
// known stream.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "remote/suite/Sides.h"
#include "TimeScale.h"

namespace Vek::Usb::test {

using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::remote::test::MeaSerial;
using vek::remote::test::Side;

// Waits in real time (the library's threads and another process do the work).
template <class F>
inline bool WaitUntil(F condition, std::chrono::milliseconds bound = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(bound);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the events brought, filled on library threads.
struct Received {
    std::mutex mutex;
    std::vector<int16_t> words;  // whole frames, every word of the frame
    std::vector<std::pair<std::string, int32_t>> errors;
    size_t Frames(size_t frameWords)
    {
        std::lock_guard lock(mutex);
        return words.size() / frameWords;
    }
    std::vector<std::pair<std::string, int32_t>> Errors()
    {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// The frames of a run, checked against the device's known stream: every
// sample, and the trailer's counter running on from 0 without a gap.
inline void CheckFrames(const std::vector<int16_t>& words, const MeaLayout& layout)
{
    const size_t frameWords = layout.analog + layout.digital + layout.trailerWords;
    const size_t frames = words.size() / frameWords;
    ASSERT_EQ(words.size() % frameWords, 0u);
    for (size_t n = 0; n < frames; ++n) {
        const int16_t* f = words.data() + n * frameWords;
        for (uint32_t ch = 0; ch < layout.analog; ++ch)
            ASSERT_EQ(uint16_t(f[ch]), MeaDeviceModel::Sample(ch, n)) << "frame " << n << " channel " << ch;
        const uint16_t* t = reinterpret_cast<const uint16_t*>(f + layout.analog + layout.digital);
        ASSERT_EQ(t[0], 0xFEEF) << "frame " << n;
        if (layout.trailerWords == 2) {
            ASSERT_EQ(t[1], uint16_t(n)) << "frame " << n;
        } else {
            ASSERT_EQ((uint32_t(t[1]) << 16) | t[2], uint32_t(n)) << "frame " << n;
            ASSERT_EQ(t[3], 0x0110) << "frame " << n;
        }
    }
}

// One device of a side, connected through the object API.
class Mea {
public:
    explicit Mea(Side& side) : m_side(side) {}

    // Connects the device with a channel-data handler that reads every frame
    // and an error handler; false when it is not listed.
    bool Connect()
    {
        device = std::make_unique<CMeaUSBDeviceNet>(
            [this](CVekUsbDacqNet* dacq, int32_t block, int32_t frames) {
                if (onData && !onData(dacq, block, frames))
                    return;  // this time the handler reads nothing
                int32_t got = 0;
                const auto data = dacq->ChannelBlock().ReadFramesI16(block, 0, frames, got);
                std::lock_guard lock(received.mutex);
                received.words.insert(received.words.end(), data.begin(), data.end());
            },
            [this](const std::string& text, int32_t code) {
                {
                    std::lock_guard lock(received.mutex);
                    received.errors.emplace_back(text, code);
                }
                if (onError)
                    onError(text, code);
            });
        const auto list = m_side.Provider()
                              ? std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY, m_side.Provider())
                              : std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY);
        for (const CVekUsbListEntryNet& entry : list->GetUsbListEntries())
            if (entry.SerialNumber() == MeaSerial()) {
                if (device->Connect(entry) != 0)
                    return false;
                if (device->GetConfiguration() == 0)
                    device->SetConfiguration(0);
                return true;
            }
        return false;
    }
    // One queue of every word of the frame, with the trailer check.
    void Layout(const MeaLayout& layout, int32_t queueFrames = 200000, int32_t threshold = 64)
    {
        m_side.Ask("mea layout " + std::to_string(layout.analog) + " " + std::to_string(layout.digital) + " " +
                       std::to_string(layout.trailerWords) + " " + std::to_string(layout.samplerate),
                   "ok");
        frameWords = layout.analog + layout.digital + layout.trailerWords;
        auto& block = device->ChannelBlock();
        block.Init(int32_t(frameWords));
        handle = block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, int32_t(frameWords), queueFrames,
                                            threshold, SampleSizeNet::SampleSize16Unsigned,
                                            SampleDstSizeNet::SampleDstSize16, 0, 0);
        block.SetCheckChecksum(int32_t(layout.trailerWords), 0);
    }
    uint64_t FramesSent()
    {
        const std::string line = m_side.Ask("mea frames", "frames ");
        return line.rfind("frames ", 0) == 0 ? std::stoull(line.substr(7)) : 0;
    }

    std::unique_ptr<CMeaUSBDeviceNet> device;
    Received received;
    size_t frameWords = 0;
    int32_t handle = -1;
    // Called first in the channel-data handler; false: the handler reads nothing.
    std::function<bool(CVekUsbDacqNet*, int32_t, int32_t)> onData;
    std::function<void(const std::string&, int32_t)> onError;

private:
    Side& m_side;
};

}  // namespace Vek::Usb::test
