/*
 * Emulates the download side of a stimulator: it gathers stimulus words, works out how long they
 * play and runs triggers against the clock. Words arrive through control requests, port registers
 * or bulk writes and land in byte stores keyed by channel and stream, or in segment tables for one
 * player kind. A start request decodes the stores of the trigger's channels to find the pass
 * length; a thread later ends the runs that are due and pushes status packets. One mutex guards
 * the shared state, and the constructor must fetch the existing firmware handlers before it
 * registers its own, since unclaimed requests are handed on to them. A separate part decodes
 * digital output patterns and keeps their words per channel.
 */
#include "emulator/stimgen/DownloadModel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "emulator/kdriver/LittleEndian.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::emulator::stimgen {

using namespace vek::emulator::le;
using Data = std::span<const uint8_t>;

namespace {

constexpr uint8_t kStimRequest = 0x29;
constexpr uint8_t kStatusEndpoint = 0x81;
constexpr uint16_t kMakerVendor = 0x3A7D;
constexpr uint16_t kSetupTrigger = 17, kGetTrigger = 69, kSweepCount = 68, kResetStatus = 32;
constexpr uint16_t kClearChannelData = 18, kClearSyncData = 20;
constexpr uint16_t kChannelControl = 19, kSyncControl = 21;
constexpr uint16_t kDataPort = 135, kClearPort = 136;
constexpr uint16_t kSegmentDefine = 128, kTriggerStatus = 160;
// Commands with no effect of their own: Out just keeps their last payload for Payload().
constexpr uint16_t kRecordedCommands[] = {129, 131, 134, 161, 33};
constexpr uint32_t kTriggerRecordBytes = 20;
constexpr uint32_t kMaxTriggers = 32;
constexpr uint32_t kStatusReplyBytes = 64;
constexpr uint32_t kBulkChunkWords = 2000;
// Three 16-bit header words and 2000 data words: 6 + 4000 = 4006 bytes, the one size a header-form
// bulk write may have.
constexpr uint32_t kBulkTransferBytes = 6 + 2 * kBulkChunkWords;
constexpr uint32_t kPageBase = 0x9000, kSlotPage = 0x4000;
constexpr uint32_t kListChannels = 4, kReportedChannels = 64, kReportedDestinations = 16;
constexpr uint32_t kReportedBase = 0x8000;
// The first five are consecutive, which lets SegmentOffset recognise them as a base plus 0 to 4.
constexpr uint32_t kSegmentTicks = 0x93F0, kSegmentAmplitude = 0x93F1, kSegmentLast = 0x93F2,
                   kSegmentRepeat = 0x93F3, kSegmentControl = 0x93F4, kSegmentVersion = 0x9381;
constexpr platform::Millis kJoinMs = 5000;

// Both ends belong to the range.
bool In(uint32_t v, uint32_t first, uint32_t last) { return v >= first && v <= last; }

// An address relative to the segment pages 0 and 0x4000 (-1: outside).
int64_t SegmentOffset(uint32_t address, uint32_t base)
{
    // The comparison with page + base comes first because the subtraction is unsigned and would
    // wrap for a lower address. With base 0x93F0, address 0xD3F2 fails on page 0 (offset 0x4002)
    // and gives 2 on page 0x4000.
    for (uint32_t page : {0u, kSlotPage})
        if (address >= page + base && address - page - base < 5)
            return int64_t(address - page - base);
    return -1;
}

// Lays the words out one after the other as little-endian bytes, the form the players and the
// control replies use here.
std::vector<uint8_t> WordsOf(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
        Put32(out.data() + 4 * i++, w);
    return out;
}

}  // namespace

// Picks player, port layout and bulk form from the ids alone; bcdDevice has no influence. Fields
// not assigned here keep the defaults of DownloadLayout, so the caller adds callbacks such as
// timeSlot or tickNs itself.
DownloadLayout LayoutOf(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice)
{
    DownloadLayout l;
    const bool maker = vendorId == kMakerVendor;
    (void)bcdDevice;
    if (!maker) {
        l.player = PlayerKind::ClassicWords;
        // The mask covers products 0xC260 to 0xC26F: 0xC26A gets no bulk form, 0xC270 gets the
        // header form.
        l.bulk = (productId & 0xFFF0) == 0xC260 ? BulkFormat::None : BulkFormat::Header;
        return l;
    }
    if (productId == 0xC5A0) {
        l.player = PlayerKind::ListWords;
        l.ports = PortLayout::ListPorts;
        l.bulk = BulkFormat::None;
    } else if (productId == 0xC588) {
        l.player = PlayerKind::SegmentRecords;
        l.bulk = BulkFormat::None;
    } else if (In(productId, 0xC541, 0xC543)) {
        l.player = PlayerKind::BlockWords;
        l.ports = PortLayout::FixedPorts;
        l.bulk = BulkFormat::None;
    } else if (In(productId, 0xC544, 0xC548) || productId == 0xC54A || productId == 0xC54F ||
               (productId & 0xFF00) == 0xB100) {
        l.player = PlayerKind::BlockWords;
        l.ports = PortLayout::ReportedPorts;
        l.bulk = BulkFormat::None;
    } else if (productId == 0xC260) {
        l.player = PlayerKind::BlockWords;
        l.bulk = BulkFormat::None;
    } else if (In(productId, 0xC261, 0xC26F)) {
        // 0xC260 itself was taken by the branch above, so the range starts one higher; both go
        // without bulk, but their word formats differ.
        l.player = PlayerKind::ClassicWords;
        l.bulk = BulkFormat::None;
    } else if (In(productId, 0xC248, 0xC24A)) {
        l.player = PlayerKind::BlockWords;
        l.bulk = BulkFormat::Raw;
    } else {
        l.player = PlayerKind::ClassicWords;
        l.bulk = BulkFormat::Header;
    }
    return l;
}

// Everything the handlers, the thread and the public methods share. The methods of this struct
// take no lock themselves, apart from Run; their callers hold the mutex.
struct DownloadModel::State {
    // Where a register write goes. With clear set, the write empties the store instead of adding
    // to it.
    struct Target {
        uint32_t channel = 0;
        uint32_t stream = 0;
        bool clear = false;
    };
    struct Segment {
        uint32_t ticks = 0;  // ticks - 1 as the register holds it
        uint32_t amplitude = 0;
        uint32_t sync = 0;
        uint32_t control = 0;
    };
    struct TriggerRun {
        TriggerState state = TriggerState::Idle;
        platform::Millis start = 0;
        std::optional<platform::Millis> end;  // none: until stopped
        std::optional<uint64_t> passMicros;   // none: a program without end
        uint32_t repeat = 0;
        // Passes counted by earlier starts, so that a restart continues the total instead of
        // beginning at zero.
        uint32_t basePasses = 0;
        uint32_t starts = 0;
    };
    // A planned failure: let `after` writes through, then answer the next `count` with `status`.
    struct BulkFailure {
        uint32_t after = 0;
        uint32_t count = 0;
        uint32_t status = 0;
    };

