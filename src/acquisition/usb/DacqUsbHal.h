// The acquisition context's operations (DacqHal.h) over the handle API and
// the vendor-request layer: what a device opened through any backend of the
// hal needs to stream. VekUsb_dacq_InstallUsbHal() installs the table; the
// device classes call it before their first start, tests and examples may
// call it early. Installing twice changes nothing.
//
// Contract: any thread; the table is a constant of the process. Each slot
// blocks as its handle-API or request-layer function does (Hal.h,
// request/VendorRequest.h): GetPreferredAlternateSetting is vendor request
// 0x4E wValue 0x303 (wIndex the virtual device), ResetEndpointFifo request
// 0x58, both under the device's request lock.
#pragma once

#include "acquisition/DacqHal.h"

// The table itself, for a caller that installs tables of its own around it.
const DacqHalOps& VekUsb_dacq_UsbHalOps();
void VekUsb_dacq_InstallUsbHal();
