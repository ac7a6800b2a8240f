// The stimulator of the wireless receiver's headstages on the emulated MEA
// amplifier: the stimulus-generator store behind request 0x29
// (stimgen::StimulusStore; its wValues 0xA6 and 0xE1 stay the MEA model's
// routing targets) and download mode (stimgen::DownloadModel) in the layout
// of the model's ids: classic words downloaded through bulk OUT 0x02 with
// the 6-byte header, trigger records, triggers on the library clock, and
// status packets on interrupt IN 0x81. The time slot (the headstage the
// stimulator drives) is the store's command 208, the DAC bits command 50.
//
// Contract: any thread may call any operation; the MEA model outlives this
// object, whose handlers stall once it is gone; see StimulusStore and
// DownloadModel for the rest.
#pragma once

#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/stimgen/DownloadModel.h"
#include "emulator/stimgen/StimGenModel.h"

namespace vek::emulator::mea {

class HeadstageStimulatorModel {
public:
    explicit HeadstageStimulatorModel(MeaDeviceModel& mea);

    stimgen::StimulusStore& Store() { return m_store; }
    stimgen::DownloadModel& Download() { return *m_download; }

private:
    stimgen::StimulusStore m_store;
    std::unique_ptr<stimgen::DownloadModel> m_download;
};

}  // namespace vek::emulator::mea
