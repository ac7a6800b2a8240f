/// @file
/// CVekUsbNet: the object API's base device over a native CVekUsb, and
/// CVekUsbFunctionNet, the base of function wrappers over CVekUsbFunction;
/// with the pointer containers that hand native objects to their constructors.
///
/// Failures, per method (the native operation's style decides):
/// - native records its status: a CUsbException it throws leaves as
///   CUsbExceptionNet with the same status and message;
/// - native returns a status: ThrowCUsbExceptionNetOnError records it as the
///   device's status of last command and, when it is non-zero and exceptions
///   are enabled, throws CUsbExceptionNet with the status's text;
/// - Connect, CyclePort, ExcludeEfficiencyCores and GetDLLVersion return the
///   status and neither record nor throw.
/// A wrapper without a native device (disposed, or a bus type that makes
/// none) answers 0xE0100013 "Device Handle Invalid": the plain-status methods
/// return it, IsConnected is false, Disconnect and Dispose do nothing, every
/// other method throws it as CUsbExceptionNet.
///
/// Lifetime: a wrapper owns its native device; Dispose disconnects it when it
/// is connected and independent (every hook in Disconnect's order) and deletes
/// it, once (a second call does nothing), and the destructor disposes. Dispose
/// may come from a handler of the device's own events (on a library thread). A function wrapper
/// deletes its native function the same way, unless it was made over a
/// device's own function (ExternalCppFunction), which its device deletes. A
/// function wrapper refers to its device wrapper, which must outlive it.
///
/// Contract: no locking of its own; the thread rules are the native device's
/// (commands from several threads, each request under the device's request
/// lock; connect, disconnect and association alone on the device tree). Every
/// command blocks for its requests.
#pragma once

#include <atomic>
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

/// A native device handed to an API constructor (the wrapper takes it over).
struct CVekUsbPointerContainer {
    /// The native device.
    CVekUsb* Pointer = nullptr;
};

/// A native function handed to an API constructor; ExternalCppFunction: it
/// belongs to its native device and the wrapper never deletes it.
struct CVekUsbFunctionPointerContainer {
    /// The native function.
    CVekUsbFunction* Pointer = nullptr;
    /// True: the function belongs to its native device.
    bool ExternalCppFunction = false;
};

/// The object API's device: connects to one device of a list, sends it the
/// generic requests every device of the maker answers (versions, serial
/// number, registers, USB state) and is the base of the device families'
/// classes. The failure and lifetime rules of this file apply to every method.
class CVekUsbNet {
public:
    /// A new native CVekUsb.
    CVekUsbNet();
    /// CVekUsb::CreateInstance of the bus type; none (null) leaves the wrapper
    /// without a native device.
    explicit CVekUsbNet(VekBusTypeEnumNet busType);
    /// Disposes (see Dispose).
    virtual ~CVekUsbNet();
    CVekUsbNet(const CVekUsbNet&) = delete;
    CVekUsbNet& operator=(const CVekUsbNet&) = delete;

    /// Disconnects the native device when it is connected and independent
    /// (its hooks, then its children's, then its functions'), then deletes it;
    /// a second call does nothing. Any thread, also a handler of the device's
    /// own events; never throws. Virtual: a wrapper whose native device runs
    /// work of its own (acquisition) ends that work first.
    virtual void Dispose();

    /// @name Status codes
    /// The driver-level (0xE01xxxxx) and library (0xA0xxxxxx) statuses the
    /// core's methods return or throw; GetErrorText gives each one's text.
    /// @{

