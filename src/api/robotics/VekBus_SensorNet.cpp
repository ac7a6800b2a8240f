/*
 * Forwards sensor-board commands to the native CVekBus_Sensor by handing a lambda to Call,
 * inherited from BusFunctionNet. Plain value commands are generated by four macros; methods with
 * arrays, enums or several results are written out. Counted reads go through Prepare, which checks
 * the count and sizes the buffer the native read fills, while fixed-size native arrays become
 * vectors through ToVector. Arguments checked here end in Refuse and a return before Call is
 * reached; bus number, address and index pass on unchecked. No state is kept here between calls.
 */
#include "api/robotics/VekBus_SensorNet.h"

#include <algorithm>

namespace Vek::Usb {

namespace {

// Largest payload of one USB control transfer in bytes, since the length field of its setup packet
// has 16 bits. It is 64 bits wide so that sizes are compared without narrowing.
constexpr uint64_t kMaxControlLength = 0xFFFF;

// The result has N elements whatever they hold, so zeros in the array do not shorten it. T is a
// number type here, which makes the braces pick the vector's iterator-range constructor rather
// than a two-element list.
template <class T, size_t N>
std::vector<T> ToVector(const std::array<T, N>& values)
{
    return {values.begin(), values.end()};
}

}  // namespace

// Callers pass an empty vector and return it as it is when this fails, so a refused count gives an
// empty result. The template is defined here because its only uses are in this source file.
template <class T>
bool CVekBus_SensorNet::Prepare(int32_t count, std::vector<T>& values, bool oneTransfer)
{
    // This test must come first: converted to unsigned, -1 would become a huge size in the product
    // and in assign.
    if (count < 0) {
        Refuse(vek::Status_ParameterOutOfRange);
        return false;
    }
    // The product is formed in 64 bits so that it cannot wrap where size_t has 32 bits. With
    // 4-byte elements a count of 16383 gives 65532 bytes and passes, while 16384 gives 65536 and
    // is refused; with 2-byte elements the last accepted count is 32767.
    if (oneTransfer && uint64_t(count) * sizeof(T) > kMaxControlLength) {
        Refuse(vek::Status_InvalidParameter);
        return false;
    }
    // Filling with zeros gives elements the read does not reach a defined value.
    values.assign(size_t(count), T{});
    return true;
}

// Methods that pass (busnumber, busaddress[, value]) straight on.
#define VEK_SENSOR_SET(method, Type)                                                        \
    void CVekBus_SensorNet::method(uint8_t busnumber, uint8_t busaddress, Type value)       \
    {                                                                                       \
        Call([&](CVekBus_Sensor& s) { s.method(busnumber, busaddress, value); });          \
    }
// The inner return matters: it hands the native result to Call, whose own result then becomes
// Type.
#define VEK_SENSOR_GET(method, Type)                                                        \
    Type CVekBus_SensorNet::method(uint8_t busnumber, uint8_t busaddress)                   \
    {                                                                                       \
        return Call([&](CVekBus_Sensor& s) { return s.method(busnumber, busaddress); });   \
    }
// The index stays uint16_t through to the native call, so overloads that differ by index type
// resolve there as they do here.
#define VEK_SENSOR_SET_AT(method, Type)                                                                \
    void CVekBus_SensorNet::method(uint8_t busnumber, uint8_t busaddress, uint16_t index, Type value)  \
    {                                                                                                  \
        Call([&](CVekBus_Sensor& s) { s.method(busnumber, busaddress, index, value); });              \
    }
#define VEK_SENSOR_GET_AT(method, Type)                                                              \
    Type CVekBus_SensorNet::method(uint8_t busnumber, uint8_t busaddress, uint16_t index)            \
    {                                                                                                \
        return Call([&](CVekBus_Sensor& s) { return s.method(busnumber, busaddress, index); });     \
    }

// An entry needs a declaration in the class with the same Type and a method of the same name in
// CVekBus_Sensor. GetPressure and GetPressureOffset appear here only in their single-channel form;
// their array overloads are written out below.
VEK_SENSOR_SET(SetMinimalThreshold, uint16_t)
VEK_SENSOR_GET(GetMinimalThreshold, uint16_t)
VEK_SENSOR_SET(SetDetectionThreshold, uint16_t)
VEK_SENSOR_GET(GetDetectionThreshold, uint16_t)
VEK_SENSOR_SET(SetLatency, uint16_t)
VEK_SENSOR_GET(GetLatency, uint16_t)
VEK_SENSOR_GET(GetBubbleStatus, uint16_t)
VEK_SENSOR_GET(GetLatencyCounter, uint16_t)
VEK_SENSOR_GET(GetDetectorValue, uint16_t)
VEK_SENSOR_GET_AT(GetPressure, int32_t)
VEK_SENSOR_SET_AT(SetSollPressure, int32_t)
VEK_SENSOR_GET_AT(GetSollPressure, int32_t)
VEK_SENSOR_SET_AT(SetRegulatorOnOff, uint8_t)
VEK_SENSOR_GET_AT(GetRegulatorOnOff, uint8_t)
VEK_SENSOR_SET_AT(SetRegulatorFactor, int32_t)
VEK_SENSOR_GET_AT(GetRegulatorFactor, int32_t)
VEK_SENSOR_GET_AT(GetPressureOffset, int32_t)
VEK_SENSOR_GET_AT(GetRegulatorStatus, uint32_t)
VEK_SENSOR_SET_AT(SetRotatePump, int16_t)
VEK_SENSOR_GET_AT(GetRotatePump, int16_t)
VEK_SENSOR_SET(Set4ADCHoldampAverageShift, uint32_t)
VEK_SENSOR_GET(Get4ADCHoldampAverageShift, uint32_t)
VEK_SENSOR_GET(Get2DigitalInput, uint16_t)
VEK_SENSOR_SET(SetPiezoState, int32_t)
VEK_SENSOR_SET(SetSamplePeriode, uint16_t)
VEK_SENSOR_GET(GetSamplePeriode, uint16_t)
VEK_SENSOR_GET(GetSyncState, uint16_t)
VEK_SENSOR_SET(HoldAmpSetDacAmplitude, uint16_t)
VEK_SENSOR_GET(HoldAmpGetDacAmplitude, uint16_t)
VEK_SENSOR_SET(HoldAmpSetDacOffset, int16_t)
VEK_SENSOR_GET(HoldAmpGetDacOffset, int16_t)
VEK_SENSOR_GET(HoldAmpGetAdcMean, int32_t)
VEK_SENSOR_GET(HoldAmpGetAdcValue, int32_t)
VEK_SENSOR_GET(HoldAmpGetAdcValueH, int32_t)
VEK_SENSOR_GET(HoldAmpGetAdcValueL, int32_t)
VEK_SENSOR_SET(HoldAmpSetPwmEnable, bool)
VEK_SENSOR_GET(HoldAmpGetPwmEnable, bool)
VEK_SENSOR_SET(HoldAmpSetDacEnable, bool)
VEK_SENSOR_GET(HoldAmpGetDacEnable, bool)
VEK_SENSOR_GET(TactSwitchGetState, int32_t)
VEK_SENSOR_SET(TactSwitchSetDisplay, int32_t)

#undef VEK_SENSOR_SET
#undef VEK_SENSOR_GET
#undef VEK_SENSOR_SET_AT
#undef VEK_SENSOR_GET_AT

std::vector<int32_t> CVekBus_SensorNet::GetPressure(uint8_t busnumber, uint8_t busaddress, int32_t count)
{
    std::vector<int32_t> values;
    // Prepare runs before the zero test so that a negative count is refused, not passed over.
    // After this line count is positive and the cast to uint32_t below keeps its value.
    if (!Prepare(count, values) || count == 0)
        return values;
    uint32_t received = 0;
    // The native read writes straight into the vector's storage, so the count passed must equal
    // the size Prepare gave it.
    Call([&](CVekBus_Sensor& s) { s.GetPressure(busnumber, busaddress, values.data(), uint32_t(count), &received); });
    return values;
}

void CVekBus_SensorNet::SetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index)
{
    // A command without a value, which VEK_SENSOR_SET_AT cannot express because it always passes
    // one.
    Call([&](CVekBus_Sensor& s) { s.SetPressureOffset(busnumber, busaddress, index); });
}

