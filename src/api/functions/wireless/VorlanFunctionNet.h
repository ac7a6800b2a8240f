/// @file
/// CVorlan_FunctionNet: the object API of the wireless recording system's
/// receiver (native CVorlan_Function, functions/wireless/VorlanFunction.h),
/// with its headstage objects HeadStageIDType, HeadStageIDTypeState and
/// HeadstageIDTypeObject. The receiver wrapper makes, for the same device, a
/// CVorlan_StimulatorFunctionNet and a CPulseGeneratorFunctionNet of its own
/// (the Stimulator and PulseGenerator properties); they go when it is
/// disposed.
///
/// Two ways to get one: the public constructor makes and owns a new native
/// function on the device; an MEA device wrapper publishes its device's own
/// (CMeaDeviceNet::Vorlan_FunctionNet, adopted with ExternalCppFunction set,
/// reaching nothing once the device wrapper is disposed).
///
/// Failures: array arguments are checked before any request
/// (std::invalid_argument: "Array size must be 5" for a filter that is not
/// automatic). The other methods record their status in the device and throw
/// CUsbExceptionNet while its exceptions are enabled (reads then answer 0,
/// empty or zero records); the status-returning cache overloads never throw.
/// A wrapper without its native function throws 0xE0100013 (the status
/// forms return it).
///
/// The caches of names and stimulus parameters are process-wide and keyed
/// by the headstage identifier alone (see VorlanFunction.h); any thread may
/// use and clear them.
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; no events of its own (the stimulator's PollStatusEvent). The
/// device wrapper must outlive the function wrapper.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/acquisition/DacqEnumsNet.h"
#include "api/acquisition/MeaDeviceNet.h"
#include "api/filters/FilterPropertyNet.h"
#include "api/functions/SmallFunctionsNet.h"
#include "api/functions/wireless/AnalogOutEnumsNet.h"
#include "api/functions/wireless/VorlanStimulatorFunctionNet.h"
#include "api/functions/wireless/VorlanTypesNet.h"
#include "api/functions/wireless/WirelessBaseFunctionNet.h"
#include "functions/wireless/VorlanFunction.h"

namespace Vek::Usb {

class CVorlan_FunctionNet;

/// One wireless headstage by its entry, with the name and stimulator
/// parameters the caches hold for it.
class HeadStageIDType {
public:
    /// The headstage of the entry: identifier 0xFFFF gives an invalid object
    /// without a request; otherwise the name and then the parameters come
    /// through the receiver's caches (status forms), and the object is Valid
    /// only when both came (else empty name and zero parameters).
    HeadStageIDType(uint32_t entry, CVorlan_FunctionNet& function);
    /// Internal: an object of known parts, no request.
    HeadStageIDType(uint32_t entry, bool valid, std::string name, Vorlan_StimulusParametersNet parameters)
        : m_entry(entry), m_valid(valid), m_name(std::move(name)), m_parameters(parameters)
    {
    }

    /// Whether the headstage's name and parameters came.
    bool Valid() const { return m_valid; }
    /// The headstage entry.
    uint32_t Entry() const { return m_entry; }
    /// The identifier (entry bits 0-15), its serial number.
    uint16_t ID() const { return uint16_t(m_entry); }
    /// The serial number's text (CreateWirelessHeadstageSerialNumberString).
    std::string SN() const;
    /// The type value (entry bits 16-31).
    uint16_t TypeValue() const { return uint16_t(m_entry >> 16); }
    /// The type text (CreateTypeStringFromTypeValue).
    std::string Type() const;
    /// What the headstage does, by its stimulator kind.
    HeadstageTypeEnum HeadstageType() const;
    /// The user-defined name (empty when not Valid).
    const std::string& UserDefinedName() const { return m_name; }
    /// 1 << the channel code (entry bits 16-19).
    int32_t NumberOfAnalogChannels() const { return 1 << ((m_entry >> 16) & 15); }
    /// 1 << the stimulation channel code (bits 20-21) for the stimulator
    /// kinds 4, 5, 8 and 9, else 0.
    int32_t NumberOfStimulationChannels() const;
    /// The stimulator's parameters (zeros when not Valid).
    const Vorlan_StimulusParametersNet& StimulusParameters() const { return m_parameters; }
    /// Entry bit 28: a motion sensor.
    bool HasIMU() const { return (m_entry >> 28) & 1; }
    /// The 16-channel model's reduced variant: an electrical stimulator (kind
    /// 8 or 9), channel code 4 and entry bits 22-23 both 0.
    bool IsReducedChannelVariant() const;
    /// Kind 5: an optical stimulator that measures its current.
    bool HasOptoCurrentMessurement() const { return Kind() == 5; }

    /// CreateIDTypeStringFromEntry of the entry.
    std::string ToString() const;
    /// Whether the entries are equal.
    bool Equals(const HeadStageIDType& other) const { return m_entry == other.m_entry; }
    /// The identifiers' difference; 1 for null.
    int32_t CompareTo(const HeadStageIDType* other) const;
    /// The same for any object: empty is null; another type throws
    /// std::invalid_argument "object is not a HeadStageIDType".
    int32_t CompareTo(const std::any& other) const;
    /// Entries equal.
    bool operator==(const HeadStageIDType& other) const { return Equals(other); }
    /// Identifiers in order.
    bool operator<(const HeadStageIDType& other) const { return CompareTo(&other) < 0; }

private:
    uint32_t Kind() const { return (m_entry >> 24) & 15; }

    uint32_t m_entry = 0xFFFF;
    bool m_valid = false;
    std::string m_name;
    Vorlan_StimulusParametersNet m_parameters;
};

/// A slot's headstage with the slot's state word.
class HeadStageIDTypeState {
public:
    /// The headstage and the state word (bit 0 control link, bit 1 data link).
    HeadStageIDTypeState(HeadStageIDType idType, uint32_t state) : m_idType(std::move(idType)), m_state(state) {}
    /// The headstage.
    const HeadStageIDType& IdType() const { return m_idType; }
    /// The state word.
    uint32_t State() const { return m_state; }
    /// Bit 0: the control link is up.
    bool ControlState() const { return (m_state & 1) != 0; }
    /// Bit 1: the data link is up.
    bool DataState() const { return (m_state & 2) != 0; }

private:
    HeadStageIDType m_idType;
    uint32_t m_state;
};

/// A headstage with a text of the caller's, for lists.
class HeadstageIDTypeObject {
public:
    /// The headstage; the additional text is empty.
    explicit HeadstageIDTypeObject(HeadStageIDType idType) : m_idType(std::move(idType)) {}
    /// The headstage.
    const HeadStageIDType& IdType() const { return m_idType; }
    /// The caller's text.
    const std::string& AdditionalText() const { return m_text; }
    /// Sets the caller's text.
    void AdditionalText(std::string text) { m_text = std::move(text); }
    /// The entry's text, " ", the user-defined name, " ", the additional text.
    std::string ToString() const { return m_idType.ToString() + " " + m_idType.UserDefinedName() + " " + m_text; }
    /// Whether the headstages are equal.
    bool Equals(const HeadstageIDTypeObject& other) const { return m_idType.Equals(other.m_idType); }

private:
    HeadStageIDType m_idType;
    std::string m_text;
};

/// The wireless recording system's receiver and headstages.
class CVorlan_FunctionNet : public CWirelessBaseFunctionNet {
public:
    /// A new native function on the device's native object (none: a function
    /// without a parent), owned by this wrapper; with a stimulator and a pulse
    /// generator wrapper of its own for the device.
    explicit CVorlan_FunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CVorlan_Function, or null) and its
    /// ExternalCppFunction flag; with a stimulator and a pulse generator
    /// wrapper of its own for the device.
    CVorlan_FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);
    /// Disposes.
    ~CVorlan_FunctionNet() override;
    /// Disposes the stimulator and pulse generator, then lets go of (or
    /// deletes) the native function; a second call does nothing.
    void Dispose() override;

    /// The stimulator of the headstage in a slot (this wrapper's own).
    CVorlan_StimulatorFunctionNet& Stimulator() { return *m_stimulator; }
    /// The device's pulse generators (this wrapper's own).
    CPulseGeneratorFunctionNet& PulseGenerator() { return *m_pulseGenerator; }
    /// Internal: the native function (null once disposed or gone).
    ::CVorlan_Function* GetUnManagedPointer() const
    {
        return static_cast<::CVorlan_Function*>(CWirelessBaseFunctionNet::GetUnManagedPointer());
    }

    // ---- headstages and slots ----
    /// Reads up to capacity entries and returns a HeadStageIDType for each
    /// Valid one, in the order read.
    std::vector<HeadStageIDType> GetAvailableHeadstages(uint32_t capacity);
    /// Selects the entry's headstage into the slot (0-3).
    void SelectHeadstage(uint32_t entry, int32_t slot);
    /// Selects the headstage into the slot.
    void SelectHeadstage(const HeadStageIDType& idType, int32_t slot) { SelectHeadstage(idType.Entry(), slot); }
    /// Empties the slot.
    void DeselectHeadstage(int32_t slot);
    /// Empties slots 0-3 (multi-headstage mode on) or slot 0.
    void DeselectAllHeadstages();
    /// The slot's headstage (through the caches) and state word.
    HeadStageIDTypeState GetSelectedHeadstageState(int32_t slot);
    /// The battery of the slot's headstage.
    BatteryState GetBatteryState(int32_t slot);
    /// Several headstages at once (slots 1-3 in use).
    void SetMultiHeadstageMode(bool on);
    /// Whether several headstages are in use.
    bool GetMultiHeadstageMode();
    /// Starts or stops the slot's headstage sampling.
    void SetHeadstageSamplingActive(bool active, int32_t slot);
    /// Whether the slot's headstage samples.
    bool GetHeadstageSamplingActive(int32_t slot);
    /// Sends the slot's headstage to sleep for sleep16ms x 16 ms.
    void SetHeadstageToSleep(uint32_t sleep16ms, int32_t slot);
    /// The headstage on/off word at wIndex index.
    void SetHeadstageOnOff(uint16_t onOff, uint32_t index);
    /// The headstage on/off word.
    uint16_t GetHeadstageOnOff(uint32_t index);
    /// One byte per channel (1 selected, 0 not).
    void SetSelectedChannels(const std::vector<uint8_t>& selection, int32_t index);
    /// Up to 32 bytes, as many as the device sent.
    std::vector<uint8_t> GetSelectedChannels(int32_t index);

    // ---- names and stimulus parameters ----
    /// The identifier's name (21 bytes asked for, up to the first zero byte).
    std::string GetUserDefinedName(uint16_t id);
    /// The name of the slot's headstage.
    std::string GetUserDefinedNameFromSelectedHS(int32_t slot);
    /// Through the name cache: the status (never throws); name empty on failure.
    uint32_t GetUserDefinedNameCache(uint16_t id, std::string& name);
    /// Through the name cache.
    std::string GetUserDefinedNameCache(uint16_t id);
    /// The identifier's stimulus parameters (property 92, uV and nA).
    Vorlan_StimulusParametersNet GetStiumlusParameters(uint16_t id);
    /// The stimulator queries of the slot's headstage.
    Vorlan_StimulusParametersNet GetStimulusParametersFromSelectedHS(int32_t slot);
    /// Through the stimulus-parameter cache: the status (never throws).
    uint32_t GetStimulusParametersCache(uint32_t entry, Vorlan_StimulusParametersNet& parameters);
    /// Through the stimulus-parameter cache.
    Vorlan_StimulusParametersNet GetStimulusParametersCache(uint32_t entry);
    /// Empties the name cache.
    static void ClearUserDefinedNameCache() { ::CVorlan_Function::ClearUserDefinedNameCache(); }
    /// Forgets one identifier's name.
    static void ClearUserDefinedNameCache(uint16_t id) { ::CVorlan_Function::ClearUserDefinedNameCache(id); }
    /// Empties the stimulus-parameter cache.
    static void ClearStimulusParametersCache() { ::CVorlan_Function::ClearStimulusParametersCache(); }
    /// Forgets one identifier's stimulus parameters.
    static void ClearStimulusParametersCache(uint16_t id) { ::CVorlan_Function::ClearStimulusParametersCache(id); }

    // ---- analog and audio outputs ----
    /// The output's channel; automatic receives 1 when the receiver picks it.
    uint32_t GetAnalogOutChannel(int32_t& automatic, uint16_t index);
    /// The output's channel, or automatic (non-zero: no channel sent).
    void SetAnalogOutChannel(int32_t automatic, uint16_t index, uint32_t Channel);
    /// The five filter coefficients (zeros while automatic).
    std::vector<uint32_t> GetAnalogOutFilter(int32_t& automatic);
    /// Five coefficients with automatic 0 (std::invalid_argument "Array size
    /// must be 5" otherwise); any array, or none, with automatic non-zero.
    void SetAnalogOutFilter(int32_t automatic, const std::vector<uint32_t>& Coeffs);
    /// The analog outputs' DAC range.
    AnalogOut_DAC_Range_EnumNet GetDacRange();
    /// Sets the DAC range.
    void SetDacRange(AnalogOut_DAC_Range_EnumNet range);
    /// The audio outputs (at most 2; more: 0xA010000D, nothing sent).
    void SetAudioChannels(const std::vector<AudioChannelsNet>& channels);
    /// The audio outputs, as many as came (at most 2).
    std::vector<AudioChannelsNet> GetAudioChannels();

    // ---- filters ----
    /// The group's filter at index.
    CFilterPropertyNet GetFilterProperty(VorlanDacqGroupChannelEnumNet group, uint32_t index);
    /// The group's filters from index 0 on, up to the first failure, the
    /// first with corner frequency and info 0, or 10.
    std::vector<CFilterPropertyNet> GetFilterProperties(VorlanDacqGroupChannelEnumNet group);

    // ---- motion sensors ----
    /// The slot's headstage's motion sensors.
    void SetAccelGyroEnabled(Vorlan_Accel_Gyro_Select_EnumNet select, int32_t slot);
    /// The sensors running.
    Vorlan_Accel_Gyro_Select_EnumNet GetAccelGyroEnabled(int32_t slot);
    /// The rate asked for.
    void SetAccelGyroDesiredRate(uint32_t rate, int32_t slot);
    /// The rate asked for.
    uint32_t GetAccelGyroDesiredRate(int32_t slot);
    /// The rate the sensors run at.
    uint32_t GetAccelGyroCurrentRate(int32_t slot);
    /// The accelerometer's range code.
    void SetAccelRange(uint32_t range, int32_t slot);
    /// The accelerometer's range code.
    uint32_t GetAccelRange(int32_t slot);
    /// The gyroscope's range code.
    void SetGyroRange(uint32_t range, int32_t slot);
    /// The gyroscope's range code.
    uint32_t GetGyroRange(int32_t slot);

    // ---- firmware ----
    /// The PIC firmware type (index 0-3: the port's bank, 4-7 bank 0, 8-11 bank 1).
    uint32_t GetPicFirmwareType(uint32_t index);
    /// The FPGA firmware type (indices as GetPicFirmwareType's).
    uint32_t GetFPGAFirmwareType(uint32_t index);

    /// "SN:" + serial text + " / Type: " + type text of the entry.
    static std::string CreateIDTypeStringFromEntry(uint32_t entry)
    {
        return ::CVorlan_Function::CreateIDTypeStringFromEntry(entry);
    }
    /// The type text of a type value (entry >> 16).
    static std::string CreateTypeStringFromTypeValue(uint32_t typeValue)
    {
        return ::CVorlan_Function::CreateTypeStringFromTypeValue(typeValue);
    }

private:
    ::CVorlan_Function& Vorlan() const;
    void MakeOwnWrappers();

    std::unique_ptr<CVorlan_StimulatorFunctionNet> m_stimulator;
    std::unique_ptr<CPulseGeneratorFunctionNet> m_pulseGenerator;
};

/// Installs the publisher of the MEA device wrappers' own CVorlan_FunctionNet
/// (done when this component is linked; idempotent, any thread).
void VekUsb_api_functions_InstallVorlanPublishing();

}  // namespace Vek::Usb
