// The enumerations of the stimulation object API, each with the members and
// values of its native twin (stimulation/transport/StimGenTypes.h), so a
// value converts both ways with a cast; and GuidNet, the 16-byte identifier
// of a downloaded stimulus program.
//
// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include <array>
#include <cstdint>

#include "stimulation/transport/StimGenTypes.h"

namespace Vek::Usb {

/// The identifier stored with a downloaded program, byte for byte.
using GuidNet = std::array<uint8_t, 16>;

/// What the digital outputs of a stimulus generator show.
enum class TavricDigoutModeEnumNet : int32_t {
    // Taking the number from the native enumerator keeps both types equal after a native
    // renumbering, once this header is recompiled, and a removed native member stops the build. A
    // member added natively does not appear here by itself: a cast still carries its number
    // across, but without a name. The leading :: starts the lookup in the global namespace, where
    // the native types live.
    Monitor = static_cast<int32_t>(::TavricDigoutModeEnum::Monitor),
    Manual = static_cast<int32_t>(::TavricDigoutModeEnum::Manual),
    // Sync outputs count from 1, so a caller with a zero-based index n needs the member numbered n
    // + 1: index 0 is SYNCOUT1 and index 7 is SYNCOUT8.
    SYNCOUT1 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT1),
    SYNCOUT2 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT2),
    SYNCOUT3 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT3),
    SYNCOUT4 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT4),
    SYNCOUT5 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT5),
    SYNCOUT6 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT6),
    SYNCOUT7 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT7),
    SYNCOUT8 = static_cast<int32_t>(::TavricDigoutModeEnum::SYNCOUT8),
};

/// The gain of the filter amplifier.
enum class DunvarFilterAmpAmplificationEnumNet : int32_t {
    // The gain factor stands in the member's name only. The number behind it is the native setting
    // code, so scaling a signal needs a mapping from member to factor; casting Gain500 to an
    // integer is not promised to give 500.
    Gain1000 = static_cast<int32_t>(::DunvarFilterAmpAmplificationEnum::Gain1000),
    Gain500 = static_cast<int32_t>(::DunvarFilterAmpAmplificationEnum::Gain500),
    Gain200 = static_cast<int32_t>(::DunvarFilterAmpAmplificationEnum::Gain200),
    // The members run from the highest gain to the lowest, and their numbers come from elsewhere,
    // so comparing two values with < does not tell which gain is larger.
    Gain100 = static_cast<int32_t>(::DunvarFilterAmpAmplificationEnum::Gain100),
};

/// How a stimulation electrode is switched.
enum class ElectrodeModeEnumNet : int32_t {
    // The em prefix is carried over from the native members, so a search for either name finds
    // both sides of the conversion.
    emAutomatic = static_cast<int32_t>(::ElectrodeModeEnum::emAutomatic),
    emManual = static_cast<int32_t>(::ElectrodeModeEnum::emManual),
};

/// Which stimulator drives an electrode.
enum class ElectrodeDacMuxEnumNet : int32_t {
    // Ground names no stimulator, so code that turns this value into a stimulator index has to
    // handle it before the three numbered members.
    Ground = static_cast<int32_t>(::ElectrodeDacMuxEnum::Ground),
    Pvg1 = static_cast<int32_t>(::ElectrodeDacMuxEnum::Pvg1),
    Pvg2 = static_cast<int32_t>(::ElectrodeDacMuxEnum::Pvg2),
    Pvg3 = static_cast<int32_t>(::ElectrodeDacMuxEnum::Pvg3),
};

