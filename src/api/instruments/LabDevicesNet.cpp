/*
 * Turns the native devices' table rows into the getters, setters and commands of four lab device
 * wrappers. A row supplies a name, a wValue and a native type; a per-device adapter macro adds the
 * wrapper class and its native accessor, and a shared macro writes the member. At run time the
 * member enters CallNative, whose lambda fetches the native object, runs the operation of the same
 * name and casts the result. The header declares these members by hand, so a new row needs a
 * matching declaration there or the expansion does not compile.
 */
#include "api/instruments/LabDevicesNet.h"

namespace Vek::Usb {

namespace {

// Chooses the type a wrapper shows for a native type. Plain types such as uint32_t map to
// themselves; an enumeration needs a specialization, or the generated signature would use the
// native enumeration and no longer match the header.
template <class T>
struct ApiTypeOf {
    using type = T;
};
template <>
struct ApiTypeOf<MbcChargingModeEnum> {
    using type = MbcChargingModeEnumNet;
};
template <>
struct ApiTypeOf<MbcRatedCapacityEnum> {
    using type = MbcRatedCapacityEnumNet;
};
template <>
struct ApiTypeOf<MbcChannelStateEnum> {
    using type = MbcChannelStateEnumNet;
};
template <class T>
using ApiOf = typename ApiTypeOf<T>::type;

}  // namespace

// The wrappers, from the native tables: each calls its native operation
// (which records) and converts to the API's type.
#define VEK_LAB_API_VALUE(cls, native, name, wValue, T)                                                   \
    ApiOf<T> cls::Get##name() { return CallNative([&] { return static_cast<ApiOf<T>>(native().Get##name()); }); } \
    void cls::Set##name(ApiOf<T> value) { CallNative([&] { native().Set##name(static_cast<T>(value)); }); }
// Here the row's name is the whole method name, with no Get added, so IsRunning and
// GetOutputVoltage both fit. The wValue is accepted because the table passes it, but the expansion
// does not use it.
#define VEK_LAB_API_READ(cls, native, name, wValue, T) \
    ApiOf<T> cls::name() { return CallNative([&] { return static_cast<ApiOf<T>>(native().name()); }); }
// The channel goes on at its full 32 bits without a test here, since the native call refuses those
// above 65535. Narrowing it in the wrapper would turn 65536 into channel 0.
#define VEK_LAB_API_CHANNEL_VALUE(cls, native, name, wValue, T)                                     \
    ApiOf<T> cls::Get##name(uint32_t channel)                                                       \
    {                                                                                               \
        return CallNative([&] { return static_cast<ApiOf<T>>(native().Get##name(channel)); });      \
    }                                                                                               \
    void cls::Set##name(uint32_t channel, ApiOf<T> value)                                           \
    {                                                                                               \
        CallNative([&] { native().Set##name(channel, static_cast<T>(value)); });                    \
    }
#define VEK_LAB_API_CHANNEL_READ(cls, native, name, wValue, T)                                     \
    ApiOf<T> cls::name(uint32_t channel)                                                           \
    {                                                                                              \
        return CallNative([&] { return static_cast<ApiOf<T>>(native().name(channel)); });          \
    }
#define VEK_LAB_API_CHANNEL_WRITE(cls, native, name, wValue, T) \
    void cls::name(uint32_t channel, ApiOf<T> value) { CallNative([&] { native().name(channel, static_cast<T>(value)); }); }
#define VEK_LAB_API_CHANNEL_COMMAND(cls, native, name, wValue) \
    void cls::name(uint32_t channel) { CallNative([&] { native().name(channel); }); }

// ---- cleaning ----

CMeaCleanDeviceNet::CMeaCleanDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CMeaCleanDevice}) {}
// The table invokes its argument with three values only, so this adapter fixes the class and the
// accessor, Clean.
#define VEK_CLEAN_API_VALUE(name, wValue, T) VEK_LAB_API_VALUE(CMeaCleanDeviceNet, Clean, name, wValue, T)
#define VEK_CLEAN_API_READ(name, wValue, T) VEK_LAB_API_READ(CMeaCleanDeviceNet, Clean, name, wValue, T)
VEK_CLEAN_VALUES(VEK_CLEAN_API_VALUE)
VEK_CLEAN_READS(VEK_CLEAN_API_READ)
void CMeaCleanDeviceNet::Start() { CallNative([&] { Clean().Start(); }); }
void CMeaCleanDeviceNet::Stop() { CallNative([&] { Clean().Stop(); }); }

// ---- coating ----

CMeaCoatDeviceNet::CMeaCoatDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CMeaCoatDevice}) {}
#define VEK_COAT_API_VALUE(name, wValue, T) VEK_LAB_API_VALUE(CMeaCoatDeviceNet, Coat, name, wValue, T)
#define VEK_COAT_API_READ(name, wValue, T) VEK_LAB_API_READ(CMeaCoatDeviceNet, Coat, name, wValue, T)
// Each row carries its own type, so equal names can differ between devices: GetSlope is signed
// here but unsigned on the cleaning device.
VEK_COAT_VALUES(VEK_COAT_API_VALUE)
VEK_COAT_READS(VEK_COAT_API_READ)
void CMeaCoatDeviceNet::Start() { CallNative([&] { Coat().Start(); }); }
void CMeaCoatDeviceNet::Stop() { CallNative([&] { Coat().Stop(); }); }

// ---- battery charger ----

CMultiBatteryChargerDeviceNet::CMultiBatteryChargerDeviceNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CMultiBatteryChargerDevice})
{
}
#define VEK_MBC_API_CHANNEL_VALUE(name, wValue, T) \
    VEK_LAB_API_CHANNEL_VALUE(CMultiBatteryChargerDeviceNet, Charger, name, wValue, T)
