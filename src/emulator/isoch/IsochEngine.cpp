/*
 * Serves the isochronous pipe of an emulated device through a driver file: opening the pipe's path
 * yields a file whose reads and writes join one queue in the engine. They leave it in order, taken
 * by the worker thread (free-running, or paced by the clock) or by Step in the stepped mode. Serve
 * then picks the transfer's bus time and hands a read to Fill, which writes source bytes into the
 * caller's buffer, or a write to Take, which passes its packets to the sink. The queue lock
 * m_mutex guards queue, pacing and submit or open failures; m_fillMutex guards source, sink,
 * packet size, injections and counters. Code that needs both takes m_mutex first.
 */
#include "emulator/isoch/IsochEngine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::isoch {
namespace {

// Header layout: a 16-bit word at 0, flags at 2, the error count at 6 and the packet count at 10.
// The packet records follow at once, each holding offset, length and status as 32-bit values, with
// offsets counted from the start of the buffer.
constexpr uint32_t kHeader = 14;
constexpr uint32_t kRecord = 12;

// Copies instead of casting because the fields are not aligned: the packet count sits at byte 10
// and the first record at byte 14.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Microseconds in steps of a whole millisecond, so a transfer due between two ticks is served at
// the later one: due at 5,000,125, it waits until the clock gives 5,001,000.
int64_t NowUs() { return static_cast<int64_t>(platform::NowMs()) * 1000; }

// The pipe-file I/O controls of the kernel driver.
constexpr uint32_t kIoctlResetPipe = 0x70DD2040;
constexpr uint32_t kIoctlPipeHandle = 0x70DD2048;

}  // namespace

// An interval of 0 becomes 125 microseconds. In stepped mode no thread is started; transfers then
// wait for Step.
IsochEngine::IsochEngine(uint32_t packetBytes, uint32_t intervalUs, Pacing pacing)
    : m_intervalUs(intervalUs == 0 ? 125 : intervalUs), m_pacing(pacing), m_packetBytes(packetBytes)
{
    if (pacing != Pacing::Stepped)
        StartWorker();
}

IsochEngine::~IsochEngine()
{
    // The stop is requested before the wake-up, so that a worker roused from its wait sees it at
    // the loop's head instead of waiting again.
    m_worker.RequestStop();
    Wake();
    // The worker uses this engine to its last step: wait until it has truly
    // ended (it only ever waits 100 ms at a time, or for a fill under way).
    while (!m_worker.Join(2000))
        platform::OutputDebugText("emu isoch engine: worker still running at its stop; waiting for it");
}

void IsochEngine::Wake()
{
    if (m_wake)
        m_wake->Set();
}

// Does nothing while a worker runs, so callers may use it on every change of pacing. A worker that
// ended because the engine was stepped is started anew.
void IsochEngine::StartWorker()
{
    if (m_worker.Running())
        return;
    m_worker.Start("emu isoch engine", platform::kThreadPriorityNormal,
                   [this](std::stop_token stop) { Worker(stop); });
}

void IsochEngine::SetSource(StreamSource source)
{
    // The fill lock is held while a source or sink is being called, so replacing one waits for the
    // transfer under way and no transfer mixes two sources.
    std::lock_guard lock(m_fillMutex);
    // Adapts the plain source to the timed form by dropping the bus time. An empty source must
    // stay empty: a wrapper round it would count as set and Fill would call it, whereas without a
    // source Fill gives packets of length 0.
    if (source)
        m_source = [source = std::move(source)](uint8_t* dst, uint32_t n, int64_t) { return source(dst, n); };
    else
        m_source = {};
}

void IsochEngine::SetTimedSource(TimedSource source)
{
    std::lock_guard lock(m_fillMutex);
    m_source = std::move(source);
}

void IsochEngine::SetSink(PacketSink sink)
{
    std::lock_guard lock(m_fillMutex);
    m_sink = std::move(sink);
}

Pacing IsochEngine::GetPacing() const
{
    std::lock_guard lock(m_mutex);
    return m_pacing;
}

