/*
 * Checks sort specifications: their stored bytes, digest, ordering, lookups by field and table,
 * toggling and validation. Small builders make entries and specifications, Written and ReadFrom
 * pass them through the stored form, and Hex and FromHex let expected bytes be typed and failures
 * read. The sample entries exist twice, as a hex string and as a function returning an Entry, and
 * the two must stay in step because the stored-form and digest tests compare one with the other.
 * The tests on DBSortSpecFile need a database file, since Validate looks up fields and value lists
 * there.
 */
#include "DBEngine/Sets/DBSortSpec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using Entry = DBSortSpec::Entry;

std::string Hex(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Four chars hold the longest piece, a space, two digits and the terminator. The cast to
        // unsigned char keeps a byte such as 0x99 from being sign-extended and printed as
        // FFFFFF99.
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        out += pair;
    }
    return out;
}

// "02 01 05 ..." as bytes.
std::string FromHex(const std::string& hex) {
    std::string out;
    unsigned value = 0;
    int digits = 0;
    for (char c : hex) {
        if (c == ' ') continue;
        // Digits sort before letters in ASCII, and the 0x20 bit folds upper case to lower. For
        // "A5" the value goes from 10 to 10 * 16 + 5 = 165, and the second digit emits the byte. A
        // lone last digit is dropped without an error.
        value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out += char(value);
            value = 0;
            digits = 0;
        }
    }
    return out;
}

HBSerialKey<5> Serial(uint64_t value) { return HBSerialKey<5>(value); }
// A null key is stored as the single byte 00, while the keys of a default DBFieldSpec are stored
// as 02 01 00. The two ways of naming no field therefore give different bytes, as kNullEntry and
// kPlainEntry show.
HBSerialKey<5> Null() {
    HBSerialKey<5> key;
    key = KNull;
    return key;
}
HBSerialKey<5> Unknown() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}
DBFieldSpec Field(uint64_t table, uint64_t field, short repetition = 1) {
    return DBFieldSpec(Serial(table), Serial(field), repetition);
}
// An entry on a field with no summary field and no value list.
Entry On(const DBFieldSpec& field, DBSortSpec::SortOrder order = DBSortSpec::kAscending) {
    return Entry(order, field, Null(), DBFieldSpec(), Locale::Type(0));
}
DBSortSpec Spec(std::vector<Entry> entries, uint16_t flags = 0) {
    DBSortSpec spec;
    spec.mVector = std::move(entries);
    spec.mFlags = flags;
    return spec;
}

std::string Written(const DBSortSpec& spec) {
    StringSwapStream stream;
    spec.Write(stream);
    return stream.str();
}
bool ReadFrom(DBSortSpec& spec, const std::string& bytes) {
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    return spec.Read(stream);
}
std::string Digest(const DBSortSpec& spec) {
    CRCContext context;
    spec.UpdateCRC(context);
    CRC crc;
    EXPECT_TRUE(context.Finalize(crc));
    return CRC::ConvertDataToBase16(crc.mBytes, sizeof crc.mBytes);
}

// The two entries of the stored-form and digest examples, typed byte by byte: field spec
// (table, field, repetition), summary field spec, value-list id, order, language.
const char* const kFullEntry = "02 01 05 02 01 07 00 02  02 01 05 02 01 09 00 01  02 01 03  01  00 00 00 15";
// 22 bytes: 8 for the field, 8 for the default summary field, 1 for the null value-list id, 1 for
// the order and 4 for the language. The size test for the largest count relies on this length.
const char* const kPlainEntry = "02 01 05 02 01 08 00 01  02 01 00 02 01 00 00 01  00  00  00 00 00 00";
const char* const kNullEntry = "00 00 00 01  00 00 00 01  00  00  00 00 00 00";

Entry FullEntry() {
    // The constructor takes the value-list id before the summary field, but the stored form has
    // the summary field first. Keep that in mind when matching this call with kFullEntry.
    return Entry(DBSortSpec::kDescending, Field(5, 7, 2), Serial(3), Field(5, 9), Locale::kEnglish);
}
Entry PlainEntry() { return On(Field(5, 8)); }
Entry NullEntry() {
    const DBFieldSpec none(Null(), Null(), 1);
    return Entry(DBSortSpec::kAscending, none, Null(), none, Locale::Type(0));
}

