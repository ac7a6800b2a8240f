/*
 * Implements the device object on top of the C handle API. Devices form a tree in which only the
 * topmost one holds the open handle; the others reach it through their parents, so connecting or
 * disconnecting any member acts on the whole tree. Connecting opens the handle and then runs the
 * hooks of devices and functions, and a failure undoes those that had succeeded. Commands forward
 * to the handle API and either return the status or record it, which may throw. The last part
 * keeps id and value records in an EEPROM reached through a window of device registers.
 */
#include "core/device/VekUsb.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "core/ErrorText.h"
#include "core/Status.h"
#include "core/device/VekUsbFunction.h"
#include "core/list/VekUsbList.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"

using namespace vek;

namespace {

// Null until SetPciDeviceFactory is called; until then CreateInstance returns null for a PCI bus.
std::atomic<CVekUsb::PciDeviceFactory> g_pciFactory{nullptr};

uint32_t Code(CFirmwareDestination destination) { return static_cast<uint32_t>(destination); }

// EEPROM window: registers, commands and status bits.
constexpr uint32_t kEepromAddress = 4;
constexpr uint32_t kEepromData = 8;
constexpr uint32_t kEepromReset = 0x1FF;
constexpr uint32_t kEepromReadRecord = 3;
// Written to the control register in this order, each followed by a wait; WriteEepromRecord waits
// on a different bit after the last one.
constexpr uint32_t kEepromWriteSteps[] = {6, 2, 5};
constexpr uint32_t kEepromBusy = 0x100;
constexpr uint32_t kEepromAddressNeeded = 0x400;
constexpr uint32_t kEepromWriteInProgress = 0x001;
// Added to an id to form its stored word: id 5 is stored as 0x01000005 and the erased id 0 as
// 0x01000000, which keeps an erased record distinct from an empty one, whose top byte is 0xFF.
constexpr uint32_t kEepromIdOffset = 0x1000000;
// In bytes: one 32-bit id word followed by one 32-bit value word.
constexpr uint32_t kEepromRecordSize = 8;

// Installed as the library loads: a caller of the handle API alone, who never
// makes a device object, has the efficiency-core exclusion too.
[[maybe_unused]] const bool g_affinityRoutineInstalled =
    (VekUsb_hal_SetExcludeEfficiencyCoresRoutine(VekUsb_SetPerformanceCoreAffinity), true);

}  // namespace

CVekUsb::CVekUsb() = default;

CVekUsb::~CVekUsb()
{
    // A connected device disconnects as Disconnect does, while the handle is
    // still open: its own hook belongs to its class's destructor (the override
    // is gone by now), then each child's subtree, then the functions, which
    // are detached (their OnDisconnect runs, their parent becomes null).
    const bool connected = !m_parent && m_handle;
    if (connected) {
        for (CVekUsb* child : m_associated)
            child->DisconnectSubtree();
    }
    // The loop walks a copy, so it stays valid if detaching a function edits m_functions through
    // UnregisterFunction.
    const std::vector<CVekUsbFunction*> functions = m_functions;
    for (CVekUsbFunction* f : functions)
        if (f->GetParent() == this)
            f->SetParent(nullptr);
    m_functions.clear();
    // A child only leaves its parent's list. The handle belongs to the topmost device, so closing
    // it here would cut off the rest of the tree.
    if (m_parent) {
        std::erase(m_parent->m_associated, this);
        m_parent = nullptr;
    } else if (m_handle) {
        VekUsb_CloseDevice(m_handle);
        m_handle = nullptr;
    }
    // Children are not owned. They live on as unconnected roots, and their pointer to this object
    // must be cleared before it is gone.
    for (CVekUsb* child : m_associated) {
        child->m_parent = nullptr;
        child->m_entry = CVekUsbListEntry();
    }
}

// The USB object is allocated here and belongs to the caller. The result can be null, for an
// unknown bus type or a PCI bus without a factory.
CVekUsb* CVekUsb::CreateInstance(VekBusTypeEnum busType)
{
    switch (busType) {
    case VEK_USB_BUS:
        return new CVekUsb();
    case VEK_PCI_BUS: {
        const PciDeviceFactory factory = g_pciFactory.load();
        return factory ? factory() : nullptr;
    }
    default:
        return nullptr;
    }
}

void CVekUsb::SetPciDeviceFactory(PciDeviceFactory factory) { g_pciFactory.store(factory); }

// ---- hooks and the association tree ----

