/*
 * Implements four laboratory instruments as reads, writes and commands over three shared helpers.
 * The value lists in the header are expanded there into method declarations and here into the
 * matching definitions, so an entry added to a list yields both. Each operation converts its index
 * to a wIndex, sends one request if that worked, and records the resulting status on the device
 * either way. Values are not cached, so each getter asks the device again.
 */
#include "instruments/lab/LabDevices.h"

#include "instruments/InstrumentRequest.h"

using namespace vek;
using namespace vek::instruments;
using namespace vek::instruments::lab;

namespace {

// One 4-byte read of (wValue, the index given), recorded on the device.
template <class T>
T Get(CVekUsb& device, uint16_t wValue, int64_t index)
{
    // The index arrives as 64 bits so that a channel is checked before it is narrowed: 65536 is
    // refused instead of wrapping to channel 0.
    uint16_t wIndex = 0;
    uint32_t word = 0;
    uint32_t status = ToWIndex(index, wIndex);
    if (status == 0)
        status = ReadWord(device.GetDeviceHandle(), wValue, wIndex, word);
    // Runs on success too, so the recorded status belongs to this operation and not to an earlier
    // one. With exceptions enabled, a failure leaves the function here.
    device.SetStatusAndThrow(status);
    // For an enum, T{} is the entry with value 0: a failed GetChannelState looks like
    // csIdleNoBattery. With exceptions disabled, callers must check the recorded status to tell
    // the two apart.
    return status == 0 ? FromWord<T>(word) : T{};
}

template <class T>
void Set(CVekUsb& device, uint16_t wValue, int64_t index, T value)
{
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(index, wIndex);
    // T is deduced from the argument, so the type in the value list decides how ToWord converts
    // it.
    if (status == 0)
        status = WriteWord(device.GetDeviceHandle(), wValue, wIndex, ToWord(value));
    device.SetStatusAndThrow(status);
}

// An OUT without data at (wValue, index).
void Command(CVekUsb& device, uint16_t wValue, int64_t index)
{
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(index, wIndex);
    // With no data, the wValue and wIndex carry the whole command.
    if (status == 0)
        status = WriteBytes(device.GetDeviceHandle(), wValue, wIndex, nullptr, 0);
    device.SetStatusAndThrow(status);
}

}  // namespace

// Values of the whole device use index 0; the channel variants below pass the channel as the
// index.
#define VEK_LAB_VALUE_DEFS(cls, name, wValue, T)                  \
    T cls::Get##name() { return Get<T>(*this, wValue, 0); }       \
    void cls::Set##name(T value) { Set(*this, wValue, 0, value); }
#define VEK_LAB_READ_DEF(cls, name, wValue, T) \
    T cls::name() { return Get<T>(*this, wValue, 0); }
#define VEK_LAB_CHANNEL_VALUE_DEFS(cls, name, wValue, T)                                   \
    T cls::Get##name(uint32_t channel) { return Get<T>(*this, wValue, channel); }          \
    void cls::Set##name(uint32_t channel, T value) { Set(*this, wValue, channel, value); }
#define VEK_LAB_CHANNEL_READ_DEF(cls, name, wValue, T) \
    T cls::name(uint32_t channel) { return Get<T>(*this, wValue, channel); }
#define VEK_LAB_CHANNEL_WRITE_DEF(cls, name, wValue, T) \
    void cls::name(uint32_t channel, T value) { Set(*this, wValue, channel, value); }
#define VEK_LAB_CHANNEL_COMMAND_DEF(cls, name, wValue) \
    void cls::name(uint32_t channel) { Command(*this, wValue, channel); }

// ---- cleaning ----

