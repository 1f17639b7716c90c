// Reading records: the stored entries of a record written in their stored form through
// positions, walked by the field and record-entry iterators, also after the file is
// closed and opened again.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CatalogTest::Path;

HBSerialKey<5> Key5(uint64_t n) { return HBSerialKey<5>(n); }

class RecordEntries : public CatalogTest::CatalogFile {
protected:
    static HBSerialKey<5> Table() { return Key5(129); }
    static HBSerialKey<9> Record(uint64_t id) { return HBSerialKey<9>(id); }

    // The record's path: base-table key, KItems, record id.
    static Path RecordPath(uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Record(id));
        return path;
    }

    // Writes a value of a field repetition into a record through a position, in its
    // stored form.
    void Store(uint64_t id, uint64_t field, short repetition, const char* text) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), kDBText));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), Key5(field), repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
    }
    void StoreRaw(uint64_t id, const HBAbstractKey& key, const std::string& bytes) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        ASSERT_TRUE(record.Put(key, bytes.data(), uint32_t(bytes.size())));
    }
    HBPosition RecordPos(uint64_t id) {
        HBPosition root, record;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        EXPECT_TRUE(record.GetAnchor(root, RecordPath(id)));
        return record;
    }
    std::string Read(HBPosition& record, uint64_t field, short repetition) {
        DBData value;
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), Key5(field), repetition).GetFieldRepetitionKey(key);
        if (value.Load(*mUser, record, key, kDBText, 0, Table()) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }

    // The repetitions a walk visits, from a start in one direction.
    std::vector<int> Walk(HBPosition& record, uint64_t field, short start, bool forward, bool stored = true,
                          short repetitions = 5) {
        DBFieldIterator iterator;
        DBFieldSpec spec(Table(), Key5(field), start);
        iterator.Reset(record, spec, repetitions, stored, false);
        std::vector<int> seen;
        DBError error;
        while (forward ? iterator.GetNextRepetition(spec, error) : iterator.GetPrevRepetition(spec, error)) {
            EXPECT_EQ(0, error);
            seen.push_back(spec.GetRepetition());
        }
        EXPECT_EQ(0, error);
        return seen;
    }
};

TEST_F(RecordEntries, RepetitionWalksSkipThoseWithoutValue) {
    Store(1, 5, 1, "one");
    Store(1, 5, 4, "four");
    Store(1, 6, 1, "next field");
    Store(1, 4, 3, "previous field");
    HBPosition record = RecordPos(1);
    struct Case {
        short start;
        bool forward;
        bool stored;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1, true, true, {4}},          // 2 and 3 hold nothing; the next field ends the walk
        {2, true, true, {4}},          // a start without a value steps from where it would be
        {4, false, true, {1}},         // the previous field ends the walk backwards
        {1, false, true, {}},          // below 1: nothing, the file is not touched
        {5, true, true, {}},           // above the largest repetition
        {1, true, false, {2, 3, 4, 5}},  // unstored: every repetition exists
        {5, false, false, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Walk(record, 5, c.start, c.forward, c.stored))
            << "start " << c.start << (c.forward ? " forward" : " backward") << (c.stored ? "" : " unstored");
    }
}

TEST_F(RecordEntries, GetRepetitionAnswersWhetherAValueIsStored) {
    Store(1, 5, 1, "one");
    Store(1, 5, 4, "four");
    HBPosition record = RecordPos(1);
    DBFieldIterator iterator;
    for (short repetition = 1; repetition <= 5; ++repetition) {
        DBFieldSpec spec(Table(), Key5(5), repetition);
        iterator.Reset(record, spec, 5, true, false);
        DBError error;
        EXPECT_EQ(repetition == 1 || repetition == 4, iterator.GetRepetition(spec, error)) << repetition;
        EXPECT_EQ(0, error);
        iterator.Reset(record, spec, 5, false, false);
        EXPECT_TRUE(iterator.GetRepetition(spec, error)) << "unstored " << repetition;
    }
}

TEST_F(RecordEntries, FindRequestEntriesAreKeyedByTheWholeSpec) {
    // A find request keeps criteria of several occurrences side by side.
    const HBSerialKey<5> occurrenceA = Key5(1065089), occurrenceB = Key5(1065090);
    for (auto [table, repetition] : {std::pair{occurrenceA, 1}, std::pair{occurrenceA, 3}, std::pair{occurrenceB, 2}}) {
        HBKey<15> packed;
        DBFieldSpec(table, Key5(5), short(repetition)).GetFieldSpecKey(packed);
        StoreRaw(2, packed, "x");
    }
    HBPosition record = RecordPos(2);
    DBFieldIterator iterator;
    DBFieldSpec spec(occurrenceA, Key5(5), 1);
    iterator.Reset(record, spec, 5, true, true);
    DBError error;
    EXPECT_TRUE(iterator.GetRepetition(spec, error));
    ASSERT_TRUE(iterator.GetNextRepetition(spec, error));
    EXPECT_EQ(3, spec.GetRepetition());
    EXPECT_FALSE(iterator.GetNextRepetition(spec, error)) << "the other occurrence's criterion is not this one's";
    EXPECT_EQ(0, error);
}

