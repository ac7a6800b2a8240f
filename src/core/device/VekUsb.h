// The device object: the base of every device class. A CVekUsb connects to
// one list entry and owns the open device handle; devices associated to it
// (children) share its handle, and function objects registered with it reach
// the hardware through it. Connect and disconnect run the device's own hooks,
// then the children's, then the registered functions', in list order.
//
// Failure styles (per operation below):
// - records: the status goes through SetStatusAndThrow (CUsbException when
//   exceptions are enabled);
// - returns: the status is the result, nothing is recorded;
// - Connect / Disconnect / CyclePort / ExcludeEfficiencyCores return their
//   status and record nothing.
// Commands on a disconnected device fail in the handle API with 0xE0100013
// and are recorded like any failure.
//
// Contract: not internally locked. Commands may come from several threads at
// once (each request takes the device's request lock, which serialises them
// across threads and processes); connect, disconnect, association and
// registration must not run concurrently with anything else on the same
// device tree. Every command blocks for its requests (request lock at most
// 5000 ms, then the transfer). The EEPROM busy waits are bounded at
// kEepromBusyTimeoutMs on the library clock (then 0xE01F0007).
//
// Lifetime: an associated device leaves its parent's list when destroyed
// (its registered functions are detached: each function's OnDisconnect runs
// while the device is connected, its parent becomes null). A connected
// independent device disconnects as Disconnect does: every child's subtree
// hooks run, then the registered functions are detached, while the handle is
// still open; then the handle closes and every child becomes independent.
// Its own OnDisconnect can no longer run from this destructor (the override
// is gone by then): a device class that starts something in OnConnect (a
// poll, a push) stops it in its own destructor as well. The object API
// disconnects a device before it deletes it, so there every hook runs in
// Disconnect's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/UsbException.h"
#include "core/hal/Hal.h"
#include "core/list/DeviceId.h"
#include "core/list/VekUsbListEntry.h"
#include "core/version/DriverVersion.h"
#include "firmware/FirmwareDestination.h"

class CVekUsbFunction;

class CVekUsb : public CUsbExceptionHandlingBase {
public:
    CVekUsb();
    virtual ~CVekUsb();
    CVekUsb(const CVekUsb&) = delete;
    CVekUsb& operator=(const CVekUsb&) = delete;

    // 1 (USB) -> a new CVekUsb; 2 (PCI) -> the PCI card device once its
    // factory is installed (SetPciDeviceFactory), null until then; other -> null.
    static CVekUsb* CreateInstance(VekBusTypeEnum busType);
    using PciDeviceFactory = CVekUsb* (*)();
    static void SetPciDeviceFactory(PciDeviceFactory factory);

    // ---- virtual operations, in slot order ----
    virtual bool IsConnected();
    // 0, 0xA0100002 (no device info / no device of the family), 0xA010000B
    // (already connected), the open's status, or the first failing hook's
    // status (the hooks that succeeded are undone, then the handle closed).
    // A hook that throws (one that records a failure with exceptions
    // enabled) gets the same undo and close; its exception goes on.
    virtual uint32_t Connect(const CVekUsbListEntry& entry, uint32_t lockMask);
    virtual uint32_t Connect(const CVekUsbListEntry& entry);
    // The first device of GetDeviceEnum()'s family.
    virtual uint32_t Connect(uint32_t lockMask);
    virtual uint32_t Connect();
    // Pins the process to the performance cores; 0xE0100013 without a handle.
    virtual uint32_t ExcludeEfficiencyCores();
    virtual void Disconnect();
    virtual uint32_t GetDefaultLockMask();
    virtual DeviceEnum GetDeviceEnum();
    virtual uint32_t OnConnect();
    virtual void OnDisconnect();
    virtual uint32_t ResetEndpointFifo(uint32_t endpoint);
    // Empties the list, then (when connected) adds the destination / all
    // destinations the device reports.
    virtual void GetVersion(DriverVersion_t& list, CFirmwareDestination destination);
    virtual void GetVersion(DriverVersion_t& list);
    // Firmware version of destination 0 (destination 1 when 0 fails) as
    // "major.minor" (minor at least two digits), the hardware revision text;
    // the status of the last version request.
    virtual uint32_t GetVersionInfo(std::string& firmwareVersion, std::string& hardwareRevision);
    virtual uint32_t GetDeviceId(DeviceId& id);
    virtual uint32_t ReadGeneric(CFirmwareDestination destination, void* buffer, uint32_t length);
    virtual uint32_t WriteGeneric(CFirmwareDestination destination, const void* data, uint32_t length);

