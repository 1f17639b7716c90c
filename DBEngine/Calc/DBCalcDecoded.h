#pragma once
// The solver's decoded form of a formula or a custom function's body, kept by its bytes:
// the operands decoded once (numbers, texts, field specs, function keys), the opcodes read
// once into an instruction array, and the passes made over untaken expressions, each by its
// offset in the bytes. A repeated evaluation takes them instead of reading the stream; the
// stream is moved past what was taken, so that every other read goes on from the same place.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {

struct DBCalcSolver::DecodedOperand {
    enum Kind : uint8_t { kNumber, kText, kField, kFunctionKey, kPosition };
    Kind mKind = kNumber;
    uint8_t mFlags = 0;    // a field operand's flag byte
    uint16_t mPosition = 0;  // a Let variable's position
    uint32_t mEnd = 0;     // the offset past the operand's bytes
    FixPt mNumber;
    std::unique_ptr<Text> mText;  // Text has no assignment
    // A constant as the value it pushes, made on the first read in place (an operator that
    // only reads it acting on it next) and read there by later evaluations while it is
    // described as the solver's file would describe it; never handed out, set or pooled.
    mutable std::unique_ptr<DBConstantArg> mValue;
    DBFieldSpec mSpec;
    HBSerialKey<5> mFunctionKey;  // the function a call names
    // The call's entry in the solver's table of functions, found while the table's turn
    // stayed mFunctionTurn.
    mutable uint32_t mFunctionIndex = 0;
    mutable uint64_t mFunctionTurn = 0;
};

// An opcode as the next-opcode step read it whole: the opcode, the count words it pushed
// (one, or two for Evaluate) and the offset past them.
struct DBCalcSolver::DecodedInstruction {
    uint16_t mOpcode = 0;
    uint8_t mCounts = 0;
    uint16_t mCount[2] = {0, 0};
    uint32_t mEnd = 0;
};

