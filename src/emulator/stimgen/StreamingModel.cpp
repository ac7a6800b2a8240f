/*
 * Models the streaming mode of an emulated stimulus generator. Frames from OUT packets go into a
 * FIFO per trigger, and Play drains each FIFO at its trigger's rate, handing the samples to a
 * list, a hook or neither. Playing has no thread of its own: packets, reports, control requests
 * and queries that depend on time first play up to the present, then read or change state. Control
 * handlers laid over the firmware's existing ones arm triggers, map channels and set modes, while
 * IN packets report rates and fill levels. All this shares one State behind a mutex, which the
 * callbacks reach through weak pointers.
 */
#include "emulator/stimgen/StreamingModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "emulator/Firmware.h"
#include "emulator/kdriver/LittleEndian.h"
#include "platform/Clock.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::stimgen {

using namespace vek::emulator::le;
using Data = std::span<const uint8_t>;

namespace {

constexpr uint8_t kStimRequest = 0x29;
constexpr uint16_t kSetupTrigger = 17, kSetCapacity = 22;
constexpr uint16_t kDownloadMode = 97, kStreamingMode = 98, kContinuousOff = 99, kContinuousOn = 100;
constexpr uint32_t kTriggerRecordBytes = 20;
constexpr uint32_t kRefusal = 0xE0100004;
constexpr uint32_t kFullSpeedFrame = 16, kHighSpeedFrame = 32;

// The clock is read in milliseconds, so this time moves in steps of 1000 us.
int64_t LibraryUs() { return static_cast<int64_t>(platform::NowMs()) * 1000; }

// One frame as a trigger's FIFO holds it: the samples and sync bits of the
// channels and sync outputs the trigger owned when it arrived.
struct Frame {
    // Indexed by channel number; an entry means something only if its bit in channels is set.
    // Because ownership is stored with the frame, a later change of the maps leaves queued frames
    // as they were.
    int16_t samples[8] = {};
    uint8_t channels = 0;
    uint8_t syncs = 0;
    uint8_t syncBits = 0;
};

// A trigger's FIFO: frames in order, of which those that arrived while
// nothing looked at the played samples (KeepConsumed off, no hook) are only
// counted.
class Fifo {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void Push(const Frame& f)
    {
        m_frames.push_back(f);
        Add(true);
    }
    // n must not be 0: Add could then leave a run of length 0, whose count Pop would wrap around.
    void PushCounted(uint64_t n = 1) { Add(false, n); }
    // Takes the oldest; true with *out set for a kept frame.
    bool Pop(Frame* out)
    {
        // The FIFO must not be empty here; Play checks that before calling.
        Run& r = m_runs.front();
        // Copied out because r dangles once its run is popped below.
        const bool kept = r.kept;
        if (kept) {
            *out = m_frames.front();
            m_frames.pop_front();
        }
        if (--r.count == 0)
            m_runs.pop_front();
        --m_size;
        return kept;
    }
    // Drops the n oldest (n <= size()).
    void Drop(uint64_t n)
    {
        m_size -= n;
        // Walks run by run. With runs of 3 kept and 5 counted frames, dropping 4 first erases the
        // 3 stored frames and their run, then takes 1 off the counted run and leaves 4.
        while (n > 0) {
            Run& r = m_runs.front();
            const uint64_t k = std::min(n, r.count);
            if (r.kept)
                m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(k));
            r.count -= k;
            n -= k;
            if (r.count == 0)
                m_runs.pop_front();
        }
    }
    void clear()
    {
        m_frames.clear();
        m_runs.clear();
        m_size = 0;
    }

private:
    // Neighbouring frames of one kind share a run. Pushing 3 kept, 5 counted and 2 kept frames
    // gives three runs, 5 stored frames and a size of 10. The counts of all runs add up to m_size,
    // those of the kept runs to m_frames.size().
    struct Run {
        bool kept;
        uint64_t count;
    };
    void Add(bool kept, uint64_t n = 1)
    {
        if (m_runs.empty() || m_runs.back().kept != kept)
            m_runs.push_back({kept, 0});
        m_runs.back().count += n;
        m_size += n;
    }
    std::deque<Frame> m_frames;
    std::deque<Run> m_runs;
    size_t m_size = 0;
};

// armed means that an arriving frame may start a run; playing means that a run has its anchor and
// uses up frames. An armed trigger with an empty FIFO waits without playing.
struct Trigger {
    uint32_t channelMap = 0, syncMap = 0, autostart = 0;
    uint32_t rate = kNominalRate;
    uint32_t capacity = kDefaultCapacity;
    bool armed = false;
    bool playing = false;
    int64_t anchorUs = 0;  // playing: the time its frame count runs from
    uint64_t ticks = 0;    // frames due since the anchor, taken so far
    Fifo fifo;
    uint64_t received = 0, underruns = 0, overflows = 0;
};

}  // namespace

