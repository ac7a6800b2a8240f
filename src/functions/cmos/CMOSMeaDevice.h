// The CMOS MEA system: an MEA USB device (acquisition/mea/MeaDevice.h) whose
// sensor chip holds up to 65 x 65 transistor sites read out column by
// column. CCMOSMea_Function drives the chip over the flat commands of
// CMOSMeaCommands.h: transistor voltages, bath electrode and gate, chip
// power and type, the column and row masks, the readout parameters, the
// chip's memory, the stimulation sites and the stimulus generator's outputs,
// and the device's acquisition groups (the MEA group commands of request
// 0x2D). CCMOSMeaDevice is the MEA USB device that owns one such function.
//
// Every CCMOSMea_Function method records its status through the parent
// device (its status of last command) and throws CUsbException when the
// parent's exceptions are enabled; a read that failed returns 0 (false, the
// enumeration's value 0).
//
// Contract: as CMeaUSBDevice's and CVekUsbFunction's; each method blocks for
// its one request (GetGroupChannelBitmaskBySelect: the group's channel count).
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaDevice.h"
#include "core/device/VekUsbFunction.h"
#include "functions/cmos/CMOSMeaCommands.h"

// The chip the device detects (property 52).
enum class enCMosMeaChipType : uint32_t {
    unknown = 0,
    nMos16LV = 1,
    nMos32LV = 3,
    nMos36LN = 6,
    nMos64LN = 7,
};

class CCMOSMea_Function : public CVekUsbFunction {
public:
    explicit CCMOSMea_Function(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CCMOSMea_Function() override = default;

    // ---- transistor voltages, bath, gate (34-38, 47, 48) ----
    uint32_t GetSourceDrain();
    void SetSourceDrain(uint32_t value);
    uint32_t GetSourceGate();
    void SetSourceGate(uint32_t value);
    uint32_t GetSourceBulk();
    void SetSourceBulk(uint32_t value);
    uint32_t GetBath();
    void SetBath(uint32_t value);
    uint32_t GetGate();
    void SetGate(uint32_t value);
    uint32_t GetGNDI();
    uint32_t GetVDDI();
    uint32_t GetVDD3I();
    bool AreTransistorVoltagesSet();
    void UpdateTransistorVoltages();
    uint32_t GetADCInputOffset();
    void SetADCInputOffset(uint32_t value);

    // ---- readout (49, 50, 60, 61) ----
    // Three words each; a failed read leaves `mask` as it was.
    void GetColumnBitMask(uint32_t mask[3]);
    void SetColumnBitMask(const uint32_t mask[3]);
    void GetRowBitMask(uint32_t mask[3]);
    void SetRowBitMask(const uint32_t mask[3]);
    // Sample rates below 37 Hz: 0xA010000D unsent.
    uint32_t GetMaxNumOfColumns(uint32_t sampleRate);
    void SetPCSCParameters(const s_3uint32* parameters);

    // ---- chip (51-54, 63) ----
    bool IsChipPowered();
    void PowerChip(uint32_t index, bool on);
    enCMosMeaChipType DetectChipType();
    bool IsGateFloating();
    void SetGateFloating();
    void SetGateToVOP();
    uint32_t GetBathMode();
    void SetBathMode(uint32_t mode);
    void VOPSTimerSetResetTimes(uint32_t resetTime, uint32_t intervalTime);
    void VOPSTimerSetResetTimes(uint32_t resetTime, uint32_t intervalTime, uint32_t hpFilterResetTime);

    // ---- memory (57, 58) ----
    void GetSynaptaMemoryData(uint16_t address, uint32_t* words, uint32_t count);
    void SetSynaptaMemoryData(uint16_t address, const uint32_t* words, uint32_t count);
    uint32_t GetSynaptaMemorySize();

    // ---- stimulation (request 0x29) ----
    void StimulusRequestIn(uint16_t wValue, uint16_t wIndex, void* data, uint32_t length, uint32_t* received);
    void StimulusRequestOut(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    void GetStimulusSites(int8_t sites[1024]);
    void SetStimulusSites(const int8_t sites[1024]);
    // Generator 0, outputs 0-3; anything else 0xE0100300 unsent.
    void SetPVGOutput(uint32_t generator, uint32_t output, uint32_t value);

    // ---- acquisition groups (request 0x2D; vd = the virtual device) ----
    uint32_t GetNumberOfSupportedGroups(uint32_t vd);
    uint32_t GetGroupID(uint32_t index, uint32_t vd);
    uint32_t GetGroupNumberOfChannels(uint32_t group, uint32_t vd);
    uint32_t GetGroupType(uint32_t group, uint32_t vd);
    uint32_t GetGroupSampleSize(uint32_t group, uint32_t vd);
    uint32_t GetGroupResolutionPerDigit(uint32_t group, uint32_t vd);
    uint32_t GetGroupUnit(uint32_t group, uint32_t vd);
    uint32_t GetGroupDCOffset(uint32_t group, uint32_t vd);
    uint32_t GetGroupADCBitWidth(uint32_t group, uint32_t vd);
    void EnableChannelsInGroup(uint32_t group, const uint32_t* masks, uint32_t words, uint32_t vd);
    void GetEnabledChannelsInGroup(uint32_t group, uint32_t* masks, uint32_t words, uint32_t* wordsReturned,
                                   uint32_t vd);
    // With n = the group's channel count: select < n gives 1 << select (0
    // for a select of 32 or more, which no 32-bit mask holds), select = n
    // 0xFFFFFFFF (all channels), a larger select 0. A failed count read
    // gives 0.
    uint32_t GetGroupChannelBitmaskBySelect(uint32_t group, uint32_t select, uint32_t vd);

private:
    uint32_t Read(uint32_t status, uint32_t value);
};

class CCMOSMeaDevice : public CMeaUSBDevice {
public:
    // Makes its CCMOSMea_Function with itself as parent.
    CCMOSMeaDevice();
    ~CCMOSMeaDevice() override;
    CCMOSMeaDevice(const CCMOSMeaDevice&) = delete;
    CCMOSMeaDevice& operator=(const CCMOSMeaDevice&) = delete;

    CCMOSMea_Function* GetCMOSMeaFunction() { return m_cmosMea; }

private:
    CCMOSMea_Function* m_cmosMea;
};
