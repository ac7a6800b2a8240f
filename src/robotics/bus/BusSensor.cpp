/*
 * Carries the settings and readings of the bus's sensor boards, as flat functions that return a
 * status and as CVekBus_Sensor methods wrapped around them. A single value goes through Read or
 * Write, a numbered channel first has its index merged into the command, and fixed groups of
 * values are read whole or not at all. Run and Get hand each method's lambda the BusDevice it
 * needs. Bad arguments caught here return before a request is sent. Nothing is remembered between
 * calls, and GetADCsLoop is the one function that repeats requests and sleeps.
 */
#include "robotics/bus/BusSensor.h"

#include <algorithm>
#include <vector>

#include "robotics/bus/BusTransfer.h"

using namespace vek;
using namespace vek::bus;

namespace {

// These two codes are not treated as plain failures by Bus_GetADCsLoop: the first makes it wait
// and ask again, the second ends the loop with success. In the other functions they reach the
// caller like any other status.
constexpr uint32_t kStatusDacqNotReady = 0xA0110015;
constexpr uint32_t kStatusNoMoreData = 0xA0110016;

// T comes from the caller's out pointer, so the type in a flat function's signature decides how
// the answer is decoded. Changing such a type changes the exchange with the board, not just the
// C++ interface.
template <class T>
uint32_t Read(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t command, T* value)
{
    // The argument after busaddress is 0 in every request of the sensor group, since no sensor
    // function takes an axis.
    return ReadLongValue(d, kGroupSensor, command, busnumber, busaddress, 0, value);
}

// T is deduced from the argument itself, so callers must pass the exact type the board expects.
// That is why the bool setters below cast to uint16_t first.
template <class T>
uint32_t Write(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t command, T value)
{
    return WriteLongValue(d, kGroupSensor, command, busnumber, busaddress, 0, value);
}

// Merges index and code into one command and then reads it. Both are uint16_t and index comes
// first, so swapping them compiles without a warning and addresses something else.
template <class T>
uint32_t ReadIndexed(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t code, T* value)
{
    uint16_t command = 0;
    // Any non-zero status is a refusal and goes straight back. IndexedCommand has no device
    // argument, so a refused index causes no bus traffic and leaves the caller's value alone.
    if (const uint32_t status = IndexedCommand(index, code, &command))
        return status;
    return Read(d, busnumber, busaddress, command, value);
}

// The writing twin of ReadIndexed, with the same argument order. T again follows the argument: a
// uint8_t switch and an int32_t pressure take the same path with different value types.
template <class T>
uint32_t WriteIndexed(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t code, T value)
{
    uint16_t command = 0;
    if (const uint32_t status = IndexedCommand(index, code, &command))
        return status;
    return Write(d, busnumber, busaddress, command, value);
}

// N values of T in one exact read, written only when all arrived.
template <class T, size_t N>
uint32_t ReadFixed(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t command, std::array<T, N>* values)
{
    // Checked first because the copy below dereferences the pointer after the board has answered.
    if (!values)
        return Status_InvalidParameter;
    // The size follows from the array type: four int32_t make 16 bytes, two uint16_t make 4. A
    // different element type or count in a caller's signature therefore asks the board for a
    // different length.
    uint8_t bytes[N * sizeof(T)] = {};
    const uint32_t status = ReadLongExact(d, kGroupSensor, command, busnumber, busaddress, 0, bytes, sizeof bytes);
    // Each element is decoded from its own offset instead of copying the block, so the result does
    // not depend on the host's byte order. With uint16_t, element 3 comes from bytes 6 and 7.
    if (status == 0)
        for (size_t i = 0; i < N; ++i)
            (*values)[i] = TakeValue<T>(bytes + i * sizeof(T));
    return status;
}

// Reads the flag as a 16-bit number and reduces it, so an answer of 2 counts as true just as 1
// does.
uint32_t ReadBool(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t command, bool* on)
{
    // The check has to be here: Read is given the address of the local value, so it has no way to
    // notice a null pointer from the caller.
    if (!on)
        return Status_InvalidParameter;
    uint16_t value = 0;
    const uint32_t status = Read(d, busnumber, busaddress, command, &value);
    if (status == 0)
        *on = value != 0;
    return status;
}

// DACs are addressed as an offset from kSensor_DACs, not through IndexedCommand. The third
// argument is the upper limit for the resulting command, so allowing more channels means changing
// kMaxDacsIndex.
uint32_t DacsCommand(uint16_t index, uint16_t* command)
{
    return OffsetCommand(index, kSensor_DACs, kSensor_DACs + kMaxDacsIndex, command);
}

}  // namespace

