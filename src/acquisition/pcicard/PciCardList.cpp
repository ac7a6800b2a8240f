#include "acquisition/pcicard/PciCardList.h"

#include "acquisition/pcicard/PciCard.h"
#include "core/list/VekUsbList.h"

namespace vek::acquisition::pcicard {

std::vector<CVekUsbListEntry> PciCard_ListEntries()
{
    PciCardEntry cards[kMaxCards];
    const uint32_t count = PciCard_EnumerateCards(cards, kMaxCards);
    std::vector<CVekUsbListEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(CVekUsbListEntry::CreatePciCard(cards[i].devicePath, cards[i].vendorId, cards[i].productId,
                                                          cards[i].serial, cards[i].hardwareRevision));
    }
    return entries;
}

void PciCard_InstallListEnumerator()
{
    CVekUsbList::SetPciCardEnumerator(PciCard_ListEntries);
}

namespace {

// The lists hold the seam in a constant-initialised slot, so installing from
// a static initialiser is safe in any order.
[[maybe_unused]] const bool g_installed = (PciCard_InstallListEnumerator(), true);

}  // namespace

}  // namespace vek::acquisition::pcicard
