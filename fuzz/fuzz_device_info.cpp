// Serialised device infos of every backend (kernel driver, WinUSB, device
// server) from arbitrary bytes: an image the handle API accepts serialises
// back to the same bytes, its size fits the bytes given, a copy names the
// same device and its identifier text is terminated within the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hal/Hal.h"
#include "remote/RemoteHal.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_device_info: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vek::remote::InstallRemoteBackend();
    if (size > 1u << 16)
        return 0;
    // A copy of exactly the input's size, so any read past it is seen.
    std::vector<uint8_t> image(data, data + size);
    vekusb_hal_devinfo_t* info = VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(size));
    if (!info)
        return 0;
    const uint32_t n = VekUsb_hal_GetDeviceInfoSize(info);
    if (n < 8 || n > size)
        Fail("an accepted image's size does not fit the bytes it came from");
    std::vector<uint8_t> out(n, 0xA5);
    VekUsb_hal_DeviceInfoToBuffer(info, out.data());
    if (std::memcmp(out.data(), image.data(), n) != 0)
        Fail("an accepted image does not serialise back to its bytes");
    vekusb_hal_devinfo_t* again = VekUsb_hal_DeviceInfoFromBufferSized(out.data(), n);
    if (!again)
        Fail("a serialised info is not accepted again");
    if (VekUsb_hal_CompareDeviceInfo(info, again) != 0)
        Fail("a serialised info names another device");
    // The identifier of the kernel and WinUSB forms is the path; the remote
    // form's would ask its server, so it is left alone here.
    if (std::memcmp(image.data(), vek::remote::RemoteDevinfoTable().tag, 8) != 0) {
        char name[40];
        std::memset(name, 0x5A, sizeof name);
        VekUsb_hal_GetDeviceInfoName(info, name, 32);
        if (std::memchr(name, 0, 32) == nullptr)
            Fail("an identifier text is not terminated within its buffer");
        for (size_t i = 32; i < sizeof name; ++i)
            if (uint8_t(name[i]) != 0x5A)
                Fail("an identifier text was written past its buffer");
    }
    VekUsb_hal_FreeDeviceInfo(again);
    VekUsb_hal_FreeDeviceInfo(info);
    return 0;
}