// Setter and getter of a value share one command number; Write or Read gives the direction. The
// pairs below work the same way, without any range check on the value here.
uint32_t Bus_SetMinimalThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_MinimalThreshold, value);
}
uint32_t Bus_GetMinimalThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_MinimalThreshold, value);
}
uint32_t Bus_SetDetectionThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_DetectionThreshold, value);
}
uint32_t Bus_GetDetectionThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_DetectionThreshold, value);
}
uint32_t Bus_SetLatency(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_Latency, value);
}
uint32_t Bus_GetLatency(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_Latency, value);
}
// The bubble status, latency counter and detector value have getters only.
uint32_t Bus_GetBubbleStatus(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_BubbleStatus, value);
}
uint32_t Bus_GetLatencyCounter(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_LatencyCounter, value);
}
uint32_t Bus_GetDetectorValue(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_DetectorValue, value);
}

// Reads one channel. Bus_GetPressures uses the same code without an index to fetch several
// channels in one call.
uint32_t Bus_GetPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_Pressure, value);
}

// Fills the caller's buffer with raw bytes and then decodes it in place. Both count and *received
// are in values, not bytes: with *received at 3, bytes 0 to 11 are decoded.
uint32_t Bus_GetPressures(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* buffer, uint32_t count,
                          uint32_t* received)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
    // The 4 is the size of one value and must match the int32_t of the buffer. Decoding in place
    // works because each value is taken from exactly the four bytes it then overwrites. The loop
    // does not look at the status, so values counted in *received are decoded even when an error
    // is returned.
    const uint32_t status =
        ReadLongArray(d, kGroupSensor, kSensor_Pressure, busnumber, busaddress, 0, bytes, count, 4, received);
    // The device's little-endian words in place, for the values that arrived.
    if (buffer && received)
        for (uint32_t i = 0; i < *received; ++i)
            buffer[i] = TakeValue<int32_t>(bytes + 4 * i);
    return status;
}

uint32_t Bus_SetSollPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value)
{
    return WriteIndexed(d, busnumber, busaddress, index, kSensor_SollPressure, value);
}
uint32_t Bus_GetSollPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_SollPressure, value);
}
// One byte, passed on as given. Unlike the bool functions further down, nothing reduces it to 0 or
// 1.
uint32_t Bus_SetRegulatorOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t value)
{
    return WriteIndexed(d, busnumber, busaddress, index, kSensor_RegulatorOnOff, value);
}
uint32_t Bus_GetRegulatorOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_RegulatorOnOff, value);
}
uint32_t Bus_SetRegulatorFactor(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value)
{
    return WriteIndexed(d, busnumber, busaddress, index, kSensor_RegulatorFactor, value);
}
uint32_t Bus_GetRegulatorFactor(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index,
                                int32_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_RegulatorFactor, value);
}

// Takes no offset value. The request has no data, so the command with its index is the whole
// message and the caller cannot choose a number.
uint32_t Bus_SetPressureOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index)
{
    uint16_t command = 0;
    if (const uint32_t status = IndexedCommand(index, kSensor_PressureOffset, &command))
        return status;
    return Bus_LongWrite(d, kGroupSensor, command, busnumber, busaddress, 0, nullptr, 0);
}
// One channel's offset as an int32_t. Bus_GetPressureOffsets below decodes the offsets of the
// group as uint16_t instead, so the two results have different ranges.
uint32_t Bus_GetPressureOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_PressureOffset, value);
}
uint32_t Bus_GetPressureOffsets(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusU16x4* values)
{
    return ReadFixed(d, busnumber, busaddress, kSensor_PressureOffset, values);
}
uint32_t Bus_GetRegulatorStatus(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index,
                                uint32_t* value)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_RegulatorStatus, value);
}
// The speed is signed here, whereas Bus_SetMovePump takes an unsigned speed and has its sign in
// the position.
uint32_t Bus_SetRotatePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t speed)
{
    return WriteIndexed(d, busnumber, busaddress, index, kSensor_RotatePump, speed);
}
uint32_t Bus_GetRotatePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t* speed)
{
    return ReadIndexed(d, busnumber, busaddress, index, kSensor_RotatePump, speed);
}