// The methods take no lock themselves: the caller holds the mutex throughout, also while the hook
// runs.
struct StreamingModel::State {
    mutable std::mutex mutex;
    Trigger triggers[kStreamTriggers];
    // The owner arrays and the owned masks are two views of one mapping, both rebuilt by Records
    // from the triggers' maps; -1 means no owner.
    int channelOwner[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int syncOwner[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint8_t ownedChannels[kStreamTriggers] = {};
    uint8_t ownedSyncs[kStreamTriggers] = {};
    bool highSpeed = true;
    bool streaming = false;
    bool continuous = false;
    bool stepped = true;  // device time from the bus, not the library clock
    int64_t timeUs = 0;
    int64_t startDelayUs = 10000;
    uint32_t inPacket = 80;
    uint32_t reportTag = kReportTag;
    uint64_t reportIndex = 0, reports = 0;
    uint64_t markerErrors = 0, filler = 0, ignored = 0;
    bool keep = true;
    std::vector<ConsumedSample> consumed;
    std::function<void(const ConsumedSample&)> hook;
    // Each is set before the handler that uses it is registered, and is called before that handler
    // takes the mutex.
    Firmware::Handler previousStart, previousStop, previousRecords, previousCapacity;

    // Off the stepped clock the later time wins, so the model never runs behind a bus time it has
    // already seen.
    int64_t Now() const { return stepped ? timeUs : std::max(timeUs, LibraryUs()); }
    void MoveTo(int64_t us)
    {
        // Both pipes and AdvanceTime move this time, so an earlier value must not turn it back.
        timeUs = std::max(timeUs, us);
        Play(Now());
    }

    void Emit(uint32_t t, const Frame& f, int64_t timeNs)
    {
        // Clearing the lowest set bit on each pass visits the owned channels in ascending order: a
        // mask of 5 gives channel 0, then 2. Sync outputs follow after the channels, with the same
        // time.
        for (uint32_t bits = f.channels; bits != 0; bits &= bits - 1) {
            const auto k = static_cast<uint32_t>(__builtin_ctz(bits));
            Keep({uint8_t(t), uint8_t(k), false, f.samples[k], timeNs});
        }
        for (uint32_t bits = f.syncs; bits != 0; bits &= bits - 1) {
            const auto k = static_cast<uint32_t>(__builtin_ctz(bits));
            Keep({uint8_t(t), uint8_t(k), true, int16_t((f.syncBits >> k) & 1), timeNs});
        }
    }
    void Keep(const ConsumedSample& s)
    {
        if (keep)
            consumed.push_back(s);
        // Runs with the mutex held, which is not recursive: a hook that calls a locking method of
        // the model would deadlock.
        if (hook)
            hook(s);
    }

    // Plays every trigger up to `toUs`.
    void Play(int64_t toUs)
    {
        for (uint32_t t = 0; t < kStreamTriggers; ++t) {
            Trigger& tr = triggers[t];
            // An anchor still ahead is a run in its start delay. Skipping it also keeps the
            // difference below from going negative before its cast to unsigned.
            if (!tr.playing || tr.rate == 0 || toUs <= tr.anchorUs)
                continue;
            // Counted from the anchor and not from the last call, so rounding does not add up: at
            // 44100 frames a second, 1000 us give 44 frames and 10000 us give 441.
            const uint64_t due = static_cast<uint64_t>(toUs - tr.anchorUs) * tr.rate / 1000000u;
            if (tr.ticks >= due)
                continue;
            if (!keep && !hook) {
                // Nobody looks at the samples: the frames go in one step.
                const uint64_t n = std::min<uint64_t>(due - tr.ticks, tr.fifo.size());
                // After this the loop below only has frames left that the FIFO could not supply.
                tr.fifo.Drop(n);
                tr.ticks += n;
            }
            while (tr.ticks < due) {
                // A frame is stamped with the end of its period: at 1000 frames a second the first
                // one is played 1 ms after the anchor.
                const int64_t timeNs =
                    tr.anchorUs * 1000 + static_cast<int64_t>((tr.ticks + 1) * 1000000000ull / tr.rate);
                ++tr.ticks;
                if (!tr.fifo.empty()) {
                    Frame f;
                    // A counted frame uses up its tick but yields no samples.
                    if (tr.fifo.Pop(&f))
                        Emit(t, f, timeNs);
                    continue;
                }
                // With 10 frames due and 4 queued, a run outside continuous mode ends with 1
                // underrun, while continuous mode counts 6 and plays on.
                ++tr.underruns;
                if (!continuous) {
                    tr.playing = false;  // the run ends; the next frame starts it again
                    break;
                }
                if (!keep && !hook) {
                    tr.underruns += due - tr.ticks;  // every further frame due is missing too
                    tr.ticks = due;
                }
            }
        }
    }

    // atUs may lie in the future; until then frames gather in the FIFO and none is due.
    void Begin(Trigger& tr, int64_t atUs)
    {
        tr.playing = true;
        tr.anchorUs = atUs;
        tr.ticks = 0;
    }

    void Start(uint32_t map)
    {
        // Catching up first ends a run that has already gone dry, so the test of playing below
        // sees the present state. A trigger that is still playing keeps its anchor.
        Play(Now());
        for (uint32_t t = 0; t < kStreamTriggers; ++t) {
            if (!(map & (1u << t)))
                continue;
            Trigger& tr = triggers[t];
            tr.armed = true;
            // With an empty FIFO the trigger is only armed, and Take or TakeCounted begins the run
            // with the first frame accepted.
            if (!tr.playing && !tr.fifo.empty())
                Begin(tr, Now() + startDelayUs);
        }
    }

    void Stop(uint32_t map)
    {
        // Frames due before the stop are still played; those left are discarded without counting
        // as underruns.
        Play(Now());
        for (uint32_t t = 0; t < kStreamTriggers; ++t) {
            if (!(map & (1u << t)))
                continue;
            Trigger& tr = triggers[t];
            tr.playing = false;
            tr.fifo.clear();
            // An autostart trigger stays armed, so the next frame accepted starts a new run
            // without a start request.
            tr.armed = tr.autostart != 0;
        }
    }

    void Records(uint16_t first, Data data)
    {
        // Record k belongs to trigger first + k, and records past the last trigger are ignored.
        // The maps are read from bytes 0 and 4 and autostart from byte 16, the other bytes being
        // unused.
        for (size_t k = 0; k < data.size() / kTriggerRecordBytes; ++k) {
            const size_t t = first + k;
            if (t >= kStreamTriggers)
                break;
            const uint8_t* r = data.data() + kTriggerRecordBytes * k;
            Trigger& tr = triggers[t];
            tr.channelMap = Get32(r);
            tr.syncMap = Get32(r + 4);
            tr.autostart = Get32(r + 16);
            // A zero autostart does not disarm: a trigger that is already armed stays so until
            // Stop.
            if (tr.autostart != 0)
                tr.armed = true;
        }
        // Ownership is rebuilt from all triggers, not just those in this request, since a new map
        // can take a channel from a trigger or give it back.
        for (uint32_t t = 0; t < kStreamTriggers; ++t)
            ownedChannels[t] = ownedSyncs[t] = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            channelOwner[k] = syncOwner[k] = -1;
            // The highest trigger that claims an output gets it, as later ones overwrite earlier
            // ones. If trigger 1 maps channels 0 and 1 and trigger 2 maps channel 1, trigger 1
            // keeps only channel 0.
            for (uint32_t t = 0; t < kStreamTriggers; ++t) {
                if (triggers[t].channelMap & (1u << k))
                    channelOwner[k] = int(t);
                if (triggers[t].syncMap & (1u << k))
                    syncOwner[k] = int(t);
            }
            if (channelOwner[k] >= 0)
                ownedChannels[channelOwner[k]] |= uint8_t(1u << k);
            if (syncOwner[k] >= 0)
                ownedSyncs[syncOwner[k]] |= uint8_t(1u << k);
        }
    }

    // One frame of trigger t (flagged) from the decoded positions.
    void Take(uint32_t t, const int16_t (&samples)[8], uint8_t syncBits, int64_t atUs)
    {
        Trigger& tr = triggers[t];
        // Counts arrivals, including those the full FIFO turns away below.
        ++tr.received;
        if (tr.fifo.size() >= tr.capacity) {
            ++tr.overflows;
            return;
        }
        if (keep || hook) {
            Frame f;
            f.channels = ownedChannels[t];
            f.syncs = ownedSyncs[t];
            for (uint32_t bits = f.channels; bits != 0; bits &= bits - 1) {
                const auto k = static_cast<uint32_t>(__builtin_ctz(bits));
                f.samples[k] = samples[k];
            }
            // Sync bits of outputs that another trigger owns are masked off.
            f.syncBits = syncBits & f.syncs;
            tr.fifo.Push(f);
        } else {
            tr.fifo.PushCounted();
        }
        // The start delay gives the FIFO time to fill before the first frame falls due.
        if (tr.armed && !tr.playing)
            Begin(tr, atUs + startDelayUs);
    }

    // n frames of trigger t, counted only.
    void TakeCounted(uint32_t t, uint32_t n, int64_t atUs)
    {
        Trigger& tr = triggers[t];
        tr.received += n;
        // SetCapacity can put the capacity below the present level; without this test the unsigned
        // difference would wrap. With capacity 100, 90 frames queued and 32 arriving, 10 are taken
        // and 22 overflow, as 32 calls of Take would count them.
        const uint64_t room = tr.capacity > tr.fifo.size() ? tr.capacity - tr.fifo.size() : 0;
        const uint64_t taken = std::min<uint64_t>(n, room);
        tr.overflows += n - taken;
        if (taken == 0)
            return;
        tr.fifo.PushCounted(taken);
        if (tr.armed && !tr.playing)
            Begin(tr, atUs + startDelayUs);
    }

    void Packet(Data packet, int64_t busUs)
    {
        // Frames due by now must leave the FIFOs before new ones arrive, or a full FIFO would
        // count overflows for room that is already free. Time moves on even if the packet is then
        // ignored.
        MoveTo(busUs);
        if (!streaming) {
            ++ignored;
            return;
        }
        const int64_t at = std::max(busUs, Now());
        const size_t frame = highSpeed ? kHighSpeedFrame : kFullSpeedFrame;
        // Nothing looks at the samples: only the frames per trigger count.
        const bool counted = !keep && !hook;
        uint32_t counts[kStreamTriggers] = {};
        size_t pos = 0;
        for (; pos + frame <= packet.size(); pos += frame) {
            const uint8_t* b = packet.data() + pos;
            int16_t samples[8] = {};
            uint8_t flags = 0, syncBits = 0;
            if (highSpeed) {
                // A high-speed frame has 32 bytes: markers at 0 and 30, eight samples from 4,
                // trigger flags at 20 and sync bits at 22. One that fails the markers is skipped
                // whole, and decoding goes on at the next multiple of 32. If it is all zeros it
                // counts as filler, not as an error.
                if (Get16(b) != kHighSpeedStartMarker || Get16(b + 30) != kHighSpeedEndMarker) {
                    if (std::all_of(b, b + frame, [](uint8_t v) { return v == 0; }))
                        ++filler;
                    else
                        ++markerErrors;
                    continue;
                }
                if (counted) {
                    for (uint32_t bits = b[20]; bits != 0; bits &= bits - 1)
                        ++counts[__builtin_ctz(bits)];
                    continue;
                }
                for (uint32_t k = 0; k < 8; ++k)
                    samples[k] = static_cast<int16_t>(Get16(b + 4 + 2 * k));
                flags = b[20];
                syncBits = b[22];
            } else {
                if (counted) {
                    // A full-speed frame carries its trigger flags in the top two bits of bytes 0
                    // and 2. 0x40 and 0x80 there give 1 | (2 << 2) = 9, which flags triggers 0 and
                    // 3.
                    const uint32_t bits = ((b[0] >> 6) & 3) | (((b[2] >> 6) & 3) << 2);
                    for (uint32_t t = 0; t < 4; ++t)
                        counts[t] += (bits >> t) & 1;
                    continue;
                }
                for (uint32_t k = 0; k < 8; ++k) {
                    // Samples are big-endian here: 12 bits of magnitude with the sign in bit 12,
                    // scaled by 8 towards the 16-bit range. 0x1001 gives -8, and the largest
                    // magnitude, 4095 x 8 = 32760, still fits.
                    const uint32_t v = (uint32_t(b[2 * k]) << 8) | b[2 * k + 1];
                    const int m = int(v & 0xFFF) << 3;
                    samples[k] = static_cast<int16_t>((v & 0x1000) ? -m : m);
                }
                flags = uint8_t(((b[0] >> 6) & 3) | (((b[2] >> 6) & 3) << 2));
                syncBits = uint8_t(((b[4] >> 6) & 3) | (((b[6] >> 6) & 3) << 2));
            }
            // One frame can flag several triggers; each then stores the samples of the channels it
            // owns.
            for (uint32_t t = 0; t < kStreamTriggers; ++t)
                if (flags & (1u << t))
                    Take(t, samples, syncBits, at);
        }
        if (pos < packet.size())
            ++markerErrors;  // a tail shorter than a frame
        // One bulk step per trigger can stand for the single frames because they all arrive at the
        // same time, with no playing in between.
        if (counted)
            for (uint32_t t = 0; t < kStreamTriggers; ++t)
                if (counts[t] != 0)
                    TakeCounted(t, counts[t], at);
    }

    uint32_t RateWord(uint32_t t) const
    {
        // Samples per 125 us microframe or 1000 us frame, with 14 bits of fraction. A rate of
        // 48000 is 6 per microframe, so the word is 6 x 16384 = 98304. The product is taken in 64
        // bits before the division, as it would overflow 32.
        const uint64_t frameUs = highSpeed ? 125 : 1000;
        return static_cast<uint32_t>((uint64_t(triggers[t].rate) * frameUs * 16384u) / 1000000u) & 0xFFFFFF;
    }
    uint32_t LevelWord(uint32_t t) const
    {
        // Sixteenths of a frame, held at 24 bits: 100 queued frames read 1600, and from 1048576
        // frames on the word stays at its maximum. The 4-byte report needs the bits above free for
        // its tag.
        return static_cast<uint32_t>(std::min<uint64_t>(triggers[t].fifo.size() * 16u, 0xFFFFFF));
    }

    uint32_t Report(uint8_t* dst, uint32_t n, int64_t busUs)
    {
        // Plays first, so the levels sent are those at this packet's bus time.
        MoveTo(busUs);
        ++reports;
        uint8_t r[80] = {};
        uint32_t size = 80;
        if (inPacket == 4) {
            size = 4;
            // A 4-byte report holds one word, so 16 reports in turn cover rate and level of
            // triggers 0 to 7. Index 5 is the level of trigger 2, with bit 31 set and 2 in bits
            // 28-30, so the top byte is 0xA0. This word alone is sent big-endian.
            const uint32_t i = static_cast<uint32_t>(reportIndex++ % 16);
            const uint32_t t = i / 2;
            const bool level = (i & 1) != 0;
            const uint32_t word = (level ? 0x80000000u : 0) | (t << 28) | (level ? LevelWord(t) : RateWord(t));
            r[0] = uint8_t(word >> 24);
            r[1] = uint8_t(word >> 16);
            r[2] = uint8_t(word >> 8);
            r[3] = uint8_t(word);
        } else if (inPacket == 28) {
            size = 28;
            // This layout has room for four triggers only: 3-byte rates in bytes 0-11, then 4-byte
            // levels from byte 12.
            for (uint32_t t = 0; t < 4; ++t) {
                const uint32_t rate = RateWord(t);
                r[3 * t] = uint8_t(rate);
                r[3 * t + 1] = uint8_t(rate >> 8);
                r[3 * t + 2] = uint8_t(rate >> 16);
                Put32(r + 12 + 4 * t, LevelWord(t));
            }
        } else {
            // Any other pipe size gets the 80-byte layout: tag, rates from byte 4, levels from
            // byte 36, and zeros in the bytes not written.
            Put32(r, reportTag);
            for (uint32_t t = 0; t < kStreamTriggers; ++t) {
                Put32(r + 4 + 4 * t, RateWord(t));
                Put32(r + 36 + 4 * t, LevelWord(t));
            }
        }
        // A buffer smaller than the report gets only its beginning.
        const uint32_t out = std::min(n, size);
        std::memcpy(dst, r, out);
        return out;
    }
};

StreamingModel::StreamingModel(const std::shared_ptr<EmulatedDevice>& device, StreamingPipes pipes)
    : m_state(std::make_shared<State>()),
      m_pipes(pipes),
      m_device(device),
      m_out(std::make_shared<isoch::IsochEngine>(pipes.outPacket, 125, isoch::Pacing::Stepped)),
      m_in(std::make_shared<isoch::IsochEngine>(pipes.inPacket, 125, isoch::Pacing::Stepped))
{
    // The size of the IN pipe's packets also selects the layout Report writes.
    m_state->inPacket = pipes.inPacket;
    m_out->SetSleepUntilDue(true);
    m_in->SetSleepUntilDue(true);
    std::weak_ptr<State> weak = m_state;
    m_out->SetSink([weak](Data packet, int64_t busUs) {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->Packet(packet, busUs);
        }
    });
    m_in->SetTimedSource([weak](uint8_t* dst, uint32_t n, int64_t busUs) -> uint32_t {
        auto s = weak.lock();
        if (!s)
            return 0;
        std::lock_guard lock(s->mutex);
        return s->Report(dst, n, busUs);
    });

