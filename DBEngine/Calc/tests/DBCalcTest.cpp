/*
 * Builds small formula trees by hand and checks the tree operations on them: structural
 * comparison, the context pass, visitor walks, deletion, copying, edge children, variable bindings
 * and plug-in lookups. The helpers at the top return raw nodes, which a parent node, Tree or an
 * explicit delete then takes over. Opcodes are the main evidence: the context pass changes them in
 * place (22 to 23 for a field, 27 to 28 for a custom call), and the recorder lists them in the
 * order a walk meets them. The deep-tree checks run on a thread of their own because they depend
 * on how much stack there is.
 */
#include "DBEngine/Calc/DBCalc.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {
namespace {

using ValueTest::U;

// The caller owns the result and must hand it to a parent, to Tree or to delete. The walk tests
// see such a constant as opcode 16, and one made by Str as 19.
DBCalc* Num(long value) { return new DBConstantArg(nullptr, value, FixPt::kMinPrecision); }
DBCalc* Str(const char16_t* text) { return new DBConstantArg(nullptr, U(text)); }
// The table key is fixed, so two of these differ only by field key and repetition, unless a test
// changes mRefFlags afterwards.
DBFieldRefArg* Field(uint64_t field, short repetition = 1) {
    return new DBFieldRefArg(DBFieldSpec(HBSerialKey<5>(0xD001), HBSerialKey<5>(field), repetition), 0);
}
// Serves as the callee of a DBFunctionCall, which takes it over; walks over the call do not report
// this node.
DBKeyArg* FunctionKey(uint64_t key) {
    DBKeyArg* node = new DBKeyArg;
    node->mKey.SetSerialKeyValue(key);
    return node;
}
// The array reference accepts exactly four characters plus the terminator, so an id literal of
// another length does not compile.
DBPluginOpcodeArg* Plugin(const char (&id)[5], int16_t number) {
    DBPluginOpcodeArg* node = new DBPluginOpcodeArg;
    node->mPluginOpcode.mPluginId = QuadChar(id);
    node->mPluginOpcode.mFunction = number;
    return node;
}
// Frees the whole tree at scope end, even when an ASSERT leaves the test early. Raw pointers to
// its inner nodes stay usable until then.
std::unique_ptr<DBCalc> Tree(DBCalc* root) { return std::unique_ptr<DBCalc>(root); }

// Records the opcodes a walk visits.
struct Recorder : DBCalc::ForeachFunction {
    // Filled in visiting order and not reset between walks; a test that reuses the recorder clears
    // it itself.
    std::vector<uint16_t> seen;
    void operator()(const DBCalc* node) override { seen.push_back(node->GetOpcode()); }
};

// Runs the function on a thread with a small stack, as a guest's worker might have.
void OnSmallStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    // The thread gets the address of this local, so it must outlive the thread; the join below
    // guarantees that.
    std::function<void()> run = body;
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create needs, so
    // the body travels through the void pointer.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* arg) -> void* {
                      (*static_cast<std::function<void()>*>(arg))();
                      return nullptr;
                  },
                  &run),
              0);
    // Waits before run and the caller's captured variables go out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(DBCalc, StructuralEqualityFollowsEachClassRule) {
    struct Case {
        const char* what;
        // Factories, not nodes: both sides are built as separate trees, so equality cannot come
        // from comparing a node with itself.
        std::function<DBCalc*()> a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same constants", [] { return Num(5); }, [] { return Num(5); }, true},
        {"number against text", [] { return Num(5); }, [] { return Str(u"5"); }, false},
        {"operations", [] { return new DBOperation(37, Num(1), Field(2)); },
         [] { return new DBOperation(37, Num(1), Field(2)); }, true},
        {"operation with fewer operands", [] { return new DBOperation(37, Num(1)); },
         [] { return new DBOperation(37, Num(1), Num(2)); }, false},
        {"different opcodes", [] { return new DBOperation(37, Num(1), Num(2)); },
         [] { return new DBOperation(38, Num(1), Num(2)); }, false},
        {"If without false results", [] { return new DBIf(Num(1), Num(2), nullptr); },
         [] { return new DBIf(Num(1), Num(2), nullptr); }, true},
        {"If with and without a false result", [] { return new DBIf(Num(1), Num(2), nullptr); },
         [] { return new DBIf(Num(1), Num(2), Num(3)); }, false},
        {"field references by repetition", [] { return Field(2, 1); }, [] { return Field(2, 2); }, false},
        {"field reference flags",
         [] { return Field(2); },
         [] {
             // Same field and same repetition as the other side; the flags alone make the two
             // unequal.
             DBFieldRefArg* field = Field(2);
             field->mRefFlags = 4;
             return field;
         },
         false},
        {"script variable names by case", [] { return new DBScopedVar(U(u"$a")); },
         [] { return new DBScopedVar(U(u"$A")); }, false},
        {"Let without body",
         [] {
             // A Let whose body is unset does not equal another such Let, although the definitions
             // match. The next row adds the same body to both sides and they become equal.
             DBLet* let = new DBLet;
             let->AddVar(Num(1));
             return let;
         },
         [] {
             DBLet* let = new DBLet;
             let->AddVar(Num(1));
             return let;
         },
         false},
        {"Lets",
         [] {
             DBLet* let = new DBLet;
             let->AddVar(Num(1));
             let->SetBody(new DBVar(0));
             return let;
         },
         [] {
             DBLet* let = new DBLet;
             let->AddVar(Num(1));
             let->SetBody(new DBVar(0));
             return let;
         },
         true},
        {"plug-ins with different opcodes",
         [] { return new DBPluginFunction(Plugin("ABCD", 1)); },
         [] { return new DBPluginFunction(Plugin("ABCD", 2)); }, false},
        {"plug-ins with different argument counts",
         [] {
             DBPluginFunction* call = new DBPluginFunction(Plugin("ABCD", 1));
             call->AddArg(Num(1));
             return call;
         },
         [] { return new DBPluginFunction(Plugin("ABCD", 1)); }, false},
        {"custom calls by function",
         [] { return new DBFunctionCall(FunctionKey(7), false); },
         [] { return new DBFunctionCall(FunctionKey(8), false); }, false},
        {"Case pairs",
         [] {
             DBCase* c = new DBCase(1);
             c->AddPair(Num(1), Num(2));
             return c;
         },
         [] {
             DBCase* c = new DBCase(1);
             c->AddPair(Num(1), Num(2));
             return c;
         },
         true},
        {"Evaluate and GetField", [] { return new DBEval(220); }, [] { return new DBEval(221); }, false},
    };
    for (const Case& c : cases) {
        auto a = Tree(c.a()), b = Tree(c.b());
        EXPECT_EQ(*a == *b, c.equal) << c.what;
        // Comparing both ways catches a rule that looks at one side only, such as an operand or
        // false result that just one tree has.
        EXPECT_EQ(*b == *a, c.equal) << c.what << " (reversed)";
    }
}

