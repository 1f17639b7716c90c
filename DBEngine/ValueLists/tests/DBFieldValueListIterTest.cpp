// The values of a field in index order, spelled as stored, against SQLite's distinct
// values of the same data; a second field beside or instead; ordering by the second field.

#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/Sets/DBBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/ValueLists/tests/FieldListTestSupport.h"

namespace Quarn::TransactionTest {
namespace {

class FieldValueLists : public FieldLists {
protected:
    // The distinct non-empty values in the order English keys put alphanumerics (where it
    // agrees with NOCASE), each spelled as its first holder: lowest record, then repetition
    // and line.
    static constexpr const char* kDistinctText =
        "SELECT v FROM (SELECT v, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE ORDER BY id, pos) AS n "
        "FROM t WHERE v <> '') WHERE n = 1 ORDER BY v COLLATE NOCASE";

    // Random records of the words field: repetitions, multi-line values, empty lines and
    // values; each value also into SQLite.
    void SeedWords(std::mt19937& random, Sqlite& sql, int records) {
        std::vector<uint64_t> ids;
        for (int id = 1; id <= records; ++id) ids.push_back(uint64_t(id));
        SeedWords(random, sql, ids);
    }
    void SeedWords(std::mt19937& random, Sqlite& sql, const std::vector<uint64_t>& ids) {
        sql.Exec("CREATE TABLE t (id INTEGER, pos INTEGER, v TEXT)");
        for (const uint64_t id : ids) {
            Seed(kTableA, id, {});
            for (short repetition = 1; repetition <= 2; ++repetition) {
                if (random() % 4 == 0) continue;
                std::string text;
                const int lines = random() % 5 == 0 ? 1 + int(random() % 3) : 1;
                for (int line = 0; line < lines; ++line) {
                    const std::string word = random() % 8 == 0 ? std::string() : RandomWord(random);
                    if (line) text += '\r';
                    text += word;
                    sql.Insert("t", id, repetition * 100 + line, word);
                }
                if (!text.empty()) PutRepetition(kTableA, id, kWords, repetition, text);
            }
        }
    }
    static std::string Lower(std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // While another thread puts and deletes raw entries of a field no list reads in the
    // records (written without the engine's objects), each of rounds lists of the field
    // gives the expected items.
    template <typename List>
    void ExpectTheSameItemsBesideChurn(const std::vector<uint64_t>& ids, const List& list, const DBRecordCursor& cursor,
                                       const std::vector<std::string>& expected, unsigned seed, int rounds) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBKey<HBAbstractKey::kMaxLength> labelKey;
        DBFieldSpec(Key5(kTableA), Key5(kLabel), 1).GetFieldRepetitionKey(labelKey);
        std::atomic<bool> done{false};
        std::thread writer([&, ids] {
            std::mt19937 churn(seed);
            const std::string filler(900, char(0x5A ^ 'y'));
            while (!done.load()) {
                Path path{std::in_place, 0};
                path.Concat(Key5(kTableA), KItems, Rid(ids[churn() % ids.size()]));
                HBPosition record(root, path);
                if (churn() % 2) record.Put(labelKey, filler.data(), uint32_t(100 + churn() % 800));
                else record.Delete(labelKey);
                record.Disassociate();
            }
        });
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
            EXPECT_EQ(Values(iter, cursor), expected);
        }
        done = true;
        writer.join();
    }
};

TEST_F(FieldValueLists, ListTheDistinctValuesAsSQLiteOrdersThem) {
    {
        const unsigned seed = 2026;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Sqlite sql;
        SeedWords(random, sql, 400);
        const std::vector<std::string> expected = sql.Column(kDistinctText);
        ASSERT_GT(expected.size(), 20u);

        const auto list = AddList(FieldList(kWords));
        const DBRecordCursor cursor = On(kTableA, 1);
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        ASSERT_EQ(0, iter.GetError().Code());
        EXPECT_EQ(Values(iter, cursor), expected);
        EXPECT_EQ(iter.GetNumCachedItems(), expected.size());
        for (const auto& [display, value] : Walk(iter, cursor)) EXPECT_EQ(display, value);
        EXPECT_EQ(iter.DoCount(), expected.size());

        // Lookups by the index agree with the walk, in any letter case.
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i]);
            EXPECT_EQ(iter.FindValue(TextOf(expected[i])), int64_t(i));
            EXPECT_EQ(iter.FindValue(TextOf(Lower(expected[i]))), int64_t(i));
            EXPECT_TRUE(iter.IsValuePresent(TextOf(Lower(expected[i]))));
            DBData display;
            EXPECT_TRUE(iter.GetFullValue(TextOf(expected[i]), display));
            EXPECT_EQ(Ascii(display), expected[i]);
        }
        for (const char* absent : {"zzz", "appl", "", "apple banana"}) {
            EXPECT_EQ(iter.FindValue(TextOf(absent)), -1) << absent;
            EXPECT_FALSE(iter.IsValuePresent(TextOf(absent))) << absent;
        }

        // Typed prefixes find the run of items that start with them.
        iter.SaveCount();
        for (const char* prefix : {"a", "b", "gr", "s1", "kiwi", "zz"}) {
            SCOPED_TRACE(prefix);
            size_t first = expected.size(), matching = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                if (Lower(expected[i]).rfind(prefix, 0) == 0) {
                    if (first == expected.size()) first = i;
                    ++matching;
                }
            EXPECT_EQ(iter.FindSubset(TextOf(prefix)), matching != 0);
            EXPECT_EQ(iter.GetSubsetSize(), matching);
            if (matching) {
                EXPECT_EQ(iter.FindPrefix(TextOf(prefix), 0), first);
                DBData at;
                ASSERT_TRUE(iter.GetPrimaryValueFromSubset(0, at));
                EXPECT_EQ(Ascii(at), expected[first]);
            }
        }

        // Positional reads of a fresh iterator walk as far as asked and agree, also after
        // a completion moved its cursor.
        DBPrimaryFieldValueListIter fresh(*list, cursor, kDBText, Locale());
        DBData value;
        ASSERT_TRUE(fresh.GetFullValue(TextOf(expected[expected.size() / 2]), value));
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(fresh.GetPrimaryValue(static_cast<unsigned long>(i), value)) << i;
            EXPECT_EQ(Ascii(value), expected[i]) << i;
        }
        EXPECT_FALSE(fresh.GetPrimaryValue(static_cast<unsigned long>(expected.size()), value));
        // Backwards over what was walked.
        for (size_t i = expected.size(); i-- > 0;) {
            ASSERT_TRUE(fresh.GetPrimaryValue(static_cast<unsigned long>(i), value)) << i;
            EXPECT_EQ(Ascii(value), expected[i]) << i;
        }
    }
}

// Record ids past what a read-ahead packs beside a head's place (as no serial id reaches,
// but a file may hold): the heads of such a batch are read one by one, and the list is the
// same.
TEST_F(FieldValueLists, RecordIdsTooLargeToPackListAsTheOthersDo) {
    std::mt19937 random(4404);
    std::vector<uint64_t> ids;
    for (uint64_t n = 1; n <= 300; ++n) ids.push_back(n);
    for (uint64_t n = 0; n < 150; ++n) ids.push_back((uint64_t(1) << 44) - 75 + n);  // both sides of the limit
    for (uint64_t n = 100; n > 0; --n) ids.push_back(DBBitmap::kMaxRid + 3 - 3 * n);  // up to the largest id a key holds
    Sqlite sql;
    SeedWords(random, sql, ids);
    const std::vector<std::string> expected = sql.Column(kDistinctText);
    ASSERT_GT(expected.size(), 100u);
    const auto list = AddList(FieldList(kWords));
    const DBRecordCursor cursor = On(kTableA, 1);
    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    ASSERT_EQ(0, iter.GetError().Code());
    EXPECT_EQ(Values(iter, cursor), expected);
}

TEST_F(FieldValueLists, PositionalReadsWalkOnlyAsFarAsAsked) {
    for (int id = 1; id <= 12; ++id) Seed(kTableA, uint64_t(id), {{kLabel, std::string(1, char('a' + 12 - id))}});
    const auto list = AddList(FieldList(kLabel));
    const DBRecordCursor cursor = On(kTableA, 1);
    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    DBData value;
    ASSERT_TRUE(iter.GetPrimaryValue(5, value));
    EXPECT_EQ(Ascii(value), "f");
    EXPECT_EQ(iter.GetNumCachedItems(), 6u);
    ASSERT_TRUE(iter.GetPrimaryValue(2, value));
    EXPECT_EQ(Ascii(value), "c");
    EXPECT_EQ(iter.GetNumCachedItems(), 6u);
    // The stored row is where the item came from: its second value is that record's.
    EXPECT_EQ(iter.GetRows()[2].mRow.mKey.GetSerialKeyValue(), 10u);
}

