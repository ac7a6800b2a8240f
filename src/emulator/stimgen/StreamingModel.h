// Streaming mode of the emulated stimulus generator: configuration 2's
// isochronous OUT pipe (frames of samples from the host) and IN pipe (the
// device's rate and level reports), served by two isochronous engines, and
// per-trigger FIFOs that play on the device's clock.
//
// Requests (taken over on the device's firmware; what they did below goes on):
// - 0x29 98 / 97: streaming / download mode. OUT frames are decoded only in
//   streaming mode (the device starts in download mode).
// - 0x29 17: the trigger records {channel map, sync-out map, repeat,
//   digital-out map, autostart} from wIndex on; a channel (sync output)
//   belongs to the highest trigger whose map has it.
// - 0x29 22 {u32 n <= 8, n x u32}: the FIFO capacities in frames of triggers
//   0 ... n - 1 (another length stalls); the store below keeps the record
//   as the answer of 71 (StimGenModel: {0} before).
// - 0x29 100 / 99: continuous mode on / off.
// - 0x18 / 0x19 with the stimulation bit (wValue bit 0), u32 trigger map:
//   start / stop. A stop empties the triggers' FIFOs.
//
// Triggers: a trigger is armed by a start, or by a non-zero autostart in
// its record (again after each stop). An armed trigger begins to play
// StartDelayUs() after its first frame arrived (or at the start when frames
// wait in its FIFO), then takes one frame per 1 / rate of device time
// (nominal 55,000 per second, SetRate). A playing trigger whose FIFO is
// empty when a frame is due counts an underrun: in continuous mode it plays
// on (one underrun per missing frame), otherwise its run ends there (it
// waits for its next frame, as after the start). A frame that finds its FIFO
// full is dropped and counted as an overflow. Every played sample of a
// channel or sync output the trigger owns is kept with its trigger, channel
// and time (Consumed); frames that arrived while nothing looked at the
// samples (KeepConsumed off, no consume hook) are counted and played, not
// kept.
//
// OUT frames, by the port speed the device was plugged at:
// - full speed, 16 bytes: word k (most significant byte first) holds the
//   13-bit sign-magnitude sample of channel k (bits 0-11 the magnitude of
//   sample >> 3, bit 12 the sign; played as +-(magnitude << 3)); trigger
//   flags 0-3 in bits 6 and 7 of bytes 0 and 2, sync outputs 0-3 in bits 6
//   and 7 of bytes 4 and 6. A frame without a flag carries nothing.
// - high speed, 32 bytes: 0x7612 at 0, i16 samples of channels 0-7 at 4,
//   trigger flags at 20, sync bits at 22, 0xCA7D at 30. A frame of 32 zero
//   bytes is filler; any other without both markers is a marker error and
//   carries nothing; so is a packet's tail shorter than a frame.
// Each trigger flagged in a frame takes one frame: the samples of the
// channels and sync outputs it owns.
//
// IN reports, one per packet, in the form the IN packet size selects
// (rate = samples per (micro)frame x 2^14, level = frames held x 16):
// - 4 bytes: one big-endian word, trigger t in bits 28-30, bit 31 set for a
//   level, clear for a rate, value in bits 0-23; the packets cycle through
//   rate 0, level 0, rate 1, level 1, ..., level 7.
// - 28 bytes: rates 0-3 as 24-bit little-endian values at 0, 3, 6, 9;
//   levels 0-3 as u32 at 12-27.
// - 80 bytes (and any other size, cut to it): tag 0x6A31DE9A (SetReportTag),
//   rates 0-7 as u32 at 4-35, levels 0-7 at 36-67, zeros.
//
// Device time: Stepped pacing moves it with the transfers' bus time (the
// engines' own, Pump) and AdvanceTime(); the other pacings follow the
// library clock. Transfers deliver their packets when they complete, each at
// its interval's bus time: the start delay (default 10 ms) covers the
// transfer a packet arrives in. On an auto-advancing test clock the paced
// engines' own sleeps move virtual time, so the device may run ahead of a
// slow host: tests that need a steady pipeline use Stepped and Pump().
//
// Contract: any thread may call any operation. The model's lock is taken by
// the request handlers (under the firmware's lock), the engines' sink and
// source (under their fill locks) and the queries; it is never held while
// calling into the firmware or an engine. The consume hook runs under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "platform/DeviceFile.h"

