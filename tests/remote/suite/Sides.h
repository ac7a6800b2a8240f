// The two sides of the remote comparisons: the emulated machine in this
// process reached through the kernel-driver backend (provider null), and the
// same machine behind the server harness reached through the remote backend
// (provider "127.0.0.1"). Both answer the same control lines.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "remote/harness/RemoteScenario.h"
#include "remote/suite/HarnessProcess.h"

namespace vek::remote::test {

inline constexpr const char* kHost = "127.0.0.1";

class Side {
public:
    virtual ~Side() = default;
    virtual const char* Provider() const = 0;
    virtual std::vector<std::string> Control(const std::string& line) = 0;
    // The first answer line of a control line that begins with prefix ("" when none).
    virtual std::string Ask(const std::string& line, const std::string& prefix) = 0;
    virtual bool Ready() const = 0;

    // The device info of the first listed device whose identifier holds the
    // serial (lower case), or null.
    vekusb_hal_devinfo_t* InfoOf(const std::string& serial)
    {
        std::string lower;
        for (char c : serial)
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        vekusb_hal_devinfo_t* found = nullptr;
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(Provider());
        while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
            char name[1100] = {};
            VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
            if (!found && std::string(name).find(lower) != std::string::npos)
                found = info;
            else
                VekUsb_hal_FreeDeviceInfo(info);
        }
        VekUsb_hal_FreeDeviceListIterator(it);
        return found;
    }
};

class LocalSide : public Side {
public:
    const char* Provider() const override { return nullptr; }
    bool Ready() const override { return true; }
    std::vector<std::string> Control(const std::string& line) override
    {
        auto lines = test::Control(m_machine, line);
        return lines ? *lines : std::vector<std::string>{"error unknown"};
    }
    std::string Ask(const std::string& line, const std::string& prefix) override
    {
        for (const std::string& l : Control(line))
            if (l.rfind(prefix, 0) == 0)
                return l;
        return "";
    }
    RemoteScenario& Machine() { return m_machine; }

private:
    RemoteScenario m_machine;
};

class RemoteSide : public Side {
public:
    const char* Provider() const override { return kHost; }
    bool Ready() const override { return m_harness.Port() != 0; }
    std::vector<std::string> Control(const std::string& line) override
    {
        if (line.rfind("log ", 0) == 0) {
            auto lines = m_harness.Log(line.substr(4));
            lines.push_back("end");
            return lines;
        }
        m_harness.Send(line);
        return {m_harness.Expect("")};
    }
    std::string Ask(const std::string& line, const std::string& prefix) override
    {
        return m_harness.Ask(line, prefix);
    }
    HarnessProcess& Harness() { return m_harness; }

private:
    HarnessProcess m_harness;
};

// The remote side over a harness the test started itself (with options of
// its own); the harness must outlive it.
class HarnessSide : public Side {
public:
    explicit HarnessSide(HarnessProcess& harness) : m_harness(harness) {}
    const char* Provider() const override { return kHost; }
    bool Ready() const override { return m_harness.Port() != 0; }
    std::vector<std::string> Control(const std::string& line) override
    {
        m_harness.Send(line);
        return {m_harness.Expect("")};
    }
    std::string Ask(const std::string& line, const std::string& prefix) override
    {
        return m_harness.Ask(line, prefix);
    }

private:
    HarnessProcess& m_harness;
};

}  // namespace vek::remote::test
