/*
 * Wraps a native CVekUsb and its functions, passing each call on and turning native failures into
 * CUsbExceptionNet. Methods whose native call records its own status go through VEK_RECORDS; where
 * the native call returns a status instead, ThrowCUsbExceptionNetOnError records it on the device
 * and throws if exceptions are enabled. Connection calls and a few others test the pointer
 * themselves and return a plain status. Both wrappers reach their native object through Native,
 * which throws once Dispose has cleared the pointer. A function wrapper reports failures through
 * its device wrapper, so the device wrapper has to live longer.
 */
#include "api/core/VekUsbNet.h"

#include <cstring>

namespace Vek::Usb {
namespace {

constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;      // 100 ns ticks
// Comes to 116444736000000000, the file time at which FileTimeToTimet switches between its two
// branches.
constexpr uint64_t kUnixEpochAsFileTime = kEpochDifferenceSeconds * kFileTimeTicksPerSecond;
// Serves as the buffer size, the length told to the native call and the limit of the text search,
// so the three stay equal.
constexpr uint32_t kImageIdLength = 256;

// A negative count or slot from the caller.
bool Negative(int32_t value) { return value < 0; }

}  // namespace

// Runs a native operation that records its status: its CUsbException leaves
// as CUsbExceptionNet.
#define VEK_RECORDS(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

CVekUsbNet::CVekUsbNet() : m_pVekUsb(new CVekUsb) {}

// The cast carries the number over unchanged, so both bus type enums must keep the same values.
CVekUsbNet::CVekUsbNet(VekBusTypeEnumNet busType)
    : m_pVekUsb(CVekUsb::CreateInstance(static_cast<VekBusTypeEnum>(busType)))
{
}

// Ownership passes to the wrapper: Dispose deletes this pointer, so the caller must not.
CVekUsbNet::CVekUsbNet(CVekUsbPointerContainer container) : m_pVekUsb(container.Pointer) {}

// Inside a destructor a virtual call runs this class's own Dispose, not an override. A derived
// class that overrides Dispose has to call it from its own destructor.
CVekUsbNet::~CVekUsbNet() { Dispose(); }

void CVekUsbNet::Dispose()
{
    // A second Dispose while this one runs (a handler of the device's events
    // during the disconnect) does nothing.
    if (!m_pVekUsb || m_disposing.exchange(true))
        return;
    CVekUsb* native = m_pVekUsb;
    // A connected device disconnects first, with every hook of its class (the
    // destructor alone cannot reach its own hook). An associated device only
    // leaves its parent: disconnecting it would disconnect the parent. The
    // native device stays reachable until it is gone: the device's threads,
    // which its disconnect ends, may still use it through this wrapper.
    if (!native->GetParent() && native->IsConnected())
        native->Disconnect();
    delete native;
    m_pVekUsb = nullptr;
    // Reset only after the pointer is null, so a later Dispose is stopped by the null test instead
    // of the flag.
    m_disposing = false;
}

CVekUsb& CVekUsbNet::Native() const
{
    if (!m_pVekUsb)
        throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    return *m_pVekUsb;
}

std::string CVekUsbNet::GetErrorText(uint32_t status) { return CVekUsb::GetErrorText(status); }

uint32_t CVekUsbNet::GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision)
{
    return CVekUsb::GetDLLVersion(major, minor, build, revision, nullptr);
}

uint32_t CVekUsbNet::GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision,
                                   const std::string& provider)
{
    return CVekUsb::GetDLLVersion(major, minor, build, revision, provider.c_str());
}

// For example, 0 gives 116444736000000000, and -1 gives 10000000 ticks less. A negative t becomes
// a large unsigned number, and adding the epoch difference wraps it back to the right value.
uint64_t CVekUsbNet::TimetToFileTime(int64_t t)
{
    // Unsigned arithmetic: defined for every t, the plain result for every
    // time after 1601.
    return (static_cast<uint64_t>(t) + kEpochDifferenceSeconds) * kFileTimeTicksPerSecond;
}

