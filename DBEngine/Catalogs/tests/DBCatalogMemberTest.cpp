/*
 * Drives catalog members through Create or Open, edits, and Commit, Abort or Delete, then compares
 * what the objects answer with the nodes stored in the file. The fixture supplies the file and its
 * user; each test builds a catalog on that user and members on that catalog. Edits nest: a
 * member's commit goes into its outer edit or into the catalog's open edit, and reaches the file
 * only when no edit encloses it. All but the first two tests declare a ScriptedLockManager ahead
 * of their catalogs, so it outlives them and can count, refuse or tally their locks. Two tests
 * replay seeded random steps against an in-memory model.
 */
#include "DBEngine/Catalogs/DBCatalogMember.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;
using CatalogTest::Std;
using CatalogTest::Text;
using LockTest::ScriptedLockManager;

const DBKeyWord KData = MakeKeyWord(0x40);  // a member kind's own data, for the tests
const DBKeyWord KText = MakeKeyWord(0x41);

// Adds to the shared catalog fixture short ways to find a member's node in the file and to read
// and write its KData value.
class DBCatalogMemberTest : public CatalogTest::CatalogFile {
protected:
    Path ItemPath(const HBAbstractKey& key) { return MakePath({&KValueLists, &KItems, &key}); }
    std::string Data(const DBCatalogMember& member) {
        unsigned char buffer[64];
        unsigned long length = 0;
        if (!member.GetMemberData(KData, buffer, length, sizeof buffer)) return "<none>";
        return std::string(reinterpret_cast<char*>(buffer), length);
    }
    // Returns nothing, so a write made while no edit is open goes unnoticed until the data is read
    // back.
    void SetData(DBCatalogMember& member, const std::string& data) {
        member.SetMemberData(KData, data.data(), data.size());
    }
};

// No lock manager is set up here, so the modes that need one must be turned away with kStopped,
// while local and temporary edits open without it.
TEST_F(DBCatalogMemberTest, WithoutALockManagerSharedAndDirectEditsAreRefusedAndLocalOnesWork) {
    struct Row {
        DBCatalogMember::AccessMode mode;
        int expected;
    } rows[] = {
        {DBCatalogMember::kAccessShared, DBLockManager::kStopped},
        {DBCatalogMember::kAccessDirect, DBLockManager::kStopped},
        {DBCatalogMember::kAccessLocal, 0},
        {DBCatalogMember::kAccessTemporary, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        PlainCatalog catalog(*mUser, 0);
        catalog.SetAccessMode(row.mode);
        DBCatalogMember member(catalog, KNull);
        EXPECT_EQ(member.Create(nullptr), row.expected);
        // A refused Create must leave the member closed, so the open state has to follow the
        // return code in each row.
        EXPECT_EQ(member.IsOpen(), row.expected == 0);
        // Runs for the refused rows as well, where no edit was opened, and drops the edit that the
        // other two rows did open.
        member.Abort();
    }
}

// With the process's lock manager running, shared and direct edits hold real locks: another
// session's edit of the member is refused while one is open and goes through after it, and
// nothing stays locked.
TEST_F(DBCatalogMemberTest, WithTheLockManagerRunningSharedAndDirectEditsLockTheMember) {
    LockTest::RunningLockMgr running;
    // A second session with its own file user on the same file: the conflict below needs two
    // sessions, not two objects of one.
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    for (DBCatalogMember::AccessMode mode : {DBCatalogMember::kAccessShared, DBCatalogMember::kAccessDirect}) {
        SCOPED_TRACE(mode);
        PlainCatalog catalog(*mUser, 0);
        catalog.SetAccessMode(mode);
        DBCatalogMember member(catalog, KNull);
        ASSERT_EQ(member.Create(nullptr), 0);
        SetData(member, "first");
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        // Opened again and held, so that the other session meets the lock of an edit in progress.
        ASSERT_EQ(member.Open(), 0);
        PlainCatalog theirs(other, 0);
        theirs.SetAccessMode(mode);
        {
            DBCatalogMember same(theirs, member.GetKey());
            EXPECT_EQ(same.Open(), DBLockManager::kConflict);
        }
        SetData(member, "second");
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        {
            // The commit ended the first session's edit, so the same key now opens for the other
            // session and shows the value just written.
            DBCatalogMember same(theirs, member.GetKey());
            ASSERT_EQ(same.Open(), 0);
            EXPECT_EQ(Data(same), "second");
            same.Abort();
        }
        EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), "second");
        // Both member objects' edits are over but the first member is still in scope, so the zero
        // shows that Commit and Abort give the locks back, not the destructor.
        EXPECT_EQ(running.Get().CountIndexedLocks(), 0u);
    }
}

