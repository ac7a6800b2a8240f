/// @file
/// The object API of the positioning devices: CQuadrelDeviceNet over
/// CQuadrelDevice with its radio link CRFFunctionNet, and
/// CPositionImpDeviceNet over CPositionImpDevice.
///
/// Failures: every method throws CUsbExceptionNet on failure when exceptions
/// are enabled (else the status is recorded and 0 / empty returned):
/// 0xE0100013 without a native device or while disconnected, 0xE0100900 for
/// an answer shorter than its value or record, 0xA010000D for an argument out
/// of range (nothing sent), a device status otherwise. The radio link
/// records on its device.
///
/// Contract: the frame's (api/core/VekUsbNet.h). Units and meanings of the
/// frequencies, currents, power strengths, states, clock fields, debug and
/// event values are the firmware's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "api/firmware/CFirmwareDestinationNet.h"
#include "instruments/positioning/PositionImpDevice.h"
#include "instruments/positioning/QuadrelDevice.h"

namespace Vek::Usb {

/// The radio link of a positioning system (request 0x4A, wValue 0x3301-0x3307).
class CRFFunctionNet : public CVekUsbFunctionNet {
public:
    /// Creates a native radio link on the device's native object (owned).
    explicit CRFFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (and its ExternalCppFunction flag).
    CRFFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    /// The base frequency of a firmware destination (its code in wIndex).
    uint32_t GetBaseFrequency(CFirmwareDestinationNet destination);
    /// Sets the base frequency of a firmware destination.
    void SetBaseFrequency(CFirmwareDestinationNet destination, uint32_t frequency);
    /// The working frequency; wValue 0x3302.
    uint32_t GetWorkingFrequency();
    /// Sets the working frequency.
    void SetWorkingFrequency(uint32_t frequency);
    /// Up to 20 available devices (u32 each).
    std::vector<uint32_t> GetAvailableDeviceList();
    /// Up to max available devices; max below 0 or above 16383 throws
    /// 0xA010000D before anything is sent or allocated.
    std::vector<uint32_t> GetAvailableDeviceListEx(int32_t max);
    /// Up to 20 available states.
    std::vector<uint32_t> GetAvailableStateList();
    /// Up to max available states; max as for GetAvailableDeviceListEx.
    std::vector<uint32_t> GetAvailableStateListEx(int32_t max);
    /// Connects the remote device.
    void Connect(uint32_t remote);
    /// The remote device connected now; wValue 0x3304.
    uint32_t GetConnectedDevice();
    /// The radio link's state; wValue 0x3305.
    uint32_t GetState();
    /// Sets the test mode; wValue 0x3306.
    void SetTestMode(uint32_t mode);
    /// The test mode.
    uint32_t GetTestMode();

    /// The entries GetAvailableDeviceList and GetAvailableStateList ask for.
    static constexpr int32_t kDefaultListEntries = 20;
    /// The most entries the Ex lists take (u32 each, so the list fits one
    /// 65535-byte transfer); a larger max is refused with 0xA010000D.
    static constexpr int32_t kMaxListEntries = 16383;

private:
    CRFFunction& Rf() const;
    std::vector<uint32_t> ReadList(int32_t max, bool states);
};

/// A positioning system with coils and implants (request 0x4A, wValue
/// 0x3401-0x340B; channel ch in wIndex). Its device family is 2 (any device
/// of the maker).
class CQuadrelDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device and its radio link wrapper.
    CQuadrelDeviceNet();
    ~CQuadrelDeviceNet() override;

    /// The radio link (a function wrapper of this device; the same object
    /// for the wrapper's life).
    CRFFunctionNet& RFFunction() { return *m_pRFFunction; }

    /// The coil communication of channel ch; wValue 0x3401.
    uint32_t GetCoilCommunication(uint16_t ch);
    /// Whether channel ch is switched on; wValue 0x3402.
    uint32_t GetOnOff(uint16_t ch);
    /// Switches channel ch on (non-zero) or off.
    void SwitchOnOff(uint16_t ch, uint32_t value);
    /// The implant's state at channel ch; wValue 0x3403.
    uint32_t GetImplantState(uint16_t ch);
    /// The implant current set point; wValue 0x3404.
    uint32_t GetImplantCurrentSetpoint(uint16_t ch);
    /// Sets the implant current set point.
    void SetImplantCurrentSetpoint(uint16_t ch, uint32_t value);
    /// The power strength; wValue 0x3405.
    uint32_t GetPowerStrength(uint16_t ch);
    /// Sets the power strength.
    void SetPowerStrength(uint16_t ch, uint32_t value);
    /// The implant's result; wValue 0x3406.
    uint32_t GetImplantResult(uint16_t ch);
    /// The clock record's six bytes, in order.
    void GetRTC(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5);
    /// Writes the clock record's six bytes, in order; wValue 0x3407.
    void SetRTC(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
    /// The state of the debug data; wValue 0x3408.
    uint32_t GetStateDebugData(uint16_t ch);
    /// Sets the state of the debug data.
    void SetStateDebugData(uint16_t ch, uint32_t value);
    /// The debug-data record: four u16.
    void GetDebugData(uint16_t ch, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d);
    /// The state of the event data; wValue 0x340A.
    uint32_t GetStateEventData();
    /// Sets the state of the event data.
    void SetStateEventData(uint32_t value);
    /// The event-data record: u16; six bytes; three u16.
    void GetEventData(uint16_t& w0, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5,
                      uint16_t& w1, uint16_t& w2, uint16_t& w3);

private:
    CQuadrelDevice& Quadrel() const;
    std::unique_ptr<CRFFunctionNet> m_pRFFunction;
};

/// The implant positioning device (request 0x4A, wValue 0x3000-0x3003). Its
/// device family is 2.
class CPositionImpDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CPositionImpDeviceNet();

    /// Connects the implant with this id; wValue 0x3000.
    void ConnectImp(uint32_t id);
    /// The implant connected now.
    uint32_t ConnectedImp();
    /// The radio frequency; wValue 0x3001.
    int32_t GetRFFrequency();
    /// Sets the radio frequency.
    void SetRFFrequency(int32_t frequency);
    /// Entry `index` of the device list; an index below 0 or above 65535
    /// throws 0xA010000D (nothing sent).
    uint32_t GetDeviceList(int32_t index);
    /// Sets entry `index` of the device list (index as for GetDeviceList).
    void SetDeviceList(int32_t index, uint32_t id);
    /// The implant id; wValue 0x3003.
    uint32_t GetImpId();
    /// Sets the implant id.
    void SetImpId(uint32_t id);

private:
    CPositionImpDevice& Imp() const;
};

}  // namespace Vek::Usb
