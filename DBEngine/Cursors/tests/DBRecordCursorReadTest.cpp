// Reading records: the stored entries of a record written in their stored form through
// positions, walked by the field and record-entry iterators, also after the file is
// closed and opened again.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/tests/IndexTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/SCSU.h"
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

// ---- the record cursor ----

using CursorTest::RowAccess;
using RecordReading = CursorTest::RecordFile<>;

TEST_F(RecordReading, ValuesWrittenThroughPositionsReadBackAlsoAfterReopening) {
    const HBSerialKey<5> name = StoreField(1, {}), city = StoreField(2, {});
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, city, "London");
    Write(mStorage.get(), 2, name, "Grace");
    for (int pass = 0; pass < 2; ++pass) {
        const DBRecordCursor first = Cursor(1), second = Cursor(2), third = Cursor(3);
        EXPECT_EQ("Ada", Read(first, name));
        EXPECT_EQ("London", Read(first, city));
        EXPECT_EQ("Grace", Read(second, name));
        EXPECT_EQ("", Read(second, city)) << "a repetition without a value reads empty";
        EXPECT_EQ("error 101", Read(third, name)) << "a record with no node";
        if (pass == 0) ReopenFile();
    }
}

// Where the current record is read from.
TEST_F(RecordReading, SetupRowPosReadsFromTheDatabaseOrTheTemporaryFile) {
    const HBSerialKey<5> name = StoreField(1, {});
    HBFile* temp = mUser->GetTempFile();
    ASSERT_NE(temp, nullptr);
    Write(mStorage.get(), 1, name, "file");
    Write(mStorage.get(), 3, name, "file");
    Write(temp, 1, name, "copy");
    Write(temp, 2, name, "copy only");
    enum From { kDatabase, kTemp, kNone };
    struct Case {
        const char* what;
        uint64_t id;
        short flags;
        bool changed;
        DBError error;
        From from;
        bool held = false;
    };
    const Case cases[] = {
        {"exclusive local read goes straight to the file", 1, 0, false, 0, kDatabase},
        {"a changed table looks at the copy first", 1, 0, true, 0, kTemp},
        {"a changed table without a copy reads the file", 3, 0, true, 0, kDatabase},
        {"direct access reads the file", 1, 0x0040, true, 0, kDatabase},
        {"a temporary table reads its copy", 2, 0x1000, false, 0, kTemp},
        {"a temporary table never reads the file", 3, 0x1000, false, 101, kNone},
        {"a transaction holding records sends the read to the copy", 1, 0, false, 0, kTemp, true},
        {"held records without a copy read the file", 3, 0, false, 0, kDatabase, true},
    };
    for (const Case& c : cases) {
        mProxy->mChanges = c.changed ? 5 : 0;
        // A transaction of the session that holds records.
        DBTransaction holding;
        if (c.held) mSession.AddTransaction(holding);
        DBRecordCursor cursor = Cursor(c.id);
        cursor.SetAccessFlags(c.flags);
        EXPECT_EQ(c.error, cursor.SetupRowPos(true, false)) << c.what;
        if (c.held) mSession.RemoveTransaction(holding);
        if (c.error != 0) continue;
        EXPECT_EQ(c.from == kDatabase ? mStorage.get() : temp, cursor.GetRowPos()->GetFilePtr()) << c.what;
        const char* expected = c.from == kDatabase ? "file" : c.id == 2 ? "copy only" : "copy";
        EXPECT_EQ(expected, Read(cursor, name)) << c.what;
    }
}

// The value being typed on screen comes from the file user before the stored one.
TEST_F(RecordReading, TheFileUserIsAskedFirstForTheValueBeingTyped) {
    FieldTest::Definition repeated;
    repeated.mRepetitions = 3;
    const HBSerialKey<5> name = StoreField(1, repeated);
    struct Case {
        const char* what;
        DBError answer;
        const char* typed;
        unsigned long loadFlags;
        std::string expected;
    };
    const Case cases[] = {
        {"the typed value", 0, "typing", 0, "typing"},
        {"not the field being typed", 10, "", 0, "stored"},
        {"an empty typed value asked for existence", 0, "", 0xFF00, "error 8"},
        {"a typed value asked for existence", 0, "x", 0xFF00, "x"},
        {"the file user's error", 5, "", 0, "error 5"},
    };
    for (const Case& c : cases) {
        int asked = 0;
        mTestUser->mOnDataRequest = [&](const DBField&, short repetition, DBData& data) -> DBError {
            ++asked;
            EXPECT_EQ(2, repetition) << c.what;
            if (c.answer == 0) {
                EXPECT_EQ(0, data.SetAsText(std::string(c.typed), mUser->GetLocale(), kDBText));
            }
            return c.answer;
        };
        {
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            HBPosition record(root, RecordPath(1));
            DBData value;
            ASSERT_EQ(0, value.SetAsText(std::string("stored"), mUser->GetLocale(), kDBText));
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Table(), name, 2).GetFieldRepetitionKey(key);
            ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
        }
        DBField field(*mCatalog, name);
        DBData value;
        const DBError error = Cursor(1).GetData(value, DBFieldSpec(Table(), name, 2), field, c.loadFlags, 0);
        std::string got = "error " + std::to_string(int(error));
        if (error == 0) {
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            got = std::string(units.begin(), units.end());
        }
        EXPECT_EQ(c.expected, got) << c.what;
        EXPECT_EQ(1, asked) << c.what;
    }
    mTestUser->mOnDataRequest = nullptr;
}

// An open file whose status keeps records away answers 100 to reads and access checks.
TEST_F(RecordReading, AnUnavailableFileAnswers100) {
    const HBSerialKey<5> name = StoreField(1, {});
    FieldTest::Definition unset;
    unset.mType = DBField::kTypeNotSet;
    const HBSerialKey<5> noType = StoreField(2, unset);
    Write(mStorage.get(), 1, name, "Ada");
    struct Case {
        const char* what;
        HBSerialKey<5> field;
        uint32_t status;
        std::string expected;
    };
    const Case cases[] = {
        {"a stored field", name, 0, "Ada"},
        {"a stored field of an unavailable file", name, 0x40, "error 100"},
        {"other status bits", name, 0x3F, "Ada"},
        {"a field without a type", noType, 0, "error 202"},
        {"a field without a type of an unavailable file", noType, 0x40, "error 100"},
    };
    for (const Case& c : cases) {
        mUser->GetDatabaseFile()->SetStatusFlags(c.status);
        EXPECT_EQ(c.expected, Read(Cursor(1), c.field)) << c.what;
    }
    mUser->GetDatabaseFile()->SetStatusFlags(0);
}

