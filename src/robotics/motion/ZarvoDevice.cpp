/*
 * Runs a motion robot through vendor requests and couples its lasting commands to a status poll
 * loop. A waiting command builds its payload, RunWaiting encodes bus address and axes, and
 * RunWaitingValue checks the wait, marks the robot busy, sends the request and blocks on the loop.
 * The remaining commands are a single Send or Read. The private helpers only return a status; the
 * public operations pass it to SetStatusAndThrow. The loop is started on connect and stopped on
 * disconnect, and the repetitive parameter accessors are generated by macros.
 */
#include "robotics/motion/ZarvoDevice.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/request/VendorRequest.h"

namespace {

// Writes the value low byte first, whatever the host's byte order or the alignment of p, which
// must have room for sizeof(T) bytes. Going through the unsigned type makes the shifts well
// defined for negative values: the 32-bit value -2 becomes FE FF FF FF.
template <class T>
void Put(uint8_t* p, T value)
{
    using U = std::make_unsigned_t<T>;
    const U wire = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(wire >> (8 * i));
}

// The inverse of Put. Each byte is converted before its shift so that a high byte cannot overflow
// a signed int, and the outer casts undo the promotion of narrow types. The bytes 34 12 read as
// uint16_t give 0x1234.
template <class T>
T Take(const uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U wire = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        wire = static_cast<U>(wire | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    return static_cast<T>(wire);
}

// The absolute move carries this number of 32-bit targets, 16 bytes in all, however many axes are
// selected.
constexpr uint32_t kMoveSlots = 4;

}  // namespace

// Packs the addressing into wValue: the axis mask counts in steps of 16 and the bus address is
// added below it. Bus address 1 with axes 3 gives base + 0x31. A refusal leaves wValue untouched,
// so callers must look at the status before they send anything.
uint32_t Zarvo_AxesValue(uint16_t base, uint8_t busaddress, int8_t axes, uint16_t* wValue)
{
    if (busaddress > kZarvoMaxBusAddress || axes < 0 || axes > kZarvoMaxAxes)
        return vek::Status_ParameterOutOfRange;
    *wValue = static_cast<uint16_t>(base + axes * 0x10 + busaddress);
    return 0;
}

// The loop starts out without a device handle and without a callback; OnConnect supplies the first
// and Init the second. The bus and motor-control objects get this device as their parent.
CZarvoDevice::CZarvoDevice()
    : m_loop(std::make_shared<CZarvoStatusPollLoop>(nullptr, nullptr)),
      m_bus(std::make_unique<CVekBus>(this)),
      m_motorControl(std::make_unique<CVekBus_MotorControl>(this))
{
}

CZarvoDevice::~CZarvoDevice()
{
    // First: no packet callback runs once the function objects go. A loop
    // shared with an acquisition unit lives on with it, stopped.
    m_loop->Stop();
}

DeviceEnum CZarvoDevice::GetDeviceEnum() { return VEK_ZARVO_DEVICE; }

// The base connects first, since the loop needs the handle. A poll that fails to start is traced
// but does not fail the connection, so commands that need no wait remain usable.
uint32_t CZarvoDevice::OnConnect()
{
    if (const uint32_t status = CVekUsb::OnConnect())
        return status;
    if (const uint32_t status = m_loop->Start(GetDeviceHandle()))
        VekUsb_Trace("robot: status poll not started (0x%08X); waits without limit are refused\n", status);
    return 0;
}

// The reverse order of OnConnect: polling ends before the base class does its part of the
// disconnect, so no poll is left to use a handle that may be going away.
void CZarvoDevice::OnDisconnect()
{
    m_loop->Stop();
    CVekUsb::OnDisconnect();
}

// ---- requests ----

uint32_t CZarvoDevice::Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    // The status is returned unrecorded, which lets each public operation record its final result
    // once.
    return VekUsb_VendorRequestOut(GetDeviceHandle(), kZarvoRequest, wValue, wIndex, data, length);
}

