/*
 * Turns operations on the clamp amplifier, display, outputs and tables into vendor requests on the
 * device handle. Arguments are checked and narrowed first, then packed little-endian and passed to
 * Send or Read, and the status is recorded last because recording may throw. A table run takes a
 * longer path: it marks the table busy on the poll loop, sends the start request and blocks until
 * the loop gives a result. That loop is either shared or owned, and only an owned one is started
 * and stopped here.
 */
#include "robotics/dacq/ZarvoDacq.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "core/Trace.h"
#include "core/request/VendorRequest.h"
#include "robotics/UnitRequest.h"

using vek::robotics::PutLe;
using vek::robotics::TakeLe;

namespace {

constexpr uint16_t kRamp = 0x0011;
constexpr uint16_t kRestart = 0x0160;
constexpr uint16_t kConfigurationBit = 0x0176;
constexpr uint16_t kTableDefBegin = 0x0200;
constexpr uint16_t kTableDefEnd = 0x0201;
constexpr uint16_t kTableWait = 0x0202;
constexpr uint16_t kDownsample = 0x0400;
constexpr uint16_t kCoefficients = 0x0401;
constexpr uint16_t kDigout = 0x0800;
constexpr uint16_t kDisplayText = 0x5001;
constexpr uint16_t kUpdateDisplay = 0x5003;
// An 8-bit command is added to this base, so the sum stays within 0xF000 to 0xF0FF and cannot
// overflow the 16-bit wValue.
constexpr uint16_t kCommandBase = 0xF000;
constexpr uint8_t kAllDigout = 32;

// A loop held by shared ownership is shared; any other is only referred to.
std::shared_ptr<CZarvoStatusPollLoop> Held(CZarvoStatusPollLoop* loop)
{
    // Null is passed on as null, which makes the constructor create a loop of its own.
    if (!loop)
        return nullptr;
    // The lock succeeds only while some shared_ptr owns the loop. The result joins that owner's
    // count; a second, independent shared_ptr would delete the loop twice.
    if (std::shared_ptr<CZarvoStatusPollLoop> shared = loop->weak_from_this().lock())
        return shared;
    // The empty deleter means this pointer never frees the loop.
    return std::shared_ptr<CZarvoStatusPollLoop>(loop, [](CZarvoStatusPollLoop*) {});
}

}  // namespace

// The other two constructors delegate here, so the choice between shared and owned is made in one
// place.
CZarvoDacq::CZarvoDacq(std::shared_ptr<CZarvoStatusPollLoop> loop) : m_loop(std::move(loop))
{
    if (!m_loop) {
        // The loop is only created at this point. It receives this unit as context while the unit
        // is still under construction, and is started later by OnConnect.
        m_loop = std::make_shared<CZarvoStatusPollLoop>(this, nullptr);
        m_ownsLoop = true;
    }
}

CZarvoDacq::CZarvoDacq(CZarvoStatusPollLoop* loop) : CZarvoDacq(Held(loop)) {}

CZarvoDacq::CZarvoDacq() : CZarvoDacq(std::shared_ptr<CZarvoStatusPollLoop>()) {}

// The stop has to be in this destructor: once its body ends, a virtual call from a base destructor
// no longer reaches this class's OnDisconnect. After a normal disconnect this is a second Stop, so
// Stop must tolerate being repeated.
CZarvoDacq::~CZarvoDacq()
{
    // Before the acquisition device goes: no table wait or packet of an own
    // loop outlives it.
    if (m_ownsLoop)
        m_loop->Stop();
}

DeviceEnum CZarvoDacq::GetDeviceEnum() { return VEK_ZARVO_DEVICE; }

uint32_t CZarvoDacq::OnConnect()
{
    // A failed base connect is returned as it is, with the loop not started.
    if (const uint32_t status = CVekUsbDacq::OnConnect())
        return status;
    if (m_ownsLoop) {
        // A loop that fails to start does not fail the connection, since the plain requests do not
        // depend on it.
        if (const uint32_t status = m_loop->Start(GetDeviceHandle()))
            VekUsb_Trace("robot acquisition: status poll not started (0x%08X); table waits without limit are "
                         "refused\n",
                         status);
    }
    return 0;
}

void CZarvoDacq::OnDisconnect()
{
    // The loop is stopped before the base hook runs, so it is no longer polling while the base
    // class disconnects.
    if (m_ownsLoop)
        m_loop->Stop();
    CVekUsbDacq::OnDisconnect();
}

// ---- requests ----

uint32_t CZarvoDacq::Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_VendorRequestOut(GetDeviceHandle(), kZarvoDacqRequest, wValue, wIndex, data, length);
}

