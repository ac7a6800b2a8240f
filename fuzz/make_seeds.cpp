// Writes the seed corpus of the remote and hal fuzz targets
// (fuzz/corpus/<target>/) from the library's own encoders and sessions run on
// the emulated machine: device infos serialised by each backend, request
// streams built from the protocol's messages, and the replies the server
// gave them. scripts/make-fuzz-seeds.sh builds and runs it; commit its output.
//   vekusb_fuzz_seeds <corpus folder>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "RemoteServerRun.h"
#include "ScriptedTransport.h"
#include "core/hal/Hal.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteInternal.h"

namespace {

namespace fs = std::filesystem;
using vek::fuzz::Message;
using Bytes = std::vector<uint8_t>;

fs::path g_root;

void Put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(g_root / target);
    std::ofstream out(g_root / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Repeat(const Bytes& b, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Little-endian fields of a payload.
struct Payload {
    Bytes bytes;
    Payload& u8(uint8_t v) { bytes.push_back(v); return *this; }
    Payload& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Payload& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Payload& raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
    operator Bytes() const { return bytes; }
};

Bytes M(uint32_t command, const Bytes& payload = {}) { return Message(command, payload); }

// The messages of a stream after the first `skip`.
Bytes After(const Bytes& stream, int skip)
{
    size_t at = 0;
    for (int i = 0; i < skip && at + 16 <= stream.size(); ++i)
        at += 16 + vek::fuzz::Get32(&stream[at + 4]);
    return at < stream.size() ? Bytes(stream.begin() + long(at), stream.end()) : Bytes{};
}

Bytes Serialised(const vekusb_hal_devinfo_t* info)
{
    Bytes bytes(VekUsb_hal_GetDeviceInfoSize(info));
    VekUsb_hal_DeviceInfoToBuffer(info, bytes.data());
    return bytes;
}

void DeviceInfoSeeds(const std::vector<Bytes>& kernel)
{
    Put("device_info", "kernel", kernel.front());
    // The WinUSB form is the kernel form under its own tag.
    Bytes winusb = kernel.front();
    winusb[6] = 'W';
    Put("device_info", "winusb", winusb);
    vekusb_hal_devinfo_t* remote = vek::remote::NewRemoteDeviceInfo("localhost", kernel.back().data(),
                                                                      uint32_t(kernel.back().size()));
    Put("device_info", "remote", Serialised(remote));
    VekUsb_hal_FreeDeviceInfo(remote);
}

// A server seed ({kind, device} and the requests after the open) and what the
// server sent for it.
Bytes ServerSeed(const std::string& name, uint8_t kind, uint8_t device, const Bytes& requests)
{
    const Bytes input = Cat({Bytes{kind, device}, requests});
    Put("remote_server", name, input);
    // A stream's messages depend on the threads' timing: the fullest of a few runs.
    Bytes best;
    for (int i = 0; i < 5; ++i) {
        Bytes replies = vek::fuzz::RunServerInput(input.data(), input.size()).replies;
        if (replies.size() > best.size())
            best = std::move(replies);
    }
    return best;
}

// Whole messages of a stream, at most about `bound` bytes of them.
Bytes Cut(const Bytes& stream, size_t bound)
{
    size_t at = 0;
    while (at + 16 <= stream.size() && at < bound)
        at += 16 + vek::fuzz::Get32(&stream[at + 4]);
    return Bytes(stream.begin(), stream.begin() + long(std::min(at, stream.size())));
}

void RemoteSeeds(const std::vector<Bytes>& kernel, uint8_t mea)
{
    // The device requests of the kernel driver's generic device and the MEA amplifier.
    const Bytes deviceRequests = Cat({
        M(25), M(27, Payload().u8(0).u8(0).u16(0x409).u32(255)), M(27, Payload().u8(2).u8(0).u16(0x409).u32(255)),
        M(33, Payload().u8(0).u8(0x43).u16(0).u16(0).u16(0).u32(64)),
        M(33, Payload().u8(0).u8(0x41).u16(0).u16(0).u16(0).u32(4)),
        M(34, Payload().u8(0).u8(0x41).u16(8).u16(0).u16(0).u32(4).raw({'S', 'N', '0', '1'})),
        M(19, Payload().u8(2).u8(1).u16(0).u32(16)), M(18, Payload().u8(0x81)), M(29), M(28, Payload().u8(1)),
        M(32, Payload().u8(0)), M(31, Payload().u8(0).u8(0).u16(0).u32(0)), M(35), M(38), M(39), M(41),
        M(15, Payload().u32(1)), M(16, Payload().u32(1)), M(17, Payload().u32(1)), M(42), M(43), M(30), M(36),
    });
    const Bytes device = ServerSeed("device", 1, 0, deviceRequests);
    ServerSeed("device-mea", 1, mea, deviceRequests);
    // Requests the server refuses: sizes unlike the row, lengths it cannot
    // carry, commands of another kind, unknown commands last.
    ServerSeed("device-refused", 1, 0,
               Cat({M(33, Bytes(11, 0)), M(34, Payload().u8(0).u8(0x41).u16(0).u16(0).u16(0).u32(9).raw({1, 2})),
                    M(19, Payload().u8(2).u8(1).u16(0).u32(5000)),
                    M(33, Payload().u8(0).u8(0x43).u16(0).u16(0).u16(0).u32(4096)), M(22, Payload().u32(4)),
                    M(46, Bytes(28, 0)), M(14, Bytes(11, 0)), M(12), M(9)}));
    const Bytes list = ServerSeed("list", 0, 0, Cat({M(12), Repeat(M(13), 4)}));
    Payload identifier;
    identifier.u32(uint32_t(kernel.front().size())).raw(kernel.front());
    const Bytes ident = ServerSeed("identifier", 2, 0, M(11, identifier));
    const Bytes version = ServerSeed("version", 3, 0, M(40));
    ServerSeed("notify", 4, 0, Cat({M(12), M(8, Bytes(12, 0))}));
    const Bytes pipe = ServerSeed("pipe", 5, 0,
                                  Cat({M(20, Payload().u8(0x81).u8(0)), M(22, Payload().u32(64)), M(22, Payload().u32(8)),
                                       M(23, Bytes{'a', 'b', 'c', 'd'}), M(24), M(22, Payload().u32(0)), M(20, Payload().u8(0x81).u8(0))}));
    const auto start = [](uint32_t channelMode, uint32_t raw) {
        return M(46, Payload().u32(1000).u32(8).u32(4).u32(16).u8(0x82).u8(0).u16(0).u32(channelMode).u32(raw));
    };
    // Refused second starts: each wait for them lets the device send a read.
    const Bytes dacq = ServerSeed("dacq", 6, uint8_t(mea | 0x10), Cat({start(0, 1), Repeat(M(46, Bytes(28, 0)), 8), M(47)}));
    const Bytes dacqRaw =
        ServerSeed("dacq-raw-channel", 6, uint8_t(mea | 4 | 0x10), Cat({start(1, 1), Repeat(M(46, Bytes(28, 0)), 8), M(47)}));
    ServerSeed("dacq-refused", 6, mea,
               Cat({M(46, Payload().u32(1000).u32(8).u32(8).u32(16).u8(0x82).u8(0).u16(0).u32(0).u32(0)),
                    M(46, Payload().u32(1000).u32(0).u32(0).u32(0).u8(0x82).u8(0).u16(0).u32(0).u32(0)),
                    M(46, Payload().u32(1000).u32(0xFFFFFFFF).u32(4).u32(0xFFFFFFFF).u8(0x82).u8(0).u16(0).u32(0).u32(0)),
                    M(47)}));
    const auto poll = [](uint32_t idle) { return M(52, Payload().u8(0x81).u8(0).u16(0).u32(idle)); };
    const Bytes status = ServerSeed("statuspoll", 7, uint8_t(mea | 0x10), Cat({poll(1), Repeat(M(52, Bytes(8, 0)), 6), M(53)}));
    ServerSeed("statuspoll-generic", 7, 0, Cat({poll(0), Repeat(M(52, Bytes(8, 0)), 6), M(53)}));

    // The client's paths get what the server sent, after the replies the
    // client fuzzer scripts itself (see fuzz_remote_client.cpp).
    Put("remote_client", "device", Cat({Bytes{0, 1}, After(device, 2)}));
    Put("remote_client", "pipe", Cat({Bytes{1, 1}, After(pipe, 2)}));
    Put("remote_client", "enumeration", Cat({Bytes{2, 0}, After(list, 2)}));
    Put("remote_client", "identifier", Cat({Bytes{3, 5}, After(ident, 1)}));
    Put("remote_client", "version", Cat({Bytes{4, 0}, After(version, 1)}));
    Put("remote_client", "open", Cat({Bytes{5, 0}, device}));
    Payload arrival, removal;
    arrival.u32(0x8000).u32(uint32_t(kernel.front().size())).raw(kernel.front());
    removal.u32(0x8004).u32(uint32_t(kernel.back().size())).raw(kernel.back());
    Put("remote_client", "notify",
        Cat({Bytes{6, 0}, M(8, arrival), Message(8, {}, VEKUSB_REMOTE_STATUS_KEEPALIVE), M(8, removal)}));
    Put("remote_client", "dacq", Cat({Bytes{7, 0}, Cut(After(dacq, 2), 16384)}));
    Put("remote_client", "dacq-raw-channel", Cat({Bytes{7, 1 | 8}, Cut(After(dacqRaw, 2), 16384)}));
    Put("remote_client", "statuspoll", Cat({Bytes{8, 1}, After(status, 2)}));
    std::printf("replies recorded: device %zu, list %zu, pipe %zu, dacq %zu and %zu, status poll %zu bytes\n",
                device.size(), list.size(), pipe.size(), dacq.size(), dacqRaw.size(), status.size());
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
    vek::fuzz::ServerWorld& world = vek::fuzz::TheServerWorld();
    std::vector<Bytes> kernel;
    uint8_t mea = 0;
    {
        std::lock_guard lock(world.server.knownMutex);
        kernel = world.server.knownRecords;
        for (size_t i = 0; i < world.server.knownPaths.size(); ++i) {
            std::string path = world.server.knownPaths[i];
            std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (path.find("#mea") != std::string::npos)
                mea = uint8_t(i);
        }
    }
    if (kernel.empty()) {
        std::fprintf(stderr, "the emulated machine lists no device\n");
        return 1;
    }
    DeviceInfoSeeds(kernel);
    RemoteSeeds(kernel, mea);
    std::printf("seeds written to %s\n", g_root.c_str());
    std::fflush(stdout);
    std::_Exit(0);  // the emulated machine's threads run on
}
