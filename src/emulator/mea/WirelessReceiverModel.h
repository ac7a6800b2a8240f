// The receiver of the wireless recording system on the emulated MEA
// amplifier: headstages that a test puts in range, four headstage slots, the
// analog outputs, the motion sensors and trigger slopes of the headstages
// (request 0x2E, properties 80-95, 120-124 and 133), and the two
// firmware-type registers with register 8 (request 0x64).
//
// Installed on the model's firmware with handlers keyed by property (and one
// for request 0x64), so they win over the MEA model's own property handler;
// tests script other answers in front (Firmware::Script,
// MeaDeviceModel::AnswerProperty), which is how faults reach any request.
// The audio outputs (6/9), selected channels (10) and headstage on/off (12)
// stay on the MEA model's store (MeaPropertyStore.h); the trigger targets
// 0x2E/0x84 and the filter records 99 on the MEA model itself.
//
// What the receiver answers:
// - 80 IN: the entries of the headstages in range, in the order set;
// - 81 OUT {u32 entry} at wIndex slot: the headstage of the entry's
//   identifier into the slot (identifier 0xFFFF empties it); a headstage not
//   in range, a slot above 3 or data other than 4 bytes stall with last USB
//   error 0xE0100300;
// - 82 IN at a slot: {entry, state word}, the entry 0xFFFF for an empty slot;
//   the state word is 3 (control and data link up) while a headstage is in
//   the slot, 0 otherwise, unless a test set one (SetSlotState);
// - 85 IN at a slot: {charge, voltage} of the slot's headstage ({0, 0} empty);
// - 87 IN at an identifier, 88 IN at a slot: the headstage's name bytes as
//   set (a test gives 21 bytes, fewer for a short answer, zeros as it likes);
//   no such headstage: a stall (0xE0100300);
// - 92 IN at an identifier: the headstage's stimulus words as set (fewer
//   than 6 for a short answer), or a stall that sets the last USB error to
//   the headstage's stimulusStall (0 included); no such headstage: a stall
//   (0xE0100300);
// - 89 (wIndex 0), 90 and 91 (per slot), 95 (wIndex 0), 120, 121, 123, 124
//   (per slot): u32 values kept as written (never written: 0); 122 IN
//   answers the slot's 121 unless a test set 122;
// - 93 per output: OUT {u32 channel} keeps the channel (bit 31 clear), OUT
//   without data sets bit 31 (automatic) and keeps the channel; IN the word;
// - 94: OUT without data is the automatic filter (the state at start), OUT 20
//   bytes the five coefficients; IN answers nothing while automatic, else the
//   20 bytes;
// - 133 per slot: OUT {value, mask} merges value into the slot's word under
//   mask; IN the word;
// - 0x64 register reads: register 8 (wValue 34, wIndex 8) has the USB port
//   index in bit 8; the time-slot reads (wValue 64-67) of 0x9387 (PIC) and
//   0x9388 (FPGA), 0xD387 and 0xD388 for bank 1, answer the types set; other
//   0x64 requests go on to the handler installed before (none: a stall).
// A slot above 3 stalls every per-slot property with 0xE0100300; OUT data
// of the wrong size too.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the receiver's own lock and never block. The MEA model
// outlives the receiver; its handlers stall once the receiver is gone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"

namespace vek::emulator::mea {

struct WirelessHeadstage {
    uint32_t entry = 0xFFFF;  // bits 0-15 the identifier, 16-31 the type value
    std::string name;         // the bytes of properties 87 and 88
    std::vector<uint32_t> stimulus;         // the words of property 92
    std::optional<uint32_t> stimulusStall;  // set: 92 stalls with this last USB error
    uint32_t charge = 0;   // percent x 256
    uint32_t voltage = 0;  // units of 1/16 x 1.25 mV

    uint16_t Identifier() const { return static_cast<uint16_t>(entry); }
};

class WirelessReceiverModel {
public:
    static constexpr uint32_t kSlots = 4;
    static constexpr uint8_t kRequest = 0x2E;
    static constexpr uint8_t kRegisterRequest = 0x64;

    explicit WirelessReceiverModel(MeaDeviceModel& mea);

    // The headstages in range, in the order of property 80 (the slots keep
    // the identifiers they hold).
    void SetHeadstages(std::vector<WirelessHeadstage> headstages);
    // Puts one in range, replacing the one of the same identifier.
    void AddHeadstage(WirelessHeadstage headstage);
    std::vector<WirelessHeadstage> Headstages() const;

    // The slot as property 81 leaves it, silently: false for a slot above 3
    // or an identifier not in range (0xFFFF empties the slot).
    bool SetSlot(uint32_t slot, uint16_t identifier);
    // The entry of the slot's headstage, 0xFFFF when empty.
    uint32_t SlotEntry(uint32_t slot) const;
    // The headstage in the slot (none when empty or above 3).
    std::optional<WirelessHeadstage> SlotHeadstage(uint32_t slot) const;
    // SlotHeadstage as a function that holds the receiver weakly (none once
    // the receiver is gone), for handlers of other models.
    std::function<std::optional<WirelessHeadstage>(uint32_t slot)> SlotLookup() const;
    // The state word property 82 answers for the slot (unset: the default).
    void SetSlotState(uint32_t slot, std::optional<uint32_t> state);

    // Bit 8 of register 8.
    void SetUsbPortIndex(uint32_t port);
    // The firmware types of a bank (0 or 1).
    void SetFirmwareTypes(uint32_t bank, uint32_t pic, uint32_t fpga);

    // The u32 value of a kept property at a wIndex (93: the whole word, 133:
    // the merged slope word; never written: 0), and setting one.
    uint32_t Word(uint16_t property, uint16_t wIndex = 0) const;
    void SetWord(uint16_t property, uint16_t wIndex, uint32_t value);
    // The five filter coefficients, none while automatic.
    std::optional<std::array<uint32_t, 5>> AnalogOutFilter() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::mea
