#include <gtest/gtest.h>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcDecoded.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"

namespace Quarn {
namespace {

// A closed function frame keeps its argument bindings, emptied, for the next call, which
// takes them again; the formula's own frame leaves its bindings to their owner.
TEST(DBPolishEnvFunction, ClosedFramesKeepTheirBindingsForTheNextCall) {
    DBCalcSolver solver(nullptr);
    DBPolishEnv env;
    DBCalcFunctionBody body;
    DBBindingEnv own;
    own.AddVar(new DBConstantArg(nullptr, long(7), 16));
    env.EnterFunction(nullptr, &own, nullptr);
    DBBindingEnv* bindings = env.TakeBindings();
    bindings->AddVar(new DBConstantArg(nullptr, long(1), 16));
    env.EnterFunction(nullptr, bindings, &body);
    EXPECT_EQ(env.FrameCount(), 2u);
    env.ExitFunction(&solver);
    EXPECT_EQ(env.CountSpareBindings(), 1u);
    EXPECT_EQ(bindings->Count(), 0u);  // its value went back to the pool
    EXPECT_EQ(solver.CountPooledArgs(), 1u);
    EXPECT_EQ(env.TakeBindings(), bindings);
    EXPECT_EQ(env.CountSpareBindings(), 0u);
    // Frames still open when the state is cleared: the body's bindings are kept, the
    // formula's stay with their owner, untouched.
    bindings->AddVar(new DBConstantArg(nullptr, long(2), 16));
    env.EnterFunction(nullptr, bindings, &body);
    env.Clear(true, &solver);
    EXPECT_EQ(env.FrameCount(), 0u);
    EXPECT_TRUE(env.InStartState());
    EXPECT_EQ(env.CountSpareBindings(), 1u);
    EXPECT_EQ(solver.CountPooledArgs(), 2u);
    EXPECT_EQ(own.Count(), 1u);
    env.TrimSpareBindings(0);
    EXPECT_EQ(env.CountSpareBindings(), 0u);
    own.Clear(nullptr);
}

}  // namespace
}  // namespace Quarn
