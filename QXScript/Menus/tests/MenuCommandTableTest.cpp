/*
 * Checks the menu command table from two sides: which command ids produce a script step, and how
 * the same table classifies ids for the menu search. The expected steps are typed out in an array,
 * so a change in the table shows up as a difference between two lists. Steps come from
 * CreateScriptStepForCommandID, which takes an id and an optional key of a target object, while
 * the classification is read through FindMenuCommand and GetMenuCommands. A command can be known
 * to the search and still make no step, so the two sides are tested apart.
 */
#include "QXScript/Menus/MenuCommandTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn {
namespace {

// The commands that make steps, typed from the command table: id, step, option, flags.
struct Row {
    int id;
    short step;
    uint16_t option;
    int32_t flags;
};
// Several ids share a step and differ by option alone: 49249, 49250 and 49296 give step 16 with
// options 4, 3 and 5. Others agree in all values, such as 50157, 50192 and 50209, which give step
// 7 with option 0. A new step-making command needs a row here, since the tests below take this
// array as the full set.
constexpr Row kExpected[] = {
    {49153, 105, 0, 0},
    {49154, 114, 0, 0},
    {49155, 55, 0, 0},
    {49157, 41, 0, 0},
    {49158, 22, 0, 0},
    {49159, 90, 0, 0},
    {49160, 43, 0, 0},
    {49162, 106, 0, 0},
    {49163, 18, 0, 0},
    {49164, 19, 0, 0},
    {49165, 20, 0, 0},
    {49166, 109, 0, 0},
    {49167, 108, 0, 0},
    {49170, 43, 0, 0},
    {49173, 29, 0, 0},
    {49222, 118, 0, 0},
    {49223, 95, 0, 0},
    {49224, 37, 0, 0},
    {49242, 12, 0, 0},
    {49243, 13, 0, 0},
    {49244, 14, 0, 0},
    {49246, 11, 0, 0},
    {49248, 60, 0, 0},
    {49249, 16, 4, 0},
    {49250, 16, 3, 0},
    {49273, 129, 0, 0},
    {49291, 113, 0, 0},
    {49296, 16, 5, 0},
    {49299, 63, 0, 0},
    {49320, 45, 1, 0},
    {49321, 45, 2, 0},
    {49330, 150, 0, 0},
    {50152, 83, 0, 0},
    {50155, 80, 0, 0x300},
    {50157, 7, 0, 0},
    {50158, 9, 0, 0},
    {50159, 10, 0, 0},
    {50160, 51, 0, 0},
    {50161, 8, 0, 0},
    {50162, 26, 0, 0},
    {50163, 25, 0, 0},
    {50164, 23, 0, 0},
    {50165, 27, 0, 0},
    {50166, 25, 0, 0},
    {50167, 36, 0, 0},
    {50168, 59, 0, 0},
    {50170, 35, 0, 0},
    {50171, 24, 0, 0},
    {50172, 28, 0, 0},
    {50190, 91, 0, 0},
    {50191, 9, 0, 0x80},
    {50192, 7, 0, 0},
    {50195, 40, 0, 0},
    {50196, 39, 0, 0},
    {50197, 30, 1, 0},
    {50198, 30, 2, 0},
    {50199, 30, 3, 0},
    {50200, 92, 0, 0},
    {50201, 94, 0, 0},
    {50209, 7, 0, 0},
    {50210, 8, 0, 0},
    {50211, 9, 0, 0},
    {50213, 21, 0, 0},
    {50214, 126, 0, 0},
    {50215, 127, 0, 0},
    {50216, 131, 0, 0},
    {50217, 132, 0, 0},
    {50224, 51, 0, 0},
    {50225, 16, 4, 0},
    {50226, 16, 3, 0},
    {50227, 16, 0, 0},
    {50257, 56, 0, 0},
    {50269, 31, 5, 0},
    {50281, 143, 0, 0},
    {50282, 144, 0, 0},
    {50285, 152, 0, 0},
    {55808, 4, 0, 0},
    {55809, 5, 0, 0},
    {55810, 1, 0, 0},
    {55811, 62, 0, 0},
    {55812, 16, 6, 0},
    {55813, 16, 6, 0},
    {55814, 6, 5, 0},
    {55815, 53, 0, 0},
    {55816, 52, 0, 0},
    {55817, 54, 0, 0},
    {55818, 75, 0, 0},
    {55819, 75, 0, 0},
    {55820, 25, 0, 0},
    {57600, 82, 0, 0},
    {57601, 33, 0, 0},
    {57602, 121, 0, 0},
    {57606, 42, 0, 0},
    {57607, 43, 0, 0},
    {57632, 49, 0, 0},
    {57634, 47, 0, 0},
    {57635, 46, 0, 0},
    {57637, 48, 0, 0},
    {57642, 50, 0, 0},
    {57643, 45, 0, 0},
    {57648, 122, 0, 0},
    {57650, 120, 3, 0},
    {57651, 120, 1, 0},
    {57652, 120, 2, 0},
    {57664, 153, 0, 0},
    {57665, 44, 0, 0},
    {57670, 32, 0, 0},
    {57856, 78, 0, 0},
};

TEST(MenuCommandTable, EveryCommandMakesItsStep) {
    // A row lost or added by accident stops the test here, before the checks row by row.
    ASSERT_EQ(std::size(kExpected), 108u);
    for (const Row& row : kExpected) {
        SCOPED_TRACE(row.id);
        const std::unique_ptr<ScriptStep> step = CreateScriptStepForCommandID(row.id, nullptr);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->GetStepID(), row.step);
        EXPECT_EQ(step->GetOption(), row.option);
        EXPECT_EQ(step->GetStepFlags(), row.flags);
        EXPECT_EQ(step->GetStateFlags() & 0x1u, 0x1u);
        // With a null target key nothing goes into the step: its parameter key is empty and the 14
        // inline bytes stay zero.
        EXPECT_TRUE(step->GetParamKey().IsEmpty());
        const unsigned char* block = step->GetInlineBlock();
        EXPECT_TRUE(std::all_of(block, block + 14, [](unsigned char b) { return b == 0; }));
    }
    // Only the refresh and the delete-without-asking commands set flags.
    std::set<int> flagged;
    for (const Row& row : kExpected)
        if (row.flags != 0) flagged.insert(row.id);
    EXPECT_EQ(flagged, (std::set<int>{50155, 50191}));
}