TEST_F(DBCatalogMemberTest, ARefusedOpenOfAReadOnlyFileIsSix) {
    ScriptedLockManager locks;
    // The refusal must come before any lock is asked for: the call list shows no "lock"
    // afterwards.
    mFile->SetReadOnly(true);
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, Serial(1));
    EXPECT_EQ(member.Open(), 6);
    EXPECT_EQ(locks.CountCalls("lock"), 0);
}

TEST_F(DBCatalogMemberTest, CreateThenAbortLeavesNoNodeButTheKeyStaysIssued) {
    ScriptedLockManager locks;
    {
        PlainCatalog catalog(*mUser, 0);
        DBCatalogMember member(catalog, KNull);
        // With no key passed in, the catalog issues the next serial key, which is 1 in a new file.
        ASSERT_EQ(member.Create(nullptr), 0);
        EXPECT_EQ(KeyBytes(member.GetKey()), KeyBytes(Serial(1)));
        SetData(member, "draft");
        EXPECT_EQ(Data(member), "draft");
        member.Abort();
        EXPECT_EQ(Stored(ItemPath(Serial(1))), HBPosition::kNoEntry);
        EXPECT_EQ(catalog.GetMemberCount(false), 0u);
        // Abort drops the node and the member count but does not turn the key counter back: the
        // last key stays 1 with no member behind it.
        HBKey<11> last;
        ASSERT_TRUE(catalog.GetLastMemberKey(last));
        EXPECT_EQ(KeyBytes(last), KeyBytes(Serial(1)));
        // Issuing a key with the catalog closed bumped its count and committed the counters.
        EXPECT_EQ(KeyBytes(catalog.GetModCount()), KeyBytes(Serial(1)));
    }
    // Counted after the inner scope, when the member and the catalog are destroyed, so a lock that
    // outlived them would show here.
    EXPECT_EQ(locks.mHeld, 0);
}

// The modification count numbers the commits after the first one. Create and commit store no
// KModCount at all; one further edit and commit bring it to 1.
TEST_F(DBCatalogMemberTest, ModCountIsAbsentAfterTheFirstCommitAndOneAfterTheNext) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    SetData(member, "one");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    const Path countPath = MakePath({&KValueLists, &KItems, &member.GetKey(), &KModCount});
    EXPECT_EQ(Stored(countPath), HBPosition::kNoEntry);
    EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), "one");
    ASSERT_EQ(member.Open(), 0);
    SetData(member, "two");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(KeyBytes(member.GetModCount()), KeyBytes(Serial(1)));
    EXPECT_EQ(Data(member), "two");
    EXPECT_EQ(locks.mHeld, 0);
    // A shared edit is locked shared on the member's path and upgraded to exclusive to
    // write the database file.
    ASSERT_GE(locks.mCalls.size(), 3u);
    // Equal counts mean that no lock was taken without a matching upgrade, across both commits and
    // the issuing of the key.
    EXPECT_EQ(locks.CountCalls("upgrade"), locks.CountCalls("lock"));
}

TEST_F(DBCatalogMemberTest, NestedEditsCommitAndAbortLevelByLevel) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    SetData(member, "base");
    ASSERT_EQ(member.Commit(true, nullptr), 0);

    // Open, write, open, write, abort the inner, commit: only the first write stays.
    ASSERT_EQ(member.Open(), 0);
    SetData(member, "outer");
    ASSERT_EQ(member.Open(), 0);
    // Levels count from 0 for the outermost edit, so the second Open brings the member to level 1.
    EXPECT_EQ(member.GetEditLevel(), 1u);
    EXPECT_EQ(Data(member), "outer");
    SetData(member, "inner");
    EXPECT_EQ(Data(member), "inner");
    member.Abort();
    EXPECT_EQ(Data(member), "outer");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(Data(member), "outer");

    // An inner commit carries into the outer edit, which an abort then drops whole.
    ASSERT_EQ(member.Open(), 0);
    // The outer edit writes nothing itself, so the value it shows after the inner commit can only
    // have come from the inner level.
    ASSERT_EQ(member.Open(), 0);
    SetData(member, "inner");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(member.GetEditLevel(), 0u);
    EXPECT_EQ(Data(member), "inner");
    member.Abort();
    EXPECT_EQ(Data(member), "outer");
    // The file still holds the value of the earlier outermost commit: committing an inner level
    // alone writes nothing there.
    EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), "outer");
}

