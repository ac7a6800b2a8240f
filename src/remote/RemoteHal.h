// The remote backend: the handle API's third backend, reaching the devices of
// a device server over TCP. A provider string that is neither null nor
// "WINUSB" is the server's host name; the port is a process-wide setting.
// Every handle owns its connection: the iterator a List session, a device a
// Device session, a pipe a Pipe session; identifier and version queries use a
// short connection of their own. The slot contracts are the tables' (Hal.h);
// below, what this backend adds to them.
//
// Objects: iterator {table; List connection; host}; device info {table;
// host; the server's record {u32 n, n bytes}, kept unread}; device {common
// head; Device connection; host; device session id; request lock}; pipe
// {table; Pipe connection}.
//
// Serialised device info: 8 bytes the table's tag, u32 h, h host bytes, u32 n,
// n record bytes; GetDeviceInfoSize() reports h + n + 19 (the last 3 bytes
// written as 0). A form read back must hold all h + n + 19 bytes, those last
// three zero (else it is malformed: null).
//
// Threads and locks:
// - A device may be used from several threads at once: each exchange holds
//   the connection's exchange lock, so every thread gets its own reply.
// - LockRequestMutex / UnlockRequestMutex (slots 22, 23) take a request lock
//   of the device object, recursive for the thread that holds it and waited
//   for at most 5000 ms on the library clock (0xE01F0020); the server's lock
//   (command 42) is taken when a thread first acquires it and released
//   (command 43) when it lets go. So a vendor request and the reading of its
//   last USB error are never interleaved with another thread's.
// - Waits: a silent server is detected by the connection's keep-alive probes
//   (about 10 s), then every call answers 0xA0100103; a connect to a host
//   that never answers gives up after 10 s (10060).
//
// Statuses besides the server's: 0xA0100100 socket failure, 0xA0100101 a null
// handle or argument, 0xA0100103 a connection that closed or broke the
// protocol, 0xA0100109 a length the protocol cannot carry (nothing sent), the
// resolver's error (11001 unknown host) and the socket error of a connect
// (10061 refused). Replies longer than the caller's buffer, fixed-size replies
// of another size and texts without their terminator are protocol errors;
// outputs are written only on success (speed 255 and vendor id 0 on failure).
//
// Traces: enumeration and connection steps to standard output, the open line
// to the debug trace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/hal/Backends.h"
#include "core/hal/Hal.h"
#include "remote/Protocol.h"

namespace vek::remote {

// The service the client connects to: VekUsb_remote_SetPort() when set, else
// VEKUSB_REMOTE_PORT when it holds a port number, else "7760".
std::string GetRemotePort();

// Installs this backend into the handle API (idempotent, any thread). Done at
// library load; callers need not call it.
void InstallRemoteBackend();

// This backend's device-info table, its tag and the device table (tests).
hal::DevinfoTable RemoteDevinfoTable();
bool IsRemoteDevice(const vekusb_hal_device_t* device);

// Tests and fuzzers only: a source of transports in place of TCP. While one
// is installed, every connection VekUsb_remote_hal_Connect makes runs over
// the transport it gives for the host and session kind (null: the connect is
// refused, 10061), from the session's open on as over a socket. Install it
// before the first connection and remove it (null) once none is left.
using TransportSource = std::unique_ptr<Transport> (*)(const char* host, int32_t kind, void* context);
void SetTransportSourceForTests(TransportSource source, void* context);

// Closes a connection made by VekUsb_remote_hal_Connect and balances its
// socket library start-up: 0, 0xA0100100 when closing the socket failed,
// 0xA0100101 when there is no open connection.
uint32_t CloseConnection(std::unique_ptr<vekusb_remote_connection_t>& connection);

}  // namespace vek::remote

// The port setting: a decimal port 1-65535 (0xA010000D otherwise), or null to
// return to the default.
uint32_t VekUsb_remote_SetPort(const char* port);

