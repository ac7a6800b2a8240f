// The emulated MEA amplifier: firmware handlers for the MEA command family
// and the frame streams of its acquisition units (virtual devices 0-3) on
// the isochronous IN endpoints 0x82, 0x84, 0x86 and 0x88.
//
// Descriptors: USB 2.0, configuration 1; interface 0 {interrupt IN 0x81 of
// kStatusPacketBytes (status packets pushed with EmulatedDevice::PushPacket,
// up to the 100 bytes a status poll reads and beyond), bulk OUT 0x02 (unless
// made without)}; interface 1 alternates 0 and 1 hold the four isochronous
// endpoints at 3 x 1024 bytes per interval (the same in both, since the
// emulated driver reports an endpoint's first descriptor; alternate 1 is the
// one the device prefers: 0x4E wValue 0x303 answers 1 for every unit).
//
// Requests served (IN unless marked OUT; u32 little-endian):
//   0x4E queries 14, 15, 16, 17 (gain 1), 20, 22, 23, 26, 27, 32, 33, 35,
//        0x101-0x104, 0x10F, 0x120, 0x130 (ranges 4096, 2048, 1024 mV, then
//        0xFFFFFFFF), 0x131 (the rate list, then 0xFFFFFFFF), 0x301, 0x302,
//        0x303, 0x304, 0xF001-0xF006; any other stalls;
//   0x23 OUT / 0x46 sample rate per unit (0x23 stalls, last USB error
//        0xE0100300, for a rate outside the list of 0x131); 0x25 trigger period, mask/value,
//        text, potentiometers; 0x2D groups 0 (electrodes), 16 (interface
//        ADC), 128 (digital) and 255 (frame context: the trailer words) with
//        sub-commands 1-5 and 7 (the others
//        stall, so the host's fallbacks answer); 0x2E properties 1-5, 13,
//        23, 26, 27, 70, 71, 99, 216 and the digital routing targets
//        (0x18, 0x19, 0x1F, 0x80, 0x81, 0x84; and 0x29 wValue 0xA6, 0xE1;
//        0x84, the headstage stimulators' triggers, holds entries 0-63, a
//        higher wIndex stalls with last USB error 0xE0100300);
//        the audio, channel-map and wireless headstage properties 6-12,
//        14-22 and 28-30 from a store of their own (MeaPropertyStore.h);
//   the small amplifier functions (transformers 0x59-0x5F, the audio count,
//        the digital data word 59, pulse generators, interface board, DAC
//        calibration, cyclic voltammetry, USB identity, climate sensor) and
//        the feedback blocks 0x68 (MeaAmplifierFunctions.h);
//   0x18 / 0x19 OUT start and stop of the units in bits 1-4 of wValue;
//   0x58 OUT FIFO reset.
// Unknown requests stall with the last USB error 0xE0100004 (what the request
// layer reports as "not supported"). Tests put scripted answers in front (Answer()): a value, a stall,
// 0xDEADBEEF or 0xA0220000 for any query.
//
// Frame stream of a unit: `analog` samples (2 bytes, 4 in the 24-bit data
// modes 2, 3, 10, 11), `digital` words, then 2 trailer words {0xFEEF,
// counter} or 4 {0xFEEF, counter high, counter low, 0x0110} while the
// checksum is enabled (property 5); the counter runs from 0 at each start.
// Sample(ch, n) is the known value of channel ch in frame n: a ramp of
// period 64 frames around mid-scale whose slope is ch + 1. A unit that is not
// started sends empty packets. A packet carries the stream of one 125 us
// interval at the unit's sample rate (a rate of 0: as much as the packet
// holds, for benchmarks). A stop (0x19) lets the frame in progress end, so a
// run sends whole frames only: FramesSent() of a stopped unit is what a host
// that took every packet has read.
//
// Contract: any thread may call any operation; handlers and stream sources
// run under this model's lock (never while calling into an engine).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/Firmware.h"
#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaAmplifierFunctions.h"
#include "emulator/mea/MeaPropertyStore.h"

namespace vek::emulator::mea {

// The default product id, the first of the MEA amplifier family, so that the
// device is listed by that family (the emulator cannot see the library's
// tables). Another id makes the same model a device of another family (a
// potentiostat, a robot's clamp amplifier, ...) or a product whose commands
// depend on its id.
inline constexpr uint16_t kMeaProductId = 0x1201;
inline constexpr uint32_t kUnits = 4;
inline constexpr uint16_t kStatusPacketBytes = 128;
// The endpoint of each unit: 0x82 + (unit & 2) + 4 x (unit & 1).
inline constexpr uint8_t kUnitEndpoints[kUnits] = {0x82, 0x86, 0x84, 0x88};

struct MeaLayout {
    uint32_t analog = 256;
    uint32_t digital = 1;
    uint32_t trailerWords = 2;  // 0, 2 or 4 (while the checksum is enabled)
    uint32_t samplerate = 25000;
};

class MeaDeviceModel {
public:
    explicit MeaDeviceModel(const std::string& serialNumber = "MEA0001", MeaLayout layout = {},
                            isoch::Pacing pacing = isoch::Pacing::Paced, uint16_t productId = kMeaProductId,
                            bool bulkOut = true);
    ~MeaDeviceModel();
    MeaDeviceModel(const MeaDeviceModel&) = delete;
    MeaDeviceModel& operator=(const MeaDeviceModel&) = delete;

    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }

