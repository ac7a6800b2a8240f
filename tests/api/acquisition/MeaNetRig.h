// What the acquisition object API tests share: the emulated MEA scenario, a
// device connected the way a program connects it (listed, then Connect), the
// usual one-block layout, and bounded real-time waits for the library's
// threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "TimeScale.h"

namespace Vek::Usb::rig {

// Waits for what the library's threads do. The bound is real time: under a
// virtual clock a wait of seconds would run out before busy threads ran.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(bound);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The list entry of the emulated device with this serial (none: a default entry).
inline CVekUsbListEntryNet EntryOf(const std::string& serial = "MEA0001")
{
    CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
        if (entry.SerialNumber() == serial) {
            return entry;
        }
    }
    ADD_FAILURE() << serial << " is not listed";
    return CVekUsbListEntryNet();
}

// One queue of all analog channels over frames of analog + digital + trailer
// words, the trailer checked; the handle.
inline int32_t LayoutAllAnalog(CVekUsbDacqNet& device, const vek::emulator::mea::MeaLayout& layout,
                               int32_t queueSize, int32_t threshold)
{
    auto& block = device.ChannelBlock();
    block.Init(int32_t(layout.analog + layout.digital + layout.trailerWords));
    const int32_t handle = block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, int32_t(layout.analog),
                                                      queueSize, threshold, SampleSizeNet::SampleSize16Unsigned,
                                                      SampleDstSizeNet::SampleDstSize16, 0, 0);
    block.SetCheckChecksum(int32_t(layout.trailerWords), 0);
    return handle;
}

}  // namespace Vek::Usb::rig