TEST(DBSortSpec, StoredFormIsByteExactAndReadsBack) {
    // Negative values in each signed part: repetition -3 is stored as FF FD, order -1 as FF and
    // language -2 as FF FF FF FE, high byte first.
    Entry odd(DBSortSpec::SortOrder(-1), Field(6, 1, -3), Null(), DBFieldSpec(), Locale::Type(-2));
    struct Case {
        const char* name;
        DBSortSpec spec;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", DBSortSpec(), "00 00 00 00"},
        {"other option bits kept", Spec({}, 0xA5C3), "A5 C3 00 00"},
        {"all ids empty", Spec({NullEntry()}), std::string("00 00 00 01 ") + kNullEntry},
        {"no summary field, no value list", Spec({PlainEntry()}), std::string("00 00 00 01 ") + kPlainEntry},
        {"two entries, not maintained", Spec({FullEntry(), PlainEntry()}, DBSortSpec::kNotMaintained),
         std::string("00 01 00 02 ") + kFullEntry + " " + kPlainEntry},
        {"signed order and language as they stand", Spec({odd}),
         "00 00 00 01  02 01 06 02 01 01 FF FD  02 01 00 02 01 00 00 01  00  FF  FF FF FF FE"},
    };
    for (const Case& c : cases) {
        const std::string expected = FromHex(c.bytes);
        EXPECT_EQ(Hex(expected), Hex(Written(c.spec))) << c.name;
        // The target starts with another entry and other flags, so the comparison below fails if
        // Read adds to the old contents or leaves the option word alone.
        DBSortSpec back = Spec({FullEntry()}, 7);
        EXPECT_TRUE(ReadFrom(back, expected)) << c.name;
        EXPECT_EQ(c.spec, back) << c.name;
    }
    EXPECT_EQ(14u, FromHex(kNullEntry).size());
    EXPECT_TRUE(Spec({odd}).mVector[0].IsDescending());  // only bit 0 counts
}

TEST(DBSortSpec, DamagedStoredFormFailsAndKeepsOnlyWholeEntries) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t entries;  // read whole before the damage
    };
    // An entry counts once its last language byte is read. In the cut case the second entry has 13
    // of its 14 bytes, so one entry remains. A key with length byte 06 fails the read although its
    // six bytes are all there, and its entry is not kept.
    const Case cases[] = {
        {"nothing", "", 0},
        {"half an option word", "00", 0},
        {"no count", "00 01", 0},
        {"count promises more than the bytes hold", std::string("00 01 00 02 ") + kNullEntry, 1},
        {"largest count, no entries", "00 00 FF FF", 0},
        {"entry cut in its language", std::string("00 00 00 02 ") + kPlainEntry + " 00 00 00 01 00 00 00 01 00 00 00 00 00",
         1},
        {"value-list id of six bytes", "00 00 00 01  00 00 00 01  00 00 00 01  06 01 02 03 04 05 06  00  00 00 00 00",
         0},
        {"table id of six bytes", "00 00 00 01  06 01 02 03 04 05 06 00 00 01  00 00 00 01  00  00  00 00 00 00", 0},
    };
    for (const Case& c : cases) {
        // Three entries are held beforehand, so any that survive a failed read show up in the
        // size.
        DBSortSpec spec = Spec({FullEntry(), FullEntry(), FullEntry()});
        EXPECT_FALSE(ReadFrom(spec, FromHex(c.bytes))) << c.name;
        EXPECT_EQ(c.entries, spec.mVector.size()) << c.name;
    }

    // The count alone bounds the entries: bytes after them are not read.
    const std::string bytes = FromHex(std::string("00 00 00 01 ") + kPlainEntry + " 99 99");
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    DBSortSpec spec;
    ASSERT_TRUE(spec.Read(stream));
    EXPECT_EQ(Spec({PlainEntry()}), spec);
    EXPECT_EQ(0x99, stream.get());
}

TEST(DBSortSpec, MoreEntriesThanTheCountHoldsAreNotWritten) {
    DBSortSpec spec;
    // The count is stored in 16 bits, where 0x10000 would become 0. Write refuses before it puts
    // out a single byte and sets the stream's fail state. With one entry less the count is FF FF
    // and everything is written: 4 + 65535 * 22 = 1441774 bytes.
    spec.mVector.resize(0x10000, PlainEntry());
    StringSwapStream stream;
    spec.Write(stream);
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.str().empty());
    spec.mVector.pop_back();
    EXPECT_EQ(4u + 0xFFFFu * 22u, Written(spec).size());
}