TEST_F(FieldValueLists, InvalidDatesMakeOneLastItem) {
    std::mt19937 random(7);
    Sqlite sql;
    sql.Exec("CREATE TABLE d (id INTEGER, iso TEXT, typed TEXT)");
    static const char* const kInvalid[] = {"soon", "Later", "never"};
    for (int id = 1; id <= 150; ++id) {
        std::string typed;
        if (random() % 6 == 0) {
            typed = kInvalid[random() % 3];
            sql.Exec("INSERT INTO d VALUES (" + std::to_string(id) + ", NULL, '" + typed + "')");
        } else if (random() % 7 != 0) {
            const int year = 2019 + int(random() % 3), month = 1 + int(random() % 12), day = 1 + int(random() % 28);
            const bool pad = random() % 2;
            char iso[16], shown[16];
            std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
            std::snprintf(shown, sizeof shown, pad ? "%02d/%02d/%04d" : "%d/%d/%04d", month, day, year);
            typed = shown;
            sql.Exec("INSERT INTO d VALUES (" + std::to_string(id) + ", '" + iso + "', '" + typed + "')");
        }
        Seed(kTableA, uint64_t(id), typed.empty() ? std::map<uint64_t, std::string>{}
                                                   : std::map<uint64_t, std::string>{{kDay, typed}});
    }
    std::vector<std::string> expected = sql.Column(
        "SELECT typed FROM (SELECT iso, typed, ROW_NUMBER() OVER (PARTITION BY iso ORDER BY id) AS n FROM d "
        "WHERE iso IS NOT NULL) WHERE n = 1 ORDER BY iso");
    const std::vector<std::string> invalid =
        sql.Column("SELECT typed FROM d WHERE iso IS NULL ORDER BY id LIMIT 1");
    ASSERT_EQ(invalid.size(), 1u);
    expected.push_back(invalid[0]);

    const auto list = AddList(FieldList(kDay));
    const DBRecordCursor cursor = On(kTableA, 1);
    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    EXPECT_EQ(Values(iter, cursor), expected);
    EXPECT_EQ(iter.DoCount(), expected.size());
    EXPECT_EQ(iter.GetSortedType(), kDBDate);
}

TEST_F(FieldValueLists, NumbersListInNumericOrderSpelledAsStored) {
    std::mt19937 random(31);
    Sqlite sql;
    sql.Exec("CREATE TABLE n (id INTEGER, v TEXT)");
    for (int id = 1; id <= 200; ++id) {
        const double number = (int(random() % 81) - 40) / 4.0;
        static const char* const kForms[] = {"%g", "%.2f", "%.3f"};
        char typed[32];
        std::snprintf(typed, sizeof typed, kForms[random() % 3], number);
        sql.Exec("INSERT INTO n VALUES (" + std::to_string(id) + ", '" + typed + "')");
        Seed(kTableA, uint64_t(id), {{kNumber, typed}});
    }
    BuildIndexes();
    const std::vector<std::string> expected = sql.Column(
        "SELECT v FROM (SELECT v, ROW_NUMBER() OVER (PARTITION BY CAST(v AS REAL) ORDER BY id) AS k FROM n) "
        "WHERE k = 1 ORDER BY CAST(v AS REAL)");
    const auto list = AddList(FieldList(kNumber));
    const DBRecordCursor cursor = On(kTableA, 1);
    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    EXPECT_EQ(Values(iter, cursor), expected);
    EXPECT_EQ(iter.DoCount(), expected.size());
    EXPECT_EQ(iter.GetSortedType(), kDBNumber);
    // A number typed another way finds its item.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(iter.FindValue(TextOf(std::to_string(std::stod(expected[i])))), int64_t(i)) << expected[i];
}

