// The function objects of the wireless recording system: CVorlan_Function,
// the receiver with its four headstage slots, and CVorlan_StimulatorFunction,
// the stimulator of the headstage in a slot.
//
// CVorlan_Function selects headstages into slots, reads their state, battery,
// names and stimulator parameters, drives the analog outputs, audio outputs
// and motion sensors and reads the hardware filters, over the receiver's
// flat commands (VorlanCommands.h) and the MEA commands. Every method records
// its status through the parent (CVekUsbFunction::SetStatusAndThrow: the
// parent's status of last command, CUsbException while its exceptions are
// enabled) and returns what was read; a read that failed returns 0 (false,
// empty, zero records). The forms named Read... and the status-returning
// overloads return their status and record nothing.
//
// A headstage entry (u32): bits 0-15 the identifier (its serial number,
// 0xFFFF none), 16-19 the channel code c (1 << c analog channels), 20-21 the
// stimulation channel code, 22-23 the variant bits of the 16-channel model,
// 24-27 the stimulator kind (0 measuring only, 4/5 optical, 5 with current
// measurement, 8/9 electrical), bit 28 a motion sensor, 29-31 a special
// variant code. The type value is the entry >> 16.
//
// The two caches (stimulus parameters and user-defined names) are
// process-wide, keyed by the identifier alone and shared by every device and
// function object; one mutex of their own guards them, held only to look up,
// store or clear, never across a request. A miss asks the receiver: its
// multi-headstage mode, then the slots (0-3 when on, 0 when off) in order
// until one holds the identifier; that slot's headstage answers through the
// stimulator queries (StimGen_SetHeadstage, then the DAC resolution, time
// resolution and channel 0's voltage and current range and resolution) or
// its name property (88); a headstage in no slot answers through the
// identifier's properties (92, 87). When the device stalls property 92
// (judged by the transfer's own status, whatever its last USB error says)
// the headstage's kind gives the default record (DefaultStimulusParameters),
// which is cached like an answer; any other failure caches nothing.
//
// Names are the bytes returned up to the first zero byte (21 bytes asked
// for). Fixed records answered short fail with 0xE0100900 and write nothing.
//
// CVorlan_StimulatorFunction drives the stimulus generator of the headstage
// selected with SelectTimeSlot (StimGen_ commands, request 0x29), prepares
// data for it (StimGen_PrepareData) and downloads it, and owns a stimulus
// status poll (CPvgStatusPollLoop) that runs from StartPoll until StopPoll
// (a disconnect stops it; the next connect starts it again while StartPoll
// stands). Its trigger routing: entry trigger + 4 x (event + 2 x (slot + 4 x
// bank)) of the digital target 0x2E0084, bank the device's USB port index;
// a trigger above 3, an event above 1 or a slot above 3 records 0xA010000D
// before any request, a bit offset not below the bits left in the source's
// row of the source table (kVorlanDigitalSourceTable) throws 0xA0100010
// before any request, and a value read back that lies in no row throws
// 0xA010000F (both whatever the exceptions setting, as the acquisition
// device's digital sources do). Slope bits are event x 4 + trigger, modulo 32.
//
// Contract: as CVekUsbFunction's; each method blocks for its requests. The
// static operations (caches, texts) may come from any thread at any time.
// The stimulator's poll callbacks run on the poll's worker thread and may
// disconnect or destroy the parent.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/mea/GroupChannelSelection.h"
#include "filters/FilterProperty.h"
#include "functions/wireless/AnalogOutEnums.h"
#include "functions/wireless/WirelessBaseFunction.h"
#include "stimulation/transport/PvgStatusPollLoop.h"
#include "stimulation/transport/StimGenTypes.h"

// The motion sensors a headstage runs.
enum class Vorlan_Accel_Gyro_Select_Enum : uint32_t { Off = 0, GyroOnly = 1, AccelOnly = 2, Both = 3 };

// The event a headstage stimulator's trigger input starts or stops.
enum class DigitalStimulatorTriggerEventEnum : uint32_t { Start = 0, Stop = 1 };

