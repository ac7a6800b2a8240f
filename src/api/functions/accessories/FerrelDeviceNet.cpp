/*
 * Forwards each call to the native CFerrelDevice owned through the CVekUsbDacqNet base and hands
 * its status straight back, so a caller must check the return value. Except for the two offset
 * getters, the command methods consist of one macro, which tests the native pointer on every call
 * and therefore still gives a defined status after disposal. No argument is range-checked or
 * converted explicitly on the way, and nothing is cached between calls.
 */
#include "api/functions/accessories/FerrelDeviceNet.h"

#include <utility>

#include "core/Status.h"

namespace Vek::Usb {

// A plain-status method: 0xE0100013 without a native device.
#define VEK_FERREL(call) \
    return m_pDevice() ? m_pDevice()->call : vek::Status_InvalidDeviceHandle

// Both constructors must put a CFerrelDevice into the container, because m_pDevice() downcasts the
// base pointer with an unchecked static_cast.
CFerrelDeviceNet::CFerrelDeviceNet() : CVekUsbDacqNet(CVekUsbPointerContainer{new CFerrelDevice}) {}

CFerrelDeviceNet::CFerrelDeviceNet(OnChannelData channelData, OnError error)
    : CVekUsbDacqNet(CVekUsbPointerContainer{new CFerrelDevice}, std::move(channelData), std::move(error))
{
}

// The macro pastes its argument behind m_pDevice()->, so the name resolves to the native method
// and does not recurse into this wrapper.
uint32_t CFerrelDeviceNet::SetOutputRate(uint32_t rate) { VEK_FERREL(SetOutputRate(rate)); }
uint32_t CFerrelDeviceNet::SetBathclamp(uint32_t channel, bool on) { VEK_FERREL(SetBathclamp(channel, on)); }
uint32_t CFerrelDeviceNet::SetDacValue(int32_t channel, int32_t value) { VEK_FERREL(SetDacValue(channel, value)); }
uint32_t CFerrelDeviceNet::SetDacAutoControl(uint32_t value) { VEK_FERREL(SetDacAutoControl(value)); }
uint32_t CFerrelDeviceNet::SetPidParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
{
    VEK_FERREL(SetPidParameter(channel, p1, p2, p3, p4));
}
uint32_t CFerrelDeviceNet::SetRampParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                                            int32_t p5, int32_t p6, uint32_t p7)
{
    // Arguments go on in declared order; the p4, p6, p5, p7 order of the request is not made here,
    // and swapping them would exchange two ramp values.
    VEK_FERREL(SetRampParameter(channel, p1, p2, p3, p4, p5, p6, p7));
}
uint32_t CFerrelDeviceNet::RampStart(int32_t value) { VEK_FERREL(RampStart(value)); }
uint32_t CFerrelDeviceNet::SetSineParameter(uint32_t channel, int32_t value)
{
    VEK_FERREL(SetSineParameter(channel, value));
}
uint32_t CFerrelDeviceNet::SineStart(int32_t value) { VEK_FERREL(SineStart(value)); }
uint32_t CFerrelDeviceNet::SetPatternListEntry(uint32_t a, uint32_t b, uint32_t c, int32_t d)
{
    VEK_FERREL(SetPatternListEntry(a, b, c, d));
}
uint32_t CFerrelDeviceNet::PatternListStart(int32_t value) { VEK_FERREL(PatternListStart(value)); }
uint32_t CFerrelDeviceNet::SetAdcOffset(uint32_t channel, int32_t offset) { VEK_FERREL(SetAdcOffset(channel, offset)); }
uint32_t CFerrelDeviceNet::SetDacOffset(uint32_t channel, int32_t offset) { VEK_FERREL(SetDacOffset(channel, offset)); }
uint32_t CFerrelDeviceNet::ResetAdcOffset(uint32_t channel) { VEK_FERREL(ResetAdcOffset(channel)); }
uint32_t CFerrelDeviceNet::ResetDacOffset(uint32_t channel) { VEK_FERREL(ResetDacOffset(channel)); }
uint32_t CFerrelDeviceNet::BurnAdcOffset() { VEK_FERREL(BurnAdcOffset()); }
uint32_t CFerrelDeviceNet::BurnDacOffset() { VEK_FERREL(BurnDacOffset()); }

uint32_t CFerrelDeviceNet::GetAdcOffset(uint32_t channel, int32_t& offset)
{
    // Cleared first because the macro returns on both branches: nothing can run after it, and
    // without a native device the output would otherwise keep the caller's old value.
    offset = 0;
    VEK_FERREL(GetAdcOffset(channel, &offset));
}

uint32_t CFerrelDeviceNet::GetDacOffset(uint32_t channel, int32_t& offset)
{
    offset = 0;
    VEK_FERREL(GetDacOffset(channel, &offset));
}

uint32_t CFerrelDeviceNet::SetAmplificationSwitch(uint32_t channel, uint32_t value)
{
    VEK_FERREL(SetAmplificationSwitch(channel, value));
}
uint32_t CFerrelDeviceNet::SetChannelSwitch(uint32_t channel, uint32_t value)
{
    VEK_FERREL(SetChannelSwitch(channel, value));
}
uint32_t CFerrelDeviceNet::SetNumberOfChannels(uint32_t count) { VEK_FERREL(SetNumberOfChannels(count)); }
uint32_t CFerrelDeviceNet::EnableDigitalIn(bool enable) { VEK_FERREL(EnableDigitalIn(enable)); }
uint32_t CFerrelDeviceNet::EnableTimestamp(bool enable) { VEK_FERREL(EnableTimestamp(enable)); }
uint32_t CFerrelDeviceNet::EnableChecksum(bool enable) { VEK_FERREL(EnableChecksum(enable)); }

#undef VEK_FERREL

}  // namespace Vek::Usb
