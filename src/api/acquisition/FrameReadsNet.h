/// @file
/// Frame reads of the acquisition object API: a channel block's queue read
/// into one flat array (rows of frames, one column per channel in the
/// queue's channel order), into an array of one-frame arrays, or every queue
/// of a block into a dictionary keyed by the queue's first channel number.
///
/// The reads work on a ChannelBlockReader: the few channel-block operations
/// they need (the device's channel block, or a context directly).
///
/// Contract: the consumer's thread of the block (the channel-data event's
/// thread, or the caller's while no notification runs); each read blocks only
/// for the copy out of the ring queues. A request for more frames than the
/// queue holds is cut to what it holds before anything is allocated, so a
/// large count never makes a large array. frames_ret is 0 when nothing was
/// read (a missing handle or queue reads nothing).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "acquisition/DacqContext.h"

namespace Vek::Usb {

/// The channel-block operations the frame reads need.
class ChannelBlockReader {
public:
    virtual ~ChannelBlockReader() = default;
    /// Channels of the queue (0 for a missing handle or queue).
    virtual uint32_t TotalChannels(int32_t handle, int32_t queue) = 0;
    /// The first channel number of the queue's first run.
    virtual uint32_t FirstChannel(int32_t handle, int32_t queue) = 0;
    /// Frames readable in the queue now.
    virtual int32_t AvailFrames(int32_t handle, int32_t queue) = 0;
    /// Queues of the block.
    virtual int32_t NumberOfQueues(int32_t handle) = 0;
    /// Reads up to `frames` frames of `sampleBytes` samples; the frames read.
    virtual int32_t Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames) = 0;
};

/// The reader over an acquisition context's blocks (what a device's channel
/// block works on).
class DacqContextReader : public ChannelBlockReader {
public:
    /// A reader of the context's blocks.
    explicit DacqContextReader(DacqContext* context) : m_context(context) {}
    /// @name ChannelBlockReader
    /// @{
    uint32_t TotalChannels(int32_t handle, int32_t queue) override;
    uint32_t FirstChannel(int32_t handle, int32_t queue) override;
    int32_t AvailFrames(int32_t handle, int32_t queue) override;
    int32_t NumberOfQueues(int32_t handle) override;
    int32_t Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes, int32_t frames) override;
    /// @}

private:
    DacqContext* m_context;
};

namespace detail {

/// Frames the queue can hand out now, at most `frames`.
inline int32_t FramesToRead(ChannelBlockReader& block, int32_t handle, int32_t queue, int32_t frames)
{
    return std::max(0, std::min(frames, block.AvailFrames(handle, queue)));
}

}  // namespace detail

/// Up to `frames` frames of a queue in one array: frames_ret rows of the
/// queue's channels, samples of type T.
template <typename T>
std::vector<T> ReadFrames(ChannelBlockReader& block, int32_t handle, int32_t queue, int32_t frames,
                          int32_t& frames_ret)
{
    frames_ret = 0;
    const uint32_t channels = block.TotalChannels(handle, queue);
    const int32_t wanted = channels == 0 ? 0 : detail::FramesToRead(block, handle, queue, frames);
    std::vector<T> data(size_t(channels) * size_t(wanted));
    const int32_t read =
        data.empty() ? 0 : std::clamp(block.Read(handle, queue, data.data(), sizeof(T), wanted), 0, wanted);
    frames_ret = read;
    data.resize(size_t(channels) * size_t(read));
    return data;
}

/// Up to `frames` frames of a queue, one array per frame.
template <typename T>
std::vector<std::vector<T>> ReadAsFrameArray(ChannelBlockReader& block, int32_t handle, int32_t queue,
                                             int32_t frames, int32_t& frames_ret)
{
    const uint32_t channels = block.TotalChannels(handle, queue);
    const int32_t n = channels == 0 ? 0 : detail::FramesToRead(block, handle, queue, frames);
    frames_ret = n;
    std::vector<std::vector<T>> rows(static_cast<size_t>(n), std::vector<T>(channels));
    for (auto& row : rows) {
        (void)block.Read(handle, queue, row.data(), sizeof(T), 1);
    }
    return rows;
}

/// Up to `frames` frames of every queue of a block, keyed by each queue's
/// first channel; frames_ret is the count of the last queue's read.
template <typename T>
std::map<int32_t, std::vector<T>> ReadFramesDict(ChannelBlockReader& block, int32_t handle, int32_t frames,
                                                 int32_t& frames_ret)
{
    frames_ret = 0;
    std::map<int32_t, std::vector<T>> out;
    const int32_t queues = block.NumberOfQueues(handle);
    for (int32_t q = 0; q < queues; ++q) {
        const auto first = int32_t(block.FirstChannel(handle, q));
        out[first] = ReadFrames<T>(block, handle, q, frames, frames_ret);
    }
    return out;
}

}  // namespace Vek::Usb
