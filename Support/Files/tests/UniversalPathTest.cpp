/*
 * Pins down how UniversalPath behaves as a value and as a converter to and from user-entry text,
 * POSIX paths and device specs. Small builders turn readable literals into the portable form,
 * where separators and parent steps are units of their own, distinct from "/" and "..". Tables of
 * cases run through one loop per test, and conversions are checked both against pinned text and by
 * reading that text back. Several failing conversions are also checked for what they leave in
 * their output, since callers can rely on it being unchanged.
 */
#include "Support/Files/UniversalPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "Platform/Files/FileSystem.h"

using namespace Quarn;

namespace {
constexpr unsigned short S = UniversalPath::kCharPathSeparator;
constexpr unsigned short P = UniversalPath::kCharParentDirectory;

// Builds a directory part from a readable form: "/" is the separator, "^" a parent step.
unistring Dir(const char* text) {
    // Every "/" becomes a separator, so an element that holds a real slash can't be built here;
    // such tests append it with U(). The cast keeps bytes above 0x7F from being sign-extended into
    // units such as 0xFFE9.
    unistring out;
    for (const char* c = text; *c; ++c) out.push_back(*c == '/' ? S : *c == '^' ? P : static_cast<unsigned char>(*c));
    return out;
}

// Only the directory part goes through Dir(). A "/" or "^" in the name stays an ordinary
// character, which the escaping tests depend on.
UniversalPath MakePath(const char* type, const char* dir, const char* name) {
    UniversalPath p;
    p.mType = unistring(std::wstring(type, type + strlen(type)).c_str());
    p.mPath = Dir(dir);
    p.mName.AppendAscii(name);
    return p;
}

unistring U(const char* s) {
    unistring out;
    out.AppendAscii(s);
    return out;
}

std::string Utf8(const unistring& s) {
    std::string out;
    s.ConvertToStdString(out, 1);
    return out;
}
}  // namespace

// A leading separator counts as closing an empty first element, and the trailing one opens no new
// element: "/var/mobile/Documents/" is "", "var", "mobile", "Documents", so 4.
TEST(UniversalPath, ElementsCountReadAndReplace) {
    UniversalPath p = MakePath("file", "/var/mobile/Documents/", "Sales.pdf");
    EXPECT_EQ(p.CountPathElements(), 4u);
    EXPECT_TRUE(p.GetPathElement(0).empty());
    EXPECT_EQ(p.GetPathElement(2), U("mobile"));
    // One past the end reads as empty, just like the real element 0 above; only the count tells
    // the two apart.
    EXPECT_TRUE(p.GetPathElement(4).empty());
    p.SetPathElement(2, U("root"));
    EXPECT_EQ(p.mPath, Dir("/var/root/Documents/"));
    // Replacing an element that doesn't exist changes nothing and doesn't extend the path.
    p.SetPathElement(9, U("x"));
    EXPECT_EQ(p.mPath, Dir("/var/root/Documents/"));
    UniversalPath r = MakePath("file", "^/Shared/", "");
    EXPECT_EQ(r.GetPathElement(0), unistring(1, P));
    EXPECT_TRUE(r.IsRelative());
    EXPECT_TRUE(p.IsAbsolute());
}

// A non-empty name is all that goes; otherwise the last directory element goes with its separator.
// The root "/" stays, while a relative path can shrink to nothing. A parent step is removed like
// other elements: "^/" becomes empty and gains no second step.
TEST(UniversalPath, SetToParentTable) {
    struct Case {
        const char* dir;
        const char* name;
        const char* dirAfter;
    } cases[] = {
        {"/a/b/", "x", "/a/b/"},  // only the name goes
        {"/a/b/", "", "/a/"},
        {"/a/", "", "/"},
        {"/", "", "/"},
        {"ab/", "", ""},
        {"a/", "", ""},  // two units: the general rule applies too
        {"^/", "", ""},
        {"//", "", "/"},
        {"a", "", ""},
        {"", "", ""},
        {"^/x/", "", "^/"},
    };
    for (const Case& c : cases) {
        UniversalPath p = MakePath("file", c.dir, c.name);
        p.SetToParent();
        EXPECT_EQ(p.mPath, Dir(c.dirAfter)) << c.dir << " " << c.name;
        EXPECT_TRUE(p.mName.empty());
    }
}