// A caller reads a row field after field into one value: each read leaves exactly what a
// fresh value would hold after it, whether it loads a stored value or fails before that.
TEST_F(RecordReading, AReusedValueReadsAsAFreshOne) {
    FieldTest::Definition number, date, unset;
    number.mData = kDBNumber;
    date.mData = kDBDate;
    unset.mType = DBField::kTypeNotSet;
    const HBSerialKey<5> name = StoreField(1, {}), amount = StoreField(2, number), day = StoreField(3, date),
                         noType = StoreField(4, unset);
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, amount, "12.5");
    Write(mStorage.get(), 1, day, "3/4/2001");
    Write(mStorage.get(), 2, name, "Grace");
    struct Case {
        uint64_t record;
        HBSerialKey<5> field;
        uint32_t status;
    };
    const Case cases[] = {
        {1, name, 0},   {1, amount, 0}, {1, day, 0},    {2, amount, 0}, {1, noType, 0}, {1, day, 0},
        {3, name, 0},   {1, amount, 0}, {1, name, 0x40}, {2, name, 0},  {2, day, 0},    {1, name, 0},
    };
    DBData reused;
    const DBRecordCursor cursors[] = {Cursor(1), Cursor(2), Cursor(3)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        mUser->GetDatabaseFile()->SetStatusFlags(c.status);
        const DBRecordCursor& cursor = cursors[c.record - 1];
        DBField field(*mCatalog, c.field);
        const DBFieldSpec spec(Table(), c.field, 1);
        DBData fresh;
        const DBError expected = cursor.GetData(fresh, spec, field, 0, 0);
        EXPECT_EQ(expected, cursor.GetData(reused, spec, field, 0, 0)) << "read " << i;
        EXPECT_EQ(fresh.GetDataType(), reused.GetDataType()) << "read " << i;
        EXPECT_EQ(fresh.IsEmpty(), reused.IsEmpty()) << "read " << i;
        EXPECT_EQ(ValueTest::Chars(fresh.GetAsText()), ValueTest::Chars(reused.GetAsText())) << "read " << i;
        EXPECT_EQ(fresh.GetAsNumber().AsFloat(), reused.GetAsNumber().AsFloat()) << "read " << i;
        EXPECT_EQ(fresh.GetAsDate().GetDaysSinceEpoch(), reused.GetAsDate().GetDaysSinceEpoch()) << "read " << i;
    }
    mUser->GetDatabaseFile()->SetStatusFlags(0);
}

// A value that borrows its text (as a window onto a layout's text does) is read into that
// very text, whatever the value held before: no text, a number or a date made current, a
// borrowed text of another type. A plain load into a value of the same kind gives the same.
TEST_F(RecordReading, AValueBorrowingItsTextIsReadIntoThatText) {
    FieldTest::Definition number, date;
    number.mData = kDBNumber;
    date.mData = kDBDate;
    const HBSerialKey<5> name = StoreField(1, {}), amount = StoreField(2, number), day = StoreField(3, date);
    Write(mStorage.get(), 1, name, "Ada Lovelace");
    Write(mStorage.get(), 1, amount, "-12.5");
    Write(mStorage.get(), 1, day, "3/4/2001");
    struct Case {
        HBSerialKey<5> field;
        const char* stored;
        int before;  // 0 nothing, 1 a number current, 2 a date current, 3 a long text
    };
    const Case cases[] = {{name, "Ada Lovelace", 0}, {amount, "-12.5", 1}, {day, "3/4/2001", 2},
                          {name, "Ada Lovelace", 3}, {amount, "-12.5", 2}, {day, "3/4/2001", 1}};
    const DBRecordCursor cursor = Cursor(1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        DBField field(*mCatalog, c.field);
        const DBFieldSpec spec(Table(), c.field, 1);
        Text borrowed, loadedText;
        DBData read(*mUser, &borrowed, kDBText), loaded(*mUser, &loadedText, kDBText);
        for (DBData* value : {&read, &loaded}) {
            if (c.before == 1) {
                ASSERT_EQ(0, value->SetAsText(std::string("7.25"), mUser->GetLocale(), kDBNumber));
                value->GetAsNumber();
            }
            if (c.before == 2) {
                ASSERT_EQ(0, value->SetAsText(std::string("1/2/1999"), mUser->GetLocale(), kDBDate));
                value->GetAsDate();
            }
            if (c.before == 3) {
                ASSERT_EQ(0, value->SetAsText(std::string(300, 'x'), mUser->GetLocale(), kDBText));
            }
        }
        ASSERT_EQ(0, cursor.GetData(read, spec, field, 0, 0));
        HBPosition root, record;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(record.GetAnchor(root, RecordPath(1)));
        ASSERT_EQ(0, loaded.Load(*mUser, record, c.field, field.GetDataType(), 0, Table()));
        const std::string stored(c.stored);
        EXPECT_EQ(std::u16string(stored.begin(), stored.end()), ValueTest::Chars(borrowed));
        EXPECT_EQ(ValueTest::Chars(loadedText), ValueTest::Chars(borrowed));
        EXPECT_EQ(&borrowed, &read.GetAsText());
        EXPECT_EQ(loaded.GetDataType(), read.GetDataType());
        EXPECT_EQ(loaded.GetAsNumber().AsFloat(), read.GetAsNumber().AsFloat());
        EXPECT_EQ(loaded.GetAsDate().GetDaysSinceEpoch(), read.GetAsDate().GetDaysSinceEpoch());
    }
}

// A value's own text is emptied by a failed read after a read that filled it, with nothing
// looking at the value between the reads: the read leaves the text marked as written.
TEST_F(RecordReading, AFailedReadAfterAReadEmptiesTheValue) {
    FieldTest::Definition number;
    number.mData = kDBNumber;
    const HBSerialKey<5> name = StoreField(1, {}), amount = StoreField(2, number);
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, amount, "12.5");
    const DBRecordCursor present = Cursor(1), missing = Cursor(3);
    for (const HBSerialKey<5>& key : {name, amount}) {
        DBField field(*mCatalog, key);
        const DBFieldSpec spec(Table(), key, 1);
        DBData value;
        EXPECT_EQ(0, present.GetData(value, spec, field, 0, 0));
        EXPECT_NE(0, missing.GetData(value, spec, field, 0, 0));  // its own text cleared
        EXPECT_EQ(0, present.GetData(value, spec, field, 0, 0));
        EXPECT_NE(0, missing.GetData(value, spec, field, 0, 0));
        EXPECT_TRUE(value.IsEmpty());
        EXPECT_EQ(u"", ValueTest::Chars(value.GetAsText()));
    }
}

