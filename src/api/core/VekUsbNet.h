// CVekUsbNet: the object API's base device over a native CVekUsb, and
// CVekUsbFunctionNet, the base of function wrappers over CVekUsbFunction;
// with the pointer containers that hand native objects to their constructors.
//
// Failures, per method (the native operation's style decides):
// - native records its status: a CUsbException it throws leaves as
//   CUsbExceptionNet with the same status and message;
// - native returns a status: ThrowCUsbExceptionNetOnError records it as the
//   device's status of last command and, when it is non-zero and exceptions
//   are enabled, throws CUsbExceptionNet with the status's text;
// - Connect, CyclePort, ExcludeEfficiencyCores and GetDLLVersion return the
//   status and neither record nor throw.
// A wrapper without a native device (disposed, or a bus type that makes
// none) answers 0xE0100013 "Device Handle Invalid": the plain-status methods
// return it, IsConnected is false, Disconnect and Dispose do nothing, every
// other method throws it as CUsbExceptionNet.
//
// Lifetime: a wrapper owns its native device; Dispose disconnects it when it
// is connected and independent (every hook in Disconnect's order) and deletes
// it, once (a second call does nothing), and the destructor disposes. Dispose
// may come from a handler of the device's own events (on a library thread). A function wrapper
// deletes its native function the same way, unless it was made over a
// device's own function (ExternalCppFunction), which its device deletes. A
// function wrapper refers to its device wrapper, which must outlive it.
//
// Contract: no locking of its own; the thread rules are the native device's
// (commands from several threads, each request under the device's request
// lock; connect, disconnect and association alone on the device tree). Every
// command blocks for its requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/core/DeviceIdNet.h"
#include "api/core/DriverVersionNet.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbEnumsNet.h"
#include "api/core/VekUsbListEntryNet.h"
#include "api/firmware/CFirmwareDestinationNet.h"
#include "core/Status.h"
#include "core/device/VekUsb.h"
#include "core/device/VekUsbFunction.h"

namespace Vek::Usb {

// A native device handed to an API constructor (the wrapper takes it over).
struct CVekUsbPointerContainer {
    CVekUsb* Pointer = nullptr;
};

// A native function handed to an API constructor; ExternalCppFunction: it
// belongs to its native device and the wrapper never deletes it.
struct CVekUsbFunctionPointerContainer {
    CVekUsbFunction* Pointer = nullptr;
    bool ExternalCppFunction = false;
};

class CVekUsbNet {
public:
    // A new native CVekUsb.
    CVekUsbNet();
    // CVekUsb::CreateInstance of the bus type; none (null) leaves the wrapper
    // without a native device.
    explicit CVekUsbNet(VekBusTypeEnumNet busType);
    virtual ~CVekUsbNet();
    CVekUsbNet(const CVekUsbNet&) = delete;
    CVekUsbNet& operator=(const CVekUsbNet&) = delete;

    /// Disconnects the native device when it is connected and independent
    /// (its hooks, then its children's, then its functions'), then deletes it;
    /// a second call does nothing. Any thread, also a handler of the device's
    /// own events; never throws. Virtual: a wrapper whose native device runs
    /// work of its own (acquisition) ends that work first.
    virtual void Dispose();

