#include "functions/potentiostat/PotentiostatCommands.h"

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/request/VendorRequest.h"

using namespace vek::potentiostat;

uint32_t Potentiostat_SetDacOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset)
{
    if (channel > 0xFFFF)
        return vek::Status_ParameterOutOfRange;
    uint8_t record[4];
    vek::le::Put16(record, uint16_t(channel));
    vek::le::Put16(record + 2, uint16_t(uint32_t(offset) & 0xFFFF));
    return VekUsb_VendorRequestOut(device, kRequest, kSetDacOffset, 0, record, sizeof record);
}

uint32_t Potentiostat_ResetDacOffset(vekusb_hal_device_t* device, uint32_t channel)
{
    if (channel > 0xFFFF)
        return vek::Status_ParameterOutOfRange;
    uint8_t record[2];
    vek::le::Put16(record, uint16_t(channel));
    return VekUsb_VendorRequestOut(device, kRequest, kResetDacOffset, 0, record, sizeof record);
}

uint32_t Potentiostat_BurnDacOffset(vekusb_hal_device_t* device)
{
    return VekUsb_VendorRequestOut(device, kRequest, kBurnDacOffset, 0, nullptr, 0);
}
