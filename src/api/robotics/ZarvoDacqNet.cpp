/*
 * Wraps two native acquisition units in the object API. The constructors create the native object
 * and hand it to the base class in a pointer container; after that, nearly every CZarvoDacqNet
 * method runs one native method of the same name through VEK_UNIT, which reaches the object by
 * Unit() and lets the base's CallNative surround the call. The exceptions do a little more: the
 * coefficient methods turn vectors into a count and a pointer, and the table methods without a
 * time-out supply one. CWEPDacqNet adds construction alone and takes everything else from its
 * base.
 */
#include "api/robotics/ZarvoDacqNet.h"

#include "api/robotics/ZarvoDeviceNet.h"
#include "core/Status.h"
#include "functions/MeaFunctions.h"

namespace Vek::Usb {

namespace {

// A free function because it runs while the base class is still being initialised, before the
// wrapper itself exists. It returns an owning raw pointer, which the constructor puts straight
// into the container.
CZarvoDacq* UnitOf(CZarvoDeviceNet& device)
{
    // The null check must come before ShareLoop is called on the pointer. Throwing here leaves
    // nothing to clean up, since the unit has not been allocated yet, and the wrapper's
    // constructor does not complete. The throw is direct, so it does not pass through CallNative.
    CZarvoDevice* robot = device.GetZarvoDevice();
    if (!robot)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    // The new unit gets the robot's loop rather than one of its own, so both work from the same
    // status poll. Only the loop is passed: the robot's device handle is not, and the caller has
    // to associate the unit to the robot for that.
    return new CZarvoDacq(robot->ShareLoop());
}

// Lets the installation run ahead of the allocation inside a base-class initialiser, which has
// room for one expression only. The installation is repeated for each CWEPDacqNet made.
CWEPDacq* NewWepDacq()
{
    // As every MEA USB device the object API makes: with its function objects.
    VekUsb_functions_InstallMeaFunctions();
    // Ownership goes to the caller, which wraps the pointer in a container at once.
    return new CWEPDacq;
}

}  // namespace

// Unit() is evaluated inside the lambda, so the native object is looked up anew on each call and
// within CallNative, not before it. decltype(auto) carries numbers, bool, std::string and void
// alike. Arguments are captured by reference, and commas are fine as long as they stand inside the
// call's parentheses.
#define VEK_UNIT(expression) CallNative([&]() -> decltype(auto) { return Unit().expression; })

CZarvoDacqNet::CZarvoDacqNet(CZarvoDeviceNet& device) : CVekUsbDacqNet(CVekUsbPointerContainer{UnitOf(device)}) {}

// The default-constructed native unit is given no loop from outside, in contrast to the
// constructor above.
CZarvoDacqNet::CZarvoDacqNet() : CVekUsbDacqNet(CVekUsbPointerContainer{new CZarvoDacq}) {}

CZarvoDacqNet::~CZarvoDacqNet() = default;

// The downcast is unchecked. It holds because both constructors hand the base a CZarvoDacq; a
// further constructor must do the same, or each method below would work on an object of the wrong
// type.
CZarvoDacq& CZarvoDacqNet::Unit() const { return static_cast<CZarvoDacq&>(Native()); }

// From here to SetScreen the accessors come in get and set pairs. With the device's exceptions
// disabled, a getter's 0 can be a real reading or a failure, so a caller who must tell them apart
// has to look at the recorded status.
uint32_t CZarvoDacqNet::GetSimulation() { return VEK_UNIT(GetSimulation()); }
void CZarvoDacqNet::SetSimulation(uint32_t value) { VEK_UNIT(SetSimulation(value)); }
uint32_t CZarvoDacqNet::GetRecordingNumber() { return VEK_UNIT(GetRecordingNumber()); }
void CZarvoDacqNet::SetRecordingNumber(uint32_t value) { VEK_UNIT(SetRecordingNumber(value)); }
int32_t CZarvoDacqNet::GetUClamp() { return VEK_UNIT(GetUClamp()); }
void CZarvoDacqNet::SetUClamp(int32_t value) { VEK_UNIT(SetUClamp(value)); }
int32_t CZarvoDacqNet::GetIClamp() { return VEK_UNIT(GetIClamp()); }
void CZarvoDacqNet::SetIClamp(int32_t value) { VEK_UNIT(SetIClamp(value)); }
int32_t CZarvoDacqNet::GetPGain() { return VEK_UNIT(GetPGain()); }
void CZarvoDacqNet::SetPGain(int32_t value) { VEK_UNIT(SetPGain(value)); }
int32_t CZarvoDacqNet::GetIGain() { return VEK_UNIT(GetIGain()); }
void CZarvoDacqNet::SetIGain(int32_t value) { VEK_UNIT(SetIGain(value)); }
int32_t CZarvoDacqNet::GetFilter() { return VEK_UNIT(GetFilter()); }
void CZarvoDacqNet::SetFilter(int32_t value) { VEK_UNIT(SetFilter(value)); }
int32_t CZarvoDacqNet::GetCrossTalkOffset() { return VEK_UNIT(GetCrossTalkOffset()); }
void CZarvoDacqNet::SetCrossTalkOffset(int32_t value) { VEK_UNIT(SetCrossTalkOffset(value)); }
int32_t CZarvoDacqNet::GetXGain() { return VEK_UNIT(GetXGain()); }
void CZarvoDacqNet::SetXGain(int32_t value) { VEK_UNIT(SetXGain(value)); }
int32_t CZarvoDacqNet::GetUVOffset() { return VEK_UNIT(GetUVOffset()); }
void CZarvoDacqNet::SetUVOffset(int32_t value) { VEK_UNIT(SetUVOffset(value)); }
int32_t CZarvoDacqNet::GetUCOffset() { return VEK_UNIT(GetUCOffset()); }
void CZarvoDacqNet::SetUCOffset(int32_t value) { VEK_UNIT(SetUCOffset(value)); }
int32_t CZarvoDacqNet::GetICOffset() { return VEK_UNIT(GetICOffset()); }
void CZarvoDacqNet::SetICOffset(int32_t value) { VEK_UNIT(SetICOffset(value)); }
int32_t CZarvoDacqNet::GetCrossTalkOptimum() { return VEK_UNIT(GetCrossTalkOptimum()); }
void CZarvoDacqNet::SetCrossTalkOptimum(int32_t value) { VEK_UNIT(SetCrossTalkOptimum(value)); }
int32_t CZarvoDacqNet::Emu_GetElectrodeResists() { return VEK_UNIT(Emu_GetElectrodeResists()); }
void CZarvoDacqNet::Emu_SetElectrodeResists(int32_t value) { VEK_UNIT(Emu_SetElectrodeResists(value)); }
int32_t CZarvoDacqNet::Emu_GetCellCapacity() { return VEK_UNIT(Emu_GetCellCapacity()); }
void CZarvoDacqNet::Emu_SetCellCapacity(int32_t value) { VEK_UNIT(Emu_SetCellCapacity(value)); }
int32_t CZarvoDacqNet::Emu_GetCellResists() { return VEK_UNIT(Emu_GetCellResists()); }
void CZarvoDacqNet::Emu_SetCellResists(int32_t value) { VEK_UNIT(Emu_SetCellResists(value)); }
int32_t CZarvoDacqNet::Emu_GetCellPotential() { return VEK_UNIT(Emu_GetCellPotential()); }
void CZarvoDacqNet::Emu_SetCellPotential(int32_t value) { VEK_UNIT(Emu_SetCellPotential(value)); }
int32_t CZarvoDacqNet::Emu_GetNoise() { return VEK_UNIT(Emu_GetNoise()); }
void CZarvoDacqNet::Emu_SetNoise(int32_t value) { VEK_UNIT(Emu_SetNoise(value)); }
int32_t CZarvoDacqNet::GetScreen() { return VEK_UNIT(GetScreen()); }
void CZarvoDacqNet::SetScreen(int32_t value) { VEK_UNIT(SetScreen(value)); }
// The values from here to GetUpdateDisplay have getters without a matching setter of the same
// name.
uint32_t CZarvoDacqNet::GetClampAmpSerialNumber() { return VEK_UNIT(GetClampAmpSerialNumber()); }
int32_t CZarvoDacqNet::GetResistanceC() { return VEK_UNIT(GetResistanceC()); }
int32_t CZarvoDacqNet::GetResistanceV() { return VEK_UNIT(GetResistanceV()); }
int32_t CZarvoDacqNet::GetCapacityC() { return VEK_UNIT(GetCapacityC()); }
int32_t CZarvoDacqNet::GetCapacityV() { return VEK_UNIT(GetCapacityV()); }
int32_t CZarvoDacqNet::GetCapacityX() { return VEK_UNIT(GetCapacityX()); }
int32_t CZarvoDacqNet::GetUV() { return VEK_UNIT(GetUV()); }
int32_t CZarvoDacqNet::GetUC() { return VEK_UNIT(GetUC()); }
int32_t CZarvoDacqNet::GetIC() { return VEK_UNIT(GetIC()); }
// Reads the whole word, while changes go bit by bit through the setters below. With bits 0, 2 and
// 8 set, for example, the word is 1 + 4 + 256 = 0x105.
uint32_t CZarvoDacqNet::GetConfigurationBits() { return VEK_UNIT(GetConfigurationBits()); }
int32_t CZarvoDacqNet::GetNUV_MS() { return VEK_UNIT(GetNUV_MS()); }
int32_t CZarvoDacqNet::GetNUC_MS() { return VEK_UNIT(GetNUC_MS()); }
int32_t CZarvoDacqNet::GetNIC_MS() { return VEK_UNIT(GetNIC_MS()); }
int32_t CZarvoDacqNet::GetUpdateDisplay() { return VEK_UNIT(GetUpdateDisplay()); }

// The bit number is passed on as it is; the range check is left to the native unit.
void CZarvoDacqNet::SetConfigurationBit(uint32_t bit, bool value) { VEK_UNIT(SetConfigurationBit(bit, value)); }
bool CZarvoDacqNet::GetConfigurationBit(uint32_t bit) { return VEK_UNIT(GetConfigurationBit(bit)); }
// The named switches carry no bit number here, as the native methods hold the mapping. Each call
// changes one switch, so turning on an LED and its blinking takes two calls, and another thread's
// command can come between them.
void CZarvoDacqNet::SetConfigurationBitSupply(bool value) { VEK_UNIT(SetConfigurationBitSupply(value)); }
bool CZarvoDacqNet::GetConfigurationBitSupply() { return VEK_UNIT(GetConfigurationBitSupply()); }
void CZarvoDacqNet::SetConfigurationBitRelais(bool value) { VEK_UNIT(SetConfigurationBitRelais(value)); }
bool CZarvoDacqNet::GetConfigurationBitRelais() { return VEK_UNIT(GetConfigurationBitRelais()); }
void CZarvoDacqNet::SetConfigurationBitStream(bool value) { VEK_UNIT(SetConfigurationBitStream(value)); }
bool CZarvoDacqNet::GetConfigurationBitStream() { return VEK_UNIT(GetConfigurationBitStream()); }
void CZarvoDacqNet::SetConfigurationBitAxc(bool value) { VEK_UNIT(SetConfigurationBitAxc(value)); }
bool CZarvoDacqNet::GetConfigurationBitAxc() { return VEK_UNIT(GetConfigurationBitAxc()); }
void CZarvoDacqNet::SetConfigurationBitCC_Gen(bool value) { VEK_UNIT(SetConfigurationBitCC_Gen(value)); }
bool CZarvoDacqNet::GetConfigurationBitCC_Gen() { return VEK_UNIT(GetConfigurationBitCC_Gen()); }
void CZarvoDacqNet::SetConfigurationBitCV_Gen(bool value) { VEK_UNIT(SetConfigurationBitCV_Gen(value)); }
bool CZarvoDacqNet::GetConfigurationBitCV_Gen() { return VEK_UNIT(GetConfigurationBitCV_Gen()); }
void CZarvoDacqNet::SetConfigurationBitRC_Gen(bool value) { VEK_UNIT(SetConfigurationBitRC_Gen(value)); }
bool CZarvoDacqNet::GetConfigurationBitRC_Gen() { return VEK_UNIT(GetConfigurationBitRC_Gen()); }
void CZarvoDacqNet::SetConfigurationBitRV_Gen(bool value) { VEK_UNIT(SetConfigurationBitRV_Gen(value)); }
bool CZarvoDacqNet::GetConfigurationBitRV_Gen() { return VEK_UNIT(GetConfigurationBitRV_Gen()); }
void CZarvoDacqNet::SetConfigurationBitBlu_Led(bool value) { VEK_UNIT(SetConfigurationBitBlu_Led(value)); }
bool CZarvoDacqNet::GetConfigurationBitBlu_Led() { return VEK_UNIT(GetConfigurationBitBlu_Led()); }
void CZarvoDacqNet::SetConfigurationBitRed_Led(bool value) { VEK_UNIT(SetConfigurationBitRed_Led(value)); }
bool CZarvoDacqNet::GetConfigurationBitRed_Led() { return VEK_UNIT(GetConfigurationBitRed_Led()); }
void CZarvoDacqNet::SetConfigurationBitBlu_LedToggleSlow(bool value) { VEK_UNIT(SetConfigurationBitBlu_LedToggleSlow(value)); }
bool CZarvoDacqNet::GetConfigurationBitBlu_LedToggleSlow() { return VEK_UNIT(GetConfigurationBitBlu_LedToggleSlow()); }
void CZarvoDacqNet::SetConfigurationBitRed_LedToggleSlow(bool value) { VEK_UNIT(SetConfigurationBitRed_LedToggleSlow(value)); }
bool CZarvoDacqNet::GetConfigurationBitRed_LedToggleSlow() { return VEK_UNIT(GetConfigurationBitRed_LedToggleSlow()); }
void CZarvoDacqNet::SetConfigurationBitBlu_LedToggleFast(bool value) { VEK_UNIT(SetConfigurationBitBlu_LedToggleFast(value)); }
bool CZarvoDacqNet::GetConfigurationBitBlu_LedToggleFast() { return VEK_UNIT(GetConfigurationBitBlu_LedToggleFast()); }
void CZarvoDacqNet::SetConfigurationBitRed_LedToggleFast(bool value) { VEK_UNIT(SetConfigurationBitRed_LedToggleFast(value)); }
bool CZarvoDacqNet::GetConfigurationBitRed_LedToggleFast() { return VEK_UNIT(GetConfigurationBitRed_LedToggleFast()); }
void CZarvoDacqNet::SetConfigurationBitRed_LedSaturation(bool value) { VEK_UNIT(SetConfigurationBitRed_LedSaturation(value)); }
bool CZarvoDacqNet::GetConfigurationBitRed_LedSaturation() { return VEK_UNIT(GetConfigurationBitRed_LedSaturation()); }

void CZarvoDacqNet::DoRamp(int32_t startValue, int32_t endValue, int32_t duration, int32_t mode)
{
    VEK_UNIT(DoRamp(startValue, endValue, duration, mode));
}
void CZarvoDacqNet::ClampAmpRestart() { VEK_UNIT(ClampAmpRestart()); }
void CZarvoDacqNet::UpdateDisplay() { VEK_UNIT(UpdateDisplay()); }
// The uint8_t parameter limits the number to 0-255. Some numbers also have a named method: command
// 32 is 0xF000 + 0x20 = 0xF020, the same value that GetAllDigout and SetAllDigout use.
int32_t CZarvoDacqNet::GetCommand(uint8_t command) { return VEK_UNIT(GetCommand(command)); }
void CZarvoDacqNet::SetCommand(uint8_t command, int32_t value) { VEK_UNIT(SetCommand(command, value)); }
uint32_t CZarvoDacqNet::GetAllDigout() { return VEK_UNIT(GetAllDigout()); }
void CZarvoDacqNet::SetAllDigout(uint32_t value) { VEK_UNIT(SetAllDigout(value)); }
bool CZarvoDacqNet::GetDigout(uint32_t index) { return VEK_UNIT(GetDigout(index)); }
void CZarvoDacqNet::SetDigout(uint32_t index, bool enable) { VEK_UNIT(SetDigout(index, enable)); }
int32_t CZarvoDacqNet::GetDownsampleFactor(uint32_t index) { return VEK_UNIT(GetDownsampleFactor(index)); }
void CZarvoDacqNet::SetDownsampleFactor(uint32_t index, int32_t downsample_factor)
{
    VEK_UNIT(SetDownsampleFactor(index, downsample_factor));
}

std::vector<int32_t> CZarvoDacqNet::GetFilterCoeffs(uint32_t index)
{
    // The vector must have its full size before data() is taken, because the native call writes
    // into it and cannot make it grow. Seven elements of 4 bytes give the 28 bytes asked for, and
    // the zeros are what a failed read leaves when exceptions are disabled.
    std::vector<int32_t> coeffs(7, 0);
    VEK_UNIT(GetFilterCoeffs(index, static_cast<uint32_t>(coeffs.size()), coeffs.data()));
    return coeffs;
}

// A plain cast would wrap: 0x100000001 coefficients would become a count of 1 and go out as a
// short, valid-looking array. Capped at 0xFFFFFFFF, the count stays far above the limit and is
// refused. At 4 bytes each, 16383 coefficients (65532 bytes) still fit a transfer, and 16384
// (65536 bytes) do not. An empty vector gives count 0, and its data() may be null.
void CZarvoDacqNet::SetFilterCoeffs(uint32_t index, const std::vector<int32_t>& coeffs)
{
    // Sizes beyond 32 bits stay beyond what a transfer carries.
    const uint32_t count = coeffs.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(coeffs.size());
    VEK_UNIT(SetFilterCoeffs(index, count, coeffs.data()));
}

void CZarvoDacqNet::SetNoFilterCoeffs(uint32_t index) { VEK_UNIT(SetNoFilterCoeffs(index)); }
std::string CZarvoDacqNet::GetDisplayText(uint32_t index) { return VEK_UNIT(GetDisplayText(index)); }
void CZarvoDacqNet::SetDisplayText(uint32_t index, const std::string& displayText)
{
    VEK_UNIT(SetDisplayText(index, displayText));
}
// All three parameters are uint32_t, so swapped arguments compile without a warning; the order is
// mask, value, virtual device.
void CZarvoDacqNet::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t virtualDevice)
{
    VEK_UNIT(SetTriggerMaskValue(mask, value, virtualDevice));
}

