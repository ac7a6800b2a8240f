/// @file
/// The object API of the CMOS MEA system: CCMOSMeaDeviceNet over the native
/// CCMOSMeaDevice (an MEA USB device whose sensor chip holds up to 65 x 65
/// sites read out column by column), with CCMOSMea_FunctionNet over
/// CCMOSMea_Function (functions/cmos/CMOSMeaDevice.h) and the enumerations
/// of the chip and of its acquisition groups.
///
/// The device wrapper turns regions of interest on the chip into the column
/// and row masks, the readout parameters and the enabled sites of the sensor
/// group (group 0), lays out channel blocks for the regions and the other
/// groups, and reads each region's frames and the other groups' channels by
/// hardware id.
///
/// Failures: the function's methods record their status on the device and
/// throw CUsbExceptionNet when the device's exceptions are enabled;
/// otherwise GetStatusOfLastCommand() holds it and a read returns 0 (false,
/// the enumeration's value 0). Arguments that would send something else than
/// the caller meant (arrays shorter than the record, a generator other than
/// 0 or an output above 3, a sample rate below 37 Hz) fail before anything is
/// sent. The device wrapper's region and layout logic throws
/// CUsbExceptionNet whatever the exceptions setting (0xA010000D for a value
/// outside its range, 0xA010000E for a combination the chip cannot read).
/// Without a native object every method throws 0xE0100013.
///
/// Contract: the frame's (api/core/VekUsbNet.h) and CVekUsbDacqNet's; the
/// device wrapper outlives the function wrappers; layout calls only while no
/// acquisition runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "api/acquisition/DacqEnumsNet.h"
#include "api/acquisition/MeaDeviceNet.h"
#include "api/functions/MeaFunctionNetBase.h"
#include "api/stimulation/StimulusFunctionNet.h"
#include "functions/cmos/CMOSMeaDevice.h"