#define VEK_MBC_API_CHANNEL_READ(name, wValue, T) \
    VEK_LAB_API_CHANNEL_READ(CMultiBatteryChargerDeviceNet, Charger, name, wValue, T)
#define VEK_MBC_API_CHANNEL_WRITE(name, wValue, T) \
    VEK_LAB_API_CHANNEL_WRITE(CMultiBatteryChargerDeviceNet, Charger, name, wValue, T)
#define VEK_MBC_API_CHANNEL_COMMAND(name, wValue) \
    VEK_LAB_API_CHANNEL_COMMAND(CMultiBatteryChargerDeviceNet, Charger, name, wValue)
// Device rows have no channel parameter, so they reuse the macros of the cleaning and coating
// devices.
#define VEK_MBC_API_DEVICE_VALUE(name, wValue, T) \
    VEK_LAB_API_VALUE(CMultiBatteryChargerDeviceNet, Charger, name, wValue, T)
#define VEK_MBC_API_DEVICE_READ(name, wValue, T) \
    VEK_LAB_API_READ(CMultiBatteryChargerDeviceNet, Charger, name, wValue, T)
// A channel state of 5 becomes csCharge, because the cast between the enumerations keeps the
// number. It does not check it: a 9 would come through as 9, with no enumerator to match.
VEK_MBC_CHANNEL_VALUES(VEK_MBC_API_CHANNEL_VALUE)
VEK_MBC_CHANNEL_READS(VEK_MBC_API_CHANNEL_READ)
VEK_MBC_CHANNEL_WRITES(VEK_MBC_API_CHANNEL_WRITE)
VEK_MBC_CHANNEL_COMMANDS(VEK_MBC_API_CHANNEL_COMMAND)
VEK_MBC_DEVICE_VALUES(VEK_MBC_API_DEVICE_VALUE)
VEK_MBC_DEVICE_READS(VEK_MBC_API_DEVICE_READ)

// ---- electrode coating ----

CLumbrelDeviceNet::CLumbrelDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CLumbrelDevice}) {}
// The uint16_t parameter already limits the command to 0-65535, so no range test is needed before
// it is sent as the index.
uint32_t CLumbrelDeviceNet::GetCommand(uint16_t command) { return CallNative([&] { return Lumbrel().GetCommand(command); }); }
void CLumbrelDeviceNet::SetCommand(uint16_t command, uint32_t value)
{
    CallNative([&] { Lumbrel().SetCommand(command, value); });
}

}  // namespace Vek::Usb
