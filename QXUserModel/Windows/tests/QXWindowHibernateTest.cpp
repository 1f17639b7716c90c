// A window's part of the saved session on a file whose layouts carry triggers: the mode,
// the tab panels shown, the on-timer script and the focused field's unsaved edit come back
// in a fresh process, and no trigger runs while a window is restored.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/tests/SavedSessionFixture.h"
#include "QXUserModel/tests/TriggerFixture.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::UserModelTest {
namespace {

constexpr char kWindowFolderVariable[] = "QX_UM_WINDOW_HIBERNATE_FOLDER";


class QXWindowHibernateTest : public SavedSessionFixture<TriggerFiles, kWindowFolderVariable> {
protected:
    // Triggers that would start a script on every step a restore takes: layout load,
    // record load, mode enter and exit, and entering the first field.
    static std::vector<StoredTrigger> Everywhere() {
        std::vector<StoredTrigger> triggers;
        for (int layout = 0; layout < 2; ++layout)
            for (uint16_t event : {101, 103, 106, 107}) triggers.push_back({-1, event, 0x7, layout});
        triggers.push_back({kFieldA, ActiveObjectBase::kEnterObjectEvent});
        return triggers;
    }

    // The second layout gets its tab controls.
    void AddTabControls() {
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[1]);
        ASSERT_EQ(int(layout.Open()), 0);
        LayoutObjectListIter list = layout.GetObjectList(true);
        auto add = [&](unsigned char type) {
            LayoutObject object(type);
            object.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(200));
            return list.GetList()->Add(object, nullptr);
        };
        for (int panels : {2, 3}) {
            add(LayoutObject::kTabControl);
            for (int p = 0; p < panels; ++p) {
                add(LayoutObject::kTabPanel);
                add(LayoutObject::kTabPanelEnd);
            }
            add(LayoutObject::kTabControlEnd);
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // The tab controls of the window's layout, in object-list order.
    static std::vector<short> Controls(QXWindowModel& window) {
        std::vector<short> controls;
        LayoutObjectList& list = *window.GetLayout().GetObjectList(false).GetList();
        for (short i = 0; i < list.GetCount(); ++i)
            if (list.GetObjPtr(i)->objType == LayoutObject::kTabControl) controls.push_back(i);
        return controls;
    }

    // The test's own steps run with triggers turned off.
    template <class Step>
    void Quietly(QXWindowModel&, Step step) {
        Runtime().SetTriggersAllowed(false);
        step();
        Runtime().SetTriggersAllowed(true);
    }
    void Close(QXWindowModel& window) {
        Quietly(window, [&] { ASSERT_EQ(int(mSession->CloseWindow(window, false)), 0); });
    }

    static short Panel(QXWindowModel& window, short control) {
        return window.GetLayout().GetObjectList(false).GetList()->GetObjPtr(control)->GetCurVisPanelIndex();
    }
    static void ShowPanel(QXWindowModel& window, short control, short panel) {
        window.GetLayout().GetObjectList(false).GetList()->GetObjPtr(control)->SetCurVisPanelIndex(panel);
    }

    static std::string Chars(const Text& text) {
        std::string out;
        for (unsigned long i = 0; i < text.GetLength(); ++i) {
            const unsigned short c = text.GetTextBuffer().GetChar(i);
            out.push_back(c < 128 ? char(c) : '?');
        }
        return out;
    }

    // What a relaunch must find again, window by window in the session's order.
    std::string Facts() {
        std::ostringstream out;
        for (unsigned short i = 0; QXWindowModel* window = mSession->GetWindowByIndex(i); ++i) {
            out << Std(window->GetWindowName()) << " mode=" << window->GetUserMode()
                << " timer=" << window->GetTimerInterval() << '/' << window->GetTimerScriptKey().GetSerialKeyValue()
                << " on=" << window->HasOnTimer();
            if (Std(window->GetWindowName()) == "Panels") {
                out << " panels=";
                for (short control : Controls(*window)) out << Panel(*window, control) << ';';
            }
            if (ActiveObjectBase* focus = window->GetActiveObject()) {
                out << " focus=" << int(focus->GetKind()) << '@' << focus->GetObjIndex();
                if (const Text* text = focus->GetText(); text && focus->GetKind() != ActiveObjectBase::kNone)
                    out << " text=" << Chars(*text) << '[' << text->GetSelectionStart() << ','
                        << text->GetSelectionEnd() << "] modified=" << focus->mFieldModified;
            }
            out << '\n';
        }
        return out.str();
    }

};

// Run in a process of its own by the test below: leaves a window mid-edit with a timer and
// one in find mode with tab panels brought forward, saves the session and ends.
TEST_F(QXWindowHibernateTest, ChildLeavesWindowsMidWork) {
    if (mOwnFolder.empty()) GTEST_SKIP() << "run by the tests of a saving process";
    TriggerWindow* entry = OpenWith(Everywhere(), "Work.qx7", true);
    ASSERT_NE(entry, nullptr);
    AddTabControls();
    const unistring name = U("Panels");
    QXWindowModel* panels = OpenWindow(*mFile, false, false, nullptr, &name, &mMade.layouts[1]);
    ASSERT_NE(panels, nullptr);
    while (Runtime().EndTopFrame(true)) {
    }
    const std::vector<short> controls = Controls(*panels);
    ASSERT_EQ(controls.size(), 2u);
    ShowPanel(*panels, controls[0], 1);
    ShowPanel(*panels, controls[1], 2);
    Quietly(*panels, [&] { (void)panels->SetUserMode(QXWindowModel::kFindMode, false, true); });
    ASSERT_EQ(panels->GetUserMode(), QXWindowModel::kFindMode);

    // A find being built: a request typed into and not yet performed.
    const unistring finding = U("Finding");
    QXWindowModel* find = OpenWindow(*mFile, false, false, nullptr, &finding, &mMade.layouts[0]);
    ASSERT_NE(find, nullptr);
    while (Runtime().EndTopFrame(true)) {
    }
    Quietly(*find, [&] { ASSERT_EQ(int(find->EnterFindMode(true)), 0); });
    ActiveObjectBase* request = find->GetActiveObject();
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(int(request->GrabWriteAccess(false, true)), 0);
    const std::u16string criterion = u"Dra";
    (void)request->GetText()->Set(reinterpret_cast<const unsigned short*>(criterion.data()), criterion.size());
    request->mFieldModified = true;

    entry->SetOnTimer(HBSerialKey<5>(3), HBSerialKey<5>(1077), nullptr, 2.5);
    entry->ShowWindow();
    ActiveObjectBase* focus = entry->GetActiveObject();
    Quietly(*entry, [&] {
        entry->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
        ASSERT_EQ(int(focus->EnterObject(kFieldA, 1, 0, true, nullptr)), 0);
    });
    ASSERT_EQ(Runtime().GetFrameCount(), 0u);
    // First a committed value, then the unsaved edit the session is saved with.
    ASSERT_EQ(int(focus->GrabWriteAccess(false, true)), 0);
    const std::u16string kept = u"Kept";
    (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(kept.data()), kept.size());
    focus->mFieldModified = true;
    Quietly(*entry, [&] {
        ASSERT_EQ(int(focus->Exit()), 0);
        ASSERT_EQ(int(focus->EnterObject(kFieldA, 1, 0, true, nullptr)), 0);
    });
    ASSERT_EQ(int(focus->GrabWriteAccess(false, true)), 0);
    const std::u16string draft = u"Draft";
    Text& text = *focus->GetText();
    (void)text.Set(reinterpret_cast<const unsigned short*>(draft.data()), draft.size());
    text.SetSelection(1, 3);
    focus->mFieldModified = true;

    std::ofstream(mFolder + "/facts") << Facts();
    ASSERT_EQ(int(mSession->SaveForHibernation()), 0);
}

TEST_F(QXWindowHibernateTest, AFreshProcessResumesTheEditTimerModeAndPanels) {
    std::string saved;
    ASSERT_TRUE(RunSavingChild("QXWindowHibernateTest.ChildLeavesWindowsMidWork", saved));
    ASSERT_NE(saved.find("text=Draft[1,3] modified=1"), std::string::npos) << saved;
    ASSERT_NE(saved.find("panels=1;2;"), std::string::npos) << saved;
    ASSERT_NE(saved.find("Finding mode=1"), std::string::npos) << saved;
    ASSERT_NE(saved.find("Finding mode=1 timer=0/0 on=0 focus=1@0 text=Dra[0,0] modified=1"), std::string::npos) << saved;
    ASSERT_TRUE(DBSession::HasHibernationState());
    // The file holds what was committed: quitting committed nothing the user did not.
    EXPECT_EQ(ReadInFreshSession("Work.qx7", 2), "Kept");

    ASSERT_EQ(int(mSession->RestoreFromHibernation()), 0);
    EXPECT_EQ(Facts(), saved);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u) << "a trigger ran";
    for (unsigned short i = 0; QXWindowModel* window = mSession->GetWindowByIndex(i); ++i)
        EXPECT_TRUE(static_cast<TriggerWindow*>(window)->mStarted.empty()) << i;