// A cursor that has read its record reads the next field from the record's entries it
// holds: the same field object kept across reads (as a walk over many records keeps its
// fields) answers as a fresh cursor and a fresh field do, when the field is retyped, made
// global, unstored or of no type, the table changes so that reads look at the copy, and the
// value is rewritten, between two reads of the record.
TEST_F(RecordReading, AFieldReadOnAPlacedRecordAnswersAsAFreshCursor) {
    FieldTest::Definition text, number, date, global, unstored, unset;
    number.mData = kDBNumber;
    date.mData = kDBDate;
    global.mOptions = DBField::kGlobal;
    unstored.mType = DBField::kCalculation;
    unstored.mOptions = DBField::kUnstored;
    unset.mType = DBField::kTypeNotSet;
    const HBSerialKey<5> name = StoreField(1, text), value = StoreField(2, number);
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, value, "0012.50");
    Write(mUser->GetTempFile(), 1, value, "-7");
    struct Step {
        const char* what;
        const FieldTest::Definition* definition;  // stored anew first (null: kept)
        int changes;                              // the table's change count, only rising
        const char* rewrite;                      // written into the file's record first
        const char* text;                         // what is read, where it is a stored value
    };
    const Step steps[] = {
        {"a number", nullptr, 0, nullptr, "0012.50"},
        {"again, from the held entries", nullptr, 0, nullptr, "0012.50"},
        {"retyped to date", &date, 0, "3/4/2001", "3/4/2001"},
        {"retyped to text", &text, 0, nullptr, "3/4/2001"},
        {"the table changed: the copy", &number, 1, nullptr, "-7"},
        {"the copy gone, the table changed again", nullptr, 2, "42", "42"},
        {"made global", &global, 2, nullptr, nullptr},
        {"stored again", &number, 2, nullptr, "42"},
        {"unstored", &unstored, 2, nullptr, nullptr},
        {"of no type", &unset, 2, nullptr, nullptr},
        {"a number once more", &number, 2, "1e3", "1e3"},
    };
    const DBFieldSpec spec(Table(), value, 1), nameSpec(Table(), name, 1);
    const DBRecordCursor cursor = Cursor(1);
    DBField kept(*mCatalog, value), keptName(*mCatalog, name);
    for (const Step& step : steps) {
        if (step.definition) {
            StoreField(2, *step.definition);
            mCatalog->ClearCachedData();
        }
        if (step.rewrite) Write(mStorage.get(), 1, value, step.rewrite);
        if (step.changes == 2 && mProxy->mChanges != 2) {
            // The transaction that held the copy has ended: its copy is gone.
            HBPosition temp;
            ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
            ASSERT_TRUE(temp.Delete(RecordPath(1)));
        }
        mProxy->mChanges = step.changes;
        // The record placed by a read of another field, so that the field's own read takes
        // the held entries.
        DBData first;
        EXPECT_EQ(0, cursor.GetData(first, nameSpec, keptName, 0, 0)) << step.what;
        DBData read, expected;
        const DBError error = cursor.GetData(read, spec, kept, 0, 0);
        const DBRecordCursor fresh = Cursor(1);
        DBField field(*mCatalog, value);
        EXPECT_EQ(fresh.GetData(expected, spec, field, 0, 0), error) << step.what;
        EXPECT_EQ(expected.GetDataType(), read.GetDataType()) << step.what;
        if (step.text) {
            EXPECT_EQ(DBError(0), error) << step.what;
            const std::u16string units = ValueTest::Chars(read.GetAsText());
            EXPECT_EQ(std::string(step.text), std::string(units.begin(), units.end())) << step.what;
        }
        EXPECT_EQ(expected.IsEmpty(), read.IsEmpty()) << step.what;
        EXPECT_EQ(ValueTest::Chars(expected.GetAsText()), ValueTest::Chars(read.GetAsText())) << step.what;
        EXPECT_EQ(expected.GetAsNumber().AsFloat(), read.GetAsNumber().AsFloat()) << step.what;
        EXPECT_EQ(expected.GetAsDate().GetDaysSinceEpoch(), read.GetAsDate().GetDaysSinceEpoch()) << step.what;
    }
}

// A field of one repetition is asked of the cursor's own entries of the record: the answer
// is the one a walk over the record's position gives, from the file or the copy the cursor
// reads, with the cursor's error for a record without a node.
TEST_F(RecordReading, AOneRepetitionFieldIsFoundAsTheRecordsEntriesHoldIt) {
    const HBSerialKey<5> name = StoreField(1, {}), city = StoreField(2, {}), zip = StoreField(3, {});
    Write(mStorage.get(), 1, name, "file");
    Write(mStorage.get(), 1, zip, "after");
    Write(mStorage.get(), 2, city, "file only");
    Write(mUser->GetTempFile(), 2, name, "copy");
    struct Case {
        const char* what;
        uint64_t record;
        HBSerialKey<5> field;
        int changes;
        bool present;
        DBError error;
    };
    const Case cases[] = {
        {"a stored value", 1, name, 0, true, 0},
        {"no value, the next field stored", 1, city, 0, false, 0},
        {"the field after the last", 1, zip, 0, true, 0},
        {"the file's value", 2, city, 0, true, 0},
        {"a changed table reads the copy, which lacks it", 2, city, 5, false, 0},
        {"a changed table reads the copy, which has it", 2, name, 5, true, 0},
        {"a record with no node", 3, name, 0, false, 101},
    };
    for (const Case& c : cases) {
        mProxy->mChanges = c.changes;
        const DBRecordCursor cursor = Cursor(c.record);
        DBField field(*mCatalog, c.field);
        DBFieldSpec spec(Table(), c.field, 1);
        DBFieldIterator iterator;
        iterator.Reset(cursor, spec, field);
        DBError error = 0;
        EXPECT_EQ(c.present, iterator.GetRepetition(spec, error)) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        EXPECT_FALSE(iterator.GetNextRepetition(spec, error)) << c.what;
        EXPECT_FALSE(iterator.GetPrevRepetition(spec, error)) << c.what;
        if (c.error != 0) continue;
        // The same question through the record's position.
        HBPosition record(*cursor.GetRowPos());
        DBFieldIterator walk;
        walk.Reset(record, spec, 1, true, false);
        EXPECT_EQ(c.present, walk.GetRepetition(spec, error)) << c.what;
    }
    mProxy->mChanges = 0;
}

