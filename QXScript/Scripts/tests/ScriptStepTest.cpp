/*
 * Pins down how a script step record is stored, which options apply to each step id, and where
 * step names come from. The byte tests go through two helpers: one reads a step from raw bytes,
 * the other writes a step back to bytes, so a golden string can be checked in both directions. The
 * option tests compare the engine's table with a second table kept here, then probe ids at and
 * beyond its ends. The name tests need an open string resource, which their fixture opens before
 * each test and closes afterwards.
 */
#include "QXScript/Scripts/ScriptStep.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char such as 0xBC would shift to a negative index into
    // digits. As unsigned, 0xBC gives index 11 and then 12, so "BC".
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Written(const ScriptStep& step) {
    StringSwapStream stream;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_TRUE(step.Write(stream));
    return stream.str();
}

// The step record as the test builds it: bytes typed from the stored form.
ScriptStep FromBytes(const std::string& bytes) {
    StringSwapStream stream;
    // The size is passed along because records are full of zero bytes, at which a C string would
    // end.
    stream.PutBytes(bytes.data(), bytes.size());
    ScriptStep step;
    EXPECT_TRUE(step.Read(stream));
    return step;
}

TEST(ScriptStep, NewRecordWritesTwentyEightZeroBytes) {
    ScriptStep step;
    EXPECT_EQ(Written(step), std::string(28, '\0'));
    ScriptStep back = FromBytes(std::string(28, '\0'));
    EXPECT_EQ(back.GetStepID(), 0);
    EXPECT_EQ(back.GetOption(), 0);
    EXPECT_EQ(back.GetStepFlags(), 0);
    EXPECT_TRUE(back.GetParamKey().IsEmpty());
}

TEST(ScriptStep, GoldenBytesOfGoToLayoutAndDisabledIf) {
    ScriptStep layout;
    layout.SetStepID(6);
    layout.SetOption(5);
    // The inline key starts at offset 6, right behind the six bytes of the parameter key: length
    // 2, then 1 and 7. The target kind shows up as 08 in the flag word at offsets 24 to 27.
    layout.SetInlineKey(HBKey<3>(std::in_place, 2, 1, 7), ScriptStep::kTargetObject);
    EXPECT_EQ(Hex(Written(layout)),
              "00 00 00 00 00 00 02 01 07 00 00 00 00 00 00 00 00 00 00 00 00 06 00 05 00 00 00 08");

    // Explicit lengths keep the embedded zeros. The parts are 6 bytes of parameter key, 14 of
    // inline block and 8 for id, option and flags, 28 together.
    const std::string ifBytes = std::string("\x02\x01\x01\x00\x00\x00", 6) + std::string(14, '\0') +
                                std::string("\xFF\xBC\x00\x03\x00\x00\x40\x00", 8);
    ScriptStep disabledIf = FromBytes(ifBytes);
    // The id is a signed big-endian word: FF BC is 65468, and 65468 - 65536 = -68. The minus sign
    // has to survive the round trip checked below.
    EXPECT_EQ(disabledIf.GetStepID(), -68);
    EXPECT_EQ(disabledIf.GetOption(), 3);
    EXPECT_EQ(disabledIf.GetStepFlags(), 0x4000);
    EXPECT_EQ(disabledIf.GetParamKey(), HBKey<3>(std::in_place, 2, 1, 1));
    // Reading leaves no state flag set, whereas a step altered through its setters reports
    // kChanged.
    EXPECT_EQ(disabledIf.GetStateFlags(), 0u);
    EXPECT_EQ(Written(disabledIf), ifBytes);
}

TEST(ScriptStep, ReadOfShortOrFailedStream) {
    // A record that ends in the middle: fields not reached are zero; the read still reports true.
    ScriptStep step = FromBytes(std::string(20, '\0') + std::string("\x00\x2A\x00", 3));
    // The id sits at offset 20, so 00 2A is read whole as 42. The stream then ends after the first
    // byte of the option.
    EXPECT_EQ(step.GetStepID(), 42);
    EXPECT_EQ(step.GetOption(), 0);
    EXPECT_EQ(step.GetStepFlags(), 0);

    StringSwapStream failed;
    failed.setstate(std::ios::failbit);
    ScriptStep untouched;
    untouched.SetStepID(9);
    EXPECT_FALSE(untouched.Read(failed));
    // A stream that has already failed must leave the step as it was, not zero it as a short
    // record does.
    EXPECT_EQ(untouched.GetStepID(), 9);
}