TEST(MenuCommandTable, IdsOutsideTheTableMakeNoStep) {
    std::set<int> known;
    for (const Row& row : kExpected) known.insert(row.id);
    // 49172 and 50222 are in the command table as followers of other commands but have no step of
    // their own, so null is right for them too.
    for (int id : {0, -1, 49152, 49156, 49161, 49168, 50153, 50169, 55807, 55821, 57603, 57857, 49172, 50222})
        EXPECT_EQ(CreateScriptStepForCommandID(id, nullptr), nullptr) << id;
    // Every id of the blocks the table covers, one by one.
    for (int id = 49152; id <= 57857; ++id)
        EXPECT_EQ(CreateScriptStepForCommandID(id, nullptr) != nullptr, known.count(id) == 1) << id;
}

TEST(MenuCommandTable, TargetKeysGoInline) {
    const HBSerialKey<7> script(0x1234);
    const std::unique_ptr<ScriptStep> perform = CreateScriptStepForCommandID(55810, &script);
    ASSERT_NE(perform, nullptr);
    EXPECT_EQ(perform->GetStepID(), 1);
    EXPECT_EQ(perform->GetOption(), 0);
    EXPECT_EQ(perform->GetStepFlags(), 0);
    // The first byte of a key is its length, so Length() + 1 bytes cover the length byte and the
    // key bytes.
    EXPECT_EQ(0, std::memcmp(perform->GetInlineBlock(), script.Bytes(), script.Length() + 1u));
    EXPECT_EQ(perform->GetInlineKey(), script);

    const HBSerialKey<7> layout(0x77);
    const std::unique_ptr<ScriptStep> go = CreateScriptStepForCommandID(55814, &layout);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->GetStepID(), 6);
    EXPECT_EQ(go->GetOption(), 5);
    EXPECT_EQ(0, std::memcmp(go->GetInlineBlock(), layout.Bytes(), layout.Length() + 1u));
    EXPECT_EQ(go->GetInlineKey(), layout);
    EXPECT_TRUE(go->HasFlag(ScriptStep::kTargetObject));  // without it the step ignores its layout

    // A key of 13 key bytes fills the block; a longer one is not taken.
    HBKey<16> longest;
    // Byte 0 holds the length and bytes 1 to 13 the key, 14 bytes together, which is what the
    // inline block holds.
    longest.mKeyString[0] = 13;
    for (int i = 1; i <= 13; ++i) longest.mKeyString[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(0, std::memcmp(CreateScriptStepForCommandID(55814, &longest)->GetInlineBlock(), longest.Bytes(), 14));
    // Length 14 would need 15 bytes. The key is then left out whole rather than cut, so the
    // block's length byte reads 0.
    longest.mKeyString[0] = 14;
    EXPECT_EQ(CreateScriptStepForCommandID(55814, &longest)->GetInlineBlock()[0], 0);

    const std::unique_ptr<ScriptStep> bare = CreateScriptStepForCommandID(55814, nullptr);
    EXPECT_EQ(bare->GetInlineBlock()[0], 0);
    EXPECT_FALSE(bare->HasFlag(ScriptStep::kTargetObject));
    // longest still has length 14 here, so a refused key leaves the target flag clear, just as no
    // key does.
    EXPECT_FALSE(CreateScriptStepForCommandID(55814, &longest)->HasFlag(ScriptStep::kTargetObject));
}