// Golden digests: Python's hashlib.md5 over the bytes fed, which are the entries' stored
// bytes without the option word and count, e.g.
//   hashlib.md5(bytes.fromhex(kFullEntry + kPlainEntry)).hexdigest().upper()
TEST(DBSortSpec, DigestIsMd5OfTheEntriesWithoutTheOptionWord) {
    struct Case {
        const char* name;
        DBSortSpec spec;
        const char* md5;
    };
    // The option word changes no digest, so specifications that compare unequal by their flags
    // share one. The order of the entries does change it. With no entries the result is the MD5 of
    // empty input.
    const Case cases[] = {
        {"empty", DBSortSpec(), "D41D8CD98F00B204E9800998ECF8427E"},
        {"empty, not maintained", Spec({}, DBSortSpec::kNotMaintained), "D41D8CD98F00B204E9800998ECF8427E"},
        {"all ids empty", Spec({NullEntry()}), "A4F9CA34F6D4CCE8251A3B9322812D68"},
        {"two entries", Spec({FullEntry(), PlainEntry()}), "7E8EFFBF92B029CC0C488681225F010C"},
        {"two entries, option bits", Spec({FullEntry(), PlainEntry()}, 0xFFFF), "7E8EFFBF92B029CC0C488681225F010C"},
        {"two entries swapped", Spec({PlainEntry(), FullEntry()}), "3662C5405D560058D1FB4670801DDB90"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.md5, Digest(c.spec)) << c.name;
}

// A reference order over small domains, each listed in key order, against which the
// entries' and sort specifications' comparisons, the stored form and the digest are checked.
TEST(DBSortSpec, OrderEqualityStoredFormAndDigestAgreeWithAModel) {
    // Each sample is kept as indices into these lists, so comparing indices must give the same
    // answer as comparing values. That holds while each list stays in ascending order: -1 comes
    // before 1 among the signed repetitions, and 0x8000 comes last among the unsigned flags.
    const std::vector<HBSerialKey<5>> tables{Null(), Serial(5), Serial(6)};
    const std::vector<HBSerialKey<5>> fields{Serial(7), Serial(8)};
    const std::vector<short> repetitions{-1, 1, 2};
    const std::vector<DBFieldSpec> summaries{DBFieldSpec(), Field(5, 9), Field(6, 9)};
    const std::vector<HBSerialKey<5>> valueLists{Null(), Serial(3), Serial(200)};
    const std::vector<int8_t> orders{-1, 0, 1};
    const std::vector<int32_t> languages{-2, 0, 21};
    const std::vector<uint16_t> flags{0, 1, 0x8000};

    using Model = std::tuple<int, int, int, int, int, int, int>;
    struct Sample {
        DBSortSpec spec;
        std::vector<Model> entries;
        int flags;
    };
    const unsigned seed = 38;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed is fixed and the sequence of mt19937 is set by the C++ standard. Taking the
    // remainder, not a library distribution, gives the same samples with every standard library.
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return int(random() % n); };
    std::vector<Sample> samples;
    for (int i = 0; i < 400; ++i) {
        Sample s;
        s.flags = pick(flags.size());
        s.spec.mFlags = flags[size_t(s.flags)];
        const int count = pick(4);
        for (int e = 0; e < count; ++e) {
            // The tuple's order is the order of comparison: table, field, repetition, summary
            // field, value list, sort order, language. Braces evaluate the picks from left to
            // right, so the samples do not depend on the compiler. The constructor call below
            // takes the parts in another order, hence the index in each std::get.
            const Model m{pick(tables.size()),   pick(fields.size()), pick(repetitions.size()),
                          pick(summaries.size()), pick(valueLists.size()), pick(orders.size()),
                          pick(languages.size())};
            s.entries.push_back(m);
            s.spec.mVector.emplace_back(
                DBSortSpec::SortOrder(orders[size_t(std::get<5>(m))]),
                DBFieldSpec(tables[size_t(std::get<0>(m))], fields[size_t(std::get<1>(m))],
                            repetitions[size_t(std::get<2>(m))]),
                valueLists[size_t(std::get<4>(m))], summaries[size_t(std::get<3>(m))],
                Locale::Type(languages[size_t(std::get<6>(m))]));
        }
        samples.push_back(std::move(s));
    }

    std::set<DBSortSpec> distinct;
    std::set<std::pair<std::vector<Model>, int>> modelDistinct;
    for (const Sample& a : samples) {
        distinct.insert(a.spec);
        modelDistinct.insert({a.entries, a.flags});

        DBSortSpec back;
        ASSERT_TRUE(ReadFrom(back, Written(a.spec)));
        ASSERT_EQ(a.spec, back);
        for (const Sample& b : samples) {
            const bool sameEntries = a.entries == b.entries;
            // Entries decide first, and the flags break a tie. Vectors compare entry by entry, and
            // one that is the beginning of another is less, so a specification without entries
            // comes before any that has some.
            const bool less = sameEntries ? a.flags < b.flags : a.entries < b.entries;
            ASSERT_EQ(less, a.spec < b.spec);
            ASSERT_EQ(sameEntries && a.flags == b.flags, a.spec == b.spec);
            ASSERT_EQ(!(a.spec == b.spec), a.spec != b.spec);
            // Checked in one direction: equal entries must give equal digests, whatever the flags.
            // Nothing is claimed for different entries.
            if (sameEntries) {
                ASSERT_EQ(Digest(a.spec), Digest(b.spec));
            }
            if (!a.entries.empty() && !b.entries.empty()) {
                ASSERT_EQ(a.entries[0] < b.entries[0], a.spec.mVector[0] < b.spec.mVector[0]);
            }
        }
    }
    // Random samples repeat, and a set keeps one of each by operator< alone, so equal sizes show
    // that the order tells apart exactly what the model does.
    EXPECT_EQ(modelDistinct.size(), distinct.size());
}