// Treats a short answer as a failure and clears the whole buffer on every failure. Getters can
// therefore decode the buffer without a branch of their own and yield 0, not a half-filled value.
uint32_t CZarvoDevice::Read(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length)
{
    uint32_t got = 0;
    uint32_t status = VekUsb_VendorRequestIn(GetDeviceHandle(), kZarvoRequest, wValue, wIndex, buffer, length, &got);
    if (status == 0 && got < length)
        status = vek::Status_ErrorShortTransfer;
    if (status != 0 && buffer && length != 0)
        std::memset(buffer, 0, length);
    return status;
}

// The common core of the commands that wait: it takes a finished wValue, so it also serves
// WaitTimer, which has no axes. Returns the first error met, or the result of the wait.
uint32_t CZarvoDevice::RunWaitingValue(uint16_t wValue, const void* data, uint32_t length, int32_t timeout)
{
    if (!GetDeviceHandle())
        return vek::Status_InvalidDeviceHandle;
    // Asked before anything is sent: a wait that is refused must not leave the robot moving with
    // nobody waiting for it.
    if (const uint32_t status = m_loop->CheckWait(timeout))
        return status;
    // Set before the request goes out. Set afterwards, it could overwrite the end of a short
    // movement that the loop had already noticed, and the wait would go on for a movement long
    // finished.
    m_loop->SetMoveBusy(true);
    if (const uint32_t status = Send(wValue, 0, data, length))
        return status;  // the busy flag stays set
    // The last argument is the status to report when the time-out runs out, which tells it from
    // the other results of the wait.
    return m_loop->Wait(CZarvoStatusPollLoop::Side::Move, timeout, kZarvoError_DLLMovementTimeout);
}

// Adds the axis addressing to RunWaitingValue, and the stop that follows a cancel. With
// stopOnCancel false, or after a plain cancel, the result is passed on and no further request is
// sent.
uint32_t CZarvoDevice::RunWaiting(uint16_t base, uint8_t busaddress, int8_t axes, const void* data,
                                  uint32_t length, int32_t timeout, bool stopOnCancel)
{
    uint16_t wValue = 0;
    if (const uint32_t status = Zarvo_AxesValue(base, busaddress, axes, &wValue))
        return status;
    const uint32_t result = RunWaitingValue(wValue, data, length, timeout);
    if (result == kZarvoError_PollLoopCanceledAndStopMovement && stopOnCancel) {
        // The stop of the same axes, not waited for; its status is not ours.
        uint16_t stop = 0;
        // The status needs no test: the same bus address and axes passed the same check above, and
        // only the base differs.
        Zarvo_AxesValue(kZarvoStopMovement, busaddress, axes, &stop);
        // Busy again, because the stop is a movement command of its own. The caller still gets the
        // cancel status at once and can follow the stop through GetInMovement.
        m_loop->SetMoveBusy(true);
        Send(stop, 0, nullptr, 0);
    }
    return result;
}

// ---- waiting motion commands ----

void CZarvoDevice::FindReference(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    SetStatusAndThrow(RunWaiting(kZarvoFindReference, busaddress, axes, nullptr, 0, timeout, true));
}

void CZarvoDevice::FindReferencePhase0(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    // The same command as FindReference; the one-byte payload with the value 1 is what selects the
    // phase 0 variant.
    const uint8_t phase0 = 1;
    SetStatusAndThrow(RunWaiting(kZarvoFindReference, busaddress, axes, &phase0, 1, timeout, true));
}

// Supplies targets for axes 0 and 1 only. If the mask selects a higher axis, the span version
// finds no position for it and sends 0 in that slot.
void CZarvoDevice::MoveAbs(uint8_t busaddress, int8_t axes, int32_t x, int32_t y, int32_t timeout)
{
    const int32_t pos[2] = {x, y};
    MoveAbs(busaddress, axes, std::span<const int32_t>(pos), timeout);
}

// Positions are indexed by axis number and not packed together: axes 2 with positions 100 and 200
// sends 0, 200, 0, 0. Entries of unselected axes are dropped, missing ones are sent as 0, and
// entries past the fourth are ignored.
void CZarvoDevice::MoveAbs(uint8_t busaddress, int8_t axes, std::span<const int32_t> pos, int32_t timeout)
{
    uint8_t payload[kMoveSlots * 4] = {};
    for (uint32_t i = 0; i < kMoveSlots; ++i) {
        // The sign test keeps a negative mask from turning into a large unsigned one with many
        // bits set; RunWaiting then refuses that mask before anything is sent.
        const bool selected = axes >= 0 && (static_cast<uint32_t>(axes) & (1u << i)) != 0;
        Put<int32_t>(payload + 4 * i, selected && i < pos.size() ? pos[i] : 0);
    }
    SetStatusAndThrow(RunWaiting(kZarvoMoveAbs, busaddress, axes, payload, sizeof payload, timeout, true));
}

