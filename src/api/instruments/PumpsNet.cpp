/*
 * Provides the pump wrappers in two layers: function objects that forward to native functions, and
 * device objects that own a set of them. Function methods, whether expanded from the native tables
 * or written out, go through Call, which gives the lambda the native function under its concrete
 * type. Device constructors create their wrappers once the base is ready, and destructors release
 * them before the base goes. The peristaltic pump has its own connection path: it lists devices of
 * its type and connects the first.
 */
#include "api/instruments/PumpsNet.h"

#include <limits>
#include <stdexcept>

#include "api/core/VekUsbListNet.h"
#include "core/Status.h"

namespace Vek::Usb {

namespace {

// Maps a native type to the type callers see; only the pump mode enumeration differs. The unnamed
// namespace keeps this template apart from one of the same name in another source file, which may
// have other specializations.
template <class T>
struct ApiTypeOf {
    using type = T;
};
template <>
struct ApiTypeOf<TK_Pump_Mode_Type_Enum> {
    using type = TK_Pump_Mode_Type_EnumNet;
};
template <class T>
using ApiOf = typename ApiTypeOf<T>::type;

}  // namespace

// ---- the function wrappers, from the native tables ----

#define VEK_PUMP_API_INDEXED_VALUE(cls, native, name, wValue, T)                                              \
    ApiOf<T> cls::Get##name(uint16_t index)                                                                   \
    {                                                                                                         \
        return Call([&](native& f) { return static_cast<ApiOf<T>>(f.Get##name(index)); });                    \
    }                                                                                                         \
    void cls::Set##name(uint16_t index, ApiOf<T> value)                                                       \
    {                                                                                                         \
        Call([&](native& f) { f.Set##name(index, static_cast<T>(value)); });                                  \
    }
// Values of the whole device, hence no index. The setter casts back to T, so the native function
// receives its own enumeration.
#define VEK_PUMP_API_DEVICE_VALUE(cls, native, name, wValue, T)                                               \
    ApiOf<T> cls::Get##name() { return Call([&](native& f) { return static_cast<ApiOf<T>>(f.Get##name()); }); } \
    void cls::Set##name(ApiOf<T> value) { Call([&](native& f) { f.Set##name(static_cast<T>(value)); }); }
// Moves two values in one call: the getter fills both references, the setter takes both by value.
// A and B are used as they stand, without ApiOf, so a native enumeration in such a row would
// appear in the wrapper's signature.
#define VEK_PUMP_API_INDEXED_PAIR(cls, native, name, wValue, A, B)                                            \
    void cls::Get##name(uint16_t index, A& a, B& b) { Call([&](native& f) { f.Get##name(index, a, b); }); }   \
    void cls::Set##name(uint16_t index, A a, B b) { Call([&](native& f) { f.Set##name(index, a, b); }); }
// The row gives the complete method name, and T is returned without ApiOf. A read row with an
// enumeration would therefore need a conversion added here.
#define VEK_PUMP_API_INDEXED_READ(cls, native, name, wValue, T) \
    T cls::name(uint16_t index) { return Call([&](native& f) { return f.name(index); }); }
#define VEK_PUMP_API_DEVICE_READ(cls, native, name, wValue, T) \
    T cls::name() { return Call([&](native& f) { return f.name(); }); }

// The second argument is a class name and not an accessor: it becomes the type of the lambda's
// parameter.
#define VEK_GLK_API_INDEXED_VALUE(name, wValue, T) \
    VEK_PUMP_API_INDEXED_VALUE(CGLK_FunctionNet, CGLK_Function, name, wValue, T)
#define VEK_GLK_API_DEVICE_VALUE(name, wValue, T) \
    VEK_PUMP_API_DEVICE_VALUE(CGLK_FunctionNet, CGLK_Function, name, wValue, T)
#define VEK_GLK_API_INDEXED_PAIR(name, wValue, A, B) \
    VEK_PUMP_API_INDEXED_PAIR(CGLK_FunctionNet, CGLK_Function, name, wValue, A, B)
#define VEK_GLK_API_INDEXED_READ(name, wValue, T) \
    VEK_PUMP_API_INDEXED_READ(CGLK_FunctionNet, CGLK_Function, name, wValue, T)
#define VEK_GLK_API_DEVICE_READ(name, wValue, T) \
    VEK_PUMP_API_DEVICE_READ(CGLK_FunctionNet, CGLK_Function, name, wValue, T)
// Each value or pair row yields a getter and a setter, each read row a single method. The classes
// must declare them with exactly these types.
VEK_GLK_INDEXED_VALUES(VEK_GLK_API_INDEXED_VALUE)
VEK_GLK_DEVICE_VALUES(VEK_GLK_API_DEVICE_VALUE)
VEK_GLK_INDEXED_PAIRS(VEK_GLK_API_INDEXED_PAIR)
VEK_GLK_INDEXED_READS(VEK_GLK_API_INDEXED_READ)
VEK_GLK_DEVICE_READS(VEK_GLK_API_DEVICE_READ)

#define VEK_BVT_API_INDEXED_VALUE(name, wValue, T) \
    VEK_PUMP_API_INDEXED_VALUE(CBVTFunctionNet, CBVTFunction, name, wValue, T)
#define VEK_BVT_API_INDEXED_PAIR(name, wValue, A, B) \
    VEK_PUMP_API_INDEXED_PAIR(CBVTFunctionNet, CBVTFunction, name, wValue, A, B)
#define VEK_BVT_API_INDEXED_READ(name, wValue, T) \
    VEK_PUMP_API_INDEXED_READ(CBVTFunctionNet, CBVTFunction, name, wValue, T)
#define VEK_BVT_API_DEVICE_READ(name, wValue, T) \
    VEK_PUMP_API_DEVICE_READ(CBVTFunctionNet, CBVTFunction, name, wValue, T)
VEK_BVT_INDEXED_VALUES(VEK_BVT_API_INDEXED_VALUE)
VEK_BVT_INDEXED_PAIRS(VEK_BVT_API_INDEXED_PAIR)
VEK_BVT_INDEXED_READS(VEK_BVT_API_INDEXED_READ)
VEK_BVT_DEVICE_READS(VEK_BVT_API_DEVICE_READ)

void CBVTFunctionNet::LoadPressure(int32_t a, uint32_t b) { Call([&](CBVTFunction& f) { f.LoadPressure(a, b); }); }
// Both answers come back through the references, so there is no return value to test.
void CBVTFunctionNet::IsBusy(int16_t& a, int16_t& b) { Call([&](CBVTFunction& f) { f.IsBusy(a, b); }); }
void CBVTFunctionNet::FirePressurePulse(int32_t a, int32_t b)
{
    Call([&](CBVTFunction& f) { f.FirePressurePulse(a, b); });
}
void CBVTFunctionNet::SetPressureOffset() { Call([&](CBVTFunction& f) { f.SetPressureOffset(); }); }

// ---- Pemrith ----

void CPemrithFunctionNet::SetPumpParameterFrequency(uint32_t pump, uint32_t frequency)
{
    Call([&](CPemrithFunction& f) { f.SetPumpParameterFrequency(pump, frequency); });
}
void CPemrithFunctionNet::SetPumpParameterPosAmplitude(uint32_t pump, int32_t amplitude)
{
    Call([&](CPemrithFunction& f) { f.SetPumpParameterPosAmplitude(pump, amplitude); });
}
void CPemrithFunctionNet::SetPumpParameterNegAmplitude(uint32_t pump, int32_t amplitude)
{
    // The amplitude is passed on as given, sign included. Nothing here negates it, although the
    // positive and negative amplitudes have separate setters.
    Call([&](CPemrithFunction& f) { f.SetPumpParameterNegAmplitude(pump, amplitude); });
}
void CPemrithFunctionNet::SetPumpParameterCapacity(uint32_t pump, uint32_t capacity)
{
    Call([&](CPemrithFunction& f) { f.SetPumpParameterCapacity(pump, capacity); });
}
void CPemrithFunctionNet::StartPumps(uint32_t pumps) { Call([&](CPemrithFunction& f) { f.StartPumps(pumps); }); }
void CPemrithFunctionNet::StopPumps(uint32_t pumps) { Call([&](CPemrithFunction& f) { f.StopPumps(pumps); }); }

// ---- pressure curves ----

void CProgramPressureCurveNet::Program(uint8_t busnumber, uint8_t busaddress, int32_t channel,
                                       const std::vector<int32_t>& pressures, const std::vector<int32_t>& steps,
                                       const std::vector<int16_t>& durations)
{
    // Two comparisons cover three lengths, since equality with the first implies equality between
    // the others. Lengths 3, 3 and 2 throw before the native call, which takes one count and would
    // otherwise read past the shortest array. The exception is thrown directly, outside Call, so
    // it is a standard one.
    if (pressures.size() != steps.size() || pressures.size() != durations.size())
        throw std::invalid_argument("Array Lengths do not match");
    // A length the count cannot hold stays above every count the device
    // takes (the native call refuses it).
    const size_t n = pressures.size();
    // Clamps where a plain cast would wrap: 5 stays 5, while 3000000000 becomes 2147483647 and not
    // -1294967296. The limit is cast to size_t so that both sides of the comparison are unsigned.
    const int32_t count = n > size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : int32_t(n);
    Call([&](CProgramPressureCurve& f) {
        // data() of an empty vector may or may not be null, so empty input is passed explicitly as
        // null pointers with count 0. Testing n once is enough for all three because the lengths
        // are equal by now.
        f.Program(busnumber, busaddress, channel, n ? pressures.data() : nullptr, n ? steps.data() : nullptr,
                  n ? durations.data() : nullptr, count);
    });
}

// Addresses the curve by the same bus number, bus address and channel as Program.
void CProgramPressureCurveNet::SetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel, uint32_t repeats)
{
    Call([&](CProgramPressureCurve& f) { f.SetRepeats(busnumber, busaddress, channel, repeats); });
}

uint32_t CProgramPressureCurveNet::GetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel)
{
    return Call([&](CProgramPressureCurve& f) { return f.GetRepeats(busnumber, busaddress, channel); });
}

// ---- devices ----

CGLK_DeviceNet::CGLK_DeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CGLK_Device})
{
    // The wrappers receive *this, which works because the base has already taken the native
    // device. Should one of these lines throw, the wrappers made so far and the base are still
    // destroyed, but the destructor body does not run.
    m_pGLK_Function = std::make_unique<CGLK_FunctionNet>(*this);
    m_pVekBusNet = std::make_unique<CVekBusNet>(*this);
    m_pVekBus_MotorControlNet = std::make_unique<CVekBus_MotorControlNet>(*this);
    m_pVekBus_SensorNet = std::make_unique<CVekBus_SensorNet>(*this);
}

CGLK_DeviceNet::~CGLK_DeviceNet()
{
    // Releases in the reverse order of creation, while the base still exists. Doing it explicitly
    // keeps the order independent of how the members are declared; a wrapper added to the
    // constructor belongs here too, in mirrored position.
    m_pVekBus_SensorNet.reset();
    m_pVekBus_MotorControlNet.reset();
    m_pVekBusNet.reset();
    m_pGLK_Function.reset();
}

CBVTDeviceNet::CBVTDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CBVTDevice})
{
    // Same set as in CGLK_DeviceNet except for the first wrapper, so the same ordering rules
    // apply.
    m_pBVTFunction = std::make_unique<CBVTFunctionNet>(*this);
    m_pVekBusNet = std::make_unique<CVekBusNet>(*this);
    m_pVekBus_MotorControlNet = std::make_unique<CVekBus_MotorControlNet>(*this);
    m_pVekBus_SensorNet = std::make_unique<CVekBus_SensorNet>(*this);
}

