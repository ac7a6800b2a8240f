/*
 * Turns typed pump and pressure calls into device requests. Small templates pack one or two values
 * into bytes, send them and pass the status to the function object's SetStatusAndThrow; macro
 * tables build most methods of CGLK_Function and CBVTFunction from them. CPemrithFunction adds a
 * range check on the pump number. CProgramPressureCurve takes another path, sending sensor
 * commands over the device bus: it checks everything, sends the points in blocks and writes the
 * point count last.
 */
#include "instruments/pumps/PumpFunctions.h"

#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"
#include "robotics/bus/Bus.h"
#include "robotics/bus/BusTransfer.h"

using namespace vek;
using namespace vek::instruments;
using namespace vek::instruments::pumps;
using vek::bus::PutValue;
using vek::bus::TakeValue;

namespace {

// T alone fixes the request length: int16_t asks for 2 bytes, uint32_t for 4. The output is
// written only when the whole value arrived.
template <class T>
uint32_t ReadValue(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, T* value)
{
    uint8_t bytes[sizeof(T)];
    const uint32_t status = ReadExact(device, kInstrumentRequest, wValue, wIndex, bytes, sizeof bytes);
    if (status == 0)
        *value = TakeValue<T>(bytes);
    return status;
}

// T is deduced from the argument, so the caller's variable type decides how many bytes are sent.
// Changing a parameter's type changes the request on the wire.
template <class T>
uint32_t WriteValue(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, T value)
{
    uint8_t bytes[sizeof(T)];
    PutValue(bytes, value);
    return WriteBytes(device, wValue, wIndex, bytes, sizeof bytes);
}

// The two values are packed without a gap, b starting at sizeof(A). For two int16_t that is a
// 4-byte answer with b at offset 2. Neither output changes on failure.
template <class A, class B>
uint32_t ReadPair(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, A* a, B* b)
{
    uint8_t bytes[sizeof(A) + sizeof(B)];
    const uint32_t status = ReadExact(device, kInstrumentRequest, wValue, wIndex, bytes, sizeof bytes);
    if (status == 0) {
        *a = TakeValue<A>(bytes);
        *b = TakeValue<B>(bytes + sizeof(A));
    }
    return status;
}

// Uses the layout ReadPair expects, so a pair that was read can be written back unchanged.
template <class A, class B>
uint32_t WritePair(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, A a, B b)
{
    uint8_t bytes[sizeof(A) + sizeof(B)];
    PutValue(bytes, a);
    PutValue(bytes + sizeof(A), b);
    return WriteBytes(device, wValue, wIndex, bytes, sizeof bytes);
}

// The method shapes: one request, its status recorded through the parent.
template <class T>
T Get(CVekUsbFunction& f, uint16_t wValue, uint16_t wIndex)
{
    // ReadValue leaves this alone on failure, so a failed read yields 0 if SetStatusAndThrow
    // returns.
    T value{};
    f.SetStatusAndThrow(ReadValue(f.GetDeviceHandle(), wValue, wIndex, &value));
    return value;
}

template <class T>
void Set(CVekUsbFunction& f, uint16_t wValue, uint16_t wIndex, T value)
{
    f.SetStatusAndThrow(WriteValue(f.GetDeviceHandle(), wValue, wIndex, value));
}

template <class A, class B>
void GetPair(CVekUsbFunction& f, uint16_t wValue, uint16_t wIndex, A& a, B& b)
{
    A x{};
    B y{};
    const uint32_t status = ReadPair(f.GetDeviceHandle(), wValue, wIndex, &x, &y);
    // Unlike ReadPair, this overwrites the caller's variables even on failure, with zeros. It
    // happens before the status is recorded, so no stale values remain if SetStatusAndThrow
    // throws.
    a = x;
    b = y;
    f.SetStatusAndThrow(status);
}

template <class A, class B>
void SetPair(CVekUsbFunction& f, uint16_t wValue, uint16_t wIndex, A a, B b)
{
    f.SetStatusAndThrow(WritePair(f.GetDeviceHandle(), wValue, wIndex, a, b));
}

// A Pemrith pump's wIndex: refused above 65535 (it would drive another pump).
template <class T>
void SetPemrith(CVekUsbFunction& f, uint16_t wValue, uint32_t pump, T value)
{
    // Narrowed without the check, pump 65537 would become pump 1. On refusal the status is still
    // recorded, but no request is sent.
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(pump, wIndex);
    if (status == 0)
        status = WriteValue(f.GetDeviceHandle(), wValue, wIndex, value);
    f.SetStatusAndThrow(status);
}

}  // namespace

