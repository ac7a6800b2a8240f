// Texts of status codes.
//
// Contract: every function here may be called from any thread at any time
// (read-only tables, no shared state) and never fails: every code yields some
// text.
//   library code (top four bits 0xA): its row of the library table, else "0x%08X"
//   code with none of the bits 0xE0100000: the system's text, line breaks cut
//   driver-level code: its row of the driver table, else "0x%X"
#pragma once

#include <cstdint>
#include <string>

// Writes the text of status into buffer, cut to size-1 characters and always
// NUL-terminated. A null buffer or a size of 0 writes nothing.
void VekUsb_GetErrorText(uint32_t status, char* buffer, uint32_t size);
// The same routine under the handle API's names; it does not depend on the backend.
void VekUsb_hal_GetErrorText(uint32_t status, char* buffer, uint32_t size);
void VekUsb_provider_GetErrorText(uint32_t status, char* buffer, uint32_t size);

// The driver-level half of VekUsb_GetErrorText (every code that is not a
// library code). At most 255 characters for table texts.
std::string USBGetErrorText(uint32_t status);

namespace vek::core {
// The text as a string, formatted through VekUsb_GetErrorText into a 256-byte
// buffer (so at most 255 characters). CVekUsb::GetErrorText is this function.
std::string GetErrorText(uint32_t status);
}  // namespace vek::core