int64_t CVekUsbNet::FileTimeToTimet(uint64_t fileTime)
{
    // The comparison comes first because the unsigned subtraction would wrap for earlier times.
    // Part seconds are dropped: 15000000 ticks after 1970 gives 1.
    if (fileTime >= kUnixEpochAsFileTime)
        return static_cast<int64_t>((fileTime - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond);
    // Before 1970: whole seconds rounded down, the inverse of TimetToFileTime.
    const uint64_t before = kUnixEpochAsFileTime - fileTime;
    // Adding one tick less than a second makes the division round up, and the minus sign turns
    // that into rounding down. One tick before 1970 gives (1 + 9999999) / 10000000 = 1, so -1;
    // 10000001 ticks before gives -2. File time 0 gives -11644473600, and no fileTime can overflow
    // the sum.
    return -static_cast<int64_t>((before + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

void CVekUsbNet::ThrowCUsbExceptionNetOnError(uint32_t status)
{
    CVekUsb& device = Native();
    // Recorded before the test, so a handler that catches the exception can still read the status
    // from the device. A status of 0 is recorded too and replaces an earlier failure.
    device.SetStatusOfLastCommand(status);
    if (status != 0 && device.IsExceptionsEnabled())
        throw CUsbExceptionNet(status, GetErrorText(status));
}

// ---- connection ----

uint32_t CVekUsbNet::Connect(const CVekUsbListEntryNet& entry, uint32_t lockMask)
{
    // The pointer is tested here instead of calling Native, because a missing device is reported
    // as a return value and not as an exception.
    if (!m_pVekUsb)
        return Status_InvalidDeviceHandle;
    const CVekUsbListEntry* native = entry.GetUnManagedPointer();
    return CallNative([&] {
        // An entry without a native object is replaced by a default-constructed one, so the native
        // Connect decides which status the caller gets.
        return native ? m_pVekUsb->Connect(*native, lockMask) : m_pVekUsb->Connect(CVekUsbListEntry(), lockMask);
    });
}

uint32_t CVekUsbNet::Connect(const CVekUsbListEntryNet& entry)
{
    if (!m_pVekUsb)
        return Status_InvalidDeviceHandle;
    const CVekUsbListEntry* native = entry.GetUnManagedPointer();
    // No lock mask is passed on, so the default stays defined in one place, the native overload.
    return CallNative([&] { return native ? m_pVekUsb->Connect(*native) : m_pVekUsb->Connect(CVekUsbListEntry()); });
}

uint32_t CVekUsbNet::Connect(uint32_t lockMask)
{
    return m_pVekUsb ? CallNative([&] { return m_pVekUsb->Connect(lockMask); }) : Status_InvalidDeviceHandle;
}

uint32_t CVekUsbNet::Connect()
{
    return m_pVekUsb ? CallNative([&] { return m_pVekUsb->Connect(); }) : Status_InvalidDeviceHandle;
}

void CVekUsbNet::Disconnect()
{
    // Does nothing without a native device, where most other methods would throw through Native.
    if (m_pVekUsb)
        CallNative([&] { m_pVekUsb->Disconnect(); });
}

bool CVekUsbNet::IsConnected() { return m_pVekUsb && m_pVekUsb->IsConnected(); }

DeviceEnumNet CVekUsbNet::GetDeviceEnum() { return static_cast<DeviceEnumNet>(VEK_RECORDS(GetDeviceEnum())); }

uint32_t CVekUsbNet::ExcludeEfficiencyCores()
{
    // The native status goes straight back to the caller, with no recording or throwing by this
    // wrapper.
    return m_pVekUsb ? m_pVekUsb->ExcludeEfficiencyCores() : Status_InvalidDeviceHandle;
}

void CVekUsbNet::AssociateToThis(CVekUsbNet* parent)
{
    CVekUsb* native = nullptr;
    // A parent wrapper without a native device throws here, before this device is changed. A null
    // parent leaves native null, which makes this device independent. Only the native devices are
    // linked; this wrapper keeps no reference to the parent's wrapper.
    if (parent)
        native = &parent->Native();
    VEK_RECORDS(AssociateToThis(native));
}

// ---- identity and versions ----

CVekUsbListEntryNet CVekUsbNet::GetUsbListEntry() { return CVekUsbListEntryNet(Native().GetUsbListEntry()); }

std::string CVekUsbNet::GetSerialNumber() { return Native().GetSerialNumber(); }

DeviceIdNet CVekUsbNet::GetDeviceId()
{
    DeviceId id;
    // Two kinds of failure are covered: VEK_RECORDS converts an exception from the native call,
    // and the outer call handles the status it returns. With exceptions disabled a failure still
    // reaches the return below, with id as it then stands.
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(GetDeviceId(id)));
    return DeviceIdNet(id);
}

DriverVersionNet CVekUsbNet::GetVersion(CFirmwareDestinationNet destination)
{
    // The unique_ptr frees the list if the native call throws.
    auto list = std::make_unique<DriverVersion_t>();
    VEK_RECORDS(GetVersion(*list, ToNative(destination)));
    DriverVersionNet version;
    // Ownership is given up only here, once version exists to receive the list.
    version.SetCppVersion(list.release());
    return version;
}

DriverVersionNet CVekUsbNet::GetVersion()
{
    // Held and handed over as in the overload above; only the native call differs, as it names no
    // destination.
    auto list = std::make_unique<DriverVersion_t>();
    VEK_RECORDS(GetVersion(*list));
    DriverVersionNet version;
    version.SetCppVersion(list.release());
    return version;
}

uint32_t CVekUsbNet::GetFirmwareVersion(CFirmwareDestinationNet destination)
{
    // Starts at 0, so the result is defined even if the native call fails without writing it and
    // exceptions are disabled.
    uint32_t version = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(GetFirmwareVersion(ToNative(destination), version)));
    return version;
}

std::string CVekUsbNet::GetHardwareRevision() { return VEK_RECORDS(GetHardwareRevision()); }

void CVekUsbNet::GetDriverVersion(uint8_t& major, uint8_t& minor)
{
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(GetDriverVersion(major, minor)));
}

uint32_t CVekUsbNet::GetLastUSBError()
{
    uint32_t error = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(GetLastUSBError(error)));
    return error;
}