// The extension runs from the last dot and may be 13 units long with that dot. In
// "abc.defghijklmnopqrst" the dot and 17 letters make 18, so there is none and the basename is the
// whole name. A lone trailing dot does count: "abc." has the extension ".".
TEST(UniversalPath, ExtensionsLookAtTheLastThirteenUnits) {
    struct Case {
        const char* name;
        const char* extension;
        const char* base;
    } cases[] = {
        {"Report.tar.gz", ".gz", "Report.tar"},
        {"abc.defghijklmnopqrst", "", "abc.defghijklmnopqrst"},
        {"abc.", ".", "abc"},
        {".profile", ".profile", ""},
        {"Report", "", "Report"},
        {"x.abcdefghijkl", ".abcdefghijkl", "x"},   // 13 units with the dot
        {"x.abcdefghijklm", "", "x.abcdefghijklm"},  // 14: too long
    };
    for (const Case& c : cases) {
        UniversalPath p = MakePath("file", "", c.name);
        EXPECT_EQ(p.GetExtension(), U(c.extension)) << c.name;
        EXPECT_EQ(p.GetBasename(), U(c.base)) << c.name;
        EXPECT_EQ(p.HasExtension(), *c.extension != 0) << c.name;
    }
}

// Extensions are passed with their dot. Setting one replaces the old one instead of stacking, so
// "Report.txt" becomes "Report.pdf", and setting an empty one strips it.
TEST(UniversalPath, SetAndRemoveExtension) {
    UniversalPath p = MakePath("file", "", "Report");
    p.SetExtension(U(".pdf"));
    EXPECT_EQ(p.mName, U("Report.pdf"));
    p.mName = U("Report.txt");
    p.SetExtension(U(".pdf"));
    EXPECT_EQ(p.mName, U("Report.pdf"));
    p.mName = U("Report.txt");
    p.SetExtension(unistring());
    EXPECT_EQ(p.mName, U("Report"));
    p.mName = U("Sales.PDF");
    // The match ignores case, so ".pdf" removes ".PDF".
    p.RemoveExtensionIfMatch(U(".pdf"));
    EXPECT_EQ(p.mName, U("Sales"));
    p.RemoveExtensionIfMatch(unistring());
    EXPECT_EQ(p.mName, U("Sales"));
}

TEST(UniversalPath, AppendToNameInsertsBeforeTheExtension) {
    UniversalPath p = MakePath("file", "/tmp/", "Sales.pdf");
    EXPECT_EQ(p.AppendToName(U(" 2")), 0);
    EXPECT_EQ(p.mName, U("Sales 2.pdf"));
    p.mName = U("Sales");
    EXPECT_EQ(p.AppendToName(U(" 2")), 0);
    EXPECT_EQ(p.mName, U("Sales 2"));
    UniversalPath net = MakePath("qxnet", "/tmp/", "Sales.pdf");
    // The result reports on the path's type, with the same 20300 that MakePlatformSpec() gives for
    // a type that has no device path.
    EXPECT_EQ(net.AppendToName(U(" 2")), 20300);
    EXPECT_EQ(net.mName, U("Sales 2.pdf"));  // the name changes whatever the result
}

// A non-empty directory part must end in a separator, and directory and name can't both be empty.
// The type "qxnet" also needs a leading separator and a host element; of the numeric hosts here,
// three groups fail and four pass, with or without a port. The type is matched by case, so "QXNET"
// escapes the host rule.
TEST(UniversalPath, ValidityTable) {
    struct Case {
        const char* type;
        const char* dir;
        const char* name;
        bool valid;
    } cases[] = {
        {"qxnet", "/192.168.1/", "f", false},
        {"qxnet", "/192.168.1.20/", "f", true},
        {"qxnet", "/dbhost/", "f", true},
        {"qxnet", "/192.168.1.20:5004/", "f", true},
        {"qxnet", "/192.168.1.20/17/", "f", true},
        {"qxnet", "/", "f", false},
        {"qxnet", "dbhost/", "f", false},
        {"qxnet", "//", "f", false},  // empty host
        {"QXNET", "/", "f", true},    // not a hosted path
        {"file", "/a", "f", false},
        {"file", "", "", false},
        {"file", "/a/", "", true},
        {"file", "", "x", true},
    };
    for (const Case& c : cases) {
        UniversalPath p = MakePath(c.type, c.dir, c.name);
        EXPECT_EQ(p.IsValid(), c.valid) << c.type << " " << c.dir << " " << c.name;
    }
    UniversalPath bad = MakePath("file", "/a/", "x");
    // A name may not hold the structure units. Overwriting the last unit below swaps the separator
    // for a parent step, so each is tested alone.
    bad.mName.push_back(S);
    EXPECT_FALSE(bad.IsValid());
    bad.mName.back() = P;
    EXPECT_FALSE(bad.IsValid());
}

