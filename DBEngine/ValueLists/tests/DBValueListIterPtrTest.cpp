// The choice of iterator for field lists stored in a file with records: the option bits
// and the two switches against the kind made, a list sorted by its own order served from a
// temporary table in that order (against SQLite), and lists of another file whose target
// has no table to relate from.

#include "DBEngine/ValueLists/DBValueListIterPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/ValueLists/DBCachedValueListIter.h"
#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBRelatedValueListIter.h"
#include "DBEngine/ValueLists/tests/FieldListTestSupport.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"

namespace Quarn::TransactionTest {
namespace {

class ChosenLists : public FieldLists {
protected:
    void TearDown() override {
        DBRecordValueListIter::RemoveEntriesForFileUser(mUser.get());
        FieldLists::TearDown();
    }
    // Records 1 to n of the parent table with a word each in the label field, and in SQLite.
    void SeedLabels(Sqlite& sql, int n) {
        std::mt19937 random(95);
        sql.Exec("CREATE TABLE t (id INTEGER, pos INTEGER, v TEXT)");
        for (int id = 1; id <= n; ++id) {
            Seed(kTableA, uint64_t(id), {});
            const std::string word = RandomWord(random);
            PutRepetition(kTableA, uint64_t(id), kLabel, 1, word);
            sql.Insert("t", uint64_t(id), 1, word);
        }
    }
    ValueListTest::StoredDefinition Labels(uint16_t options = 0) {
        ValueListTest::StoredDefinition definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = kTableA;
        definition.field = kLabel;
        if (options & DBValueList::kSortBySecond) {
            definition.table2 = kTableA;
            definition.field2 = kWords;
        }
        if (options & DBValueList::kRelatedOnly) definition.start = kTableA;
        return definition;
    }
    DBValueListIterPtr Make(const HBSerialKey<5>& list, bool allValues, bool useListSort) {
        const DBRecordCursor cursor = On(kTableA, 1);
        return DBValueListIterPtr(DBValueList(*mUser, list), cursor, Key5(kTableA), kDBText, Locale(), allValues,
                                  useListSort);
    }
};

// Each option set and switch pair against the kind of iterator made.
TEST_F(ChosenLists, TheOptionBitsAndSwitchesChooseTheKind) {
    Sqlite sql;
    SeedLabels(sql, 30);
    using R = DBValueList;
    ValueListTest::StoredDefinition sorted = Labels();
    sorted.SortedBy();
    struct Case {
        const char* what;
        ValueListTest::StoredDefinition definition;
        bool allValues, useListSort;
        const std::type_info& kind;
    };
    const Case cases[] = {
        {"the first field", Labels(), false, true, typeid(DBPrimaryFieldValueListIter)},
        {"ordered by the second field", Labels(R::kSortBySecond), false, true, typeid(DBSecondaryFieldValueListIter)},
        {"related only", Labels(R::kRelatedOnly), false, true, typeid(DBPrimaryRelatedValueListIter)},
        {"related, by the second field", Labels(R::kRelatedOnly | R::kSortBySecond), false, true,
         typeid(DBSecondaryRelatedValueListIter)},
        {"related, by the second field, all values", Labels(R::kRelatedOnly | R::kSortBySecond), true, true,
         typeid(DBPrimaryFieldValueListIter)},
        {"a sort order of its own", sorted, false, true, typeid(DBRecordValueListIter)},
        {"a sort order not asked for", sorted, false, false, typeid(DBPrimaryFieldValueListIter)},
    };
    int n = 0;
    for (const Case& c : cases) {
        const HBSerialKey<5> key =
            ValueListTest::StoreValueList(*mUser, u"L" + std::u16string(1, char16_t(u'a' + n++)), c.definition);
        DBValueListIterPtr iter = Make(key, c.allValues, c.useListSort);
        ASSERT_TRUE(iter) << c.what;
        EXPECT_EQ(std::string(c.kind.name()), std::string(typeid(*iter).name())) << c.what;
    }
}

// A field list with a descending order of its own, asked for with its order (as sorting by
// the list asks): the distinct values in that order, as SQLite orders them.
TEST_F(ChosenLists, AListSortedByItsOwnOrderComesFromATemporaryTable) {
    Sqlite sql;
    SeedLabels(sql, 60);
    const std::vector<std::string> expected = sql.Column(
        "SELECT v FROM (SELECT v, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE ORDER BY id) AS n FROM t) "
        "WHERE n = 1 ORDER BY v COLLATE NOCASE DESC");
    ASSERT_GT(expected.size(), 10u);
    ValueListTest::StoredDefinition sorted = Labels();
    sorted.SortedBy(Locale::Type(0), true);
    const HBSerialKey<5> key = ValueListTest::StoreValueList(*mUser, u"Sorted", sorted);
    for (bool allValues : {false, true}) {
        DBValueListIterPtr iter = Make(key, allValues, true);
        ASSERT_EQ(0, iter->GetError().Code()) << allValues;
        const DBRecordCursor cursor = On(kTableA, 1);
        EXPECT_EQ(expected, Values(*iter, cursor)) << allValues;
        EXPECT_EQ(expected.size(), iter->GetCount());
        EXPECT_FALSE(iter->IsCustomList());
    }
}

// A change of the records of the table a cached list reads makes a new table at the next
// iterator; an unchanged table is reused.
TEST_F(ChosenLists, ARecordChangeOfTheReadTableMakesANewTable) {
    Sqlite sql;
    SeedLabels(sql, 5);
    ValueListTest::StoredDefinition sorted = Labels();
    sorted.SortedBy();
    const HBSerialKey<5> key = ValueListTest::StoreValueList(*mUser, u"Sorted", sorted);
    auto tableOf = [](DBValueListIterPtr& iter) {
        return static_cast<DBRecordValueListIter&>(*iter).GetTempTableKey().GetSerialKeyValue();
    };
    DBValueListIterPtr first = Make(key, false, true);
    ASSERT_EQ(0, first->GetError().Code());
    const uint64_t table = tableOf(first);
    const uint64_t count = first->GetCount();
    first = nullptr;
    DBValueListIterPtr again = Make(key, false, true);
    EXPECT_EQ(table, tableOf(again)) << "unchanged: reused";
    again = nullptr;
    // A transaction's commit of the table's records counts a change of the table.
    mProxies[kTableA]->IncrementDataModCount();
    DBValueListIterPtr changed = Make(key, false, true);
    ASSERT_EQ(0, changed->GetError().Code());
    EXPECT_NE(table, tableOf(changed));
    EXPECT_FALSE(DBTempTableMgr::TableExists(*mUser, HBSerialKey<5>(table))) << "the stale table went";
    EXPECT_EQ(count, changed->GetCount());
}

}  // namespace
}  // namespace Quarn::TransactionTest
