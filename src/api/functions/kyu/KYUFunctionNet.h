/// @file
/// The object API of the signal collector unit (KYU) of an MEA amplifier
/// system: CKYUFunctionNet over the native CKYUFunction
/// (functions/kyu/KYUFunction.h), with its enumerations and its two headstage
/// events.
///
/// Failures: each method runs a native operation that records its status
/// through the parent device: a failing one throws CUsbExceptionNet while the
/// device's exceptions are enabled; otherwise the device's
/// GetStatusOfLastCommand() holds it and a read returns 0 (false, the
/// enumeration's value 0, an empty text). A headstage, index, output or dock
/// above 0xFFFF fails with 0xA010000D and nothing is sent; a value answered
/// shorter than its size with 0xE0100900. Without its native function every
/// method throws 0xE0100013.
///
/// Headstage events (PushedStateEvent.h): the unit pushes a record {request
/// 0x2E, wValue 144} when the set of available headstages changes and
/// {0x2E, 152, wIndex headstage} when one headstage comes or goes.
/// GetAvailableHeadstagesEvent then carries the available-headstage word read
/// anew (property 144), IsHeadstageAvailableEvent the headstage and whether
/// it is available (property 152 of that headstage). Only events with
/// handlers cause a read; these reads record nothing, so the caller's status
/// of last command stays as the caller's own commands left it, and one that
/// fails raises nothing and is traced. Both events are raised on the status
/// poll thread, never on the caller's.
///
/// Contract: the frame's (api/core/VekUsbNet.h); the device wrapper outlives
/// this one. Handlers are added and removed from any thread. Dispose (and the
/// destructor) first end the events - waiting for a record being dispatched,
/// unless called from one of its handlers - then delete the native function,
/// which stops the push; a handler may dispose the wrapper but not destroy it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/acquisition/DacqEnumsNet.h"
#include "api/core/VekUsbNet.h"
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"
#include "api/filters/FilterPropertyNet.h"
#include "api/functions/PushedStateEvent.h"
#include "api/functions/wireless/AnalogOutEnumsNet.h"
#include "functions/kyu/KYUFunction.h"

