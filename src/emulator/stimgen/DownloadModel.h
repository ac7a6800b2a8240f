// Download mode of an emulated stimulus generator, installable on any
// emulated device (the stimulus-generator model installs it, an MEA model
// may too): the transports that store a channel's stimulus, the trigger
// records, triggers that run on the library clock, and the status packets
// on interrupt IN endpoint 0x81.
//
// Stores: a channel's data is kept per (channel, stream), byte for byte as
// it arrived:
// - memory ports (register writes, request 0x64 wValue 33 below 0x10000 and
//   0x6A above): writes to a data port append their words to its store; a
//   write to its clear address empties it. Layouts: list ports (the time
//   slot's page 0x9000 + slot x 0x4000; data port 0xF20 + 8 x channel,
//   stream 0, and 0xF24 + 8 x channel, stream 2; clear 0xE0C / 0xE2C + 64 x
//   channel; channels 0-3), fixed ports (channels 0-5 in pages 0x9000 +
//   slot x 0x4000 + group x 0x1000 for slots 0 and 1, else channels 0-11 in
//   the pages 0x9000, 0xA000, 0xD000, 0xE000 of groups 0-3; data 0xF20 +
//   8k, sync 0xF24 + 8k, clear 0x20C / 0x22C + 64k, k = channel mod 3),
//   reported ports (command 135 answers 0x8000 + destination << 10 +
//   channel << 4 for the data port, 136 that + 8 for the clear address;
//   destinations 0-15, channels 0-63; stream = the destination). Writes to
//   other addresses go to the registers of the model below.
// - control OUT 19 and 21 (stream = the command): wIndex bits 0-14 the
//   channel, bit 15 empties the store first; the data is appended.
// - the bulk OUT endpoint, each write as it arrives: the header form (4006
//   bytes: {u16 command 19 / 21, u16 channel | 0x8000 to replace, u16
//   words}, then 2000 word slots; the words are appended) or the raw form
//   (the words go to the store a control OUT 19 / 21 without data last
//   named). A write of another form counts as a fault and stores nothing.
//   Every bulk write is also kept whole (BulkWrites) unless turned off.
// - segment registers (time-slot writes, request 0x64 wValue 48-51, at page
//   + 0x93F0 ... 0x93F4 of pages 0 and 0x4000): a segment {ticks - 1 | seg <<
//   16 | side << 24, amplitude | seg << 16 | side << 24 | sync << 28,
//   control + seg << 16 + side << 24} per (side, seg), 0x93F2 the last
//   segment of a side's program, 0x93F3 its repeat word; the version
//   register page + 0x9381 answers SetVersion's value. The program of a
//   channel runs from segment 16 x bank (bank = (channel >> 4) & 0xF, side
//   = channel & 1) up to the last segment, which is its terminating record.
//
// Triggers: command 17 stores records {channel map, sync-out map, repeat,
// digital-out map, autostart} from wIndex on, 69 answers wLength / 20 of them
// (zeros for those never set). A start (0x18 with the stimulation bit)
// makes the triggers of its map Running; each is Finished once the longest
// program of its channels (channel map | sync-out map; every stream of a
// channel) has played repeat times on the library clock; repeat 0 runs until
// stopped, as does a program that loops without end. A stop (0x19) makes
// them Idle, a status reset (command 32, the map in byte 1) makes Finished
// ones Idle. Command 68 answers per trigger {passes played, starts}.
// Commands 128, 129, 131, 134, 161, 33, 79 are acknowledged and kept
// (Payload).
//
// Status: on every change of a trigger's state the model pushes a status
// packet on 0x81: {running mask, finished mask, armed mask, 0} of triggers
// 0-7, a type-5 record for triggers 8 and up (two per byte), then the
// type-7, type-1 and type-2 to type-4 records of what tests set; command 160
// answers the same layout padded to 64 bytes. Tests push any other packet
// with PushStatusPacket.
//
// Contract: any thread may call any operation. Handlers run under the
// firmware's lock and this model's lock and never block; the model's thread
// (due trigger ends) stops with the object. The model holds the device
// weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/stimgen/StimulusPlayers.h"
#include "platform/Clock.h"

namespace vek::platform {
class Thread;
}