// Runs the connect hooks of this device and its subtree: its own, each
// child's subtree in order, then its functions. Stops at the first failure;
// `ran` lists the hooks that succeeded, in order.
uint32_t CVekUsb::ConnectSubtree(const CVekUsbListEntry& entry, std::vector<RanHook>& ran)
{
    // Set before the hook runs, so OnConnect can already read the entry.
    m_entry = entry;
    if (const uint32_t s = OnConnect())
        return s;
    // Listed only after success: a hook that fails gets no OnDisconnect from UndoHooks and has to
    // clean up after itself.
    ran.push_back({this, nullptr});
    for (CVekUsb* child : m_associated)
        if (const uint32_t s = child->ConnectSubtree(entry, ran))
            return s;
    for (CVekUsbFunction* f : m_functions) {
        if (const uint32_t s = f->OnConnect())
            return s;
        ran.push_back({nullptr, f});
    }
    return 0;
}

// Goes through the tree in the same order as ConnectSubtree, not in reverse: a device before its
// children, and its functions last. The entry is cleared at the end so that the hooks can still
// read it.
void CVekUsb::DisconnectSubtree()
{
    OnDisconnect();
    for (CVekUsb* child : m_associated)
        child->DisconnectSubtree();
    for (CVekUsbFunction* f : m_functions)
        f->OnDisconnect();
    m_entry = CVekUsbListEntry();
}

// Walks the list front to back, so a parent is undone before its children, as in
// DisconnectSubtree.
void CVekUsb::UndoHooks(const std::vector<RanHook>& ran)
{
    // Every hook is undone, also when one of them throws (the connect's own
    // failure is what the caller hears of).
    for (const RanHook& hook : ran) {
        try {
            if (hook.device)
                hook.device->OnDisconnect();
            else
                hook.function->OnDisconnect();
        } catch (...) {
        }
    }
}

// True for a child as soon as its topmost device is open, even if the child itself never opened
// anything.
bool CVekUsb::IsConnected() { return GetDeviceHandle() != nullptr; }

uint32_t CVekUsb::Connect(const CVekUsbListEntry& entry, uint32_t lockMask)
{
    // A child passes the request up, so the handle is opened once, by the topmost device, and the
    // hooks of the whole tree run.
    if (m_parent)
        return m_parent->Connect(entry, lockMask);
    if (!entry.GetDeviceInfo())
        return Status_SerialNotFound;
    if (IsConnected())
        return Status_AlreadyConnected;
    uint32_t status = 0;
    vekusb_hal_device_t* handle = VekUsb_OpenDevice(entry.GetDeviceInfo(), &status, lockMask);
    // A null handle with status 0 still has to count as a failure, otherwise the caller would take
    // the device for connected.
    if (!handle)
        return status != 0 ? status : Status_SerialNotFound;
    m_handle = handle;
    // Filled by reference while the hooks run, so the list is also complete when ConnectSubtree
    // leaves by an exception and returns nothing.
    std::vector<RanHook> ran;
    const auto undo = [&] {
        // Undo what the hooks that succeeded started, then close.
        UndoHooks(ran);
        VekUsb_CloseDevice(m_handle);
        m_handle = nullptr;
        ClearEntries();
    };
    try {
        status = ConnectSubtree(entry, ran);
    } catch (...) {
        // A hook that records its failure throws while exceptions are
        // enabled: the same undo, then the exception goes on.
        undo();
        throw;
    }
    if (status != 0)
        undo();
    return status;
}

uint32_t CVekUsb::Connect(const CVekUsbListEntry& entry) { return Connect(entry, GetDefaultLockMask()); }

uint32_t CVekUsb::Connect(uint32_t lockMask)
{
    // Takes the first device listed for GetDeviceEnum; with several attached there is no further
    // choice, and a caller who needs a certain one passes its entry.
    CVekUsbList list(GetDeviceEnum(), nullptr, nullptr, nullptr, nullptr);
    if (list.GetNumberOfDevices() == 0)
        return Status_SerialNotFound;
    const CVekUsbListEntry entry = list.GetUsbListEntry(0);
    return Connect(entry, lockMask);
}

uint32_t CVekUsb::Connect() { return Connect(GetDefaultLockMask()); }

uint32_t CVekUsb::ExcludeEfficiencyCores()
{
    vekusb_hal_device_t* handle = GetDeviceHandle();
    if (!handle)
        return Status_InvalidDeviceHandle;
    return VekUsb_ExcludeEfficiencyCores(handle);
}

void CVekUsb::Disconnect()
{
    // Disconnecting a child disconnects the whole tree, since all its members share one handle.
    if (m_parent) {
        m_parent->Disconnect();
        return;
    }
    if (!IsConnected())
        return;
    // The hooks run before the close, because they may still send commands through the handle.
    DisconnectSubtree();
    VekUsb_CloseDevice(m_handle);
    m_handle = nullptr;
}

// Covers the whole subtree, since ConnectSubtree sets an entry before its hook runs: the device
// whose hook failed has one too but is not in the list of hooks to undo.
void CVekUsb::ClearEntries()
{
    m_entry = CVekUsbListEntry();
    for (CVekUsb* child : m_associated)
        child->ClearEntries();
}

