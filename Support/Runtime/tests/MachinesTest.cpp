#include "Support/Runtime/Machines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace Quarn {
namespace {

TEST(Machine, ProcessorCountMatchesTheStandardLibrary) {
    unsigned reference = std::thread::hardware_concurrency();
    if (reference == 0) GTEST_SKIP() << "the standard library cannot tell";
    EXPECT_EQ(Machine::GetProcessorCountInternal(), int32_t(reference));
    EXPECT_EQ(Machine::sCPU, int32_t(reference));
}

TEST(Machine, PhysicalMemoryMatchesProcMeminfoInMegabytes) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> kilobytes;
            break;
        }
        meminfo.ignore(256, '\n');
    }
    if (kilobytes == 0) GTEST_SKIP() << "no /proc/meminfo";
    EXPECT_EQ(Machine::GetPhysicalMemorySize(), uint32_t(kilobytes >> 10));
}

}  // namespace
}  // namespace Quarn
