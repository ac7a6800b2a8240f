// The stimulator of the wireless receiver's headstages on the emulated MEA
// amplifier: the stimulus-generator store behind request 0x29
// (stimgen::StimulusStore; its wValues 0xA6 and 0xE1 stay the MEA model's
// routing targets) and download mode (stimgen::DownloadModel) in the layout
// of the model's ids: classic words downloaded through bulk OUT 0x02 with
// the 6-byte header, trigger records, triggers on the library clock, and
// status packets on interrupt IN 0x81. The time slot (the headstage the
// stimulator drives) is the store's command 208, the DAC bits command 50.
//
// Given the receiver, the stimulator's parameter reads answer for the
// headstage in the selected slot, from its stimulus record {DAC bits, time
// resolution ns, voltage range mV, voltage resolution (mV, or uV with bit
// 31), current range uA, current resolution nA}: command 50 the DAC bits, 70
// the output rate 10^9 / the time resolution, 48 and 49 (any channel) the
// voltage and current range records {range, resolution}. A slot without a
// headstage or with a record shorter than 6 words answers from the store.
//
// Contract: any thread may call any operation; the MEA model outlives this
// object; the parameter reads hold the receiver weakly (once it is gone the
// store answers them); see StimulusStore and DownloadModel for the rest.
#pragma once

#include <memory>

#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/WirelessReceiverModel.h"
#include "emulator/stimgen/DownloadModel.h"
#include "emulator/stimgen/StimGenModel.h"

namespace vek::emulator::mea {

class HeadstageStimulatorModel {
public:
    explicit HeadstageStimulatorModel(MeaDeviceModel& mea, const WirelessReceiverModel* receiver = nullptr);

    stimgen::StimulusStore& Store() { return m_store; }
    stimgen::DownloadModel& Download() { return *m_download; }

private:
    stimgen::StimulusStore m_store;
    std::unique_ptr<stimgen::DownloadModel> m_download;
};

}  // namespace vek::emulator::mea