    Firmware& fw = device->GetFirmware();
    // For use in this constructor only; the handlers below capture the weak pointer. They stay in
    // the firmware after the model is destroyed and then answer with a stall.
    auto s = m_state;
    s->previousStart = fw.HandlerOf(RequestKey::Out(0x18));
    s->previousStop = fw.HandlerOf(RequestKey::Out(0x19));
    for (uint8_t request : {uint8_t(0x18), uint8_t(0x19)}) {
        fw.On(RequestKey::Out(request), [weak, request](const SetupPacket& p, Data data) {
            auto st = weak.lock();
            if (!st)
                return ControlReply::Stall();
            const Firmware::Handler& previous = request == 0x18 ? st->previousStart : st->previousStop;
            // The earlier handler answers first, outside the mutex, and its refusal is passed on
            // with the triggers untouched.
            ControlReply reply = previous ? previous(p, data) : ControlReply::Ack();
            // Only a request with bit 0 of its value set and exactly 4 bytes of data, the trigger
            // map, reaches the model; others end with the earlier handler's reply.
            if (reply.handshake != Handshake::Ack || !(p.value & 1) || data.size() != 4)
                return reply;
            std::lock_guard lock(st->mutex);
            if (request == 0x18)
                st->Start(Get32(data.data()));
            else
                st->Stop(Get32(data.data()));
            return reply;
        });
    }
    s->previousRecords = fw.HandlerOf(RequestKey::Out(kStimRequest, kSetupTrigger));
    fw.On(RequestKey::Out(kStimRequest, kSetupTrigger), [weak](const SetupPacket& p, Data data) {
        auto st = weak.lock();
        if (!st)
            return ControlReply::Stall();
        ControlReply reply = st->previousRecords ? st->previousRecords(p, data) : ControlReply::Ack();
        if (reply.handshake != Handshake::Ack || data.empty() || data.size() % kTriggerRecordBytes != 0)
            return reply;
        std::lock_guard lock(st->mutex);
        st->Play(st->Now());
        // The request's index names the trigger that the first record is for.
        st->Records(p.index, data);
        return reply;
    });
    // The store below keeps what 22 wrote as the answer of 71.
    s->previousCapacity = fw.HandlerOf(RequestKey::Out(kStimRequest));
    fw.On(RequestKey::Out(kStimRequest, kSetCapacity), [weak](const SetupPacket& p, Data data) {
        auto st = weak.lock();
        if (!st || data.size() < 4)
            return ControlReply::Stall(kRefusal);
        const uint32_t n = Get32(data.data());
        // The data is a count followed by one capacity for each trigger from 0 up, so 2 triggers
        // take 12 bytes. The check comes before the store is called, so a malformed request is not
        // stored.
        if (n > kStreamTriggers || data.size() != 4 + 4 * size_t(n))
            return ControlReply::Stall(kRefusal);
        ControlReply reply = st->previousCapacity ? st->previousCapacity(p, data) : ControlReply::Ack();
        if (reply.handshake != Handshake::Ack)
            return reply;
        std::lock_guard lock(st->mutex);
        st->Play(st->Now());
        // Lowering a capacity keeps the frames already queued; only new ones are turned away until
        // the level falls below it.
        for (uint32_t t = 0; t < n; ++t)
            st->triggers[t].capacity = Get32(data.data() + 4 + 4 * t);
        return reply;
    });
    for (uint16_t command : {kDownloadMode, kStreamingMode, kContinuousOff, kContinuousOn}) {
        fw.On(RequestKey::Out(kStimRequest, command), [weak, command](const SetupPacket&, Data) {
            auto st = weak.lock();
            if (!st)
                return ControlReply::Stall(kRefusal);
            std::lock_guard lock(st->mutex);
            // Underruns up to now must be judged by the old mode, as continuous decides whether a
            // run survives them. Leaving streaming mode stops no trigger: frames already queued
            // play on.
            st->Play(st->Now());
            if (command == kDownloadMode || command == kStreamingMode)
                st->streaming = command == kStreamingMode;
            else
                st->continuous = command == kContinuousOn;
            return ControlReply::Ack();
        });
    }
}

