// The values of a field over the records related to the current one, against SQLite's
// distinct values of the same children; ordering by a second field; positional lookups.

#include "DBEngine/ValueLists/DBRelatedValueListIter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/ValueLists/tests/FieldListTestSupport.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"

namespace Quarn::TransactionTest {
namespace {

// The fixture has one parent occurrence of table A and one child occurrence of table B, joined
// where the parent's kNumber equals the child's kA. Tests seed both tables, build the indexes once
// after the last seeded record, store a list with RelatedList and AddList, and then read it from a
// cursor that Parent gives.
class RelatedValueLists : public FieldLists {
protected:
    void SetUp() override {
        FieldLists::SetUp();
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        const HBSerialKey<5> down = Relate(mParents, mChildren);
        // The relation goes from parents to children, so a child seeded with kA "3" belongs to the
        // parent whose kNumber is "3". A child whose number no parent carries stays in the table
        // but is reached from none.
        SetPredicates(down, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    }
    void TearDown() override {
        // The set was opened on the base fixture's user, so it is let go before the base takes its
        // own state down.
        mParentSet = DBRecordSetPtr();
        FieldLists::TearDown();
    }
    // Builds a related-only list that starts at the parents and takes its values from the
    // children. A field2 of 0 means no second field, and table2 is then left unset as well. The
    // options are added to kRelatedOnly, so a caller passes just the extra ones, such as
    // kSortBySecond.
    DefinitionBytes RelatedList(uint64_t field2, uint16_t options, uint64_t field = kWords) {
        DefinitionBytes definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = uint16_t(DBValueList::kRelatedOnly | options);
        definition.table = mChildren.GetSerialKeyValue();
        definition.field = field;
        if (field2) {
            definition.table2 = mChildren.GetSerialKeyValue();
            definition.field2 = field2;
        }
        definition.start = mParents.GetSerialKeyValue();
        // Stands between the two values in a display, as in "ant - red". Several tests build their
        // expected text with the same three characters or cut the display at them.
        definition.separator = " - ";
        return definition;
    }
    DBRecordCursor Parent(uint64_t id) {
        // The set is opened on the first call and shared by all later cursors of the test. A
        // failure is reported with EXPECT because ASSERT returns without a value and can't be used
        // in a function that returns a cursor.
        if (!mParentSet) {
            EXPECT_EQ(0, int(mParentSet.Reset(*mUser, mParents)));
        }
        return DBRecordCursor(mParentSet, Rid(id));
    }
    // Empty words or an empty name leave the field out of the record altogether instead of storing
    // an empty value. A carriage return within the words separates the lines, and each line is a
    // list value of its own.
    void Child(uint64_t id, uint64_t parent, const std::string& words, const std::string& name = {}) {
        std::map<uint64_t, std::string> values{{kA, std::to_string(parent)}};
        if (!words.empty()) values[kWords] = words;
        if (!name.empty()) values[kName] = name;
        Seed(kTableB, id, values);
    }

    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0};
    DBRecordSetPtr mParentSet;
};

// Checks the list against SQL over the same children. Table c holds one row for each line of a
// child's text and p holds the child's parent and name. The window function numbers equal values,
// ignoring case, by record and line; row 1 is the first holder, whose spelling the list must show.
TEST_F(RelatedValueLists, ListTheDistinctValuesOfTheRelatedRecords) {
    const unsigned seed = 95;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Sqlite sql;
    sql.Exec("CREATE TABLE c (id INTEGER, pos INTEGER, v TEXT)");
    sql.Exec("CREATE TABLE p (id INTEGER, parent INTEGER, name TEXT)");
    constexpr int kParentCount = 12;
    for (int id = 1; id <= kParentCount; ++id) Seed(kTableA, uint64_t(id), {{kNumber, std::to_string(id)}});
    // Parent numbers run from 1 to 14 while only 12 parents exist, so children of 13 and 14 must
    // turn up in no list.
    for (int id = 1; id <= 300; ++id) {
        // Some children belong to no parent.
        const uint64_t parent = 1 + random() % (kParentCount + 2);
        std::string text;
        // About a quarter of the children get one to three lines, the others a single one. A word
        // may be empty; it still goes into c, where the query drops it with v <> '', as the list
        // must skip it.
        const int lines = random() % 4 == 0 ? 1 + int(random() % 3) : 1;
        for (int line = 0; line < lines; ++line) {
            const std::string word = random() % 6 == 0 ? std::string() : RandomWord(random);
            if (line) text += '\r';
            text += word;
            sql.Insert("c", uint64_t(id), line, word);
        }
        sql.Exec("INSERT INTO p VALUES (" + std::to_string(id) + ", " + std::to_string(parent) + ", 'n" +
                 std::to_string(id) + "')");
        Child(uint64_t(id), parent, text, "n" + std::to_string(id));
    }
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    // The same values with each item's record's name beside.
    const auto named = AddList(RelatedList(kName, 0));
    for (uint64_t parent = 1; parent <= kParentCount; ++parent) {
        SCOPED_TRACE("parent " + std::to_string(parent));
        const std::vector<std::string> expected = sql.Column(
            "SELECT v FROM (SELECT v, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE ORDER BY c.id, pos) AS n "
            "FROM c JOIN p ON p.id = c.id WHERE p.parent = ? AND v <> '') WHERE n = 1 ORDER BY v COLLATE NOCASE",
            int64_t(parent));
        const DBRecordCursor cursor = Parent(parent);
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        // The walk comes before the counts, so GetNumCachedItems is asked once the items have been
        // gathered; DoCount must agree with it.
        EXPECT_EQ(Values(iter, cursor), expected);
        EXPECT_EQ(iter.GetError().Code(), 0);
        EXPECT_EQ(iter.GetNumCachedItems(), expected.size());
        EXPECT_EQ(iter.DoCount(), expected.size());
        DBData value;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(iter.GetPrimaryValue(static_cast<unsigned long>(i), value)) << i;
            EXPECT_EQ(Ascii(value), expected[i]);
            // Expected values differ by more than case, so finding a value by its text must lead
            // back to exactly its own ordinal.
            EXPECT_EQ(iter.FindValue(TextOf(expected[i])), int64_t(i));
        }
        // Ordinals run from 0 to size - 1, so the size itself is the first one that must be
        // refused. For a parent without values that is ordinal 0.
        EXPECT_FALSE(iter.GetPrimaryValue(static_cast<unsigned long>(expected.size()), value));
        // A prefix before every item stands at the first.
        EXPECT_EQ(iter.FindPrefix(TextOf("0"), 7), 0u);
        // A restart walks the same tree again.
        iter.GetBegin(cursor, false);
        std::vector<std::string> again;
        while (iter.GetNextPrimary(value)) again.push_back(Ascii(value));
        EXPECT_EQ(again, expected);

        // The second value beside is the first holder's, walked and read by ordinal.
        const std::vector<std::string> shown = sql.Column(
            "SELECT v || ' - ' || name FROM (SELECT v, name, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE "
            "ORDER BY c.id, pos) AS n FROM c JOIN p ON p.id = c.id WHERE p.parent = ? AND v <> '') WHERE n = 1 "
            "ORDER BY v COLLATE NOCASE",
            int64_t(parent));
        DBPrimaryRelatedValueListIter withName(*named, cursor, mParents, kDBText, Locale());
        std::vector<std::string> displays;
        for (const auto& [display, item] : Walk(withName, cursor)) displays.push_back(display);
        EXPECT_EQ(displays, shown);
        // Reads from the last ordinal down, so a lookup can't lean on following the one before it.
        // With three items i takes 2, 1 and 0; with none the body is not entered and the unsigned
        // index does no harm.
        for (size_t i = shown.size(); i-- > 0;) {
            DBData display;
            ASSERT_TRUE(withName.GetValue(static_cast<unsigned long>(i), display)) << i;
            EXPECT_EQ(Ascii(display), shown[i]);
        }
    }
}

// Values whose keys share their leading bytes and differ only past them, among short ones
// and mixed-case repetitions: ordered and told apart by the whole key, each spelled as its
// first holder spells it.
TEST_F(RelatedValueLists, ValuesSharingALongLeadOrderByTheirWholeKeys) {
    const unsigned seed = 4242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Sqlite sql;
    sql.Exec("CREATE TABLE c (id INTEGER, parent INTEGER, pos INTEGER, v TEXT)");
    // The second lead has 30 letters and the third is the same with a "b" added, so a word
    // starting with "b" behind the second lead sorts among the words of the third. The empty lead
    // and "s" mix short values in between.
    const char* const leads[] = {"", "sharedleadingwordsofeveryvalue", "sharedleadingwordsofeveryvalueb", "s"};
    constexpr int kParentCount = 3;
    for (int id = 1; id <= kParentCount; ++id) Seed(kTableA, uint64_t(id), {{kNumber, std::to_string(id)}});
    for (int id = 1; id <= 240; ++id) {
        const uint64_t parent = 1 + random() % kParentCount;
        std::string text;
        const int lines = random() % 3 == 0 ? 2 : 1;
        for (int line = 0; line < lines; ++line) {
            std::string word = std::string(leads[random() % 4]) + RandomWord(random);
            // One word in five is put in capitals as a whole. It must fall together with its
            // lower-case twin, and the spelling shown depends on which of the two comes first by
            // record and line.
            if (random() % 5 == 0)
                for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (line) text += '\r';
            text += word;
            sql.Exec("INSERT INTO c VALUES (" + std::to_string(id) + ", " + std::to_string(parent) + ", " +
                     std::to_string(line) + ", '" + word + "')");
        }
        Child(uint64_t(id), parent, text);
    }
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    for (uint64_t parent = 1; parent <= kParentCount; ++parent) {
        SCOPED_TRACE("parent " + std::to_string(parent));
        const std::vector<std::string> expected = sql.Column(
            "SELECT v FROM (SELECT v, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE ORDER BY id, pos) AS n "
            "FROM c WHERE parent = ?) WHERE n = 1 ORDER BY v COLLATE NOCASE",
            int64_t(parent));
        // Guards the test itself: with just a few values for a parent, the long leads might hardly
        // meet each other and the comparison would show little.
        ASSERT_GT(expected.size(), 30u);
        const DBRecordCursor cursor = Parent(parent);
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        EXPECT_EQ(Values(iter, cursor), expected);
        EXPECT_EQ(iter.GetNumCachedItems(), expected.size());
        for (size_t i = 0; i < expected.size(); i += 7) EXPECT_EQ(iter.FindValue(TextOf(expected[i])), int64_t(i));
    }
}

// Thousands of children of one parent sharing a few values in mixed case, and of another
// of many values some met again in other spellings: the items are each distinct value as
// its first holder spells it, read through the cursor or along the table's records, and
// what the list holds while it gathers stays within a bound of the distinct values, not
// of the children.
TEST_F(RelatedValueLists, ManyChildrenOfFewValuesHoldWhatTheDistinctValuesNeed) {
    const unsigned seed = 5150;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Sqlite sql;
    sql.Exec("CREATE TABLE c (id INTEGER, parent INTEGER, pos INTEGER, v TEXT, name TEXT)");
    static const char* const kFew[] = {"apple", "banana", "cherry", "date", "elder", "fig"};
    for (int id = 1; id <= 2; ++id) Seed(kTableA, uint64_t(id), {{kNumber, std::to_string(id)}});
    // One SQLite transaction around the thousands of inserts spares a commit for each row. It has
    // to be closed before the lists are compared, which the COMMIT after the loop does.
    sql.Exec("BEGIN");
    for (int id = 1; id <= 7000; ++id) {
        // Every third child goes to parent 2: 2333 of the 7000, which leaves 4667 for parent 1.
        // Parent 1 draws from six words, parent 2 from up to 1500.
        const uint64_t parent = id % 3 == 0 ? 2 : 1;
        std::string text;
        const int lines = random() % 3 == 0 ? 2 : 1;
        for (int line = 0; line < lines; ++line) {
            std::string word = parent == 1 ? std::string(kFew[random() % 6]) : "w" + std::to_string(random() % 1500);
            for (char& c : word)
                if (random() % 4 == 0) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (line) text += '\r';
            text += word;
            sql.Exec("INSERT INTO c VALUES (" + std::to_string(id) + ", " + std::to_string(parent) + ", " +
                     std::to_string(line) + ", '" + word + "', 'n" + std::to_string(id) + "')");
        }
        Child(uint64_t(id), parent, text, "n" + std::to_string(id));
    }
    sql.Exec("COMMIT");
    BuildIndexes();
    const auto named = AddList(RelatedList(kName, 0));
    for (uint64_t parent = 1; parent <= 2; ++parent) {
        SCOPED_TRACE("parent " + std::to_string(parent));
        const std::vector<std::string> shown = sql.Column(
            "SELECT v || ' - ' || name FROM (SELECT v, name, ROW_NUMBER() OVER (PARTITION BY v COLLATE NOCASE "
            "ORDER BY id, pos) AS n FROM c WHERE parent = ?) WHERE n = 1 ORDER BY v COLLATE NOCASE",
            int64_t(parent));
        // Every value the parent's children hold, repeats included. Its size shows how much there
        // was to read, and its longest entry turns the bound on values into one on text units.
        const std::vector<std::string> met = sql.Column("SELECT v FROM c WHERE parent = ?", int64_t(parent));
        size_t longest = 0;
        for (const std::string& value : met) longest = std::max(longest, value.size());
        for (const bool throughCursor : {true, false}) {
            SCOPED_TRACE(throughCursor ? "through the cursor" : "along the records");
            // The switch is static and so holds for every iterator, not just this one. It is set
            // before the iterator is made and put back right after the walk, before anything is
            // checked.
            DBRelatedValueListIter::SetReadThroughCursor(throughCursor);
            const DBRecordCursor cursor = Parent(parent);
            DBPrimaryRelatedValueListIter iter(*named, cursor, mParents, kDBText, Locale());
            std::vector<std::string> displays;
            for (const auto& [display, item] : Walk(iter, cursor)) displays.push_back(display);
            DBRelatedValueListIter::SetReadThroughCursor(false);
            EXPECT_EQ(iter.GetError().Code(), 0);
            EXPECT_EQ(displays, shown);
            // Held: at most a thousand values beyond twice the distinct ones.
            const size_t bound = 1024 + 2 * shown.size();
            EXPECT_LE(iter.GetMostHeld(), bound);
            // For parent 1 with all six words met, the bound is 1024 + 2 * 6 = 1036 values. The
            // longest word has 6 letters, which allows 1036 * 6 = 6216 units.
            EXPECT_LE(iter.GetMostHeldUnits(), bound * longest);
            if (parent == 1) {
                // Makes sure the bound means something: parent 1 has at least 4667 values against
                // 4 * 1036 = 4144. Parent 2 is left out because its many distinct values can raise
                // the bound to 4024, too near the number of values its children hold.
                EXPECT_GT(met.size(), 4 * bound);
            }
        }
    }
}

// Covers lists of one, two and a thousand items, so that lookups by ordinal are tried on the
// smallest sizes as well as on a large one. Each item's key, value and prefix search must agree on
// the same ordinal.
TEST_F(RelatedValueLists, FindAnItemByItsOrdinal) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "2"}});
    Seed(kTableA, 3, {{kNumber, "3"}});
    Child(1, 1, "only");
    Child(2, 2, "b");
    Child(3, 2, "a");
    for (int i = 0; i < 1000; ++i) {
        char word[8];
        // 617 and 1000 share no factor, so the products run through w0000 to w0999 once each, in
        // scrambled order: i = 1 gives w0617 and i = 2 gives w0234. The list therefore has exactly
        // 1000 items and can't owe its order to the order of the records.
        std::snprintf(word, sizeof word, "w%04d", (i * 617) % 1000);
        Child(uint64_t(10 + i), 3, word);
    }
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    for (const uint64_t parent : {uint64_t(1), uint64_t(2), uint64_t(3)}) {
        SCOPED_TRACE(parent);
        const DBRecordCursor cursor = Parent(parent);
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        iter.GetBegin(cursor, true);
        const std::vector<std::string> walked = Values(iter, cursor);
        ASSERT_EQ(walked.size(), parent == 1 ? 1u : parent == 2 ? 2u : 1000u);
        HBKey<255> key{std::in_place, 0}, previous{std::in_place, 0};
        for (uint32_t i = 0; i < walked.size(); ++i) {
            ASSERT_TRUE(iter.FindByOffset(i, key)) << i;
            if (i) {
                // Keys must rise strictly from one ordinal to the next. An equal key would mean
                // that two ordinals reached the same item, even if the values looked right.
                EXPECT_LT(previous.Compare(key), 0) << i;
            }
            previous = key;
            DBData value;
            ASSERT_TRUE(iter.GetPrimaryValue(i, value));
            EXPECT_EQ(Ascii(value), walked[i]);
            // Every item's own text finds it; a prefix before everything finds the first.
            EXPECT_EQ(iter.FindPrefix(TextOf(walked[i]), 0), i);
        }
        EXPECT_FALSE(iter.FindByOffset(uint32_t(walked.size()), key));
        EXPECT_EQ(iter.FindPrefix(TextOf("0"), 5), 0u);
        // The items that start with a prefix, by the base's binary searches over ordinals.
        iter.SaveCount();
        if (parent == 3) {
            // The prefix "w01" covers w0100 to w0199, hence 100 items. Ordinal 0 of the subset is
            // the first of these and not the first of the list. SaveCount is called beforehand, as
            // the search works over the saved number of items.
            ASSERT_TRUE(iter.FindSubset(TextOf("w01")));
            EXPECT_EQ(iter.GetSubsetSize(), 100u);
            DBData first;
            ASSERT_TRUE(iter.GetPrimaryValueFromSubset(0, first));
            EXPECT_EQ(Ascii(first), "w0100");
        }
    }
}