namespace Vek::Usb {

/// The chip the device detects (unknown 0, nMos16LV 1, nMos32LV 3, nMos36LN
/// 6, nMos64LN 7).
using enCMosMeaChipType = ::enCMosMeaChipType;

/// What the bath electrode does.
enum class CMOSMeaBathModeEnumNet : int32_t {
    CurrentMeasure = 0,  ///< measures the bath current
    Stimulation = 1,     ///< stimulates
    Ground = 2,          ///< grounded
};

/// The unit of a group's values (GetGroupUnit).
enum class CMOSMeaValueUnitEnumNet : int32_t {
    NoUnit = 0,               ///< no physical unit
    NanoVolt = 17,            ///< nV
    PicoAmpere = 33,          ///< pA
    NanoAmpere = 34,          ///< nA
    MicroAmpere = 35,         ///< uA
    MilliDegreeCelsius = 49,  ///< thousandths of a degree Celsius
};

/// @name Channel bits of the fixed groups
/// Each value is one bit of the group's channel mask
/// (CCMOSMea_FunctionNet::GetGroupChannelBitmaskBySelect); 0xFFFFFFFF (all
/// channels) and 0 (none) come back as values of the same type.
/// @{

/// Group 16, the interface board's ADC inputs.
enum class CMOSMeaInterfaceADCEnumNet : uint32_t {
    IFChannel1 = 1,   ///< input 1
    IFChannel2 = 2,   ///< input 2
    IFChannel3 = 4,   ///< input 3
    IFChannel4 = 8,   ///< input 4
    IFChannel5 = 16,  ///< input 5
    IFChannel6 = 32,  ///< input 6
    IFChannel7 = 64,  ///< input 7
    IFChannel8 = 128, ///< input 8
};
/// Group 128, the interface board's digital words.
enum class CMOSMeaIFDigChannelEnumNet : uint32_t {
    DigitalMux = 1,     ///< the multiplexer word
    DigitalInPort = 2,  ///< the digital input port
    DigitalOutReg = 4,  ///< the digital output register
    FeedbackReg = 8,    ///< the feedback register
    DigitalReg = 16,    ///< the digital register
    AuxPort = 32,       ///< the auxiliary port
};
/// Group 48, headstage 1's bath current.
enum class CMOSMeaHeadstage1NCBathCurrentEnumNet : uint32_t { NCBathCurrent = 1 /**< the bath current */ };
/// Group 49, headstage 1's column-2 current.
enum class CMOSMeaHeadstage1NCCol2CurrentEnumNet : uint32_t { NCCol2Current = 1 /**< the column-2 current */ };
/// Group 50, headstage 1's chip temperature.
enum class CMOSMeaHeadstage1NChipTempEnumNet : uint32_t { NChipTemperature = 1 /**< the chip temperature */ };
/// Group 56, the stimulus generator's DAC signals.
enum class CMOSMeaPVG1DACSignalEnumNet : uint32_t {
    DAC1Channel = 1,  ///< DAC 1
    DAC2Channel = 2,  ///< DAC 2
    DAC3Channel = 4,  ///< DAC 3
    DAC4Channel = 8,  ///< DAC 4
};
/// Group 144, headstage 1's sideband vectors.
enum class CMOSMeaHS1SidebandEnumNet : uint32_t {
    SBSVector1 = 1,  ///< sideband vector 1
    SBSVector2 = 2,  ///< sideband vector 2
    SBSVector3 = 4,  ///< sideband vector 3
    SBSVector4 = 8,  ///< sideband vector 4
};
/// Group 145, headstage 1's trigger states.
enum class CMOSMeaHS1TriggerStatusEnumNet : uint32_t {
    TriggerStatus1 = 1,  ///< trigger 1
    TriggerStatus2 = 2,  ///< trigger 2
    TriggerStatus3 = 4,  ///< trigger 3
    TriggerStatus4 = 8,  ///< trigger 4
};
/// Group 255, the frame's context words.
enum class CMOSMeaPacketFrameContextGroupEnumNet : uint32_t {
    SOFAndCTRLword = 1,            ///< start of frame and control word
    ChecksumAndPacketCounter = 2,  ///< checksum and packet counter
    Timestamp = 4,                 ///< time stamp
    EOFAndCRC = 8,                 ///< end of frame and CRC
};
/// @}

/// The chip of a CMOS MEA device: transistor voltages, bath and gate, chip
/// power and type, column and row masks (3 words: bit n % 32 of word n / 32
/// selects column or row n, n = 0..64), readout parameters, chip memory,
/// stimulation sites and outputs, and the device's acquisition groups. The
/// rules of this file apply; vd (virtualDevice) names the acquisition unit
/// (0 when omitted).
class CCMOSMea_FunctionNet : public MeaFunctionNetBase<CCMOSMea_Function> {
public:
    /// A new native CCMOSMea_Function on the device, owned by this wrapper.
    explicit CCMOSMea_FunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CCMOSMea_Function) and its
    /// ExternalCppFunction flag.
    CCMOSMea_FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    /// @name Transistor voltages, bath and gate (property request 0x2E)
    /// Values in the device's units, as its firmware defines them.
    /// @{
    uint32_t GetSourceDrain();                ///< 34 IN.
    void SetSourceDrain(uint32_t value);      ///< 34 OUT.
    uint32_t GetSourceGate();                 ///< 35 IN.
    void SetSourceGate(uint32_t value);       ///< 35 OUT.
    uint32_t GetSourceBulk();                 ///< 36 IN.
    void SetSourceBulk(uint32_t value);       ///< 36 OUT.
    uint32_t GetBath();                       ///< 37 IN.
    void SetBath(uint32_t value);             ///< 37 OUT.
    uint32_t GetGate();                       ///< 38 IN.
    void SetGate(uint32_t value);             ///< 38 OUT.
    uint32_t GetGNDI();                       ///< 39 IN: the ground current.
    uint32_t GetVDDI();                       ///< 40 IN: the VDD current.
    uint32_t GetVDD3I();                      ///< 41 IN: the VDD3 current.
    bool AreTransistorVoltagesSet();          ///< 47 IN, bit 0.
    void UpdateTransistorVoltages();          ///< 47 OUT, writes 1: applies 34-38.
    uint32_t GetADCInputOffset();             ///< 48 IN.
    void SetADCInputOffset(uint32_t value);   ///< 48 OUT.
    /// @}