// Directory and name compare without case, and "filemac" equals "file". The type itself keeps its
// case, so "File" and "file" differ.
TEST(UniversalPath, EqualityMapsPlatformTagsAndIgnoresCase) {
    EXPECT_TRUE(MakePath("filemac", "/Var/A/", "Sales.PDF") == MakePath("file", "/var/a/", "sales.pdf"));
    EXPECT_TRUE(MakePath("moviemac", "/a/", "m") == MakePath("movie", "/a/", "m"));
    EXPECT_FALSE(MakePath("image", "/a/", "x") == MakePath("file", "/a/", "x"));
    EXPECT_FALSE(MakePath("File", "/a/", "x") == MakePath("file", "/a/", "x"));
}

// With ".pdf" set aside, "Sales.PDF" leaves "Sales", which matches "sales" without case. With
// ".txt" nothing is removed and the names differ.
TEST(UniversalPath, SameFileSetsTheExtensionAsideAndIgnoresTypes) {
    UniversalPath a = MakePath("file", "/Docs/", "Sales.PDF");
    UniversalPath b = MakePath("qxnet", "/docs/", "sales");
    EXPECT_TRUE(a.SameFile(b, U(".pdf")));
    EXPECT_FALSE(a.SameFile(b, U(".txt")));
}

TEST(UniversalPath, UserEntryRoundTripKeepsEscapedSlashAndPercent) {
    UniversalPath p = MakePath("file", "/var/mobile/Documents/", "Sales.pdf");
    EXPECT_EQ(Utf8(p.GetUserEntryFormat()), "file:/var/mobile/Documents/Sales.pdf");
    UniversalPath r = MakePath("file", "^/Shared/", "Sales.pdf");
    EXPECT_EQ(Utf8(r.GetUserEntryFormat()), "file:../Shared/Sales.pdf");

    UniversalPath odd = MakePath("file", "/a%b/", "Q3/Q4 100%.pdf");
    odd.mPath += U("c/d") + unistring(1, S);  // one element holding a slash
    // Separators are written as a bare "/", a slash inside an element as "%2F" and a percent sign
    // as "%25". That difference lets the reader rebuild the same elements.
    unistring text = odd.GetUserEntryFormat();
    EXPECT_EQ(Utf8(text), "file:/a%25b/c%2Fd/Q3%2FQ4 100%25.pdf");
    UniversalPath back;
    EXPECT_TRUE(back.SetUserEntryFormat(text));
    EXPECT_EQ(back.mType, U("file"));
    EXPECT_EQ(back.mPath, odd.mPath);
    EXPECT_EQ(back.CountPathElements(), 3u);  // the escaped slash stays inside its element
    EXPECT_EQ(back.mName, U("Q3/Q4 100%.pdf"));

    for (UniversalPath* each : {&p, &r}) {
        UniversalPath again;
        EXPECT_TRUE(again.SetUserEntryFormat(each->GetUserEntryFormat()));
        EXPECT_EQ(again.mType, each->mType);
        EXPECT_EQ(again.mPath, each->mPath);
        EXPECT_EQ(again.mName, each->mName);
    }
}

namespace {
// Reading returns whether the resulting path is valid, not whether the text could be parsed. The
// fields are therefore compared even for an invalid path such as the one written "file:".
void ExpectUserEntryRoundTrip(const UniversalPath& p) {
    unistring text = p.GetUserEntryFormat();
    UniversalPath back;
    EXPECT_EQ(back.SetUserEntryFormat(text), p.IsValid()) << Utf8(text);
    EXPECT_EQ(back.mType, p.mType) << Utf8(text);
    EXPECT_EQ(back.mPath, p.mPath) << Utf8(text);
    EXPECT_EQ(back.mName, p.mName) << Utf8(text);
}
}  // namespace

