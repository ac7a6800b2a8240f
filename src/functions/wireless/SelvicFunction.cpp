/*
 * Hands wireless-headstage calls to the matching Mea_ commands, passing the handle from
 * GetDeviceHandle() and returning the command's status to the caller. No state is kept between
 * calls, so a scan is started by one method and its result polled by another, on the same device
 * handle. Methods with a 32-bit virtual device check it through VEK_VD before narrowing it to the
 * 16 bits the commands take. The red-LED query differs: it works through the parent object and
 * folds statuses into a bool.
 */
#include "functions/wireless/SelvicFunction.h"

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "core/device/VekUsb.h"
#include "core/list/DeviceId.h"
#include "platform/Clock.h"

namespace {

// The one status that keeps the scan wait going; success and every other failure end it at once.
constexpr uint32_t kScanPending = 0xA0220036;
constexpr vek::platform::Millis kScanStep = 100;
constexpr uint32_t kReceiverFirmware = 0x84;

// Without this test the later cast to uint16_t would drop the high bits: 0x10001 would become
// device 1.
bool FitsIndex(uint32_t vd) { return vd <= 0xFFFF; }

}  // namespace

// A virtual device that does not fit wIndex is refused unsent.
#define VEK_VD(vd)                             \
    do {                                       \
        if (!FitsIndex(vd))                    \
            return vek::Status_ParameterOutOfRange; \
    } while (0)

// The qualified call goes straight to CVekUsbFunction, so an override in CWirelessBaseFunction
// would not run; the same holds for OnDisconnect.
uint32_t CSelvicFunction::OnConnect() { return CVekUsbFunction::OnConnect(); }
void CSelvicFunction::OnDisconnect() { CVekUsbFunction::OnDisconnect(); }

uint32_t CSelvicFunction::ScanForHeadstages() { return Mea_ScanForHeadstages(GetDeviceHandle()); }

// Polls after a scan was started with ScanForHeadstages. A time-out of 250 gives four queries and
// three sleeps: the remainder goes 250, 150, 50, 0, so the sleeps add up to 300 ms. The time spent
// in the requests themselves is not counted.
uint32_t CSelvicFunction::GetScanHeadstagesResult(uint8_t* result, int32_t timeoutMs)
{
    int64_t remaining = timeoutMs;
    uint32_t status = Mea_GetScanHeadstagesResult(GetDeviceHandle(), result);
    // Testing for non-zero rather than positive is what lets a negative time-out wait without
    // limit.
    while (status == kScanPending && remaining != 0) {
        vek::platform::SleepMs(kScanStep);
        // The last partial step is set to 0 instead of subtracted; going below 0 would turn a
        // finite wait into an endless one.
        if (remaining > kScanStep)
            remaining -= kScanStep;
        else if (remaining > 0)
            remaining = 0;
        // Asking again after the sleep, even when the remainder has just reached 0, means that the
        // final sleep is always followed by a query.
        status = Mea_GetScanHeadstagesResult(GetDeviceHandle(), result);
    }
    return status;
}

uint32_t CSelvicFunction::SetSelectedHeadstage(uint8_t headstage)
{
    return Mea_SetSelectedHeadstage(GetDeviceHandle(), headstage);
}

uint32_t CSelvicFunction::GetSelectedHeadstage(uint8_t* headstage)
{
    return Mea_GetSelectedHeadstage(GetDeviceHandle(), headstage);
}

uint32_t CSelvicFunction::SetSerialNumberHeadstage(uint16_t serial)
{
    return Mea_SetSerialNumberHeadstage(GetDeviceHandle(), serial);
}

uint32_t CSelvicFunction::GetSerialNumberHeadstage(uint16_t* serial)
{
    return Mea_GetSerialNumberHeadstage(GetDeviceHandle(), serial);
}

uint32_t CSelvicFunction::SetHeadstageOnOff(uint16_t onOff)
{
    // The setter takes the virtual device last, while the getter below takes it ahead of the
    // output pointer.
    return Mea_SetHeadstageOnOff(GetDeviceHandle(), onOff, 0);
}

uint32_t CSelvicFunction::GetHeadstageOnOff(uint16_t* onOff)
{
    return Mea_GetHeadstageOnOff(GetDeviceHandle(), 0, onOff);
}

uint32_t CSelvicFunction::SetRFFrequencyHeadstage(uint8_t receiver, uint16_t frequency)
{
    return Mea_SetRFFrequencyHeadstage(GetDeviceHandle(), receiver, frequency);
}

uint32_t CSelvicFunction::GetRFFrequencyHeadstage(uint8_t receiver, uint16_t* frequency)
{
    return Mea_GetRFFrequencyHeadstage(GetDeviceHandle(), receiver, frequency);
}