    /// @name Readout
    /// @{
    /// The column mask (49 IN, 12 bytes): 3 words.
    std::vector<uint32_t> GetColumnBitMask();
    /// Sends the first 3 words of mask (49 OUT); fewer than 3: 0xA010000D unsent.
    void SetColumnBitMask(const std::vector<uint32_t>& mask);
    /// The row mask (50 IN, 12 bytes): 3 words.
    std::vector<uint32_t> GetRowBitMask();
    /// Sends the first 3 words of mask (50 OUT); fewer than 3: 0xA010000D unsent.
    void SetRowBitMask(const std::vector<uint32_t>& mask);
    /// The columns the chip reads at sampleRate Hz (60 IN, wIndex 2400000 /
    /// sampleRate); below 37 Hz: 0xA010000D unsent.
    uint32_t GetMaxNumOfColumns(uint32_t sampleRate);
    /// Sends the readout parameters {first column, last column, third word}
    /// (61 OUT, 12 bytes); null: 0xE0100300 unsent.
    void SetPCSCParameters(const s_3uint32* parameters);
    /// @}

    /// @name Chip
    /// @{
    bool IsChipPowered();                           ///< 51 IN, bit 0.
    /// Switches chip `index`'s power (51 OUT, wIndex = index, 1 or 0);
    /// an index above 0xFFFF: 0xA010000D unsent.
    void PowerChip(uint32_t index, bool on);
    enCMosMeaChipType DetectChipType();             ///< 52 IN.
    bool IsGateFloating();                          ///< 53 IN, bit 0.
    void SetGateFloating();                         ///< 53 OUT, writes 1.
    void SetGateToVOP();                            ///< 53 OUT, writes 0.
    CMOSMeaBathModeEnumNet GetBathMode();           ///< 54 IN.
    void SetBathMode(CMOSMeaBathModeEnumNet mode);  ///< 54 OUT.
    /// The VOPS timer (63 OUT, 12 bytes {ResetTime, IntervalTime, 0}).
    void VOPSTimerSetResetTimes(uint32_t ResetTime, uint32_t IntervalTime);
    /// The same with the high-pass filter's reset time as third word.
    void VOPSTimerSetResetTimes(uint32_t ResetTime, uint32_t IntervalTime, uint32_t HPFilterResetTime);
    /// @}

    /// @name Chip memory (57, 58)
    /// @{
    /// Writes the words from address on (57 OUT, wIndex = address; more
    /// than 16383 words: 0xE0100300 unsent).
    void SetSynaptaMemoryData(uint16_t address, const std::vector<uint32_t>& words);
    /// Writes one word at address.
    void SetSynaptaMemoryData(uint16_t address, uint32_t word);
    /// count words from address on (57 IN; an answer short of them fails
    /// with 0xE0100900; more than 16383 words: 0xE0100300 unsent).
    std::vector<uint32_t> GetSynaptaMemoryData(uint16_t address, uint32_t count);
    /// The word at address.
    uint32_t GetSynaptaMemoryData(uint16_t address);
    /// The memory's size (58 IN).
    uint32_t GetSynaptaMemorySize();
    /// @}

