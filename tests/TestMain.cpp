// The main of every test executable: runs the child program its command line
// names (platform/ChildProcess.h), or else the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

int main(int argc, char** argv)
{
    int exitCode = 0;
    if (vek::platform::test::RunChildProgram(argc, argv, &exitCode))
        return exitCode;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