    // ---- status codes ----
    static constexpr uint32_t Status_Crc = vek::Status_Crc;
    static constexpr uint32_t Status_Btstuff = vek::Status_Btstuff;
    static constexpr uint32_t Status_DataToggleMismatch = vek::Status_DataToggleMismatch;
    static constexpr uint32_t Status_Stall = vek::Status_Stall;
    static constexpr uint32_t Status_DevNotResponding = vek::Status_DevNotResponding;
    static constexpr uint32_t Status_PidCheckFailure = vek::Status_PidCheckFailure;
    static constexpr uint32_t Status_UnexpectedPid = vek::Status_UnexpectedPid;
    static constexpr uint32_t Status_DataOverrun = vek::Status_DataOverrun;
    static constexpr uint32_t Status_DataUnderrun = vek::Status_DataUnderrun;
    static constexpr uint32_t Status_BufferOverrun = vek::Status_BufferOverrun;
    static constexpr uint32_t Status_BufferUnderrun = vek::Status_BufferUnderrun;
    static constexpr uint32_t Status_NotAccessed = vek::Status_NotAccessed;
    static constexpr uint32_t Status_Fifo = vek::Status_Fifo;
    static constexpr uint32_t Status_EndpointHalted = vek::Status_EndpointHalted;
    static constexpr uint32_t Status_NoMemory = vek::Status_NoMemory;
    static constexpr uint32_t Status_InvalidUrbFunction = vek::Status_InvalidUrbFunction;
    static constexpr uint32_t Status_InvalidParameter = vek::Status_InvalidParameter;
    static constexpr uint32_t Status_ErrorBusy = vek::Status_ErrorBusy;
    static constexpr uint32_t Status_RequestFailed = vek::Status_RequestFailed;
    static constexpr uint32_t Status_InvalidPipeHandle = vek::Status_InvalidPipeHandle;
    static constexpr uint32_t Status_NoBandwidth = vek::Status_NoBandwidth;
    static constexpr uint32_t Status_InternalHcError = vek::Status_InternalHcError;
    static constexpr uint32_t Status_ErrorShortTransfer = vek::Status_ErrorShortTransfer;
    static constexpr uint32_t Status_BadStartFrame = vek::Status_BadStartFrame;
    static constexpr uint32_t Status_IsochRequestFailed = vek::Status_IsochRequestFailed;
    static constexpr uint32_t Status_FrameControlOwned = vek::Status_FrameControlOwned;
    static constexpr uint32_t Status_ControlNotOwned = vek::Status_ControlNotOwned;
    static constexpr uint32_t Status_Canceled = vek::Status_Canceled;
    static constexpr uint32_t Status_Canceling = vek::Status_Canceling;
    static constexpr uint32_t Status_NoSuchDevice = vek::Status_NoSuchDevice;
    static constexpr uint32_t Status_DeviceNotFound = vek::Status_DeviceNotFound;
    static constexpr uint32_t Status_InvalidDeviceHandle = vek::Status_InvalidDeviceHandle;
    static constexpr uint32_t Status_InvalidHandle = vek::Status_InvalidHandle;
    static constexpr uint32_t Status_NotSupported = vek::Status_NotSupported;
    static constexpr uint32_t Status_IoPending = vek::Status_IoPending;
    static constexpr uint32_t Status_IoTimeout = vek::Status_IoTimeout;
    static constexpr uint32_t Status_AlreadyConfigured = vek::Status_AlreadyConfigured;
    static constexpr uint32_t Status_Unconfigured = vek::Status_Unconfigured;
    static constexpr uint32_t Status_DeviceRemoved = vek::Status_DeviceRemoved;
    static constexpr uint32_t Status_PipeNotLinked = vek::Status_PipeNotLinked;
    static constexpr uint32_t Status_ConnectedPipes = vek::Status_ConnectedPipes;
    static constexpr uint32_t Status_DeviceLocked = vek::Status_DeviceLocked;
    static constexpr uint32_t Status_RequestMutexTimeout = vek::Status_RequestMutexTimeout;
    static constexpr uint32_t Status_RequestMutexFailed = vek::Status_RequestMutexFailed;
    static constexpr uint32_t Status_LastUsbErrorMismatch = vek::Status_LastUsbErrorMismatch;
    static constexpr uint32_t Status_AlreadySet = vek::Status_AlreadySet;
    static constexpr uint32_t XIRError_ScanningIsPending = vek::XIRError_ScanningIsPending;