    /// @name Stimulation (request 0x29)
    /// @{
    /// Sends the first 1024 entries, each cut to its low byte (wValue 0x400,
    /// 1024 bytes); fewer than 1024: 0xA010000D unsent.
    void SetStimulusSites(const std::vector<int16_t>& sites);
    /// The 1024 sites, each its byte sign-extended (wValue 0x400; an answer
    /// short of 1024 bytes fails with 0xE0100900).
    std::vector<int16_t> GetStimulusSites();
    /// Sets output 0-3 of generator 0 to value (wValue 24, wIndex output);
    /// any other generator or output: 0xE0100300 unsent.
    void SetPVGOutput(uint32_t generator, uint32_t output, uint32_t value);
    /// SetPVGOutput(0, output, 0).
    void ClearPVGOutput(uint32_t output);
    /// Request 0x29 IN with the caller's wValue and wIndex: the bytes that
    /// came (at most length).
    std::vector<uint8_t> StimulusRequestIn(uint16_t wValue, uint16_t wIndex, uint32_t length);
    /// Request 0x29 OUT with the caller's wValue, wIndex and data.
    void StimulusRequestOut(uint16_t wValue, uint16_t wIndex, const std::vector<uint8_t>& data);
    /// @}

    /// @name Acquisition groups (request 0x2D)
    /// @{
    uint32_t GetNumberOfSupportedGroups(uint32_t vd);                                ///< The unit's groups.
    uint32_t GetNumberOfSupportedGroups() { return GetNumberOfSupportedGroups(0); }  ///< Unit 0.
    DacqGroupChannelEnumNet GetGroupID(uint32_t index, uint32_t vd);                  ///< Group `index`'s id.
    DacqGroupChannelEnumNet GetGroupID(uint32_t index) { return GetGroupID(index, 0); }  ///< Unit 0.
    uint32_t GetGroupNumberOfChannels(DacqGroupChannelEnumNet group, uint32_t vd);    ///< The group's channels.
    /// Unit 0.
    uint32_t GetGroupNumberOfChannels(DacqGroupChannelEnumNet group) { return GetGroupNumberOfChannels(group, 0); }
    DacqMeaGroupTypeEnumNet GetGroupType(DacqGroupChannelEnumNet group, uint32_t vd);  ///< Analog, digital, context.
    /// Unit 0.
    DacqMeaGroupTypeEnumNet GetGroupType(DacqGroupChannelEnumNet group) { return GetGroupType(group, 0); }
    SampleSizeNet GetGroupSampleSize(DacqGroupChannelEnumNet group, uint32_t vd);  ///< Size and sign in the frame.
    /// Unit 0.
    SampleSizeNet GetGroupSampleSize(DacqGroupChannelEnumNet group) { return GetGroupSampleSize(group, 0); }
    uint32_t GetGroupResolutionPerDigit(DacqGroupChannelEnumNet group, uint32_t vd);  ///< One step, in the unit.
    /// Unit 0.
    uint32_t GetGroupResolutionPerDigit(DacqGroupChannelEnumNet group) { return GetGroupResolutionPerDigit(group, 0); }
    CMOSMeaValueUnitEnumNet GetGroupUnit(DacqGroupChannelEnumNet group, uint32_t vd);  ///< The values' unit.
    /// Unit 0.
    CMOSMeaValueUnitEnumNet GetGroupUnit(DacqGroupChannelEnumNet group) { return GetGroupUnit(group, 0); }
    uint32_t GetGroupDCOffset(DacqGroupChannelEnumNet group, uint32_t vd);  ///< The group's DC offset.
    /// Unit 0.
    uint32_t GetGroupDCOffset(DacqGroupChannelEnumNet group) { return GetGroupDCOffset(group, 0); }
    uint32_t GetGroupADCBits(DacqGroupChannelEnumNet group, uint32_t vd);  ///< Bits of the group's ADC.
    /// Unit 0.
    uint32_t GetGroupADCBits(DacqGroupChannelEnumNet group) { return GetGroupADCBits(group, 0); }
    /// Enables the group's channels: entry i is bit i % 32 of mask word i / 32.
    void EnableChannelsInGroup(DacqGroupChannelEnumNet group, const std::vector<bool>& enabled, uint32_t vd);
    /// Unit 0.
    void EnableChannelsInGroup(DacqGroupChannelEnumNet group, const std::vector<bool>& enabled)
    {
        EnableChannelsInGroup(group, enabled, 0);
    }
    /// The enabled channels, one entry per channel the group reports (its
    /// count read first; more than one request describes: 0xA010000D).
    std::vector<bool> GetEnabledChannelsInGroup(DacqGroupChannelEnumNet group, uint32_t vd);
    /// Unit 0.
    std::vector<bool> GetEnabledChannelsInGroup(DacqGroupChannelEnumNet group)
    {
        return GetEnabledChannelsInGroup(group, 0);
    }
    /// With n the group's channels: select below n gives bit `select` (0 for
    /// select 32 and above, beyond a 32-bit mask), select n 0xFFFFFFFF (all
    /// channels), a larger one 0.
    uint32_t GetGroupChannelBitmaskBySelect(DacqGroupChannelEnumNet group, uint32_t select, uint32_t vd);
    /// Unit 0.
    uint32_t GetGroupChannelBitmaskBySelect(DacqGroupChannelEnumNet group, uint32_t select)
    {
        return GetGroupChannelBitmaskBySelect(group, select, 0);
    }
    /// @}