    mutable std::mutex mutex;
    DownloadLayout layout;
    std::weak_ptr<EmulatedDevice> device;
    // Keyed by channel and a second number that depends on the way in: a stream or destination
    // number for register writes, the command (19 or 21) for control and bulk writes. Code that
    // looks for sync data has to test for both forms.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> stores;
    // The store that raw bulk writes go to, named by a control request without data. It stays
    // until another one replaces it.
    std::optional<std::pair<uint32_t, uint32_t>> rawTarget;
    std::vector<std::vector<uint8_t>> bulkWrites;
    bool keepBulk = true;
    uint64_t bulkFaults = 0;
    std::optional<BulkFailure> bulkFailure;
    uint32_t version = 0;
    std::optional<uint32_t> bank;
    std::map<std::pair<uint32_t, uint32_t>, Segment> segments;  // (side, seg)
    std::map<uint32_t, uint32_t> lastSegment, repeatWord;       // per side
    // Side of the last kSegmentLast write; the repeat register needs it.
    uint32_t endedSide = 0;
    std::map<uint32_t, TriggerRecord> triggers;
    std::map<uint32_t, TriggerRun> runs;
    uint32_t triggerCount = 8;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> payloads;
    std::optional<std::vector<uint8_t>> sweepAnswer;
    std::optional<uint8_t> overcurrent;
    std::vector<uint8_t> values;
    std::optional<uint16_t> temperature;
    std::optional<uint8_t> plate, switchState;
    uint64_t pushed = 0;
    bool stopping = false;
    std::shared_ptr<platform::Event> wake = platform::Event::Create(false, false);

    // Set in the constructor before the handlers that use them are registered and not changed
    // after that, which is why they can be called without the mutex.
    Firmware::Handler previousRegisterWrite, previousRegisterWrite32, previousStart, previousStop;
    Firmware::Handler previousSlotWrite[4], previousSlotRead[4];

    // ---- routing (mutex held) ----
    uint32_t Slot() const { return layout.timeSlot ? layout.timeSlot() : 0; }