namespace vek::emulator::stimgen {

inline constexpr uint32_t kReportTag = 0x6A31DE9A;
inline constexpr uint32_t kStreamTriggers = 8;
inline constexpr uint32_t kAllTriggers = 0xFFFFFFFF;
inline constexpr uint32_t kNominalRate = 55000;
inline constexpr uint32_t kDefaultCapacity = 8192;
inline constexpr uint16_t kHighSpeedStartMarker = 0x7612;
inline constexpr uint16_t kHighSpeedEndMarker = 0xCA7D;

// The isochronous endpoints of configuration 2 as the descriptors give them.
struct StreamingPipes {
    uint8_t outAddress = 0x01;
    uint8_t inAddress = 0x83;
    uint16_t outPacket = 1024;
    uint8_t outInterval = 1;
    uint16_t inPacket = 80;
    uint8_t inInterval = 1;
    bool hasOut = true;
    bool hasIn = true;
};

struct ConsumedSample {
    uint8_t trigger = 0;
    uint8_t channel = 0;  // the analog channel, or the sync output when sync
    bool sync = false;
    int16_t value = 0;  // a sync output's bit: 0 or 1
    int64_t timeNs = 0;
    bool operator==(const ConsumedSample&) const = default;
};

class StreamingModel {
public:
    StreamingModel(const std::shared_ptr<EmulatedDevice>& device, StreamingPipes pipes);
    ~StreamingModel();
    StreamingModel(const StreamingModel&) = delete;
    StreamingModel& operator=(const StreamingModel&) = delete;

    // Serves the isochronous pipes of the device, plugged into `machine`
    // already, at this speed (the one its port in the USB tree has); false
    // when the device has no kernel-driver path.
    bool Serve(kdriver::KernelDriverMachine& machine, bool highSpeed);
    void StopServing();
    bool HighSpeed() const;
    const StreamingPipes& Pipes() const { return m_pipes; }

    // ---- pacing and time ----
    void SetPacing(isoch::Pacing pacing);
    isoch::Pacing GetPacing() const;
    // Stepped: n times, completes the next OUT and then the next IN transfer,
    // each once the host submitted it (waiting up to realTimeoutMs of real
    // time for it; a pipe that is not open is skipped after that wait);
    // returns the steps in which at least one transfer completed.
    size_t Pump(size_t steps, int realTimeoutMs = 10000);
    // Stepped: the device's time moves on without transfers.
    void AdvanceTime(int64_t us);
    // The device's time in us.
    int64_t TimeUs() const;
    void SetStartDelayUs(int64_t us);
    int64_t StartDelayUs() const;

    // ---- triggers ----
    void SetRate(uint32_t trigger, uint32_t samplesPerSecond);  // kAllTriggers: all
    uint32_t Rate(uint32_t trigger) const;
    // The rate word the reports carry.
    uint32_t RateWord(uint32_t trigger) const;
    bool Running(uint32_t trigger) const;  // armed (started or autostarted)
    bool Playing(uint32_t trigger) const;
    uint32_t Level(uint32_t trigger) const;  // frames held now
    uint32_t Capacity(uint32_t trigger) const;
    uint64_t FramesReceived(uint32_t trigger) const;
    uint64_t Underruns(uint32_t trigger) const;
    uint64_t Overflows(uint32_t trigger) const;
    uint64_t TotalUnderruns() const;
    uint64_t TotalOverflows() const;
    uint64_t MarkerErrors() const;
    uint64_t FillerFrames() const;
    // OUT packets dropped for their length (longer than the packet size).
    uint64_t BadOutPackets() const;
    // OUT packets that arrived outside streaming mode (not decoded).
    uint64_t IgnoredPackets() const;
    bool StreamingMode() const;
    bool ContinuousMode() const;
    // The owner of a channel (sync output) by the records; -1: none.
    int ChannelOwner(uint32_t channel) const;
    int SyncOwner(uint32_t output) const;

    // ---- what was played ----
    std::vector<ConsumedSample> Consumed() const;
    std::vector<int16_t> ChannelSamples(uint32_t channel) const;
    std::vector<int16_t> SyncSamples(uint32_t output) const;
    void ClearConsumed();
    void KeepConsumed(bool on);
    void SetConsumeHook(std::function<void(const ConsumedSample&)> hook);

    // ---- reports ----
    // The tag of the 80-byte reports from now on (kReportTag: the right one).
    void SetReportTag(uint32_t tag);
    uint64_t ReportsSent() const;

    // The next n opens of the pipe of this endpoint address fail with the status.
    void FailPipeOpens(uint8_t address, uint32_t status, uint32_t times);
    // Every transfer waiting on the pipes completes now with the status
    // (StreamingScenario::Unplug: 1167).
    void EndTransfers(uint32_t status);

    isoch::IsochEngine& Out() { return *m_out; }
    isoch::IsochEngine& In() { return *m_in; }

    struct State;

private:
    std::shared_ptr<State> m_state;
    StreamingPipes m_pipes;
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<isoch::IsochEngine> m_out, m_in;
    std::vector<platform::DriverRegistration> m_registrations;
};

}  // namespace vek::emulator::stimgen