// Sends both values in one request so that the speed and the position arrive together. The layout
// is speed in bytes 0 and 1, two zero bytes, then position in bytes 4 to 7: speed 500 and position
// -2 give F4 01 00 00 FE FF FF FF.
uint32_t Bus_SetMovePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed,
                         int32_t position)
{
    uint16_t command = 0;
    if (const uint32_t status = IndexedCommand(index, kSensor_MovePump, &command))
        return status;
    // The zero fill matters, as bytes 2 and 3 are not written below and would otherwise send stack
    // contents.
    uint8_t bytes[8] = {};
    PutValue(bytes, speed);
    PutValue(bytes + 4, position);
    return Bus_LongWrite(d, kGroupSensor, command, busnumber, busaddress, 0, bytes, sizeof bytes);
}

uint32_t Bus_GetMovePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t* speed,
                         int32_t* position)
{
    // Both pointers are required, even from a caller interested in one value, and are tested
    // before any request goes out.
    if (!speed || !position)
        return Status_InvalidParameter;
    uint16_t command = 0;
    if (const uint32_t status = IndexedCommand(index, kSensor_MovePump, &command))
        return status;
    uint8_t bytes[8] = {};
    const uint32_t status = ReadLongExact(d, kGroupSensor, command, busnumber, busaddress, 0, bytes, sizeof bytes);
    // Speed and position are updated together or not at all. The offsets 0 and 4 must stay equal
    // to those in Bus_SetMovePump.
    if (status == 0) {
        *speed = TakeValue<uint16_t>(bytes);
        *position = TakeValue<int32_t>(bytes + 4);
    }
    return status;
}

// Two 16-bit values packed without a gap, unlike the pump layout above. The array needs no zero
// fill because the two PutValue calls cover all four bytes.
uint32_t Bus_SetRegulationTimeouts(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t maxSpeedWait,
                                   uint16_t maxSignChange)
{
    uint8_t bytes[4];
    PutValue(bytes, maxSpeedWait);
    PutValue(bytes + 2, maxSignChange);
    return Bus_LongWrite(d, kGroupSensor, kSensor_RegulationTimeouts, busnumber, busaddress, 0, bytes, sizeof bytes);
}

uint32_t Bus_GetRegulationTimeouts(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* maxSpeedWait,
                                   uint16_t* maxSignChange)
{
    if (!maxSpeedWait || !maxSignChange)
        return Status_InvalidParameter;
    // The pair goes through a local array, so a failed read leaves both of the caller's variables
    // as they were. Element 0 is maxSpeedWait and element 1 maxSignChange, in the order the setter
    // writes them.
    std::array<uint16_t, 2> values{};
    const uint32_t status = ReadFixed(d, busnumber, busaddress, kSensor_RegulationTimeouts, &values);
    if (status == 0) {
        *maxSpeedWait = values[0];
        *maxSignChange = values[1];
    }
    return status;
}

uint32_t Bus_Get4ADC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusI32x4* values)
{
    return ReadFixed(d, busnumber, busaddress, kSensor_4ADC, values);
}

// Writes the outputs as one block; there is no way to change a single one here. The eight bytes
// fit four uint16_t values, so a larger array type would need a larger buffer.
uint32_t Bus_Set4DAC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, const BusU16x4& values)
{
    uint8_t bytes[8];
    for (size_t i = 0; i < values.size(); ++i)
        PutValue(bytes + 2 * i, values[i]);
    return Bus_LongWrite(d, kGroupSensor, kSensor_4DAC, busnumber, busaddress, 0, bytes, sizeof bytes);
}

uint32_t Bus_Get4DAC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusU16x4* values)
{
    return ReadFixed(d, busnumber, busaddress, kSensor_4DAC, values);
}

