// The signal collector unit (KYU) of an MEA amplifier system: headstages with
// their channels, rates and links, the reference-electrode switch, the analog
// output, galvanic isolation and the docking plates of multiwell plates,
// each read or set with one property request (KYUCommands.h). CKYUFunction
// is a state-push function: while its device is connected and a status
// callback is set, the unit's pushed state records reach that callback on
// the status poll thread (statepush/VekUsbDeviceStatePush.h); records of
// request 0x2E with wValue 144 say that the set of available headstages
// changed, with wValue 152 that headstage wIndex came or went.
//
// Every method sends its request on the parent's handle and records the
// status through the parent (CVekUsbFunction::SetStatusAndThrow: the
// parent's status of last command, CUsbException when its exceptions are
// enabled); a read that failed returns 0 (false, the enumeration's value 0).
// A headstage, index, output or dock above 0xFFFF records 0xA010000D unsent.
// GetFilterPropertyIntern returns its status and records nothing.
//
// Contract: as CVekUsbDeviceStatePushFunction's; each method blocks for its
// one request.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/mea/GroupChannelSelection.h"
#include "core/statepush/VekUsbDeviceStatePush.h"
#include "filters/FilterProperty.h"
#include "functions/wireless/AnalogOutEnums.h"

// Which reference electrode the switch connects.
enum class ReferenceElectrodeSwitchPositionEnum : int32_t { off = 0, Ref8 = 1, Ref16 = 2, Ref24 = 3, Ref32 = 4 };

// How the reference electrode's signal is used.
enum class ReferenceElectrodeModeEnum : int32_t {
    SubtractionOff = 0,
    SubtractFromAllOther = 1,
    SubtractFromReferenceElectrodeOnly = 2,
};

class CKYUFunction : public CVekUsbDeviceStatePushFunction {
public:
    explicit CKYUFunction(CVekUsb* parent) : CVekUsbDeviceStatePushFunction(parent) {}

    // ---- headstages ----
    // Bit n set: headstage n is present.
    uint32_t GetAvailableHeadstages();
    uint32_t GetMaxNumberOfHeadstages();
    // The headstage's model id.
    uint32_t GetHeadstageID(uint32_t headstage);
    uint32_t GetMaxStimulusChannelsPerHeadstage();
    bool IsInDacqLegacyMode();
    void SetDacqLegacyMode(bool on);
    bool IsHSPowered(uint32_t headstage);
    void PowerHS(uint32_t headstage, bool on);
    bool HasHSPowerSwitch();
    bool IsHeadstageAvailable(uint32_t headstage);
    // At most 9 characters, up to the first zero byte the device sent; empty
    // after a failure.
    std::string GetHeadstageSerialNumber(uint32_t headstage);
    uint32_t GetHeadstageNumberOfAnalogChannels(uint32_t headstage);
    void SetHeadstageNumberOfAnalogChannelsPermanent(uint32_t headstage, uint32_t channels);
    uint32_t GetHeadstageNumberOfStimulationChannels(uint32_t headstage);
    uint32_t GetHeadstageGainInPermille(uint32_t headstage);
    uint32_t GetHeadstageAdcRangeInMicroVolt(uint32_t headstage);
    uint32_t GetHeadstageAdcBits(uint32_t headstage);
    uint32_t GetHeadstageDacVoltageRangeInMilliVolt(uint32_t headstage);
    uint32_t GetHeadstageDacVoltageResolutionInMicroVolt(uint32_t headstage);
    uint32_t GetHeadstageDacCurrentRangeInMicroAmpere(uint32_t headstage);
    uint32_t GetHeadstageDacCurrentResolutionInNanoAmpere(uint32_t headstage);
    uint32_t GetHeadstageDacBits(uint32_t headstage);
    uint32_t GetHeadstageSamplerate(uint32_t headstage);
    void SetHeadstageSampleratePermanent(uint32_t headstage, uint32_t samplerate);
    uint32_t GetHeadstageLinkSpeed(uint32_t headstage);
    void SetHeadstageLinkSpeedPermanent(uint32_t headstage, uint32_t speed);
    uint32_t GetHeadstageFrameCyclesToCompare(uint32_t headstage);
    void SetHeadstageFrameCyclesToComparePermanent(uint32_t headstage, uint32_t cycles);
    bool GetHeadstagePowerStateAtStart(uint32_t headstage);
    void SetHeadstagePowerStateAtStart(uint32_t headstage, bool on);

    // ---- reference electrodes ----
    ReferenceElectrodeSwitchPositionEnum GetReferenceElectrodeSwitchState(uint32_t index);
    void SetReferenceElectrodeSwitchState(uint32_t index, ReferenceElectrodeSwitchPositionEnum position);
    ReferenceElectrodeModeEnum GetReferenceElectrodeMode(uint32_t index);
    void SetReferenceElectrodeMode(uint32_t index, ReferenceElectrodeModeEnum mode);

    // ---- analog output ----
    bool IsAnalogOutEnabled();
    void EnableAnalogOut(bool on);
    AnalogOut_DAC_Range_Enum GetAnalogOutDACRange();
    void SetAnalogOutDACRange(AnalogOut_DAC_Range_Enum range);
    uint32_t GetAnalogOutADCRange();
    void SetAnalogOutADCRange(uint32_t range);
    bool IsAutomaticAnalogOut();
    void AutomaticAnalogOut(bool on);
    uint32_t GetAnalogOutChannels(uint32_t output);
    void SetAnalogOutChannels(uint32_t output, uint32_t channels);
    bool HasAnalogOut();
    bool HasGalvanicIsolation();

    // ---- docking plates (plate address ((plate & 15) << 8) + (dock & 15)) ----
    bool GetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate);
    void SetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate, bool on);
    uint32_t GetAvailableSlotwiseMultiwellPlates(uint32_t dock);
    int32_t GetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate);
    void SetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate, int32_t mux);

    // ---- filters ----
    // The descriptor of filter `index` of a channel group (property 99,
    // wIndex (group << 8) | index), field by field from the device's record;
    // recorded. A group or index above 255 would alias another filter:
    // 0xA010000D unsent.
    CFilterProperty GetFilterProperty(KYUDacqGroupChannelEnum group, uint32_t index);
    // The same, returning the status (records nothing); *out holds what was
    // read (zeros after a failure).
    uint32_t GetFilterPropertyIntern(KYUDacqGroupChannelEnum group, uint32_t index, CFilterProperty* out);

private:
    // Records the status; the value on success, else 0.
    template <class T>
    T Read(uint32_t status, T value);
};