// With kSortBySecond an item is a pair, and equal pairs fall together while the same second value
// may appear beside several first ones. Five first and three second values allow just 15 pairs for
// 60 children, so repeats are certain.
TEST_F(RelatedValueLists, OrderPairsBySecondValueThenFirst) {
    std::mt19937 random(2112);
    Sqlite sql;
    sql.Exec("CREATE TABLE c (id INTEGER, parent INTEGER, first TEXT, second TEXT)");
    static const char* const kFirsts[] = {"ant", "bee", "cat", "dog", "eel"};
    static const char* const kSeconds[] = {"red", "green", "blue"};
    for (uint64_t id = 1; id <= 2; ++id) Seed(kTableA, id, {{kNumber, std::to_string(id)}});
    for (int id = 1; id <= 60; ++id) {
        const uint64_t parent = 1 + random() % 2;
        const std::string first = kFirsts[random() % 5], second = kSeconds[random() % 3];
        Child(uint64_t(id), parent, first, second);
        sql.Exec("INSERT INTO c VALUES (" + std::to_string(id) + ", " + std::to_string(parent) + ", '" + first +
                 "', '" + second + "')");
    }
    BuildIndexes();
    const auto list = AddList(RelatedList(kName, DBValueList::kSortBySecond));
    for (const uint64_t parent : {uint64_t(1), uint64_t(2)}) {
        SCOPED_TRACE(parent);
        // DISTINCT works on the joined display, which is as good as on the pair since no word
        // contains the separator. The order is by second value and then by first, so "bee - blue"
        // comes before "ant - green".
        const std::vector<std::string> expected = sql.Column(
            "SELECT DISTINCT first || ' - ' || second FROM c WHERE parent = ? ORDER BY second, first",
            int64_t(parent));
        const DBRecordCursor cursor = Parent(parent);
        DBSecondaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        std::vector<std::string> shown;
        for (const auto& item : Walk(iter, cursor)) shown.push_back(item.first);
        EXPECT_EQ(shown, expected);
        ASSERT_EQ(iter.GetNumCachedItems(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            DBData display, sorted;
            ASSERT_TRUE(iter.GetValue(static_cast<unsigned long>(i), display));
            EXPECT_EQ(Ascii(display), expected[i]);
            ASSERT_TRUE(iter.GetSortedValue(static_cast<unsigned long>(i), sorted));
            // The sorted value is the second one alone. For "ant - red" the separator is found at
            // 3, and skipping its three characters leaves "red".
            EXPECT_EQ(expected[i].substr(expected[i].find(" - ") + 3), Ascii(sorted));
        }
        // A prefix of a second value finds its first item.
        const unsigned long green = iter.FindPrefix(TextOf("green"), 0);
        DBData sorted;
        ASSERT_TRUE(iter.GetSortedValue(green, sorted));
        EXPECT_EQ(Ascii(sorted), "green");
        // Among the three second values only "blue" sorts before "green". If the item just before
        // the one found is "blue", the search stopped at the first "green" and not somewhere among
        // them.
        if (green) {
            ASSERT_TRUE(iter.GetSortedValue(green - 1, sorted));
            EXPECT_EQ(Ascii(sorted), "blue");
        }
    }
}

// A pair's key has to hold both values within a limited length. The first value gives way here:
// 200 equal letters and a differing last one are too long to be kept whole beside a second value
// of 40.
TEST_F(RelatedValueLists, LongPairsShortenTheirFirstKey) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    const std::string stem(200, 'f'), second(40, 's');
    // Two first values that differ past what the shortened key keeps fall together.
    Child(1, 1, stem + "x", second);
    Child(2, 1, stem + "y", second);
    Child(3, 1, "short", second);
    BuildIndexes();
    const auto list = AddList(RelatedList(kName, DBValueList::kSortBySecond));
    const DBRecordCursor cursor = Parent(1);
    DBSecondaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
    const auto items = Walk(iter, cursor);
    EXPECT_EQ(iter.GetError().Code(), 0);
    // Three children give two items, because the first two share the shortened key and the same
    // second value. Their stem starts with "f", so their item stands before "short".
    ASSERT_EQ(items.size(), 2u);
    // The first values still read whole from their records.
    EXPECT_EQ(items[0].second.substr(0, 200), stem);
    // The full length is 200 + 1, which shows that the value comes from the record and not from
    // the shortened key. The last letter is left open, since the item stands for both "x" and "y".
    EXPECT_EQ(items[0].second.size(), 201u);
    EXPECT_EQ(items[1].second, "short");
    EXPECT_EQ(items[1].first, "short - " + second);
}