// Transfers already queued keep their due time, but the times of the packets inside them are
// worked out with the interval in force when they are served.
void IsochEngine::SetIntervalUs(uint32_t intervalUs)
{
    std::lock_guard lock(m_mutex);
    m_intervalUs = intervalUs == 0 ? 125 : intervalUs;
}

uint32_t IsochEngine::IntervalUs() const
{
    std::lock_guard lock(m_mutex);
    return m_intervalUs;
}

// Queued transfers stay queued across the change and are served under the new pacing.
void IsochEngine::SetPacing(Pacing pacing)
{
    {
        std::lock_guard lock(m_mutex);
        m_pacing = pacing;
        m_streamUs = 0;
    }
    // Started after the new pacing is stored, because a worker that finds the stepped mode returns
    // at once.
    if (pacing != Pacing::Stepped)
        StartWorker();
    // A free-running worker may be in its 100 ms wait; waking it makes the new pacing count now.
    Wake();
}

// When on, the paced worker sleeps towards the first due time, at most 8 ms; when off, it looks at
// the queue about every millisecond.
void IsochEngine::SetSleepUntilDue(bool on)
{
    std::lock_guard lock(m_mutex);
    m_sleepUntilDue = on;
}

void IsochEngine::SetPacketBytes(uint32_t packetBytes)
{
    std::lock_guard lock(m_fillMutex);
    m_packetBytes = packetBytes;
}

uint32_t IsochEngine::PacketBytes() const
{
    std::lock_guard lock(m_fillMutex);
    return m_packetBytes;
}

void IsochEngine::Read(const std::shared_ptr<platform::IoRequest>& request,
                       const std::shared_ptr<EmulatedDevice>& device)
{
    Submit(request, device, false);
}

void IsochEngine::Write(const std::shared_ptr<platform::IoRequest>& request,
                        const std::shared_ptr<EmulatedDevice>& device)
{
    Submit(request, device, true);
}

// Checks the header and queues the transfer; no data moves here. The records themselves are
// checked later by Fill or Take, so a transfer accepted here can still end with kLayoutError.
void IsochEngine::Submit(const std::shared_ptr<platform::IoRequest>& request,
                         const std::shared_ptr<EmulatedDevice>& device, bool write)
{
    std::lock_guard lock(m_mutex);
    // Injected failures come before the layout check, so a malformed transfer uses one up as well.
    if (m_failTimes > 0) {
        --m_failTimes;
        request->Complete(m_failStatus);
        return;
    }
    // The header is read in the caller's buffer itself (the pipe file works
    // in place): no copy of the buffer is made on the way in or out. A
    // write's data is the seam's copy.
    uint32_t packets = 0;
    bool fits = false;
    const auto check = [&](std::span<const uint8_t> in) {
        // Dividing the room avoids the 32-bit wrap of count * 12: a count of 357,913,942 would
        // wrap to 8 and pass. With 110 bytes the room is 96 / 12 = 8 records; with 109 bytes it is
        // 7.
        fits = in.size() >= kHeader && Get32(in.data() + 10) <= (in.size() - kHeader) / kRecord;
        packets = fits ? Get32(in.data() + 10) : 0;
    };
    if (write)
        check(request->Input());
    else
        request->WithCallerBuffer([&](std::span<uint8_t> in) { check(in); });
    if (!fits) {
        request->Complete(kLayoutError);
        return;
    }
    // The device pointer is locked again at serving, so a waiting transfer does not keep the
    // device alive. The last field tells a transfer submitted without a device from one whose
    // device has since gone.
    Pending pending{request, 0, write, device, device != nullptr};
    if (m_pacing == Pacing::FreeRunning) {
        m_pending.push_back(std::move(pending));
        Wake();
        return;
    }
    if (m_pacing == Pacing::Stepped) {
        m_pending.push_back(std::move(pending));
        return;
    }
    // The stream's schedule goes on from the last transfer still waiting;
    // transfers the host cancelled took nothing of it, so once none waits the
    // next one starts at the next interval, as at a device's first transfer.
    while (!m_pending.empty() && m_pending.back().request->IsComplete())
        m_pending.pop_back();
    const int64_t last = m_pending.empty() ? 0 : m_pending.back().dueUs;
    // Transfers queued back to back follow each other without a gap, while a late one starts from
    // now. With 8 packets at 125 us, one submitted at 5,000,000 is due at 5,001,000 and a second
    // sent at once at 5,002,000.
    const int64_t start = std::max(NowUs(), last);
    m_streamUs = start + static_cast<int64_t>(packets) * m_intervalUs;
    pending.dueUs = m_streamUs;
    m_pending.push_back(std::move(pending));
}

