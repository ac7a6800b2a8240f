// The emulated stimulus generator: the generic model of the maker's device
// (0x41, 0x43, 0x44, 0x4E, 0x18/0x19 ...) with a store behind the stimulus
// commands of request 0x29, settable ids and speed, and two ways of
// reporting a refused request.
//
// Descriptors: configuration 1 {interface 0: interrupt IN 0x81, bulk OUT
// 0x02} for download mode, configuration 2 {interface 0: interrupt IN 0x81,
// isochronous OUT 0x01, isochronous IN 0x83, their packet sizes and
// intervals as StimGenParams sets them, either left out on demand} for
// streaming, which Streaming() serves (StreamingModel.h; StreamingScenario.h
// plugs one).
//
// Request 0x29 (wValue the command, wIndex its channel or index):
// - a store (command, wIndex) -> u32 serves the u32 commands both ways (an
//   entry never set reads 0); an OUT with n words stores them at wIndex,
//   wIndex + 1, ...; command 35 (set rate) stores what 70 reads;
// - records: 48 / 49 per channel, 8 or 12 bytes (SetVoltageRange,
//   SetCurrentRange; 8 zero bytes when never set); 65 the 512-byte program
//   record that 66 writes; 68 the sweep records (SetSweepCounts, else the
//   download model's counts); 71 the
//   capacity record {count, capacities} that 22 writes; 76, 77, 176, 177 8
//   bytes {the stored value, 0}; 224 the 12-byte range that its OUT writes;
//   247 the colour text of a channel as 21 bytes (the text, zeros after it)
//   that its OUT writes;
// - commands without data (modes, resets, clears) are acknowledged;
// - download mode (Download(): data ports, control and bulk downloads,
//   segment registers, triggers 17 / 69 / 68, status 160 and the status
//   packets on 0x81) takes its commands and registers over;
// - unknown commands stall, naming the refusal error (default 0xE0100004).
// Stall modes: Modern (0x4E/0x301 answers the device's last USB error: 0, or
// the code the last stall named) and Legacy (0x4E/0x301 stalls too). Tests
// script single commands with the firmware's answers in front (a value, a
// stall with or without a last error, a short answer, no answer, a delay).
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/stimgen/DownloadModel.h"
#include "emulator/stimgen/StreamingModel.h"

namespace vek::emulator::stimgen {

inline constexpr uint8_t kStimRequest = 0x29;
inline constexpr uint8_t kBulkOutEndpoint = 0x02;
inline constexpr uint8_t kIsochOutEndpoint = 0x01;
inline constexpr uint8_t kIsochInEndpoint = 0x83;
inline constexpr uint32_t kRefusalError = 0xE0100004;

struct StimGenParams {
    uint16_t vendorId = 0x3A7D;  // the maker's
    uint16_t productId = 0xC240;
    uint16_t bcdDevice = 0x0100;
    uint16_t bcdUsb = 0x0200;  // 0x0110: a full-speed device
    std::string serialNumber = "STG0001";
    std::string product = "Emulated stimulus generator";
    // What command 72 answers from the start (unset: 0).
    std::optional<uint32_t> analogChannels;
    // Configuration 2's isochronous endpoints (wMaxPacketSize, bInterval).
    uint16_t isochOutPacket = 1024;
    uint8_t isochOutInterval = 1;
    uint16_t isochInPacket = 80;  // 4, 28 or 80: the report form
    uint8_t isochInInterval = 1;
    bool hasIsochOut = true;
    bool hasIsochIn = true;
};

enum class StallMode { Modern, Legacy };

// The store behind request 0x29 (the list above) on its own, installable on
// any emulated device's firmware: the stimulus-generator model has one, the
// MEA amplifier's wireless receiver too (mea/HeadstageStimulatorModel.h).
// Copies share one store.
class StimulusStore {
public:
    StimulusStore();

