/*
 * Drives the valve controller through vendor requests that carry a value selector in wValue and a
 * valve, port, step or packed table entry in wIndex. Most methods are thin: they convert their
 * argument to a 32-bit word and go through GetWord, SetWord or Send, which hand the status to
 * SetStatusAndThrow. Table entries, the display mode and the valve current travel as small
 * two-value records, and names as text blocks. The Query methods return their status to the caller
 * instead. The tester function at the end issues its own word requests through its parent device.
 */
#include "instruments/valves/QuarnelValveControllerDevice.h"

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"

using namespace vek::instruments;
using namespace vek::instruments::valves;

namespace vek::instruments::valves {

// Packs a table and a step into one wIndex: the table in the top 4 bits, the step in the low 12.
// Table 2, step 5 gives 8192 + 5 = 0x2005. Entries stay distinct only while kTableSteps is at most
// 4096 and kTableCount at most 16. On refusal wIndex is left untouched.
uint32_t TableEntryIndex(uint32_t table, uint32_t step, uint16_t& wIndex)
{
    if (table >= kTableCount || step >= kTableSteps)
        return Status_ParameterOutOfRange;
    wIndex = static_cast<uint16_t>((table << 12) + step);
    return 0;
}

// length is the number of bytes that came, not the size of the block, so a short answer yields a
// shorter name.
std::string TableNameOf(const uint8_t* block, uint32_t length) { return TextOf(block, length, kTableNameLength); }

}  // namespace vek::instruments::valves

namespace {

// Signed and Word change only the type, not the bits: -1 travels as 0xFFFFFFFF and comes back as
// -1.
int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

CQuarnelValveControllerDevice::~CQuarnelValveControllerDevice()
{
    // A dispatch of a pushed notice reads through this object: the push ends
    // (and waits for it) while the whole device is still here.
    if (StatePush().Running())
        StatePush().Stop();
}

DeviceEnum CQuarnelValveControllerDevice::GetDeviceEnum() { return QUARNEL_VALVE_CONTROL_DEVICE; }

// Common path of the one-word getters. When exceptions are enabled a failure leaves at
// SetStatusAndThrow; otherwise the method answers 0 whatever ReadWord left in value, so a caller
// tells a real 0 from a failure by the recorded status.
uint32_t CQuarnelValveControllerDevice::GetWord(uint16_t wValue, uint16_t wIndex)
{
    uint32_t value = 0;
    const uint32_t status = ReadWord(GetDeviceHandle(), wValue, wIndex, value);
    SetStatusAndThrow(status);
    return status == 0 ? value : 0;
}

void CQuarnelValveControllerDevice::SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), wValue, wIndex, value));
}

// Sends raw bytes for records and names. Commands without data pass nullptr and length 0.
void CQuarnelValveControllerDevice::Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    SetStatusAndThrow(WriteBytes(GetDeviceHandle(), wValue, wIndex, data, length));
}

// Shared by the recording getters and QueryTableNamebyIndex, which is why it returns the status
// and leaves its handling to the caller. name is assigned only on success, and an answer shorter
// than the block is accepted.
uint32_t CQuarnelValveControllerDevice::ReadName(uint16_t wValue, uint16_t wIndex, std::string& name)
{
    uint8_t block[kTableNameBlock] = {};
    uint32_t transferred = 0;
    const uint32_t status =
        VekUsb_VendorRequestIn(GetDeviceHandle(), kInstrumentRequest, wValue, wIndex, block, sizeof block, &transferred);
    if (status == 0)
        name = TableNameOf(block, transferred);
    return status;
}

// Same read as GetWord, but the status is returned rather than handed to SetStatusAndThrow, so a
// failure here does not throw through that path.
uint32_t CQuarnelValveControllerDevice::QueryValue(uint16_t wValue, uint16_t wIndex, uint32_t& value)
{
    return ReadWord(GetDeviceHandle(), wValue, wIndex, value);
}

uint32_t CQuarnelValveControllerDevice::QueryTableNamebyIndex(uint16_t index, std::string& name)
{
    return ReadName(kTableNameByIndex, index, name);
}

// ---- valves ----

int32_t CQuarnelValveControllerDevice::GetValveActive(uint16_t valve) { return Signed(GetWord(kValveActive, valve)); }
void CQuarnelValveControllerDevice::SetValveActive(uint16_t valve, int32_t value) { SetWord(kValveActive, valve, Word(value)); }

// After a failure that did not throw, GetWord's 0 is cast like any answer, so the result is the
// enumerator with value 0, if there is one.
QvcValveModeEnum CQuarnelValveControllerDevice::GetValveMode(uint16_t valve)
{
    return static_cast<QvcValveModeEnum>(Signed(GetWord(kValveMode, valve)));
}
void CQuarnelValveControllerDevice::SetValveMode(uint16_t valve, QvcValveModeEnum mode)
{
    SetWord(kValveMode, valve, Word(static_cast<int32_t>(mode)));
}

