// The implant positioning device: the connected implant, the radio frequency,
// a list of device ids by index and the implant id, through vendor request
// 0x4A (wValue 0x3000-0x3003), 32-bit words.
//
// The list index is sent as wIndex: a negative index or one above 65535
// records 0xA010000D and sends nothing (it would address another entry).
//
// Failures: every operation records its status (SetStatusAndThrow); short
// answers give 0xE0100900. Contract: as CVekUsb's; GetDeviceEnum is the
// base's (2).
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::instruments::positioning {

inline constexpr uint16_t kImpConnected = 0x3000;
inline constexpr uint16_t kImpRfFrequency = 0x3001;
inline constexpr uint16_t kImpDeviceList = 0x3002;
inline constexpr uint16_t kImpId = 0x3003;

}  // namespace vek::instruments::positioning

class CPositionImpDevice : public CVekUsb {
public:
    CPositionImpDevice() = default;
    ~CPositionImpDevice() override;

    void ConnectImp(uint32_t id);
    uint32_t ConnectedImp();
    int32_t GetRFFrequency();
    void SetRFFrequency(int32_t frequency);
    uint32_t GetDeviceList(int32_t index);
    void SetDeviceList(int32_t index, uint32_t id);
    uint32_t GetImpId();
    void SetImpId(uint32_t id);
};
