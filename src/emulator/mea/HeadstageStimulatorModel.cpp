/*
 * Places a stimulus store behind the amplifier's stimulation request and builds the download model
 * from the store's layout. When a receiver is given, four parameter reads are answered from the
 * headstage in the selected slot, and they fall back to the store's handler if that headstage has
 * no complete record. The store therefore has to be installed before its handler is fetched and
 * overridden.
 */
#include "emulator/mea/HeadstageStimulatorModel.h"

namespace vek::emulator::mea {
namespace {

// The MEA model's own stimulus routing targets on request 0x29.
constexpr uint16_t kRoutingTargets[] = {0xA6, 0xE1};
// The stimulator's parameter reads and its time slot.
constexpr uint16_t kVoltageRange = 48, kCurrentRange = 49, kDacBits = 50, kOutputRate = 70, kTimeSlot = 208;

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Reads a little-endian word, or 0 when the bytes end before it.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

}  // namespace

HeadstageStimulatorModel::HeadstageStimulatorModel(MeaDeviceModel& mea, const WirelessReceiverModel* receiver)
{
    Firmware& fw = mea.Device().GetFirmware();
    m_store.Install(fw, {std::begin(kRoutingTargets), std::end(kRoutingTargets)});
    if (receiver) {
        // The parameter reads of the selected slot's headstage, in front of
        // the store (which answers the rest). The handlers share the store's
        // state and hold the receiver weakly.
        const Firmware::Handler store = fw.HandlerOf(RequestKey::In(stimgen::kStimRequest));
        const stimgen::StimulusStore values = m_store;
        const auto lookup = receiver->SlotLookup();
        for (const uint16_t command : {kDacBits, kOutputRate, kVoltageRange, kCurrentRange}) {
            fw.On(RequestKey::In(stimgen::kStimRequest, command),
                  [values, lookup, store](const SetupPacket& p, std::span<const uint8_t> data) {
                      // The slot is looked up on each request, so a change of command 208 takes
                      // effect at the next read. With no slot stored, slot 0 is used.
                      const auto slot = values.Value(kTimeSlot, 0).value_or(0);
                      const auto headstage = lookup(slot);
                      if (!headstage || headstage->stimulus.size() < 6)
                          return store ? store(p, data) : ControlReply::Stall(0xE0100004);
                      const std::vector<uint32_t>& w = headstage->stimulus;
                      switch (p.value) {
                      case kDacBits: return ControlReply::Value(w[0]);
                      // The time resolution in nanoseconds becomes a rate in Hz by whole division:
                      // 20000 gives 50000, 30000 gives 33333. A resolution of 0 answers 0 instead
                      // of dividing by it.
                      case kOutputRate: return ControlReply::Value(w[1] ? uint32_t(1000000000u / w[1]) : 0u);
                      case kVoltageRange: return ControlReply::Ack(Le32({w[2], w[3]}));
                      // Only the four commands of the loop reach this switch, so the default is
                      // kCurrentRange.
                      default: return ControlReply::Ack(Le32({w[4], w[5]}));
                      }
                  });
        }
    }
    // Offsets 8, 10 and 12 of a USB device descriptor hold the vendor id, the product id and the
    // device release.
    const std::vector<uint8_t>& device = mea.Device().Descriptors().Device();
    m_download = std::make_unique<stimgen::DownloadModel>(
        mea.DevicePtr(), m_store.Layout(Le16(device, 8), Le16(device, 10), Le16(device, 12)));
}

}  // namespace vek::emulator::mea