    // Installs the IN and OUT handlers of request 0x29 on the firmware; the
    // commands (wValues) in handedOn go to the handlers installed before
    // (none: they stall).
    void Install(Firmware& firmware, std::vector<uint16_t> handedOn = {});
    // The last USB error an unknown command's stall names (0: none).
    void SetRefusalError(uint32_t error);

    void SetValue(uint16_t command, uint16_t wIndex, uint32_t value);
    std::optional<uint32_t> Value(uint16_t command, uint16_t wIndex) const;
    void SetRecord(uint16_t command, uint16_t wIndex, std::vector<uint8_t> bytes);
    std::vector<uint8_t> Record(uint16_t command, uint16_t wIndex) const;

    // The download layout of a generator with these ids whose ticks, DAC bits
    // and time slot come from this store (as StimGenModel::Download says).
    DownloadLayout Layout(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class StimGenModel {
public:
    explicit StimGenModel(StimGenParams params = {});

    EmulatedDevice& Device() { return m_generic->Device(); }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_generic->DevicePtr(); }
    Firmware& Fw() { return Device().GetFirmware(); }
    generic::GenericDevice& Generic() { return *m_generic; }
    // Download mode: the stores, triggers and status packets (DownloadModel.h)
    // in the layout of the product id, ticks from this model's store (list
    // words 10 us, block words 1 / command 70, segment records command 51,
    // classic words in us), DAC bits from command 50, the slot from 208.
    DownloadModel& Download() { return *m_download; }
    // Streaming mode: configuration 2's pipes, the FIFOs and the reports.
    StreamingModel& Streaming() { return *m_streaming; }
    const StimGenParams& Params() const { return m_params; }

    void SetStallMode(StallMode mode);
    // The last USB error an unknown command's stall names (0: none).
    void SetRefusalError(uint32_t error);

    // ---- the store ----
    void SetValue(uint16_t command, uint16_t wIndex, uint32_t value);
    std::optional<uint32_t> Value(uint16_t command, uint16_t wIndex) const;

    // ---- records ----
    // 8 bytes {range mV, resolution word}, 12 with the steps word.
    void SetVoltageRange(uint16_t channel, uint32_t rangeMilliVolt, uint32_t resolutionWord,
                         std::optional<uint32_t> steps = std::nullopt);
    void SetCurrentRange(uint16_t channel, uint32_t rangeMicroAmp, uint32_t resolutionNanoAmp,
                         std::optional<uint32_t> steps = std::nullopt);
    // Any IN record as the device answers it (cut to wLength). Commands 68,
    // 69, 135, 136 and 160 are answered by Download() (SetSweepCounts sets a
    // fixed answer of 68 there).
    void SetRecord(uint16_t command, uint16_t wIndex, std::vector<uint8_t> bytes);
    std::vector<uint8_t> Record(uint16_t command, uint16_t wIndex) const;
    void SetSweepCounts(const std::vector<std::pair<uint32_t, uint32_t>>& records);
    std::vector<uint8_t> ProgramInfo() const { return Record(65, 0); }
    std::string ColorText(uint16_t channel) const;

    struct State;

private:
    void Install();
    StimGenParams m_params;
    std::unique_ptr<generic::GenericDevice> m_generic;
    StimulusStore m_store;
    std::shared_ptr<State> m_state;
    std::unique_ptr<DownloadModel> m_download;
    std::unique_ptr<StreamingModel> m_streaming;
};

// One device per row of the identity table and per capability product, in
// this order: 0xC5A0, 0xC588, 0xC541, 0xC544, 0xC54F, 0xB123, 0xC260, 0xC261,
// 0xC248 (bcdDevice 0x8001), 0xC240, 0xC243 (8 analog channels), 0xC24B, 0xC204 (bcdDevice
// 0x0800), 0xC502, a product outside every block, and two of another vendor
// (0xC5A0 and 0xC262). Serial numbers "STG" + the product id in hex, plus
// "F" for the foreign ones.
std::vector<StimGenParams> IdentityRowParams();

}  // namespace vek::emulator::stimgen