    /// 0xE0100001 "Checksum failure"
    static constexpr uint32_t Status_Crc = vek::Status_Crc;
    /// 0xE0100002 "Bit stuffing detected"
    static constexpr uint32_t Status_Btstuff = vek::Status_Btstuff;
    /// 0xE0100003 "Data toggle mismatch"
    static constexpr uint32_t Status_DataToggleMismatch = vek::Status_DataToggleMismatch;
    /// 0xE0100004 "HCD return STALL PID"
    static constexpr uint32_t Status_Stall = vek::Status_Stall;
    /// 0xE0100005 "Device not responding"
    static constexpr uint32_t Status_DevNotResponding = vek::Status_DevNotResponding;
    /// 0xE0100006 "PID Check failure"
    static constexpr uint32_t Status_PidCheckFailure = vek::Status_PidCheckFailure;
    /// 0xE0100007 "Unexpected PID"
    static constexpr uint32_t Status_UnexpectedPid = vek::Status_UnexpectedPid;
    /// 0xE0100008 "Data overrun"
    static constexpr uint32_t Status_DataOverrun = vek::Status_DataOverrun;
    /// 0xE0100009 "Data underrun"
    static constexpr uint32_t Status_DataUnderrun = vek::Status_DataUnderrun;
    /// 0xE010000C "Buffer overrun"
    static constexpr uint32_t Status_BufferOverrun = vek::Status_BufferOverrun;
    /// 0xE010000D "Buffer underrun"
    static constexpr uint32_t Status_BufferUnderrun = vek::Status_BufferUnderrun;
    /// 0xE010000F "Device not accessed"
    static constexpr uint32_t Status_NotAccessed = vek::Status_NotAccessed;
    /// 0xE0100010 "Fifo error"
    static constexpr uint32_t Status_Fifo = vek::Status_Fifo;
    /// 0xE0100030 "Endpoint halted"
    static constexpr uint32_t Status_EndpointHalted = vek::Status_EndpointHalted;
    /// 0xE0100100 "Not enought memory"
    static constexpr uint32_t Status_NoMemory = vek::Status_NoMemory;
    /// 0xE0100200 "Invalid URB function"
    static constexpr uint32_t Status_InvalidUrbFunction = vek::Status_InvalidUrbFunction;
    /// 0xE0100300 "Invalid  parameter"
    static constexpr uint32_t Status_InvalidParameter = vek::Status_InvalidParameter;
    /// 0xE0100400 "Device is busy"
    static constexpr uint32_t Status_ErrorBusy = vek::Status_ErrorBusy;
    /// 0xE0100500 "Request failed"
    static constexpr uint32_t Status_RequestFailed = vek::Status_RequestFailed;
    /// 0xE0100600 "Invalid pipe handle"
    static constexpr uint32_t Status_InvalidPipeHandle = vek::Status_InvalidPipeHandle;
    /// 0xE0100700 "No USB bandwidth available, try different port"
    static constexpr uint32_t Status_NoBandwidth = vek::Status_NoBandwidth;
    /// 0xE0100800 "Iternal host controller error"
    static constexpr uint32_t Status_InternalHcError = vek::Status_InternalHcError;
    /// 0xE0100900 "Transfer data size failed"
    static constexpr uint32_t Status_ErrorShortTransfer = vek::Status_ErrorShortTransfer;
    /// 0xE0100A00 "Bad SOF Packet"
    static constexpr uint32_t Status_BadStartFrame = vek::Status_BadStartFrame;
    /// 0xE0100B00 "Isochronus transfer failed"
    static constexpr uint32_t Status_IsochRequestFailed = vek::Status_IsochRequestFailed;
    /// 0xE0100C00 "Frame control failed"
    static constexpr uint32_t Status_FrameControlOwned = vek::Status_FrameControlOwned;
    /// 0xE0100D00 "Frame control not owned"
    static constexpr uint32_t Status_ControlNotOwned = vek::Status_ControlNotOwned;
    /// 0xE0110000 "Transfer is canceled"
    static constexpr uint32_t Status_Canceled = vek::Status_Canceled;
    /// 0xE0120000 "Transfer canceling in progress"
    static constexpr uint32_t Status_Canceling = vek::Status_Canceling;
    /// 0xE01F0002 "No such device"
    static constexpr uint32_t Status_NoSuchDevice = vek::Status_NoSuchDevice;
    /// 0xE01F0003 "Device not found"
    static constexpr uint32_t Status_DeviceNotFound = vek::Status_DeviceNotFound;
    /// 0xE0100013 "Device Handle Invalid"
    static constexpr uint32_t Status_InvalidDeviceHandle = vek::Status_InvalidDeviceHandle;
    /// 0xE0100012 "Device or Pipe Handle Invalid"
    static constexpr uint32_t Status_InvalidHandle = vek::Status_InvalidHandle;
    /// 0xE01F0005 "Operation not supported"
    static constexpr uint32_t Status_NotSupported = vek::Status_NotSupported;
    /// 0xE01F0006 "I/O operation pending"
    static constexpr uint32_t Status_IoPending = vek::Status_IoPending;
    /// 0xE01F0007 "Request timeout"
    static constexpr uint32_t Status_IoTimeout = vek::Status_IoTimeout;
    /// 0xE0110001 "Device already configured"
    static constexpr uint32_t Status_AlreadyConfigured = vek::Status_AlreadyConfigured;
    /// 0xE0110002 "Device isn't configured"
    static constexpr uint32_t Status_Unconfigured = vek::Status_Unconfigured;
    /// 0xE01F0008 "Device has been removed"
    static constexpr uint32_t Status_DeviceRemoved = vek::Status_DeviceRemoved;
    /// 0xE01F0009 "Pipe not linked"
    static constexpr uint32_t Status_PipeNotLinked = vek::Status_PipeNotLinked;
    /// 0xE01F000A "Device has pipe connections"
    static constexpr uint32_t Status_ConnectedPipes = vek::Status_ConnectedPipes;
    /// 0xE01F0010 "Device is locked"
    static constexpr uint32_t Status_DeviceLocked = vek::Status_DeviceLocked;
    /// 0xE01F0020 "Vendor Request Mutex Timeout"
    static constexpr uint32_t Status_RequestMutexTimeout = vek::Status_RequestMutexTimeout;
    /// 0xE01F0021 "Vendor Request Mutex Creation Failed"
    static constexpr uint32_t Status_RequestMutexFailed = vek::Status_RequestMutexFailed;
    /// 0xE01F0022 "LastUsbError Implementation Mismatch"
    static constexpr uint32_t Status_LastUsbErrorMismatch = vek::Status_LastUsbErrorMismatch;
    /// 0xE01F0023 "Parameter already set"
    static constexpr uint32_t Status_AlreadySet = vek::Status_AlreadySet;
    /// 0xA0220036 "Scanning for headstages is pending"
    static constexpr uint32_t XIRError_ScanningIsPending = vek::XIRError_ScanningIsPending;
    /// @}