TEST_F(FieldValueLists, ShowASecondFieldBesideOrInstead) {
    Seed(kTableA, 1, {{kLabel, "b"}, {kText, "two"}});
    Seed(kTableA, 2, {{kLabel, "a"}, {kText, "one"}});
    Seed(kTableA, 3, {{kLabel, "B"}, {kText, "late"}});
    Seed(kTableA, 4, {{kLabel, "c"}});
    const DBRecordCursor cursor = On(kTableA, 1);
    struct Case {
        uint16_t options;
        std::vector<std::pair<std::string, std::string>> items;
    } const cases[] = {
        {0, {{"a - one", "a"}, {"b - two", "b"}, {"c - ", "c"}}},
        {DBValueList::kShowSecondOnly, {{"one", "a"}, {"two", "b"}, {"", "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto list = AddList(FieldList(kLabel, kText, c.options));
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        EXPECT_EQ(Walk(iter, cursor), c.items);
        EXPECT_EQ(iter.GetError().Code(), 0);
        for (size_t i = 0; i < c.items.size(); ++i) {
            DBData display;
            ASSERT_TRUE(iter.GetValue(static_cast<unsigned long>(i), display));
            EXPECT_EQ(Ascii(display), c.items[i].first);
        }
    }
}

TEST_F(FieldValueLists, OrderByTheSecondFieldWithTheFirstReadableRecordsFirstValue) {
    Seed(kTableA, 1, {{kLabel, "x"}, {kText, "beta"}});
    Seed(kTableA, 2, {{kLabel, "y"}, {kText, "alpha"}});
    Seed(kTableA, 3, {{kLabel, "z"}, {kText, "Beta"}});
    Seed(kTableA, 4, {{kText, "gamma"}});
    Seed(kTableA, 5, {{kLabel, "w"}});
    BuildIndexes();
    const DBRecordCursor cursor = On(kTableA, 1);
    const auto list = AddList(FieldList(kLabel, kText, DBValueList::kSortBySecond));
    DBSecondaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    const std::vector<std::pair<std::string, std::string>> items{{"y - alpha", "y"}, {"x - beta", "x"}};
    auto walked = Walk(iter, cursor);
    EXPECT_EQ(iter.GetError().Code(), 0);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0], items[0]);
    EXPECT_EQ(walked[1], items[1]);
    // A record without a first value still gives its second value an item.
    EXPECT_EQ(walked[2].first, " - gamma");
    EXPECT_EQ(iter.GetSortedType(), kDBText);
    DBData value;
    ASSERT_TRUE(iter.GetSortedValue(1, value));
    EXPECT_EQ(Ascii(value), "beta");
    ASSERT_TRUE(iter.GetPrimaryValue(0, value));
    EXPECT_EQ(Ascii(value), "y");
    DBData display;
    ASSERT_TRUE(iter.GetValue(1, display));
    EXPECT_EQ(Ascii(display), "x - beta");
    EXPECT_EQ(iter.DoCount(), 3u);

    DBData first, second;
    iter.GetBegin(cursor, true);
    ASSERT_TRUE(iter.GetNextBoth(first, second));
    EXPECT_EQ(Ascii(first), "y");
    EXPECT_EQ(Ascii(second), "alpha");
}

TEST_F(FieldValueLists, AStaleEntryGivesAQuestionMarkOrNoItem) {
    Seed(kTableA, 1, {{kLabel, "a"}, {kText, "one"}});
    Seed(kTableA, 2, {{kLabel, "b"}, {kText, "two"}});
    Seed(kTableA, 3, {{kLabel, "c"}, {kText, "three"}});
    BuildIndexes();
    const DBRecordCursor cursor = On(kTableA, 1);
    const auto primary = AddList(FieldList(kLabel));
    const auto secondary = AddList(FieldList(kLabel, kText, DBValueList::kSortBySecond));
    {
        DBPrimaryFieldValueListIter iter(*primary, cursor, kDBText, Locale());
        ASSERT_EQ(Values(iter, cursor), (std::vector<std::string>{"a", "b", "c"}));
        DBSecondaryFieldValueListIter bySecond(*secondary, cursor, kDBText, Locale());
        ASSERT_EQ(Values(bySecond, cursor), (std::vector<std::string>{"a", "c", "b"}));
    }
    // Written past the indexes: their entries for b and two no longer match a record.
    PutRepetition(kTableA, 2, kLabel, 1, "q");
    PutRepetition(kTableA, 2, kText, 1, "zz");
    DBPrimaryFieldValueListIter iter(*primary, cursor, kDBText, Locale());
    EXPECT_EQ(Values(iter, cursor), (std::vector<std::string>{"a", "?", "c"}));
    DBData value;
    ASSERT_TRUE(iter.GetPrimaryValue(1, value));
    EXPECT_EQ(Ascii(value), "?");
    DBSecondaryFieldValueListIter bySecond(*secondary, cursor, kDBText, Locale());
    EXPECT_EQ(Values(bySecond, cursor), (std::vector<std::string>{"a", "c"}));
}

// Under a calculated record access only the records of even id are seen.
class EvenAccess : public DBAccess {
public:
    EvenAccess() { SetLevel(kView, 2); }
    bool HasRowAccess(Selector, const DBCursor* cursor) const override {
        return cursor && cursor->GetRowKey().GetSerialKeyValue() % 2 == 0;
    }
};
class EvenProxy : public SetTest::StoredTableProxy {
public:
    using StoredTableProxy::StoredTableProxy;
    RefCountedObjPtr<DBAccess> GetTableAccess() const override { return mAccess; }
    RefCountedObjPtr<DBAccess> mAccess{new EvenAccess};
};

TEST_F(FieldValueLists, HiddenRecordsAndFieldsListOnlyWhatTheUserSees) {
    const char* const labels[] = {"a", "a", "C", "c", "b", "d", "e"};
    for (uint64_t id = 1; id <= 7; ++id) Seed(kTableA, id, {{kLabel, labels[id - 1]}});
    const auto list = AddList(FieldList(kLabel));
    const DBRecordCursor cursor = On(kTableA, 2);
    {
        // The index holds every value.
        DBPrimaryFieldValueListIter all(*list, cursor, kDBText, Locale());
        ASSERT_EQ(Values(all, cursor), (std::vector<std::string>{"a", "b", "C", "d", "e"}));
    }
    EvenProxy even(*mUser, Key5(kTableA));
    for (uint64_t id = 1; id <= 7; ++id) even.mMaster->Add(Rid(id));
    DBTableProxy* own = mTables->mProxies[kTableA];
    mTables->mProxies[kTableA] = &even;
    FieldTest::CountingPrivileges privileges;  // every field viewable
    mTables->mGlobal = false;
    mTables->mPrivileges = &privileges;
    {
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        // b and e lie in hidden records only; c is spelled as the first record seen.
        const std::vector<std::string> seen{"a", "c", "d"};
        EXPECT_EQ(Values(iter, cursor), seen);
        EXPECT_EQ(iter.DoCount(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(iter.FindValue(TextOf(seen[i])), int64_t(i)) << seen[i];
            EXPECT_TRUE(iter.IsValuePresent(TextOf(seen[i]))) << seen[i];
        }
        for (const char* hidden : {"b", "e"}) {
            EXPECT_EQ(iter.FindValue(TextOf(hidden)), -1) << hidden;
            EXPECT_FALSE(iter.IsValuePresent(TextOf(hidden))) << hidden;
            DBData display;
            EXPECT_FALSE(iter.GetFullValue(TextOf(hidden), display)) << hidden;
        }
    }
    mTables->mProxies[kTableA] = own;
    even.ClearIndexSets();

    // A field the user may not view lists nothing, by walk or by count.
    privileges.mAccess = 1;
    {
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        EXPECT_TRUE(Values(iter, cursor).empty());
        EXPECT_EQ(iter.DoCount(), 0u);
        EXPECT_EQ(iter.FindValue(TextOf("a")), -1);
        EXPECT_FALSE(iter.IsValuePresent(TextOf("a")));
    }
    mTables->mPrivileges = nullptr;
    mTables->mGlobal = true;
}

TEST_F(FieldValueLists, AnEmptyFieldGivesNoItems) {
    Seed(kTableA, 1, {});
    Seed(kTableA, 2, {{kText, "x"}});
    const DBRecordCursor cursor = On(kTableA, 1);
    const auto list = AddList(FieldList(kLabel));
    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
    EXPECT_TRUE(Values(iter, cursor).empty());
    EXPECT_EQ(iter.DoCount(), 0u);
    EXPECT_EQ(iter.FindValue(TextOf("x")), -1);
    DBData value;
    EXPECT_FALSE(iter.GetPrimaryValue(0, value));
}

// A walk reading the index's entries ahead in batches gives every item, row and entry key
// the cursor's own entry steps give, whatever moved the cursor between items: lookups,
// positional reads of items walked, a change of the index after the walk began. Records
// lie sparse over several id blocks; values have one record, a few, or many, or are empty;
// some records were written past the index, so an entry's first record may not hold its
// value any longer.
TEST_F(FieldValueLists, ReadingEntriesAheadGivesWhatSteppingGives) {
    uint64_t id = 0;  // the second seed's records follow the first's
    for (const unsigned seed : {7u, 2027u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::string> shared;
        for (int i = 0; i < 40; ++i) shared.push_back(RandomWord(random) + std::to_string(i));
        std::vector<uint64_t> ids;
        for (int n = 0; n < 1200; ++n) {
            id += 1 + random() % 20;
            ids.push_back(id);
            const unsigned pick = random() % 10;
            std::string value;
            if (pick < 4) value = "u" + std::to_string(id);            // one record
            else if (pick < 9) value = shared[random() % shared.size()];  // a few or many
            // The second field: one of a few texts, or none.
            std::map<uint64_t, std::string> values{{kText, random() % 6 ? shared[random() % 9] : ""}};
            if (!value.empty()) values[kLabel] = value;
            Seed(kTableA, id, values);
        }
        // Runs of neighbouring records sharing a value, stored as words of ids, one across
        // a block's end.
        for (int run = 0; run < 4; ++run) {
            id = run == 3 ? id - id % DBBitmap::kBlockIds + 2 * DBBitmap::kBlockIds - 17 : id + 1 + random() % 50;
            const std::string value = "run" + std::to_string(seed) + "-" + std::to_string(run);
            for (int k = 0; k < 70; ++k) {
                ids.push_back(++id);
                Seed(kTableA, id, {{kLabel, value}});
            }
        }
        for (const uint64_t field : {kLabel, kText}) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
            ASSERT_TRUE(set);
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        const auto list = AddList(FieldList(kLabel));
        const DBRecordCursor cursor = On(kTableA, ids.front());
        DBPrimaryFieldValueListIter ahead(*list, cursor, kDBText, Locale());
        DBPrimaryFieldValueListIter stepping(*list, cursor, kDBText, Locale());
        stepping.SetEntryBatches(false);
        ASSERT_GT(Values(stepping, cursor).size(), 400u);
        // Written past the index.
        std::set<uint64_t> written;
        for (int k = 0; k < 60; ++k) {
            const uint64_t at = ids[random() % ids.size()];
            written.insert(at);
            PutRepetition(kTableA, at, kLabel, 1, k % 3 ? shared[random() % shared.size()] : "");
        }
        std::vector<uint64_t> victims;  // records the index keeps as they are
        for (const uint64_t at : ids)
            if (!written.count(at) && random() % 8 == 0) victims.push_back(at);

        auto compareBoth = [&](const char* walk, DBFieldValueListIter& ahead, DBFieldValueListIter& stepping,
                               const std::function<void(size_t)>& between, const std::function<void()>& after) {
            SCOPED_TRACE(walk);
            std::vector<std::string> items[2];
            DBFieldValueListIter* iters[2] = {&ahead, &stepping};
            for (int i = 0; i < 2; ++i) {
                iters[i]->GetBegin(cursor, true);
                DBData display, value;
                while (items[i].size() < 5000 && iters[i]->GetNext(display, value)) {
                    items[i].push_back(Ascii(display) + "|" + Ascii(value));
                    between(items[i].size());
                }
                after();
            }
            ASSERT_EQ(items[0], items[1]);
            ASSERT_EQ(ahead.GetRows().size(), stepping.GetRows().size());
            for (size_t i = 0; i < ahead.GetRows().size(); ++i) {
                const DBRow& a = ahead.GetRows()[i].mRow;
                const DBRow& b = stepping.GetRows()[i].mRow;
                ASSERT_EQ(a.mKey.GetSerialKeyValue(), b.mKey.GetSerialKeyValue()) << i;
                ASSERT_EQ(a.mOffset, b.mOffset) << i;
                ASSERT_EQ(a.mPath.HasPath(), b.mPath.HasPath()) << i;
                ASSERT_TRUE(a.mPath.GetBinPath() == b.mPath.GetBinPath()) << i;
                ASSERT_EQ(a.mMinLevel, b.mMinLevel) << i;
                ASSERT_EQ(a.mMaxLevel, b.mMaxLevel) << i;
                ASSERT_EQ(a.mFlavor, b.mFlavor) << i;
                HBKey<255> ka{std::in_place, 0}, kb{std::in_place, 0};
                ahead.GetEntryKey(i, ka);
                stepping.GetEntryKey(i, kb);
                ASSERT_TRUE(ka == kb) << i;
            }
        };
        auto compare = [&](const char* walk, const std::function<void(size_t)>& between,
                           const std::function<void()>& after = [] {}) {
            compareBoth(walk, ahead, stepping, between, after);
        };
        compare("straight", [](size_t) {});
        DBPrimaryFieldValueListIter* current = &ahead;
        compare(
            "lookups between items",
            [&](size_t n) {
                if (n % 7 == 0) (void)current->IsValuePresent(TextOf(shared[n % shared.size()]));
                if (n % 11 == 0) (void)current->FindValue(TextOf("u" + std::to_string(ids[n % ids.size()])));
            },
            [&] { current = &stepping; });
        current = &ahead;
        compare(
            "positional reads between items",
            [&](size_t n) {
                DBData value;
                if (n % 5 == 0) (void)current->GetPrimaryValue(static_cast<unsigned long>(n / 2), value);
                if (n % 13 == 0) (void)current->GetPrimaryValue(static_cast<unsigned long>(n - 1), value);
            },
            [&] { current = &stepping; });
        // The index changes under the walk: records taken out of it, some an entry's first
        // or only one; each walk meets the same changes, undone after it.
        auto index = [&](uint64_t at, bool add) {
            DBIndexSetPtr set;
            ASSERT_EQ(0, int(set.Reset(*mUser, Key5(kTableA), Key5(kLabel))));
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KItems, Rid(at));
            HBPosition record(root, path);
            DBIndexLock lock;
            set->GetIndexTree()->IndexAddOrRemove(record, Rid(at), lock, add);
        };
        size_t taken = 0;
        compare(
            "the index changing",
            [&](size_t n) {
                if (n % 3 == 0 && taken < victims.size()) index(victims[taken++], false);
            },
            [&] {
                while (taken > 0) index(victims[--taken], true);
            });

        // Ordered by the second field: its index walked the same way.
        const auto bySecond = AddList(FieldList(kLabel, kText, DBValueList::kSortBySecond));
        DBSecondaryFieldValueListIter secondAhead(*bySecond, cursor, kDBText, Locale());
        DBSecondaryFieldValueListIter secondStepping(*bySecond, cursor, kDBText, Locale());
        secondStepping.SetEntryBatches(false);
        compareBoth("by the second field", secondAhead, secondStepping, [](size_t) {}, [] {});
        EXPECT_GE(secondAhead.GetRows().size(), 5u);
        DBFieldValueListIter* second = &secondAhead;
        compareBoth(
            "by the second field, positional reads between items", secondAhead, secondStepping,
            [&](size_t n) {
                DBData value;
                if (n % 3 == 0) (void)second->GetPrimaryValue(static_cast<unsigned long>(n / 2), value);
            },
            [&] { second = &secondStepping; });
    }
}

// Entries read ahead while another thread drops and files again the entries of every
// other value: each batch's heads come in key order, each entry with its only record, the
// entries left alone all met, nothing met that was never filed.
TEST_F(FieldValueLists, EntryHeadsBesideAnotherThreadsWritesKeepTheEntriesLeftAlone) {
    constexpr int kValues = 600;
    for (int n = 0; n < kValues; ++n) {
        char text[16];
        std::snprintf(text, sizeof text, "v%04d", n);
        Seed(kTableA, uint64_t(1 + 7 * n), {{kLabel, text}});
    }
    DBIndexSetPtr set;
    (void)set.Reset(*mUser, Key5(kTableA), Key5(kLabel));
    ASSERT_TRUE(set);
    ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
    const DBIndexTree& tree = *set->GetIndexTree();
    // Every entry as filed, in key order, each with its one record.
    std::vector<DBIndexTree::EntryHead> filed, batch;
    uint64_t count = 0;
    HBKey<255> after{std::in_place, 0};
    after = KBegin;
    while (tree.ReadEntryHeads(0, after, 64, batch, count) && !batch.empty()) {
        filed.insert(filed.end(), batch.begin(), batch.end());
        after = batch.back().mEntry;
    }
    ASSERT_EQ(filed.size(), size_t(kValues));
    for (int n = 0; n < kValues; ++n) ASSERT_EQ(filed[size_t(n)].mFirst, uint64_t(1 + 7 * n)) << n;

    HBPosition index;
    ASSERT_TRUE(DBIndexTree::GetIndexPosition(index, *mUser, Key5(kTableA), Key5(kLabel), 0));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 churn(5);
        std::vector<bool> present(kValues, true);
        while (!done.load()) {
            const size_t n = 1 + 2 * (churn() % (kValues / 2));
            if (present[n]) {
                index.Delete(filed[n].mEntry);
            } else {
                // The entry and its one id in one write, as no reader may meet an entry
                // without its ids.
                HBKey<255> path{std::in_place, 0};
                path.Concat(filed[n].mEntry, Rid(filed[n].mFirst));
                index.Put(path, nullptr, 0);
            }
            present[n] = !present[n];
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<DBIndexTree::EntryHead> met;
        after = KBegin;
        // A batch may stop early, or fail when the entry it goes on from was dropped: the
        // walk then goes on from the last entry left alone before it.
        // A batch is empty at the end, and also when the entry after the place was dropped
        // between its key's read and the read of its records: it is asked again.
        size_t kept = 0;
        int empty = 0;
        for (int reads = 0; reads < 100000; ++reads) {
            if (!tree.ReadEntryHeads(0, after, 16, batch, count)) {
                ASSERT_GT(kept, 0u);
                after = filed[kept - 1].mEntry;
                while (!met.empty() && !(met.back().mEntry == after)) met.pop_back();
                continue;
            }
            if (batch.empty()) {
                if (++empty == 50) break;
                continue;
            }
            empty = 0;
            for (size_t k = 1; k < batch.size(); ++k) ASSERT_TRUE(batch[k - 1].mEntry < batch[k].mEntry);
            met.insert(met.end(), batch.begin(), batch.end());
            after = batch.back().mEntry;
            for (const auto& head : batch)
                for (size_t n = kept; n < filed.size(); ++n)
                    if (filed[n].mEntry == head.mEntry) {
                        if (n % 2 == 0) kept = n + 1;
                        break;
                    }
        }
        size_t at = 0;
        for (const auto& head : met) {
            while (at < filed.size() && !(filed[at].mEntry == head.mEntry)) {
                ASSERT_NE(at % 2, 0u) << "an entry left alone was passed over: " << at;
                ++at;
            }
            ASSERT_LT(at, filed.size()) << "an entry never filed";
            EXPECT_EQ(head.mFirst, filed[at].mFirst) << at;
            ++at;
        }
        for (; at < filed.size(); ++at) ASSERT_NE(at % 2, 0u) << "an entry left alone was not reached: " << at;
    }
    done = true;
    writer.join();
}

// Each item is spelled as the query engine's own reading of its record spells the entry
// ("?" where it reads nothing), for texts of repetitions and lines and for numbers typed
// several ways, over sparse ids, shared and empty values, and values written behind the
// index; the walk, the positional reads and a fresh iterator's positional reads agree.
TEST_F(FieldValueLists, ItemsAreSpelledAsTheQueryEngineReadsTheirRecords) {
    for (const unsigned seed : {11u, 2028u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<uint64_t> ids;
        uint64_t id = seed * 1000;
        static const char* const kForms[] = {"%g", "%.2f", "%.1f"};
        auto number = [&] {
            char typed[32];
            std::snprintf(typed, sizeof typed, kForms[random() % 3], (int(random() % 41) - 20) / 4.0);
            return std::string(typed);
        };
        auto words = [&] {
            std::string text;
            const int lines = random() % 4 == 0 ? 2 + int(random() % 2) : 1;
            for (int line = 0; line < lines; ++line) {
                if (line) text += '\r';
                if (random() % 6) text += RandomWord(random);
            }
            return text;
        };
        for (int n = 0; n < 300; ++n) {
            id += 1 + random() % 40;
            ids.push_back(id);
            std::map<uint64_t, std::string> values;
            if (random() % 5) values[kNumber] = number();
            Seed(kTableA, id, values);
            for (short repetition = 1; repetition <= 2; ++repetition)
                if (random() % 3) PutRepetition(kTableA, id, kWords, repetition, words());
        }
        for (const uint64_t field : {kWords, kNumber}) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
            ASSERT_TRUE(set);
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        // Written past the index: changed, emptied, given a value of another entry.
        for (int k = 0; k < 50; ++k) {
            const uint64_t at = ids[random() % ids.size()];
            if (k % 2)
                PutRepetition(kTableA, at, kWords, short(1 + random() % 2), k % 5 ? words() : "");
            else
                PutRepetition(kTableA, at, kNumber, 1, k % 6 ? number() : "");
        }
        for (const uint64_t field : {kWords, kNumber}) {
            SCOPED_TRACE(field == kWords ? "words" : "numbers");
            const auto list = AddList(FieldList(field));
            const DBRecordCursor cursor = On(kTableA, ids.front());
            DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
            const std::vector<std::string> walked = Values(iter, cursor);
            ASSERT_GT(walked.size(), 10u);
            ASSERT_EQ(iter.GetRows().size(), walked.size());
            size_t unknown = 0;
            for (size_t i = 0; i < walked.size(); ++i) {
                HBKey<255> entry{std::in_place, 0};
                iter.GetEntryKey(i, entry);
                const DBRecordCursor record = On(kTableA, iter.GetRows()[i].mRow.mKey.GetSerialKeyValue());
                Text text;
                unsigned long start = 0, length = 0;
                const bool found = DBQuery::FindValue(record, entry, iter.GetSortedFieldSpec(), iter.GetSortedField(),
                                                      text, start, length, iter.GetFieldLocale(), nullptr);
                if (!found) ++unknown;
                ASSERT_EQ(walked[i], found ? Ascii(text) : "?") << i;
                DBData value;
                ASSERT_TRUE(iter.GetPrimaryValue(static_cast<unsigned long>(i), value)) << i;
                ASSERT_EQ(Ascii(value), walked[i]) << i;
            }
            EXPECT_LT(unknown, walked.size() / 2);
            DBPrimaryFieldValueListIter fresh(*list, cursor, kDBText, Locale());
            DBData value;
            for (size_t i = walked.size(); i-- > 0;) {
                ASSERT_TRUE(fresh.GetPrimaryValue(static_cast<unsigned long>(i), value)) << i;
                ASSERT_EQ(Ascii(value), walked[i]) << i;
            }
        }
    }
}


// Neighbouring records whose values fall all over the index: the walk reads a batch's first
// records in id order and spells the items back in index order. Each item is what stepping
// entry by entry and reading each record as met gives, and what the query engine's own
// reading of its record spells, also when records are written behind the index between two
// items, edited in an open transaction between two items, and edited and deleted for good
// between two lists.
TEST_F(FieldValueLists, ItemsReadAheadInIdOrderAreWhatEachRecordReadAsMetSpells) {
    for (const unsigned seed : {5u, 2029u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        static const char* const kForms[] = {"%g", "%.2f", "%.1f"};
        auto number = [&] {
            char typed[32];
            std::snprintf(typed, sizeof typed, kForms[random() % 3], (int(random() % 801) - 400) / 4.0);
            return std::string(typed);
        };
        auto words = [&] {
            std::string text;
            const int lines = random() % 4 == 0 ? 2 + int(random() % 2) : 1;
            for (int line = 0; line < lines; ++line) {
                if (line) text += '\r';
                if (random() % 6) text += RandomWord(random) + std::to_string(random() % 200);
            }
            return text;
        };
        // Every record holds both repetitions and the number, some of them empty, so that a
        // value put back reads as it was first stored.
        std::vector<uint64_t> ids;
        std::map<std::pair<uint64_t, short>, std::string> stored;  // (id, repetition 1-2 words, 3 number)
        uint64_t id = seed * 10;
        for (int n = 0; n < 700; ++n) {
            id += 1 + random() % 3;
            ids.push_back(id);
            const std::string typed = random() % 5 ? number() : "";
            Seed(kTableA, id, {{kNumber, typed}});
            stored[{id, 3}] = typed;
            for (short repetition = 1; repetition <= 2; ++repetition) {
                const std::string text = random() % 3 ? words() : "";
                PutRepetition(kTableA, id, kWords, repetition, text);
                stored[{id, repetition}] = text;
            }
        }
        for (const uint64_t field : {kWords, kNumber}) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
            ASSERT_TRUE(set);
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        auto put = [&](uint64_t at, short slot, const std::string& text) {
            if (slot == 3) PutRepetition(kTableA, at, kNumber, 1, text);
            else PutRepetition(kTableA, at, kWords, slot, text);
            stored[{at, slot}] = text;
        };
        // Written past the index before any list: changed, emptied, given another entry's value.
        for (int k = 0; k < 60; ++k) {
            const uint64_t at = ids[random() % ids.size()];
            const short slot = short(1 + random() % 3);
            put(at, slot, slot == 3 ? (k % 6 ? number() : "") : (k % 5 ? words() : ""));
        }

        for (const uint64_t field : {kWords, kNumber}) {
            SCOPED_TRACE(field == kWords ? "words" : "numbers");
            const auto list = AddList(FieldList(field));
            const DBRecordCursor cursor = On(kTableA, ids.front());
            DBPrimaryFieldValueListIter ahead(*list, cursor, kDBText, Locale());
            DBPrimaryFieldValueListIter stepping(*list, cursor, kDBText, Locale());
            stepping.SetEntryBatches(false);
            // Both walks with the same writes at the same items, each walk's undone after it.
            auto compare = [&](const char* walk, const std::function<void(size_t)>& between,
                               const std::function<void()>& after) {
                SCOPED_TRACE(walk);
                std::vector<std::string> items[2];
                DBPrimaryFieldValueListIter* iters[2] = {&ahead, &stepping};
                for (int i = 0; i < 2; ++i) {
                    iters[i]->GetBegin(cursor, true);
                    DBData value;
                    while (items[i].size() < 5000 && iters[i]->GetNextPrimary(value)) {
                        items[i].push_back(Ascii(value));
                        between(items[i].size());
                    }
                    after();
                }
                ASSERT_GT(items[0].size(), 100u);
                ASSERT_EQ(items[0], items[1]);
                for (size_t i = 0; i < items[0].size(); ++i) {
                    const DBRow& a = ahead.GetRows()[i].mRow;
                    const DBRow& b = stepping.GetRows()[i].mRow;
                    ASSERT_EQ(a.mKey.GetSerialKeyValue(), b.mKey.GetSerialKeyValue()) << i;
                    ASSERT_TRUE(a.mPath.GetBinPath() == b.mPath.GetBinPath()) << i;
                }
            };
            // Each item of a walk with nothing written during it, against the query engine's
            // reading of its record.
            auto model = [&](const char* walk) {
                SCOPED_TRACE(walk);
                const std::vector<std::string> walked = Values(ahead, cursor);
                size_t unknown = 0;
                for (size_t i = 0; i < walked.size(); ++i) {
                    HBKey<255> entry{std::in_place, 0};
                    ahead.GetEntryKey(i, entry);
                    const DBRecordCursor record = On(kTableA, ahead.GetRows()[i].mRow.mKey.GetSerialKeyValue());
                    Text text;
                    unsigned long start = 0, length = 0;
                    const bool found = DBQuery::FindValue(record, entry, ahead.GetSortedFieldSpec(),
                                                          ahead.GetSortedField(), text, start, length,
                                                          ahead.GetFieldLocale(), nullptr);
                    if (!found) ++unknown;
                    ASSERT_EQ(walked[i], found ? Ascii(text) : "?") << i;
                }
                EXPECT_LT(unknown, walked.size() / 4);
            };
            model("as built");
            compare("straight", [](size_t) {}, [] {});

            // Records ahead of the walk written behind the index while it goes on, some of
            // them the next items' own; put back after each walk.
            std::vector<std::pair<std::pair<uint64_t, short>, std::string>> undo;
            compare(
                "written behind the index between items",
                [&](size_t n) {
                    if (n % 9 != 4) return;
                    const uint64_t at = ids[(n * 37 + seed) % ids.size()];
                    const short slot = field == kNumber ? short(3) : short(1 + n % 2);
                    undo.push_back({{at, slot}, stored[{at, slot}]});
                    put(at, slot, n % 4 ? (slot == 3 ? "7.25" : "zz" + std::to_string(n)) : "");
                },
                [&] {
                    while (!undo.empty()) {
                        put(undo.back().first.first, undo.back().first.second, undo.back().second);
                        undo.pop_back();
                    }
                });

            // Records edited in a transaction left open between items: the walk reads its
            // copies; given up after each walk.
            auto transaction = std::make_unique<DBTransaction>();
            compare(
                "edited in an open transaction between items",
                [&](size_t n) {
                    if (n % 11 != 6) return;
                    const uint64_t at = ids[(n * 53 + seed) % ids.size()];
                    ASSERT_EQ(0, int(Type(*transaction, kTableA, at, field, n % 3 ? "5.5" : "")));
                },
                [&] {
                    transaction->Abort();
                    transaction = std::make_unique<DBTransaction>();
                });

            // Edited and deleted for good between two lists.
            DBTransaction edits;
            std::set<uint64_t> deleted;
            for (int k = 0; k < 40; ++k) {
                const uint64_t at = ids[random() % ids.size()];
                if (deleted.count(at)) continue;
                if (k % 4 == 0) {
                    ASSERT_EQ(0, int(Delete(edits, kTableA, at)));
                    deleted.insert(at);
                } else {
                    const std::string text = field == kNumber ? number() : words();
                    ASSERT_EQ(0, int(Type(edits, kTableA, at, field, text)));
                }
            }
            ASSERT_EQ(0, int(edits.Commit(nullptr, false, false)));
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&](uint64_t at) { return deleted.count(at) != 0; }),
                      ids.end());
            model("after edits and deletes");
            compare("after edits and deletes", [](size_t) {}, [] {});
        }
    }
}


// The first records of a batch's entries read from one walk along the table's records (a
// record far from the last one searched for under the same hold) give the items reading
// each record through the cursor gives, and those stepping entry by entry gives: every
// keyed type, texts in languages of contractions, kana and raw units, several spellings an
// entry, repetitions and lines, values too long for the walk, records whose entries span
// pages, ids dense and scattered, records deleted and written behind the index, and another
// transaction committing between two items.
TEST_F(FieldValueLists, ItemsFromTheRecordWalkAreWhatReadingEachRecordGives) {
    constexpr uint64_t kTime = 20, kStamp = 21, kSpanish = 22, kKana = 23, kRaw = 24, kBig = 25;
    FieldTest::Definition spanish = Def(kDBText, 0, 0), kana = Def(kDBText, 0, 0), raw = Def(kDBText, 0, 0);
    spanish.mLanguage = Locale::kSpanishTraditional;
    kana.mLanguage = Locale::kJapanese;
    raw.mLanguage = Locale::kUnicodeRaw;
    StoreField(kTime, Def(kDBTime, 0, 0), Key5(kTableA));
    StoreField(kStamp, Def(kDBTimeStamp, 0, 0), Key5(kTableA));
    StoreField(kSpanish, spanish, Key5(kTableA));
    StoreField(kKana, kana, Key5(kTableA));
    StoreField(kRaw, raw, Key5(kTableA));
    StoreField(kBig, Def(kDBText, 0, 0), Key5(kTableA));
    const std::vector<uint64_t> listed = {kWords, kNumber, kDay, kTime, kStamp, kSpanish, kKana, kRaw};
    std::mt19937 random(162);
    auto pick = [&](std::initializer_list<const char*> forms) { return std::string(forms.begin()[random() % forms.size()]); };
    // Values of a few entries each, every entry spelled several ways.
    auto value = [&](uint64_t field) -> std::string {
        const int n = int(random() % 12);
        char text[64];
        switch (field) {
        case kNumber:
            std::snprintf(text, sizeof text, pick({"%g", "%.2f", "%.1f", "0%g"}).c_str(), n / 4.0);
            return text;
        case kDay:
            std::snprintf(text, sizeof text, pick({"%d/%d/2024", "%02d/%02d/2024"}).c_str(), 1 + n % 12, 1 + n);
            return text;
        case kTime:
            std::snprintf(text, sizeof text, pick({"%d:%02d", "%02d:%02d:00"}).c_str(), n, 5 * n);
            return text;
        case kStamp:
            std::snprintf(text, sizeof text, pick({"3/%d/2024 %d:05", "03/%02d/2024 %02d:05:00"}).c_str(), 1 + n, n);
            return text;
        case kSpanish:
            return pick({"chico", "Chico", "CHICO", "llama", "Llama", "lata", "cosa", "churro", "c", "h", "ch"}) +
                   std::to_string(n % 3);
        case kKana:
            return pick({"\xE3\x81\x8B\xE3\x81\xAA", "\xE3\x82\xAB\xE3\x83\x8A", "\xEF\xBD\xB6\xEF\xBE\x85",
                         "\xE3\x81\x8C", "\xE3\x81\x82"}) +
                   std::to_string(n);
        case kRaw: return pick({"Abc", "abc", "ABC", "a\xC3\xA9", "ae"}) + std::to_string(n);
        default: {
            std::string words = RandomWord(random);
            if (random() % 3 == 0) words += "\r" + RandomWord(random);
            if (random() % 25 == 0) words = std::string(300, 'q') + words;  // past what the walk takes
            return words;
        }
        }
    };
    for (const uint64_t most : {uint64_t(3), uint64_t(40), uint64_t(3000)}) {
        SCOPED_TRACE("ids at most " + std::to_string(most) + " apart");
        std::vector<uint64_t> ids;
        uint64_t id = 1000 * most;
        for (int n = 0; n < 500; ++n) {
            id += 1 + random() % most;
            ids.push_back(id);
            std::map<uint64_t, std::string> values;
            for (const uint64_t field : listed)
                if (field != kWords && random() % 6) values[field] = value(field);
            if (random() % 10 == 0) values[kBig] = std::string(2000 + random() % 3000, 'x');  // spans pages
            Seed(kTableA, id, values);
            for (short repetition = 1; repetition <= 2; ++repetition)
                if (random() % 3) PutRepetition(kTableA, id, kWords, repetition, value(kWords));
        }
        for (const uint64_t field : listed) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
            ASSERT_TRUE(set);
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        // Written behind the index, then deleted for good.
        for (int k = 0; k < 30; ++k) {
            const uint64_t field = listed[random() % listed.size()];
            PutRepetition(kTableA, ids[random() % ids.size()], field, 1, k % 4 ? value(field) : "");
        }
        {
            DBTransaction deletes;
            std::set<uint64_t> gone;
            for (int k = 0; k < 40; ++k) {
                const uint64_t at = ids[random() % ids.size()];
                if (gone.insert(at).second) {
                    ASSERT_EQ(0, int(Delete(deletes, kTableA, at)));
                }
            }
            ASSERT_EQ(0, int(deletes.Commit(nullptr, false, false)));
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&](uint64_t at) { return gone.count(at) != 0; }),
                      ids.end());
        }
        for (const uint64_t field : listed) {
            SCOPED_TRACE("field " + std::to_string(field));
            const auto list = AddList(FieldList(field));
            const DBRecordCursor cursor = On(kTableA, ids.front());
            for (const bool commits : {false, true}) {
                SCOPED_TRACE(commits ? "another transaction committing between items" : "nothing written");
                // Items and rows of the walk, of reads through the cursor, of stepping; the same
                // commits (of a field not listed) at the same items of each.
                std::vector<std::u16string> items[3];
                std::vector<std::pair<uint64_t, std::string>> rows[3];
                for (int way = 0; way < 3; ++way) {
                    DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
                    iter.SetEntryBatches(way != 2);
                    DBFieldValueListIter::SetSpellThroughCursor(way == 1);
                    iter.GetBegin(cursor, true);
                    DBData item;
                    while (items[way].size() < 5000 && iter.GetNextPrimary(item)) {
                        items[way].push_back(ValueTest::Chars(item.GetAsText()));
                        if (commits && items[way].size() % 7 == 3) {
                            DBTransaction other;
                            const uint64_t at = ids[(items[way].size() * 31) % ids.size()];
                            ASSERT_EQ(0, int(Type(other, kTableA, at, kLabel, std::to_string(items[way].size()))));
                            ASSERT_EQ(0, int(other.Commit(nullptr, false, false)));
                        }
                    }
                    DBFieldValueListIter::SetSpellThroughCursor(false);
                    for (const auto& row : iter.GetRows()) {
                        HBKey<255> path{std::in_place, 0};
                        path = row.mRow.mPath.GetBinPath();
                        rows[way].emplace_back(row.mRow.mKey.GetSerialKeyValue(),
                                               std::string(reinterpret_cast<const char*>(path.Bytes()),
                                                           path.Length() + 1u));
                    }
                }
                ASSERT_GT(items[0].size(), 10u);
                EXPECT_EQ(items[0], items[1]);
                EXPECT_EQ(items[0], items[2]);
                EXPECT_EQ(rows[0], rows[1]);
                EXPECT_EQ(rows[0], rows[2]);
            }
        }
    }
}

