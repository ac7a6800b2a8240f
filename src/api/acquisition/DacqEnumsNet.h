/// @file
/// The enumerations of the acquisition object API: channel-block layouts,
/// sample sizes, data modes, units, group types, layouts, analog sources, DAC
/// ranges, digital targets, digital data-stream bits, adapter types and the
/// channel-group ids of each amplifier family. Each carries the values the
/// device and the acquisition context use, so a value converts both ways with
/// a cast; those with a native counterpart are made from its list.
///
/// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include <cstdint>

#include "acquisition/usb/DacqEnums.h"

namespace Vek::Usb {

// The members and values of the native enumerations (acquisition/usb/
// DacqEnums.h), made from the same lists.

/// How AddBlocksAndChannels lays out the selected channels: one block with
/// one queue of them all, one block with a queue per channel, or a block
/// per channel.
enum class ChannelBlockTypeNet : int32_t { VEK_CHANNEL_BLOCK_TYPES(VEK_ENUM_MEMBER) };

/// Low byte: bytes of a sample in the frame; 0x100: signed. The 64-bit sizes
/// are refused by the acquisition context.
enum class SampleSizeNet : int32_t { VEK_SAMPLE_SIZES(VEK_ENUM_MEMBER) };

/// Bytes of a sample in a queue (2 or 4).
enum class SampleDstSizeNet : int32_t { VEK_SAMPLE_DST_SIZES(VEK_ENUM_MEMBER) };

/// The sample format a unit sends: 16, 24 or 32 bits, unsigned (offset by
/// GetAdcZero) or signed.
enum class DataModeEnumNet : int32_t { VEK_DATA_MODES(VEK_ENUM_MEMBER) };

/// The physical unit of analog values.
enum class AnalogUnitEnumNet : int32_t { VEK_ANALOG_UNITS(VEK_ENUM_MEMBER) };

/// The kind of a channel group: analog channels, digital words, or the
/// frame's context words (trailer, timestamps).
enum class DacqMeaGroupTypeEnumNet : int32_t { VEK_DACQ_MEA_GROUP_TYPES(VEK_ENUM_MEMBER) };

/// The electrode layout of an MEA.
enum class MeaLayoutEnumNet : int32_t { VEK_MEA_LAYOUTS(VEK_ENUM_MEMBER) };

/// Where analog channels come from: headstage 1, headstage 2, the interface
/// inputs.
enum class AnalogSourceEnumNet : int32_t { AnalogSource_HS1 = 0, AnalogSource_HS2 = 1, AnalogSource_IF = 2 };

/// Output ranges of an analog output's DAC: +-2.5 V, +-5 V, +-10 V.
enum class AnalogOut_DAC_Range_EnumNet : int32_t { PlusMinus2Comma5Volts = 0, PlusMinus5Volts = 1, PlusMinus10Volts = 2 };

/// The outputs a digital source can be routed to (SetDigitalSource); each
/// value is the routing request's bRequest x 65536 + wValue.
enum class DigitalTargetEnumNet : int32_t { VEK_DIGITAL_TARGETS(VEK_ENUM_MEMBER) };

/// The digital words a unit puts in its frames (EnableDigitalIn), a bit mask.
enum class DigitalDatastreamEnableEnumNet : int32_t {
    None = 0,
    Mux = 1,
    MuxOtherDevice = 2,
    DigitalInReserverd = 4,
    DigitalIn = 8,
    DigitalOut = 16,
    DigitalOutReserved = 32,
    RegisterLow = 64,
    RegisterHigh = 128,
    FeedbackLow = 256,
    FeedbackHigh = 512,
    Aux = 1024,
    PeriodicPulse = 2048,
    DigOutStim = 4096,
    Hs1Digital = 32768,
    Hs1Trigger = 65536,
    Hs1SidebandLow = 131072,
    Hs1SidebandHigh = 262144,
    Hs2Digital = 8388608,
    Hs2Trigger = 16777216,
    Hs2SidebandLow = 33554432,
    Hs2SidebandHigh = 67108864,
};

/// The electrode adapter of an MEA system (NotApplicable: the device has no
/// adapter information).
enum class AdapterTypeEnumNet : int32_t { VEK_ADAPTER_TYPES(VEK_ENUM_MEMBER) };

// ---- channel-group ids, one enumeration per amplifier family ----
// The wireless family's headstage groups 64-127 run in four blocks of 16
// (Analog/Status, GyroData/AccData, OptoStimCurrent/ReservedA,
// ReservedB/ReservedC), one pair per receiver and headstage, RE1HS1 first.

/// The channel groups of the MEA amplifiers (ids of the group queries and
/// SetupGroupDacqQueue).
enum class DacqGroupChannelEnumNet : int32_t {
    HeadstageElectrodeGroup = 0,
    InterfaceADCGroup = 16,
    DSPDataGroup = 32,
    Headstage1NCBathCurrentGroup = 48,
    Headstage1NCCol2CurrentGroup = 49,
    Headstage1NChipTempGroup = 50,
    PVG1DACSignalGroup = 56,
    SerdonADCModulesGroup = 80,
    IFDigChannelsGroup = 128,
    PVG1SidebandsGroup = 144,
    PVG1TriggerStatusGroup = 145,
    DACQ1DigitalGroup = 160,
    AudioTestChannelGroup = 248,
    PacketFrameContextGroup = 255,
};
/// The channel groups of the 256-channel systems.
enum class Kestan_256DacqGroupChannelEnumNet : int32_t {
    HS1ElectrodeGroup = 0,
    HS2ElectrodeGroup = 8,
    InterfaceADCGroup = 16,
    DSPAnalogGroup = 32,
    PVG1DACSignalGroup = 64,
    PVG2DACSignalGroup = 65,
    IFDigChannelsGroup = 128,
    PVG1TriggerStatusGroup = 144,
    PVG1SidebandsGroup = 145,
    PVG2TriggerStatusGroup = 152,
    PVG2SidebandsGroup = 153,
    DSPDigitalGroup = 160,
    AudioTestChannelGroup = 248,
    PacketFrameContextGroup = 255,
};
/// The channel groups of the signal collector systems.
enum class KYUDacqGroupChannelEnumNet : int32_t {
    KYU1ElectrodeGroupHS1 = 0,
    KYU1ElectrodeGroupHS2 = 1,
    KYU1ElectrodeGroupHS3 = 2,
    KYU1ElectrodeGroupHS4 = 3,
    KYU2ElectrodeGroupHS1 = 8,
    KYU2ElectrodeGroupHS2 = 9,
    KYU2ElectrodeGroupHS3 = 10,
    KYU2ElectrodeGroupHS4 = 11,
    InterfaceADCGroup = 16,
    DSPAnalogGroup = 32,
    PVG1DACSignalGroup = 64,
    PVG2DACSignalGroup = 65,
    IFDigChannelsGroup = 128,
    PVG1TriggerStatusGroup = 144,
    PVG1SidebandsGroup = 145,
    PVG2TriggerStatusGroup = 152,
    PVG2SidebandsGroup = 153,
    DSPDigitalGroup = 160,
    AudioTestChannelGroup = 248,
    PacketFrameContextGroup = 255,
};
/// The channel groups of the Lendra systems.
enum class Lendra_DacqGroupChannelEnumNet : int32_t {
    ElectrodeGroup = 0,
    PVG1DACSignalGroup = 64,
    PacketFrameContextGroup = 255,
};
/// The channel groups of the wireless systems (see the note above).
enum class VorlanDacqGroupChannelEnumNet : int32_t {
    InterfaceADCGroup = 16,
    DSPDataGroup = 32,
    WirelessHeadStageAnalogRE1HS1 = 64,
    WirelessHeadStageStatusRE1HS1 = 65,
    WirelessHeadStageAnalogRE1HS2 = 66,
    WirelessHeadStageStatusRE1HS2 = 67,
    WirelessHeadStageAnalogRE1HS3 = 68,
    WirelessHeadStageStatusRE1HS3 = 69,
    WirelessHeadStageAnalogRE1HS4 = 70,
    WirelessHeadStageStatusRE1HS4 = 71,
    WirelessHeadStageAnalogRE2HS1 = 72,
    WirelessHeadStageStatusRE2HS1 = 73,
    WirelessHeadStageAnalogRE2HS2 = 74,
    WirelessHeadStageStatusRE2HS2 = 75,
    WirelessHeadStageAnalogRE2HS3 = 76,
    WirelessHeadStageStatusRE2HS3 = 77,
    WirelessHeadStageAnalogRE2HS4 = 78,
    WirelessHeadStageStatusRE2HS4 = 79,
    WirelessHeadStageGyroDataRE1HS1 = 80,
    WirelessHeadStageAccDataRE1HS1 = 81,
    WirelessHeadStageGyroDataRE1HS2 = 82,
    WirelessHeadStageAccDataRE1HS2 = 83,
    WirelessHeadStageGyroDataRE1HS3 = 84,
    WirelessHeadStageAccDataRE1HS3 = 85,
    WirelessHeadStageGyroDataRE1HS4 = 86,
    WirelessHeadStageAccDataRE1HS4 = 87,
    WirelessHeadStageGyroDataRE2HS1 = 88,
    WirelessHeadStageAccDataRE2HS1 = 89,
    WirelessHeadStageGyroDataRE2HS2 = 90,
    WirelessHeadStageAccDataRE2HS2 = 91,
    WirelessHeadStageGyroDataRE2HS3 = 92,
    WirelessHeadStageAccDataRE2HS3 = 93,
    WirelessHeadStageGyroDataRE2HS4 = 94,
    WirelessHeadStageAccDataRE2HS4 = 95,
    WirelessHeadStageOptoStimCurrentRE1HS1 = 96,
    WirelessHeadStageReservedARE1HS1 = 97,
    WirelessHeadStageOptoStimCurrentRE1HS2 = 98,
    WirelessHeadStageReservedARE1HS2 = 99,
    WirelessHeadStageOptoStimCurrentRE1HS3 = 100,
    WirelessHeadStageReservedARE1HS3 = 101,
    WirelessHeadStageOptoStimCurrentRE1HS4 = 102,
    WirelessHeadStageReservedARE1HS4 = 103,
    WirelessHeadStageOptoStimCurrentRE2HS1 = 104,
    WirelessHeadStageReservedARE2HS1 = 105,
    WirelessHeadStageOptoStimCurrentRE2HS2 = 106,
    WirelessHeadStageReservedARE2HS2 = 107,
    WirelessHeadStageOptoStimCurrentRE2HS3 = 108,
    WirelessHeadStageReservedARE2HS3 = 109,
    WirelessHeadStageOptoStimCurrentRE2HS4 = 110,
    WirelessHeadStageReservedARE2HS4 = 111,
    WirelessHeadStageReservedBRE1HS1 = 112,
    WirelessHeadStageReservedCRE1HS1 = 113,
    WirelessHeadStageReservedBRE1HS2 = 114,
    WirelessHeadStageReservedCRE1HS2 = 115,
    WirelessHeadStageReservedBRE1HS3 = 116,
    WirelessHeadStageReservedCRE1HS3 = 117,
    WirelessHeadStageReservedBRE1HS4 = 118,
    WirelessHeadStageReservedCRE1HS4 = 119,
    WirelessHeadStageReservedBRE2HS1 = 120,
    WirelessHeadStageReservedCRE2HS1 = 121,
    WirelessHeadStageReservedBRE2HS2 = 122,
    WirelessHeadStageReservedCRE2HS2 = 123,
    WirelessHeadStageReservedBRE2HS3 = 124,
    WirelessHeadStageReservedCRE2HS3 = 125,
    WirelessHeadStageReservedBRE2HS4 = 126,
    WirelessHeadStageReservedCRE2HS4 = 127,
    IFDigChannelsGroup = 128,
    AudioTestChannelGroup = 248,
    PacketFrameContextGroup = 255,
};

}  // namespace Vek::Usb
