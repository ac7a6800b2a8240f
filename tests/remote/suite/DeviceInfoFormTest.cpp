// The remote device info's serialised form: {tag, u32 h, host, u32 n, the
// server's record, 3 zero bytes}. A form read back holds all of it: one cut
// short or with other bytes in its last three would not serialise back to
// itself, and its size would exceed the bytes it came from (found by
// fuzz_device_info).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteInternal.h"

namespace vek::remote::test {
namespace {

TEST(RemoteDeviceInfoForm, AFormReadBackSerialisesToItsOwnBytesAndNothingShorterOrPaddedOtherwiseIsRead)
{
    InstallRemoteBackend();
    const std::string record = "VEKHALK1 a server's record";
    vekusb_hal_devinfo_t* info =
        NewRemoteDeviceInfo("lab-host", reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()));
    ASSERT_NE(info, nullptr);
    std::vector<uint8_t> image(VekUsb_hal_GetDeviceInfoSize(info));
    ASSERT_EQ(image.size(), 8 + 4 + 8 + 4 + record.size() + 3);
    VekUsb_hal_DeviceInfoToBuffer(info, image.data());

    vekusb_hal_devinfo_t* back = VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(image.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(info, back), 0);
    std::vector<uint8_t> again(VekUsb_hal_GetDeviceInfoSize(back));
    VekUsb_hal_DeviceInfoToBuffer(back, again.data());
    EXPECT_EQ(again, image);
    VekUsb_hal_FreeDeviceInfo(back);

    for (size_t cut = 1; cut <= 3; ++cut)
        EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(image.size() - cut)), nullptr) << cut;
    for (size_t at = image.size() - 3; at < image.size(); ++at) {
        auto altered = image;
        altered[at] = 1;
        EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(altered.data(), uint32_t(altered.size())), nullptr) << at;
    }
    VekUsb_hal_FreeDeviceInfo(info);
}

}  // namespace
}  // namespace vek::remote::test