namespace Vek::Usb {

/// The headstage models a signal collector unit reports (GetHeadstageID).
/// Ids the library does not name pass through as their number.
enum class KYU_HeadstageIdEnumNet : int32_t {
    DeviceNotConnected = 0,             ///< no headstage on the port
    Headstage32 = 1,                    ///< 32 recording channels
    Headstage64 = 2,                    ///< 64 recording channels
    Headstage32WithStimulation = 3,     ///< 32 recording channels with stimulation
    Headstage120 = 4,                   ///< 120 recording channels
    DeviceHasNoHeadstage = 0xFFFF,      ///< the port takes no headstage
};

/// Which reference electrode the switch connects.
enum class ReferenceElectrodeSwitchPositionEnumNet : int32_t {
    off = static_cast<int32_t>(::ReferenceElectrodeSwitchPositionEnum::off),      ///< none
    Ref8 = static_cast<int32_t>(::ReferenceElectrodeSwitchPositionEnum::Ref8),    ///< electrode 8
    Ref16 = static_cast<int32_t>(::ReferenceElectrodeSwitchPositionEnum::Ref16),  ///< electrode 16
    Ref24 = static_cast<int32_t>(::ReferenceElectrodeSwitchPositionEnum::Ref24),  ///< electrode 24
    Ref32 = static_cast<int32_t>(::ReferenceElectrodeSwitchPositionEnum::Ref32),  ///< electrode 32
};

/// How the reference electrode's signal is used.
enum class ReferenceElectrodeModeEnumNet : int32_t {
    /// Not subtracted.
    SubtractionOff = static_cast<int32_t>(::ReferenceElectrodeModeEnum::SubtractionOff),
    /// Subtracted from every other electrode.
    SubtractFromAllOther = static_cast<int32_t>(::ReferenceElectrodeModeEnum::SubtractFromAllOther),
    /// Subtracted from the reference electrode only.
    SubtractFromReferenceElectrodeOnly =
        static_cast<int32_t>(::ReferenceElectrodeModeEnum::SubtractFromReferenceElectrodeOnly),
};

/// The signal collector unit of an MEA amplifier system (property request
/// 0x2E, one property per setting; the failure and event rules of this file
/// apply to every method). Headstages are numbered from 0.
class CKYUFunctionNet : public CVekUsbDeviceStatePushFunctionNet {
private:
    // Before the events, which refer to it.
    PushedStateDispatcher m_dispatcher;

public:
    /// A new native CKYUFunction on the device (registered with its native
    /// object), owned by this wrapper.
    explicit CKYUFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CKYUFunction) and its
    /// ExternalCppFunction flag.
    CKYUFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);
    /// Disposes.
    ~CKYUFunctionNet() override;

    /// Ends the events (see the file comment), then deletes the native
    /// function unless it belongs to its device; a second call does nothing.
    void Dispose() override;
    /// Internal: the native function (null once disposed).
    CKYUFunction* GetUnManagedPointer() const { return static_cast<CKYUFunction*>(m_pVekUsbFunction); }

    /// @name Headstages
    /// @{

    /// The available-headstage word: bit n set when headstage n is present (144).
    uint32_t GetAvailableHeadstages();
    /// The most headstages the unit takes (146).
    uint32_t GetMaxNumberOfHeadstages();
    /// The model of the headstage (147).
    KYU_HeadstageIdEnumNet GetHeadstageID(uint32_t headstage);
    /// The most stimulation channels a headstage has (148).
    uint32_t GetMaxStimulusChannelsPerHeadstage();
    /// Whether the unit acquires in the legacy layout (149).
    bool IsInDacqLegacyMode();
    /// Switches the legacy acquisition layout (149, written as 1 or 0).
    void SetDacqLegacyMode(bool on);
    /// Whether the headstage is powered (150).
    bool IsHSPowered(uint32_t headstage);
    /// Powers the headstage on or off (150, 1 or 0).
    void PowerHS(uint32_t headstage, bool on);
    /// Whether the unit can switch headstage power (151).
    bool HasHSPowerSwitch();
    /// Whether the headstage is present (152).
    bool IsHeadstageAvailable(uint32_t headstage);
    /// The headstage's serial number (153): the text of the bytes the device
    /// sent, at most 9 characters, up to the first zero byte.
    std::string GetHeadstageSerialNumber(uint32_t headstage);
    /// The headstage's analog channels (154).
    uint32_t GetHeadstageNumberOfAnalogChannels(uint32_t headstage);
    /// Stores the headstage's analog channels permanently (154).
    void SetHeadstageNumberOfAnalogChannelsPermanent(uint32_t headstage, uint32_t channels);
    /// The headstage's stimulation channels (155).
    uint32_t GetHeadstageNumberOfStimulationChannels(uint32_t headstage);
    /// The headstage's gain in permille (160).
    uint32_t GetHeadstageGainInPermille(uint32_t headstage);
    /// The headstage's ADC range in uV (161).
    uint32_t GetHeadstageAdcRangeInMicroVolt(uint32_t headstage);
    /// The headstage's ADC bits (162).
    uint32_t GetHeadstageAdcBits(uint32_t headstage);
    /// The headstage's DAC voltage range in mV (163).
    uint32_t GetHeadstageDacVoltageRangeInMilliVolt(uint32_t headstage);
    /// The headstage's DAC voltage step in uV (164).
    uint32_t GetHeadstageDacVoltageResolutionInMicroVolt(uint32_t headstage);
    /// The headstage's DAC current range in uA (165).
    uint32_t GetHeadstageDacCurrentRangeInMicroAmpere(uint32_t headstage);
    /// The headstage's DAC current step in nA (166).
    uint32_t GetHeadstageDacCurrentResolutionInNanoAmpere(uint32_t headstage);
    /// The headstage's DAC bits (167).
    uint32_t GetHeadstageDacBits(uint32_t headstage);
    /// The headstage's sample rate in Hz (168).
    uint32_t GetHeadstageSamplerate(uint32_t headstage);
    /// Stores the headstage's sample rate in Hz permanently (168).
    void SetHeadstageSampleratePermanent(uint32_t headstage, uint32_t samplerate);
    /// The headstage's link speed, as the unit numbers it (169).
    uint32_t GetHeadstageLinkSpeed(uint32_t headstage);
    /// Stores the headstage's link speed permanently (169).
    void SetHeadstageLinkSpeedPermanent(uint32_t headstage, uint32_t speed);
    /// The frame cycles the unit compares on the headstage's link (170).
    uint32_t GetHeadstageFrameCyclesToCompare(uint32_t headstage);
    /// Stores the frame cycles to compare permanently (170).
    void SetHeadstageFrameCyclesToComparePermanent(uint32_t headstage, uint32_t cycles);
    /// Whether the headstage is powered when the unit starts (175, one byte).
    bool GetHeadstagePowerStateAtStart(uint32_t headstage);
    /// Sets whether it is (175, one byte 1 or 0).
    void SetHeadstagePowerStateAtStart(uint32_t headstage, bool on);
    /// @}

    /// @name Reference electrodes
    /// @{

    /// The reference electrode switch `index` connects (156).
    ReferenceElectrodeSwitchPositionEnumNet GetReferenceElectrodeSwitchState(uint32_t index);
    /// Sets it (156).
    void SetReferenceElectrodeSwitchState(uint32_t index, ReferenceElectrodeSwitchPositionEnumNet position);
    /// How reference electrode `index` is used (157).
    ReferenceElectrodeModeEnumNet GetReferenceElectrodeMode(uint32_t index);
    /// Sets it (157).
    void SetReferenceElectrodeMode(uint32_t index, ReferenceElectrodeModeEnumNet mode);
    /// @}

    /// @name Analog output and isolation
    /// @{

    /// Whether the analog output is on (176).
    bool IsAnalogOutEnabled();
    /// Switches the analog output (176, 1 or 0).
    void EnableAnalogOut(bool on);
    /// The analog output's DAC range (177).
    AnalogOut_DAC_Range_EnumNet GetAnalogOutDACRange();
    /// Sets it (177).
    void SetAnalogOutDACRange(AnalogOut_DAC_Range_EnumNet range);
    /// The analog output's ADC range, as the unit numbers it (178).
    uint32_t GetAnalogOutADCRange();
    /// Sets it (178).
    void SetAnalogOutADCRange(uint32_t range);
    /// Whether the unit routes the analog output itself (179).
    bool IsAutomaticAnalogOut();
    /// Switches the automatic routing (179, 1 or 0).
    void AutomaticAnalogOut(bool on);
    /// The channels analog output `output` carries (180).
    uint32_t GetAnalogOutChannels(uint32_t output);
    /// Sets them (180).
    void SetAnalogOutChannels(uint32_t output, uint32_t channels);
    /// Whether the unit has an analog output (181).
    bool HasAnalogOut();
    /// Whether the unit is galvanically isolated (192).
    bool HasGalvanicIsolation();
    /// @}

    /// @name Docking plates
    /// A plate is addressed as wIndex ((plate & 15) << 8) + (dock & 15): only
    /// the low four bits of dock and plate count.
    /// @{

    /// Whether the plate is powered (232).
    bool GetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate);
    /// Powers the plate on or off (232, 1 or 0).
    void SetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate, bool on);
    /// The plates available at the dock (233, wIndex = dock).
    uint32_t GetAvailableSlotwiseMultiwellPlates(uint32_t dock);
    /// Sets the plate's well multiplexer (234).
    void SetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate, int32_t mux);
    /// The plate's well multiplexer (234).
    int32_t GetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate);
    /// @}

    /// @name Filters
    /// @{

    /// The descriptor of filter `index` of a channel group (property 99,
    /// wIndex (group << 8) | index). An index above 255 fails with 0xA010000D
    /// unsent.
    CFilterPropertyNet GetFilterProperty(KYUDacqGroupChannelEnumNet group, uint32_t index);
    /// The descriptors of filters 0 to count - 1 of a group, read without
    /// recording; ends at the first that fails or whose corner frequency and
    /// info are both 0 (not included). A count of 0 or below sends nothing.
    std::vector<CFilterPropertyNet> GetFilterProperties(KYUDacqGroupChannelEnumNet group, int32_t count);
    /// @}

    /// Handlers of GetAvailableHeadstagesEvent: the available-headstage word.
    using OnGetAvailableHeadstages = std::function<void(uint32_t available)>;
    /// Handlers of IsHeadstageAvailableEvent: the headstage and whether it is present.
    using OnIsHeadstageAvailable = std::function<void(uint32_t headstage, bool available)>;

    /// The set of available headstages changed; raised on the status poll thread.
    PushedStateEvent<uint32_t> GetAvailableHeadstagesEvent;
    /// A headstage came or went; raised on the status poll thread.
    PushedStateEvent<uint32_t, bool> IsHeadstageAvailableEvent;

private:
    CKYUFunction& Kyu() const;
    void Dispatch(const usbSetupPacket_t& packet);
};

}  // namespace Vek::Usb