// Every path with a directory part that ends in a separator reads back from its
// user-entry text as the same path.
TEST(UniversalPath, UserEntryFormReadsBackAsTheSamePath) {
    // The reader takes two full stops at the end of an element as a parent-step unit. A literal
    // "a.." is therefore written "a.%2E", while "a" plus the unit is written "a..". A null text
    // leaves the written form open and checks only the round trip.
    struct Case {
        const char* type;
        const char* dir;
        const char* name;
        const char* text;  // the written form, where it is worth pinning
    } cases[] = {
        {"", "", "x", ":x"},                 // an empty type, which text without a colon lacks
        {"", "", ":", "::"},                 // a colon in the name
        {"", "", "$v", "$v"},                // a file variable keeps its bare form
        {"", "", "$v:w", ":$v:w"},           // unless a colon would end a type
        {"", "/E:/", "x", ":/E:/x"},         // no drive letter is guessed
        {"", "", "", ":"},
        {"a:b", "/", "n", "a%3Ab:/n"},       // a colon in the type
        {"a/b", "", "c", "a%2Fb:c"},
        {"file", "", "", "file:"},
        {"file", "/a../", "x", "file:/a.%2E/x"},  // an element ending in two full stops
        {"file", "../", "x", "file:.%2E/x"},       // an element that is two full stops
        {"file", "^/^/x/", "y", "file:../../x/y"},  // parent steps
        {"file", "a^/", "y", "file:a../y"},        // a parent-step unit ending an element
        {"file", ".^/", "y", "file:.../y"},
        {"file", "^x/", "y", nullptr},             // one inside an element
        {"file", "/%/", "a/b%", "file:/%25/a%2Fb%25"},
        {"qxnet", "/10.0.0.1:5004/7/", "db", "qxnet:/10.0.0.1:5004/7/db"},
    };
    for (const Case& c : cases) {
        UniversalPath p = MakePath(c.type, c.dir, c.name);
        SCOPED_TRACE(Utf8(p.GetUserEntryFormat()));
        if (c.text) {
            EXPECT_EQ(Utf8(p.GetUserEntryFormat()), c.text);
        }
        ExpectUserEntryRoundTrip(p);
    }
    // A slash inside the keyword separates nothing.
    UniversalPath q;
    // The writer would give this type as "a%2Fb", but the reader accepts the bare slash as well.
    q.SetUserEntryFormat(U("a/b:c"));
    EXPECT_EQ(q.mType, U("a/b"));
    EXPECT_TRUE(q.mPath.empty());
    EXPECT_EQ(q.mName, U("c"));
}

// Random paths over the units that mean something in user-entry text.
TEST(UniversalPath, UserEntryFormRoundTripOfRandomPaths) {
    // "%", "2", "F" and "E" can form literal text that looks like an escape, and "E", ":" and a
    // separator can look like a drive letter. The lone surrogate 0xD800 is not valid UTF-16, so
    // the text form has to carry units unchanged.
    const unsigned short alphabet[] = {u'a', u'E', u'.', u'/', u'%', u':', u'$', u'2', u'F', P, S, 0x00E9, 0xD800};
    // A fixed seed makes the reported case number enough to replay a failure.
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    auto pick = [&](bool withSeparator, size_t most) {
        unistring out;
        size_t length = random() % (most + 1);
        for (size_t i = 0; i < length; ++i) {
            unsigned short ch = alphabet[random() % std::size(alphabet)];
            if (ch != S || withSeparator) out.push_back(ch);
        }
        return out;
    };
    for (int i = 0; i < 20000; ++i) {
        UniversalPath p;
        p.mType = pick(true, 4);
        p.mPath = pick(true, 10);
        // The round trip holds for directory parts that end in a separator, so one is added where
        // the random string lacks it.
        if (!p.mPath.empty() && p.mPath.back() != S) p.mPath.push_back(S);
        p.mName = pick(true, 5);
        unistring text = p.GetUserEntryFormat();
        UniversalPath back;
        back.SetUserEntryFormat(text);
        // The fields are compared directly because operator== ignores case and platform tags and
        // would hide such changes.
        if (back.mType != p.mType || back.mPath != p.mPath || back.mName != p.mName) {
            ADD_FAILURE() << "seed " << seed << ", case " << i << ": " << Utf8(text);
            break;
        }
    }
}