    // ---- association and functions ----
    // Leaves the old parent (or disconnects), then joins the new one (null:
    // independent). Records 0, 0xA0100012 (the new parent is this device or
    // lies in its subtree) or the status of this device's OnConnect when the
    // parent is connected.
    void AssociateToThis(CVekUsb* parent);
    CVekUsb* GetParent() const { return m_parent; }
    const std::vector<CVekUsb*>& GetAssociatedDevices() const { return m_associated; }
    // Appends; runs the function's OnConnect at once when connected (its
    // status is not reported).
    void RegisterFunction(CVekUsbFunction* function);
    // Runs its OnDisconnect when connected, then removes every occurrence.
    void UnregisterFunction(CVekUsbFunction* function);
    const std::vector<CVekUsbFunction*>& GetRegisteredFunctions() const { return m_functions; }

    // ---- identity ----
    // Own handle, or that of the topmost device of the parent chain.
    vekusb_hal_device_t* GetDeviceHandle() const;
    CVekUsbListEntry GetUsbListEntry() const { return m_entry; }
    std::string GetSerialNumber() const { return m_entry.GetSerialNumber(); }
    static std::string GetErrorText(uint32_t status);
    static uint32_t GetDLLVersion(uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d, const char* provider = nullptr);

    // ---- versions and destinations (returns, unless marked) ----
    uint32_t GetDriverVersion(uint8_t& major, uint8_t& minor);
    uint32_t GetFirmwareVersion(CFirmwareDestination destination, uint32_t& version);
    // "N/A" on failure.
    std::string GetHardwareRevision();
    uint32_t GetDestinationTargetAddress(CFirmwareDestination destination, uint32_t& address);
    uint32_t GetDestinationUniqId(CFirmwareDestination destination);  // records
    uint32_t GetDestinationMemorySize(CFirmwareDestination destination, uint32_t& size);

    // ---- headstages (records) ----
    uint32_t GetHeadstageID(uint32_t headstage);
    bool GetHeadstagePresent(uint32_t headstage);
    bool GetHeadstageActive(uint32_t headstage);
    void RescanHeadstage(uint32_t headstage);
    uint32_t GetKestanUsbPort();

    // ---- USB state ----
    uint32_t GetLastUSBError(uint32_t& error);  // returns
    uint8_t GetNumConfigurations();
    uint8_t GetConfiguration();              // records
    void SetConfiguration(uint8_t index);    // records
    void GetStatus(uint32_t& status);        // 0 when unanswered
    uint32_t CyclePort();
    bool GetDeviceCannotStallOutRequests();
    uint8_t GetDeviceCapableSpeed();
    uint8_t GetDeviceSpeed();
    uint32_t IsDeviceHighSpeed(uint8_t& value);
    uint32_t IsDeviceHighSpeedCapable(uint8_t& value);
    uint32_t GetDeviceRootHubVendorID();
    // The id when it is one of the known host-controller makers, else 0xFFFFFFFF.
    uint32_t GetDeviceRootHubVendorEnum();
    std::string GetDeviceRootHubVendorName();
    static uint32_t RootHubVendorEnumOf(uint32_t vendorId);
    static std::string RootHubVendorNameOf(uint32_t vendorId);

    // ---- multiboot (records) ----
    void MultibootSelectImage(uint32_t image);
    void MultibootGetImageId(uint32_t image, void* buffer, uint32_t length);
    uint32_t MultibootGetCypressImageId(uint32_t image);
    uint32_t MultibootGetSelectedImage();

    // ---- test and serial (returns) ----
    uint32_t TxnGetSerialNumber(uint32_t& serial);
    uint32_t TxnSetSerialNumber(uint32_t serial);
    uint32_t TxnTestMemoryWrite(uint16_t wIndex, uint32_t& result);
    uint32_t TxnTestMemoryReadAndCheck(uint16_t wIndex, uint32_t& result);