TEST(DBCalc, ContextPassMarksFieldsInReferencePositionAndCallsInResultPosition) {
    // Sum(f1; f2) + GetRepetition(f3; f4): aggregate arguments and the first argument of
    // 137 stand for their fields; the second argument and an addition's operand do not.
    DBVarArgsOper* sum = new DBVarArgsOper(133);
    // These raw pointers are kept to read the opcodes after the pass; the tree owns the nodes.
    DBFieldRefArg* f1 = Field(1);
    DBFieldRefArg* f2 = Field(2);
    sum->AddArg(f1);
    sum->AddArg(f2);
    DBFieldRefArg* f3 = Field(3);
    DBFieldRefArg* f4 = Field(4);
    DBFieldRefArg* f5 = Field(5);
    // The shape is 37(37(sum, 137(f3, f4)), f5), so f5 is a direct operand of the outer addition
    // and keeps 22, while f1 to f3 become 23.
    auto tree = Tree(new DBOperation(37, new DBOperation(37, sum, new DBOperation(137, f3, f4)), f5));
    // Optimize returns the root to go on with, which here is the node it was called on.
    EXPECT_EQ(tree->Optimize(DBCalc::kResultPosition), tree.get());
    EXPECT_EQ(f1->GetOpcode(), 23);
    EXPECT_EQ(f2->GetOpcode(), 23);
    EXPECT_EQ(f3->GetOpcode(), 23);
    EXPECT_EQ(f4->GetOpcode(), 22);
    EXPECT_EQ(f5->GetOpcode(), 22);

    // Owns the roots of the following cases until the test ends, so their leaves can still be
    // inspected after optimize returns.
    std::vector<std::unique_ptr<DBCalc>> keep;
    const auto optimize = [&keep](DBCalc* root) {
        keep.emplace_back(root);
        root->Optimize(DBCalc::kResultPosition);
    };

    // Lookup's first argument stands for its field, the second (of two) does not.
    DBVarArgsOper* lookup = new DBVarArgsOper(224);
    DBFieldRefArg* l1 = Field(6);
    DBFieldRefArg* l2 = Field(7);
    lookup->AddArg(l1);
    lookup->AddArg(l2);
    optimize(lookup);
    EXPECT_EQ(l1->GetOpcode(), 23);
    EXPECT_EQ(l2->GetOpcode(), 22);

    // A custom call as the whole formula, an If branch, a Case or Choose result or a Let
    // body is flagged 28; as an operand of an addition it stays 27.
    const auto call = [] { return new DBFunctionCall(FunctionKey(9), false); };
    DBCalc* whole = call();
    auto wholeTree = Tree(whole);
    whole->Optimize(1);
    EXPECT_EQ(whole->GetOpcode(), 28);

    DBCalc* branch = call();
    DBCalc* condition = call();
    // The missing false result also takes the pass over a null child. The condition is evaluated
    // for its truth, not returned, so it stays 27.
    optimize(new DBIf(condition, branch, nullptr));
    EXPECT_EQ(branch->GetOpcode(), 28);
    EXPECT_EQ(condition->GetOpcode(), 27);

    DBCalc* caseResult = call();
    DBCase* cases = new DBCase(1);
    cases->AddPair(Num(1), caseResult);
    optimize(cases);
    EXPECT_EQ(caseResult->GetOpcode(), 28);

    DBCalc* chosen = call();
    DBChoose* choose = new DBChoose(Num(0), 1);
    choose->AddResult(chosen);
    optimize(choose);
    EXPECT_EQ(chosen->GetOpcode(), 28);

    DBCalc* body = call();
    DBCalc* definition = call();
    DBLet* let = new DBLet;
    let->AddVar(definition);
    let->SetBody(body);
    optimize(let);
    EXPECT_EQ(body->GetOpcode(), 28);
    EXPECT_EQ(definition->GetOpcode(), 27);

    DBCalc* operand = call();
    optimize(new DBOperation(37, operand, Num(1)));
    EXPECT_EQ(operand->GetOpcode(), 27);

    // Evaluate takes its aggregate context from the reference bit.
    DBEval* eval = new DBEval(220);
    eval->AddArg(Str(u"1"));
    eval->AddArg(nullptr);  // ignored
    EXPECT_EQ(eval->CountArgs(), 1u);
    DBVarArgsOper* count = new DBVarArgsOper(128);
    // As an argument of the aggregate 128, the Evaluate node receives the reference bit from its
    // parent during the pass.
    count->AddArg(eval);
    optimize(count);
    EXPECT_TRUE(eval->GetAggregateContext());
}