// The iterators reset from a cursor find the record the cursor reads.
TEST_F(RecordReading, IteratorsWalkTheCursorsRecord) {
    FieldTest::Definition repeated, unstored;
    repeated.mRepetitions = 5;
    unstored.mType = DBField::kCalculation;
    unstored.mOptions = 0x00020000;
    unstored.mRepetitions = 5;
    const HBSerialKey<5> name = StoreField(1, repeated), calc = StoreField(2, unstored);
    for (short repetition : {1, 4}) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(1));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string("x"), mUser->GetLocale(), kDBText));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), name, repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
    }
    struct Case {
        const char* what;
        uint64_t record;
        HBSerialKey<5> field;
        bool first;
        std::vector<int> next;
        DBError error;
    };
    const Case cases[] = {
        {"values in 1 and 4 of 5", 1, name, true, {4}, 0},
        {"an unstored calculation has every repetition", 1, calc, true, {2, 3, 4, 5}, 0},
        {"a record with no node", 3, name, false, {}, 101},
    };
    for (const Case& c : cases) {
        const DBRecordCursor cursor = Cursor(c.record);
        DBField field(*mCatalog, c.field);
        DBFieldSpec spec(Table(), c.field, 1);
        DBFieldIterator iterator;
        iterator.Reset(cursor, spec, field);
        DBError error;
        EXPECT_EQ(c.first, iterator.GetRepetition(spec, error)) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        std::vector<int> seen;
        while (iterator.GetNextRepetition(spec, error)) seen.push_back(spec.GetRepetition());
        EXPECT_EQ(c.next, seen) << c.what;
    }

    const DBRecordCursor cursor = Cursor(1);
    DBRowDataIterator entries;
    ASSERT_EQ(0, entries.Reset(cursor, false));
    std::vector<int> repetitions;
    DBFieldSpec spec;
    while (entries.GetNext(spec)) {
        EXPECT_EQ(name, spec.GetFieldKey());
        repetitions.push_back(spec.GetRepetition());
    }
    EXPECT_EQ((std::vector<int>{1, 4}), repetitions);
    EXPECT_EQ(DBError(101), entries.Reset(Cursor(3), false));
    EXPECT_EQ(DBError(3), entries.Reset(cursor, true)) << "the table manager gives the global-fields record";
}

TEST_F(RecordReading, ADirectPositionIsDroppedWhenTheTableChanges) {
    const HBSerialKey<5> name = StoreField(1, {});
    Write(mStorage.get(), 1, name, "file");
    Write(mUser->GetTempFile(), 1, name, "copy");
    const DBRecordCursor cursor = Cursor(1);
    EXPECT_EQ("file", Read(cursor, name));
    mProxy->mChanges = 1;  // a transaction wrote its copy
    EXPECT_EQ("copy", Read(cursor, name));
}

// A cursor keeps a copy of the record it reads; what other positions and cursors write
// into the record since (another session's commit lands in the file the same way, without
// the table's change count) is read, never the copy.
TEST_F(RecordReading, ACursorReadsWhatWasWrittenSinceItsLastRead) {
    const HBSerialKey<5> name = StoreField(1, {}), city = StoreField(2, {}), note = StoreField(3, {});
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, city, "London");
    Write(mStorage.get(), 2, name, "Grace");
    const DBRecordCursor cursor = Cursor(1);
    EXPECT_EQ("Ada", Read(cursor, name));
    EXPECT_EQ("London", Read(cursor, city));
    EXPECT_EQ("", Read(cursor, note));

    Write(mStorage.get(), 1, name, "Edsger");  // through a position of its own
    Write(mStorage.get(), 1, note, "new");
    EXPECT_EQ("Edsger", Read(cursor, name));
    EXPECT_EQ("new", Read(cursor, note));
    EXPECT_EQ("London", Read(cursor, city));

    // Another cursor on the record writes and deletes through its record position.
    const DBRecordCursor other = Cursor(1);
    ASSERT_EQ(0, other.SetupRowPos(true, false));
    HBKey<HBAbstractKey::kMaxLength> key;
    DBFieldSpec(Table(), city, 1).GetFieldRepetitionKey(key);
    DBData value;
    ASSERT_EQ(0, value.SetAsText(std::string("Paris"), mUser->GetLocale(), kDBText));
    ASSERT_EQ(0, value.Save(*mUser, *other.GetRowPos(), key, kDBText, Table()));
    EXPECT_EQ("Paris", Read(cursor, city));
    DBFieldSpec(Table(), name, 1).GetFieldRepetitionKey(key);
    ASSERT_TRUE(other.GetRowPos()->Delete(key));
    EXPECT_EQ("", Read(cursor, name));

    // Moved to another record and back, the cursor reads each as it stands.
    DBRecordCursor moving = Cursor(1);
    EXPECT_EQ("Paris", Read(moving, city));
    moving.Set(CursorTest::Rid(2));
    EXPECT_EQ("Grace", Read(moving, name));
    Write(mStorage.get(), 1, city, "Rome");
    moving.Set(CursorTest::Rid(1));
    EXPECT_EQ("Rome", Read(moving, city));
}

// A cursor walking a table steps from each record to the next and copies the record's
// fields in that step: every field of records of many shapes reads as a cursor set on the
// record alone reads it, also when another position (as another session's commit does)
// writes into the record just read, the next one, or the one being read between its reads.
TEST_F(RecordReading, AWalkReadsEachRecordAsACursorOnItAlone) {
    constexpr int kFields = 6;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back(StoreField(uint64_t(f + 1), {}));
    const std::string longer(3000, 'L'), longest(40000, 'B');
    // Each record's values ("" none); null: no record at all.
    const std::vector<std::optional<std::vector<std::string>>> shapes = {
        std::vector<std::string>{"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald"},
        std::vector<std::string>{"", "", "", "", "", ""},  // the record's node alone
        std::vector<std::string>{"first", "", "", "", "", ""},
        std::nullopt,
        std::vector<std::string>{"", "", "", "", "", "last"},
        std::vector<std::string>{longer, "a", longer, "b", longer, "c"},  // past a page's read-ahead
        std::vector<std::string>{"x", longest, "y", "", "z", ""},        // a value kept in chunks
        std::nullopt,
        std::nullopt,
        std::vector<std::string>{"1.5", "-2", "3/4/2026", "", "tab\tand\nnewline", "end"},
    };
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const uint64_t id = 10 + i;
        ids.push_back(id);
        if (!shapes[i]) continue;
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        ASSERT_TRUE(record.IsValid());
        for (int f = 0; f < kFields; ++f)
            if (!(*shapes[i])[size_t(f)].empty()) Write(mStorage.get(), id, fields[size_t(f)], (*shapes[i])[size_t(f)].c_str());
    }
    auto alone = [&](uint64_t id, int f) {
        DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
        DBRecordCursor cursor;
        cursor.SetRowSet(set);
        cursor.Set(CursorTest::Rid(id));
        return Read(cursor, fields[size_t(f)]);
    };
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
        DBRecordCursor walker;
        walker.SetRowSet(set);
        walker.BeginIteration();
        size_t walked = 0;
        while (walker.GetNext()) {
            const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
            const bool present = shapes[id - 10].has_value();
            for (int f = 0; f < kFields; ++f) {
                if (pass > 0 && f == 2 && present) {
                    // Into the record being read, a field read already and one not yet.
                    Write(mStorage.get(), id, fields[0], ("now " + std::to_string(id)).c_str());
                    Write(mStorage.get(), id, fields[4], ("then " + std::to_string(pass)).c_str());
                }
                ASSERT_EQ(alone(id, f), Read(walker, fields[size_t(f)])) << "record " << id << " field " << f;
            }
            // Into the next record, before the walk steps to it.
            if (pass > 0 && id + 1 < 10 + shapes.size() && shapes[id + 1 - 10])
                Write(mStorage.get(), id + 1, fields[size_t(pass)], ("next " + std::to_string(pass)).c_str());
            ++walked;
        }
        walker.EndIteration();
        EXPECT_EQ(shapes.size(), walked);
    }
    EXPECT_EQ("then 2", alone(10, 4));
    EXPECT_EQ("error 101", alone(13, 0)) << "a record with no node";
}

