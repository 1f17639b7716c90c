/*
 * Checks how mail options are loaded from a script step. A test stores numbered items,
 * calculations and attachment paths under the step's parameter key and then calls LoadSettings,
 * which must take well-formed items and fall back to defaults for the rest. Items 0 to 4 are the
 * send flags, 5 the connection security and 6 the kind of authentication. Loading into an object
 * that was used before must leave nothing of the earlier step behind.
 */
#include "QXScript/Profiles/QXMailOptions.h"

#include <gtest/gtest.h>

#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "QXScript/Profiles/tests/StepOptionsFixture.h"

namespace Quarn {
namespace {

using StepOptionsTest::Std;

class QXMailOptionsTest : public StepOptionsTest::StepOptionsFixture {
protected:
    // Copies the calculation's source text, not its result, so quotes and operators are part of
    // what is compared.
    std::string CalcText(const QXMailOptions& options, int i) {
        unistring units;
        const Text& text = options.mCalcTexts[size_t(i)];
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        return Std(units);
    }
    // The ASSERTs leave this helper alone and not the calling test, which goes on after a failure
    // here.
    void PutPaths(const ScriptStep& step, std::initializer_list<const char*> texts) {
        std::vector<UniversalPath> paths;
        for (const char* text : texts) {
            UniversalPath path;
            ASSERT_TRUE(path.SetUserEntryFormat(CatalogTest::Text(text)));
            paths.push_back(path);
        }
        // The path list lies below number 0 under KPathString, while the plain items use KUnique,
        // so paths and flag item 0 can share the number.
        HBKey<HBAbstractKey::kMaxLength> key;
        key.Concat(step.GetParamKey(), HBInt16Key(0));
        HBPosition at;
        at.SetAnchor(mList->GetDataPos(), key);
        ASSERT_TRUE(DBFileReference::WriteUniversalPathList(paths, at, KPathString));
    }
};

TEST_F(QXMailOptionsTest, NewOptions) {
    QXMailOptions options;
    for (bool flag : options.mSendFlags) EXPECT_FALSE(flag);
    EXPECT_EQ(options.mAuthKind, 1);
    EXPECT_EQ(options.mSmtpOption, 0);
    EXPECT_TRUE(options.mAttachments.empty());
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    // Each calculation slot has three parallel parts, the text, the formula and its table, and all
    // three must start out empty or unknown.
    for (int i = 0; i < QXMailOptions::kCalcCount; ++i) {
        EXPECT_EQ(options.mCalcTexts[size_t(i)].GetLength(), 0u);
        EXPECT_FALSE(options.mCalcs[size_t(i)]);
        EXPECT_TRUE(options.mCalcTables[size_t(i)] == unknown);
    }
    EXPECT_EQ(options.mLocale.GetType(), Locale(int32_t(1)).GetType());
    EXPECT_FALSE(options.mSettingsLoaded);
}

TEST_F(QXMailOptionsTest, AuthenticationKindFromItemSix) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: not stored
        int16_t kind;
    };
    const Case cases[] = {
        {"zero", std::string("\x00\x00", 2), 1},   {"seven", std::string("\x00\x07", 2), 1},
        {"cram", std::string("\x00\x03", 2), 3},   {"clear", std::string("\x00\x02", 2), 2},
        {"none", std::string("\x00\x01", 2), 1},   {"negative", std::string("\xFF\xFE", 2), 1},
        {"high byte", std::string("\x03\x00", 2), 1}, {"one byte", std::string("\x03", 1), 1},
        {"missing", std::string(), 1},
    };
    ScriptStep& step = MakeStep(63, 0);
    SetCalc(step, 0, "\"to@example.org\"");
    for (const Case& c : cases) {
        // Item 6 is a 16-bit number stored high byte first. Just 2 and 3 are taken as they are;
        // other values give 1. The bytes 03 00 make 768, not 3, and a lone byte 03 has the wrong
        // length.
        if (!c.bytes.empty()) PutItem(step, 6, c.bytes);
        QXMailOptions options;
        options.LoadSettings(step, *mList);
        EXPECT_EQ(options.mAuthKind, c.kind) << c.name;
        HBKey<HBAbstractKey::kMaxLength> key;
        // The item is removed after each case. Otherwise the last case, which stores nothing,
        // would find the bytes of the one before it.
        key.Concat(step.GetParamKey(), HBInt16Key(6), KUnique);
        mList->GetDataPos().Delete(key);
    }
}

