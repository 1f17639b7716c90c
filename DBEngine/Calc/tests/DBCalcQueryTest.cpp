// Nodes solved against a query's parameters, and the Case node's copy.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {
namespace {


DBCalc* Num(long value) { return new DBConstantArg(nullptr, value, FixPt::kMinPrecision); }
DBCalc* Bool(bool value) { return new DBConstantArg(nullptr, value); }

// Solves the node into a fresh text value; the value read as a number.
struct Solved {
    DBData value;
    DBDataArg arg{value};
    DBError error;
    explicit Solved(const DBCalc& node) {
        ZRB::Parameters none;
        error = node.Solve(arg, none);
    }
    long Number() const { return long(value.GetAsNumber().AsLongLong()); }
};

// Every node of a tree, by address.
struct Nodes : DBCalc::ForeachFunction {
    std::set<const DBCalc*> seen;
    void operator()(const DBCalc* node) override { seen.insert(node); }
};

TEST(CaseSolve, TheFirstTrueTestChoosesItsResult) {
    DBCase twoTrue(2);
    twoTrue.AddPair(Bool(false), Num(1));
    twoTrue.AddPair(Bool(true), Num(2));
    twoTrue.AddPair(Bool(true), Num(3));
    const Solved first(twoTrue);
    EXPECT_EQ(0, int(first.error));
    EXPECT_EQ(2, first.Number());
    EXPECT_EQ(DBDataArg::kNumberOp, first.arg.GetOpcode());

    // None true: what the last test left, not an empty value.
    DBCase none(2);
    none.AddPair(Bool(false), Num(1));
    none.AddPair(Num(0), Num(2));
    const Solved last(none);
    EXPECT_EQ(0, int(last.error));
    EXPECT_FALSE(last.value.IsEmpty());
    EXPECT_EQ(0, last.Number());

    // No pairs: the argument is left as it was.
    DBCase empty(0);
    DBData value;
    ASSERT_EQ(0, int(value.SetAsText(std::string("kept"), Locale(Locale::kEnglish), kDBText)));
    DBDataArg arg(value);
    ZRB::Parameters params;
    EXPECT_EQ(0, int(empty.Solve(arg, params)));
    EXPECT_EQ(u"kept", ValueTest::Chars(value.GetAsText()));
}

TEST(CaseSolve, NodesWithoutAQueryValueMarkTheArgument) {
    // A list has no value of its own against parameters; a value node marked 300 passes
    // the mark on.
    DBListArg list;
    EXPECT_EQ(DBDataArg::kMarkerOp, Solved(list).arg.GetOpcode());
    DBConstantArg marked(nullptr, 7L, FixPt::kMinPrecision);
    marked.SetOpcode(DBDataArg::kMarkerOp);
    EXPECT_EQ(DBDataArg::kMarkerOp, Solved(marked).arg.GetOpcode());
    // A Case whose chosen result has none.
    DBCase chosen(1);
    chosen.AddPair(Bool(true), new DBListArg);
    EXPECT_EQ(DBDataArg::kMarkerOp, Solved(chosen).arg.GetOpcode());
}

TEST(CaseCopy, ADeepCopyKeepsThePairsInOrderAndSharesNoNode) {
    DBCase original(3);
    original.AddPair(Bool(false), Num(10));
    original.AddPair(Num(0), Num(20));
    original.AddPair(Bool(true), Num(30));
    std::unique_ptr<DBCalc> copy(original.DeepCopy(nullptr));
    ASSERT_TRUE(copy);
    EXPECT_EQ(76, copy->GetOpcode());
    const auto& pairs = static_cast<const DBCase&>(*copy);
    ASSERT_EQ(3u, pairs.GetTests().size());
    ASSERT_EQ(3u, pairs.GetResults().size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(original.GetTests()[i]->AsBool(), pairs.GetTests()[i]->AsBool()) << i;
        EXPECT_EQ(long(10 * (i + 1)), Solved(*pairs.GetResults()[i]).Number()) << i;
    }
    EXPECT_EQ(30, Solved(*copy).Number());
    Nodes mine, theirs;
    original.ForEach(mine);
    copy->ForEach(theirs);
    EXPECT_EQ(7u, theirs.seen.size());
    for (const DBCalc* node : theirs.seen) EXPECT_EQ(0u, mine.seen.count(node));
    // A node that cannot be copied leaves no copy.
    DBCase uncopyable(1);
    uncopyable.AddPair(Bool(true), new DBCalc(300));
    EXPECT_EQ(nullptr, uncopyable.DeepCopy(nullptr));
}

}  // namespace
}  // namespace Quarn
