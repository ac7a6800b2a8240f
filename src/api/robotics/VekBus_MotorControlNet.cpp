#include "api/robotics/VekBus_MotorControlNet.h"

namespace Vek::Usb {

namespace {

// The object API's types of the native value types, and the conversions.
template <class T>
struct Net {
    using Type = T;
    static T In(T v) { return v; }
    static T Out(T v) { return v; }
};
template <>
struct Net<ZarvoCurrentModeEnum> {
    using Type = ZarvoCurrentModeEnumNet;
    static ZarvoCurrentModeEnum In(ZarvoCurrentModeEnumNet v) { return static_cast<ZarvoCurrentModeEnum>(v); }
    static ZarvoCurrentModeEnumNet Out(ZarvoCurrentModeEnum v) { return static_cast<ZarvoCurrentModeEnumNet>(v); }
};

}  // namespace

#define VEK_MC_NET(name, command, Working, Stored)                                                                 \
    void CVekBus_MotorControlNet::SetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis,                 \
                                              Net<Working>::Type value)                                            \
    {                                                                                                              \
        Call([&](CVekBus_MotorControl& m) { m.SetMC##name(busnumber, busaddress, axis, Net<Working>::In(value)); }); \
    }                                                                                                              \
    Net<Working>::Type CVekBus_MotorControlNet::GetMC##name(uint8_t busnumber, uint8_t busaddress, uint8_t axis)   \
    {                                                                                                              \
        return Call([&](CVekBus_MotorControl& m) {                                                                 \
            return Net<Working>::Out(m.GetMC##name(busnumber, busaddress, axis));                                  \
        });                                                                                                        \
    }                                                                                                              \
    void CVekBus_MotorControlNet::SetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,         \
                                                      Net<Stored>::Type value)                                     \
    {                                                                                                              \
        Call([&](CVekBus_MotorControl& m) {                                                                        \
            m.SetMC##name##Eeprom(busnumber, busaddress, axis, Net<Stored>::In(value));                            \
        });                                                                                                        \
    }                                                                                                              \
    Net<Stored>::Type CVekBus_MotorControlNet::GetMC##name##Eeprom(uint8_t busnumber, uint8_t busaddress,          \
                                                                   uint8_t axis)                                   \
    {                                                                                                              \
        return Call([&](CVekBus_MotorControl& m) {                                                                 \
            return Net<Stored>::Out(m.GetMC##name##Eeprom(busnumber, busaddress, axis));                           \
        });                                                                                                        \
    }
VEK_BUS_MC_PARAMETERS(VEK_MC_NET)
#undef VEK_MC_NET

// Methods that pass (busnumber, busaddress, axis[, value]) straight on.
#define VEK_MC_SET(method, Type)                                                                         \
    void CVekBus_MotorControlNet::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis, Type value) \
    {                                                                                                    \
        Call([&](CVekBus_MotorControl& m) { m.method(busnumber, busaddress, axis, value); });           \
    }
#define VEK_MC_GET(method, Type)                                                                        \
    Type CVekBus_MotorControlNet::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis)           \
    {                                                                                                   \
        return Call([&](CVekBus_MotorControl& m) { return m.method(busnumber, busaddress, axis); });    \
    }
#define VEK_MC_DO(method)                                                                      \
    void CVekBus_MotorControlNet::method(uint8_t busnumber, uint8_t busaddress, uint8_t axis)   \
    {                                                                                          \
        Call([&](CVekBus_MotorControl& m) { m.method(busnumber, busaddress, axis); });        \
    }