uint32_t CVekUsb::GetDefaultLockMask() { return 0xFFFFFFFFu; }
DeviceEnum CVekUsb::GetDeviceEnum() { return VEK_DEVICE_USB; }
uint32_t CVekUsb::OnConnect() { return 0; }
void CVekUsb::OnDisconnect() {}

uint32_t CVekUsb::ResetEndpointFifo(uint32_t endpoint) { return VekUsb_ResetEndpointFifo(GetDeviceHandle(), endpoint); }

CVekUsb* CVekUsb::Topmost()
{
    CVekUsb* d = this;
    while (d->m_parent)
        d = d->m_parent;
    return d;
}

// Looks the handle up on each call instead of caching it, so a change of parent takes effect at
// once. Returns null while the topmost device is not connected; the forwarding methods below pass
// that null on to the handle API.
vekusb_hal_device_t* CVekUsb::GetDeviceHandle() const
{
    const CVekUsb* d = this;
    while (d->m_parent)
        d = d->m_parent;
    return d->m_handle;
}

// Does not count the device itself, so AssociateToThis compares for that case separately.
bool CVekUsb::IsInSubtree(const CVekUsb* device) const
{
    for (const CVekUsb* child : m_associated)
        if (child == device || child->IsInSubtree(device))
            return true;
    return false;
}

void CVekUsb::AddAssociatedDevice(CVekUsb* child) { m_associated.push_back(child); }

// The hooks run while the child is still linked to this device, so that they can reach the open
// handle. The child's own parent pointer is left to the caller to clear.
void CVekUsb::RemoveAssociatedDevice(CVekUsb* child)
{
    if (IsConnected())
        child->DisconnectSubtree();
    std::erase(m_associated, child);
}

void CVekUsb::AssociateToThis(CVekUsb* parent)
{
    // The old ties are cut first. A child runs its disconnect hooks while m_parent still leads to
    // the handle; a connected root closes its own handle, which keeps the rule that a device with
    // a parent holds none. A null parent therefore simply detaches, and a rejected parent leaves
    // the device detached as well.
    if (m_parent) {
        m_parent->RemoveAssociatedDevice(this);
        m_parent = nullptr;
    } else if (IsConnected()) {
        Disconnect();
    }
    uint32_t status = 0;
    if (parent) {
        // Refuses a cycle. If B is below A and A were put below B, the walk up the parents in
        // Topmost and GetDeviceHandle would never end.
        if (parent == this || IsInSubtree(parent)) {
            status = Status_RecursiveAssociation;
        } else {
            m_parent = parent;
            parent->AddAssociatedDevice(this);
            // The tree's Connect has already run, so the hooks of the newcomer and its subtree are
            // run now, with the entry of the topmost device. Under an unconnected parent they wait
            // for the next Connect.
            if (parent->IsConnected()) {
                std::vector<RanHook> ran;
                try {
                    status = ConnectSubtree(Topmost()->m_entry, ran);
                } catch (...) {
                    UndoHooks(ran);
                    throw;
                }
                if (status != 0)
                    UndoHooks(ran);
            }
        }
    }
    // Reached on success too, so that an earlier failure does not remain as the last status.
    SetStatusAndThrow(status);
}

// The pointer is kept but not owned. On a connected device the function's OnConnect runs at once,
// as the tree's hooks have already been run; its result is not passed on.
void CVekUsb::RegisterFunction(CVekUsbFunction* function)
{
    if (!function)
        return;
    m_functions.push_back(function);
    if (IsConnected())
        function->OnConnect();
}

void CVekUsb::UnregisterFunction(CVekUsbFunction* function)
{
    // A function that is not in the list is ignored, so it gets no OnDisconnect from a device it
    // does not belong to.
    if (!function || std::find(m_functions.begin(), m_functions.end(), function) == m_functions.end())
        return;
    if (IsConnected())
        function->OnDisconnect();
    std::erase(m_functions, function);
}

// ---- versions ----

void CVekUsb::AddVersionEntry(DriverVersion_t& list, uint32_t destination, bool nameByIndex, uint32_t index)
{
    vekusb_hal_device_t* h = GetDeviceHandle();
    // Stays in the entry as the version when the query leaves it untouched. A failing destination
    // is still listed, together with its status, instead of being left out.
    uint32_t version = 0xFFFFFFFFu;
    const uint32_t status = VekUsb_GetFirmwareVersion(h, destination, &version);
    char name[112] = {};
    const uint32_t nameStatus = nameByIndex ? VekUsb_GetDestinationNameByIndex(h, index, name, sizeof name)
                                            : VekUsb_GetDestinationNameByCode(h, destination, name, sizeof name);
    // Name and serial number are optional: a failure of either gives an empty text and does not
    // change the status of the entry.
    if (nameStatus != 0)
        name[0] = '\0';
    char serial[256] = {};
    if (VekUsb_GetDestinationSerialNumber(h, destination, serial, sizeof serial) != 0)
        serial[0] = '\0';
    list.AddEntry(version, status, static_cast<CFirmwareDestination>(destination), name, serial);
}

