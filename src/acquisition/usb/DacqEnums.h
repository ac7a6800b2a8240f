// The acquisition enumerations, each written once as a list: the native
// enumerations here and the object API's (api/acquisition/DacqEnumsNet.h,
// DigitalSourceNet.h) are both made from these lists, so their members and
// values are the same by construction. A list is a macro that calls X(name,
// value) for every member (X(name, value, bits) for a digital source: the
// source's first value and its bit count; the last member only ends the
// table, 0 bits).
//
// Contract: plain values and constant tables; any thread, never fails.
#pragma once

#include <cstdint>

// Low byte: bytes of a sample in the frame; 0x100: signed. The 64-bit sizes
// are refused by the acquisition context.
#define VEK_SAMPLE_SIZES(X)          \
    X(SampleSize16Unsigned, 2)      \
    X(SampleSize16Signed, 258)      \
    X(SampleSize24Unsigned, 3)      \
    X(SampleSize24Signed, 259)      \
    X(SampleSize32Unsigned, 4)      \
    X(SampleSize32Signed, 260)      \
    X(SampleSize64Unsigned, 8)      \
    X(SampleSize64Signed, 264)

// The values are byte counts, 2 for 16 bits and 4 for 32. Unlike the sample sizes above, they
// carry no sign flag.
#define VEK_SAMPLE_DST_SIZES(X) \
    X(SampleDstSize16, 2)       \
    X(SampleDstSize32, 4)

// Values run from 0 without a gap, so a zero-initialised variable means OneHandleOneQueue.
#define VEK_CHANNEL_BLOCK_TYPES(X) \
    X(OneHandleOneQueue, 0)        \
    X(OneHandleMultipleQueues, 1)  \
    X(MultipleHandlesOneQueues, 2)

// Adding 8 to an unsigned mode gives the signed one: 2 becomes 10 for 24 bits, 3 becomes 11 for 32
// bits. The low part is a code and not a byte count, so these values cannot stand in for sample
// sizes: 3 means 32 bits here but 24 bits there.
#define VEK_DATA_MODES(X)  \
    X(Unsigned_16bit, 0)   \
    X(Unsigned_24bit, 2)   \
    X(Unsigned_32bit, 3)   \
    X(Signed_16bit, 8)     \
    X(Signed_24bit, 10)    \
    X(Signed_32bit, 11)

// Unknown is 0, so a unit that was zero-initialised and never filled in does not pass for a real
// one.
#define VEK_ANALOG_UNITS(X) \
    X(Unknown, 0)           \
    X(Volt, 1)              \
    X(Ampere, 2)            \
    X(Kelvin, 3)

// Numbering starts at 1, so a zero-initialised value matches no group type.
#define VEK_DACQ_MEA_GROUP_TYPES(X) \
    X(AnalogGroup, 1)               \
    X(DigitalGroup, 2)              \
    X(FrameContextGroup, 3)

// The ml prefix is part of the names because the enumeration made from this list is unscoped,
// which puts its members directly into the global namespace.
#define VEK_MEA_LAYOUTS(X) \
    X(mlUnknown, 0)        \
    X(mlMEA60, 1)

// Vendor request x 65536 + wValue of the routing request.
#define VEK_DIGITAL_TARGETS(X)                   \
    X(Digout, 0x2E0018)                          \
    X(Digstream, 0x2E0019)                       \
    X(DacqTrigger, 0x2E001F)                     \
    X(PvgTrigger, 0x2900A6)                      \
    X(PvgListModeTrigger, 0x2900E1)              \
    X(DigOutStimulatorStartTrigger, 0x2E0080)    \
    X(DigOutStimulatorStopTrigger, 0x2E0081)     \
    X(DigStreamToReceiver, 0x2E0084)

// Adapters are numbered from 0 to 18 without a gap, while the two members that name no adapter sit
// far above at 9998 and 9999. A range check against the last adapter therefore has to treat those
// two separately, and an array indexed by the value would need 10000 slots.
#define VEK_ADAPTER_TYPES(X)     \
    X(None, 0)                   \
    X(MEA60, 1)                  \
    X(MEA2x60, 2)                \
    X(MEA120, 3)                 \
    X(MEA32, 4)                  \
    X(MEA2x32, 5)                \
    X(Multiwell96, 6)            \
    X(WirelessTestAdapter, 7)    \
    X(MEA252, 8)                 \
    X(MEA_2_252_2, 9)            \
    X(MEA_2_252_2_6Well, 10)     \
    X(MEA_2_252_2_9Well, 11)     \
    X(MEA_2_252_2_Test, 12)      \
    X(YZEL_5, 13)                \
    X(YZEL_15, 14)               \
    X(YZEL_31, 15)               \
    X(YZEL_63, 16)               \
    X(YZEL_127, 17)              \
    X(YZEL_Reserved, 18)         \
    X(Unknown, 9998)             \
    X(NotApplicable, 9999)