    /// The text of a status: the library's own text, "0x%08X" for a library
    /// code it has no text for, the system's text for a code outside
    /// 0xE01xxxxx, else "0x%X". Any thread.
    static std::string GetErrorText(uint32_t status);
    /// The library's file version (major.minor.build.revision); 0 or the
    /// status of the version lookup. Plain status.
    static uint32_t GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision);
    /// The same through the backend the provider selects (none: the kernel
    /// driver's, "WINUSB", or a device server's host name). Plain status.
    static uint32_t GetDLLVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision,
                                  const std::string& provider);

    /// @name Connection
    /// @{


    /// Opens the entry's device with this lock mask (the driver's interface
    /// locks the open takes) and runs the connect
    /// hooks of the device, its children and its functions. Plain status: 0,
    /// 0xA0100002 (no such device), 0xA010000B (already connected), the open's
    /// status, or the first failing hook's (the others undone). A hook of a
    /// device class that records its failure throws it as CUsbExceptionNet
    /// while exceptions are enabled (the device is closed again first).
    virtual uint32_t Connect(const CVekUsbListEntryNet& entry, uint32_t lockMask);
    /// Connect(entry, the default lock mask).
    virtual uint32_t Connect(const CVekUsbListEntryNet& entry);
    /// Connects the first device of GetDeviceEnum()'s family.
    virtual uint32_t Connect(uint32_t lockMask);
    /// Connect(the default lock mask) to the first device of the family.
    virtual uint32_t Connect();
    /// Runs the disconnect hooks (functions, children, the device) and closes
    /// the device; nothing when not connected.
    virtual void Disconnect();
    /// Whether the device is open (false without a native device).
    virtual bool IsConnected();
    /// The family this class connects to by default (VEK_DEVICE_USB here;
    /// each device class returns its own).
    virtual DeviceEnumNet GetDeviceEnum();
    /// Pins the process's threads to the performance cores of a hybrid
    /// processor. Plain status: 0, 0xE0100013 when not connected, or the
    /// system's error.
    virtual uint32_t ExcludeEfficiencyCores();
    /// Joins parent's device tree, sharing its handle (null: independent
    /// again). Records 0xA0100012 for a parent inside this device's own tree.
    virtual void AssociateToThis(CVekUsbNet* parent);
    /// @}

    /// @name Identity and versions
    /// @{


    /// A copy of the entry the device was connected by (empty before).
    CVekUsbListEntryNet GetUsbListEntry();
    /// The serial number of the entry the device was connected by.
    std::string GetSerialNumber();
    /// The same, as the SerialNumber property.
    std::string SerialNumber() { return GetSerialNumber(); }
    /// The device's ids as its descriptor gives them.
    DeviceIdNet GetDeviceId();
    /// The firmware destinations' versions: the one given.
    DriverVersionNet GetVersion(CFirmwareDestinationNet destination);
    /// The firmware destinations' versions: every destination the device
    /// reports (empty when not connected).
    DriverVersionNet GetVersion();
    /// The destination's firmware version, major << 16 | minor (0xFFFFFFFF
    /// when the device does not answer).
    uint32_t GetFirmwareVersion(CFirmwareDestinationNet destination);
    /// The hardware revision text ("N/A" when the device does not answer).
    std::string GetHardwareRevision();
    /// The kernel driver's version.
    void GetDriverVersion(uint8_t& major, uint8_t& minor);
    /// The USB error of the device's last failed request (0xE01xxxxx, 0 none).
    uint32_t GetLastUSBError();
    /// @}

    /// @name USB state
    /// @{


    /// The USB status word of the device (0 when it does not answer).
    void GetStatus(uint32_t& status);
    /// The number of configurations of the device descriptor.
    uint8_t GetNumConfigurations();
    /// The selected configuration (its bConfigurationValue).
    uint8_t GetConfiguration();
    /// Resets the device, then selects configuration index (0-based), under
    /// the device's request lock.
    void SetConfiguration(uint8_t index);
    /// Re-enumerates the device on its port (it leaves and arrives again).
    /// Plain status.
    uint32_t CyclePort();
    /// The speed the device runs at.
    VekUsbSpeedEnumNet GetDeviceSpeed();
    /// The highest speed the device is capable of.
    VekUsbSpeedEnumNet GetDeviceCapableSpeed();
    /// Whether the device runs at high speed.
    bool IsDeviceHighSpeed();
    /// Whether the device can run at high speed.
    bool IsDeviceHighSpeedCapable();
    /// Whether the device's firmware answers OUT requests it does not know
    /// without a stall.
    bool GetDeviceCannotStallOutRequests();
    /// The PCI vendor id of the device's host controller.
    uint32_t GetDeviceRootHubVendorID();
    /// The host controller's maker (Unknown for one the library does not know).
    UsbVendorIdEnumNet GetDeviceRootHubVendorEnum();
    /// The host controller maker's name ("Renesas", "ASMedia", "Fresco",
    /// "Intel", else "Unknown").
    std::string GetDeviceRootHubVendorName();
    /// @}

    /// @name Headstages and firmware images
    /// @{


    /// The id of the headstage on connector `headstage` (DeviceNotConnected:
    /// none; DeviceHasNoHeadstage: no headstage port).
    HeadstageIdEnumNet GetHeadstageID(uint32_t headstage);
    /// Whether a headstage is plugged on the connector.
    bool GetHeadstagePresent(uint32_t headstage);
    /// Whether the connector's headstage is active.
    bool GetHeadstageActive(uint32_t headstage);
    /// Asks the device to look for the connector's headstage again.
    void RescanHeadstage(uint32_t headstage);
    /// The USB port (0 or 1) a partner-firm interface device is attached by
    /// (register 8).
    uint32_t GetKestanUsbPort();
    /// Selects the firmware image (index) the device boots next.
    void MultibootSelectImage(uint32_t image);
    /// The id text of firmware image `image`.
    std::string MultibootGetImageId(uint32_t image);
    /// The id of the USB controller's image `image`.
    uint32_t MultibootGetCypressImageId(uint32_t image);
    /// The index of the image the device booted.
    uint32_t MultibootGetSelectedImage();
    /// @}

    /// @name Production tests and the serial number word
    /// @{


    /// Writes the test pattern into memory bank wIndex; the device's result.
    uint32_t TxnTestMemoryWrite(uint16_t wIndex);
    /// Reads the bank back and compares; the device's result.
    uint32_t TxnTestMemoryReadAndCheck(uint16_t wIndex);
    /// Stores the 32-bit serial number word (the device keeps its complement
    /// to check it).
    void TxnSetSerialNumber(uint32_t serial);
    /// The stored 32-bit serial number word, checked against its complement.
    uint32_t TxnGetSerialNumber();
    /// @}

    /// @name Registers
    /// 32-bit device registers by address. A negative count or slot is
    /// refused with 0xA010000D (through the exception rules; nothing is sent).
    /// @{


    /// One register.
    uint32_t ReadRegister(uint32_t address);
    /// count registers from address on.
    std::vector<uint32_t> ReadRegister(uint32_t address, int32_t count);
    /// One register over the 32-bit register request.
    uint32_t ReadRegister32(uint32_t address);
    /// One register of time slot `slot`.
    uint32_t ReadRegisterTimeSlot(uint32_t address, int32_t slot);
    /// Writes one register.
    void WriteRegister(uint32_t address, uint32_t value);
    /// WriteRegister(address, value).
    void WriteRegisterValue(uint32_t address, uint32_t value) { WriteRegister(address, value); }
    /// Writes values into the registers from address on.
    void WriteRegister(uint32_t address, const std::vector<uint32_t>& values);
    /// WriteRegister(address, values).
    void WriteRegisterArray(uint32_t address, const std::vector<uint32_t>& values) { WriteRegister(address, values); }
    /// Writes one register over the 32-bit register request.
    void WriteRegister32(uint32_t address, uint32_t value);
    /// Writes one register of time slot `slot`.
    void WriteRegisterTimeSlot(uint32_t address, uint32_t value, int32_t slot);
    /// Writes values into the registers of time slot `slot` from address on.
    void WriteRegisterTimeSlot(uint32_t address, const std::vector<uint32_t>& values, int32_t slot);
    /// Replaces bits shift .. shift + width - 1 of the register by the low
    /// width bits of value (read, modify, write); a negative shift or shift +
    /// width above 32 records 0xA010000D and touches nothing.
    void ModifyRegister(uint32_t address, int32_t shift, uint32_t width, uint32_t value);
    /// @}

    /// @name EEPROM preconfiguration records
    /// 8-byte records {id, value} in the EEPROM area from byte start to end,
    /// behind the register window at base (control/status), base + 4
    /// (address) and base + 8 (data). Waits for the EEPROM at most 1000 ms
    /// per step (then 0xE01F0007).
    /// @{


    /// The value stored for id; false when none is stored.
    bool ReadEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t& value, uint32_t end = 1024,
                                     uint32_t start = 0);
    /// Stores value for id (ids 1 to 0xFDFFFFFF); a full area records
    /// 0xA010000D "Eeprom out of Memory".
    void WriteEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t value, uint32_t end = 1024,
                                      uint32_t start = 0);
    /// Erases the record of id (nothing when none is stored).
    void EraseEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t end = 1024, uint32_t start = 0);
    /// @}

    /// @name Exceptions
    /// @{


    /// Whether failures throw CUsbExceptionNet (on by default) or are only
    /// recorded.
    void EnableExceptions(bool enable);
    /// Whether failures throw.
    bool IsExceptionsEnabled();
    /// The status the last recording command left (0: success).
    uint32_t GetStatusOfLastCommand();
    /// Records status as the status of last command and, when it is not 0
    /// and exceptions are enabled, throws CUsbExceptionNet with its text.
    void ThrowCUsbExceptionNetOnError(uint32_t status);
    /// @}

    /// Internal: the native device (null without one).
    CVekUsb* GetUnManagedPointer() const { return m_pVekUsb; }