class CVorlan_Function : public CWirelessBaseFunction {
public:
    // What a headstage's stimulator offers.
    struct StimulusParameters {
        int32_t DACResolution = 0;                // bits
        int32_t TimeResolutionInNanoSeconds = 0;  // ns
        int32_t VoltageRangeInMicroVolt = 0;      // uV
        int32_t VoltageResolutionInMicroVolt = 0; // uV
        int32_t CurrentRangeInNanoAmp = 0;        // nA
        int32_t CurrentResolutionInNanoAmp = 0;   // nA
        bool operator==(const StimulusParameters&) const = default;
    };
    // One audio output: an acquisition group (VorlanDacqGroupChannelEnum),
    // a channel of it and the amplification.
    struct AudioChannels {
        int32_t dacqgroup = 0;
        int32_t channel = 0;
        int32_t amplification = 0;
    };

    static constexpr uint32_t kSlots = 4;
    static constexpr uint16_t kNoHeadstage = 0xFFFF;

    explicit CVorlan_Function(CVekUsb* parent) : CWirelessBaseFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;

    // ---- headstages and slots ----
    // Up to capacity entries into entries; the count the device sent.
    uint32_t GetAvailableHeadstages(uint32_t capacity, uint32_t* entries);
    void SelectHeadstage(uint32_t entry, uint32_t slot);
    void DeselectHeadstage(uint32_t slot);
    // Slots 0-3 while multi-headstage mode is on, else slot 0 (a failing
    // mode read is recorded and deselects nothing).
    void DeselectAllHeadstages();
    void GetSelectedHeadstageState(uint32_t slot, uint32_t* entry, uint32_t* state);
    void GetBatteryState(uint32_t slot, uint32_t* charge, uint32_t* voltage);
    void SetMultiHeadstageMode(bool on);
    bool GetMultiHeadstageMode();
    void SetHeadstageSamplingActive(bool active, uint32_t slot);
    bool GetHeadstageSamplingActive(uint32_t slot);
    void SetHeadstageToSleep(uint32_t sleep16ms, uint32_t slot);
    // Request 12 at wIndex index (above 0xFFFF: 0xA010000D unsent).
    void SetHeadstageOnOff(uint16_t onOff, uint32_t index);
    uint16_t GetHeadstageOnOff(uint32_t index);
    // One byte per channel (1 selected), request 10 at wIndex index.
    void SetSelectedChannels(uint32_t count, const uint8_t* selection, uint32_t index);
    // Up to length bytes; the count the device sent.
    uint32_t GetSelectedChannels(uint8_t* selection, uint32_t length, uint32_t index);

    // ---- analog and audio outputs ----
    void SetAnalogOutChannel(uint32_t automatic, uint32_t output, uint32_t channel);
    uint32_t GetAnalogOutChannel(uint32_t output, uint32_t* automatic);
    // Five coefficients (unused while automatic is non-zero; may be null then).
    void SetAnalogOutFilter(uint32_t automatic, const uint32_t* coefficients);
    void GetAnalogOutFilter(uint32_t* coefficients, uint32_t* automatic);
    void SetDacRange(AnalogOut_DAC_Range_Enum range);
    AnalogOut_DAC_Range_Enum GetDacRange();
    // At most 2 entries (more: 0xA010000D unsent).
    void SetAudioChannels(uint32_t count, const AudioChannels* entries);
    // Up to 2 entries; the count that came.
    uint32_t GetAudioChannels(AudioChannels* entries);

    // ---- motion sensors ----
    void SetAccelGyroEnabled(Vorlan_Accel_Gyro_Select_Enum select, uint32_t slot);
    Vorlan_Accel_Gyro_Select_Enum GetAccelGyroEnabled(uint32_t slot);
    void SetAccelGyroDesiredRate(uint32_t rate, uint32_t slot);
    uint32_t GetAccelGyroDesiredRate(uint32_t slot);
    uint32_t GetAccelGyroCurrentRate(uint32_t slot);
    void SetAccelRange(uint32_t range, uint32_t slot);
    uint32_t GetAccelRange(uint32_t slot);
    void SetGyroRange(uint32_t range, uint32_t slot);
    uint32_t GetGyroRange(uint32_t slot);

