#include "HBAM/Network/RCNetAddress.h"

#include <gtest/gtest.h>

#include "Support/Files/UniversalPath.h"

using namespace Quarn;

namespace {
constexpr unsigned short S = UniversalPath::kCharPathSeparator;

unistring U(const char* s) {
    unistring out;
    out.AppendAscii(s);
    return out;
}
}  // namespace

TEST(RCNetAddress, SetAddressSplitsHostAndPort) {
    struct Case {
        const char* text;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"*", "*", 4000},
        {"dbhost", "dbhost", 4000},
        {"dbhost:5010", "dbhost", 5010},
        {"192.168.1.20:5004", "192.168.1.20", 5004},
        {"fe80::1", "[fe80::1]", 4000},
        {"[fe80::1]", "[fe80::1]", 4000},
        {"[fe80::1]:5004", "[fe80::1]", 5004},
        {"[192.168.1.20]:5004", "[192.168.1.20]:5004", 4000},
    };
    for (const Case& c : cases) {
        RCNetAddress address;
        address.SetPort(4000);
        address.SetAddress(U(c.text));
        EXPECT_EQ(address.GetAddressString(), U(c.address)) << c.text;
        EXPECT_EQ(address.GetPort(), c.port) << c.text;
    }
    RCNetAddress fresh;
    EXPECT_TRUE(fresh.IsDontCareAddress());
    EXPECT_EQ(fresh.GetPort(), 5003);
}

TEST(RCNetAddress, HostedPathsRoundTrip) {
    UniversalPath path;
    RCNetAddress address;
    address.SetAddress(U("dbhost"));
    MakePathFromNetAddress(path, address, 17, U("Sales.qx"));
    EXPECT_EQ(path.mType, U("qxnet"));
    EXPECT_EQ(path.mPath, unistring(1, S) + U("dbhost") + unistring(1, S) + U("17") + unistring(1, S));
    EXPECT_EQ(path.mName, U("Sales.qx"));
    EXPECT_TRUE(path.IsValid());

    address.SetAddress(U("[fe80::1]:5004"));
    MakePathFromNetAddress(path, address, 0, U("f"));
    EXPECT_EQ(path.GetUserEntryFormat(), U("qxnet:/[fe80::1]:5004/f"));
    RCNetAddress back = MakeNetAddressFromPath(path);
    EXPECT_EQ(back.GetAddressString(), U("[fe80::1]"));
    EXPECT_EQ(back.GetPort(), 5004);

    path.SetUserEntryFormat(U("qxnet:/dbhost:5003/f"));
    back = MakeNetAddressFromPath(path);
    EXPECT_EQ(back.GetAddressString(), U("dbhost"));
    EXPECT_EQ(back.GetPort(), 5003);

    path.mType = U("QXNET");
    EXPECT_TRUE(MakeNetAddressFromPath(path).IsDontCareAddress());
    EXPECT_EQ(MakeNetAddressFromPath(path).GetPort(), 5003);
}