// Random records of texts of every short length, plain, Latin-1 and beyond it (tagged in
// their stored form), some fields missing and some records absent: a walk reads each field
// as a cursor set on the record alone reads it, and as the value's load through a plain
// position on the record reads it.
TEST_F(RecordReading, AWalkOverRandomRecordsReadsEachFieldAsACursorOnItAloneAndAPosition) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kFields = 9;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back(StoreField(uint64_t(f + 1), {}));
    const std::u16string units = u"abcXYZ019 .,-/\u00E9\u00FF\u00C0\t\u20AC\u30A2";
    std::vector<uint64_t> ids;
    std::map<std::pair<uint64_t, int>, std::u16string> written;
    for (uint64_t id = 1; id <= 300; ++id) {
        ids.push_back(id);
        if (random() % 15 == 0) continue;  // no record
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        ASSERT_TRUE(record.IsValid());
        for (int f = 0; f < kFields; ++f) {
            if (random() % 8 == 0) continue;  // no value
            // Mostly plain, now and then a unit past Latin-1; lengths 1 to 70.
            const bool wide = random() % 5 == 0;
            const size_t length = 1 + random() % (random() % 4 == 0 ? 70 : 33);
            std::u16string text;
            for (size_t i = 0; i < length; ++i)
                text += units[random() % (wide ? units.size() : units.size() - 2)];
            Write(mStorage.get(), id, fields[size_t(f)], IndexTest::Utf8(text).c_str());
            written[{id, f}] = text;
        }
    }
    auto chars = [](const DBData& value) { return ValueTest::Chars(value.GetAsText()); };
    auto viaCursor = [&](const DBRecordCursor& cursor, int f) {
        DBField field(*mCatalog, fields[size_t(f)]);
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(Table(), fields[size_t(f)], 1), field, 0, 0);
        return error != 0 ? u"error " + std::u16string(1, char16_t(u'0' + int(error) % 10)) : chars(value);
    };
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
    DBRecordCursor walker;
    walker.SetRowSet(set);
    walker.BeginIteration();
    size_t walked = 0;
    while (walker.GetNext()) {
        const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
        DBRecordCursor alone;
        alone.SetRowSet(set);
        alone.Set(CursorTest::Rid(id));
        HBPosition root, record;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        const bool present = record.GetAnchor(root, RecordPath(id));
        for (int f = 0; f < kFields; ++f) {
            SCOPED_TRACE("record " + std::to_string(id) + " field " + std::to_string(f));
            const std::u16string read = viaCursor(walker, f);
            EXPECT_EQ(read, viaCursor(alone, f));
            if (!present) continue;
            DBData value;
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Table(), fields[size_t(f)], 1).GetFieldRepetitionKey(key);
            ASSERT_EQ(0, int(value.Load(*mUser, record, key, kDBText, 0, Table())));
            EXPECT_EQ(read, chars(value));
            const auto stored = written.find({id, f});
            EXPECT_EQ(read, stored == written.end() ? std::u16string() : stored->second);
        }
        ++walked;
    }
    walker.EndIteration();
    EXPECT_EQ(ids.size(), walked);
}

// A walk over records mostly lying whole on their pages, each read as a cursor set on the
// record alone reads it, while between the steps another position writes fields of the
// records ahead (some past a page's worth) and of the record the walk stands on, and
// deletes records ahead: a step onto a record taken along with an earlier one never answers
// for a record changed since.
TEST_F(RecordReading, AWalkReadsAsACursorOnEachRecordAloneWhileTheRecordsAheadChange) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kFields = 3;
    constexpr uint64_t kIds = 400;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back(StoreField(uint64_t(f + 1), {}));
    auto text = [&](size_t most) {
        std::string made(1 + random() % most, 'a');
        for (char& c : made) c = char('a' + random() % 26);
        return made;
    };
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= kIds; ++id) {
        ids.push_back(id);
        if (random() % 12 == 0) continue;  // no record
        for (int f = 0; f < kFields; ++f) Write(mStorage.get(), id, fields[size_t(f)], text(12).c_str());
    }
    auto viaCursor = [&](const DBRecordCursor& cursor, int f) {
        DBField field(*mCatalog, fields[size_t(f)]);
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(Table(), fields[size_t(f)], 1), field, 0, 0);
        return error != 0 ? u"error " + std::u16string(1, char16_t(u'0' + int(error) % 10))
                          : ValueTest::Chars(value.GetAsText());
    };
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
    for (int pass = 0; pass < 3; ++pass) {
        DBRecordCursor walker;
        walker.SetRowSet(set);
        walker.BeginIteration();
        uint64_t last = 0;
        size_t walked = 0;
        while (true) {
            const uint64_t ahead = last + 1 + random() % 4;
            switch (random() % 10) {
            case 0:  // a field of a record ahead written, now and then past a page's worth
                if (ahead <= kIds) {
                    const std::string value = text(random() % 6 == 0 ? 3000 : 20);
                    Write(mStorage.get(), ahead, fields[random() % kFields], value.c_str());
                }
                break;
            case 1: {  // a record ahead deleted
                HBPosition root;
                ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
                root.Delete(RecordPath(ahead));
                break;
            }
            case 2:  // the record stood on written
                if (last != 0) Write(mStorage.get(), last, fields[random() % kFields], text(10).c_str());
                break;
            default:
                break;
            }
            if (!walker.GetNext()) break;
            const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
            DBRecordCursor alone;
            alone.SetRowSet(set);
            alone.Set(CursorTest::Rid(id));
            for (int f = 0; f < kFields; ++f) {
                SCOPED_TRACE("pass " + std::to_string(pass) + " record " + std::to_string(id) + " field " +
                             std::to_string(f));
                ASSERT_EQ(viaCursor(alone, f), viaCursor(walker, f));
            }
            last = id;
            ++walked;
        }
        walker.EndIteration();
        EXPECT_EQ(ids.size(), walked);
    }
}