    /// @name Bitmasks of the fixed groups
    /// GetGroupChannelBitmaskBySelect of the group named, as its enumeration.
    /// @{
    CMOSMeaInterfaceADCEnumNet GetGroupChannelBitmaskInterfaceADC(uint32_t select, uint32_t vd = 0);  ///< Group 16.
    CMOSMeaIFDigChannelEnumNet GetGroupChannelBitmaskIFDigChannels(uint32_t select, uint32_t vd = 0);  ///< 128.
    /// Group 48.
    CMOSMeaHeadstage1NCBathCurrentEnumNet GetGroupChannelBitmaskHS1NCBathCurrent(uint32_t select, uint32_t vd = 0);
    /// Group 49.
    CMOSMeaHeadstage1NCCol2CurrentEnumNet GetGroupChannelBitmaskHS1NCCol2Current(uint32_t select, uint32_t vd = 0);
    /// Group 50.
    CMOSMeaHeadstage1NChipTempEnumNet GetGroupChannelBitmaskHS1NChipTemp(uint32_t select, uint32_t vd = 0);
    CMOSMeaPVG1DACSignalEnumNet GetGroupChannelBitmaskPVG1DACSignal(uint32_t select, uint32_t vd = 0);  ///< 56.
    CMOSMeaHS1SidebandEnumNet GetGroupChannelBitmaskHS1Sidebands(uint32_t select, uint32_t vd = 0);  ///< 144.
    /// Group 145.
    CMOSMeaHS1TriggerStatusEnumNet GetGroupChannelBitmaskHS1TriggerStatus(uint32_t select, uint32_t vd = 0);
    /// Group 255.
    CMOSMeaPacketFrameContextGroupEnumNet GetGroupChannelBitmaskPacketFrameContext(uint32_t select, uint32_t vd = 0);
    /// @}

private:
    // Records a refusal through the device (thrown by its setting).
    void Refuse(uint32_t status);
};