// Gives one entry for the destination, or an empty list when the device is not connected.
void CVekUsb::GetVersion(DriverVersion_t& list, CFirmwareDestination destination)
{
    list.Clear();
    if (IsConnected())
        AddVersionEntry(list, Code(destination), false, 0);
}

void CVekUsb::GetVersion(DriverVersion_t& list)
{
    list.Clear();
    if (!IsConnected())
        return;
    vekusb_hal_device_t* h = GetDeviceHandle();
    // The count comes from the device: never more than a destination scan looks at.
    const uint32_t count = std::min(VekUsb_GetNumDestinations(h), request::kMaxDestinations);
    for (uint32_t i = 0; i < count; ++i)
        AddVersionEntry(list, VekUsb_GetDestinationCode(h, i), true, i);
}

uint32_t CVekUsb::GetVersionInfo(std::string& firmwareVersion, std::string& hardwareRevision)
{
    hardwareRevision = GetHardwareRevision();
    uint32_t version = 0xFFFFFFFFu;
    uint32_t status = VekUsb_GetFirmwareVersion(GetDeviceHandle(), 0, &version);
    // Falls back from destination 0 to destination 1. The version is reset first, so nothing the
    // failed call may have written is carried over, and the returned status is that of the last
    // attempt.
    if (status != 0) {
        version = 0xFFFFFFFFu;
        status = VekUsb_GetFirmwareVersion(GetDeviceHandle(), 1, &version);
    }
    char text[24];
    // The high half is the major number and the low half the minor, padded to two digits:
    // 0x00020005 gives "2.05". If both queries fail and leave the version alone, the text is
    // "65535.65535".
    std::snprintf(text, sizeof text, "%u.%02u", version >> 16, version & 0xFFFFu);
    firmwareVersion = text;
    return status;
}

uint32_t CVekUsb::GetDeviceId(DeviceId& id)
{
    VekUsb_DeviceId_t raw;
    const uint32_t status = VekUsb_GetDeviceId(GetDeviceHandle(), &raw);
    id = DeviceId(raw.vendorId, raw.productId, raw.bcdDevice, raw.busType);
    return status;
}

uint32_t CVekUsb::ReadGeneric(CFirmwareDestination destination, void* buffer, uint32_t length)
{
    return VekUsb_ReadGeneric(GetDeviceHandle(), Code(destination), buffer, length);
}

uint32_t CVekUsb::WriteGeneric(CFirmwareDestination destination, const void* data, uint32_t length)
{
    return VekUsb_WriteGeneric(GetDeviceHandle(), Code(destination), data, length);
}

std::string CVekUsb::GetErrorText(uint32_t status) { return core::GetErrorText(status); }

uint32_t CVekUsb::GetDLLVersion(uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d, const char* provider)
{
    uint32_t ms = 0, ls = 0;
    const uint32_t status = VekUsb_GetDllVersion(&ms, &ls, provider);
    // Each word holds two 16-bit parts, the high one first: ms 0x00030001 gives a = 3 and b = 1.
    a = static_cast<uint16_t>(ms >> 16);
    b = static_cast<uint16_t>(ms & 0xFFFF);
    c = static_cast<uint16_t>(ls >> 16);
    d = static_cast<uint16_t>(ls & 0xFFFF);
    return status;
}

uint32_t CVekUsb::GetDriverVersion(uint8_t& major, uint8_t& minor)
{
    return VekUsb_GetDriverVersion(GetDeviceHandle(), &major, &minor);
}

uint32_t CVekUsb::GetFirmwareVersion(CFirmwareDestination destination, uint32_t& version)
{
    version = 0xFFFFFFFFu;
    return VekUsb_GetFirmwareVersion(GetDeviceHandle(), Code(destination), &version);
}

std::string CVekUsb::GetHardwareRevision()
{
    // One byte more than the length passed on, so the text stays terminated even if all 32
    // characters are filled.
    char text[33] = {};
    if (VekUsb_GetHardwareRevision(GetDeviceHandle(), text, 32) != 0)
        return list::kNotAvailable;
    return text;
}

uint32_t CVekUsb::GetDestinationTargetAddress(CFirmwareDestination destination, uint32_t& address)
{
    return VekUsb_GetDestinationTargetAddress(GetDeviceHandle(), Code(destination), &address);
}

// Returns the value and records the status, as do the headstage queries below. With exceptions
// disabled a failure can come back as 0, so the caller has to check GetStatusOfLastCommand to tell
// it from a real 0.
uint32_t CVekUsb::GetDestinationUniqId(CFirmwareDestination destination)
{
    uint32_t id = 0;
    SetStatusAndThrow(VekUsb_GetDestinationUniqId(GetDeviceHandle(), Code(destination), &id));
    return id;
}

