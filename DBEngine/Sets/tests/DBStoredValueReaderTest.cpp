// Reading stored values as their entries' bytes for sort keys: over seeded random records
// of every keyed type (plain, styled, long, empty, several-valued and non-ASCII values in
// two repetitions), with a typed value on screen and a field without access, the reader
// gives what the cursor's GetData gives, and the bulk build's keys are the keys the cursor
// path makes, ascending and descending, in the field's language and in another.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBSortTree.h"
#include "DBEngine/Sets/DBStoredValueReader.h"
#include "DBEngine/Sets/tests/SortTestSupport.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"

namespace Quarn::SortTest {
namespace {

std::string Utf8(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

unistring Units(const DBData& data) {
    unistring units;
    const TextBuffer& text = data.GetAsText().GetTextBuffer();
    text.Get(units, 0, text.GetLength());
    return units;
}

class StoredValues : public SortFile {
protected:
    static constexpr int kRepetitions = 2;
    static constexpr uint64_t kRecords = 240;

    void SetUp() override {
        SortFile::SetUp();
        const DBDataType types[] = {kDBText, kDBNumber, kDBDate, kDBTime, kDBTimeStamp};
        for (size_t f = 0; f < std::size(types); ++f) {
            FieldTest::Definition definition{DBField::kNormal, types[f]};
            definition.mRepetitions = kRepetitions;
            mKeyed.push_back({StoreField(10 + f, definition), types[f]});
        }
    }

    // A random value of the type as typed: mostly plain, with every kind of odd value.
    std::u16string RandomValue(DBDataType type, std::mt19937& rng) {
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        if (type == kDBText) {
            static const std::u16string kPieces[] = {
                u"Ada", u"grace", u"Alan", u"z", u"K\u00E4the", u"\u00C9mile", u"stra\u00DFe", u"\u00E6on",
                u"42", u"007", u"\u4E2D\u6587", u"\U0001F600", u"caf\u00E9", u"o\u0308", u"-", u"'", u".",
                u" ", u"  ", u"\r", u"\u00A0", u"x-y", u"IJ", u"\u0130", u"\u00FF", u"~"};
            std::u16string text;
            const size_t words = pick(6);
            for (size_t w = 0; w < words; ++w) text += kPieces[pick(std::size(kPieces))];
            if (pick(12) == 0) text = std::u16string(250 + pick(40), u'a' + char16_t(pick(3))) + text;  // long
            // Long texts alike for their first 12 to 71 letters, whose keys differ only after.
            else if (pick(6) == 0) text = std::u16string(12 + pick(60), u'a' + char16_t(pick(2))) + u" " + text;
            return text;
        }
        if (type == kDBNumber) {
            static const std::u16string kNumbers[] = {u"1",      u"-3",       u"1.50",   u"01",    u"0",
                                                      u"-0.001", u"12345678901234567890", u"abc", u"3\r4",
                                                      u"1,234",  u" 12",      u"12 34",  u"1e5",   u".5",
                                                      u"5.",     u"--1",      u"\u0661\u0662", u"$7", u"-",
                                                      u"99.99",  u"-99.99"};
            if (pick(3) == 0) {
                std::string digits = std::to_string(std::uniform_int_distribution<long>(-100000, 100000)(rng));
                if (pick(2) == 0) digits += "." + std::to_string(pick(1000));
                return std::u16string(digits.begin(), digits.end());
            }
            return kNumbers[pick(std::size(kNumbers))];
        }
        static const std::u16string kDates[] = {
            u"3/15/2024",          u"1/2/2020",   u"12/31/1999", u"not a date", u"12:30:45", u"3/15/2024\r1/2/2020",
            u"3/15/2024 12:30:45", u"1:00:00 PM", u"0:00",       u"23:59:59",   u"2/30/2021", u"x"};
        return kDates[pick(std::size(kDates))];
    }

    // Every keyed field's repetitions of a record, some empty, some text styled.
    void WriteRecord(uint64_t id, std::mt19937& rng) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        HBPosition record(root, path);
        for (const Keyed& field : mKeyed) {
            for (int r = 1; r <= kRepetitions; ++r) {
                if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) continue;  // empty
                const std::u16string text = RandomValue(field.type, rng);
                if (text.empty()) continue;
                HBKey<HBAbstractKey::kMaxLength> key;
                DBFieldSpec(Table(), field.key, short(r)).GetFieldRepetitionKey(key);
                DBData value;
                if (field.type == kDBText && std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
                    // Styled: stored as a node, its runs beside its characters.
                    Text styled;
                    ASSERT_EQ(0, int(styled.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size())));
                    CharacterStyle bold;
                    bold.mFace = CharacterStyle::kFaceBold;
                    bold.mMask.mBits = CharacterStyle::kMaskBold;
                    styled.SetStyle(bold, 0, 0, text.size() < 2 ? text.size() : 2);
                    ASSERT_EQ(0, int(value.SetAsText(styled, mUser.get(), kDBText)));
                } else {
                    ASSERT_EQ(0, int(value.SetAsText(Utf8(text), mUser->GetLocale(), field.type)));
                }
                ASSERT_EQ(0, int(value.Save(*mUser, record, key, field.type, Table())));
            }
        }
        mProxy->mMaster->Add(Rid(id));
    }