// The list's records are reached from the start occurrence whatever the current record
// is: a parent itself, a portal row of a parent, or a child (through its parent).
TEST_F(RelatedValueLists, StartFromTheRecordThePortalOrTheParent) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "2"}});
    Child(1, 1, "a");
    Child(2, 1, "b");
    Child(3, 2, "c");
    // Its second line repeats the value of child 3, so parent 2 still lists "c" only once, and "d"
    // after it although "d" comes first in the text.
    Child(4, 2, "d\rc");
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    const std::vector<std::string> ofOne{"a", "b"}, ofTwo{"c", "d"};
    {
        const DBRecordCursor parent = Parent(2);
        DBPrimaryRelatedValueListIter iter(*list, parent, mParents, kDBText, Locale());
        EXPECT_EQ(Values(iter, parent), ofTwo);
    }
    {
        // A portal row of parent 1: the portal's parent record is the start.
        const DBRecordCursor parent = Parent(1);
        DBRelatedSetPtr portal;
        ASSERT_EQ(0, int(portal.Reset(parent, mChildren, nullptr, nullptr, 0)));
        DBRecordCursor row(portal);
        ASSERT_TRUE(row.GetNext());
        // The occurrence passed is that of the current record, so it is mChildren for a portal row
        // and for a lone child but mParents for a parent. The list's own start stays mParents in
        // all three cases.
        DBPrimaryRelatedValueListIter iter(*list, row, mChildren, kDBText, Locale());
        EXPECT_EQ(Values(iter, row), ofOne);
        EXPECT_EQ(iter.GetError().Code(), 0);
    }
    {
        // A child of parent 2 by itself: through its parent to the parent's children.
        DBRecordSetPtr children;
        ASSERT_EQ(0, int(children.Reset(*mUser, mChildren)));
        const DBRecordCursor child(children, Rid(3));
        DBPrimaryRelatedValueListIter iter(*list, child, mChildren, kDBText, Locale());
        EXPECT_EQ(Values(iter, child), ofTwo);
        EXPECT_EQ(iter.GetError().Code(), 0);
    }
}