struct DBCalcSolver::NumberProgram {
    enum Code : uint8_t {
        kPush,        // the first operand's value pushed, with the opcode its node would carry
        kArithmetic,  // + - * / of the two operands into the stack
        kCompare,     // a comparison of the two operands into the stack
        kCompareTexts,  // a comparison of two text constants, or of a field and a text constant
        kReadField,     // a field read into a node of its own, for the step taking it
        kFunction,      // Not, negation, Abs, Int, Sign, Floor or Ceiling of the first operand
        kFunctionOfTwo,  // Mod, Round or Truncate of the first operand by the second
        kCheckPlain,    // back to the loop unless the value the index below the top is plain
        kBind,        // the top value taken off as the variable at the position
        kJumpUnless,  // the top value taken off; on to the target when it is false
        kJump,        // on to the target
        kNoMatch,     // a Case with no test true: the loop's empty text
        kCall,        // a custom function called on the values on top, its answer pushed
        kTailCall,    // the same in the body's last place: the callee takes the frame
        kEnd,
    };
    // Where an operand is read: the stack's top (taken off), a constant kept here or a
    // variable, both read in place.
    enum Source : uint8_t { kStack, kConstant, kVariable, kText, kField };
    struct Step {
        Code mCode = kEnd;
        uint8_t mOpcode = 0;  // the operator, or the opcode of the value pushed
        Source mFirst = kStack;
        Source mSecond = kStack;
        uint16_t mFirstIndex = 0;   // a constant's index or a variable's position
        uint16_t mSecondIndex = 0;
        uint32_t mTarget = 0;  // a jump's step
        // For Mod, Round or Truncate by a constant, read once: whether the program takes the
        // constant (a divisor not zero, places it can read) and the places.
        bool mConstantTaken = false;
        int32_t mConstantPlaces = 0;
    };
    std::vector<Step> mSteps;
    std::vector<FixPt> mConstants;
    // The text constants, each with the value it is read as, made on the first read for the
    // solver's file (as a kept constant's value is) and read in place.
    std::vector<std::unique_ptr<Text>> mTexts;
    std::vector<std::unique_ptr<DBConstantArg>> mTextValues;
    std::vector<DBFieldSpec> mFields;  // each field operand's spec, by its place
    // For each field operand, whether every step taking it takes its number alone (no text
    // comparison reads it): its read may leave the value as its number, with no text made.
    std::vector<bool> mFieldAsNumber;
    // Each field operand's object as ProgramField found it last, with what vouched for it:
    // the file user and its catalogs' counts, and the solver's kept field it is, with the
    // turn and the place of the kept fields then. Null until found among the kept fields.
    struct FoundField {
        const DBField* mField = nullptr;
        const DBFileUser* mUser = nullptr;
        const CachedField* mCached = nullptr;
        const CachedField* mKeptAt = nullptr;  // the kept fields' first
        uint64_t mTurn = 0;
        uint32_t mGeneration = 0;
        uint32_t mChangeCount = 0;
    };
    std::vector<FoundField> mFound;
    // A body's calls, by their place: the function's key and its entry in the solver's table
    // of functions, found while the table's turn stayed mTurn.
    struct Call {
        HBSerialKey<5> mKey;
        uint32_t mIndex = 0;
        uint64_t mTurn = 0;
    };
    std::vector<Call> mCalls;
    uint16_t mParameters = 0;  // a body's: the variables its call binds
    uint32_t mDepth = 0;      // the stack's most values
    uint32_t mVariables = 0;  // the variables' most positions
    size_t mEnd = 0;          // the offset past the formula
    // The stacks, kept from one evaluation to the next: the values, the opcode each value's
    // node would carry, and the variables by position.
    std::vector<FixPt> mStack;
    std::vector<uint8_t> mOpcodes;
    std::vector<FixPt> mValues;
    // The node each field operand was read into this evaluation (one of mOwnFieldNodes, null
    // while not read yet), and the node each stack value lives in where the loop's would be
    // one of those (a field's value the arithmetic went into): null for a pooled node's.
    std::vector<DBConstantArg*> mFieldNodes;
    std::vector<DBConstantArg*> mHomes;
    // The program's own node for each field operand, taken from the solver's pool on the
    // first read and kept from one evaluation to the next: each read loads the field's value
    // over it, so it is not given back and taken again every evaluation.
    std::vector<std::unique_ptr<DBConstantArg>> mOwnFieldNodes;
};

struct DBCalcSolver::DecodedFormula {
    std::string mBytes;
    std::vector<uint32_t> mAt;                // by offset: 1 + the operand's index, 0 for none
    std::deque<DecodedOperand> mOperands;     // a deque: kept operands never move
    std::vector<uint32_t> mCodeAt;            // by offset: 1 + the instruction's index, 0 for none
    std::vector<DecodedInstruction> mCode;
    // Passes over untaken expressions: (start offset, expression count) to the end offset.
    std::unordered_map<uint64_t, uint32_t> mSkipEnds;
    static uint64_t SkipKey(size_t start, int count) {
        return uint64_t(start) << 32 | static_cast<uint32_t>(count);
    }
    std::unique_ptr<NumberProgram> mProgram;  // for a formula of numbers alone, once made
    bool mProgramMade = false;
    // The solver's turn this own-stream formula was last taken at (beside the program, which
    // an evaluation taking it reads next).
    uint64_t mLastUse = 0;
    // A custom function's body of numbers alone, made at its first call for the count of
    // arguments it was called with.
    std::unique_ptr<NumberProgram> mBodyProgram;
    bool mBodyProgramMade = false;
    explicit DecodedFormula(std::string bytes) : mBytes(std::move(bytes)), mAt(mBytes.size(), 0), mCodeAt(mBytes.size(), 0) {}
};

