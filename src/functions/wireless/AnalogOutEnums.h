// The output ranges of an amplifier's analog-output DAC, as the devices
// number them (the value travels as a u32): the wireless systems' DAC range
// and the signal collector unit's analog output use the same numbers.
//
// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include <cstdint>

// The members with their values, for the native enumeration and its object
// API twin alike.
#define VEK_ANALOG_OUT_DAC_RANGES(X) \
    X(PlusMinus2Comma5Volts, 0)      \
    X(PlusMinus5Volts, 1)            \
    X(PlusMinus10Volts, 2)

#define VEK_ANALOG_OUT_DAC_RANGE_MEMBER(name, value) name = value,

// +-2.5 V, +-5 V, +-10 V.
enum class AnalogOut_DAC_Range_Enum : int32_t { VEK_ANALOG_OUT_DAC_RANGES(VEK_ANALOG_OUT_DAC_RANGE_MEMBER) };
