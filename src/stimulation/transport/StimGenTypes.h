// The native enumerations and records of the stimulus generators' commands
// (the object API mirrors each with the suffix Net and the same values), and
// the 16-byte identifier of a downloaded stimulus program.
//
// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include <cstdint>

// What the digital outputs show (command 137).
enum class TavricDigoutModeEnum : int32_t {
    Monitor = 0,
    Manual = 1,
    SYNCOUT1 = 2,
    SYNCOUT2 = 3,
    SYNCOUT3 = 4,
    SYNCOUT4 = 5,
    SYNCOUT5 = 6,
    SYNCOUT6 = 7,
    SYNCOUT7 = 8,
    SYNCOUT8 = 9,
};

// The gain code of the filter amplifier (command 162).
enum class DunvarFilterAmpAmplificationEnum : int32_t {
    Gain1000 = 0,
    Gain500 = 1,
    Gain200 = 2,
    Gain100 = 3,
};

// How a stimulation electrode is switched (commands 164 and 169).
enum class ElectrodeModeEnum : int32_t {
    emAutomatic = 0,
    emManual = 3,
};

// Which stimulator drives an electrode (commands 0x200 and 0xA00 + list-mode index).
enum class ElectrodeDacMuxEnum : int32_t {
    Ground = 0,
    Pvg1 = 1,
    Pvg2 = 2,
    Pvg3 = 3,
};

// What starts a trigger (commands 166 and 225); the device adds a bit
// offset to the source's value.
enum class TriggerSourceEnum : int32_t {
    tsNone = 0,
    tsDigitalIn1 = 1,
    tsDigitalIn2 = 2,
    tsDigitalIn3 = 3,
    tsDigitalIn4 = 4,
    tsDigitalIn5 = 5,
    tsDigitalIn6 = 6,
    tsDigitalIn7 = 7,
    tsDigitalIn8 = 8,
    tsDigitalIn9 = 9,
    tsDigitalIn10 = 10,
    tsDigitalIn11 = 11,
    tsDigitalIn12 = 12,
    tsDigitalIn13 = 13,
    tsDigitalIn14 = 14,
    tsDigitalIn15 = 15,
    tsDigitalIn16 = 16,
    tsDigitalIn17 = 17,
    tsDigitalIn18 = 18,
    tsDigitalIn19 = 19,
    tsDigitalIn20 = 20,
    tsDigitalIn21 = 21,
    tsDigitalIn22 = 22,
    tsDigitalIn23 = 23,
    tsDigitalIn24 = 24,
    tsDigitalIn25 = 25,
    tsDigitalIn26 = 26,
    tsDigitalIn27 = 27,
    tsDigitalIn28 = 28,
    tsDigitalIn29 = 29,
    tsDigitalIn30 = 30,
    tsDigitalIn31 = 31,
    tsDigitalIn32 = 32,
    tsFeedback1 = 33,
    tsFeedback2 = 34,
    tsFeedback3 = 35,
    tsFeedback4 = 36,
    tsFeedback5 = 37,
    tsFeedback6 = 38,
    tsFeedback7 = 39,
    tsFeedback8 = 40,
    tsFeedback9 = 41,
    tsFeedback10 = 42,
    tsFeedback11 = 43,
    tsFeedback12 = 44,
    tsFeedback13 = 45,
    tsFeedback14 = 46,
    tsFeedback15 = 47,
    tsFeedback16 = 48,
    tsFeedback17 = 49,
    tsFeedback18 = 50,
    tsFeedback19 = 51,
    tsFeedback20 = 52,
    tsFeedback21 = 53,
    tsFeedback22 = 54,
    tsFeedback23 = 55,
    tsFeedback24 = 56,
    tsFeedback25 = 57,
    tsFeedback26 = 58,
    tsFeedback27 = 59,
    tsFeedback28 = 60,
    tsFeedback29 = 61,
    tsFeedback30 = 62,
    tsFeedback31 = 63,
    tsFeedback32 = 64,
    tsAuxIn1 = 65,
    tsAuxIn2 = 66,
    tsDigitalPuse0 = 67,
    tsDigitalPuse1 = 68,
    tsDigitalPuse2 = 69,
    tsDigitalPuse3 = 70,
    tsDigitalPuse4 = 71,
    tsDigitalPuse5 = 72,
    tsDigitalPuse6 = 73,
    tsDigitalPuse7 = 74,
    tsDigitalPuse8 = 75,
    tsDigitalPuse9 = 76,
    tsDigitalPuse10 = 77,
    tsDigitalPuse11 = 78,
    tsDigitalPuse12 = 79,
    tsDigitalPuse13 = 80,
    tsDigitalPuse14 = 81,
    tsDigitalPuse15 = 82,
    tsDigitalPuse16 = 83,
    tsDigitalPuse17 = 84,
    tsDigitalPuse18 = 85,
    tsDigitalPuse19 = 86,
    tsDigitalPuse20 = 87,
    tsDigitalPuse21 = 88,
    tsDigitalPuse22 = 89,
    tsDigitalPuse23 = 90,
    tsDigitalPuse24 = 91,
    tsDigitalPuse25 = 92,
    tsDigitalPuse26 = 93,
    tsDigitalPuse27 = 94,
    tsDigitalPuse28 = 95,
    tsDigitalPuse29 = 96,
    tsDigitalPuse30 = 97,
    tsDigitalPuse31 = 98,
    tsTriggered = 99,
    tsSidebandBit8 = 100,
    tsDACQCy1Dev1Runs = 101,
    tsDACQCy1Dev2Runs = 102,
    tsDACQCy2Dev1Runs = 103,
    tsDACQCy2Dev2Runs = 104,
};