std::vector<uint16_t> CVekBus_SensorNet::GetPressureOffset(uint8_t busnumber, uint8_t busaddress)
{
    // Leaving out the index selects the overload for all channels. The array Call returns is a
    // temporary that lives until ToVector has copied it.
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.GetPressureOffset(busnumber, busaddress); }));
}

void CVekBus_SensorNet::SetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed,
                                    int32_t position)
{
    Call([&](CVekBus_Sensor& s) { s.SetMovePump(busnumber, busaddress, index, speed, position); });
}

void CVekBus_SensorNet::GetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t& speed,
                                    int32_t& position)
{
    // The native call fills locals, and the caller's variables are set to 0 first. If Call returns
    // without a result they end as 0, and if an exception leaves Call they are 0 already, so old
    // values are never taken for an answer.
    uint16_t s16 = 0;
    int32_t p32 = 0;
    speed = 0;
    position = 0;
    Call([&](CVekBus_Sensor& s) { s.GetMovePump(busnumber, busaddress, index, s16, p32); });
    speed = s16;
    position = p32;
}

void CVekBus_SensorNet::SetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t MaxSpeedWait,
                                              uint16_t MaxSignChange)
{
    Call([&](CVekBus_Sensor& s) { s.SetRegulationTimeouts(busnumber, busaddress, MaxSpeedWait, MaxSignChange); });
}

void CVekBus_SensorNet::GetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t& MaxSpeedWait,
                                              uint16_t& MaxSignChange)
{
    // Same pattern as GetMovePump: clear the outputs, read into locals, copy afterwards.
    uint16_t wait = 0;
    uint16_t change = 0;
    MaxSpeedWait = 0;
    MaxSignChange = 0;
    Call([&](CVekBus_Sensor& s) { s.GetRegulationTimeouts(busnumber, busaddress, wait, change); });
    MaxSpeedWait = wait;
    MaxSignChange = change;
}