    // Maps a register address to a store, or to nothing when the address is no port of this
    // layout; the write then goes on to the previous handler.
    std::optional<Target> Route(uint32_t address) const
    {
        switch (layout.ports) {
        case PortLayout::ListPorts: {
            if (address < kPageBase)
                return std::nullopt;
            // The remainder folds the 0x4000 pages onto one another, so each page reaches the same
            // four channels. Address 0xDF28 gives 0x4F28, then 0xF28, which is 0xF20 + 8 * 1: data
            // of channel 1.
            const uint32_t low = (address - kPageBase) % kSlotPage;
            for (uint32_t ch = 0; ch < kListChannels; ++ch) {
                if (low == 0xF20 + 8 * ch)
                    return Target{ch, kDataStream, false};
                if (low == 0xF24 + 8 * ch)
                    return Target{ch, kSyncStream, false};
                if (low == 0xE0C + 64 * ch)
                    return Target{ch, kDataStream, true};
                if (low == 0xE2C + 64 * ch)
                    return Target{ch, kSyncStream, true};
            }
            return std::nullopt;
        }
        case PortLayout::FixedPorts: {
            // A page picks a group of three channels and the low 12 bits pick the port within it.
            // In slot 1, address 0xEF30 has page 0xE000 = 0x9000 + 0x4000 + 0x1000, so group 1;
            // low 0xF30 is k = 2, which makes it data of channel 1 * 3 + 2 = 5.
            const uint32_t page = address & ~0xFFFu, low = address & 0xFFF;
            const uint32_t slot = Slot();
            std::optional<uint32_t> group;
            // Slots 0 and 1 see two pages of their own, hence channels 0 to 5. For a higher slot
            // number the four pages count together and reach channels 0 to 11.
            if (slot < 2) {
                for (uint32_t g = 0; g < 2; ++g)
                    if (page == kPageBase + slot * kSlotPage + g * 0x1000)
                        group = g;
            } else {
                const uint32_t pages[4] = {0x9000, 0xA000, 0xD000, 0xE000};
                for (uint32_t g = 0; g < 4; ++g)
                    if (page == pages[g])
                        group = g;
            }
            if (!group)
                return std::nullopt;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t ch = *group * 3 + k;
                if (low == 0xF20 + 8 * k)
                    return Target{ch, kDataStream, false};
                if (low == 0xF24 + 8 * k)
                    return Target{ch, kSyncStream, false};
                if (low == 0x20C + 64 * k)
                    return Target{ch, kDataStream, true};
                if (low == 0x22C + 64 * k)
                    return Target{ch, kSyncStream, true};
            }
            return std::nullopt;
        }
        case PortLayout::ReportedPorts: {
            // Sixteen destinations of 0x400 bytes each: 0x8000 up to, but not including, 0xC000.
            if (address < kReportedBase || address >= kReportedBase + (kReportedDestinations << 10))
                return std::nullopt;
            const uint32_t rel = address - kReportedBase;
            const uint32_t low = rel & 0xF;
            if (low != 0 && low != 8)
                return std::nullopt;
            // The reverse of the port address computed in InRecords. For 0x8458, rel is 0x458: the
            // channel is 0x45 & 0x3F = 5, the destination 0x458 >> 10 = 1, and the low 8 marks the
            // clear port.
            return Target{(rel >> 4) & 0x3F, rel >> 10, low == 8};
        }
        case PortLayout::None:
            break;
        }
        return std::nullopt;
    }

    void Append(uint32_t channel, uint32_t stream, Data bytes)
    {
        // The index operator creates the store on first use, so no set-up is needed before data
        // arrives.
        auto& store = stores[{channel, stream}];
        store.insert(store.end(), bytes.begin(), bytes.end());
    }

    // ---- handlers (mutex held) ----
    bool RegisterWrite(uint32_t address, Data data)
    {
        // A false result means nothing was changed and the caller should hand the write on. On a
        // clear port the payload is ignored: the write itself empties the store.
        const auto target = Route(address);
        if (!target)
            return false;
        if (target->clear)
            stores[{target->channel, target->stream}].clear();
        else
            Append(target->channel, target->stream, data);
        return true;
    }

    // Takes a write to the segment registers, for the segment player only. False leaves the tables
    // untouched and lets the previous handler have the write.
    bool SegmentWrite(uint32_t address, Data data)
    {
        if (layout.player != PlayerKind::SegmentRecords || data.size() % 4 != 0)
            return false;
        const int64_t offset = SegmentOffset(address, kSegmentTicks);
        if (offset < 0)
            return false;
        // The address does not advance: each word of the payload goes to the same register and
        // names its own side and segment. At the ticks register, 0x01020063 sets side 1, segment 2
        // to 0x63 = 99, which plays as 100 ticks.
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            const uint32_t v = Get32(data.data() + i);
            const uint32_t side = (v >> 24) & 1;
            const uint32_t seg = (v >> 16) & 0xFF;
            switch (kSegmentTicks + uint32_t(offset)) {
            case kSegmentTicks:
                segments[{side, seg}].ticks = v & 0xFFFF;
                break;
            case kSegmentAmplitude:
                segments[{side, seg}].amplitude = v & 0xFFFF;
                // The top four bits hold the sync value; bit 24, the side, lies below them and is
                // shifted out.
                segments[{side, seg}].sync = v >> 28;
                break;
            case kSegmentControl:
                segments[{side, seg}].control = v & 0xFFFF;
                break;
            case kSegmentLast:
                // One past the last segment to play, see SegmentProgram. This write has to come
                // before the repeat word of the same side, because it sets the side that word is
                // stored under.
                lastSegment[side] = v & 0xFFFFFF;
                endedSide = side;
                break;
            case kSegmentRepeat:
                // The repeat word carries the side of the program just ended.
                repeatWord[endedSide] = v - (endedSide << 24);
                break;
            default:
                break;
            }
        }
        return true;
    }

    // Bit 15 of wIndex empties the store first, the other bits are the channel. Without data the
    // request just selects the target of the raw bulk writes that follow: wIndex 0x8003 with no
    // payload empties channel 3 and directs bulk data there.
    ControlReply Control(const SetupPacket& p, Data data)
    {
        const uint32_t channel = p.index & 0x7FFF;
        const auto key = std::make_pair(channel, uint32_t(p.value));
        if (p.index & 0x8000)
            stores[key].clear();
        if (data.empty())
            rawTarget = key;
        else
            Append(channel, p.value, data);
        return ControlReply::Ack();
    }

    // Returns 0 for an accepted write, or the planned failure status.
    uint32_t BulkWrite(Data data)
    {
        // With after 2 and count 1, the first two writes pass and the third returns the status and
        // removes the plan. A failed write returns before anything is kept or appended, so a
        // repeated transfer does not double the data.
        if (bulkFailure) {
            if (bulkFailure->after > 0) {
                --bulkFailure->after;
            } else if (bulkFailure->count > 0) {
                const uint32_t status = bulkFailure->status;
                if (--bulkFailure->count == 0)
                    bulkFailure.reset();
                return status;
            }
        }
        // Kept before the format is checked, so writes that count as faults below can be inspected
        // too.
        if (keepBulk)
            bulkWrites.emplace_back(data.begin(), data.end());
        // Header form: command, channel word, word count, then a data area of fixed size. With a
        // count of 100, the 200 bytes after the header are appended and the rest of the 4006 is
        // padding.
        if (layout.bulk == BulkFormat::Header) {
            // The size tests protect the header reads; a shorter write gets zeros here and fails
            // the size comparison below.
            const uint32_t words = data.size() >= 6 ? Get16(data.data() + 4) : 0;
            const uint16_t command = data.size() >= 6 ? Get16(data.data()) : 0;
            if (data.size() != kBulkTransferBytes || words > kBulkChunkWords ||
                (command != kChannelControl && command != kSyncControl)) {
                // Counted for the test to see; the transfer itself still succeeds with 0.
                ++bulkFaults;
                return 0;
            }
            const uint16_t channelWord = Get16(data.data() + 2);
            const auto key = std::make_pair(uint32_t(channelWord & 0x7FFF), uint32_t(command));
            // As in Control, bit 15 starts the store afresh, so the first chunk of a download sets
            // it and later chunks leave it out to be appended.
            if (channelWord & 0x8000)
                stores[key].clear();
            Append(key.first, key.second, data.subspan(6, 2 * size_t(words)));
        } else if (layout.bulk == BulkFormat::Raw) {
            // Raw form has no header: the whole write belongs to the selected store. It needs a
            // target and whole 16-bit words.
            if (!rawTarget || data.size() % 2 != 0) {
                ++bulkFaults;
                return 0;
            }
            Append(rawTarget->first, rawTarget->second, data);
        }
        return 0;
    }

    // ---- programs (mutex held) ----
    std::vector<uint8_t> SegmentProgram(uint32_t channel) const
    {
        // Bit 0 of the channel is the side, bits 4 to 7 select the first segment in steps of 16.
        // Channel 0x21 is side 1 from segment 32; with a last value of 35 it plays segments 32, 33
        // and 34.
        const uint32_t side = channel & 1;
        const uint32_t first = ((channel >> 4) & 0xF) * 16;
        const auto last = lastSegment.find(side);
        // No end written, or an end before the first segment: no program. An end equal to the
        // first segment still gives the closing record.
        if (last == lastSegment.end() || last->second < first)
            return {};
        std::vector<uint8_t> out;
        for (uint32_t seg = first; seg < last->second; ++seg) {
            const auto it = segments.find({side, seg & 0xFF});
            // A segment that was not written plays as zeros, which means one tick because of the +
            // 1 below.
            const Segment s = it == segments.end() ? Segment{} : it->second;
            // The register holds ticks minus one, the player gets the real count.
            const std::vector<uint8_t> record = WordsOf({s.ticks + 1, s.amplitude, s.sync, s.control});
            out.insert(out.end(), record.begin(), record.end());
        }
        const auto repeat = repeatWord.find(side);
        // The closing record is four zero words followed by the repeat word, 0 if none was
        // written.
        const std::vector<uint8_t> tail = WordsOf({0, 0, 0, 0, repeat == repeatWord.end() ? 0 : repeat->second});
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    // Decodes bytes with the player of this layout. Classic words also need the DAC width, taken
    // from the callback if there is one and 15 otherwise.
    PlayResult Play(std::span<const uint8_t> bytes, const PlayOptions& options) const
    {
        switch (layout.player) {
        case PlayerKind::ListWords:
            return PlayListWords(bytes, options);
        case PlayerKind::BlockWords:
            return PlayBlockWords(bytes, options);
        case PlayerKind::ClassicWords:
            return PlayClassicWords(bytes, layout.dacBits ? layout.dacBits() : 15, options);
        case PlayerKind::SegmentRecords:
            return PlaySegmentRecords(bytes, options);
        }
        return {};
    }

    uint64_t TickNs() const
    {
        // The callback wins; without it a tick is 1 microsecond for classic words and 20 for the
        // other players.
        if (layout.tickNs)
            return layout.tickNs();
        return layout.player == PlayerKind::ClassicWords ? 1000 : 20000;
    }

    // Length of one pass of a channel: the longest of its streams, 0 when nothing is stored, no
    // value when a stream does not end.
    std::optional<uint64_t> ProgramMicros(uint32_t channel) const
    {
        PlayOptions options;
        // An endless program yields no length, so one pass of it is enough to find that out.
        options.endlessPasses = 1;
        uint64_t longest = 0;
        const auto consider = [&](std::span<const uint8_t> bytes) {
            if (bytes.empty())
                return true;
            const PlayResult r = Play(bytes, options);
            if (r.endless)
                return false;
            // Ticks to microseconds: 50 ticks of 20000 ns are 1000. A program with a fault adds no
            // length but does not make the channel endless either.
            if (r.fault.empty())
                longest = std::max(longest, r.TotalDuration() * TickNs() / 1000);
            return true;
        };
        // Segment programs are built from the tables, one per channel, so the stores are not
        // searched.
        if (layout.player == PlayerKind::SegmentRecords) {
            if (!consider(SegmentProgram(channel)))
                return std::nullopt;
            return longest;
        }
        for (const auto& [key, bytes] : stores)
            if (key.first == channel && !consider(bytes))
                return std::nullopt;
        return longest;
    }

    // ---- triggers (mutex held) ----
    uint32_t Passes(const TriggerRun& run, platform::Millis now) const
    {
        // A finished run counts exactly its repeats, independent of when the thread noticed the
        // end.
        if (run.state == TriggerState::Finished)
            return run.basePasses + run.repeat;
        // An idle trigger adds nothing to the base, and passes without a length cannot be counted.
        if (run.state != TriggerState::Running || !run.passMicros)
            return run.basePasses;
        const uint64_t elapsed = uint64_t(std::max<platform::Millis>(now - run.start, 0)) * 1000;
        // A pass of zero length has its repeats done at once, which also avoids the division by
        // zero. Otherwise, with 2000 microseconds per pass and 3 repeats, 5 ms give 2 passes and 9
        // ms give 4, cut to 3.
        uint64_t passes = *run.passMicros == 0 ? run.repeat : elapsed / *run.passMicros;
        if (run.repeat != 0)
            passes = std::min<uint64_t>(passes, run.repeat);
        return run.basePasses + uint32_t(std::min<uint64_t>(passes, UINT32_MAX));
    }

    void StartTriggers(uint32_t map)
    {
        const platform::Millis now = platform::NowMs();
        for (uint32_t t = 0; t < kMaxTriggers; ++t) {
            if (!(map >> t & 1))
                continue;
            TriggerRun& run = runs[t];
            // Must come before the fields below are overwritten: Passes reads the old state,
            // start, repeat and length, and its result becomes the base of the new run.
            run.basePasses = Passes(run, now);
            ++run.starts;
            const TriggerRecord rec = triggers[t];
            // Starts at 0 and turns empty at the first endless channel, which also ends the loop.
            // A trigger with no channels keeps 0.
            std::optional<uint64_t> longest = 0;
            const uint32_t channels = rec.channelMap | rec.syncoutMap;
            for (uint32_t ch = 0; ch < 32 && longest; ++ch) {
                if (!(channels >> ch & 1))
                    continue;
                const auto micros = ProgramMicros(ch);
                longest = micros ? std::optional<uint64_t>(std::max(*longest, *micros)) : std::nullopt;
            }
            run.state = TriggerState::Running;
            run.start = now;
            run.repeat = rec.repeat;
            run.passMicros = longest;
            run.end.reset();
            // Rounded up to whole milliseconds so that the run does not end early: 3 passes of
            // 1500 microseconds are 4500, which gives 5 ms. With repeat 0 or an endless program
            // there is no end, and the trigger runs until stopped.
            if (longest && rec.repeat != 0)
                run.end = now + platform::Millis((*longest * rec.repeat + 999) / 1000);
        }
        // The thread may be waiting for a later time or for none; waking it makes it work out the
        // next end anew.
        if (wake)
            wake->Set();
    }

    void StopTriggers(uint32_t map)
    {
        const platform::Millis now = platform::NowMs();
        for (uint32_t t = 0; t < kMaxTriggers; ++t) {
            if (!(map >> t & 1))
                continue;
            TriggerRun& run = runs[t];
            // Taken while the run is still marked running or finished; as soon as it is idle,
            // Passes returns just the base.
            run.basePasses = Passes(run, now);
            run.state = TriggerState::Idle;
            run.end.reset();
        }
    }

    // Ends the runs that are due; whether any changed.
    bool EndDue(platform::Millis now)
    {
        bool changed = false;
        for (auto& [t, run] : runs) {
            // A run without an end is skipped here and stays running until StopTriggers.
            if (run.state == TriggerState::Running && run.end && *run.end <= now) {
                run.state = TriggerState::Finished;
                changed = true;
            }
        }
        return changed;
    }

    // The earliest end among the running triggers, or nothing when none has one.
    std::optional<platform::Millis> NextDue() const
    {
        std::optional<platform::Millis> next;
        for (const auto& [t, run] : runs)
            if (run.state == TriggerState::Running && run.end)
                next = next ? std::min(*next, *run.end) : *run.end;
        return next;
    }

    TriggerState StateOf(uint32_t t) const
    {
        auto it = runs.find(t);
        return it == runs.end() ? TriggerState::Idle : it->second.state;
    }

    // Builds a status packet: four fixed bytes, then optional sections. Each section starts with
    // its own length, counting the length and type bytes, followed by the type; the overcurrent
    // section {3, 7, value} is thus three bytes long.
    std::vector<uint8_t> Packet() const
    {
        std::vector<uint8_t> p(4, 0);
        // Bit masks for the first eight triggers: running in byte 0, finished in byte 1, armed in
        // byte 2. Byte 3 stays zero.
        for (uint32_t t = 0; t < 8; ++t) {
            const TriggerState s = StateOf(t);
            if (s == TriggerState::Running)
                p[0] |= uint8_t(1u << t);
            if (s == TriggerState::Finished)
                p[1] |= uint8_t(1u << t);
            if (s == TriggerState::Armed)
                p[2] |= uint8_t(1u << t);
        }
        const auto nibble = [&](uint32_t t) {
            const TriggerState s = StateOf(t);
            return s == TriggerState::Running ? 1 : s == TriggerState::Finished ? 2 : s == TriggerState::Armed ? 4 : 0;
        };
        if (triggerCount > 8) {
            // Two triggers share a byte, rounded up: 9 triggers need (1 + 1) / 2 = 1 byte, 16 need
            // 4, and the limit of 32 needs 12.
            const uint32_t bytes = std::min((triggerCount - 8 + 1) / 2, 12u);
            p.push_back(uint8_t(2 + bytes));
            p.push_back(5);
            // The even trigger takes the low four bits, the odd one the high four; the shift binds
            // tighter than the |, so it applies to the second value alone.
            for (uint32_t i = 0; i < bytes; ++i)
                p.push_back(uint8_t(nibble(8 + 2 * i) | nibble(9 + 2 * i) << 4));
        }
        if (overcurrent) {
            p.insert(p.end(), {3, 7, *overcurrent});
        }
        if (!values.empty()) {
            p.push_back(uint8_t(2 + values.size()));
            p.push_back(1);
            p.insert(p.end(), values.begin(), values.end());
        }
        // Low byte first.
        if (temperature)
            p.insert(p.end(), {4, 2, uint8_t(*temperature), uint8_t(*temperature >> 8)});
        if (plate)
            p.insert(p.end(), {3, 3, *plate});
        if (switchState)
            p.insert(p.end(), {3, 4, *switchState});
        return p;
    }

    // False when the device is gone or refuses the packet; the counter moves for accepted packets
    // only.
    bool Push(std::vector<uint8_t> packet)
    {
        const std::shared_ptr<EmulatedDevice> dev = device.lock();
        if (!dev || !dev->PushPacket(kStatusEndpoint, std::move(packet)))
            return false;
        ++pushed;
        return true;
    }

    ControlReply Out(const SetupPacket& p, Data data)
    {
        switch (p.value) {
        case kSetupTrigger: {
            if (data.empty() || data.size() % kTriggerRecordBytes != 0)
                return ControlReply::Stall();
            for (size_t k = 0; k < data.size() / kTriggerRecordBytes; ++k) {
                const uint8_t* r = data.data() + kTriggerRecordBytes * k;
                // The records fill consecutive triggers from wIndex on: 40 bytes with wIndex 2 set
                // triggers 2 and 3.
                triggers[uint32_t(p.index + k)] = {Get32(r), Get32(r + 4), Get32(r + 8), Get32(r + 12), Get32(r + 16)};
            }
            return ControlReply::Ack();
        }
        case kChannelControl:
        case kSyncControl:
            return Control(p, data);
        case kSegmentDefine:
            payloads[{p.value, p.index}].assign(data.begin(), data.end());
            // A payload of another size is recorded but leaves the selected bank as it was.
            if (data.size() == 4)
                bank = Get32(data.data());
            return ControlReply::Ack();
        case kResetStatus: {
            if (data.size() != 4)
                return ControlReply::Stall();
            payloads[{p.value, p.index}].assign(data.begin(), data.end());
            // The second byte is the trigger map, the same place where Packet reports the finished
            // triggers.
            const uint8_t map = data[1];
            bool changed = false;
            for (uint32_t t = 0; t < 8; ++t) {
                auto it = runs.find(t);
                // Finished triggers alone go back to idle; a running one keeps running even if its
                // bit is set.
                if ((map >> t & 1) && it != runs.end() && it->second.state == TriggerState::Finished) {
                    it->second.state = TriggerState::Idle;
                    changed = true;
                }
            }
            // A reset that changes nothing sends no packet.
            if (changed)
                Push(Packet());
            return ControlReply::Ack();
        }
        case kClearChannelData:
        case kClearSyncData: {
            if (data.size() != 2)
                return ControlReply::Stall();
            const uint32_t channel = Get16(data.data());
            const bool sync = p.value == kClearSyncData;
            // Covers both kinds of key: the stream number of register writes and the command
            // number of control and bulk writes. A key that is not one of the two sync forms
            // counts as data. The stores are emptied, not removed.
            for (auto& [key, store] : stores)
                if (key.first == channel && ((key.second == kSyncStream || key.second == kSyncControl) == sync))
                    store.clear();
            return ControlReply::Ack();
        }
        default:
            break;
        }
        // The remaining registered commands are recorded, the last payload per command and wIndex.
        payloads[{p.value, p.index}].assign(data.begin(), data.end());
        return ControlReply::Ack();
    }

    ControlReply InRecords(const SetupPacket& p) const
    {
        if (p.value == kGetTrigger) {
            std::vector<uint8_t> out;
            // As many whole records as fit the asked length: 50 bytes give two records, 40 bytes.
            // A trigger not set up answers with a default record.
            for (uint32_t t = 0; t < p.length / kTriggerRecordBytes; ++t) {
                auto it = triggers.find(t);
                const TriggerRecord r = it == triggers.end() ? TriggerRecord{} : it->second;
                const std::vector<uint8_t> w = WordsOf({r.channelMap, r.syncoutMap, r.repeat, r.digoutMap, r.autostart});
                out.insert(out.end(), w.begin(), w.end());
            }
            return ControlReply::Ack(out);
        }
        if (p.value == kSweepCount) {
            // A set answer replaces the counted one and is returned as it is, without regard to
            // the asked length.
            if (sweepAnswer)
                return ControlReply::Ack(*sweepAnswer);
            std::vector<uint8_t> out;
            const platform::Millis now = platform::NowMs();
            // Eight bytes per trigger: the passes up to now, then the number of starts.
            for (uint32_t t = 0; t < p.length / 8; ++t) {
                auto it = runs.find(t);
                const std::vector<uint8_t> w =
                    it == runs.end() ? WordsOf({0, 0}) : WordsOf({Passes(it->second, now), it->second.starts});
                out.insert(out.end(), w.begin(), w.end());
            }
            return ControlReply::Ack(out);
        }
        if (p.value == kTriggerStatus) {
            std::vector<uint8_t> out = Packet();
            // The reply has a fixed size, so the packet is filled up with zeros.
            out.resize(kStatusReplyBytes, 0);
            return ControlReply::Ack(out);
        }
        // 135 / 136 of the reported ports.
        const uint32_t destination = p.index >> 8, channel = p.index & 0xFF;
        if (destination >= kReportedDestinations || channel >= kReportedChannels)
            return ControlReply::Stall(0xE0100004);
        // For wIndex 0x0205, destination 2 and channel 5 give 0x8000 + 0x800 + 0x50 = 0x8850, and
        // its clear port is 0x8858. Route takes these addresses apart again.
        const uint32_t port = kReportedBase + (destination << 10) + (channel << 4);
        return ControlReply::Value(p.value == kDataPort ? port : port + 8);
    }

    // Body of the thread: ends the runs that are due, reports them in one packet and sleeps until
    // the next end. The stop token is not used; the stopping flag ends the loop.
    void Run(const std::stop_token&)
    {
        for (;;) {
            platform::Millis wait = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                const platform::Millis now = platform::NowMs();
                if (EndDue(now))
                    Push(Packet());
                // At least 1 ms, so that the loop does not spin.
                if (const auto next = NextDue())
                    wait = std::max<platform::Millis>(*next - now, 1);
            }
            // Waits outside the lock, otherwise no handler could run meanwhile. The wait is capped
            // at 100 ms, also when nothing is due.
            wake->Wait(wait < 0 ? 100 : std::min<platform::Millis>(wait, 100));
        }
    }
};

