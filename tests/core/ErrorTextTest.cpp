// Status texts: every row of both tables, the fall-backs, and the exceptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ErrorText.h"
#include "core/Status.h"
#include "core/Trace.h"
#include "core/UsbException.h"
#include "platform/DebugOutput.h"

namespace {

// Pairs a status code with the text expected for it. The texts are compared as strings, character
// by character, so blanks and punctuation count too.
struct TextCase {
    uint32_t code;
    const char* text;
};

// Written out by hand from the string table, independent of the library's own table.
const TextCase kTableRows[] = {
    {0xA0100002, "Device with this Serial Number not found"},
    {0xA0100008, "Inpipe not open"},
    {0xA0100009, "zunusb.sys is too old"},
    {0xA010000A, "PacketSize is Zero, restart device!"},
    {0xA010000B, "Device is already connected"},
    {0xA010000C, "Connection Speed unknown!"},
    {0xA010000D, "Parameter out of Range"},
    {0xA010000E, "Parameter Combination on Device is invalid"},
    {0xA010000F, "Cannot resolve Enumeration"},
    {0xA0100010, "Bitnumber offset out of range"},
    {0xA0100011, "Unimplemented function"},
    {0xA0100012, "Recursive Association"},
    {0xA0100030, "The dl handle is invalid"},
    {0xA0100031, "No channels in array"},
    {0xA0100032, "Invalid LabView array handle"},
    {0xA0110000, "Unknown command"},
    {0xA0110001, "Command timed out"},
    {0xA0110002, "Pressure too low"},
    {0xA0110003, "Movement range exceeded"},
    {0xA0110004, "VekBus timeout"},
    {0xA0111001, "Dll timeout in movement"},
    {0xA0110005, "VekBus: Another master is working"},
    {0xA0110006, "Invalid Find Reference method"},
    {0xA0110007, "No speed or acceleration is set"},
    {0xA0110008, "No end switch reached"},
    {0xA0110009, "Cannot move out of end switch position"},
    {0xA011000A, "Command already in progress"},
    {0xA011000B, "No reference position exists"},
    {0xA011000C, "Pressure too high on valve close"},
    {0xA011000D, "Phase=0 adjustment corrupted"},
    {0xA011000E, "Peristaltic pump timeout"},
    {0xA011000F, "Gilson command timeout"},
    {0xA0110010, "Gilson wrong slave answered"},
    {0xA0110011, "Gilson buffered command pending"},
    {0xA0110012, "Parameter not allowed"},
    {0xA0110013, "State Change not possible"},
    {0xA0110014, "Command not possible"},
    {0xA0110015, "DACQ not ready"},
    {0xA0110016, "No more data"},
    {0xA0111002, "Poll loop canceled"},
    {0xA0111003, "Poll loop canceled and movement stopped"},
    {0xA0112002, "Table loop canceled"},
    {0xA0112003, "Table loop canceled and table stopped"},
    {0xA011003F, "VekBus: Unknown command"},
    {0xA0112001, "Dll timeout in table"},
    {0xA01100FE, "Unexpected I2C NAK received"},
    {0xA01100FF, "Unknown command"},
    {0xA0220001, "Unknown command"},
    {0xA0220030, "Command not allowed while headstage sleeps"},
    {0xA0220031, "Timout when calling the headstage"},
    {0xA0220032, "Internal Bus Timeout"},
    {0xA0220033, "Internal Command Timeout"},
    {0xA0220034, "Sampling already started"},
    {0xA0220035, "Command not allowed when Sampling"},
    {0xA0220036, "Scanning for headstages is pending"},
    {0xA0220099, "Internaly used: Answer is pending"},
    {0xA0230001, "Null stimulation for boost switch timing is missing"},
    {0xA0230002, "Loop stack overflow"},
    {0xA0230003, "Loop stack underrun"},
    {0xA0230004, "Loop count exceeded"},
    {0xA0230005, "Stimulation destination type not available"},
    {0xA0230006, "PVG memory exceeded"},
    {0xA0230007, "Invalid PVG data"},
    {0xA0230008, "Device has zero or no OutputRate command"},
    {0xA0230009, "Device has no resolution"},
    {0xA023000A, "Loop length must not be zero"},
    {0xA0240001, "RF command timeout"},
    {0xA0240002, "RF wrong send packet counter"},
    {0xA0240003, "RF not connected"},
    {0xA0240004, "RF unkown register"},
    {0xA0240005, "RF wrong receive packet counter"},
    {0xA0250001, "Function call not allowed"},
    {0xA0250002, "No more items"},
    // driver level
    {0xE0100001, "Checksum failure"},
    {0xE0100002, "Bit stuffing detected"},
    {0xE0100003, "Data toggle mismatch"},
    {0xE0100004, "HCD return STALL PID"},
    {0xE0100005, "Device not responding"},
    {0xE0100006, "PID Check failure"},
    {0xE0100007, "Unexpected PID"},
    {0xE0100008, "Data overrun"},
    {0xE0100009, "Data underrun"},
    {0xE010000C, "Buffer overrun"},
    {0xE010000D, "Buffer underrun"},
    {0xE010000F, "Device not accessed"},
    {0xE0100010, "Fifo error"},
    {0xE0100030, "Endpoint halted"},
    {0xE0100100, "Not enought memory"},
    {0xE0100200, "Invalid URB function"},
    {0xE0100300, "Invalid  parameter"},
    {0xE0100400, "Device is busy"},
    {0xE0100500, "Request failed"},
    {0xE0100600, "Invalid pipe handle"},
    {0xE0100700, "No USB bandwidth available, try different port"},
    {0xE0100800, "Iternal host controller error"},
    {0xE0100900, "Transfer data size failed"},
    {0xE0100A00, "Bad SOF Packet"},
    {0xE0100B00, "Isochronus transfer failed"},
    {0xE0100C00, "Frame control failed"},
    {0xE0100D00, "Frame control not owned"},
    {0xE0110000, "Transfer is canceled"},
    {0xE0120000, "Transfer canceling in progress"},
    {0xE01F0002, "No such device"},
    {0xE01F0003, "Device not found"},
    {0xE0100013, "Device Handle Invalid"},
    {0xE0100012, "Device or Pipe Handle Invalid"},
    {0xE01F0005, "Operation not supported"},
    {0xE01F0006, "I/O operation pending"},
    {0xE01F0007, "Request timeout"},
    {0xE0110001, "Device already configured"},
    {0xE0110002, "Device isn't configured"},
    {0xE01F0008, "Device has been removed"},
    {0xE01F0009, "Pipe not linked"},
    {0xE01F000A, "Device has pipe connections"},
    {0xE01F0010, "Device is locked"},
    {0xE01F0020, "Vendor Request Mutex Timeout"},
    {0xE01F0021, "Vendor Request Mutex Creation Failed"},
    {0xE01F0022, "LastUsbError Implementation Mismatch"},
    {0xE01F0023, "Parameter already set"},
    {0xE0100011, "Device has been removed"},};

// Fetches a text through the buffer interface and hands it back as a string, which ends at the
// first zero byte. 256 bytes hold each text of the table uncut.
std::string TextOf(uint32_t code)
{
    char buffer[256];
    // The filling leaves no zero byte in the buffer, so the terminator that ends the returned
    // string has to come from the call and not from leftover stack contents.
    std::memset(buffer, 'x', sizeof buffer);
    VekUsb_GetErrorText(code, buffer, sizeof buffer);
    return buffer;
}

TEST(ErrorText, EveryTableRowHasItsExactText)
{
    // 73 rows with codes from 0xA0100000 up and 47 driver-level rows with codes from 0xE0100000
    // up. A row added to or dropped from the table above needs the matching half of this sum
    // changed as well.
    EXPECT_EQ(std::size(kTableRows), 73u + 47u);
    for (const TextCase& c : kTableRows) {
        // All rows share the same two checks, so the trace adds the code in hex to a failure
        // message. The checks are EXPECT and not ASSERT, so one wrong row doesn't hide the rows
        // after it.
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(TextOf(c.code), c.text);
        // The same text must come out of the core function, not just out of the buffer interface
        // that TextOf uses.
        EXPECT_EQ(vek::core::GetErrorText(c.code), c.text);
    }
}

TEST(ErrorText, FallBacks)
{
    // Codes without a row end in one of two ways. A system number with a known message gives that
    // message, expected here in English; the others give the number itself as 0x and upper-case
    // hex digits. The digits aren't padded to eight: 0x1234 stays "0x1234".
    const TextCase cases[] = {
        {0xA0100001, "0xA0100001"},  // library code without a row
        {0xA0000000, "0xA0000000"},
        {0xE0100014, "0xE0100014"},  // driver-level code without a row
        {0x80070005, "0x80070005"},  // neither library, driver nor system
        {0, "The operation completed successfully."},
        {31, "A device attached to the system is not functioning."},
        {997, "Overlapped I/O operation is in progress."},
        {0x1234, "0x1234"},  // a system number without a text
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(TextOf(c.code), c.text);
    }
}

TEST(ErrorText, SystemTextHasNoTrailingLineBreak)
{
    const std::string t = USBGetErrorText(0);
    // This has to be an ASSERT, as it leaves the test when the text is empty: back() on an empty
    // string is undefined.
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t.back(), '\n');
    EXPECT_NE(t.back(), '\r');
}

