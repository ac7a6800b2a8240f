/*
 * Turns typed calls into property requests on a device handle, and raw answers back into words.
 * Most property calls go through the helpers ReadWords, Read32, Write32 and ReadName, which check
 * pointers and index before narrowing the index to 16 bits; calls whose data may be empty or of
 * another shape build their request themselves. Answers land in local storage first where a short
 * one must not reach the caller's outputs. The firmware-type reads take two steps: find the
 * register bank, then read the register. Nothing is kept between calls.
 */
#include "functions/wireless/VorlanCommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::vorlan;

namespace {

// The length field of a USB control transfer has 16 bits. In whole words the limit is 16383 (65532
// bytes); 16384 words would need 65536.
constexpr uint32_t kMaxControlBytes = 0xFFFF;

// A slot, output or headstage travels as wIndex.
bool FitsIndex(uint32_t index) { return index <= 0xFFFF; }

// memcpy allows any alignment of b. It copies the bytes in host order, which matches the
// little-endian wire format on a little-endian host.
uint32_t Get32(const uint8_t* b)
{
    uint32_t v = 0;
    std::memcpy(&v, b, 4);
    return v;
}

// Reads `words` u32 of a property into `out`; a shorter answer fails with
// 0xE0100900 and writes nothing.
uint32_t ReadWords(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t* out, uint32_t words,
                   uint32_t* transferStatus = nullptr)
{
    // Cleared ahead of all checks, so a refusal that sends nothing does not leave an old transfer
    // status with the caller.
    if (transferStatus)
        *transferStatus = 0;
    if (!out)
        return Status_InvalidParameter;
    if (!FitsIndex(index))
        return Status_ParameterOutOfRange;
    // The product is formed in 64 bits; in 32 bits, 0x40000000 words would wrap to 0 bytes and
    // pass.
    if (uint64_t(words) * 4 > kMaxControlBytes)
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(words) * 4);
    uint32_t transferred = 0;
    const uint32_t status = Mea_GetPropertyEx(d, property, static_cast<uint16_t>(index), bytes.data(),
                                              static_cast<uint32_t>(bytes.size()), &transferred, transferStatus);
    if (status != 0)
        return status;
    // Success of the request does not promise a full answer: with two words asked for, 4 bytes
    // instead of 8 end here. The copy to out comes after this test, so a caller never sees half a
    // record.
    if (transferred < bytes.size())
        return Status_ErrorShortTransfer;
    for (uint32_t i = 0; i < words; ++i)
        out[i] = Get32(bytes.data() + 4 * i);
    return 0;
}

// Inherits the checks of ReadWords, so a null value pointer is refused there and *value keeps its
// content on any failure.
uint32_t Read32(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t* value)
{
    return ReadWords(d, property, index, value, 1);
}

uint32_t Write32(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t value)
{
    // Has to precede the cast below, which would send index 65537 to index 1.
    if (!FitsIndex(index))
        return Status_ParameterOutOfRange;
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return Mea_SetProperty(d, property, static_cast<uint16_t>(index), b, sizeof b);
}

// Unlike ReadWords, accepts an answer of any length up to the one asked for and reports it in
// *returned, because names vary in length.
uint32_t ReadName(vekusb_hal_device_t* d, uint16_t property, uint32_t index, char* buffer, uint32_t length,
                  uint32_t* returned)
{
    // A null buffer is accepted with length 0. These refusals leave *returned untouched; once past
    // them it is 0 until the request succeeds.
    if ((!buffer && length) || !returned || length > kMaxControlBytes)
        return Status_InvalidParameter;
    if (!FitsIndex(index))
        return Status_ParameterOutOfRange;
    *returned = 0;
    uint32_t transferred = 0;
    const uint32_t status = Mea_GetProperty(d, property, static_cast<uint16_t>(index), buffer, length, &transferred);
    if (status == 0)
        *returned = transferred;
    return status;
}

// For the FPGA register and index 9, the bank is 1, so the address is 0x9388 + 0x4000 = 0xD388,
// read in time slot 1 (the low two bits of 9). Index 5 reads 0x9388 itself, also in time slot 1.
uint32_t ReadFirmwareType(vekusb_hal_device_t* d, uint32_t base, uint32_t index, uint32_t* type)
{
    // Checked first because finding the bank may already query the device.
    if (!type)
        return Status_InvalidParameter;
    uint32_t bank = 0;
    const uint32_t status = Vorlan_GetRegisterBank(d, index, &bank);
    if (status != 0)
        return status;
    uint32_t value = 0;
    const uint32_t read = VekUsb_ReadRegisterTimeSlot(d, base + kRegisterBankStride * bank, &value, 1, index);
    if (read == 0)
        *type = value;
    return read;
}

}  // namespace

// ---- headstage slots ----