// Tells two kinds of empty list apart: a parent that merely has no children reports no error,
// while a start occurrence that can't be reached must report one.
TEST_F(RelatedValueLists, WithoutARelatedSetTheListIsEmptyWithItsError) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "2"}});
    Child(1, 1, "x");
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    {
        // A parent without children: no items and no error.
        const DBRecordCursor cursor = Parent(2);
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        EXPECT_TRUE(Values(iter, cursor).empty());
        EXPECT_EQ(iter.GetNumCachedItems(), 0u);
        EXPECT_EQ(iter.GetError().Code(), 0);
    }
    // A record of a table the start occurrence has no path from.
    DBRecordSetPtr children;
    ASSERT_EQ(0, int(children.Reset(*mUser, mChildren)));
    const DBRecordCursor child(children, Rid(1));
    // A second occurrence of table B that no relation joins to anything. Sharing the table with
    // mChildren must not count as a path, since relations hold between occurrences.
    const HBSerialKey<5> unrelated = Occurrence(kTableB);
    DefinitionBytes definition = RelatedList(0, 0);
    definition.start = unrelated.GetSerialKeyValue();
    definition.table = mParents.GetSerialKeyValue();
    definition.field = kNumber;
    const auto other = AddList(definition);
    DBPrimaryRelatedValueListIter iter(*other, child, mChildren, kDBText, Locale());
    EXPECT_TRUE(Values(iter, child).empty());
    // The test asks for some error without fixing its number. The positional read after it must
    // also fail, so a caller that overlooks the error gets no value.
    EXPECT_NE(iter.GetError().Code(), 0);
    DBData value;
    EXPECT_FALSE(iter.GetPrimaryValue(0, value));
}