std::vector<int32_t> CVekBus_SensorNet::Get4ADC(uint8_t busnumber, uint8_t busaddress)
{
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.Get4ADC(busnumber, busaddress); }));
}

void CVekBus_SensorNet::Set4DAC(uint8_t busnumber, uint8_t busaddress, const std::vector<uint16_t>& values)
{
    // copy_n below reads four elements without a check, so a shorter vector would be read past its
    // end. Longer ones are accepted: of six values the last two are ignored.
    if (values.size() < 4) {
        Refuse(vek::Status_ParameterOutOfRange);
        return;
    }
    BusU16x4 four{};
    std::copy_n(values.begin(), 4, four.begin());
    Call([&](CVekBus_Sensor& s) { s.Set4DAC(busnumber, busaddress, four); });
}

std::vector<uint16_t> CVekBus_SensorNet::Get4DAC(uint8_t busnumber, uint8_t busaddress)
{
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.Get4DAC(busnumber, busaddress); }));
}

void CVekBus_SensorNet::Set4ADCMode(uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnumNet mode)
{
    // The enumerators are defined from the native ones, so the cast keeps the number. It does not
    // check that mode is a named value.
    Call([&](CVekBus_Sensor& s) { s.Set4ADCMode(busnumber, busaddress, static_cast<RudizIvedAdcModeEnum>(mode)); });
}

RudizIvedAdcModeEnumNet CVekBus_SensorNet::Get4ADCMode(uint8_t busnumber, uint8_t busaddress)
{
    // Converting inside the lambda makes Call itself yield the public enum type.
    return Call([&](CVekBus_Sensor& s) {
        return static_cast<RudizIvedAdcModeEnumNet>(s.Get4ADCMode(busnumber, busaddress));
    });
}

std::vector<int32_t> CVekBus_SensorNet::Get4ADCAverage(uint8_t busnumber, uint8_t busaddress)
{
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.Get4ADCAverage(busnumber, busaddress); }));
}

std::vector<uint16_t> CVekBus_SensorNet::Get2AnalogInput(uint8_t busnumber, uint8_t busaddress)
{
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.Get2AnalogInput(busnumber, busaddress); }));
}

std::vector<uint16_t> CVekBus_SensorNet::GetADCs(uint8_t busnumber, uint8_t busaddress, int32_t count)
{
    std::vector<uint16_t> values;
    if (!Prepare(count, values) || count == 0)
        return values;
    uint32_t received = 0;
    Call([&](CVekBus_Sensor& s) { s.GetADCs(busnumber, busaddress, values.data(), uint32_t(count), &received); });
    return values;
}

std::vector<uint16_t> CVekBus_SensorNet::GetADCsLoop(uint8_t busnumber, uint8_t busaddress, int32_t count)
{
    std::vector<uint16_t> values;
    // Passing false drops the one-transfer limit, because the native loop splits the read into
    // pieces. 40000 samples, 80000 bytes, are refused by GetADCs but accepted here, and the whole
    // buffer is allocated up front.
    if (!Prepare(count, values, false) || count == 0)
        return values;
    uint32_t received = 0;
    Call([&](CVekBus_Sensor& s) { s.GetADCsLoop(busnumber, busaddress, values.data(), count, &received); });
    return values;
}

void CVekBus_SensorNet::GetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t& state, int32_t& reason)
{
    // Locals and early clearing serve the same purpose as in GetMovePump.
    int32_t st = 0;
    int32_t why = 0;
    state = 0;
    reason = 0;
    Call([&](CVekBus_Sensor& s) { s.GetPiezoState(busnumber, busaddress, st, why); });
    state = st;
    reason = why;
}

void CVekBus_SensorNet::SetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index,
                                const std::vector<uint16_t>& values)
{
    // Each value takes 2 bytes, so 32767 values (65534 bytes) pass and 32768 are refused. The
    // limit also keeps the cast of the size to uint32_t exact. An empty vector is not stopped here
    // and goes on with length 0.
    if (values.size() * 2 > kMaxControlLength) {
        Refuse(vek::Status_InvalidParameter);
        return;
    }
    Call([&](CVekBus_Sensor& s) {
        s.SetDACs(busnumber, busaddress, index, values.data(), uint32_t(values.size()));
    });
}

std::vector<uint16_t> CVekBus_SensorNet::GetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index)
{
    // The length comes from the native array type, not from how many values SetDACs sent to that
    // index.
    return ToVector(Call([&](CVekBus_Sensor& s) { return s.GetDACs(busnumber, busaddress, index); }));
}

void CVekBus_SensorNet::StartSync(uint8_t busnumber, uint8_t busaddress)
{
    Call([&](CVekBus_Sensor& s) { s.StartSync(busnumber, busaddress); });
}

}  // namespace Vek::Usb