TEST(DBSortSpec, LevelsCountFromTheLastEntry) {
    const DBSortSpec spec = Spec({On(Field(5, 1)), On(Field(5, 2)), On(Field(5, 3)), On(Field(5, 1))});
    // The level is the number of entries minus the index: with four entries, index 0 gives 4 and
    // index 2 gives 2. The last entry is level 1, which leaves 0 free to mean not found.
    EXPECT_EQ(4, spec.FindEntryLevel(Field(5, 1)));  // the first of two
    EXPECT_EQ(3, spec.FindEntryLevel(Field(5, 2)));
    EXPECT_EQ(2, spec.FindEntryLevel(Field(5, 3)));
    EXPECT_EQ(0, spec.FindEntryLevel(Field(5, 4)));
    EXPECT_EQ(0, spec.FindEntryLevel(Field(5, 1, 2)));  // another repetition
    EXPECT_EQ(0, spec.FindEntryLevel(Field(6, 1)));

    const DBSortSpec three = Spec({On(Field(5, 1)), On(Field(5, 2)), On(Field(5, 3))});
    EXPECT_EQ(3, three.FindEntryLevel(Field(5, 1)));
    EXPECT_EQ(1, three.FindEntryLevel(Field(5, 3)));
    // The summary field is no sort field.
    const DBSortSpec withSummary = Spec({Entry(DBSortSpec::kAscending, Field(5, 1), Null(), Field(5, 9), {})});
    EXPECT_EQ(0, withSummary.FindEntryLevel(Field(5, 9)));
}

// A file user whose occurrences lead to the table proxies a test sets.
class ProxyUser : public DBFileUser {
public:
    ProxyUser() : DBFileUser(Locale(Locale::kEnglish)) {}
    // An occurrence missing from the map gives a null proxy, which the level test uses for a table
    // that cannot be reached. The map does not own its proxies.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        const auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    std::map<uint64_t, DBTableProxy*> mProxies;
};