TEST_F(DBCatalogMemberTest, SettersNeedAnOpenEditAndEmptyValuesRemoveExceptOnACatalog) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    SetData(member, "kept");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    SetData(member, "ignored");  // closed: nothing changes, nothing is reported
    EXPECT_EQ(Data(member), "kept");
    EXPECT_FALSE(member.IsChanged());

    ASSERT_EQ(member.Open(), 0);
    // A length of zero is a removal for a member: the value reads as absent inside the edit at
    // once, and the commit takes its node out of the file.
    member.SetMemberData(KData, "", 0);
    EXPECT_EQ(Data(member), "<none>");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(Stored(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), HBPosition::kNoEntry);

    ASSERT_EQ(catalog.Open(), 0);
    // The same call on the catalog keeps a value of no bytes, stored under the catalog's own
    // KIndex node and not under KItems.
    catalog.SetMemberData(KData, "", 0);
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KIndex, &KData})), "");
}

// A value past the file's big-value threshold is stored as a node of chunks; every reader
// of member data takes it as the value it is, not as absent.
TEST_F(DBCatalogMemberTest, MemberDataPastTheBigValueThresholdReadsWhole) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    // The pattern repeats every 23 bytes and the text below every 300 units, so that a lost or
    // swapped chunk shows up in the comparison, where a constant fill could hide a swap. The text
    // is 1800 two-byte units, 3600 bytes.
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
    std::u16string units(1800, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(0x4E00 + i % 300);
    const unistring text(reinterpret_cast<const unsigned short*>(units.data()), units.size());
    member.SetMemberData(KData, bytes.data(), bytes.size());
    member.SetMemberData(KText, text);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    // Checks that both values really were stored as nodes; were they kept as plain values, the
    // reads below would pass without joining any chunks.
    ASSERT_EQ(Stored(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), HBPosition::kNode);
    ASSERT_EQ(Stored(MakePath({&KValueLists, &KItems, &member.GetKey(), &KText})), HBPosition::kNode);

    // Larger than the value and filled with a character the pattern lacks, so the reported length
    // alone decides what is compared: 3000 of the 4000 bytes.
    std::string back(4000, '?');
    unsigned long length = 0;
    ASSERT_TRUE(member.GetMemberData(KData, back.data(), length, back.size()));
    EXPECT_EQ(back.substr(0, length), bytes);
    EXPECT_TRUE(member.GetMemberData(KText) == text);
}

TEST_F(DBCatalogMemberTest, DeletingANewMemberLeavesNothingAndADeletedOneIsGone) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember fresh(catalog, KNull);
    ASSERT_EQ(fresh.Create(nullptr), 0);
    // Deleting a member that was created but not yet committed succeeds, ends its edit and leaves
    // no node.
    EXPECT_EQ(fresh.Delete(nullptr), 0);
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_EQ(Stored(ItemPath(fresh.GetKey())), HBPosition::kNoEntry);

    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    // Copied before the delete, because Delete resets the member's own key to KUnknown and the
    // checks on the file and the catalog still need the old one.
    HBSerialKey<7> key;
    key = member.GetKey();
    // One, not two: the key issued to the deleted first member does not count as a member.
    EXPECT_EQ(catalog.GetMemberCount(false), 1u);
    EXPECT_TRUE(catalog.MemberExists(key));
    ASSERT_EQ(member.Delete(nullptr), 0);
    EXPECT_EQ(KeyBytes(member.GetKey()), KeyBytes(KUnknown));
    EXPECT_FALSE(member.Exists());
    EXPECT_EQ(Stored(ItemPath(key)), HBPosition::kNoEntry);
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
    EXPECT_FALSE(catalog.MemberExists(key));
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogMemberTest, ExistsAndChecksums) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    EXPECT_FALSE(catalog.Exists());  // no child in its data node yet
    DBCatalogMember nobody(catalog, KUnknown);
    EXPECT_FALSE(nobody.Exists());

    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    unsigned char digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(0xA0 + i);
    struct Row {
        unsigned long length;
        int expected;
    } rows[] = {{16, 0}, {15, 10}, {0, 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        member.SetMemberData(KCount, digest, row.length);
        CRC crc;
        EXPECT_EQ(member.GetCRC(crc), row.expected);
        if (row.expected == 0) {
            EXPECT_EQ(std::memcmp(crc.mBytes, digest, 16), 0);
        }
    }
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_TRUE(member.Exists());
    EXPECT_TRUE(catalog.Exists());
}

