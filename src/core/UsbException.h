// The native failure types of the device classes.
//
// CUsbExceptionHandlingBase is the base of every device class: it records the
// status of the last command and, when exceptions are enabled (the default),
// throws CUsbException for a failing one. It is not synchronised: the next
// command on the same object overwrites the status, whichever thread sends it.
#pragma once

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
    void EnableExceptions(bool enable) { m_exceptionsEnabled = enable; }
    bool IsExceptionsEnabled() const { return m_exceptionsEnabled; }
    uint32_t GetStatusOfLastCommand() const { return m_statusOfLastCommand; }
    void SetStatusOfLastCommand(uint32_t status) { m_statusOfLastCommand = status; }

    // Records status (success too); throws CUsbException when it is non-zero
    // and exceptions are enabled.
    void SetStatusAndThrow(uint32_t status);

private:
    bool m_exceptionsEnabled = true;
    uint32_t m_statusOfLastCommand = 0;
};
