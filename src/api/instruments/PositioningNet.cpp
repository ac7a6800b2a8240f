/*
 * Forwards calls on a radio link, a coil and implant system and an implant positioning device to
 * their native objects. One macro per class wraps a native expression in CallNative, so most
 * methods are a single line. List reads share ReadList, which checks the size, lets the native
 * call fill a buffer and trims it to the reported count. The positioning system owns a radio link
 * wrapper that is built on it, which fixes the order: the device comes first at construction and
 * goes last at destruction.
 */
#include "api/instruments/PositioningNet.h"

#include "core/Status.h"

namespace Vek::Usb {

// ---- radio link ----

CRFFunctionNet::CRFFunctionNet(CVekUsbNet& device)
    : CVekUsbFunctionNet(device, CVekUsbFunctionPointerContainer{new CRFFunction(device.GetUnManagedPointer()), false})
{
}

// The function in the container must really be a CRFFunction, because Rf() downcasts without a
// check. The container's flag settles ownership; the constructor above passes false and so owns
// the function it creates.
CRFFunctionNet::CRFFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : CVekUsbFunctionNet(device, container)
{
}

CRFFunction& CRFFunctionNet::Rf() const { return static_cast<CRFFunction&>(Native()); }

// Rf() is evaluated inside the lambda, so a failure to reach the native function passes through
// CallNative too. decltype(auto) keeps the native return type, void included, which lets one macro
// serve getters and setters. Commas are harmless within the call's own parentheses.
#define VEK_RF(expression) CallNative([&]() -> decltype(auto) { return Rf().expression; })

uint32_t CRFFunctionNet::GetBaseFrequency(CFirmwareDestinationNet destination)
{
    return VEK_RF(GetBaseFrequency(ToNative(destination)));
}
void CRFFunctionNet::SetBaseFrequency(CFirmwareDestinationNet destination, uint32_t frequency)
{
    VEK_RF(SetBaseFrequency(ToNative(destination), frequency));
}
uint32_t CRFFunctionNet::GetWorkingFrequency() { return VEK_RF(GetWorkingFrequency()); }
void CRFFunctionNet::SetWorkingFrequency(uint32_t frequency) { VEK_RF(SetWorkingFrequency(frequency)); }

// Common body of the four list methods; states selects the state list instead of the device list.
// A max of 0 is accepted and still makes the native call, with a buffer of no entries.
std::vector<uint32_t> CRFFunctionNet::ReadList(int32_t max, bool states)
{
    // Fetched before max is judged, so a missing native function is met ahead of a bad argument.
    CRFFunction& rf = Rf();
    // At 4 bytes an entry, 16383 entries take 65532 bytes, while 16384 would take 65536 and exceed
    // one transfer. The test for negative values must come before the casts below, which would
    // turn -1 into a huge size.
    if (max < 0 || max > kMaxListEntries) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // Reached only when exceptions are disabled and the line above returns; the caller then
        // gets an empty list.
        return {};
    }
    // Sized in full beforehand because the native call writes through a raw pointer and cannot
    // grow the vector.
    std::vector<uint32_t> list(static_cast<size_t>(max));
    // Starting at 0 means that a call which fails without setting it, with exceptions disabled,
    // yields an empty list and not max zeros.
    uint32_t count = 0;
    CallNative([&] {
        if (states)
            rf.GetAvailableStateList(list.data(), static_cast<uint32_t>(max), count);
        else
            rf.GetAvailableDeviceList(list.data(), static_cast<uint32_t>(max), count);
    });
    // With max 20 and 3 entries reported, the 17 unused zeros are dropped here.
    list.resize(count);
    return list;
}

std::vector<uint32_t> CRFFunctionNet::GetAvailableDeviceList() { return ReadList(kDefaultListEntries, false); }
std::vector<uint32_t> CRFFunctionNet::GetAvailableDeviceListEx(int32_t max) { return ReadList(max, false); }
std::vector<uint32_t> CRFFunctionNet::GetAvailableStateList() { return ReadList(kDefaultListEntries, true); }
std::vector<uint32_t> CRFFunctionNet::GetAvailableStateListEx(int32_t max) { return ReadList(max, true); }
void CRFFunctionNet::Connect(uint32_t remote) { VEK_RF(Connect(remote)); }
uint32_t CRFFunctionNet::GetConnectedDevice() { return VEK_RF(GetConnectedDevice()); }
uint32_t CRFFunctionNet::GetState() { return VEK_RF(GetState()); }
void CRFFunctionNet::SetTestMode(uint32_t mode) { VEK_RF(SetTestMode(mode)); }
uint32_t CRFFunctionNet::GetTestMode() { return VEK_RF(GetTestMode()); }

#undef VEK_RF

// ---- positioning system ----

CQuadrelDeviceNet::CQuadrelDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CQuadrelDevice})
{
    // The base already holds the native device at this point, and the wrapper's constructor needs
    // that pointer to create the native radio link.
    m_pRFFunction = std::make_unique<CRFFunctionNet>(*this);
}