    // ---- filters and firmware ----
    CFilterProperty GetFilterProperty(VorlanDacqGroupChannelEnum group, uint32_t index);
    // Groups and indices above 255: 0xA010000D unsent.
    uint32_t GetFilterPropertyIntern(VorlanDacqGroupChannelEnum group, uint32_t index, CFilterProperty* out);
    uint32_t GetFPGAFirmwareType(uint32_t index);
    uint32_t GetPicFirmwareType(uint32_t index);

    // ---- names and stimulus parameters ----
    // Up to length bytes into buffer as they came (not terminated); the
    // count returned.
    uint32_t GetUserDefinedName(uint16_t identifier, uint32_t length, char* buffer);
    uint32_t GetUserDefinedNameFromSelectedHS(uint32_t length, char* buffer, uint32_t slot);
    // Through the name cache.
    std::string GetUserDefinedNameCache(uint16_t identifier);
    uint32_t GetUserDefinedNameCache(uint16_t identifier, std::string* name);

    // Property 92 of the identifier, converted to uV and nA.
    StimulusParameters GetStimulusParameters(uint16_t identifier);
    uint32_t ReadStimulusParameters(uint16_t identifier, StimulusParameters* out);
    // The stimulator queries of the slot's headstage.
    StimulusParameters GetStimulusParametersFromSelectedHS(uint32_t slot);
    uint32_t ReadStimulusParametersFromSelectedHS(uint32_t slot, StimulusParameters* out);
    // Through the stimulus-parameter cache (the identifier is entry bits
    // 0-15, the kind of a default bits 24-27).
    StimulusParameters GetStimulusParametersCache(uint32_t entry);
    uint32_t GetStimulusParametersCache(uint32_t entry, StimulusParameters* out);

    static void ClearStimulusParametersCache();
    static void ClearStimulusParametersCache(uint16_t identifier);
    static void ClearUserDefinedNameCache();
    static void ClearUserDefinedNameCache(uint16_t identifier);

    // The record of a headstage whose receiver stalls property 92, by
    // stimulator kind: 4/5 {16, 1000000, 0, 0, 1000000000, 25000}, 8/9 {16,
    // 40000, 0, 0, 2500000, 85}, others zeros.
    static StimulusParameters DefaultStimulusParameters(uint32_t kind);

    // ---- texts ----
    // "SN:" + the serial text of the identifier + " / Type: " + the type text.
    static std::string CreateIDTypeStringFromEntry(uint32_t entry);
    // The model name (by channel code) and, in parentheses, what the type
    // value adds: ", IMU", a special variant or the stimulator kind.
    static std::string CreateTypeStringFromTypeValue(uint32_t typeValue);

private:
    bool Record(uint32_t status);
    // The slot whose headstage has the identifier (-1: none), or the status
    // of the failing read.
    uint32_t FindSlot(uint16_t identifier, int32_t* slot);
    uint32_t ReadStimulusParameters(uint16_t identifier, StimulusParameters* out, bool* stalled);
};

class CVorlan_StimulatorFunction : public CVekUsbFunction {
public:
    // Registers with the device and makes the status poll (std::bad_alloc
    // without memory).
    explicit CVorlan_StimulatorFunction(CVekUsb* parent);
    // Stops and releases the poll, unregisters.
    ~CVorlan_StimulatorFunction() override;
    CVorlan_StimulatorFunction(const CVorlan_StimulatorFunction&) = delete;
    CVorlan_StimulatorFunction& operator=(const CVorlan_StimulatorFunction&) = delete;

    // Starts the poll again after a disconnect while StartPoll stands.
    uint32_t OnConnect() override;
    // Stops the poll (the device it reads goes).
    void OnDisconnect() override;

