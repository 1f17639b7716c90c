/*
 * Checks DBFieldSpec, a table key, a field key and a repetition held as one value, in its various
 * forms: record-data key, packed key, stream bytes, digest, sort order and name. The first half
 * needs no database; it builds specs from constant keys and compares their bytes as hexadecimal
 * text. The second half sets up a file with two occurrences and five fields, resolves typed names
 * to specs and turns specs back into display names. Its tests find the issued keys in mInvoices,
 * mSales and mFields, which SetUp fills.
 */
#include "DBEngine/Fields/DBFieldSpec.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Files/UniversalPath.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

// Bytes as upper-case hexadecimal pairs separated by spaces.
std::string Hex(const unsigned char* bytes, size_t count) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        out += pair;
    }
    return out;
}
// One byte more than Length, because a key starts with its length byte: serial 1 prints as 02 01
// 01, the key's length, the sub-key's length and the value.
std::string Hex(const HBAbstractKey& key) { return Hex(key.Bytes(), key.Length() + 1u); }
std::string Hex(const std::string& bytes) {
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

HBSerialKey<5> Serial(uint64_t value) { return HBSerialKey<5>(value); }
HBSerialKey<5> Key(const HBAbstractKey& key) {
    HBSerialKey<5> out;
    out = key;
    return out;
}

// Puts the bytes in place unchecked, length byte first, so that keys can be made whose lengths
// contradict their content. The rest is zeroed to make a damaged key the same on every run.
HBKey<255> RawKey(std::initializer_list<unsigned char> bytes) {
    HBKey<255> key;
    std::fill(std::begin(key.mKeyString), std::end(key.mKeyString), 0);
    std::copy(bytes.begin(), bytes.end(), key.mKeyString);
    return key;
}

std::string Describe(const DBFieldSpec& spec) {
    return Hex(spec.mTableKey) + " / " + Hex(spec.mFieldKey) + " / " + std::to_string(spec.GetRepetition());
}

// The first occurrence key a file issues, a base-table key and two field keys.
const HBSerialKey<5> kOccurrence = Serial(1065089);  // 04 03 D0 00 01
// Serial values below 0x80 take one byte. The two-byte form holds the value less 0x80 behind a set
// top bit: 0x180 - 0x80 = 0x100, written 81 00.
const HBSerialKey<5> kTable = Serial(0x80 + 0x0100);  // 03 02 81 00
const HBSerialKey<5> kField = Serial(1);              // 02 01 01
// The first value that takes four bytes, the longest serial these keys have room for.
const HBSerialKey<5> kLongField = Serial(0x204080);   // 05 04 E0 00 00 00
const HBSerialKey<5> kUnknown = Key(KUnknown);

TEST(DBFieldSpec, DefaultIsUnknownFieldOfCurrentTable) {
    DBFieldSpec spec;
    EXPECT_EQ(Hex(spec.mTableKey), "02 01 00");
    EXPECT_EQ(Hex(spec.mFieldKey), "02 01 00");
    EXPECT_EQ(spec.GetRepetition(), 1);
    EXPECT_EQ(Hex(spec.mRepetition, 2), "00 01");
}

TEST(DBFieldSpec, RepetitionIsHeldMostSignificantByteFirst) {
    for (short repetition : {short(1), short(300), short(32767), short(-2)}) {
        DBFieldSpec spec(kTable, kField, repetition);
        // The unsigned view makes a negative repetition comparable with bytes: -2 is FFFE, so FF
        // and FE are expected.
        const auto bits = static_cast<uint16_t>(repetition);
        EXPECT_EQ(spec.mRepetition[0], bits >> 8);
        EXPECT_EQ(spec.mRepetition[1], bits & 0xFF);
        EXPECT_EQ(spec.GetRepetition(), repetition);
    }
}

// The record-data key of each repetition, and what reading it back gives.
TEST(DBFieldSpec, RepetitionBytesOfTheRecordDataKey) {
    // Repetition 1 is left out of the key. From 2 to 127 it takes one byte, and from 128 two,
    // which hold the value less 128 with the top bit set: 300 - 128 = 172, or AC, gives 80 AC, and
    // 384 gives 81 00. Zero and negative values are written as a 0 byte, so -2 comes back as 0.
    struct Case {
        short repetition;
        const char* key;
        short decoded;
    } cases[] = {
        {1, "02 01 01", 1},
        {2, "03 02 01 02", 2},
        {127, "03 02 01 7F", 127},
        {128, "04 03 01 80 00", 128},
        {300, "04 03 01 80 AC", 300},
        {383, "04 03 01 80 FF", 383},
        {384, "04 03 01 81 00", 384},
        {32767, "04 03 01 FF 7F", 32767},
        {0, "03 02 01 00", 0},
        {-2, "03 02 01 00", 0},
        {-32768, "03 02 01 00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repetition);
        DBFieldSpec spec(kOccurrence, kField, c.repetition);
        HBKey<255> key;
        spec.GetFieldRepetitionKey(key);
        EXPECT_EQ(Hex(key), c.key);

        HBKey<255> appended;
        appended = kField;
        DBFieldSpec::AppendRepetition(appended, c.repetition);
        EXPECT_EQ(Hex(appended), c.key);

        DBFieldSpec back;
        back.Set(key);
        // The record-data key holds no table, so a spec read from it has the unknown one.
        EXPECT_EQ(Describe(back), Describe(DBFieldSpec(kUnknown, kField, c.decoded)));
    }
}

TEST(DBFieldSpec, AppendRepetitionJoinsTheLastSubKey) {
    // Two sub-keys, 80 and 01 07. The two bytes for 300 go to the second, whose length rises from
    // 2 to 4 while the key's rises from 5 to 7.
    HBKey<255> key = RawKey({5, 1, 0x80, 2, 0x01, 0x07});
    DBFieldSpec::AppendRepetition(key, 300);
    EXPECT_EQ(Hex(key), "07 01 80 04 01 07 80 AC");
}

TEST(DBFieldSpec, PackedKeyBytes) {
    // The packed form is a single sub-key: a 0 byte, then the table and the field, each behind its
    // own length. In the first row 08 is the key's length, 07 the sub-key's, 03 the table's, and
    // the last 01 01 is the field. The repetition joins the field's part, so 300 turns 01 01 into
    // 03 01 80 AC. With an unknown table the result is the record-data form.
    struct Case {
        HBSerialKey<5> table;
        HBSerialKey<5> field;
        short repetition;
        const char* key;
        bool packed;
    } cases[] = {
        {kOccurrence, kField, 1, "08 07 00 03 D0 00 01 01 01", true},
        {kOccurrence, kField, 300, "0A 09 00 03 D0 00 01 03 01 80 AC", true},
        {kTable, kLongField, 2, "0B 0A 00 02 81 00 05 E0 00 00 00 02", true},
        {kUnknown, kField, 1, "02 01 01", false},
        {kUnknown, kField, 3, "03 02 01 03", false},
    };
    for (const Case& c : cases) {
        DBFieldSpec spec(c.table, c.field, c.repetition);
        SCOPED_TRACE(Describe(spec));
        // Room for the longest result: a 0 byte, 1 + 4 for the table and 1 + 4 + 2 for field and
        // repetition make 13, and the sub-key's length byte makes 14.
        HBKey<15> key;
        spec.GetFieldSpecKey(key);
        EXPECT_EQ(Hex(key), c.key);
        EXPECT_EQ(DBFieldSpec::IsPackedKey(key), c.packed);
        if (!c.packed) {
            HBKey<255> data;
            spec.GetFieldRepetitionKey(data);
            EXPECT_EQ(Hex(data), Hex(key));
        }
        EXPECT_EQ(DBFieldSpec(key), spec);
    }
}

TEST(DBFieldSpec, PackedKeyRoundTripsEveryRepetition) {
    const HBSerialKey<5> tables[] = {kOccurrence, kTable, kUnknown};
    // 0x7F and 0x80 are the last one-byte and the first two-byte value; decoding has to find where
    // the field ends and the repetition begins.
    const HBSerialKey<5> fields[] = {kField, kLongField, Serial(0x7F), Serial(0x80)};
    // The repetition is counted in an int, since a short cannot exceed 32767 and the loop would
    // not end. The texts are built on a mismatch only, which keeps 3 x 4 x 32767 = 393204 rounds
    // cheap.
    for (const auto& table : tables)
        for (const auto& field : fields)
            for (int r = 1; r <= 32767; ++r) {
                const DBFieldSpec spec(table, field, short(r));
                HBKey<15> key;
                spec.GetFieldSpecKey(key);
                const DBFieldSpec back(key);
                if (back != spec) FAIL() << Describe(spec) << " came back as " << Describe(back) << " from " << Hex(key);
            }
}

TEST(DBFieldSpec, DamagedKeysDecodeToWhatTheirBytesHold) {
    // What can be read is kept, and the rest becomes unknown keys and repetition 1. FF FF decodes
    // to 32767 + 128 = 32895, which a short holds as -32641; a lone 90 is taken at face value,
    // 144.
    struct Case {
        HBKey<255> key;
        const char* spec;
    } cases[] = {
        {RawKey({0}), "02 01 00 / 02 01 00 / 1"},
        {RawKey({2, 1, 0}), "02 01 00 / 02 01 00 / 1"},
        // The table's sub-key runs past the end.
        {RawKey({4, 3, 0, 7, 0xD0}), "02 01 00 / 02 01 00 / 1"},
        // A table sub-key too long for a field spec.
        {RawKey({9, 8, 0, 5, 0xF0, 1, 2, 3, 4, 0}), "02 01 00 / 02 01 00 / 1"},
        // Nothing after the table.
        {RawKey({6, 5, 0, 3, 0xD0, 0, 1}), "04 03 D0 00 01 / 02 01 00 / 1"},
        // A field sub-key claiming more bytes than there are.
        {RawKey({8, 7, 0, 3, 0xD0, 0, 1, 9, 1}), "04 03 D0 00 01 / 02 01 01 / 1"},
        // A serial number too long for a field spec.
        {RawKey({6, 5, 0xF0, 0, 0, 0, 1}), "02 01 00 / 02 01 00 / 1"},
        // Bytes the repetition form never writes.
        {RawKey({4, 3, 1, 0xFF, 0xFF}), "02 01 00 / 02 01 01 / -32641"},
        {RawKey({3, 2, 1, 0x90}), "02 01 00 / 02 01 01 / 144"},
        // Only the first sub-key holds the field; later sub-keys are ignored.
        {RawKey({6, 2, 1, 5, 2, 0x44, 0x55}), "02 01 00 / 02 01 01 / 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.key));
        // Starts with known keys and repetition 9, so that a part which Set did not replace would
        // show in the result.
        DBFieldSpec spec(kTable, kField, 9);
        spec.Set(c.key);
        EXPECT_EQ(Describe(spec), c.spec);
    }
}

TEST(DBFieldSpec, SetKeyRefusesKeysLongerThanASpecHolds) {
    DBFieldSpec spec(kOccurrence, kField, 2);
    // This value needs more bytes than the spec's key has room for. The table becomes unknown
    // instead of being cut short, and field and repetition are left alone.
    spec.SetTableKey(HBSerialKey<9>(0x810204080ull));
    spec.SetFieldKey(kLongField);
    EXPECT_EQ(Describe(spec), "02 01 00 / 05 04 E0 00 00 00 / 2");
    spec.SetFieldKey(HBSerialKey<9>(0x810204080ull));
    EXPECT_EQ(Describe(spec), "02 01 00 / 02 01 00 / 2");
}

TEST(DBFieldSpec, StreamFormRoundTrips) {
    // Both keys with their length bytes, then the repetition as two bytes. Unlike in the
    // record-data key, a repetition of 1 is written out and a negative one survives: -1 is FF FF.
    // A null key is a single 00.
    struct Case {
        DBFieldSpec spec;
        const char* bytes;
    } cases[] = {
        {DBFieldSpec(kOccurrence, kField, 3), "04 03 D0 00 01 02 01 01 00 03"},
        {DBFieldSpec(kTable, kLongField, 32767), "03 02 81 00 05 04 E0 00 00 00 7F FF"},
        {DBFieldSpec(kUnknown, kField, -1), "02 01 00 02 01 01 FF FF"},
        {DBFieldSpec(Key(KNull), Key(KNull), 1), "00 00 00 01"},
    };
    for (const Case& c : cases) {
        StringSwapStream stream;
        c.spec.Write(stream);
        EXPECT_EQ(Hex(stream.str()), c.bytes);
        DBFieldSpec back(kTable, kField, 9);
        EXPECT_TRUE(back.Read(stream));
        EXPECT_EQ(back, c.spec);
        EXPECT_EQ(Hex(back.mRepetition, 2), Hex(c.spec.mRepetition, 2));
    }
}

TEST(DBFieldSpec, StreamReadFailsAndKeepsTheSpec) {
    // The length 10 is passed because the bytes contain zeros, and a plain C string would end at
    // the first of them.
    const std::string whole("\x04\x03\xD0\x00\x01\x02\x01\x01\x00\x03", 10);
    // Length bytes above 5, the most a spec's key holds, must fail the read. In the third entry
    // the table key is good and the field key is not, so a spec that took over its parts one by
    // one would be caught.
    std::vector<std::string> bad = {
        std::string("\x07\x06\xD0\x00\x01\x02\x03\x04\x02\x01\x01\x00\x03", 13),  // table length byte 7
        std::string("\x06\x05\xD0\x00\x01\x02\x03\x02\x01\x01\x00\x03", 12),      // table length byte 6
        std::string("\x02\x01\x01\x06\x05\xD0\x00\x01\x02\x03\x00\x03", 12),      // field length byte 6
        std::string("\x02\x01\x01\xFF", 4),
    };
    // Adds each shorter beginning of the good bytes, from none to 9 of the 10.
    for (size_t cut = 0; cut < 10; ++cut) bad.push_back(std::string(whole.data(), cut));
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(Hex(bytes));
        StringSwapStream stream;
        stream.str(bytes);
        DBFieldSpec spec(kTable, kField, 9);
        EXPECT_FALSE(spec.Read(stream));
        EXPECT_EQ(spec, DBFieldSpec(kTable, kField, 9));
        EXPECT_TRUE(stream.fail());
    }
    // A stream that has failed already reads nothing.
    StringSwapStream stream;
    stream.str(whole);
    stream.setstate(std::ios::failbit);
    DBFieldSpec spec;
    EXPECT_FALSE(spec.Read(stream));
    EXPECT_EQ(spec, DBFieldSpec());
}

// The digest is the MD5 of the stream form's bytes (Python's hashlib gives
// 833c91bbd50fce917d1de106a5d1ea2c for 04 03 D0 00 01 02 01 01 00 03).
TEST(DBFieldSpec, CRCFeedsKeysAndRepetition) {
    CRCContext context;
    DBFieldSpec(kOccurrence, kField, 3).UpdateCRC(context);
    CRC digest;
    ASSERT_TRUE(context.Finalize(digest));
    EXPECT_EQ(CRC::ConvertDataToBase16(digest.mBytes, sizeof digest.mBytes), "833C91BBD50FCE917D1DE106A5D1EA2C");
}

// Serial keys keep the order of their values, so the order of field specs is that of the
// tuple (table value, field value, repetition).
TEST(DBFieldSpec, OrderIsTableThenFieldThenRepetition) {
    // Held as 00 02 and 01 00: comparing the low byte first would put 256 ahead of 2.
    EXPECT_LT(DBFieldSpec(kTable, kField, 2), DBFieldSpec(kTable, kField, 256));
    EXPECT_FALSE(DBFieldSpec(kTable, kField, 256) < DBFieldSpec(kTable, kField, 2));
    EXPECT_FALSE(DBFieldSpec(kTable, kField, 2) < DBFieldSpec(kTable, kField, 2));

    const unsigned seed = 33107;
    std::mt19937_64 random(seed);
    // The largest values that fit in one, two, three and four bytes. Picking a limit first gives
    // the short forms a fair share; a plain draw up to the last limit would hardly produce them.
    const uint64_t limits[] = {0x7F, 0x407F, 0x20407F, 0x1020407F};
    auto value = [&] { return random() % (limits[random() % 4] + 1); };
    // The tuple's short is signed, so -2 sorts before 1, and the specs must do the same although
    // the bytes FF FE are higher than 00 01.
    std::vector<std::tuple<uint64_t, uint64_t, short>> model;
    std::vector<DBFieldSpec> specs;
    for (int i = 0; i < 2000; ++i) {
        // Four table values, 0x80 to 0x83, make ties common, so that field and repetition get to
        // decide.
        const uint64_t table = value() % 4 + 0x80, field = value();
        // The cast keeps the low 16 bits: a draw of 0 gives -2000, and a draw of 69999 gives 67999
        // and so 2463.
        const auto repetition = static_cast<short>(random() % 70000 - 2000);
        model.emplace_back(table, field, repetition);
        specs.emplace_back(Serial(table), Serial(field), repetition);
    }
    // Compares each spec with its neighbour and with its mirror from the end, so spec 0 meets 1
    // and 1999.
    for (size_t i = 0; i + 1 < specs.size(); ++i)
        for (size_t j : {i + 1, specs.size() - 1 - i}) {
            ASSERT_EQ(specs[i] < specs[j], model[i] < model[j]) << "seed " << seed << " at " << i << ", " << j;
            ASSERT_EQ(specs[i] == specs[j], model[i] == model[j]) << "seed " << seed << " at " << i << ", " << j;
        }
    auto sorted = specs;
    std::sort(sorted.begin(), sorted.end());
    std::sort(model.begin(), model.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted[i], DBFieldSpec(Serial(std::get<0>(model[i])), Serial(std::get<1>(model[i])), std::get<2>(model[i])))
            << "seed " << seed << " at " << i;
}

TEST(DBFieldSpec, CleanSortedListDropsRepeatsOfTheNeighbour) {
    const DBFieldSpec a(kTable, kField, 1), b(kTable, kField, 2), c(kOccurrence, kField, 1);
    struct Case {
        // The row {a, b, a, a} keeps two a's: a spec is compared only with its neighbour, so the
        // list must be sorted if every repeat is to go.
        std::vector<DBFieldSpec> in, out;
    } cases[] = {
        {{}, {}},
        {{a}, {a}},
        {{a, a, a}, {a}},
        {{a, a, b, b, c}, {a, b, c}},
        {{a, b, a, a}, {a, b, a}},
        {{c, a, a, b}, {c, a, b}},
    };
    for (auto& item : cases) {
        CleanSortedFieldSpecList(item.in);
        EXPECT_EQ(item.in, item.out);
    }
}

TEST(DBFieldSpec, UniqueListTakesEachSpecOnce) {
    const DBFieldSpec a(kTable, kField, 1), b(kTable, kField, 2), c(kOccurrence, kField, 1);
    DBUniqueFieldSpecList list;
    EXPECT_TRUE(list.Add(a));
    EXPECT_TRUE(list.Add(b));
    // Add answers whether the spec was new. This a comes after b, so a repeat is found even when
    // it is not the last one added.
    EXPECT_FALSE(list.Add(a));
    EXPECT_TRUE(list.Add(c));
    EXPECT_FALSE(list.Add(b));
    EXPECT_EQ(static_cast<const std::vector<DBFieldSpec>&>(list), (std::vector<DBFieldSpec>{a, b, c}));
}

}  // namespace
}  // namespace Quarn

