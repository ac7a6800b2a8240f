// Status codes of the library: unsigned 32 bits, 0 is success.
//   0xA0xxxxxx  library codes (0xA010 core and device model, 0xA011 motion bus
//               and instruments, 0xA022 wireless, 0xA023 stimulation,
//               0xA024 radio link, 0xA025 general)
//   0xE01xxxxx  driver-level codes (transfer, configuration, driver interface)
//   other       system error numbers, passed through unchanged
#pragma once

#include <cstdint>

namespace vek {

using Status = uint32_t;

// Status is unsigned, so a code such as 0xE0100004 is a large positive number and a test for less
// than zero never holds; compare with this constant. As inline constexpr values the codes can sit
// in a header that many sources include, and can serve as case labels.
inline constexpr Status Status_Success = 0;

// Driver-level status codes by name.
inline constexpr Status Status_Crc = 0xE0100001;
inline constexpr Status Status_Btstuff = 0xE0100002;
inline constexpr Status Status_DataToggleMismatch = 0xE0100003;
inline constexpr Status Status_Stall = 0xE0100004;
inline constexpr Status Status_DevNotResponding = 0xE0100005;
inline constexpr Status Status_PidCheckFailure = 0xE0100006;
inline constexpr Status Status_UnexpectedPid = 0xE0100007;
inline constexpr Status Status_DataOverrun = 0xE0100008;
inline constexpr Status Status_DataUnderrun = 0xE0100009;
inline constexpr Status Status_BufferOverrun = 0xE010000C;
// Compare all 32 bits, because low halves repeat between families: this code and
// Status_ParameterOutOfRange, 0xA010000D, differ only in the top four bits.
inline constexpr Status Status_BufferUnderrun = 0xE010000D;
inline constexpr Status Status_NotAccessed = 0xE010000F;
inline constexpr Status Status_Fifo = 0xE0100010;
inline constexpr Status Status_EndpointHalted = 0xE0100030;
inline constexpr Status Status_NoMemory = 0xE0100100;
inline constexpr Status Status_InvalidUrbFunction = 0xE0100200;
inline constexpr Status Status_InvalidParameter = 0xE0100300;
inline constexpr Status Status_ErrorBusy = 0xE0100400;
inline constexpr Status Status_RequestFailed = 0xE0100500;
inline constexpr Status Status_InvalidPipeHandle = 0xE0100600;
inline constexpr Status Status_NoBandwidth = 0xE0100700;
inline constexpr Status Status_InternalHcError = 0xE0100800;
inline constexpr Status Status_ErrorShortTransfer = 0xE0100900;
inline constexpr Status Status_BadStartFrame = 0xE0100A00;
inline constexpr Status Status_IsochRequestFailed = 0xE0100B00;
inline constexpr Status Status_FrameControlOwned = 0xE0100C00;
inline constexpr Status Status_ControlNotOwned = 0xE0100D00;
// Driver-level codes are not confined to 0xE010. This one, 0xE0120000 and the 0xE01F codes still
// have bits of the mask 0xE0100000 set, which keeps USBGetErrorText from asking the system for
// their text.
inline constexpr Status Status_Canceled = 0xE0110000;
inline constexpr Status Status_Canceling = 0xE0120000;
inline constexpr Status Status_NoSuchDevice = 0xE01F0002;
inline constexpr Status Status_DeviceNotFound = 0xE01F0003;
// Thrown by CTavricStreamingNet::Streaming() when it finds no streaming device. The list is not in
// numeric order here: this value belongs to the 0xE010 group but stands among 0xE01F codes, so
// search the whole list before giving a new code a value.
inline constexpr Status Status_InvalidDeviceHandle = 0xE0100013;
inline constexpr Status Status_InvalidHandle = 0xE0100012;
inline constexpr Status Status_NotSupported = 0xE01F0005;
inline constexpr Status Status_IoPending = 0xE01F0006;
inline constexpr Status Status_IoTimeout = 0xE01F0007;
// Shares its upper half with Status_Canceled, so a cancellation must be recognised by the full
// value 0xE0110000. Masking off the low 16 bits would match this code and Status_Unconfigured as
// well.
inline constexpr Status Status_AlreadyConfigured = 0xE0110001;
inline constexpr Status Status_Unconfigured = 0xE0110002;
inline constexpr Status Status_DeviceRemoved = 0xE01F0008;
inline constexpr Status Status_PipeNotLinked = 0xE01F0009;
inline constexpr Status Status_ConnectedPipes = 0xE01F000A;
inline constexpr Status Status_DeviceLocked = 0xE01F0010;
inline constexpr Status Status_RequestMutexTimeout = 0xE01F0020;
inline constexpr Status Status_RequestMutexFailed = 0xE01F0021;
inline constexpr Status Status_LastUsbErrorMismatch = 0xE01F0022;
inline constexpr Status Status_AlreadySet = 0xE01F0023;

// Library codes used across the subsystems.
inline constexpr Status Status_SerialNotFound = 0xA0100002;
inline constexpr Status Status_InpipeNotOpen = 0xA0100008;
inline constexpr Status Status_DriverTooOld = 0xA0100009;
inline constexpr Status Status_PacketSizeZero = 0xA010000A;
inline constexpr Status Status_AlreadyConnected = 0xA010000B;
inline constexpr Status Status_SpeedUnknown = 0xA010000C;
// The streaming wrapper also records this itself, before it sends the request concerned, when a
// count is too large: 3277 trigger inputs at 20 bytes each, or more than 65535 array entries.
inline constexpr Status Status_ParameterOutOfRange = 0xA010000D;
inline constexpr Status Status_InvalidParameterCombination = 0xA010000E;
inline constexpr Status Status_CannotResolveEnumeration = 0xA010000F;
inline constexpr Status Status_BitOffsetOutOfRange = 0xA0100010;
inline constexpr Status Status_Unimplemented = 0xA0100011;
inline constexpr Status Status_RecursiveAssociation = 0xA0100012;
inline constexpr Status Status_InvalidDlHandle = 0xA0100030;
inline constexpr Status Status_NoChannelsInArray = 0xA0100031;
inline constexpr Status Status_InvalidArrayHandle = 0xA0100032;
inline constexpr Status Status_FunctionCallNotAllowed = 0xA0250001;
inline constexpr Status Status_NoMoreItems = 0xA0250002;
// Has the type Status like the rest despite its other prefix, and 0xA0220036 >> 28 is 0xA, so its
// text is looked up in the library table too.
inline constexpr Status XIRError_ScanningIsPending = 0xA0220036;

}  // namespace vek