uint32_t CZarvoDacq::Read(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length)
{
    // Demands the full length, which suits the fixed-size values. GetDisplayText goes round it
    // because a text may be shorter than its buffer.
    return vek::robotics::ReadExact(GetDeviceHandle(), kZarvoDacqRequest, wValue, wIndex, buffer, length);
}

namespace {

// Callers pass a literal length of 4 to Send, so T must be four bytes wide here; a 2-byte type
// would let Send read past the vector. The value 1 becomes 01 00 00 00.
template <class T>
std::vector<uint8_t> Bytes(T value)
{
    std::vector<uint8_t> b(sizeof(T));
    PutLe<T>(b.data(), value);
    return b;
}

}  // namespace

#define VEK_ZARVO_DACQ_VALUE_DEFINE(prefix, name, wValue, Type)     \
    Type CZarvoDacq::prefix##Get##name()                            \
    {                                                               \
        uint8_t b[4] = {};                                          \
        SetStatusAndThrow(Read(wValue, 0, b, sizeof b));            \
        return TakeLe<Type>(b);                                     \
    }                                                               \
    void CZarvoDacq::prefix##Set##name(Type value)                  \
    {                                                               \
        const auto b = Bytes<Type>(value);                          \
        SetStatusAndThrow(Send(wValue, 0, b.data(), 4));            \
    }
// Each table entry becomes a getter and a setter. The entry with prefix Emu_ and name Noise gives
// Emu_GetNoise and Emu_SetNoise at 0x4011, while an empty prefix gives plain names such as
// GetUClamp.
VEK_ZARVO_DACQ_VALUES(VEK_ZARVO_DACQ_VALUE_DEFINE)
#undef VEK_ZARVO_DACQ_VALUE_DEFINE

#define VEK_ZARVO_DACQ_READING_DEFINE(name, wValue, Type)           \
    Type CZarvoDacq::Get##name()                                    \
    {                                                               \
        uint8_t b[4] = {};                                          \
        SetStatusAndThrow(Read(wValue, 0, b, sizeof b));            \
        return TakeLe<Type>(b);                                     \
    }
VEK_ZARVO_DACQ_READINGS(VEK_ZARVO_DACQ_READING_DEFINE)
#undef VEK_ZARVO_DACQ_READING_DEFINE

// ---- configuration bits ----

bool CZarvoDacq::GetConfigurationBit(uint32_t bit)
{
    uint16_t wIndex = 0;
    uint8_t b = 0;
    // The range check comes before narrowing, because a bare cast would turn bit 65537 into bit 1
    // and act on the wrong one.
    uint32_t status = vek::robotics::ToWord(bit, &wIndex);
    if (status == 0)
        status = Read(kConfigurationBit, wIndex, &b, 1);
    SetStatusAndThrow(status);
    // With exceptions disabled, execution continues here after a failure, so the status is tested
    // again to give false.
    return status == 0 && b != 0;
}

void CZarvoDacq::SetConfigurationBit(uint32_t bit, bool value)
{
    uint16_t wIndex = 0;
    uint32_t status = vek::robotics::ToWord(bit, &wIndex);
    const uint8_t b = value ? 1 : 0;
    if (status == 0)
        status = Send(kConfigurationBit, wIndex, &b, 1);
    SetStatusAndThrow(status);
}

// ---- commands ----

void CZarvoDacq::DoRamp(int32_t startValue, int32_t endValue, int32_t duration, int32_t mode)
{
    // The fields are packed at offsets 0, 4, 8 and 12 by hand, so the layout depends on neither
    // struct padding nor host byte order.
    uint8_t b[16];
    PutLe<int32_t>(b, startValue);
    PutLe<int32_t>(b + 4, endValue);
    PutLe<int32_t>(b + 8, duration);
    PutLe<int32_t>(b + 12, mode);
    SetStatusAndThrow(Send(kRamp, 0, b, sizeof b));
}

void CZarvoDacq::ClampAmpRestart() { SetStatusAndThrow(Send(kRestart, 0, nullptr, 0)); }

void CZarvoDacq::UpdateDisplay() { SetStatusAndThrow(Send(kUpdateDisplay, 0, nullptr, 0)); }

int32_t CZarvoDacq::GetCommand(uint8_t command)
{
    uint8_t b[4] = {};
    SetStatusAndThrow(Read(static_cast<uint16_t>(kCommandBase + command), 0, b, sizeof b));
    return TakeLe<int32_t>(b);
}

void CZarvoDacq::SetCommand(uint8_t command, int32_t value)
{
    const auto b = Bytes<int32_t>(value);
    SetStatusAndThrow(Send(static_cast<uint16_t>(kCommandBase + command), 0, b.data(), 4));
}

