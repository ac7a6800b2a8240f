// The production tester that exchanges raw byte blocks over one register:
// request 0x4A, wValue 0x0F01, wIndex 0, IN and OUT.
//
// Read2 reads 513 bytes and takes at most the first 512 as text, ending at
// the first zero byte; Write2 sends the text's bytes without a terminating
// zero.
//
// Failures: every operation records its status (SetStatusAndThrow).
// Contract: as CVekUsb's.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/VekUsb.h"

namespace vek::instruments::develop {
inline constexpr uint16_t kTesterBlock = 0x0F01;
inline constexpr uint32_t kTesterTextBlock = 513;
inline constexpr uint32_t kTesterTextLength = 512;
}  // namespace vek::instruments::develop

class CExternDTesterDevice : public CVekUsb {
public:
    CExternDTesterDevice() = default;
    ~CExternDTesterDevice() override;

    // 37, VEK_EXTERN_D_TESTER_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    void Read(void* buffer, uint32_t length, uint32_t* transferred);
    std::string Read2();
    void Write(const void* data, uint32_t length);
    void Write2(const std::string& text);
};
