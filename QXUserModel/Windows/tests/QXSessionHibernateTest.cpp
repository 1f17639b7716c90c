// Windows and file users in the saved session: saved by one process as it ends and
// restored by a fresh one, and records cut or damaged on the way.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Windows/tests/SavedSessionFixture.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::UserModelTest {
namespace {

constexpr char kFolderVariable[] = "QX_UM_HIBERNATE_FOLDER";

class QXSessionHibernateTest : public SavedSessionFixture<UserModelFiles, kFolderVariable> {
protected:
    static FileSpec Spec() {
        FileSpec spec = FileSpec::Scripts(true, false);
        spec.autoLogin = true;
        spec.occurrences = {"Main", "Other"};
        spec.layouts = {{"Main", 0}, {"Second", 0}, {"Other", 1}};
        spec.records = {1, 2, 3};
        return spec;
    }

    // What a relaunch must find again: per window in the session's order.
    std::string Facts() {
        std::ostringstream out;
        for (unsigned short i = 0; QXWindowModel* window = mSession->GetWindowByIndex(i); ++i) {
            out << Std(window->GetWindowName()) << " file=" << Std(window->GetFileUser().GetDisplayName())
                << " layout=" << window->GetLayoutKey().GetSerialKeyValue() << " mode=" << window->GetUserMode()
                << " style=" << window->GetViewStyle() << " zoom=" << window->GetScaleFactor() << " flags=0x"
                << std::hex << window->GetStateFlags() << std::dec << " occ="
                << window->GetTableOccurrence().GetSerialKeyValue() << " row=" << window->GetCurrentRow().GetSerialKeyValue()
                << " shown=" << !window->IsHidden() << '\n';
        }
        return out.str();
    }

    // The saved record keeps each file's windows in order and the front window: the facts
    // of the front window, then of each file's windows in their order.
    static std::string Ordered(const std::string& facts) {
        std::istringstream in(facts);
        std::string line, front;
        std::getline(in, front);
        std::vector<std::pair<std::string, std::string>> rest;
        while (std::getline(in, line)) rest.emplace_back(line.substr(line.find(" file=")), line);
        std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
            return a.first.substr(0, a.first.find(' ', 1)) < b.first.substr(0, b.first.find(' ', 1));
        });
        std::string out = front + '\n';
        for (const auto& [file, whole] : rest) out += whole + '\n';
        return out;
    }

    std::vector<HBSerialKey<7>> mOneLayouts, mTwoLayouts;
};

// Run in a process of its own by the test below: opens two files with six windows, writes
// what they are, saves the session and ends.
TEST_F(QXSessionHibernateTest, ChildSavesWindows) {
    if (mOwnFolder.empty()) GTEST_SKIP() << "run by the tests of a saving process";
    QXFileUser* one = Open("One.qx7");
    QXFileUser* two = Open("Two.qx7");
    ASSERT_TRUE(one && two);
    std::ifstream keys(mFolder + "/layouts");
    for (auto* list : {&mOneLayouts, &mTwoLayouts})
        for (int i = 0; i < 3; ++i) {
            uint64_t value = 0;
            keys >> value;
            list->push_back(HBSerialKey<7>(value));
        }
    struct Plan {
        QXFileUser* file;
        const char* name;
        int layout;
        QXWindowModel::UserMode mode;
        DataEntryView::ViewStyle style;
        float zoom;
        uint32_t flag;
    };
    const Plan plans[] = {
        {one, "Entry", 0, QXWindowModel::kBrowseMode, DataEntryView::kFormView, 1.0f, 0},
        {one, "Search", 1, QXWindowModel::kFindMode, DataEntryView::kListView, 1.5f, 0x100},
        {two, "Report", 2, QXWindowModel::kPreviewMode, DataEntryView::kFormView, 0.75f, 0},
        {one, "Table", 2, QXWindowModel::kBrowseMode, DataEntryView::kTableView, 2.0f, 0x400},
        {two, "Quiet", 0, QXWindowModel::kQuietMode, DataEntryView::kListView, 1.25f, 0},
        {two, "Front", 1, QXWindowModel::kBrowseMode, DataEntryView::kFormView, 3.0f, 0x10},
    };
    for (const Plan& plan : plans) {
        const unistring name = U(plan.name);
        const HBSerialKey<7> layout = plan.file == one ? mOneLayouts[size_t(plan.layout)]
                                                       : mTwoLayouts[size_t(plan.layout)];
        QXWindowModel* window = OpenWindow(*plan.file, false, false, nullptr, &name, &layout);
        ASSERT_NE(window, nullptr) << plan.name;
        ASSERT_EQ(int(window->SetViewStyle(plan.style, true)), 0) << plan.name;
        window->SetScaleFactor(plan.zoom);
        ASSERT_EQ(int(window->SetUserMode(plan.mode, false, false)), 0) << plan.name;
        if (plan.flag) window->SetFlag(plan.flag, true);
        if (plan.mode == QXWindowModel::kBrowseMode) window->SetCurrentRow(HBSerialKey<9>(plan.layout + 1));
    }
    std::ofstream(mFolder + "/facts") << Facts();
    ASSERT_EQ(int(mSession->SaveForHibernation()), 0);
}

