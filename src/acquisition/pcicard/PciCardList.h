// The card layer's place in the device lists: the list entries of the cards
// present, and the installation of that enumeration into the device lists
// (families 0, 3 and 7 begin with these entries).
//
// Contract: any thread; PciCard_ListEntries() opens and closes each card's
// list file (no lock held). The enumeration is installed when the library is
// loaded; PciCard_InstallListEnumerator() installs it again (idempotent, for
// programs that link the components statically).
#pragma once

#include <vector>

#include "core/list/VekUsbListEntry.h"

namespace vek::acquisition::pcicard {

std::vector<CVekUsbListEntry> PciCard_ListEntries();
void PciCard_InstallListEnumerator();

}  // namespace vek::acquisition::pcicard
