// The incubation extension of the ZOM robot: a temperature regulator and a
// valve program per channel, as two function objects of the robot
// (CZarvo_ZOMTemp_Function, CZarvo_ZOMProgram_Function). Both use the robot
// command request 0x67 with wValue 0x1400 + channel and wIndex the
// register, 4 bytes little-endian, on the parent's handle:
//   0 RegulatorOnOff, 1 SollTemp (target temperature), 2 PCoeff, 3 ICoeff,
//   4 MaxPower (int32, the temperature function);
//   5 Valve1, 6 Valve2 (uint32), 7 Length (int32), 8 the program State (IN)
//   and its start (OUT, the value 0), channel 0 (the program function).
//
// Failures: every operation records its status through the parent device
// (SetStatusAndThrow: a CUsbException when its exceptions are enabled);
// getters answer 0 on failure; a short answer is 0xE0100900.
//
// Contract: as CVekUsbFunction's.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"

inline constexpr uint16_t kZOMRegisters = 0x1400;

// name, register, type.
#define VEK_ZOM_TEMP_REGISTERS(X)   \
    X(RegulatorOnOff, 0, int32_t)   \
    X(SollTemp, 1, int32_t)         \
    X(PCoeff, 2, int32_t)           \
    X(ICoeff, 3, int32_t)           \
    X(MaxPower, 4, int32_t)

#define VEK_ZOM_PROGRAM_REGISTERS(X) \
    X(Valve1, 5, uint32_t)           \
    X(Valve2, 6, uint32_t)           \
    X(Length, 7, int32_t)

inline constexpr uint16_t kZOMStateRegister = 8;

class CZarvo_ZOMTemp_Function : public CVekUsbFunction {
public:
    explicit CZarvo_ZOMTemp_Function(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CZarvo_ZOMTemp_Function() override;

#define VEK_ZOM_METHODS(name, reg, Type) \
    Type Get##name(uint8_t channel);     \
    void Set##name(uint8_t channel, Type value);
    VEK_ZOM_TEMP_REGISTERS(VEK_ZOM_METHODS)
#undef VEK_ZOM_METHODS
};

class CZarvo_ZOMProgram_Function : public CVekUsbFunction {
public:
    explicit CZarvo_ZOMProgram_Function(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CZarvo_ZOMProgram_Function() override;

#define VEK_ZOM_METHODS(name, reg, Type) \
    Type Get##name(uint8_t channel);     \
    void Set##name(uint8_t channel, Type value);
    VEK_ZOM_PROGRAM_REGISTERS(VEK_ZOM_METHODS)
#undef VEK_ZOM_METHODS

    // IN register 8, channel 0.
    int32_t GetState();
    // OUT register 8, channel 0, the value 0.
    void Start();
};
