// The main example: acquisition from an emulated MEA amplifier.
//
// Plugs the default emulated scenario (one MEA device of 256 channels at
// 25 kHz with frame trailers), lists the devices, connects the MEA device,
// configures it, acquires with a channel-data callback and prints frames
// received against frames expected, lost frames, and for a few channels the
// minimum, maximum and mean in microvolts.
//
//   vekusb_example [--seconds N] [--channels N]
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/DacqContext.h"
#include "acquisition/mea/MeaCommands.h"
#include "acquisition/usb/DacqUsbHal.h"
#include "core/ErrorText.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"

namespace {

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
        } else if (arg == "--channels" && i + 1 < argc && ParseCount(argv[i + 1], 1, 1024, &v)) {
            o.channels = static_cast<uint32_t>(v);
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds 1..3600] [--channels 1..1024]\n", argv[0]);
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

struct Acquisition {
    DacqContext* ctx = nullptr;
    int32_t handle = -1;
    uint32_t channels = 0;
    uint32_t zero = 32768;
    double microVoltPerStep = 0;
    std::vector<uint32_t> watched;
    std::vector<Stats> stats;
    std::vector<uint16_t> buffer;
    std::atomic<uint64_t> frames{0};
    std::mutex mutex;
    uint64_t lostFrames = 0;
    std::vector<std::string> messages;
};

void OnChannelData(void* user, int32_t handle, int32_t available, int32_t)
{
    auto* a = static_cast<Acquisition*>(user);
    const uint32_t want = static_cast<uint32_t>(std::max(available, 0));
    if (a->buffer.size() < size_t(want) * a->channels)
        return;
    uint32_t read = 0;
    if (VekUsb_dacq_ReadFrames(a->ctx, handle, 0, reinterpret_cast<uint8_t*>(a->buffer.data()), 2, want, &read) != 0)
        return;
    for (size_t w = 0; w < a->watched.size(); ++w) {
        Stats& s = a->stats[w];
        for (uint32_t f = 0; f < read; ++f) {
            const int64_t v = int64_t(a->buffer[size_t(f) * a->channels + a->watched[w]]) - a->zero;
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
            s.sum += v;
        }
        s.n += read;
    }
    a->frames += read;
}

void OnError(void* user, const char* text, uint32_t code)
{
    auto* a = static_cast<Acquisition*>(user);
    std::lock_guard lock(a->mutex);
    if (const char* lost = std::strstr(text, "Lost: "); code == kDacqCode_FramesLost && lost)
        a->lostFrames += std::strtoull(lost + 6, nullptr, 10);
    if (a->messages.size() < 10)
        a->messages.push_back(std::to_string(code) + ": " + text);
}