    void WriteRecords(unsigned seed) {
        std::mt19937 rng(seed);
        for (uint64_t id = 1; id <= kRecords; ++id) WriteRecord(id * 3, rng);
        ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    }

    // Values typed on screen while mTyping walks: every seventh record's, an error for
    // every other one of them.
    void TypeSomeValues() {
        mTestUser->mOnDataRequest = [this](const DBField& field, short repetition, DBData& data) -> DBError {
            const uint64_t id = mTyping ? mTyping->GetRowKey().GetSerialKeyValue() : 1;
            if (id % 7 != 0) return DBFileUser::kNotHandled;
            if (id % 2 == 0) return DBError(3);
            const std::string typed = "typed " + std::to_string(repetition) + " " + std::to_string(id % 50);
            return data.SetAsText(typed, mUser->GetLocale(), field.GetDataType());
        };
    }

    struct Keyed {
        HBSerialKey<5> key;
        DBDataType type;
    };
    std::vector<Keyed> mKeyed;
    const DBCursor* mTyping = nullptr;
};

// The reader answers every record as GetData does: the bytes it hands over decode to the
// value GetData loads, a value it loads is that value, and an error is that error.
TEST_F(StoredValues, TheReaderReadsWhatTheCursorReads) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteRecords(seed);
    TypeSomeValues();
    FieldTest::CountingPrivileges privileges;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "full access" : "typed values, a field without access");
        if (pass == 1) {
            mTestUser->mGlobal = false;
            mTestUser->mPrivileges = &privileges;
        }
        int bytes = 0, loaded = 0, cursor = 0;
        for (size_t f = 0; f < mKeyed.size(); ++f) {
            const DBField field(*mUser, Table(), mKeyed[f].key);
            // The privileges hide the time field in the second pass.
            privileges.mAccess = mKeyed[f].type == kDBTime ? 1 : 3;
            for (int r = 1; r <= kRepetitions; ++r) {
                const DBFieldSpec spec(Table(), mKeyed[f].key, short(r));
                std::unique_ptr<DBCursor> walk = mSet->MakeCursor();
                mTyping = pass == 1 ? walk.get() : nullptr;
                HBEntryCache cache;
                DBStoredValueReader reader(*walk, spec, field, cache);
                ASSERT_TRUE(reader.IsDirect());
                DBData read;
                while (walk->GetNext()) {
                    SCOPED_TRACE("record " + std::to_string(walk->GetRowKey().GetSerialKeyValue()) + " field " +
                                 std::to_string(f) + " repetition " + std::to_string(r));
                    DBError error;
                    const unsigned char* stored = nullptr;
                    uint32_t size = 0;
                    const DBFileUser* user = nullptr;
                    const DBStoredValueReader::Result result = reader.Read(read, error, stored, size, user);
                    DBData expected;
                    const DBError expectedError = walk->GetData(expected, spec, field, 0, 0);
                    if (result == DBStoredValueReader::kUseCursor) {
                        ++cursor;
                        continue;
                    }
                    if (result == DBStoredValueReader::kBytes) {
                        ++bytes;
                        ASSERT_EQ(user, mUser.get());
                        error = LoadStoredBytes(read, *user, stored, size, mKeyed[f].type);
                    } else {
                        ++loaded;
                    }
                    EXPECT_EQ(int(error), int(expectedError));
                    EXPECT_TRUE(Units(read) == Units(expected));
                    EXPECT_EQ(read.GetLocale().GetType(), expected.GetLocale().GetType());
                }
            }
        }
        // Each way was taken: most values as bytes, big, styled and empty ones loaded, and
        // in the second pass the unreadable field through the cursor.
        EXPECT_GT(bytes, int(kRecords));
        EXPECT_GT(loaded, 20);
        if (pass == 1) {
            EXPECT_GE(cursor, int(kRecords) * kRepetitions);
        }
    }
    mTestUser->mOnDataRequest = nullptr;
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
}