/// What starts a trigger or a list-mode electrode group.
enum class TriggerSourceEnumNet : int32_t {
    // tsNone is the choice without a source. It stands apart from the numbered families below, so
    // a loop over inputs should not start from it.
    tsNone = static_cast<int32_t>(::TriggerSourceEnum::tsNone),
    // Digital inputs count from 1 to 32. Bit 0 of a zero-based input mask therefore pairs with
    // tsDigitalIn1 and bit 31 with tsDigitalIn32. Computing a member as tsDigitalIn1 plus an
    // offset relies on the native numbers being consecutive, which this header does not establish.
    tsDigitalIn1 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn1),
    tsDigitalIn2 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn2),
    tsDigitalIn3 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn3),
    tsDigitalIn4 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn4),
    tsDigitalIn5 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn5),
    tsDigitalIn6 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn6),
    tsDigitalIn7 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn7),
    tsDigitalIn8 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn8),
    tsDigitalIn9 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn9),
    tsDigitalIn10 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn10),
    tsDigitalIn11 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn11),
    tsDigitalIn12 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn12),
    tsDigitalIn13 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn13),
    tsDigitalIn14 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn14),
    tsDigitalIn15 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn15),
    tsDigitalIn16 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn16),
    tsDigitalIn17 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn17),
    tsDigitalIn18 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn18),
    tsDigitalIn19 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn19),
    tsDigitalIn20 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn20),
    tsDigitalIn21 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn21),
    tsDigitalIn22 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn22),
    tsDigitalIn23 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn23),
    tsDigitalIn24 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn24),
    tsDigitalIn25 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn25),
    tsDigitalIn26 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn26),
    tsDigitalIn27 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn27),
    tsDigitalIn28 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn28),
    tsDigitalIn29 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn29),
    tsDigitalIn30 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn30),
    tsDigitalIn31 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn31),
    tsDigitalIn32 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalIn32),
    // Feedback sources also count from 1 to 32, but they are a separate family: tsFeedback3 and
    // tsDigitalIn3 share an index and still are different sources, so an index alone does not
    // identify one.
    tsFeedback1 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback1),
    tsFeedback2 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback2),
    tsFeedback3 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback3),
    tsFeedback4 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback4),
    tsFeedback5 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback5),
    tsFeedback6 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback6),
    tsFeedback7 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback7),
    tsFeedback8 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback8),
    tsFeedback9 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback9),
    tsFeedback10 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback10),
    tsFeedback11 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback11),
    tsFeedback12 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback12),
    tsFeedback13 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback13),
    tsFeedback14 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback14),
    tsFeedback15 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback15),
    tsFeedback16 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback16),
    tsFeedback17 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback17),
    tsFeedback18 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback18),
    tsFeedback19 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback19),
    tsFeedback20 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback20),
    tsFeedback21 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback21),
    tsFeedback22 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback22),
    tsFeedback23 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback23),
    tsFeedback24 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback24),
    tsFeedback25 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback25),
    tsFeedback26 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback26),
    tsFeedback27 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback27),
    tsFeedback28 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback28),
    tsFeedback29 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback29),
    tsFeedback30 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback30),
    tsFeedback31 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback31),
    tsFeedback32 = static_cast<int32_t>(::TriggerSourceEnum::tsFeedback32),
    // Only two members exist in this family, so an index check written for the 32-member families
    // is too wide here.
    tsAuxIn1 = static_cast<int32_t>(::TriggerSourceEnum::tsAuxIn1),
    tsAuxIn2 = static_cast<int32_t>(::TriggerSourceEnum::tsAuxIn2),
    // This family counts from 0 to 31, unlike the digital inputs and feedback sources, which start
    // at 1. Zero-based index 5 is tsDigitalPuse5 here but tsDigitalIn6 there. The spelling matches
    // the native member and is part of the API, so changing it breaks callers.
    tsDigitalPuse0 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse0),
    tsDigitalPuse1 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse1),
    tsDigitalPuse2 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse2),
    tsDigitalPuse3 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse3),
    tsDigitalPuse4 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse4),
    tsDigitalPuse5 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse5),
    tsDigitalPuse6 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse6),
    tsDigitalPuse7 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse7),
    tsDigitalPuse8 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse8),
    tsDigitalPuse9 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse9),
    tsDigitalPuse10 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse10),
    tsDigitalPuse11 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse11),
    tsDigitalPuse12 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse12),
    tsDigitalPuse13 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse13),
    tsDigitalPuse14 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse14),
    tsDigitalPuse15 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse15),
    tsDigitalPuse16 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse16),
    tsDigitalPuse17 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse17),
    tsDigitalPuse18 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse18),
    tsDigitalPuse19 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse19),
    tsDigitalPuse20 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse20),
    tsDigitalPuse21 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse21),
    tsDigitalPuse22 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse22),
    tsDigitalPuse23 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse23),
    tsDigitalPuse24 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse24),
    tsDigitalPuse25 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse25),
    tsDigitalPuse26 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse26),
    tsDigitalPuse27 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse27),
    tsDigitalPuse28 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse28),
    tsDigitalPuse29 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse29),
    tsDigitalPuse30 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse30),
    tsDigitalPuse31 = static_cast<int32_t>(::TriggerSourceEnum::tsDigitalPuse31),
    // From here on the members are single sources or small groups, so they have to be chosen by
    // name and not by a running index.
    tsTriggered = static_cast<int32_t>(::TriggerSourceEnum::tsTriggered),
    tsSidebandBit8 = static_cast<int32_t>(::TriggerSourceEnum::tsSidebandBit8),
    // The name carries two numbers, each 1 or 2, which gives the four combinations listed here;
    // the second number changes first.
    tsDACQCy1Dev1Runs = static_cast<int32_t>(::TriggerSourceEnum::tsDACQCy1Dev1Runs),
    tsDACQCy1Dev2Runs = static_cast<int32_t>(::TriggerSourceEnum::tsDACQCy1Dev2Runs),
    tsDACQCy2Dev1Runs = static_cast<int32_t>(::TriggerSourceEnum::tsDACQCy2Dev1Runs),
    tsDACQCy2Dev2Runs = static_cast<int32_t>(::TriggerSourceEnum::tsDACQCy2Dev2Runs),
};