// The related records' values read in runs along the table's records give the items, and
// the records they came from, that reading each record through its cursor gives: over
// children close together and far apart, fields of other types, languages and
// repetitions, empty, long and many-line values, records deleted, records an open
// transaction edits, records the user may not see, and another transaction's commit
// between walks.
TEST_F(RelatedValueLists, ItemsFromTheRecordWalkAreWhatReadingEachRecordGives) {
    constexpr uint64_t kRaw = 20, kRepeated2 = 21, kDay2 = 22, kSpanish = 23;
    FieldTest::Definition raw = Def(kDBText, 0, 0), repeated = Def(kDBText, 0, 0), spanish = Def(kDBText, 0, 0);
    raw.mLanguage = Locale::kUnicodeRaw;
    // In traditional Spanish order "ch" and "ll" count as single letters. That is why this field's
    // values mix "ch", "c", "chico", "llama" and "lata".
    spanish.mLanguage = Locale::kSpanishTraditional;
    repeated.mRepetitions = 3;
    StoreField(kRaw, raw, Key5(kTableB));
    StoreField(kRepeated2, repeated, Key5(kTableB));
    StoreField(kDay2, Def(kDBDate, 0, 0), Key5(kTableB));
    StoreField(kSpanish, spanish, Key5(kTableB));
    // The order matters: the edits made later pick among the first three entries only, and so
    // touch kWords, kB and kRaw.
    const std::vector<uint64_t> listed = {kWords, kB, kRaw, kRepeated2, kDay2, kSpanish};
    const unsigned seed = 1622;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::initializer_list<const char*> forms) { return std::string(forms.begin()[random() % forms.size()]); };
    // Values of a few entries each, several spelled alike.
    auto value = [&](uint64_t field) -> std::string {
        // n runs from 0 to 11. For kB, n = 6 is written as 1.5, 1.50 or 01.5; for kDay2, n = 4
        // gives 5/5/2024 or 05/05/2024. The form "nope" has no placeholders, so snprintf ignores
        // the numbers and the date field receives text that is no date.
        const int n = int(random() % 12);
        char text[64];
        switch (field) {
        case kB:
            std::snprintf(text, sizeof text, pick({"%g", "%.2f", "0%g"}).c_str(), n / 4.0);
            return text;
        case kDay2:
            std::snprintf(text, sizeof text, pick({"%d/%d/2024", "%02d/%02d/2024", "nope"}).c_str(), 1 + n % 12, 1 + n);
            return text;
        case kRaw: return pick({"Abc", "abc", "a\xC3\xA9", "ae"}) + std::to_string(n % 4);
        case kSpanish: return pick({"chico", "Chico", "llama", "lata", "ch", "c"}) + std::to_string(n % 3);
        default: {
            std::string words = random() % 8 == 0 ? std::string() : RandomWord(random);
            if (random() % 3 == 0) words += "\r" + RandomWord(random);
            if (random() % 20 == 0) words = std::string(300, 'q') + words;  // past what the walk takes
            return words;
        }
        }
    };
    constexpr int kParentCount = 4;
    for (int id = 1; id <= kParentCount; ++id) Seed(kTableA, uint64_t(id), {{kNumber, std::to_string(id)}});
    std::vector<uint64_t> ids;
    uint64_t id = 10;
    // Each step adds at least 1, so the ids rise and never repeat. A hundred children with gaps of
    // 1 to 3 alternate with a hundred whose gaps reach 3000.
    for (int n = 0; n < 600; ++n) {
        // Runs of children close together, then far apart.
        id += 1 + random() % (n % 200 < 100 ? 3 : 3000);
        ids.push_back(id);
        // The name carries the record's id. As the lists show it beside each value, comparing
        // displays also compares which record an item came from.
        std::map<uint64_t, std::string> values{{kA, std::to_string(1 + random() % kParentCount)},
                                               {kName, "n" + std::to_string(id)}, {kRequired, "r"}};
        for (const uint64_t field : listed)
            if (field != kRepeated2 && random() % 6) values[field] = value(field);
        Seed(kTableB, id, values);
        // Each repetition is filled in one case out of three on its own, so a record may have the
        // third without the first, or none at all.
        for (short repetition = 1; repetition <= 3; ++repetition)
            if (random() % 3 == 0) PutRepetition(kTableB, id, kRepeated2, repetition, value(kWords));
    }
    BuildIndexes();
    {
        DBTransaction deletes;
        std::set<uint64_t> gone;
        // The same id can be drawn twice. Inserting it into the set first makes sure that each
        // record is deleted once, so fewer than 40 may go.
        for (int k = 0; k < 40; ++k)
            if (const uint64_t at = ids[random() % ids.size()]; gone.insert(at).second) {
                ASSERT_EQ(0, int(Delete(deletes, kTableB, at)));
            }
        ASSERT_EQ(0, int(deletes.Commit(nullptr, false, false)));
        // Later steps draw records to edit from ids, so the deleted ones have to leave it first.
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](uint64_t at) { return gone.count(at) != 0; }), ids.end());
    }
    // Items as (display, value), the display naming the item's record.
    auto walk = [&](const DBValueList& list, uint64_t parent, bool throughCursor) {
        DBRelatedValueListIter::SetReadThroughCursor(throughCursor);
        const DBRecordCursor cursor = Parent(parent);
        DBPrimaryRelatedValueListIter iter(list, cursor, mParents, kDBText, Locale());
        auto items = Walk(iter, cursor);
        DBRelatedValueListIter::SetReadThroughCursor(false);
        EXPECT_EQ(iter.GetError().Code(), 0);
        return items;
    };
    // Reading through the cursor serves as the reference and the walk along the records must match
    // it, for each field and each parent. The total guards against two empty results that agree.
    auto compare = [&](const char* what) {
        SCOPED_TRACE(what);
        size_t total = 0;
        for (const uint64_t field : listed) {
            SCOPED_TRACE("field " + std::to_string(field));
            const auto list = AddList(RelatedList(kName, 0, field));
            for (uint64_t parent = 1; parent <= kParentCount; ++parent) {
                SCOPED_TRACE("parent " + std::to_string(parent));
                const auto expected = walk(*list, parent, true);
                EXPECT_EQ(walk(*list, parent, false), expected);
                total += expected.size();
            }
        }
        EXPECT_GT(total, 200u);
    };
    compare("as stored");
    {
        // Another transaction's commit between walks is seen by the next.
        DBTransaction other;
        for (int k = 0; k < 30; ++k)
            ASSERT_EQ(0, int(Type(other, kTableB, ids[random() % ids.size()], listed[random() % 3], value(kWords))));
        ASSERT_EQ(0, int(other.Commit(nullptr, false, false)));
    }
    compare("after another transaction's commit");
    {
        // Records an open transaction edits are read from its copies.
        DBTransaction open;
        for (int k = 0; k < 20; ++k)
            ASSERT_EQ(0, int(Type(open, kTableB, ids[random() % ids.size()], kWords, "edited" + std::to_string(k))));
        const auto list = AddList(RelatedList(kName, 0));
        size_t edited = 0;
        for (uint64_t parent = 1; parent <= kParentCount; ++parent) {
            const auto expected = walk(*list, parent, true);
            EXPECT_EQ(walk(*list, parent, false), expected);
            // A result of 0 from rfind with start 0 means that the value begins with "edited".
            // Finding at least one proves that the uncommitted edits took part, so the two ways
            // did not merely agree on the stored values.
            for (const auto& item : expected) edited += item.second.rfind("edited", 0) == 0;
        }
        EXPECT_GT(edited, 0u);
        // The edits are dropped, so the part that follows works on the committed records again.
        open.Abort();
    }
    {
        // Records the user may not see give nothing either way.
        const auto list = AddList(RelatedList(kName, 0));
        SetTest::EvenRecordProxy even(*mUser, Key5(kTableB));
        for (const uint64_t at : ids) even.mMaster->Add(Rid(at));
        DBTableProxy* own = mTables->mProxies[kTableB];
        mTables->mProxies[kTableB] = &even;
        // The proxy is put in under the table's key and under the occurrence's key, so that a
        // lookup by either one meets it. The related sets are flushed after this change and again
        // after it is undone, since they depend on which records can be seen.
        mTables->mProxies[mChildren.GetSerialKeyValue()] = &even;
        FieldTest::CountingPrivileges privileges;
        mTables->mGlobal = false;
        mTables->mPrivileges = &privileges;
        DBRelatedSet::Flush(*mUser);
        for (uint64_t parent = 1; parent <= kParentCount; ++parent) {
            const auto expected = walk(*list, parent, true);
            EXPECT_EQ(walk(*list, parent, false), expected);
            for (const auto& item : expected) {
                // Cuts the record id out of the display: for "abc - n42" the last " - n" is found
                // and its four characters skipped, leaving 42. Searching from the end keeps the
                // value before it from mattering.
                const uint64_t holder = std::stoull(item.first.substr(item.first.rfind(" - n") + 4));
                EXPECT_EQ(holder % 2, 0u) << item.first;
            }
        }
        // Both the privileges and the proxy are locals that mTables points to, so the former
        // pointers are restored before this block ends.
        mTables->mPrivileges = nullptr;
        mTables->mGlobal = true;
        mTables->mProxies[kTableB] = own;
        mTables->mProxies[mChildren.GetSerialKeyValue()] = own;
        DBRelatedSet::Flush(*mUser);
        even.ClearIndexSets();
    }
}

