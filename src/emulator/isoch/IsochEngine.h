// The emulated isochronous engine below the kernel driver's pipe reads: an
// IN endpoint that carries a device's continuous stream. Each read hands the
// engine a transfer buffer of the driver's isochronous layout (14-byte header
// {u16, u32 flags, u32 error count, u32 packets n}, n records {u32 offset,
// u32 length, u32 status}, then the data); the engine checks the layout,
// fills every packet with the next bytes of the stream (at most the packet
// size of one service interval, or what the record asks for when less, or
// what the source has),
// writes each packet's length and status and the error count, and completes
// the read with the whole buffer through the read's event. It works in the
// read's buffer itself (direct I/O through the device-file seam): nothing of
// the buffer is copied on the way in or out.
//
// Pacing:
// - Paced: one packet per service interval of the library clock; a worker
//   thread completes the reads whose packets are due (checked every 1 ms).
// - FreeRunning: a worker thread fills the waiting reads oldest first, each
//   as soon as the source gives its bytes (benchmarks): like a device that
//   streams into the reads the host keeps queued, a read completes when its
//   turn came and it is full, not when it is submitted.
// - Stepped: reads wait until the test calls Step().
//
// Faults (each counted by the absolute packet number of the stream, from 0):
// - InjectStatus: that packet is reported with the status (its bytes are
//   still taken from the stream: a bad packet's data is lost to the host).
// - InjectLength: that packet carries only this many bytes (short or odd);
//   the rest of what the stream gave it is lost.
// - SetStalled: reads are kept and never completed (until cancelled, the
//   file closed or the stall lifted).
// - FailSubmissions: the next n reads fail at once with the status.
// A buffer whose layout is wrong (records beyond the buffer, a packet count
// that does not fit) fails with 0xE0100300 and takes nothing of the stream.
//
// Contract: any thread may call any operation; Read() never blocks for a
// fill under way (it completes now or keeps the request). The source is
// called under the engine's fill lock, on the thread that completes a read
// (the worker, or the caller of Step()); it must not call back into the
// engine. Submissions take only the queue's lock, so a free-running fill
// does not hold up the next submission; the fill-state calls (source,
// packet size, faults, counters) wait for a fill under way. The destructor
// stops the paced worker and waits until it has ended (each 2 s join that
// misses is reported).
// Reads reach the engine through ServePipe() below.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::emulator::isoch {

enum class Pacing : uint8_t { Paced, FreeRunning, Stepped };

inline constexpr uint32_t kLayoutError = 0xE0100300;

// Writes at most n next bytes of the stream to dst and returns how many (a
// device that is not sending answers 0: an empty packet).
using StreamSource = std::function<uint32_t(uint8_t* dst, uint32_t n)>;

class IsochEngine {
public:
    // packetBytes: bytes per service interval; intervalUs: its length (125 at
    // high speed).
    IsochEngine(uint32_t packetBytes, uint32_t intervalUs, Pacing pacing);
    ~IsochEngine();
    IsochEngine(const IsochEngine&) = delete;
    IsochEngine& operator=(const IsochEngine&) = delete;

    void SetSource(StreamSource source);
    void SetPacing(Pacing pacing);
    void SetPacketBytes(uint32_t packetBytes);
    uint32_t PacketBytes() const;

    // From the driver's pipe file.
    void Read(const std::shared_ptr<platform::IoRequest>& request);

    // ---- faults ----
    void InjectStatus(uint64_t packet, uint32_t status);
    void InjectLength(uint64_t packet, uint32_t length);
    void SetStalled(bool stalled);
    void FailSubmissions(uint32_t status, uint32_t times);

    // Stepped: completes up to n waiting reads (oldest first); returns how
    // many. Also usable in the other modes to hurry waiting reads along.
    size_t Step(size_t reads = 1);

    // ---- what tests look at ----
    size_t PendingReads() const;
    uint64_t PacketsServed() const;
    uint64_t BytesServed() const;
    uint64_t ReadsServed() const;

private:
    struct Pending {
        std::shared_ptr<platform::IoRequest> request;
        int64_t dueUs;
    };
    // Fills and completes one read (m_fillMutex held).
    void Serve(const std::shared_ptr<platform::IoRequest>& request);
    // Fills a transfer buffer in place; false for a bad layout, before the
    // stream was touched (m_fillMutex held).
    bool Fill(std::span<uint8_t> buffer);
    void Worker(std::stop_token stop);
    void StartWorker();
    void Wake();

    // The queue's lock: pacing, waiting reads, stall and failed submissions.
    mutable std::mutex m_mutex;
    const uint32_t m_intervalUs;
    Pacing m_pacing;
    std::deque<Pending> m_pending;
    bool m_stalled = false;
    uint32_t m_failStatus = 0;
    uint32_t m_failTimes = 0;
    int64_t m_streamUs = 0;  // the due time of the last packet handed out, paced

    // The fill lock (taken after m_mutex when both are held): the stream,
    // its faults and counters.
    mutable std::mutex m_fillMutex;
    uint32_t m_packetBytes;
    StreamSource m_source;
    struct PacketRoom {
        uint32_t offset, room;
    };
    std::vector<PacketRoom> m_layout;  // the checked records of the read in Fill (reused)
    std::map<uint64_t, uint32_t> m_statuses;
    std::map<uint64_t, uint32_t> m_lengths;
    uint64_t m_packets = 0, m_bytes = 0, m_reads = 0;

    // Wakes the free-running worker (reads queued, stall lifted, stop).
    const std::shared_ptr<platform::Event> m_wake = platform::Event::Create(false, false);
    platform::Thread m_worker;
};

// Serves the pipe file `pipePath` (a device's interface path + "\" + the
// decimal endpoint address) from the engine while the registration lives: it
// wins over the kernel driver model for that path (longest prefix). The
// file's reads go to the engine (1167 once the device is unplugged); its I/O
// controls answer as the driver's pipe files do: 0x70DD2040 reset 0,
// 0x70DD2048 an 8-byte handle (which the driver does not know: linking it is
// refused, which the library does not need); others fail with 1.
platform::DriverRegistration ServePipe(const std::string& pipePath, std::shared_ptr<EmulatedDevice> device,
                                       std::shared_ptr<IsochEngine> engine);

}  // namespace vek::emulator::isoch
