// The saved state of windows and files: a window's claims and window state in the file
// user's storage file, and the file's user-level state copied into its database file.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowState.h"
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

// A session that only browsed the file, writing none of its pages, still leaves its found
// set and window state for the next opening, and the file closes clean.
TEST_F(QXFileUserStateTest, ASessionThatOnlyBrowsedKeepsItsFoundSetForTheNextOpening) {
    Make("One.qx7", Spec());
    // A first session brings the new file up to date; the next one writes nothing.
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    {
        RefCountedObjPtr<DBFileUser> held(file);
        ASSERT_EQ(int(mSession->CloseFileUser(held)), 0);
    }
    file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    std::vector<HFrame*> dirty;
    HFrame::DirtyFramesOf(file->GetDatabaseFile()->GetStorageFile(), dirty);
    ASSERT_TRUE(dirty.empty()) << "the opening wrote to the database file";
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(window->GetDataEntryModel().OmitRecords(false, 1)), 0);
    window->SetCurrentRow(HBSerialKey<9>(3));
    file->SetStateWindow(window);
    ASSERT_FALSE(file->GetDatabaseFile()->GetStorageFile()->mMarkedOpen) << "the database file was written";
    {
        RefCountedObjPtr<DBFileUser> held(file);
        ASSERT_EQ(int(mSession->CloseFileUser(held)), 0);
    }

    file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->GetDatabaseFile()->GetStorageFile()->mClean);
    window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->GetRowSet()->GetRowCount(), 2);
    EXPECT_EQ(window->GetCurrentRow().GetSerialKeyValue(), 3u);
}

// Every entry below path, each as its key below path and its value, in key order.
std::string Dump(HBPosition& root, const KeyPath& path) {
    std::string out;
    HBPosition node;
    if (!node.GetAnchor(root, path)) return "<none>";
    std::vector<KeyPath> keys;
    KeyPath key{std::in_place, 0};
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    for (const KeyPath& below : keys) {
        out.append(reinterpret_cast<const char*>(below.Bytes()), below.Length() + 1u);
        std::string value;
        StringProxy<char> proxy(value);
        if (node.Get(below, proxy) == HBPosition::kValue) {
            out += "=" + value + ";";
        } else {
            KeyPath child = path;
            EXPECT_TRUE(child.Append(below));
            out += "{" + Dump(root, child) + "}";
        }
    }
    node.Disassociate();
    return out;
}

// The saved lists of a table as a save leaves them, whatever the database file held there
// before: the marker and the sets the window names now, and nothing else.
TEST_F(QXFileUserStateTest, ASaveLeavesATablesSavedListsAsTheWindowHasThemWhateverStoodThere) {
    Make("One.qx7", Spec());
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = OpenWindow(*file, false, false);
    ASSERT_NE(window, nullptr);
    file->SetStateWindow(window);
    const HBSerialKey<5> occurrence = window->GetTableOccurrence();
    const KeyPath list = MakePath({&occurrence, &KList});
    HBPosition cache, database;
    ASSERT_TRUE(file->AnchorAtCacheRoot(cache));
    ASSERT_TRUE(database.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    const std::string marker(reinterpret_cast<const char*>(KStatus.Bytes()), KStatus.Length() + 1u);
    // What the database file is to hold: the marker, and the found set and find requests
    // the cache names for the occurrence, in key order as the dump walks them.
    auto expected = [&] {
        std::map<std::string, std::string> entries;
        const std::string serial(reinterpret_cast<const char*>(KSerNum.Bytes()), KSerNum.Length() + 1u);
        entries[serial] = "=" + std::string(marker, 1) + ";";
        const struct {
            const HBAbstractKey* named;
            const HBAbstractKey* as;
        } sets[] = {{&KList, &KIndex}, {&KRequests, &KStatus}};
        for (const auto& set : sets) {
            HBSerialKey<7> stored{std::in_place, 0};
            if (cache.Get(MakePath({&occurrence, &KState, set.named}), stored, sizeof stored) != HBPosition::kValue ||
                stored.IsEmpty() || cache.Get(MakePath({&occurrence, &KList, &stored})) != HBPosition::kNode)
                continue;
            const std::string as(reinterpret_cast<const char*>(set.as->Bytes()), set.as->Length() + 1u);
            entries[as] = "{" + Dump(cache, MakePath({&occurrence, &KList, &stored})) + "}";
        }
        std::string out;
        for (const auto& [key, rest] : entries) out += key + rest;
        return entries.count(std::string(reinterpret_cast<const char*>(KIndex.Bytes()), KIndex.Length() + 1u))
                   ? out
                   : std::string("no set");
    };
    file->SaveState();
    const std::string first = expected();
    ASSERT_NE(first, "no set");
    EXPECT_EQ(Dump(database, list), first);

    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"nothing changed", [] {}},
        {"a stray entry beside the lists", [&] { ASSERT_TRUE(database.Put(MakePath({&occurrence, &KList, &KName}), "x", 1)); }},
        {"the marker damaged", [&] { ASSERT_TRUE(database.Put(MakePath({&occurrence, &KList, &KSerNum}), "zz", 2)); }},
        {"the saved set a value", [&] { ASSERT_TRUE(database.Put(MakePath({&occurrence, &KList, &KIndex}), "v", 1)); }},
        {"the saved set holding more",
         [&] { ASSERT_TRUE(database.Put(MakePath({&occurrence, &KList, &KIndex, &KName}), "y", 1)); }},
        {"the list a value", [&] { ASSERT_TRUE(database.Put(list, "w", 1)); }},
        {"the lists gone", [&] { ASSERT_TRUE(database.Delete(list)); }},
        {"the found set changed",
         [&] {
             window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
             ASSERT_EQ(int(window->GetDataEntryModel().OmitRecords(false, 1)), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        file->SaveState();
        EXPECT_EQ(Dump(database, list), expected());
    }
    EXPECT_NE(expected(), first) << "the omitted record left the saved set as it was";
    cache.Disassociate();
    database.Disassociate();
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