TEST(DBSortSpec, LevelsAcrossOccurrencesCompareTablesAndFieldsNotRepetitions) {
    // Each user numbers its occurrences in its own way: people is 11 and 12 for one and 21 for the
    // other. A match must therefore go through the proxies to the base table, as the occurrence
    // keys never agree.
    ProxyUser entries, asking;
    FieldTest::FixedTableProxy people(entries), places(entries);
    people.mTable = Serial(129);
    places.mTable = Serial(130);
    entries.mProxies = {{11, &people}, {12, &people}, {13, &places}};
    asking.mProxies = {{21, &people}, {22, &places}};

    const DBSortSpec spec = Spec({On(Field(13, 7)), On(Field(11, 5, 2)), On(Field(12, 5)), On(Field(99, 6))});
    // Occurrence 21 leads to people, and so does 11. The entry at index 1 matches although its
    // repetition is 2, giving 4 - 1 = 3. The entry on occurrence 12 would match too, but the first
    // one wins.
    EXPECT_EQ(3, spec.FindEntryLevelByBaseTable(entries, asking, Field(21, 5)));  // another occurrence, repetition
    EXPECT_EQ(4, spec.FindEntryLevelByBaseTable(entries, asking, Field(22, 7)));
    EXPECT_EQ(0, spec.FindEntryLevelByBaseTable(entries, asking, Field(21, 7)));  // another table's field
    // No proxy on either side is no table to match, not a match.
    EXPECT_EQ(0, spec.FindEntryLevelByBaseTable(entries, asking, Field(99, 6)));
    EXPECT_EQ(1, spec.FindEntryLevel(Field(99, 6)));
}

TEST(DBSortSpec, HasTableAndHasFieldLookAtSortAndSummaryFields) {
    const DBSortSpec spec = Spec({Entry(DBSortSpec::kAscending, Field(5, 1, 2), Null(), Field(6, 9), {}),
                                  On(Field(7, 2))});
    struct Case {
        uint64_t table;
        bool has;
    };
    for (const Case& c : {Case{5, true}, Case{6, true}, Case{7, true}, Case{8, false}})
        EXPECT_EQ(c.has, spec.HasTable(Serial(c.table))) << c.table;
    // An entry without a summary field names no table there.
    EXPECT_FALSE(spec.HasTable(Unknown()));
    // The second entry's summary field is a default DBFieldSpec as well, yet it does not count as
    // a match.
    EXPECT_FALSE(spec.HasField(DBFieldSpec()));

    struct FieldCase {
        DBFieldSpec field;
        bool has;
    };
    // Repetitions are ignored, but table and field must match within one field spec. The last two
    // cases mix the table of one spec with the field of the other, and neither is found.
    for (const FieldCase& c : {FieldCase{Field(5, 1), true}, FieldCase{Field(5, 1, 3), true},
                               FieldCase{Field(6, 9, 4), true}, FieldCase{Field(7, 2), true},
                               FieldCase{Field(6, 1), false}, FieldCase{Field(5, 9), false}})
        EXPECT_EQ(c.has, spec.HasField(c.field)) << c.field.mTableKey << " " << c.field.mFieldKey;
}

TEST(DBSortSpec, ToggleMakesDescendingThenRemovesOrMakesAscending) {
    const DBSortSpec start = Spec({On(Field(5, 1)), On(Field(5, 2), DBSortSpec::kDescending), On(Field(5, 1))}, 1);
    struct Case {
        const char* name;
        DBFieldSpec field;
        bool remove;
        bool found;
        DBSortSpec after;
    };
    // The flag matters for a descending entry alone: true removes it, false makes it ascending
    // again. The match includes the repetition and takes the first entry that fits, so the second
    // entry on field 1 stays as it is. Without a match the result is false and nothing changes.
    const Case cases[] = {
        {"ascending, first of two", Field(5, 1), false, true,
         Spec({On(Field(5, 1), DBSortSpec::kDescending), On(Field(5, 2), DBSortSpec::kDescending), On(Field(5, 1))},
              1)},
        {"descending, kept", Field(5, 2), false, true, Spec({On(Field(5, 1)), On(Field(5, 2)), On(Field(5, 1))}, 1)},
        {"descending, removed", Field(5, 2), true, true, Spec({On(Field(5, 1)), On(Field(5, 1))}, 1)},
        {"not in the order", Field(5, 3), true, false, start},
        {"another repetition", Field(5, 1, 2), false, false, start},
    };
    for (const Case& c : cases) {
        DBSortSpec spec = start;
        EXPECT_EQ(c.found, spec.ToggleEntryOrder(c.field, c.remove)) << c.name;
        EXPECT_EQ(c.after, spec) << c.name;
    }
}

// Field access per field key; every other field modifiable.
class FieldAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
        // A field without an entry in the map gets 3, so a test lists just the fields it wants to
        // restrict.
        const auto found = mAccess.find(field.GetSerialKeyValue());
        return found == mAccess.end() ? 3 : found->second;
    }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
    std::map<uint64_t, int> mAccess;
};