    // ---- registers (records) ----
    uint32_t ReadRegister(uint32_t address);
    void ReadRegister(uint32_t address, uint32_t* values, uint32_t count);
    uint32_t ReadRegister32(uint32_t address);
    uint32_t ReadRegisterTimeSlot(uint32_t address, uint32_t slot);
    void WriteRegister(uint32_t address, uint32_t value);
    void WriteRegister(uint32_t address, const uint32_t* values, uint32_t count);
    void WriteRegister32(uint32_t address, uint32_t value);
    void WriteRegisterTimeSlot(uint32_t address, uint32_t value, uint32_t slot);
    void WriteRegisterTimeSlot(uint32_t address, const uint32_t* values, uint32_t count, uint32_t slot);
    // Replaces bits shift .. shift+width-1 by the low width bits of value.
    // A negative shift or shift + width above 32 records 0xA010000D
    // and touches nothing.
    void ModifyRegister(uint32_t address, int32_t shift, uint32_t width, uint32_t value);
    // As above without recording (where a failure is expected).
    uint32_t TryReadRegister(uint32_t address);
    uint32_t TryReadRegisterBlock(uint32_t address, uint32_t* values, uint32_t count);
    uint32_t TryWriteRegister(uint32_t address, uint32_t value);

    // ---- EEPROM preconfiguration records ----
    // Records of 8 bytes {id + 0x1000000, value} at slots start, start + 8, ...
    // below end, behind the window control/status at base, address base + 4,
    // data base + 8. Writing into a full area records 0xA010000D with the
    // message "Eeprom out of Memory"; a busy bit that stays set records
    // 0xE01F0007; a register failure is recorded and ends the operation.
    // Reading or erasing an id that is not stored (full area or not) finds
    // nothing. Ids 0 and above 0xFDFFFFFF cannot be written (0xA010000D).
    bool ReadEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t& value, uint32_t end = 1024,
                                     uint32_t start = 0);
    void WriteEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t value, uint32_t end = 1024,
                                      uint32_t start = 0);
    void EraseEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t end = 1024, uint32_t start = 0);

    // Hooks may call this to record a status the way commands do.
    using CUsbExceptionHandlingBase::SetStatusAndThrow;

    static constexpr int64_t kEepromBusyTimeoutMs = 1000;

protected:
    // Records status (with the message, when given) and throws when enabled.
    void RecordFailure(uint32_t status, const std::string& message);
    // For devices that connect without the handle API (the PCI card): the
    // entry they were connected by.
    void SetUsbListEntry(const CVekUsbListEntry& entry) { m_entry = entry; }

private:
    // A hook that ran during a connect: a device's or a function's.
    struct RanHook {
        CVekUsb* device;
        CVekUsbFunction* function;
    };
    uint32_t ConnectSubtree(const CVekUsbListEntry& entry, std::vector<RanHook>& ran);
    void DisconnectSubtree();
    static void UndoHooks(const std::vector<RanHook>& ran);
    void ClearEntries();
    CVekUsb* Topmost();
    bool IsInSubtree(const CVekUsb* device) const;
    void AddAssociatedDevice(CVekUsb* child);
    void RemoveAssociatedDevice(CVekUsb* child);
    void AddVersionEntry(DriverVersion_t& list, uint32_t destination, bool nameByIndex, uint32_t index);
    // EEPROM steps; each returns false after recording a failure.
    bool EepromWaitWhile(uint32_t base, uint32_t bits);
    bool FindPreconfigSlot(uint32_t base, uint32_t id, uint32_t start, uint32_t end, bool& found, uint32_t& slot);
    bool WriteEepromRecord(uint32_t base, uint32_t slot, uint32_t id, uint32_t value);
    bool Recorded(uint32_t status);

    vekusb_hal_device_t* m_handle = nullptr;
    CVekUsb* m_parent = nullptr;
    std::vector<CVekUsb*> m_associated;
    std::vector<CVekUsbFunction*> m_functions;
    CVekUsbListEntry m_entry;
};

// Pins the process to the processors of the highest efficiency class (the
// performance cores of a hybrid machine; every processor where all share one
// class). 0, or the system's error when the CPU-set information cannot be
// read. Any thread; rebuilds the process-wide CPU-set table under its lock.
uint32_t VekUsb_SetPerformanceCoreAffinity();
