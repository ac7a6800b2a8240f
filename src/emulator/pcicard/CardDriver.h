// The emulated kernel driver of the PCI acquisition card. Registered at the
// device-file seam under "\\.\QX_CardDevice": "\\.\QX_CardDevice<n>" opens
// card n (0 .. 9) for every I/O control, "\\.\QX_CardDevice<n>\List" opens it
// for identification only (card information and driver version).
//
// What the library relies on, and this driver honours:
// - I/O controls and block sizes as below; a control with a short input or
//   output buffer fails with kErrorInsufficientBuffer (122) or
//   kErrorInvalidParameter (87), an unknown code with kErrorInvalidFunction (1).
// - The memory description names a ring of segments in the caller's address
//   space (this driver runs in-process); the memory stays valid as long as
//   the card object or any of its open files lives.
// - Two events are registered by handle (platform/EventHandles.h): the data
//   available event, set once per segment written, and the hardware error
//   event, set when a hardware error is raised (its code is then read with
//   kIoctlGetErrorCode).
// - While sampling, every 100 ms of stream time fills the next segment with
//   (sample rate / 10) frames of 2^channel code words (at most the segment
//   depth, whole frames), word w of frame f being PatternWord(f, w, channels)
//   with bit 0 of the last word of a frame set on trigger frames. Stream time
//   is stepped by tests (Step) or paced on the library clock (StartPacing).
//
// Threads: any thread may call any method; the pacing thread runs Step.
// The driver's own lock is never held while it sets an event.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::emulator::pcicard {

// I/O controls.
inline constexpr uint32_t kIoctlGetMemoryDescription = 0x222004;
inline constexpr uint32_t kIoctlRegisterDataEvent = 0x222008;
inline constexpr uint32_t kIoctlRegisterErrorEvent = 0x22200C;
inline constexpr uint32_t kIoctlStartSampling = 0x222010;
inline constexpr uint32_t kIoctlStopSampling = 0x222014;
inline constexpr uint32_t kIoctlGetErrorCode = 0x22201C;
inline constexpr uint32_t kIoctlDigitalOut = 0x222040;
inline constexpr uint32_t kIoctlRelease = 0x222048;
inline constexpr uint32_t kIoctlSettings = 0x22204C;
inline constexpr uint32_t kIoctlCardInfo = 0x222050;
inline constexpr uint32_t kIoctlDriverVersion = 0x222200;
inline constexpr uint32_t kIoctlReadUserMemory = 0x222264;
inline constexpr uint32_t kIoctlWriteUserMemory = 0x222268;

// Block sizes.
inline constexpr uint32_t kMemoryDescriptionBytes = 1616;
inline constexpr uint32_t kMaxSegments = 200;
inline constexpr uint32_t kCardInfoBytes = 20;
inline constexpr uint32_t kSettingsBytes = 20;
inline constexpr uint32_t kUserMemoryRequestBytes = 8;
inline constexpr uint32_t kEventHandleBytes = 8;
inline constexpr uint32_t kDigitalOutBytes = 8;
inline constexpr uint32_t kVersionBytes = 8;

// The guard of user-memory writes agreed with the library: bytes 4-5 carry
// the address XOR kUserMemoryAddressGuard, byte 6 the data XOR
// kUserMemoryDataGuard; a write whose guard does not match is refused (87).
inline constexpr uint16_t kUserMemoryAddressGuard = 0xA5C3;
inline constexpr uint8_t kUserMemoryDataGuard = 0x5A;

inline constexpr uint32_t kMaxCards = 10;

struct CardConfig {
    uint16_t vendorId = 0x10E8;  // the card's PCI vendor
    uint16_t productId = 0x0A01;
    bool signature = true;  // false: the card information lacks "VEK*"
    uint16_t revision = 3;
    uint16_t hardwareRevision = 4;  // 4 and more: 16-bit card
    uint16_t serialNumber = 1001;
    uint8_t channels = 64;
    uint32_t segmentCount = 8;
    uint32_t segmentDepth = 5000 * 128;  // words per segment
    uint32_t eventRate = 10;
    uint16_t driverMajor = 2;
    uint16_t driverMinor = 7;
    // Trigger frames: frame f is one when triggerEvery != 0 and
    // f % triggerEvery == triggerPhase.
    uint32_t triggerEvery = 0;
    uint32_t triggerPhase = 0;
};