// Waits until the stop is done. stopOnCancel is false, as a cancelled stop would otherwise send
// the same stop again.
void CZarvoDevice::StopMovement(uint8_t busaddress, int8_t axes, int32_t timeout)
{
    SetStatusAndThrow(RunWaiting(kZarvoStopMovement, busaddress, axes, nullptr, 0, timeout, false));
}

// Waits like a movement, but cancelling it sends no stop, even when the cancel asks for one.
void CZarvoDevice::SetCurrentAndAir(uint8_t busaddress, int8_t axes, uint16_t onoff, int32_t timeout)
{
    uint8_t payload[2];
    Put<uint16_t>(payload, onoff);
    SetStatusAndThrow(RunWaiting(kZarvoCurrentAndAir, busaddress, axes, payload, sizeof payload, timeout, false));
}

// Goes straight to RunWaitingValue because there are no axes to encode. For the same reason a
// cancel with stop only ends the wait here.
void CZarvoDevice::WaitTimer(uint32_t waittime, int32_t timeout)
{
    uint8_t payload[4];
    Put<uint32_t>(payload, waittime);
    SetStatusAndThrow(RunWaitingValue(kZarvoWaitTimer, payload, sizeof payload, timeout));
}

// ---- other commands ----

void CZarvoDevice::GetCurrentPosition(uint8_t busaddress, int8_t axes, int32_t& x, int32_t& y)
{
    uint8_t answer[8] = {};
    uint16_t wValue = 0;
    // The command number of the absolute move, used in the read direction, returns the positions.
    uint32_t status = Zarvo_AxesValue(kZarvoMoveAbs, busaddress, axes, &wValue);
    if (status == 0)
        status = Read(wValue, 0, answer, sizeof answer);
    // Both outputs are assigned before the status is raised, so they hold 0 and not stale values
    // even when the call leaves by an exception.
    x = Take<int32_t>(answer);
    y = Take<int32_t>(answer + 4);
    SetStatusAndThrow(status);
}

namespace {

// The type argument fixes how many bytes go on the wire, which is why callers spell it out instead
// of leaving it to deduction from a bool or int expression.
template <class T>
std::array<uint8_t, sizeof(T)> Bytes(T value)
{
    std::array<uint8_t, sizeof(T)> b{};
    Put<T>(b.data(), value);
    return b;
}

}  // namespace

// Enabling and starting share one command and differ in wIndex: 0 enables the queue, 1 starts it.
// The flag travels as a 32-bit 0 or 1.
void CZarvoDevice::EnableQueue(bool enable)
{
    const auto b = Bytes<uint32_t>(enable ? 1 : 0);
    SetStatusAndThrow(Send(kZarvoQueue, 0, b.data(), b.size()));
}

bool CZarvoDevice::IsQueueEnabled()
{
    uint8_t b[4] = {};
    SetStatusAndThrow(Read(kZarvoQueue, 0, b, sizeof b));
    // Any non-zero answer counts as enabled. With exceptions off, a failed read gives false,
    // because Read has cleared the buffer.
    return Take<uint32_t>(b) != 0;
}

void CZarvoDevice::StartQueue(bool start)
{
    const auto b = Bytes<uint32_t>(start ? 1 : 0);
    SetStatusAndThrow(Send(kZarvoQueue, 1, b.data(), b.size()));
}

bool CZarvoDevice::IsQueueStarted()
{
    uint8_t b[4] = {};
    SetStatusAndThrow(Read(kZarvoQueue, 1, b, sizeof b));
    return Take<uint32_t>(b) != 0;
}

// Unlike the queue switches, the value is passed on as given and not reduced to 0 or 1.
void CZarvoDevice::SetAirValve(uint32_t onoff)
{
    const auto b = Bytes<uint32_t>(onoff);
    SetStatusAndThrow(Send(kZarvoAirValve, 0, b.data(), b.size()));
}