    // ---- status poll ----
    // The callbacks of the owned poll (a window handle and message, as the
    // generators' polls take them; 0 for none).
    void InitStatusPoll(uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                        CPvgStatusPollLoop::ValuesCallback values, void* context);
    // Starts the poll on the parent's device handle (nothing before
    // InitStatusPoll or while not connected); StopPoll stops it.
    void StartPoll();
    void StopPoll();
    bool IsPolling() const;
    CPvgStatusPollLoop* GetStatusPoll() const { return m_poll; }

    // ---- stimulus data ----
    void SendStart(uint32_t triggerMask);
    void SendStop(uint32_t triggerMask);
    // StimGen_PrepareData without sync words / with count sync words, with
    // the repeat given; outputs as StimGen_PrepareData's (each may be null),
    // set before the status is recorded: the caller frees them
    // (StimGen_FreePreparedData) even when this throws. Returns the status.
    uint32_t PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration, int32_t count,
                         PVG_DestinationEnum destination, uint32_t repeat, uint8_t** data, int32_t* length,
                         int32_t** unrolledAmplitude, uint64_t** unrolledDuration, int32_t* unrolledCount,
                         uint64_t* dataBytes = nullptr);
    uint32_t PrepareDataSync(int32_t channel, const int32_t* amplitude, const uint32_t* sync, const uint64_t* duration,
                             int32_t count, PVG_DestinationEnum destination, uint32_t repeat, uint8_t** data,
                             int32_t* length, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                             uint64_t** unrolledDuration, int32_t* unrolledCount, uint64_t* dataBytes = nullptr);
    // Replaces the channel's data with prepared data (length as
    // StimGen_SendPreparedData takes it).
    void SendPreparedData(int32_t channel, const uint8_t* data, int32_t length, PVG_DestinationEnum destination);
    void ClearChannelData(int32_t channel);

    // ---- the headstage and its stimulator ----
    void SelectTimeSlot(uint32_t slot);
    uint32_t GetTimeSlot();
    uint32_t GetDACResolution();
    uint32_t GetTimeResolutionInNanoSeconds();
    int32_t GetVoltageRangeInMicroVolt(uint32_t channel);
    int32_t GetVoltageResolutionInMicroVolt(uint32_t channel);
    int32_t GetCurrentRangeInNanoAmp(uint32_t channel);
    int32_t GetCurrentResolutionInNanoAmp(uint32_t channel);
    int32_t GetCurrentResolutionInPicoAmp(uint32_t channel);
    uint32_t GetNumberOfAnalogChannels();
    uint32_t GetNumberOfSyncoutChannels();
    uint32_t GetNumberOfTriggerInputs();
    uint32_t GetStimulationPatternMemory();
    uint32_t GetBoostPreTime();
    uint32_t GetBoostAlwaysOnMode();

    // ---- triggers ----
    // Routes source + bitOffset (a VorlanDigitalSourceEnum value and a bit
    // of its row) to the trigger input of the slot's stimulator.
    void SetDigitalStimulatorTrigger(uint32_t slot, DigitalStimulatorTriggerEventEnum event, uint32_t trigger,
                                     uint32_t source, int32_t bitOffset);
    // The source and bit offset routed there; 0 and 0 when the read failed.
    void GetDigitalStimulatorTrigger(uint32_t slot, DigitalStimulatorTriggerEventEnum event, uint32_t trigger,
                                     uint32_t* source, int32_t* bitOffset);
    void SetDigitalStimulatorTriggerSlope(uint32_t slot, DigitalStimulatorTriggerEventEnum event, uint32_t trigger,
                                          DigitalStimulatorTriggerSlopeEnum slope);
    DigitalStimulatorTriggerSlopeEnum GetDigitalStimulatorTriggerSlope(uint32_t slot,
                                                                       DigitalStimulatorTriggerEventEnum event,
                                                                       uint32_t trigger);

private:
    bool Record(uint32_t status);
    bool Channel(int32_t channel);
    // The routing entry for the device's bank (0xA010000D out of range).
    uint32_t TriggerIndex(uint32_t slot, DigitalStimulatorTriggerEventEnum event, uint32_t trigger, uint32_t* index);

    CPvgStatusPollLoop* m_poll = nullptr;
    bool m_pollWanted = false;
};