// A custom function as the solver read it: the body's bytes and their decoded form (null
// for a body too long to keep decoded), or that it is not there.
struct DBCalcFunctionBody {
    HBSerialKey<5> mKey;
    bool mFound = false;
    std::string mBytes;
    std::shared_ptr<DBCalcSolver::DecodedFormula> mDecoded;
};

// ---- the lookups of the decoded form, in line for the main loop -------------------------

inline BufferSwapIStream* DBCalcSolver::DecodedStream(DecodedFormula*& formula) const {
    const SwapIStream* current = CurrentStream();
    if (!current) return nullptr;
    BufferSwapIStream* stream = nullptr;
    formula = nullptr;
    if (mOwnStream && current == static_cast<SwapIStream*>(mOwnStream.get())) {
        stream = mOwnStream.get();
        formula = mOwnDecoded;
    } else if (mBodyStream && current == static_cast<SwapIStream*>(mBodyStream.get())) {
        // A body's frame reads the shared stream, set to its body.
        if (const DBCalcFunctionBody* body = mEnv.mFrames.back().mBody) {
            stream = mBodyStream.get();
            formula = body->mDecoded.get();
        }
    }
    if (!formula || !stream->good()) return nullptr;
    return stream;
}

inline bool DBCalcSolver::OwnOffset(size_t& offset) const {
    DecodedFormula* formula = nullptr;
    const BufferSwapIStream* stream = DecodedStream(formula);
    if (!stream) return false;
    offset = stream->Offset();
    return true;
}

inline const DBCalcSolver::DecodedOperand* DBCalcSolver::TakeDecodedAt(const DecodedFormula& formula,
                                                                        BufferSwapIStream& stream, int kind) {
    const size_t offset = stream.Offset();
    if (offset >= formula.mAt.size()) return nullptr;
    const uint32_t at = formula.mAt[offset];
    if (at == 0) return nullptr;
    const DecodedOperand& operand = formula.mOperands[at - 1];
    if (operand.mKind != kind || !stream.MoveTo(operand.mEnd)) return nullptr;
    return &operand;
}

inline const DBCalcSolver::DecodedOperand* DBCalcSolver::TakeDecoded(int kind) {
    DecodedFormula* formula = nullptr;
    BufferSwapIStream* stream = DecodedStream(formula);
    return stream ? TakeDecodedAt(*formula, *stream, kind) : nullptr;
}

inline DBError DBCalcSolver::NextOpcodeForLoop(uint16_t& opcode, const uint8_t* needed, size_t neededSize,
                                               bool& unpushed) {
    unpushed = false;
    mEnvDirty = true;
    DecodedFormula* formula = nullptr;
    BufferSwapIStream* decoded = DecodedStream(formula);
    size_t start = 0;
    if (decoded) {
        start = decoded->Offset();
        const uint32_t at = start < formula->mCodeAt.size() ? formula->mCodeAt[start] : 0;
        if (at != 0) {
            const DecodedInstruction& instruction = formula->mCode[at - 1];
            if (decoded->MoveTo(instruction.mEnd)) {
                opcode = instruction.mOpcode;
                // A Case's need depends on its count: it is pushed as any other.
                if (instruction.mCounts == 0 && opcode < neededSize && opcode != 76 && needed[opcode] == 0) {
                    unpushed = true;
                    return 0;
                }
                mEnv.PushOpcode(opcode, mEnv.Depth());
                for (uint8_t i = 0; i < instruction.mCounts; ++i) mEnv.mCounts.push_back(instruction.mCount[i]);
                return 0;
            }
        }
    }
    return ReadOpcodeFromStream(opcode, decoded ? formula : nullptr, start);
}

inline DBError DBCalcSolver::NextOpcode(uint16_t& opcode) {
    // A stream with a decoded form takes an opcode read whole before at the same place from
    // the instruction array, moved past its bytes; the first read there keeps it. Every
    // opcode is pushed.
    bool unpushed = false;
    return NextOpcodeForLoop(opcode, nullptr, 0, unpushed);
}

}  // namespace Quarn