// ---- USB state ----

void CVekUsbNet::GetStatus(uint32_t& status) { VEK_RECORDS(GetStatus(status)); }
uint8_t CVekUsbNet::GetNumConfigurations() { return VEK_RECORDS(GetNumConfigurations()); }
uint8_t CVekUsbNet::GetConfiguration() { return VEK_RECORDS(GetConfiguration()); }
void CVekUsbNet::SetConfiguration(uint8_t index) { VEK_RECORDS(SetConfiguration(index)); }
// A plain status method: it avoids Native so that a missing device is returned and not thrown.
uint32_t CVekUsbNet::CyclePort() { return m_pVekUsb ? m_pVekUsb->CyclePort() : Status_InvalidDeviceHandle; }

VekUsbSpeedEnumNet CVekUsbNet::GetDeviceSpeed()
{
    return static_cast<VekUsbSpeedEnumNet>(VEK_RECORDS(GetDeviceSpeed()));
}

VekUsbSpeedEnumNet CVekUsbNet::GetDeviceCapableSpeed()
{
    return static_cast<VekUsbSpeedEnumNet>(VEK_RECORDS(GetDeviceCapableSpeed()));
}

bool CVekUsbNet::IsDeviceHighSpeed()
{
    // The native call reports through a byte, where any non-zero value means true. If it fails
    // without writing the byte and exceptions are disabled, the answer is false, so only the
    // recorded status tells a failure from a real no.
    uint8_t value = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(IsDeviceHighSpeed(value)));
    return value != 0;
}

bool CVekUsbNet::IsDeviceHighSpeedCapable()
{
    uint8_t value = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(IsDeviceHighSpeedCapable(value)));
    return value != 0;
}

bool CVekUsbNet::GetDeviceCannotStallOutRequests() { return VEK_RECORDS(GetDeviceCannotStallOutRequests()); }
uint32_t CVekUsbNet::GetDeviceRootHubVendorID() { return VEK_RECORDS(GetDeviceRootHubVendorID()); }

UsbVendorIdEnumNet CVekUsbNet::GetDeviceRootHubVendorEnum()
{
    // The value is carried over by number through int32_t, so the native and API enums must number
    // the vendors alike.
    return static_cast<UsbVendorIdEnumNet>(static_cast<int32_t>(VEK_RECORDS(GetDeviceRootHubVendorEnum())));
}

std::string CVekUsbNet::GetDeviceRootHubVendorName() { return VEK_RECORDS(GetDeviceRootHubVendorName()); }

// ---- headstages and images ----

HeadstageIdEnumNet CVekUsbNet::GetHeadstageID(uint32_t headstage)
{
    // Converted by number like the vendor enum, so an id added to one enum needs the same value in
    // the other.
    return static_cast<HeadstageIdEnumNet>(static_cast<int32_t>(VEK_RECORDS(GetHeadstageID(headstage))));
}