// ---- table methods of CGLK_Function and CBVTFunction ----

#define VEK_PUMP_INDEXED_VALUE_DEFS(cls, name, wValue, T)                                       \
    T cls::Get##name(uint16_t index) { return Get<T>(*this, wValue, index); }                   \
    void cls::Set##name(uint16_t index, T value) { Set(*this, wValue, index, value); }
// For values that belong to the whole device: no index parameter, and wIndex is fixed at 0.
#define VEK_PUMP_DEVICE_VALUE_DEFS(cls, name, wValue, T)      \
    T cls::Get##name() { return Get<T>(*this, wValue, 0); }   \
    void cls::Set##name(T value) { Set(*this, wValue, 0, value); }
// A pair cannot be a plain return value, so the getter fills two references, which GetPair sets to
// 0 on failure.
#define VEK_PUMP_INDEXED_PAIR_DEFS(cls, name, wValue, A, B)                                       \
    void cls::Get##name(uint16_t index, A& a, B& b) { GetPair(*this, wValue, index, a, b); }      \
    void cls::Set##name(uint16_t index, A a, B b) { SetPair(*this, wValue, index, a, b); }
// The read-only macros paste the name as it stands, without adding Get, so a table row has to
// carry the full method name.
#define VEK_PUMP_INDEXED_READ_DEF(cls, name, wValue, T) \
    T cls::name(uint16_t index) { return Get<T>(*this, wValue, index); }
#define VEK_PUMP_DEVICE_READ_DEF(cls, name, wValue, T) \
    T cls::name() { return Get<T>(*this, wValue, 0); }

// These adapters fix the class name, leaving the three or four arguments a table row supplies. The
// same generic definitions can then serve both classes.
#define VEK_GLK_INDEXED_VALUE(name, wValue, T) VEK_PUMP_INDEXED_VALUE_DEFS(CGLK_Function, name, wValue, T)
#define VEK_GLK_DEVICE_VALUE(name, wValue, T) VEK_PUMP_DEVICE_VALUE_DEFS(CGLK_Function, name, wValue, T)
#define VEK_GLK_INDEXED_PAIR(name, wValue, A, B) VEK_PUMP_INDEXED_PAIR_DEFS(CGLK_Function, name, wValue, A, B)
#define VEK_GLK_INDEXED_READ(name, wValue, T) VEK_PUMP_INDEXED_READ_DEF(CGLK_Function, name, wValue, T)
#define VEK_GLK_DEVICE_READ(name, wValue, T) VEK_PUMP_DEVICE_READ_DEF(CGLK_Function, name, wValue, T)
// Each table macro receives the macro to apply to its rows. The method definitions therefore
// follow the tables, and a row's types set both the C++ signature and the number of bytes
// transferred.
VEK_GLK_INDEXED_VALUES(VEK_GLK_INDEXED_VALUE)
VEK_GLK_DEVICE_VALUES(VEK_GLK_DEVICE_VALUE)
VEK_GLK_INDEXED_PAIRS(VEK_GLK_INDEXED_PAIR)
VEK_GLK_INDEXED_READS(VEK_GLK_INDEXED_READ)
VEK_GLK_DEVICE_READS(VEK_GLK_DEVICE_READ)

#define VEK_BVT_INDEXED_VALUE(name, wValue, T) VEK_PUMP_INDEXED_VALUE_DEFS(CBVTFunction, name, wValue, T)
#define VEK_BVT_INDEXED_PAIR(name, wValue, A, B) VEK_PUMP_INDEXED_PAIR_DEFS(CBVTFunction, name, wValue, A, B)
#define VEK_BVT_INDEXED_READ(name, wValue, T) VEK_PUMP_INDEXED_READ_DEF(CBVTFunction, name, wValue, T)
#define VEK_BVT_DEVICE_READ(name, wValue, T) VEK_PUMP_DEVICE_READ_DEF(CBVTFunction, name, wValue, T)
VEK_BVT_INDEXED_VALUES(VEK_BVT_INDEXED_VALUE)
VEK_BVT_INDEXED_PAIRS(VEK_BVT_INDEXED_PAIR)
VEK_BVT_INDEXED_READS(VEK_BVT_INDEXED_READ)
VEK_BVT_DEVICE_READS(VEK_BVT_DEVICE_READ)

