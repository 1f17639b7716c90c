#pragma once
// The composite and reference nodes of a calculation tree: operators and fixed-arity
// functions, variable-argument calls, lists, the special forms If, Case, Choose, Let,
// Evaluate and GetField, custom and plug-in function calls, field references, Let and
// script variables and Get. Each owns its children; none is ever null in a list except
// where a tree failed to parse.

#include <cstdint>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBDataArg;
class DBExpressionEnv;

// An operator or fixed-arity function: up to six operands, filled from the first.
class DBOperation : public DBCalc {
public:
    static constexpr int kMaxOperands = 6;
    explicit DBOperation(uint16_t opcode, DBCalc* a = nullptr, DBCalc* b = nullptr, DBCalc* c = nullptr,
                         DBCalc* d = nullptr, DBCalc* e = nullptr, DBCalc* f = nullptr);
    ~DBOperation() override;

    DBCalc* GetOperand(int index) const { return index >= 0 && index < kMaxOperands ? mOperands[index] : nullptr; }
    // Puts an operand in a slot (owned), returning what was there to the caller.
    DBCalc* SetOperand(int index, DBCalc* node);

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mOperands[0]; }
    DBCalc* RightmostChild() override;
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    template <class Walk>
    void WalkChildren(Walk walk) const;
    DBCalc* mOperands[kMaxOperands];
};

// The common shape of the nodes holding one list of argument nodes.
class DBArgListNode : public DBCalc {
public:
    using DBCalc::DBCalc;
    ~DBArgListNode() override;

    const DBCalcList& GetArgs() const { return mArgs; }
    size_t CountArgs() const { return mArgs.size(); }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mArgs.empty() ? nullptr : mArgs.front(); }
    DBCalc* RightmostChild() override { return mArgs.empty() ? nullptr : mArgs.back(); }

protected:
    // Gives every argument the context flags.
    void OptimizeArgs(unsigned long flags);
    DBCalcList mArgs;
};

// A function with a variable argument list (at most 1000 arguments).
class DBVarArgsOper : public DBArgListNode {
public:
    static constexpr size_t kMaxArgs = 1000;
    explicit DBVarArgsOper(uint16_t opcode) : DBArgListNode(opcode) {}
    // False, taking nothing, when the node holds kMaxArgs arguments already.
    bool AddArg(DBCalc* arg);
    DBCalc* Optimize(unsigned long flags) override;
    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// A bracketed list.
class DBListArg : public DBArgListNode {
public:
    DBListArg() : DBArgListNode(25) {}
    void AddArg(DBCalc* arg) { mArgs.push_back(arg); }
    bool IsList() const override { return true; }
    bool AsBool() const override { return !mArgs.empty(); }
    DBCalc* Optimize(unsigned long flags) override;
    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// Evaluate (220) and GetField (221).
class DBEval : public DBArgListNode {
public:
    explicit DBEval(uint16_t opcode) : DBArgListNode(opcode) {}
    // Null is ignored.
    void AddArg(DBCalc* arg) {
        if (arg) mArgs.push_back(arg);
    }
    bool GetAggregateContext() const { return mAggregateContext; }
    void SetAggregateContext(bool inAggregate) { mAggregateContext = inAggregate; }
    bool operator==(const DBCalc& other) const override;
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    bool mAggregateContext = false;
};

class DBIf : public DBCalc {
public:
    // The false result may be null.
    DBIf(DBCalc* condition, DBCalc* whenTrue, DBCalc* whenFalse);
    ~DBIf() override;

    DBCalc* GetCondition() const { return mCondition; }
    DBCalc* GetTrue() const { return mTrue; }
    DBCalc* GetFalse() const { return mFalse; }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mCondition; }
    DBCalc* RightmostChild() override { return mFalse ? mFalse : mTrue; }
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBCalc* mCondition;
    DBCalc* mTrue;
    DBCalc* mFalse;
};

// Test i goes with result i; a default result is a last pair whose test is true.
class DBCase : public DBCalc {
public:
    explicit DBCase(unsigned long pairs);
    ~DBCase() override;

    void AddPair(DBCalc* test, DBCalc* result);
    const DBCalcList& GetTests() const { return mTests; }
    const DBCalcList& GetResults() const { return mResults; }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mTests.empty() ? nullptr : mTests.front(); }
    DBCalc* RightmostChild() override;
    DBCalc* Optimize(unsigned long flags) override;
    DBCalc* DeepCopy(DBCalcSolver* solver) const override;
    DBError Solve(DBDataArg& arg, ZRB::Parameters& params) const override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBCalcList mTests;
    DBCalcList mResults;
};

class DBChoose : public DBCalc {
public:
    DBChoose(DBCalc* selector, unsigned long results);
    ~DBChoose() override;

    void AddResult(DBCalc* result) { mResults.push_back(result); }
    DBCalc* GetSelector() const { return mSelector; }
    const DBCalcList& GetResults() const { return mResults; }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mSelector; }
    DBCalc* RightmostChild() override { return mResults.empty() ? nullptr : mResults.back(); }
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBCalc* mSelector;
    DBCalcList mResults;
};