// The casts keep the bit pattern: 0xFFFFFFFF passes through SetCommand as -1 and comes back from
// here as 0xFFFFFFFF.
uint32_t CZarvoDacq::GetAllDigout() { return static_cast<uint32_t>(GetCommand(kAllDigout)); }

void CZarvoDacq::SetAllDigout(uint32_t value) { SetCommand(kAllDigout, static_cast<int32_t>(value)); }

bool CZarvoDacq::GetDigout(uint32_t index)
{
    uint16_t wIndex = 0;
    uint8_t b[4] = {};
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    if (status == 0)
        status = Read(kDigout, wIndex, b, sizeof b);
    SetStatusAndThrow(status);
    // A refused index leaves the buffer zeroed, so this gives false without testing the status
    // again.
    return TakeLe<uint32_t>(b) != 0;
}

void CZarvoDacq::SetDigout(uint32_t index, bool enable)
{
    uint16_t wIndex = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    // Outputs take a 4-byte flag, unlike the single byte of a configuration bit.
    const auto b = Bytes<uint32_t>(enable ? 1 : 0);
    if (status == 0)
        status = Send(kDigout, wIndex, b.data(), 4);
    SetStatusAndThrow(status);
}

int32_t CZarvoDacq::GetDownsampleFactor(uint32_t index)
{
    uint16_t wIndex = 0;
    uint8_t b[4] = {};
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    if (status == 0)
        status = Read(kDownsample, wIndex, b, sizeof b);
    SetStatusAndThrow(status);
    return TakeLe<int32_t>(b);
}

void CZarvoDacq::SetDownsampleFactor(uint32_t index, int32_t downsampleFactor)
{
    uint16_t wIndex = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    // Only the index is checked; the factor is sent as given, zero and negative values included.
    const auto b = Bytes<int32_t>(downsampleFactor);
    if (status == 0)
        status = Send(kDownsample, wIndex, b.data(), 4);
    SetStatusAndThrow(status);
}

void CZarvoDacq::GetFilterCoeffs(uint32_t index, uint32_t count, int32_t* coeffs)
{
    uint16_t wIndex = 0;
    uint32_t length = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    // Converts the count to bytes and refuses what a transfer cannot carry: 16383 coefficients
    // make 65532 bytes and pass, 16384 make 65536 and do not.
    if (status == 0)
        status = vek::robotics::TransferLength(count, 4, &length);
    // A null array is accepted only when there is nothing to store.
    if (status == 0 && length != 0 && !coeffs)
        status = vek::Status_InvalidParameter;
    std::vector<uint8_t> b(length);
    if (status == 0)
        status = Read(kCoefficients, wIndex, b.data(), length);
    // Values are decoded only after the whole read succeeded, so the caller never gets a mix of
    // new and old coefficients.
    for (uint32_t i = 0; coeffs && i < count && status == 0; ++i)
        coeffs[i] = TakeLe<int32_t>(b.data() + 4 * i);
    // A failed read zeroes the array before the status is recorded, so this holds even when
    // recording throws. If the index was refused, length is still 0 and the array is left
    // untouched.
    if (status != 0 && coeffs && length != 0)
        std::fill(coeffs, coeffs + count, 0);
    SetStatusAndThrow(status);
}

void CZarvoDacq::SetFilterCoeffs(uint32_t index, uint32_t count, const int32_t* coeffs)
{
    uint16_t wIndex = 0;
    uint32_t length = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    if (status == 0)
        status = vek::robotics::TransferLength(count, 4, &length);
    if (status == 0 && length != 0 && !coeffs)
        status = vek::Status_InvalidParameter;
    if (status == 0) {
        std::vector<uint8_t> b(length);
        for (uint32_t i = 0; i < count; ++i)
            PutLe<int32_t>(b.data() + 4 * i, coeffs[i]);
        // With a length of 0 this is the same request that SetNoFilterCoeffs sends.
        status = Send(kCoefficients, wIndex, b.data(), length);
    }
    SetStatusAndThrow(status);
}

void CZarvoDacq::SetNoFilterCoeffs(uint32_t index)
{
    uint16_t wIndex = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    if (status == 0)
        status = Send(kCoefficients, wIndex, nullptr, 0);
    SetStatusAndThrow(status);
}