// Where prepared stimulus data goes on a channel, and so how its
// amplitudes are read: voltages in uV (0, 3), currents in nA (1, 4, 6-11),
// raw values (2 sync-out bits, 5 raw DAC words).
enum class PVG_DestinationEnum : int32_t {
    channeldata_voltage = 0,
    channeldata_current = 1,
    syncoutdata = 2,
    channeldata_positive_voltage = 3,
    channeldata_positive_current = 4,
    rawdata = 5,
    channeldata_current_own_sync = 6,
    channeldata_positive_current_own_sync = 7,
    channeldata_current_own_boost_gnd_sync = 8,
    channeldata_positive_current_own_boost_gnd_sync = 9,
    channeldata_current_always_boost = 10,
    channeldata_current_always_boost_own_sync = 11,
};

// The state of one trigger in the status a generator reports.
enum class TavricTriggerStatusEnum : int32_t {
    Idle = 0,
    Running = 1,
    Finished = 2,
    Armed = 3,
};

// The overcurrent state a generator reports (status record type 7).
enum class OrmelOvercurrentStatusEnum : int32_t {
    Normal = 0,
    Shutdown = 1,
};

// What a running trigger does when it is triggered again (command 134).
enum class RetriggerActionEnum : int32_t {
    Stop = 0,
    Restart = 1,
    Ignore = 2,
    Gate = 3,
    Single = 4,
};

// Flags of the segment commands (129, 131), combined by OR.
enum class TavricSegmentFlagsEnum : int32_t {
    None = 0,
    UpdateTrigger = 1,
    DownloadOnly = 2,
    TriggerOnly = 4,
    SyncStart = 8,
};

// The submode of multi-file mode (command 102).
enum class TavricMultiFileSubmodeEnum : int32_t {
    MultiFileMode = 0,
    ExtendedMultiFileMode = 1,
};

// The edge a digital-out stimulator channel starts or stops on.
enum class DigitalStimulatorTriggerSlopeEnum : int32_t {
    Falling = 0,
    Rising = 1,
};

// The stimulation mode of a SOVRIN device.
enum class SOVRIN_StimulationMode_Enum : int32_t {
    Bath = 0,
    Reference = 1,
};

// The 16-byte identifier stored with a downloaded program, kept byte for byte.
struct vekusb_uuid_t {
    uint8_t bytes[16] = {};
    bool operator==(const vekusb_uuid_t&) const = default;
};
