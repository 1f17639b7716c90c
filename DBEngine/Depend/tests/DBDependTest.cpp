#include "DBEngine/Depend/DBDepend.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

// Source data as the formula engine writes it: per field, the keys of what it reads.
using Lists = std::map<uint64_t, std::vector<uint64_t>>;

class DBDependTest : public SchemaFile {
protected:
    Path SourcePath(const HBSerialKey<5>& table) { return MakePath({&table, &KCatalog, &KIndex, &KDependencies}); }
    void WriteLists(const HBSerialKey<5>& table, const HBAbstractKey& listKey, const Lists& lists) {
        for (const auto& [field, reads] : lists) {
            const HBSerialKey<5> user = Key(field);
            const Path source = SourcePath(table);
            for (uint64_t read : reads) Put(MakePath({&source, &listKey, &user}), Key(read), "\x01");
        }
    }
    Path TriggerPath() { return MakePath({&KTableAliasCatalog, &KIndex, &KDependencies}); }
    void WriteTriggers(const HBSerialKey<5>& table) {
        const Path triggers = TriggerPath();
        Put(MakePath({&triggers, &table}), KDependencyVersion, std::string("\x00\x09", 2));
    }
    bool HasTriggers(const HBAbstractKey& table) {
        const Path triggers = TriggerPath();
        return Stored(MakePath({&triggers, &table})) != 0;
    }
};

TEST_F(DBDependTest, FindDependencyGivesTheFirstOtherFieldThatReadsTheField) {
    const struct {
        const char* what;
        Lists lists;
        uint64_t field;
        uint64_t dependent;  // 0: none
    } cases[] = {
        {"one reader", {{2, {1}}}, 1, 2},
        {"own list does not count", {{1, {1, 3}}}, 1, 0},
        {"own list skipped, then a reader", {{1, {1}}, {3, {4, 1}}}, 1, 3},
        {"first reader in key order", {{5, {1}}, {4, {1}}}, 1, 4},
        {"read by nobody", {{2, {3}}, {3, {2}}}, 1, 0},
        {"no lists", {}, 1, 0},
    };
    uint64_t table = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<5> tableKey = Key(++table);
        WriteLists(tableKey, KDirect, c.lists);
        HBPosition source(mStorage.get(), SourcePath(tableKey));
        HBSerialKey<5> dependent{std::in_place, 0};
        const bool found = DBDepend::FindDependency(source, KDirect, Key(c.field), dependent);
        EXPECT_EQ(found, c.dependent != 0);
        if (c.dependent) {
            EXPECT_EQ(dependent.GetSerialKeyValue(), c.dependent);
        }
        EXPECT_FALSE(DBDepend::FindDependency(source, KValidation, Key(c.field), dependent));
        source.Disassociate();
    }
}

TEST_F(DBDependTest, DamagedListEntriesNameNoField) {
    // Entries under the lists that are no field keys: a two-sub-key entry and a value
    // where a list should be.
    const HBSerialKey<5> field = Key(1);
    const HBKey<5> twoSubKeys(std::in_place, 4, 1, 0x02, 1, 0x03);
    const Path source = SourcePath(kTableA);
    Put(MakePath({&source, &KDirect, &twoSubKeys}), field, "\x01");
    Put(MakePath({&source, &KDirect}), Key(7), "\x01");
    HBPosition sourcePos(mStorage.get(), source);
    HBSerialKey<5> dependent{std::in_place, 0};
    EXPECT_FALSE(DBDepend::FindDependency(sourcePos, KDirect, field, dependent));
    sourcePos.Disassociate();
}

TEST_F(DBDependTest, AFieldIsUsedWhenAnotherFieldsFormulaOrValidationReadsIt) {
    MakeTable(kTableA);
    WriteLists(kTableA, KDirect, {{1, {1}}, {3, {4}}});
    WriteLists(kTableA, KValidation, {{5, {4, 6}}});
    const struct {
        uint64_t field;
        uint64_t dependent;  // 0: none
    } cases[] = {{1, 0}, {4, 3}, {6, 5}, {9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DBField field(*mUser, kTableA, Key(c.field));
        DBFieldSpec dependent;
        EXPECT_EQ(DBDepend::HasDependency(field, dependent), c.dependent != 0);
        if (c.dependent) {
            EXPECT_EQ(KeyBytes(dependent.GetTableKey()), KeyBytes(kTableA));
            EXPECT_EQ(dependent.GetFieldKey().GetSerialKeyValue(), c.dependent);
        }
    }
    // Writing source data needs the formula engine.
    EXPECT_EQ(DBDepend::UpdateDependencies(DBField(*mUser, kTableA, Key(1)), false), 3);
}

TEST_F(DBDependTest, DroppingATablesTriggerDataWaitsForTheSchemaCommit) {
    MakeTable(kTableA);
    WriteTriggers(kTableA);
    WriteTriggers(kTableB);
    DBSchema schema(*mUser);
    ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 0);
    EXPECT_TRUE(HasTriggers(kTableA));
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_FALSE(HasTriggers(kTableA));
    EXPECT_TRUE(HasTriggers(kTableB));
}

TEST_F(DBDependTest, DroppingTriggerDataNeedsTheSchemaEditAndIgnoresTemporaryTables) {
    WriteTriggers(kTableA);
    const HBSerialKey<5> temporary = Key(2113664);
    WriteTriggers(temporary);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(*mUser->GetTableAliasCatalog(), kTableA), -1);
    DBSchema schema(*mUser);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), temporary), 0);
    EXPECT_TRUE(mLocks.mCalls.empty());
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 303);
    schema.Abort();
    EXPECT_TRUE(HasTriggers(kTableA));
    EXPECT_TRUE(HasTriggers(temporary));
}

TEST_F(DBDependTest, DroppingAnOccurrenceDropsItsTableWhenAFieldReadsThroughIt) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    const HBSerialKey<5> context = AddOccurrence(kTableA);  // where a lookup of A starts
    const HBSerialKey<5> other = AddOccurrence(kTableB);
    const HBSerialKey<5> plain = AddOccurrence(kTableA);    // read through by nobody
    const HBSerialKey<5> lookup = Key(3);
    const Path source = SourcePath(kTableA);
    Put(MakePath({&source, &KRelations, &lookup, &context}), other, "");
    for (const HBSerialKey<5>* key : {&kTableA, &kTableB, &context, &other, &plain}) WriteTriggers(*key);

    const struct {
        const HBSerialKey<5>& dropped;
        bool tableAKept;
    } cases[] = {{plain, true}, {other, true}, {context, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.GetSerialKeyValue());
        DBSchema schema(*mUser);
        ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), c.dropped), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        EXPECT_FALSE(HasTriggers(c.dropped));
        EXPECT_EQ(HasTriggers(kTableA), c.tableAKept);
        EXPECT_TRUE(HasTriggers(kTableB));
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
