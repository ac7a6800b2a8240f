/*
 * Traces a handler's exception text; null becomes an empty text because "%s" needs a valid string.
 */
#include "api/core/Event.h"

#include "core/Trace.h"

namespace Vek::Usb::detail {

void ReportHandlerException(const char* what)
{
    VekUsb_Trace("VekUsbNet: an event handler threw: %s", what ? what : "");
}

}  // namespace Vek::Usb::detail
