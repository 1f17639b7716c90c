#include <gtest/gtest.h>

#include <string>

#include "HBAM/Network/RCNetAddress.h"
#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {
namespace {

// The device path of a path, or its user-entry form for a hosted one.
std::string Shown(const UniversalPath& path) {
    if (path.mType == UniversalPath::kType_QXNet) return StringWithUnistring(path.GetUserEntryFormat());
    return path.GetOSCommandLineFormat();
}

std::string Hosted(const char* host, uint16_t port, const char* name) {
    RCNetAddress address;
    if (*host) address.SetAddress(GetUnistringValue(host));
    address.SetPort(port);
    UniversalPath path;
    MakePathFromNetAddress(path, address, 0, GetUnistringValue(name));
    return Shown(path);
}

TEST(LaunchPathTest, EachURLNamesItsFileWithItsLogin) {
    const std::string documents = Platform::Files::DocumentsFolder();
    struct Case {
        const char* url;
        std::string path;  // empty: none
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"zvd7script://~/Sub/Folder/C++%20Notes.qx7?script=S", documents + "/Sub/Folder/C++ Notes.qx7", "", ""},
        {"zvd7://u:p@~/f.qx7", documents + "/f.qx7", "u", "p"},
        // Port 0 or none is 5003; no host is the any-address.
        {"zvd7://host:0/Sales.qx7", Hosted("host", 5003, "Sales.qx7"), "", ""},
        {"zvd7://host/Sales.qx7", Hosted("host", 5003, "Sales.qx7"), "", ""},
        {"zvd7:///Sales.qx7", Hosted("", 5003, "Sales.qx7"), "", ""},
        {"zvd7://host:5010/Sales.qx7", Hosted("host", 5010, "Sales.qx7"), "", ""},
        // A password alone is both account name and password; "+" stays in a login.
        {"zvd7://:se+cret@host/Sales.qx7", Hosted("host", 5003, "Sales.qx7"), "se+cret", "se+cret"},
        {"zvd7://a%20b:p%40ss@host/Sales.qx7", Hosted("host", 5003, "Sales.qx7"), "a b", "p@ss"},
        {"file:///tmp/x/Made.qx7", "/tmp/x/Made.qx7", "", ""},
        // An open file is found by its name in the session; the login is not read.
        {"zvd7://u:p@$/Made.qx7", "", "", ""},
        {"http://host/Sales.qx7", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        LaunchURL url;
        ASSERT_EQ(int(ParseLaunchURL(c.url, url)), int(LaunchURLError::kNone));
        UniversalPath path;
        EXPECT_EQ(MakeLaunchPath(url, path), !c.path.empty());
        if (!c.path.empty()) {
            EXPECT_EQ(Shown(path), c.path);
        }
        const DBAuthenticationInfo login = LaunchLogin(url);
        EXPECT_EQ(StringWithUnistring(login.GetUserName()), c.user);
        EXPECT_EQ(StringWithUnistring(login.GetPassword()), c.password);
    }
    // The any-address is the host's "*".
    LaunchURL any;
    ASSERT_EQ(int(ParseLaunchURL("zvd7:///Sales.qx7", any)), int(LaunchURLError::kNone));
    UniversalPath path;
    ASSERT_TRUE(MakeLaunchPath(any, path));
    const RCNetAddress address = MakeNetAddressFromPath(path);
    EXPECT_TRUE(address.IsDontCareAddress());
    EXPECT_EQ(address.GetPort(), 5003);
}

}  // namespace
}  // namespace Quarn