// Plain texts in many languages, whose items a walk spells from the bytes it reads by
// their keys, against the same lists read through the cursor and stepped: languages with
// contractions, expansions, reversed accents and their own case rules, values that share
// an entry, several values in a field, values too long for that and values written behind
// the index.
TEST_F(FieldValueLists, PlainTextsSpelledFromTheWalkInEveryLanguageAreWhatReadingEachRecordGives) {
    const std::vector<Locale::Type> languages = {
        Locale::kEnglish,  Locale::kGerman,    Locale::kGermanDictionary, Locale::kFrench,   Locale::kDanish,
        Locale::kNorwegian, Locale::kSwedish,  Locale::kFinnish,          Locale::kIcelandic, Locale::kCzech,
        Locale::kSlovak,   Locale::kHungarian, Locale::kPolish,           Locale::kCroatian, Locale::kLithuanian,
        Locale::kLatvian,  Locale::kEstonian,  Locale::kTurkish,          Locale::kSpanish,  Locale::kSpanishTraditional,
        Locale::kCatalan,  Locale::kRomanian,  Locale::kVietnamese,       Locale::kDutch,    Locale::kUnicodeStandard,
        Locale::kUnicodeRaw, Locale::kJapanese};
    // Pieces that the languages weigh each their own way: digraphs, letters with and
    // without accents in both cases, marks that weigh nothing at the first level.
    const std::vector<std::string> pieces = {
        "a",  "A",  "aa", "Aa", "AA", "ch", "Ch", "CH", "ll", "Ll", "dz", "dzs", "cs", "ly", "ny", "gy", "sz",
        "zs", "ij", "IJ", "i",  "I",  "y",  "Y",  "o",  "\xC3\xB6", "\xC3\x96", "\xC3\xB8", "\xC3\xA5", "\xC3\xA6",
        "\xC3\xA4", "\xC3\x9F", "ss", "\xC3\xA9", "e", "\xC3\xA8", "\xC3\xB1", "n", "\xC3\xA7", "c", "h", " ",
        "-",  "'",  "0",  "1",  "9",  "th", "\xC3\xBE", "\xC3\xB0", "d", "\xC3\xBD", "w", "v"};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto value = [&]() {
        std::string text;
        const int n = 1 + int(random() % 5);
        for (int k = 0; k < n; ++k) text += pieces[random() % pieces.size()];
        if (random() % 8 == 0) text += "\r" + pieces[random() % pieces.size()];  // two values
        if (random() % 30 == 0) text = std::string(70 + random() % 40, 'b') + text;  // longer than a quick read
        return text;
    };
    uint64_t field = 30;
    for (const Locale::Type language : languages) {
        SCOPED_TRACE("language " + std::to_string(int(language)));
        FieldTest::Definition definition = Def(kDBText, 0, 0);
        definition.mLanguage = language;
        StoreField(++field, definition, Key5(kTableA));
        std::vector<uint64_t> ids;
        uint64_t id = 100000 * (field - 30);
        for (int n = 0; n < 300; ++n) {
            id += 1 + random() % 4;
            ids.push_back(id);
            Seed(kTableA, id, {{field, value()}});
        }
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
        ASSERT_TRUE(set);
        ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        // Written behind the index: the entry's record then holds another value, or none.
        for (int k = 0; k < 20; ++k) PutRepetition(kTableA, ids[random() % ids.size()], field, 1, k % 5 ? value() : "");
        const auto list = AddList(FieldList(field));
        const DBRecordCursor cursor = On(kTableA, ids.front());
        std::vector<std::u16string> items[3];
        std::vector<std::pair<uint64_t, std::string>> rows[3];
        for (int way = 0; way < 3; ++way) {
            DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
            iter.SetEntryBatches(way != 2);
            DBFieldValueListIter::SetSpellThroughCursor(way == 1);
            iter.GetBegin(cursor, true);
            DBData item;
            while (items[way].size() < 5000 && iter.GetNextPrimary(item)) items[way].push_back(ValueTest::Chars(item.GetAsText()));
            DBFieldValueListIter::SetSpellThroughCursor(false);
            for (const auto& row : iter.GetRows()) {
                HBKey<255> path{std::in_place, 0};
                path = row.mRow.mPath.GetBinPath();
                rows[way].emplace_back(row.mRow.mKey.GetSerialKeyValue(),
                                       std::string(reinterpret_cast<const char*>(path.Bytes()), path.Length() + 1u));
            }
        }
        ASSERT_GT(items[0].size(), 50u);
        EXPECT_EQ(items[0], items[1]);
        EXPECT_EQ(items[0], items[2]);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(rows[0], rows[2]);
    }
}