// The enum is passed on without a cast, so T is the enum type itself and its underlying type
// belongs to the exchange with the board.
uint32_t Bus_Set4ADCMode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnum mode)
{
    return Write(d, busnumber, busaddress, kSensor_4ADCMode, mode);
}
uint32_t Bus_Get4ADCMode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnum* mode)
{
    return Read(d, busnumber, busaddress, kSensor_4ADCMode, mode);
}
uint32_t Bus_Get4ADCAverage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusI32x4* values)
{
    return ReadFixed(d, busnumber, busaddress, kSensor_4ADCAverage, values);
}
uint32_t Bus_Set4ADCHoldampAverageShift(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t value)
{
    return Write(d, busnumber, busaddress, kSensor_4ADCHoldampAverageShift, value);
}
uint32_t Bus_Get4ADCHoldampAverageShift(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_4ADCHoldampAverageShift, value);
}
// The two inputs arrive as separate uint16_t values, whereas the digital inputs below come as a
// single uint16_t.
uint32_t Bus_Get2AnalogInput(BusDevice* d, uint8_t busnumber, uint8_t busaddress, std::array<uint16_t, 2>* values)
{
    return ReadFixed(d, busnumber, busaddress, kSensor_2AnalogInput, values);
}
uint32_t Bus_Get2DigitalInput(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_2DigitalInput, value);
}

// The 16-bit counterpart of Bus_GetPressures: raw bytes into the caller's buffer, then decoded in
// place, with 2 as the value size. One call is one piece; Bus_GetADCsLoop strings pieces together.
uint32_t Bus_GetADCs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, uint32_t count,
                     uint32_t* received)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
    const uint32_t status =
        ReadLongArray(d, kGroupSensor, kSensor_ADCs, busnumber, busaddress, 0, bytes, count, 2, received);
    if (buffer && received)
        for (uint32_t i = 0; i < *received; ++i)
            buffer[i] = TakeValue<uint16_t>(bytes + 2 * i);
    return status;
}

// Collects up to count values by asking for piece after piece. A return of 0 does not promise a
// full buffer: the board may have run out earlier, so the caller must compare *received with
// count. On an error, *received still tells how many values from earlier pieces are valid.
uint32_t Bus_GetADCsLoop(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, int32_t count,
                         uint32_t* received)
{
    // Required, unlike an optional counter, because *received is also the write position in the
    // buffer.
    if (!received)
        return Status_InvalidParameter;
    *received = 0;
    // A zero or negative count is an empty request and succeeds. This comes before the buffer
    // check, so a null buffer is accepted in that case. It also makes the cast to uint32_t below
    // lossless.
    if (count <= 0)
        return 0;
    if (!buffer)
        return Status_InvalidParameter;
    uint32_t remaining = uint32_t(count);
    // A value of -1 means that no wait is running, which requires Millis to be a signed type.
    platform::Millis notReadySince = -1;
    while (remaining > 0) {
        // Reset on every pass, so a count from an earlier piece cannot be added twice.
        uint32_t got = 0;
        // Asks for no more than what is left, which keeps the writes inside the buffer. With count
        // 10 and a first piece of 6 values, the next request goes to buffer + 6 and asks for at
        // most 4.
        const uint32_t status = Bus_GetADCs(d, busnumber, busaddress, buffer + *received,
                                            std::min(kAdcPieceValues, remaining), &got);
        if (status == 0) {
            // Without this exit, a board that keeps answering successfully with no values would
            // hold the loop forever.
            if (got == 0)
                return 0;  // a piece without a value: the board has nothing more
            *received += got;
            // Unsigned subtraction: it relies on a piece not delivering more than was asked for,
            // or remaining would wrap to a huge number.
            remaining -= got;
            // Progress ends the wait, so the time limit applies to each unbroken stretch of
            // not-ready answers and not to the whole call. A long acquisition may take much longer
            // than the limit.
            notReadySince = -1;
        } else if (status == kStatusDacqNotReady) {
            // The first not-ready answer notes the time, and later ones compare with it. If the
            // first came at 1000, the loop gives up at the first not-ready answer at or after 1000
            // + kAdcNotReadyBoundMs and returns that status. The limit is tested after a request,
            // so the real wait can exceed it by a pause and a request.
            const platform::Millis now = platform::NowMs();
            if (notReadySince < 0)
                notReadySince = now;
            else if (now - notReadySince >= kAdcNotReadyBoundMs)
                return status;
            // The pause keeps the loop from flooding the bus while the board is still acquiring.
            // It blocks the calling thread.
            platform::SleepMs(kAdcNotReadyPauseMs);
        } else if (status == kStatusNoMoreData) {
            // The end of the data is a normal finish, reported as success with what has been
            // collected so far.
            return 0;
        } else {
            // Any other status ends the loop at once, without a retry.
            return status;
        }
    }
    return 0;
}