// A related list built while another thread rewrites other fields of the same records,
// growing and shrinking them so that their pages split and merge under the walk: every
// list gives the items of a list built with nothing written.
TEST_F(RelatedValueLists, TheRecordWalkBesideAnotherThreadsWritesGivesTheSameItems) {
    std::mt19937 random(17);
    Seed(kTableA, 1, {{kNumber, "1"}});
    std::vector<uint64_t> ids;
    uint64_t id = 100;
    for (int n = 0; n < 900; ++n) {
        id += 1 + random() % (n < 450 ? 3 : 500);
        ids.push_back(id);
        Child(id, 1, RandomWord(random) + std::to_string(random() % 100));
    }
    BuildIndexes();
    const auto list = AddList(RelatedList(0, 0));
    const DBRecordCursor cursor = Parent(1);
    // The reference list is built and its iterator gone before the writer thread starts, so no
    // write can have touched it.
    const std::vector<std::string> expected = [&] {
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        return Values(iter, cursor);
    }();
    ASSERT_GT(expected.size(), 300u);
    // Raw entries of a field no list reads, written without the engine's objects.
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    HBKey<HBAbstractKey::kMaxLength> otherKey;
    // The key belongs to kWord, while the list reads kWords and the relation kA. The writes change
    // the size of the same records without changing any value that the list depends on.
    DBFieldSpec(Key5(kTableB), Key5(kWord), 1).GetFieldRepetitionKey(otherKey);
    std::atomic<bool> done{false};
    // The thread gets its own copy of ids and its own generator; the rest is taken by reference,
    // which is why it must be joined before those locals end.
    std::thread writer([&, ids] {
        std::mt19937 churn(11);
        const std::string filler(900, char(0x5A ^ 'y'));
        while (!done.load()) {
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableB), KItems, Rid(ids[churn() % ids.size()]));
            HBPosition record(root, path);
            // About half the turns store 100 to 899 bytes, which the filler of 900 covers, and the
            // others remove the entry. Records thus keep growing and shrinking while the lists are
            // built.
            if (churn() % 2) record.Put(otherKey, filler.data(), uint32_t(100 + churn() % 800));
            else record.Delete(otherKey);
            record.Disassociate();
        }
    });
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DBPrimaryRelatedValueListIter iter(*list, cursor, mParents, kDBText, Locale());
        EXPECT_EQ(Values(iter, cursor), expected);
    }
    // The flag ends the loop and the join waits for the last write. The rounds above use EXPECT,
    // so a mismatch doesn't leave the test early; destroying a thread that was not joined would
    // end the whole program.
    done = true;
    writer.join();
}

}  // namespace
}  // namespace Quarn::TransactionTest
