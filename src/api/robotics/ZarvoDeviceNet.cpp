/*
 * Forwards commands to a native CZarvoDevice and turns its status packets into an event. Outer and
 * nested commands reach the robot through a lambda handed to CallNative, so the handling of a
 * failed status sits in that one place. Packets travel the other way: the native robot calls
 * m_zarvoStatusDelegate, which calls OnZarvoStatusCallback, which raises ZarvoStatusEvent. The
 * delegate therefore has to exist before InitCont registers it and has to outlive the native
 * robot. Raw parameters cross the native interface as little-endian byte buffers, built and read
 * by the two templates below.
 */
#include "api/robotics/ZarvoDeviceNet.h"

#include <array>

#include "core/Status.h"

namespace Vek::Usb {

// Runs an operation of the native robot that records its status.
#define VEK_ZARVO(expression) CallNative([&]() -> decltype(auto) { return Robot().expression; })
// The text equals VEK_ZARVO, but inside the nested class Robot() resolves to that class's own
// accessor, which goes through ExternalClass. The lambda captures by reference, so output
// arguments are written straight into the caller's variables, and decltype(auto) lets one macro
// serve void and value-returning operations.
#define VEK_LOW(expression) CallNative([&]() -> decltype(auto) { return Robot().expression; })

namespace {

// Gives the bytes of value with the lowest first, whatever the byte order of the host.
// Le<uint32_t>(1000) is 0x000003E8 and gives E8 03 00 00.
template <class T>
std::array<uint8_t, sizeof(T)> Le(T value)
{
    // The array length follows from T, so the argument type decides how many bytes are sent;
    // callers spell out T to fix it.
    std::array<uint8_t, sizeof(T)> b{};
    // Negative values become their two's complement pattern before the shifts: -2 turns into
    // 0xFFFFFFFE and is stored as FE FF FF FF.
    const auto wire = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<uint8_t>(wire >> (8 * i));
    return b;
}

// The inverse of Le. It reads exactly sizeof(T) bytes from p and checks neither p nor a length, so
// the caller must supply a buffer at least that large.
template <class T>
T FromLe(const uint8_t* p)
{
    std::make_unsigned_t<T> wire = 0;
    // Each byte is widened to the unsigned type before it is shifted. Left as uint8_t it would be
    // promoted to int, and a top byte of 0x80 or more shifted by 24 would run into the sign bit.
    for (size_t i = 0; i < sizeof(T); ++i)
        wire = static_cast<std::make_unsigned_t<T>>(wire | static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
    // For a signed T this restores the sign: FE FF FF FF is collected as 0xFFFFFFFE and returned
    // as -2.
    return static_cast<T>(wire);
}

}  // namespace

// The lambda keeps the address of this object, so the callback is valid only while the object
// lives at that address. Checked is not needed here because the robot has just been created with
// the right type.
CZarvoDeviceNet::CZarvoDeviceNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CZarvoDevice}),
      m_zarvoStatusDelegate([this](void* pThis, uint32_t size, const uint8_t* buffer) {
          OnZarvoStatusCallback(pThis, size, buffer);
      })
{
    InitCont();
}

// Checked runs before the base class receives the container, so a pointer to some other device
// type is refused before any part of this object is built.
CZarvoDeviceNet::CZarvoDeviceNet(CVekUsbPointerContainer container)
    : CVekUsbNet(Checked(container)),
      m_zarvoStatusDelegate([this](void* pThis, uint32_t size, const uint8_t* buffer) {
          OnZarvoStatusCallback(pThis, size, buffer);
      })
{
    InitCont();
}

// Dispose has to be called here and not be left to the base class: members are destroyed before
// the base destructor runs, so by then a packet could reach a delegate that no longer exists.
CZarvoDeviceNet::~CZarvoDeviceNet()
{
    // The status poll ends with the native robot, before the delegate and the event go.
    Dispose();
}

// Guards the unchecked static_casts in Robot() and GetZarvoDevice(), which rely on the pointer
// being a CZarvoDevice. Weakening this test would make both of them undefined behaviour.
CVekUsbPointerContainer CZarvoDeviceNet::Checked(CVekUsbPointerContainer container)
{
    // A null pointer passes on purpose and is handled in InitCont; only a non-null pointer of
    // another type is refused.
    if (container.Pointer && !dynamic_cast<CZarvoDevice*>(container.Pointer))
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    return container;
}

