#pragma once
// The node of a calculation tree. A formula lives in memory as a tree of nodes, each naming
// what it computes by a 16-bit opcode; the parser and the stream reader build trees, which
// are then walked, compared, given one context pass and deleted. A node owns its children.
// Deleting a tree never recurses (a damaged stream may hold nodes nested a hundred thousand
// deep), and the recursive walks stop where the thread's stack runs short.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBCalcSolver;
class DBCalcTree;
class DBDataArg;
class DBFieldSpec;
class DBUniqueFieldSpecList;
class HBAbstractKey;
class HBPosition;
class SwapOStream;
namespace ZRB {
class Parameters;
}

class DBCalc;
using DBCalcList = std::vector<DBCalc*>;

class DBCalc {
public:
    // Conversion record of a node: four lists, the second and fourth owning polymorphic
    // items. Nothing in this system attaches one; a node only owns and frees it.
    struct ConversionInfo {
        struct Item {
            virtual ~Item() = default;
        };
        std::vector<uint32_t> mFirst;
        std::vector<std::unique_ptr<Item>> mSecond;
        std::vector<uint32_t> mThird;
        std::vector<std::unique_ptr<Item>> mFourth;
    };

    // Visitor of a pre-order walk. Once mStop is set no further node is visited; each
    // entry of mIgnore skips that node and its subtree once.
    class ForeachFunction {
    public:
        virtual ~ForeachFunction() = default;
        virtual void operator()(const DBCalc* node) = 0;
        // True (using up the entry) when the node is on the ignore list.
        bool ShouldIgnore(const DBCalc* node);

        bool mStop = false;
        std::vector<const DBCalc*> mIgnore;
    };

    // Context bits of Optimize: the node's value is the formula's value; the operand
    // stands for the field itself (its repetitions, related records or summary).
    static constexpr unsigned long kResultPosition = 1;
    static constexpr unsigned long kReferencePosition = 2;

    explicit DBCalc(uint16_t opcode) : mOpcode(opcode) {}
    DBCalc(const DBCalc&) = delete;
    DBCalc& operator=(const DBCalc&) = delete;
    virtual ~DBCalc();

    uint16_t GetOpcode() const { return mOpcode; }
    void SetOpcode(uint16_t opcode) { mOpcode = opcode; }

    // Structural equality; false also when the stack runs short before the answer.
    virtual bool operator==(const DBCalc& other) const { return mOpcode == other.mOpcode; }
    bool operator!=(const DBCalc& other) const { return !(*this == other); }
    virtual bool IsList() const { return false; }
    // The node as a value node, or null: the solver asks for every operand it takes.
    virtual DBDataArg* AsDataArg() { return nullptr; }
    virtual const DBDataArg* AsDataArg() const { return nullptr; }
    // A copy the caller owns, or null for a node that cannot be copied.
    virtual DBCalc* DeepCopy(DBCalcSolver*) const { return nullptr; }
    // The truth of the node where it can be taken without solving.
    virtual bool AsBool() const { return false; }
    // The node's value against a query's parameters, into arg: by default no value (the
    // marker opcode 300).
    virtual DBError Solve(DBDataArg& arg, ZRB::Parameters& params) const;
    // Detaches every child into the list (in walk order); the node keeps none.
    virtual void GetChildren(DBCalcList&) {}
    // Filtered walk: the visitor sees only nodes whose opcode is listed, yet every
    // subtree is walked.
    virtual void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const;
    virtual void ForEach(ForeachFunction& visit) const;
    virtual DBCalc* LeftmostChild() { return nullptr; }
    virtual DBCalc* RightmostChild() { return nullptr; }
    // The context pass: returns the node to keep in this one's place.
    virtual DBCalc* Optimize(unsigned long) { return this; }

    // ---- what a calculation reads ----
    // Walk flags of WriteDependencies.
    enum : unsigned long {
        kDependInArgument = 1,  // in an argument of a record, repetition, summary or lookup function
        kDependWhole = 2,       // the field as a whole: its repetitions, its related records
        kDependSummary = 4,     // the summary field of GetSummary
        kDependBreak = 8,       // the break field of GetSummary
        kDependRelated = 16,    // reached through a relationship lookup
    };
    // Records in the calculation's dependency record what the node reads (the field spec
    // of the calculated field, its tree, the walk flags), or sets option bits on that field.
    // By default nothing.
    virtual void WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const;
    // Every distinct field the tree references, in the order a pre-order walk meets them;
    // the list given is emptied first.
    void GetAllFields(DBUniqueFieldSpecList& fields) const;

    // Whether the calling thread's stack is nearly used up; the recursive walks test it
    // once per level.
    static bool StackShort();
    // Seeds Random's generator: the state becomes the seed and one value is drawn and dropped.
    static void SetRandSeed(long long seed);

    // ---- the stored forms ----
    // Stores the node's polish stream as the value under the key at the position.
    DBError Write(const HBPosition& position, const HBAbstractKey& key) const;
    // The node's record and, recursively, its operands in prefix order. 1224 for a node
    // that has no record (nothing written), 7 when the stack runs short.
    virtual DBError WriteAsPolish(SwapOStream& out) const;
    // The form a constant takes in the token stream; the polish record for other nodes.
    virtual DBError WriteConstant(SwapOStream& out) const { return WriteAsPolish(out); }
    // One opcode in the stream's encoding: one byte below 1000, a bank byte and an offset
    // for the banks, 155 and the selector byte for any other opcode of 1000 or more.
    // 1224, writing nothing, for an opcode from 245 to 999, which no reader would take
    // back as itself.
    DBError WriteOpcode(SwapOStream& out, uint16_t opcode) const;

protected:
    // Deletes the children detached by GetChildren through a work list, so that the depth
    // of a tree never becomes depth of the machine stack. Every composite calls it from
    // its destructor.
    void DeleteChildren();
    // The walk's common steps: false when the node and its subtree are passed over.
    bool Enter(ForeachFunction& visit) const;
    bool EnterFiltered(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const;

private:
    std::unique_ptr<ConversionInfo> mConversion;
    uint16_t mOpcode;
};

// Equality of two optional children: both absent, or both present and equal.
bool SameNode(const DBCalc* a, const DBCalc* b);
// Pairwise equality of two child lists.
bool SameNodes(const DBCalcList& a, const DBCalcList& b);

}  // namespace Quarn
