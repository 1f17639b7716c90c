// The saved state of windows and files: a window's claims and window state in the file
// user's storage file, and the file's user-level state copied into its database file.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXUserModel/DataEntryModel.h"
#include "QXUserModel/QXWindowState.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::UserModelTest {
namespace {

class QXFileUserStateTest : public UserModelFiles {
protected:
    static FileSpec Spec() {
        FileSpec spec;
        spec.records = {1, 2, 3};
        return spec;
    }
    static std::string Value(HBPosition& root, const KeyPath& key) {
        char buffer[256];
        uint32_t size = 0;
        if (root.Get(key, buffer, size, sizeof buffer) != HBPosition::kValue) return "<none>";
        return std::string(buffer, size);
    }
};

TEST_F(QXFileUserStateTest, AWindowWritesItsClaimsAndAStateWithoutItsRunBits) {
    const MadeFile made = Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    window->SetFlag(0x4000000 | 0x8000000 | 0x100000 | 0x40000000 | 0x10, true);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    // A claim left by a window that is gone: its stored set goes, and the claim.
    const HBSerialKey<5> gone(1065088 + 15);
    const HBSerialKey<5> goneSet(77);
    ASSERT_TRUE(root.Put(MakePath({&gone, &KState, &KList}), goneSet));
    ASSERT_TRUE(root.Put(MakePath({&gone, &KList, &goneSet}), "x", 1));

    ASSERT_TRUE(window->SaveState());
    EXPECT_EQ(root.Get(MakePath({&gone, &KState})), HBPosition::kNoEntry);
    EXPECT_EQ(root.Get(MakePath({&gone, &KList, &goneSet})), HBPosition::kNoEntry);
    const HBSerialKey<5>& occurrence = window->GetTableOccurrence();
    EXPECT_EQ(root.Get(MakePath({&occurrence, &KState, &KBegin})), HBPosition::kValue);
    EXPECT_EQ(root.Get(MakePath({&occurrence, &KState, &KList})), HBPosition::kValue);
    WindowState state;
    ASSERT_TRUE(state.Read(root, MakePath({&KStatus, &KState})));
    EXPECT_EQ(state.Flags, (window->GetStateFlags() & ~0x4C100000u));
    EXPECT_NE(state.Flags & 0x10, 0u);
    EXPECT_EQ(file->GetDocumentPrefs().mOpenLayout, window->GetLayoutKey());

    // Once the file was written for the saved session no window writes its state.
    file->SetFlag(QXFileUser::kSavedForHibernation, true);
    EXPECT_FALSE(window->SaveState());
    file->SetFlag(QXFileUser::kSavedForHibernation, false);
    root.Disassociate();
    (void)made;
}

TEST_F(QXFileUserStateTest, TheFilesStateReachesItsDatabaseFileForTheNextSession) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    window->SetCurrentRow(HBSerialKey<9>(2));
    file->SetStateWindow(window);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    const struct {
        const HBAbstractKey* key;
        const char* bytes;
    } nodes[] = {{&KPageFormat, "page setup"}, {&KPrintSettings, "print settings"}, {&KProfile, "profile"},
                 {&KSSpellOptions, "spelling"}};
    for (const auto& node : nodes) ASSERT_TRUE(root.Put(MakePath({&KStatus, node.key}), node.bytes, uint32_t(strlen(node.bytes))));
    const HBSerialKey<5> occurrence = window->GetTableOccurrence();
    ASSERT_TRUE(root.Put(MakePath({&occurrence, &KImportOrder}), "order", 5));
    file->SaveState();
    // The window's found set, as the database file holds it now.
    {
        HBPosition live;
        ASSERT_TRUE(live.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
        EXPECT_EQ(Value(live, MakePath({&occurrence, &KList, &KSerNum})),
                  std::string(reinterpret_cast<const char*>(KStatus.Bytes() + 1), KStatus.Length()));
        EXPECT_NE(live.Get(MakePath({&occurrence, &KList, &KIndex})), HBPosition::kNoEntry);
        live.Disassociate();
    }
    root.Disassociate();
    // Closing the session saves the state again, without its windows: the status nodes
    // stay for the next session.
    mSession.reset();

    HBFile storage(PathOf("One.qx7"));
    ASSERT_TRUE(storage.Open(File::kReadPermission));
    HBPosition database;
    ASSERT_TRUE(database.SetAnchorToRoot(&storage));
    for (const auto& node : nodes) EXPECT_EQ(Value(database, MakePath({&KStatus, node.key})), node.bytes);
    WindowState state;
    EXPECT_TRUE(state.Read(database, MakePath({&KStatus, &KState})));
    EXPECT_EQ(Value(database, MakePath({&occurrence, &KImportOrder})), "order");
    EXPECT_NE(database.Get(MakePath({&KStatus, &KDefaults})), HBPosition::kNoEntry);
    database.Disassociate();
    EXPECT_TRUE(storage.Close());
}

// A new window takes the state its file's storage keeps, flags, ruler, grid and T-square,
// and writes them back whole; a window that closes leaves its flags for the next one.
TEST_F(QXFileUserStateTest, ANewWindowTakesTheStoredStateAndKeepsIt) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    WindowState stored;
    stored.Flags = 0x2014282 | 0x10 | 0x4000000;
    stored.RulerUnits = 1;
    stored.GridUnits = 5;
    stored.GridOffset = -3;
    stored.TSquarePos = CoordPoint(Coord(12.5f), Coord(99.0f));
    stored.ObjHAlign = 2;
    stored.Write(root, MakePath({&KStatus, &KState}));