TEST(ScriptStep, CustomMenuFormLengthsAndOverlongKey) {
    ScriptStep empty;
    empty.SetStepID(1);
    StringSwapStream a;
    ASSERT_TRUE(empty.WriteForCustomMenu(a));
    // This form stores the parameter key at its real length: 8 bytes of id, option and flags, 1
    // length byte, the key, then the 14-byte inline block. An empty key gives 8 + 1 + 0 + 14 = 23.
    EXPECT_EQ(a.str().size(), 23u);

    // The key has length 5, so the menu form takes 23 + 5 = 28 bytes. Filling the inline block
    // with 0x11 makes a lost or shifted block visible in the comparison below.
    ScriptStep keyed = FromBytes(std::string("\x05\x04\x81\x02\x03\x04", 6) + std::string(14, '\x11') +
                                 std::string("\x00\x0C\x00\x01\x00\x00\x00\x04", 8));
    StringSwapStream b;
    ASSERT_TRUE(keyed.WriteForCustomMenu(b));
    EXPECT_EQ(b.str().size(), 28u);
    ScriptStep back;
    ASSERT_TRUE(back.ReadForCustomMenu(b));
    EXPECT_TRUE(b.good());
    EXPECT_EQ(Written(back), Written(keyed));

    // A stored key of 6 bytes is cut and fails the stream.
    StringSwapStream c;
    c.PutBytes("\x00\x0C\x00\x01\x00\x00\x00\x04\x06\x05\x01\x02\x03\x04\x05", 15);
    c.PutBytes(std::string(14, '\0').data(), 14);
    ScriptStep cut;
    // The return value stays true even for the overlong key, so a caller learns of the damage from
    // the stream's state.
    EXPECT_TRUE(cut.ReadForCustomMenu(c));
    EXPECT_FALSE(c.good());
}

TEST(ScriptStep, ClearKeepsInlineBlockAndDefinitionWordsStoreBigEndian) {
    ScriptStep perform;
    perform.SetStepID(1);
    perform.SetScriptKey(HBSerialKey<5>(9));
    EXPECT_TRUE(perform.HasFlag(ScriptStep::kTargetScript));
    EXPECT_EQ(perform.GetStateFlags() & ScriptStep::kChanged, ScriptStep::kChanged);
    perform.Clear();
    EXPECT_EQ(perform.GetStepID(), 0);
    EXPECT_FALSE(perform.HasFlag(ScriptStep::kTargetScript));
    // The old script key outlives Clear, so a filled inline key does not prove that the step has a
    // target; the target flag tells that.
    EXPECT_EQ(perform.GetInlineKey(), HBSerialKey<5>(9));

    ScriptStep flags;
    flags.SetFlag(0x4001, true);
    // Offset 24 skips the keys, the id and the option (6 + 14 + 2 + 2), leaving the flag word.
    EXPECT_EQ(Hex(Written(flags).substr(24)), "00 00 40 01");
}

// The option masks as transcribed from the table of step kinds.
const std::map<uint32_t, std::vector<std::pair<int, int>>> kMasks = {
    {0x2, {{30, 31}, {45, 45}, {81, 81}, {84, 84}, {92, 92}, {120, 120}}},
    {0x10, {{34, 34}}}, {0x20, {{59, 59}}}, {0x40, {{1, 1}}},
    {0x80, {{9, 10}, {51, 51}, {104, 104}}}, {0x81, {{15, 15}, {40, 40}, {58, 58}}},
    {0x85, {{91, 91}}}, {0xA0, {{95, 95}}}, {0xA2, {{139, 139}}}, {0x110, {{33, 33}}},
    {0x180, {{75, 75}}}, {0x208, {{142, 142}}}, {0x300, {{80, 80}}}, {0x820, {{56, 56}}},
    {0x2084, {{16, 16}}}, {0x3084, {{99, 99}}},
    {0x4000, {{62, 62}, {87, 87}, {103, 103}, {119, 119}, {121, 124}, {134, 137}, {141, 141}, {145, 146}, {150, 150}}},
    {0x4001, {{76, 76}, {116, 116}}}, {0x4004, {{57, 57}, {74, 74}}}, {0x4008, {{6, 6}}}, {0x4040, {{148, 148}}},
    {0x4080, {{26, 26}, {63, 63}, {65, 65}, {83, 83}, {111, 111}, {117, 117}, {128, 128}, {138, 138}}},
    {0x10000, {{94, 94}, {115, 115}}}, {0x80002, {{29, 29}, {97, 97}}}, {0x204000, {{64, 64}}},
    {0x220000, {{78, 78}}}, {0x404000, {{66, 67}}}, {0x800000, {{69, 71}, {73, 73}}}, {0x800004, {{89, 89}}},
    {0x804000, {{68, 68}, {72, 72}, {125, 125}}}, {0x810000, {{85, 86}}}, {0x1000000, {{41, 41}, {55, 55}}},
    {0x2000000, {{28, 28}, {126, 127}}}, {0x2000080, {{39, 39}, {42, 43}}}, {0x20000A2, {{35, 35}}},
    {0x3000000, {{22, 22}}}, {0x4000821, {{131, 131}}},
    {0x4001001, {{11, 14}, {17, 18}, {46, 47}, {49, 49}, {60, 60}}}, {0x4001005, {{61, 61}}},
    {0x4004001, {{130, 130}}}, {0x4005001, {{77, 77}}}, {0x4041201, {{48, 48}}}, {0x4200001, {{96, 96}}},
    {0x8004000, {{147, 147}}}, {0x40000022, {{152, 152}}}, {0x60000021, {{132, 132}}},
    {0x60000022, {{37, 37}}}, {0x620000A0, {{36, 36}, {143, 143}}}, {0x620001A0, {{144, 144}}}};