TEST(MenuCommandTable, SearchGroupsAndFollowedCommands) {
    // The search's own classification: a group number, a followed command or neither.
    struct Case {
        int id;
        // -1 stands for no group, because 0 is a group of its own; in the next field 0 stands for
        // no followed command.
        int group;
        int follows;
    };
    const Case cases[] = {
        {49152, 0, 0},     {57856, 0, 0},     {50201, 6, 0},     {55810, 8, 0},     {57649, 9, 0},
        {49162, 19, 0},    {49273, 149, 0},   {50284, 155, 0},   {55812, 159, 0},   {50285, 168, 0},
        {55813, 172, 0},   {49309, 200, 0},   {49160, -1, 57607}, {49170, -1, 57607}, {49172, -1, 57602},
        {50222, -1, 50196}, {50223, -1, 50196}, {50228, -1, 49158}, {50230, -1, 49158}, {55816, -1, 49158},
        {50234, -1, 50158}, {50235, -1, 50158}, {49159, -1, 0},    {50191, -1, 0},    {57665, -1, 0},
    };
    for (const Case& c : cases) {
        const MenuCommand* row = FindMenuCommand(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->mGroup, c.group) << c.id;
        EXPECT_EQ(row->mFollows, c.follows) << c.id;
    }
    EXPECT_EQ(FindMenuCommand(49156)->mStepID, 0);  // searched, but makes no step
    EXPECT_EQ(FindMenuCommand(12345), nullptr);
    size_t grouped = 0, following = 0;
    for (const MenuCommand& row : GetMenuCommands()) {
        grouped += row.mGroup >= 0;
        following += row.mFollows != 0;
    }
    // The eleven terms add up to 115, and the cases above name eleven different group numbers.
    EXPECT_EQ(grouped, 80u + 1 + 1 + 7 + 6 + 1 + 6 + 4 + 3 + 4 + 2);
    // Ten of the eleven followers are spelled out in the cases above.
    EXPECT_EQ(following, 11u);
    EXPECT_EQ(FindMenuCommand(50201)->mTitleText, 100);
    EXPECT_STREQ(FindMenuCommand(55814)->mTitleKey, "MenuLayout");
}

}  // namespace
}  // namespace Quarn