// Fills one read in the caller's buffer; endUs is the bus time of its last packet. Returns false
// on a bad layout before source, packet numbers or injections are touched. The caller holds the
// fill lock.
bool IsochEngine::Fill(std::span<uint8_t> out, int64_t endUs, uint32_t intervalUs)
{
    const auto size = static_cast<uint32_t>(out.size());
    if (size < kHeader)
        return false;
    const uint32_t packets = Get32(out.data() + 10);
    if (packets > (size - kHeader) / kRecord)
        return false;
    // Check every record before the stream is touched; the checked values
    // are the ones used below.
    const uint32_t records = kHeader + kRecord * packets;
    m_layout.resize(packets);
    for (uint32_t p = 0; p < packets; ++p) {
        const uint8_t* r = out.data() + kHeader + kRecord * p;
        // 64-bit values keep the sum below from wrapping: offset 0xFFFFFFF0 plus length 0x20 would
        // be 0x10 in 32 bits and pass. An offset inside the header or records is refused too, so
        // packet data cannot overwrite them.
        const uint64_t offset = Get32(r), length = Get32(r + 4);
        if (offset < records || offset + length > size)
            return false;
        m_layout[p] = {uint32_t(offset), uint32_t(length)};
    }
    // Header and records stay as the caller wrote them but for the lengths,
    // statuses and error count; each packet gets the next bytes of the
    // source and the rest of its room, like every byte no record covers, is
    // zeroed.
    uint32_t errors = 0;
    uint32_t covered = records;  // bytes of `out` written so far, in order
    for (uint32_t p = 0; p < packets; ++p) {
        uint8_t* r = out.data() + kHeader + kRecord * p;
        const auto [offset, room] = m_layout[p];
        uint32_t length = std::min(room, m_packetBytes);
        uint32_t status = 0;
        // Packets are numbered from 0 over the engine's life, reads and writes together. Injected
        // lengths and statuses are looked up by this number and erased once used, so each affects
        // one packet.
        const uint64_t number = m_packets++;
        std::optional<uint32_t> cut;
        if (!m_lengths.empty()) {
            if (auto it = m_lengths.find(number); it != m_lengths.end()) {
                cut = it->second;
                m_lengths.erase(it);
            }
        }
        if (!m_statuses.empty()) {
            if (auto it = m_statuses.find(number); it != m_statuses.end()) {
                status = it->second;
                m_statuses.erase(it);
            }
        }
        // Zeroes the gap before this packet. With two records ending at 38 and rooms of 16 bytes
        // at 40 and 60 in an 80-byte buffer, bytes 38-39, 56-59 and finally 76-79 are cleared. All
        // bytes written so far lie below `covered`, so no packet data is lost, even when offsets
        // are out of order.
        if (offset > covered)
            std::memset(out.data() + covered, 0, offset - covered);
        // Counts back from the last packet: with 8 packets at 125 us ending at 10,000, the first
        // is at 9,125 and the last at 10,000.
        const int64_t busUs = endUs - static_cast<int64_t>(packets - 1 - p) * intervalUs;
        // The source's answer is capped at what was asked for, so a larger return value cannot
        // push the length beyond the packet's room.
        length = m_source && length > 0 ? std::min(length, m_source(out.data() + offset, length, busUs)) : 0;
        // The cut comes after the source was called, so the stream has moved on: if it gave 192
        // bytes and the cut is 100, the other 92 are dropped and the next packet starts after
        // them. A cut larger than the length changes nothing.
        if (cut && *cut < length)
            length = *cut;  // the rest of what the stream gave is lost
        std::memset(out.data() + offset + length, 0, room - length);
        covered = std::max(covered, offset + room);
        m_bytes += length;
        Put32(r + 4, length);
        // An injected status does not hold back the data: the packet keeps its bytes and length,
        // and the header's error count goes up by one.
        Put32(r + 8, status);
        if (status != 0)
            ++errors;
    }
    if (covered < size)
        std::memset(out.data() + covered, 0, size - covered);
    Put32(out.data() + 6, errors);
    TransferRecord record;
    record.word = static_cast<uint16_t>(out[0] | (out[1] << 8));
    record.flags = Get32(out.data() + 2);
    record.packets = packets;
    record.busUs = endUs;
    if (m_transfers.size() < kKeptTransfers) {
        for (uint32_t p = 0; p < packets; ++p) {
            record.lengths.push_back(Get32(out.data() + kHeader + kRecord * p + 4));
            record.statuses.push_back(Get32(out.data() + kHeader + kRecord * p + 8));
        }
    }
    Keep(std::move(record));
    return true;
}