StreamingModel::~StreamingModel()
{
    StopServing();
    // The engines may outlive this object in a pipe file still open; their
    // sink and source hold the state weakly.
}

bool StreamingModel::Serve(kdriver::KernelDriverMachine& machine, bool highSpeed)
{
    // A repeated call replaces the earlier pipes, and if the interface path is not found none are
    // left.
    StopServing();
    const auto path = machine.Manager().InterfacePath(*m_device, platform::kKernelDriverInterfaceClass);
    if (!path)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->highSpeed = highSpeed;
    }
    const auto interval = [highSpeed](uint8_t b) -> uint32_t {
        // At high speed the interval is a power of two in microframes: 4 gives 125 << 3 = 1000 us.
        // At full speed the value counts milliseconds. A value of 0 is taken as 1 in both cases.
        if (highSpeed)
            return 125u << std::clamp<int>(int(b) - 1, 0, 15);
        return 1000u * std::max<uint32_t>(b, 1);
    };
    m_out->SetIntervalUs(interval(m_pipes.outInterval));
    m_in->SetIntervalUs(interval(m_pipes.inInterval));
    // Other endpoints under a pipe's prefix ("\1" holds "\129") go to the
    // kernel driver as they would without the pipe.
    const std::string base = *path;
    // Weak pointers, so that the fallback alone keeps neither the driver nor the device alive;
    // once either is gone it reports file not found.
    std::weak_ptr<kdriver::KernelDriverModel> driver = machine.DriverPtr();
    std::weak_ptr<EmulatedDevice> device = m_device;
    isoch::PipeFallback fallback = [base, driver, device](std::string_view p, uint32_t flags,
                                                          std::shared_ptr<platform::DriverFile>& out) -> uint32_t {
        auto d = driver.lock();
        auto dev = device.lock();
        const std::string lower = platform::LowerCasePath(p);
        const std::string prefix = platform::LowerCasePath(base) + "\\";
        if (!d || !dev || !lower.starts_with(prefix))
            return platform::kErrorFileNotFound;
        // The prefix is compared in lower case but the rest is passed in its own spelling, which
        // relies on lower-casing leaving the length unchanged.
        return d->OpenFile(dev, p.substr(prefix.size()), flags, out);
    };
    if (m_pipes.hasOut)
        m_registrations.push_back(
            isoch::ServePipe(base + "\\" + std::to_string(m_pipes.outAddress), m_device, m_out, fallback));
    if (m_pipes.hasIn)
        m_registrations.push_back(
            isoch::ServePipe(base + "\\" + std::to_string(m_pipes.inAddress), m_device, m_in, fallback));
    return true;
}

