// The addresses the open-URL and dial-phone steps hand on, checked against GLib's own
// reading of addresses.
#include <gtest/gtest.h>

#include <glib.h>

#include "Mobile/QXClient-iPhone/Classes/Session/DeviceStepAddresses.h"

namespace Quarn {
namespace {

using namespace DeviceStepAddresses;

TEST(DeviceStepAddressesTest, OpenURLAddresses) {
    struct Case {
        const char* text;
        const char* address;  // null: refused
        bool file;
    };
    const Case cases[] = {
        {"example.com/a", "http://example.com/a", false},
        {"", "http://", false},
        {"ZVD7://host/Sales.qx7", "ZVD7://host/Sales.qx7", true},
        {"zvd7script://host/Sales.qx7?script=Go", "zvd7script://host/Sales.qx7?script=Go", true},
        {"https://example.com/a%20b?q=1&r=%C3%A9#top", "https://example.com/a%20b?q=1&r=%C3%A9#top", false},
        // A space and an escape that is none: the good escapes decoded, all escaped again.
        {"http://example.com/a b%zz+=", "http://example.com/a%20b%25zz+=", false},
        {"http://example.com/%41 x", "http://example.com/A%20x", false},
        // Text beyond ASCII goes as its UTF-8 bytes.
        {"http://example.com/caf\xC3\xA9", "http://example.com/caf%C3%A9", false},
        {"mailto:someone@example.com", "mailto:someone@example.com", false},
        // A "%" at the very end.
        {"http://example.com/100%", "http://example.com/100%25", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string address;
        const bool made = OpenURLAddress(c.text, address);
        // A mismatch ends the whole test, so later rows are not tried; the trace names the row
        // that failed.
        ASSERT_EQ(made, c.address != nullptr) << address;
        if (!made) continue;
        EXPECT_EQ(address, c.address);
        // GLib parses the result independently of the table, so a malformed address fails even if
        // the expected column has the same mistake.
        EXPECT_TRUE(g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr));
        // The finished address is classified, not the text typed; the rows cover the file scheme
        // in capitals and the script scheme in lower case.
        EXPECT_EQ(IsFileAddress(address), c.file);
    }
}

// An escape counts only as "%" with two hex digits: "%2F" passes, while "%2" at the end and "%g1"
// do not.
TEST(DeviceStepAddressesTest, NeedsPercentEncoding) {
    EXPECT_FALSE(NeedsPercentEncoding("http://example.com/a%2Fb?x=1"));
    EXPECT_TRUE(NeedsPercentEncoding("http://example.com/a%2"));
    EXPECT_TRUE(NeedsPercentEncoding("http://example.com/a%g1"));
    EXPECT_TRUE(NeedsPercentEncoding("a b"));
    // The explicit length keeps the zero byte; without it the string would end at "a".
    EXPECT_TRUE(NeedsPercentEncoding(std::string("a\0b", 3)));
    EXPECT_TRUE(NeedsPercentEncoding("caf\xC3\xA9"));
}

// Characters with a meaning of their own in an address are escaped, so "#" in "12#34" becomes
// "%23" and starts no fragment.
TEST(DeviceStepAddressesTest, PhoneAddresses) {
    struct Case {
        const char* number;
        const char* address;
    };
    const Case cases[] = {
        {"", ""},
        {"+1 (555) 010-2030", "tel:+1%20(555)%20010-2030"},
        {"555.0100", "tel:555.0100"},
        {"12#34", "tel:12%2334"},
        {"1;ext=2", "tel:1%3Bext%3D2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string address = PhoneAddress(c.number);
        EXPECT_EQ(address, c.address);
        // An empty number gives an empty address without "tel:", which GLib would reject for lack
        // of a scheme.
        if (!address.empty()) {
            EXPECT_TRUE(g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr));
        }
    }
}

}  // namespace
}  // namespace Quarn