bool CVekUsbNet::GetHeadstagePresent(uint32_t headstage) { return VEK_RECORDS(GetHeadstagePresent(headstage)); }
bool CVekUsbNet::GetHeadstageActive(uint32_t headstage) { return VEK_RECORDS(GetHeadstageActive(headstage)); }
void CVekUsbNet::RescanHeadstage(uint32_t headstage) { VEK_RECORDS(RescanHeadstage(headstage)); }
uint32_t CVekUsbNet::GetKestanUsbPort() { return VEK_RECORDS(GetKestanUsbPort()); }
void CVekUsbNet::MultibootSelectImage(uint32_t image) { VEK_RECORDS(MultibootSelectImage(image)); }

std::string CVekUsbNet::MultibootGetImageId(uint32_t image)
{
    // Zero-filled, so the text is empty if the native call writes nothing. If all 256 bytes come
    // back without a terminating zero, strnlen stops at the end and the string has 256 characters.
    char buffer[kImageIdLength] = {};
    VEK_RECORDS(MultibootGetImageId(image, buffer, kImageIdLength));
    // Whatever the device sent, the text ends within the buffer.
    return std::string(buffer, strnlen(buffer, kImageIdLength));
}

uint32_t CVekUsbNet::MultibootGetCypressImageId(uint32_t image) { return VEK_RECORDS(MultibootGetCypressImageId(image)); }
uint32_t CVekUsbNet::MultibootGetSelectedImage() { return VEK_RECORDS(MultibootGetSelectedImage()); }

// ---- test and serial ----

uint32_t CVekUsbNet::TxnTestMemoryWrite(uint16_t wIndex)
{
    // As with the other status-returning calls, 0 is what the caller gets if nothing was written
    // and exceptions are disabled.
    uint32_t result = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(TxnTestMemoryWrite(wIndex, result)));
    return result;
}

uint32_t CVekUsbNet::TxnTestMemoryReadAndCheck(uint16_t wIndex)
{
    uint32_t result = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(TxnTestMemoryReadAndCheck(wIndex, result)));
    return result;
}

void CVekUsbNet::TxnSetSerialNumber(uint32_t serial) { ThrowCUsbExceptionNetOnError(VEK_RECORDS(TxnSetSerialNumber(serial))); }

uint32_t CVekUsbNet::TxnGetSerialNumber()
{
    uint32_t serial = 0;
    ThrowCUsbExceptionNetOnError(VEK_RECORDS(TxnGetSerialNumber(serial)));
    return serial;
}

// ---- registers ----

uint32_t CVekUsbNet::ReadRegister(uint32_t address) { return VEK_RECORDS(ReadRegister(address)); }

std::vector<uint32_t> CVekUsbNet::ReadRegister(uint32_t address, int32_t count)
{
    // Tested before the casts below, which would turn -1 into 4294967295 registers for the native
    // call and an enormous vector size.
    if (Negative(count)) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // Reached only with exceptions disabled; the caller then gets an empty vector and finds
        // the reason in GetStatusOfLastCommand.
        return {};
    }
    // The elements start at 0, so any the native call leaves unwritten read as 0. A count of 0
    // gives an empty vector, and the native call is still made.
    std::vector<uint32_t> values(static_cast<size_t>(count));
    VEK_RECORDS(ReadRegister(address, values.data(), static_cast<uint32_t>(count)));
    return values;
}

uint32_t CVekUsbNet::ReadRegister32(uint32_t address) { return VEK_RECORDS(ReadRegister32(address)); }

uint32_t CVekUsbNet::ReadRegisterTimeSlot(uint32_t address, int32_t slot)
{
    if (Negative(slot)) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // This 0 looks the same as a register that holds 0, so with exceptions disabled a caller
        // has to check GetStatusOfLastCommand.
        return 0;
    }
    return VEK_RECORDS(ReadRegisterTimeSlot(address, static_cast<uint32_t>(slot)));
}

void CVekUsbNet::WriteRegister(uint32_t address, uint32_t value) { VEK_RECORDS(WriteRegister(address, value)); }

void CVekUsbNet::WriteRegister(uint32_t address, const std::vector<uint32_t>& values)
{
    // The length comes from the vector, so the caller cannot pass a count that disagrees with the
    // data. An empty vector still makes the native call, with a count of 0 and a data pointer that
    // may be null.
    VEK_RECORDS(WriteRegister(address, values.data(), static_cast<uint32_t>(values.size())));
}