// A list walked while another thread rewrites other fields of the same records, growing
// and shrinking them so that their pages split and merge under the walk: every walk gives
// the items of a walk with nothing written.
TEST_F(FieldValueLists, TheRecordWalkBesideAnotherThreadsWritesGivesTheSameItems) {
    std::mt19937 random(7);
    std::vector<uint64_t> ids;
    uint64_t id = 100;
    for (int n = 0; n < 900; ++n) {
        id += 1 + random() % (n < 450 ? 3 : 500);
        ids.push_back(id);
        Seed(kTableA, id, {});
        PutRepetition(kTableA, id, kWords, 1, RandomWord(random) + std::to_string(random() % 100));
    }
    const auto list = AddList(FieldList(kWords));
    const DBRecordCursor cursor = On(kTableA, ids.front());
    const std::vector<std::string> expected = [&] {
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        return Values(iter, cursor);
    }();
    ASSERT_GT(expected.size(), 500u);
    ExpectTheSameItemsBesideChurn(ids, list, cursor, expected, 11, 4);
}

// Spellings that share an index entry in every kind of field, each language's keys
// included: the item of the entry is the spelling of its first record, whichever of them
// that is, so no field's key alone determines the value a list shows, and every item is
// read from a record.
TEST_F(FieldValueLists, SpellingsSharingAnEntryShowTheirFirstRecordsSpelling) {
    constexpr uint64_t kEnglishText = 30, kRawText = 31, kKanaText = 32, kTimeOfDay = 33;
    FieldTest::Definition english = Def(kDBText, 0, 0), rawText = Def(kDBText, 0, 0), kana = Def(kDBText, 0, 0);
    english.mLanguage = Locale::kEnglish;
    rawText.mLanguage = Locale::kUnicodeRaw;
    kana.mLanguage = Locale::kJapanese;
    StoreField(kEnglishText, english, Key5(kTableA));
    StoreField(kRawText, rawText, Key5(kTableA));
    StoreField(kKanaText, kana, Key5(kTableA));
    StoreField(kTimeOfDay, Def(kDBTime, 0, 0), Key5(kTableA));
    struct Case {
        uint64_t field;
        std::vector<std::string> spellings;  // of one entry
    };
    const std::vector<Case> cases = {
        {kEnglishText, {"co\xC2\xADop", "coop"}},  // a soft hyphen weighs nothing
        {kEnglishText, {"ab", "a\xE2\x80\x8B" "b"}},  // nor does a zero-width space
        {kRawText, {std::string("x\0y", 3), "xy"}},  // the raw rules drop a NUL unit
        {kRawText, {std::string("q\0", 2), "q"}},
        {kKanaText, {"\xE3\x82\xAB\xE3\x83\x8A", "\xE3\x81\x8B\xE3\x81\xAA"}},  // katakana, hiragana
        {kKanaText, {"abc", "ABC"}},
        {kNumber, {"1.5", "1.50", "01.5"}},
        {kNumber, {"2", "2.0"}},
        {kDay, {"1/2/2024", "01/02/2024"}},
        {kDay, {"03/04/2025", "3/4/2025"}},
        {kTimeOfDay, {"9:05", "09:05:00"}},
        {kTimeOfDay, {"10:07:00", "10:07"}},
    };
    // Each entry's spellings in record order; the shown one is the first.
    std::map<uint64_t, std::multiset<std::u16string>> expected;
    uint64_t id = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& test = cases[c];
        SCOPED_TRACE("case " + std::to_string(c));
        DBField field(*mUser, Key5(kTableA), Key5(test.field));
        const International* language =
            field.GetDataType() == kDBText ? Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())) : nullptr;
        HBKey<255> first{std::in_place, 0};
        std::u16string shown;
        for (size_t k = 0; k < test.spellings.size(); ++k) {
            const std::string& text = test.spellings[k];
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), field.GetDataType())));
            HBKey<255> key{std::in_place, 0};
            DBMetaTree::MakeIndexKey(key, value, field.GetDataType(), language);
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            if (k == 0) {
                first = key;
                shown = units;
            } else {
                // One entry, spelled otherwise.
                ASSERT_EQ(key, first) << k;
                ASSERT_NE(units, shown) << k;
            }
            Seed(kTableA, ++id, {{test.field, text}});
        }
        expected[test.field].insert(shown);
    }
    BuildIndexes();
    for (const auto& [field, items] : expected) {
        SCOPED_TRACE("field " + std::to_string(field));
        const auto list = AddList(FieldList(field));
        const DBRecordCursor cursor = On(kTableA, 1);
        for (const bool throughCursor : {false, true}) {
            DBFieldValueListIter::SetSpellThroughCursor(throughCursor);
            DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
            iter.GetBegin(cursor, true);
            std::multiset<std::u16string> walked;
            DBData item;
            while (iter.GetNextPrimary(item)) walked.insert(ValueTest::Chars(item.GetAsText()));
            DBFieldValueListIter::SetSpellThroughCursor(false);
            EXPECT_EQ(walked, items);
        }
    }
}