// ---- digital sources, one list per amplifier family ----

#define VEK_KESTAN_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x20, 32) \
    X(Feedback, 0x40, 32) \
    X(AuxIn, 0x60, 2) \
    X(Zero, 0x62, 1) \
    X(One, 0x63, 1) \
    X(HS1Trigger1Status, 0x64, 2) \
    X(HS1Trigger2Status, 0x66, 2) \
    X(HS1Trigger3Status, 0x68, 2) \
    X(HS1Trigger4Status, 0x6A, 2) \
    X(HS1Trigger5Status, 0x6C, 2) \
    X(HS1Trigger6Status, 0x6E, 2) \
    X(HS1Sideband1, 0x70, 16) \
    X(HS1Sideband2, 0x80, 16) \
    X(HS1Sideband3, 0x90, 16) \
    X(HS1Sideband4, 0xA0, 16) \
    X(HS1Sideband5, 0xB0, 16) \
    X(HS1Sideband6, 0xC0, 16) \
    X(HS2Trigger1Status, 0xD0, 2) \
    X(HS2Trigger2Status, 0xD2, 2) \
    X(HS2Trigger3Status, 0xD4, 2) \
    X(HS2Trigger4Status, 0xD6, 2) \
    X(HS2Trigger5Status, 0xD8, 2) \
    X(HS2Trigger6Status, 0xDA, 2) \
    X(HS2Sideband1, 0xDC, 16) \
    X(HS2Sideband2, 0xEC, 16) \
    X(HS2Sideband3, 0xFC, 16) \
    X(HS2Sideband4, 0x10C, 16) \
    X(HS2Sideband5, 0x11C, 16) \
    X(HS2Sideband6, 0x12C, 16) \
    X(PulseGenerator, 0x13C, 2) \
    X(DigitalOutStimulator, 0x140, 16) \
    X(DigitalData, 0x150, 32) \
    X(DeviceRunStatus, 0x170, 4) \
    X(LastPosition, 0x174, 0)

// Each member has the same position and width as in the Kestan list; triggers and sidebands 3 to 6
// of both headstages are left out. That leaves holes: HS1Trigger2Status covers 0x66 and 0x67, and
// the next source starts at 0x70, so 0x68 to 0x6F belong to no source.
#define VEK_MULTIWELL_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x20, 32) \
    X(Feedback, 0x40, 32) \
    X(AuxIn, 0x60, 2) \
    X(Zero, 0x62, 1) \
    X(One, 0x63, 1) \
    X(HS1Trigger1Status, 0x64, 2) \
    X(HS1Trigger2Status, 0x66, 2) \
    X(HS1Sideband1, 0x70, 16) \
    X(HS1Sideband2, 0x80, 16) \
    X(HS2Trigger1Status, 0xD0, 2) \
    X(HS2Trigger2Status, 0xD2, 2) \
    X(HS2Sideband1, 0xDC, 16) \
    X(HS2Sideband2, 0xEC, 16) \
    X(PulseGenerator, 0x13C, 2) \
    X(DigitalOutStimulator, 0x140, 16) \
    X(DigitalData, 0x150, 32) \
    X(DeviceRunStatus, 0x170, 4) \
    X(LastPosition, 0x174, 0)

// Also at Kestan positions, but with one headstage of three triggers and three sidebands.
// HS1Sideband3 ends at 0x9F and PulseGenerator starts at 0x13C, so the values between them are
// unused.
#define VEK_TREVOLAN_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x20, 32) \
    X(Feedback, 0x40, 32) \
    X(AuxIn, 0x60, 2) \
    X(Zero, 0x62, 1) \
    X(One, 0x63, 1) \
    X(HS1Trigger1Status, 0x64, 2) \
    X(HS1Trigger2Status, 0x66, 2) \
    X(HS1Trigger3Status, 0x68, 2) \
    X(HS1Sideband1, 0x70, 16) \
    X(HS1Sideband2, 0x80, 16) \
    X(HS1Sideband3, 0x90, 16) \
    X(PulseGenerator, 0x13C, 2) \
    X(DigitalOutStimulator, 0x140, 16) \
    X(DigitalData, 0x150, 32) \
    X(DeviceRunStatus, 0x170, 4) \
    X(LastPosition, 0x174, 0)

