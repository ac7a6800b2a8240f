// The native failure types of the device classes.
//
// CUsbExceptionHandlingBase is the base of every device class: it records the
// status of the last command and, when exceptions are enabled (the default),
// throws CUsbException for a failing one. The next command on the same object
// overwrites the status, whichever thread sends it; both fields are atomic, so
// commands from several threads (a stop sent while another thread waits) may
// record at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CUsbException {
public:
    explicit CUsbException(uint32_t status);
    CUsbException(uint32_t status, const std::string& message);
    virtual ~CUsbException() = default;
    CUsbException(const CUsbException&) = default;
    CUsbException& operator=(const CUsbException&) = default;

    uint32_t GetStatus() const { return m_status; }
    std::string GetExceptionMessage() const { return m_message; }

private:
    uint32_t m_status;
    std::string m_message;
};

class CUsbExceptionHandlingBase {
public:
    void EnableExceptions(bool enable) { m_exceptionsEnabled.store(enable, std::memory_order_relaxed); }
    bool IsExceptionsEnabled() const { return m_exceptionsEnabled.load(std::memory_order_relaxed); }
    uint32_t GetStatusOfLastCommand() const { return m_statusOfLastCommand.load(std::memory_order_relaxed); }
    void SetStatusOfLastCommand(uint32_t status) { m_statusOfLastCommand.store(status, std::memory_order_relaxed); }

    // Records status (success too); throws CUsbException when it is non-zero
    // and exceptions are enabled.
    void SetStatusAndThrow(uint32_t status);

private:
    std::atomic<bool> m_exceptionsEnabled{true};
    std::atomic<uint32_t> m_statusOfLastCommand{0};
};