void CZarvoDeviceNet::InitCont()
{
    // With an empty container no callback is registered, yet the helper objects below are still
    // made.
    if (CZarvoDevice* robot = GetZarvoDevice())
        robot->Init(nullptr, m_zarvoStatusDelegate.Get());
    // VekBus(), VekBus_MotorControl() and ZarvoMainLowLevelCommand() dereference these pointers
    // without a test, so all three must be set before construction ends.
    m_vekBus = std::make_unique<CVekBusNet>(*this);
    m_motorControl = std::make_unique<CVekBus_MotorControlNet>(*this);
    m_lowLevel = std::make_unique<ZarvoMainLowLevelCommands>(*this);
}

// Asks Native() afresh on each call instead of keeping a pointer, so no stale robot address is
// held after a dispose.
CZarvoDevice& CZarvoDeviceNet::Robot() const { return static_cast<CZarvoDevice&>(Native()); }

// The context argument is ignored, since the delegate's lambda already knows its object.
void CZarvoDeviceNet::OnZarvoStatusCallback(void*, uint32_t size, const uint8_t* buffer)
{
    // Without a handler the packet is dropped before the vector is allocated, which keeps the poll
    // thread's work small.
    if (ZarvoStatusEvent.Empty())
        return;
    std::vector<uint8_t> data;
    // The bytes are copied so that handlers own their data and do not depend on the native buffer.
    // A null buffer still raises the event, with an empty vector, whatever size says.
    if (buffer)
        data.assign(buffer, buffer + size);
    // Last: a handler may dispose this device.
    ZarvoStatusEvent.Raise(std::move(data));
}

// ---- waiting motion commands ----

void CZarvoDeviceNet::FindReference(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    VEK_ZARVO(FindReference(busaddress, axes, timeout));
}

void CZarvoDeviceNet::MoveAbs(uint8_t busaddress, int8_t axes, const std::vector<int32_t>& pos, int32_t timeout)
{
    // The span only borrows the vector's storage, which holds because the caller's vector outlives
    // this blocking call. Targets are indexed by axis, not by order of selection: axes 5 (axes 1
    // and 3) with pos {100, 200} gives the slots 100, 0, 0, 0, so axis 3 moves to 0.
    VEK_ZARVO(MoveAbs(busaddress, axes, std::span<const int32_t>(pos.data(), pos.size()), timeout));
}

void CZarvoDeviceNet::MoveAbs(uint8_t busaddress, int8_t axes, int32_t x, int32_t y, int32_t timeout)
{
    // A call with four arguments fills x and y, not the time-out: MoveAbs(1, 3, 100, 200) waits
    // without limit.
    VEK_ZARVO(MoveAbs(busaddress, axes, x, y, timeout));
}

void CZarvoDeviceNet::StopMovement(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    VEK_ZARVO(StopMovement(busaddress, axes, timeout));
}

void CZarvoDeviceNet::SetCurrentAndAir(uint8_t busaddress, int8_t axes, uint16_t onoff, int32_t timeout)
{
    VEK_ZARVO(SetCurrentAndAir(busaddress, axes, onoff, timeout));
}

// The two times are independent. WaitTimer(5000, 1000) gives up after about one second with
// ZarvoError_DLLMovementTimeout, while the robot may still be pausing.
void CZarvoDeviceNet::WaitTimer(uint32_t waittime, int32_t timeout) { VEK_ZARVO(WaitTimer(waittime, timeout)); }
// Called while another thread is still inside CallNative with its waiting command. A lock held
// across CallNative would block the cancel until the wait had ended by itself.
void CZarvoDeviceNet::CancelPoolLoop() { VEK_ZARVO(CancelPoolLoop()); }
void CZarvoDeviceNet::CancelPoolLoopAndStopMovement() { VEK_ZARVO(CancelPoolLoopAndStopMovement()); }

// ---- queue, position, air ----

bool CZarvoDeviceNet::IsQueueEnabled() { return VEK_ZARVO(IsQueueEnabled()); }
void CZarvoDeviceNet::EnableQueue(bool enable) { VEK_ZARVO(EnableQueue(enable)); }
bool CZarvoDeviceNet::IsQueueStarted() { return VEK_ZARVO(IsQueueStarted()); }
void CZarvoDeviceNet::StartQueue(bool start) { VEK_ZARVO(StartQueue(start)); }