// The counterpart of Fill for writes, with the same layout rules and the same packet numbering.
// The data is read-only here, so packet statuses go into the transfer record and not back into the
// buffer.
bool IsochEngine::Take(std::span<const uint8_t> data, int64_t endUs, uint32_t intervalUs)
{
    const auto size = static_cast<uint32_t>(data.size());
    if (size < kHeader)
        return false;
    const uint32_t packets = Get32(data.data() + 10);
    if (packets > (size - kHeader) / kRecord)
        return false;
    // Every record is checked before a packet is taken: each inside the
    // buffer, behind the records.
    const uint32_t records = kHeader + kRecord * packets;
    m_layout.resize(packets);
    for (uint32_t p = 0; p < packets; ++p) {
        const uint8_t* r = data.data() + kHeader + kRecord * p;
        const uint64_t offset = Get32(r), length = Get32(r + 4);
        if (offset < records || offset + length > size)
            return false;
        m_layout[p] = {uint32_t(offset), uint32_t(length)};
    }
    TransferRecord record;
    record.write = true;
    record.word = static_cast<uint16_t>(data[0] | (data[1] << 8));
    record.flags = Get32(data.data() + 2);
    record.packets = packets;
    record.busUs = endUs;
    const bool keep = m_transfers.size() < kKeptTransfers;
    for (uint32_t p = 0; p < packets; ++p) {
        const auto [offset, length] = m_layout[p];
        const uint64_t number = m_packets++;
        uint32_t status = 0;
        if (!m_statuses.empty()) {
            if (auto it = m_statuses.find(number); it != m_statuses.end()) {
                status = it->second;
                m_statuses.erase(it);
            }
        }
        // An injected status takes precedence: such a packet is not checked for length and does
        // not count as bad. A packet of exactly m_packetBytes is accepted.
        if (status == 0 && length > m_packetBytes) {
            status = kPacketTooLong;
            ++m_bad;
        }
        // A packet with a status is neither passed to the sink nor counted in the bytes, but it
        // has used up its number and its interval.
        if (status == 0) {
            m_bytes += length;
            if (m_sink)
                m_sink(data.subspan(offset, length), endUs - static_cast<int64_t>(packets - 1 - p) * intervalUs);
        }
        if (keep) {
            record.lengths.push_back(length);
            record.statuses.push_back(status);
        }
    }
    Keep(std::move(record));
    return true;
}

// Keeps the first kKeptTransfers transfers and drops later ones, which bounds the memory of a long
// run; the counters go on.
void IsochEngine::Keep(TransferRecord record)
{
    if (m_transfers.size() < kKeptTransfers)
        m_transfers.push_back(std::move(record));
}

