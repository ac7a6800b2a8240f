/*
 * Runs an electrode impedance measurement through instrument requests, with integers packed and
 * unpacked as little-endian bytes. Each request's status goes through ThrowOnError, so a method
 * that returns normally has had its request succeed. Nothing here waits: the caller polls GetReady
 * between StartMeasurement and GetResult.
 */
#include "functions/accessories/MeaImpedanceDevice.h"

#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;

CMeaImpedanceDevice::~CMeaImpedanceDevice() = default;
DeviceEnum CMeaImpedanceDevice::GetDeviceEnum() { return VEK_MEA_IMPEDANCE_DEVICE; }

// Common path of the u16 getters; a one-byte answer throws instead of yielding half a value.
uint16_t CMeaImpedanceDevice::Read16(uint16_t wValue)
{
    uint8_t bytes[2];
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, wValue, 0, bytes, sizeof bytes));
    return vek::le::Get16(bytes);
}

uint32_t CMeaImpedanceDevice::GetImpedanceTestFrequency()
{
    uint8_t bytes[4];
    ThrowOnError(ReadExact(GetDeviceHandle(), kInstrumentRequest, kImpedanceFrequency, 0, bytes, sizeof bytes));
    return vek::le::Get32(bytes);
}

void CMeaImpedanceDevice::SetImpedanceTestFrequency(uint32_t frequency)
{
    uint8_t bytes[4];
    vek::le::Put32(bytes, frequency);
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kImpedanceFrequency, 0, bytes, sizeof bytes));
}

void CMeaImpedanceDevice::StartMeasurement(uint16_t value)
{
    uint8_t bytes[2];
    vek::le::Put16(bytes, value);
    ThrowOnError(Write(GetDeviceHandle(), kInstrumentRequest, kImpedanceStart, 0, bytes, sizeof bytes));
}

uint16_t CMeaImpedanceDevice::GetReady() { return Read16(kImpedanceReady); }
uint16_t CMeaImpedanceDevice::GetArraySize() { return Read16(kImpedanceArraySize); }
uint16_t CMeaImpedanceDevice::GetAdapterCode() { return Read16(kImpedanceAdapterCode); }

void CMeaImpedanceDevice::GetResult(uint16_t count, uint16_t* results)
{
    if (!results && count != 0)
        ThrowOnError(vek::Status_InvalidParameter);
    // Kept in 32 bits, so a count of 32768 gives 65536, which the request layer refuses, and not a
    // wrapped 0.
    const uint32_t length = uint32_t(count) * 2;
    std::vector<uint8_t> bytes(length);
    uint32_t received = 0;
    ThrowOnError(ReadSome(GetDeviceHandle(), kInstrumentRequest, kImpedanceResult, 0, bytes.data(), length, &received));
    // Stores complete pairs only: with 5 bytes received, entries 0 and 1 are written and the odd
    // last byte is dropped.
    for (uint32_t i = 0; 2 * i + 1 < received; ++i)
        results[i] = vek::le::Get16(bytes.data() + 2 * i);
}