// Incomplete or non-hex escapes stay as they are. Decoding is a single pass: "x%252F" gives "x%2F"
// and stops there. In "%%41" the second percent sign does not start an escape.
TEST(UniversalPath, URLLightDecodeTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%41", "A"}, {"%4", "%4"}, {"%zz", "%zz"}, {"%", "%"}, {"a%4g", "a%4g"},
        {"%2f%2F", "//"}, {"%%41", "%%41"}, {"x%252F", "x%2F"},
    };
    for (const Case& c : cases) EXPECT_EQ(URLLightDecode(U(c.in)), U(c.out)) << c.in;
    // The colon is left alone here, though user-entry text writes it as "%3A" inside a type.
    EXPECT_EQ(URLLightEncode(U("a/b%c:d")), U("a%2Fb%25c:d"));
}

// Text that starts with a slash gets the type "file", and "E:" stays an element. Without that
// slash, "D:" is read as a type. The same object is reused, so each read has to replace what the
// last one left.
TEST(UniversalPath, ReadingUserEntryTypesAndDriveLetters) {
    UniversalPath p;
    EXPECT_TRUE(p.SetUserEntryFormat(U("/E:/Data/x")));
    EXPECT_EQ(p.mType, U("file"));
    EXPECT_EQ(p.mPath, Dir("/E:/Data/"));
    EXPECT_EQ(p.mName, U("x"));

    EXPECT_TRUE(p.SetUserEntryFormat(U("D:/x")));
    EXPECT_EQ(p.mType, U("D"));
    EXPECT_EQ(p.mPath, Dir("/"));

    p.SetUserEntryFormat(U("$path/x.pdf"));
    EXPECT_TRUE(p.mType.empty());

    // Empty text fails but still resets the path to an empty one of type "file".
    EXPECT_FALSE(p.SetUserEntryFormat(unistring()));
    EXPECT_EQ(p.mType, U("file"));
    EXPECT_TRUE(p.mPath.empty());
    EXPECT_TRUE(p.mName.empty());

    EXPECT_TRUE(p.SetUserEntryFormat(U("../../a../x")));
    EXPECT_EQ(p.mPath, Dir("^/^/a^/"));  // an element ending in two dots changes too
    // "." and empty elements are kept; reading user-entry text does not tidy the path.
    EXPECT_TRUE(p.SetUserEntryFormat(U("file:./a//b")));
    EXPECT_EQ(p.mPath, Dir("./a//"));
}

// Result 20300 means the type has no device path, and 20301 that this path can't be written as
// one. Parent-step units come out as "..", which is why a literal ".." must be refused.
TEST(UniversalPath, DevicePathTable) {
    struct Case {
        const char* type;
        const char* dir;
        const char* name;
        int result;
        const char* device;
    } cases[] = {
        {"file", "^/x/", "y", 0, "../x/y"},
        {"filemac", "/a/b/", "", 0, "/a/b/"},
        {"image", "/a/", "i.png", 0, "/a/i.png"},
        {"file", "", "n", 0, "n"},
        {"qxnet", "/h/", "n", 20300, nullptr},
        {"odbc", "/h/", "n", 20300, nullptr},
        {"fileunix", "/h/", "n", 20300, nullptr},
        // "." and ".." that are no parent steps would name another folder on the device.
        {"file", "/a/../", "n", 20301, nullptr},
        {"file", "/a/", "..", 20301, nullptr},
        {"file", "/a/", ".", 20301, nullptr},
        {"file", "../", "", 20301, nullptr},
        {"file", "/a../.../", "..n", 0, "/a../.../..n"},
        {"file", "./a/", "n", 0, "./a/n"},
    };
    for (const Case& c : cases) {
        // The starting value shows that a refused conversion leaves the spec alone.
        FilePlatformSpec spec("untouched");
        EXPECT_EQ(MakePath(c.type, c.dir, c.name).MakePlatformSpec(spec, true), c.result) << c.dir;
        EXPECT_STREQ(spec.c_str(), c.device ? c.device : "untouched");
    }
}