uint32_t CVekUsb::GetDestinationMemorySize(CFirmwareDestination destination, uint32_t& size)
{
    return VekUsb_GetDestinationMemorySize(GetDeviceHandle(), Code(destination), &size);
}

// ---- headstages ----

uint32_t CVekUsb::GetHeadstageID(uint32_t headstage)
{
    uint32_t id = 0;
    SetStatusAndThrow(VekUsb_GetHeadstageId(GetDeviceHandle(), headstage, &id));
    return id;
}

// With exceptions disabled, false can also mean that the query failed; the recorded status tells
// the two apart.
bool CVekUsb::GetHeadstagePresent(uint32_t headstage)
{
    uint32_t value = 0;
    SetStatusAndThrow(VekUsb_GetHeadstagePresent(GetDeviceHandle(), headstage, &value));
    return value != 0;
}

bool CVekUsb::GetHeadstageActive(uint32_t headstage)
{
    uint32_t value = 0;
    SetStatusAndThrow(VekUsb_GetHeadstageActive(GetDeviceHandle(), headstage, &value));
    return value != 0;
}

void CVekUsb::RescanHeadstage(uint32_t headstage) { SetStatusAndThrow(VekUsb_RescanHeadstage(GetDeviceHandle(), headstage)); }

uint32_t CVekUsb::GetKestanUsbPort()
{
    uint32_t port = 0;
    SetStatusAndThrow(VekUsb_GetUsbPortIndex(GetDeviceHandle(), &port));
    return port;
}

// ---- USB state ----

uint32_t CVekUsb::GetLastUSBError(uint32_t& error) { return VekUsb_GetLastUsbError(GetDeviceHandle(), &error); }

uint8_t CVekUsb::GetNumConfigurations() { return VekUsb_hal_GetNumConfigurations(GetDeviceHandle()); }

uint8_t CVekUsb::GetConfiguration()
{
    uint8_t value = 0;
    SetStatusAndThrow(VekUsb_hal_GetConfiguration(GetDeviceHandle(), &value));
    return value;
}

void CVekUsb::SetConfiguration(uint8_t index)
{
    vekusb_hal_device_t* h = GetDeviceHandle();
    // Remembers only whether an unlock is due. The change goes ahead without the lock if it could
    // not be taken.
    const bool locked = VekUsb_hal_LockRequest(h, 0) == 0;
    uint32_t status = VekUsb_hal_UnconfigureDevice(h);
    if (status == 0)
        status = VekUsb_hal_SetConfiguration(h, index);
    // Must come before SetStatusAndThrow, which may leave by an exception and would then keep the
    // request locked.
    if (locked)
        VekUsb_hal_UnlockRequest(h);
    SetStatusAndThrow(status);
}

// A failed request gives 0 and is not recorded, so the caller cannot tell it from a status word of
// 0.
void CVekUsb::GetStatus(uint32_t& status)
{
    uint16_t word = 0;
    status = VekUsb_hal_GetStatus(GetDeviceHandle(), &word) == 0 ? word : 0;
}

uint32_t CVekUsb::CyclePort() { return VekUsb_hal_CyclePort(GetDeviceHandle()); }
bool CVekUsb::GetDeviceCannotStallOutRequests() { return VekUsb_GetCannotStallOutRequests(GetDeviceHandle()); }
uint8_t CVekUsb::GetDeviceCapableSpeed() { return VekUsb_GetDeviceCapableSpeed(GetDeviceHandle()); }
uint8_t CVekUsb::GetDeviceSpeed() { return VekUsb_GetDeviceSpeed(GetDeviceHandle()); }
uint32_t CVekUsb::IsDeviceHighSpeed(uint8_t& value) { return VekUsb_IsDeviceHighSpeed(GetDeviceHandle(), &value); }

uint32_t CVekUsb::IsDeviceHighSpeedCapable(uint8_t& value)
{
    return VekUsb_IsDeviceHighSpeedCapable(GetDeviceHandle(), &value);
}

uint32_t CVekUsb::GetDeviceRootHubVendorID() { return VekUsb_GetRootHubVendorId(GetDeviceHandle()); }
uint32_t CVekUsb::GetDeviceRootHubVendorEnum() { return RootHubVendorEnumOf(GetDeviceRootHubVendorID()); }
std::string CVekUsb::GetDeviceRootHubVendorName() { return RootHubVendorNameOf(GetDeviceRootHubVendorID()); }

namespace {

struct RootHubVendor {
    uint32_t id;
    const char* name;
};
// Both the enum and the name lookup search this table, so a new row extends the two together.
constexpr RootHubVendor kRootHubVendors[] = {
    {0x1912, "Renesas"},
    {0x1B21, "ASMedia"},
    {0x1B73, "Fresco"},
    {0x8086, "Intel"},
};

const RootHubVendor* FindRootHubVendor(uint32_t id)
{
    for (const RootHubVendor& v : kRootHubVendors)
        if (v.id == id)
            return &v;
    return nullptr;
}

}  // namespace

