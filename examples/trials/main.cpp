// Repeated trials: one device object, several recordings in a row, as an
// experiment of stimulus trials would run them. Each trial starts the
// acquisition (StartDacq: empty queues, frame counter from 0), records for
// a fixed time with a ChannelDataEvent handler, stops it (StopDacq: the last
// frames are in when it returns) and prints the trial's frames received
// against the frames the device began to send (Emulator::Machine::FramesSent)
// and the frames its duration should hold, and the frames lost. A trial is
// complete when every frame sent was received (but one the stop cut). A pause between trials, as between
// stimuli.
//
//   vekusb_trials [--trials N] [--ms T] [--pause-ms P]
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

struct Options {
    long trials = 5;
    long ms = 400;
    long pauseMs = 100;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        char* end = nullptr;
        const long v = std::strtol(argv[i + 1], &end, 10);
        if (*end)
            return false;
        if (!std::strcmp(argv[i], "--trials") && v >= 1 && v <= 1000)
            o.trials = v;
        else if (!std::strcmp(argv[i], "--ms") && v >= 100 && v <= 600000)
            o.ms = v;
        else if (!std::strcmp(argv[i], "--pause-ms") && v >= 0 && v <= 60000)
            o.pauseMs = v;
        else
            return false;
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--trials 1..1000] [--ms 100..600000] [--pause-ms 0..60000]\n", argv[0]);
        return 2;
    }

    Emulator::DefaultScenario emulated;
    CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
    CMeaUSBDeviceNet device;
    device.EnableExceptions(true);
    try {
        if (list.Count() == 0 || device.Connect(list.GetUsbListEntry(0)) != 0) {
            std::fprintf(stderr, "no MEA device\n");
            return 1;
        }
        const int32_t rate = 25000;
        device.SetSamplerate(rate, 1, 0);
        device.EnableChecksum(true, 0);
        int32_t analog = 0, digital = 0, trailer = 0, timestamps = 0, words = 0;
        device.GetChannelLayout(analog, digital, trailer, timestamps, words, 0);
        // The layout is made once; every trial starts with empty queues.
        auto& block = device.ChannelBlock();
        block.Init(words);
        block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, analog, rate, rate / 50,
                                   SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
        block.SetCheckChecksum(trailer, timestamps);
        std::atomic<uint64_t> frames{0};
        device.AddChannelDataHandler([&frames](CVekUsbDacqNet* dacq, int32_t handle, int32_t available) {
            int32_t read = 0;
            dacq->ChannelBlock().ReadFramesI16(handle, 0, available, read);
            frames += uint64_t(read);
        });

        std::printf("%ld trials of %ld ms at %d Hz, %ld ms apart, on one device object\n", o.trials, o.ms, rate,
                    o.pauseMs);
        const uint64_t expected = uint64_t(rate) * uint64_t(o.ms) / 1000;
        long within = 0;
        for (long t = 1; t <= o.trials; ++t) {
            frames = 0;
            device.StartDacq();
            std::this_thread::sleep_for(std::chrono::milliseconds(o.ms));
            device.StopDacq();
            // The device stops at StopDacq's command; the frames still in
            // flight arrive before StopDacq returns.
            const uint64_t got = frames.load();
            const uint64_t sent = emulated.FramesSent(Emulator::DefaultScenario::kMeaSerialNumber);
            const uint64_t lost = device.GetLostFrames();
            // A stop in the middle of a frame cuts it: the device began it,
            // the host never gets it whole.
            const bool ok = got > 0 && (got == sent || got + 1 == sent) && lost == 0;
            within += ok ? 1 : 0;
            std::printf("trial %ld: %" PRIu64 " frames of %" PRIu64 " sent (%ld ms hold about %" PRIu64
                        "), lost %" PRIu64 "%s\n",
                        t, got, sent, o.ms, expected, lost, ok ? "" : "  <-- incomplete");
            std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
        }
        std::printf("%ld of %ld trials complete (every frame sent received)\n", within, o.trials);
        device.Disconnect();
        return within == o.trials ? 0 : 1;
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "device call failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }
}