TEST(UniversalPath, DevicePathLimitIs255Bytes) {
    UniversalPath p = MakePath("file", "/", "");
    p.mName = unistring(254, u'a');  // "/" + 254 = 255 bytes
    FilePlatformSpec spec;
    EXPECT_EQ(p.MakePlatformSpec(spec, false), 0);
    EXPECT_EQ(strlen(spec.c_str()), 255u);
    // Now "/" and 255 letters make 256 bytes, one over the limit.
    p.mName.push_back(u'a');
    FilePlatformSpec kept("old");
    EXPECT_EQ(p.MakePlatformSpec(kept, false), 20301);
    EXPECT_STREQ(kept.c_str(), "old");
    // Multi-byte characters count in UTF-8 bytes: 127 x 2 bytes + "/" = 255.
    p.mName = unistring(127, 0x00E9);
    EXPECT_EQ(p.MakePlatformSpec(spec, false), 0);
    // The name has only 128 units, but 1 + 254 + 1 bytes is 256.
    p.mName.push_back(u'a');
    EXPECT_EQ(p.MakePlatformSpec(spec, false), 20301);
}

// A C string ends at the first zero, so this path would silently turn into "/tmp/a". Both
// directions refuse it.
TEST(UniversalPath, DevicePathRefusesEmbeddedZero) {
    UniversalPath p = MakePath("file", "/tmp/", "a");
    p.mName.push_back(0);
    p.mName.push_back(u'b');
    FilePlatformSpec spec;
    EXPECT_EQ(p.MakePlatformSpec(spec, true), 20301);
    EXPECT_TRUE(spec.IsEmpty());
    EXPECT_TRUE(p.GetOSCommandLineFormat().empty());
    UniversalPath q;
    EXPECT_FALSE(q.SetCommandLineFormat(U("/tmp/a") + unistring(1, 0) + U("b")));
}

// A device path is read back only when the portable form names the same thing: names
// holding the separator or parent-step units are refused, never read as structure.
TEST(UniversalPath, DeviceNamesNeverBecomePathStructure) {
    // Bytes that aren't valid UTF-8 give 20301; a well-formed name that holds a structure unit
    // gives 20403. The literal with "b/" is split because a hex escape would otherwise swallow the
    // "b" as a digit.
    struct Case {
        const char* device;
        int result;
    } cases[] = {
        {"/tree/\xEE\x80\x81/x", 20403},   // a folder named U+E001
        {"/tree/\xEE\x80\x81", 20403},     // a file named U+E001
        {"/tree/a\xEE\x80\x80" "b/", 20403},  // U+E000 inside a name
        {"/tree/\xC0\xAF", 20301},          // an overlong "/": not UTF-8
        {"/tree/\xED\xA0\x80", 20301},     // an encoded surrogate
        {"/tree/\xEE\x80\x82/x", 0},       // the next private-use unit is an ordinary one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        UniversalPath p = MakePath("odbc", "/k/", "n");
        FilePlatformSpec spec(c.device);
        EXPECT_EQ(p.Set(spec), c.result);
        if (c.result != 0) {
            EXPECT_EQ(p.mType, U("odbc"));  // left as it was
            EXPECT_EQ(p.mPath, Dir("/k/"));
            continue;
        }
        EXPECT_EQ(p.GetOSCommandLineFormat(), c.device);
    }
    UniversalPath q;
    EXPECT_FALSE(q.SetCommandLineFormat(unistring(L"/tree/\uE001"), true));
}

