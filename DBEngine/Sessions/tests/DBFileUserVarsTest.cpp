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
    DBSession session(uint32_t(4801));
    RefCountedObjPtr<DBFileUser> user(new DBFileUser(&session, nullptr, nullptr));
    user->GetGlobalVars().SetVariableValue(U("$$Dir"), Value("docs"));
    user->GetGlobalVars().SetVariableValue(U("$$odd"), Value("a/$x"));
    user->GetGlobalVars().SetVariableValue(U("$$up"), Value(".."));
    user->GetGlobalVars().SetVariableValue(U("$$here"), Value("."));
    user->GetGlobalVars().SetVariableValue(U("$$cr"), Value("a\rb"));
    user->GetGlobalVars().SetVariableValue(U("$$lf"), Value("a\nb"));
    user->GetGlobalVars().SetVariableValue(U("$$$"), Value("global"));
    user->GetScopedVars().SetVariableValue(U("$$"), Value("scoped"));
    user->GetScopedVars().SetVariableValue(U("$x"), Value("BAD"));
    user->GetScopedVars().SetVariableValue(U("$name"), Value("report.txt"));
    DBData* nul = new DBData;
    const unsigned short withNul[] = {u'a', 0, u'b'};
    ASSERT_EQ(nul->SetAsText(withNul, 3, Locale(Locale::kEnglish), kDBText), 0);
    user->GetGlobalVars().SetVariableValue(U("$$nul"), nul);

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
        const std::vector<std::string> before = Texts(paths);
        EXPECT_EQ(int(user->ExpandVariables(paths)), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(Texts(paths), before) << c.what;
        } else {
            EXPECT_EQ(Texts(paths), c.expected) << c.what;
        }
    }
}

}  // namespace
}  // namespace Quarn
