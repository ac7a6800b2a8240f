// Lost frames and errors: what a program sees when the stream breaks and
// when a call fails.
//
// Acquires from the emulated MEA amplifier with the frame trailer check on
// and an ErrorEvent handler (on the library's error thread) that names each
// message by its code. After half a second the emulated bus fails a few
// packets (Emulator::Machine::InjectPacketErrors), as a loose cable or an
// overloaded hub would: their frames never reach the host. The program then
// prints the messages by code, the lost-frame count the trailer counters
// gave (GetLostFrames) and how frames received and lost add up to the frames
// the device sent. Last it shows the two ways a failed call reports: a
// CUsbExceptionNet with exceptions on, the status of the last command with
// exceptions off.
//
//   vekusb_errors [--packets N]      (failed packets, 1..200, default 16)
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

// The name of a message code (ErrorEvent's code; Error_Callback_ErrorQueue_Full
// is added to the code of the message that follows dropped ones).
std::string CodeName(int32_t code)
{
    std::string name;
    switch (code & 0xFF) {
    case 0: name = "trailer misplaced or missing"; break;
    case CVekUsbDacqNet::Error_Callback_Packet_Error & 0xFF: name = "packet error"; break;
    case CVekUsbDacqNet::Error_Callback_RingQueue_Full & 0xFF: name = "ring queue full"; break;
    case CVekUsbDacqNet::Error_Callback_Frames_Lost & 0xFF: name = "frames lost"; break;
    case CVekUsbDacqNet::Error_Callback_Data_lost & 0xFF: name = "data lost"; break;
    default: name = "code " + std::to_string(code & 0xFF); break;
    }
    if (code & CVekUsbDacqNet::Error_Callback_Aquisition_Stopped)
        name = "acquisition stopped";
    if (code & CVekUsbDacqNet::Error_Callback_ErrorQueue_Full)
        name += " (after dropped messages)";
    return name;
}

struct Messages {
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::string firstOfEach;
};

}  // namespace

int main(int argc, char** argv)
{
    long packets = 16;
    if (argc == 3 && std::string(argv[1]) == "--packets") {
        char* end = nullptr;
        packets = std::strtol(argv[2], &end, 10);
        if (*end || packets < 1 || packets > 200)
            packets = 0;
    } else if (argc != 1) {
        packets = 0;
    }
    if (packets == 0) {
        std::fprintf(stderr, "usage: %s [--packets 1..200]\n", argv[0]);
        return 2;
    }

    Emulator::DefaultScenario emulated;
    const std::string serial = Emulator::DefaultScenario::kMeaSerialNumber;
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
        device.EnableChecksum(true, 0);  // the frame trailer: 0xFEEF and the frame counter
        int32_t analog = 0, digital = 0, trailer = 0, timestamps = 0, words = 0;
        device.GetChannelLayout(analog, digital, trailer, timestamps, words, 0);
        auto& block = device.ChannelBlock();
        block.Init(words);
        block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, analog, rate, rate / 20,
                                   SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
        block.SetCheckChecksum(trailer, timestamps);  // the host checks every frame's counter

        uint64_t received = 0;  // only the buffer thread touches it until the stop
        device.AddChannelDataHandler([&received](CVekUsbDacqNet* dacq, int32_t handle, int32_t available) {
            int32_t read = 0;
            dacq->ChannelBlock().ReadFramesUI16(handle, 0, available, read);
            received += uint64_t(read);
        });
        Messages messages;
        device.AddErrorHandler([&messages](const std::string& text, int32_t code) {
            std::lock_guard lock(messages.mutex);
            const std::string name = CodeName(code);
            if (messages.counts[name]++ == 0)
                messages.firstOfEach += "  first " + name + ": " + text + "\n";
        });

        std::printf("Acquiring 1.5 s at %d Hz with the trailer check; %ld packets fail after 0.5 s ...\n", rate,
                    packets);
        device.StartDacq();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        emulated.InjectPacketErrors(serial, 50, uint32_t(packets));  // 50 ms of stream ahead
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        device.StopDacq();

        const uint64_t sent = emulated.FramesSent(serial);
        const uint64_t lost = device.GetLostFrames();
        std::printf("\nmessages by code:\n");
        {
            std::lock_guard lock(messages.mutex);
            for (const auto& [name, count] : messages.counts)
                std::printf("  %-32s %d\n", name.c_str(), count);
            std::printf("%s", messages.firstOfEach.c_str());
        }
        std::printf("\nframes sent %" PRIu64 ", received %" PRIu64 ", lost %" PRIu64
                    " (the trailer counters' count, GetLostFrames)\n",
                    sent, received, lost);
        // A stop in the middle of a frame cuts it: the device began it, the
        // host never gets it whole.
        const uint64_t accounted = received + lost;
        if (accounted == sent || accounted + 1 == sent)
            std::printf("received + lost accounts for every frame sent%s\n",
                        accounted == sent ? "" : " (but the one the stop cut)");
        else
            std::printf("received + lost (%" PRIu64 ") does not account for the frames sent\n", accounted);
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "acquisition failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }

    // A call the device refuses: 12345 Hz is none of its rates.
    std::printf("\nSetSamplerate(12345) with exceptions on:\n");
    try {
        device.SetSamplerate(12345, 1, 0);
        std::printf("  accepted?\n");
    } catch (const CUsbExceptionNet& e) {
        std::printf("  threw CUsbExceptionNet 0x%08X \"%s\"\n", e.Status(), e.what());
    }
    std::printf("SetSamplerate(12345) with exceptions off:\n");
    device.EnableExceptions(false);
    device.SetSamplerate(12345, 1, 0);
    const uint32_t status = device.GetStatusOfLastCommand();
    std::printf("  returned; GetStatusOfLastCommand 0x%08X \"%s\"\n", status, CVekUsbNet::GetErrorText(status).c_str());
    std::printf("  the rate stays %d Hz\n", device.GetSamplerate(0));
    device.Disconnect();
    return 0;
}