// One request with wIndex 0 carries the whole map in a single word, where GetValveActive asks for
// one valve.
uint32_t CQuarnelValveControllerDevice::GetValvesActiveMap() { return GetWord(kValvesActiveMap, 0); }
void CQuarnelValveControllerDevice::SetValvesActiveMap(uint32_t map) { SetWord(kValvesActiveMap, 0, map); }

int32_t CQuarnelValveControllerDevice::GetValveManualState(uint16_t valve)
{
    return Signed(GetWord(kValveManualState, valve));
}
void CQuarnelValveControllerDevice::SetValveManualState(uint16_t valve, int32_t value)
{
    SetWord(kValveManualState, valve, Word(value));
}

uint32_t CQuarnelValveControllerDevice::GetValvesManualStateMap() { return GetWord(kValvesManualStateMap, 0); }
void CQuarnelValveControllerDevice::SetValvesManualStateMap(uint32_t map) { SetWord(kValvesManualStateMap, 0, map); }

int32_t CQuarnelValveControllerDevice::GetValveManualGroup(uint16_t valve)
{
    return Signed(GetWord(kValveManualGroup, valve));
}
void CQuarnelValveControllerDevice::SetValveManualGroup(uint16_t valve, int32_t value)
{
    SetWord(kValveManualGroup, valve, Word(value));
}

int32_t CQuarnelValveControllerDevice::GetAnalogThresholdLow(uint16_t valve)
{
    return Signed(GetWord(kAnalogThresholdLow, valve));
}
void CQuarnelValveControllerDevice::SetAnalogThresholdLow(uint16_t valve, int32_t value)
{
    SetWord(kAnalogThresholdLow, valve, Word(value));
}

int32_t CQuarnelValveControllerDevice::GetAnalogThresholdHigh(uint16_t valve)
{
    return Signed(GetWord(kAnalogThresholdHigh, valve));
}
void CQuarnelValveControllerDevice::SetAnalogThresholdHigh(uint16_t valve, int32_t value)
{
    SetWord(kAnalogThresholdHigh, valve, Word(value));
}

// ---- digital ports ----

PortDirectionEnum CQuarnelValveControllerDevice::GetDigitalPortDirection(uint16_t port)
{
    return static_cast<PortDirectionEnum>(Signed(GetWord(kDigitalPortDirection, port)));
}
void CQuarnelValveControllerDevice::SetDigitalPortDirection(uint16_t port, PortDirectionEnum direction)
{
    SetWord(kDigitalPortDirection, port, Word(static_cast<int32_t>(direction)));
}

// Any non-zero word reads as true, while the setter sends exactly 1 or 0. A failure that did not
// throw reads as false.
bool CQuarnelValveControllerDevice::IsValveDigitalInInverted(uint16_t valve)
{
    return GetWord(kValveDigitalInInvert, valve) != 0;
}
void CQuarnelValveControllerDevice::SetValveDigitalInInvert(uint16_t valve, bool invert)
{
    SetWord(kValveDigitalInInvert, valve, invert ? 1 : 0);
}

uint32_t CQuarnelValveControllerDevice::GetValveDigitalInPort(uint16_t valve) { return GetWord(kValveDigitalInPort, valve); }
void CQuarnelValveControllerDevice::SetValveDigitalInPort(uint16_t valve, uint32_t port)
{
    SetWord(kValveDigitalInPort, valve, port);
}

bool CQuarnelValveControllerDevice::IsDigitalOutPortInverted(uint16_t port)
{
    return GetWord(kDigitalOutPortInvert, port) != 0;
}
// The inversion of an output belongs to the port, so wIndex is the port here; for inputs it is the
// valve.
void CQuarnelValveControllerDevice::SetDigitalOutPortInvert(uint16_t port, bool invert)
{
    SetWord(kDigitalOutPortInvert, port, invert ? 1 : 0);
}

// The port goes in wIndex and the valve is the value; GetValveDigitalInPort has them the other way
// round.
uint32_t CQuarnelValveControllerDevice::GetDigitalOutPortValve(uint16_t port) { return GetWord(kDigitalOutPortValve, port); }
void CQuarnelValveControllerDevice::SetDigitalOutPortValve(uint16_t port, uint32_t valve)
{
    SetWord(kDigitalOutPortValve, port, valve);
}

void CQuarnelValveControllerDevice::SetDefault() { Send(kSetDefault, 0, nullptr, 0); }

// ---- state ----

