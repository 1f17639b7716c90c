/*
 * Checks which fields a calculation refers to, how damaged token streams are repaired, and how
 * names are quoted. Streams are put together byte by byte with KeyOf and FieldToken, then either
 * run through RecoverText in memory or stored under a formula's key, where UsesField and Recover
 * find them. Repairs are reported through a RecoverInfo, whose log the tests compare by id and
 * code. Field collection works on trees built by hand, without any stream.
 */
#include "DBEngine/Calc/DBCalcFormula.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::SchemaTest {
namespace {

using Bytes = std::string;

// A key's bytes begin with its length, which Length() does not count, hence the extra one: the
// three bytes 02 FF FF used below have length 2.
Bytes KeyOf(const HBAbstractKey& key) { return Bytes(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u); }

// A field reference token: its flags byte and its field spec.
Bytes FieldToken(uint8_t token, uint8_t flags, const Bytes& table, const Bytes& field) {
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    return Bytes(1, char(token)) + char(flags) + table + field + Bytes("\x00\x01", 2);
}

// The walk lists each field once, first meeting first, a field at two repetitions twice; a
// tree without fields empties the list.
TEST(DBCalcFields, GetAllFieldsListsEachFieldOnceInWalkOrder) {
    // The same field key 1 is used in both tables, so the list has to tell fields apart by table
    // as well.
    const HBSerialKey<5> own = Key(0x80), related = Key(0x81);
    auto field = [](const HBSerialKey<5>& table, uint64_t key, short repetition = 1) {
        return new DBFieldRefArg(DBFieldSpec(table, Key(key), repetition), 0);
    };
    auto* sum = new DBVarArgsOper(127);
    sum->AddArg(field(own, 2));
    sum->AddArg(field(own, 1));
    sum->AddArg(field(related, 1));
    // The walk meets field 2, then 2, 1 and the related 1 in the sum, then 1, 2 at repetition 2,
    // and 1 again. Dropping repeats leaves four entries.
    const DBOperation tree(37, new DBOperation(37, field(own, 2), sum),
                           new DBIf(field(own, 1), field(own, 2, 2), field(own, 1)));
    DBUniqueFieldSpecList fields;
    tree.GetAllFields(fields);
    const std::vector<DBFieldSpec> expected = {DBFieldSpec(own, Key(2), 1), DBFieldSpec(own, Key(1), 1),
                                               DBFieldSpec(related, Key(1), 1), DBFieldSpec(own, Key(2), 2)};
    EXPECT_EQ(std::vector<DBFieldSpec>(fields), expected);
    DBData one;
    one.SetAsNumber(FixPt(1, 16), kDBNumber);
    // The list still holds those four, so an empty result shows that a call replaces the old
    // contents and does not add to them.
    DBDataArg(one).GetAllFields(fields);
    EXPECT_TRUE(fields.empty());
}

// Damaged token streams: what the copy repairs, what it logs, and the tokens it cannot
// judge, which leave the stream as stored.
TEST(DBCalcRecover, RecoverTextRepairsWhatItCanAndLogsEachRepair) {
    HBSerialKey<5> unknownKey;
    unknownKey = KUnknown;
    const Bytes five = KeyOf(Key(5)), table = KeyOf(Key(0x80)), unknown = KeyOf(unknownKey);
    const Bytes badKey("\x02\xFF\xFF", 3);
    HBSerialKey<5> bad;
    bad = reinterpret_cast<const unsigned char*>(badKey.data());
    // The cases rest on this key being refused as a serial key; if it were accepted they would
    // prove nothing.
    ASSERT_FALSE(bad.IsValidSerialKey());
    const Bytes plugin = Bytes("\x15STST", 5) + Bytes("\x00\x07", 2);
    // Each case gives the stream, the expected copy, whether a repair is reported, and the log
    // entries in order. A count of 03 E9 is 1001 and becomes 0, while 03 E8, exactly 1000, stays.
    // Flags of 9 become 7, and bad keys become the unknown key. The unregistered plug-in reports a
    // repair though its bytes and the log stay unchanged.
    const struct {
        const char* what;
        Bytes in, out;
        bool repaired;
        std::vector<std::pair<unsigned long, int>> log;
    } cases[] = {
        {"sound tokens", Bytes("\x25", 1) + Bytes("\x1B\x14", 2) + five + FieldToken(22, 1, table, five),
         Bytes("\x25", 1) + Bytes("\x1B\x14", 2) + five + FieldToken(22, 1, table, five), false, {}},
        {"custom function without its key tag", Bytes("\x1B\x33", 2) + five, Bytes("\x1B\x14", 2) + five, true,
         {{126, 8494}}},
        {"custom function key not a key", Bytes("\x14", 1) + badKey, Bytes("\x14", 1) + unknown, true, {{121, 8491}}},
        {"argument count above 1000", Bytes("\x1D\x03\xE9", 3) + plugin, Bytes("\x1D\x00\x00", 3) + plugin, true,
         {{115, 8485}}},
        {"argument count of 1000", Bytes("\x1D\x03\xE8", 3), Bytes("\x1D\x03\xE8", 3), false, {}},
        {"unregistered plug-in", plugin, plugin, true, {}},
        {"field reference flags", FieldToken(23, 9, table, five), FieldToken(23, 7, table, five), true, {{116, 8486}}},
        {"field reference keys", FieldToken(22, 0, badKey, badKey), FieldToken(22, 0, unknown, unknown), true,
         {{110, 8481}, {109, 8480}}},
        {"a token it cannot judge", Bytes("\x25\xCD", 2) + FieldToken(23, 9, table, five), Bytes("\x25", 1), false,
         {}},
        {"empty", Bytes(), Bytes(), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecoverInfo info;
        BufferSwapIStream in(c.in.data(), c.in.data() + c.in.size());
        StringSwapStream out;
        EXPECT_EQ(DBCalcFormula::RecoverText(in, out, info), c.repaired);
        // An unrepaired stream's copy is not compared, as it may stop short: after the token that
        // cannot be judged, even the bad flags that follow go unrepaired.
        if (c.repaired || c.in.empty()) {
            EXPECT_EQ(out.str(), c.out);
        }
        std::vector<std::pair<unsigned long, int>> logged;
        for (const DBLogger::Line& line : info.mLog.GetLines()) {
            EXPECT_EQ(line.group, 151u);
            logged.emplace_back(static_cast<unsigned long>(line.id), line.code);
        }
        EXPECT_EQ(logged, c.log);
    }
}

// Puts token streams in the file's storage, one per formula id under kFormulas, in the place where
// UsesField and Recover look for them.
class StoredTokens : public SchemaFile {
protected:
    const HBKey<3> kFormulas{std::in_place, 2, 1, 0x77};
    void Store(uint64_t id, const Bytes& tokens) {
        const HBSerialKey<5> key = Key(id);
        Put(MakePath({&kFormulas, &key}), KFormula, tokens);
    }
};

// The stored token stream answers which fields a formula reads, and recovery rewrites it
// in place when it repaired something.
TEST_F(StoredTokens, UsesFieldAndRecoverReadTheStoredTokens) {
    const HBSerialKey<5> own = Key(0x80), other = Key(0x81), five = Key(5), six = Key(6);
    HBSerialKey<5> any;
    any = KUnknown;
    Store(1, Bytes("\x25", 1) + FieldToken(22, 1, KeyOf(own), KeyOf(five)));
    HBPosition formulas(mStorage.get(), kFormulas);
    // The unknown key stands for any field of the listed tables. An empty table list matches
    // nothing, and formula 9, which is not stored, uses no field.
    const struct {
        uint64_t formula;
        std::vector<HBSerialKey<5>> tables;
        HBSerialKey<5> field;
        bool uses;
    } cases[] = {
        {1, {own}, five, true}, {1, {other, own}, any, true}, {1, {own}, six, false},
        {1, {other}, five, false}, {1, {}, five, false}, {9, {own}, five, false},
    };
    for (const auto& c : cases) EXPECT_EQ(DBCalcFormula::UsesField(formulas, Key(c.formula), c.tables, c.field), c.uses);

    RecoverInfo info;
    // A sound formula and one that is not stored both give false, and neither leaves a line in the
    // log.
    EXPECT_FALSE(DBCalcFormula::Recover(formulas, Key(1), info));
    EXPECT_FALSE(DBCalcFormula::Recover(formulas, Key(9), info));
    EXPECT_TRUE(info.mLog.GetLines().empty());
    Store(2, Bytes("\x1B\x33", 2) + KeyOf(five));
    EXPECT_TRUE(DBCalcFormula::Recover(formulas, Key(2), info));
    const HBSerialKey<5> two = Key(2);
    EXPECT_EQ(StoredBytes(MakePath({&kFormulas, &two, &KFormula})), Bytes("\x1B\x14", 2) + KeyOf(five));
    // One line for the repair itself, then one more that the stored formula adds, checked here as
    // 97 with code 8477.
    ASSERT_EQ(info.mLog.GetLines().size(), 2u);
    EXPECT_EQ(info.mLog.GetLines()[1].id, 97u);
    EXPECT_EQ(info.mLog.GetLines()[1].code, 8477);
    // A second run finds the corrected bytes, so the first one must have written them back.
    EXPECT_FALSE(DBCalcFormula::Recover(formulas, Key(2), info)) << "nothing left to repair";
    formulas.Disassociate();
}

TEST(DBCalcScan, QuoteNameWrapsTheNameInDollarBraces) {
    const struct {
        std::u16string name;
        std::u16string quoted;
    } cases[] = {
        {u"Price", u"${Price}"},
        {u"Unit Price", u"${Unit Price}"},
        {u"", u"${}"},
        {u"Pre\u00e7o \uff11", u"${Pre\u00e7o \uff11}"},
        {u"a::b", u"${a::b}"},
    };
    for (const auto& c : cases) {
        unistring name = ValueTest::U(c.name);
        // The name is changed in place. It is wrapped whole whatever it holds: spaces, accented or
        // wide characters and "::" pass through unchanged, and an empty name gives just the
        // braces.
        DBCalcScan::QuoteName(name);
        EXPECT_EQ(name, ValueTest::U(c.quoted));
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