VEK_MC_SET(SetMCAxisRevisionEeprom, uint16_t)
VEK_MC_GET(GetMCAxisRevisionEeprom, uint16_t)
VEK_MC_SET(SetMCSpeedUnitEeprom, int32_t)
VEK_MC_GET(GetMCSpeedUnitEeprom, int32_t)
VEK_MC_SET(SetMCOutputOnOff, bool)
VEK_MC_GET(GetMCOutputOnOff, bool)
VEK_MC_SET(SetMCSpeedShortCommand, int16_t)
VEK_MC_GET(GetMCSpeedShortCommand, int16_t)
VEK_MC_SET(SetMCAccelerationShortCommand, uint16_t)
VEK_MC_GET(GetMCAccelerationShortCommand, uint16_t)
VEK_MC_SET(SetMCCurrentShortCommand, int16_t)
VEK_MC_GET(GetMCCurrentShortCommand, int16_t)
VEK_MC_SET(SetMCMaxTravelShortCommand, int32_t)
VEK_MC_GET(GetMCMaxTravelShortCommand, int32_t)
VEK_MC_SET(SetMCCurrentPosition, int32_t)
VEK_MC_GET(GetMCCurrentPosition, int32_t)
VEK_MC_SET(SetMCNewPosition, int32_t)
VEK_MC_GET(GetMCNewPosition, int32_t)
VEK_MC_DO(StartMCMovement)
VEK_MC_SET(SetMCRotation, uint8_t)
VEK_MC_GET(GetMCMovement, uint16_t)
VEK_MC_DO(StopMCMovement)
VEK_MC_GET(GetMCCurrentSpeed, int16_t)
VEK_MC_GET(GetMCPhase, uint16_t)
VEK_MC_GET(GetMCPhaseOffset, uint16_t)
VEK_MC_SET(SetSubChannel, uint16_t)
VEK_MC_GET(GetSubChannel, uint16_t)

#undef VEK_MC_SET
#undef VEK_MC_GET
#undef VEK_MC_DO

void CVekBus_MotorControlNet::SetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                             uint8_t switch_enable, uint8_t switch_polarity)
{
    Call([&](CVekBus_MotorControl& m) {
        m.SetMCReference(busnumber, busaddress, axis, switch_enable, switch_polarity);
    });
}

uint8_t CVekBus_MotorControlNet::GetMCReference(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                uint8_t& switch_port)
{
    uint8_t port = 0;
    switch_port = 0;
    const uint8_t value =
        Call([&](CVekBus_MotorControl& m) { return m.GetMCReference(busnumber, busaddress, axis, port); });
    switch_port = port;
    return value;
}

void CVekBus_MotorControlNet::SetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                           ZarvoCurrentModeEnumNet mode)
{
    Call([&](CVekBus_MotorControl& m) {
        m.SetMCCurrentModeShortCommand(busnumber, busaddress, axis, static_cast<ZarvoCurrentModeEnum>(mode));
    });
}

ZarvoCurrentModeEnumNet CVekBus_MotorControlNet::GetMCCurrentModeShortCommand(uint8_t busnumber, uint8_t busaddress,
                                                                              uint8_t axis)
{
    return Call([&](CVekBus_MotorControl& m) {
        return static_cast<ZarvoCurrentModeEnumNet>(m.GetMCCurrentModeShortCommand(busnumber, busaddress, axis));
    });
}

// ---- axis parameters ----

void CVekBus_AxisParametersNet::SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                        uint16_t index, int32_t value)
{
    SetAxisParametersEeprom(busnumber, busaddress, axis, index, static_cast<uint32_t>(value));
}

void CVekBus_AxisParametersNet::SetAxisParametersEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                        uint16_t index, uint32_t value)
{
    Call([&](CVekBus_AxisParameters& a) { a.SetAxisParametersEeprom(busnumber, busaddress, axis, index, value); });
}

uint32_t CVekBus_AxisParametersNet::GetAxisParametersUnsignedEeprom(uint8_t busnumber, uint8_t busaddress,
                                                                    uint8_t axis, uint16_t index)
{
    return Call(
        [&](CVekBus_AxisParameters& a) { return a.GetAxisParametersEeprom(busnumber, busaddress, axis, index); });
}

int32_t CVekBus_AxisParametersNet::GetAxisParametersSignedEeprom(uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                                                 uint16_t index)
{
    return static_cast<int32_t>(GetAxisParametersUnsignedEeprom(busnumber, busaddress, axis, index));
}

}  // namespace Vek::Usb
