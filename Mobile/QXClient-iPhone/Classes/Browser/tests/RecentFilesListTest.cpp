#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/FileListViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostDetailViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"
#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"
#include "Platform/Security/SecretStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Support/Files/Directory.h"

namespace Quarn {
namespace {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;
using Strings = std::vector<std::string>;

void SetRecent(const Strings& entries) {
    DefaultsValue::Array array;
    for (const std::string& e : entries) array.emplace_back(e);
    UserDefaults::Standard().SetObject("RecentFiles", std::move(array));
}

Strings Recent() {
    Strings out;
    for (const DefaultsValue& v : UserDefaults::Standard().ArrayForKey("RecentFiles"))
        if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
    return out;
}

UniversalPath Entry(const std::string& text) {
    UniversalPath p;
    p.SetUserEntryFormat(GetUnistringValue(text));
    return p;
}

std::string Documents() {
    return StringWithUnistring(Directory::GetDirectory(Directory::kDocumentsDirectory)->GetUniversalPath().GetUserEntryFormat());
}

class RecentFilesListTest : public ::testing::Test {
protected:
    void TearDown() override { UserDefaults::Standard().RemoveObject("RecentFiles"); }
};

TEST_F(RecentFilesListTest, AddingKeepsTheNewestFirstWithoutDuplicatesAndAtMostTwenty) {
    struct Case {
        const char* what;
        Strings before;
        std::string added;
        Strings after;
    };
    Strings twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back("file:f" + std::to_string(i) + ".qx7");
    Strings twentyAfter{"file:new.qx7"};
    twentyAfter.insert(twentyAfter.end(), twenty.begin(), twenty.end() - 1);
    const std::vector<Case> cases = {
        {"into an empty list", {}, "file:A.qx7", {"file:A.qx7"}},
        {"the first entry again in other case", {"file:a.QX7", "file:B.qx7"}, "file:A.qx7", {"file:a.QX7", "file:B.qx7"}},
        {"a lower entry moves up", {"file:A.qx7", "file:B.qx7", "file:C.qx7"}, "file:c.qx7",
         {"file:c.qx7", "file:A.qx7", "file:B.qx7"}},
        {"a 21st file drops the oldest", twenty, "file:new.qx7", twentyAfter},
        {"hosted entries stay as they are", {"qxnet:/10.0.0.2/Office/Tasks.qx7"}, "file:A.qx7",
         {"file:A.qx7", "qxnet:/10.0.0.2/Office/Tasks.qx7"}},
    };
    for (const Case& c : cases) {
        SetRecent(c.before);
        RecentFilesList::addToRecentFileList(Entry(c.added), std::nullopt);
        EXPECT_EQ(Recent(), c.after) << c.what;
    }
}

TEST_F(RecentFilesListTest, ALocalFileIsKeptRelativeToTheDocumentsFolder) {
    SetRecent({});
    UniversalPath inside = Entry(Documents());
    inside.mName = GetUnistringValue("Sample.qx7");
    RecentFilesList::addToRecentFileList(inside, std::nullopt);
    EXPECT_EQ(Recent(), Strings{"file:Sample.qx7"});
    // And it opens at its place again.
    EXPECT_TRUE(RecentFilesList::PathForEntry("file:Sample.qx7") == inside)
        << StringWithUnistring(RecentFilesList::PathForEntry("file:Sample.qx7").GetUserEntryFormat());
}

TEST_F(RecentFilesListTest, AHostedFileShowsItsHostsNameAndOpensThroughTheAddressOnly) {
    SetRecent({});
    char folder[] = "/tmp/qx-recent-keychain-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    Platform::Security::SecretStore::SetShared(
        Platform::Security::SecretStore::OpenFile(std::string(folder) + "/store"));
    const std::string service = "qxnet:/10.0.0.2/Tasks.qx7";
    auto item = Keychain<KeychainGenericPasswordItem>::addItemWithAttributes(
        {"service", "account", "label"},
        {Platform::Security::SecretValue::Text(service), Platform::Security::SecretValue::Text("alice"),
         Platform::Security::SecretValue::Text("old label")});
    ASSERT_TRUE(item);
    RecentFilesList::addToRecentFileList(Entry(service), GetUnistringValue("Office"));
    ASSERT_EQ(Recent(), Strings{"qxnet:/10.0.0.2/Office/Tasks.qx7"});
    EXPECT_EQ(RecentFilesList::EntryText(Recent()[0]), "Tasks.qx7 (Office)");
    EXPECT_EQ(StringWithUnistring(RecentFilesList::PathForEntry(Recent()[0]).GetUserEntryFormat()), service);
    auto stored = Keychain<KeychainGenericPasswordItem>::matchingItemWithAttribute(
        "service", Platform::Security::SecretValue::Text(service));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->label(), std::optional<std::string>("Tasks.qx7 (Office)"));
    stored->remove();
    Platform::Security::SecretStore::SetShared(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(RecentFilesListTest, AnOldAbsoluteEntryTakesTheDocumentsFoldersContainer) {
    UniversalPath documents = Entry("/var/Applications/NEW-ID/Documents/");
    UniversalPath old = Entry("/var/Applications/OLD-ID/Documents/Tasks.qx7");
    RecentFilesList::FixOldFilePath(old, documents);
    EXPECT_EQ(StringWithUnistring(old.GetUserEntryFormat()), "file:/var/Applications/NEW-ID/Documents/Tasks.qx7");
    // Paths without such a container are left alone.
    UniversalPath plain = Entry("/home/user/Tasks.qx7");
    RecentFilesList::FixOldFilePath(plain, documents);
    EXPECT_EQ(StringWithUnistring(plain.GetUserEntryFormat()), "file:/home/user/Tasks.qx7");
}

TEST(BrowserTextsTest, RowsAndPathsReadAsTheUserExpects) {
    struct Row {
        const char* entry;
        const char* shown;
    };
    for (const Row& r : std::vector<Row>{{"file:Tasks.QX7", "Tasks"},
                                         {"file:old.usr", "old"},
                                         {"file:notes.txt", "notes.txt"},
                                         {"file:.qx7", ".qx7"},
                                         {"file:archive.qx7.bak", "archive.qx7.bak"}})
        EXPECT_EQ(FileListRowText(Entry(r.entry)), r.shown) << r.entry;
    EXPECT_EQ(FileListRowText(Entry("/home/user/Folder/")), "Folder");
    for (const Row& r : std::vector<Row>{{"file:Tasks.qx7", "Tasks.qx7"},
                                         {"Sub/Tasks.qx7", "Tasks.qx7"},
                                         {"qxnet:/h/Office/Tasks.qx7", "Tasks.qx7 (Office)"}})
        EXPECT_EQ(RecentFilesList::EntryText(r.entry), r.shown) << r.entry;
    struct Typed {
        const char* text;
        const char* path;
    };
    for (const Typed& t : std::vector<Typed>{{"Tasks", "qxnet:/10.0.0.2/Tasks"},
                                             {"other.host/Tasks", "qxnet:/other.host/Tasks"},
                                             {"qxnet:/third/Tasks", "qxnet:/third/Tasks"}})
        EXPECT_EQ(OpenHiddenFileController::PreparePath(t.text, "10.0.0.2"), t.path) << t.text;
    EXPECT_EQ(TrimEllipsis("\u2026Add Host\u2026\u2026"), "Add Host");
    EXPECT_EQ(TrimEllipsis("Add \u2026 Host"), "Add \u2026 Host");
}

}  // namespace
}  // namespace Quarn