// Writes one int32_t, though the same command read back gives two.
uint32_t Bus_SetPiezoState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t state)
{
    return Write(d, busnumber, busaddress, kSensor_PiezoState, state);
}

// Reads eight bytes, the state first and the reason second, and delivers both or neither.
uint32_t Bus_GetPiezoState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* state, int32_t* reason)
{
    if (!state || !reason)
        return Status_InvalidParameter;
    std::array<int32_t, 2> values{};
    const uint32_t status = ReadFixed(d, busnumber, busaddress, kSensor_PiezoState, &values);
    if (status == 0) {
        *state = values[0];
        *reason = values[1];
    }
    return status;
}

// Sends a caller-chosen number of values starting at the command for index. The index is checked
// first, then the values, all before the request.
uint32_t Bus_SetDACs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, const uint16_t* values,
                     uint32_t count)
{
    uint16_t command = 0;
    if (const uint32_t status = DacsCommand(index, &command))
        return status;
    // The data length must fit in 16 bits, so 32767 values (65534 bytes) pass and 32768 (65536)
    // are refused. The product is computed in 64 bits because in 32 bits a count of 0x80000000
    // would double to 0 and slip through. A null pointer is allowed when count is 0.
    if ((!values && count != 0) || uint64_t(count) * 2 > 0xFFFF)
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 2);
    // Converts value by value into the device's byte order. With count 0 the loop is skipped and
    // the request goes out without data.
    for (uint32_t i = 0; i < count; ++i)
        PutValue(bytes.data() + 2 * i, values[i]);
    return Bus_LongWrite(d, kGroupSensor, command, busnumber, busaddress, 0, bytes.data(), uint32_t(bytes.size()));
}

// Reads a fixed group of values beginning at the command for index, while the setter lets the
// caller choose how many to send.
uint32_t Bus_GetDACs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, BusU16x4* values)
{
    uint16_t command = 0;
    if (const uint32_t status = DacsCommand(index, &command))
        return status;
    return ReadFixed(d, busnumber, busaddress, command, values);
}

uint32_t Bus_SetSamplePeriode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_SamplePeriode, value);
}
uint32_t Bus_GetSamplePeriode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_SamplePeriode, value);
}
// A command without data. Reading the same command number gives the sync state, so the start and
// the query differ in direction alone.
uint32_t Bus_StartSync(BusDevice* d, uint8_t busnumber, uint8_t busaddress)
{
    return Bus_LongWrite(d, kGroupSensor, kSensor_Sync, busnumber, busaddress, 0, nullptr, 0);
}
uint32_t Bus_GetSyncState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_Sync, value);
}
uint32_t Bus_HoldAmpSetDacAmplitude(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_HoldAmpDacAmplitude, value);
}
uint32_t Bus_HoldAmpGetDacAmplitude(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpDacAmplitude, value);
}
// The offset is signed, while the amplitude above is unsigned.
uint32_t Bus_HoldAmpSetDacOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t value)
{
    return Write(d, busnumber, busaddress, kSensor_HoldAmpDacOffset, value);
}
uint32_t Bus_HoldAmpGetDacOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpDacOffset, value);
}
// This and the three ADC getters below return signed 32-bit readings and have no setters.
uint32_t Bus_HoldAmpGetAdcMean(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpAdcMean, value);
}
uint32_t Bus_HoldAmpGetAdcValue(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpAdcValue, value);
}
uint32_t Bus_HoldAmpGetAdcValueH(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpAdcValueH, value);
}
uint32_t Bus_HoldAmpGetAdcValueL(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_HoldAmpAdcValueL, value);
}
// The cast is needed: the conditional expression has type int, so without it T would be int and
// the value would go out with the wrong width.
uint32_t Bus_HoldAmpSetPwmEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool on)
{
    return Write(d, busnumber, busaddress, kSensor_HoldAmpPwmEnable, uint16_t(on ? 1 : 0));
}
uint32_t Bus_HoldAmpGetPwmEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool* on)
{
    return ReadBool(d, busnumber, busaddress, kSensor_HoldAmpPwmEnable, on);
}
// Sent as a 16-bit 0 or 1, like the PWM switch, and read back through ReadBool.
uint32_t Bus_HoldAmpSetDacEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool on)
{
    return Write(d, busnumber, busaddress, kSensor_HoldAmpDacEnable, uint16_t(on ? 1 : 0));
}
uint32_t Bus_HoldAmpGetDacEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool* on)
{
    return ReadBool(d, busnumber, busaddress, kSensor_HoldAmpDacEnable, on);
}
uint32_t Bus_TactSwitchGetState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value)
{
    return Read(d, busnumber, busaddress, kSensor_TactSwitchState, value);
}
// The number is passed to the board as it is, with no check of its range here.
uint32_t Bus_TactSwitchSetDisplay(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t melody)
{
    return Write(d, busnumber, busaddress, kSensor_TactSwitchDisplay, melody);
}