// Members held from step to step (each keeps its node's position once it has looked)
// answer Exists as a member made afresh does, and as the file holds, while the nodes come
// and go: removed and written again straight in the file, and deleted through another
// member object.
TEST_F(DBCatalogMemberTest, HeldMembersAnswerExistsAsFreshOnesWhileNodesComeAndGo) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    const char* other = std::getenv("QX_CATALOG_SEED");  // to try other runs
    // The fixed default makes runs repeatable, and the trace prints the seed so that a failing run
    // can be started again through the variable.
    const unsigned seed = other ? unsigned(std::strtoul(other, nullptr, 10)) : 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr size_t kMembers = 6;
    std::vector<HBSerialKey<7>> keys;
    std::vector<std::unique_ptr<DBCatalogMember>> held;
    // The two differ after a direct change to the file: removing a node leaves its key listed, and
    // writing one back does not list a key that was deleted through the catalog.
    std::vector<bool> model, listed;  // the node there; the key in the catalog's lists
    for (size_t i = 0; i < kMembers; ++i) {
        DBCatalogMember member(catalog, KNull);
        ASSERT_EQ(member.Create(nullptr), 0);
        SetData(member, "made");
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        keys.push_back(Serial(member.GetKey().GetSerialKeyValue()));
        held.push_back(std::make_unique<DBCatalogMember>(catalog, keys.back()));
        model.push_back(true);
        listed.push_back(true);
    }
    // Writes through this position go straight to the file and pass through no catalog or member
    // object, so held members must notice them on their own.
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const size_t i = random() % kMembers;
        switch (random() % 4) {
            case 0:  // the node written straight in the file, with a child of data
                ASSERT_TRUE(root.Put(MakePath({&KValueLists, &KItems, &keys[i], &KData}), "x", 1));
                model[i] = true;
                break;
            case 1:  // the node removed straight in the file
                (void)root.Delete(ItemPath(keys[i]));
                model[i] = false;
                break;
            case 2:
                // Delete through the catalog is tried only where the node and the listing both
                // stand. Once a key is unlisted it stays so, even if a later step writes its node
                // again.
                if (model[i] && listed[i]) {
                    DBCatalogMember deleter(catalog, keys[i]);
                    ASSERT_EQ(deleter.Delete(nullptr), 0);
                    model[i] = listed[i] = false;
                }
                break;
            default:  // a member looks at its data, which caches its position
                // Comparing data with existence works because each node written here carries a
                // KData child, "made" or "x".
                EXPECT_EQ(Data(*held[i]) != "<none>", model[i]);
                break;
        }
        // All six are checked after each step, not just the one touched, so a position gone stale
        // in an untouched member shows at the step that caused it.
        for (size_t k = 0; k < kMembers; ++k) {
            const DBCatalogMember fresh(catalog, keys[k]);
            ASSERT_EQ(fresh.Exists(), bool(model[k])) << k;
            ASSERT_EQ(held[k]->Exists(), bool(model[k])) << k;
        }
    }
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogMemberTest, TwoObjectsOfOneMemberSeeEachOthersCommits) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember writer(catalog, KNull);
    ASSERT_EQ(writer.Create(nullptr), 0);
    SetData(writer, "first");
    ASSERT_EQ(writer.Commit(true, nullptr), 0);
    DBCatalogMember reader(catalog, writer.GetKey());
    EXPECT_EQ(Data(reader), "first");  // caches its position

    // Closed catalog: the file user's change notice drops the reader's cache.
    ASSERT_EQ(writer.Open(), 0);
    SetData(writer, "second");
    ASSERT_EQ(writer.Commit(true, nullptr), 0);
    EXPECT_EQ(Data(reader), "second");

    // Open catalog: the catalog itself drops it.
    ASSERT_EQ(catalog.Open(), 0);
    ASSERT_EQ(writer.Open(), 0);
    SetData(writer, "third");
    ASSERT_EQ(writer.Commit(true, nullptr), 0);
    EXPECT_EQ(Data(reader), "third");
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    EXPECT_EQ(Data(reader), "third");
}

