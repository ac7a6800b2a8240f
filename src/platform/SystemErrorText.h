// The operating system's message texts for the system error numbers that the
// library and its platform stand-ins produce (Win32 numbering: 31 is "a device
// attached to the system is not functioning", whatever errno 31 means here).
//
// Contract: any thread; never blocks. SystemErrorText() returns the text with
// the line break the system appends ("...\r\n"), or nullopt for a number the
// table does not know. Callers strip the trailing line break themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek::platform {

// System error numbers used by the stand-ins.
enum SystemError : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorGenFailure = 31,
    kErrorNotSupported = 50,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorInsufficientBuffer = 122,
    kErrorSemTimeout = 121,
    kErrorInvalidName = 123,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorNotOwner = 288,
    kErrorOperationAborted = 995,
    kErrorIoIncomplete = 996,
    kErrorIoPending = 997,
    kErrorDeviceNotConnected = 1167,
    kErrorInvalidWindowHandle = 1400,
    kErrorClassAlreadyExists = 1410,
    kErrorClassDoesNotExist = 1411,
    kErrorInvalidThreadId = 1444,
    kErrorNoSystemResources = 1450,
    kErrorNotEnoughQuota = 1816,
};

std::optional<std::string> SystemErrorText(uint32_t code);

}  // namespace vek::platform
