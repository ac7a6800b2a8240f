/// @file
/// The object API of the multiwell MEA system: CMultiwellDeviceNet over the
/// native CMultiwellDevice (an MEA USB device with a motorised plate clamp)
/// and CMultiwellCallbackFunctionNet over CMultiwellCallbackFunction, whose
/// event reports each change of a plate clamp's state
/// (functions/multiwell/MultiwellDevice.h).
///
/// Failures: every method records its status on the device and throws
/// CUsbExceptionNet when the device's exceptions are enabled; otherwise
/// GetStatusOfLastCommand() holds it and a read returns 0 (false, the
/// enumeration's value 0). A headstage above 0xFFFF fails with 0xA010000D and
/// nothing is sent; a value answered shorter than 4 bytes with 0xE0100900.
/// Without a native object every method throws 0xE0100013.
///
/// Plate-clamp event (PushedStateEvent.h): the device pushes a record
/// {request 0x2E, wValue 96, wIndex headstage} when a clamp's state changes;
/// GetPlateClampStateByHeadstageEvent then carries the headstage and its
/// clamp state read anew (96 IN of that headstage). Only an event with
/// handlers causes the read; it records nothing, and one that fails raises
/// nothing and is traced. Raised on the status poll thread, never on the
/// caller's.
///
/// Contract: the frame's (api/core/VekUsbNet.h); the device wrapper outlives
/// the function wrapper. Handlers are added and removed from any thread. The
/// function wrapper's Dispose (and destructor) first ends the event - waiting
/// for a record being dispatched, unless called from one of its handlers -
/// then deletes the native function, which stops the push; a handler may
/// dispose the wrapper but not destroy it.
#pragma once

#include <cstdint>
#include <functional>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbNet.h"
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"
#include "api/functions/PushedStateEvent.h"
#include "functions/multiwell/MultiwellDevice.h"

namespace Vek::Usb {

/// A plate clamp's state, and the command that leads to it.
enum class PlateClampEnumNet : int32_t {
    Close = static_cast<int32_t>(::PlateClampEnum::Close),  ///< closed (command wIndex 0)
    Open = static_cast<int32_t>(::PlateClampEnum::Open),    ///< open (command wIndex 1)
    Stop = static_cast<int32_t>(::PlateClampEnum::Stop),    ///< stopped on its way (command wIndex 2)
};

/// The incubator adapter a headstage sits in.
enum class NimbraAdapterEnumNet : int32_t {
    Multiwell = static_cast<int32_t>(::NimbraAdapterEnum::Multiwell),                ///< the multiwell adapter
    None = static_cast<int32_t>(::NimbraAdapterEnum::None),                          ///< no adapter
    EnableAutodetect = static_cast<int32_t>(::NimbraAdapterEnum::EnableAutodetect),  ///< the device detects it
};

/// A multiwell MEA system (listed by the MEA amplifier families): an MEA USB
/// device with the plate-clamp commands (property request 0x2E). Methods
/// with an optional first Headstage argument send wIndex 0 without it.
class CMultiwellDeviceNet : public CMeaUSBDeviceNet {
public:
    /// A new native multiwell device with its function objects, not connected.
    CMultiwellDeviceNet();
    /// Disposes.
    ~CMultiwellDeviceNet() override;

    /// @name Plate clamp
    /// @{

    /// The clamp state (96 IN, wIndex 0).
    PlateClampEnumNet GetPlateClampState();
    /// The clamp state of the headstage (96 IN, wIndex = headstage).
    PlateClampEnumNet GetPlateClampState(uint32_t Headstage);
    /// Opens the clamp (96 OUT, wIndex 1, no data); the state changes once
    /// the clamp has moved.
    void OpenPlateClamp();
    /// Closes the clamp (96 OUT, wIndex 0, no data).
    void ClosePlateClamp();
    /// Stops a moving clamp (96 OUT, wIndex 2, no data).
    void StopPlateClamp();
    /// The clamp lock state (97 IN, wIndex 97).
    uint32_t GetPlateClampLockState();
    /// Locks the clamp (97 OUT, wIndex 0, no data).
    void LockPlateClamp();
    /// Unlocks the clamp (97 OUT, wIndex 1, no data).
    void UnlockPlateClamp();
    /// @}

    /// @name Plate type and multiplexers
    /// @{

