/*
 * Implements the files of emulated devices and the basic driver that opens them. The public I/O
 * calls first test whether the file's enumeration still stands and only then pass the request to
 * an overridable hook; the default hooks refuse it. A request is completed exactly once on the
 * refusing paths.
 */
#include "emulator/DriverModel.h"

#include "platform/SystemErrorText.h"

namespace vek::emulator {

using platform::IoRequest;

bool EmulatedFile::Gone(const std::shared_ptr<IoRequest>& request) const
{
    // The generation matters because a replugged device is plugged again: a file opened before the
    // replug holds the older number and stays dead. On true the request is already completed, so
    // the caller must not touch it.
    if (m_device->Plugged() && m_device->PlugGeneration() == m_generation)
        return false;
    request->Complete(platform::kErrorDeviceNotConnected);
    return true;
}

void EmulatedFile::IoControl(const std::shared_ptr<IoRequest>& request)
{
    if (!Gone(request))
        OnIoControl(request);
}

void EmulatedFile::Read(const std::shared_ptr<IoRequest>& request)
{
    if (!Gone(request))
        OnRead(request);
}

void EmulatedFile::Write(const std::shared_ptr<IoRequest>& request)
{
    if (!Gone(request))
        OnWrite(request);
}

void EmulatedFile::OnIoControl(const std::shared_ptr<IoRequest>& request)
{
    request->Complete(platform::kErrorInvalidFunction);
}

void EmulatedFile::OnRead(const std::shared_ptr<IoRequest>& request)
{
    request->Complete(platform::kErrorInvalidFunction);
}

void EmulatedFile::OnWrite(const std::shared_ptr<IoRequest>& request)
{
    request->Complete(platform::kErrorInvalidFunction);
}

void EndpointFile::OnRead(const std::shared_ptr<IoRequest>& request) { Device().ReadEndpoint(m_address, request); }

std::optional<uint8_t> ParseEndpointSubPath(std::string_view subPath)
{
    // Three digits at most keep the sum below 1000, so it cannot overflow; "129" gives 129, while
    // "0", "012" and "256" are refused.
    if (subPath.empty() || subPath.size() > 3 || subPath.front() == '0')
        return std::nullopt;
    unsigned value = 0;
    for (char c : subPath) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

uint32_t BasicDriverModel::OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath,
                                    uint32_t /*flags*/, std::shared_ptr<platform::DriverFile>& out)
{
    if (subPath.empty()) {
        out = std::make_shared<EmulatedFile>(device);
        return platform::kErrorSuccess;
    }
    const auto address = ParseEndpointSubPath(subPath);
    // Only addresses found in the descriptors open, whatever configuration or alternate setting
    // holds them.
    if (!address || !device->Descriptors().FindEndpoint(*address))
        return platform::kErrorFileNotFound;
    out = std::make_shared<EndpointFile>(device, *address);
    return platform::kErrorSuccess;
}

}  // namespace vek::emulator
