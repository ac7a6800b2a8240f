// The valve controller: each valve is driven by hand, by a digital input, by
// an analog voltage against a low and a high threshold, or by stored valve
// tables (numbered tables of steps); the valves also appear together as
// 32-bit bit maps; digital ports are inputs or outputs; the device has a
// display and a valve LED. It pushes a notice on its interrupt endpoint for
// every value that changes (CVekUsbDeviceStatePush): {0xC0, 0x4A, wValue,
// wIndex, 0} names the request whose value changed.
//
// Every operation is vendor request 0x4A with a wValue of the block
// 0x2001-0x20FE, the valve or port number (uint16) in wIndex; values are
// 32-bit little-endian words (booleans 0 or 1, read as true when non-zero).
// Valve tables: entry wIndex = (table << 12) + step, tables 0-15, steps
// 0-255; a table or step outside that range records 0xA010000D and sends
// nothing (it would alias another table). Table names are read as a 33-byte
// block (at most 32 characters, ending at the first zero byte) and written as
// the text's bytes without a terminating zero.
//
// Failures: every operation records its status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled); answers shorter than their
// value give 0xE0100900 and change nothing. The Query forms return the
// status and record nothing: they are for readers on other threads (the
// object API's state dispatcher on the poll thread), whose failures must not
// overwrite the caller's status of last command.
//
// Contract: as CVekUsbDeviceStatePush's. The destructor stops the push before
// anything of the device goes, so a dispatch that is running ends first.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/VekUsbFunction.h"
#include "core/statepush/VekUsbDeviceStatePush.h"

enum class QvcValveModeEnum : int32_t { Manual = 0, Digital = 1, Analog = 2, Table = 3 };
enum class QvcDisplayModeEnum : int32_t { Work = 0, PC = 1, Settings = 2, TouchTest = 3 };
enum class PortDirectionEnum : int32_t { Output = 0, Input = 1 };

namespace vek::instruments::valves {

// wValues of the valve controller's request 0x4A.
inline constexpr uint16_t kValveActive = 0x2001;
inline constexpr uint16_t kValveMode = 0x2002;
inline constexpr uint16_t kValvesActiveMap = 0x2003;
inline constexpr uint16_t kValveManualState = 0x2004;
inline constexpr uint16_t kValvesManualStateMap = 0x2005;
inline constexpr uint16_t kValveManualGroup = 0x2006;
inline constexpr uint16_t kAnalogThresholdLow = 0x2008;
inline constexpr uint16_t kAnalogThresholdHigh = 0x2009;
inline constexpr uint16_t kDigitalPortDirection = 0x2010;
inline constexpr uint16_t kValveDigitalInInvert = 0x2011;
inline constexpr uint16_t kValveDigitalInPort = 0x2012;
inline constexpr uint16_t kDigitalOutPortInvert = 0x2013;
inline constexpr uint16_t kDigitalOutPortValve = 0x2014;
inline constexpr uint16_t kSetDefault = 0x2018;
inline constexpr uint16_t kValveOpen = 0x2020;
inline constexpr uint16_t kValveOpenInDigitalMode = 0x2021;
inline constexpr uint16_t kValveOpenInAnalogMode = 0x2022;
inline constexpr uint16_t kAnalogVoltage = 0x2023;
inline constexpr uint16_t kValveTableEntry = 0x2030;
inline constexpr uint16_t kClearValveTable = 0x2031;
inline constexpr uint16_t kLoadValveTable = 0x2032;
inline constexpr uint16_t kStoreValveTable = 0x2033;
inline constexpr uint16_t kTableName = 0x2034;
inline constexpr uint16_t kTableEntryChanged = 0x2035;
inline constexpr uint16_t kTableNameByIndex = 0x2036;
inline constexpr uint16_t kActiveRunningTable = 0x2038;
inline constexpr uint16_t kCurrentEditTable = 0x2039;
inline constexpr uint16_t kTableStep = 0x2041;
inline constexpr uint16_t kTableStepAll = 0x2042;
inline constexpr uint16_t kTotalValves = 0x2050;
inline constexpr uint16_t kTotalDigitalPorts = 0x2051;
inline constexpr uint16_t kTotalTableSize = 0x2052;
inline constexpr uint16_t kTotalTables = 0x2053;
inline constexpr uint16_t kCurrentValves = 0x2058;
inline constexpr uint16_t kBoardRevision = 0x2060;
inline constexpr uint16_t kValveLed = 0x2061;
inline constexpr uint16_t kDisplayMode = 0x2081;
inline constexpr uint16_t kValveCurrent = 0x20FE;
// The device tester's words.
inline constexpr uint16_t kTesterAdc = 0x20F1;
inline constexpr uint16_t kTesterSyncTrigger = 0x20F2;
inline constexpr uint16_t kTesterTriggerSyncDirection = 0x20F3;
inline constexpr uint16_t kTesterIo = 0x20F4;
inline constexpr uint16_t kTesterIoDirection = 0x20F5;

inline constexpr uint32_t kTableCount = 16;
inline constexpr uint32_t kTableSteps = 256;
inline constexpr uint32_t kTableNameBlock = 33;  // bytes read; the name is at most 32
inline constexpr uint32_t kTableNameLength = 32;

// wIndex of a table entry: (table << 12) + step; 0xA010000D for a table above
// 15 or a step above 255.
uint32_t TableEntryIndex(uint32_t table, uint32_t step, uint16_t& wIndex);
// The name in a 33-byte answer of `length` bytes.
std::string TableNameOf(const uint8_t* block, uint32_t length);

}  // namespace vek::instruments::valves