    // The edit is still held: a second window cannot take the record. And it is still
    // unsaved: reverted, the window shows the committed value, as a fresh session reads it.
    QXWindowModel* entry = mSession->GetWindowByIndex(0);
    QXFileUser* file = dynamic_cast<QXFileUser*>(&entry->GetFileUser());
    ASSERT_NE(file, nullptr);
    TestWindow* other = OpenWindow(*file, false, false);
    ASSERT_NE(other, nullptr);
    while (Runtime().EndTopFrame(true)) {
    }
    auto* holder = new ActiveObjectBase(*other);
    other->SetActiveObject(holder);
    Quietly(*other, [&] {
        other->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
        ASSERT_EQ(int(holder->EnterObject(kFieldA, 1, 0, true, nullptr)), 0);
    });
    EXPECT_EQ(int(holder->GrabWriteAccess(false, true)), 301);
    Quietly(*entry, [&] { ASSERT_EQ(int(entry->GetActiveObject()->ExitRow(false, true)), 0); });
    DBData stored;
    const DBFieldSpec spec(kTable, kTextField, 1);
    ASSERT_EQ(int(entry->GetCursor()->GetData(stored, spec, DBField(*file, spec), 0xffff, 0xffff)), 0);
    EXPECT_EQ(Chars(stored.GetAsText()), "Kept");
    file->GetDatabaseFile()->mShared.store(true);
    EXPECT_EQ(ReadInFreshSession("Work.qx7", 2), "Kept");
}