TEST_F(DBCatalogMemberTest, InsideAnOpenCatalogNothingReachesTheFileBeforeTheCatalogCommits) {
    ScriptedLockManager locks;
    // With this flag members can be edited only while the catalog itself is open; otherwise Create
    // and Open answer 8000.
    PlainCatalog catalog(*mUser, DBCatalog::kEditInsideCatalog);
    DBCatalogMember member(catalog, KNull);
    EXPECT_EQ(member.Create(nullptr), 8000);
    ASSERT_EQ(catalog.Open(), 0);
    ASSERT_EQ(member.Create(nullptr), 0);
    SetData(member, "inside");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    // The member's commit went into the catalog's edit: the file has no node yet, while the member
    // and the catalog's count already show it.
    EXPECT_EQ(Stored(ItemPath(member.GetKey())), HBPosition::kNoEntry);
    EXPECT_EQ(Data(member), "inside");
    EXPECT_EQ(catalog.GetMemberCount(false), 1u);
    ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KItems, &member.GetKey(), &KData})), "inside");
    EXPECT_EQ(Stored(MakePath({&KValueLists, &KModified})), HBPosition::kNoEntry);
    EXPECT_EQ(catalog.GetMemberCount(false), 1u);
    // The commit closed the catalog, so opening a member is refused again.
    EXPECT_EQ(member.Open(), 8000);

    // An aborted catalog edit drops what its members committed inside it, and the
    // members still open inside it are closed with it.
    ASSERT_EQ(catalog.Open(), 0);
    DBCatalogMember second(catalog, KNull);
    ASSERT_EQ(second.Create(nullptr), 0);
    ASSERT_EQ(second.Commit(true, nullptr), 0);
    ASSERT_EQ(member.Open(), 0);
    catalog.Abort();
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(Stored(ItemPath(second.GetKey())), HBPosition::kNoEntry);
    // Back to one: the second member, committed inside the aborted edit, is gone, and the first
    // stays because an earlier catalog commit had written it.
    EXPECT_EQ(catalog.GetMemberCount(false), 1u);
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogMemberTest, AMemberOfAnotherAccessModeLeavesTheCatalogsListsAlone) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    // The member's mode now differs from its catalog's, so its data is kept and readable but it is
    // neither counted nor listed.
    member.SetAccessMode(DBCatalogMember::kAccessLocal);
    ASSERT_EQ(member.Create(nullptr), 0);
    SetData(member, "local");
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
    EXPECT_FALSE(catalog.MemberExists(member.GetKey()));
    EXPECT_EQ(Data(member), "local");
}

