/// @file
/// The object API's exception, CUsbExceptionNet: a 32-bit status and its text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class CUsbException;

namespace Vek::Usb {

/// What every object API method throws for a failed device call: the
/// status (0xA0xxxxxx library codes, 0xE01xxxxx driver-level codes, see the
/// `Status_` constants of CVekUsbNet) and its text. Thrown on the caller's
/// thread; handlers of events never see it leave a library thread.
class CUsbExceptionNet : public std::exception {
public:
    /// An exception with this status and message.
    CUsbExceptionNet(uint32_t status, std::string message);
    /// An exception whose message is the status's text (CVekUsbNet::GetErrorText).
    explicit CUsbExceptionNet(uint32_t status);

    /// The status (never 0 when thrown by the library).
    uint32_t Status() const { return m_status; }
    /// The message: the status's text unless a method says otherwise.
    const std::string& Message() const { return m_message; }
    /// The message as a C string.
    const char* what() const noexcept override { return m_message.c_str(); }

    /// A native exception in the object API's form (status and message kept).
    static CUsbExceptionNet FromNative(const CUsbException& e);

private:
    uint32_t m_status;
    std::string m_message;
};

/// Calls f and returns what it returns; a native CUsbException it throws
/// leaves as CUsbExceptionNet with the same status and message. Other
/// exceptions pass unchanged. For wrappers of native calls.
template <typename F>
decltype(auto) CallNative(F&& f);

}  // namespace Vek::Usb

#include "core/UsbException.h"

template <typename F>
decltype(auto) Vek::Usb::CallNative(F&& f)
{
    try {
        return f();
    } catch (const CUsbException& e) {
        throw CUsbExceptionNet::FromNative(e);
    }
}
