/*
 * Forwards the calls of five USB device wrappers to native device objects, which the constructors
 * hand to the shared base class in a pointer container. A typed helper per class casts Native()
 * back to the concrete device type, and the forwarding methods go through it. Errors take two
 * routes: the tester runs its native calls inside CallNative, while the other wrappers pass the
 * returned status to ThrowCUsbExceptionNetOnError. That function can return after a failure when
 * exceptions are disabled, so the code behind it still has to yield a defined result: outputs left
 * alone, an empty container or a preset zero.
 */
#include "api/instruments/SmallDevicesNet.h"

#include "core/Status.h"

namespace Vek::Usb {

// ---- tester ----

CExternDTesterDeviceNet::CExternDTesterDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CExternDTesterDevice}) {}

CExternDTesterDevice* CExternDTesterDeviceNet::pExternDTester() const
{
    // Reads the base pointer directly instead of going through Native(), so a null pointer comes
    // back as null. The downcast is unchecked and holds because the constructor stores a
    // CExternDTesterDevice.
    return static_cast<CExternDTesterDevice*>(m_pVekUsb);
}

CExternDTesterDevice& CExternDTesterDeviceNet::Tester() const { return static_cast<CExternDTesterDevice&>(Native()); }

std::vector<uint8_t> CExternDTesterDeviceNet::Read(int32_t length)
{
    // The native object is fetched before the length is checked, so an error from that lookup
    // comes ahead of the range error.
    CExternDTesterDevice& tester = Tester();
    // The length must fit 16 bits: 65535 passes, 65536 is refused. Negative values have to be
    // stopped here, before the cast to size_t would turn them into a huge allocation.
    if (length < 0 || length > 0xFFFF) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    uint32_t transferred = 0;
    // A length of 0 still reaches the device, with a null buffer, because data() of an empty
    // vector is not a pointer to rely on.
    CallNative([&] { tester.Read(bytes.empty() ? nullptr : bytes.data(), uint32_t(length), &transferred); });
    // Reached after a failure only if CallNative did not throw; the partly filled buffer is then
    // dropped.
    if (tester.GetStatusOfLastCommand() != 0)
        return {};
    // Cuts the buffer to what arrived and never grows it: 64 requested and 10 transferred gives 10
    // bytes, while a reported 80 would still give 64.
    bytes.resize(transferred < bytes.size() ? transferred : bytes.size());
    return bytes;
}

// Tester() is called inside the lambda, so the lookup of the native object runs under CallNative
// too, unlike in Read and Write.
std::string CExternDTesterDeviceNet::Read2() { return CallNative([&] { return Tester().Read2(); }); }

void CExternDTesterDeviceNet::Write(const std::vector<uint8_t>& data)
{
    CExternDTesterDevice& tester = Tester();
    // Same 16-bit limit as Read, checked before the size is narrowed to 32 bits; nothing is sent
    // when it is exceeded.
    if (data.size() > 0xFFFF)
        return ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
    CallNative([&] { tester.Write(data.empty() ? nullptr : data.data(), uint32_t(data.size())); });
}

void CExternDTesterDeviceNet::Write2(const std::string& text) { CallNative([&] { Tester().Write2(text); }); }

// ---- generator ----

CWQ_GenDeviceNet::CWQ_GenDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CWQ_GenDevice}) {}

CWQ_GenDevice& CWQ_GenDeviceNet::Generator() const { return static_cast<CWQ_GenDevice&>(Native()); }

void CWQ_GenDeviceNet::Set_Values(uint32_t a, uint32_t b)
{
    ThrowCUsbExceptionNetOnError(Generator().Set_Values(a, b));
}

// ---- path identification ----

CPathIdentDeviceNet::CPathIdentDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CPathIdentDevice}) {}

CPathIdentDevice& CPathIdentDeviceNet::PathIdent() const { return static_cast<CPathIdentDevice&>(Native()); }

void CPathIdentDeviceNet::Set_Values(uint32_t a, uint32_t b) { ThrowCUsbExceptionNetOnError(PathIdent().Set_Values(a, b)); }

void CPathIdentDeviceNet::Measure(uint32_t& a, uint32_t& b)
{
    // The results land in locals first, so the caller's variables keep their old values when the
    // call fails without throwing.
    uint32_t x = 0, y = 0;
    const uint32_t status = PathIdent().Measure(&x, &y);
    ThrowCUsbExceptionNetOnError(status);
    if (status == 0) {
        a = x;
        b = y;
    }
}