uint32_t CZarvoDevice::GetAirValve()
{
    uint8_t b[4] = {};
    SetStatusAndThrow(Read(kZarvoAirValve, 0, b, sizeof b));
    return Take<uint32_t>(b);
}

// The marker travels in the low part of wValue, with no data. Only its low byte is kept, so 0x1FF
// arrives as 0xFF and cannot spill into another command's number.
void CZarvoDevice::NullCommand(uint32_t marker)
{
    SetStatusAndThrow(Send(static_cast<uint16_t>(kZarvoNullCommand + (marker & 0xFF)), 0, nullptr, 0));
}

// Generates one setter and one getter for each list entry. The entry's index becomes wIndex, so a
// wrong index would silently address another parameter.
#define VEK_ZARVO_HW_DEFINE(name, index)                                      \
    void CZarvoDevice::Set##name(uint32_t value)                              \
    {                                                                         \
        const auto b = Bytes<uint32_t>(value);                                \
        SetStatusAndThrow(Send(kZarvoHardwareParameter, index, b.data(), b.size())); \
    }                                                                         \
    uint32_t CZarvoDevice::Get##name()                                        \
    {                                                                         \
        uint8_t b[4] = {};                                                    \
        SetStatusAndThrow(Read(kZarvoHardwareParameter, index, b, sizeof b)); \
        return Take<uint32_t>(b);                                             \
    }
VEK_ZARVO_HW_PARAMETERS(VEK_ZARVO_HW_DEFINE)
#undef VEK_ZARVO_HW_DEFINE

void CZarvoDevice::SetUserParameter(uint16_t index, const void* data, uint32_t length)
{
    // The bytes go out as they stand in memory; unlike the typed setters, nothing here arranges
    // their order.
    SetStatusAndThrow(Send(kZarvoUserParameter, index, data, length));
}

void CZarvoDevice::GetUserParameter(uint16_t index, void* buffer, uint32_t length)
{
    // The answer must fill the whole length. Otherwise the buffer is cleared and the
    // short-transfer status recorded.
    SetStatusAndThrow(Read(kZarvoUserParameter, index, buffer, length));
}

// Generates the four functions of a supervised channel: measured value, setting and reading of its
// limits, and error flag. The channel number is the wIndex of all of them, and the command tells
// them apart. Limits travel as 8 bytes, lower first, and the limit getter fills both outputs
// before it raises a failure.
#define VEK_ZARVO_SUPERVISION_DEFINE(name, channel)                                \
    uint32_t CZarvoDevice::Get##name()                                             \
    {                                                                              \
        uint8_t b[4] = {};                                                         \
        SetStatusAndThrow(Read(kZarvoMeasuredValue, channel, b, sizeof b));        \
        return Take<uint32_t>(b);                                                  \
    }                                                                              \
    void CZarvoDevice::Set##name##Limit(uint32_t lower, uint32_t upper)            \
    {                                                                              \
        uint8_t b[8];                                                              \
        Put<uint32_t>(b, lower);                                                   \
        Put<uint32_t>(b + 4, upper);                                               \
        SetStatusAndThrow(Send(kZarvoLimits, channel, b, sizeof b));               \
    }                                                                              \
    void CZarvoDevice::Get##name##Limit(uint32_t& lower, uint32_t& upper)          \
    {                                                                              \
        uint8_t b[8] = {};                                                         \
        const uint32_t status = Read(kZarvoLimits, channel, b, sizeof b);          \
        lower = Take<uint32_t>(b);                                                 \
        upper = Take<uint32_t>(b + 4);                                             \
        SetStatusAndThrow(status);                                                 \
    }                                                                              \
    uint32_t CZarvoDevice::GetError##name()                                        \
    {                                                                              \
        uint8_t b[4] = {};                                                         \
        SetStatusAndThrow(Read(kZarvoErrorFlag, channel, b, sizeof b));            \
        return Take<uint32_t>(b);                                                  \
    }
VEK_ZARVO_SUPERVISION(VEK_ZARVO_SUPERVISION_DEFINE)
#undef VEK_ZARVO_SUPERVISION_DEFINE