TEST_F(DBCatalogMemberTest, AFailedIndexCommitIsTheMembersFailure) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    // The catalog's index edit cannot be written to the database file.
    const Path index = MakePath({&KValueLists, &KIndex});
    locks.mRefuseUpgrade = [&](const HBAbstractKey& path) { return path == index; };
    DBCatalogMember member(catalog, Serial(5));
    // Asking for a particular key makes Create reserve it in the index at once, so the refused
    // index write already fails here and not at the commit.
    ASSERT_EQ(member.Create(&member.GetKey()), DBLockManager::kConflict);  // the key's reservation
    // Lifted so that the second member can be issued a key, then set again so that only its commit
    // meets the refusal. The commit must hand on the index's error and still leave no lock held.
    locks.mRefuseUpgrade = nullptr;
    DBCatalogMember second(catalog, KNull);
    ASSERT_EQ(second.Create(nullptr), 0);
    locks.mRefuseUpgrade = [&](const HBAbstractKey& path) { return path == index; };
    EXPECT_EQ(second.Commit(true, nullptr), DBLockManager::kConflict);
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogMemberTest, AMemberDeletedElsewhereFailsToOpenWithTen) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    DBCatalogMember other(catalog, member.GetKey());
    ASSERT_EQ(other.Delete(nullptr), 0);
    // The object still carries the key of a node that another object removed. Open finds the node
    // gone, answers 10, and must let go of the lock it took.
    EXPECT_EQ(member.Open(), 10);
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogMemberTest, ALockConflictIsRetriedOnlyByARetryingCatalogAndNotForEver) {
    ScriptedLockManager locks;
    locks.mRefuseLock = [](const HBAbstractKey&) { return true; };
    // Without the flag the first refusal is final. With it the catalog asks again until the limit
    // of 40 is used up and then still reports the conflict. In the third row the large limit plays
    // no part, because the task's handler says stop after the first attempt.
    struct Row {
        int flags;
        unsigned long limit;
        bool stopTask;
        bool retried;
    } rows[] = {
        {0, 10000, false, false},
        {DBCatalog::kRetryLockConflict, 40, false, true},
        {DBCatalog::kRetryLockConflict, 10000, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags * 10 + row.stopTask);
        // The rows share one lock manager, so its record is cleared to count each row's attempts
        // alone.
        locks.mCalls.clear();
        PlainCatalog catalog(*mUser, row.flags);
        catalog.SetLockRetryLimit(row.limit);
        // A task without a handler answers true; one whose handler says stop, false.
        struct Stop : TaskHandler {
            bool Continue(Task&) override { return false; }
        } stop;
        Task task(1, 1, 0, 1, &stop);
        if (row.stopTask) {
            task.Begin();
            catalog.SetLockRetryTask(&task);
        }
        DBCatalogMember member(catalog, Serial(1));
        EXPECT_EQ(member.Open(), DBLockManager::kConflict);
        EXPECT_EQ(locks.CountCalls("lock") > 1, row.retried);
        if (row.stopTask) task.End();
    }
}

