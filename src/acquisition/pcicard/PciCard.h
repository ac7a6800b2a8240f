// The driver access layer of the PCI acquisition card: one card record per
// card. It opens the card's device file, reads the driver's description of
// its segment ring, registers two events with the driver, runs three threads
// from the open on, and hands every segment the driver fills to the
// acquisition context through its channel entry point.
//
// Threads:
// - "DataAvailableThread" waits for the data available event and reads one
//   segment per signal: it is the producer of the context's ring queues.
// - "BufferThread" waits up to 100 ms for the buffer event (set after every
//   delivered segment) and runs the context's notification, which calls the
//   user's channel-data callback.
// - "HardwareErrorThread" waits for the hardware error event, asks the driver
//   for the error code and reports it to the user's error callback (code =
//   hardware code + 100).
// The settings, open, start, stop and close calls belong to the owner's
// thread (one at a time). Settings may be sent while the threads run; the
// words the data thread reads are atomic.
//
// Failures: every failure is reported by text to the user error callback of
// the context (user, text, code), directly, with the codes 1 start and stop,
// 2 initialisation and digital output, 3 settings, 4 channel count; the
// functions then return 1 (or the initialisation code 1-7). A refused
// change leaves the settings the card last accepted.
//
// Everything read from the driver (the memory description, segment lengths,
// card information) is checked before use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "acquisition/DacqContext.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/EventHandles.h"
#include "platform/Thread.h"

namespace vek::acquisition::pcicard {

// I/O controls of the card's driver.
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

inline constexpr uint32_t kMaxSegments = 200;
inline constexpr uint32_t kMemoryDescriptionBytes = 1616;
inline constexpr uint32_t kCardInfoBytes = 20;
inline constexpr uint32_t kMaxCards = 10;
inline constexpr uint32_t kDefaultCardChannels = 64;

// The guard of user-memory writes agreed with the card's driver.
inline constexpr uint16_t kUserMemoryAddressGuard = 0xA5C3;
inline constexpr uint8_t kUserMemoryDataGuard = 0x5A;
// User memory: bytes per call, and the first block beyond the 16-bit address
// range ((block + 20) x 8 + 7 must stay below 65536).
inline constexpr uint32_t kUserMemoryBytesPerCall = 8;
inline constexpr uint32_t kUserMemoryBlocks = 0x10000 / 8 - 20;

// Settings block words.
enum PciCardSetting : uint32_t {
    kSettingSampleRate = 0,
    kSettingChannelCode = 1,
    kSettingAttenuation = 2,
    kSettingDigitalIn = 3,
    kSettingFixedOne = 4,
    kSettingWords = 5
};

struct PciCardMemoryDescription {
    uint32_t segmentCount = 0;
    uint32_t segmentDepth = 0;  // 16-bit words per segment
    uint64_t segments[kMaxSegments] = {};
    uint32_t eventRate = 0;
};

struct PciCardInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    char signature[4] = {};
    uint16_t revision = 0;
    uint16_t hardwareRevision = 0;
    uint16_t serialNumber = 0;
    uint8_t channels = 0;
};

// One card the enumeration found.
struct PciCardEntry {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    char revisionLetter = 0;          // revision number's low byte + 'A'
    char hardwareRevisionLetter = 0;  // hardware revision + 'A'
    char description[64] = {};        // "Serial Number: %hu, Revision: %c"
    char serialNumber[16] = {};       // "%d"
    char devicePath[64] = {};         // "\\.\QX_CardDevice%d"
    uint32_t cardNumber = 0;
    uint16_t serial = 0;
    uint16_t hardwareRevision = 0;
};

struct PciCardRecord {
    DacqContext* context = nullptr;
    uint32_t ownsContext = 0;
    platform::FileHandle device = platform::kInvalidFile;
    std::atomic<uint32_t> dataThreadId{0};
    std::atomic<uint32_t> hardwareErrorThreadId{0};
    std::atomic<uint32_t> bufferThreadId{0};
    platform::Thread dataThread;
    platform::Thread hardwareErrorThread;
    platform::Thread bufferThread;
    std::shared_ptr<platform::Event> dataAvailableEvent;
    std::shared_ptr<platform::Event> hardwareErrorEvent;
    std::shared_ptr<platform::Event> bufferEvent;
    platform::EventHandle dataAvailableHandle = 0;
    platform::EventHandle hardwareErrorHandle = 0;
    std::atomic<uint32_t> stop{0};
    std::atomic<uint32_t> settings[kSettingWords] = {};
    std::atomic<uint32_t> segmentIndex{0};
    uint32_t channelCount = 0;
    uint32_t driverMajor = 0;
    uint32_t driverMinor = 0;
    uint32_t adcBits = 12;
    char deviceName[260] = {};
    std::atomic<uint32_t> triggerPeriod{0};
    std::atomic<uint32_t> triggerMask{0};
    std::atomic<uint32_t> triggerValue{0};
    std::atomic<int32_t> framesRemaining{0};  // the data thread's (cleared before a start)
    std::unique_ptr<PciCardMemoryDescription> memory;
};