void StreamingModel::StopServing() { m_registrations.clear(); }

void StreamingModel::FailPipeOpens(uint8_t address, uint32_t status, uint32_t times)
{
    if (address == m_pipes.outAddress)
        m_out->FailOpens(status, times);
    else if (address == m_pipes.inAddress)
        m_in->FailOpens(status, times);
}

void StreamingModel::EndTransfers(uint32_t status)
{
    m_out->EndPending(status);
    m_in->EndPending(status);
}

bool StreamingModel::HighSpeed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->highSpeed;
}

void StreamingModel::SetPacing(isoch::Pacing pacing)
{
    {
        // The lock ends before the engines are called, since their sink and source take the same
        // mutex.
        std::lock_guard lock(m_state->mutex);
        m_state->stepped = pacing == isoch::Pacing::Stepped;
    }
    m_out->SetPacing(pacing);
    m_in->SetPacing(pacing);
}

isoch::Pacing StreamingModel::GetPacing() const { return m_out->GetPacing(); }

size_t StreamingModel::Pump(size_t steps, int realTimeoutMs)
{
    // Waits in real time, whatever the device clock says, and holds no mutex, so transfers can be
    // queued meanwhile. The timeout applies to each pipe in each step.
    const auto waitFor = [realTimeoutMs](isoch::IsochEngine& e) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
        while (e.PendingTransfers() == 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    };
    size_t done = 0;
    for (size_t i = 0; i < steps; ++i) {
        size_t served = 0;
        if (m_pipes.hasOut && waitFor(*m_out))
            served += m_out->Step(1);
        if (m_pipes.hasIn && waitFor(*m_in))
            served += m_in->Step(1);
        // A step counts if either pipe served something; the first one in which neither did ends
        // the pumping.
        if (served == 0)
            break;
        ++done;
    }
    return done;
}

