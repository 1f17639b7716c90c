// The writers of the polish stream: every node writes its opcode, the data it carries
// inline and then its operands' streams, in prefix order. Counts are 16-bit words of at
// most 1000; variable argument lists are written last argument first, so that the stack
// machine that reads them pops them in argument order.

#include <algorithm>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kStackShort = 7;
constexpr int kWriteFailed = 20410;  // the value could not be stored
constexpr uint16_t kMaxCount = 1000;
constexpr uint16_t kLineMark = 0xE004;

void PutByte(SwapOStream& out, uint8_t byte) { out.PutSwapped(byte); }

// A count word; false (nothing written) for a count no reader takes.
bool PutCount(SwapOStream& out, size_t count) {
    if (count > kMaxCount) return false;
    out.PutSwapped(static_cast<uint16_t>(count));
    return true;
}

// An operand; a missing one is the empty value's byte 0.
DBError PutOperand(SwapOStream& out, const DBCalc* node) {
    if (!node) {
        PutByte(out, 0);
        return 0;
    }
    return node->WriteAsPolish(out);
}

// A stored text, optionally with typed line breaks shown as spaces.
void PutText(SwapOStream& out, const Text& text, bool lineMarksAsSpaces) {
    if (lineMarksAsSpaces) {
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        bool marked = false;
        for (auto& unit : units)
            if (unit == kLineMark) {
                unit = u' ';
                marked = true;
            }
        if (marked) {
            const Text spaced(units);
            out.Put(spaced.GetTextBuffer());
            return;
        }
    }
    out.Put(text.GetTextBuffer());
}

}  // namespace

DBError DBCalc::Write(const HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream out(position, key);
    const DBError error = WriteAsPolish(out);
    if (!out.Flush() && error == 0) return kWriteFailed;
    return error;
}

DBError DBCalc::WriteAsPolish(SwapOStream&) const { return DBError::kCalculationUndefined; }

DBError DBCalc::WriteOpcode(SwapOStream& out, uint16_t opcode) const {
    static constexpr struct {
        uint16_t base;
        uint8_t byte;
    } kBanks[] = {{2000, 248}, {2300, 249}, {2900, 250}, {3200, 251}, {3500, 252}, {3800, 253}, {4100, 254}};
    if (opcode < 1000) {
        // The banks' bytes and the in-memory opcodes would read back as something else.
        if (opcode >= 245) return DBError::kCalculationUndefined;
        PutByte(out, static_cast<uint8_t>(opcode));
        return 0;
    }
    for (const auto& bank : kBanks)
        if (opcode >= bank.base && opcode <= bank.base + 255) {
            PutByte(out, bank.byte);
            PutByte(out, static_cast<uint8_t>(opcode - bank.base));
            return 0;
        }
    PutByte(out, 155);
    PutByte(out, static_cast<uint8_t>((opcode - 1000) & 0xFF));
    return 0;
}

// ---- value nodes -------------------------------------------------------------------------

namespace {

DBError WriteValue(const DBDataArg& node, SwapOStream& out, bool tokenForm) {
    if (DBCalc::StackShort()) return kStackShort;
    switch (node.GetOpcode()) {
    case 0: PutByte(out, 0); return 0;
    case DBDataArg::kNumberOp:
    case DBDataArg::kBooleanOp:
        PutByte(out, DBDataArg::kNumberOp);
        node.Value().GetAsNumber().WriteAsPolish(out);
        if (tokenForm) out.PutSwapped(node.GetFormatOptions());
        return 0;
    case DBDataArg::kTextOp:
        PutByte(out, DBDataArg::kTextOp);
        PutText(out, node.Value().GetAsText(), !tokenForm);
        return 0;
    default:
        // Dates, times, timestamps and containers have no literal form.
        return DBError::kCalculationUndefined;
    }
}

}  // namespace

DBError DBDataArg::WriteAsPolish(SwapOStream& out) const { return WriteValue(*this, out, false); }