TEST_F(RecordEntries, RowEntriesComeInKeyOrderAndStopAtTheModificationCount) {
    Store(3, 7, 1, "a");
    Store(3, 7, 2, "b");
    Store(3, 9, 1, "c");
    StoreRaw(3, KModCount, std::string("\x01\x02", 2));
    // An entry after the modification count is not a field entry.
    StoreRaw(3, HBKey<3>(std::in_place, 2, 1, 0xFD), "after");
    HBPosition record = RecordPos(3);
    DBRowDataIterator iterator;
    iterator.Reset(record, Table());
    std::vector<std::pair<uint64_t, int>> seen;
    DBFieldSpec spec;
    while (iterator.GetNext(spec)) {
        EXPECT_EQ(Table(), spec.GetTableKey()) << "a plain record-data key takes the iterator's table";
        seen.emplace_back(spec.GetFieldKey().GetSerialKeyValue(), spec.GetRepetition());
    }
    EXPECT_EQ((std::vector<std::pair<uint64_t, int>>{{7, 1}, {7, 2}, {9, 1}}), seen);

    const std::pair<uint64_t, bool> lookups[] = {{7, true}, {9, true}, {8, false}, {10, false}};
    for (auto [field, has] : lookups) {
        iterator.Reset(record, Table());
        EXPECT_EQ(has, iterator.Get(Key5(field))) << field;
    }
}

TEST_F(RecordEntries, FieldWithOnlyALaterRepetitionIsFoundByItsFirstEntry) {
    Store(4, 7, 3, "third");
    Store(4, 8, 1, "other");
    HBPosition record = RecordPos(4);
    DBRowDataIterator iterator;
    iterator.Reset(record, Table());
    EXPECT_TRUE(iterator.Get(Key5(7)));
    DBFieldSpec spec;
    ASSERT_TRUE(iterator.GetNext(spec));
    EXPECT_EQ(8u, spec.GetFieldKey().GetSerialKeyValue()) << "Get leaves the walk on the field's first entry";
}

// Values written through positions read back the same, also after the file was closed
// and opened again; the iterators agree with a model of what was written.
TEST_F(RecordEntries, RandomRecordsReadBackAfterReopening) {
    const unsigned seed = 3401;
    std::mt19937 random(seed);
    std::map<std::pair<uint64_t, uint64_t>, std::map<int, std::string>> model;  // (record, field) -> repetitions
    for (int i = 0; i < 60; ++i) {
        const uint64_t id = 1 + random() % 6, field = 1 + random() % 300;
        const short repetition = short(1 + random() % 5);
        const std::string text = "v" + std::to_string(random() % 100000);
        Store(id, field, repetition, text.c_str());
        model[{id, field}][repetition] = text;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t id = 1; id <= 6; ++id) {
            HBPosition record = RecordPos(id);
            std::vector<std::pair<uint64_t, int>> expected, seen;
            for (auto& [key, repetitions] : model) {
                if (key.first != id) continue;
                for (auto& [repetition, text] : repetitions) {
                    expected.emplace_back(key.second, repetition);
                    EXPECT_EQ(text, Read(record, key.second, short(repetition))) << "seed " << seed;
                }
                std::vector<int> walked;
                DBFieldIterator first;
                DBFieldSpec one(Table(), Key5(key.second), 1);
                first.Reset(record, one, 5, true, false);
                DBError error;
                if (first.GetRepetition(one, error)) walked.push_back(1);
                for (int repetition : Walk(record, key.second, 1, true)) walked.push_back(repetition);
                std::vector<int> stored;
                for (auto& entry : repetitions) stored.push_back(entry.first);
                EXPECT_EQ(stored, walked) << "seed " << seed << " record " << id << " field " << key.second;
            }
            DBRowDataIterator iterator;
            iterator.Reset(record, Table());
            DBFieldSpec spec;
            while (iterator.GetNext(spec)) seen.emplace_back(spec.GetFieldKey().GetSerialKeyValue(), spec.GetRepetition());
            EXPECT_EQ(expected, seen) << "seed " << seed << " record " << id;
        }
        if (pass == 0) Reopen();
    }
}

}  // namespace
}  // namespace Quarn
