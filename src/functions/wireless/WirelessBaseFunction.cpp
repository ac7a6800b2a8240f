/*
 * Formats a wireless serial as four characters, folding the thousands of serials above 9999 into
 * one leading character, so 12345 becomes "C345".
 */
#include "functions/wireless/WirelessBaseFunction.h"

#include <cstdio>

std::string CWirelessBaseFunction::CreateWirelessHeadstageSerialNumberString(uint16_t serial)
{
    char text[8];
    if (serial > 9999)
        std::snprintf(text, sizeof text, "%c%03u", static_cast<char>(serial / 1000 + 55), unsigned(serial % 1000));
    else
        std::snprintf(text, sizeof text, "%04u", unsigned(serial));
    return text;
}
