// The shared libraries' own translation unit: everything else comes from the
// subsystem objects linked into them.
namespace Vek::Usb::detail {
#ifdef VEK_EMULATOR_LIBRARY
int EmulatorLibraryAnchor() { return 0; }
#else
int LibraryAnchor() { return 0; }
#endif
}  // namespace Vek::Usb::detail