#define VEK_ZARVO_AXIS_DEFINE(name, index, Type)                                        \
    void CZarvoDevice::Set##name(uint8_t busaddress, int8_t axes, Type value)           \
    {                                                                                   \
        uint16_t wValue = 0;                                                            \
        uint32_t status = Zarvo_AxesValue(kZarvoAxisParameter, busaddress, axes, &wValue); \
        if (status == 0) {                                                              \
            const auto b = Bytes<Type>(value);                                          \
            status = Send(wValue, index, b.data(), b.size());                           \
        }                                                                               \
        SetStatusAndThrow(status);                                                      \
    }                                                                                   \
    Type CZarvoDevice::Get##name(uint8_t busaddress, int8_t axes)                       \
    {                                                                                   \
        uint8_t b[sizeof(Type)] = {};                                                   \
        uint16_t wValue = 0;                                                            \
        uint32_t status = Zarvo_AxesValue(kZarvoAxisParameter, busaddress, axes, &wValue); \
        if (status == 0)                                                                \
            status = Read(wValue, index, b, sizeof b);                                  \
        SetStatusAndThrow(status);                                                      \
        return Take<Type>(b);                                                           \
    }
VEK_ZARVO_AXIS_PARAMETERS(VEK_ZARVO_AXIS_DEFINE)
#undef VEK_ZARVO_AXIS_DEFINE

void CZarvoDevice::GetPhases(uint8_t busaddress, int8_t axes, uint16_t& phase0, uint16_t& lastphase)
{
    uint8_t b[4] = {};
    uint16_t wValue = 0;
    uint32_t status = Zarvo_AxesValue(kZarvoPhases, busaddress, axes, &wValue);
    if (status == 0)
        status = Read(wValue, 0, b, sizeof b);
    // Two 16-bit values share one 4-byte answer: 05 00 07 00 gives phase0 5 and lastphase 7. On
    // failure both are 0.
    phase0 = Take<uint16_t>(b);
    lastphase = Take<uint16_t>(b + 2);
    SetStatusAndThrow(status);
}

// A raw command: the caller's value is the complete wValue, so any bus address and axes must
// already be encoded in it, without the range check of Zarvo_AxesValue. It neither marks the robot
// busy nor waits, even for a movement.
void CZarvoDevice::SetParameter(uint16_t command, uint16_t index, const void* data, uint32_t length)
{
    SetStatusAndThrow(Send(command, index, data, length));
}

void CZarvoDevice::GetParameter(uint16_t command, uint16_t index, void* buffer, uint32_t length)
{
    SetStatusAndThrow(Read(command, index, buffer, length));
}

// Answers 1 only if every selected axis among the first two has its reference. The answers are
// combined by AND starting from 1: with axes 3, references 1 and 0 give 0, while a mask without
// either axis gives 1.
uint8_t CZarvoDevice::HasRef(uint8_t busaddress, int8_t axes)
{
    uint8_t has = 1;
    for (uint8_t axis = 0; axis < 2; ++axis) {
        if ((static_cast<uint8_t>(axes) & (1u << axis)) == 0)
            continue;
        uint8_t port = 0;
        // Only bit 0 of the answer counts. Each selected axis costs one query on bus 0, and the
        // port it also delivers is not used.
        has = static_cast<uint8_t>(has & (m_motorControl->GetMCReference(0, busaddress, axis, port) & 1));
    }
    return has;
}

// ---- the status loop alone ----

void CZarvoDevice::SetInMovement() { m_loop->SetMoveBusy(true); }
bool CZarvoDevice::GetInMovement() { return m_loop->GetMoveBusy(); }
uint32_t CZarvoDevice::GetMovementError() { return m_loop->GetMoveResult(); }
// Sends nothing to the robot; it only asks the loop to end the wait of the command in progress.
void CZarvoDevice::CancelPoolLoop() { m_loop->RequestMoveCancel(CZarvoStatusPollLoop::kCancel); }
// The stop request itself is sent by the thread that is waiting in RunWaiting, once its wait
// returns. With no such command waiting, this call alone does not stop an axis.
void CZarvoDevice::CancelPoolLoopAndStopMovement() { m_loop->RequestMoveCancel(CZarvoStatusPollLoop::kCancelAndStop); }
void CZarvoDevice::Init(void* context, CZarvoStatusPollLoop::Callback callback) { m_loop->SetCallback(context, callback); }