// ---- the rest of CBVTFunction ----

void CBVTFunction::LoadPressure(int32_t a, uint32_t b) { SetPair(*this, kBvtLoadPressure, 0, a, b); }
// Both values are 0 after a failed read, so the status has to be considered before they are
// interpreted.
void CBVTFunction::IsBusy(int16_t& a, int16_t& b) { GetPair(*this, kBvtIsBusy, 0, a, b); }
void CBVTFunction::FirePressurePulse(int32_t a, int32_t b) { SetPair(*this, kBvtFirePressurePulse, 0, a, b); }
void CBVTFunction::SetPressureOffset()
{
    // The request carries no data: a null buffer with length 0, and wValue alone selects the
    // action.
    SetStatusAndThrow(WriteBytes(GetDeviceHandle(), kBvtSetPressureOffset, 0, nullptr, 0));
}

// ---- CPemrithFunction ----

void CPemrithFunction::SetPumpParameterFrequency(uint32_t pump, uint32_t frequency)
{
    // The parameter's own type becomes T in SetPemrith, so this sends 4 bytes, as do the signed
    // amplitudes below.
    SetPemrith(*this, kPemrithFrequency, pump, frequency);
}
void CPemrithFunction::SetPumpParameterPosAmplitude(uint32_t pump, int32_t amplitude)
{
    SetPemrith(*this, kPemrithPosAmplitude, pump, amplitude);
}
void CPemrithFunction::SetPumpParameterNegAmplitude(uint32_t pump, int32_t amplitude)
{
    SetPemrith(*this, kPemrithNegAmplitude, pump, amplitude);
}
void CPemrithFunction::SetPumpParameterCapacity(uint32_t pump, uint32_t capacity)
{
    SetPemrith(*this, kPemrithCapacity, pump, capacity);
}
// Here pumps is the data word and wIndex stays 0, so the 16-bit limit on a pump number does not
// apply and all 32 bits are sent.
void CPemrithFunction::StartPumps(uint32_t pumps) { Set(*this, kPemrithStartPumps, 0, pumps); }
void CPemrithFunction::StopPumps(uint32_t pumps) { Set(*this, kPemrithStopPumps, 0, pumps); }

// ---- CProgramPressureCurve ----

