/*
 * Carries byte buffers and text between callers and two native objects, a serial port and a bridge
 * to a liquid handler. The public methods that talk to a device run their native call through
 * CallNative, mostly by way of the two macros, on the object that Port() or Bridge() casts from
 * Native(). The serial port's text methods convert characters and lean on its byte methods, so
 * length checks and trimming to the received count happen there once.
 */
#include "api/robotics/SerialBridgeNet.h"

#include <algorithm>
#include <cstring>

#include "robotics/UnitRequest.h"

namespace Vek::Usb {

namespace {

constexpr int32_t kDefaultReceive = 128;
constexpr uint32_t kLastAnswerBytes = 32;

char Ascii(uint8_t byte) { return byte <= 0x7F ? static_cast<char>(byte) : '?'; }

std::string Decode(const std::vector<uint8_t>& bytes)
{
    std::string text(bytes.size(), '\0');
    std::transform(bytes.begin(), bytes.end(), text.begin(), Ascii);
    return text;
}

// Sizes beyond 32 bits stay beyond what a transfer carries.
uint32_t Length(size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

}  // namespace

#define VEK_PORT(expression) CallNative([&]() -> decltype(auto) { return Port().expression; })
#define VEK_BRIDGE(expression) CallNative([&]() -> decltype(auto) { return Bridge().expression; })

// ---- CSerialPortNet ----

CSerialPortNet::CSerialPortNet() : CVekUsbNet(CVekUsbPointerContainer{new CSerialPort}) {}

CSerialPortNet::~CSerialPortNet() = default;

// The unchecked downcast relies on the constructor having handed a CSerialPort to the base.
CSerialPort& CSerialPortNet::Port() const { return static_cast<CSerialPort&>(Native()); }

void CSerialPortNet::Send(const std::vector<uint8_t>& buffer) { VEK_PORT(Send(buffer.data(), Length(buffer.size()))); }

void CSerialPortNet::Send(const std::string& command)
{
    std::vector<uint8_t> bytes(command.size());
    std::transform(command.begin(), command.end(), bytes.begin(),
                   [](char c) { return static_cast<uint8_t>(Ascii(static_cast<uint8_t>(c))); });
    Send(bytes);
}

std::vector<uint8_t> CSerialPortNet::Receive(int32_t length)
{
    if (length <= 0)
        return {};
    uint32_t transferred = 0;
    // The call with a null buffer lets the native side record the refusal, so the caller gets the
    // usual status or exception without a large allocation.
    if (static_cast<uint64_t>(length) > vek::robotics::kMaxTransfer) {
        // Refused before any buffer is made (0xE0100300).
        VEK_PORT(Receive(nullptr, static_cast<uint32_t>(length), &transferred));
        return {};
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    VEK_PORT(Receive(buffer.data(), static_cast<uint32_t>(length), &transferred));
    // The minimum keeps resize from ever growing the buffer: 128 asked and 5 arrived leaves 5
    // bytes, and a count still at 0 leaves none.
    buffer.resize(std::min<size_t>(transferred, buffer.size()));
    return buffer;
}

std::vector<uint8_t> CSerialPortNet::Receive() { return Receive(kDefaultReceive); }

std::string CSerialPortNet::ReceiveString(int32_t length) { return Decode(Receive(length)); }

std::string CSerialPortNet::ReceiveString()
{
    std::vector<uint8_t> bytes = Receive(kDefaultReceive);
    // Only zeros at the end go: 41 00 42 00 00 becomes 41 00 42. ReceiveString(length) keeps them
    // all.
    while (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return Decode(bytes);
}

int32_t CSerialPortNet::GetBytesAvailable() { return VEK_PORT(GetBytesAvailable()); }

// ---- CGilsonDeviceNet ----

CGilsonDeviceNet::CGilsonDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CGilsonDevice}) {}

CGilsonDeviceNet::~CGilsonDeviceNet() = default;

CGilsonDevice& CGilsonDeviceNet::Bridge() const { return static_cast<CGilsonDevice&>(Native()); }

void CGilsonDeviceNet::ConnectSlave(uint8_t ID) { VEK_BRIDGE(ConnectSlave(ID)); }

void CGilsonDeviceNet::SendImmediate(char command) { VEK_BRIDGE(SendImmediate(static_cast<uint8_t>(command))); }

void CGilsonDeviceNet::SendBuffered(const std::string& command)
{
    // Unlike CSerialPortNet::Send, the text goes out without replacing bytes above 0x7F.
    VEK_BRIDGE(SendBuffered(Length(command.size()), command.data()));
}

std::string CGilsonDeviceNet::GetLastAnswer()
{
    uint8_t buffer[kLastAnswerBytes] = {};
    uint32_t transferred = 0;
    VEK_BRIDGE(GetLastAnswer(kLastAnswerBytes, buffer, &transferred));
    const uint32_t n = std::min(transferred, kLastAnswerBytes);
    // The search covers just the n received bytes; without a zero among them the whole n, up to
    // 32, is the answer.
    const auto* zero = static_cast<const uint8_t*>(std::memchr(buffer, 0, n));
    return std::string(reinterpret_cast<const char*>(buffer), zero ? static_cast<size_t>(zero - buffer) : n);
}

std::string CGilsonDeviceNet::SendImmediateGetResponse(char command)
{
    // If the send throws, no answer is read; if it fails silently, the read still follows.
    SendImmediate(command);
    return GetLastAnswer();
}

#undef VEK_PORT
#undef VEK_BRIDGE

}  // namespace Vek::Usb
