// The firmware update example: puts an image into a destination of an
// emulated flash device through the object API.
//
// Plugs an emulated device of the maker with three destinations (0 "DSP",
// 1 "USB", 130 "PIC", a microcontroller with 64 KiB of program memory), prints
// the destination's firmware version, updates it with CVekUsbFactoryNet
// (progress bar redrawn on a terminal, a line per 10 % otherwise, and the
// update's texts), and prints the version the device answers afterwards.
// Without an image it writes a demo Intel-HEX image first, says where, and
// removes it at the end.
// Runs in real time: the wait for the restarted device takes about a second.
//
//   vekusb_fwupdate [image.hex] [--dest N] [--skip-wait]
//
// Exit status: 0 when the update succeeded (and, unless --skip-wait, the
// device answers the image's version), 1 when it failed, 2 for bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/firmware/VekUsbFactoryNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

constexpr uint32_t kPic = 130;
constexpr const char* kSerial = "FWDEMO01";

struct Options {
    std::string image;
    uint32_t dest = kPic;
    bool skipWait = false;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dest" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[i + 1], &end, 0);
            if (!argv[i + 1][0] || *end || v > 0xFFFF)
                return false;
            o.dest = uint32_t(v);
            ++i;
        } else if (arg == "--skip-wait") {
            o.skipWait = true;
        } else if (!arg.empty() && arg[0] != '-' && o.image.empty()) {
            o.image = arg;
        } else {
            return false;
        }
    }
    return true;
}

std::string Version(uint32_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", v >> 16, v & 0xFFFFu);
    return text;
}

// One Intel HEX record line.
std::string HexLine(uint16_t address, uint8_t type, const std::vector<uint8_t>& data)
{
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(data.size()), address, type);
    std::string line = head;
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : data) {
        char d[4];
        std::snprintf(d, sizeof d, "%02X", b);
        line += d;
        sum += b;
    }
    char c[8];
    std::snprintf(c, sizeof c, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + c;
}

// A demo image for the microcontroller: 2 KiB of program words and the
// version record 1.01.
std::string WriteDemoImage()
{
    char path[] = "/tmp/vekusb_fwupdate_XXXXXX.hex";
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        return {};
    std::string text = HexLine(0, 4, {0x00, 0x00});
    for (uint32_t a = 0; a < 0x800; a += 16) {
        std::vector<uint8_t> data(16);
        for (uint32_t i = 0; i < 16; ++i)
            data[i] = (i % 4 == 3) ? 0 : uint8_t((a + i) * 13);
        text += HexLine(uint16_t(a), 0, data);
    }
    text += HexLine(0, 4, {0x00, 0x20});
    text += HexLine(0, 0, {0x00, 0x01, 0x00, 0x01});
    text += ":00000001FF\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok ? path : std::string();
}

// Draws the progress: a bar redrawn in place on a terminal, else a line per 10 %.
class Progress {
public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}
    void Percent(int32_t p)
    {
        if (m_terminal) {
            const int filled = p / 5;
            std::printf("\r  [%.*s%*s] %3d%%", filled, "####################", 20 - filled, "", p);
            std::fflush(stdout);
            m_open = true;
        } else if (p >= m_next) {
            std::printf("  progress %d%%\n", p);
            m_next = (p / 10 + 1) * 10;
        }
    }
    void Text(const std::string& text)
    {
        EndLine();
        std::printf("%s\n", text.c_str());
    }
    void EndLine()
    {
        if (m_open)
            std::printf("\n");
        m_open = false;
    }

private:
    bool m_terminal;
    bool m_open = false;
    int32_t m_next = 0;
};

int Run(const Options& options)
{
    // The emulated machine: one flash device bound to the kernel driver.
    Emulator::Machine machine;
    Emulator::FlashDestinationSettings dsp;
    dsp.code = 0;
    dsp.name = "DSP";
    dsp.version = 0x00010000;
    dsp.flashSize = 0x100000;
    dsp.memorySize = 0x100000;
    Emulator::FlashDestinationSettings usb = dsp;
    usb.code = 1;
    usb.name = "USB";
    usb.flashSize = usb.memorySize = 0x10000;
    Emulator::FlashDestinationSettings pic = usb;
    pic.code = kPic;
    pic.name = "PIC";
    pic.erasedWord = {0xFF, 0xFF, 0xFF, 0x00};  // 24-bit program words in 32-bit slots
    if (!machine.PlugFlashDevice(kSerial, {dsp, usb, pic})) {
        std::fprintf(stderr, "could not plug the emulated device\n");
        return 1;
    }

    std::string image = options.image;
    const bool demo = image.empty();
    if (demo) {
        image = WriteDemoImage();
        if (image.empty()) {
            std::fprintf(stderr, "could not write the demo image\n");
            return 1;
        }
        std::printf("No image given: wrote a demo image to %s\n", image.c_str());
    }
    uint32_t fileVersion = 0;
    if (!CVekUsbFactoryNet::GetFirmwareVersionFromFile(image, fileVersion))
        fileVersion = 0;
    // The emulated device restarts with the version the image carries.
    machine.SetImageVersion(kSerial, options.dest, fileVersion);

    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_USB);
    if (list.Count() == 0) {
        std::fprintf(stderr, "no device listed\n");
        return 1;
    }
    const CVekUsbListEntryNet entry = list.GetUsbListEntry(0);
    const auto dest = static_cast<CFirmwareDestinationNet>(options.dest);
    CVekUsbFactoryNet factory;
    factory.EnableExceptions(false);
    auto versionNow = [&](std::string& name) {
        uint32_t v = 0xFFFFFFFFu;
        if (factory.Connect(entry) == 0) {
            name = factory.GetDestinationName(dest);
            v = factory.GetFirmwareVersion(dest);
            if (factory.GetStatusOfLastCommand() != 0)
                v = 0xFFFFFFFFu;
            factory.Disconnect();
        }
        return v;
    };
    std::string name;
    const uint32_t before = versionNow(name);
    std::printf("Device %s, destination %u \"%s\": firmware %s\n", entry.ToString().c_str(), options.dest,
                name.c_str(), before == 0xFFFFFFFFu ? "unknown" : Version(before).c_str());
    std::printf("Image %s: version %s\n", image.c_str(), Version(fileVersion).c_str());

    Progress progress(isatty(STDOUT_FILENO) != 0);
    const bool ok = factory.UpdateFirmware(
        image, entry, dest, [&](const std::string& text) { progress.Text(text); },
        [&](int32_t p) { progress.Percent(p); }, options.skipWait);
    progress.EndLine();

    const uint32_t after = versionNow(name);
    std::printf("Firmware now %s\n", after == 0xFFFFFFFFu ? "unknown" : Version(after).c_str());
    if (demo && std::remove(image.c_str()) == 0)
        std::printf("Removed the demo image.\n");
    if (!ok) {
        std::printf("The update failed.\n");
        return 1;
    }
    if (!options.skipWait && after != fileVersion) {
        std::printf("The device does not answer the image's version.\n");
        return 1;
    }
    std::printf("The update succeeded.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [image.hex] [--dest N] [--skip-wait]\n", argv[0]);
        return 2;
    }
    try {
        return Run(options);
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "device call failed: 0x%08X %s\n", e.Status(), e.what());
        return 1;
    }
}