DownloadModel::DownloadModel(const std::shared_ptr<EmulatedDevice>& device, DownloadLayout layout)
    : m_state(std::make_shared<State>())
{
    // Checked here because Run and the destructor use the event without a test.
    if (!m_state->wake)
        throw std::runtime_error("download model: no event");
    m_state->layout = std::move(layout);
    m_state->device = device;
    Firmware& fw = device->GetFirmware();
    auto s = m_state;
    // Handlers get the weak reference and the thread gets the strong one, so the firmware does not
    // keep the state alive after the model is gone.
    std::weak_ptr<State> weak = m_state;

    // Registers: ports and segment registers here, everything else below.
    s->previousRegisterWrite = fw.HandlerOf(RequestKey::Out(0x64, 33));
    // Both are read before On registers new handlers for the same keys; afterwards the old ones
    // could not be reached through the firmware.
    s->previousRegisterWrite32 = fw.HandlerOf(RequestKey::Out(0x6A));
    // Passes a request to the handler that was there before, or stalls if there was none.
    const auto hand = [](const Firmware::Handler& previous, const SetupPacket& p, Data data) {
        return previous ? previous(p, data) : ControlReply::Stall();
    };
    if (s->layout.ports != PortLayout::None) {
        fw.On(RequestKey::Out(0x64, 33), [weak, hand](const SetupPacket& p, Data data) {
            auto st = weak.lock();
            if (!st)
                return ControlReply::Stall();
            {
                std::lock_guard lock(st->mutex);
                // The inner block ends the lock before the request is handed on, so the previous
                // handler does not run under this mutex.
                if (data.size() % 4 == 0 && st->RegisterWrite(p.index, data))
                    return ControlReply::Ack();
            }
            return hand(st->previousRegisterWrite, p, data);
        });
        fw.On(RequestKey::Out(0x6A), [weak, hand](const SetupPacket& p, Data data) {
            auto st = weak.lock();
            if (!st)
                return ControlReply::Stall();
            {
                std::lock_guard lock(st->mutex);
                // This request carries a 32-bit address, with the high half in wValue and the low
                // half in wIndex.
                if (data.size() % 4 == 0 && st->RegisterWrite(uint32_t(p.value) << 16 | p.index, data))
                    return ControlReply::Ack();
            }
            return hand(st->previousRegisterWrite32, p, data);
        });
    }
    if (s->layout.player == PlayerKind::SegmentRecords) {
        for (uint16_t slot = 0; slot < 4; ++slot) {
            // Four slots, each with a write command (48 to 51) and a read command (64 to 67); the
            // loop value is captured so that each handler finds its own predecessor.
            s->previousSlotWrite[slot] = fw.HandlerOf(RequestKey::Out(0x64, uint16_t(48 + slot)));
            s->previousSlotRead[slot] = fw.HandlerOf(RequestKey::In(0x64, uint16_t(64 + slot)));
            fw.On(RequestKey::Out(0x64, uint16_t(48 + slot)), [weak, hand, slot](const SetupPacket& p, Data data) {
                auto st = weak.lock();
                if (!st)
                    return ControlReply::Stall();
                {
                    std::lock_guard lock(st->mutex);
                    if (st->SegmentWrite(p.index, data))
                        return ControlReply::Ack();
                }
                return hand(st->previousSlotWrite[slot], p, data);
            });
            fw.On(RequestKey::In(0x64, uint16_t(64 + slot)), [weak, hand, slot](const SetupPacket& p, Data data) {
                auto st = weak.lock();
                if (!st)
                    return ControlReply::Stall();
                {
                    std::lock_guard lock(st->mutex);
                    // The version register exists on both pages, at 0x9381 and 0xD381. A longer
                    // read repeats the version for each word asked.
                    if (SegmentOffset(p.index, kSegmentVersion) == 0) {
                        std::vector<uint8_t> out;
                        for (uint32_t i = 0; i < p.length / 4u; ++i) {
                            const std::vector<uint8_t> w = WordsOf({st->version});
                            out.insert(out.end(), w.begin(), w.end());
                        }
                        return ControlReply::Ack(out);
                    }
                }
                return hand(st->previousSlotRead[slot], p, data);
            });
        }
    }

    // Commands of download mode.
    const auto out = [weak](const SetupPacket& p, Data data) {
        auto st = weak.lock();
        if (!st)
            return ControlReply::Stall();
        std::lock_guard lock(st->mutex);
        return st->Out(p, data);
    };
    for (uint16_t c : {kSetupTrigger, kChannelControl, kSyncControl, kSegmentDefine, kResetStatus, kClearChannelData,
                       kClearSyncData})
        fw.On(RequestKey::Out(kStimRequest, c), out);
    for (uint16_t c : kRecordedCommands)
        fw.On(RequestKey::Out(kStimRequest, c), out);
    const auto in = [weak](const SetupPacket& p, Data) {
        auto st = weak.lock();
        if (!st)
            return ControlReply::Stall();
        std::lock_guard lock(st->mutex);
        return st->InRecords(p);
    };
    for (uint16_t c : {kGetTrigger, kSweepCount, kTriggerStatus})
        fw.On(RequestKey::In(kStimRequest, c), in);
    // Registered for this layout alone, so the port answers at the end of InRecords are reached
    // just where Route understands the addresses.
    if (s->layout.ports == PortLayout::ReportedPorts)
        for (uint16_t c : {kDataPort, kClearPort})
            fw.On(RequestKey::In(kStimRequest, c), in);

    // Start and stop: the model below records them, then the triggers run.
    s->previousStart = fw.HandlerOf(RequestKey::Out(0x18));
    s->previousStop = fw.HandlerOf(RequestKey::Out(0x19));
    for (uint8_t request : {uint8_t(0x18), uint8_t(0x19)}) {
        fw.On(RequestKey::Out(request), [weak, request](const SetupPacket& p, Data data) {
            auto st = weak.lock();
            if (!st)
                return ControlReply::Stall();
            // The previous handler runs first and without the lock, and its reply is what the host
            // gets.
            const Firmware::Handler& previous = request == 0x18 ? st->previousStart : st->previousStop;
            ControlReply reply = previous ? previous(p, data) : ControlReply::Ack();
            // The triggers are touched only if that handler accepted the request, bit 0 of wValue
            // is set and the payload is a 4-byte trigger map.
            if (reply.handshake != Handshake::Ack || !(p.value & 1) || data.size() != 4)
                return reply;
            std::lock_guard lock(st->mutex);
            const uint32_t map = Get32(data.data());
            if (request == 0x18)
                st->StartTriggers(map);
            else
                st->StopTriggers(map);
            // Reports the new trigger states right away instead of leaving it to the thread, which
            // pushes when runs end.
            st->Push(st->Packet());
            return reply;
        });
    }

    // Without a bulk form the endpoint's sink is left as it is.
    if (s->layout.bulk != BulkFormat::None)
        device->SetOutSink(s->layout.bulkEndpoint, [weak](Data data) -> uint32_t {
            auto st = weak.lock();
            if (!st)
                return 0;
            std::lock_guard lock(st->mutex);
            return st->BulkWrite(data);
        });

    // Started last, when the layout, device and handlers are in place. The thread's copy of s
    // keeps the state valid for as long as Run is active.
    m_thread = std::make_unique<platform::Thread>();
    if (!m_thread->Start("StimDownloadModel", platform::kThreadPriorityNormal,
                         [s](std::stop_token token) { s->Run(token); }))
        throw std::runtime_error("download model: no thread");
}

