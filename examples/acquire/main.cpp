// The main example: acquisition from an emulated MEA amplifier through the
// object API.
//
// Plugs the default emulated scenario (one MEA device of 256 channels at
// 25 kHz with frame trailers), lists the devices (CVekUsbListNet), connects
// the MEA device (CMeaUSBDeviceNet), configures it, acquires with a
// ChannelDataEvent handler that reads the frames (ReadFramesI16) and prints
// frames received against frames expected, lost frames, and for a few
// channels the minimum, maximum and mean in millivolts.
//
// The emulated device sends a known signal, the ramp test pattern: channel c
// rises by c + 1 ADC steps per frame and falls back every 64 frames (from
// -32 (c + 1) to +31 (c + 1) steps around mid-scale), so its mean is
// -(c + 1) / 2 steps; a step is 125 uV in the +-4096 mV range. Real
// electrodes show their signals instead.
//
//   vekusb_example [--seconds N] [--channels N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

// The most analog channels the emulated device streams at 25 kHz.
constexpr long kMaxChannels = 486;

struct Options {
    int seconds = 2;
    uint32_t channels = 256;
};

bool ParseCount(const char* text, long low, long high, long* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        long v = 0;
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc && ParseCount(argv[i + 1], 1, 3600, &v)) {
            o.seconds = static_cast<int>(v);
            ++i;
        } else if (arg == "--channels" && i + 1 < argc && ParseCount(argv[i + 1], 1, kMaxChannels, &v)) {
            o.channels = static_cast<uint32_t>(v);
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds 1..3600] [--channels 1..%ld]\n", argv[0], kMaxChannels);
            return false;
        }
    }
    return true;
}

struct Stats {
    int64_t min = std::numeric_limits<int64_t>::max();
    int64_t max = std::numeric_limits<int64_t>::min();
    int64_t sum = 0;
    uint64_t n = 0;
};

// What the handlers gather; the channel-data handler runs on the buffer
// thread, the error handler on the error thread.
struct Acquisition {
    uint32_t channels = 0;
    int32_t zero = 32768;
    std::vector<uint32_t> watched;
    std::vector<Stats> stats;
    std::atomic<uint64_t> frames{0};
    std::mutex mutex;
    std::vector<std::string> messages;

    void OnChannelData(CVekUsbDacqNet* dacq, int32_t handle, int32_t available)
    {
        int32_t read = 0;
        // Rows of `channels` samples; unsigned data, so the bits are taken as such.
        const std::vector<int16_t> data = dacq->ChannelBlock().ReadFramesI16(handle, 0, available, read);
        if (read <= 0 || data.size() < size_t(read) * channels)
            return;
        for (size_t w = 0; w < watched.size(); ++w) {
            Stats& s = stats[w];
            for (size_t f = 0; f < size_t(read); ++f) {
                const int64_t v = int64_t(uint16_t(data[f * channels + watched[w]])) - zero;
                s.min = std::min(s.min, v);
                s.max = std::max(s.max, v);
                s.sum += v;
            }
            s.n += uint64_t(read);
        }
        frames += uint64_t(read);
    }

    void OnError(const std::string& text, int32_t code)
    {
        std::lock_guard lock(mutex);
        if (messages.size() < 10)
            messages.push_back(std::to_string(code) + ": " + text);
    }
};

int Fail(const char* what, uint32_t status)
{
    std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, status, CVekUsbNet::GetErrorText(status).c_str());
    return 1;
}

// The first MEA amplifier of the list, after printing them all.
std::optional<CVekUsbListEntryNet> FindDevice()
{
    std::printf("Devices:\n");
    CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
    const std::vector<CVekUsbListEntryNet> entries = list.GetUsbListEntries();
    for (const CVekUsbListEntryNet& entry : entries)
        std::printf("  %s\n", entry.ToString().c_str());
    if (entries.empty())
        return std::nullopt;
    return entries.front();
}