namespace {

// The sensor command of a curve code; channels outside 0-31 would run into
// the bus number.
uint32_t CurveCommand(int32_t channel, uint16_t code, uint16_t* command)
{
    // The test for negative values comes before the cast to unsigned, which would turn -1 into
    // 4294967295.
    if (channel < 0 || channel > kMaxCurveChannel)
        return Status_ParameterOutOfRange;
    return vek::bus::IndexedCommand(uint32_t(channel), code, command);
}

// The values in blocks of at most 10, each {index, values} with both in the
// wire type W; the first failing block ends it.
template <class W, class T>
uint32_t SendBlocks(vekusb_hal_device_t* device, uint8_t busnumber, uint8_t busaddress, uint16_t command,
                    const T* values, uint32_t count)
{
    // Room for one index and ten values: 44 bytes when W is 32 bits wide, 22 when it is 16. The
    // buffer is reused for every block, and a short last block sends only its own length, so
    // leftovers from the block before stay behind.
    std::vector<uint8_t> block((1 + kCurveBlockValues) * sizeof(W));
    // For 23 values first runs through 0, 10 and 20 with n of 10, 10 and 3; with 32-bit words the
    // last block is (1 + 3) * 4 = 16 bytes. A count of 0 sends nothing and returns 0.
    for (uint32_t first = 0; first < count; first += kCurveBlockValues) {
        const uint32_t n = count - first < kCurveBlockValues ? count - first : kCurveBlockValues;
        // The index is the position of the block's first value, not a block number. It is cut to
        // W, so 16-bit durations rely on kMaxCurvePoints staying within 16 bits, as does the count
        // written at the end of ProgramCurve.
        PutValue(block.data(), static_cast<W>(first));
        for (uint32_t i = 0; i < n; ++i)
            PutValue(block.data() + (1 + i) * sizeof(W), static_cast<W>(values[first + i]));
        const uint32_t length = (1 + n) * uint32_t(sizeof(W));
        if (const uint32_t status = Bus_WriteSensorValue(device, command, busnumber, busaddress, 0, block.data(), length))
            return status;
    }
    return 0;
}

// All argument checks come before the first bus write, so a refused call changes nothing on the
// device. A failure during sending is different: blocks already written stay written, and the
// later steps are skipped.
uint32_t ProgramCurve(vekusb_hal_device_t* device, uint8_t busnumber, uint8_t busaddress, int32_t channel,
                      const int32_t* pressures, const int32_t* steps, const int16_t* durations, int32_t count)
{
    uint16_t pressureCommand = 0, stepCommand = 0, durationCommand = 0, countCommand = 0;
    // Each pair names a curve code and the variable that receives its command. All four are worked
    // out now, so a bad channel cannot surface halfway through the transfer.
    for (auto [code, command] : {std::pair{kCurvePressures, &pressureCommand}, std::pair{kCurveSteps, &stepCommand},
                                 std::pair{kCurveDurations, &durationCommand}, std::pair{kCurveCount, &countCommand}})
        if (const uint32_t status = CurveCommand(channel, code, command))
            return status;
    if (count < 0 || count > kMaxCurvePoints)
        return Status_ParameterOutOfRange;
    // Null arrays are allowed for an empty curve: the three SendBlocks calls then send nothing,
    // and only a count of 0 is written.
    if (count > 0 && (!pressures || !steps || !durations))
        return Status_InvalidParameter;
    if (const uint32_t status = vek::bus::CheckSlave(busnumber, busaddress, 0))
        return status;
    const uint32_t n = uint32_t(count);
    if (const uint32_t status = SendBlocks<uint32_t>(device, busnumber, busaddress, pressureCommand, pressures, n))
        return status;
    if (const uint32_t status = SendBlocks<uint32_t>(device, busnumber, busaddress, stepCommand, steps, n))
        return status;
    // Durations travel as 16-bit words, index included, unlike the two arrays before. Twelve of
    // them make blocks of 22 and 6 bytes.
    if (const uint32_t status = SendBlocks<uint16_t>(device, busnumber, busaddress, durationCommand, durations, n))
        return status;
    // The count goes last, as 2 bytes, and only after every block succeeded, so a broken transfer
    // never announces points that did not arrive.
    uint8_t bytes[2];
    PutValue(bytes, uint16_t(n));
    return Bus_WriteSensorValue(device, countCommand, busnumber, busaddress, 0, bytes, sizeof bytes);
}

}  // namespace

void CProgramPressureCurve::Program(uint8_t busnumber, uint8_t busaddress, int32_t channel, const int32_t* pressures,
                                    const int32_t* steps, const int16_t* durations, int32_t count)
{
    // One status is recorded for the whole curve, that of the first step that failed, or of the
    // count write.
    SetStatusAndThrow(ProgramCurve(GetDeviceHandle(), busnumber, busaddress, channel, pressures, steps, durations, count));
}

void CProgramPressureCurve::SetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel, uint32_t repeats)
{
    uint16_t command = 0;
    // The channel is part of the command itself, so a channel out of range ends here with its
    // status recorded and no bus write.
    uint32_t status = CurveCommand(channel, kCurveRepeats, &command);
    if (status == 0) {
        uint8_t bytes[4];
        PutValue(bytes, repeats);
        status = Bus_WriteSensorValue(GetDeviceHandle(), command, busnumber, busaddress, 0, bytes, sizeof bytes);
    }
    SetStatusAndThrow(status);
}

uint32_t CProgramPressureCurve::GetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel)
{
    uint16_t command = 0;
    uint32_t repeats = 0;
    uint32_t status = CurveCommand(channel, kCurveRepeats, &command);
    if (status == 0) {
        // Decoded only after a successful read; otherwise repeats keeps its 0, which is returned
        // if SetStatusAndThrow does not throw.
        uint8_t bytes[4] = {};
        status = Bus_ReadSensorValue(GetDeviceHandle(), command, busnumber, busaddress, 0, bytes, sizeof bytes, nullptr);
        if (status == 0)
            repeats = TakeValue<uint32_t>(bytes);
    }
    SetStatusAndThrow(status);
    return repeats;
}
