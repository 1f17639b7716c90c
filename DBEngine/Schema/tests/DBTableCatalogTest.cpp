/*
 * Exercises the table catalog: names, keys, creation, deletion under locks, iteration, table
 * identities, recovery and a record's way into a new table and back. Tables are made inside a
 * DBSchema edit, where the catalog is opened and each table committed before the schema, whose
 * commit then writes or deletes in storage. The file user's own catalog is used for reading and
 * refuses edits. The scripted lock manager mLocks records the lock calls and can refuse chosen
 * paths, so the tests see which locks a commit takes and whether a refusal leaves the records
 * alone.
 */
#include "DBEngine/Schema/DBTableCatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn::SchemaTest {
namespace {

using CatalogTest::Text;
using LockTest::ScriptedLockManager;

class DBTableCatalogTest : public SchemaFile {
protected:
    // A new table made and committed inside the schema edit's open table catalog.
    static HBSerialKey<5> CreateTable(DBSchema& schema, const std::string& name) {
        DBTableCatalog& tables = schema.GetTableCatalog();
        // CommitTables calls this several times within one schema, so opening a catalog that is
        // already open has to return 0 too.
        EXPECT_EQ(tables.Open(), 0);
        DBTable table(tables, KNull);
        EXPECT_EQ(table.Create(nullptr), 0);
        EXPECT_TRUE(DBMemberName::IsStorableName(table.SetName(Text(name.c_str()))));
        EXPECT_EQ(table.Commit(true, nullptr), 0);
        // The key is copied out because the table object ends here. It is valid before the schema
        // commits, but nothing is in storage until then.
        HBSerialKey<5> key{std::in_place, 0};
        key = table.GetKey();
        return key;
    }
    // Tables made in one committed schema edit.
    std::vector<HBSerialKey<5>> CommitTables(const std::vector<std::string>& names) {
        DBSchema schema(*mUser);
        std::vector<HBSerialKey<5>> keys;
        for (const std::string& name : names) keys.push_back(CreateTable(schema, name));
        EXPECT_EQ(schema.Commit(nullptr), 0);
        return keys;
    }
    // A record of the table at the root of the file.
    void PutRecord(const HBSerialKey<5>& table, uint64_t record) {
        const HBSerialKey<5> id = Key(record);
        Put(MakePath({&table}), id, "record");
    }
    // The table's field catalog lies under the same node, so this turns false when the whole node
    // is gone and not as soon as the last record is.
    bool HasRecords(const HBSerialKey<5>& table) { return Stored(MakePath({&table})) == HBPosition::kNode; }
    // The names of the file user's occurrences of a table.
    std::vector<std::string> OccurrenceNames(const HBSerialKey<5>& table) {
        std::vector<HBSerialKey<5>> keys;
        // The keys come in ascending order, so the names are listed in the order the occurrences
        // were made.
        mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(table, keys);
        std::vector<std::string> names;
        for (const HBSerialKey<5>& key : keys)
            names.push_back(CatalogTest::Std(DBTableAlias(*mUser->GetTableAliasCatalog(), key).GetName()));
        return names;
    }
    std::string TableName(const HBSerialKey<5>& table) {
        return CatalogTest::Std(DBTable(*mUser, table).GetName());
    }
    // The lock calls of a type on a path.
    std::vector<ScriptedLockManager::Call> Calls(int type, const HBAbstractKey& path) {
        std::vector<ScriptedLockManager::Call> calls;
        // Paths are compared as bytes, and the calls keep their order, so a lock can be checked to
        // come before its unlock.
        for (const auto& call : mLocks.mCalls)
            if (call.type == type && call.path == ScriptedLockManager::Bytes(path)) calls.push_back(call);
        return calls;
    }
};

// ValidateName needs no open edit and changes nothing, so one table serves all cases. Refusals win
// over the warning: 120 letters and a space give 11, not the 8200 a trailing space has by itself.
// Duplicates are found regardless of case, and the table's own name does not count as one.
TEST_F(DBTableCatalogTest, NameRules) {
    const std::vector<HBSerialKey<5>> keys = CommitTables({"Alpha", "Beta"});
    const std::string hundred(100, 'n');
    const struct {
        const char* what;
        std::string name;
        int expected;
    } cases[] = {
        // A name a formula cannot use unquoted carries the warning.
        {"plain", "Gamma", 0},
        {"100 graphemes", hundred, 0},
        {"leading digit", "1Gamma", 8200},
        {"101 graphemes", hundred + "n", 11},
        {"empty", "", 11},
        {"control character", "Tab\there", 11},
        {"leading space", " Gamma", 8200},
        {"trailing space", "Gamma ", 8200},
        {"120 characters and a trailing space", std::string(120, 'x') + " ", 11},
        {"control character and a trailing space", "a\x01 ", 11},
        {"another table's name", "Alpha", 12},
        {"another table's name in other case", "ALPHA", 12},
        {"its own name", "Beta", 0},
    };
    const DBTable beta(*mUser, keys[1]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(beta.ValidateName(Text(c.name.c_str())), c.expected);
    }
}

// The table range is 128 to 1065087. 128 is valid although issuing starts at 129. KUnknown passes
// here as well, so a true result does not prove that the key lies in the table range.
TEST_F(DBTableCatalogTest, KeysOfTablesAndOfTheOtherKinds) {
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    const struct {
        const char* what;
        HBSerialKey<5> key;
        bool table;
    } cases[] = {
        {"first two-byte form", Key(128), true},
        {"first key given to a table", Key(129), true},
        {"last table key", Key(1065087), true},
        {"first occurrence key", Key(1065088), false},
        {"last occurrence key", Key(2113663), false},
        {"first temporary table key", Key(2113664), false},
        {"small serial", Key(7), false},
        {"KUnknown", unknown, true},
    };
    DBTableCatalog& tables = *mUser->GetTableCatalog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tables.ValidateMemberKey(c.key), c.table);
    }
}

