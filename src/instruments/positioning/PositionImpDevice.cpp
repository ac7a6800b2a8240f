/*
 * Exposes the registers of an implant positioning device as typed getters and setters, one 32-bit
 * word per call. Every accessor passes its request's status to SetStatusAndThrow before returning,
 * and the two list accessors first narrow their index with ToWIndex, whose refusal takes the place
 * of the request's status.
 */
#include "instruments/positioning/PositionImpDevice.h"

#include "instruments/InstrumentRequest.h"

using namespace vek::instruments;
using namespace vek::instruments::positioning;

CPositionImpDevice::~CPositionImpDevice() = default;

void CPositionImpDevice::ConnectImp(uint32_t id) { SetStatusAndThrow(WriteWord(GetDeviceHandle(), kImpConnected, 0, id)); }

uint32_t CPositionImpDevice::ConnectedImp()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), kImpConnected, 0, v));
    return v;
}

int32_t CPositionImpDevice::GetRFFrequency()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), kImpRfFrequency, 0, v));
    // The cast keeps the bit pattern: a word of 0xFFFFFFFF comes back as -1, and SetRFFrequency's
    // cast reverses it.
    return static_cast<int32_t>(v);
}

void CPositionImpDevice::SetRFFrequency(int32_t frequency)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kImpRfFrequency, 0, static_cast<uint32_t>(frequency)));
}

uint32_t CPositionImpDevice::GetDeviceList(int32_t index)
{
    uint16_t wIndex = 0;
    uint32_t v = 0;
    uint32_t status = ToWIndex(index, wIndex);
    // Cut to 16 bits, index 70000 would become 4464.
    if (status == 0)
        status = ReadWord(GetDeviceHandle(), kImpDeviceList, wIndex, v);
    SetStatusAndThrow(status);
    return v;
}

void CPositionImpDevice::SetDeviceList(int32_t index, uint32_t id)
{
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(index, wIndex);
    if (status == 0)
        status = WriteWord(GetDeviceHandle(), kImpDeviceList, wIndex, id);
    SetStatusAndThrow(status);
}

uint32_t CPositionImpDevice::GetImpId()
{
    uint32_t v = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), kImpId, 0, v));
    return v;
}

void CPositionImpDevice::SetImpId(uint32_t id) { SetStatusAndThrow(WriteWord(GetDeviceHandle(), kImpId, 0, id)); }
