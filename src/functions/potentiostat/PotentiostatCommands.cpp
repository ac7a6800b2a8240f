/*
 * Packs the arguments of each potentiostat command into a short binary record and sends it as one
 * OUT request, returning the request's status. Every function is a chain on a temporary Record:
 * fields are appended in the order the wire needs, and Send closes the chain. Values are not
 * range-checked; a 16-bit field simply takes the low half of its argument. Nothing is kept between
 * calls.
 */
#include "functions/potentiostat/PotentiostatCommands.h"


#include "core/hal/LittleEndian.h"
#include "core/request/VendorRequest.h"

using namespace vek::potentiostat;

namespace {

// A record under construction: fields appended in wire order.
class Record {
public:
    // Only the low 16 bits are stored: 0x12345 goes out as 0x2345. Returning the record itself is
    // what allows the calls to be chained.
    Record& U16(uint32_t v)
    {
        vek::le::Put16(m_bytes + m_size, uint16_t(v & 0xFFFF));
        m_size += 2;
        return *this;
    }
    Record& U32(uint32_t v)
    {
        vek::le::Put32(m_bytes + m_size, v);
        m_size += 4;
        return *this;
    }
    uint32_t Send(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex = 0) const
    {
        // An empty record is sent as a null pointer with length 0, which the burn commands rely
        // on.
        return VekUsb_VendorRequestOut(device, kRequest, wValue, wIndex, m_size ? m_bytes : nullptr, m_size);
    }

private:
    // Exactly the size of the longest record, the ramp parameters: four 16-bit and four 32-bit
    // fields, 8 + 16 = 24 bytes. The appends do not check for room, so a longer record needs a
    // larger array.
    uint8_t m_bytes[24] = {};
    uint32_t m_size = 0;
};

// Keeps the two's complement pattern: -2 becomes 0xFFFFFFFE, and U16 then stores 0xFFFE, still -2
// when read as 16 bits.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

uint32_t Potentiostat_SetBathclamp(vekusb_hal_device_t* device, uint32_t channel, bool on)
{
    // The channel travels in wIndex here, so the record holds only the 1 or 0.
    return Record().U16(on ? 1 : 0).Send(device, kSetBathclamp, uint16_t(channel & 0xFFFF));
}

uint32_t Potentiostat_SetDacValue(vekusb_hal_device_t* device, int32_t channel, int32_t value)
{
    return Record().U16(U(channel)).U32(U(value)).Send(device, kSetDacValue);
}

uint32_t Potentiostat_SetDacAutoControl(vekusb_hal_device_t* device, uint32_t value)
{
    return Record().U16(value).Send(device, kSetDacAutoControl);
}

uint32_t Potentiostat_SetPidParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t p1, int32_t p2,
                                      int32_t p3, int32_t p4)
{
    return Record().U16(channel).U16(U(p1)).U16(U(p2)).U16(U(p3)).U16(U(p4)).Send(device, kSetPidParameter);
}

uint32_t Potentiostat_SetRampParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t p1, int32_t p2,
                                       int32_t p3, int32_t p4, int32_t p5, int32_t p6, uint32_t p7)
{
    // The wire order differs from the parameter order: p6 is written before p5. The offsets are
    // channel 0, p1 2, p2 4, p3 6, p4 8, p6 12, p5 16 and p7 20.
    return Record()
        .U16(channel)
        .U16(U(p1))
        .U16(U(p2))
        .U16(U(p3))
        .U32(U(p4))
        .U32(U(p6))
        .U32(U(p5))
        .U32(p7)
        .Send(device, kSetRampParameter);
}

uint32_t Potentiostat_RampStart(vekusb_hal_device_t* device, int32_t value)
{
    return Record().U16(U(value)).Send(device, kRampStart);
}

uint32_t Potentiostat_SetDacOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset)
{
    return Record().U16(channel).U16(U(offset)).Send(device, kSetDacOffset);
}

uint32_t Potentiostat_SetAdcOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset)
{
    // Sign-extends the low 16 bits to fill the 32-bit field: 0xFFFF becomes -1 and is sent as
    // 0xFFFFFFFF, while 40000 becomes -25536. The DAC offset stays a 16-bit field instead.
    const int32_t extended = static_cast<int16_t>(static_cast<uint16_t>(U(offset) & 0xFFFF));
    return Record().U16(channel).U32(U(extended)).Send(device, kSetAdcOffset);
}

uint32_t Potentiostat_BurnDacOffset(vekusb_hal_device_t* device) { return Record().Send(device, kBurnDacOffset); }

uint32_t Potentiostat_BurnAdcOffset(vekusb_hal_device_t* device) { return Record().Send(device, kBurnAdcOffset); }

uint32_t Potentiostat_ResetDacOffset(vekusb_hal_device_t* device, uint32_t channel)
{
    return Record().U16(channel).Send(device, kResetDacOffset);
}

uint32_t Potentiostat_ResetAdcOffset(vekusb_hal_device_t* device, uint32_t channel)
{
    return Record().U16(channel).Send(device, kResetAdcOffset);
}

uint32_t Potentiostat_SetSineParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t value)
{
    return Record().U16(channel).U16(U(value)).Send(device, kSetSineParameter);
}

uint32_t Potentiostat_SineStart(vekusb_hal_device_t* device, int32_t value)
{
    return Record().U16(U(value)).Send(device, kSineStart);
}

uint32_t Potentiostat_SetPatternListEntry(vekusb_hal_device_t* device, uint32_t a, uint32_t b, uint32_t c,
                                          int32_t d)
{
    // Twelve bytes: a at offset 0, b at 2, c at 4 and d at 8.
    return Record().U16(a).U16(b).U32(c).U32(U(d)).Send(device, kSetPatternListEntry);
}

uint32_t Potentiostat_PatternListStart(vekusb_hal_device_t* device, int32_t value)
{
    return Record().U16(U(value)).Send(device, kPatternListStart);
}

uint32_t Potentiostat_SetAmplificationSwitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t value)
{
    return Record().U16(channel).U16(value).Send(device, kSetAmplificationSwitch);
}

uint32_t Potentiostat_SetChannelSwitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t value)
{
    // The record has the same layout as the amplification switch's; only wValue tells the two
    // commands apart.
    return Record().U16(channel).U16(value).Send(device, kSetChannelSwitch);
}
