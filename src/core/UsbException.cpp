/*
 * Stores each status before any throw, so a catcher can still query the object; exception text is
 * looked up unless the caller supplies it.
 */
#include "core/UsbException.h"

#include "core/ErrorText.h"

CUsbException::CUsbException(uint32_t status) : m_status(status), m_message(vek::core::GetErrorText(status)) {}

CUsbException::CUsbException(uint32_t status, const std::string& message) : m_status(status), m_message(message) {}

void CUsbExceptionHandlingBase::SetStatusAndThrow(uint32_t status)
{
    SetStatusOfLastCommand(status);
    if (status != 0 && IsExceptionsEnabled())
        throw CUsbException(status);
}