CBVTDeviceNet::~CBVTDeviceNet()
{
    m_pVekBus_SensorNet.reset();
    m_pVekBus_MotorControlNet.reset();
    m_pVekBusNet.reset();
    m_pBVTFunction.reset();
}

// No native device class is named, so the base is default-constructed; the pump's type enters only
// through Connect and GetDeviceEnum below.
CPeristalticPumpDeviceNet::CPeristalticPumpDeviceNet()
    : m_pVekBus_MotorControlNet(std::make_unique<CVekBus_MotorControlNet>(*this))
{
}

CPeristalticPumpDeviceNet::~CPeristalticPumpDeviceNet() { m_pVekBus_MotorControlNet.reset(); }

// Connects the first pump listed. With two pumps attached, entry 0 decides which one is used; to
// pick another, connect by its list entry. The early failures are returned as a status and not
// thrown.
uint32_t CPeristalticPumpDeviceNet::Connect(uint32_t lockMask)
{
    if (!m_pVekUsb)
        return vek::Status_InvalidDeviceHandle;
    // Built anew on each call and restricted to this device type. It stays alive until the
    // connection call has returned, so the entry taken from it remains valid.
    CVekUsbListNet list(DeviceEnumNet::VEK_PERISTALTIC_PUMP_DEVICE);
    if (list.Count() == 0)
        return vek::Status_SerialNotFound;
    // The qualification is needed because the Connect overloads declared in this class hide those
    // of the base.
    return CVekUsbNet::Connect(list.GetUsbListEntry(0), lockMask);
}

uint32_t CPeristalticPumpDeviceNet::Connect()
{
    // Must come before the default lock mask is read through the pointer; the overload called
    // below repeats the test for its direct callers.
    if (!m_pVekUsb)
        return vek::Status_InvalidDeviceHandle;
    return Connect(m_pVekUsb->GetDefaultLockMask());
}

DeviceEnumNet CPeristalticPumpDeviceNet::GetDeviceEnum()
{
    // The result is dropped: the call is made so that a wrapper without a native device fails
    // here, as other methods do, before the constant is returned.
    Native();
    return DeviceEnumNet::VEK_PERISTALTIC_PUMP_DEVICE;
}

}  // namespace Vek::Usb