// The settings block as the driver last accepted it (a card starts with the
// library's defaults: 50000 Hz, 64 channels, range 0, no digital input).
struct CardSettings {
    uint32_t sampleRate = 50000;
    uint32_t channelCode = 6;
    uint32_t attenuation = 0;
    uint32_t digitalIn = 0;
    uint32_t fixedOne = 1;
};

class EmulatedCard {
public:
    explicit EmulatedCard(const CardConfig& config);
    ~EmulatedCard();
    EmulatedCard(const EmulatedCard&) = delete;
    EmulatedCard& operator=(const EmulatedCard&) = delete;

    const CardConfig& Config() const { return m_config; }

    // The sample word of frame `frame`, word `word` of a frame of `channels`.
    static uint16_t PatternWord(const CardConfig& config, uint64_t frame, uint32_t word, uint32_t channels);

    // Moves stream time on by ms; returns the segments written.
    uint32_t Step(platform::Millis ms);
    // A thread that steps 100 ms after each 100 ms on the library clock
    // (system clock, or a manual test clock that the test advances).
    bool StartPacing();
    void StopPacing();

    // Injections.
    void RaiseHardwareError(uint32_t code);
    // The control `code` fails with `status` (0 clears) from now on.
    void FailIoControl(uint32_t code, uint32_t status);
    // The memory description's fields as the driver hands them out (tests
    // of descriptions the library must refuse).
    void OverrideMemoryDescription(uint32_t segmentCount, uint32_t segmentDepth, uint32_t eventRate);

    // Observation.
    CardSettings Settings() const;
    bool Sampling() const;
    uint64_t FramesWritten() const;
    uint32_t SegmentsWritten() const;
    std::vector<uint32_t> IoControlLog() const;
    uint8_t UserMemory(uint16_t address) const;
    void SetUserMemory(uint16_t address, uint8_t value);
    uint16_t DigitalOutValue() const;
    uint32_t DigitalOutPulse() const;
    bool DataEventRegistered() const;

    // Called by the card's files.
    void IoControl(bool listFile, const std::shared_ptr<platform::IoRequest>& request);

private:
    uint32_t Control(bool listFile, uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    std::vector<uint8_t> MemoryDescription() const;
    std::vector<uint8_t> CardInfo() const;
    uint32_t WriteSegmentLocked();

    const CardConfig m_config;
    mutable std::mutex m_mutex;
    std::vector<std::vector<uint16_t>> m_segments;
    CardSettings m_settings;
    bool m_sampling = false;
    platform::Millis m_streamTime = 0;
    uint32_t m_nextSegment = 0;
    uint64_t m_frame = 0;
    uint32_t m_segmentsWritten = 0;
    std::shared_ptr<platform::Event> m_dataEvent;
    std::shared_ptr<platform::Event> m_errorEvent;
    uint32_t m_pendingError = 0;
    std::map<uint32_t, uint32_t> m_failures;
    std::vector<uint32_t> m_log;
    std::vector<uint8_t> m_userMemory;
    uint16_t m_digitalOut = 0;
    uint32_t m_digitalPulse = 0;
    bool m_overrideDescription = false;
    std::array<uint32_t, 3> m_description{};
    std::shared_ptr<platform::Event> m_pacerStop;
    platform::Thread m_pacer;
};

// The driver: cards by number and the registration at the seam.
class CardDriver {
public:
    // Registers the driver; it stays registered while the object lives.
    static std::shared_ptr<CardDriver> Install();
    ~CardDriver();

    // Puts a card in the next free slot (nullptr when all ten are taken).
    std::shared_ptr<EmulatedCard> AddCard(const CardConfig& config = {});
    // Puts a card in slot `number` (replacing none: nullptr when taken).
    std::shared_ptr<EmulatedCard> AddCardAt(uint32_t number, const CardConfig& config = {});
    void RemoveCard(uint32_t number);
    std::shared_ptr<EmulatedCard> Card(uint32_t number) const;

    struct State;

private:
    CardDriver() = default;
    std::shared_ptr<State> m_state;
    platform::DriverRegistration m_registration;
};

}  // namespace vek::emulator::pcicard