/// Where prepared stimulus data goes on a channel, and so how its
/// amplitudes are read: voltages in uV (channeldata_voltage,
/// channeldata_positive_voltage), currents in nA (the other channeldata_
/// members), raw values (syncoutdata: sync-out bits; rawdata: DAC words).
enum class PVG_DestinationEnumNet : int32_t {
    // Amplitudes are in microvolts, so 1500 asks for 1.5 mV and 100000 for 100 mV.
    channeldata_voltage = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_voltage),
    // Amplitudes are in nanoamperes, so 1000 asks for 1 uA. The same 1000 under
    // channeldata_voltage would mean 1 mV, so the destination and the amplitude list have to be
    // changed together.
    channeldata_current = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_current),
    // Amplitudes are bit patterns here, not magnitudes: 5 is binary 101 and sets bits 0 and 2.
    // Scaling or interpolating such values would switch unrelated bits.
    syncoutdata = static_cast<int32_t>(::PVG_DestinationEnum::syncoutdata),
    // The unit stays microvolts, as for channeldata_voltage, so moving between the two needs no
    // rescaling of the amplitudes.
    channeldata_positive_voltage = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_positive_voltage),
    channeldata_positive_current = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_positive_current),
    // The values are DAC words, with no uV or nA meaning. A list written for a voltage or current
    // destination cannot be reused by changing only this argument.
    rawdata = static_cast<int32_t>(::PVG_DestinationEnum::rawdata),
    // This and the members below are variants of the current destination. All of them read
    // amplitudes in nA, so 2500 means 2.5 uA whichever variant is chosen.
    channeldata_current_own_sync = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_current_own_sync),
    channeldata_positive_current_own_sync = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_positive_current_own_sync),
    channeldata_current_own_boost_gnd_sync = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_current_own_boost_gnd_sync),
    channeldata_positive_current_own_boost_gnd_sync = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_positive_current_own_boost_gnd_sync),
    // The two always_boost variants have no positive counterpart, unlike the other current
    // variants, so code that derives a positive form from each current member has to exclude them.
    channeldata_current_always_boost = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_current_always_boost),
    channeldata_current_always_boost_own_sync = static_cast<int32_t>(::PVG_DestinationEnum::channeldata_current_always_boost_own_sync),
};

/// The stimulation mode of a SOVRIN device.
enum class SOVRIN_StimulationMode_EnumNet : int32_t {
    // The mode is a plain choice between two values; as a scoped enumeration it does not convert
    // to the native type without a cast.
    Bath = static_cast<int32_t>(::SOVRIN_StimulationMode_Enum::Bath),
    Reference = static_cast<int32_t>(::SOVRIN_StimulationMode_Enum::Reference),
};

/// The state of one trigger of a stimulus generator.
enum class TavricTriggerStatusEnumNet : int32_t {
    // PvgStatusNet::FromPtr casts each recorded state to this type without a range check. A number
    // without a member here is passed on unchanged, so a switch over these states needs a default
    // branch.
    Idle = static_cast<int32_t>(::TavricTriggerStatusEnum::Idle),
    Running = static_cast<int32_t>(::TavricTriggerStatusEnum::Running),
    Finished = static_cast<int32_t>(::TavricTriggerStatusEnum::Finished),
    // In the status word a state takes two bits, enough for the four members listed. Trigger 3,
    // for example, has its state in bits 6 and 7 and its change mark in bit 27.
    Armed = static_cast<int32_t>(::TavricTriggerStatusEnum::Armed),
};