protected:
    /// Adopts the container's device.
    explicit CVekUsbNet(CVekUsbPointerContainer container);

    /// Seconds since 1970 as a file time (100 ns since 1601), over the whole
    /// 64-bit t (times before 1601 wrap).
    static uint64_t TimetToFileTime(int64_t t);
    /// A file time as seconds since 1970, rounded down (negative before 1970).
    static int64_t FileTimeToTimet(uint64_t fileTime);

    /// The native device; throws CUsbExceptionNet (0xE0100013) without one.
    CVekUsb& Native() const;

    /// The native device (owned; null without one).
    CVekUsb* m_pVekUsb = nullptr;
    /// Set while Dispose runs (a Dispose from a handler meanwhile does nothing).
    std::atomic<bool> m_disposing{false};
};

/// The base of the function wrappers: a function object of a device (an
/// amplifier function, an accessory) that reaches the hardware through its
/// device's handle and records failures on its device (the device's
/// exceptions setting applies).
class CVekUsbFunctionNet {
public:
    /// A new native CVekUsbFunction registered with the device's native object.
    explicit CVekUsbFunctionNet(CVekUsbNet& device);
    /// Disposes (see Dispose).
    virtual ~CVekUsbFunctionNet();
    CVekUsbFunctionNet(const CVekUsbFunctionNet&) = delete;
    CVekUsbFunctionNet& operator=(const CVekUsbFunctionNet&) = delete;

    /// Deletes the native function (unregistering it from its device), unless
    /// it belongs to its device (ExternalCppFunction); a second call does
    /// nothing.
    virtual void Dispose();
    /// The device's ThrowCUsbExceptionNetOnError.
    void ThrowCUsbExceptionNetOnError(uint32_t status);

    /// The device wrapper the function belongs to.
    CVekUsbNet& GetDevice() const { return *m_pVekUsb; }
    /// Internal: the native function (null once disposed).
    CVekUsbFunction* GetUnManagedPointer() const { return m_pVekUsbFunction; }

protected:
    /// Adopts the container's function and its ExternalCppFunction flag.
    CVekUsbFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    /// The native function; throws CUsbExceptionNet (0xE0100013) without one.
    CVekUsbFunction& Native() const;

    /// The device wrapper (not owned).
    CVekUsbNet* m_pVekUsb;
    /// The native function (null once disposed).
    CVekUsbFunction* m_pVekUsbFunction = nullptr;
    /// True: the native function belongs to its native device, never deleted here.
    bool m_bExternalCppFunction = false;
};

}  // namespace Vek::Usb