TEST(ErrorText, SmallBuffersAreCutAndTerminated)
{
    // Eight bytes leave room for seven characters and the terminator. "Device with this..." is cut
    // to "Device " with its blank, and "0xA0100001" to "0xA0100". A cut text is still a valid
    // string, and the cut isn't marked in it.
    char buffer[8];
    VekUsb_GetErrorText(0xA0100002, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Device ");
    VekUsb_GetErrorText(0xE0100300, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Invalid");
    VekUsb_GetErrorText(0xA0100001, buffer, sizeof buffer);  // the number cut too
    EXPECT_STREQ(buffer, "0xA0100");
    // With a size of one there is only room for the terminator. The 'x' put in beforehand shows
    // that the zero was really written.
    char one[1] = {'x'};
    VekUsb_GetErrorText(0xA0100002, one, 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(ErrorText, SizeZeroAndNullBufferWriteNothing)
{
    // The array holds four letters and no terminator, so it is compared with memcmp; a string
    // comparison would read past its end.
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // Size zero leaves no room even for the terminator, so the call may not write the zero byte
    // that it adds in all other sizes tested.
    VekUsb_GetErrorText(0xA0100002, buffer, 0);
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
    // The size of 100 claims room that doesn't exist, so the pointer has to be tested by itself
    // and not just the size.
    VekUsb_GetErrorText(0xA0100002, nullptr, 100);  // must not crash
    // The hal entry point has to keep the same rule for size zero as the general one.
    VekUsb_hal_GetErrorText(0xE0100300, buffer, 0);
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
}

TEST(ErrorText, HalAndProviderNamesGiveTheSameText)
{
    char a[64], b[64];
    VekUsb_hal_GetErrorText(0xE01F0005, a, sizeof a);
    VekUsb_provider_GetErrorText(0xE01F0005, b, sizeof b);
    // Both results are held against the literal and not against each other, so two equally wrong
    // texts would be noticed.
    EXPECT_STREQ(a, "Operation not supported");
    EXPECT_STREQ(b, "Operation not supported");
}

TEST(UsbException, CarriesStatusAndText)
{
    // Given a status alone, the exception takes its message from the text table.
    const CUsbException e(0xA010000B);
    EXPECT_EQ(e.GetStatus(), 0xA010000Bu);
    EXPECT_EQ(e.GetExceptionMessage(), "Device is already connected");
    // A text of the caller's own replaces the one in the table, which for this code would be "HCD
    // return STALL PID". The status is kept beside it.
    const CUsbException own(0xE0100004, "my text");
    EXPECT_EQ(own.GetExceptionMessage(), "my text");
    // Exceptions may be copied while they are thrown and caught, so a copy must carry both the
    // status and the caller's own text.
    const CUsbException copy = own;
    EXPECT_EQ(copy.GetStatus(), 0xE0100004u);
    EXPECT_EQ(copy.GetExceptionMessage(), "my text");
}

TEST(UsbExceptionHandlingBase, RecordsAndThrowsOnlyWhenEnabled)
{
    // A new object starts with exceptions enabled and status 0; the steps below build on each
    // other from that state.
    CUsbExceptionHandlingBase base;
    EXPECT_TRUE(base.IsExceptionsEnabled());
    EXPECT_EQ(base.GetStatusOfLastCommand(), 0u);

    try {
        base.SetStatusAndThrow(vek::Status_Stall);
        // Reached when nothing was thrown. FAIL also leaves the test, so the checks below don't
        // run on a wrong state.
        FAIL() << "expected a throw";
    } catch (const CUsbException& e) {
        EXPECT_EQ(e.GetStatus(), vek::Status_Stall);
        EXPECT_EQ(e.GetExceptionMessage(), "HCD return STALL PID");
    }
    // The status is recorded even though the call ended in a throw, so a caller that caught the
    // exception can still query it afterwards.
    EXPECT_EQ(base.GetStatusOfLastCommand(), vek::Status_Stall);

    // Zero means success: it doesn't throw although exceptions are enabled, and it replaces the
    // stall status recorded before.
    EXPECT_NO_THROW(base.SetStatusAndThrow(0));
    EXPECT_EQ(base.GetStatusOfLastCommand(), 0u);

    // With exceptions off an error is only recorded. Callers in this mode have to ask for the
    // status after each command, as the next one overwrites it.
    base.EnableExceptions(false);
    EXPECT_NO_THROW(base.SetStatusAndThrow(vek::Status_ParameterOutOfRange));
    EXPECT_EQ(base.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);

    base.SetStatusOfLastCommand(7);
    EXPECT_EQ(base.GetStatusOfLastCommand(), 7u);
}

TEST(Trace, FormatsAndCutsTo511Characters)
{
    std::vector<std::string> seen;
    // The capture gets a string_view, and emplace_back turns it into a string of its own, so the
    // texts in the list don't depend on the tracer's buffer.
    vek::platform::SetDebugCapture([&](std::string_view t) { seen.emplace_back(t); });
    VekUsb_Trace("pipe %d: %s", 3, "open");
    // 600 characters passed through %s give a result longer than the limit: the first 511 are
    // expected and the other 89 are dropped.
    const std::string longText(600, 'a');
    VekUsb_Trace("%s", longText.c_str());
    // An empty function ends the capture. It has to go before the test returns, because the lambda
    // refers to the local list, and a later trace would write into a destroyed object.
    vek::platform::SetDebugCapture({});
    VekUsb_Trace("not captured");
    // Two and not three entries: the trace after the capture ended didn't arrive. As an ASSERT it
    // also guards the two index accesses below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "pipe 3: open");
    EXPECT_EQ(seen[1], std::string(511, 'a'));
}

}  // namespace
