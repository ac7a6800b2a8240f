/*
 * Answers the frame reads' queries about a channel block by calling the VekUsb_dacq functions on
 * one DacqContext. Both channel queries take their number from FirstRun, and a failed run lookup
 * or read comes back as 0, so callers see an empty queue instead of an error code.
 */
#include "api/acquisition/FrameReadsNet.h"

namespace Vek::Usb {

namespace {

struct Run {
    uint32_t total = 0;
    uint32_t byteOffset = 0;
    uint32_t firstChannel = 0;
    uint32_t channels = 0;
};

Run FirstRun(DacqContext* context, int32_t handle, int32_t queue)
{
    Run run;
    // The sign test precedes the cast, since queue -1 would become index 4294967295.
    if (queue < 0 || VekUsb_dacq_GetChannel(context, handle, uint32_t(queue), 0, &run.total, &run.byteOffset,
                                            &run.firstChannel, &run.channels) != 0) {
        return {};
    }
    return run;
}

}  // namespace

uint32_t DacqContextReader::TotalChannels(int32_t handle, int32_t queue)
{
    return FirstRun(m_context, handle, queue).total;
}

uint32_t DacqContextReader::FirstChannel(int32_t handle, int32_t queue)
{
    return FirstRun(m_context, handle, queue).firstChannel;
}

int32_t DacqContextReader::AvailFrames(int32_t handle, int32_t queue)
{
    const int32_t n = VekUsb_dacq_AvailFrames(m_context, handle, queue);
    // Unfiltered, 0x7FFFFFFF would let FramesToRead grant the caller's whole request.
    return n == 0x7FFFFFFF || n < 0 ? 0 : n;
}

int32_t DacqContextReader::NumberOfQueues(int32_t handle)
{
    return int32_t(VekUsb_dacq_GetNumberOfQueues(m_context, handle));
}

int32_t DacqContextReader::Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames)
{
    uint32_t read = 0;
    if (frames <= 0 || VekUsb_dacq_ReadFrames(m_context, handle, queue, static_cast<uint8_t*>(buffer), sampleBytes,
                                              uint32_t(frames), &read) != 0) {
        return 0;
    }
    return int32_t(read);
}

}  // namespace Vek::Usb
