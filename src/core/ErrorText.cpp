/*
 * Turns a status code into readable text, choosing between two fixed tables and the system's own
 * messages. VekUsb_GetErrorText looks up codes of the 0xA family itself and hands the rest to
 * USBGetErrorText, which separates system numbers from driver-level codes. A code for which no
 * text is found comes back as a hex number.
 */
#include "core/ErrorText.h"

#include <cstdio>
#include <cstring>

#include "platform/SystemErrorText.h"
#include "core/StatusTables.inc"

namespace {

using vek::core::detail::StatusTextRow;

// The string table stand-in: a text by its string id.
const char* LoadStringById(uint32_t id)
{
    // Library rows are searched first, so an id present in both tables yields the library text
    // even when Lookup matched a driver code.
    for (const StatusTextRow& r : vek::core::detail::kLibraryTable)
        if (r.stringId == id)
            return r.text;
    for (const StatusTextRow& r : vek::core::detail::kDriverTable)
        if (r.stringId == id)
            return r.text;
    return nullptr;
}

template <size_t N>
const char* Lookup(const StatusTextRow (&table)[N], uint32_t code)
{
    for (const StatusTextRow& r : table)
        if (r.code == code)
            return LoadStringById(r.stringId);
    return nullptr;
}

// Copies text into buffer, cut to size-1 characters, NUL-terminated.
void CopyCut(const char* text, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    const size_t n = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace

std::string USBGetErrorText(uint32_t status)
{
    char number[16];
    // Tests bits 31, 30, 29 and 20 together: 5 has none of them and counts as a system number,
    // while 0x80070005 has bit 31 and goes to the driver table.
    if ((status & 0xE0100000u) == 0) {
        if (auto text = vek::platform::SystemErrorText(status)) {
            while (!text->empty() && (text->back() == '\r' || text->back() == '\n'))
                text->pop_back();
            return *text;
        }
        std::snprintf(number, sizeof number, "0x%X", status);
        return number;
    }
    if (const char* text = Lookup(vek::core::detail::kDriverTable, status))
        return text;
    std::snprintf(number, sizeof number, "0x%X", status);
    return number;
}

void VekUsb_GetErrorText(uint32_t status, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    if ((status >> 28) == 0xA) {
        if (const char* text = Lookup(vek::core::detail::kLibraryTable, status)) {
            CopyCut(text, buffer, size);
        } else {
            // Bounded: a small buffer receives as much of the number as fits.
            std::snprintf(buffer, size, "0x%08X", status);
        }
        return;
    }
    // The temporary string lives until the end of this statement, so its c_str() stays valid while
    // CopyCut reads it.
    CopyCut(USBGetErrorText(status).c_str(), buffer, size);
}

void VekUsb_hal_GetErrorText(uint32_t status, char* buffer, uint32_t size)
{
    VekUsb_GetErrorText(status, buffer, size);
}

void VekUsb_provider_GetErrorText(uint32_t status, char* buffer, uint32_t size)
{
    VekUsb_GetErrorText(status, buffer, size);
}

namespace vek::core {

std::string GetErrorText(uint32_t status)
{
    char buffer[256];
    VekUsb_GetErrorText(status, buffer, sizeof buffer);
    return buffer;
}

}  // namespace vek::core