// Random records of fields of every stored type with repetitions, through one value reused
// for every read: a walk reads each repetition as the value's load through a plain position
// on the record reads it (type, text, number or date), and as a cursor set on the record
// alone reads it, with values empty, long enough to spread records over pages, tagged in
// their stored form and damaged, and now and then a field of the record written between
// two reads.
TEST_F(RecordReading, AWalkReadsEveryTypeAsAPlainLoadWithOneValueForAllReads) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const DBDataType types[] = {kDBText, kDBNumber, kDBDate, kDBTime, kDBTimeStamp, kDBNumber, kDBText};
    constexpr int kFields = int(std::size(types));
    constexpr short kRepetitions = 3;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFields; ++f) {
        FieldTest::Definition definition;
        definition.mData = types[f];
        definition.mRepetitions = kRepetitions;
        fields.push_back(StoreField(uint64_t(f + 1), definition));
    }
    auto keyOf = [&](int f, short repetition) {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), fields[size_t(f)], repetition).GetFieldRepetitionKey(key);
        return key;
    };
    // A value of the type in the stored form's text, or one of the odd ones.
    auto textOf = [&](DBDataType type) -> std::string {
        switch (random() % 12) {
        case 0:
            return std::string(1500 + random() % 2500, char('a' + random() % 26));  // long
        case 1:
            return "caf\xC3\xA9 \xE2\x82\xAC \xE3\x82\xA2";  // beyond Latin-1: tagged
        case 2:
            return "not a " + std::to_string(random() % 100);
        default:
            break;
        }
        char text[64];
        switch (type) {
        case kDBNumber:
            std::snprintf(text, sizeof text, "%d.%02d", int(random() % 200000) - 100000, int(random() % 100));
            break;
        case kDBDate:
            std::snprintf(text, sizeof text, "%d/%d/%d", 1 + int(random() % 12), 1 + int(random() % 28),
                          1900 + int(random() % 200));
            break;
        case kDBTime:
            std::snprintf(text, sizeof text, "%d:%02d:%02d", int(random() % 24), int(random() % 60),
                          int(random() % 60));
            break;
        case kDBTimeStamp:
            std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d", 1 + int(random() % 12), 1 + int(random() % 28),
                          1900 + int(random() % 200), int(random() % 24), int(random() % 60), int(random() % 60));
            break;
        default:
            std::snprintf(text, sizeof text, "Ada %u", unsigned(random() % 100000));
        }
        return text;
    };
    auto store = [&](uint64_t id, int f, short repetition) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        ASSERT_TRUE(record.IsValid());
        if (random() % 25 == 0) {
            // Bytes that are no sound stored text: a tag with nothing after it.
            const unsigned char damaged[] = {'1' ^ kSCSUStorageMask, 0x0E ^ kSCSUStorageMask};
            ASSERT_TRUE(record.Put(keyOf(f, repetition), damaged, uint32_t(sizeof damaged)));
            return;
        }
        DBData value;
        ASSERT_EQ(0, value.SetAsText(textOf(types[f]), mUser->GetLocale(), kDBText));
        ASSERT_EQ(0, value.Save(*mUser, record, keyOf(f, repetition), kDBText, Table()));
    };
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 120; ++id) {
        ids.push_back(id);
        if (random() % 20 == 0) continue;  // no record
        for (int f = 0; f < kFields; ++f)
            for (short r = 1; r <= kRepetitions; ++r)
                if (random() % 4 != 0) store(id, f, r);
    }
    // What a read answers, in one text: its error, or its type, emptiness, text and the
    // value as its type reads it.
    auto describe = [&](DBError error, const DBData& value, DBDataType type) {
        if (error != 0) return "error " + std::to_string(int(error));
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        std::string said = std::to_string(int(value.GetDataType())) + (value.IsEmpty() ? " empty " : " ") +
                           std::string(units.begin(), units.end());
        if (type == kDBNumber) said += " = " + std::to_string(value.GetAsNumber().AsFloat());
        if (type == kDBDate || type == kDBTimeStamp)
            said += " day " + std::to_string(value.GetAsDate().GetDaysSinceEpoch());
        return said;
    };
    std::vector<std::unique_ptr<DBField>> objects;
    for (int f = 0; f < kFields; ++f) objects.push_back(std::make_unique<DBField>(*mCatalog, fields[size_t(f)]));
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
    DBRecordCursor walker;
    walker.SetRowSet(set);
    walker.BeginIteration();
    DBData reused;
    size_t walked = 0;
    while (walker.GetNext()) {
        const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
        DBRecordCursor alone;
        alone.SetRowSet(set);
        alone.Set(CursorTest::Rid(id));
        for (int f = 0; f < kFields; ++f) {
            for (short r = 1; r <= kRepetitions; ++r) {
                SCOPED_TRACE("record " + std::to_string(id) + " field " + std::to_string(f) + " repetition " +
                             std::to_string(r));
                if (random() % 30 == 0) {
                    HBPosition probe;
                    HBPosition root;
                    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
                    if (probe.GetAnchor(root, RecordPath(id))) store(id, int(random() % kFields), short(1 + r % 3));
                }
                const DBFieldSpec spec(Table(), fields[size_t(f)], r);
                const std::string read =
                    describe(walker.GetData(reused, spec, *objects[size_t(f)], 0, 0), reused, types[f]);
                DBData fresh;
                EXPECT_EQ(read, describe(alone.GetData(fresh, spec, *objects[size_t(f)], 0, 0), fresh, types[f]));
                HBPosition root, record;
                ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
                if (!record.GetAnchor(root, RecordPath(id))) {
                    EXPECT_EQ("error 101", read);
                    continue;
                }
                // The load through a plain position, which a damaged value fails as a read
                // of the cursor fails it.
                DBData loaded;
                const DBError error = loaded.Load(*mUser, record, keyOf(f, r), types[f], 0, Table());
                EXPECT_EQ(read, describe(error, loaded, types[f]));
            }
        }
        ++walked;
    }
    walker.EndIteration();
    EXPECT_EQ(ids.size(), walked);
}