// ---- CVekBus_Sensor ----

// Methods whose flat function takes (device, busnumber, busaddress[, value]).
#define VEK_SENSOR_SET(method, Type)                                                            \
    void CVekBus_Sensor::method(uint8_t busnumber, uint8_t busaddress, Type value)              \
    {                                                                                           \
        Run(*this, [&](BusDevice* d) { return Bus_##method(d, busnumber, busaddress, value); }); \
    }
// Get supplies the place v points to and returns what the flat function put there. The macros
// paste the method name after Bus_, so a method must be spelled exactly like its flat function to
// be listed below.
#define VEK_SENSOR_GET(method, Type)                                                                               \
    Type CVekBus_Sensor::method(uint8_t busnumber, uint8_t busaddress)                                            \
    {                                                                                                              \
        return Get<Type>(*this, [&](BusDevice* d, Type* v) { return Bus_##method(d, busnumber, busaddress, v); }); \
    }
// The same with an index after the address.
#define VEK_SENSOR_SET_AT(method, Type)                                                                \
    void CVekBus_Sensor::method(uint8_t busnumber, uint8_t busaddress, uint16_t index, Type value)     \
    {                                                                                                  \
        Run(*this, [&](BusDevice* d) { return Bus_##method(d, busnumber, busaddress, index, value); }); \
    }
// A separate macro because the flat functions take index between the address and the value.
#define VEK_SENSOR_GET_AT(method, Type)                                                                          \
    Type CVekBus_Sensor::method(uint8_t busnumber, uint8_t busaddress, uint16_t index)                          \
    {                                                                                                            \
        return Get<Type>(*this,                                                                                  \
                         [&](BusDevice* d, Type* v) { return Bus_##method(d, busnumber, busaddress, index, v); }); \
    }

// Type must equal the flat function's value type. A mismatch in a GET row fails to compile because
// the pointer types differ, but in a SET row the value is converted silently and may be cut off.
// Methods with several values, no value or a differently named flat function do not fit and are
// written out below.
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
VEK_SENSOR_GET(Get4ADC, BusI32x4)
VEK_SENSOR_GET(Get4DAC, BusU16x4)
VEK_SENSOR_SET(Set4ADCMode, RudizIvedAdcModeEnum)
VEK_SENSOR_GET(Get4ADCMode, RudizIvedAdcModeEnum)
VEK_SENSOR_GET(Get4ADCAverage, BusI32x4)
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

void CVekBus_Sensor::GetPressure(uint8_t busnumber, uint8_t busaddress, int32_t* buffer, uint32_t count,
                                 uint32_t* received)
{
    // An overload of the single-channel GetPressure generated above. Its flat function is called
    // Bus_GetPressures, which the macros could not reach by name pasting.
    Run(*this, [&](BusDevice* d) { return Bus_GetPressures(d, busnumber, busaddress, buffer, count, received); });
}

void CVekBus_Sensor::SetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetPressureOffset(d, busnumber, busaddress, index); });
}

// Without an index this returns the whole group as uint16_t values; the generated overload with an
// index returns one int32_t. Adding or dropping the argument therefore changes the result type
// too.
BusU16x4 CVekBus_Sensor::GetPressureOffset(uint8_t busnumber, uint8_t busaddress)
{
    return Get<BusU16x4>(*this,
                         [&](BusDevice* d, BusU16x4* v) { return Bus_GetPressureOffsets(d, busnumber, busaddress, v); });
}

void CVekBus_Sensor::SetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed,
                                 int32_t position)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetMovePump(d, busnumber, busaddress, index, speed, position); });
}

void CVekBus_Sensor::GetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t& speed,
                                 int32_t& position)
{
    // The references give non-null addresses, so the null check in the flat function does not come
    // into play. On failure both variables keep their old values, and the status is the one sign
    // that they are stale.
    Run(*this, [&](BusDevice* d) { return Bus_GetMovePump(d, busnumber, busaddress, index, &speed, &position); });
}