DownloadModel::~DownloadModel()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the lock that Run tests it under; the event then ends a wait at once instead
        // of after up to 100 ms. The join itself waits for a limited time.
        m_state->stopping = true;
    }
    m_state->wake->Set();
    m_thread->Join(kJoinMs);
}

// A copy of the bytes; a store that was emptied and one that never existed look the same.
std::vector<uint8_t> DownloadModel::Store(uint32_t channel, uint32_t stream) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->stores.find({channel, stream});
    return it == m_state->stores.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<uint8_t> DownloadModel::SegmentProgram(uint32_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->SegmentProgram(channel);
}

PlayResult DownloadModel::Play(uint32_t channel, uint32_t stream, const PlayOptions& options) const
{
    std::lock_guard lock(m_state->mutex);
    // Segment programs have no streams, so the stream argument has no effect for them.
    if (m_state->layout.player == PlayerKind::SegmentRecords)
        return m_state->Play(m_state->SegmentProgram(channel), options);
    auto it = m_state->stores.find({channel, stream});
    // The span points into the store itself, which is why the lock is held until the player
    // returns.
    return m_state->Play(it == m_state->stores.end() ? std::span<const uint8_t>{} : std::span<const uint8_t>(it->second),
                         options);
}

std::optional<uint64_t> DownloadModel::ProgramMicros(uint32_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ProgramMicros(channel);
}