// A walk reading fields of every record on one thread while another thread writes a field
// of the same records that the walk does not read: each read gives the value stored, none
// a value of the field being written or of another record.
TEST_F(RecordReading, AWalkReadsItsFieldsBesideAThreadWritingAnotherField) {
    constexpr int kRead = 3;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f <= kRead; ++f) fields.push_back(StoreField(uint64_t(f + 1), {}));
    std::vector<uint64_t> ids;
    auto valueOf = [](uint64_t id, int f) { return "r" + std::to_string(id) + "f" + std::to_string(f); };
    for (uint64_t id = 1; id <= 60; ++id) {
        ids.push_back(id);
        for (int f = 0; f < kRead; ++f) Write(mStorage.get(), id, fields[size_t(f)], valueOf(id, f).c_str());
    }
    std::vector<std::unique_ptr<DBField>> objects;
    for (int f = 0; f < kRead; ++f) objects.push_back(std::make_unique<DBField>(*mCatalog, fields[size_t(f)]));
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), fields[kRead], 1).GetFieldRepetitionKey(key);
        for (int round = 0; !done.load(); ++round) {
            for (uint64_t id : ids) {
                HBPosition root;
                if (!root.SetAnchorToRoot(mStorage.get())) {
                    ++wrong;
                    return;
                }
                HBPosition record(root, RecordPath(id));
                const std::string text = std::string(size_t(round % 40), 'w') + std::to_string(round);
                if (!record.Put(key, text.data(), uint32_t(text.size()))) ++wrong;
            }
        }
    });
    DBData value;
    for (int pass = 0; pass < 20; ++pass) {
        DBRecordCursor walker;
        walker.SetRowSet(set);
        walker.BeginIteration();
        while (walker.GetNext()) {
            const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
            for (int f = 0; f < kRead; ++f) {
                const DBError error =
                    walker.GetData(value, DBFieldSpec(Table(), fields[size_t(f)], 1), *objects[size_t(f)], 0, 0);
                const std::u16string units = ValueTest::Chars(value.GetAsText());
                if (error != 0 || std::string(units.begin(), units.end()) != valueOf(id, f)) ++wrong;
            }
        }
        walker.EndIteration();
    }
    done = true;
    writer.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(RecordReading, BeforeTheFirstRecordNothingIsRead) {
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), {1}));
    DBRecordCursor cursor;
    cursor.SetRowSet(set);
    EXPECT_EQ(DBError(101), cursor.SetupRowPos(true, false));
    EXPECT_EQ(DBError(101), cursor.SetupRowPos(false, false)) << "no download for KBegin";
}

TEST_F(RecordReading, AccessErrorsOfReads) {
    const HBSerialKey<5> name = StoreField(1, {});
    FieldTest::Definition unset;
    unset.mType = DBField::kTypeNotSet;
    const HBSerialKey<5> noType = StoreField(2, unset);
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, noType, "hidden");
    RowAccess privileges;
    struct Case {
        const char* what;
        uint64_t field;
        short flags;
        int rowLevel;
        uint64_t record;
        std::string expected;
    };
    const Case cases[] = {
        {"a field without a type", 2, 0, 1, 1, "error 202"},
        {"field access checks switched off", 2, 0x0020, 1, 1, "hidden"},
        {"a field whose node is gone", 9, 0x0020, 1, 1, "error 102"},
        {"no record access to an existing record", 1, 0, 0, 1, "error 200"},
        {"no record access to a deleted record", 1, 0, 0, 7, "error 101"},
        {"record checks switched off", 1, 0x0010, 0, 1, "Ada"},
    };
    for (const Case& c : cases) {
        privileges.mLevel = c.rowLevel;
        mTestUser->mGlobal = false;
        mTestUser->mPrivileges = &privileges;
        DBRecordCursor cursor = Cursor(c.record);
        cursor.SetAccessFlags(c.flags);
        EXPECT_EQ(c.expected, Read(cursor, FieldKey(c.field))) << c.what;
    }
}

// An account without access to some fields reads a record field after field without
// moving: each field of each kind is refused (its value left empty, of the field's type) or
// read by its own access, whatever the fields read before it on the record were allowed.
TEST_F(RecordReading, ARestrictedAccountReadsEachFieldByItsOwnAccess) {
    FieldTest::Definition number, date, calculation;
    number.mData = kDBNumber;
    date.mData = kDBDate;
    calculation.mType = DBField::kCalculation;
    calculation.mOptions = DBField::kUnstored;
    const HBSerialKey<5> name = StoreField(1, {}), amount = StoreField(2, number), day = StoreField(3, date),
                         computed = StoreField(4, calculation);
    Write(mStorage.get(), 1, name, "Ada");
    Write(mStorage.get(), 1, amount, "12.5");
    Write(mStorage.get(), 1, day, "3/4/2001");
    class ByField : public DBPrivileges {
    public:
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
            return mLevels[field.GetSerialKeyValue() % 4];
        }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
        int mLevels[4] = {3, 3, 3, 3};
    } privileges;
    struct Field {
        HBSerialKey<5> key;
        DBDataType type;
        std::string value;  // read with access
    };
    const Field fields[] = {{name, kDBText, "Ada"}, {amount, kDBNumber, "12.5"}, {day, kDBDate, "3/4/2001"},
                            {computed, kDBText, ""}};
    mTestUser->mGlobal = false;
    mTestUser->mPrivileges = &privileges;
    // Every pattern of refused fields over the four, each on a fresh cursor read in order.
    for (int refused = 0; refused < 16; ++refused) {
        for (int f = 0; f < 4; ++f) privileges.mLevels[(f + 1) % 4] = (refused >> f) & 1 ? 1 : 2;
        mCatalog->ClearCachedData();
        const DBRecordCursor cursor = Cursor(1);
        for (int f = 0; f < 4; ++f) {
            const Field& field = fields[f];
            DBField member(*mCatalog, field.key);
            DBData value;
            ASSERT_EQ(0, value.SetAsText(std::string("left over"), mUser->GetLocale(), kDBText));
            const DBError error = cursor.GetData(value, DBFieldSpec(Table(), field.key, 1), member, 0, 0);
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            const std::string text(units.begin(), units.end());
            if ((refused >> f) & 1) {
                EXPECT_EQ(DBError(202), error) << "pattern " << refused << " field " << f;
                EXPECT_TRUE(value.IsEmpty()) << "pattern " << refused << " field " << f;
                EXPECT_EQ(field.type, value.GetDataType()) << "pattern " << refused << " field " << f;
            } else {
                EXPECT_EQ(DBError(0), error) << "pattern " << refused << " field " << f;
                EXPECT_EQ(field.value, text) << "pattern " << refused << " field " << f;
            }
        }
    }
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
}

