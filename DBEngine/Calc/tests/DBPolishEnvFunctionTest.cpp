#include <gtest/gtest.h>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {
namespace {

class DBPolishEnvFunctionTest : public CatalogTest::CatalogFile {
protected:
    HBSerialKey<7> Add(const char* name) {
        DBFunction function(*mUser->GetFunctionCatalog(), KNull);
        EXPECT_EQ(function.Create(nullptr), 0);
        function.SetMemberData(KName, CatalogTest::Text(name));
        EXPECT_EQ(function.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = function.GetKey();
        return key;
    }
    LockTest::ScriptedLockManager mLocks;
};

// A closed function frame keeps its function object and argument bindings for the next
// call, which takes the function over under its own key.
TEST_F(DBPolishEnvFunctionTest, ClosedFramesKeepTheirFunctionForTheNextCall) {
    const HBSerialKey<7> first = Add("First"), second = Add("Second");
    DBCalcSolver solver(mUser.get());
    DBPolishEnv env;
    DBFunction* function = env.NewFunction(*mUser, first);
    EXPECT_EQ(function->GetKey(), first);
    DBBindingEnv* bindings = new DBBindingEnv;
    bindings->AddVar(new DBConstantArg(nullptr, long(1), 16));
    env.EnterFunction(nullptr, bindings, function);
    env.ExitFunction(&solver);
    EXPECT_EQ(env.mSpareFunction, function);
    EXPECT_EQ(env.mSpareBindings, bindings);
    EXPECT_EQ(bindings->Count(), 0u);  // its value went back to the pool
    EXPECT_EQ(solver.CountPooledArgs(), 1u);
    DBFunction* reused = env.NewFunction(*mUser, second);
    EXPECT_EQ(reused, function);
    EXPECT_EQ(reused->GetKey(), second);
    EXPECT_EQ(env.mSpareFunction, nullptr);
    // A frame still open when the state is cleared is left with its function.
    env.EnterFunction(nullptr, new DBBindingEnv, reused);
    env.Clear(true, &solver);
    EXPECT_TRUE(env.mFunctions.empty());
    EXPECT_EQ(env.mSpareBindings, nullptr);
}

}  // namespace
}  // namespace Quarn