std::vector<std::vector<uint8_t>> DownloadModel::BulkWrites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bulkWrites;
}

void DownloadModel::KeepBulkWrites(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->keepBulk = on;
    // Switching off also drops the writes kept so far. Decoding into the stores goes on either
    // way.
    if (!on)
        m_state->bulkWrites.clear();
}

uint64_t DownloadModel::BulkFaults() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bulkFaults;
}

// Replaces an earlier plan, including what was left of its counts.
void DownloadModel::FailBulkWrites(uint32_t after, uint32_t count, uint32_t status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->bulkFailure = State::BulkFailure{after, count, status};
}

void DownloadModel::SetVersion(uint32_t version)
{
    std::lock_guard lock(m_state->mutex);
    m_state->version = version;
}

std::optional<uint32_t> DownloadModel::SelectedBank() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bank;
}

TriggerRecord DownloadModel::Trigger(uint32_t trigger) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->triggers.find(trigger);
    return it == m_state->triggers.end() ? TriggerRecord{} : it->second;
}

TriggerState DownloadModel::StateOf(uint32_t trigger) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->StateOf(trigger);
}

// Passes and starts, computed for the moment of the call; a trigger that has no run yet gives two
// zeros.
std::pair<uint32_t, uint32_t> DownloadModel::Sweeps(uint32_t trigger) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->runs.find(trigger);
    if (it == m_state->runs.end())
        return {0, 0};
    return {m_state->Passes(it->second, platform::NowMs()), it->second.starts};
}