    QXWindowModel* first = OpenWindow(*file, false, false);
    ASSERT_NE(first, nullptr);
    // The system-formats bit follows the file's preferences.
    const uint32_t formats = (file->GetDocumentPrefs().mFlags & 0x400) ? 0x40000 : 0;
    EXPECT_EQ(first->GetStateFlags(), stored.Flags | 0x2000000 | formats);
    EXPECT_EQ(first->GetWindowState().GridUnits, 5u);
    EXPECT_EQ(first->GetWindowState().GridOffset, -3);
    EXPECT_EQ(first->GetWindowState().TSquarePos, stored.TSquarePos);
    ASSERT_TRUE(first->SaveState());
    WindowState back;
    ASSERT_TRUE(back.Read(root, MakePath({&KStatus, &KState})));
    EXPECT_EQ(back.RulerUnits, 1u);
    EXPECT_EQ(back.GridUnits, 5u);
    EXPECT_EQ(back.GridOffset, -3);
    EXPECT_EQ(back.TSquarePos, stored.TSquarePos);
    EXPECT_EQ(back.ObjHAlign, 2u);
    EXPECT_EQ(back.Flags, (stored.Flags | formats) & ~0x4000000u) << "the status-area lock is not kept";

    first->SetFlag(0x20, true);
    ASSERT_EQ(int(mSession->CloseWindow(*first, false)), 0);
    QXWindowModel* second = OpenWindow(*file, false, false);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->GetStateFlags() & 0x20, 0u);
    EXPECT_EQ(second->GetStateFlags() & 0x4000000, 0u);
    root.Disassociate();
}

// Closing a file the normal way, its last window first, keeps the found set and record
// that window left: the next opening of the file starts on them.
TEST_F(QXFileUserStateTest, ANormalCloseKeepsTheLastFoundSetForTheNextOpening) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(window->GetDataEntryModel().OmitRecords(false, 1)), 0);
    ASSERT_EQ(window->GetRowSet()->GetRowCount(), 2);
    window->SetCurrentRow(HBSerialKey<9>(3));
    {
        RefCountedObjPtr<DBFileUser> held(file);
        ASSERT_EQ(int(mSession->CloseFileUser(held)), 0);
    }
    ASSERT_EQ(mSession->GetQXFileUsers().size(), 0u);

    file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRowSet()->GetRowCount(), 2);
    EXPECT_EQ(window->GetCurrentRow().GetSerialKeyValue(), 3u);
}

// A read-only file: no window writes its state, and the file's state copies nothing into
// the database file, but the status lock is still taken and given back.
TEST_F(QXFileUserStateTest, AReadOnlyFileSavesNoState) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    file->GetDatabaseFile()->SetReadOnly(true);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    ASSERT_TRUE(root.Put(MakePath({&KStatus, &KPageFormat}), "page setup", 10));
    EXPECT_FALSE(window->SaveState());
    EXPECT_EQ(root.Get(MakePath({&KStatus, &KState})), HBPosition::kNoEntry);
    file->SaveState();
    root.Disassociate();
    HBPosition database;
    ASSERT_TRUE(database.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    EXPECT_EQ(database.Get(MakePath({&KStatus, &KPageFormat})), HBPosition::kNoEntry);
    database.Disassociate();
    for (const auto& info : mLocks->Get().Inspect()) EXPECT_TRUE(info.mGranted.empty() && info.mWaiting.empty());
    file->GetDatabaseFile()->SetReadOnly(false);
}

// The file's state waits for the status lock another holder has, then copies.
TEST_F(QXFileUserStateTest, TheFilesStateWaitsForAStatusLockHeldElsewhere) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    ASSERT_TRUE(root.Put(MakePath({&KStatus, &KPageFormat}), "page setup", 10));
    root.Disassociate();
    DBLockUser other(*file, DBLockManager::NextTransactionId());
    other.mSession += 1000;
    std::unique_ptr<DBLock> held;
    ASSERT_EQ(int(DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, other, KStatus, 0, 0, held)), 0);
    ASSERT_NE(held, nullptr);

    std::atomic<bool> released{false}, savedBeforeRelease{false}, done{false};
    std::thread saver([&] {
        file->SaveState();
        savedBeforeRelease = !released.load();
        done = true;
    });
    // Until the saver waits behind the held lock (or, wrongly, is done without it).
    auto waiting = [&] {
        for (const auto& info : mLocks->Get().Inspect())
            if (!info.mWaiting.empty()) return true;
        return false;
    };
    while (!waiting() && !done) std::this_thread::yield();
    HBPosition database;
    ASSERT_TRUE(database.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    EXPECT_EQ(database.Get(MakePath({&KStatus, &KPageFormat})), HBPosition::kNoEntry);
    database.Disassociate();
    released = true;
    ASSERT_EQ(int(DBLockManager::Get().Unlock(*held, 0, false)), 0);
    saver.join();
    EXPECT_FALSE(savedBeforeRelease.load());
    ASSERT_TRUE(database.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    EXPECT_EQ(Value(database, MakePath({&KStatus, &KPageFormat})), "page setup");
    database.Disassociate();
}

}  // namespace
}  // namespace Quarn::UserModelTest