TEST(DBCalc, DeletesDeepTreesWithoutRecursingOnASmallStack) {
    OnSmallStack(256 * 1024, [] {
        // 262144 bytes of stack over 100000 levels leaves under 3 bytes a level, so one call frame
        // per level cannot fit.
        constexpr int kDepth = 100000;
        DBCalc* chain = Num(0);
        // Grows through the first operand, giving a chain that leans left.
        for (int i = 0; i < kDepth; ++i) chain = new DBOperation(37, chain, Num(i));
        DBCalc* nested = Num(0);
        // Nests through the true result, and every other level has no false result, so null
        // children are met on the way.
        for (int i = 0; i < kDepth; ++i) nested = new DBIf(Num(1), nested, i % 2 ? Num(2) : nullptr);
        DBCalc* lets = Num(0);
        for (int i = 0; i < kDepth; ++i) {
            // Here the depth runs through a Let's variable definition, while its body holds a
            // Case, which mixes node classes in one deep tree.
            DBLet* let = new DBLet;
            let->AddVar(lets);
            DBCase* c = new DBCase(1);
            c->AddPair(Num(1), new DBVar(0));
            let->SetBody(c);
            lets = let;
        }
        // The recursive walks stop where the stack runs short instead of overflowing it.
        Recorder visit;
        nested->ForEach(visit);
        EXPECT_TRUE(visit.mStop);
        EXPECT_LT(visit.seen.size(), size_t(kDepth));
        // A comparison that gives up for lack of stack answers false, even for a tree against
        // itself. Unequal can therefore mean "not established".
        EXPECT_FALSE(*chain == *chain);
        // The pass still returns its root when it cannot reach the bottom, so the caller keeps a
        // tree it can delete.
        EXPECT_EQ(nested->Optimize(1), nested);
        delete chain;
        delete nested;
        delete lets;
    });
}