// ---- stimulator ----

CSaltrevStimulatorDeviceNet::CSaltrevStimulatorDeviceNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CSaltrevStimulatorDevice})
{
}

CSaltrevStimulatorDevice& CSaltrevStimulatorDeviceNet::Stimulator() const
{
    return static_cast<CSaltrevStimulatorDevice&>(Native());
}

void CSaltrevStimulatorDeviceNet::SetPulseform(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t d)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetPulseform(ch, a, b, c, d));
}

void CSaltrevStimulatorDeviceNet::GetPulseform(int32_t ch, int32_t& a, int32_t& b, int32_t& c, int32_t& d)
{
    int32_t v[4] = {};
    const uint32_t status = Stimulator().GetPulseform(ch, &v[0], &v[1], &v[2], &v[3]);
    ThrowCUsbExceptionNetOnError(status);
    if (status == 0) {
        a = v[0];
        b = v[1];
        c = v[2];
        d = v[3];
    }
}

// Expands to a whole getter body, return included. The argument must name the local `value` as its
// output, so a method using the macro cannot have a parameter of that name. With exceptions
// disabled, a failed call that wrote nothing returns 0.
#define VEK_SALTREV_GET(call)                                                   \
    int32_t value = 0;                                                          \
    ThrowCUsbExceptionNetOnError(Stimulator().call);            \
    return value;

void CSaltrevStimulatorDeviceNet::SetMaxPower(int32_t ch, int32_t value)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetMaxPower(ch, value));
}
int32_t CSaltrevStimulatorDeviceNet::GetMaxPower(int32_t ch) { VEK_SALTREV_GET(GetMaxPower(ch, &value)) }
void CSaltrevStimulatorDeviceNet::SetMaxVoltage(int32_t ch, int32_t value)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetMaxVoltage(ch, value));
}
int32_t CSaltrevStimulatorDeviceNet::GetMaxVoltage(int32_t ch) { VEK_SALTREV_GET(GetMaxVoltage(ch, &value)) }
void CSaltrevStimulatorDeviceNet::SetCheckVoltage(int32_t ch, int32_t value)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetCheckVoltage(ch, value));
}
int32_t CSaltrevStimulatorDeviceNet::GetCheckVoltage(int32_t ch) { VEK_SALTREV_GET(GetCheckVoltage(ch, &value)) }
int32_t CSaltrevStimulatorDeviceNet::GetVoltage(int32_t ch) { VEK_SALTREV_GET(GetVoltage(ch, &value)) }
void CSaltrevStimulatorDeviceNet::SetDACOffset(int32_t ch, int32_t index, int32_t value)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetDACOffset(ch, index, value));
}
int32_t CSaltrevStimulatorDeviceNet::GetDACOffset(int32_t ch, int32_t index)
{
    VEK_SALTREV_GET(GetDACOffset(ch, index, &value))
}
void CSaltrevStimulatorDeviceNet::SetCurrentFactor(int32_t ch, int32_t value)
{
    ThrowCUsbExceptionNetOnError(Stimulator().SetCurrentFactor(ch, value));
}
int32_t CSaltrevStimulatorDeviceNet::GetCurrentFactor(int32_t ch) { VEK_SALTREV_GET(GetCurrentFactor(ch, &value)) }

#undef VEK_SALTREV_GET

void CSaltrevStimulatorDeviceNet::SetRTC(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                         uint8_t second)
{
    // The bytes go out unchecked and unconverted; year is the offset from 2000 that the time-point
    // overload computes.
    ThrowCUsbExceptionNetOnError(Stimulator().SetRTC(year, month, day, hour, minute, second));
}