void CZarvoDeviceNet::GetCurrentPosition(uint8_t busaddress, int8_t axes, int32_t& x, int32_t& y)
{
    // The native call fills x and y for axes 1 and 2 through the captured references.
    VEK_ZARVO(GetCurrentPosition(busaddress, axes, x, y));
}

void CZarvoDeviceNet::SetAirValve(uint32_t onoff) { VEK_ZARVO(SetAirValve(onoff)); }
uint32_t CZarvoDeviceNet::GetAirValve() { return VEK_ZARVO(GetAirValve()); }
// Only the low byte of marker travels: 0x1234 is sent as 0x934, so markers that differ only in
// higher bits look the same to the robot.
void CZarvoDeviceNet::NullCommand(uint32_t marker) { VEK_ZARVO(NullCommand(marker)); }

// ---- supervision ----

uint32_t CZarvoDeviceNet::GetVoltageValves() { return VEK_ZARVO(GetVoltageValves()); }
// The pair is handed on as given; this layer does not compare lower with upper. The other
// supervision channels below follow the same pattern of value, limits and error flag.
void CZarvoDeviceNet::SetVoltageValvesLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltageValvesLimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltageValvesLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltageValvesLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltageValves() { return VEK_ZARVO(GetErrorVoltageValves()); }
uint32_t CZarvoDeviceNet::GetVoltageRs485A() { return VEK_ZARVO(GetVoltageRs485A()); }
void CZarvoDeviceNet::SetVoltageRs485ALimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltageRs485ALimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltageRs485ALimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltageRs485ALimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltageRs485A() { return VEK_ZARVO(GetErrorVoltageRs485A()); }
uint32_t CZarvoDeviceNet::GetVoltageRs485B() { return VEK_ZARVO(GetVoltageRs485B()); }
void CZarvoDeviceNet::SetVoltageRs485BLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltageRs485BLimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltageRs485BLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltageRs485BLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltageRs485B() { return VEK_ZARVO(GetErrorVoltageRs485B()); }
uint32_t CZarvoDeviceNet::GetVoltageAirvalve() { return VEK_ZARVO(GetVoltageAirvalve()); }
void CZarvoDeviceNet::SetVoltageAirvalveLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltageAirvalveLimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltageAirvalveLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltageAirvalveLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltageAirvalve() { return VEK_ZARVO(GetErrorVoltageAirvalve()); }
// Current means electric current here, unlike in GetCurrentPosition.
uint32_t CZarvoDeviceNet::GetCurrentAirvalve() { return VEK_ZARVO(GetCurrentAirvalve()); }
void CZarvoDeviceNet::SetCurrentAirvalveLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetCurrentAirvalveLimit(lower, upper)); }
void CZarvoDeviceNet::GetCurrentAirvalveLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetCurrentAirvalveLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorCurrentAirvalve() { return VEK_ZARVO(GetErrorCurrentAirvalve()); }
uint32_t CZarvoDeviceNet::GetVoltage12V() { return VEK_ZARVO(GetVoltage12V()); }
void CZarvoDeviceNet::SetVoltage12VLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltage12VLimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltage12VLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltage12VLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltage12V() { return VEK_ZARVO(GetErrorVoltage12V()); }
uint32_t CZarvoDeviceNet::GetAirpressure() { return VEK_ZARVO(GetAirpressure()); }
// These are supervision limits on channel 8, a different setting from the hardware parameter
// written by SetMinPressure.
void CZarvoDeviceNet::SetAirpressureLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetAirpressureLimit(lower, upper)); }
void CZarvoDeviceNet::GetAirpressureLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetAirpressureLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorAirpressure() { return VEK_ZARVO(GetErrorAirpressure()); }
uint32_t CZarvoDeviceNet::GetVoltage5V() { return VEK_ZARVO(GetVoltage5V()); }
void CZarvoDeviceNet::SetVoltage5VLimit(uint32_t lower, uint32_t upper) { VEK_ZARVO(SetVoltage5VLimit(lower, upper)); }
void CZarvoDeviceNet::GetVoltage5VLimit(uint32_t& lower, uint32_t& upper) { VEK_ZARVO(GetVoltage5VLimit(lower, upper)); }
uint32_t CZarvoDeviceNet::GetErrorVoltage5V() { return VEK_ZARVO(GetErrorVoltage5V()); }

// ---- the status loop alone ----