TEST(DBCalc, VisitorSkipsIgnoredNodesOncePerEntry) {
    DBCalc* shared = Num(5);
    DBOperation* inner = new DBOperation(37, Num(1), Num(2));
    auto tree = Tree(new DBOperation(39, inner, Num(3)));
    Recorder walk;
    // One entry is used up by one visit, and the ignored node's subtree is skipped with it. With
    // inner listed twice, two walks miss it and its two constants.
    walk.mIgnore = {inner, inner};
    tree->ForEach(walk);
    // 39 is the root and 16 its second operand, Num(3).
    EXPECT_EQ(walk.seen, (std::vector<uint16_t>{39, 16}));
    EXPECT_EQ(walk.mIgnore.size(), 1u);
    tree->ForEach(walk);  // the second entry
    EXPECT_TRUE(walk.mIgnore.empty());
    walk.seen.clear();
    tree->ForEach(walk);  // the third visit sees it
    // Parents come before their children, and inner (37) is back with both of its constants.
    EXPECT_EQ(walk.seen, (std::vector<uint16_t>{39, 37, 16, 16, 16}));

    // The filtered walk reports only listed opcodes but walks every subtree; a stop set by
    // the visitor ends the walk.
    Recorder filtered;
    tree->ForEach({16}, filtered);
    // 39 and 37 are not reported, yet the constants below 37 are still reached.
    EXPECT_EQ(filtered.seen, (std::vector<uint16_t>{16, 16, 16}));
    struct StopAtFirst : DBCalc::ForeachFunction {
        int calls = 0;
        void operator()(const DBCalc*) override {
            ++calls;
            mStop = true;
        }
    } stop;
    tree->ForEach(stop);
    // The tree has five nodes, and the walk ends after the first.
    EXPECT_EQ(stop.calls, 1);
    delete shared;
}

