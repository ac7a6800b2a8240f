/*
 * Turns a system error number into its message by scanning a constant table from the top and
 * copying the text of the first row that matches. The texts are written out here and not asked of
 * the platform, so the result does not depend on the host or its locale. Nothing in the table
 * changes at run time, so threads can search it together without a lock.
 */
#include "platform/SystemErrorText.h"

#include <array>
#include <utility>

namespace vek::platform {
namespace {

// The text points at a string literal, which lives as long as the program, so a row owns nothing
// and the table can be built at compile time.
struct Row {
    uint32_t code;
    const char* text;
};

// In the system's own wording, each with its trailing line break.
constexpr std::array kRows{
    Row{0, "The operation completed successfully.\r\n"},
    Row{1, "Incorrect function.\r\n"},
    Row{2, "The system cannot find the file specified.\r\n"},
    Row{3, "The system cannot find the path specified.\r\n"},
    Row{5, "Access is denied.\r\n"},
    Row{6, "The handle is invalid.\r\n"},
    Row{8, "Not enough memory resources are available to process this command.\r\n"},
    Row{31, "A device attached to the system is not functioning.\r\n"},
    Row{50, "The request is not supported.\r\n"},
    Row{87, "The parameter is incorrect.\r\n"},
    Row{109, "The pipe has been ended.\r\n"},
    Row{121, "The semaphore timeout period has expired.\r\n"},
    Row{122, "The data area passed to a system call is too small.\r\n"},
    Row{123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    Row{183, "Cannot create a file when that file already exists.\r\n"},
    Row{206, "The filename or extension is too long.\r\n"},
    Row{258, "The wait operation timed out.\r\n"},
    Row{259, "No more data is available.\r\n"},
    Row{288, "Attempt to release mutex not owned by caller.\r\n"},
    Row{995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    Row{996, "Overlapped I/O event is not in a signaled state.\r\n"},
    Row{997, "Overlapped I/O operation is in progress.\r\n"},
    Row{1167, "The device is not connected.\r\n"},
    Row{1400, "Invalid window handle.\r\n"},
    Row{1410, "Class already exists.\r\n"},
    Row{1411, "Class does not exist.\r\n"},
    Row{1444, "Invalid thread identifier.\r\n"},
    Row{1450, "Insufficient system resources exist to complete the requested service.\r\n"},
    Row{1816, "Not enough quota is available to process this command.\r\n"},
};

}  // namespace

// Zero is a known number like the others: success yields a text, not nullopt. For example, 5 gives
// "Access is denied." with its line break, while 4 has no row and gives nullopt.
std::optional<std::string> SystemErrorText(uint32_t code)
{
    // The numbers in the table are distinct, so the order of the rows does not affect the result.
    for (const Row& r : kRows)
        if (r.code == code)
            return std::string(r.text);
    return std::nullopt;
}

}  // namespace vek::platform