// The packed sort against a comparison sort of the pairs the words stand for: batches of a
// few, of many and of the most heads a batch holds, ids dense, sparse and the largest a word
// packs, a record the first of several heads.
TEST(FieldValueListOrder, PackedHeadsSortAsPairsDo) {
    const unsigned seed = 16212;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    using Iter = DBFieldValueListIter;
    for (const size_t count : {0u, 1u, 2u, 1023u, 1024u, 4099u, 70000u, 1u << Iter::kPlaceBits}) {
        for (const uint64_t most : {uint64_t(16), uint64_t(5000), uint64_t(1) << 22, Iter::kMostPackedId + 1}) {
            std::vector<std::pair<uint64_t, uint32_t>> model(count);
            std::vector<uint64_t> words(count), other;
            for (size_t i = 0; i < count; ++i) {
                const uint64_t id = i && random() % 7 == 0 ? model[i - 1].first : random() % most;
                model[i] = {id, uint32_t(i)};
                words[i] = Iter::PackIdAndPlace(id, uint32_t(i));
            }
            std::sort(model.begin(), model.end());
            Iter::SortPackedByIdThenPlace(words, other);
            ASSERT_EQ(words.size(), model.size());
            for (size_t k = 0; k < count; ++k) {
                ASSERT_EQ(Iter::PackedId(words[k]), model[k].first) << count << " below " << most << " at " << k;
                ASSERT_EQ(Iter::PackedPlace(words[k]), model[k].second) << count << " below " << most << " at " << k;
            }
        }
    }
}