int Fail(const char* what, uint32_t status)
{
    std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, status, vek::core::GetErrorText(status).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace vek;
    Options options;
    if (!Parse(argc, argv, options))
        return 2;

    emulator::mea::MeaLayout layout;
    layout.analog = options.channels;
    emulator::mea::MeaScenario scenario(layout);
    VekUsb_dacq_InstallUsbHal();

    std::printf("Devices of the kernel driver:\n");
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[512];
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        std::printf("  %s\n", name);
        if (!device) {
            const uint32_t s = VekUsb_hal_OpenDevice(info, &device, 1);
            if (s != 0)
                std::fprintf(stderr, "  cannot open: 0x%08X\n", s);
        }
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!device)
        return Fail("finding the MEA device", Status_DeviceNotFound);
    if (const uint32_t s = VekUsb_hal_SetConfiguration(device, 0))
        return Fail("configuring the device", s);

    // Configure: 25 kHz, unsigned 16-bit data, the first voltage range, trailers on.
    const uint32_t rate = 25000;
    uint32_t s = Mea_SetSamplerate(device, rate, 0, 0);
    if (s == 0)
        s = Mea_SetDataMode(device, 0, 0);
    if (s == 0)
        s = Mea_SetVoltageRangeByIndex(device, 0, 0);
    if (s == 0)
        s = Mea_EnableChecksum(device, true, 0);
    uint32_t analog = 0, words = 0, trailer = 0;
    if (s == 0)
        s = Mea_GetNumberOfAnalogChannels(device, 0, &analog);
    if (s == 0)
        s = Mea_GetNumberOfChannelsInBlock(device, 0, &words);
    if (s == 0)
        s = Mea_GetNumberOfChecksumChannels(device, 0, &trailer);
    int32_t range = 0;
    if (s == 0)
        s = Mea_GetVoltageRangeInMicroVolt(device, 0, &range);
    if (s != 0)
        return Fail("configuring the acquisition", s);
    int32_t actual = 0;
    Mea_GetSamplerate(device, 0, &actual);
    std::printf("\nMEA device: %u analog channels, %u words per frame, %u trailer words, %d Hz, range +-%d uV\n",
                analog, words, trailer, actual, range);

    Acquisition a;
    a.ctx = VekUsb_dacq_Create();
    a.channels = analog;
    a.microVoltPerStep = 2.0 * range / 65536.0;
    a.watched = {0, 1, analog / 2, analog - 1};
    a.watched.erase(std::unique(a.watched.begin(), a.watched.end()), a.watched.end());
    a.stats.resize(a.watched.size());
    const uint32_t queueFrames = rate;  // one second
    a.buffer.resize(size_t(queueFrames) * analog);
    s = VekUsb_dacq_Init(a.ctx, static_cast<int32_t>(words));
    if (s == 0)
        s = VekUsb_dacq_AddBlock(a.ctx, &a.handle, queueFrames, rate / 10, 2, 2);
    if (s == 0)
        s = VekUsb_dacq_AddChannel(a.ctx, a.handle, 0, 0, 0, analog);
    if (s == 0)
        s = VekUsb_dacq_UpdateQueueSize(a.ctx, a.handle);
    if (s == 0)
        s = VekUsb_dacq_SetCheckChecksum(a.ctx, trailer, 0);
    if (s != 0)
        return Fail("laying out the channel block", s);
    VekUsb_dacq_SetCallbacks(a.ctx, &a, OnChannelData, nullptr, OnError);

    std::printf("Acquiring for %d s ...\n", options.seconds);
    s = VekUsb_dacq_StartLoop(device, a.ctx, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, -1, 0);
    if (s != 0)
        return Fail("starting the loop", s);
    const platform::Millis started = platform::NowMs();
    s = VekUsb_SendStart(device, 1, false, 0);
    if (s != 0)
        std::fprintf(stderr, "start command failed: 0x%08X\n", s);
    platform::SleepMs(platform::Millis(options.seconds) * 1000);
    VekUsb_SendStop(device, 1, false, 0, 0);
    const platform::Millis elapsed = platform::NowMs() - started;
    platform::SleepMs(200);
    VekUsb_dacq_StopLoop(device, a.ctx);

    const uint64_t expected = uint64_t(rate) * uint64_t(elapsed) / 1000;
    std::printf("\nframes received %" PRIu64 ", expected about %" PRIu64 " (%.1f %%), lost %" PRIu64 "\n",
                a.frames.load(), expected, expected ? 100.0 * double(a.frames.load()) / double(expected) : 0.0,
                a.lostFrames);
    std::printf("%8s %12s %12s %12s\n", "channel", "min uV", "max uV", "mean uV");
    for (size_t w = 0; w < a.watched.size(); ++w) {
        const Stats& st = a.stats[w];
        if (st.n == 0) {
            std::printf("%8u %12s %12s %12s\n", a.watched[w], "-", "-", "-");
            continue;
        }
        std::printf("%8u %12.1f %12.1f %12.1f\n", a.watched[w], double(st.min) * a.microVoltPerStep,
                    double(st.max) * a.microVoltPerStep, double(st.sum) / double(st.n) * a.microVoltPerStep);
    }
    for (const auto& m : a.messages)
        std::printf("message %s\n", m.c_str());
    VekUsb_dacq_Destroy(a.ctx);
    VekUsb_hal_CloseDevice(&device);
    VekUsb_dacq_SetHalOps(nullptr);
    return 0;
}
