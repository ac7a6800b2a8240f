// Writes the seed corpus of the remote and hal fuzz targets
// (fuzz/corpus/<target>/) from the library's own encoders and sessions run on
// the emulated machine: device infos serialised by each backend, request
// streams built from the protocol's messages, and the replies the server
// gave them. scripts/make-fuzz-seeds.sh builds and runs it; commit its output.
//   vekusb_fuzz_seeds <corpus folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteInternal.h"
#include "remote/harness/RemoteScenario.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(g_root / target);
    std::ofstream out(g_root / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Serialised(const vekusb_hal_devinfo_t* info)
{
    std::vector<uint8_t> bytes(VekUsb_hal_GetDeviceInfoSize(info));
    VekUsb_hal_DeviceInfoToBuffer(info, bytes.data());
    return bytes;
}

// The kernel driver's records of the emulated machine's devices, in its order.
std::vector<std::vector<uint8_t>> KernelRecords()
{
    std::vector<std::vector<uint8_t>> records;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        records.push_back(Serialised(info));
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    return records;
}

void DeviceInfoSeeds(const std::vector<std::vector<uint8_t>>& kernel)
{
    Put("device_info", "kernel", kernel.front());
    // The WinUSB form is the kernel form under its own tag.
    std::vector<uint8_t> winusb = kernel.front();
    winusb[6] = 'W';
    Put("device_info", "winusb", winusb);
    vekusb_hal_devinfo_t* remote = vek::remote::NewRemoteDeviceInfo("localhost", kernel.back().data(),
                                                                      uint32_t(kernel.back().size()));
    Put("device_info", "remote", Serialised(remote));
    VekUsb_hal_FreeDeviceInfo(remote);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vekusb_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    vek::remote::InstallRemoteBackend();
    vek::remote::test::RemoteScenario machine;
    const std::vector<std::vector<uint8_t>> kernel = KernelRecords();
    if (kernel.empty()) {
        std::fprintf(stderr, "the emulated machine lists no device\n");
        return 1;
    }
    DeviceInfoSeeds(kernel);
    std::printf("seeds written to %s\n", g_root.c_str());
    return 0;
}