void StreamingModel::AdvanceTime(int64_t us)
{
    std::lock_guard lock(m_state->mutex);
    // Negative amounts count as 0. Off the stepped clock, Now() changes only if the new time
    // passes the library clock.
    m_state->MoveTo(m_state->timeUs + std::max<int64_t>(us, 0));
}

int64_t StreamingModel::TimeUs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Now();
}

void StreamingModel::SetStartDelayUs(int64_t us)
{
    std::lock_guard lock(m_state->mutex);
    // Applies to runs begun later; an anchor already set does not move.
    m_state->startDelayUs = std::max<int64_t>(us, 0);
}

int64_t StreamingModel::StartDelayUs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->startDelayUs;
}

void StreamingModel::SetRate(uint32_t trigger, uint32_t samplesPerSecond)
{
    std::lock_guard lock(m_state->mutex);
    const int64_t now = m_state->Now();
    // Frames due so far are played at the old rate before it is replaced. With a rate of 0 Play
    // passes the trigger over, and its frames stay queued until another rate is set.
    m_state->Play(now);
    for (uint32_t t = 0; t < kStreamTriggers; ++t) {
        if (trigger != kAllTriggers && trigger != t)
            continue;
        Trigger& tr = m_state->triggers[t];
        tr.rate = samplesPerSecond;
        if (tr.playing) {
            // The frames of the new rate run from now.
            tr.anchorUs = now;
            tr.ticks = 0;
        }
    }
}