int Run(const Options& options)
{
    const std::optional<CVekUsbListEntryNet> entry = FindDevice();
    if (!entry)
        return Fail("finding the MEA device", CVekUsbNet::Status_DeviceNotFound);

    Acquisition a;
    CMeaUSBDeviceNet device;
    device.EnableExceptions(true);  // failures of the calls below throw CUsbExceptionNet
    // The driver has configured the device: Connect alone readies it.
    if (const uint32_t s = device.Connect(*entry))
        return Fail("connecting the MEA device", s);

    // Configure: 25 kHz, unsigned 16-bit data, the first voltage range, trailers on.
    const int32_t rate = 25000;
    device.SetSamplerate(rate, 1, 0);
    device.SetDataMode(DataModeEnumNet::Unsigned_16bit, 0);
    device.SetVoltageRangeByIndex(0, 0);
    if (const uint32_t s = device.EnableChecksum(true, 0))
        return Fail("enabling the frame trailers", s);
    int32_t analog = 0, digital = 0, trailer = 0, timestamps = 0, words = 0;
    if (const uint32_t s = device.GetChannelLayout(analog, digital, trailer, timestamps, words, 0))
        return Fail("reading the channel layout", s);
    if (analog <= 0 || words < analog) {
        std::fprintf(stderr, "the device reports %d analog channels in frames of %d words\n", analog, words);
        return 1;
    }
    const int32_t range = int32_t(device.GetVoltageRangeInMicroVolt(0));
    std::printf("\nMEA device: %d analog channels, %d words per frame, %d trailer words, %d Hz, range +-%.0f mV\n",
                analog, words, trailer, device.GetSamplerate(0), range / 1000.0);

    const uint32_t channels = uint32_t(analog);
    a.channels = channels;
    // The first two, the middle and the last channel, each once.
    for (const uint32_t channel : {0u, 1u, channels / 2, channels - 1})
        if (channel < channels && std::find(a.watched.begin(), a.watched.end(), channel) == a.watched.end())
            a.watched.push_back(channel);
    std::sort(a.watched.begin(), a.watched.end());
    a.stats.resize(a.watched.size());
    const double milliVoltPerStep = 2.0 * range / 65536.0 / 1000.0;

    // One block of all analog channels at the front of the frame, a queue of
    // one second, notified every 100 ms of data.
    auto& block = device.ChannelBlock();
    block.Init(words);
    block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, analog, rate, rate / 10,
                               SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
    block.SetCheckChecksum(trailer, timestamps);
    device.AddChannelDataHandler(
        [&a](CVekUsbDacqNet* dacq, int32_t handle, int32_t frames) { a.OnChannelData(dacq, handle, frames); });
    device.AddErrorHandler([&a](const std::string& text, int32_t code) { a.OnError(text, code); });

    std::printf("Acquiring for %d s ...\n", options.seconds);
    // Starts the loop, then the device: the data flow from its return on.
    if (const uint32_t s = device.StartDacq())
        return Fail("starting the acquisition", s);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Stops the device, lets the last data in, then stops the loop.
    if (const uint32_t s = device.StopDacq())
        std::fprintf(stderr, "stopping the acquisition failed: 0x%08X\n", s);

    const uint64_t expected = uint64_t(rate) * uint64_t(elapsed) / 1000;
    const uint64_t frames = a.frames.load();
    // The frames the trailer counters showed missing during the run.
    const uint64_t lost = device.GetLostFrames();
    std::printf("\nframes received %" PRIu64 ", expected about %" PRIu64 " (%.1f %%), lost %" PRIu64 "\n", frames,
                expected, expected ? 100.0 * double(frames) / double(expected) : 0.0, lost);
    std::printf("values: the emulated device's ramp test pattern (channel c rises c + 1 steps of %.3f mV per frame,\n"
                "period 64 frames, mean -(c + 1) / 2 steps)\n",
                milliVoltPerStep);
    std::printf("%8s %12s %12s %12s\n", "channel", "min mV", "max mV", "mean mV");
    for (size_t w = 0; w < a.watched.size(); ++w) {
        const Stats& st = a.stats[w];
        if (st.n == 0) {
            std::printf("%8u %12s %12s %12s\n", a.watched[w], "-", "-", "-");
            continue;
        }
        std::printf("%8u %12.3f %12.3f %12.3f\n", a.watched[w], double(st.min) * milliVoltPerStep,
                    double(st.max) * milliVoltPerStep, double(st.sum) / double(st.n) * milliVoltPerStep);
    }
    for (const auto& m : a.messages)
        std::printf("message %s\n", m.c_str());
    device.Disconnect();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options))
        return 2;

    Emulator::MeaSettings settings;
    settings.analogChannels = options.channels;
    const Emulator::DefaultScenario scenario(settings);
    if (scenario.SerialNumbers().empty()) {
        std::fprintf(stderr, "the emulated device cannot stream %u channels\n", options.channels);
        return 1;
    }
    try {
        return Run(options);
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "device call failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }
}