// Matches the Kestan list up to One at 0x63 and then goes its own way: 0x64 is PulseGenerator here
// but HS1Trigger1Status there. A bare number therefore has a meaning only together with its
// family.
#define VEK_VORLAN_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x20, 32) \
    X(Feedback, 0x40, 32) \
    X(AuxIn, 0x60, 2) \
    X(Zero, 0x62, 1) \
    X(One, 0x63, 1) \
    X(PulseGenerator, 0x64, 8) \
    X(DigDataFromReceiver, 0x80, 64) \
    X(DigitalOutStimulator, 0xC0, 16) \
    X(DigitalData, 0xD0, 32) \
    X(DeviceRunStatus, 0xF0, 2) \
    X(DigStreamFromReceiver, 0x100, 64) \
    X(LastPosition, 0x140, 0)

// Blocks are spread out here, so DigitalPulse starts at 0x100 instead of 0x20. Each KYU2 source
// lies 0x4000 above its KYU1 counterpart: KYU1HS1Sideband1 at 0x4200 pairs with KYU2HS1Sideband1
// at 0x8200. A member added to one half needs its twin at that distance to keep the pattern.
// LastPosition lies well beyond the final source, which ends at 0x8D0F.
#define VEK_KYU_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x100, 32) \
    X(Feedback, 0x200, 32) \
    X(AuxIn, 0x300, 2) \
    X(Zero, 0x302, 1) \
    X(One, 0x303, 1) \
    X(PulseGenerator, 0x308, 8) \
    X(DigitalOutStimulator, 0x310, 16) \
    X(DigitalData, 0x400, 32) \
    X(DeviceRunStatus, 0x500, 8) \
    X(KYU1DigitalData1, 0x3000, 32) \
    X(KYU1DigitalData2, 0x3100, 32) \
    X(KYU1HS1Sideband1TriggerStatus, 0x4000, 2) \
    X(KYU1HS1Sideband2TriggerStatus, 0x4002, 2) \
    X(KYU1HS2Sideband1TriggerStatus, 0x4004, 2) \
    X(KYU1HS2Sideband2TriggerStatus, 0x4006, 2) \
    X(KYU1HS3Sideband1TriggerStatus, 0x4008, 2) \
    X(KYU1HS3Sideband2TriggerStatus, 0x400A, 2) \
    X(KYU1HS4Sideband1TriggerStatus, 0x400C, 2) \
    X(KYU1HS4Sideband2TriggerStatus, 0x400E, 2) \
    X(KYU1LEDStim1TriggerStatus, 0x4010, 2) \
    X(KYU1LEDStim2TriggerStatus, 0x4012, 2) \
    X(KYU1LEDStim3TriggerStatus, 0x4014, 2) \
    X(KYU1LEDStim4TriggerStatus, 0x4016, 2) \
    X(KYU1HS1Sideband1, 0x4200, 16) \
    X(KYU1HS1Sideband2, 0x4300, 16) \
    X(KYU1HS2Sideband1, 0x4400, 16) \
    X(KYU1HS2Sideband2, 0x4500, 16) \
    X(KYU1HS3Sideband1, 0x4600, 16) \
    X(KYU1HS3Sideband2, 0x4700, 16) \
    X(KYU1HS4Sideband1, 0x4800, 16) \
    X(KYU1HS4Sideband2, 0x4900, 16) \
    X(KYU1LEDStim1, 0x4A00, 16) \
    X(KYU1LEDStim2, 0x4B00, 16) \
    X(KYU1LEDStim3, 0x4C00, 16) \
    X(KYU1LEDStim4, 0x4D00, 16) \
    X(KYU2DigitalData1, 0x7000, 32) \
    X(KYU2DigitalData2, 0x7100, 32) \
    X(KYU2HS1Sideband1TriggerStatus, 0x8000, 2) \
    X(KYU2HS1Sideband2TriggerStatus, 0x8002, 2) \
    X(KYU2HS2Sideband1TriggerStatus, 0x8004, 2) \
    X(KYU2HS2Sideband2TriggerStatus, 0x8006, 2) \
    X(KYU2HS3Sideband1TriggerStatus, 0x8008, 2) \
    X(KYU2HS3Sideband2TriggerStatus, 0x800A, 2) \
    X(KYU2HS4Sideband1TriggerStatus, 0x800C, 2) \
    X(KYU2HS4Sideband2TriggerStatus, 0x800E, 2) \
    X(KYU2LEDStim1TriggerStatus, 0x8010, 2) \
    X(KYU2LEDStim2TriggerStatus, 0x8012, 2) \
    X(KYU2LEDStim3TriggerStatus, 0x8014, 2) \
    X(KYU2LEDStim4TriggerStatus, 0x8016, 2) \
    X(KYU2HS1Sideband1, 0x8200, 16) \
    X(KYU2HS1Sideband2, 0x8300, 16) \
    X(KYU2HS2Sideband1, 0x8400, 16) \
    X(KYU2HS2Sideband2, 0x8500, 16) \
    X(KYU2HS3Sideband1, 0x8600, 16) \
    X(KYU2HS3Sideband2, 0x8700, 16) \
    X(KYU2HS4Sideband1, 0x8800, 16) \
    X(KYU2HS4Sideband2, 0x8900, 16) \
    X(KYU2LEDStim1, 0x8A00, 16) \
    X(KYU2LEDStim2, 0x8B00, 16) \
    X(KYU2LEDStim3, 0x8C00, 16) \
    X(KYU2LEDStim4, 0x8D00, 16) \
    X(LastPosition, 0xFF00, 0)

