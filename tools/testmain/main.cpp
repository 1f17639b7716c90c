// The test programs' main: GoogleTest's own, but a run in which every case that ran was
// skipped (a program without its package, server or display) ends with kSkippedExit, which
// ctest reports as skipped. Any failure, and a leak found at exit, still ends the run with a
// failing status: a suite of cases run in one process is reported as skipped only when none
// of its cases passed or failed.
#include <gtest/gtest.h>

namespace {
constexpr int kSkippedExit = 77;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return kSkippedExit;
    return status;
}