// The next key is the counter plus one, or 129 if that leaves the table range, and used keys are
// stepped over. With the counter at 1065087 and 129 and 130 in use, the result is 131. A counter
// of 1065100 is past the last table key and also leads to 129.
TEST_F(DBTableCatalogTest, NewKeysFollowTheCounterAndWrapToTheFirstTableKey) {
    const struct {
        const char* what;
        bool hasCounter;
        uint64_t counter;
        std::vector<uint64_t> used;
        uint64_t expected;
    } cases[] = {
        {"no counter", false, 0, {}, 129},
        {"counter at the last key", true, 1065087, {}, 129},
        {"wrap skips a used key", true, 1065087, {129, 130}, 131},
        {"counter before the last key", true, 1065086, {}, 1065087},
        {"plain step", true, 500, {501}, 502},
        {"counter at 128", true, 128, {}, 129},
        {"counter holding an occurrence key", true, 1065100, {}, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBSchema schema(*mUser);
        DBTableCatalog& tables = schema.GetTableCatalog();
        ASSERT_EQ(tables.Open(), 0);
        for (uint64_t used : c.used) {
            DBTable table(tables, KNull);
            const HBSerialKey<5> key = Key(used);
            // A pointer to a key proposes that key; nullptr asks the counter for one.
            ASSERT_EQ(table.Create(&key), 0);
            // The number makes the names differ, as a second table of the same name would be
            // refused.
            ASSERT_TRUE(DBMemberName::IsStorableName(table.SetName(Text(("Used " + std::to_string(used)).c_str()))));
            ASSERT_EQ(table.Commit(true, nullptr), 0);
        }
        // Set after the used tables are made, so that this value is the one the next Create starts
        // from, whatever their creation left in the counter.
        if (c.hasCounter) tables.SetMemberData(KSerNum, Key(c.counter));
        DBTable table(tables, KNull);
        ASSERT_EQ(table.Create(nullptr), 0);
        EXPECT_EQ(table.GetKey().GetSerialKeyValue(), c.expected);
        HBKey<11> counter{std::in_place, 0};
        ASSERT_TRUE(tables.GetMemberData(KSerNum, counter, 11));
        // The counter takes the issued key even after a wrap, so here it falls from 1065087 to
        // 129. The occurrence catalog differs in this: its counter keeps the higher value.
        EXPECT_EQ(counter.GetSerialKeyValue(), c.expected);
        table.Abort();
        // Nothing is committed, so the used keys and the counter of one case are gone before the
        // next.
        schema.Abort();
    }
    // Outside the catalog's edit no key is issued.
    HBKey<7> key{std::in_place, 0};
    EXPECT_EQ(mUser->GetTableCatalog()->GenerateMemberKey(key), 8000);
    EXPECT_TRUE(key.IsEmpty());
}

// Committing a new table also makes its field catalog and one occurrence with the table's name.
// Names of tables and of occurrences are checked apart, so the table may be called Lines while an
// occurrence of another table already is.
TEST_F(DBTableCatalogTest, ANewTableGetsItsFieldCatalogAndAFirstOccurrenceOfItsName) {
    // An occurrence already has the name the second table takes.
    const HBSerialKey<5> first = CommitTables({"Orders"})[0];
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
        DBTableAlias occurrence(schema.GetTableAliasCatalog(), KNull);
        ASSERT_EQ(occurrence.Create(nullptr), 0);
        HBSerialKey<5> local{std::in_place, 0};
        // The definition names this file and the first table, so the new occurrence counts as a
        // second one of Orders.
        local = KLocalToFile;
        occurrence.SetDefinition(local, first);
        ASSERT_TRUE(DBMemberName::IsStorableName(occurrence.SetName(Text("Lines"))));
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    const HBSerialKey<5> second = CommitTables({"Lines"})[0];

    for (const HBSerialKey<5>& table : {first, second}) {
        EXPECT_EQ(Stored(MakePath({&table, &KCatalog})), HBPosition::kNode);
        EXPECT_TRUE(mUser->GetTableCatalog()->TableExists(table));
        EXPECT_TRUE(mUser->TableExists(table));
    }
    EXPECT_EQ(OccurrenceNames(first), (std::vector<std::string>{"Orders", "Lines"}));
    const std::vector<std::string> ofSecond = OccurrenceNames(second);
    ASSERT_EQ(ofSecond.size(), 1u);
    EXPECT_NE(ofSecond[0], "Lines");
    // rfind with position 0 tests the prefix: the occurrence's name is the table's name with
    // something added to make it unique.
    EXPECT_EQ(ofSecond[0].rfind("Lines", 0), 0u) << ofSecond[0];
    EXPECT_EQ(TableName(second), "Lines");
}

// Delete merely marks the table within the edit. The commit takes the lock, removes the table's
// node from the root of the file and gives the lock back.
TEST_F(DBTableCatalogTest, DeletingATableDeletesItsRecordsUnderTheTableLock) {
    const std::vector<HBSerialKey<5>> keys = CommitTables({"Kept", "Gone"});
    PutRecord(keys[0], 1);
    PutRecord(keys[1], 1);
    // Creating the tables may have used locks as well. They are cleared so that the counts below
    // belong to the deletion.
    mLocks.mCalls.clear();

    DBSchema schema(*mUser);
    ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
    DBTable gone(schema.GetTableCatalog(), keys[1]);
    ASSERT_EQ(gone.Delete(nullptr), 0);
    // Nothing goes before the commit.
    EXPECT_TRUE(HasRecords(keys[1]));
    ASSERT_EQ(schema.Commit(nullptr), 0);

    EXPECT_TRUE(HasRecords(keys[0]));
    EXPECT_FALSE(HasRecords(keys[1]));
    EXPECT_FALSE(mUser->GetTableCatalog()->TableExists(keys[1]));
    EXPECT_TRUE(mUser->GetTableCatalog()->TableExists(keys[0]));
    const auto deleteLocks = Calls(11, keys[1]);
    // Exactly one lock and its unlock for the deleted table, in that order, and none of this type
    // for the table that stays.
    ASSERT_EQ(deleteLocks.size(), 2u);
    EXPECT_EQ(deleteLocks[0].what, "lock");
    EXPECT_EQ(deleteLocks[1].what, "unlock");
    EXPECT_EQ(deleteLocks[1].flags, 1025u);
    EXPECT_TRUE(Calls(11, keys[0]).empty());
    EXPECT_EQ(mLocks.mHeld, 0);
}

// A commit can be refused at two points, and in both no table may lose its records. The schema
// stays open afterwards, so it has to be aborted or committed again.
TEST_F(DBTableCatalogTest, ATableAnotherUserHoldsIsNotDeleted) {
    const std::vector<HBSerialKey<5>> keys = CommitTables({"One", "Two", "Three"});
    for (const auto& key : keys) PutRecord(key, 1);

    // At validation: the table lock of the first deleted table is refused.
    {
        const Path held = MakePath({&keys[0], &KItems});
        // The refused path is the items node beneath the table, not the table itself. The lambda
        // holds a reference to a local of this block, so it has to be reset before the block ends.
        mLocks.mRefuseLock = [&](const HBAbstractKey& path) { return path == held; };
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
        for (const auto& key : {keys[0], keys[1]}) {
            DBTable table(schema.GetTableCatalog(), key);
            ASSERT_EQ(table.Delete(nullptr), 0);
        }
        // The refusal comes back as 303 from validation, before the deletion starts.
        EXPECT_EQ(schema.Commit(nullptr), 303);
        EXPECT_TRUE(schema.IsOpen());
        for (const auto& key : keys) EXPECT_TRUE(HasRecords(key));
        EXPECT_FALSE(schema.GetFieldCatalog(keys[0], false)->HasTableLock());
        // The second table must be without its lock too: a failed commit may not keep what it had
        // already obtained for other tables.
        EXPECT_FALSE(schema.GetFieldCatalog(keys[1], false)->HasTableLock());
        schema.Abort();
        mLocks.mRefuseLock = nullptr;
    }
    // When deleting: the records' lock of two tables is refused; the first is reported,
    // and no table loses its records.
    {
        mLocks.mConflictHolder = Text("Other");
        // This time the bare table keys are refused, so validation passes and the refusal comes
        // when the records are to be deleted.
        mLocks.mRefuseLock = [&](const HBAbstractKey& path) { return path == keys[1] || path == keys[2]; };
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
        for (const auto& key : keys) {
            DBTable table(schema.GetTableCatalog(), key);
            ASSERT_EQ(table.Delete(nullptr), 0);
        }
        const DBError error = schema.Commit(nullptr);
        EXPECT_EQ(error, 8003);
        DBLockError detail;
        // The number 8003 alone does not tell which table was held. The path kept with the error
        // does, and it names the first refusal, keys[1] and not keys[2].
        ASSERT_TRUE(detail.Retrieve(error));
        EXPECT_EQ(ScriptedLockManager::Bytes(detail.mPath), ScriptedLockManager::Bytes(keys[1]));
        EXPECT_TRUE(schema.IsOpen());
        // The lock of this table was free, yet its records are still there. All locks must
        // therefore be obtained before the first table is deleted.
        EXPECT_TRUE(HasRecords(keys[0]));
        EXPECT_TRUE(HasRecords(keys[1]));
        EXPECT_TRUE(HasRecords(keys[2]));
        schema.Abort();
        mLocks.mRefuseLock = nullptr;
    }
    // Locks obtained before a refusal have to be given back as well, or the count would stay above
    // zero.
    EXPECT_EQ(mLocks.mHeld, 0);
}

// The temporary key is refused with 8300 for both steps. An ordinary table gives -1 when its
// object does not belong to a schema edit, and so does opening the file user's own catalog.
TEST_F(DBTableCatalogTest, TemporaryTablesAndTablesOutsideASchemaAreRefused) {
    DBTable temporary(*mUser, Key(2113664 + 3));
    EXPECT_EQ(temporary.DoCommitProcessing(nullptr), 8300);
    EXPECT_EQ(temporary.DoDeleteProcessing(nullptr), 8300);
    const HBSerialKey<5> key = CommitTables({"Plain"})[0];
    DBTable outside(*mUser, key);
    EXPECT_EQ(outside.DoDeleteProcessing(nullptr), -1);
    EXPECT_EQ(mUser->GetTableCatalog()->Open(), -1);
}

TEST_F(DBTableCatalogTest, IteratorsByOrderingAndFileReference) {
    const std::vector<HBSerialKey<5>> keys = CommitTables({"Zeta", "Alpha", "Mu"});
    // Mu becomes a table of an external source.
    const HBSerialKey<5> source = Key(3);
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
        DBTable mu(schema.GetTableCatalog(), keys[2]);
        // The member is opened first so that the reference is added to its existing entry and the
        // name Mu stays.
        ASSERT_EQ(mu.Open(), 0);
        mu.SetMemberData(KFileReferences, source);
        ASSERT_EQ(mu.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    DBTableCatalog& tables = *mUser->GetTableCatalog();
    // KNull as the reference means no filter, KLocalToFile selects the tables without an external
    // source, and another key selects those that record it.
    auto names = [&](DBCatalog::OrderingID ordering, const HBAbstractKey& fileRef) {
        std::vector<std::string> seen;
        std::unique_ptr<DBMemberTypedIterator<DBTable>> walk(tables.MakeTableIterator(ordering, fileRef));
        // The marker tells an ordering that has no iterator from a walk that finds nothing.
        if (!walk) return std::vector<std::string>{"<none>"};
        while (walk->Next(1)) seen.push_back(CatalogTest::Std(walk->Current()->GetName()));
        return seen;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(DBCatalog::kKeyOrder, KNull), (Names{"Zeta", "Alpha", "Mu"}));
    EXPECT_EQ(names(DBCatalog::kNameOrder, KNull), (Names{"Alpha", "Mu", "Zeta"}));
    // Custom order gives the same sequence as key order here, where the test sets no order of its
    // own.
    EXPECT_EQ(names(DBCatalog::kCustomOrder, KNull), (Names{"Zeta", "Alpha", "Mu"}));
    EXPECT_EQ(names(DBCatalog::kFieldTypeOrder, KNull), (Names{"<none>"}));
    EXPECT_EQ(names(DBCatalog::kNameOrder, KLocalToFile), (Names{"Alpha", "Zeta"}));
    EXPECT_EQ(names(DBCatalog::kKeyOrder, source), (Names{"Mu"}));

    // Identities: this file's tables by key; a table of an external source has none until
    // such sources exist.
    RefCountedObjPtr<DBTableIdentity> zeta = DBTable(*mUser, keys[0]).GetTableIdentity();
    RefCountedObjPtr<DBTableIdentity> zetaAgain = DBTable(tables, keys[0]).GetTableIdentity();
    RefCountedObjPtr<DBTableIdentity> alpha = DBTable(*mUser, keys[1]).GetTableIdentity();
    ASSERT_TRUE(zeta && zetaAgain && alpha);
    EXPECT_TRUE(*zeta == *zetaAgain);
    EXPECT_FALSE(*zeta == *alpha);
    EXPECT_FALSE(DBTable(*mUser, keys[2]).GetTableIdentity());
    HBSerialKey<5> fileRef{std::in_place, 0};
    DBTable(*mUser, keys[2]).GetFileRefKey(fileRef);
    EXPECT_EQ(fileRef, source);
}

// An identity of another kind of source with the same keys.
class OtherIdentity : public DBTableIdentity {
public:
    bool operator==(const DBTableIdentity& other) const override { return &other == this; }
    bool ReadFromStream(SwapIStream&) override { return true; }
    bool WriteToStream(SwapOStream&) const override { return true; }
};

// The stream holds the table key alone; the file reference is not written, so a reader has to know
// by other means that the table is local.
TEST_F(DBTableCatalogTest, ALocalIdentityIsStoredAsItsKeyAndNeverEqualsAnotherKind) {
    DBTable::QuillarexTableIdentity local;
    local.mFileRefKey = KLocalToFile;
    local.mTableKey = Key(300);
    std::ostringstream out;
    SwapOStream writer(out);
    ASSERT_TRUE(local.WriteToStream(writer));
    // The length byte, then the key's bytes.
    EXPECT_EQ(out.str(), ScriptedLockManager::Bytes(Key(300)));

    OtherIdentity other;
    other.mFileRefKey = KLocalToFile;
    // Compared through the base class so that the virtual operator runs. It has to check the kind
    // of the other object before it looks at any keys.
    const DBTableIdentity& asLocal = local;
    const DBTableIdentity& asOther = other;
    EXPECT_FALSE(asLocal == asOther);

    // An empty key is one zero byte, which needs the constructor with a length; without it the
    // string would be empty and equal the case of nothing to read. A length of 6 is more than a
    // table key can hold, and a length of 3 with one byte behind it is cut short.
    const struct {
        const char* what;
        std::string bytes;
        bool read;
    } cases[] = {
        {"as written", out.str(), true},
        {"empty key", std::string("\0", 1), true},
        {"nothing", "", false},
        {"length beyond a table key", std::string("\x06\x81\x2C\x00\x00\x00\x00", 7), false},
        {"key bytes cut short", std::string("\x03\x81", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        SwapIStream reader(in);
        DBTable::QuillarexTableIdentity read;
        // A value no case contains. If a read fails, it must still be there, so a bad stream
        // cannot leave a half-read key behind.
        read.mTableKey = Key(999);
        EXPECT_EQ(read.ReadFromStream(reader), c.read);
        if (c.read) {
            EXPECT_EQ(ScriptedLockManager::Bytes(read.mTableKey), c.bytes);
        } else {
            EXPECT_EQ(read.mTableKey, Key(999));
        }
    }
}

// Recovery works in both directions: records without a table entry get an entry again, and an
// entry whose node at the root is missing is removed. Of the three tables, Lost and Whole remain.
TEST_F(DBTableCatalogTest, RecoveryGivesRecordsWithoutATableTheirTableBack) {
    const std::vector<HBSerialKey<5>> keys = CommitTables({"Lost", "Empty", "Whole"});
    PutRecord(keys[0], 1);
    PutRecord(keys[2], 1);
    // The first table's entry is lost; the second table's records and field catalog are.
    {
        // These deletions go to storage directly, past the catalogs, so no catalog learns of them
        // by itself.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.Delete(MakePath({&KTableCatalog, &KItems, &keys[0]})));
        ASSERT_TRUE(root.Delete(keys[1]));
        root.Disassociate();
    }
    // Without this notice the file user's catalog could go on answering from what it read before
    // the deletion, and the check below would prove nothing.
    mUser->NotifyCatalogChange(KNull, true);
    ASSERT_FALSE(mUser->GetTableCatalog()->TableExists(keys[0]));

    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    {
        DBSchema schema(*mUser);
        // Called on a schema that has not been opened. It completes the edit itself, so the schema
        // is closed afterwards and no commit follows.
        ASSERT_TRUE(schema.Recover(task, info));
        EXPECT_FALSE(schema.IsOpen());
    }
    DBTableCatalog& tables = *mUser->GetTableCatalog();
    EXPECT_TRUE(tables.TableExists(keys[0]));
    // The old name went with the entry, so a name is required here, but not the old one.
    EXPECT_FALSE(TableName(keys[0]).empty());
    EXPECT_FALSE(tables.TableExists(keys[1]));
    EXPECT_TRUE(tables.TableExists(keys[2]));
    EXPECT_EQ(TableName(keys[2]), "Whole");
    EXPECT_TRUE(HasRecords(keys[0]));
    EXPECT_GT(info.mRepairedCount, 0u);
    EXPECT_EQ(tables.GetMemberCount(false), 2u);
    EXPECT_EQ(mLocks.mHeld, 0);
    // Checks the storage as a whole, since damage to its pages need not show in the catalogs read
    // above.
    EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
}

// Follows one value all the way: table, field, record, reading, and reading again after the file
// has been reopened.
TEST_F(DBTableCatalogTest, ATableMadeThroughTheSchemaTakesRecordsThatOutliveReopening) {
    HBSerialKey<5> table{std::in_place, 0}, field{std::in_place, 0};
    {
        DBSchema schema(*mUser);
        table = CreateTable(schema, "Notes");
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        ASSERT_TRUE(fields);
        // Committing the table may already have made and opened the field catalog. Both states are
        // tested, so neither step is done twice.
        if (!fields->Exists()) {
            ASSERT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        DBField note(*fields, KNull);
        ASSERT_EQ(note.Create(nullptr), 0);
        ASSERT_EQ(note.SetName(Text("Note")), 0);
        note.SetFieldType(DBField::kNormal);
        note.SetDataType(kDBText);
        // The field is committed before the schema, so table and field reach storage in one edit.
        ASSERT_EQ(note.Commit(true, nullptr), 0);
        field = note.GetKey();
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(Stored(MakePath({&table, &KItems})), HBPosition::kNode);

    const DBFieldSpec spec(table, field, 1);
    HBSerialKey<9> rid{std::in_place, 0};
    {
        DBTransaction transaction;
        // The cursor starts at the end key, which stands for a record yet to be made. Create gives
        // it a real key, so GetRowKey is asked afterwards.
        DBRecordCursor cursor(*mUser, table, DBRow::MakeKey(KEnd));
        ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
        const DBField note(*mUser, spec);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(std::string("first note"), mUser->GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(cursor.PutData(transaction, value, spec, note, nullptr, false)), 0);
        rid = cursor.GetRowKey();
        // The record becomes part of the file with this commit; the reads below use new cursors
        // outside the transaction.
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    // Builds its cursor and field anew on each call and looks up mUser at that moment, so it also
    // serves after Reopen(). An error is returned as text, which makes a failed comparison show
    // its number.
    const auto read = [&] {
        DBRecordCursor cursor(*mUser, table, rid);
        const DBField note(*mUser, spec);
        DBData value;
        const DBError error = cursor.GetData(value, spec, note, 0, 0);
        return error != 0 ? "<error " + std::to_string(int(error)) + ">" : [&] {
            // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII text used
            // here but would garble other characters.
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            return std::string(units.begin(), units.end());
        }();
    };
    EXPECT_EQ(read(), "first note");
    EXPECT_EQ(mUser->GetTableProxy(table)->GetRowCount(), 1);
    Reopen();
    EXPECT_EQ(read(), "first note");
    // The count has to be right after reopening too, when nothing from the earlier session can
    // supply it.
    EXPECT_EQ(mUser->GetTableProxy(table)->GetRowCount(), 1);
    EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
}

}  // namespace
}  // namespace Quarn::SchemaTest