uint32_t CVekUsb::RootHubVendorEnumOf(uint32_t vendorId)
{
    // A known vendor id is its own enum value: 0x8086 gives 0x8086, while an id missing from the
    // table gives 0xFFFFFFFF.
    return FindRootHubVendor(vendorId) ? vendorId : 0xFFFFFFFFu;
}

std::string CVekUsb::RootHubVendorNameOf(uint32_t vendorId)
{
    const RootHubVendor* v = FindRootHubVendor(vendorId);
    return v ? v->name : "Unknown";
}

// ---- multiboot ----

void CVekUsb::MultibootSelectImage(uint32_t image) { SetStatusAndThrow(VekUsb_MultibootSelectImage(GetDeviceHandle(), image)); }

void CVekUsb::MultibootGetImageId(uint32_t image, void* buffer, uint32_t length)
{
    SetStatusAndThrow(VekUsb_MultibootGetImageId(GetDeviceHandle(), image, buffer, length));
}

uint32_t CVekUsb::MultibootGetCypressImageId(uint32_t image)
{
    uint32_t id = 0;
    SetStatusAndThrow(VekUsb_MultibootGetCypressImageId(GetDeviceHandle(), image, &id));
    return id;
}

uint32_t CVekUsb::MultibootGetSelectedImage()
{
    uint32_t image = 0;
    SetStatusAndThrow(VekUsb_MultibootGetSelectedImage(GetDeviceHandle(), &image));
    return image;
}

// ---- test and serial ----

uint32_t CVekUsb::TxnGetSerialNumber(uint32_t& serial) { return VekUsb_GetSerialNumber(GetDeviceHandle(), &serial); }
uint32_t CVekUsb::TxnSetSerialNumber(uint32_t serial) { return VekUsb_SetSerialNumber(GetDeviceHandle(), serial); }

uint32_t CVekUsb::TxnTestMemoryWrite(uint16_t wIndex, uint32_t& result)
{
    return VekUsb_TestMemoryWrite(GetDeviceHandle(), wIndex, &result);
}

uint32_t CVekUsb::TxnTestMemoryReadAndCheck(uint16_t wIndex, uint32_t& result)
{
    return VekUsb_TestMemoryReadAndCheck(GetDeviceHandle(), wIndex, &result);
}

// ---- registers ----

bool CVekUsb::Recorded(uint32_t status)
{
    // Throws for a failure while exceptions are enabled, so callers see false only when they are
    // disabled and must then stop by themselves.
    SetStatusAndThrow(status);
    return status == 0;
}

// Works like SetStatusAndThrow, but the exception carries the caller's message instead of the text
// looked up for the status.
void CVekUsb::RecordFailure(uint32_t status, const std::string& message)
{
    SetStatusOfLastCommand(status);
    if (status != 0 && IsExceptionsEnabled())
        throw CUsbException(status, message);
}

uint32_t CVekUsb::ReadRegister(uint32_t address)
{
    uint32_t value = 0;
    SetStatusAndThrow(VekUsb_ReadRegister(GetDeviceHandle(), address, &value, 1));
    return value;
}

// The array must have room for count words.
void CVekUsb::ReadRegister(uint32_t address, uint32_t* values, uint32_t count)
{
    SetStatusAndThrow(VekUsb_ReadRegister(GetDeviceHandle(), address, values, count));
}

uint32_t CVekUsb::ReadRegister32(uint32_t address)
{
    uint32_t value = 0;
    SetStatusAndThrow(VekUsb_ReadRegister32(GetDeviceHandle(), address, &value, 1));
    return value;
}

uint32_t CVekUsb::ReadRegisterTimeSlot(uint32_t address, uint32_t slot)
{
    uint32_t value = 0;
    SetStatusAndThrow(VekUsb_ReadRegisterTimeSlot(GetDeviceHandle(), address, &value, 1, slot));
    return value;
}

void CVekUsb::WriteRegister(uint32_t address, uint32_t value) { WriteRegister(address, &value, 1); }

void CVekUsb::WriteRegister(uint32_t address, const uint32_t* values, uint32_t count)
{
    SetStatusAndThrow(VekUsb_WriteRegister(GetDeviceHandle(), address, values, count));
}

void CVekUsb::WriteRegister32(uint32_t address, uint32_t value)
{
    SetStatusAndThrow(VekUsb_WriteRegister32(GetDeviceHandle(), address, &value, 1));
}

void CVekUsb::WriteRegisterTimeSlot(uint32_t address, uint32_t value, uint32_t slot)
{
    WriteRegisterTimeSlot(address, &value, 1, slot);
}

void CVekUsb::WriteRegisterTimeSlot(uint32_t address, const uint32_t* values, uint32_t count, uint32_t slot)
{
    SetStatusAndThrow(VekUsb_WriteRegisterTimeSlot(GetDeviceHandle(), address, values, count, slot));
}

