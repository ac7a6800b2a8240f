/*
 * Supplies the factory that builds a device's six function objects, and registers it both during
 * static initialization and on an explicit call.
 */
#include "functions/MeaFunctions.h"

#include <memory>
#include <new>

namespace {

// All six in order, or none: what was made is released when a step fails.
bool MakeMeaFunctions(CMeaUSBDevice* parent, MeaFunctionSet& out)
{
    try {
        auto me = std::make_unique<CMeFunction>(parent);
        auto selvic = std::make_unique<CSelvicFunction>(parent);
        auto vorlan = std::make_unique<CVorlan_Function>(parent);
        auto audio = std::make_unique<CMeaAudioFunction>(parent);
        auto digital = std::make_unique<CMeaDigitalDataFunction>(parent);
        auto feedback = std::make_unique<CMeaFeedbackFunction>(parent);
        // Ownership passes to out only after all six constructors have succeeded; release() cannot
        // throw, so out never holds a partly built set.
        out.all[0] = out.me = me.release();
        out.all[1] = out.selvic = selvic.release();
        out.all[2] = out.vorlan = vorlan.release();
        out.all[3] = out.audio = audio.release();
        out.all[4] = out.digitalData = digital.release();
        out.all[5] = out.feedback = feedback.release();
        return true;
    } catch (...) {
        out = MeaFunctionSet{};
        return false;
    }
}

// The comma expression runs the setter for its side effect and then yields true.
const bool g_installed = (VekUsb_SetMeaFunctionFactory(MakeMeaFunctions), true);

}  // namespace

void VekUsb_functions_InstallMeaFunctions()
{
    (void)g_installed;
    VekUsb_SetMeaFunctionFactory(MakeMeaFunctions);
}