namespace vek::emulator::stimgen {

enum class PlayerKind : uint8_t { ListWords, BlockWords, ClassicWords, SegmentRecords };
enum class PortLayout : uint8_t { None, ListPorts, FixedPorts, ReportedPorts };
enum class BulkFormat : uint8_t { None, Header, Raw };

inline constexpr uint32_t kDataStream = 0;
inline constexpr uint32_t kSyncStream = 2;
inline constexpr uint32_t kControlChannelStream = 19;
inline constexpr uint32_t kControlSyncStream = 21;

struct DownloadLayout {
    PlayerKind player = PlayerKind::ClassicWords;
    PortLayout ports = PortLayout::None;
    BulkFormat bulk = BulkFormat::Header;
    uint8_t bulkEndpoint = 0x02;
    // The length of one played tick in ns (classic words play in us: 1000).
    std::function<uint64_t()> tickNs;
    // The DAC bits the classic player decodes levels with.
    std::function<uint32_t()> dacBits;
    // What command 208 answers (the fixed ports' slot).
    std::function<uint32_t()> timeSlot;
};

// The layout of a generator with these ids, as the maker's families store
// their data (tick, bits and slot left to the caller).
DownloadLayout LayoutOf(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice);

struct TriggerRecord {
    uint32_t channelMap = 0;
    uint32_t syncoutMap = 0;
    uint32_t repeat = 0;
    uint32_t digoutMap = 0;
    uint32_t autostart = 0;
    bool operator==(const TriggerRecord&) const = default;
};

enum class TriggerState : uint8_t { Idle = 0, Running = 1, Finished = 2, Armed = 3 };

class DownloadModel {
public:
    DownloadModel(const std::shared_ptr<EmulatedDevice>& device, DownloadLayout layout);
    ~DownloadModel();
    DownloadModel(const DownloadModel&) = delete;
    DownloadModel& operator=(const DownloadModel&) = delete;

    // ---- stores ----
    std::vector<uint8_t> Store(uint32_t channel, uint32_t stream) const;
    // The channel's segment program in the records' stream form (records,
    // terminating record, repeat word; empty without a program). The
    // amplitude word is the 16 bits the register holds.
    std::vector<uint8_t> SegmentProgram(uint32_t channel) const;
    // The channel's stream (or segment program) played by the layout's player.
    PlayResult Play(uint32_t channel, uint32_t stream, const PlayOptions& options = {}) const;
    // The longest program of the channel in us (0: none; nullopt: without end).
    std::optional<uint64_t> ProgramMicros(uint32_t channel) const;
    std::vector<std::vector<uint8_t>> BulkWrites() const;
    void KeepBulkWrites(bool on);
    uint64_t BulkFaults() const;
    // The next `count` bulk writes after `after` good ones fail with status
    // (nothing of them is stored).
    void FailBulkWrites(uint32_t after, uint32_t count, uint32_t status);
    void SetVersion(uint32_t version);
    // The bank the last one-word command 128 selected (nullopt: none).
    std::optional<uint32_t> SelectedBank() const;

    // ---- triggers ----
    TriggerRecord Trigger(uint32_t trigger) const;
    TriggerState StateOf(uint32_t trigger) const;
    // {passes played, starts} of a trigger.
    std::pair<uint32_t, uint32_t> Sweeps(uint32_t trigger) const;
    // How many triggers the status packets report (8 or more: a type-5
    // record for those above 7; at most 32).
    void SetTriggerCount(uint32_t count);
    // The last payload of a command at wIndex (nullopt: never sent).
    std::optional<std::vector<uint8_t>> Payload(uint16_t command, uint16_t wIndex) const;
    // A fixed answer of command 68 in place of the counts (nullopt: counts).
    void SetSweepAnswer(std::optional<std::vector<uint8_t>> bytes);

    // ---- status ----
    // Records the status packets carry from now on (nullopt: none).
    void SetOvercurrent(std::optional<uint8_t> value);
    void SetValues(std::vector<uint8_t> values);
    void SetMultiwell(std::optional<uint16_t> temperature, std::optional<uint8_t> plate, std::optional<uint8_t> sw);
    // The status packet of the current state.
    std::vector<uint8_t> StatusPacket() const;
    // Pushes the current status packet, or any bytes, on 0x81.
    bool PushStatus();
    bool PushStatusPacket(std::vector<uint8_t> packet);
    uint64_t PushedPackets() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<platform::Thread> m_thread;
};

// The decoder of a digital-out pattern (32-bit words): a data word (bit 31
// clear) plays (bits 1-24) + 1 ticks of the state in bit 0; 0x80000000 | (n
// - 1), n >= 2, starts a loop of n passes, 0x80000000 ends the innermost
// one. A loop still open at the end plays once; an end without a loop is a
// fault.
struct PatternLevel {
    uint32_t state = 0;
    uint64_t ticks = 0;
    bool operator==(const PatternLevel&) const = default;
};
struct PatternResult {
    std::vector<PatternLevel> timeline;  // equal neighbours merged
    std::string fault;                   // empty for a well-formed pattern
};
PatternResult PlayPattern(std::span<const uint8_t> words, uint64_t maxSteps = uint64_t{1} << 26);

// The digital-out stimulator of an emulated device: request 0x29 wValue
// 0x600 (clear the channel in wIndex), 0x601 (its pattern words; a payload
// of no whole words stalls), 0x602 (the channel count, wIndex 0), 0x604
// global repeat, 0x605 start and 0x606 stop trigger slope (u32 per channel
// both ways; another size stalls).
class DigOutStimulator {
public:
    explicit DigOutStimulator(EmulatedDevice& device, uint32_t channels = 4);

    std::vector<uint8_t> Pattern(uint16_t channel) const;
    uint32_t Value(uint16_t command, uint16_t channel) const;
    uint32_t Clears(uint16_t channel) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::stimgen