TEST(DBCalc, WalksEachClassInItsChildOrder) {
    DBCase* c = new DBCase(2);
    c->AddPair(Num(1), Str(u"a"));
    // A bool argument makes a constant of opcode 17, unlike the numeric 16.
    c->AddPair(new DBConstantArg(nullptr, true), Str(u"b"));
    DBChoose* choose = new DBChoose(Num(0), 1);
    choose->AddResult(c);
    DBFunctionCall* call = new DBFunctionCall(FunctionKey(3), false);
    call->AddArg(choose);
    Recorder walk;
    auto tree = Tree(call);
    tree->ForEach(walk);
    // The function's key node is not visited.
    EXPECT_EQ(walk.seen, (std::vector<uint16_t>{27, 77, 16, 76, 16, 19, 17, 19}));
}

TEST(DBCalc, EdgeAccessors) {
    DBLet* let = new DBLet;
    DBCalc* body = Num(1);
    // With no variable defined, the body is both the first and the last child.
    let->SetBody(body);
    auto letTree = Tree(let);
    EXPECT_EQ(let->LeftmostChild(), body);
    EXPECT_EQ(let->RightmostChild(), body);
    DBListArg list;
    EXPECT_EQ(list.LeftmostChild(), nullptr);
    EXPECT_FALSE(list.AsBool());
    DBCalc* a = Num(1);
    DBCalc* b = Num(2);
    // The parent lives on the stack but its operands are on the heap; its destructor frees them.
    DBOperation add(37, a, b);
    EXPECT_EQ(add.LeftmostChild(), a);
    EXPECT_EQ(add.RightmostChild(), b);
    DBIf noElse(Num(1), Num(2), nullptr);
    EXPECT_EQ(noElse.RightmostChild(), noElse.GetTrue());
    DBCase empty(0);
    EXPECT_EQ(empty.LeftmostChild(), nullptr);
    EXPECT_EQ(empty.RightmostChild(), nullptr);
}

TEST(DBCalc, BindingStackLooksUpInnermostFirstIgnoringCase) {
    DBBindingEnv env;
    EXPECT_EQ(env.AddVar(Str(u"name")), 0);
    EXPECT_EQ(env.AddVar(Str(u"other")), 1);
    EXPECT_EQ(env.AddVar(Str(u"Name")), 2);  // an inner Let rebinds it
    // A starting value that no binding has, so a lookup that succeeds without writing the number
    // would show.
    uint16_t number = 99;
    EXPECT_TRUE(env.LookupVarNo(U(u"NAME"), number));
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(env.LookupVarNo(U(u"ｎａｍｅ"), number));  // full-width folds too
    EXPECT_EQ(number, 2);
    EXPECT_FALSE(env.LookupVarNo(U(u"nam"), number));
    EXPECT_FALSE(env.LookupVarNo(U(u"names"), number));
    // Cuts the stack back to two bindings. Number 2 goes, and the outer "name" with number 0 is
    // visible again.
    env.ExitScope(2, nullptr);
    EXPECT_TRUE(env.LookupVarNo(U(u"NAME"), number));
    EXPECT_EQ(number, 0);
    env.ExitScope(5, nullptr);  // a depth not below the count changes nothing
    EXPECT_EQ(env.Count(), 2u);
    DBCalcSolver solver(nullptr);
    // Given a solver, Clear hands the released names to its pool, which is why the pool then
    // counts two.
    env.Clear(&solver);
    EXPECT_EQ(env.Count(), 0u);
    EXPECT_EQ(solver.CountPooledArgs(), 2u);
}

TEST(DBCalc, VariableArgumentNodeRefusesThe1001stArgument) {
    DBVarArgsOper sum(133);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sum.AddArg(Num(i)));
    // A refused argument still belongs to the caller, so it is held here and passed without
    // release.
    std::unique_ptr<DBCalc> extra(Num(1000));
    EXPECT_FALSE(sum.AddArg(extra.get()));
    EXPECT_EQ(sum.CountArgs(), 1000u);
}