// Validation against fields stored in a database file, reached through the file user's
// table occurrences.
class DBSortSpecFile : public FieldTest::FieldFile {
protected:
    // The last two keys are used by cases but never stored, which makes them the deleted field and
    // the unknown list.
    enum : uint64_t {
        kText = 1,
        kHidden = 2,
        kContainer = 3,
        kSummary = 4,
        kCalculation = 5,
        kHiddenSummary = 6,
        kMissing = 99,
        kUnknownList = 98,
    };
    void SetUp() override {
        FieldFile::SetUp();
        using F = DBField;
        StoreField(kText, {F::kNormal, kDBText});
        StoreField(kHidden, {F::kNormal, kDBNumber});
        StoreField(kContainer, {F::kNormal, kDBContainer});
        StoreField(kSummary, {F::kSummary, kDBNumber});
        StoreField(kCalculation, {F::kCalculation, kDBText});
        StoreField(kHiddenSummary, {F::kSummary, kDBNumber});
        // The two hidden fields get access 1 in place of the default 3. Clearing mGlobal is needed
        // for this to show: with it set, the account has full access.
        mAccess.mAccess = {{kHidden, 1}, {kHiddenSummary, 1}};
        mTestUser->mGlobal = false;
        mTestUser->mPrivileges = &mAccess;
    }
    static DBFieldSpec F(uint64_t field) { return DBFieldSpec(Table(), FieldKey(field), 1); }
    static Entry Summarised(uint64_t field, uint64_t summary) {
        return Entry(DBSortSpec::kAscending, F(field), Null(), F(summary), {});
    }
    static Entry Custom(uint64_t field, uint64_t list) {
        return Entry(DBSortSpec::kAscending, F(field), Serial(list), DBFieldSpec(), {});
    }

    FieldAccess mAccess;
};

TEST_F(DBSortSpecFile, ValidateDropsMissingFieldsAndSortsByWhatTheAccountMaySee) {
    // A list the file holds, stored with full access.
    mTestUser->mGlobal = true;
    const uint64_t kKnownList = ValueListTest::StoreValueList(*mUser, u"Known", {}, u"a").GetSerialKeyValue();
    mTestUser->mGlobal = false;
    // Guards the case table below: if the stored list happened to get the key 98, the unknown list
    // would be a known one.
    ASSERT_NE(kKnownList, uint64_t(kUnknownList));
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        int result;
        std::vector<Entry> after;
    };
    // Sort fields that are gone are dropped, even if that leaves no entries, and the result is
    // still 0. A hidden sort field is accepted while another one is visible, and gives 204 when it
    // stands alone. A summary field is treated more strictly: missing or of the wrong kind gives
    // 404, hidden gives 204 although the sort field is visible. In the cases that end in an error
    // the entries stay as they were.
    const Case cases[] = {
        {"one field hidden", {On(F(kText)), On(F(kHidden))}, 0, {On(F(kText)), On(F(kHidden))}},
        {"hidden first", {On(F(kHidden)), On(F(kText))}, 0, {On(F(kHidden)), On(F(kText))}},
        {"only a hidden field", {On(F(kHidden))}, 204, {On(F(kHidden))}},
        {"a deleted field", {On(F(kMissing)), On(F(kText)), On(F(kMissing))}, 0, {On(F(kText))}},
        {"nothing but a deleted field", {On(F(kMissing))}, 0, {}},
        {"a container", {On(F(kHidden)), On(F(kContainer)), On(F(kText))}, 404,
         {On(F(kHidden)), On(F(kContainer)), On(F(kText))}},
        {"a summary as sort field", {On(F(kSummary))}, 404, {On(F(kSummary))}},
        {"a calculation", {On(F(kCalculation))}, 0, {On(F(kCalculation))}},
        {"groups by a summary", {Summarised(kText, kSummary)}, 0, {Summarised(kText, kSummary)}},
        {"groups by no summary", {Summarised(kText, kCalculation)}, 404, {Summarised(kText, kCalculation)}},
        {"groups by a deleted summary", {Summarised(kText, kMissing)}, 404, {Summarised(kText, kMissing)}},
        {"groups by a hidden summary", {Summarised(kText, kHiddenSummary)}, 204,
         {Summarised(kText, kHiddenSummary)}},
        {"a known value list", {Custom(kText, kKnownList)}, 0, {Custom(kText, kKnownList)}},
        {"an unknown value list", {Custom(kText, kUnknownList)}, 404, {Custom(kText, kUnknownList)}},
        {"a table that is not there", {On(DBFieldSpec(OtherTable(), FieldKey(kText), 1))}, 404,
         {On(DBFieldSpec(OtherTable(), FieldKey(kText), 1))}},
    };
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    for (const Case& c : cases) {
        // The flag bit is set so that the comparison also shows that Validate leaves the option
        // word alone.
        DBSortSpec spec = Spec(c.entries, 1);
        EXPECT_EQ(c.result, int(spec.Validate(occurrences))) << c.name;
        EXPECT_EQ(Spec(c.after, 1), spec) << c.name;
    }
}

