// Values of a window's current record: a field committed in the engine read through the
// window, and formulas solved for the window's record or a record given.
#include <gtest/gtest.h>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Copies the whole character buffer, from 0 to the text's length, and converts it with Std, so the
// tests compare plain std::string values. An empty value comes out as "" and styles are not looked
// at.
std::string TextOf(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return Std(units);
}

// Each test starts with records 1 to 3, of which record 2 alone has been given text, and with a
// window opened after that text was committed.
class QXWindowDataTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.records = {1, 2, 3};
        mMade = Make("Data.qx7", spec);
        mFile = Open("Data.qx7");
        ASSERT_NE(mFile, nullptr);
        // Record 2's text, committed through the engine.
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
        DBField field(*mFile, kTable, kTextField);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(std::string("edited"), mFile->GetLocale(), kDBText)), 0);
        DBTransaction transaction;
        // The put takes part in the transaction declared above, so the commit on the next line has
        // to follow it before the window can be expected to read "edited".
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Get(RecordID), compiled, in the context of the layout's occurrence.
    RefCountedObjPtr<DBCalcFormula> RecordID() {
        // The pointer Optimize returns is the one kept, written out and deleted; the node passed
        // in is not touched again.
        DBCalc* tree = (new DBGetFunction(uint16_t(kDBRecordIDOp)))->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(int(tree->WriteAsPolish(out)), 0);
        delete tree;
        // The formula is built from the written bytes, not from the tree, so the tree can be
        // deleted first. The copy turns the stream's char into the unsigned char the formula
        // takes.
        const std::string bytes = out.str();
        return RefCountedObjPtr<DBCalcFormula>(new DBCalcFormula(
            *mFile, mMade.occurrences[0], std::basic_string<unsigned char>(bytes.begin(), bytes.end())));
    }

    // Holds the keys of what Make created; the tests take the layout's occurrence from it for
    // field specs and formulas.
    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(QXWindowDataTest, FieldsAreReadInTheCurrentRecord) {
    // The spec names the occurrence, while SetUp wrote through kTable itself, so the read has to
    // get from the occurrence to its table.
    const DBFieldSpec spec(mMade.occurrences[0], kTextField, 1);
    struct Case {
        uint64_t row;
        bool translate;
        std::string want;
    };
    // Row 2 gives the same text with and without translation. Row 1 was never written: its read
    // still returns 0, with an empty text and not an error.
    for (const Case& c : {Case{2, false, "edited"}, Case{2, true, "edited"}, Case{1, false, ""}}) {
        mWindow->SetCurrentRow(HBSerialKey<9>(c.row));
        DBData value;
        EXPECT_EQ(int(mWindow->GetData(value, spec, c.translate)), 0) << c.row;
        EXPECT_EQ(TextOf(value), c.want) << c.row;
    }
    // The flag decides both answers together: cleared, values go to the file user in the file's
    // locale; set, the destination is null and the locale is the system's.
    mWindow->SetFlag(QXWindowModel::kSystemFormats, false);
    EXPECT_EQ(mWindow->GetDataDest(), mFile);
    EXPECT_TRUE(mWindow->GetLocale() == mFile->GetLocale());
    mWindow->SetFlag(QXWindowModel::kSystemFormats, true);
    EXPECT_EQ(mWindow->GetDataDest(), nullptr);
    EXPECT_TRUE(mWindow->GetLocale() == Locale(Locale::kSystem));
}

TEST_F(QXWindowDataTest, FormulasAreSolvedForTheCurrentRecordOrTheOneGiven) {
    DBData result;
    // The result starts with text in it, so the empty string below shows that solving without a
    // formula clears the value and does not merely leave it alone.
    ASSERT_EQ(int(result.SetAsText(std::string("stale"), mFile->GetLocale(), kDBText)), 0);
    EXPECT_EQ(int(mWindow->SolveCalculation(result, nullptr, 0xffff, false)), 0);
    EXPECT_EQ(TextOf(result), "") << "no formula: an empty result";

    RefCountedObjPtr<DBCalcFormula> formula = RecordID();
    ASSERT_TRUE(formula);
    mWindow->SetCurrentRow(HBSerialKey<9>(2));
    EXPECT_EQ(int(mWindow->SolveCalculation(result, formula.Get(), 0xffff, true)), 0);
    EXPECT_EQ(TextOf(result), "2");
    DBRecordCursor other(*mFile, kTable, HBSerialKey<9>(3));
    // The window's current row is still 2 here, so the "3" can come only from the cursor passed
    // in, which takes precedence over the window's record.
    EXPECT_EQ(int(mWindow->SolveCalculation(result, formula.Get(), 0xffff, false, &other)), 0);
    EXPECT_EQ(TextOf(result), "3");
}

}  // namespace
}  // namespace Quarn::UserModelTest
