// The known-USB-device table: devices whose firmware cannot answer the
// destination queries. Rows 0-2 are the Cypress boot devices; rows 3-15 the
// maker's older devices, any vendor id, one product per row except product
// 0x0020, whose three hardware generations (bcdDevice 0x100, 0x400, 0x800)
// carry different parts.
#include "core/request/VendorRequest.h"

namespace vek::request {
namespace {

constexpr uint32_t kDsp = 0, kUsb = 1, kPic = 0x82, kPic2 = 0x83;

const KnownDevice kRows[kKnownDeviceRows] = {
    {0x04B4, 0x6473, -1, 1, {kUsb}, {"USB"}},
    {0x04B4, 0x8613, -1, 1, {kUsb}, {"USB"}},
    {0x04B4, 0x00F3, -1, 1, {kUsb}, {"USB"}},
    {-1, 0x0001, -1, 2, {kDsp, kUsb}, {"DSP", "USB"}},
    {-1, 0x0002, -1, 1, {kUsb}, {"USB"}},
    {-1, 0x0003, -1, 3, {kDsp, kUsb, kPic}, {"DSP", "USB", "PIC"}},
    {-1, 0x0004, -1, 2, {kUsb, kPic}, {"USB", "PIC"}},
    {-1, 0x0005, -1, 4, {kDsp, kUsb, kPic, kPic2}, {"DSP", "USB", "PIC", "PIC2"}},
    {-1, 0x0006, -1, 1, {kDsp}, {"DSP"}},
    {-1, 0x0007, -1, 3, {kUsb, kPic, kPic2}, {"USB", "PIC", "PIC2"}},
    {-1, 0x0008, -1, 2, {kDsp, kPic}, {"DSP", "PIC"}},
    {-1, 0x0009, -1, 1, {kPic}, {"PIC"}},
    {-1, 0x000A, -1, 2, {kUsb, kPic2}, {"USB", "PIC2"}},
    {-1, 0x0020, 0x100, 1, {kUsb}, {"USB"}},
    {-1, 0x0020, 0x400, 2, {kDsp, kUsb}, {"DSP", "USB"}},
    {-1, 0x0020, 0x800, 3, {kDsp, kUsb, kPic}, {"DSP", "USB", "PIC"}},
};

}  // namespace

const KnownDevice& KnownDeviceRow(int row)
{
    return kRows[row < 0 || row >= kKnownDeviceRows ? 0 : row];
}

}  // namespace vek::request