TEST_F(DBSortSpecFile, ValidateRefusesCustomOrdersByAListTheFileLacks) {
    // No value list is stored in this test, so key 7 leads nowhere. The valid first entry does not
    // make up for it.
    DBSortSpec spec = Spec({On(F(kText)), Custom(kText, 7)});
    EXPECT_EQ(404, int(spec.Validate(*mUser->GetTableAliasCatalog())));
}

TEST_F(DBSortSpecFile, StoredUnderAKeyAndReadBack) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    const DBSortSpec spec = Spec({FullEntry(), PlainEntry()}, DBSortSpec::kNotMaintained);
    ASSERT_TRUE(spec.Write(root, KSortOrder));
    EXPECT_EQ(Hex(Written(spec)), Hex(StoredBytes(KSortOrder)));

    DBSortSpec back;
    EXPECT_TRUE(back.Read(root, KSortOrder));
    EXPECT_EQ(spec, back);
    // No value under the key: false, and the sort order held is left as it was.
    EXPECT_FALSE(back.Read(root, KSummary));
    EXPECT_EQ(spec, back);

    // An order the count cannot say is refused and leaves the stored one in place.
    DBSortSpec tooLong;
    tooLong.mVector.resize(0x10000, PlainEntry());
    EXPECT_FALSE(tooLong.Write(root, KSortOrder));
    EXPECT_EQ(Hex(Written(spec)), Hex(StoredBytes(KSortOrder)));
    root.Disassociate();
}

// The cached field definition is owned by its entry and never travels with a copy.
TEST_F(DBSortSpecFile, CachedFieldIsDroppedWhenTheEntryChanges) {
    Entry entry = On(F(kText));
    entry.mField = MakeField(kText, {});
    const Entry copy(entry);
    EXPECT_EQ(nullptr, copy.mField);
    EXPECT_NE(nullptr, entry.mField);
    EXPECT_EQ(copy, entry);  // the cache is not compared

    Entry assigned = On(F(kHidden));
    assigned.mField = MakeField(kHidden, {});
    // The field cached for the old key goes, and the source's cached field is not taken over
    // either, so the entry ends with none.
    assigned = entry;
    EXPECT_EQ(nullptr, assigned.mField);

    DBSortSpec spec;
    // A move is the exception: the cached field goes along with the entry, while copying the whole
    // specification below leaves it behind.
    spec.mVector.push_back(std::move(entry));
    ASSERT_NE(nullptr, spec.mVector[0].mField);
    const DBSortSpec specCopy = spec;
    EXPECT_EQ(nullptr, specCopy.mVector[0].mField);

    // A cached field belongs to the field spec it was made for, so a new spec must drop it. The
    // test fills the cache again before each of the two reads that follow.
    spec.mVector[0].SetFieldSpec(F(kHidden));
    EXPECT_EQ(nullptr, spec.mVector[0].mField);

    spec.mVector[0].mField = MakeField(kHidden, {});
    EXPECT_TRUE(ReadFrom(spec, Written(specCopy)));
    EXPECT_EQ(specCopy, spec);
    EXPECT_EQ(nullptr, spec.mVector[0].mField);
    spec.mVector[0].mField = MakeField(kHidden, {});
    // No option word or count in front: an entry's own Read takes the bytes of one entry, while
    // the specification's Read expects the four leading bytes as well.
    const std::string bytes = FromHex(std::string(kPlainEntry));
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    EXPECT_TRUE(spec.mVector[0].Read(stream));
    EXPECT_EQ(nullptr, spec.mVector[0].mField);
}

}  // namespace

// Failures show the stored bytes.
void PrintTo(const DBSortSpec& spec, std::ostream* out) { *out << Hex(Written(spec)); }

}  // namespace Quarn
