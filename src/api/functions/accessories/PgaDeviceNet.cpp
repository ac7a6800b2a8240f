/*
 * Gives the native CPgaDevice, whose values are unsigned, an interface of signed integers, and
 * returns each status instead of throwing. Getters read into zeroed locals and then copy to the
 * caller's references; setters convert their arguments and forward them in one macro. Both paths
 * test the native pointer first.
 */
#include "api/functions/accessories/PgaDeviceNet.h"

#include "core/Status.h"

namespace Vek::Usb {

namespace {

// Converts modulo 2^32, so a negative index is not rejected here: -1 reaches the native call as
// 4294967295.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
// The reverse of U for values that began as negative numbers: 4294967295 comes back as -1.
int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

#define VEK_PGA(call) return pPga() ? pPga()->call : vek::Status_InvalidDeviceHandle

CPgaDeviceNet::CPgaDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CPgaDevice}) {}

uint32_t CPgaDeviceNet::GetNumFrequencyRanges(int32_t& n)
{
    // The local matches the native pointer type and starts at 0, so n is 0 without a device.
    uint32_t v = 0;
    const uint32_t status = pPga() ? pPga()->GetNumFrequencyRanges(&v) : vek::Status_InvalidDeviceHandle;
    n = S(v);
    return status;
}

uint32_t CPgaDeviceNet::GetFrequencyRange(int32_t index, int32_t& low, int32_t& high, int32_t& c, int32_t& d)
{
    uint32_t v[4] = {};
    const uint32_t status =
        pPga() ? pPga()->GetFrequencyRange(U(index), &v[0], &v[1], &v[2], &v[3]) : vek::Status_InvalidDeviceHandle;
    // Copied whatever the status, so all four outputs are overwritten even on failure; check the
    // status before using them.
    low = S(v[0]);
    high = S(v[1]);
    c = S(v[2]);
    d = S(v[3]);
    return status;
}

uint32_t CPgaDeviceNet::GetNumAmplifications(int32_t& n)
{
    uint32_t v = 0;
    const uint32_t status = pPga() ? pPga()->GetNumAmplifications(&v) : vek::Status_InvalidDeviceHandle;
    n = S(v);
    return status;
}

uint32_t CPgaDeviceNet::GetAmplification(int32_t index, int32_t& a, int32_t& b, int32_t& c)
{
    uint32_t v[3] = {};
    const uint32_t status =
        pPga() ? pPga()->GetAmplification(U(index), &v[0], &v[1], &v[2]) : vek::Status_InvalidDeviceHandle;
    a = S(v[0]);
    b = S(v[1]);
    c = S(v[2]);
    return status;
}

uint32_t CPgaDeviceNet::GetGain(int32_t channel, int32_t& a, int32_t& b, int32_t& c)
{
    // Zeroed for the path without a native device, where the call that would fill the array is
    // skipped.
    uint32_t v[3] = {};
    const uint32_t status =
        pPga() ? pPga()->GetGain(U(channel), &v[0], &v[1], &v[2]) : vek::Status_InvalidDeviceHandle;
    a = S(v[0]);
    b = S(v[1]);
    c = S(v[2]);
    return status;
}

uint32_t CPgaDeviceNet::DefineNumFrequencyRanges(int32_t n) { VEK_PGA(DefineNumFrequencyRanges(U(n))); }
uint32_t CPgaDeviceNet::DefineFrequencyRange(int32_t index, int32_t low, int32_t high, int32_t c, int32_t d)
{
    VEK_PGA(DefineFrequencyRange(U(index), U(low), U(high), U(c), U(d)));
}
uint32_t CPgaDeviceNet::DefineNumAmplifications(int32_t n) { VEK_PGA(DefineNumAmplifications(U(n))); }
uint32_t CPgaDeviceNet::DefineAmplification(int32_t index, int32_t a, int32_t b, int32_t c)
{
    VEK_PGA(DefineAmplification(U(index), U(a), U(b), U(c)));
}
uint32_t CPgaDeviceNet::SetGain(int32_t channel, int32_t a, int32_t b, int32_t c)
{
    // Forwards the gain only; ApplyGains() is a separate request that this method does not issue.
    VEK_PGA(SetGain(U(channel), U(a), U(b), U(c)));
}
uint32_t CPgaDeviceNet::ApplyGains() { VEK_PGA(ApplyGains()); }

#undef VEK_PGA

}  // namespace Vek::Usb