// A run's reads answer every record as a read of its own does: with the checks that look
// at no record made once for the run, typed values, an error typed and a field without
// access still give what they give record by record.
TEST_F(StoredValues, ARunsReadsAnswerAsEachReadAlone) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteRecords(seed);
    TypeSomeValues();
    FieldTest::CountingPrivileges privileges;
    const unsigned char given[] = {'a' ^ 0x5A, 'b' ^ 0x5A};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "full access" : "typed values, a field without access");
        if (pass == 1) {
            mTestUser->mGlobal = false;
            mTestUser->mPrivileges = &privileges;
        }
        int counts[3] = {};
        for (size_t f = 0; f < mKeyed.size(); ++f) {
            const DBField field(*mUser, Table(), mKeyed[f].key);
            privileges.mAccess = mKeyed[f].type == kDBTime ? 1 : 3;
            const DBFieldSpec spec(Table(), mKeyed[f].key, 1);
            std::unique_ptr<DBCursor> walk = mSet->MakeCursor();
            mTyping = pass == 1 ? walk.get() : nullptr;
            HBEntryCache runCache, aloneCache;
            DBStoredValueReader run(*walk, spec, field, runCache), alone(*walk, spec, field, aloneCache);
            while (walk->GetNext()) {
                SCOPED_TRACE("record " + std::to_string(walk->GetRowKey().GetSerialKeyValue()) + " field " +
                             std::to_string(f));
                struct Answer {
                    DBStoredValueReader::Result result;
                    DBError error;
                    const unsigned char* bytes = nullptr;
                    uint32_t size = 0;
                    const DBFileUser* user = nullptr;
                    DBData data;
                } a, b;
                a.result = run.ReadGivenInRun(a.data, a.error, a.bytes, a.size, a.user, given, sizeof given);
                b.result = alone.ReadGiven(b.data, b.error, b.bytes, b.size, b.user, given, sizeof given);
                ASSERT_EQ(int(a.result), int(b.result));
                ++counts[a.result];
                EXPECT_EQ(int(a.error), int(b.error));
                EXPECT_EQ(a.bytes, b.bytes);
                EXPECT_EQ(a.size, b.size);
                EXPECT_EQ(a.user, b.user);
                EXPECT_TRUE(Units(a.data) == Units(b.data));
            }
        }
        // Bytes in both passes; in the second, typed values loaded and the hidden field
        // left to the cursor.
        EXPECT_GT(counts[DBStoredValueReader::kBytes], int(kRecords));
        if (pass == 1) {
            EXPECT_GT(counts[DBStoredValueReader::kLoaded], 10);
            EXPECT_GE(counts[DBStoredValueReader::kUseCursor], int(kRecords));
        }
    }
    mTestUser->mOnDataRequest = nullptr;
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
}

