/*
 * Builds the exception from a status and either a given message or the text looked up for it.
 * FromNative passes the native message along, so specific wording is not replaced by the looked-up
 * text.
 */
#include "api/core/UsbExceptionNet.h"

#include <utility>

#include "core/ErrorText.h"

namespace Vek::Usb {

CUsbExceptionNet::CUsbExceptionNet(uint32_t status, std::string message) : m_status(status), m_message(std::move(message)) {}

CUsbExceptionNet::CUsbExceptionNet(uint32_t status) : m_status(status), m_message(vek::core::GetErrorText(status)) {}

CUsbExceptionNet CUsbExceptionNet::FromNative(const CUsbException& e)
{
    return CUsbExceptionNet(e.GetStatus(), e.GetExceptionMessage());
}

}  // namespace Vek::Usb