TEST_F(QXSessionHibernateTest, AFreshProcessResumesEveryWindow) {
    mOneLayouts = Make("One.qx7", Spec()).layouts;
    mTwoLayouts = Make("Two.qx7", Spec()).layouts;
    {
        std::ofstream keys(mFolder + "/layouts");
        for (auto* list : {&mOneLayouts, &mTwoLayouts})
            for (const auto& key : *list) keys << key.GetSerialKeyValue() << ' ';
    }
    std::string saved;
    ASSERT_TRUE(RunSavingChild("QXSessionHibernateTest.ChildSavesWindows", saved));
    ASSERT_NE(saved.find("Front"), std::string::npos) << saved;
    ASSERT_TRUE(DBSession::HasHibernationState());

    ASSERT_EQ(int(mSession->RestoreFromHibernation()), 0);
    EXPECT_EQ(Ordered(Facts()), Ordered(saved));
    EXPECT_EQ(Runtime().GetFrameCount(), 0u) << "no opening script ran";
    EXPECT_TRUE(Runtime().GetTriggersAllowed());
}

// Run in a process of its own by the test below: a file opened with its account's
// password, not by an automatic login, left with a window and saved.
TEST_F(QXSessionHibernateTest, ChildSavesATypedLogin) {
    if (mOwnFolder.empty()) GTEST_SKIP() << "run by the tests of a saving process";
    QXFileUser* typed = Open("Typed.qx7");
    ASSERT_NE(typed, nullptr);
    const unistring name = U("Typed");
    ASSERT_NE(OpenWindow(*typed, false, false, nullptr, &name), nullptr);
    std::ofstream(mFolder + "/facts") << Facts();
    ASSERT_EQ(int(mSession->SaveForHibernation()), 0);
}

// The relaunch asks for that login through the session's login hook, as opening the
// file would, and takes the window up again; a login refused leaves nothing open.
TEST_F(QXSessionHibernateTest, ATypedLoginIsAskedForAgainAtTheRestore) {
    FileSpec spec = Spec();
    spec.autoLogin = false;
    Make("Typed.qx7", spec);
    std::string saved;
    ASSERT_TRUE(RunSavingChild("QXSessionHibernateTest.ChildSavesATypedLogin", saved));
    ASSERT_TRUE(DBSession::HasHibernationState());
    mSession->mLogins = {{"alice", "pw"}};
    ASSERT_EQ(int(mSession->RestoreFromHibernation()), 0);
    EXPECT_EQ(mSession->mLoginsAsked, 1);
    EXPECT_EQ(Facts(), saved);
}