    /// The plate type (98, wIndex 0).
    uint32_t GetPlateType();
    /// The plate type at the headstage (98).
    uint32_t GetPlateType(uint32_t Headstage);
    /// Sets the plate type (98, wIndex 0).
    void SetPlateType(uint32_t plateType);
    /// Sets the plate type at the headstage (98).
    void SetPlateType(uint32_t Headstage, uint32_t plateType);
    /// Selects the plate multiplexer (100, wIndex 0).
    void SetPlateMux(uint32_t muxSelection);
    /// Selects it at the headstage (100).
    void SetPlateMux(uint32_t Headstage, uint32_t muxSelection);
    /// The plate multiplexer selection (100, wIndex 0).
    uint32_t GetPlateMux();
    /// The selection at the headstage (100).
    uint32_t GetPlateMux(uint32_t Headstage);
    /// Whether the plate type is valid (101, wIndex 0).
    bool IsPlateTypeValid();
    /// Whether it is valid at the headstage (101).
    bool IsPlateTypeValid(uint32_t Headstage);
    /// Powers the headstage's plate through the power multiplexer (105, 1 or 0).
    void SetPowerMuxPlate(uint32_t Headstage, bool powerOn);
    /// Whether the headstage's plate is powered (105).
    bool GetPowerMuxPlate(uint32_t Headstage);
    /// @}

    /// @name Adapter, touch pad and clamp offset
    /// @{

    /// The MEA adapter the acquisition device reports (CMeaUSBDeviceNet's).
    using CMeaUSBDeviceNet::GetAdapterType;
    /// The incubator adapter at the headstage (109).
    NimbraAdapterEnumNet GetAdapterType(uint32_t Headstage);
    /// Sets it (109).
    void SetAdapterType(uint32_t Headstage, NimbraAdapterEnumNet adapterType);
    /// Enables the headstage's touch pad (107, 1 or 0).
    void SetTouchPadEnable(uint32_t Headstage, bool Enable);
    /// Whether the touch pad is enabled (107).
    bool GetTouchPadEnable(uint32_t Headstage);
    /// Sets the volatile clamp offset: the cover-lip thickness in um (108;
    /// not kept over a restart).
    void SetVolatileClampOffset(uint32_t Headstage, int32_t CoverLipThickness_um);
    /// The volatile clamp offset in um (108).
    int32_t GetVolatileClampOffset(uint32_t Headstage);
    /// @}

private:
    CMultiwellDevice& Multiwell() const;
};

/// The state-push function of a multiwell device: reads a headstage's clamp
/// state and raises GetPlateClampStateByHeadstageEvent when the device
/// pushes a clamp change (the rules of this file apply).
class CMultiwellCallbackFunctionNet : public CVekUsbDeviceStatePushFunctionNet {
private:
    // Before the event, which refers to it.
    PushedStateDispatcher m_dispatcher;

public:
    /// A new native CMultiwellCallbackFunction on the device, owned by this wrapper.
    explicit CMultiwellCallbackFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (a CMultiwellCallbackFunction) and its
    /// ExternalCppFunction flag.
    CMultiwellCallbackFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);
    /// Disposes.
    ~CMultiwellCallbackFunctionNet() override;

    /// Ends the event, then deletes the native function unless it belongs to
    /// its device; a second call does nothing.
    void Dispose() override;
    /// Internal: the native function (null once disposed).
    CMultiwellCallbackFunction* GetUnManagedPointer() const
    {
        return static_cast<CMultiwellCallbackFunction*>(m_pVekUsbFunction);
    }

    /// The clamp state of the headstage (96 IN, wIndex = headstage); recorded.
    PlateClampEnumNet GetPlateClampStateByHeadstage(uint32_t headstage);

    /// Handlers of GetPlateClampStateByHeadstageEvent: the headstage and its clamp state.
    using OnGetPlateClampStateByHeadstage = std::function<void(uint32_t headstage, PlateClampEnumNet state)>;
    /// A plate clamp's state changed; raised on the status poll thread.
    PushedStateEvent<uint32_t, PlateClampEnumNet> GetPlateClampStateByHeadstageEvent;

private:
    CMultiwellCallbackFunction& Callback() const;
    void Dispatch(const usbSetupPacket_t& packet);
};

}  // namespace Vek::Usb