class DBLet : public DBCalc {
public:
    DBLet() : DBCalc(223) {}
    ~DBLet() override;

    // Appends a definition and returns its index.
    uint16_t AddVar(DBCalc* definition) { return mDefinitions.AddVar(definition); }
    void SetBody(DBCalc* body);
    const DBBindingEnv& GetDefinitions() const { return mDefinitions; }
    DBCalc* GetBody() const { return mBody; }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override;
    DBCalc* RightmostChild() override { return mBody; }
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBBindingEnv mDefinitions;
    DBCalc* mBody = nullptr;
};

// The key of a custom function.
class DBKeyArg : public DBCalc {
public:
    explicit DBKeyArg(uint16_t opcode = 20) : DBCalc(opcode) { mKey.mKeyString[0] = 0; }
    bool operator==(const DBCalc& other) const override;
    HBSerialKey<5> mKey;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// A custom function call: 27, or 28 in result position.
class DBFunctionCall : public DBCalc {
public:
    // Owns the function node (a DBKeyArg).
    DBFunctionCall(DBCalc* function, bool flagged);
    ~DBFunctionCall() override;

    void AddArg(DBCalc* arg) { mArgs.AddVar(arg); }
    DBCalc* GetFunction() const { return mFunction; }
    const DBBindingEnv& GetArgs() const { return mArgs; }

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;
    void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const override;
    void ForEach(ForeachFunction& visit) const override;
    DBCalc* LeftmostChild() override { return mArgs.Get(0); }
    DBCalc* RightmostChild() override { return mArgs.Count() ? mArgs.Get(mArgs.Count() - 1) : nullptr; }
    DBCalc* Optimize(unsigned long flags) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBCalc* mFunction;
    DBBindingEnv mArgs;
};

// The identity of a plug-in function.
class DBPluginOpcodeArg : public DBCalc {
public:
    explicit DBPluginOpcodeArg(uint16_t opcode = 21) : DBCalc(opcode) {}
    bool operator==(const DBCalc& other) const override;
    DBPluginOpcode mPluginOpcode;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

class DBPluginFunction : public DBArgListNode {
public:
    // Owns the identity node.
    explicit DBPluginFunction(DBPluginOpcodeArg* opcode) : DBArgListNode(29), mOpcode(opcode) {}
    ~DBPluginFunction() override;

    void AddArg(DBCalc* arg) { mArgs.push_back(arg); }
    const DBPluginOpcodeArg* GetPluginOpcode() const { return mOpcode; }
    // The registered counts; false with -1, -1, 0 for a function nobody registered.
    bool GetArgumentSpec(DBPluginArgumentSpec& spec) const;

    bool operator==(const DBCalc& other) const override;
    void GetChildren(DBCalcList& into) override;

    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
private:
    DBPluginOpcodeArg* mOpcode;
};

// A field: its value (22) or, in reference position, the field itself (23).
class DBFieldRefArg : public DBCalc {
public:
    static constexpr uint16_t kDBFieldOp = 22;
    static constexpr uint16_t kDBFieldRefOp = 23;
    DBFieldRefArg() : DBCalc(kDBFieldOp) {}
    DBFieldRefArg(const DBFieldSpec& spec, uint8_t flags) : DBCalc(kDBFieldOp), mFieldSpec(spec), mRefFlags(flags) {}

    // Lookup (next false) and LookupNext: the source field (the first argument) read from
    // the record of its occurrence that the relationship reaches from the current record,
    // exactly or (LookupNext) the next lower or higher; Lookup's second argument is the
    // value when none is found.
    static DBError Lookup(const std::vector<DBCalc*>& args, const DBExpressionEnv& env, DBDataArg& result,
                          bool& nonEmpty, bool next);

    bool operator==(const DBCalc& other) const override;
    DBCalc* DeepCopy(DBCalcSolver*) const override;
    DBCalc* Optimize(unsigned long flags) override;

    DBFieldSpec mFieldSpec;
    uint8_t mRefFlags = 0;  // how the reference was written; set by the scanner
    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// A Let variable by position in the binding stack.
class DBVar : public DBCalc {
public:
    explicit DBVar(uint16_t number) : DBCalc(24), mVarNo(number) {}
    bool operator==(const DBCalc& other) const override;
    uint16_t mVarNo;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// A script ("$") or global ("$$") variable by name; leading dollar signs of any width are
// stored as ASCII ones.
class DBScopedVar : public DBCalc {
public:
    explicit DBScopedVar(const unistring& name);
    bool operator==(const DBCalc& other) const override;
    unistring mName;
    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

// Get(selector): 1001 and up.
class DBGetFunction : public DBCalc {
public:
    explicit DBGetFunction(uint16_t selector) : DBCalc(155), mSelector(selector) {}
    bool operator==(const DBCalc& other) const override;
    uint16_t mSelector;
    void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const override;
    DBError WriteAsPolish(SwapOStream& out) const override;
};

}  // namespace Quarn