// Sideband n of headstage 1 starts at 0x4200 + 0x100 * (n - 1), so sideband 18 is at 0x5300.
// Triggers 1 to 16 step by 2 from 0x4000 to 0x401E, but trigger 17 jumps to 0x4100 instead of
// 0x4020, so no single formula covers all 18. Headstage 2 repeats the whole pattern 0x4000 higher.
#define VEK_KESTAN_256_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x100, 32) \
    X(Feedback, 0x200, 32) \
    X(AuxIn, 0x300, 2) \
    X(Zero, 0x302, 1) \
    X(One, 0x303, 1) \
    X(DeviceRunStatus, 0x304, 4) \
    X(PulseGenerator, 0x308, 8) \
    X(DigitalOutStimulator, 0x310, 16) \
    X(DigitalData, 0x400, 32) \
    X(HS1Trigger1Status, 0x4000, 2) \
    X(HS1Trigger2Status, 0x4002, 2) \
    X(HS1Trigger3Status, 0x4004, 2) \
    X(HS1Trigger4Status, 0x4006, 2) \
    X(HS1Trigger5Status, 0x4008, 2) \
    X(HS1Trigger6Status, 0x400A, 2) \
    X(HS1Trigger7Status, 0x400C, 2) \
    X(HS1Trigger8Status, 0x400E, 2) \
    X(HS1Trigger9Status, 0x4010, 2) \
    X(HS1Trigger10Status, 0x4012, 2) \
    X(HS1Trigger11Status, 0x4014, 2) \
    X(HS1Trigger12Status, 0x4016, 2) \
    X(HS1Trigger13Status, 0x4018, 2) \
    X(HS1Trigger14Status, 0x401A, 2) \
    X(HS1Trigger15Status, 0x401C, 2) \
    X(HS1Trigger16Status, 0x401E, 2) \
    X(HS1Trigger17Status, 0x4100, 2) \
    X(HS1Trigger18Status, 0x4102, 2) \
    X(HS1Sideband1, 0x4200, 16) \
    X(HS1Sideband2, 0x4300, 16) \
    X(HS1Sideband3, 0x4400, 16) \
    X(HS1Sideband4, 0x4500, 16) \
    X(HS1Sideband5, 0x4600, 16) \
    X(HS1Sideband6, 0x4700, 16) \
    X(HS1Sideband7, 0x4800, 16) \
    X(HS1Sideband8, 0x4900, 16) \
    X(HS1Sideband9, 0x4A00, 16) \
    X(HS1Sideband10, 0x4B00, 16) \
    X(HS1Sideband11, 0x4C00, 16) \
    X(HS1Sideband12, 0x4D00, 16) \
    X(HS1Sideband13, 0x4E00, 16) \
    X(HS1Sideband14, 0x4F00, 16) \
    X(HS1Sideband15, 0x5000, 16) \
    X(HS1Sideband16, 0x5100, 16) \
    X(HS1Sideband17, 0x5200, 16) \
    X(HS1Sideband18, 0x5300, 16) \
    X(HS2Trigger1Status, 0x8000, 2) \
    X(HS2Trigger2Status, 0x8002, 2) \
    X(HS2Trigger3Status, 0x8004, 2) \
    X(HS2Trigger4Status, 0x8006, 2) \
    X(HS2Trigger5Status, 0x8008, 2) \
    X(HS2Trigger6Status, 0x800A, 2) \
    X(HS2Trigger7Status, 0x800C, 2) \
    X(HS2Trigger8Status, 0x800E, 2) \
    X(HS2Trigger9Status, 0x8010, 2) \
    X(HS2Trigger10Status, 0x8012, 2) \
    X(HS2Trigger11Status, 0x8014, 2) \
    X(HS2Trigger12Status, 0x8016, 2) \
    X(HS2Trigger13Status, 0x8018, 2) \
    X(HS2Trigger14Status, 0x801A, 2) \
    X(HS2Trigger15Status, 0x801C, 2) \
    X(HS2Trigger16Status, 0x801E, 2) \
    X(HS2Trigger17Status, 0x8100, 2) \
    X(HS2Trigger18Status, 0x8102, 2) \
    X(HS2Sideband1, 0x8200, 16) \
    X(HS2Sideband2, 0x8300, 16) \
    X(HS2Sideband3, 0x8400, 16) \
    X(HS2Sideband4, 0x8500, 16) \
    X(HS2Sideband5, 0x8600, 16) \
    X(HS2Sideband6, 0x8700, 16) \
    X(HS2Sideband7, 0x8800, 16) \
    X(HS2Sideband8, 0x8900, 16) \
    X(HS2Sideband9, 0x8A00, 16) \
    X(HS2Sideband10, 0x8B00, 16) \
    X(HS2Sideband11, 0x8C00, 16) \
    X(HS2Sideband12, 0x8D00, 16) \
    X(HS2Sideband13, 0x8E00, 16) \
    X(HS2Sideband14, 0x8F00, 16) \
    X(HS2Sideband15, 0x9000, 16) \
    X(HS2Sideband16, 0x9100, 16) \
    X(HS2Sideband17, 0x9200, 16) \
    X(HS2Sideband18, 0x9300, 16) \
    X(LastPosition, 0xFF00, 0)