/// Whether a generator's outputs were shut down by an overcurrent.
enum class OrmelOvercurrentStatusEnumNet : int32_t {
    // PvgStatusNet starts with this value, so a status decoded from a null record also reads
    // Normal. It therefore does not prove that the device reported its overcurrent state.
    Normal = static_cast<int32_t>(::OrmelOvercurrentStatusEnum::Normal),
    Shutdown = static_cast<int32_t>(::OrmelOvercurrentStatusEnum::Shutdown),
};

/// What a running trigger does when it is triggered again.
enum class RetriggerActionEnumNet : int32_t {
    // The members are alternatives: no | is defined for this type, so one value selects one
    // action.
    Stop = static_cast<int32_t>(::RetriggerActionEnum::Stop),
    Restart = static_cast<int32_t>(::RetriggerActionEnum::Restart),
    Ignore = static_cast<int32_t>(::RetriggerActionEnum::Ignore),
    Gate = static_cast<int32_t>(::RetriggerActionEnum::Gate),
    Single = static_cast<int32_t>(::RetriggerActionEnum::Single),
};

/// Flags of the segment commands; combine them with |.
enum class TavricSegmentFlagsEnumNet : int32_t {
    // Unlike the other enumerations here, this one has an operator| below, and a combined value
    // may match none of the listed members. Compare such a value by bits and not with ==.
    None = static_cast<int32_t>(::TavricSegmentFlagsEnum::None),
    UpdateTrigger = static_cast<int32_t>(::TavricSegmentFlagsEnum::UpdateTrigger),
    DownloadOnly = static_cast<int32_t>(::TavricSegmentFlagsEnum::DownloadOnly),
    TriggerOnly = static_cast<int32_t>(::TavricSegmentFlagsEnum::TriggerOnly),
    SyncStart = static_cast<int32_t>(::TavricSegmentFlagsEnum::SyncStart),
};

/// The flags of both operands.
constexpr TavricSegmentFlagsEnumNet operator|(TavricSegmentFlagsEnumNet a, TavricSegmentFlagsEnumNet b)
{
    // A scoped enumeration has no built-in |, so both operands go through int32_t. The cast back
    // is valid for a combination without a member of its own because the underlying type is fixed.
    // No & is defined here, so testing a flag takes the same casts. Being constexpr, a combination
    // such as UpdateTrigger | SyncStart can be used as a compile-time constant.
    return static_cast<TavricSegmentFlagsEnumNet>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}

/// The submode of multi-file mode.
enum class TavricMultiFileSubmodeEnumNet : int32_t {
    // MultiFileMode is the plain submode and shares its name with the mode itself, so code should
    // write the enumeration name in full, which the scoped type requires anyway.
    MultiFileMode = static_cast<int32_t>(::TavricMultiFileSubmodeEnum::MultiFileMode),
    ExtendedMultiFileMode = static_cast<int32_t>(::TavricMultiFileSubmodeEnum::ExtendedMultiFileMode),
};

/// The edge a digital stimulator channel starts or stops on.
enum class DigitalStimulatorTriggerSlopeEnumNet : int32_t {
    // The slope getters are documented to give Falling after a failure, when the native getter
    // answers 0. That holds only while the native Falling is 0, so renumbering it would change
    // what a failed read looks like.
    Falling = static_cast<int32_t>(::DigitalStimulatorTriggerSlopeEnum::Falling),
    // Start and stop slopes use this same type but are set by separate calls, so a channel can
    // start on Rising and stop on Falling.
    Rising = static_cast<int32_t>(::DigitalStimulatorTriggerSlopeEnum::Rising),
};

/// Whether a stimulus generator is reachable.
enum class EnTAVRIC_STATUS : int32_t {
    // These numbers are written out here and not taken from a native enumerator, so this header
    // alone fixes them, and changing one alters what callers that store or pass the number see.
    OK = 0,
    // Both failure values are nonzero, so a check for reachability should compare with OK; testing
    // for this value alone would miss DEVICE_NOT_FOUND.
    NOT_CONNECTED = 1,
    DEVICE_NOT_FOUND = 2,
};

}  // namespace Vek::Usb
