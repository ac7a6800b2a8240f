// The multiwell MEA system: an MEA USB device (acquisition/mea/MeaDevice.h)
// holding its well plate in a motorised plate clamp. CMultiwellDevice adds the
// clamp (open, close, stop, lock, unlock, state), the plate type and its
// validity, the well and power multiplexers, the touch pad, a volatile clamp
// offset and the incubator adapter type (MultiwellCommands.h).
// CMultiwellCallbackFunction is a state-push function
// (statepush/VekUsbDeviceStatePush.h) on such a device: the device pushes a
// record {request 0x2E, wValue 96, wIndex headstage} each time a clamp's
// state changes, and GetPlateClampStateByHeadstage reads that state.
//
// Every method records its status (the device's own status of last command;
// the function's through its parent) and throws CUsbException when
// exceptions are enabled; a read that failed returns 0 (false, the
// enumeration's value 0). A headstage above 0xFFFF records 0xA010000D unsent.
//
// Contract: as CMeaUSBDevice's and CVekUsbDeviceStatePushFunction's; each
// method blocks for its one request.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaDevice.h"
#include "core/statepush/VekUsbDeviceStatePush.h"

// A plate clamp's state, and the wIndex of the clamp command that leads to it.
enum class PlateClampEnum : int32_t { Close = 0, Open = 1, Stop = 2 };

// The incubator adapter a headstage sits in.
enum class NimbraAdapterEnum : int32_t { Multiwell = 17, None = 255, EnableAutodetect = 256 };

class CMultiwellDevice : public CMeaUSBDevice {
public:
    CMultiwellDevice() = default;
    ~CMultiwellDevice() override = default;

    // ---- plate clamp (96, 97) ----
    void ClosePlateClamp();
    void OpenPlateClamp();
    void StopPlateClamp();
    PlateClampEnum GetPlateClampState();  // wIndex 0
    PlateClampEnum GetPlateClampState(uint32_t headstage);
    void LockPlateClamp();
    void UnlockPlateClamp();
    uint32_t GetPlateClampLockState();

    // ---- plate type and multiplexers (98, 100, 101, 105) ----
    uint32_t GetPlateType();  // wIndex 0
    uint32_t GetPlateType(uint32_t headstage);
    void SetPlateType(uint32_t plateType);
    void SetPlateType(uint32_t headstage, uint32_t plateType);
    uint32_t GetPlateMux();
    uint32_t GetPlateMux(uint32_t headstage);
    void SetPlateMux(uint32_t muxSelection);
    void SetPlateMux(uint32_t headstage, uint32_t muxSelection);
    bool IsPlateTypeValid();
    bool IsPlateTypeValid(uint32_t headstage);
    bool GetPowerMuxPlate(uint32_t headstage);
    void SetPowerMuxPlate(uint32_t headstage, bool powerOn);

    // ---- touch pad, clamp offset, adapter (107-109) ----
    bool GetTouchPadEnable(uint32_t headstage);
    void SetTouchPadEnable(uint32_t headstage, bool enable);
    // The cover-lip thickness in micrometres.
    int32_t GetVolatileClampOffset(uint32_t headstage);
    void SetVolatileClampOffset(uint32_t headstage, int32_t coverLipThicknessUm);
    // The MEA adapter the device reports (CMeaUSBDevice's) stays reachable.
    using CMeaUSBDevice::GetAdapterType;
    NimbraAdapterEnum GetAdapterType(uint32_t headstage);
    void SetAdapterType(uint32_t headstage, NimbraAdapterEnum adapterType);

private:
    template <class T>
    T Read(uint32_t status, T value);
};

class CMultiwellCallbackFunction : public CVekUsbDeviceStatePushFunction {
public:
    explicit CMultiwellCallbackFunction(CVekUsb* parent) : CVekUsbDeviceStatePushFunction(parent) {}

    // The clamp state of a headstage (96 IN, wIndex = headstage); recorded
    // through the parent.
    PlateClampEnum GetPlateClampStateByHeadstage(uint32_t headstage);
};