void CSaltrevStimulatorDeviceNet::GetRTC(uint8_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute,
                                         uint8_t& second)
{
    // Hands out the clock's raw bytes without a calendar check; the overload returning a time
    // point does validate them.
    uint8_t f[6] = {};
    const uint32_t status = Stimulator().GetRTC(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    ThrowCUsbExceptionNetOnError(status);
    if (status == 0) {
        year = f[0];
        month = f[1];
        day = f[2];
        hour = f[3];
        minute = f[4];
        second = f[5];
    }
}

void CSaltrevStimulatorDeviceNet::SetRTC(std::chrono::sys_seconds t)
{
    using namespace std::chrono;
    CSaltrevStimulatorDevice& device = Stimulator();
    // Splits the UTC time into a calendar day and the time within it. Rounding down rather than
    // towards zero keeps the remainder between 0 and 86399 seconds, even for times before 1970.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{t - day};
    const int y = int(date.year());
    // The year travels as one byte counted from 2000, so 2024 is sent as 24 and 2255 as 255, the
    // last that fits. Other years are refused before the narrowing casts could wrap them.
    if (y < 2000 || y > 2255)
        return ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
    ThrowCUsbExceptionNetOnError(device.SetRTC(uint8_t(y - 2000), uint8_t(unsigned(date.month())),
                                               uint8_t(unsigned(date.day())), uint8_t(clock.hours().count()),
                                               uint8_t(clock.minutes().count()), uint8_t(clock.seconds().count())));
}

std::chrono::sys_seconds CSaltrevStimulatorDeviceNet::GetRTC()
{
    using namespace std::chrono;
    uint8_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const uint32_t status = Stimulator().GetRTC(&y, &mo, &d, &h, &mi, &s);
    ThrowCUsbExceptionNetOnError(status);
    if (status != 0)
        return sys_seconds{};
    // The reverse of the setter's offset: a year byte of 24 becomes 2024.
    const year_month_day date{year{2000 + y}, month{mo}, day{d}};
    // A clock holding a month or day of 0, or a day such as 31 in a 30-day month, fails date.ok();
    // the time fields are checked by hand because adding hours{25} would silently roll into the
    // next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // With exceptions disabled the 1970 epoch stands for failure. It cannot be mistaken for a
        // reading, since valid results start at 2000.
        return sys_seconds{};
    }
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

void CSaltrevStimulatorDeviceNet::GetStimulatorStatus(int32_t& a, int32_t& b, int32_t& c)
{
    int32_t v[3] = {};
    const uint32_t status = Stimulator().GetStimulatorStatus(&v[0], &v[1], &v[2]);
    ThrowCUsbExceptionNetOnError(status);
    if (status == 0) {
        a = v[0];
        b = v[1];
        c = v[2];
    }
}

// ---- radio control ----

CRadioControledDevicesNet::CRadioControledDevicesNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CRadioControledDevices})
{
}

// Wraps a native object supplied by the caller instead of creating one. Radio() relies on both
// constructors storing this same type for its unchecked cast.
CRadioControledDevicesNet::CRadioControledDevicesNet(CRadioControledDevices* device)
    : CVekUsbNet(CVekUsbPointerContainer{device})
{
}

CRadioControledDevices& CRadioControledDevicesNet::Radio() const
{
    return static_cast<CRadioControledDevices&>(Native());
}

bool CRadioControledDevicesNet::HasRadioControl()
{
    bool v = false;
    ThrowCUsbExceptionNetOnError(Radio().HasRadioControl(&v));
    return v;
}

std::vector<uint16_t> CRadioControledDevicesNet::GetDeviceNames()
{
    // The buffer size and the capacity passed to the native call must stay the same constant, or
    // the call could write past the end.
    std::vector<uint16_t> names(kDefaultNames);
    uint32_t count = 0;
    const uint32_t status = Radio().GetDeviceNames(kDefaultNames, names.data(), &count);
    ThrowCUsbExceptionNetOnError(status);
    // On success the list takes the reported count; on failure it is emptied so the zero-filled
    // placeholders are not returned as names.
    names.resize(status == 0 ? count : 0);
    return names;
}

void CRadioControledDevicesNet::ConnectDevice(uint16_t device)
{
    ThrowCUsbExceptionNetOnError(Radio().ConnectDevice(device));
}

void CRadioControledDevicesNet::DisConnectDevice() { ThrowCUsbExceptionNetOnError(Radio().DisConnectDevice()); }

bool CRadioControledDevicesNet::StillConnected()
{
    // With exceptions disabled, false can also mean that the query itself failed, not just that
    // the link is gone.
    bool v = false;
    ThrowCUsbExceptionNetOnError(Radio().StillConnected(&v));
    return v;
}

void CRadioControledDevicesNet::SetFrequency(uint16_t frequency)
{
    ThrowCUsbExceptionNetOnError(Radio().SetFrequency(frequency));
}

uint16_t CRadioControledDevicesNet::GetFrequency()
{
    uint16_t f = 0;
    ThrowCUsbExceptionNetOnError(Radio().GetFrequency(&f));
    return f;
}

}  // namespace Vek::Usb