// Replaces one bit field and keeps the other bits. Shift 4, width 3 and value 5 give mask 0x70, so
// a register holding 0xFF becomes 0xDF. The read and the write are separate commands, so callers
// that change the same register from several threads must take turns.
void CVekUsb::ModifyRegister(uint32_t address, int32_t shift, uint32_t width, uint32_t value)
{
    // Added in 64 bits so that a huge width cannot wrap: 1 + 0xFFFFFFFF would be 0 in 32 bits and
    // pass the check.
    if (shift < 0 || uint64_t(shift) + width > 32) {
        SetStatusAndThrow(Status_ParameterOutOfRange);
        return;
    }
    // Shifting a 32-bit value by 32 is undefined, so the full width is a case of its own. Width 0
    // gives an empty mask, and the register is written back unchanged.
    const uint32_t field = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    // Widened to 64 bits because shift may be 32 when width is 0.
    const uint32_t mask = static_cast<uint32_t>(uint64_t(field) << shift);
    uint32_t current = 0;
    // Without the current value the write would clear the bits outside the field, so a failed read
    // ends here.
    if (!Recorded(VekUsb_ReadRegister(GetDeviceHandle(), address, &current, 1)))
        return;
    // Bits of value that do not fit the field are dropped, so they cannot spill into its
    // neighbours.
    const uint32_t next = (current & ~mask) | static_cast<uint32_t>((uint64_t(value & field) << shift) & mask);
    WriteRegister(address, next);
}

// Neither records nor throws, so the last status stays as it was. The result starts at 0, and the
// caller is not told of a failure; TryReadRegisterBlock returns the status instead.
uint32_t CVekUsb::TryReadRegister(uint32_t address)
{
    uint32_t value = 0;
    VekUsb_ReadRegister(GetDeviceHandle(), address, &value, 1);
    return value;
}

uint32_t CVekUsb::TryReadRegisterBlock(uint32_t address, uint32_t* values, uint32_t count)
{
    return VekUsb_ReadRegister(GetDeviceHandle(), address, values, count);
}

uint32_t CVekUsb::TryWriteRegister(uint32_t address, uint32_t value)
{
    return VekUsb_WriteRegister(GetDeviceHandle(), address, &value, 1);
}

// ---- EEPROM preconfiguration records ----
//
// Each register access records its status; the first failure ends the
// operation (nothing more is written to the EEPROM after it).

namespace {

// Accesses registers relative to the window's base and records each status. Both methods return
// false on a failure that did not throw, so calls can be chained with || and the chain stops at
// the first one that fails.
struct Eeprom {
    CVekUsb& device;
    uint32_t base;
    bool (*recorded)(CVekUsb&, uint32_t);

    bool Write(uint32_t offset, uint32_t value)
    {
        return recorded(device, VekUsb_WriteRegister(device.GetDeviceHandle(), base + offset, &value, 1));
    }
    bool Read(uint32_t offset, uint32_t& value)
    {
        value = 0;
        return recorded(device, VekUsb_ReadRegister(device.GetDeviceHandle(), base + offset, &value, 1));
    }
};

// The counterpart of CVekUsb::Recorded as a free function, which Eeprom can hold as a plain
// pointer.
bool RecordedStatus(CVekUsb& device, uint32_t status)
{
    device.SetStatusAndThrow(status);
    return status == 0;
}

}  // namespace

// Polls the control register about once a millisecond until all the given bits are clear. False
// means a failed read or a timeout, both already recorded.
bool CVekUsb::EepromWaitWhile(uint32_t base, uint32_t bits)
{
    Eeprom e{*this, base, RecordedStatus};
    const platform::Deadline deadline(kEepromBusyTimeoutMs);
    for (;;) {
        uint32_t status = 0;
        if (!e.Read(0, status))
            return false;
        if ((status & bits) == 0)
            return true;
        // Checked after the read, so the register is looked at least once and a bit that has just
        // cleared is not reported as a timeout.
        if (deadline.Expired()) {
            SetStatusAndThrow(Status_IoTimeout);
            return false;
        }
        platform::SleepMs(1);
    }
}

