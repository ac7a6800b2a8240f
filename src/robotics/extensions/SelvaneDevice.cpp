/*
 * Builds a composite measuring device from three child units made and associated in the
 * constructor, then sends its own settings as control requests on the device handle. Scalar
 * settings go straight to SendValue, while the two list settings pass through SendList, which
 * checks and serialises the entries first. Both paths return a status code that ends in
 * SetStatusAndThrow, so the helper itself reports errors by return value.
 */
#include "robotics/extensions/SelvaneDevice.h"

#include <vector>

#include "core/Status.h"
#include "robotics/UnitRequest.h"

using vek::robotics::kInstrumentRequest;

namespace {

constexpr uint16_t kSwitches = 0x801;
constexpr uint16_t kAdcChannels = 0x802;
constexpr uint16_t kAdcSamplePos = 0x803;
constexpr uint16_t kDacMode = 0x804;
constexpr uint16_t kDacPulseform = 0x805;
constexpr uint16_t kDacPeriode = 0x806;

// count 16-bit entries, little-endian; 0xE0100300 beyond one transfer.
template <class T>
uint32_t SendList(vekusb_hal_device_t* device, uint16_t wValue, uint32_t count, const T* values)
{
    uint32_t length = 0;
    // Sized before the buffer is allocated: 32767 two-byte entries give 65534 bytes and pass,
    // 32768 would give 65536 and return here.
    if (const uint32_t status = vek::robotics::TransferLength(count, sizeof(T), &length))
        return status;
    // A null list is accepted only with a zero count; SendBytes is then still called, with length
    // 0.
    if (count != 0 && !values)
        return vek::Status_InvalidParameter;
    std::vector<uint8_t> bytes(length);
    // PutLe fixes the wire order whatever the host's: 0x1234 at index 3 is stored as 34 12 at
    // offset 6.
    for (uint32_t i = 0; i < count; ++i)
        vek::robotics::PutLe<T>(bytes.data() + sizeof(T) * i, values[i]);
    return vek::robotics::SendBytes(device, kInstrumentRequest, wValue, 0, bytes.data(), length);
}

}  // namespace

CSelvaneDevice::CSelvaneDevice()
{
    m_zarvo = new CZarvoDevice;
    m_zarvo->AssociateToThis(this);
    m_fluid = new CFluidControlDevice;
    m_fluid->AssociateToThis(this);
    m_dacq = new CVekUsbDacq;
    m_dacq->AssociateToThis(this);
}

CSelvaneDevice::~CSelvaneDevice()
{
    // Runs before the CVekUsb base is destroyed, so each child still has a live parent while it
    // goes.
    delete m_zarvo;
    delete m_fluid;
    delete m_dacq;
}

DeviceEnum CSelvaneDevice::GetDeviceEnum() { return VEK_SELVANE_DEVICE; }

void CSelvaneDevice::SetSwitches(uint16_t switches)
{
    SetStatusAndThrow(vek::robotics::SendValue<uint16_t>(GetDeviceHandle(), kInstrumentRequest, kSwitches, 0, switches));
}

void CSelvaneDevice::SetAdcChannels(uint8_t channels)
{
    SetStatusAndThrow(
        vek::robotics::SendValue<uint8_t>(GetDeviceHandle(), kInstrumentRequest, kAdcChannels, 0, channels));
}

void CSelvaneDevice::SetAdcSamplePos(uint32_t count, const uint16_t* positions)
{
    SetStatusAndThrow(SendList<uint16_t>(GetDeviceHandle(), kAdcSamplePos, count, positions));
}

void CSelvaneDevice::SetDacMode(uint8_t mode)
{
    SetStatusAndThrow(vek::robotics::SendValue<uint8_t>(GetDeviceHandle(), kInstrumentRequest, kDacMode, 0, mode));
}

void CSelvaneDevice::SetDacPulseform(uint32_t count, const int16_t* pulseform)
{
    SetStatusAndThrow(SendList<int16_t>(GetDeviceHandle(), kDacPulseform, count, pulseform));
}

void CSelvaneDevice::SetDacPeriode(uint32_t periode)
{
    SetStatusAndThrow(
        vek::robotics::SendValue<uint32_t>(GetDeviceHandle(), kInstrumentRequest, kDacPeriode, 0, periode));
}
