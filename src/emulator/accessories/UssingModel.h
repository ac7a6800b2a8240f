// The emulated Ussing-chamber amplifier: the emulated MEA amplifier
// (mea/MeaDeviceModel.h) made with the Ussing product id, plus request 0x4A
// with wValue 0x3201-0x322E served from one model per chamber slot.
//
// The chamber of a request comes from its wIndex: the whole wIndex in the
// plain requests, its low 8 bits in the mode-indexed ones (0x3215-0x3218
// with the unit selector, 0x321D and 0x321E with the clamp mode in the high
// byte), its low 12 bits in the pulse requests (0x321C, 0x321F-0x3221, the
// mode in the high 4 bits). A chamber without a model answers zeros and
// keeps nothing. Values are 4-byte words (another OUT size stalls); the
// pulse arrays take any multiple of 4 bytes; the unit description answers
// the bytes a test set (21 of them normally, with or without a zero byte).
//
// Slots: 0x3202 answers the slot count, 0x3203 the available count (by
// default the number of available chambers; a test may set another), 0x3204
// a chamber's available flag.
//
// Time (library clock): a chamber's internal calibration (0x3208) finishes
// at a set time, or never; the electrode and internal offset compensations
// (0x3224, 0x322E) finish a set time after the clamp mode was set to 5 or 6
// respectively (and read false in any other mode), or never. Clamp-mode
// writes are logged per chamber.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"
#include "platform/Clock.h"

namespace vek::emulator::accessories {

struct UssingChamber {
    bool available = true;
    int32_t channels = 4;
    bool calibrationSuccessful = true;
    bool highCurrent = false;
    int32_t clampMode = 4;  // standby
    // Library time at which the internal calibration reads finished.
    std::optional<platform::Millis> calibrationFinishesAt = 0;
    // Time after the clamp mode was set to 5 (6) that the compensation
    // reads finished.
    std::optional<platform::Millis> electrodeCompensationMs = 0;
    std::optional<platform::Millis> internalCompensationMs = 0;
    platform::Millis clampModeSetAt = 0;
    // Every word a plain request reads and writes, by wValue (the values
    // above have their own fields).
    std::map<uint16_t, uint32_t> words;
    // Per clamp mode: idle offset (0x321D), pulse enabled (0x321E), pulse
    // repetitions (0x3221), and the pulse arrays as sent.
    std::map<int32_t, int32_t> idleOffset;
    std::map<int32_t, bool> pulseEnabled;
    std::map<int32_t, int32_t> pulseRepetitions;
    std::map<int32_t, std::vector<int32_t>> pulseAmplitudes;
    std::map<int32_t, std::vector<int32_t>> pulseDurations;
    std::map<int32_t, std::vector<int32_t>> pulseMarkers;
    // Unit entries by selector: units per digit, exponent, unit, description.
    struct Unit {
        uint32_t unitsPerDigit = 0;
        int32_t exponent = 0;
        int32_t unit = 0;
        std::vector<uint8_t> description;
    };
    std::map<int32_t, Unit> units;
    // The clamp modes written, in order.
    std::vector<int32_t> clampModeWrites;

    uint32_t Word(uint16_t wValue) const
    {
        auto it = words.find(wValue);
        return it == words.end() ? 0 : it->second;
    }
};

class UssingModel {
public:
    UssingModel(const std::string& serialNumber, uint16_t productId);

    mea::MeaDeviceModel& Mea() { return *m_mea; }
    Firmware& GetFirmware() { return m_mea->Device().GetFirmware(); }
    bool Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree = nullptr, int hub = -1,
              uint8_t port = 1)
    {
        return m_mea->Plug(machine, tree, hub, port);
    }

    // Slot count and the chambers in it: bit n of availableMask makes slot n
    // an available chamber (the others unavailable); every slot has a model.
    void SetSlots(int32_t slots, uint64_t availableMask);
    void SetSlotCount(int32_t slots);
    // What 0x3203 answers (none: the number of available chambers).
    void SetAvailableCount(std::optional<int32_t> count);

    UssingChamber Chamber(uint16_t chamber) const;
    void SetChamber(uint16_t chamber, UssingChamber model);
    // Changes a chamber's model in place (made when missing).
    template <class F>
    void Update(uint16_t chamber, F change)
    {
        UssingChamber c = Chamber(chamber);
        change(c);
        SetChamber(chamber, std::move(c));
    }

    // The 21-byte block of a description text (zero-padded; a text of 21
    // characters has no zero byte).
    static std::vector<uint8_t> DescriptionBlock(const std::string& text);

    struct State;

private:
    std::unique_ptr<mea::MeaDeviceModel> m_mea;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::accessories
