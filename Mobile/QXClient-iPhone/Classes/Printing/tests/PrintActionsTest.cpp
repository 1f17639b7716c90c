// Print Setup, Print and Save Records as PDF as the step menu runs them, on database files
// made with the engine: what each answers for an account whose privilege set may not
// print or may not see the window's layout, and for a window with nothing to print.
#include <gtest/gtest.h>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/PrintActions.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

class PrintActionsTest : public ShellWindowTest {
protected:
    void TearDown() override {
        if (!IsSkipped()) {
            QXPrintController::SetPrintingFromScriptStep(false);
            QXPrintController::SetPrintingWithoutUI(false);
        }
        ShellWindowTest::TearDown();
    }
    // From now on the file is used through an account whose set may view and edit every
    // record and export, and with the layouts' levels of the byte (0xDE: view and edit
    // through them; 0xDD: no access to them, nor to records through them); it may print
    // only when asked.
    void UseAccount(bool printing, uint8_t layouts) {
        DBPrivilegesCatalog& catalog = *mFile->GetPrivilegesCatalogObject();
        ASSERT_EQ(int(catalog.Open()), 0);
        DBPrivilegeSet set(catalog, KNull);
        ASSERT_EQ(int(set.Create(nullptr)), 0);
        ASSERT_EQ(int(set.SetName(UserModelTest::U("Clerks"))), 0);
        const uint16_t options = uint16_t((DBPrivilegeSet::kOptionExport | DBPrivilegeSet::kOptionNormalMenus |
                                           (printing ? DBPrivilegeSet::kOptionPrint : 0)) ^
                                          DBPrivilegeSet::kStoredInversion);
        const char word[2] = {char(options >> 8), char(options)};
        set.SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
        DBAccess access;
        for (const auto level : {DBAccess::kCreate, DBAccess::kView, DBAccess::kEdit, DBAccess::kDelete})
            access.SetLevel(level, 1);
        access.SetFieldAccess(3);
        set.SetDefaultTableAccess(access);
        set.SetApplicationAccess(KLayoutDefs, DBPrivilegeSet::AccessQuad::FromByte(layouts));
        set.SetApplicationAccess(KScriptDefs, DBPrivilegeSet::AccessQuad::FromByte(0xD6));
        set.SetApplicationAccess(KValueLists, DBPrivilegeSet::AccessQuad::FromByte(0xD6));
        ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
        HBSerialKey<7> setKey{std::in_place, 0};
        setKey = set.GetKey();
        ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
        DBUserAccount account(*mFile->GetUserAccountCatalog(), KUnknown);
        ASSERT_EQ(int(account.Create(nullptr)), 0);
        ASSERT_EQ(int(account.SetName(UserModelTest::U("pat"))), 0);
        account.SetPrivilegesKey(setKey);
        ASSERT_EQ(int(account.SetPassword(UserModelTest::U("pw"), false)), 0);
        ASSERT_EQ(int(account.Commit(true, nullptr)), 0);
        HBSerialKey<9> accountKey{std::in_place, 0};
        accountKey = account.GetKey();
        mFile->SetPrivileges(accountKey, false);
        ASSERT_FALSE(mFile->HasGlobalAccess());
        ASSERT_EQ(mFile->HasAccess(DBPrivilegeSet::kOptionPrint), printing);
        ASSERT_TRUE(mFile->HasAccess(DBPrivilegeSet::kOptionExport));
    }
    static ScriptStep Step(short id) {
        ScriptStep step;
        step.SetStepID(id);
        step.SetFlag(0x80, true);
        return step;
    }
};

// An account that may not print gets 9 for Print and Save Records as PDF, and still sets up
// printing; nothing is left waiting.
TEST_F(PrintActionsTest, AnAccountThatMayNotPrintStillSetsUpPrinting) {
    Build(3);
    UseAccount(false, 0xDE);
    ASSERT_TRUE(IsPrintAvailable(mWindow));
    const ScriptStep print = Step(43), setup = Step(42);
    EXPECT_EQ(int(DoPrint(mWindow, 0, &print, false)), 9);
    EXPECT_EQ(int(DoPrint(mWindow, 0, &print, true)), 9);
    EXPECT_EQ(int(DoSaveAsPDF(mWindow)), 9);
    EXPECT_FALSE(QXPrintController::CurrentlyPrintingFromScriptStep());
    EXPECT_EQ(int(DoPageSetup(mWindow, &setup)), 0);
}

// An account that may print but has no access to the window's layout (shown before the
// account came) gets 9 for Print, Print Setup and Save Records as PDF; nothing is left
// waiting and no print controller is made for the window.
TEST_F(PrintActionsTest, NoAccessToTheLayoutRefusesPrintingAndItsSetup) {
    Build(3);
    UseAccount(true, 0xDD);
    ASSERT_EQ(mWindow->GetLayout().GetLayoutAccess(), 1);
    ASSERT_TRUE(IsPrintAvailable(mWindow));
    const ScriptStep print = Step(43), setup = Step(42);
    EXPECT_EQ(int(DoPrint(mWindow, 0, &print, false)), 9);
    EXPECT_EQ(int(DoPrint(mWindow, 0, &print, true)), 9);
    EXPECT_EQ(int(DoPageSetup(mWindow, &setup)), 9);
    EXPECT_EQ(int(DoSaveAsPDF(mWindow)), 9);
    EXPECT_FALSE(QXPrintController::CurrentlyPrintingFromScriptStep());
    EXPECT_EQ(QXPrintController::ForWindow(mWindow), nullptr);
}

// A window with no records has nothing to print or set up: 3 for each.
TEST_F(PrintActionsTest, AnEmptyFoundSetHasNothingToPrint) {
    Build(0);
    EXPECT_FALSE(IsPrintAvailable(mWindow));
    EXPECT_FALSE(IsPrintAvailable(nullptr));
    const ScriptStep print = Step(43), setup = Step(42);
    EXPECT_EQ(int(DoPrint(mWindow, 0, &print, false)), 3);
    EXPECT_EQ(int(DoPageSetup(mWindow, &setup)), 3);
    EXPECT_EQ(int(DoSaveAsPDF(mWindow)), 3);
    EXPECT_EQ(int(DoSaveAsPDF(nullptr)), 3);
    EXPECT_EQ(QXPrintController::ForWindow(mWindow), nullptr) << "nothing made for the window";
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