bool CQuarnelValveControllerDevice::IsValveOpen(uint16_t valve) { return GetWord(kValveOpen, valve) != 0; }
bool CQuarnelValveControllerDevice::IsValveOpenInDigitalMode(uint16_t valve)
{
    return GetWord(kValveOpenInDigitalMode, valve) != 0;
}
bool CQuarnelValveControllerDevice::IsValveOpenInAnalogMode(uint16_t valve)
{
    return GetWord(kValveOpenInAnalogMode, valve) != 0;
}
int32_t CQuarnelValveControllerDevice::GetAnalogVoltage() { return Signed(GetWord(kAnalogVoltage, 0)); }

// ---- valve tables ----

void CQuarnelValveControllerDevice::GetValveTableEntry(uint32_t table, uint32_t step, uint32_t& value, bool& flag)
{
    uint16_t wIndex = 0;
    uint32_t status = TableEntryIndex(table, step, wIndex);
    uint8_t entry[8];
    // Skipped when the index was refused, so a bad table or step sends nothing and its status
    // still reaches the single SetStatusAndThrow at the end.
    if (status == 0)
        status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kValveTableEntry, wIndex, entry, sizeof entry);
    // Both results are written together or not at all: after a failure the caller's value and flag
    // keep what they held.
    if (status == 0) {
        value = Get32(entry);
        flag = Get32(entry + 4) != 0;
    }
    SetStatusAndThrow(status);
}

void CQuarnelValveControllerDevice::SetValveTableEntry(uint32_t table, uint32_t step, uint32_t value, bool flag)
{
    uint16_t wIndex = 0;
    const uint32_t status = TableEntryIndex(table, step, wIndex);
    // The return matters when exceptions are disabled: SetStatusAndThrow then comes back, and
    // going on would write to wIndex 0, which is table 0, step 0.
    if (status != 0)
        return SetStatusAndThrow(status);
    uint8_t entry[8];
    // Value first, then the flag as a full word, matching the order GetValveTableEntry decodes.
    // Value 500 with the flag set is F4 01 00 00 01 00 00 00.
    Put32(entry, value);
    Put32(entry + 4, flag ? 1 : 0);
    Send(kValveTableEntry, wIndex, entry, sizeof entry);
}

void CQuarnelValveControllerDevice::ClearValveTable(uint32_t table)
{
    uint16_t wIndex = 0;
    // Step 0 leaves just the table in the top bits: table 3 gives 0x3000. Going through
    // TableEntryIndex applies the same table limit as for entries.
    const uint32_t status = TableEntryIndex(table, 0, wIndex);
    if (status != 0)
        return SetStatusAndThrow(status);
    Send(kClearValveTable, wIndex, nullptr, 0);
}

void CQuarnelValveControllerDevice::LoadValveTable() { Send(kLoadValveTable, 0, nullptr, 0); }
void CQuarnelValveControllerDevice::StoreValveTable() { Send(kStoreValveTable, 0, nullptr, 0); }

std::string CQuarnelValveControllerDevice::GetTableName()
{
    // Stays empty when the read fails without throwing.
    std::string name;
    SetStatusAndThrow(ReadName(kTableName, 0, name));
    return name;
}

void CQuarnelValveControllerDevice::SetTableName(const std::string& name)
{
    // Sends the characters without a terminating zero; the request length alone marks the end of
    // the name.
    Send(kTableName, 0, name.data(), RequestLength(name.size()));
}

// Uses the selector of SetTableName with no data, so the missing data is what asks for clearing.
void CQuarnelValveControllerDevice::ClearTableName() { Send(kTableName, 0, nullptr, 0); }

std::string CQuarnelValveControllerDevice::GetTableNamebyIndex(uint16_t index)
{
    std::string name;
    SetStatusAndThrow(ReadName(kTableNameByIndex, index, name));
    return name;
}

uint32_t CQuarnelValveControllerDevice::GetActiveRunningTableNumber() { return GetWord(kActiveRunningTable, 0); }
void CQuarnelValveControllerDevice::SetActiveRunningTableNumber(uint32_t table) { SetWord(kActiveRunningTable, 0, table); }
uint32_t CQuarnelValveControllerDevice::GetCurrentEditTableNumber() { return GetWord(kCurrentEditTable, 0); }
void CQuarnelValveControllerDevice::SetCurrentEditTableNumber(uint32_t table) { SetWord(kCurrentEditTable, 0, table); }
// Takes the step alone in wIndex, with no table number packed in and no range check here, unlike
// the entry methods.
void CQuarnelValveControllerDevice::SetTableStep(uint16_t step, int32_t value) { SetWord(kTableStep, step, Word(value)); }
void CQuarnelValveControllerDevice::SetTableStepAll(int32_t value) { SetWord(kTableStepAll, 0, Word(value)); }