void CZarvoDeviceNet::SetInMovement() { VEK_ZARVO(SetInMovement()); }
bool CZarvoDeviceNet::GetInMovement() { return VEK_ZARVO(GetInMovement()); }
// The code is delivered as the return value; after CancelPoolLoop has taken effect it is
// 0xA0111002.
uint32_t CZarvoDeviceNet::GetMovementError() { return VEK_ZARVO(GetMovementError()); }
// Unlike its neighbours this sends a request. It needs no VEK_ZARVO because the nested method
// already wraps the native call.
void CZarvoDeviceNet::SetMinPressure(uint32_t value) { m_lowLevel->SetMinPressure(value); }
uint32_t CZarvoDeviceNet::GetMinPressure() { return m_lowLevel->GetMinPressure(); }

// ---- low-level commands ----

CZarvoDevice& CZarvoDeviceNet::ZarvoMainLowLevelCommands::Robot() const { return ExternalClass->Robot(); }

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetParameter(uint16_t command, uint16_t index, uint32_t value)
{
    // The local array must stay alive until the native call returns, since only its address and
    // size are passed.
    const auto b = Le<uint32_t>(value);
    VEK_LOW(SetParameter(command, index, b.data(), static_cast<uint32_t>(b.size())));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetParameter(uint16_t command, uint16_t index, uint32_t value1,
                                                              uint32_t value2)
{
    const auto a = Le<uint32_t>(value1);
    const auto b = Le<uint32_t>(value2);
    // Both words go into one buffer, value1 first, so they arrive in a single request: 1 and
    // 0x0102 give 01 00 00 00 02 01 00 00.
    const uint8_t bytes[8] = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
    VEK_LOW(SetParameter(command, index, bytes, sizeof bytes));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetParameter(uint16_t command, uint16_t index, uint32_t& value)
{
    uint8_t b[4] = {};
    // Cleared before the call, so that an exception leaves 0 in the caller's variable and not an
    // old value.
    value = 0;
    VEK_LOW(GetParameter(command, index, b, sizeof b));
    value = FromLe<uint32_t>(b);
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetParameter(uint16_t command, uint16_t index, uint32_t& value1,
                                                              uint32_t& value2)
{
    uint8_t b[8] = {};
    value1 = value2 = 0;
    VEK_LOW(GetParameter(command, index, b, sizeof b));
    value1 = FromLe<uint32_t>(b);
    // The second word starts at byte 4, mirroring the layout that the two-value SetParameter
    // writes.
    value2 = FromLe<uint32_t>(b + 4);
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetUserParameter(uint16_t index, int32_t value)
{
    // Signedness is not sent: -1 and 4294967295 both become FF FF FF FF. A reader has to pick the
    // overload that matches the writer.
    const auto b = Le<int32_t>(value);
    VEK_LOW(SetUserParameter(index, b.data(), static_cast<uint32_t>(b.size())));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetUserParameter(uint16_t index, uint32_t value)
{
    const auto b = Le<uint32_t>(value);
    VEK_LOW(SetUserParameter(index, b.data(), static_cast<uint32_t>(b.size())));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetUserParameter(uint16_t index, int32_t& value)
{
    uint8_t b[4] = {};
    value = 0;
    VEK_LOW(GetUserParameter(index, b, sizeof b));
    value = FromLe<int32_t>(b);
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetUserParameter(uint16_t index, uint32_t& value)
{
    uint8_t b[4] = {};
    value = 0;
    VEK_LOW(GetUserParameter(index, b, sizeof b));
    value = FromLe<uint32_t>(b);
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::FindReferencePhase0(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    // Although it sits among the raw commands, this one waits like FindReference, so the same
    // time-out and cancel rules apply.
    VEK_LOW(FindReferencePhase0(busaddress, axes, timeout));
}

uint8_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::HasRef(uint8_t busaddress, int8_t axes)
{
    // Mask 5 checks axis 1 alone, so a result of 1 says nothing about axes 3 and 4. With
    // exceptions disabled a failed request gives 0, which reads like a missing reference.
    return VEK_LOW(HasRef(busaddress, axes));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetPhases(uint8_t busaddress, int8_t axes, uint16_t& phase0,
                                                           uint16_t& lastphase)
{
    // One pair comes back for the whole mask, so select a single axis when it matters whose phases
    // they are.
    VEK_LOW(GetPhases(busaddress, axes, phase0, lastphase));
}

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetHWRevision(uint32_t value) { VEK_LOW(SetHWRevision(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetHWRevision() { return VEK_LOW(GetHWRevision()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetHWConfig(uint32_t value) { VEK_LOW(SetHWConfig(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetHWConfig() { return VEK_LOW(GetHWConfig()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMinPressureWaitTime(uint32_t value) { VEK_LOW(SetMinPressureWaitTime(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMinPressureWaitTime() { return VEK_LOW(GetMinPressureWaitTime()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMinPressure(uint32_t value) { VEK_LOW(SetMinPressure(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMinPressure() { return VEK_LOW(GetMinPressure()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMaxPressureWaitTime(uint32_t value) { VEK_LOW(SetMaxPressureWaitTime(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMaxPressureWaitTime() { return VEK_LOW(GetMaxPressureWaitTime()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMinNoPressureWaitTime(uint32_t value) { VEK_LOW(SetMinNoPressureWaitTime(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMinNoPressureWaitTime() { return VEK_LOW(GetMinNoPressureWaitTime()); }
// A separate threshold from SetMinPressure. With a minimum of 500 and this value at 100, a reading
// of 300 counts neither as enough pressure nor as none.
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMaxNoPressure(uint32_t value) { VEK_LOW(SetMaxNoPressure(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMaxNoPressure() { return VEK_LOW(GetMaxNoPressure()); }
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetMaxNoPressureWaitTime(uint32_t value) { VEK_LOW(SetMaxNoPressureWaitTime(value)); }
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetMaxNoPressureWaitTime() { return VEK_LOW(GetMaxNoPressureWaitTime()); }

void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceMethod(uint8_t busaddress, int8_t axes, uint32_t value)
{
    // Address and mask share one request value: bus address 1 with mask 3 gives 0x1100 + 0x30 + 1
    // = 0x1131. The other axis parameters use the same value and differ in their index.
    VEK_LOW(SetSearchReferenceMethod(busaddress, axes, value));
}
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceMethod(uint8_t busaddress, int8_t axes)
{
    // With exceptions disabled, 0 can be a stored value or a failure; GetStatusOfLastCommand tells
    // them apart.
    return VEK_LOW(GetSearchReferenceMethod(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceOffsetPos(uint8_t busaddress, int8_t axes, int32_t value)
{
    VEK_LOW(SetSearchReferenceOffsetPos(busaddress, axes, value));
}
int32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceOffsetPos(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceOffsetPos(busaddress, axes));
}
// Speeds and accelerations are 16 bits wide. A larger argument is narrowed at the call, before
// this code sees it: 70000 arrives as 4464.
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceFastSpeed(uint8_t busaddress, int8_t axes, uint16_t value)
{
    VEK_LOW(SetSearchReferenceFastSpeed(busaddress, axes, value));
}
uint16_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceFastSpeed(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceFastSpeed(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceFastAccel(uint8_t busaddress, int8_t axes, uint16_t value)
{
    VEK_LOW(SetSearchReferenceFastAccel(busaddress, axes, value));
}
uint16_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceFastAccel(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceFastAccel(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceFineSpeed(uint8_t busaddress, int8_t axes, uint16_t value)
{
    VEK_LOW(SetSearchReferenceFineSpeed(busaddress, axes, value));
}
uint16_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceFineSpeed(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceFineSpeed(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceFineAccel(uint8_t busaddress, int8_t axes, uint16_t value)
{
    VEK_LOW(SetSearchReferenceFineAccel(busaddress, axes, value));
}
uint16_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceFineAccel(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceFineAccel(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetSearchReferenceMoveOut(uint8_t busaddress, int8_t axes, int32_t value)
{
    // The distance is signed and keeps its sign on the way to the native call, as the reference
    // offset does.
    VEK_LOW(SetSearchReferenceMoveOut(busaddress, axes, value));
}
int32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetSearchReferenceMoveOut(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetSearchReferenceMoveOut(busaddress, axes));
}
void CZarvoDeviceNet::ZarvoMainLowLevelCommands::SetAxisConfig(uint8_t busaddress, int8_t axes, uint32_t value)
{
    VEK_LOW(SetAxisConfig(busaddress, axes, value));
}
uint32_t CZarvoDeviceNet::ZarvoMainLowLevelCommands::GetAxisConfig(uint8_t busaddress, int8_t axes)
{
    return VEK_LOW(GetAxisConfig(busaddress, axes));
}

#undef VEK_LOW
#undef VEK_ZARVO

}  // namespace Vek::Usb