std::string CZarvoDacq::GetDisplayText(uint32_t index)
{
    uint16_t wIndex = 0;
    uint8_t b[kZarvoDisplayTextBytes] = {};
    uint32_t got = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    // Accepts a short answer and reports its size in got, which bounds the search for the
    // terminator below.
    if (status == 0)
        status = vek::robotics::ReadUpTo(GetDeviceHandle(), kZarvoDacqRequest, kDisplayText, wIndex, b, sizeof b,
                                         &got);
    SetStatusAndThrow(status);
    if (status != 0)
        return {};
    // The 257th byte always ends the text.
    const uint32_t limit = std::min(got, kZarvoDisplayTextBytes - 1);
    // The search stays within the received bytes. An answer of 'a', 'b', 0, 'x' gives "ab"; 257
    // bytes without a zero give the first 256.
    const auto* end = static_cast<const uint8_t*>(std::memchr(b, 0, limit));
    return std::string(reinterpret_cast<const char*>(b), end ? static_cast<size_t>(end - b) : limit);
}

void CZarvoDacq::SetDisplayText(uint32_t index, const std::string& text)
{
    uint16_t wIndex = 0;
    uint32_t length = 0;
    uint32_t status = vek::robotics::ToWord(index, &wIndex);
    // The length is the string's size, so zero bytes inside the text are sent too, although
    // GetDisplayText would stop at the first one.
    if (status == 0)
        status = vek::robotics::TransferLength(text.size(), 1, &length);
    if (status == 0)
        status = Send(kDisplayText, wIndex, text.data(), length);
    SetStatusAndThrow(status);
}

void CZarvoDacq::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t virtualDevice)
{
    uint16_t vd = 0;
    uint32_t status = vek::robotics::ToWord(virtualDevice, &vd);
    // Goes through the acquisition command rather than Send, because the trigger is not one of the
    // unit's own requests.
    if (status == 0)
        status = Mea_SetTriggerMaskValue(GetDeviceHandle(), mask, value, vd);
    SetStatusAndThrow(status);
}

// ---- measurement tables ----

void CZarvoDacq::TableDefBegin() { SetStatusAndThrow(Send(kTableDefBegin, 0, nullptr, 0)); }

void CZarvoDacq::TableDefEnd() { SetStatusAndThrow(Send(kTableDefEnd, 0, nullptr, 0)); }

void CZarvoDacq::Table_Wait(uint32_t tableWait)
{
    const auto b = Bytes<uint32_t>(tableWait);
    SetStatusAndThrow(Send(kTableWait, 0, b.data(), 4));
}

// Returns the status without recording it, so RunTable records one result for the whole run. The
// checks come before the busy flag is touched, so a refused call does not disturb the loop's
// state.
uint32_t CZarvoDacq::RunTableStatus(int32_t timeout)
{
    // A wait that could never end is refused before anything is sent.
    if (const uint32_t status = m_loop->CheckWait(timeout))
        return status;
    if (!GetDeviceHandle())
        return vek::Status_InvalidDeviceHandle;
    // Set before the start request: a short table may end before Send returns, and marking it busy
    // afterwards would hide that end from the wait.
    m_loop->SetTableBusy(true);
    if (const uint32_t status = Send(kZarvoRunTable, 0, nullptr, 0))
        return status;  // the busy flag stays set
    const uint32_t result =
        m_loop->Wait(CZarvoStatusPollLoop::Side::Table, timeout, kZarvoError_DLLTableTimeout);
    // Only this result sends a stop. After a plain cancel or a time-out no stop request goes out,
    // and ending the table is left to the caller.
    if (result == kZarvoError_TableLoopCanceledAndStopTable)
        StopTableStatus();  // not waited for; its status is not the table's
    return result;
}

// Also called from RunTableStatus after a cancel with stop. It does not clear the busy flag
// itself, even when the request fails.
uint32_t CZarvoDacq::StopTableStatus()
{
    m_loop->SetTableBusy(true);
    return Send(kZarvoStopTable, 0, nullptr, 0);
}

void CZarvoDacq::RunTable(int32_t timeout) { SetStatusAndThrow(RunTableStatus(timeout)); }

// The argument is unnamed and ignored, so StopTable(500) behaves exactly like StopTable().
void CZarvoDacq::StopTable(int32_t) { SetStatusAndThrow(StopTableStatus()); }

// Only leaves a request on the loop; the thread blocked in RunTable is the one that returns with
// the cancel result.
void CZarvoDacq::CancelTableLoop() { m_loop->RequestTableCancel(CZarvoStatusPollLoop::kCancel); }

void CZarvoDacq::CancelTableLoopAndStopTable()
{
    // The stop request is sent by the thread waiting in RunTable, not by the caller of this
    // method.
    m_loop->RequestTableCancel(CZarvoStatusPollLoop::kCancelAndStop);
}

// ---- CWEPDacq ----

CWEPDacq::~CWEPDacq() = default;