// Creates a closed record with the default settings (50000 Hz, 64 channels,
// range 0, digital input off); with a null context the record creates and
// owns one. Null when memory runs out.
PciCardRecord* PciCard_Create(DacqContext* context);
// Closes the card, destroys an owned context and frees the record. A record
// whose threads do not end within the close's bound is kept (traced) rather
// than freed under them.
void PciCard_Destroy(PciCardRecord* card);

// Non-empty serial: opens the listed card whose serial number text matches
// (1 when none does); else opens the record's device name. Returns 0 or the
// code of PciCard_Init.
uint32_t PciCard_OpenBySerialNumber(PciCardRecord* card, const char* serial);
// Opens `path` (closing an open card first) and initialises it: 0 on
// success, 1-7 as PciCard_Init.
uint32_t PciCard_Open(PciCardRecord* card, const char* path);
// 7 no device file, 1 memory description unreadable, 2 invalid, 3/4 data
// event not created/registered, 5/6 hardware error event; 0 success.
uint32_t PciCard_Init(PciCardRecord* card);
// Stops and joins the threads (100 ms steps, 10 s at most), closes the events
// and the file. Returns whether every thread ended. Any thread but the three
// of the card.
bool PciCard_Close(PciCardRecord* card);
bool PciCard_IsOpen(const PciCardRecord* card);

// Lists up to `capacity` cards (of "\\.\QX_CardDevice0\List" .. 9) whose
// card information carries the signature. Returns the number found.
uint32_t PciCard_EnumerateCards(PciCardEntry* entries, uint32_t capacity);
// The card information of the open card; false when unreadable or unsigned.
bool PciCard_ReadCardInfo(PciCardRecord* card, PciCardInfo* info);
// Channels of the card: card information byte 14, 64 when unreadable.
uint32_t PciCard_CardChannels(PciCardRecord* card);

// 0 started, 1 failed ("Failed to start sampling.", code 1).
uint32_t PciCard_StartSampling(PciCardRecord* card);
// 0 stopped, 1 failed ("Failed to stop sampling.", code 1).
uint32_t PciCard_StopSampling(PciCardRecord* card);

// Settings: 0 accepted, 1 refused (reported with `failure`, code 3).
uint32_t PciCard_SendSettings(PciCardRecord* card, const char* failure);
uint32_t PciCard_SetSampleRate(PciCardRecord* card, uint32_t rate);
uint32_t PciCard_SetAttenuation(PciCardRecord* card, uint32_t index);
uint32_t PciCard_EnableDigitalIn(PciCardRecord* card, bool enable);
// 1 for a count above the card's channels (no message) or not a power of two
// in 2 .. 128 ("Requested channel number is not supported.", code 4).
uint32_t PciCard_SetChannelCount(PciCardRecord* card, uint32_t count);
uint32_t PciCard_SetDigitalOut(PciCardRecord* card, uint16_t value, uint32_t pulseLength);
uint32_t PciCard_SetTriggerMaskValue(PciCardRecord* card, uint32_t mask, uint32_t value);
void PciCard_SetTriggerPeriod(PciCardRecord* card, uint32_t frames);

// User memory: at most 8 bytes per call (larger counts are cut to 8); 0 on
// success, 1 when a request fails or the block lies beyond the address range.
uint32_t PciCard_ReadMemory(PciCardRecord* card, uint32_t block, uint8_t* bytes, uint32_t count);
uint32_t PciCard_WriteMemory(PciCardRecord* card, uint32_t block, const uint8_t* bytes, uint32_t count);

// Input ranges by attenuation index (-1 beyond the table) and sample rates
// by index (-1 beyond the table).
int32_t PciCard_InputRangeMicroVolt(uint32_t index);
int32_t PciCard_SampleRateForIndex(uint32_t index);

// Reads the driver's next segment and delivers it (the data thread's step;
// visible for tests).
void PciCard_ReadSegment(PciCardRecord* card);

}  // namespace vek::acquisition::pcicard
