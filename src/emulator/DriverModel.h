// Emulated drivers: what a device file of an emulated device does. A device
// is bound, per device-interface class, to a DriverModel that opens its files;
// the kernel driver's I/O controls and the WinUSB stand-in are such models.
//
// Contract:
// - DriverModel::OpenFile() may be called from any thread, concurrently; it
//   returns a system error number (kErrorFileNotFound for a sub-path the
//   driver does not serve) and, on success, the file.
// - EmulatedFile is the base of the files: every I/O on a file of a device
//   that has been unplugged fails with kErrorDeviceNotConnected (1167) before
//   it reaches the model, also after the device was plugged again (a file
//   belongs to one enumeration); the On* hooks run on the issuing thread under the
//   device-file contract (complete the request now or keep it; never block for
//   long). Unimplemented hooks answer kErrorInvalidFunction (1).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "emulator/EmulatedDevice.h"
#include "platform/DeviceFile.h"

namespace vek::emulator {

class DriverModel {
public:
    virtual ~DriverModel() = default;
    // subPath: empty for the device file itself, else the text after the
    // interface path and its "\" separator (a pipe file: "129").
    virtual uint32_t OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath, uint32_t flags,
                              std::shared_ptr<platform::DriverFile>& out) = 0;
    // The driver starts a device bound to it (plug and port cycle), before
    // the arrival is broadcast; outside the manager's locks.
    virtual void OnStart(const std::shared_ptr<EmulatedDevice>&) {}
};

class EmulatedFile : public platform::DriverFile {
public:
    explicit EmulatedFile(std::shared_ptr<EmulatedDevice> device)
        : m_device(std::move(device)), m_generation(m_device->PlugGeneration())
    {
    }

    void IoControl(const std::shared_ptr<platform::IoRequest>& request) final;
    void Read(const std::shared_ptr<platform::IoRequest>& request) final;
    void Write(const std::shared_ptr<platform::IoRequest>& request) final;
    void Close() override {}

    EmulatedDevice& Device() const { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }

protected:
    virtual void OnIoControl(const std::shared_ptr<platform::IoRequest>& request);
    virtual void OnRead(const std::shared_ptr<platform::IoRequest>& request);
    virtual void OnWrite(const std::shared_ptr<platform::IoRequest>& request);

private:
    bool Gone(const std::shared_ptr<platform::IoRequest>& request) const;
    std::shared_ptr<EmulatedDevice> m_device;
    uint64_t m_generation;  // the device's plug when the file was opened
};

// A pipe file on one endpoint: reads take packets from an IN endpoint's queue.
class EndpointFile : public EmulatedFile {
public:
    EndpointFile(std::shared_ptr<EmulatedDevice> device, uint8_t address)
        : EmulatedFile(std::move(device)), m_address(address)
    {
    }
    uint8_t Address() const { return m_address; }

protected:
    void OnRead(const std::shared_ptr<platform::IoRequest>& request) override;

private:
    uint8_t m_address;
};

// The model a device gets when it is bound without one: the device file
// answers no I/O control; "<decimal endpoint address>" opens an EndpointFile
// for an endpoint of the descriptors.
class BasicDriverModel : public DriverModel {
public:
    uint32_t OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath, uint32_t flags,
                      std::shared_ptr<platform::DriverFile>& out) override;
};

// Parses a pipe sub-path: a decimal number 1..255 without sign, spaces or
// leading zeros.
std::optional<uint8_t> ParseEndpointSubPath(std::string_view subPath);

}  // namespace vek::emulator
