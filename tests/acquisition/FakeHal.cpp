/*
 * Answers the acquisition context's calls into the handle API from a FakeHal object. The functions
 * in the table are plain pointers without an object argument, so they reach the fields through one
 * file-wide pointer. Scoped sets that pointer and installs the table, and its destructor undoes
 * both, so the functions may run only while a Scoped lives.
 */
#include "acquisition/FakeHal.h"

#include <cstring>

namespace vek::test {
namespace {

FakeHal* g_hal = nullptr;

uint8_t Speed(vekusb_hal_device_t*)
{
    return g_hal->speed;
}

vek::Status Endpoints(vekusb_hal_device_t*, uint8_t type, uint8_t direction, uint8_t* count, uint8_t* out,
                      uint32_t max)
{
    *count = 0;
    if (type != 1 || direction != 0x80)
        return 0;
    // With more endpoints than max the list is cut short and the call still succeeds.
    for (uint8_t ep : g_hal->endpoints)
        if (*count < max)
            out[(*count)++] = ep;
    return 0;
}

vek::Status InterfaceOf(vekusb_hal_device_t*, uint8_t, uint8_t* iface)
{
    *iface = g_hal->interfaceIndex;
    return g_hal->interfaceStatus;
}

vek::Status GetAlt(vekusb_hal_device_t*, uint8_t, uint8_t* alt)
{
    *alt = g_hal->currentAlternate;
    return 0;
}

vek::Status SetAlt(vekusb_hal_device_t*, uint8_t iface, uint8_t alt, uint32_t force)
{
    // Recorded before the status is looked at, so refused calls are listed too; currentAlternate
    // changes only on success.
    g_hal->altCalls.push_back({iface, alt, force});
    if (g_hal->setAlternateStatus == 0)
        g_hal->currentAlternate = alt;
    return g_hal->setAlternateStatus;
}

vek::Status Preferred(vekusb_hal_device_t*, uint32_t* alt, uint32_t)
{
    *alt = g_hal->preferredAlternate;
    return g_hal->preferredStatus;
}

vek::Status Fifo(vekusb_hal_device_t*, uint32_t endpoint)
{
    g_hal->fifoResets.push_back(endpoint);
    return 0;
}

vek::Status Start(vekusb_hal_device_t*, uint8_t endpoint, vekusb_hal_isoch_loop_t** loop, const DacqLoopStart& start)
{
    g_hal->starts.emplace_back(endpoint, start);
    if (g_hal->startStatus == 0)
        *loop = g_hal->LoopHandle();
    return g_hal->startStatus;
}

vek::Status Stop(vekusb_hal_isoch_loop_t** loop)
{
    // The caller's handle is cleared even when stopStatus reports an error.
    ++g_hal->stops;
    *loop = nullptr;
    return g_hal->stopStatus;
}

void Push(vekusb_hal_isoch_loop_t*, const char* text, int32_t code)
{
    g_hal->messages.emplace_back(text, static_cast<uint32_t>(code));
}

vek::Status Pop(vekusb_hal_isoch_loop_t*, char* text, int32_t size, uint32_t* code)
{
    if (g_hal->popStatus != 0)
        return g_hal->popStatus;
    if (g_hal->messages.empty())
        return 0xA0250002;
    // strncpy adds no terminator when the text fills the space, hence the next line. A size of 8
    // keeps at most seven characters; size must be at least 1.
    std::strncpy(text, g_hal->messages.front().first.c_str(), static_cast<size_t>(size) - 1);
    text[size - 1] = 0;
    *code = g_hal->messages.front().second;
    g_hal->messages.erase(g_hal->messages.begin());
    return 0;
}

// Filled by position, so the order has to follow the members of DacqHalOps.
const DacqHalOps kOps{Speed, Endpoints, InterfaceOf, GetAlt, SetAlt, Preferred, Fifo, Start, Stop, Push, Pop};

}  // namespace

FakeHal::Scoped::Scoped(FakeHal& hal)
{
    g_hal = &hal;
    VekUsb_dacq_SetHalOps(&kOps);
}

FakeHal::Scoped::~Scoped()
{
    VekUsb_dacq_SetHalOps(nullptr);
    g_hal = nullptr;
}

}  // namespace vek::test