TEST_F(QXMailOptionsTest, FlagsSecurityPathsAndCalculationsFromTheStep) {
    ScriptStep& step = MakeStep(63, ScriptStep::kHasProfile | ScriptStep::kNoDialog);
    SetCalc(step, QXMailOptions::kTo, "\"a@example.org\"");
    SetCalc(step, QXMailOptions::kSubject, "\"Invoice \" & 7");
    SetCalc(step, QXMailOptions::kSMTPServer, "\"127.0.0.1\"");
    SetCalc(step, QXMailOptions::kAccountPassword, "\"pw\"");
    // A flag is set by a single non-zero byte, so 01, FF and 02 count as true and 00 as false. The
    // two bytes 00 01 leave flag 2 false although their value is 1.
    PutItem(step, 0, std::string("\x01", 1));
    PutItem(step, 1, std::string("\x00", 1));
    PutItem(step, 2, std::string("\x00\x01", 2));  // not a one-byte flag
    PutItem(step, 3, std::string("\xFF", 1));
    PutItem(step, 4, std::string("\x02", 1));
    PutItem(step, 5, std::string("\x02", 1));
    PutItem(step, 6, std::string("\x00\x02", 2));
    PutPaths(step, {"file:report.pdf", "file:$$Dir/b.txt"});

    QXMailOptions options;
    options.LoadSettings(step, *mList);
    EXPECT_TRUE(options.mSettingsLoaded);
    EXPECT_EQ(options.mSendFlags, (std::array<bool, 5>{true, false, false, true, true}));
    EXPECT_EQ(options.mSmtpOption, QXMailOptions::kSTARTTLS);
    EXPECT_EQ(options.mAuthKind, QXMailOptions::kAuthPlain);
    ASSERT_EQ(options.mAttachments.size(), 2u);
    // Variables are left for the sender to expand.
    EXPECT_EQ(Std(options.mAttachments[0].GetUserEntryFormat()), "file:report.pdf");
    EXPECT_EQ(Std(options.mAttachments[1].GetUserEntryFormat()), "file:$$Dir/b.txt");
    EXPECT_TRUE(options.mLocale == mList->GetLocale());

    for (int i = 0; i < QXMailOptions::kCalcCount; ++i) {
        // Four slots are filled and the others must stay without formula and text, so a
        // calculation loaded into the wrong slot shows up.
        const bool stored = i == QXMailOptions::kTo || i == QXMailOptions::kSubject ||
                            i == QXMailOptions::kSMTPServer || i == QXMailOptions::kAccountPassword;
        EXPECT_EQ(bool(options.mCalcs[size_t(i)]), stored) << i;
        EXPECT_EQ(CalcText(options, i).empty(), !stored) << i;
    }
    EXPECT_EQ(CalcText(options, QXMailOptions::kTo), "\"a@example.org\"");
    EXPECT_EQ(CalcText(options, QXMailOptions::kSubject), "\"Invoice \" & 7");
    DBData subject;
    // Solving proves that the formula was really built from the text: the text is joined with the
    // number 7.
    ASSERT_EQ(int(options.mCalcs[QXMailOptions::kSubject]->Solve(subject, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, 65535)),
              0);
    unistring units;
    subject.GetAsText().GetTextBuffer().Get(units, 0, subject.GetAsText().GetLength());
    EXPECT_EQ(Std(units), "Invoice 7");

    // Loading another step replaces every part, formulas included; without the path flag
    // there are no attachments.
    ScriptStep other;
    // This step is not in the list and has no stored items or calculations, so whatever remained
    // in the options would come from the first load.
    other.SetStepID(63);
    options.LoadSettings(other, *mList);
    EXPECT_EQ(options.mSendFlags, (std::array<bool, 5>{}));
    EXPECT_EQ(options.mSmtpOption, 0);
    EXPECT_EQ(options.mAuthKind, 1);
    EXPECT_TRUE(options.mAttachments.empty());
    for (int i = 0; i < QXMailOptions::kCalcCount; ++i) {
        EXPECT_FALSE(options.mCalcs[size_t(i)]) << i;
        EXPECT_TRUE(CalcText(options, i).empty()) << i;
    }

    // The paths are still stored; clearing the flag alone hides them. Send flag 0 is still read,
    // so the flag governs the attachments and not the step's other items.
    step.SetFlag(ScriptStep::kHasProfile, false);
    QXMailOptions noPaths;
    noPaths.LoadSettings(step, *mList);
    EXPECT_TRUE(noPaths.mAttachments.empty());
    EXPECT_TRUE(noPaths.mSendFlags[0]);
}

}  // namespace
}  // namespace Quarn