uint32_t Vorlan_GetAvailableHeadstages(vekusb_hal_device_t* d, uint32_t capacity, uint32_t* entries,
                                       uint32_t* count)
{
    // Capacity 0 with null entries is valid: a request of length 0 still goes out and *count ends
    // as 0.
    if ((!entries && capacity) || !count || uint64_t(capacity) * 4 > kMaxControlBytes)
        return Status_InvalidParameter;
    *count = 0;
    std::vector<uint8_t> bytes(size_t(capacity) * 4);
    uint32_t transferred = 0;
    const uint32_t status = Mea_GetProperty(d, kAvailableHeadstages, 0, bytes.data(),
                                            static_cast<uint32_t>(bytes.size()), &transferred);
    if (status != 0)
        return status;
    // Whole entries only: 14 bytes give 3, and the last 2 bytes are dropped. The minimum keeps the
    // loop within the caller's array.
    const uint32_t n = std::min(transferred / 4, capacity);
    for (uint32_t i = 0; i < n; ++i)
        entries[i] = Get32(bytes.data() + 4 * i);
    *count = n;
    return 0;
}

uint32_t Vorlan_SelectHeadstage(vekusb_hal_device_t* d, uint32_t entry, uint32_t slot)
{
    // The parameters change places: the slot is the index and the entry is the data.
    return Write32(d, kSelectHeadstage, slot, entry);
}

uint32_t Vorlan_GetSelectedHeadstageState(vekusb_hal_device_t* d, uint32_t slot, uint32_t* entry, uint32_t* state)
{
    // Needed here, since ReadWords is given the local record and cannot see these pointers. Both
    // outputs are then written together or not at all.
    if (!entry || !state)
        return Status_InvalidParameter;
    uint32_t record[2] = {};
    const uint32_t status = ReadWords(d, kSelectedHeadstageState, slot, record, 2);
    if (status == 0) {
        *entry = record[0];
        *state = record[1];
    }
    return status;
}

// The raw words are handed over unscaled: 50 percent arrives as 12800, and 3.7 V as 47360 (units
// of 0.078125 mV).
uint32_t Vorlan_GetBatteryState(vekusb_hal_device_t* d, uint32_t slot, uint32_t* charge, uint32_t* voltage)
{
    if (!charge || !voltage)
        return Status_InvalidParameter;
    uint32_t record[2] = {};
    const uint32_t status = ReadWords(d, kBatteryState, slot, record, 2);
    if (status == 0) {
        *charge = record[0];
        *voltage = record[1];
    }
    return status;
}

uint32_t Vorlan_GetUserDefinedName(vekusb_hal_device_t* d, uint16_t identifier, char* buffer, uint32_t length,
                                   uint32_t* returned)
{
    // A 16-bit identifier always fits the index, so the range test in ReadName cannot refuse it; a
    // slot in the next function can be refused.
    return ReadName(d, kUserDefinedName, identifier, buffer, length, returned);
}

uint32_t Vorlan_GetUserDefinedNameFromSelectedHS(vekusb_hal_device_t* d, uint32_t slot, char* buffer,
                                                 uint32_t length, uint32_t* returned)
{
    return ReadName(d, kUserDefinedNameFromSelectedHS, slot, buffer, length, returned);
}

uint32_t Vorlan_GetMultiHeadstageMode(vekusb_hal_device_t* d, uint32_t* mode)
{
    return Read32(d, kMultiHeadstageMode, 0, mode);
}

uint32_t Vorlan_SetMultiHeadstageMode(vekusb_hal_device_t* d, uint32_t mode)
{
    return Write32(d, kMultiHeadstageMode, 0, mode);
}

uint32_t Vorlan_GetHeadstageSamplingActive(vekusb_hal_device_t* d, uint32_t slot, uint32_t* active)
{
    return Read32(d, kHeadstageSamplingActive, slot, active);
}

uint32_t Vorlan_SetHeadstageSamplingActive(vekusb_hal_device_t* d, bool active, uint32_t slot)
{
    return Write32(d, kHeadstageSamplingActive, slot, active ? 1u : 0u);
}

uint32_t Vorlan_SetHeadstageToSleep(vekusb_hal_device_t* d, uint32_t sleep16ms, uint32_t slot)
{
    // Sent in the units of the parameter, so 125 means 2 seconds.
    return Write32(d, kHeadstageToSleep, slot, sleep16ms);
}

uint32_t Vorlan_GetStimulusParameters(vekusb_hal_device_t* d, uint16_t identifier, uint32_t* words, uint32_t count,
                                      uint32_t* transferStatus)
{
    // ReadWords clears this as well, but the null check below returns before reaching it.
    if (transferStatus)
        *transferStatus = 0;
    if (!words && count)
        return Status_InvalidParameter;
    if (count == 0) {
        uint32_t none = 0;
        return ReadWords(d, kStimulusParameters, identifier, &none, 0, transferStatus);
    }
    return ReadWords(d, kStimulusParameters, identifier, words, count, transferStatus);
}