// Completes one transfer taken off the queue. The caller holds the fill lock, and for a stepped
// transfer the queue lock too, since m_stepUs is read under that one.
void IsochEngine::Serve(Pending& pending, Pacing pacing, uint32_t intervalUs)
{
    const std::shared_ptr<platform::IoRequest>& request = pending.request;
    if (pending.hasDevice) {
        // The pipe file checked the device at submission, but it may have been unplugged or
        // destroyed while the transfer waited.
        const auto device = pending.device.lock();
        if (!device || !device->Plugged()) {
            request->Complete(platform::kErrorDeviceNotConnected);
            return;
        }
    }
    int64_t endUs = pending.dueUs;
    if (pacing == Pacing::FreeRunning) {
        endUs = NowUs();
    } else if (pacing == Pacing::Stepped) {
        uint32_t packets = 0;
        const auto count = [&](std::span<const uint8_t> b) {
            packets = b.size() >= kHeader ? Get32(b.data() + 10) : 0;
        };
        if (pending.write)
            count(request->Input());
        else
            request->WithCallerBuffer([&](std::span<uint8_t> b) { count(b); });
        // Stepped time moves by the transfer's own length and not by the clock, so runs repeat
        // exactly: two reads of 8 packets at 125 us end at 1,000 and 2,000.
        m_stepUs += static_cast<int64_t>(packets) * intervalUs;
        endUs = m_stepUs;
    }
    if (pending.write) {
        if (request->IsComplete())
            return;  // cancelled: the stream stays untouched
        const std::span<const uint8_t> data = request->Input();
        if (!Take(data, endUs, intervalUs)) {
            request->Complete(kLayoutError);
            return;
        }
        ++m_writes;
        // The whole buffer size is reported even if single packets were refused; those show in the
        // transfer record and, when too long, in the bad count.
        request->CompleteCount(0, static_cast<uint32_t>(data.size()));
        return;
    }
    bool filled = false;
    uint32_t size = 0;
    const bool present = request->WithCallerBuffer([&](std::span<uint8_t> out) {
        size = static_cast<uint32_t>(out.size());
        filled = Fill(out, endUs, intervalUs);
    });
    if (!present) {
        // Cancelled, or the caller let go of it: the stream stays untouched.
        request->Complete(platform::kErrorOperationAborted);
        return;
    }
    if (!filled) {
        request->Complete(kLayoutError);
        return;
    }
    ++m_reads;
    request->CompleteCount(0, size);
}

// Worker loop: each round serves what it may under the locks, then waits with none held. It ends
// on a stop request or on finding the stepped mode.
void IsochEngine::Worker(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        bool more = false;
        bool paced = false;
        platform::Millis nap = 1;
        {
            std::unique_lock lock(m_mutex);
            if (m_pacing == Pacing::Stepped)
                return;
            paced = m_pacing == Pacing::Paced;
            if (paced) {
                // Every read whose packets are due.
                const int64_t now = NowUs();
                // Paced transfers are served with the queue lock held throughout, so a submission
                // waits until the due ones are done. A stall leaves them queued; once it is
                // lifted, those overdue are served in one go.
                while (!m_stalled && !m_pending.empty() && m_pending.front().dueUs <= now) {
                    Pending pending = std::move(m_pending.front());
                    m_pending.pop_front();
                    if (!pending.request->IsComplete()) {
                        std::lock_guard fill(m_fillMutex);
                        Serve(pending, Pacing::Paced, m_intervalUs);
                    }
                }
                // Transfers come due in their order, a new one never before
                // the first waiting: the worker may sleep until that one.
                if (m_sleepUntilDue && !m_stalled && !m_pending.empty())
                    nap = std::clamp<platform::Millis>((m_pending.front().dueUs - now + 999) / 1000, 1, 8);
            } else if (!m_stalled && !m_pending.empty()) {
                // Free-running: the oldest read, filled under the fill lock
                // alone (taken before the queue's lock is let go, so reads are
                // filled in their order), while submissions go on.
                Pending pending = std::move(m_pending.front());
                m_pending.pop_front();
                more = !m_pending.empty();
                // Copied while the queue lock is still held, since SetIntervalUs may change it
                // once the lock is released.
                const uint32_t interval = m_intervalUs;
                std::lock_guard fill(m_fillMutex);
                lock.unlock();
                if (!pending.request->IsComplete())
                    Serve(pending, Pacing::FreeRunning, interval);
            }
        }
        // Goes straight to the next queued transfer. The locks are released between rounds, which
        // lets setters and readers of the counters in.
        if (more)
            continue;
        if (paced || !m_wake)
            platform::SleepMs(nap);
        else
            m_wake->Wait(100);  // a read, a lifted stall or the stop wakes it
    }
}