// The bulk build's keys, which read stored bytes, equal the cursor path's keys for every
// entry: each field and repetition, both directions, text in the field's language and in
// German, with and without the access switches of a tree in the database file.
TEST_F(StoredValues, BulkKeysEqualTheCursorPathsKeys) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteRecords(seed);
    TypeSomeValues();
    DBSortSpec spec;
    for (const Keyed& field : mKeyed)
        for (int r = 1; r <= kRepetitions; ++r)
            for (int d = 0; d < 2; ++d) {
                DBSortSpec::Entry entry;
                entry.mFieldSpec = DBFieldSpec(Table(), field.key, short(r));
                entry.mSortOrder = d ? DBSortSpec::kDescending : DBSortSpec::kAscending;
                spec.mVector.push_back(entry);
                if (field.type == kDBText && d == 0) {
                    entry.mLocaleType = Locale::kGerman;
                    spec.mVector.push_back(entry);
                }
            }
    ASSERT_EQ(0, int(mSet->Sort(spec, true)));
    DBSortTree* tree = mSet->GetSortTree();
    ASSERT_NE(tree, nullptr);
    for (const short flags : {short(0), short(0xF0)}) {
        SCOPED_TRACE("access flags " + std::to_string(flags));
        std::unique_ptr<DBCursor> walk = mSet->MakeCursor();
        walk->SetTraversalMode(true);
        walk->SetAccessFlags(short(walk->GetAccessFlags() | flags));
        mTyping = walk.get();
        DBSortTree::BulkKeys keys(*tree, *walk);
        long compared = 0;
        while (walk->GetNext()) {
            for (size_t i = 0; i < spec.mVector.size(); ++i) {
                HBKey<255> bulk{std::in_place, 0}, cursor{std::in_place, 0};
                keys.Key(i, bulk);
                tree->CursorDataToKey(*walk, spec.mVector[i], cursor);
                ASSERT_EQ(KeyBytes(bulk), KeyBytes(cursor))
                    << "record " << walk->GetRowKey().GetSerialKeyValue() << " entry " << i;
                ++compared;
            }
        }
        EXPECT_EQ(compared, long(kRecords * spec.mVector.size()));
    }
    mTyping = nullptr;
    mTestUser->mOnDataRequest = nullptr;
}

// A sort over records of every keyed type, ordered in one pass in memory, stores the tree,
// bin numbers and lists that placing the records one by one in record-id order stores,
// and walks as that tree walks: long texts whose keys agree far past their first bytes,
// keys cut at their room, styled, empty, several-valued and unreadable values, one level
// to three, both directions.
TEST_F(StoredValues, ABulkSortStoresWhatPlacingEachRecordStoresForEveryKeyType) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteRecords(seed);
    auto entry = [&](size_t field, short repetition, bool descending) {
        DBSortSpec::Entry made;
        made.mFieldSpec = DBFieldSpec(Table(), mKeyed[field].key, repetition);
        made.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        return made;
    };
    // Fields in mKeyed's order: text, number, date, time, timestamp.
    const std::vector<std::vector<DBSortSpec::Entry>> specs = {
        {entry(0, 1, false)},
        {entry(0, 2, true)},
        {entry(1, 1, false)},
        {entry(2, 1, true)},
        {entry(3, 2, false)},
        {entry(4, 1, false)},
        {entry(0, 1, false), entry(1, 2, true)},
        {entry(2, 2, false), entry(0, 1, true), entry(4, 2, false)},
        {entry(3, 1, true), entry(1, 1, false), entry(0, 2, false)},
    };
    for (size_t s = 0; s < specs.size(); ++s) {
        SCOPED_TRACE("order " + std::to_string(s));
        DBSortSpec spec;
        spec.mVector = specs[s];
        ASSERT_EQ(0, int(mSet->Sort(spec, true)));
        const std::vector<uint64_t> walked = Walk();
        ASSERT_EQ(walked.size(), size_t(kRecords));
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= kRecords; ++id) ids.push_back(id * 3);
        ExpectStoresWhatPlacingStores(ids);
        EXPECT_EQ(Walk(), walked);
    }
}