// ---- names, against the occurrences and fields of a database file ----

namespace Quarn {
namespace {

using CatalogTest::Std;
using LockTest::ScriptedLockManager;

unistring Name(const char* text) { return CatalogTest::Text(text); }

// A user whose privilege set gives no access to one field of every table.
class RestrictedUser : public DBFileUser {
public:
    class Privileges : public DBPrivileges {
    public:
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
            return field == mHidden ? 1 : 3;
        }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
        HBSerialKey<5> mHidden;
    };
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
    // Points at the member below, so the set lives as long as the user, and a test can choose the
    // hidden field after building the user.
    DBPrivilegesRef GetPrivileges() const override { return &mPrivileges; }
    Privileges mPrivileges;
};

// Two base tables seen through the occurrences Invoices and Sales Q1; Invoices' table has
// the fields Total, amount, Zeta and A:B, the other one Net [gross].
class DBFieldSpecNames : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(Name(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mInvoices = MakeOccurrence(schema, "Invoices", kInvoiceTable);
        mSales = MakeOccurrence(schema, "Sales Q1", kSalesTable);
        for (const char* name : {"Total", "amount", "Zeta", "A:B"})
            mFields[name] = MakeField(schema, kInvoiceTable, name);
        mFields["Net [gross]"] = MakeField(schema, kSalesTable, "Net [gross]");
        // One commit stores both occurrences and all five fields; the tests then reach them
        // through mUser, as this schema ends with SetUp.
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }

    HBSerialKey<5> MakeOccurrence(DBSchema& schema, const char* name, const HBSerialKey<5>& table) {
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) {
            EXPECT_EQ(occurrences.Open(), 0);
        }
        // KNull stands for an occurrence that does not exist yet. Its key is issued along the way
        // and read with GetKey after the commit.
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(occurrence.Create(nullptr), 0);
        EXPECT_TRUE(DBMemberName::IsStorableName(occurrence.SetName(Name(name))));
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, table);
        EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
        HBSerialKey<5> key;
        key = occurrence.GetKey();
        return key;
    }
    HBSerialKey<5> MakeField(DBSchema& schema, const HBSerialKey<5>& table, const char* name) {
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        EXPECT_NE(fields, nullptr);
        HBSerialKey<5> key;
        key = KUnknown;
        // EXPECT records a failure but does not stop the code, so a missing catalog must be caught
        // here before it is used.
        if (!fields) return key;
        // The first field of a table can find no catalog, which then has to be created before it
        // is opened.
        if (!fields->Exists()) {
            EXPECT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            EXPECT_EQ(fields->Open(), 0);
        }
        DBField field(*fields, KNull);
        EXPECT_EQ(field.Create(nullptr), 0);
        // A name the formula scanner does not take unquoted is kept with a warning.
        const int named = field.SetName(Name(name));
        EXPECT_TRUE(named == 0 || named == DBMemberName::kLeadingTrailingSpaceWarning) << named;
        EXPECT_EQ(Std(field.GetName()), name);
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(DBDataType(2));
        EXPECT_EQ(field.Commit(true, nullptr), 0);
        key = field.GetKey();
        return key;
    }
    // The name must be one that SetUp stored: operator[] on the map adds an empty entry for an
    // unknown name instead of failing.
    DBFieldSpec Spec(const HBSerialKey<5>& table, const char* field, short repetition = 1) {
        return DBFieldSpec(table, mFields[field], repetition);
    }
    std::string Text(const DBFieldSpec& spec, unsigned long flags) { return Std(spec.GetName(*mUser, flags)); }

    static HBSerialKey<5> Table(uint64_t value) { return HBSerialKey<5>(value); }
    const HBSerialKey<5> kInvoiceTable = Table(0x80);  // 03 02 80 00
    const HBSerialKey<5> kSalesTable = Table(0x81);

    ScriptedLockManager mLocks;
    HBSerialKey<5> mInvoices, mSales;
    std::map<std::string, HBSerialKey<5>> mFields;
};