// Each query plays up to now before it reads, so even a const call can add consumed samples and
// run the hook. A trigger out of range gives 0 or false.
#define VEK_STREAM_QUERY(type, name, expr)                   \
    type StreamingModel::name(uint32_t trigger) const        \
    {                                                        \
        std::lock_guard lock(m_state->mutex);                \
        if (trigger >= kStreamTriggers)                      \
            return type{};                                   \
        m_state->Play(m_state->Now());                       \
        const Trigger& tr = m_state->triggers[trigger];      \
        return expr;                                         \
    }

// Running reports armed and Playing an active run: when an underrun ends a run, Playing turns
// false while Running stays true.
VEK_STREAM_QUERY(uint32_t, Rate, tr.rate)
VEK_STREAM_QUERY(bool, Running, tr.armed)
VEK_STREAM_QUERY(bool, Playing, tr.playing)
VEK_STREAM_QUERY(uint32_t, Level, static_cast<uint32_t>(tr.fifo.size()))
VEK_STREAM_QUERY(uint32_t, Capacity, tr.capacity)
VEK_STREAM_QUERY(uint64_t, FramesReceived, tr.received)
VEK_STREAM_QUERY(uint64_t, Underruns, tr.underruns)
VEK_STREAM_QUERY(uint64_t, Overflows, tr.overflows)
#undef VEK_STREAM_QUERY