// ---- analog outputs ----

uint32_t Vorlan_GetAnalogOutChannel(vekusb_hal_device_t* d, uint32_t output, uint32_t* channel,
                                    uint32_t* automatic)
{
    if (!channel || !automatic)
        return Status_InvalidParameter;
    uint32_t word = 0;
    const uint32_t status = Read32(d, kAnalogOutChannel, output, &word);
    // A word of 0x80000005 splits into channel 5 and automatic 1; 0x00000005 gives channel 5 and
    // automatic 0.
    if (status == 0) {
        *channel = word & ~kAutomatic;
        *automatic = (word & kAutomatic) ? 1u : 0u;
    }
    return status;
}

uint32_t Vorlan_SetAnalogOutChannel(vekusb_hal_device_t* d, uint32_t automatic, uint32_t output, uint32_t channel)
{
    // Write32 would check this too, but the automatic branch casts the index itself and does not
    // pass through it.
    if (!FitsIndex(output))
        return Status_ParameterOutOfRange;
    // The absence of data is the message: a zero-length write selects automatic, so the channel
    // argument is ignored.
    if (automatic != 0)
        return Mea_SetProperty(d, kAnalogOutChannel, static_cast<uint16_t>(output), nullptr, 0);
    return Write32(d, kAnalogOutChannel, output, channel);
}

uint32_t Vorlan_GetAnalogOutFilter(vekusb_hal_device_t* d, uint32_t* coefficients, uint32_t* automatic)
{
    if (!coefficients || !automatic)
        return Status_InvalidParameter;
    // Zeroed because an empty answer is a valid one, and the copy loop then delivers five zero
    // coefficients.
    uint8_t bytes[kAnalogOutFilterWords * 4] = {};
    uint32_t transferred = 0;
    const uint32_t status = Mea_GetProperty(d, kAnalogOutFilter, 0, bytes, sizeof bytes, &transferred);
    if (status != 0)
        return status;
    // ReadWords cannot serve here, as it would reject the empty answer. Lengths of 1 to 19 bytes
    // are refused; 0 and 20 go on.
    if (transferred != 0 && transferred < sizeof bytes)
        return Status_ErrorShortTransfer;
    for (uint32_t i = 0; i < kAnalogOutFilterWords; ++i)
        coefficients[i] = Get32(bytes + 4 * i);
    *automatic = transferred == 0 ? 1u : 0u;
    return 0;
}

uint32_t Vorlan_SetAnalogOutFilter(vekusb_hal_device_t* d, uint32_t automatic, const uint32_t* coefficients)
{
    // Comes before the null check so that automatic works without coefficients.
    if (automatic != 0)
        return Mea_SetProperty(d, kAnalogOutFilter, 0, nullptr, 0);
    if (!coefficients)
        return Status_InvalidParameter;
    uint8_t bytes[kAnalogOutFilterWords * 4];
    // Reads exactly 20 bytes, so the caller's array must hold five words.
    std::memcpy(bytes, coefficients, sizeof bytes);
    return Mea_SetProperty(d, kAnalogOutFilter, 0, bytes, sizeof bytes);
}

uint32_t Vorlan_GetDacRange(vekusb_hal_device_t* d, uint32_t* range) { return Read32(d, kDacRange, 0, range); }

// The number goes out as given, for example 2 for +-10 V.
uint32_t Vorlan_SetDacRange(vekusb_hal_device_t* d, uint32_t range) { return Write32(d, kDacRange, 0, range); }

// ---- motion sensors ----

uint32_t Vorlan_GetAccelGyroEnabled(vekusb_hal_device_t* d, uint32_t slot, uint32_t* select)
{
    return Read32(d, kAccelGyroEnabled, slot, select);
}

uint32_t Vorlan_SetAccelGyroEnabled(vekusb_hal_device_t* d, uint32_t select, uint32_t slot)
{
    return Write32(d, kAccelGyroEnabled, slot, select);
}

uint32_t Vorlan_GetAccelGyroDesiredRate(vekusb_hal_device_t* d, uint32_t slot, uint32_t* rate)
{
    return Read32(d, kAccelGyroDesiredRate, slot, rate);
}

uint32_t Vorlan_SetAccelGyroDesiredRate(vekusb_hal_device_t* d, uint32_t rate, uint32_t slot)
{
    // Writes the desired rate; the current rate is a separate property, read by the next function,
    // so the two values can differ.
    return Write32(d, kAccelGyroDesiredRate, slot, rate);
}