TEST_F(DBFieldSpecNames, ResolvesNamesAgainstTheOccurrences) {
    const HBSerialKey<5> none = kUnknown;
    // Names without an occurrence are sought in Invoices. A missing field gives 102 and keeps the
    // table; an unknown occurrence gives 106 and no table. A suffix sets the repetition only as a
    // number from 1 to 32767 with nothing after its bracket, otherwise it is 1; cut to 16 bits,
    // 65539 would pass for 3. Without ${ } the bracket in Net [gross] is taken for such a suffix,
    // and the name before it does not exist.
    struct Case {
        const char* name;
        int error;
        const HBSerialKey<5>* table;
        const char* field;  // null: KUnknown
        short repetition;
    } cases[] = {
        {"Invoices::Total", 0, &mInvoices, "Total", 1},
        {"invoices::TOTAL", 0, &mInvoices, "Total", 1},
        {"Total", 0, &mInvoices, "Total", 1},
        {"Sales Q1::Total", 102, &mSales, nullptr, 1},
        {"Total[3]", 0, &mInvoices, "Total", 3},
        {"Total(3)", 0, &mInvoices, "Total", 3},
        {"Total[3)", 0, &mInvoices, "Total", 3},
        {"Total(3]", 0, &mInvoices, "Total", 3},
        {"Invoices::Total[300]", 0, &mInvoices, "Total", 300},
        {"Total[32767]", 0, &mInvoices, "Total", 32767},
        {"Total[0]", 0, &mInvoices, "Total", 1},
        {"Total[-2]", 0, &mInvoices, "Total", 1},
        {"Total[x]", 0, &mInvoices, "Total", 1},
        {"Total[]", 0, &mInvoices, "Total", 1},
        {"Total[3", 0, &mInvoices, "Total", 1},
        {"Total[3] ", 0, &mInvoices, "Total", 1},
        // Beyond the largest repetition: not cut down to an unrelated one.
        {"Total[32768]", 0, &mInvoices, "Total", 1},
        {"Total[65539]", 0, &mInvoices, "Total", 1},
        {"${Sales Q1}::${Net [gross]}", 0, &mSales, "Net [gross]", 1},
        {"${Sales Q1}::${Net [gross]}[2]", 0, &mSales, "Net [gross]", 2},
        {"${Sales Q1}::${Net [gross]", 0, &mSales, "Net [gross]", 1},
        {"Sales Q1::${Net [gross]}", 0, &mSales, "Net [gross]", 1},
        {"Sales Q1::Net [gross]", 102, &mSales, nullptr, 1},
        {"${Invoices}Total", 102, &mInvoices, nullptr, 1},
        {"A:B", 0, &mInvoices, "A:B", 1},
        {"Invoices::A:B", 0, &mInvoices, "A:B", 1},
        {"Nowhere::Total", 106, &none, nullptr, 1},
        {"::Total", 106, &none, nullptr, 1},
        {"Invoices::", 102, &mInvoices, nullptr, 1},
        {"Missing", 102, &mInvoices, nullptr, 1},
        {"", 102, &mInvoices, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a repetition and a table that no case expects, so a part left unset shows up
        // even when Set fails.
        DBFieldSpec spec(kTable, kField, 9);
        EXPECT_EQ(int(spec.Set(*mUser, Name(c.name), mInvoices)), c.error);
        const DBFieldSpec expected(*c.table, c.field ? mFields[c.field] : kUnknown, c.repetition);
        EXPECT_EQ(Describe(spec), Describe(expected));
        EXPECT_EQ(Describe(DBFieldSpec(*mUser, Name(c.name), mInvoices)), Describe(expected));
        DBFieldSpec throughCatalog;
        EXPECT_EQ(int(throughCatalog.Set(*mUser->GetTableAliasCatalog(), Name(c.name), mInvoices)), c.error);
        EXPECT_EQ(Describe(throughCatalog), Describe(expected));
    }
}

TEST_F(DBFieldSpecNames, DisplayNames) {
    DBFieldSpec unknownField(mInvoices, Table(77), 2);
    // Only the second name goes through QuoteName, which changes its argument. Sales Q1 can stand
    // unquoted in a formula despite its space and is expected bare.
    unistring quotedSales = Name("Sales Q1"), quotedNet = Name("Net [gross]");
    DBCalcScan::QuoteName(quotedNet);
    // Taken from DBError so that the test does not depend on the wording. Were the texts empty, an
    // error name could not be told from an empty one, hence the ASSERTs.
    const std::string noSuchField = Std(DBError(102).GetErrorString());
    const std::string noSuchTable = Std(DBError(106).GetErrorString());
    ASSERT_FALSE(noSuchField.empty());
    ASSERT_FALSE(noSuchTable.empty());
    // Repetitions 0 and 1 are not shown. A spec that cannot be resolved gives an empty name, or
    // under kAccessErrorText the error's text: after Invoices:: for a missing field, alone for a
    // missing occurrence. The repetition is dropped in both cases.
    struct Case {
        DBFieldSpec spec;
        unsigned long flags;
        std::string name;
    } cases[] = {
        {Spec(mInvoices, "Total", 2), 0, "Invoices::Total[2]"},
        {Spec(mInvoices, "Total", 2), DBFieldSpec::kNoOccurrence, "Total[2]"},
        {Spec(mInvoices, "Total", 1), 0, "Invoices::Total"},
        {Spec(mInvoices, "Total", 0), 0, "Invoices::Total"},
        {Spec(mSales, "Net [gross]", 300), 0, "Sales Q1::Net [gross][300]"},
        // A base table is not an occurrence: no occurrence name.
        {Spec(kInvoiceTable, "Total", 2), 0, "Total[2]"},
        // Only the names a formula cannot use unquoted are quoted.
        {Spec(mInvoices, "Total", 2), DBFieldSpec::kQuoteNames, "Invoices::Total[2]"},
        {Spec(mSales, "Net [gross]", 3), DBFieldSpec::kQuoteNames, Std(quotedSales) + "::" + Std(quotedNet) + "[3]"},
        {unknownField, 0, ""},
        {unknownField, DBFieldSpec::kNoOccurrence, ""},
        {unknownField, DBFieldSpec::kAccessErrorText, "Invoices::" + noSuchField},
        // No such occurrence, so no table to find the field in.
        {DBFieldSpec(Table(1065088 + 500), mFields["Total"], 2), 0, ""},
        {DBFieldSpec(Table(1065088 + 500), mFields["Total"], 2), DBFieldSpec::kAccessErrorText, noSuchTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.spec) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(Text(c.spec, c.flags), c.name);
    }
}

TEST_F(DBFieldSpecNames, AFieldWithoutAccessShowsTheAccessErrorUnderTheFlag) {
    RestrictedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mPrivileges.mHidden = mFields["Total"];
    const std::string noAccess = Std(DBError(202).GetErrorString());
    ASSERT_FALSE(noAccess.empty());
    // The error text replaces both the field's name and its repetition. Without the flag the name
    // is shown although the user has no access.
    EXPECT_EQ(Std(Spec(mInvoices, "Total", 2).GetName(user, DBFieldSpec::kAccessErrorText)), "Invoices::" + noAccess);
    EXPECT_EQ(Std(Spec(mInvoices, "Total", 2).GetName(user, 0)), "Invoices::Total[2]");
    EXPECT_EQ(Std(Spec(mInvoices, "Zeta", 2).GetName(user, DBFieldSpec::kAccessErrorText)), "Invoices::Zeta[2]");
}

// The primary occurrence's fields first, each group in the order ICU's English collator
// gives their display names.
TEST_F(DBFieldSpecNames, SortsPrimaryFieldsFirstThenByCollatedName) {
    std::vector<DBFieldSpec> specs = {
        Spec(mSales, "Net [gross]"), Spec(mInvoices, "Zeta"),  Spec(mInvoices, "Total", 2),
        Spec(mInvoices, "amount"),   Spec(mInvoices, "Total"), Spec(mInvoices, "A:B"),
    };
    UErrorCode status = U_ZERO_ERROR;
    // The expected order comes from ICU itself, so the test does not fix by hand where the
    // lower-case name or the [2] falls.
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getEnglish(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    auto collated = [&](std::vector<std::string> names) {
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return collator->compareUTF8(a, b, status) == UCOL_LESS;
        });
        return names;
    };
    std::vector<std::string> expected = collated({"Zeta", "Total[2]", "amount", "Total", "A:B"});
    // By name alone Sales would come before Total and Zeta; it is last because its occurrence is
    // not the primary one.
    expected.push_back("Sales Q1::Net [gross]");

    SortFieldSpecList(specs, *mUser, mInvoices, Locale(Locale::kEnglish));
    std::vector<std::string> names;
    for (const DBFieldSpec& spec : specs)
        names.push_back(Text(spec, spec.mTableKey == mInvoices ? static_cast<unsigned long>(DBFieldSpec::kNoOccurrence) : 0ul));
    EXPECT_EQ(names, expected);

    const CompareFieldSpecs less(*mUser, mInvoices, Locale(Locale::kEnglish));
    // std::sort needs a strict order, in which nothing comes before itself.
    EXPECT_FALSE(less(specs[0], specs[0]));
    // Asked in both directions: the primary field comes first as either operand, although Zeta
    // collates after Sales.
    EXPECT_TRUE(less(Spec(mInvoices, "Zeta"), Spec(mSales, "Net [gross]")));
    EXPECT_FALSE(less(Spec(mSales, "Net [gross]"), Spec(mInvoices, "Zeta")));
}

}  // namespace
}  // namespace Quarn
