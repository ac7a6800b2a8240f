// The positioning system: coils that position and power implants, with a
// radio link to them (CRFFunction, owned by the device). Every operation is
// vendor request 0x4A; values are little-endian 32-bit words unless a record
// is named.
//
// Radio link (wValue 0x3301-0x3307, wIndex 0 unless named): base frequency
// per firmware destination (its code in wIndex), working frequency, the
// lists of available devices and states (u32 entries; a list read asks for
// max x 4 bytes and counts the bytes that came divided by 4, a partial entry
// dropped; max x 4 above 65535 gives 0xA010000D and sends nothing), the
// connected device, the state and the test mode.
//
// Positioning system (wValue 0x3401-0x340B, the channel in wIndex): coil
// communication, on/off, implant state, current set point, power strength,
// implant result, the real-time clock record (6 bytes), the state of the
// debug data and the debug-data record (four u16), the state of the event
// data and the event-data record (u16; six u8; three u16).
//
// Failures: the device's operations record their status (SetStatusAndThrow);
// the radio link's record it on the parent device. Answers shorter than their
// value or record give 0xE0100900 and change nothing. The RF_ functions
// return the status and record nothing.
//
// Contract: as CVekUsb's and CVekUsbFunction's. GetDeviceEnum is the base's
// (2, any device of the maker).
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"
#include "core/device/VekUsbFunction.h"
#include "firmware/FirmwareDestination.h"

namespace vek::instruments::positioning {

inline constexpr uint16_t kRfBaseFrequency = 0x3301;
inline constexpr uint16_t kRfWorkingFrequency = 0x3302;
inline constexpr uint16_t kRfDeviceList = 0x3303;
inline constexpr uint16_t kRfConnectedDevice = 0x3304;
inline constexpr uint16_t kRfState = 0x3305;
inline constexpr uint16_t kRfTestMode = 0x3306;
inline constexpr uint16_t kRfStateList = 0x3307;

inline constexpr uint16_t kCoilCommunication = 0x3401;
inline constexpr uint16_t kOnOff = 0x3402;
inline constexpr uint16_t kImplantState = 0x3403;
inline constexpr uint16_t kImplantCurrentSetpoint = 0x3404;
inline constexpr uint16_t kPowerStrength = 0x3405;
inline constexpr uint16_t kImplantResult = 0x3406;
inline constexpr uint16_t kRtc = 0x3407;
inline constexpr uint16_t kStateDebugData = 0x3408;
inline constexpr uint16_t kDebugData = 0x3409;
inline constexpr uint16_t kStateEventData = 0x340A;
inline constexpr uint16_t kEventData = 0x340B;

inline constexpr uint32_t kRtcRecordSize = 6;
inline constexpr uint32_t kDebugRecordSize = 8;
inline constexpr uint32_t kEventRecordSize = 14;
// The most u32 entries one list read can ask for (65535 bytes).
inline constexpr uint32_t kMaxListEntries = 0xFFFF / 4;

}  // namespace vek::instruments::positioning

// ---- radio-link requests (device first; the status) ----
uint32_t RF_Connect(vekusb_hal_device_t* device, uint32_t remote);
uint32_t RF_GetConnectedDevice(vekusb_hal_device_t* device, uint32_t* remote);
// list: room for max entries; *count: the entries that came.
uint32_t RF_GetAvailableDeviceList(vekusb_hal_device_t* device, uint32_t* list, uint32_t max, uint32_t* count);
uint32_t RF_GetAvailableStateList(vekusb_hal_device_t* device, uint32_t* list, uint32_t max, uint32_t* count);
// The destination's code in wIndex (its low 16 bits, as every request takes it).
uint32_t RF_GetBaseFrequency(vekusb_hal_device_t* device, CFirmwareDestination destination, uint32_t* frequency);
uint32_t RF_SetBaseFrequency(vekusb_hal_device_t* device, CFirmwareDestination destination, uint32_t frequency);
uint32_t RF_GetWorkingFrequency(vekusb_hal_device_t* device, uint32_t* frequency);
uint32_t RF_SetWorkingFrequency(vekusb_hal_device_t* device, uint32_t frequency);
uint32_t RF_GetState(vekusb_hal_device_t* device, uint32_t* state);
uint32_t RF_GetTestMode(vekusb_hal_device_t* device, uint32_t* mode);
uint32_t RF_SetTestMode(vekusb_hal_device_t* device, uint32_t mode);

// The radio link of the positioning system.
class CRFFunction : public CVekUsbFunction {
public:
    explicit CRFFunction(CVekUsb* parent);
    ~CRFFunction() override;

    uint32_t GetBaseFrequency(CFirmwareDestination destination);
    void SetBaseFrequency(CFirmwareDestination destination, uint32_t frequency);
    uint32_t GetWorkingFrequency();
    void SetWorkingFrequency(uint32_t frequency);
    // list: room for max entries; count: the entries that came.
    void GetAvailableDeviceList(uint32_t* list, uint32_t max, uint32_t& count);
    void GetAvailableDeviceListEx(uint32_t* list, uint32_t max, uint32_t& count);
    void GetAvailableStateList(uint32_t* list, uint32_t max, uint32_t& count);
    void GetAvailableStateListEx(uint32_t* list, uint32_t max, uint32_t& count);
    void Connect(uint32_t remote);
    uint32_t GetConnectedDevice();
    uint32_t GetState();
    uint32_t GetTestMode();
    void SetTestMode(uint32_t mode);
};

class CQuadrelDevice : public CVekUsb {
public:
    CQuadrelDevice();
    ~CQuadrelDevice() override;

    // The device's own radio link (deleted with the device).
    CRFFunction* GetRFFunction() const { return m_rf; }

    uint32_t GetCoilCommunication(uint16_t ch);
    uint32_t GetOnOff(uint16_t ch);
    void SwitchOnOff(uint16_t ch, uint32_t value);
    uint32_t GetImplantState(uint16_t ch);
    uint32_t GetImplantCurrentSetpoint(uint16_t ch);
    void SetImplantCurrentSetpoint(uint16_t ch, uint32_t value);
    uint32_t GetPowerStrength(uint16_t ch);
    void SetPowerStrength(uint16_t ch, uint32_t value);
    uint32_t GetImplantResult(uint16_t ch);
    // The 6-byte clock record, bytes in argument order.
    void GetRTC(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5);
    void SetRTC(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
    uint32_t GetStateDebugData(uint16_t ch);
    void SetStateDebugData(uint16_t ch, uint32_t value);
    // The 8-byte debug-data record: four u16.
    void GetDebugData(uint16_t ch, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d);
    uint32_t GetStateEventData();
    void SetStateEventData(uint32_t value);
    // The 14-byte event-data record: u16 at 0; u8 at 2-7; u16 at 8, 10, 12.
    void GetEventData(uint16_t& w0, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5,
                      uint16_t& w1, uint16_t& w2, uint16_t& w3);

private:
    uint32_t GetWord(uint16_t wValue, uint16_t wIndex);
    void SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value);

    CRFFunction* m_rf;
};
