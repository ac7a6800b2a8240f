// The emulated isochronous engine below the kernel driver's pipe files: an
// IN endpoint that carries a device's continuous stream, or an OUT endpoint
// that takes one. Each transfer hands the engine a buffer of the driver's
// isochronous layout (14-byte header {u16 word, u32 flags, u32 error count,
// u32 packets n}, n records {u32 offset, u32 length, u32 status}, then the
// data).
//
// Reads (IN): the engine checks the layout, fills every packet with the next
// bytes of the stream (at most the packet size of one service interval, or
// what the record asks for when less, or what the source has), writes each
// packet's length and status and the error count, and completes the read
// with the whole buffer through the read's event. It works in the read's
// buffer itself (direct I/O through the device-file seam): nothing of the
// buffer is copied on the way in or out.
//
// Writes (OUT): the engine checks the layout (header, n records, each inside
// the buffer and behind the records), takes every packet at its record's
// offset and length (packets lie where their records say, back to back or
// not), hands each good one to the sink with its bus time, and completes the
// write with its size. A packet longer than the packet size of one service
// interval is bad: counted (BadPackets) and dropped with the status
// kPacketTooLong. The seam gives a driver only a copy of a write's data, so
// the packet statuses are written into the engine's record of the transfer
// (Transfers), not into the host's buffer.
//
// Every transfer's header word, flags and per-packet lengths and statuses
// are recorded in completion order (the first kKeptTransfers of them).
//
// Transfers complete in submission order, reads and writes alike; each
// covers one service interval per packet. Pacing:
// - Paced: one packet per service interval of the library clock; a worker
//   thread completes the transfers whose packets are due (checked every
//   1 ms). A packet's bus time is its interval's end on the library clock.
// - FreeRunning: a worker thread serves the waiting transfers oldest first,
//   each as soon as the source gives its bytes (benchmarks): like a device
//   that streams into the reads the host keeps queued, a read completes when
//   its turn came and it is full, not when it is submitted. Bus time: the
//   library clock when served.
// - Stepped: transfers wait until the test calls Step(); the bus time is the
//   engine's own, moved on by each stepped transfer's intervals (from 0).
//
// Faults (each counted by the absolute packet number of the stream, from 0):
// - InjectStatus: that packet is reported with the status (its bytes are
//   still taken from the stream: a bad packet's data is lost to the host; an
//   OUT packet with a status is not handed to the sink).
// - InjectLength: that IN packet carries only this many bytes (short or
//   odd); the rest of what the stream gave it is lost.
// - SetStalled: transfers are kept and never completed (until cancelled, the
//   file closed or the stall lifted).
// - FailSubmissions: the next n transfers fail at once with the status.
// - FailOpens: the next n opens of the pipe file fail with the status.
// - EndPending: every waiting transfer completes now with a status (the
//   device's unplug).
// A buffer whose layout is wrong (records beyond the buffer, a packet count
// that does not fit) fails with 0xE0100300 and takes nothing of the stream.
// A transfer of a device that was unplugged meanwhile completes with 1167.
//
// Contract: any thread may call any operation; Read() and Write() never
// block for a fill under way (they complete now or keep the request). The
// source and the sink are called under the engine's fill lock, on the
// thread that completes a transfer (the worker, or the caller of Step());
// they must not call back into the engine. Submissions take only the
// queue's lock, so a free-running fill does not hold up the next
// submission; the fill-state calls (source, sink, packet size, faults,
// counters) wait for a fill under way. The destructor stops the paced worker
// and waits until it has ended (each 2 s join that misses is reported).
// Transfers reach the engine through ServePipe() below.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::emulator::isoch {

enum class Pacing : uint8_t { Paced, FreeRunning, Stepped };

inline constexpr uint32_t kLayoutError = 0xE0100300;
// The status of an OUT packet longer than the packet size (a babble).
inline constexpr uint32_t kPacketTooLong = 0xC0000012;
inline constexpr size_t kKeptTransfers = 4096;

// Writes at most n next bytes of the stream to dst and returns how many (a
// device that is not sending answers 0: an empty packet).
using StreamSource = std::function<uint32_t(uint8_t* dst, uint32_t n)>;
// The same with the packet's bus time in us (the end of its interval).
using TimedSource = std::function<uint32_t(uint8_t* dst, uint32_t n, int64_t busUs)>;
// Takes one good OUT packet and its bus time in us.
using PacketSink = std::function<void(std::span<const uint8_t> packet, int64_t busUs)>;

// One transfer as the engine completed it.
struct TransferRecord {
    bool write = false;
    uint16_t word = 0;
    uint32_t flags = 0;
    uint32_t packets = 0;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> statuses;
    int64_t busUs = 0;  // the end of its last interval
};

class IsochEngine {
public:
    // packetBytes: bytes per service interval; intervalUs: its length (125 at
    // high speed).
    IsochEngine(uint32_t packetBytes, uint32_t intervalUs, Pacing pacing);
    ~IsochEngine();
    IsochEngine(const IsochEngine&) = delete;
    IsochEngine& operator=(const IsochEngine&) = delete;

    void SetSource(StreamSource source);
    void SetTimedSource(TimedSource source);
    void SetSink(PacketSink sink);
    void SetPacing(Pacing pacing);
    Pacing GetPacing() const;
    // Paced: whether the worker sleeps until the first waiting transfer is
    // due (at most 8 ms) instead of looking every 1 ms (default off: on an
    // auto-advancing test clock each look moves time by its 1 ms).
    void SetSleepUntilDue(bool on);
    void SetPacketBytes(uint32_t packetBytes);
    uint32_t PacketBytes() const;
    // The service interval in us (0: 125).
    void SetIntervalUs(uint32_t intervalUs);
    uint32_t IntervalUs() const;