    // Plugs the device into the machine (kernel driver), puts it on a port of
    // the tree at high speed when a tree is given, and serves its four
    // isochronous pipes from the engines.
    bool Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree = nullptr, int hub = -1,
              uint8_t port = 1);

    isoch::IsochEngine& Engine(uint32_t unit) { return *m_engines[unit & 3]; }

    // A scripted answer for a query 0x4E (wIndex any when unset).
    void Answer(uint16_t wValue, std::optional<uint16_t> wIndex, emulator::Answer answer);
    // A scripted answer for a property 0x2E in one direction (wIndex any when unset).
    void AnswerProperty(Direction direction, uint16_t property, std::optional<uint16_t> wIndex,
                        emulator::Answer answer);
    // What the host wrote to the stored properties, and the settings of the
    // older wireless line's answers.
    const MeaPropertyStore& Properties() const { return *m_properties; }
    MeaPropertyStore& Properties() { return *m_properties; }
    // The small functions and feedback blocks: what the host wrote, and the
    // settings of their answers.
    MeaAmplifierFunctions& Functions() { return *m_functions; }

    // ---- layout and state ----
    // A frame body in place of the ramp pattern's analog and digital words
    // (a chip's own layout); the trailer words follow it, and the
    // channels-in-block query (0x4E 0x10F) counts its words. Both calls run
    // under this model's lock (they must not call back into it); empty
    // functions bring back the ramp pattern.
    struct FrameBody {
        std::function<uint32_t()> bytes;                                  // the body's bytes (even)
        std::function<void(uint64_t frame, std::vector<uint8_t>& out)> write;  // appends frame n's body
    };
    void SetFrameBody(uint32_t unit, FrameBody body);
    // Bytes every unit's endpoint carries per service interval (the engines'
    // packets and the pipes' packet size; default 3 x 1024, at most 65535:
    // 49152 is a burst endpoint's 16 x 3 x 1024).
    void SetPacketBytes(uint32_t bytes);
    void SetLayout(uint32_t unit, MeaLayout layout);
    MeaLayout Layout(uint32_t unit) const;
    uint32_t FrameBytes(uint32_t unit) const;
    uint32_t Samplerate(uint32_t unit) const;
    uint32_t DataMode(uint32_t unit) const;
    uint32_t VoltageRangeIndex(uint32_t unit) const;
    bool Running(uint32_t unit) const;
    bool ChecksumEnabled(uint32_t unit) const;
    uint32_t DigitalSource(uint32_t target, uint32_t channel) const;
    std::vector<uint32_t> EnabledChannels(uint32_t unit, uint32_t group) const;
    // Whole frames of the unit's current run begun in the stream so far.
    uint64_t FramesSent(uint32_t unit) const;
    // {wValue, trigger mask} of each 0x18 (start) and 0x19 (stop), in order.
    std::vector<std::pair<uint8_t, uint32_t>> StartsAndStops() const;

    static uint16_t Sample(uint32_t channel, uint64_t frame);
    // The frame n of a unit with this layout (and 24-bit samples when wide).
    static std::vector<uint8_t> Frame(const MeaLayout& layout, bool wide, uint64_t n);

    struct State;

private:
    std::shared_ptr<EmulatedDevice> m_device;
    std::shared_ptr<State> m_state;
    std::shared_ptr<isoch::IsochEngine> m_engines[kUnits];
    std::shared_ptr<MeaPropertyStore> m_properties;
    std::shared_ptr<MeaAmplifierFunctions> m_functions;
    std::vector<platform::DriverRegistration> m_pipes;
};

// The default emulated scenario of the examples: one MEA device of 256
// channels at 25 kHz with 2-word frame trailers, paced, on a high-speed port.
struct MeaScenario {
    kdriver::KernelDriverMachine machine;
    kdriver::UsbTree tree;
    std::unique_ptr<MeaDeviceModel> mea;
    MeaScenario(MeaLayout layout = {}, isoch::Pacing pacing = isoch::Pacing::Paced);
};

}  // namespace vek::emulator::mea