void CVekBus_Sensor::SetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t maxSpeedWait,
                                           uint16_t maxSignChange)
{
    Run(*this, [&](BusDevice* d) {
        return Bus_SetRegulationTimeouts(d, busnumber, busaddress, maxSpeedWait, maxSignChange);
    });
}

void CVekBus_Sensor::GetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t& maxSpeedWait,
                                           uint16_t& maxSignChange)
{
    // As with GetMovePump, the caller's variables change together on success and stay untouched on
    // failure.
    Run(*this, [&](BusDevice* d) {
        return Bus_GetRegulationTimeouts(d, busnumber, busaddress, &maxSpeedWait, &maxSignChange);
    });
}

void CVekBus_Sensor::Set4DAC(uint8_t busnumber, uint8_t busaddress, const BusU16x4& values)
{
    Run(*this, [&](BusDevice* d) { return Bus_Set4DAC(d, busnumber, busaddress, values); });
}

// Cannot be a macro row: the comma in std::array<uint16_t, 2> would be taken as a separator
// between macro arguments. The alias serves to keep the lambda readable.
std::array<uint16_t, 2> CVekBus_Sensor::Get2AnalogInput(uint8_t busnumber, uint8_t busaddress)
{
    using Pair = std::array<uint16_t, 2>;
    return Get<Pair>(*this, [&](BusDevice* d, Pair* v) { return Bus_Get2AnalogInput(d, busnumber, busaddress, v); });
}

// Makes a single request, and a board that is not ready yet is reported as an error status.
void CVekBus_Sensor::GetADCs(uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, uint32_t count,
                             uint32_t* received)
{
    Run(*this, [&](BusDevice* d) { return Bus_GetADCs(d, busnumber, busaddress, buffer, count, received); });
}

// May block for many requests and pauses, as it waits out the not-ready answers that GetADCs
// passes on. The count is signed here and unsigned in GetADCs.
void CVekBus_Sensor::GetADCsLoop(uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, int32_t count,
                                 uint32_t* received)
{
    Run(*this, [&](BusDevice* d) { return Bus_GetADCsLoop(d, busnumber, busaddress, buffer, count, received); });
}

void CVekBus_Sensor::GetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t& state, int32_t& reason)
{
    // Two results, so they come back through references instead of a return value. Both are left
    // alone when the read fails.
    Run(*this, [&](BusDevice* d) { return Bus_GetPiezoState(d, busnumber, busaddress, &state, &reason); });
}

void CVekBus_Sensor::SetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index, const uint16_t* values,
                             uint32_t count)
{
    // The values are read during the call to build the request, so count must not exceed the
    // length of the caller's array; nothing here can check that.
    Run(*this, [&](BusDevice* d) { return Bus_SetDACs(d, busnumber, busaddress, index, values, count); });
}

BusU16x4 CVekBus_Sensor::GetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index)
{
    return Get<BusU16x4>(*this,
                         [&](BusDevice* d, BusU16x4* v) { return Bus_GetDACs(d, busnumber, busaddress, index, v); });
}

// Returns when the start request has been dealt with. How the sync is going has to be asked
// separately with GetSyncState.
void CVekBus_Sensor::StartSync(uint8_t busnumber, uint8_t busaddress)
{
    Run(*this, [&](BusDevice* d) { return Bus_StartSync(d, busnumber, busaddress); });
}
