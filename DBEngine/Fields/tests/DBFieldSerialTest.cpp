/*
 * Runs fields of a test file through serial values and index builds, and checks the returned
 * error, what the file then holds and the lock calls made. MakeField sets up a field, a DBField
 * built from user, table and key works on it, and StoredSerial or StoredOptions reads the result
 * back. The fixture's mLocks records lock calls, counts held locks and can be told to refuse a
 * request. One test swaps it out so that two threads compete for a field's lock. Both suites use
 * the same fixture under two names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Fields/tests/SerialFieldFile.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Tables/DBTableProxy.h"

namespace Quarn::FieldTest {
namespace {

using CatalogTest::Std;
using CatalogTest::Text;

using DBFieldSerial = SerialFieldFile;

constexpr unsigned long kSerial = DBField::kAutoEnterSerial;

// The last run of digits is what advances: INV-0099 keeps its width and becomes INV-0100, 9 grows
// to 10, and in A1B2 the 2 alone changes. Text without digits gets the increment appended, so AB
// with 5 becomes AB5. With nothing stored the draw gives 1 and leaves 2.
TEST_F(DBFieldSerial, GenerateGivesTheStoredValueAndStoresItAdvanced) {
    struct Case {
        const char* stored;  // null: none stored
        uint32_t increment;
        const char* given;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, 1, "1", "2"},
        {"INV-0099", 1, "INV-0099", "INV-0100"},
        {"9", 1, "9", "10"},
        {"AB", 5, "AB", "AB5"},
        {"A1B2", 1, "A1B2", "A1B3"},
        {"7", 0xFFFFFFFF, "7", "6"},  // the stored increment is a signed 32-bit number
    };
    uint8_t n = 1;
    for (const Case& c : cases) {
        // A key of its own for each case keeps one case's stored value from reaching the next.
        const HBSerialKey<5> key = FieldKey(n++);
        MakeField(key, kDBText, kSerial, c.increment, c.stored);
        DBField field(*mUser, kTable, key);
        unistring value;
        ASSERT_EQ(field.GenerateSerialValue(value), 0) << c.given;
        EXPECT_EQ(Std(value), c.given);
        EXPECT_EQ(StoredSerial(key), c.after);
    }
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBFieldSerial, NextValueIsReadUnderASharedLockWithoutUsingItUp) {
    MakeField(FieldKey(1), kDBText, kSerial, 1, "INV-0099");
    MakeField(FieldKey(2), kDBText, kSerial);
    EXPECT_EQ(Std(DBField(*mUser, kTable, FieldKey(1)).GetNextSerialValue()), "INV-0099");
    EXPECT_EQ(Std(DBField(*mUser, kTable, FieldKey(2)).GetNextSerialValue()), "1");
    EXPECT_EQ(StoredSerial(FieldKey(1)), "INV-0099");
    EXPECT_EQ(StoredSerial(FieldKey(2)), "<none>");
    EXPECT_EQ(LockCalls(), "lock 6; unlock 6; lock 6; unlock 6; ");
}

TEST_F(DBFieldSerial, SetStoresTheCallersTextUnderAnExclusiveLock) {
    MakeField(FieldKey(1), kDBText, DBField::kSerialOnCommit, 1, "A1");
    DBField field(*mUser, kTable, FieldKey(1));
    // The text is stored as given, without an advance. The on-commit option counts as a serial
    // option, so the set is accepted.
    ASSERT_EQ(field.SetNextSerialValue(Text("B0007")), 0);
    EXPECT_EQ(StoredSerial(FieldKey(1)), "B0007");
    EXPECT_EQ(LockCalls(), "lock 10; unlock 10; ");
}

// The first failing check decides, in this order: a writable file, the field, a serial
// option, a modifiable field (for a set value), record access.
TEST_F(DBFieldSerial, SerialChecksComeInTheirOrder) {
    MakeField(FieldKey(1), kDBText, kSerial, 1, "5");
    // Field 2 has a stored value but no serial option, and field 3 is not made at all, which leads
    // to the codes 5 and 102 below.
    MakeField(FieldKey(2), kDBText, 0, 1, "5");
    struct Case {
        const char* what;
        bool readOnly;
        uint8_t field;
        int fieldAccess;
        int createAccess, editAccess;
        int set, generate;
    };
    // A row can break several rules at once, and its code shows which check comes first: field 2
    // with field access 1 and no record access gives 5, not 201 or 9. Drawing a value works on a
    // view-only field but needs the right to create records; setting one is content with the right
    // to create or to edit.
    const Case cases[] = {
        {"read-only beats everything", true, 3, 1, 0, 0, 6, 6},
        {"missing field", false, 3, 3, 1, 1, 102, 102},
        {"no serial option", false, 2, 1, 0, 0, 5, 5},
        {"field view only", false, 1, 2, 1, 1, 201, 0},
        {"no access to any record", false, 1, 3, 0, 0, 9, 9},
        {"may edit but not create", false, 1, 3, 0, 1, 0, 9},
        {"may create but not edit", false, 1, 3, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        mFile->SetReadOnly(c.readOnly);
        RestrictedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
        user.mPrivileges.mFieldAccess = c.fieldAccess;
        user.mPrivileges.mRowAccess[0] = c.createAccess;
        user.mPrivileges.mRowAccess[2] = c.editAccess;
        {
            DBField field(user, kTable, FieldKey(c.field));
            // Read afresh for each case because the cases on field 1 build on each other: the draw
            // in the view-only row moves 5 to 6, and the set in the edit-only row leaves 77.
            const std::string before = StoredSerial(FieldKey(c.field));
            EXPECT_EQ(field.SetNextSerialValue(Text("77")), c.set) << c.what;
            if (c.set != 0) {
                EXPECT_EQ(StoredSerial(FieldKey(c.field)), before) << c.what;
            }
            unistring value;
            EXPECT_EQ(field.GenerateSerialValue(value), c.generate) << c.what;
        }
        mFile->SetReadOnly(false);
    }
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBFieldSerial, HostSerialValueGivesItsLockBackOnEveryPath) {
    MakeField(FieldKey(1), kDBText, kSerial, 1, "5");
    // Field 9 does not exist, so modes 0 to 3 all fail with 102. The count is checked after each
    // mode so that a leaked lock is pinned to the mode that leaked it.
    for (unsigned long mode = 0; mode < 4; ++mode) {
        unistring text = Text("12");
        EXPECT_EQ(RCSerialize::HostSerialValue(*mUser, kTable, FieldKey(9), text, 1, mode), 102) << mode;
        EXPECT_EQ(mLocks.mHeld, 0) << mode;
    }
    unistring text = Text("41");
    // Mode 4 is refused, and the stored 5 stays.
    EXPECT_EQ(RCSerialize::HostSerialValue(*mUser, kTable, FieldKey(1), text, 1, 4), RCTransaction::kBadBuffer);
    EXPECT_EQ(StoredSerial(FieldKey(1)), "5");
    // Mode 3 works from the text passed in and not from the stored 5: text keeps 41 while 42 is
    // stored.
    EXPECT_EQ(RCSerialize::HostSerialValue(*mUser, kTable, FieldKey(1), text, 1, 3), 0);
    EXPECT_EQ(Std(text), "41");
    EXPECT_EQ(StoredSerial(FieldKey(1)), "42");  // the caller's text advanced
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBFieldSerial, AnotherUsersLockGives303WithTheHoldersName) {
    MakeField(FieldKey(1), kDBText, kSerial, 1, "5");
    mLocks.mConflicts = 1;
    mLocks.mConflictHolder = Text("Pat at desk 4");
    DBField field(*mUser, kTable, FieldKey(1));
    unistring value = Text("untouched");
    DBError error = field.GenerateSerialValue(value);
    EXPECT_EQ(error, 303);
    DBLockError info;
    // The holder's name is looked up through the error that the draw returned. ASSERT stops the
    // test here, since the name means nothing if the lookup fails.
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ(Std(info.mHolderName), "Pat at desk 4");
    // A failed draw leaves both the caller's string and the stored value as they were.
    EXPECT_EQ(Std(value), "untouched");
    EXPECT_EQ(StoredSerial(FieldKey(1)), "5");
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBFieldSerial, AnEditKeepsItsNextValueUntilCommitted) {
    MakeField(FieldKey(1), kDBText, kSerial, 1, "40");
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.Open(), 0);
    DBFieldCatalog* catalog = schema.GetFieldCatalog(kTable, false);
    ASSERT_NE(catalog, nullptr);
    ASSERT_EQ(catalog->Open(), 0);
    DBField field(*catalog, FieldKey(1));
    // Opening the field starts an edit. Sets and reads on this object then work on the edit's own
    // value, whereas on a field that was not opened, as in the tests above, a set reaches the file
    // at once.
    ASSERT_EQ(field.Open(), 0);
    EXPECT_EQ(Std(field.GetNextSerialValue()), "40");
    ASSERT_EQ(field.SetNextSerialValue(Text("Z-9")), 0);
    EXPECT_EQ(Std(field.GetNextSerialValue()), "Z-9");
    // An empty text clears the next value, and the read then answers 1, as for a field with none
    // stored.
    ASSERT_EQ(field.SetNextSerialValue(unistring()), 0);
    EXPECT_EQ(Std(field.GetNextSerialValue()), "1");
    EXPECT_EQ(StoredSerial(FieldKey(1)), "40");
    // Nor may its index be built while it is being edited.
    EXPECT_EQ(field.BuildIndexIfMissing(DBField::kIndexKind0), 303);
    // The edit is dropped from the inside out, the field before the schema it was opened through.
    field.Abort();
    schema.Abort();
}

// Two sessions drawing serial values at once under the process's lock manager: the field's
// exclusive lock makes one wait for the other, so that no value is drawn twice.
TEST_F(DBFieldSerial, TwoSessionsDrawingAtOnceNeverGetTheSameValue) {
    LockTest::RunningLockMgr running;
    // Install returns the manager it replaces; it is kept so that it can be put back once the
    // threads are done.
    DBLockManager* scripted = DBLockManager::Install(nullptr);
    MakeField(FieldKey(1), kDBText, kSerial, 1, "1");
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    constexpr size_t kEach = 40;
    std::vector<std::string> drawn[2];
    // Each thread gets its own user and its own vector, so the vectors need no lock.
    auto draw = [](const DBFileUser* user, std::vector<std::string>* out) {
        DBField field(*user, kTable, FieldKey(1));
        for (size_t i = 0; i < kEach; ++i) {
            unistring value;
            EXPECT_EQ(field.GenerateSerialValue(value), 0);
            out->push_back(Std(value));
        }
    };
    std::thread first(draw, mUser.get(), &drawn[0]), second(draw, &other, &drawn[1]);
    // Both threads must have ended before the vectors are read and the lock manager is changed
    // back.
    first.join();
    second.join();
    DBLockManager::Install(scripted);
    std::set<std::string> all(drawn[0].begin(), drawn[0].end());
    all.insert(drawn[1].begin(), drawn[1].end());
    // A value drawn twice would collapse in the set and leave fewer than 80. The stored 81 shows
    // that none was skipped either: 1 plus 80 draws with increment 1.
    EXPECT_EQ(all.size(), 2 * kEach);
    EXPECT_EQ(StoredSerial(FieldKey(1)), std::to_string(2 * kEach + 1));
    EXPECT_EQ(running.Get().CountIndexedLocks(), 0u);
}

// ---- index builds ----

using DBFieldIndex = SerialFieldFile;

TEST_F(DBFieldIndex, RequestsThatCannotBeBuiltAreRefusedBeforeAnyLock) {
    struct Case {
        const char* what;
        DBDataType type;
        DBField::FieldType kind;
        unsigned long options, wanted;
        bool readOnly;
        int expected;
    };
    // Flags already present are noticed before the file's state: the first row gives 0 although
    // its file is read-only. The last row, a number field with kind 0, could be built in a
    // writable file, so its 6 comes from the file alone.
    const Case cases[] = {
        {"flags already set", kDBText, DBField::kNormal, DBField::kIndexKind0 | DBField::kIndexKind1,
         DBField::kIndexKind1, true, 0},
        {"kind 2 in English", kDBText, DBField::kNormal, 0, DBField::kIndexKind2, false, 8206},
        {"kind 3 in English", kDBText, DBField::kNormal, 0, DBField::kIndexKind3, false, 8206},
        {"container", kDBContainer, DBField::kNormal, 0, DBField::kIndexKind0, false, 8206},
        {"summary", kDBNumber, DBField::kSummary, 0, DBField::kIndexKind0, false, 8206},
        {"global", kDBText, DBField::kNormal, DBField::kGlobal, DBField::kIndexKind0, false, 8206},
        {"unstored", kDBText, DBField::kCalculation, DBField::kUnstored, DBField::kIndexKind0, false, 8206},
        {"not indexable", kDBText, DBField::kNormal, DBField::kNotIndexable, DBField::kIndexKind0, false, 8206},
        {"text kind on a number", kDBNumber, DBField::kNormal, 0, DBField::kIndexKind1, false, 8206},
        {"read-only file", kDBNumber, DBField::kNormal, 0, DBField::kIndexKind0, true, 6},
    };
    uint8_t n = 1;
    for (const Case& c : cases) {
        const HBSerialKey<5> key = FieldKey(n++);
        MakeField(key, c.type, c.options, 1, nullptr, kTable, c.kind);
        mFile->SetReadOnly(c.readOnly);
        EXPECT_EQ(DBField(*mUser, kTable, key).BuildIndexIfMissing(c.wanted), c.expected) << c.what;
        mFile->SetReadOnly(false);
        EXPECT_EQ(StoredOptions(key), c.options) << c.what;
    }
    EXPECT_EQ(DBField(*mUser, kTable, FieldKey(99)).BuildIndexIfMissing(DBField::kIndexKind0), 102);
    EXPECT_TRUE(mLocks.mCalls.empty()) << LockCalls();
}

TEST_F(DBFieldIndex, AnExternalTablesFieldIsNeverIndexed) {
    MakeField(FieldKey(1), kDBText, 0);
    // The same request on an ordinary table's text field succeeds in the tests below; the true
    // passed here is what leads to the refusal.
    RefCountedObjPtr<DBFieldCatalog> shadow(new DBFieldCatalog(*mUser, kTable, true));
    EXPECT_EQ(DBField(*shadow, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind0), 8206);
    EXPECT_TRUE(mLocks.mCalls.empty());
}

TEST_F(DBFieldIndex, AFailedBuildClearsEveryIndexFlag) {
    MakeField(FieldKey(1), kDBText, DBField::kIndexKind0 | DBField::kAutoEnterSerial);
    // The field's own index lock, taken by the build, is held by another.
    int seen = 0;
    // Counts the lock requests and refuses the fourth, so three granted locks have to be given
    // back.
    mLocks.mRefuseLock = [&](const HBAbstractKey&) { return ++seen == 4; };
    EXPECT_EQ(DBField(*mUser, kTable, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind1), DBLockManager::kConflict);
    // The old kind 0 flag goes too, although kind 1 was asked for. Options that are not index
    // flags stay.
    EXPECT_EQ(StoredOptions(FieldKey(1)), DBField::kAutoEnterSerial);
    // The field, the index, the master record list and the field's index, given back in
    // reverse order with the index-change notice on the field last.
    EXPECT_EQ(LockCalls(), "lock 9; lock 10; lock 6; lock 10; unlock 6; unlock 10; unlock 9; ");
    ASSERT_EQ(mLocks.mCalls.size(), 7u);
    EXPECT_EQ(mLocks.mCalls[0].path, CatalogTest::CatalogFile::KeyBytes(FieldPath(kTable, FieldKey(1))));
    EXPECT_EQ(mLocks.mCalls[6].flags, RCBuildIndex::kIndexChangeNotice);
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBFieldIndex, ABuildAddsTheWantedFlags) {
    MakeField(FieldKey(1), kDBText, DBField::kIndexKind0);
    MakeField(FieldKey(2), kDBNumber, 0, 1, nullptr, kTempTable);
    EXPECT_EQ(DBField(*mUser, kTable, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind1), 0);
    // The wanted flag is added to those already present.
    EXPECT_EQ(StoredOptions(FieldKey(1)), DBField::kIndexKind0 | DBField::kIndexKind1);
    EXPECT_EQ(DBField(*mUser, kTempTable, FieldKey(2)).BuildIndexIfMissing(DBField::kIndexKind0), 0);
    EXPECT_EQ(StoredOptions(FieldKey(2), kTempTable), DBField::kIndexKind0);
    // Each build: the field, the index, the master list, the field's index and the
    // build's own read of the records.
    ASSERT_EQ(mLocks.mCalls.size(), 18u) << LockCalls();
    // Index 9 is the unlock that ends the first build, index 17 the one that ends the second.
    EXPECT_EQ(mLocks.mCalls[9].flags, RCBuildIndex::kIndexChangeNotice);
    EXPECT_EQ(mLocks.mCalls[17].flags, 0u);  // a temporary table is nobody else's
}

// Every user of the file with the table's fields loaded sees the new flags in its own copy,
// not only the user that asked.
TEST_F(DBFieldIndex, EveryUserWithTheFieldsLoadedSeesTheNewFlags) {
    MakeField(FieldKey(1), kDBText, 0);
    DBSession otherSession(77);
    auto other = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &otherSession, mFile.get());
    std::vector<RefCountedObjPtr<DBFieldCatalog>> catalogs;
    for (DBFileUser* user : {mUser.get(), other.get()}) {
        DBTableProxy* proxy = user->GetTableProxy(kTable);
        ASSERT_NE(proxy, nullptr);
        catalogs.emplace_back(proxy->GetFieldCatalog());
        ASSERT_TRUE(catalogs.back());
        // Reading the options before the build gives each user a loaded copy holding 0, which the
        // build then has to bring up to date.
        EXPECT_EQ(DBField(*catalogs.back(), FieldKey(1)).GetOptions(), 0u);
    }
    EXPECT_EQ(DBField(*mUser, kTable, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind0), 0);
    for (const auto& catalog : catalogs) EXPECT_EQ(DBField(*catalog, FieldKey(1)).GetOptions(), DBField::kIndexKind0);
    // The references to the other user's fields are let go before that user is destroyed.
    catalogs.clear();
    other.reset();
}

TEST_F(DBFieldIndex, AnotherUsersLockOnTheFieldGives303AtOnce) {
    MakeField(FieldKey(1), kDBText, 0);
    mLocks.mConflicts = 1;
    mLocks.mConflictHolder = Text("Sam");
    const DBError error = DBField(*mUser, kTable, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind0);
    EXPECT_EQ(error, 303);
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ(Std(info.mHolderName), "Sam");
    // A refused first lock ends the request: there is no second try, and no unlock because nothing
    // was taken.
    EXPECT_EQ(LockCalls(), "lock 9; ");
    EXPECT_EQ(StoredOptions(FieldKey(1)), 0u);
}

TEST_F(DBFieldIndex, WithoutTheIndexAndListLocksNothingIsBuilt) {
    MakeField(FieldKey(1), kDBText, 0);
    for (const char* refused : {"index", "list"}) {
        mLocks.mCalls.clear();
        // Starts at zero in each round, so that refuseAt picks the second request for the index
        // and the third for the list.
        int seen = 0;
        const int refuseAt = std::string(refused) == "index" ? 2 : 3;
        mLocks.mRefuseLock = [&](const HBAbstractKey&) { return ++seen == refuseAt; };
        EXPECT_EQ(DBField(*mUser, kTable, FieldKey(1)).BuildIndexIfMissing(DBField::kIndexKind0), 303) << refused;
        // One granted lock in the first round and two in the second have to be given back.
        EXPECT_EQ(mLocks.mHeld, 0) << refused << ": " << LockCalls();
        EXPECT_EQ(StoredOptions(FieldKey(1)), 0u) << refused;
    }
}

}  // namespace
}  // namespace Quarn::FieldTest