class CQuarnelValveControllerDevice : public CVekUsbDeviceStatePush {
public:
    CQuarnelValveControllerDevice() = default;
    ~CQuarnelValveControllerDevice() override;

    // 7000, QUARNEL_VALVE_CONTROL_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    // ---- valves (valve number in wIndex) ----
    int32_t GetValveActive(uint16_t valve);
    void SetValveActive(uint16_t valve, int32_t value);
    QvcValveModeEnum GetValveMode(uint16_t valve);
    void SetValveMode(uint16_t valve, QvcValveModeEnum mode);
    uint32_t GetValvesActiveMap();
    void SetValvesActiveMap(uint32_t map);
    int32_t GetValveManualState(uint16_t valve);
    void SetValveManualState(uint16_t valve, int32_t value);
    uint32_t GetValvesManualStateMap();
    void SetValvesManualStateMap(uint32_t map);
    int32_t GetValveManualGroup(uint16_t valve);
    void SetValveManualGroup(uint16_t valve, int32_t value);
    int32_t GetAnalogThresholdLow(uint16_t valve);
    void SetAnalogThresholdLow(uint16_t valve, int32_t value);
    int32_t GetAnalogThresholdHigh(uint16_t valve);
    void SetAnalogThresholdHigh(uint16_t valve, int32_t value);

    // ---- digital ports (port number in wIndex) ----
    PortDirectionEnum GetDigitalPortDirection(uint16_t port);
    void SetDigitalPortDirection(uint16_t port, PortDirectionEnum direction);
    bool IsValveDigitalInInverted(uint16_t valve);
    void SetValveDigitalInInvert(uint16_t valve, bool invert);
    uint32_t GetValveDigitalInPort(uint16_t valve);
    void SetValveDigitalInPort(uint16_t valve, uint32_t port);
    bool IsDigitalOutPortInverted(uint16_t port);
    void SetDigitalOutPortInvert(uint16_t port, bool invert);
    uint32_t GetDigitalOutPortValve(uint16_t port);
    void SetDigitalOutPortValve(uint16_t port, uint32_t valve);

    // Restores the device's default settings.
    void SetDefault();

    // ---- state ----
    bool IsValveOpen(uint16_t valve);
    bool IsValveOpenInDigitalMode(uint16_t valve);
    bool IsValveOpenInAnalogMode(uint16_t valve);
    int32_t GetAnalogVoltage();

    // ---- valve tables ----
    void GetValveTableEntry(uint32_t table, uint32_t step, uint32_t& value, bool& flag);
    void SetValveTableEntry(uint32_t table, uint32_t step, uint32_t value, bool flag);
    void ClearValveTable(uint32_t table);
    void LoadValveTable();
    void StoreValveTable();
    // The name of the table being edited.
    std::string GetTableName();
    // An empty text sends no data, as ClearTableName does.
    void SetTableName(const std::string& name);
    void ClearTableName();
    std::string GetTableNamebyIndex(uint16_t index);
    uint32_t GetActiveRunningTableNumber();
    void SetActiveRunningTableNumber(uint32_t table);
    uint32_t GetCurrentEditTableNumber();
    void SetCurrentEditTableNumber(uint32_t table);
    void SetTableStep(uint16_t step, int32_t value);
    void SetTableStepAll(int32_t value);

    // ---- sizes and board ----
    int32_t GetTotalNumberOfValves();
    int32_t GetTotalNumberOfDigitalPorts();
    int32_t GetTotalTableSize();
    int32_t GetTotalNumberOfTables();
    int32_t GetCurrentNumberOfValves();
    uint32_t GetValveBoardRevision();
    bool GetValveLedOn();
    void SetValveLedOn(bool on);
    QvcDisplayModeEnum GetDisplayMode();
    // 8-byte record {mode, value}.
    void SetDisplayMode(QvcDisplayModeEnum mode, int32_t value);
    // 4-byte record {i16 first, i16 second}.
    void GetValveCurrent(int16_t& first, int16_t& second);
    void SetValveCurrent(int16_t first, int16_t second);

    // ---- non-recording reads ----
    // One 32-bit word of request 0x4A: the status; value only on success.
    uint32_t QueryValue(uint16_t wValue, uint16_t wIndex, uint32_t& value);
    // The name of table `index`: the status; name only on success.
    uint32_t QueryTableNamebyIndex(uint16_t index, std::string& name);

private:
    uint32_t GetWord(uint16_t wValue, uint16_t wIndex);
    void SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value);
    void Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    uint32_t ReadName(uint16_t wValue, uint16_t wIndex, std::string& name);
};

// The device tester's lines (the board whose revision is 16): I/O, trigger,
// sync and ADC, through request 0x4A, wIndex 0, 32-bit words. Records its
// status through the parent device.
class CQuarnelValveControllerDeviceTesterFunction : public CVekUsbFunction {
public:
    explicit CQuarnelValveControllerDeviceTesterFunction(CVekUsb* parent);
    ~CQuarnelValveControllerDeviceTesterFunction() override;

    void SetADC(uint32_t value);
    uint32_t GetSync();
    void SetTrigger(uint32_t value);
    void SetTriggerSyncDirection(uint32_t value);
    uint32_t GetIO();
    void SetIO(uint32_t value);
    void SetIODirection(int32_t value);
};