// "." segments vanish, but ".." is kept as a parent step and does not cancel "b": if "b" is a
// symbolic link, "b/.." need not be "a". The last argument says the path is a folder, which sends
// the final segment to the directory part with or without a trailing slash.
TEST(UniversalPath, TranslatePosixPath) {
    unistring dir, name;
    UniversalPath::TranslatePosixPath(dir, name, U("/a/./b/../n.txt"), false);
    EXPECT_EQ(dir, Dir("/a/b/^/"));
    EXPECT_EQ(name, U("n.txt"));
    UniversalPath::TranslatePosixPath(dir, name, U("/a/b"), true);
    EXPECT_EQ(dir, Dir("/a/b/"));
    EXPECT_TRUE(name.empty());
    UniversalPath::TranslatePosixPath(dir, name, U("/a/b/"), true);
    EXPECT_EQ(dir, Dir("/a/b/"));
    UniversalPath::TranslatePosixPath(dir, name, U("plain"), false);
    EXPECT_TRUE(dir.empty());
    EXPECT_EQ(name, U("plain"));
    // A folder's last segment is read like the others.
    UniversalPath::TranslatePosixPath(dir, name, U("/a/b/.."), true);
    EXPECT_EQ(dir, Dir("/a/b/^/"));
    UniversalPath::TranslatePosixPath(dir, name, U("/a/b/."), true);
    EXPECT_EQ(dir, Dir("/a/b/"));
}

TEST(UniversalPath, CommandLineFormsRoundTripWithPlatformTag) {
    UniversalPath p;
    EXPECT_TRUE(p.SetCommandLineFormat(unistring(L"/tmp/d\u00E9j\u00E0/x.txt")));
    EXPECT_EQ(p.mType, U("filemac"));
    // Dir() turns one byte into one unit, so the accented element is built from a wide literal
    // instead.
    EXPECT_EQ(p.mPath, U("") + unistring(1, S) + U("tmp") + unistring(1, S) + unistring(L"d\u00E9j\u00E0") + unistring(1, S));
    EXPECT_EQ(p.GetOSCommandLineFormat(), "/tmp/d\xC3\xA9j\xC3\xA0/x.txt");
    EXPECT_EQ(p.GetCommandLineFormat(), unistring(L"/tmp/d\u00E9j\u00E0/x.txt"));
    // Names come back byte for byte: a decomposed name is not recomposed.
    EXPECT_TRUE(p.SetCommandLineFormat(unistring(L"/tmp/e\u0301")));
    EXPECT_EQ(p.GetOSCommandLineFormat(), "/tmp/e\xCC\x81");
    FilePlatformSpec invalid("/tmp/\xFF\xFE");
    UniversalPath q(MakePath("odbc", "/k/", "n"));
    EXPECT_EQ(q.Set(invalid), 20301);
    EXPECT_EQ(q.mType, U("odbc"));
    EXPECT_TRUE(MakePath("qxnet", "/h/", "n").GetCommandLineFormat().empty());
}

TEST(UniversalPath, FreeSpaceOnVolume) {
    // The odd starting value shows that a refused query leaves the output alone. Further down, a
    // file that doesn't exist is no obstacle to asking about its volume.
    int64_t bytes = -7;
    EXPECT_EQ(MakePath("qxnet", "/h/", "n").FreeSpaceOnVol(bytes), 20300);
    EXPECT_EQ(bytes, -7);
    EXPECT_EQ(MakePath("file", "/tmp/", "no-such-file").FreeSpaceOnVol(bytes), 0);
    EXPECT_GT(bytes, 0);
}

// No error object and code 0 both mean success. Several codes fold into one result, and an
// unlisted code such as 261 gives -1.
TEST(UniversalPath, ConvertNSErrorTable) {
    using Platform::Files::FileError;
    EXPECT_EQ(ConvertNSError(nullptr), 0);
    struct Case {
        long code;
        int error;
    } cases[] = {{0, 0},        {4, 20405},   {260, 20405}, {255, 20402}, {257, 20402}, {513, 20402},
                 {256, 20410}, {259, 20410}, {258, 20403}, {514, 20403}, {512, 20409}, {640, 809},
                 {261, -1}};
    for (const Case& c : cases) {
        FileError e{Platform::Files::kFileErrorDomain, c.code};
        EXPECT_EQ(ConvertNSError(&e), c.error) << c.code;
    }
    FileError posix{Platform::Files::kPOSIXErrorDomain, ENOSPC};
    EXPECT_EQ(ConvertNSError(&posix), 809);
    // Code 4 gives 20405 in the file domain but -1 here, so the domain has to be checked before
    // the code.
    FileError other{"OtherDomain", 4};
    EXPECT_EQ(ConvertNSError(&other), -1);
}