// This wrapper does not record whether a definition is open, so pairing TableDefBegin with
// TableDefEnd is up to the caller.
void CZarvoDacqNet::TableDefBegin() { VEK_UNIT(TableDefBegin()); }
void CZarvoDacqNet::TableDefEnd() { VEK_UNIT(TableDefEnd()); }
void CZarvoDacqNet::Table_Wait(uint32_t tableWait) { VEK_UNIT(Table_Wait(tableWait)); }
// The -1 selects the wait without limit, so the calling thread stays blocked until the table ends,
// the wait is cancelled or the status poll stops.
void CZarvoDacqNet::RunTable() { RunTable(-1); }
// The wait takes place inside the native call. With a timeout of 250, the call gives up after
// about 250 ms with ZarvoError_DLLTableTimeout, but the table may run on; a caller who wants it
// halted must also call StopTable.
void CZarvoDacqNet::RunTable(int32_t timeout) { VEK_UNIT(RunTable(timeout)); }
// The -1 only fills the parameter of the overload and does not make this call wait for the table's
// end.
void CZarvoDacqNet::StopTable() { StopTable(-1); }
void CZarvoDacqNet::StopTable(int32_t timeout) { VEK_UNIT(StopTable(timeout)); }
// This is a request to the waiting thread, so its return does not mean that RunTable has already
// ended.
void CZarvoDacqNet::CancelTableLoop() { VEK_UNIT(CancelTableLoop()); }
// The thread waiting in RunTable sends the stop, not this one, so the table can still be running
// when this call returns.
void CZarvoDacqNet::CancelTableLoopAndStopTable() { VEK_UNIT(CancelTableLoopAndStopTable()); }

#undef VEK_UNIT

// NewWepDacq runs before the base class is constructed, so the function objects are installed by
// the time the base receives the device.
CWEPDacqNet::CWEPDacqNet() : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewWepDacq()}) {}

CWEPDacqNet::~CWEPDacqNet() = default;

}  // namespace Vek::Usb