// The entries up to DigitalData are those of the Kestan_256 list. The headstage data that follows
// is only 4 bits wide, whereas the KYU list has 32-bit sources at the same values, 0x3000 and
// 0x7000.
#define VEK_YZEL_DACQ_DIGITAL_SOURCES(X) \
    X(DigitalInOfOutPort, 0x0, 16) \
    X(DigitalIn, 0x10, 16) \
    X(DigitalPulse, 0x100, 32) \
    X(Feedback, 0x200, 32) \
    X(AuxIn, 0x300, 2) \
    X(Zero, 0x302, 1) \
    X(One, 0x303, 1) \
    X(DeviceRunStatus, 0x304, 4) \
    X(PulseGenerator, 0x308, 8) \
    X(DigitalOutStimulator, 0x310, 16) \
    X(DigitalData, 0x400, 32) \
    X(HS1DigitalData1, 0x3000, 4) \
    X(HS2DigitalData1, 0x7000, 4) \
    X(LastPosition, 0xFF00, 0)

// ---- the native enumerations ----

#define VEK_ENUM_MEMBER(name, value) name = value,
// A separate macro is needed because the source lists call X with three arguments and
// VEK_ENUM_MEMBER takes two. The bit count is dropped here and survives only in the tables below.
#define VEK_SOURCE_MEMBER(name, value, bits) name = value,