CMeaCleanDevice::~CMeaCleanDevice() = default;
DeviceEnum CMeaCleanDevice::GetDeviceEnum() { return VEK_MEA_CLEAN_DEVICE; }
// The lists supply only name, wValue and type, so these wrappers add the class name.
#define VEK_CLEAN_VALUE(name, wValue, T) VEK_LAB_VALUE_DEFS(CMeaCleanDevice, name, wValue, T)
#define VEK_CLEAN_READ(name, wValue, T) VEK_LAB_READ_DEF(CMeaCleanDevice, name, wValue, T)
// For example, X(Slope, 0x0E02, uint32_t) becomes GetSlope and SetSlope, both on wValue 0x0E02.
VEK_CLEAN_VALUES(VEK_CLEAN_VALUE)
VEK_CLEAN_READS(VEK_CLEAN_READ)
void CMeaCleanDevice::Start() { Command(*this, kCleanRun, 1); }
void CMeaCleanDevice::Stop() { Command(*this, kCleanRun, 0); }

// ---- coating ----

CMeaCoatDevice::~CMeaCoatDevice() = default;
DeviceEnum CMeaCoatDevice::GetDeviceEnum() { return VEK_MEA_COAT_DEVICE; }
#define VEK_COAT_VALUE(name, wValue, T) VEK_LAB_VALUE_DEFS(CMeaCoatDevice, name, wValue, T)
#define VEK_COAT_READ(name, wValue, T) VEK_LAB_READ_DEF(CMeaCoatDevice, name, wValue, T)
// Slope is signed here but unsigned in the cleaning list; the type comes from each list entry.
VEK_COAT_VALUES(VEK_COAT_VALUE)
VEK_COAT_READS(VEK_COAT_READ)
void CMeaCoatDevice::Start() { Command(*this, kCoatRun, 1); }
void CMeaCoatDevice::Stop() { Command(*this, kCoatRun, 0); }

// ---- battery charger ----

CMultiBatteryChargerDevice::~CMultiBatteryChargerDevice() = default;
DeviceEnum CMultiBatteryChargerDevice::GetDeviceEnum() { return VEK_RASK08_DEVICE; }
#define VEK_MBC_CHANNEL_VALUE(name, wValue, T) VEK_LAB_CHANNEL_VALUE_DEFS(CMultiBatteryChargerDevice, name, wValue, T)
#define VEK_MBC_CHANNEL_READ(name, wValue, T) VEK_LAB_CHANNEL_READ_DEF(CMultiBatteryChargerDevice, name, wValue, T)
#define VEK_MBC_CHANNEL_WRITE(name, wValue, T) VEK_LAB_CHANNEL_WRITE_DEF(CMultiBatteryChargerDevice, name, wValue, T)
#define VEK_MBC_CHANNEL_COMMAND(name, wValue) VEK_LAB_CHANNEL_COMMAND_DEF(CMultiBatteryChargerDevice, name, wValue)
#define VEK_MBC_DEVICE_VALUE(name, wValue, T) VEK_LAB_VALUE_DEFS(CMultiBatteryChargerDevice, name, wValue, T)
#define VEK_MBC_DEVICE_READ(name, wValue, T) VEK_LAB_READ_DEF(CMultiBatteryChargerDevice, name, wValue, T)
// One expansion for each shape of method. SetChargingMode(2, mode), for instance, writes the mode
// to wValue 0x1008 at wIndex 2.
VEK_MBC_CHANNEL_VALUES(VEK_MBC_CHANNEL_VALUE)
VEK_MBC_CHANNEL_READS(VEK_MBC_CHANNEL_READ)
VEK_MBC_CHANNEL_WRITES(VEK_MBC_CHANNEL_WRITE)
VEK_MBC_CHANNEL_COMMANDS(VEK_MBC_CHANNEL_COMMAND)
VEK_MBC_DEVICE_VALUES(VEK_MBC_DEVICE_VALUE)
VEK_MBC_DEVICE_READS(VEK_MBC_DEVICE_READ)

// ---- electrode coating ----

CLumbrelDevice::~CLumbrelDevice() = default;
// The command number is already 16 bits wide, so the index check cannot refuse it; a failure comes
// from the request.
uint32_t CLumbrelDevice::GetCommand(uint16_t command) { return Get<uint32_t>(*this, kLumbrelCommand, command); }
void CLumbrelDevice::SetCommand(uint16_t command, uint32_t value) { Set(*this, kLumbrelCommand, command, value); }
