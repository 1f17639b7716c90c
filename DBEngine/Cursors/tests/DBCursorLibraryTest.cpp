/*
 * Checks how a cursor lowers the count of a container kept in its table's library when the field
 * value referring to it is replaced. Storing bytes through a Table makes a library member;
 * DecrementLibraryRefIfNeeded is then called with the new value, and the count and the number of
 * members are read back from the library. The fixture swaps the installed container hooks for the
 * library's own and puts the earlier ones back afterwards. A ScriptedLockManager has to be alive
 * while a count is to change, otherwise the change is refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {
namespace {

using CursorTest::MemoryRowSet;
using CursorTest::ScriptedCursor;
using CursorTest::ScriptedTableProxy;
using LockTest::ScriptedLockManager;

QuadChar Q(const char* code) { return QuadChar(QuadChar::Pack(code[0], code[1], code[2], code[3])); }

// The record key under which the containers are stored. The refusal test uses a second key that
// differs in its last byte, so that two fields of one record offer the same picture.
const HBKey<3> kField(std::in_place, 2, 1, 0x81);

HBKey<255> RecordPath(const std::string& name) {
    HBKey<255> path{std::in_place, 0};
    path.Set(name.data(), static_cast<int>(name.size()));
    return path;
}

// One table of the file, with its proxy, a file user that hands it out, a record and a
// cursor standing on it.
struct Table {
    Table(DBFile& file, DBSession& session, const HBSerialKey<5>& key, HBFile& storage, const std::string& record)
        : user(Locale(Locale::kEnglish), &session, &file), proxy(user, key), position(&storage, RecordPath(record)) {
        // The proxy is built from the user, so the user learns of its proxy only here, once both
        // exist. The row set comes after that and holds the single record id 1.
        user.mProxy = &proxy;
        set = RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(&user, key, {1}));
        cursor = std::make_unique<ScriptedCursor>(DBRowSetPtr(set.Get()));
    }
    ~Table() {
        // The cursor goes first and the position lets go next; the members then die in reverse
        // order of declaration, so proxy and user outlive what was built on them.
        cursor.reset();
        position.Disassociate();
    }

    FieldTest::TestFileUser user;
    ScriptedTableProxy proxy;
    HBPosition position;
    RefCountedObjPtr<MemoryRowSet> set;
    std::unique_ptr<ScriptedCursor> cursor;
};

class DBCursorLibraryTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogFile::SetUp();
        // Each setter hands back the hook it replaces, which is what TearDown reinstalls.
        mPreviousMaker = SetContainerLibraryMaker(nullptr);
        mPreviousSaver = SetContainerSaver(nullptr);
        DBLibrary::InstallContainerLibrary();
    }
    void TearDown() override {
        SetContainerSaver(mPreviousSaver);
        SetContainerLibraryMaker(mPreviousMaker);
        CatalogFile::TearDown();
    }

    std::unique_ptr<Table> MakeTable(uint64_t key) {
        // The key also names the record: 0x81 gives "record129". Tables made with different keys
        // thus share the file but neither a record nor a library.
        return std::make_unique<Table>(*mFile, mSession, HBSerialKey<5>(key), *mStorage, "record" + std::to_string(key));
    }
    // Stores a container of the bytes in the table's record, as a field value is stored;
    // the member's key.
    HBSerialKey<5> StoreInRecord(Table& table, const std::string& bytes) {
        // Save binds the value to a library member, so the key is read from the value after
        // saving. The checks are EXPECT because an ASSERT cannot be used in a function that
        // returns a value.
        DBData value;
        EXPECT_EQ(value.GetBinaryData(true)->Add(Q("JPEG"), bytes.size(), bytes.data()), 0);
        EXPECT_EQ(value.Save(table.user, table.position, kField, kDBContainer, table.proxy.mTable), 0);
        return value.GetBinaryData()->GetLibraryKey();
    }
    static int32_t Count(Table& table, const HBAbstractKey& member) {
        // Opens the library anew for each question, so the answer does not come from an object
        // used earlier. A member whose last reference went reads as 0.
        DBLibrary library(table.user, table.proxy.mTable);
        return DBLibraryMember(library, member).GetReferenceCount();
    }
    static unsigned long Members(Table& table) {
        DBLibrary library(table.user, table.proxy.mTable);
        return library.GetMemberCount(false);
    }

    DBContainerLibraryMaker mPreviousMaker = nullptr;
    DBContainerSaver mPreviousSaver = nullptr;
};

TEST_F(DBCursorLibraryTest, ReplacingAStoredContainerLowersItsMembersCountUnlessTheSameMemberComesBack) {
    ScriptedLockManager locks;
    // The store answer is false for kSameMember alone: the record already refers to that member,
    // so nothing has to be written and the count stays 2.
    enum NewValue { kRemoved, kSameMember, kOtherBytes, kSameBytesInMemory, kSameMemberOfAnotherTable };
    struct Case {
        const char* what;
        int references;  // of the stored member; 0: the record holds no container
        NewValue value;
        bool store;
        int32_t count;  // of the old member afterwards
        unsigned long members;
    } cases[] = {
        {"removed", 2, kRemoved, true, 1, 1},
        {"the value read from the record", 2, kSameMember, false, 2, 1},
        {"other bytes", 2, kOtherBytes, true, 1, 1},
        // Not bound to the member: storing it finds the member again and counts it back.
        {"the same bytes in memory", 2, kSameBytesInMemory, true, 1, 1},
        {"a member of that key in another table", 2, kSameMemberOfAnotherTable, true, 1, 1},
        {"the last reference replaced", 1, kOtherBytes, true, 0, 0},
        {"the last reference removed", 1, kRemoved, true, 0, 0},
        {"no container stored", 0, kOtherBytes, true, 0, 0},
    };
    uint64_t tableKey = 0x81;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Table> table = MakeTable(tableKey++);
        HBSerialKey<5> member;
        member = KUnknown;
        if (c.references > 0) {
            member = StoreInRecord(*table, "old picture");
            ASSERT_NE(member, KUnknown);
            // Storing gave the count 1 and AdjustReferenceCount returns the new count: for 2
            // references the loop runs once, with i = 1, and expects 2.
            for (int i = 1; i < c.references; ++i)
                ASSERT_EQ(DBLibrary::AdjustReferenceCount(table->user, table->proxy.mTable, member, 1), i + 1);
        }
        DBData loaded;
        ASSERT_EQ(loaded.Load(table->user, table->position, kField, kDBContainer, 0xFFFF, table->proxy.mTable), 0);
        DBBinaryData other;
        ASSERT_EQ(other.Add(Q("JPEG"), 3, "new"), 0);
        DBBinaryData copy;
        ASSERT_EQ(copy.Add(Q("JPEG"), 11, "old picture"), 0);
        // Has the stored member's key but names table 0x90, while the cases use tables 0x81 to
        // 0x88. Comparing member keys alone would take it for the same member and leave the count
        // at 2.
        const DBBinaryData elsewhere(&table->user, HBSerialKey<5>(0x90), member);
        const DBBinaryData* value = c.value == kRemoved                    ? nullptr
                                    : c.value == kSameMember               ? loaded.GetBinaryData()
                                    : c.value == kOtherBytes               ? &other
                                    : c.value == kSameBytesInMemory        ? &copy
                                                                           : &elsewhere;
        bool store = false;
        EXPECT_EQ(table->cursor->DecrementLibraryRefIfNeeded(table->position, kField, value, store), 0);
        EXPECT_EQ(store, c.store);
        if (member != KUnknown) {
            EXPECT_EQ(Count(*table, member), c.count);
        }
        EXPECT_EQ(Members(*table), c.members);
        // The bytes of a member that stays are still there.
        if (c.members == 1) {
            DBData again;
            ASSERT_EQ(again.Load(table->user, table->position, kField, kDBContainer, 0xFFFF, table->proxy.mTable), 0);
            ByteBuffer* buffer = nullptr;
            ASSERT_EQ(again.GetBinaryData()->GetData(0, buffer), 0);
            EXPECT_EQ(buffer->GetLength(), 11u);
        }
    }
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCursorLibraryTest, ACountChangeTheLockManagerRefusesLeavesTheCountAsItWas) {
    std::unique_ptr<Table> table = MakeTable(0x81);
    HBSerialKey<5> member;
    {
        // The picture is stored while locks are granted, so its member starts with a count of 1
        // before the refusals begin.
        ScriptedLockManager locks;
        member = StoreInRecord(*table, "picture");
    }
    // The installed lock manager refuses every lock until the engine has one.
    DBBinaryData other;
    ASSERT_EQ(other.Add(Q("JPEG"), 3, "new"), 0);
    bool store = false;
    EXPECT_EQ(table->cursor->DecrementLibraryRefIfNeeded(table->position, kField, &other, store),
              DBError(DBLockManager::kStopped));
    // The error does not cancel the replacement: the caller is still told to store the new value.
    EXPECT_TRUE(store);
    EXPECT_TRUE(table->cursor->DecrementLibraryRefIfNeeded(table->position, kField, nullptr));
    EXPECT_EQ(Count(*table, member), 1);
    // Storing the same picture again would share the member: the count cannot be raised,
    // the store fails and the count stays.
    DBData same;
    ASSERT_EQ(same.GetBinaryData(true)->Add(Q("JPEG"), 7, "picture"), 0);
    // A copy of a position is anchored by itself and is let go separately below.
    HBPosition second(table->position);
    const HBKey<3> otherField(std::in_place, 2, 1, 0x82);
    EXPECT_EQ(same.Save(table->user, second, otherField, kDBContainer, table->proxy.mTable),
              DBError(DBLockManager::kStopped));
    second.Disassociate();
    EXPECT_EQ(Count(*table, member), 1);
    EXPECT_EQ(Members(*table), 1u);
}

TEST_F(DBCursorLibraryTest, ACursorWithoutATableProxyChangesNoCount) {
    ScriptedLockManager locks;
    std::unique_ptr<Table> table = MakeTable(0x81);
    const HBSerialKey<5> member = StoreInRecord(*table, "picture");
    // Taken away after storing, so that the member exists and only the cursor's call meets the
    // missing proxy.
    table->user.mProxy = nullptr;
    bool store = false;
    EXPECT_EQ(table->cursor->DecrementLibraryRefIfNeeded(table->position, kField, nullptr, store),
              DBError(DBTableProxy::kUnavailable));
    EXPECT_TRUE(store);
    table->user.mProxy = &table->proxy;
    EXPECT_EQ(Count(*table, member), 1);
}

}  // namespace
}  // namespace Quarn