void CVekUsbNet::WriteRegister32(uint32_t address, uint32_t value) { VEK_RECORDS(WriteRegister32(address, value)); }

void CVekUsbNet::WriteRegisterTimeSlot(uint32_t address, uint32_t value, int32_t slot)
{
    // Refused before the cast could turn a negative slot into a huge one. With exceptions disabled
    // the method returns normally, and only the recorded status shows that nothing was written.
    if (Negative(slot))
        return ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
    VEK_RECORDS(WriteRegisterTimeSlot(address, value, static_cast<uint32_t>(slot)));
}

void CVekUsbNet::WriteRegisterTimeSlot(uint32_t address, const std::vector<uint32_t>& values, int32_t slot)
{
    // The slot is checked before the values are touched, so a refused call writes none of them.
    if (Negative(slot))
        return ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
    VEK_RECORDS(WriteRegisterTimeSlot(address, values.data(), static_cast<uint32_t>(values.size()),
                                      static_cast<uint32_t>(slot)));
}

void CVekUsbNet::ModifyRegister(uint32_t address, int32_t shift, uint32_t width, uint32_t value)
{
    // The shift is passed on still signed and without a test here, so the native call sees a
    // negative one and refuses it. For example, shift 4, width 8 and value 0xAB turn 0xFFFFF00F
    // into 0xFFFFFABF.
    VEK_RECORDS(ModifyRegister(address, shift, width, value));
}

// ---- EEPROM preconfiguration records ----

bool CVekUsbNet::ReadEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t& value, uint32_t end,
                                             uint32_t start)
{
    // A false result means no record for id, which is separate from a failed access; that one goes
    // through the exception rules. Note that end comes before start in the arguments, here and in
    // the two methods below.
    return VEK_RECORDS(ReadEepromRegisterPreconfig(base, id, value, end, start));
}

void CVekUsbNet::WriteEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t value, uint32_t end,
                                              uint32_t start)
{
    VEK_RECORDS(WriteEepromRegisterPreconfig(base, id, value, end, start));
}

void CVekUsbNet::EraseEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t end, uint32_t start)
{
    VEK_RECORDS(EraseEepromRegisterPreconfig(base, id, end, start));
}

// ---- exceptions ----

void CVekUsbNet::EnableExceptions(bool enable) { Native().EnableExceptions(enable); }
// Asks the native device, which holds the setting; the wrapper keeps no copy that could differ
// from it.
bool CVekUsbNet::IsExceptionsEnabled() { return Native().IsExceptionsEnabled(); }
uint32_t CVekUsbNet::GetStatusOfLastCommand() { return Native().GetStatusOfLastCommand(); }

#undef VEK_RECORDS

// ---- CVekUsbFunctionNet ----

CVekUsbFunctionNet::CVekUsbFunctionNet(CVekUsbNet& device)
    : m_pVekUsb(&device), m_pVekUsbFunction(new CVekUsbFunction(device.GetUnManagedPointer()))
{
}

// The container's flag decides who deletes the function: when it is false, this wrapper takes
// ownership and Dispose deletes it.
CVekUsbFunctionNet::CVekUsbFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : m_pVekUsb(&device), m_pVekUsbFunction(container.Pointer), m_bExternalCppFunction(container.ExternalCppFunction)
{
}

// Runs this class's Dispose even if a derived class overrides it, as in the device wrapper's
// destructor.
CVekUsbFunctionNet::~CVekUsbFunctionNet() { Dispose(); }

void CVekUsbFunctionNet::Dispose()
{
    // Deleting a null pointer has no effect, so a second Dispose needs no test of its own.
    if (!m_bExternalCppFunction)
        delete m_pVekUsbFunction;
    // Cleared for a function the device owns as well, so Native throws after Dispose in both
    // cases.
    m_pVekUsbFunction = nullptr;
}

CVekUsbFunction& CVekUsbFunctionNet::Native() const
{
    if (!m_pVekUsbFunction)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_pVekUsbFunction;
}

// Goes through the device wrapper and not the native function, so it still works after this
// function is disposed, as long as the device wrapper exists and has its native device.
void CVekUsbFunctionNet::ThrowCUsbExceptionNetOnError(uint32_t status) { m_pVekUsb->ThrowCUsbExceptionNetOnError(status); }

}  // namespace Vek::Usb
