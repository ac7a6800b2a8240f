// Building blocks of the bus classes' flat functions: one typed value per
// message in either form, exact-length byte reads, array reads that count
// whole values, indexed commands checked before they are narrowed to the
// 13-bit command field, and the common method shape of the bus classes.
//
// Values travel little-endian in sizeof(T) bytes (T an integer or an
// enumeration of 1, 2 or 4 bytes). A getter writes its output only when the
// whole value arrived; a short answer is 0xE0100900. Range failures are
// 0xA010000D with nothing sent (Bus.h gives the checks).
//
// Contract: no state; any thread; each call blocks for one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/Status.h"
#include "core/device/VekUsbFunction.h"
#include "robotics/bus/Bus.h"

namespace vek::bus {

// index * 256 + code, the indexed commands of the sensor board; refused when
// the sum leaves the 13-bit field (index 32 and above).
inline uint32_t IndexedCommand(uint32_t index, uint32_t code, uint16_t* command)
{
    const uint64_t sum = uint64_t(index) * 256u + code;
    if (const uint32_t status = CheckLongCommand(sum))
        return status;
    *command = uint16_t(sum);
    return 0;
}

// base + index, refused past the last command of its run (last) and past the
// 13-bit field; a negative index is refused too.
inline uint32_t OffsetCommand(int64_t index, uint32_t base, uint32_t last, uint16_t* command)
{
    if (index < 0 || uint64_t(base) + uint64_t(index) > last || CheckLongCommand(uint64_t(base) + uint64_t(index)))
        return Status_ParameterOutOfRange;
    *command = uint16_t(base + index);
    return 0;
}

// Reads exactly length bytes (a short answer is 0xE0100900).
uint32_t ReadLongExact(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, void* data, uint32_t length);

// Reads count values of size bytes each; received = whole values that
// arrived. Count 0 sends nothing. A count beyond one control transfer is
// 0xE0100300, unsent.
uint32_t ReadLongArray(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, void* buffer, uint32_t count, uint32_t size, uint32_t* received);

template <class T>
using WireOf = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;

template <class T>
void PutValue(uint8_t* p, T value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    const auto wire = static_cast<std::make_unsigned_t<WireOf<T>>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = uint8_t(uint32_t(wire) >> (8 * i));
}

template <class T>
T TakeValue(const uint8_t* p)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    uint32_t wire = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        wire |= uint32_t(p[i]) << (8 * i);
    return static_cast<T>(static_cast<std::make_unsigned_t<WireOf<T>>>(wire));
}

template <class T>
uint32_t ReadLongValue(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, T* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[sizeof(T)] = {};
    const uint32_t status = ReadLongExact(device, group, command, busnumber, busaddress, axis, bytes, sizeof(T));
    if (status == 0)
        *value = TakeValue<T>(bytes);
    return status;
}

template <class T>
uint32_t WriteLongValue(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                        uint8_t axis, T value)
{
    uint8_t bytes[sizeof(T)];
    PutValue(bytes, value);
    return Bus_LongWrite(device, group, command, busnumber, busaddress, axis, bytes, sizeof(T));
}

template <class T>
uint32_t ReadShortValue(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                        T* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[sizeof(T)] = {};
    const uint32_t status = Bus_ShortRead(device, command, busnumber, busaddress, axis, bytes, sizeof(T));
    if (status == 0)
        *value = TakeValue<T>(bytes);
    return status;
}

template <class T>
uint32_t WriteShortValue(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                         T value)
{
    uint8_t bytes[sizeof(T)];
    PutValue(bytes, value);
    return Bus_ShortWrite(device, command, busnumber, busaddress, axis, bytes, sizeof(T));
}

// ---- the method shape of the bus classes ----
// One flat function on the parent's handle, its status recorded through the
// parent (CUsbException when exceptions are enabled there).
template <class Flat>
void Run(CVekUsbFunction& function, Flat&& flat)
{
    function.SetStatusAndThrow(flat(function.GetDeviceHandle()));
}

// The same for a getter: the value read, 0 when the command failed.
template <class T, class Flat>
T Get(CVekUsbFunction& function, Flat&& flat)
{
    T value{};
    function.SetStatusAndThrow(flat(function.GetDeviceHandle(), &value));
    return value;
}

}  // namespace vek::bus