// The catalog against a model: after every step the member count, the key list and each
// member's name and data agree with a map, in the file and after reopening it.
TEST_F(DBCatalogMemberTest, EditsAgreeWithAModel) {
    ScriptedLockManager locks;
    const char* other = std::getenv("QX_CATALOG_SEED");  // to try other runs
    const unsigned seed = other ? unsigned(std::strtoul(other, nullptr, 10)) : 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    struct Entry {
        std::string name, data;
    };
    std::map<uint64_t, Entry> model, saved;  // saved: the model when the catalog's edit opened
    auto catalog = std::make_unique<PlainCatalog>(*mUser, 0);
    bool catalogOpen = false;

    // Fatal assertions in here leave only the lambda, which is why the main loop tests
    // HasFatalFailure after each call.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(catalog->GetMemberCount(false), model.size());
        std::vector<std::string> keys;
        // The map runs in ascending key order, and the child lists below must match it in order as
        // well as in content.
        for (const auto& [key, entry] : model) {
            keys.push_back(KeyBytes(Serial(key)));
            DBCatalogMember member(*catalog, Serial(key));
            ASSERT_TRUE(member.Exists()) << key;
            EXPECT_EQ(Std(member.GetName()), entry.name) << key;
            EXPECT_EQ(Data(member), entry.data) << key;
            EXPECT_TRUE(catalog->MemberExists(Serial(key)));
        }
        // While the catalog is open its edits are not in the file yet, so the file's lists are
        // compared only when it is closed.
        if (!catalogOpen) {
            EXPECT_EQ(Children(MakePath({&KValueLists, &KIndex, &KList})), keys);
            EXPECT_EQ(Children(MakePath({&KValueLists, &KItems})), keys);
        }
    };
    // Needs a model that is not empty, as it divides by the size; the first branch of the loop
    // takes the empty case and creates a member instead.
    auto pick = [&]() -> uint64_t {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        return it->first;
    };

    for (int step = 0; step < 300; ++step) {
        const int what = int(random() % 8);
        const std::string text = "v" + std::to_string(step);
        if (what == 0 || model.empty()) {
            DBCatalogMember member(*catalog, KNull);
            ASSERT_EQ(member.Create(nullptr), 0);
            ASSERT_EQ(member.SetName(Text(("n" + text).c_str())), 0);
            SetData(member, text);
            ASSERT_EQ(member.Commit(true, nullptr), 0);
            model[member.GetKey().GetSerialKeyValue()] = {"n" + text, text};
        } else if (what == 1) {
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            ASSERT_EQ(member.Open(), 0);
            ASSERT_EQ(member.SetName(Text(("r" + text).c_str())), 0);
            ASSERT_EQ(member.Commit(true, nullptr), 0);
            model[key].name = "r" + text;
        } else if (what == 2) {
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            ASSERT_EQ(member.Open(), 0);
            SetData(member, text);
            // About one edit in three is dropped, and then the model keeps its old data.
            if (random() % 3 == 0) {
                member.Abort();
            } else {
                ASSERT_EQ(member.Commit(true, nullptr), 0);
                model[key].data = text;
            }
        } else if (what == 3) {
            // Nested edits: each level commits into the one below or is dropped.
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            const int depth = 1 + int(random() % 4);
            // levels[0] is the value before any of these edits and levels[n] the value at depth n.
            // With depth 2 the list is old, a, b: committing the inner level copies b over a, and
            // aborting the outer one then leaves old.
            std::vector<std::string> levels{model[key].data};
            for (int level = 0; level < depth; ++level) {
                ASSERT_EQ(member.Open(), 0);
                levels.push_back(text + "." + std::to_string(level));
                SetData(member, levels.back());
            }
            for (int level = depth; level > 0; --level) {
                if (random() % 2) {
                    ASSERT_EQ(member.Commit(true, nullptr), 0);
                    levels[level - 1] = levels[level];
                } else {
                    member.Abort();
                }
                levels.pop_back();
                ASSERT_EQ(Data(member), levels.back());
            }
            model[key].data = levels[0];
        } else if (what == 4) {
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            ASSERT_EQ(member.Delete(nullptr), 0);
            model.erase(key);
        } else if (what == 5) {
            if (!catalogOpen) {
                ASSERT_EQ(catalog->Open(), 0);
                catalogOpen = true;
                // Member commits made from here on live inside the catalog's edit, so an abort has
                // to put the whole model back to this copy.
                saved = model;
            } else if (random() % 3 == 0) {
                catalog->Abort();
                catalogOpen = false;
                model = saved;
            } else {
                ASSERT_EQ(catalog->Commit(true, nullptr), 0);
                catalogOpen = false;
            }
        } else if (what == 6 && !catalogOpen) {
            // The catalog was built on the current file user, so it goes before the file is
            // reopened and a new one is built afterwards. A 6 drawn while the catalog is open
            // falls to the last branch instead, so no edit is lost by reopening.
            catalog.reset();
            Reopen();
            catalog = std::make_unique<PlainCatalog>(*mUser, 0);
        } else {
            // A reserved key above the counter.
            HBKey<11> last;
            catalog->GetLastMemberKey(last);
            // One to five above the last issued key, so gaps arise: a last key of 7 gives 8 to 12.
            // The lookup's result can be ignored, as this branch runs only when a member exists
            // and a key has thus been issued.
            const uint64_t key = last.GetSerialKeyValue() + 1 + random() % 5;
            DBCatalogMember member(*catalog, KNull);
            const HBSerialKey<7> wanted = Serial(key);
            ASSERT_EQ(member.Create(&wanted), 0);
            SetData(member, text);
            ASSERT_EQ(member.SetName(Text(("n" + text).c_str())), 0);
            ASSERT_EQ(member.Commit(true, nullptr), 0);
            model[key] = {"n" + text, text};
        }
        check(("step " + std::to_string(step)).c_str());
        if (HasFatalFailure()) return;
    }
    if (catalogOpen) {
        ASSERT_EQ(catalog->Commit(true, nullptr), 0);
    }
    // Cleared so that the last check also compares the file's own lists, after a reopen with a new
    // catalog object that holds nothing from the run.
    catalogOpen = false;
    catalog.reset();
    Reopen();
    catalog = std::make_unique<PlainCatalog>(*mUser, 0);
    check("reopened");
    EXPECT_EQ(locks.mHeld, 0);
}

}  // namespace
}  // namespace Quarn