    static std::string GetErrorText(uint32_t status);
    static uint32_t GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision);
    static uint32_t GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision,
                                  const std::string& provider);

    // ---- connection ----
    virtual uint32_t Connect(const CVekUsbListEntryNet& entry, uint32_t lockMask);
    virtual uint32_t Connect(const CVekUsbListEntryNet& entry);
    virtual uint32_t Connect(uint32_t lockMask);
    virtual uint32_t Connect();
    virtual void Disconnect();
    virtual bool IsConnected();
    virtual DeviceEnumNet GetDeviceEnum();
    virtual uint32_t ExcludeEfficiencyCores();
    // Joins parent's device tree (null: independent).
    virtual void AssociateToThis(CVekUsbNet* parent);

    // ---- identity and versions ----
    CVekUsbListEntryNet GetUsbListEntry();
    std::string GetSerialNumber();
    std::string SerialNumber() { return GetSerialNumber(); }
    DeviceIdNet GetDeviceId();
    DriverVersionNet GetVersion(CFirmwareDestinationNet destination);
    DriverVersionNet GetVersion();
    uint32_t GetFirmwareVersion(CFirmwareDestinationNet destination);
    std::string GetHardwareRevision();
    void GetDriverVersion(uint8_t& major, uint8_t& minor);
    uint32_t GetLastUSBError();

    // ---- USB state ----
    void GetStatus(uint32_t& status);
    uint8_t GetNumConfigurations();
    uint8_t GetConfiguration();
    void SetConfiguration(uint8_t index);
    uint32_t CyclePort();
    VekUsbSpeedEnumNet GetDeviceSpeed();
    VekUsbSpeedEnumNet GetDeviceCapableSpeed();
    bool IsDeviceHighSpeed();
    bool IsDeviceHighSpeedCapable();
    bool GetDeviceCannotStallOutRequests();
    uint32_t GetDeviceRootHubVendorID();
    UsbVendorIdEnumNet GetDeviceRootHubVendorEnum();
    std::string GetDeviceRootHubVendorName();

    // ---- headstages and images ----
    HeadstageIdEnumNet GetHeadstageID(uint32_t headstage);
    bool GetHeadstagePresent(uint32_t headstage);
    bool GetHeadstageActive(uint32_t headstage);
    void RescanHeadstage(uint32_t headstage);
    uint32_t GetKestanUsbPort();
    void MultibootSelectImage(uint32_t image);
    std::string MultibootGetImageId(uint32_t image);
    uint32_t MultibootGetCypressImageId(uint32_t image);
    uint32_t MultibootGetSelectedImage();

    // ---- test and serial ----
    uint32_t TxnTestMemoryWrite(uint16_t wIndex);
    uint32_t TxnTestMemoryReadAndCheck(uint16_t wIndex);
    void TxnSetSerialNumber(uint32_t serial);
    uint32_t TxnGetSerialNumber();

    // ---- registers ----
    // A negative count or slot is refused with 0xA010000D (through the
    // exception rules; nothing is sent).
    uint32_t ReadRegister(uint32_t address);
    std::vector<uint32_t> ReadRegister(uint32_t address, int32_t count);
    uint32_t ReadRegister32(uint32_t address);
    uint32_t ReadRegisterTimeSlot(uint32_t address, int32_t slot);
    void WriteRegister(uint32_t address, uint32_t value);
    void WriteRegisterValue(uint32_t address, uint32_t value) { WriteRegister(address, value); }
    void WriteRegister(uint32_t address, const std::vector<uint32_t>& values);
    void WriteRegisterArray(uint32_t address, const std::vector<uint32_t>& values) { WriteRegister(address, values); }
    void WriteRegister32(uint32_t address, uint32_t value);
    void WriteRegisterTimeSlot(uint32_t address, uint32_t value, int32_t slot);
    void WriteRegisterTimeSlot(uint32_t address, const std::vector<uint32_t>& values, int32_t slot);
    void ModifyRegister(uint32_t address, int32_t shift, uint32_t width, uint32_t value);

    // ---- EEPROM preconfiguration records ----
    bool ReadEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t& value, uint32_t end = 1024,
                                     uint32_t start = 0);
    void WriteEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t value, uint32_t end = 1024,
                                      uint32_t start = 0);
    void EraseEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t end = 1024, uint32_t start = 0);

    // ---- exceptions ----
    void EnableExceptions(bool enable);
    bool IsExceptionsEnabled();
    uint32_t GetStatusOfLastCommand();
    void ThrowCUsbExceptionNetOnError(uint32_t status);

    // Internal: the native device (null without one).
    CVekUsb* GetUnManagedPointer() const { return m_pVekUsb; }

protected:
    // Adopts the container's device.
    explicit CVekUsbNet(CVekUsbPointerContainer container);

    // Seconds since 1970 as a file time (100 ns since 1601), over the whole
    // 64-bit t (times before 1601 wrap); and back, in whole seconds rounded
    // down (negative before 1970).
    static uint64_t TimetToFileTime(int64_t t);
    static int64_t FileTimeToTimet(uint64_t fileTime);

    // The native device; throws CUsbExceptionNet (0xE0100013) without one.
    CVekUsb& Native() const;

    CVekUsb* m_pVekUsb = nullptr;
};

class CVekUsbFunctionNet {
public:
    // A new native CVekUsbFunction registered with the device's native object.
    explicit CVekUsbFunctionNet(CVekUsbNet& device);
    virtual ~CVekUsbFunctionNet();
    CVekUsbFunctionNet(const CVekUsbFunctionNet&) = delete;
    CVekUsbFunctionNet& operator=(const CVekUsbFunctionNet&) = delete;

    void Dispose();
    // The device's ThrowCUsbExceptionNetOnError.
    void ThrowCUsbExceptionNetOnError(uint32_t status);

    CVekUsbNet& GetDevice() const { return *m_pVekUsb; }
    // Internal: the native function (null once disposed).
    CVekUsbFunction* GetUnManagedPointer() const { return m_pVekUsbFunction; }

protected:
    // Adopts the container's function and its ExternalCppFunction flag.
    CVekUsbFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    // The native function; throws CUsbExceptionNet (0xE0100013) without one.
    CVekUsbFunction& Native() const;

    CVekUsbNet* m_pVekUsb;
    CVekUsbFunction* m_pVekUsbFunction = nullptr;
    bool m_bExternalCppFunction = false;
};

}  // namespace Vek::Usb
