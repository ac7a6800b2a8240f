/*
 * Turns the register lists of the header into getter and setter pairs for two function objects, so
 * that each access becomes one typed control transfer on the parent's handle. The channel selects
 * wValue through ChannelValue and the register number travels as wIndex. GetState and Start are
 * written by hand because they take no channel and share one register.
 */
#include "robotics/extensions/ZOMFunctions.h"

#include "robotics/UnitRequest.h"
#include "robotics/motion/ZarvoDevice.h"

namespace {

// Channel 3 gives 0x1403; the largest channel, 255, gives 0x14FF, so the cast back to 16 bits
// loses nothing.
uint16_t ChannelValue(uint8_t channel) { return static_cast<uint16_t>(kZOMRegisters + channel); }

}  // namespace

// Expands to one getter and one setter for a register. The getter starts from 0, which is what the
// caller receives when a read fails and exceptions are disabled, so a 0 has to be told from a real
// reading by the recorded status.
#define VEK_ZOM_DEFINE(Class, name, reg, Type)                                                                    \
    Type Class::Get##name(uint8_t channel)                                                                        \
    {                                                                                                             \
        Type value = 0;                                                                                           \
        SetStatusAndThrow(vek::robotics::ReadValue<Type>(GetDeviceHandle(), kZarvoRequest, ChannelValue(channel), \
                                                         reg, &value));                                           \
        return value;                                                                                             \
    }                                                                                                             \
    void Class::Set##name(uint8_t channel, Type value)                                                            \
    {                                                                                                             \
        SetStatusAndThrow(vek::robotics::SendValue<Type>(GetDeviceHandle(), kZarvoRequest, ChannelValue(channel), \
                                                         reg, value));                                            \
    }

// The lists hand over name, register and type only, so these adapters supply the class that owns
// the methods.
#define VEK_ZOM_TEMP_DEFINE(name, reg, Type) VEK_ZOM_DEFINE(CZarvo_ZOMTemp_Function, name, reg, Type)
#define VEK_ZOM_PROGRAM_DEFINE(name, reg, Type) VEK_ZOM_DEFINE(CZarvo_ZOMProgram_Function, name, reg, Type)
// The class declarations expand the same lists, so a new row there yields both declaration and
// definition with matching types.
VEK_ZOM_TEMP_REGISTERS(VEK_ZOM_TEMP_DEFINE)
VEK_ZOM_PROGRAM_REGISTERS(VEK_ZOM_PROGRAM_DEFINE)
#undef VEK_ZOM_TEMP_DEFINE
#undef VEK_ZOM_PROGRAM_DEFINE
#undef VEK_ZOM_DEFINE

CZarvo_ZOMTemp_Function::~CZarvo_ZOMTemp_Function() = default;
CZarvo_ZOMProgram_Function::~CZarvo_ZOMProgram_Function() = default;

int32_t CZarvo_ZOMProgram_Function::GetState()
{
    int32_t value = 0;
    // ChannelValue(0) is 0x1400, the same address that Start writes; only the transfer direction
    // separates reading the state from starting.
    SetStatusAndThrow(
        vek::robotics::ReadValue<int32_t>(GetDeviceHandle(), kZarvoRequest, ChannelValue(0), kZOMStateRegister, &value));
    return value;
}

void CZarvo_ZOMProgram_Function::Start()
{
    // The write itself is the command, with 0 as its four-byte payload.
    SetStatusAndThrow(
        vek::robotics::SendValue<int32_t>(GetDeviceHandle(), kZarvoRequest, ChannelValue(0), kZOMStateRegister, 0));
}