void DownloadModel::SetTriggerCount(uint32_t count)
{
    std::lock_guard lock(m_state->mutex);
    // Eight triggers always fit the fixed masks of the packet and 32 is as many as StartTriggers
    // visits, hence the limits.
    m_state->triggerCount = std::clamp(count, 8u, kMaxTriggers);
}

// No value means the command never came with this wIndex, while an empty vector means it came
// without data. Trigger set-up, channel data and clear commands are not recorded here.
std::optional<std::vector<uint8_t>> DownloadModel::Payload(uint16_t command, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->payloads.find({command, wIndex});
    if (it == m_state->payloads.end())
        return std::nullopt;
    return it->second;
}

// Without a value the counted sweeps are answered again.
void DownloadModel::SetSweepAnswer(std::optional<std::vector<uint8_t>> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->sweepAnswer = std::move(bytes);
}

void DownloadModel::SetOvercurrent(std::optional<uint8_t> value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->overcurrent = value;
}

// An empty vector leaves the section out of the packet.
void DownloadModel::SetValues(std::vector<uint8_t> values)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values = std::move(values);
}

// Sets the three together: an argument without a value removes its section, so a caller changing
// one has to pass the others again.
void DownloadModel::SetMultiwell(std::optional<uint16_t> temperature, std::optional<uint8_t> plate,
                                 std::optional<uint8_t> sw)
{
    std::lock_guard lock(m_state->mutex);
    m_state->temperature = temperature;
    m_state->plate = plate;
    m_state->switchState = sw;
}