/// A CMOS MEA system (listed by the MEA amplifier families): an MEA USB
/// device with its chip (CMosMea) and a stimulus function (Stimulus), both
/// made by this wrapper for its device and disposed before it. The base
/// sample rate (25000, 50000, 100000 or 200000 Hz; not sent to the device)
/// decides how many columns the chip reads out.
class CCMOSMeaDeviceNet : public CMeaUSBDeviceNet {
public:
    /// A region of the chip, 1-based and inclusive: columns Left to Right,
    /// rows Top to Bottom (each 1 to 65).
    class CRegionOfInterestRect {
    public:
        /// An empty region (all 0).
        CRegionOfInterestRect() = default;
        /// The region of columns left..right and rows top..bottom.
        CRegionOfInterestRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
            : m_Left(left), m_Top(top), m_Right(right), m_Bottom(bottom)
        {
        }
        int32_t Left() const { return m_Left; }          ///< The first column.
        void Left(int32_t v) { m_Left = v; }             ///< Sets the first column.
        int32_t Top() const { return m_Top; }            ///< The first row.
        void Top(int32_t v) { m_Top = v; }               ///< Sets the first row.
        int32_t Right() const { return m_Right; }        ///< The last column.
        void Right(int32_t v) { m_Right = v; }           ///< Sets the last column.
        int32_t Bottom() const { return m_Bottom; }      ///< The last row.
        void Bottom(int32_t v) { m_Bottom = v; }         ///< Sets the last row.
        /// A copy of this region.
        CRegionOfInterestRect DeepCopy() const { return *this; }

        int32_t m_Left = 0;    ///< The first column.
        int32_t m_Top = 0;     ///< The first row.
        int32_t m_Right = 0;   ///< The last column.
        int32_t m_Bottom = 0;  ///< The last row.
    };

    /// A new native CCMOSMeaDevice with its function objects, not
    /// connected, with CMosMea and Stimulus made on it; base rate 25000 Hz.
    CCMOSMeaDeviceNet();
    /// Disposes.
    ~CCMOSMeaDeviceNet() override;
    /// Ends a running acquisition, releases CMosMea's and Stimulus's native
    /// functions, then the device (see CVekUsbDacqNet::Dispose); a second
    /// call does nothing.
    void Dispose() override;

    /// The chip's function (a native function of this wrapper's own).
    CCMOSMea_FunctionNet& CMosMea() { return *m_cmosMea; }
    /// The stimulus function of this device.
    CStimulusFunctionNet& Stimulus() { return *m_stimulus; }

    /// @name Base sample rate
    /// @{
    /// Sets the base rate: 25000, 50000, 100000 or 200000 Hz; any other
    /// throws CUsbExceptionNet 0xA010000D.
    virtual void SetBaseSamplerate(int32_t rate);
    /// The base rate, Hz.
    virtual int32_t GetBaseSamplerate();
    /// The four base rates in ascending order.
    virtual std::vector<int32_t> GetAvailableBaseSamplerates();
    /// The columns the chip reads at the base rate: 65, 37, 18 or 8.
    int32_t GetMaxReadableColumns();
    /// @}

    /// @name Regions of interest and channel blocks
    /// @{
    /// Selects the regions (by id; their order is the ids' order): sends the
    /// column mask (the regions' columns; without regions the full readable
    /// width of the base rate), the row mask (all 65 rows), the readout
    /// parameters of the base rate, and enables the regions' sites in group
    /// 0 (column by column, each column's count rounded up to even). A region
    /// outside 1 <= Left <= Right <= 65, 1 <= Top <= Bottom <= 65 throws
    /// 0xA010000D before anything is sent; columns the base rate cannot read
    /// throw 0xA010000E after the masks went out.
    virtual void SetRegionOfInterests(const std::map<int32_t, CRegionOfInterestRect>& regions);
    /// A new layout: Init(channels_in_block) (GetChannelsInBlock's words),
    /// the region block (SetChannelBlockRegionOfInterests), a block per other
    /// group with enabled channels (one 32-bit queue per channel, after the
    /// sensor group's words in the frame, each group padded to 32-bit words),
    /// and one common notification at threshold frames. A group of sample
    /// size 0 throws 0xA010000E.
    void UpdateChannelBlock(int32_t queuesize, int32_t threshold, int32_t channels_in_block);
    /// Adds the region block: one queue per region (in index order) of its
    /// sites, column by column, as signed 16-bit samples; reads the column
    /// and row masks back first (regions outside them throw 0xA010000E).
    virtual void SetChannelBlockRegionOfInterests(int32_t queuesize, int32_t threshold);
    /// Adds a block for group: n queues of one channel each from frame
    /// channel nextchannel on (in samples of samplesize), the queues' channels
    /// keyed by hwid (n entries, else 0xA010000D); n 0 adds none.
    void SetChannelBlockChannelsGroup(DacqGroupChannelEnumNet group, int32_t nextchannel, int32_t n,
                                      const std::vector<int32_t>& hwid, int32_t queuesize, int32_t threshold,
                                      SampleSizeNet samplesize);
    /// The 1-based positions of the true entries.
    static std::vector<int32_t> GetHWID(const std::vector<bool>& enabled);
    /// @}