uint32_t StreamingModel::RateWord(uint32_t trigger) const
{
    std::lock_guard lock(m_state->mutex);
    return trigger < kStreamTriggers ? m_state->RateWord(trigger) : 0;
}

uint64_t StreamingModel::TotalUnderruns() const
{
    std::lock_guard lock(m_state->mutex);
    m_state->Play(m_state->Now());
    uint64_t n = 0;
    for (const Trigger& tr : m_state->triggers)
        n += tr.underruns;
    return n;
}

uint64_t StreamingModel::TotalOverflows() const
{
    // No Play is needed here: overflows change only when frames arrive, while underruns also grow
    // with time.
    std::lock_guard lock(m_state->mutex);
    uint64_t n = 0;
    for (const Trigger& tr : m_state->triggers)
        n += tr.overflows;
    return n;
}

uint64_t StreamingModel::MarkerErrors() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->markerErrors;
}

uint64_t StreamingModel::FillerFrames() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->filler;
}

uint64_t StreamingModel::BadOutPackets() const { return m_out->BadPackets(); }

uint64_t StreamingModel::IgnoredPackets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ignored;
}

bool StreamingModel::StreamingMode() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->streaming;
}

bool StreamingModel::ContinuousMode() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->continuous;
}

int StreamingModel::ChannelOwner(uint32_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return channel < 8 ? m_state->channelOwner[channel] : -1;
}

int StreamingModel::SyncOwner(uint32_t output) const
{
    std::lock_guard lock(m_state->mutex);
    return output < 8 ? m_state->syncOwner[output] : -1;
}

std::vector<ConsumedSample> StreamingModel::Consumed() const
{
    std::lock_guard lock(m_state->mutex);
    m_state->Play(m_state->Now());
    return m_state->consumed;
}

std::vector<int16_t> StreamingModel::ChannelSamples(uint32_t channel) const
{
    std::vector<int16_t> out;
    // Consumed takes the mutex and returns a copy, so this method must not lock it as well.
    for (const ConsumedSample& s : Consumed())
        if (!s.sync && s.channel == channel)
            out.push_back(s.value);
    return out;
}

std::vector<int16_t> StreamingModel::SyncSamples(uint32_t output) const
{
    std::vector<int16_t> out;
    for (const ConsumedSample& s : Consumed())
        if (s.sync && s.channel == output)
            out.push_back(s.value);
    return out;
}

void StreamingModel::ClearConsumed()
{
    std::lock_guard lock(m_state->mutex);
    // Nothing is played first, so frames already due but not yet played still show up in the next
    // Consumed.
    m_state->consumed.clear();
}

void StreamingModel::KeepConsumed(bool on)
{
    std::lock_guard lock(m_state->mutex);
    // Frames that arrive while this is off and no hook is set are only counted, so turning it on
    // later does not bring their samples back. Samples already recorded stay until ClearConsumed.
    m_state->keep = on;
}

void StreamingModel::SetConsumeHook(std::function<void(const ConsumedSample&)> hook)
{
    std::lock_guard lock(m_state->mutex);
    // An empty function removes the hook.
    m_state->hook = std::move(hook);
}

void StreamingModel::SetReportTag(uint32_t tag)
{
    std::lock_guard lock(m_state->mutex);
    // Only the 80-byte report carries the tag.
    m_state->reportTag = tag;
}

uint64_t StreamingModel::ReportsSent() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reports;
}

}  // namespace vek::emulator::stimgen
