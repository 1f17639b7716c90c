/*
 * Checks how a file user replaces variable references inside a list of paths. The tests store
 * values in the user's global and scoped variables, parse path texts into UniversalPath objects,
 * let ExpandVariables change the list in place, and compare the paths as text again. The first
 * test covers which references are recognised and which plain values are refused; the second
 * covers values holding percent escapes and control characters. In both, a refusal must return
 * kRefusedPath and leave the whole list as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Sessions/tests/VarValues.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"

namespace Quarn {
namespace {

using VarValues::Std;
using VarValues::Value;

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. A text that
// fails to parse still adds a path, so positions keep matching the input.
std::vector<UniversalPath> Paths(const std::vector<std::string>& texts) {
    std::vector<UniversalPath> paths;
    for (const std::string& text : texts) {
        UniversalPath path;
        EXPECT_TRUE(path.SetUserEntryFormat(U(text))) << text;
        paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> Texts(const std::vector<UniversalPath>& paths) {
    std::vector<std::string> texts;
    for (const UniversalPath& path : paths) texts.push_back(Std(path.GetUserEntryFormat()));
    return texts;
}

TEST(DBFileUserVars, ReferencesInPathsAreReplacedByTheVariablesTexts) {
    unistring::SetupEncodingTable();
    // Declared before the user that points to it, so it is destroyed after it.
    DBSession session(uint32_t(4801));
    RefCountedObjPtr<DBFileUser> user(new DBFileUser(&session, nullptr, nullptr));
    // Stored as "$$Dir" but asked for as "$$dir", which proves that case is ignored.
    user->GetGlobalVars().SetVariableValue(U("$$Dir"), Value("docs"));
    // Works together with $x below: scanning inserted text a second time would turn "a/$x" into
    // "a/BAD".
    user->GetGlobalVars().SetVariableValue(U("$$odd"), Value("a/$x"));
    user->GetGlobalVars().SetVariableValue(U("$$up"), Value(".."));
    user->GetGlobalVars().SetVariableValue(U("$$here"), Value("."));
    user->GetGlobalVars().SetVariableValue(U("$$cr"), Value("a\rb"));
    user->GetGlobalVars().SetVariableValue(U("$$lf"), Value("a\nb"));
    // Names normally fall to the global set by their two dollar signs, yet "$$" alone belongs to
    // the scoped one. The differing texts here and in the next line show which set answered.
    user->GetGlobalVars().SetVariableValue(U("$$$"), Value("global"));
    user->GetScopedVars().SetVariableValue(U("$$"), Value("scoped"));
    user->GetScopedVars().SetVariableValue(U("$x"), Value("BAD"));
    user->GetScopedVars().SetVariableValue(U("$name"), Value("report.txt"));
    DBData* nul = new DBData;
    // A NUL would end an ordinary C string, so the three units are passed with their length.
    const unsigned short withNul[] = {u'a', 0, u'b'};
    ASSERT_EQ(nul->SetAsText(withNul, 3, Locale(Locale::kEnglish), kDBText), 0);
    user->GetGlobalVars().SetVariableValue(U("$$nul"), nul);

    // A reference counts just at the start of an element, so "x$$dir" stays. For a refused row the
    // paths are compared with their state before the call. The last row shows that replacement is
    // all or nothing: "file:$$dir/a" could be replaced alone, but the bad second path keeps it
    // unchanged.
    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::vector<std::string> expected;
        int code;
    } cases[] = {
        {"a global reference as the first element, case ignored", {"file:$$dir/a.txt"}, {"file:docs/a.txt"}, 0},
        {"a reference as the name, after a slash", {"file:/Users/$name"}, {"file:/Users/report.txt"}, 0},
        {"a reference after a letter stays", {"file:x$$dir/a.txt"}, {"file:x$$dir/a.txt"}, 0},
        {"every path of the list", {"file:$$dir/a", "file:b/$name"}, {"file:docs/a", "file:b/report.txt"}, 0},
        {"a reference right after the path break", {"file:a", "$$dir/b"}, {"file:a", "file:docs/b"}, 0},
        {"two dollar signs alone are a scoped name", {"file:$$/a.txt"}, {"file:scoped/a.txt"}, 0},
        {"a dollar sign alone stays", {"file:$/a.txt"}, {"file:$/a.txt"}, 0},
        {"inserted text is not scanned again", {"file:$$odd/b.txt"}, {"file:a/$x/b.txt"}, 0},
        {"an unset variable stays", {"file:$nope/a.txt"}, {"file:$nope/a.txt"}, 0},
        {"a value of two dots is refused", {"file:$$up/etc/passwd"}, {"file:$$up/etc/passwd"},
         DBFileUser::kRefusedPath},
        {"a value of one dot is refused", {"file:a/$$here/b"}, {"file:a/$$here/b"}, DBFileUser::kRefusedPath},
        {"a carriage return is refused", {"file:$$cr/a"}, {"file:$$cr/a"}, DBFileUser::kRefusedPath},
        {"a line feed is refused", {"file:$$lf/a"}, {"file:$$lf/a"}, DBFileUser::kRefusedPath},
        {"a NUL is refused", {"file:$$nul/a"}, {"file:$$nul/a"}, DBFileUser::kRefusedPath},
        {"a refusal leaves every path", {"file:$$dir/a", "file:$$up/b"}, {"file:$$dir/a", "file:$$up/b"},
         DBFileUser::kRefusedPath},
    };
    for (const auto& c : cases) {
        std::vector<UniversalPath> paths = Paths(c.paths);
        // Taken from the parsed paths rather than from the input, so a difference in how a path is
        // written out cannot look like a change.
        const std::vector<std::string> before = Texts(paths);
        EXPECT_EQ(int(user->ExpandVariables(paths)), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(Texts(paths), before) << c.what;
        } else {
            EXPECT_EQ(Texts(paths), c.expected) << c.what;
        }
    }
}

// Escapes in a value decode once the path is read: an element checked before decoding
// would let "..%2F.." climb out of the folder, and a control character written as an
// escape would reach the device's name.
TEST(DBFileUserVars, ValuesAreCheckedAsTheirDecodedElementsAndRefuseEveryControlCharacter) {
    unistring::SetupEncodingTable();
    DBSession session(uint32_t(4802));
    RefCountedObjPtr<DBFileUser> user(new DBFileUser(&session, nullptr, nullptr));
    // "%2Fetc" decodes to "/etc", which would turn a relative path into an absolute one. A percent
    // sign left after decoding is written out as "%25" again: "%252F" decodes to "%2F" and shows
    // as "%252F". Literals such as "\x1B" "b" are split because b is a hex digit and would
    // otherwise be read as part of the escape.
    const struct {
        const char* what;
        std::string value;
        std::string path;      // $$v stands for the value
        std::string expected;  // empty: refused
    } cases[] = {
        {"encoded separators climb out", "..%2F..%2F..%2Fetc", "file:$$v/passwd", ""},
        {"lower-case escapes climb out", "..%2f..%2f..%2fetc", "file:$$v/passwd", ""},
        {"an encoded separator in the name", "..%2Fsecret", "file:/docs/$$v", ""},
        {"an encoded leading separator makes the path absolute", "%2Fetc", "file:$$v/passwd", ""},
        {"two encoded dots", "%2E%2E", "file:a/$$v/b", ""},
        {"mixed encoded and plain dots", ".%2e", "file:a/$$v/b", ""},
        {"one encoded dot", "%2E", "file:a/$$v/b", ""},
        {"an encoded line feed", "a%0Ab", "file:$$v/x", ""},
        {"an encoded NUL", "a%00b", "file:$$v/x", ""},
        {"a tab", "a\tb", "file:$$v/x", ""},
        {"an escape", "a\x1B" "b", "file:$$v/x", ""},
        {"a bell", "a\x07" "b", "file:$$v/x", ""},
        {"a delete", "a\x7F" "b", "file:$$v/x", ""},
        {"an encoded delete", "a%7Fb", "file:$$v/x", ""},
        // Backslash separates nothing on this device: it is part of the name.
        {"an encoded backslash stays in the name", "..%5C..%5Cetc", "file:$$v/x", "file:..\\..\\etc/x"},
        // Decoding happens once: a doubly encoded separator stays a name's percent text.
        {"a doubly encoded separator stays text", "..%252F..%252Fetc", "file:$$v/x", "file:..%252F..%252Fetc/x"},
        {"dots inside a name are no step", "a..b%2Ec", "file:$$v/x", "file:a..b.c/x"},
        {"an encoded space and percent", "a%20b%25", "file:$$v/x", "file:a b%25/x"},
    };
    for (const auto& c : cases) {
        // Every row gets a new value under the same name, $$v.
        DBData* value = new DBData;
        const unistring text = U(c.value);
        ASSERT_EQ(value->SetAsText(text.data(), text.size(), Locale(Locale::kEnglish), kDBText), 0) << c.what;
        user->GetGlobalVars().SetVariableValue(U("$$v"), value);
        std::vector<UniversalPath> paths = Paths({c.path});
        const std::vector<std::string> before = Texts(paths);
        const DBError result = user->ExpandVariables(paths);
        // An empty text marks a refusal, so the table cannot express a row whose path is expected
        // to become empty.
        if (c.expected.empty()) {
            EXPECT_EQ(int(result), DBFileUser::kRefusedPath) << c.what;
            EXPECT_EQ(Texts(paths), before) << c.what;
        } else {
            EXPECT_EQ(int(result), 0) << c.what;
            EXPECT_EQ(Texts(paths), std::vector<std::string>{c.expected}) << c.what;
        }
        // Removes the value so that the next row cannot be answered by this one's.
        user->GetGlobalVars().DeleteVariable(U("$$v"));
    }
}

}  // namespace
}  // namespace Quarn