// A cursor standing on one record asks for the file user's access at every read: a change
// to or from full access, or of the field's access, shows at the next read of the record.
// Record access is kept for the record (a move drops it), so its rows move away and back.
TEST_F(RecordReading, AccessChangedBetweenReadsOfARecordShowsAtOnce) {
    const HBSerialKey<5> name = StoreField(1, {});
    Write(mStorage.get(), 1, name, "Ada");
    class Access : public DBPrivileges {
    public:
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return mField; }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return mRow; }
        int mField = 3, mRow = 1;
    } privileges;
    struct Step {
        const char* what;
        bool full;
        int field, row;
        bool move;  // away from the record and back first
        std::string expected;
    };
    const Step steps[] = {
        {"full access", true, 1, 0, false, "Ada"},
        {"no field access", false, 1, 1, false, "error 202"},
        {"full access again", true, 1, 1, false, "Ada"},
        {"view only", false, 2, 1, false, "Ada"},
        {"no field access after a read", false, 1, 1, false, "error 202"},
        {"no record access", false, 3, 0, true, "error 200"},
        {"full access after a refused record", true, 3, 0, false, "Ada"},
        {"modifiable, record readable", false, 3, 1, true, "Ada"},
        {"full access once more", true, 1, 0, false, "Ada"},
    };
    mTestUser->mPrivileges = &privileges;
    DBRecordCursor cursor = Cursor(1);
    for (const Step& step : steps) {
        mTestUser->mGlobal = step.full;
        privileges.mField = step.field;
        privileges.mRow = step.row;
        // What the privilege set answered before is not kept by the catalog or the proxy.
        mCatalog->ClearCachedData();
        mUser->GetTableProxy(Table())->ClearCachedAccess();
        if (step.move) {
            cursor.Set(CursorTest::Rid(2));
            cursor.Set(CursorTest::Rid(1));
        }
        EXPECT_EQ(step.expected, Read(cursor, name)) << step.what;
    }
}

// A walk over random records reads each field as a cursor set on the record alone reads
// it, while between the steps the table's proxy is replaced (and gone), the access changes
// to and from full access, by field and by record, and another writer commits values into
// the records, the one the walk stands on included: what the walk keeps from one record to
// the next never answers for what changed since.
TEST_F(RecordReading, AWalkReadsAsACursorOnEachRecordAloneWhileProxyAccessAndRecordsChange) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kFields = 3;
    constexpr uint64_t kRecords = 120;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back(StoreField(uint64_t(f + 1), {}));
    auto text = [&] { return "v" + std::to_string(random() % 100000); };
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= kRecords; ++id) {
        ids.push_back(id);
        if (random() % 10 == 0) continue;  // no record
        for (int f = 0; f < kFields; ++f)
            if (random() % 6 != 0) Write(mStorage.get(), id, fields[size_t(f)], text().c_str());
    }
    class Access : public DBPrivileges {
    public:
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
            return field.GetSerialKeyValue() == 2 ? mField : 3;
        }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return mRow; }
        int mField = 3, mRow = 1;
    } privileges;
    CursorTest::CountingTableProxy other(*mUser);
    other.mTable = Table();
    for (uint64_t id : ids) {
        mProxy->mRecords.Add(CursorTest::Rid(id));
        other.mRecords.Add(CursorTest::Rid(id));
    }
    const DBTableProxy* proxies[] = {mProxy.get(), &other, nullptr};
    mTestUser->mPrivileges = &privileges;
    DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), std::vector<uint64_t>(ids)));
    for (int walk = 0; walk < 3; ++walk) {
        DBRecordCursor walker;
        walker.SetRowSet(set);
        walker.BeginIteration();
        size_t walked = 0, compared = 0;
        while (walker.GetNext()) {
            const uint64_t id = walker.GetRowKey().GetSerialKeyValue();
            if (random() % 6 == 0) mTestUser->mProxy = const_cast<DBTableProxy*>(proxies[random() % 3]);
            if (random() % 5 == 0) {
                mTestUser->mGlobal = random() % 2 == 0;
                privileges.mField = int(1 + random() % 3);
                privileges.mRow = int(random() % 2);
                mCatalog->ClearCachedData();
                mProxy->ClearCachedAccess();
                other.ClearCachedAccess();
            }
            if (random() % 4 == 0) {
                // Mostly the record the walk stands on, else one ahead or behind.
                const uint64_t at = random() % 2 == 0 ? id : 1 + random() % kRecords;
                Write(mStorage.get(), at, fields[random() % kFields], text().c_str());
            }
            const DBRecordCursor alone = [&] {
                DBRecordCursor cursor;
                cursor.SetRowSet(set);
                cursor.Set(CursorTest::Rid(id));
                return cursor;
            }();
            for (int f = 0; f < kFields; ++f) {
                SCOPED_TRACE("walk " + std::to_string(walk) + " record " + std::to_string(id) + " field " +
                             std::to_string(f));
                const std::string read = Read(walker, fields[size_t(f)]);
                EXPECT_EQ(read, Read(alone, fields[size_t(f)]));
                compared += read.rfind("error", 0) != 0;
            }
            ++walked;
        }
        walker.EndIteration();
        EXPECT_EQ(ids.size(), walked);
        EXPECT_GT(compared, 0u) << "some values were read";
    }
    mTestUser->mProxy = mProxy.get();
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
}

// An edit works on the temporary file's copy: a record missing there is downloaded from the
// file under a download lock; a refused lock is the read's error and copies nothing.
TEST_F(RecordReading, WritingPositionsWorkOnADownloadedCopy) {
    const HBSerialKey<5> name = StoreField(1, {});
    Write(mStorage.get(), 1, name, "file");
    HBFile* temp = mUser->GetTempFile();
    {
        mLocks.mConflicts = 1;
        const DBRecordCursor cursor = Cursor(1);
        EXPECT_EQ(DBError(8003), cursor.SetupRowPos(false, false));
        EXPECT_EQ(0, mLocks.mHeld);
    }
    const DBRecordCursor cursor = Cursor(1);
    ASSERT_EQ(0, cursor.SetupRowPos(false, false));
    EXPECT_EQ(temp, cursor.GetRowPos()->GetFilePtr());
    EXPECT_EQ(0, mLocks.mHeld) << "the download lock is given back";
    mProxy->mChanges = 1;  // reads now look at the copy
    EXPECT_EQ("file", Read(cursor, name));
    EXPECT_EQ(DBError(101), Cursor(3).SetupRowPos(false, false)) << "nothing to download";
}

// A copy older than the modification count the host reports is read again; a current one
// stays.
TEST_F(RecordReading, UpdateRowPosRefreshesOnlyAStaleCopy) {
    const HBSerialKey<5> name = StoreField(1, {});
    Write(mStorage.get(), 1, name, "new");
    Write(mUser->GetTempFile(), 1, name, "old");
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, CursorTest::Rid(1));
        HBPosition record(root, path);
        ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(4)));
    }
    mProxy->mChanges = 1;
    const DBRecordCursor cursor = Cursor(1);
    struct Case {
        uint64_t reported;
        const char* expected;
    };
    const Case cases[] = {{3, "old"}, {4, "old"}, {5, "new"}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, cursor.UpdateRowPos(HBSerialKey<9>(c.reported))) << c.reported;
        EXPECT_EQ(c.expected, Read(cursor, name)) << c.reported;
    }
}

}  // namespace
}  // namespace Quarn