// A sort whose keys are read in one walk along the records stores the tree, bins and lists
// that reading each record through the cursor stores: every keyed type, both directions,
// one level to three, values long, styled, empty, unreadable and in later repetitions,
// records deleted while listed, a set with gaps, and a record changed in an open
// transaction (which the sort sees, the walk then left alone).
TEST_F(StoredValues, ASortReadThroughTheWalkStoresWhatReadingEachRecordStores) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteRecords(seed);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (uint64_t id = 3; id <= kRecords * 3; id += 3) {
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        if (id % 33 == 0) root.Delete(path);                   // listed, no record
        else if (id % 21 == 0) mProxy->mMaster->Remove(Rid(id));  // a gap in the set
    }
    auto entry = [&](size_t field, short repetition, bool descending) {
        DBSortSpec::Entry made;
        made.mFieldSpec = DBFieldSpec(Table(), mKeyed[field].key, repetition);
        made.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        return made;
    };
    // Fields in mKeyed's order: text, number, date, time, timestamp.
    const std::vector<std::vector<DBSortSpec::Entry>> specs = {
        {entry(0, 1, false)},
        {entry(0, 2, true)},
        {entry(1, 1, false)},
        {entry(1, 1, true)},
        {entry(2, 1, true)},
        {entry(4, 2, false)},
        {entry(0, 1, false), entry(1, 1, false)},
        {entry(0, 1, true), entry(1, 2, true)},
        {entry(3, 1, true), entry(1, 1, false), entry(0, 2, false)},
    };
    struct Through {
        Through() { DBSortTree::sKeysThroughCursor = true; }
        ~Through() { DBSortTree::sKeysThroughCursor = false; }
    };
    auto sorted = [&](const DBSortSpec& spec, bool through, std::vector<std::string>& dump) {
        std::optional<Through> cursorOnly;
        if (through) cursorOnly.emplace();
        ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
        ASSERT_EQ(0, int(mSet->Sort(spec, true)));
        HBPosition tree;
        ASSERT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
        dump.clear();
        Dump(tree, 0, dump);
        for (uint64_t id : Walk()) dump.push_back(std::to_string(id));
    };
    for (size_t s = 0; s < specs.size(); ++s) {
        SCOPED_TRACE("order " + std::to_string(s));
        DBSortSpec spec;
        spec.mVector = specs[s];
        std::vector<std::string> read, walked;
        sorted(spec, true, read);
        const size_t before = DBSortTree::sWalkedKeys.load();
        sorted(spec, false, walked);
        EXPECT_GT(DBSortTree::sWalkedKeys.load() - before, size_t(kRecords) / 4) << "the walk gave few keys";
        EXPECT_EQ(walked, read);
    }

    // A record changed in an open transaction: its copy is what both ways sort by.
    DBSortSpec spec;
    spec.mVector = {entry(1, 1, false), entry(0, 1, false)};
    std::vector<std::string> unchanged;
    sorted(spec, true, unchanged);
    DBTransaction transaction;
    mSession.AddTransaction(transaction);
    {
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        cursor->Set(Rid(6));
        const DBField field(*mUser, Table(), mKeyed[1].key);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText("-98765", mUser->GetLocale(), kDBNumber)));
        ASSERT_EQ(0, int(cursor->PutData(transaction, value, DBFieldSpec(Table(), mKeyed[1].key, 1), field, nullptr,
                                         true)));
    }
    std::vector<std::string> read, walked;
    sorted(spec, true, read);
    const size_t before = DBSortTree::sWalkedKeys.load();
    sorted(spec, false, walked);
    EXPECT_EQ(DBSortTree::sWalkedKeys.load(), before) << "the walk read past the transaction's copies";
    EXPECT_EQ(walked, read);
    EXPECT_NE(read, unchanged) << "the change was not seen";
    mSession.RemoveTransaction(transaction);
}

}  // namespace
}  // namespace Quarn::SortTest