uint32_t Vorlan_GetAccelGyroCurrentRate(vekusb_hal_device_t* d, uint32_t slot, uint32_t* rate)
{
    return Read32(d, kAccelGyroCurrentRate, slot, rate);
}

uint32_t Vorlan_GetAccelRange(vekusb_hal_device_t* d, uint32_t slot, uint32_t* range)
{
    return Read32(d, kAccelRange, slot, range);
}

uint32_t Vorlan_SetAccelRange(vekusb_hal_device_t* d, uint32_t range, uint32_t slot)
{
    return Write32(d, kAccelRange, slot, range);
}

uint32_t Vorlan_GetGyroRange(vekusb_hal_device_t* d, uint32_t slot, uint32_t* range)
{
    return Read32(d, kGyroRange, slot, range);
}

uint32_t Vorlan_SetGyroRange(vekusb_hal_device_t* d, uint32_t range, uint32_t slot)
{
    return Write32(d, kGyroRange, slot, range);
}

// ---- headstage stimulator triggers ----

uint32_t Vorlan_GetDigitalStimulatorTriggerSlope(vekusb_hal_device_t* d, uint32_t slot, uint32_t* slopes)
{
    return Read32(d, kDigitalStimulatorTriggerSlope, slot, slopes);
}

uint32_t Vorlan_SetDigitalStimulatorTriggerSlope(vekusb_hal_device_t* d, uint32_t slot, uint32_t value,
                                                 uint32_t mask)
{
    if (!FitsIndex(slot))
        return Status_ParameterOutOfRange;
    // The wire order is fixed: value in bytes 0-3, mask in bytes 4-7. The getter's answer is a
    // single word, so it cannot be written back in the same form.
    uint8_t b[8];
    std::memcpy(b, &value, 4);
    std::memcpy(b + 4, &mask, 4);
    return Mea_SetProperty(d, kDigitalStimulatorTriggerSlope, static_cast<uint16_t>(slot), b, sizeof b);
}

uint32_t Vorlan_DigitalStimulatorTriggerIndex(uint32_t bank, uint32_t slot, uint32_t event, uint32_t trigger,
                                              uint32_t* index)
{
    if (!index)
        return Status_InvalidParameter;
    // These bounds keep the fields from overlapping: trigger takes bits 0-1, event bit 2, slot
    // bits 3-4 and bank bit 5. Bank 1, slot 2, event 1, trigger 3 gives 3 + 4 x (1 + 2 x 6) = 55;
    // the largest index is 63. A trigger of 4 would equal event 1, trigger 0.
    if (trigger > 3 || event > 1 || slot >= kSlots || bank > 1)
        return Status_ParameterOutOfRange;
    *index = trigger + 4 * (event + 2 * (slot + 4 * bank));
    return 0;
}

// ---- audio outputs ----

uint32_t Vorlan_SetAudioChannels(vekusb_hal_device_t* d, const vek::mea::AudioChannel* entries, uint32_t count)
{
    if (count > kAudioChannels)
        return Status_ParameterOutOfRange;
    return Mea_SetAudioChannels(d, entries, count, 0);
}

uint32_t Vorlan_GetAudioChannels(vekusb_hal_device_t* d, vek::mea::AudioChannel* entries, uint32_t* received)
{
    // The capacity is fixed and not a parameter, so entries must have room for kAudioChannels
    // elements.
    return Mea_GetAudioChannels(d, 0, entries, kAudioChannels, received);
}

// ---- firmware-type registers ----

uint32_t Vorlan_GetRegisterBank(vekusb_hal_device_t* d, uint32_t index, uint32_t* bank)
{
    if (!bank)
        return Status_InvalidParameter;
    if (index >= kFirmwareTypeIndices)
        return Status_ParameterOutOfRange;
    // Indices 4-11 name their bank outright (6 gives 0, 9 gives 1) and need no request; below 4
    // the USB port decides.
    if (index >= 4) {
        *bank = index >= 8 ? 1u : 0u;
        return 0;
    }
    uint32_t port = 0;
    const uint32_t status = VekUsb_GetUsbPortIndex(d, &port);
    // The port index serves as the bank number unchanged, and *bank is left alone when the query
    // fails.
    if (status == 0)
        *bank = port;
    return status;
}

uint32_t Vorlan_GetFPGAFirmwareType(vekusb_hal_device_t* d, uint32_t index, uint32_t* type)
{
    // Differs from the PIC variant below in the base register alone; bank and time slot follow
    // from index in the same way.
    return ReadFirmwareType(d, kFpgaFirmwareTypeRegister, index, type);
}

uint32_t Vorlan_GetPicFirmwareType(vekusb_hal_device_t* d, uint32_t index, uint32_t* type)
{
    return ReadFirmwareType(d, kPicFirmwareTypeRegister, index, type);
}