CQuadrelDeviceNet::~CQuadrelDeviceNet()
{
    // The radio link wrapper goes first: its native function is registered
    // with the native device.
    m_pRFFunction.reset();
    Dispose();
}

CQuadrelDevice& CQuadrelDeviceNet::Quadrel() const { return static_cast<CQuadrelDevice&>(Native()); }

// Same pattern as VEK_RF, but the object comes from Quadrel(), the device itself.
#define VEK_QD(expression) CallNative([&]() -> decltype(auto) { return Quadrel().expression; })

uint32_t CQuadrelDeviceNet::GetCoilCommunication(uint16_t ch) { return VEK_QD(GetCoilCommunication(ch)); }
uint32_t CQuadrelDeviceNet::GetOnOff(uint16_t ch) { return VEK_QD(GetOnOff(ch)); }
void CQuadrelDeviceNet::SwitchOnOff(uint16_t ch, uint32_t value) { VEK_QD(SwitchOnOff(ch, value)); }
uint32_t CQuadrelDeviceNet::GetImplantState(uint16_t ch) { return VEK_QD(GetImplantState(ch)); }
uint32_t CQuadrelDeviceNet::GetImplantCurrentSetpoint(uint16_t ch) { return VEK_QD(GetImplantCurrentSetpoint(ch)); }
void CQuadrelDeviceNet::SetImplantCurrentSetpoint(uint16_t ch, uint32_t value) { VEK_QD(SetImplantCurrentSetpoint(ch, value)); }
uint32_t CQuadrelDeviceNet::GetPowerStrength(uint16_t ch) { return VEK_QD(GetPowerStrength(ch)); }
void CQuadrelDeviceNet::SetPowerStrength(uint16_t ch, uint32_t value) { VEK_QD(SetPowerStrength(ch, value)); }
uint32_t CQuadrelDeviceNet::GetImplantResult(uint16_t ch) { return VEK_QD(GetImplantResult(ch)); }
// The lambda captures by reference, so the native call writes straight into the caller's six
// variables.
void CQuadrelDeviceNet::GetRTC(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5)
{
    VEK_QD(GetRTC(b0, b1, b2, b3, b4, b5));
}
void CQuadrelDeviceNet::SetRTC(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    VEK_QD(SetRTC(b0, b1, b2, b3, b4, b5));
}
uint32_t CQuadrelDeviceNet::GetStateDebugData(uint16_t ch) { return VEK_QD(GetStateDebugData(ch)); }
void CQuadrelDeviceNet::SetStateDebugData(uint16_t ch, uint32_t value) { VEK_QD(SetStateDebugData(ch, value)); }
void CQuadrelDeviceNet::GetDebugData(uint16_t ch, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d)
{
    VEK_QD(GetDebugData(ch, a, b, c, d));
}
uint32_t CQuadrelDeviceNet::GetStateEventData() { return VEK_QD(GetStateEventData()); }
void CQuadrelDeviceNet::SetStateEventData(uint32_t value) { VEK_QD(SetStateEventData(value)); }
// The parameters follow the record's layout, 2 + 6 + 6 = 14 bytes. Keep the same order in the
// header, here and in the native call: swapping two of one type still compiles but mixes up the
// fields.
void CQuadrelDeviceNet::GetEventData(uint16_t& w0, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4,
                                     uint8_t& b5, uint16_t& w1, uint16_t& w2, uint16_t& w3)
{
    VEK_QD(GetEventData(w0, b0, b1, b2, b3, b4, b5, w1, w2, w3));
}

#undef VEK_QD

// ---- implant positioning device ----

CPositionImpDeviceNet::CPositionImpDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CPositionImpDevice}) {}

CPositionImpDevice& CPositionImpDeviceNet::Imp() const { return static_cast<CPositionImpDevice&>(Native()); }

#define VEK_IMP(expression) CallNative([&]() -> decltype(auto) { return Imp().expression; })

void CPositionImpDeviceNet::ConnectImp(uint32_t id) { VEK_IMP(ConnectImp(id)); }
uint32_t CPositionImpDeviceNet::ConnectedImp() { return VEK_IMP(ConnectedImp()); }
int32_t CPositionImpDeviceNet::GetRFFrequency() { return VEK_IMP(GetRFFrequency()); }
void CPositionImpDeviceNet::SetRFFrequency(int32_t frequency) { VEK_IMP(SetRFFrequency(frequency)); }
// The index stays a signed 32-bit value up to the native call, which refuses those outside
// 0-65535. Cut to 16 bits here, -1 would pass as 65535.
uint32_t CPositionImpDeviceNet::GetDeviceList(int32_t index) { return VEK_IMP(GetDeviceList(index)); }
void CPositionImpDeviceNet::SetDeviceList(int32_t index, uint32_t id) { VEK_IMP(SetDeviceList(index, id)); }
uint32_t CPositionImpDeviceNet::GetImpId() { return VEK_IMP(GetImpId()); }
void CPositionImpDeviceNet::SetImpId(uint32_t id) { VEK_IMP(SetImpId(id)); }

#undef VEK_IMP

}  // namespace Vek::Usb