// Unscoped, so a value converts to an integer and can be taken apart with masks:
// SampleSize24Signed is 259, or 0x103, whose low byte gives 3 bytes and whose 0x100 bit marks it
// signed.
enum SampleSize : uint32_t { VEK_SAMPLE_SIZES(VEK_ENUM_MEMBER) };
enum SampleDstSize : uint32_t { VEK_SAMPLE_DST_SIZES(VEK_ENUM_MEMBER) };
// The only enumeration here with a signed underlying type; the others use uint32_t.
enum ChannelBlockType : int32_t { VEK_CHANNEL_BLOCK_TYPES(VEK_ENUM_MEMBER) };
enum DataModeEnum : uint32_t { VEK_DATA_MODES(VEK_ENUM_MEMBER) };
// Scoped because Unknown is also a member of AdapterTypeEnum; two unscoped enumerations could not
// both declare it in one namespace.
enum class AnalogUnitEnum : uint32_t { VEK_ANALOG_UNITS(VEK_ENUM_MEMBER) };
enum class DacqMeaGroupTypeEnum : uint32_t { VEK_DACQ_MEA_GROUP_TYPES(VEK_ENUM_MEMBER) };
enum MeaLayoutEnum : uint32_t { VEK_MEA_LAYOUTS(VEK_ENUM_MEMBER) };
// Unscoped: a target is also the request (bits 16-23) and wValue (0-15).
enum DigitalTargetEnum : uint32_t { VEK_DIGITAL_TARGETS(VEK_ENUM_MEMBER) };
// Shares the name Unknown with AnalogUnitEnum but not its value: 9998 here, 0 there. A
// zero-initialised adapter type reads as None.
enum class AdapterTypeEnum : uint32_t { VEK_ADAPTER_TYPES(VEK_ENUM_MEMBER) };

// The source enumerations have to be scoped, since names such as DigitalIn and LastPosition occur
// in each family. LastPosition becomes an ordinary enumerator, though it marks the end of the
// range and selects no source.
enum class KestanDigitalSourceEnum : uint32_t { VEK_KESTAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
enum class MultiwellDigitalSourceEnum : uint32_t { VEK_MULTIWELL_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
enum class TrevolanDigitalSourceEnum : uint32_t { VEK_TREVOLAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
enum class VorlanDigitalSourceEnum : uint32_t { VEK_VORLAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
// Converting to another family's enumeration by number is wrong even for shared names:
// DigitalPulse is 0x100 here and 0x20 in the Kestan family.
enum class KYUDigitalSourceEnum : uint32_t { VEK_KYU_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
enum class Kestan_256DigitalSourceEnum : uint32_t { VEK_KESTAN_256_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
enum class YZEL_DACQDigitalSourceEnum : uint32_t { VEK_YZEL_DACQ_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };

// One row of a digital-source table: {first value, bit count}, ascending;
// the last row only ends the range before it.
struct DigitalSourceRow {
    // Equal to the enumerator's value. The row covers firstValue up to, but not including,
    // firstValue + bitCount, so {0x20, 32} stands for 0x20 to 0x3F.
    uint32_t firstValue;
    // With 0 in the end row its range is empty, so a search that tests this width cannot match
    // LastPosition as a source.
    uint32_t bitCount;
};

// Drops the name and keeps the numbers. The comma after the last row is allowed in an initialiser,
// and the array length follows from the list. Rows come out in list order, so a new member must be
// placed by its value to keep the table ascending.
#define VEK_SOURCE_ROW(name, value, bits) {value, bits},

// Being inline, each table is one object shared by all the sources that include this header. To
// resolve a number, find the row that covers it and subtract the first value: 0x172 falls in
// {0x170, 4}, which is bit 2 of DeviceRunStatus.
inline constexpr DigitalSourceRow kKestanDigitalSourceTable[] = {VEK_KESTAN_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
// Finding the last row that starts at or below a value is not enough here, because of the holes:
// 0x68 lands on {0x66, 2}, whose width shows that it is not covered.
inline constexpr DigitalSourceRow kMultiwellDigitalSourceTable[] = {VEK_MULTIWELL_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
inline constexpr DigitalSourceRow kTrevolanDigitalSourceTable[] = {VEK_TREVOLAN_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
// 0x85 resolves to {0x80, 64}, bit 5 of DigDataFromReceiver; in the Kestan table the same number
// is bit 5 of HS1Sideband2.
inline constexpr DigitalSourceRow kVorlanDigitalSourceTable[] = {VEK_VORLAN_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
// Sidebands start 0x100 apart but are 16 bits wide, so 0x4203 is bit 3 of KYU1HS1Sideband1, while
// 0x4210 to 0x42FF match no row.
inline constexpr DigitalSourceRow kKYUDigitalSourceTable[] = {VEK_KYU_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
inline constexpr DigitalSourceRow kKestan_256DigitalSourceTable[] = {VEK_KESTAN_256_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
// The end row lies at 0xFF00, far above the last real source, which covers 0x7000 to 0x7003, so
// the distance to the next row says nothing about a source's width.
inline constexpr DigitalSourceRow kYZEL_DACQDigitalSourceTable[] = {VEK_YZEL_DACQ_DIGITAL_SOURCES(VEK_SOURCE_ROW)};
