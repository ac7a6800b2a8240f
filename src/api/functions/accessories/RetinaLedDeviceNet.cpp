/*
 * Forwards LED, trigger and table requests to the native device and hands back its status, with a
 * fixed status when there is no native device.
 */
#include "api/functions/accessories/RetinaLedDeviceNet.h"

#include "core/Status.h"

namespace Vek::Usb {

// Expands to a complete return statement, so it must be the last thing in a method. The pointer is
// tested on each call because it may be null.
#define VEK_RETINA(call) return pRetinaLed() ? pRetinaLed()->call : vek::Status_InvalidDeviceHandle

CRetinaLedDeviceNet::CRetinaLedDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CRetinaLEDDevice}) {}

uint32_t CRetinaLedDeviceNet::SetTrigger(int32_t trigger) { VEK_RETINA(SetTrigger(trigger)); }
uint32_t CRetinaLedDeviceNet::SetLED(uint64_t state) { VEK_RETINA(SetLED(state)); }
uint32_t CRetinaLedDeviceNet::SetTablepointer(int32_t position) { VEK_RETINA(SetTablepointer(position)); }
uint32_t CRetinaLedDeviceNet::GetTablepointer(int32_t& position)
{
    // Set first so that the caller gets 0, not an old value, when no native device exists and the
    // call is skipped.
    position = 0;
    VEK_RETINA(GetTablepointer(&position));
}
uint32_t CRetinaLedDeviceNet::ClearTable() { VEK_RETINA(ClearTable()); }
uint32_t CRetinaLedDeviceNet::AddTableEntry(uint64_t entry) { VEK_RETINA(AddTableEntry(entry)); }
uint32_t CRetinaLedDeviceNet::AddLoopEntry(uint16_t a, uint16_t b) { VEK_RETINA(AddLoopEntry(a, b)); }
uint32_t CRetinaLedDeviceNet::SetRepeat(int32_t count) { VEK_RETINA(SetRepeat(count)); }
uint32_t CRetinaLedDeviceNet::SetLumi(int32_t luminance) { VEK_RETINA(SetLumi(luminance)); }
uint32_t CRetinaLedDeviceNet::SetPersistency(uint32_t value) { VEK_RETINA(SetPersistency(value)); }

#undef VEK_RETINA

}  // namespace Vek::Usb