TEST(DBCalc, ScopedVariableStoresFullWidthDollarsAsASCII) {
    DBScopedVar global(U(u"＄＄total"));
    EXPECT_EQ(global.mName, U(u"$$total"));
    // Only the leading sign is converted; the one after the x keeps its full-width form.
    DBScopedVar local(U(u"＄x＄"));
    EXPECT_EQ(local.mName, U(u"$x＄"));
    DBScopedVar empty(U(u""));
    EXPECT_TRUE(empty.mName.empty());
}

TEST(DBCalc, ConstantsTakeTheirOpcodeFromTheirValue) {
    DBData none(nullptr, nullptr, kDBNone);
    EXPECT_EQ(DBConstantArg(none).GetOpcode(), 2);
    DBData date(nullptr, nullptr, kDBDate);
    EXPECT_EQ(DBConstantArg(date).GetOpcode(), 18);
    DBData container(nullptr, nullptr, kDBContainer);
    EXPECT_EQ(DBConstantArg(container).GetOpcode(), 308);
    DBData boolean(nullptr, nullptr, kDBNumber7);
    EXPECT_EQ(DBConstantArg(boolean).GetOpcode(), 17);
    EXPECT_EQ(DBConstantArg(nullptr, FixPt(3, 16)).GetOpcode(), 16);
    // The uint16_t type selects the constructor that takes an opcode. The same number passed as a
    // long, as in Num, would become a value.
    EXPECT_EQ(DBConstantArg(nullptr, uint16_t(2)).GetOpcode(), 2);
    // A field reference copies as a plain field value.
    DBFieldRefArg* field = Field(4);
    field->mRefFlags = 5;
    // Turns the reference into opcode 23 first, so the 22 of the copy shows that the mark is
    // dropped while the flags are kept.
    field->Optimize(DBCalc::kReferencePosition);
    auto copy = Tree(field->DeepCopy(nullptr));
    EXPECT_EQ(copy->GetOpcode(), 22);
    EXPECT_EQ(static_cast<DBFieldRefArg&>(*copy).mRefFlags, 5);
    delete field;
    // Nodes that cannot copy themselves say so.
    DBVar var(1);
    // Callers of DeepCopy must be ready for null.
    EXPECT_EQ(var.DeepCopy(nullptr), nullptr);
}

TEST(DBCalc, PluginKeysOrderByIdCharactersThenNumber) {
    // The id decides before the number, so ABCD with 5 sorts below ABCE with -3. Within one id the
    // number compares as signed, which puts -3 before 2.
    DBPluginOpcode a{QuadChar("ABCD"), 5}, b{QuadChar("ABCE"), -3}, c{QuadChar("ABCE"), 2};
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(c < a);
    EXPECT_TRUE(b == DBPluginOpcode({QuadChar("ABCE"), -3}));
    DBPluginFunction call(Plugin("ZZZZ", 1));
    DBPluginArgumentSpec spec;
    // A plug-in without an entry in the map gives false, and both limits read -1.
    EXPECT_FALSE(call.GetArgumentSpec(spec));
    EXPECT_EQ(spec.mMinArgs, -1);
    EXPECT_EQ(spec.mMaxArgs, -1);
    gPluginSpecMap()[DBPluginOpcode{QuadChar("ZZZZ"), 1}] = {1, 3, 0x10};
    EXPECT_TRUE(call.GetArgumentSpec(spec));
    EXPECT_EQ(spec.mMaxArgs, 3);
    // The map is global, so the entry is taken out again before other tests run.
    gPluginSpecMap().clear();
}

TEST(DBCalc, DataVectOwnsItsValues) {
    DBDataVect values;
    values.Add(std::make_unique<DBData>());
    values.Add(std::make_unique<DBData>());
    EXPECT_EQ(values.size(), 2u);
    values.Clear();
    EXPECT_EQ(values.size(), 0u);
    values.Add(std::make_unique<DBData>());  // freed by the destructor (the leak checker watches)
}

}  // namespace
}  // namespace Quarn