TEST(ScriptStep, OptionTableMatchesTheTableOfStepKinds) {
    // Ids that appear in no range keep the expected mask 0. Ranges include both ends, so {9, 10}
    // under 0x80 fills entries 9 and 10.
    std::vector<uint32_t> expected(153, 0);
    for (const auto& [mask, ranges] : kMasks)
        for (auto [from, to] : ranges)
            for (int id = from; id <= to; ++id) expected[size_t(id)] = mask;
    for (int id = 0; id <= 152; ++id) {
        EXPECT_EQ(ScriptStep::sFlagsTable[id], expected[size_t(id)]) << "step id " << id;
        // Starts non-zero so that a call which fails to store a result is noticed for ids whose
        // mask is 0.
        uint32_t mask = 1;
        ScriptStep::GetApplicableOptions(short(id), mask, false);
        EXPECT_EQ(mask, id == 0 ? 0u : expected[size_t(id)]) << "step id " << id;
    }
}

TEST(ScriptStep, ApplicableOptionsEdgesAndAdjustedForm) {
    ScriptStep sort;
    sort.SetStepID(-39);
    // The member looks up a negative id by its magnitude, here 39. The static form below does not:
    // -1 yields 0 there, although id 1 has mask 0x40.
    EXPECT_EQ(sort.GetApplicableOptions(), 0x2000080u);
    for (short id : {0, -1, 153}) {
        uint32_t mask = 7;
        ScriptStep::GetApplicableOptions(id, mask, true);
        EXPECT_EQ(mask, 0u) << id;
    }
    // The adjusted form can both add and remove bits of the table's mask: id 35 gains 0x400000
    // (0x20000A2 becomes 0x24000A2), while id 48 loses 0x4000000 (0x4041201 becomes 0x41201).
    const std::pair<short, uint32_t> adjusted[] = {{119, 0x80004000}, {48, 0x41201}, {35, 0x24000A2}, {74, 0x2024304}};
    for (auto [id, want] : adjusted) {
        uint32_t mask = 0;
        ScriptStep::GetApplicableOptions(id, mask, true);
        EXPECT_EQ(mask, want) << id;
    }
}

class ScriptStepNames : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        // If this fails, the test body is skipped but TearDown still runs, so CloseResource is
        // also called after a failed open.
        ASSERT_TRUE(DBResource::OpenResource(strings));
    }
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }
};

TEST_F(ScriptStepNames, NamesComeFromTheEngineTexts) {
    EXPECT_EQ(ScriptStep::GetName(62, true), DBResource::GetResourceString(132, 62, 1));
    EXPECT_EQ(ScriptStep::GetName(62, false), DBResource::GetResourceString(129, 420, 1));
    // Guards against both lookups returning the same text, such as two empty strings, which the
    // equalities above would let through.
    EXPECT_NE(ScriptStep::GetName(62, true), ScriptStep::GetName(62, false));
    EXPECT_EQ(ScriptStep::GetName(153, true), DBResource::GetResourceString(132, 153, 1));
    EXPECT_FALSE(ScriptStep::GetName(153, true).empty());
    // Names reach one id further than the option table checked above: 153 still has its own text,
    // while 154, like 0, falls back to a shared one.
    EXPECT_EQ(ScriptStep::GetName(154, true), DBResource::GetResourceString(129, 137, 1));
    EXPECT_EQ(ScriptStep::GetName(0, false), DBResource::GetResourceString(129, 137, 1));
    for (short id = 1; id <= 153; ++id) EXPECT_FALSE(ScriptStep::GetName(id, true).empty()) << id;
}

// The steps that the runtime and the device carry out themselves are named in their alerts
// by their own names, not by number.
TEST_F(ScriptStepNames, StepsRunHereHaveNamesOfTheirOwn) {
    // Narrows character by character, which is enough for the plain ASCII names compared here.
    auto text = [](const unistring& u) { return std::string(u.begin(), u.end()); };
    EXPECT_EQ(text(ScriptStep::GetName(35, true)), "Import Records");
    EXPECT_EQ(text(ScriptStep::GetName(37, true)), "Save a Copy");
    EXPECT_EQ(text(ScriptStep::GetName(132, true)), "Export Field Contents");
    // With start position 0, rfind can match only at the very beginning, so npos means that the
    // name does not start with "Script Step".
    for (short id : {31, 32, 33, 34, 35, 37, 42, 43, 44, 53, 54, 62, 63, 65, 68, 69, 70, 71, 72, 73, 75, 79, 81, 83,
                     85, 86, 87, 89, 90, 93, 94, 102, 103, 111, 118, 125, 132, 134, 135, 136, 137, 141, 142, 144, 145,
                     146, 148, 150})
        EXPECT_EQ(text(ScriptStep::GetName(id, true)).rfind("Script Step", 0), std::string::npos) << id;
}

}  // namespace
}  // namespace Quarn