// found: the record of id is at slot; else slot is the first empty record.
// False after a recorded failure; an area without the id and without an
// empty record reports found false and slot = end.
bool CVekUsb::FindPreconfigSlot(uint32_t base, uint32_t id, uint32_t start, uint32_t end, bool& found,
                                uint32_t& slot)
{
    Eeprom e{*this, base, RecordedStatus};
    found = false;
    if (!e.Write(0, kEepromReset))
        return false;
    // Only whole records count: from 0 to 20 the slots are 0 and 8, as 16 has just 4 bytes left.
    // Comparing the remaining space, after slot < end, keeps the unsigned arithmetic from wrapping
    // near the top of the range.
    for (slot = start; slot < end && end - slot >= kEepromRecordSize; slot += kEepromRecordSize) {
        uint32_t control = 0, first = 0, discard = 0;
        if (!e.Read(0, control))
            return false;
        // The address and the read command are sent only while this bit is set; otherwise the
        // following data reads are taken as the next record in sequence.
        if (control & kEepromAddressNeeded) {
            if (!e.Write(kEepromAddress, slot) || !e.Write(0, kEepromReadRecord) || !EepromWaitWhile(base, kEepromBusy))
                return false;
        }
        // The value word is read although it is not needed, because the next pass expects the data
        // register to have moved on to the following record.
        if (!e.Read(kEepromData, first) || !e.Read(kEepromData, discard) || !e.Read(0, discard))
            return false;
        // The scan ends at the first empty record, so records must be stored without an empty one
        // between them. Erased records do not stop it.
        if ((first >> 24) == 0xFF)
            return true;  // empty: the id is not stored
        if (first == id + kEepromIdOffset) {
            found = true;
            return true;
        }
    }
    // Set explicitly, because a partial record at the end would leave slot below end (16 in a
    // range up to 20) and callers recognise a full area by slot >= end.
    slot = end;
    return true;
}

// Loads the address, the id word and the value, in this order, and then runs the write steps. A
// failure at any point skips the remaining steps.
bool CVekUsb::WriteEepromRecord(uint32_t base, uint32_t slot, uint32_t id, uint32_t value)
{
    Eeprom e{*this, base, RecordedStatus};
    if (!e.Write(0, kEepromReset) || !e.Write(kEepromAddress, slot) || !e.Write(kEepromData, id + kEepromIdOffset) ||
        !e.Write(kEepromData, value))
        return false;
    for (uint32_t step : kEepromWriteSteps) {
        // The first two steps wait for the busy bit, the last for the write-in-progress bit. The
        // step is recognised by its value, so the three values must stay different.
        const uint32_t waitBits = step == kEepromWriteSteps[2] ? kEepromWriteInProgress : kEepromBusy;
        if (!e.Write(0, step) || !EepromWaitWhile(base, waitBits))
            return false;
    }
    return true;
}

// False means either that the id is not stored or that an access failed. With exceptions disabled
// the recorded status separates them: it is 0 when the id was merely not found, and value is then
// left untouched.
bool CVekUsb::ReadEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t& value, uint32_t end, uint32_t start)
{
    bool found = false;
    uint32_t slot = 0;
    if (!FindPreconfigSlot(base, id, start, end, found, slot) || !found)
        return false;
    Eeprom e{*this, base, RecordedStatus};
    uint32_t idWord = 0;
    // The record is addressed again because the search has already read past its value. The id
    // word comes first and must be read to get to the value.
    if (!e.Write(0, kEepromReset) || !e.Write(kEepromAddress, slot) || !e.Write(0, kEepromReadRecord) ||
        !EepromWaitWhile(base, kEepromBusy) || !e.Read(kEepromData, idWord) || !e.Read(kEepromData, value))
        return false;
    return true;
}

void CVekUsb::WriteEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t value, uint32_t end, uint32_t start)
{
    // Id 0 marks an erased record, and an id whose stored word would carry
    // the top byte 0xFF (or wrap) would read back as an empty one.
    if (id == 0 || id > 0xFF000000u - kEepromIdOffset - 1) {
        // The largest id accepted is 0xFDFFFFFF, stored as 0xFEFFFFFF. The next one, 0xFE000000,
        // would be stored as 0xFF000000 and be taken for an empty record.
        SetStatusAndThrow(Status_ParameterOutOfRange);
        return;
    }
    bool found = false;
    uint32_t slot = 0;
    // Looks for the id itself first, so that writing a known id again replaces its record instead
    // of adding a second one.
    if (!FindPreconfigSlot(base, id, start, end, found, slot))
        return;
    // A new id takes the first erased record, else the first empty one.
    if (!found && !FindPreconfigSlot(base, 0, start, end, found, slot))
        return;
    if (slot >= end) {
        // The area holds no erased and no empty record.
        RecordFailure(Status_ParameterOutOfRange, "Eeprom out of Memory");
        return;
    }
    if (WriteEepromRecord(base, slot, id, value))
        SetStatusAndThrow(0);
}

void CVekUsb::EraseEepromRegisterPreconfig(uint32_t base, uint32_t id, uint32_t end, uint32_t start)
{
    bool found = false;
    uint32_t slot = 0;
    // An id that is not stored is no failure; there is nothing to erase.
    if (!FindPreconfigSlot(base, id, start, end, found, slot) || !found)
        return;
    // Id 0 is stored as 0x01000000, not as an empty word, so later searches go on past this record
    // to those behind it, and WriteEepromRegisterPreconfig can use the slot again.
    WriteEepromRecord(base, slot, 0, 0);
}