DBError DBDataArg::WriteConstant(SwapOStream& out) const { return WriteValue(*this, out, true); }

DBError DBSymbolArg::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 11);
    PutText(out, Value().GetAsText(), false);
    PutByte(out, mFlag ? 1 : 0);
    return 0;
}

// ---- reference nodes ---------------------------------------------------------------------

DBError DBKeyArg::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 20);
    out.PutBytes(mKey.Bytes(), mKey.Length() + 1u);
    return 0;
}

DBError DBPluginOpcodeArg::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 21);
    mPluginOpcode.WriteAsPolish(out);
    return 0;
}

DBError DBFieldRefArg::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, static_cast<uint8_t>(GetOpcode()));
    PutByte(out, mRefFlags);
    mFieldSpec.Write(out);
    return 0;
}

DBError DBVar::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 24);
    out.PutSwapped(mVarNo);
    return 0;
}

DBError DBScopedVar::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 26);
    SCSUCompressFromUnistring name(mName);
    out.Put(name);
    return 0;
}

DBError DBGetFunction::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 155);
    PutByte(out, static_cast<uint8_t>((mSelector - 1000) & 0xFF));
    return 0;
}

// ---- composite nodes ---------------------------------------------------------------------

namespace {

// The operands an operation writes, in stream order. An opcode whose stream another node
// class writes is not written here (`written` false).
struct OperandOrder {
    bool written = true;
    int count = 0;
    int index[DBOperation::kMaxOperands] = {};
};

OperandOrder OrderOf(uint16_t opcode) {
    OperandOrder order;
    const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
    switch (nargs) {
    case kDBCountedArgs: order.written = false; break;  // a DBVarArgsOper's
    case kDBNotAnOpcode: break;
    case kDBSpecialArgs:
        if (opcode == 61) {
            order.index[order.count++] = 1;
            order.index[order.count++] = 0;
        } else {
            order.index[order.count++] = 0;
            if (opcode == 227 || opcode == 228) order.index[order.count++] = 1;
            if (opcode == 227) order.index[order.count++] = 2;
        }
        break;
    default: {
        const int arity = std::min(DBCalcSolver::Arity(nargs), static_cast<int>(DBOperation::kMaxOperands));
        for (int i = 0; i < arity; ++i) order.index[order.count++] = i;
        break;
    }
    }
    return order;
}

}  // namespace

// Operations whose first written operand is again an operation (a flat chain such as
// a + b + c + ..., or not not ...) are written along that chain without recursion: the
// opcodes top down, then each node's remaining operands bottom up, which is the prefix
// order, so that a chain as long as the parser reads is written with the stack of one node.
DBError DBOperation::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    std::vector<std::pair<const DBOperation*, OperandOrder>> chain;
    const DBOperation* node = this;
    for (;;) {
        const OperandOrder order = OrderOf(node->GetOpcode());
        if (!order.written) return DBError::kCalculationUndefined;
        if (DBError error = WriteOpcode(out, node->GetOpcode()); error != 0) return error;
        chain.emplace_back(node, order);
        if (order.count == 0) break;
        const DBCalc* first = node->GetOperand(order.index[0]);
        const auto* next = dynamic_cast<const DBOperation*>(first);
        if (!next) {
            // A missing operand is written as the empty value: skipping it would let the
            // reader take the next expression in its place.
            if (DBError error = PutOperand(out, first); error != 0) return error;
            break;
        }
        node = next;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        const auto& [at, order] = chain[i];
        for (int k = 1; k < order.count; ++k)
            if (DBError error = PutOperand(out, at->GetOperand(order.index[k])); error != 0) return error;
    }
    return 0;
}

DBError DBVarArgsOper::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mArgs.size() > kMaxCount) return DBError::kCalculationUndefined;
    if (DBError error = WriteOpcode(out, GetOpcode()); error != 0) return error;
    PutCount(out, mArgs.size());
    for (size_t i = mArgs.size(); i-- > 0;)
        if (DBError error = PutOperand(out, mArgs[i]); error != 0) return error;
    return 0;
}