// The packet number is counted from the engine's first packet, as PacketsServed does. A number
// already passed has no effect, and a second call for the same number replaces the first.
void IsochEngine::InjectStatus(uint64_t packet, uint32_t status)
{
    std::lock_guard lock(m_fillMutex);
    m_statuses[packet] = status;
}

void IsochEngine::InjectLength(uint64_t packet, uint32_t length)
{
    std::lock_guard lock(m_fillMutex);
    m_lengths[packet] = length;
}

// While stalled, transfers are still accepted and queued but neither the worker nor Step serves
// them.
void IsochEngine::SetStalled(bool stalled)
{
    {
        std::lock_guard lock(m_mutex);
        m_stalled = stalled;
    }
    Wake();
}

void IsochEngine::FailSubmissions(uint32_t status, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_failStatus = status;
    m_failTimes = times;
}

void IsochEngine::FailOpens(uint32_t status, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_openFailStatus = status;
    m_openFailTimes = times;
}

// Uses up one injected open failure and returns its status, or 0 when the open may go ahead.
uint32_t IsochEngine::TakeOpenFailure()
{
    std::lock_guard lock(m_mutex);
    if (m_openFailTimes == 0 || m_openFailStatus == 0)
        return 0;
    --m_openFailTimes;
    return m_openFailStatus;
}

// Ends the waiting transfers with this status and returns how many it really completed; those
// cancelled before do not count. One already taken off the queue for serving is not reached.
size_t IsochEngine::EndPending(uint32_t status)
{
    std::deque<Pending> ended;
    {
        std::lock_guard lock(m_mutex);
        // The queue is emptied under the lock and the requests are completed after it is released,
        // so that whatever a completion sets off can submit again without meeting this lock.
        ended.swap(m_pending);
    }
    size_t n = 0;
    for (Pending& p : ended)
        n += p.request->Complete(status) ? 1 : 0;
    return n;
}

// Serves up to `reads` transfers, writes included, on the calling thread. Cancelled ones are
// discarded without being counted, and the result is smaller than asked when the queue runs out or
// the pipe is stalled.
size_t IsochEngine::Step(size_t reads)
{
    std::lock_guard lock(m_mutex);
    size_t done = 0;
    while (done < reads && !m_stalled && !m_pending.empty()) {
        Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        if (pending.request->IsComplete())
            continue;  // cancelled meanwhile
        std::lock_guard fill(m_fillMutex);
        Serve(pending, m_pacing, m_intervalUs);
        ++done;
    }
    return done;
}

// Counts waiting writes as well as reads. Cancelled transfers may still sit in the queue until
// they are taken off, so the queue's size would be too high.
size_t IsochEngine::PendingReads() const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const auto& p : m_pending)
        n += p.request->IsComplete() ? 0 : 1;
    return n;
}

uint64_t IsochEngine::PacketsServed() const
{
    std::lock_guard lock(m_fillMutex);
    return m_packets;
}

uint64_t IsochEngine::BytesServed() const
{
    std::lock_guard lock(m_fillMutex);
    return m_bytes;
}

uint64_t IsochEngine::ReadsServed() const
{
    std::lock_guard lock(m_fillMutex);
    return m_reads;
}

uint64_t IsochEngine::WritesServed() const
{
    std::lock_guard lock(m_fillMutex);
    return m_writes;
}

uint64_t IsochEngine::BadPackets() const
{
    std::lock_guard lock(m_fillMutex);
    return m_bad;
}

// The stepped time is the end of the last stepped transfer and stands still between steps; in the
// other modes this is the clock.
int64_t IsochEngine::BusUs() const
{
    std::lock_guard lock(m_mutex);
    return m_pacing == Pacing::Stepped ? m_stepUs : NowUs();
}