// Opens one connection of a session kind (1 Device, 2 List, 3 Identifier,
// 4 Notify, 6 Version, 7 Pipe, 8 Dacq, 9 StatusPoll; 7-9 carry the device
// session id in `argument`) and receives the open reply (kind 1: the u32
// session id into replyBuffer). 0xA010000D for another kind; on failure
// *out stays null and nothing is left open.
uint32_t VekUsb_remote_hal_Connect(const char* host, std::unique_ptr<vekusb_remote_connection_t>* out, int32_t kind,
                                   uint32_t argument, void* replyBuffer);

vekusb_hal_iterator_t* VekUsb_remote_hal_CreateDeviceListIterator(const char* host);
uint32_t VekUsb_remote_hal_GetDLLVersion(uint32_t* versionMS, uint32_t* versionLS, const char* host);

// Device records {u32 n, n bytes}: 0 equal, 1 different.
struct vekusb_remote_record_t;
int VekUsb_remote_hal_CompareDeviceRecord(const vekusb_remote_record_t* a, const vekusb_remote_record_t* b);
void VekUsb_remote_hal_CopyDeviceRecord(const vekusb_remote_record_t* source, vekusb_remote_record_t* destination);

// iterator 0-1
vekusb_hal_devinfo_t* VekUsb_remote_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator);
void VekUsb_remote_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator);
// devinfo 0-7
int VekUsb_remote_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b);
vekusb_hal_devinfo_t* VekUsb_remote_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info);
void VekUsb_remote_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info);
uint32_t VekUsb_remote_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info);
void VekUsb_remote_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer);
vekusb_hal_devinfo_t* VekUsb_remote_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size);
// The host name followed directly by the server's identifier, cut to size-1
// characters; the host alone when the query fails.
void VekUsb_remote_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size);
uint32_t VekUsb_remote_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect);
// device 0-23 (24 and 25, acquisition and status poll: RemoteStream.h)
uint32_t VekUsb_remote_hal_CloseDevice(vekusb_hal_device_t** handle);
uint32_t VekUsb_remote_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_remote_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_remote_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_remote_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                                  uint8_t* interfaceIndex);
uint32_t VekUsb_remote_hal_GetEndpoints(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                        uint8_t* count, uint8_t* endpoints, uint32_t maxCount);
uint32_t VekUsb_remote_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out);
uint32_t VekUsb_remote_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer);
// Answers 0 and leaves the buffer as it was (the protocol has no such request).
uint32_t VekUsb_remote_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer);
uint32_t VekUsb_remote_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                               void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_remote_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index);
uint32_t VekUsb_remote_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value);
uint32_t VekUsb_remote_hal_ResetDevice(vekusb_hal_device_t* device);
uint32_t VekUsb_remote_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                               uint32_t force);
uint32_t VekUsb_remote_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex,
                                               uint8_t* alternate);
// Lengths of 4096 bytes or more: 0xA0100109, nothing sent.
uint32_t VekUsb_remote_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                           uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred);
// More than 4084 data bytes: 0xA0100109, nothing sent.
uint32_t VekUsb_remote_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                            uint16_t wIndex, const void* data, uint32_t length);
uint32_t VekUsb_remote_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status);
uint32_t VekUsb_remote_hal_CyclePort(vekusb_hal_device_t* device);
uint8_t VekUsb_remote_hal_GetDeviceSpeed(vekusb_hal_device_t* device);
uint32_t VekUsb_remote_hal_GetRootHubVendorId(vekusb_hal_device_t* device);
uint32_t VekUsb_remote_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
uint32_t VekUsb_remote_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t request);
uint32_t VekUsb_remote_hal_UnlockRequestMutex(vekusb_hal_device_t* device);
// pipe 0-3
uint32_t VekUsb_remote_hal_ClosePipe(vekusb_hal_pipe_t** handle);
uint32_t VekUsb_remote_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred);
// Pieces of at most 4096 bytes, one message each; stops at the first failing
// piece. Length 0: 0xA0100101, nothing sent.
uint32_t VekUsb_remote_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length);
uint32_t VekUsb_remote_hal_ResetPipe(vekusb_hal_pipe_t* pipe);