DBError DBListArg::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mArgs.size() > kMaxCount) return DBError::kCalculationUndefined;
    PutByte(out, 25);
    PutCount(out, mArgs.size());
    for (size_t i = mArgs.size(); i-- > 0;)
        if (DBError error = PutOperand(out, mArgs[i]); error != 0) return error;
    return 0;
}

DBError DBFunctionCall::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mArgs.Count() > kMaxCount) return DBError::kCalculationUndefined;
    // The reader takes the node after the count as the function: without it, or when it
    // cannot be written, the stream would name another.
    if (!mFunction) return DBError::kCalculationUndefined;
    PutByte(out, static_cast<uint8_t>(GetOpcode()));
    PutCount(out, mArgs.Count());
    if (DBError error = mFunction->WriteAsPolish(out); error != 0) return error;
    for (size_t i = mArgs.Count(); i-- > 0;)
        if (DBError error = PutOperand(out, mArgs.Get(i)); error != 0) return error;
    return 0;
}

DBError DBPluginFunction::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mArgs.size() > kMaxCount) return DBError::kCalculationUndefined;
    // The reader takes the plug-in opcode after the count, as it does a function's key.
    if (!mOpcode) return DBError::kCalculationUndefined;
    PutByte(out, 29);
    PutCount(out, mArgs.size());
    if (DBError error = mOpcode->WriteAsPolish(out); error != 0) return error;
    for (size_t i = mArgs.size(); i-- > 0;)
        if (DBError error = PutOperand(out, mArgs[i]); error != 0) return error;
    return 0;
}

DBError DBIf::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    PutByte(out, 75);
    for (const DBCalc* node : {mCondition, mTrue, mFalse})
        if (DBError error = PutOperand(out, node); error != 0) return error;
    return 0;
}

DBError DBCase::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    const size_t pairs = std::max(mTests.size(), mResults.size());
    if (pairs > kMaxCount) return DBError::kCalculationUndefined;
    PutByte(out, 76);
    PutCount(out, pairs);
    for (size_t i = 0; i < pairs; ++i) {
        if (DBError error = PutOperand(out, i < mTests.size() ? mTests[i] : nullptr); error != 0) return error;
        if (DBError error = PutOperand(out, i < mResults.size() ? mResults[i] : nullptr); error != 0) return error;
    }
    return 0;
}

DBError DBChoose::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mResults.size() > kMaxCount) return DBError::kCalculationUndefined;
    PutByte(out, 77);
    PutCount(out, mResults.size());
    if (DBError error = PutOperand(out, mSelector); error != 0) return error;
    for (const DBCalc* result : mResults)
        if (DBError error = PutOperand(out, result); error != 0) return error;
    return 0;
}

DBError DBEval::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mArgs.size() > kMaxCount) return DBError::kCalculationUndefined;
    const uint16_t flag = mAggregateContext ? 1 : 0;
    if (GetOpcode() == 221) {
        PutByte(out, 221);
        out.PutSwapped(flag);
        return PutOperand(out, mArgs.empty() ? nullptr : mArgs.front());
    }
    PutByte(out, 220);
    PutCount(out, mArgs.size());
    out.PutSwapped(flag);
    for (const DBCalc* arg : mArgs)
        if (DBError error = PutOperand(out, arg); error != 0) return error;
    return 0;
}

DBError DBLet::WriteAsPolish(SwapOStream& out) const {
    if (StackShort()) return kStackShort;
    if (mDefinitions.Count() > kMaxCount) return DBError::kCalculationUndefined;
    PutByte(out, 223);
    PutCount(out, mDefinitions.Count());
    for (const DBCalc* definition : mDefinitions.Entries())
        if (DBError error = PutOperand(out, definition); error != 0) return error;
    return PutOperand(out, mBody);
}

}  // namespace Quarn
