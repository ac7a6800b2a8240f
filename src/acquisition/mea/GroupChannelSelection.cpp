/*
 * Compiles the template's two instances once, matching the header's extern declarations.
 */
#include "acquisition/mea/GroupChannelSelection.h"

template class CDacqGroupChannelSelectionTemplate<int>;
template class CDacqGroupChannelSelectionTemplate<uint32_t>;