uint32_t CSelvicFunction::SetRFFrequencyReceiver(uint8_t receiver, uint8_t configuration, uint16_t frequency)
{
    // Receiver and configuration are passed on as given; their ranges are not tested at this
    // level.
    return Mea_SetRFFrequencyReceiver(GetDeviceHandle(), receiver, configuration, frequency);
}

uint32_t CSelvicFunction::SetRFFrequencyReceiverEeprom(uint8_t receiver, uint8_t configuration, uint16_t frequency)
{
    return Mea_SetRFFrequencyReceiverEeprom(GetDeviceHandle(), receiver, configuration, frequency);
}

uint32_t CSelvicFunction::GetRFFrequencyReceiver(uint8_t receiver, uint8_t configuration, uint16_t* frequency)
{
    return Mea_GetRFFrequencyReceiver(GetDeviceHandle(), receiver, configuration, frequency);
}

uint32_t CSelvicFunction::SetRFPower(uint16_t power, uint32_t vd)
{
    // The macro contains a return, so an oversized device leaves the method here, before the cast
    // on the next line.
    VEK_VD(vd);
    return Mea_SetRFPower(GetDeviceHandle(), power, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetRFPower(uint16_t* power, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_GetRFPower(GetDeviceHandle(), static_cast<uint16_t>(vd), power);
}

uint32_t CSelvicFunction::SetRFLostBehaviour(uint8_t stopOnFailure, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_SetRFLostBehaviour(GetDeviceHandle(), stopOnFailure, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetRFConnectionStatus(uint32_t* status)
{
    return Mea_GetRFConnectionStatus(GetDeviceHandle(), status);
}

uint32_t CSelvicFunction::SetFilterParametersHeadstage(uint16_t headstage, uint32_t count, const int32_t* values)
{
    // The command takes the array before its count, the reverse of this method's order; count is
    // in values, not bytes.
    return Mea_SetFilterParametersHeadstage(GetDeviceHandle(), headstage, values, count);
}

uint32_t CSelvicFunction::GetFilterParametersHeadstage(uint16_t headstage, uint32_t count, int32_t* values)
{
    return Mea_GetFilterParametersHeadstage(GetDeviceHandle(), headstage, values, count);
}

uint32_t CSelvicFunction::SetHWSelectedChannels(uint32_t count, const uint8_t* selected, uint32_t vd)
{
    VEK_VD(vd);
    // Array and count swap places here too, and selected must hold count bytes.
    return Mea_SetHWSelectedChannels(GetDeviceHandle(), selected, count, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::SetChannelmap(uint8_t position, uint8_t channel, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_SetChannelmap(GetDeviceHandle(), position, channel, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::ResetChannelmap(uint32_t vd)
{
    VEK_VD(vd);
    return Mea_ResetChannelmap(GetDeviceHandle(), static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::SetHasChecksum(uint32_t value, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_SetHasChecksum(GetDeviceHandle(), value, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetHasChecksum(uint32_t* value, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_GetHasChecksum(GetDeviceHandle(), static_cast<uint16_t>(vd), value);
}

uint32_t CSelvicFunction::SetResetFilter(uint32_t value, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_SetResetFilter(GetDeviceHandle(), value, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetResetFilter(uint32_t* value, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_GetResetFilter(GetDeviceHandle(), static_cast<uint16_t>(vd), value);
}

uint32_t CSelvicFunction::SetXIRType(uint16_t type, uint32_t vd)
{
    VEK_VD(vd);
    // XIR in these four methods maps to the WirelessAmplifier commands of the library.
    return Mea_SetWirelessAmplifierType(GetDeviceHandle(), type, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetXIRType(uint16_t* type, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_GetWirelessAmplifierType(GetDeviceHandle(), static_cast<uint16_t>(vd), type);
}

uint32_t CSelvicFunction::SetXIRDebugMode(uint32_t mode, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_SetWirelessAmplifierDebugMode(GetDeviceHandle(), mode, static_cast<uint16_t>(vd));
}

uint32_t CSelvicFunction::GetXIRDebugMode(uint32_t* mode, uint32_t vd)
{
    VEK_VD(vd);
    return Mea_GetWirelessAmplifierDebugMode(GetDeviceHandle(), static_cast<uint16_t>(vd), mode);
}

// Answers in three steps from cheapest to dearest: no parent, product id, firmware query. A true
// result can therefore also mean that the device could not be asked.
bool CSelvicFunction::GetHasRedLedHeadstage()
{
    CVekUsb* parent = GetParent();
    if (!parent)
        return true;
    DeviceId id;
    // A failed id lookup is not an answer; it falls through to the firmware query, as a different
    // product does.
    if (parent->GetDeviceId(id) == 0 && id.IdProduct == vek::products::kSelvicRedLedReceiver)
        return true;
    uint32_t version = 0;
    // The version number is discarded, since the outcome rests on the status alone: a receiver
    // that reports its version yields false.
    return parent->GetFirmwareVersion(static_cast<CFirmwareDestination>(kReceiverFirmware), version) != 0;
}
