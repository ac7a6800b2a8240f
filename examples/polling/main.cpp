// Polling reads: acquisition without events. The program's own thread asks
// the queue how many frames it holds (AvailFrames) every 20 ms and reads
// them all (ReadFramesUI16), as a program with a main loop of its own would;
// no ChannelDataEvent handler, no library thread running user code.
//
// Each frame read is checked against what the emulated MEA amplifier sends,
// the ramp test pattern: the digital word after the analog channels carries
// the frame number (its low 16 bits), and analog channel c of frame n is
// Emulator::MeaRampSample(c, n), a sawtooth around mid-scale that rises by
// c + 1 ADC steps per frame with a period of 64 frames.
//
//   vekusb_polling [--seconds N]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"

using namespace Vek::Usb;

int main(int argc, char** argv)
{
    long seconds = 1;
    if (argc == 3 && std::string(argv[1]) == "--seconds") {
        char* end = nullptr;
        seconds = std::strtol(argv[2], &end, 10);
        if (*end || seconds < 1 || seconds > 3600)
            seconds = 0;
    } else if (argc != 1) {
        seconds = 0;
    }
    if (seconds == 0) {
        std::fprintf(stderr, "usage: %s [--seconds 1..3600]\n", argv[0]);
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
        device.SetDataMode(DataModeEnumNet::Unsigned_16bit, 0);
        int32_t analog = 0, digital = 0, trailer = 0, timestamps = 0, words = 0;
        device.GetChannelLayout(analog, digital, trailer, timestamps, words, 0);
        if (digital < 1) {
            std::fprintf(stderr, "the device sends no digital word\n");
            return 1;
        }
        // One queue of the analog channels and the first digital word (the
        // frame number), half a second deep. The threshold matters only to
        // notifications, which this program does not take.
        const int32_t channels = analog + 1;
        auto& block = device.ChannelBlock();
        block.Init(words);
        const int32_t handle =
            block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, channels, rate / 2, rate / 10,
                                       SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
        std::printf("Polling %d channels and the frame number at %d Hz for %ld s (a read every 20 ms) ...\n",
                    analog, rate, seconds);

        uint64_t frames = 0, polls = 0, mismatches = 0, gaps = 0;
        int32_t largest = 0;
        int64_t next = -1;  // the frame number expected next
        auto check = [&](const std::vector<uint16_t>& data, int32_t read) {
            for (int32_t f = 0; f < read; ++f) {
                const uint16_t* row = &data[size_t(f) * size_t(channels)];
                const uint16_t number = row[analog];
                if (next >= 0 && number != uint16_t(next))
                    ++gaps;
                for (int32_t c = 0; c < analog; ++c)
                    if (row[c] != Emulator::MeaRampSample(uint32_t(c), number))
                        ++mismatches;
                next = int64_t(number) + 1;
            }
            frames += uint64_t(read);
            largest = std::max(largest, read);
        };

        device.StartDacq();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int32_t available = block.AvailFrames(handle, 0);
            int32_t read = 0;
            const std::vector<uint16_t> data = block.ReadFramesUI16(handle, 0, available, read);
            check(data, read);
            ++polls;
        }
        device.StopDacq();
        // What arrived between the last poll and the stop.
        int32_t read = 0;
        const std::vector<uint16_t> rest = block.ReadFramesUI16(handle, 0, block.AvailFrames(handle, 0), read);
        check(rest, read);

        std::printf("\nframes read %" PRIu64 " in %" PRIu64 " polls (at most %d at once), expected about %ld\n",
                    frames, polls, largest, rate * seconds);
        std::printf("frame number gaps %" PRIu64 ", samples off the ramp test pattern %" PRIu64 "\n", gaps,
                    mismatches);
        if (frames > 0 && gaps == 0 && mismatches == 0)
            std::printf("every frame matches the ramp test pattern, in order\n");
        device.Disconnect();
        return frames > 0 && gaps == 0 && mismatches == 0 ? 0 : 1;
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "device call failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }
}
