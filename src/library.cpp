// The shared libraries' own translation unit: everything else comes from the
// subsystem objects linked into them.
#ifdef VEK_EMULATOR_LIBRARY
#include <cstdlib>
#include <memory>

#include "emulator/VekUsbEmu.h"
#endif

namespace Vek::Usb::detail {
#ifdef VEK_EMULATOR_LIBRARY
int EmulatorLibraryAnchor() { return 0; }

namespace {
// libVekUsbEmu.so joins the emulator daemon named in the environment when it
// is loaded, for the life of the process.
const std::unique_ptr<Emulator::DaemonConnection> g_daemonFromEnvironment = [] {
    const char* address = std::getenv(Emulator::kDaemonSocketVariable);
    return Emulator::ConnectToDaemon(address ? address : "");
}();
}  // namespace
#else
int LibraryAnchor() { return 0; }
#endif
}  // namespace Vek::Usb::detail