// One file's record restored into the same session: a record cut inside the second
// window's name restores the first and answers -1; a file without windows restores none.
TEST_F(QXSessionHibernateTest, ACutRecordRestoresTheWindowsBeforeTheCut) {
    const MadeFile made = Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    auto record = [&]() {
        StringSwapStream out;
        EXPECT_TRUE(file->SaveForHibernation(out));
        file->SetFlag(QXFileUser::kSavedForHibernation, false);
        return out.str();
    };
    auto closeAll = [&]() {
        while (QXWindowModel* window = file->GetWindowByIndex(0)) ASSERT_EQ(int(mSession->CloseWindow(*window, false)), 0);
    };
    auto restore = [&](const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        return int(file->RestoreFromHibernation(in));
    };
    const std::string none = record();
    EXPECT_EQ(restore(none), 0);
    EXPECT_EQ(file->GetWindowCount(), 0u);

    const unistring first = U("Alpha window"), second = U("Beta window");
    ASSERT_NE(OpenWindow(*file, false, false, nullptr, &first, &made.layouts[1]), nullptr);
    ASSERT_NE(OpenWindow(*file, false, false, nullptr, &second, &made.layouts[2]), nullptr);
    const std::string whole = record();
    closeAll();
    ASSERT_EQ(file->GetWindowCount(), 0u);
    // The front window is written first: the second window's name is the later one.
    // Names go out obscured, each byte XORed with 0x5A.
    auto obscured = [](std::string text) {
        for (char& c : text) c = char(c ^ 0x5A);
        return text;
    };
    // The front window (Beta) first: name, then its record with its title; then Alpha.
    const size_t at = whole.find(obscured("Alpha win"));
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(at, whole.find(obscured("Beta win")));
    EXPECT_EQ(restore(whole.substr(0, at + 3)), -1);
    ASSERT_EQ(file->GetWindowCount(), 1u);
    EXPECT_EQ(Std(file->GetWindowByIndex(0)->GetWindowName()), "Beta window");
    EXPECT_EQ(file->GetWindowByIndex(0)->GetLayoutKey(), made.layouts[2]);
    closeAll();

    // Every cut of the whole record restores without fault, no more windows than saved.
    for (size_t length = 0; length < whole.size(); length += 7) {
        (void)restore(whole.substr(0, length));
        EXPECT_LE(file->GetWindowCount(), 2u) << length;
        closeAll();
    }
    EXPECT_EQ(restore(whole), 0);
    EXPECT_EQ(file->GetWindowCount(), 2u);
    EXPECT_EQ(Std(file->GetWindowByIndex(0)->GetWindowName()), "Beta window");
}

// A file without layouts (as the installed sample is) shows its windows on no layout; they
// are restored as well, and the list after them still ends where it should.
TEST_F(QXSessionHibernateTest, WindowsOfAFileWithoutLayoutsAreRestored) {
    FileSpec spec = Spec();
    spec.occurrences.clear();
    spec.layouts.clear();
    spec.openScript = false;
    Make("Bare.qx7", spec);
    QXFileUser* file = Open("Bare.qx7");
    ASSERT_NE(file, nullptr);
    const unistring first = U("First"), second = U("Second");
    ASSERT_NE(OpenWindow(*file, false, false, nullptr, &first), nullptr);
    ASSERT_NE(OpenWindow(*file, false, false, nullptr, &second), nullptr);
    ASSERT_EQ(file->GetWindowByIndex(0)->GetLayoutKey(), KUnknown);
    StringSwapStream out;
    ASSERT_TRUE(file->SaveForHibernation(out));
    file->SetFlag(QXFileUser::kSavedForHibernation, false);
    const std::string record = out.str();
    while (QXWindowModel* window = file->GetWindowByIndex(0)) ASSERT_EQ(int(mSession->CloseWindow(*window, false)), 0);
    BufferSwapIStream in(record.data(), record.data() + record.size());
    EXPECT_EQ(int(file->RestoreFromHibernation(in)), 0);
    ASSERT_EQ(file->GetWindowCount(), 2u);
    EXPECT_EQ(Std(file->GetWindowByIndex(0)->GetWindowName()), "Second");
    EXPECT_EQ(Std(file->GetWindowByIndex(1)->GetWindowName()), "First");
    EXPECT_EQ(file->GetWindowByIndex(0)->GetLayoutKey(), KUnknown);
    // Nothing of the record was left unread.
    EXPECT_EQ(in.GetIStream().peek(), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace Quarn::UserModelTest
