// Conversions made while a thread ends: a destructor that runs after the thread's cache of
// converters is gone (a file closing at exit names its path) still converts, and right.

#include "Platform/Text/CharsetConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace Quarn::Platform {
namespace {

const unsigned short kText[] = {u'd', 0x00E9, u'j', 0x00E0};  // "déjà"

std::string Latin1(const unsigned short* units, size_t count) {
    std::string out;
    return EncodeFromUTF16("ISO-8859-1", units, count, out) ? out : "<failed>";
}

struct ConvertsWhenDestroyed {
    std::string* result;
    ~ConvertsWhenDestroyed() { *result = Latin1(kText, 4); }
};

TEST(CharsetConverter, ADestructorRunAfterTheThreadsCacheStillConverts) {
    std::string atExit;
    std::thread([&atExit] {
        // Made before the cache, so destroyed after it.
        thread_local ConvertsWhenDestroyed probe{&atExit};
        (void)probe;
        EXPECT_EQ(Latin1(kText, 4), "d\xE9j\xE0");
    }).join();
    EXPECT_EQ(atExit, "d\xE9j\xE0");
}

}  // namespace
}  // namespace Quarn::Platform
