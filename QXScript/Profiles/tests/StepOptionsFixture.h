#pragma once
// A committed owner member with a step list in a real file, for the settings a step keeps
// among its items: option items are stored as the bytes the test types, calculations
// through the step, and a calculation is evaluated as the runtime does, without a record.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Profiles/PDFSettings.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Text/Text.h"

namespace Quarn::StepOptionsTest {

class StepOptionsFixture : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mCatalog = std::make_unique<CatalogTest::PlainCatalog>(*mUser, 0);
        mOwner = std::make_unique<DBCatalogMember>(*mCatalog, KNull);
        ASSERT_EQ(mOwner->Create(nullptr), 0);
        ASSERT_EQ(mOwner->Commit(true, nullptr), 0);
        mList = std::make_unique<ScriptStepList>(*mOwner);
        mList->SetLoaded();
        ASSERT_TRUE(mList->Reserve(1));
    }
    void TearDown() override {
        mList.reset();
        mOwner.reset();
        mCatalog.reset();
        CatalogTest::CatalogFile::TearDown();
    }

    // A step of the id and flags whose parameter key is made by a first calculation.
    ScriptStep& MakeStep(short id, int32_t flags) {
        ScriptStep& step = *mList->GetStepPtr(0);
        step.SetStepID(id);
        step.SetFlag(flags, true);
        return step;
    }
    void SetCalc(ScriptStep& step, short index, const char* text) {
        HBSerialKey<5> table;
        table = KUnknown;
        ASSERT_EQ(step.SetCalculation(*mList, table, Text(CatalogTest::Text(text)), kDBText, index), 0) << text;
    }
    // Option item i as the bytes given, typed from the stored form.
    void PutItem(const ScriptStep& step, short index, const std::string& bytes) {
        HBKey<HBAbstractKey::kMaxLength> key;
        ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(index)), KUnique));
        ASSERT_TRUE(mList->GetDataPos().Put(key, bytes.data(), uint32_t(bytes.size())));
    }
    // Evaluates the step's calculation as the runtime does: a missing formula leaves the
    // value empty.
    StepCalculation Solver(const ScriptStep& step) {
        return [this, &step](DBData& value, short index) -> DBError {
            value.Clear();
            RefCountedObjPtr<DBCalcFormula> formula = step.GetCalculation(*mList, index);
            if (!formula) return DBError();
            return formula->Solve(value, nullptr, nullptr, nullptr, nullptr, nullptr, 65535);
        };
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<CatalogTest::PlainCatalog> mCatalog;
    std::unique_ptr<DBCatalogMember> mOwner;
    std::unique_ptr<ScriptStepList> mList;
};

inline std::string Std(const unistring& text) { return CatalogTest::Std(text); }

}  // namespace Quarn::StepOptionsTest