// A produced item's row as the list keeps it reads back as the row it was made of, but for
// its path (the cursor placed on it finds its bin again): records, places, level windows
// and index kinds of their extremes.
TEST(FieldValueListOrder, StoredRowsReadBackAsTheirRows) {
    struct Case {
        uint64_t id;
        long long offset;
        uint16_t minLevel, maxLevel;
        int8_t flavor;
        bool path;
    };
    const Case cases[] = {
        {1, 0, 0, 0xFFFF, 0, false},     {10, 3, 1, 1, 0, true},
        {0xFFFFFFFFFFull, -1, 2, 7, 3, true}, {(uint64_t(1) << 48) + 7, (1ll << 62), 0xFFFF, 0, -1, false},
    };
    for (const Case& c : cases) {
        DBRow row(HBSerialKey<9>(c.id), c.offset);
        row.mMinLevel = c.minLevel;
        row.mMaxLevel = c.maxLevel;
        row.mFlavor = c.flavor;
        if (c.path) row.mPath.SetBinPath(HBSerialKey<9>(c.id + 5));
        const DBRow back = DBFieldValueListIter::StoredRow::Of(row);
        SCOPED_TRACE(std::to_string(c.id));
        EXPECT_EQ(back.mKey.GetSerialKeyValue(), c.id);
        EXPECT_TRUE(back.mKey == row.mKey);
        EXPECT_EQ(back.mOffset, c.offset);
        EXPECT_EQ(back.mMinLevel, c.minLevel);
        EXPECT_EQ(back.mMaxLevel, c.maxLevel);
        EXPECT_EQ(back.mFlavor, c.flavor);
        EXPECT_FALSE(back.mPath.HasPath());
    }
}