    // From the driver's pipe file; `device` (may be null) fails the transfer
    // with 1167 when it is unplugged by the time the transfer is served.
    void Read(const std::shared_ptr<platform::IoRequest>& request,
              const std::shared_ptr<EmulatedDevice>& device = nullptr);
    void Write(const std::shared_ptr<platform::IoRequest>& request,
               const std::shared_ptr<EmulatedDevice>& device = nullptr);

    // ---- faults ----
    void InjectStatus(uint64_t packet, uint32_t status);
    void InjectLength(uint64_t packet, uint32_t length);
    void SetStalled(bool stalled);
    void FailSubmissions(uint32_t status, uint32_t times);
    // The next n opens of the pipe file fail with the status.
    void FailOpens(uint32_t status, uint32_t times);
    // Takes one open failure (0: none left); the pipe file's open asks.
    uint32_t TakeOpenFailure();
    // Completes every waiting transfer now with the status (a device that
    // went away); returns how many.
    size_t EndPending(uint32_t status);

    // Stepped: completes up to n waiting transfers (oldest first); returns
    // how many. Also usable in the other modes to hurry waiting ones along.
    size_t Step(size_t reads = 1);

    // ---- what tests look at ----
    // Transfers (reads and writes) waiting now.
    size_t PendingReads() const;
    size_t PendingTransfers() const { return PendingReads(); }
    uint64_t PacketsServed() const;
    uint64_t BytesServed() const;
    uint64_t ReadsServed() const;
    uint64_t WritesServed() const;
    uint64_t BadPackets() const;
    // The engine's bus time now (Stepped: its own; otherwise the library clock), us.
    int64_t BusUs() const;
    std::vector<TransferRecord> Transfers() const;

private:
    struct Pending {
        std::shared_ptr<platform::IoRequest> request;
        int64_t dueUs;
        bool write = false;
        std::weak_ptr<EmulatedDevice> device;
        bool hasDevice = false;
    };
    void Submit(const std::shared_ptr<platform::IoRequest>& request, const std::shared_ptr<EmulatedDevice>& device,
                bool write);
    // Serves and completes one transfer (m_fillMutex held; m_mutex too but
    // free-running, which passes the values it read under it; the stepped
    // bus time is touched only with m_mutex held).
    void Serve(Pending& pending, Pacing pacing, uint32_t intervalUs);
    // Fills a transfer buffer in place; false for a bad layout, before the
    // stream was touched (m_fillMutex held).
    bool Fill(std::span<uint8_t> buffer, int64_t endUs, uint32_t intervalUs);
    // Takes the packets of a write; false for a bad layout (m_fillMutex held).
    bool Take(std::span<const uint8_t> data, int64_t endUs, uint32_t intervalUs);
    void Keep(TransferRecord record);
    void Worker(std::stop_token stop);
    void StartWorker();
    void Wake();

    // The queue's lock: pacing, waiting reads, stall and failed submissions.
    mutable std::mutex m_mutex;
    uint32_t m_intervalUs;
    Pacing m_pacing;
    std::deque<Pending> m_pending;
    bool m_stalled = false;
    uint32_t m_failStatus = 0;
    uint32_t m_failTimes = 0;
    uint32_t m_openFailStatus = 0;
    uint32_t m_openFailTimes = 0;
    int64_t m_streamUs = 0;  // the due time of the last packet handed out, paced
    int64_t m_stepUs = 0;    // the bus time of the stepped transfers
    bool m_sleepUntilDue = false;

    // The fill lock (taken after m_mutex when both are held): the stream,
    // its faults and counters.
    mutable std::mutex m_fillMutex;
    uint32_t m_packetBytes;
    TimedSource m_source;
    PacketSink m_sink;
    struct PacketRoom {
        uint32_t offset, room;
    };
    std::vector<PacketRoom> m_layout;  // the checked records of the read in Fill (reused)
    std::map<uint64_t, uint32_t> m_statuses;
    std::map<uint64_t, uint32_t> m_lengths;
    uint64_t m_packets = 0, m_bytes = 0, m_reads = 0, m_writes = 0, m_bad = 0;
    std::vector<TransferRecord> m_transfers;

    // Wakes the free-running worker (reads queued, stall lifted, stop).
    const std::shared_ptr<platform::Event> m_wake = platform::Event::Create(false, false);
    platform::Thread m_worker;
};

// Opens a path the pipe registration caught but does not serve (another
// endpoint whose decimal address begins with this one's: "\\1" and
// "\\129").
using PipeFallback = std::function<uint32_t(std::string_view path, uint32_t flags,
                                            std::shared_ptr<platform::DriverFile>& out)>;

// Serves the pipe file `pipePath` (a device's interface path + "\" + the
// decimal endpoint address) from the engine while the registration lives: it
// wins over the kernel driver model for that path (longest prefix). The
// file's reads and writes go to the engine (1167 once the device is
// unplugged); its I/O controls answer as the driver's pipe files do:
// 0x70DD2040 reset 0, 0x70DD2048 an 8-byte handle (which the driver does not
// know: linking it is refused, which the library does not need); others fail
// with 1. Other paths under the prefix go to `fallback` (none: not found).
platform::DriverRegistration ServePipe(const std::string& pipePath, std::shared_ptr<EmulatedDevice> device,
                                       std::shared_ptr<IsochEngine> engine, PipeFallback fallback = {});

}  // namespace vek::emulator::isoch