// A window's record restored into a file user outside the session's restore, with
// triggers allowed: still none of the window's triggers runs, a timer with a nonsensical
// interval is left alone, and each window takes back its mode.
TEST_F(QXWindowHibernateTest, RestoringAWindowRunsNoTriggerAndKeepsSaneTimers) {
    TriggerWindow* window = OpenWith(Everywhere());
    ASSERT_NE(window, nullptr);
    Quietly(*window, [&] { (void)window->SetUserMode(QXWindowModel::kPreviewMode, false, true); });
    window->SetOnTimer(HBSerialKey<5>(3), HBSerialKey<5>(1077), nullptr, 4.0);
    StringSwapStream out;
    ASSERT_TRUE(mFile->SaveForHibernation(out));
    mFile->SetFlag(QXFileUser::kSavedForHibernation, false);
    const std::string record = out.str();
    Close(*window);

    auto restore = [&](const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        return int(mFile->RestoreFromHibernation(in));
    };
    ASSERT_TRUE(Runtime().GetTriggersAllowed());
    ASSERT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_EQ(restore(record), 0);
    ASSERT_EQ(mFile->GetWindowCount(), 1u);
    auto* back = static_cast<TriggerWindow*>(mFile->GetWindowByIndex(0));
    EXPECT_EQ(back->GetUserMode(), QXWindowModel::kPreviewMode);
    EXPECT_EQ(back->GetTimerInterval(), 4.0);
    EXPECT_EQ(back->GetTimerScriptKey(), HBSerialKey<5>(1077));
    EXPECT_TRUE(back->mStarted.empty());
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    // The window answers to its triggers again once restored.
    EXPECT_TRUE(Runtime().GetTriggersAllowed());
    Close(*back);

    // The interval's eight bytes follow the two timer keys, the last of the window's
    // fixed record: a negative, an infinite and a not-a-number interval are ignored.
    const std::string interval(reinterpret_cast<const char*>("\x40\x10\x00\x00\x00\x00\x00\x00"), 8);
    const size_t at = record.rfind(interval);
    ASSERT_NE(at, std::string::npos);
    for (const char* bad : {"\xC0\x10\x00\x00\x00\x00\x00\x00", "\x7F\xF0\x00\x00\x00\x00\x00\x00",
                            "\x7F\xF8\x00\x00\x00\x00\x00\x00"}) {
        std::string damaged = record;
        damaged.replace(at, 8, std::string(bad, 8));
        EXPECT_EQ(restore(damaged), 0);
        ASSERT_EQ(mFile->GetWindowCount(), 1u);
        QXWindowModel* restored = mFile->GetWindowByIndex(0);
        EXPECT_EQ(restored->GetTimerInterval(), 0.0);
        EXPECT_FALSE(restored->HasOnTimer());
        Close(*restored);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