// ---- sizes and board ----

int32_t CQuarnelValveControllerDevice::GetTotalNumberOfValves() { return Signed(GetWord(kTotalValves, 0)); }
int32_t CQuarnelValveControllerDevice::GetTotalNumberOfDigitalPorts() { return Signed(GetWord(kTotalDigitalPorts, 0)); }
int32_t CQuarnelValveControllerDevice::GetTotalTableSize() { return Signed(GetWord(kTotalTableSize, 0)); }
int32_t CQuarnelValveControllerDevice::GetTotalNumberOfTables() { return Signed(GetWord(kTotalTables, 0)); }
int32_t CQuarnelValveControllerDevice::GetCurrentNumberOfValves() { return Signed(GetWord(kCurrentValves, 0)); }
uint32_t CQuarnelValveControllerDevice::GetValveBoardRevision() { return GetWord(kBoardRevision, 0); }
bool CQuarnelValveControllerDevice::GetValveLedOn() { return GetWord(kValveLed, 0) != 0; }
void CQuarnelValveControllerDevice::SetValveLedOn(bool on) { SetWord(kValveLed, 0, on ? 1 : 0); }

QvcDisplayModeEnum CQuarnelValveControllerDevice::GetDisplayMode()
{
    return static_cast<QvcDisplayModeEnum>(Signed(GetWord(kDisplayMode, 0)));
}

// Writes two words under the selector from which GetDisplayMode reads one, so value is not read
// back by that getter.
void CQuarnelValveControllerDevice::SetDisplayMode(QvcDisplayModeEnum mode, int32_t value)
{
    uint8_t record[8];
    Put32(record, Word(static_cast<int32_t>(mode)));
    Put32(record + 4, Word(value));
    Send(kDisplayMode, 0, record, sizeof record);
}

void CQuarnelValveControllerDevice::GetValveCurrent(int16_t& first, int16_t& second)
{
    uint8_t record[4];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kValveCurrent, 0, record, sizeof record);
    // As with table entries, first and second change only when all 4 bytes arrived.
    if (status == 0) {
        // Get16 yields unsigned bits and the cast restores the sign: FE FF is 0xFFFE, which
        // becomes -2.
        first = static_cast<int16_t>(Get16(record));
        second = static_cast<int16_t>(Get16(record + 2));
    }
    SetStatusAndThrow(status);
}

void CQuarnelValveControllerDevice::SetValveCurrent(int16_t first, int16_t second)
{
    uint8_t record[4];
    // Negative values keep their 16-bit pattern, so what is written here decodes to the same
    // numbers in GetValveCurrent.
    Put16(record, static_cast<uint16_t>(first));
    Put16(record + 2, static_cast<uint16_t>(second));
    Send(kValveCurrent, 0, record, sizeof record);
}

// ---- tester function ----

CQuarnelValveControllerDeviceTesterFunction::CQuarnelValveControllerDeviceTesterFunction(CVekUsb* parent)
    : CVekUsbFunction(parent)
{
}

CQuarnelValveControllerDeviceTesterFunction::~CQuarnelValveControllerDeviceTesterFunction() = default;

// The tester is a function object without GetWord and SetWord, so each of its methods pairs the
// request with SetStatusAndThrow itself.
void CQuarnelValveControllerDeviceTesterFunction::SetADC(uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kTesterAdc, 0, value));
}

uint32_t CQuarnelValveControllerDeviceTesterFunction::GetSync()
{
    // Starts at 0 because it is returned without a look at the status when SetStatusAndThrow does
    // not throw.
    uint32_t value = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), kTesterSyncTrigger, 0, value));
    return value;
}

// Shares its selector with GetSync: the direction of the request decides, so reading gives the
// sync value and writing sets the trigger. What is written here is therefore not what GetSync is
// named to return.
void CQuarnelValveControllerDeviceTesterFunction::SetTrigger(uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kTesterSyncTrigger, 0, value));
}

void CQuarnelValveControllerDeviceTesterFunction::SetTriggerSyncDirection(uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kTesterTriggerSyncDirection, 0, value));
}

uint32_t CQuarnelValveControllerDeviceTesterFunction::GetIO()
{
    uint32_t value = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), kTesterIo, 0, value));
    return value;
}

// Writes under the selector GetIO reads; the direction has a selector of its own.
void CQuarnelValveControllerDeviceTesterFunction::SetIO(uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kTesterIo, 0, value));
}

// The one signed value of the tester; Word passes its bits on unchanged, so -1 is sent as
// 0xFFFFFFFF.
void CQuarnelValveControllerDeviceTesterFunction::SetIODirection(int32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), kTesterIoDirection, 0, Word(value)));
}