// A list of a few thousand entries, most of one record each, over ids mostly a few apart:
// the walk reads entries ahead many runs of the index at a time and steps along the
// table's records to their first records. Its items and rows are those of reading each
// record through the cursor and of stepping entry by entry: straight, with another
// transaction committing between items, with records edited in a transaction left open
// between items, after edits committed between two lists, and with odd records hidden.
TEST_F(FieldValueLists, LongListsReadAheadGiveWhatSteppingGives) {
    const unsigned seed = 1621;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto value = [&] {
        const unsigned pick = random() % 10;
        if (pick < 7) return "v" + std::to_string(random() % 1000000);
        if (pick < 9) return RandomWord(random);  // shared, spelled several ways
        return std::string();
    };
    std::vector<uint64_t> ids;
    uint64_t id = 0;
    for (int n = 0; n < 2600; ++n) {
        id += n % 500 == 499 ? 5000 : 1 + random() % 3;
        ids.push_back(id);
        Seed(kTableA, id, {});
        PutRepetition(kTableA, id, kWords, 1, value());
        if (random() % 8 == 0) PutRepetition(kTableA, id, kWords, 2, value());
    }
    DBIndexSetPtr set;
    (void)set.Reset(*mUser, Key5(kTableA), Key5(kWords));
    ASSERT_TRUE(set);
    ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
    const auto list = AddList(FieldList(kWords));
    const DBRecordCursor cursor = On(kTableA, ids.front());
    // The three ways with the same writes at the same items, each walk's undone after it.
    auto compare = [&](const char* walk, size_t least, const std::function<void(size_t)>& between,
                       const std::function<void()>& after) {
        SCOPED_TRACE(walk);
        std::vector<std::string> items[3];
        std::vector<std::pair<uint64_t, std::string>> rows[3];
        for (int way = 0; way < 3; ++way) {
            DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
            iter.SetEntryBatches(way != 2);
            DBFieldValueListIter::SetSpellThroughCursor(way == 1);
            iter.GetBegin(cursor, true);
            DBData item;
            while (items[way].size() < 10000 && iter.GetNextPrimary(item)) {
                items[way].push_back(Ascii(item));
                between(items[way].size());
            }
            DBFieldValueListIter::SetSpellThroughCursor(false);
            after();
            for (const auto& row : iter.GetRows()) {
                HBKey<255> path{std::in_place, 0};
                path = row.mRow.mPath.GetBinPath();
                rows[way].emplace_back(row.mRow.mKey.GetSerialKeyValue(),
                                       std::string(reinterpret_cast<const char*>(path.Bytes()), path.Length() + 1u));
            }
        }
        ASSERT_GT(items[0].size(), least);
        EXPECT_EQ(items[0], items[1]);
        EXPECT_EQ(items[0], items[2]);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(rows[0], rows[2]);
    };
    compare("straight", 2048, [](size_t) {}, [] {});
    // Batches read along the table's records, then batches read through the cursor.
    compare(
        "through the cursor from a later batch on", 2048,
        [](size_t n) {
            if (n == 600) DBFieldValueListIter::SetSpellThroughCursor(true);
        },
        [] {});
    compare(
        "another transaction committing between items", 2048,
        [&](size_t n) {
            if (n % 97 != 40) return;
            DBTransaction other;
            ASSERT_EQ(0, int(Type(other, kTableA, ids[(n * 31) % ids.size()], kLabel, std::to_string(n))));
            ASSERT_EQ(0, int(other.Commit(nullptr, false, false)));
        },
        [] {});
    auto transaction = std::make_unique<DBTransaction>();
    compare(
        "edited in an open transaction between items", 2048,
        [&](size_t n) {
            if (n % 89 != 30) return;
            ASSERT_EQ(0, int(Type(*transaction, kTableA, ids[(n * 53) % ids.size()], kWords, n % 3 ? "v5" : "")));
        },
        [&] {
            transaction->Abort();
            transaction = std::make_unique<DBTransaction>();
        });
    {
        DBTransaction edits;
        std::set<uint64_t> deleted;
        for (int k = 0; k < 80; ++k) {
            const uint64_t at = ids[random() % ids.size()];
            if (deleted.count(at)) continue;
            if (k % 4 == 0) {
                ASSERT_EQ(0, int(Delete(edits, kTableA, at)));
                deleted.insert(at);
            } else {
                ASSERT_EQ(0, int(Type(edits, kTableA, at, kWords, value())));
            }
        }
        ASSERT_EQ(0, int(edits.Commit(nullptr, false, false)));
    }
    compare("after edits committed between lists", 2048, [](size_t) {}, [] {});
    // Values typed on screen stand for some records' stored ones: another value, one of
    // another case that keeps the entry's key, or an error.
    bool reading = false;  // the stored value read for the hook is the stored one
    mTables->mOnCursorDataRequest = [&](const DBCursor& at, const DBField& field, short, DBData& data) -> DBError {
        const uint64_t record = at.GetRowKey().GetSerialKeyValue();
        if (reading) return DBFileUser::kNotHandled;
        switch (record % 9) {
        case 0: return data.SetAsText("typed " + std::to_string(record), mUser->GetLocale(), field.GetDataType());
        case 1: return DBError(3);
        case 2: {
            DBData stored;
            reading = true;
            const DBError read = at.GetData(stored, DBFieldSpec(Key5(kTableA), Key5(kWords), 1), field, 0, 0);
            reading = false;
            if (read != 0) return DBError(3);
            std::string upper = Ascii(stored);
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            return data.SetAsText(upper, mUser->GetLocale(), field.GetDataType());
        }
        default: return DBFileUser::kNotHandled;
        }
    };
    compare("values typed on screen", 1000, [](size_t) {}, [] {});
    mTables->mOnCursorDataRequest = nullptr;

    EvenProxy even(*mUser, Key5(kTableA));
    for (const uint64_t at : ids) even.mMaster->Add(Rid(at));
    DBTableProxy* own = mTables->mProxies[kTableA];
    mTables->mProxies[kTableA] = &even;
    FieldTest::CountingPrivileges privileges;
    mTables->mGlobal = false;
    mTables->mPrivileges = &privileges;
    compare("odd records hidden", 1000, [](size_t) {}, [] {});
    mTables->mProxies[kTableA] = own;
    even.ClearIndexSets();
    mTables->mPrivileges = nullptr;
    mTables->mGlobal = true;
}

// A list long enough that its entries are read ahead many index reads at a time, walked
// while another thread grows and shrinks other fields of its records, splitting and merging
// their pages under the steps along them: every walk gives the items of a walk with
// nothing written.
TEST_F(FieldValueLists, ALongListBesideAnotherThreadsWritesGivesTheSameItems) {
    std::mt19937 random(1622);
    std::vector<uint64_t> ids;
    uint64_t id = 100;
    for (int n = 0; n < 2300; ++n) {
        id += 1 + random() % 3;
        ids.push_back(id);
        Seed(kTableA, id, {});
        PutRepetition(kTableA, id, kWords, 1, "v" + std::to_string(random() % 1000000));
    }
    const auto list = AddList(FieldList(kWords));
    const DBRecordCursor cursor = On(kTableA, ids.front());
    const std::vector<std::string> expected = [&] {
        DBPrimaryFieldValueListIter iter(*list, cursor, kDBText, Locale());
        return Values(iter, cursor);
    }();
    ASSERT_GT(expected.size(), 2048u);
    ExpectTheSameItemsBesideChurn(ids, list, cursor, expected, 12, 2);
}

}  // namespace
}  // namespace Quarn::TransactionTest