std::vector<TransferRecord> IsochEngine::Transfers() const
{
    std::lock_guard lock(m_fillMutex);
    return m_transfers;
}

namespace {

// One open handle on the pipe. It shares the engine with other handles on the same pipe, so their
// transfers go through one queue and one packet numbering.
class PipeFile final : public platform::DriverFile {
public:
    PipeFile(std::shared_ptr<EmulatedDevice> device, std::shared_ptr<IsochEngine> engine)
        : m_device(std::move(device)), m_engine(std::move(engine))
    {
    }
    void IoControl(const std::shared_ptr<platform::IoRequest>& request) override
    {
        if (!m_device->Plugged()) {
            request->Complete(platform::kErrorDeviceNotConnected);
            return;
        }
        // Resetting the pipe succeeds without touching the engine: queued transfers and packet
        // numbers stay as they are.
        if (request->Code() == kIoctlResetPipe && request->Input().empty()) {
            request->Complete(0);
            return;
        }
        // Answered only for an output of exactly 8 bytes, with eight zero bytes; any other size
        // falls through to the invalid-function error.
        if (request->Code() == kIoctlPipeHandle && request->OutputCapacity() == 8) {
            const uint8_t handle[8] = {};
            request->Complete(0, handle);
            return;
        }
        request->Complete(platform::kErrorInvalidFunction);
    }
    void Read(const std::shared_ptr<platform::IoRequest>& request) override
    {
        if (!m_device->Plugged())
            request->Complete(platform::kErrorDeviceNotConnected);
        else
            m_engine->Read(request, m_device);
    }
    void Write(const std::shared_ptr<platform::IoRequest>& request) override
    {
        if (!m_device->Plugged())
            request->Complete(platform::kErrorDeviceNotConnected);
        else
            m_engine->Write(request, m_device);
    }
    void Close() override {}
    bool InPlace() const override { return true; }

private:
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<IsochEngine> m_engine;
};

// Opens the pipe by its path, compared without regard to case. Other paths go to the fallback if
// there is one, and are otherwise not found.
class PipeDriver final : public platform::DeviceFileDriver {
public:
    PipeDriver(std::string path, std::shared_ptr<EmulatedDevice> device, std::shared_ptr<IsochEngine> engine,
               PipeFallback fallback)
        : m_path(platform::LowerCasePath(path)),
          m_device(std::move(device)),
          m_engine(std::move(engine)),
          m_fallback(std::move(fallback))
    {
    }
    uint32_t Open(std::string_view path, uint32_t flags, std::shared_ptr<platform::DriverFile>& out) override
    {
        if (platform::LowerCasePath(path) != m_path)
            return m_fallback ? m_fallback(path, flags, out) : platform::kErrorFileNotFound;
        // The plug check comes first, so an open on an unplugged device does not use up an
        // injected failure.
        if (!m_device->Plugged())
            return platform::kErrorDeviceNotConnected;
        if (const uint32_t failure = m_engine->TakeOpenFailure())
            return failure;
        out = std::make_shared<PipeFile>(m_device, m_engine);
        return 0;
    }
    // Lists no interfaces: the pipe is reached by its path and not by enumeration.
    std::vector<platform::DeviceInterface> Interfaces(std::string_view) override { return {}; }

private:
    std::string m_path;
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<IsochEngine> m_engine;
    PipeFallback m_fallback;
};

}  // namespace

// Without a device or an engine nothing is registered and an empty registration comes back; the
// driver and its files can therefore use both pointers unchecked.
platform::DriverRegistration ServePipe(const std::string& pipePath, std::shared_ptr<EmulatedDevice> device,
                                       std::shared_ptr<IsochEngine> engine, PipeFallback fallback)
{
    if (!device || !engine)
        return {};
    return platform::RegisterDeviceFileDriver(
        pipePath, std::make_shared<PipeDriver>(pipePath, std::move(device), std::move(engine), std::move(fallback)));
}

}  // namespace vek::emulator::isoch