// The bytes a push would send now, without sending them.
std::vector<uint8_t> DownloadModel::StatusPacket() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Packet();
}

bool DownloadModel::PushStatus()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Push(m_state->Packet());
}

// Sends the bytes as given, so a test can also produce packets that Packet would not build.
bool DownloadModel::PushStatusPacket(std::vector<uint8_t> packet)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Push(std::move(packet));
}

uint64_t DownloadModel::PushedPackets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pushed;
}

// ---- digital out ----

PatternResult PlayPattern(std::span<const uint8_t> words, uint64_t maxSteps)
{
    // With bit 31 clear, a word holds a state in bit 0 and ticks minus one in bits 1 to 24.
    // 0x80000000 ends a loop, and another word with bit 31 set starts one, with its passes minus
    // one in the low 31 bits. On a fault, the timeline played up to then stays in the result.
    PatternResult r;
    if (words.size() % 4 != 0) {
        r.fault = "not a whole number of words";
        return r;
    }
    const size_t n = words.size() / 4;
    const auto word = [&](size_t i) { return Get32(words.data() + 4 * i); };
    // Every loop start must have its end: checked before anything plays.
    {
        int64_t depth = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t w = word(i);
            if (!(w & 0x80000000u))
                continue;
            // Refusing an end with no open loop here is what makes loops.back() valid in the
            // playing part below.
            if (w == 0x80000000u && --depth < 0) {
                r.fault = "loop end without a loop at word " + std::to_string(i);
                return r;
            }
            if (w != 0x80000000u)
                ++depth;
        }
    }
    struct Loop {
        size_t body;
        uint32_t passes;
        // Passes begun, including the current one, so it starts at 1.
        uint32_t done;
    };
    std::vector<Loop> loops;
    uint64_t steps = 0;
    for (size_t pc = 0; pc < n;) {
        // Counts each word played, loop words included, so long or nested loops stop at maxSteps
        // even when their bodies hold no states.
        if (++steps > maxSteps) {
            r.fault = "too many steps";
            return r;
        }
        const uint32_t w = word(pc);
        if (!(w & 0x80000000u)) {
            const uint32_t state = w & 1;
            // For 0x13 the state is 1 and the length is 9 + 1 = 10 ticks.
            const uint64_t ticks = uint64_t((w >> 1) & 0xFFFFFF) + 1;
            // Equal neighbours are merged, also across loop passes, so consecutive entries of the
            // timeline differ in state.
            if (!r.timeline.empty() && r.timeline.back().state == state)
                r.timeline.back().ticks += ticks;
            else
                r.timeline.push_back({state, ticks});
            ++pc;
        } else if (w != 0x80000000u) {
            // 0x80000002 stands for 3 passes. The body begins at the next word, which is where the
            // loop end jumps back to.
            loops.push_back({pc + 1, (w & 0x7FFFFFFFu) + 1, 1});
            ++pc;
        } else {
            Loop& loop = loops.back();
            // With 3 passes, done goes from 1 to 2 to 3 with a jump each time; the third arrival
            // removes the loop and goes on behind it.
            if (loop.done < loop.passes) {
                ++loop.done;
                pc = loop.body;
            } else {
                loops.pop_back();
                ++pc;
            }
        }
    }
    return r;
}

// Shared by the handlers and the getters below under its own mutex; patterns and clears are kept
// per wIndex, values per command and wIndex.
struct DigOutStimulator::State {
    mutable std::mutex mutex;
    uint32_t channels = 4;
    std::map<uint16_t, std::vector<uint8_t>> patterns;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> values;
    std::map<uint16_t, uint32_t> clears;
};

DigOutStimulator::DigOutStimulator(EmulatedDevice& device, uint32_t channels) : m_state(std::make_shared<State>())
{
    m_state->channels = channels;
    Firmware& fw = device.GetFirmware();
    // These handlers hold the state strongly, unlike those of DownloadModel: they go on answering
    // after the DigOutStimulator object is gone.
    auto s = m_state;
    fw.On(RequestKey::Out(kStimRequest, 0x600), [s](const SetupPacket& p, Data data) {
        // The request must come without a payload; a refused one neither clears the pattern nor
        // counts.
        if (!data.empty())
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->patterns[p.index].clear();
        ++s->clears[p.index];
        return ControlReply::Ack();
    });
    fw.On(RequestKey::Out(kStimRequest, 0x601), [s](const SetupPacket& p, Data data) {
        // Appends, so a long pattern may come in several requests, each of whole words. An empty
        // one is accepted and adds nothing.
        if (data.size() % 4 != 0)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        auto& pattern = s->patterns[p.index];
        pattern.insert(pattern.end(), data.begin(), data.end());
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(kStimRequest, 0x602), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->channels);
    });
    // Three commands with the same behaviour: an OUT keeps one word per channel and an IN reads it
    // back, 0 if none was written. Capturing c keeps their values apart.
    for (uint16_t c : {uint16_t(0x604), uint16_t(0x605), uint16_t(0x606)}) {
        fw.On(RequestKey::Out(kStimRequest, c), [s, c](const SetupPacket& p, Data data) {
            if (data.size() != 4)
                return ControlReply::Stall();
            std::lock_guard lock(s->mutex);
            s->values[{c, p.index}] = Get32(data.data());
            return ControlReply::Ack();
        });
        fw.On(RequestKey::In(kStimRequest, c), [s, c](const SetupPacket& p, Data) {
            std::lock_guard lock(s->mutex);
            auto it = s->values.find({c, p.index});
            return ControlReply::Value(it == s->values.end() ? 0 : it->second);
        });
    }
}

// The raw words as appended since the last clear, in the form PlayPattern takes.
std::vector<uint8_t> DigOutStimulator::Pattern(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->patterns.find(channel);
    return it == m_state->patterns.end() ? std::vector<uint8_t>{} : it->second;
}

uint32_t DigOutStimulator::Value(uint16_t command, uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->values.find({command, channel});
    return it == m_state->values.end() ? 0 : it->second;
}

// Counts clear requests, even those that found the pattern already empty.
uint32_t DigOutStimulator::Clears(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->clears.find(channel);
    return it == m_state->clears.end() ? 0 : it->second;
}

}  // namespace vek::emulator::stimgen