    /// @name Reading data
    /// The reads belong to the consumer (see CVekUsbDacqNet::ChannelBlockNet).
    /// @{
    /// Up to maxFrames of each region's frames (frames: the count read, the
    /// frames available in the first region's queue, at most maxFrames; 0
    /// without regions), by region id: one array per frame of the region's
    /// sites, column by column.
    std::map<int32_t, std::vector<std::vector<int16_t>>> GetCMOSDataDictionary(int32_t maxFrames, int32_t& frames);
    /// Up to `frames` frames of each enabled channel of the group, keyed by
    /// hardware id (GetHWID); read: the count read; a group without a block
    /// reads nothing. The group's queues hold 32-bit samples: the 16-bit
    /// reads give each sample's low 16 bits (a 16-bit sample as it came).
    std::map<int32_t, std::vector<uint16_t>> GetChannelDataUI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                               int32_t& read);
    /// The same, signed 16-bit.
    std::map<int32_t, std::vector<int16_t>> GetChannelDataI16(DacqGroupChannelEnumNet group, int32_t frames,
                                                             int32_t& read);
    /// The same, unsigned 32-bit.
    std::map<int32_t, std::vector<uint32_t>> GetChannelDataUI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                               int32_t& read);
    /// The same, signed 32-bit.
    std::map<int32_t, std::vector<int32_t>> GetChannelDataI32(DacqGroupChannelEnumNet group, int32_t frames,
                                                             int32_t& read);
    /// @}

protected:
    /// Step one of SetRegionOfInterests: copies of the regions by id and the
    /// ids in index order.
    void KeepRegions(const std::map<int32_t, CRegionOfInterestRect>& regions);
    /// The block of each group SetChannelBlockChannelsGroup made (-1: none).
    std::map<DacqGroupChannelEnumNet, int32_t> m_groupHandles;
    /// Per group: a queue's first channel to the hardware id of its channel.
    std::map<DacqGroupChannelEnumNet, std::map<int32_t, int32_t>> m_groupHwids;
    /// The regions by id (copies).
    std::map<int32_t, CRegionOfInterestRect> m_regions;
    /// The region ids in index order.
    std::vector<int32_t> m_regionIds;
    /// Channel list entry (column-major: selected column x rows + selected
    /// row) to its channel in the frame, -1 for a site not enabled.
    std::vector<int32_t> m_channelLookup;
    /// The selected rows the lookup was made for.
    int32_t m_lookupRows = 0;
    /// The enabled channels of the sensor group (group 0), pads included.
    int32_t m_sensorChannels = 0;
    /// The region block (-1: none).
    int32_t m_regionHandle = -1;
    /// The base sample rate, Hz.
    int32_t m_baseSamplerate = 25000;

private:
    template <typename T, typename Read>
    std::map<int32_t, std::vector<T>> GroupData(DacqGroupChannelEnumNet group, int32_t frames, int32_t& read,
                                                Read readDict);

    std::unique_ptr<CCMOSMea_FunctionNet> m_cmosMea;
    std::unique_ptr<CStimulusFunctionNet> m_stimulus;
};

}  // namespace Vek::Usb
