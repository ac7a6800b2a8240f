// The object API's exception: a status and its text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class CUsbException;

namespace Vek::Usb {

class CUsbExceptionNet : public std::exception {
public:
    CUsbExceptionNet(uint32_t status, std::string message);
    // The message is the status's text (CVekUsbNet::GetErrorText).
    explicit CUsbExceptionNet(uint32_t status);

    uint32_t Status() const { return m_status; }
    const std::string& Message() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

    // A native exception in the object API's form (status and message kept).
    static CUsbExceptionNet FromNative(const CUsbException& e);

private:
    uint32_t m_status;
    std::string m_message;
};

// Calls f; a CUsbException it throws leaves as CUsbExceptionNet with the same
// status and message. Other exceptions pass unchanged.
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
