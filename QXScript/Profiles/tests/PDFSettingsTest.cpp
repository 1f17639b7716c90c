/*
 * Checks how PDFSettings::LoadFromScriptStep fills a settings object from a script step's flags,
 * option, calculations and stored items. The tests build a step with the fixture's helpers, load
 * it through an evaluator from Solver, and compare single fields or a text dump of the whole
 * object. They move from steps that must be refused, to flags alone, to the full document options,
 * and end with calculations that fail.
 */
#include "QXScript/Profiles/PDFSettings.h"

#include <gtest/gtest.h>

#include "QXScript/Profiles/tests/StepOptionsFixture.h"

namespace Quarn {
namespace {

using StepOptionsTest::Std;

class PDFSettingsTest : public StepOptionsTest::StepOptionsFixture {};

// Every field of the settings, for comparing a whole object with the values of a new one.
std::string Dump(const PDFSettings& s) {
    // Numbers end in a comma and texts are set apart by bars, so a mismatch shows which field
    // differs. A field added to PDFSettings has to be added here too, or the whole-object
    // comparisons will not notice it.
    std::string out;
    auto add = [&](long long v) { out += std::to_string(v) + ","; };
    add(s.mOpenWhenDone), add(s.mEmailWhenDone), add(s.mFileOption100), add(s.mRecordRange);
    out += Std(s.mTitle) + "|" + Std(s.mSubject) + "|" + Std(s.mAuthor) + "|" + Std(s.mKeywords) + "|";
    add(s.mOption0), add(s.mAllPages), add(s.mNumberPagesFrom), add(s.mFromPage), add(s.mToPage);
    add(s.mRequireOpenPassword), add(s.mRequirePermissionsPassword), add(s.mPrintingAllowed), add(s.mOption5);
    add(s.mCopyingAllowed), add(s.mOption7), add(s.mOption8), add(s.mOption9), add(s.mOption10);
    out += Std(s.mOpenPassword) + "|" + Std(s.mPermissionsPassword);
    return out;
}

TEST_F(PDFSettingsTest, NewSettingsAndOtherStepsLeaveEverythingAsItWas) {
    const std::string fresh = Dump(PDFSettings());
    // Read in the order of Dump: four zero values, four empty texts, then mOption0 2, all pages
    // on, numbering from 1, pages 1 to 999, no password required, printing 2, and so on to
    // mOption10 7, with two empty passwords at the end.
    EXPECT_EQ(fresh, "0,0,0,0,||||2,1,1,1,999,0,0,2,4,1,1,2,1,7,|");
    EXPECT_EQ(PDFSettings::kMaxPasswordFieldSize, 32u);

    // A send-mail step with everything a save-as-PDF step would read.
    ScriptStep& step = MakeStep(63, ScriptStep::kUseSettings | ScriptStep::kOpenWhenDone | ScriptStep::kHasProfile |
                                        ScriptStep::kMailWhenDone);
    SetCalc(step, 0, "\"Title\"");
    // The explicit length matters: built from the literal alone, the string would stop at the zero
    // byte and be empty.
    PutItem(step, 1, std::string("\x00", 1));
    // 143 and -145 lie next to 144 and -144, the ids the loader accepts, so a loose range check
    // would show up here.
    for (short id : {short(63), short(0), short(143), short(-145)}) {
        step.SetStepID(id);
        PDFSettings settings;
        EXPECT_FALSE(settings.LoadFromScriptStep(step, mList.get(), Solver(step))) << id;
        // A refused step must leave the defaults whole, not just return false.
        EXPECT_EQ(Dump(settings), fresh) << id;
    }
}

TEST_F(PDFSettingsTest, WithoutDocumentOptionsOnlyTheFlagsWordCounts) {
    struct Case {
        int32_t flags;
        bool open, mail, option100;
    };
    const Case cases[] = {
        {0, false, false, false},
        {ScriptStep::kOpenWhenDone, true, false, false},
        // Mail when done and the further option are taken only with flag 0x20.
        {ScriptStep::kMailWhenDone | 0x100, false, false, false},
        {ScriptStep::kMailWhenDone | 0x100 | ScriptStep::kHasProfile, false, true, true},
        {ScriptStep::kOpenWhenDone | ScriptStep::kMailWhenDone | ScriptStep::kHasProfile, true, true, false},
    };
    ScriptStep& step = MakeStep(144, 0);
    // The option, the title and the stored item are bait. Without kUseSettings none of them may
    // reach the settings, and the dump comparison would reveal it if one did.
    step.SetOption(3);
    SetCalc(step, 0, "\"Title\"");
    PutItem(step, 1, std::string("\x00", 1));
    for (const Case& c : cases) {
        // The step is shared by all cases, so the flags of the previous case have to go before the
        // new ones are set.
        step.SetFlag(~0, false);
        step.SetFlag(c.flags | ScriptStep::kHasCalculation, true);
        for (short id : {short(144), short(-144)}) {  // a disabled step is still the step
            step.SetStepID(id);
            PDFSettings settings;
            ASSERT_TRUE(settings.LoadFromScriptStep(step, mList.get(), Solver(step)));
            EXPECT_EQ(settings.mOpenWhenDone, c.open) << c.flags;
            EXPECT_EQ(settings.mEmailWhenDone, c.mail) << c.flags;
            EXPECT_EQ(settings.mFileOption100, c.option100) << c.flags;
            PDFSettings expected;
            expected.mOpenWhenDone = c.open;
            expected.mEmailWhenDone = c.mail;
            expected.mFileOption100 = c.option100;
            // The record range too stays 0: it comes with the document options.
            EXPECT_EQ(Dump(settings), Dump(expected)) << c.flags;
        }
    }

    // Document options asked for, but no step list or nothing stored below the key.
    step.SetFlag(ScriptStep::kUseSettings, true);
    // The step still has the flags of the last case, so open and mail stay on even though no
    // document options can be read without a list.
    PDFSettings noList;
    ASSERT_TRUE(noList.LoadFromScriptStep(step, nullptr, Solver(step)));
    PDFSettings flagsOnly;
    flagsOnly.mOpenWhenDone = flagsOnly.mEmailWhenDone = true;
    EXPECT_EQ(Dump(noList), Dump(flagsOnly));
    // Nothing but the id and the flag is set, so the defaults must survive. Missing items count as
    // zero only when the step has some items stored.
    ScriptStep bare;
    bare.SetStepID(144);
    bare.SetFlag(ScriptStep::kUseSettings, true);
    PDFSettings noItems;
    ASSERT_TRUE(noItems.LoadFromScriptStep(bare, mList.get(), Solver(bare)));
    EXPECT_EQ(Dump(noItems), Dump(PDFSettings()));
}

TEST_F(PDFSettingsTest, DocumentOptionsFromStoredItemsAndCalculations) {
    ScriptStep& step = MakeStep(144, ScriptStep::kUseSettings);
    // With kUseSettings on, the step's option becomes mRecordRange.
    step.SetOption(2);
    SetCalc(step, 0, "\"Quarterly\"");
    SetCalc(step, 1, "\"Sales\" & \" \" & \"by region\"");
    SetCalc(step, 3, "\"a;b\"");
    // Calculations 4 to 6 are the page numbers, 7 and 8 the passwords. Calculation 2, the author,
    // is left out on purpose to test a gap.
    SetCalc(step, 4, "3 + 4");
    SetCalc(step, 5, "-12");
    // Cut to 32 bits: 4000000001 - 2^32.
    SetCalc(step, 6, "4000000000 + 1");
    // Longer than the PDF handler takes: kept whole.
    SetCalc(step, 7, "\"open sesame, open up, and a little more\"");
    SetCalc(step, 8, "\"owner\" & 42");

    // The bytes as stored: flags one byte, numbers two, most significant first. Item 1 is
    // not stored; items 5 and 7 are not of their size and read as not stored.
    PutItem(step, 0, std::string("\x01\x02", 2));
    PutItem(step, 2, std::string("\x01", 1));
    // A flag byte other than 0 and 1 still has to read as true.
    PutItem(step, 3, std::string("\x7F", 1));
    PutItem(step, 4, std::string("\xFF\xFE", 2));
    PutItem(step, 5, std::string("\x00\x01\x02", 3));
    PutItem(step, 6, std::string("\x00", 1));
    PutItem(step, 7, std::string("\x00\x01", 2));
    PutItem(step, 8, std::string("\x00\x09", 2));
    PutItem(step, 9, std::string("\x80\x00", 2));
    // One byte where a number needs two, so this also reads as not stored and mOption10 becomes 0.
    PutItem(step, 10, std::string("\x03", 1));

    PDFSettings settings;
    ASSERT_TRUE(settings.LoadFromScriptStep(step, mList.get(), Solver(step)));
    EXPECT_EQ(settings.mRecordRange, 2);
    EXPECT_EQ(settings.mOption0, 0x0102);
    // The item is not stored, and the result is false although a new object has true. Once
    // document options are read, a missing item means zero and not the default, and mOption5,
    // mOption7 and mOption10 show the same.
    EXPECT_FALSE(settings.mAllPages);
    EXPECT_TRUE(settings.mRequireOpenPassword);
    EXPECT_TRUE(settings.mRequirePermissionsPassword);
    // The bytes FF FE are read as a signed 16-bit number, so 0xFFFE is -2. In the same way 80 00
    // gives -32768 for mOption9.
    EXPECT_EQ(settings.mPrintingAllowed, -2);
    EXPECT_EQ(settings.mOption5, 0);
    EXPECT_FALSE(settings.mCopyingAllowed);
    EXPECT_FALSE(settings.mOption7);
    EXPECT_EQ(settings.mOption8, 9);
    EXPECT_EQ(settings.mOption9, -32768);
    EXPECT_EQ(settings.mOption10, 0);
    EXPECT_EQ(Std(settings.mTitle), "Quarterly");
    EXPECT_EQ(Std(settings.mSubject), "Sales by region");
    EXPECT_EQ(Std(settings.mAuthor), "");  // no calculation 2
    EXPECT_EQ(Std(settings.mKeywords), "a;b");
    EXPECT_EQ(settings.mNumberPagesFrom, 7);
    // Negative page numbers come through unchanged, with no lower limit applied.
    EXPECT_EQ(settings.mFromPage, -12);
    // The expected value is -294967295.
    EXPECT_EQ(settings.mToPage, int32_t(4000000001LL - 4294967296LL));
    // The text has 39 characters, more than kMaxPasswordFieldSize, which is 32.
    EXPECT_EQ(Std(settings.mOpenPassword), "open sesame, open up, and a little more");
    EXPECT_EQ(Std(settings.mPermissionsPassword), "owner42");
}

TEST_F(PDFSettingsTest, FailedCalculationsGiveZeroAndEmptyText) {
    // A division by zero fails the evaluation, whose value reads "?".
    ScriptStep& step = MakeStep(144, ScriptStep::kUseSettings);
    // Fails the title, two page numbers and the open password, while 1 and 6 stay valid to show
    // that one failure does not spoil its neighbours.
    for (short i : {0, 4, 5, 7}) SetCalc(step, i, "1/0");
    SetCalc(step, 1, "\"kept\"");
    SetCalc(step, 6, "12");
    const StepCalculation solve = Solver(step);
    DBData value;
    // The evaluator itself must report the error, otherwise the zero expected next could simply be
    // a calculated result.
    EXPECT_NE(int(solve(value, 4)), 0);
    EXPECT_EQ(PerformCalcOrdinal(solve, 4), 0);
    EXPECT_EQ(Std(PerformCalcUnistring(solve, 0)), "");
    EXPECT_EQ(PerformCalcOrdinal(StepCalculation(), 6), 0);  // no evaluator at all

    PDFSettings settings;
    ASSERT_TRUE(settings.LoadFromScriptStep(step, mList.get(), solve));
    EXPECT_EQ(Std(settings.mTitle), "");
    EXPECT_EQ(Std(settings.mSubject), "kept");
    // A failed calculation gives 0, not the 1 that a new object holds here and in mFromPage.
    EXPECT_EQ(settings.mNumberPagesFrom, 0);
    EXPECT_EQ(settings.mFromPage, 0);
    EXPECT_EQ(settings.mToPage, 12);
    EXPECT_EQ(Std(settings.mOpenPassword), "");
}

}  // namespace
}  // namespace Quarn
