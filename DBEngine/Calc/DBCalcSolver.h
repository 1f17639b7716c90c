#pragma once
// The stack machine that evaluates compiled formulas, its evaluation state and the table of
// calculation opcodes. A file user keeps one solver in a pool of one so that evaluations
// reuse it (and its pool of constant nodes); a caller that finds it in use makes its own.
// A solver is used by one thread at a time and takes no lock.

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBSelfEvaluator.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBBindingEnv;
class DBCalcParse;
class DBConstantArg;
class DBCursor;
class DBDataArg;
class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBFileUser;
class DBFunction;
class FixPt;
class International;
class Text;
class HBAbstractKey;
class HBPosition;
class BufferSwapIStream;
class SwapIStream;

// Argument classes of the opcodes.
enum DBCalcNArgs : int {
    kDBNoArgs = 0,
    kDBOneArg = 1,
    kDBOneFieldArg = 2,  // one operand standing for a field; the record environment is passed
    kDBTwoArgs = 3,
    kDBTwoArgsFieldFirst = 4,
    kDBThreeArgs = 5,
    kDBFourArgs = 6,
    kDBCountedArgs = 7,  // a count word follows the opcode in the stream
    kDBSpecialArgs = 8,  // a layout of its own (constants, fields, variables, special forms)
    kDBNotAnOpcode = 9,
};

// What every function that needs more than its operands reads: the file, the context
// table occurrence, the records at hand, the repetition and the evaluation's flags.
class DBExpressionEnv {
public:
    explicit DBExpressionEnv(const DBFileUser* fileUser) : mFileUser(fileUser) { mTable = KUnknownSerial(); }
    DBExpressionEnv(const DBExpressionEnv&) = default;
    DBExpressionEnv& operator=(const DBExpressionEnv&) = default;
    virtual ~DBExpressionEnv() = default;

    const DBFileUser* GetFileUser() const { return mFileUser; }
    // The cursor to read a field of the occurrence with: of the record cursor and the
    // second one, the one standing on it or reaching it; none without a record cursor.
    const DBCursor* GetCursor(const HBSerialKey<5>& occurrence) const;

    const DBFileUser* mFileUser;
    HBSerialKey<5> mTable;                 // the occurrence the formula is written for
    const DBCursor* mCursor = nullptr;     // the record being evaluated
    const DBCursor* mCursor2 = nullptr;    // a second record at hand
    int16_t mRepetition = 1;
    bool mKeepRepetition = false;
    DBSelfEvaluator mSelf;                 // a copied environment starts without Self
    const DBFileUser* mSavedFileUser = nullptr;  // the cursor's before the switch to mTable
    HBSerialKey<5> mSavedTable;
    bool mHasContextTable = false;
    bool mEvaluateWhenEmpty = true;
    bool mMoreRepetitions = false;

protected:
    static HBSerialKey<5> KUnknownSerial();
};

class DBCalcSolver;
// A custom function's body as the solver keeps it (DBCalcDecoded.h).
struct DBCalcFunctionBody;

// The state of one evaluation or one read-back: the opcode, count and operand stacks, the
// function frames and the precision stack. All stacks grow as needed.
class DBPolishEnv {
public:
    static constexpr int32_t kDefaultPrecision = 16;

    DBPolishEnv();
    DBPolishEnv(const DBPolishEnv&) = delete;
    DBPolishEnv& operator=(const DBPolishEnv&) = delete;
    // Clears itself without a solver: every node still held is deleted.
    ~DBPolishEnv();

    // Returns every operand (to the solver's pool, or deleted without one), leaves every
    // open frame (a body frame's bindings kept for the next call with restart, deleted
    // without), empties every stack and, with restart, restores the start state.
    void Clear(bool restart, DBCalcSolver* solver);
    // Whether every stack and bound is as Clear with restart leaves them.
    bool InStartState() const;
    // One open frame: the stream it reads, its bindings and, for a custom function's
    // frame, the body it runs (null for the formula's own frame). A body frame owns its
    // bindings. The frames of bodies share one stream: a frame that gives it up to a call
    // keeps where it stood, and takes it back there when the call returns.
    struct Frame {
        SwapIStream* mStream = nullptr;
        DBBindingEnv* mBindings = nullptr;
        const DBCalcFunctionBody* mBody = nullptr;
        uint32_t mMark = 0;         // the opcode stack's size below the frame
        uint32_t mResumeAt = 0;     // the shared stream's offset when a call took it
        uint8_t mResumeState = 0;   // and its state then
    };
    // Opens a frame for a stream (the formula's own, or a custom function's body).
    void EnterFunction(SwapIStream* stream, DBBindingEnv* bindings, const DBCalcFunctionBody* body) {
        mFrames.push_back(Frame{stream, bindings, body, static_cast<uint32_t>(mOpcodes.size()), 0, 0});
        PushOpcode(501, Depth());
        ++mFramesEntered;
    }
    // Closes the top frame, dropping the opcodes pushed inside it; a body frame's bindings
    // are cleared and kept for the next call.
    void ExitFunction(DBCalcSolver* solver);
    // Bindings for a function's frame, empty: a kept one, or a new one (owned by the caller
    // until the frame is entered).
    DBBindingEnv* TakeBindings();
    // Keeps bindings a call did not enter a frame with, cleared, for the next call.
    void KeepBindings(DBBindingEnv* bindings, DBCalcSolver* solver);
    // Lets the kept bindings above the count go.
    void TrimSpareBindings(size_t count);
    size_t CountSpareBindings() const { return mSpareBindings.size(); }
    size_t FrameCount() const { return mFrames.size(); }

    // The operand stack's depth: 1 when empty (its bottom is a null entry).
    uint32_t Depth() const { return static_cast<uint32_t>(mOperands.size()); }
    void PushOperand(DBCalc* node) { mOperands.push_back(node); }
    // The top operand taken off; null when the stack holds none.
    DBCalc* PopOperand();
    void PushOpcode(uint16_t opcode, uint32_t mark) {
        mOpcodes.push_back(opcode);
        mMarks.push_back(mark);
    }
    int32_t CurrentPrecision() const { return mPrecisions.empty() ? kDefaultPrecision : mPrecisions.back(); }

    std::vector<uint32_t> mMarks;
    std::vector<uint16_t> mCounts;
    std::vector<uint16_t> mOpcodes;
    std::vector<DBCalc*> mOperands;
    std::vector<Frame> mFrames;
    std::vector<int32_t> mPrecisions;
    uint32_t mFramesEntered = 0;
    std::vector<DBError> mSavedErrors;
    // Bindings of closed frames, empty, for the calls to come (kept across evaluations).
    std::vector<DBBindingEnv*> mSpareBindings;

    // Bounds of a damaged stream. Past its end every opcode reads as the empty value, and
    // a counted opcode of three bytes asks for a thousand operands: the opcodes read past
    // the end and the operand reads waiting on the opcode stack are counted, so that a
    // stream of any content costs time and memory in proportion to its length.
    static constexpr uint32_t kMaxReadsPastEnd = 65536;
    uint32_t mReadsPastEnd = 0;
    uint64_t mPendingReads = 0;
    int64_t mStreamEnd = -2;   // the stream's length once asked for; -1 when it cannot tell
    bool mMalformed = false;   // a record or a count word was cut short, or a bound was passed
    // Counts n more operand reads; false (and malformed) when the stream cannot hold them.
    bool TakeReads(uint64_t n);
    void ResetReadBounds();

private:
    void Restart();
    // How many counts an opcode owns on the count stack.
    static int CountsOwned(uint16_t opcode);
};

class DBCalcSolver : public DBExpressionEnv {
    friend struct DBCalcFunctionBody;

public:
    // Constant nodes a solver keeps for reuse.
    static constexpr size_t kMaxPooledArgs = 100;

    // The pooled form: no table, no stream.
    explicit DBCalcSolver(const DBFileUser* fileUser);
    // An evaluation of a stream for the file user and table occurrence.
    DBCalcSolver(const DBFileUser* fileUser, const HBSerialKey<5>& table, SwapIStream* stream);
    // A nested evaluation on the records, repetition and file of an environment; no Self.
    DBCalcSolver(const DBExpressionEnv& env, SwapIStream* stream);
    DBCalcSolver(const DBCalcSolver&) = delete;
    DBCalcSolver& operator=(const DBCalcSolver&) = delete;
    ~DBCalcSolver() override;

    // Drops what the last solve left behind, before the solver goes back to its pool; the
    // pool of constant nodes stays.
    virtual void Clear();
    // Prepares a pooled solver for one evaluation of the stream; the caller then sets the
    // cursors, Self, the repetition, the flags and the binding environment.
    // Out of line: a caller holding the key in registers would write it out byte by byte
    // for the copy's wider reads, a stall at every evaluation.
    void Reset(const HBSerialKey<5>& table, SwapIStream* stream);
    // The Let bindings the stream runs with (not owned); none by default.
    void SetBindings(DBBindingEnv* bindings) { mBindings = bindings; }
    // The solver's own stream, set to read the bytes from their start: made once, it serves
    // every evaluation the solver runs (one at a time).
    BufferSwapIStream& OwnStream(const char* begin, const char* end);
    // How many field objects the solver keeps for the evaluations to come.
    size_t CountCachedFields() const { return mFields.size(); }
    // How many formulas the solver keeps decoded operands of, and how many operands.
    size_t CountDecodedFormulas() const { return mDecoded.size(); }
    size_t CountDecodedOperands() const;
    // How many opcodes the formulas' instruction arrays hold.
    size_t CountDecodedInstructions() const;
    size_t CountDecodedBodies() const { return mDecodedBodies.size(); }
    // How many of the kept formulas run as number programs (below), and how many evaluations
    // their programs answered.
    size_t CountNumberPrograms() const;
    size_t CountNumberProgramAnswers() const { return mNumberProgramAnswers; }
    // Whether a custom function's body of the bytes, called with the count of arguments,
    // runs as a number program.
    static bool MakesBodyProgram(const std::string& bytes, uint16_t count);
    // How many frames body programs opened, answered or left to the loop.
    size_t CountBodyProgramFrames() const { return mBodyProgramFrames; }
    // Whether formulas of numbers alone run as number programs (the default) or through the
    // main loop as every other formula.
    void SetNumberPrograms(bool on) { mNumberPrograms = on; }

    // Evaluates the stream into the result: the first error stands (101 gives way to any
    // other and ends as 0); 7 and 1224 stop the evaluation with the invalid value. The
    // access value goes unchanged to every field read. -1, the result untouched, without
    // a stream.
    DBError SolvePolish(DBDataArg& result, uint16_t access);
    // Passes over the next n expressions of the current stream without evaluating them.
    void Skip(int n);
    // Custom functions entered and open at once in one evaluation; a call beyond either
    // ends it with error 7.
    static constexpr uint32_t kMaxFramesEntered = 50000;
    static constexpr uint32_t kMaxFramesOpen = 10000;
    // The most fraction digits SetPrecision gives.
    static constexpr int32_t kMaxSetPrecision = 400;

    // A text constant (opcode 19) holding an empty text of the file user: from the pool
    // when it has one.
    DBConstantArg* GetConstantArg() const;
    // Takes back an operand node: constants go to the pool while it has room, every other
    // node is deleted.
    void FreeArg(DBCalc* node) const;
    size_t CountPooledArgs() const { return mPool.size(); }

    // The opcode table.
    static DBCalcNArgs GetNumberOfArgs(uint16_t opcode);
    static int Arity(DBCalcNArgs nargs);
    // An opcode whose stream form carries its operand count after it.
    static bool IsCountedOpcode(uint16_t opcode);

    // Fires a built-in opcode on the operands on the stack: pops them (the first operand
    // last), calls the value node's method on the first and pushes it as the result.
    // -1 (nothing pushed) for a missing or non-value operand, 102 for a field operand that
    // holds no field value, 1224 for an opcode without an implementation here; otherwise
    // the method's error, the result then being the invalid value.
    DBError DefaultSolvePolish(uint16_t opcode, const DBError& running, bool& nonEmpty, uint16_t access);

    // The evaluation state, for a caller that works the stacks itself: Clear then clears it
    // whole. A caller asks for it again after a Clear or an evaluation before working it.
    DBPolishEnv& GetPolishEnv() {
        mEnvDirty = true;
        return mEnv;
    }

    // ---- reading streams ----
    // The next opcode of the current frame's stream onto the solver's opcode stack, with
    // its mark and, for counted opcodes, its counts. -1 for a count above 1000 (the opcode
    // pushed, no count) or once too many opcodes were read past the end (nothing pushed).
    DBError DoGetNext(uint16_t& opcode);
    // The same without counting an operand read: from the instruction array of the decoded
    // form when it holds the opcode at this place, otherwise from the stream.
    DBError NextOpcode(uint16_t& opcode);
    // The same for the main loop, given the table of operands each opcode needs: an opcode
    // kept with no counts that needs none (a constant, a field, a variable) is not pushed, for
    // the loop to act on at once; unpushed then says so.
    DBError NextOpcodeForLoop(uint16_t& opcode, const uint8_t* needed, size_t neededSize, bool& unpushed);
    // The same for read-back on the environment given; a refused count marks it malformed.
    static uint16_t GetNextOp(DBPolishEnv& env);
    // Starts a variable-argument call whose opcode was just taken off: pushes the opcode
    // again, its internal opcode and one read per argument. -1 (nothing pushed) without a
    // count of 1 to 1000 on top of the count stack.
    static DBError InitForVarArgsSolving(const uint16_t& opcode, DBPolishEnv& env);
    // The internal opcode that completes a variable-argument opcode; 0 for another opcode.
    static uint16_t VarArgsInternalOpcode(uint16_t opcode);

    // Rebuilds the node tree of one whole expression from the stream's current position,
    // reading no further than its end. Text and symbol constants belong to the file user;
    // constants come from the solver's pool when one is given. Null when nothing was read
    // or the stream is malformed (cut inside a record or count, or damaged past a bound).
    static DBCalc* ReadAsPolish(const DBFileUser* user, SwapIStream& stream, DBPolishEnv& env,
                                DBBindingEnv* bindings, DBCalcSolver* solver);
    // The same for an expression whose first opcode (one without counts) was already read.
    static DBCalc* ReadAsPolishFrom(uint16_t opcode, const DBFileUser* user, SwapIStream& stream, DBPolishEnv& env,
                                    DBBindingEnv* bindings, DBCalcSolver* solver);
    // The node of an opcode by its argument class, built from the nodes on the stack.
    static void DefaultReadAsPolish(uint16_t opcode, DBPolishEnv& env, const DBFileUser* user, DBCalcSolver* solver);
    // The precision of the running arithmetic.
    int32_t CurrentPrecision() const { return mEnv.CurrentPrecision(); }

protected:
    // ---- handlers of the main loop; each returns the error it merges ----
    DBError ReadConstant(uint16_t opcode);
    DBError SolveField(uint16_t opcode, bool& nonEmpty, bool& referenced, uint16_t access);
    DBError SolveLocalVar();
    DBError SolveScopedVar();
    DBError SolveNot();
    DBError SolveSelf();
    DBError SolveGetField(bool& nonEmpty, DBError& running);
    DBError SolveValidExpr();
    // The run-time parser takes the record cursor's name-lookup mode.
    void TakeCursorNameMode(DBCalcParse& parser) const;
    DBError SolveIf();
    DBError SolveCase();
    DBError SolveChoose();
    DBError SolveAnd(bool referenced, bool nonEmpty);
    DBError SolveOr(bool referenced, bool nonEmpty);
    DBError SolveXor();
    DBError SolveLet();
    DBError SolveSetPrecision();
    DBError SolveList();
    DBError MakeList();
    DBError SolveSetVariable();
    DBError SolveGetVarRep();
    DBError InitForCustomFunctionSolving(uint16_t opcode);
    DBError SolveCustomFunction(uint16_t opcode);
    DBError InitForPluginSolving();
    DBError SolvePlugins(DBError& running);
    // Variable-argument calls, once their arguments are on the stack: the text and other
    // functions called on their first argument, the aggregates and the lookups into a fresh
    // result node; Evaluate once its text is there; Get reads its selector and asks the
    // file user.
    DBError SolveVarArgs();
    DBError SolveAggregates(bool& nonEmpty);
    DBError SolveLookups(bool& nonEmpty);
    DBError SolveEvaluate();
    void SolveGetFunction(DBError& error);
    // The dispatcher's functions that read the evaluation environment; 1224 for an opcode
    // not implemented here.
    DBError CallEnvMethod(uint16_t opcode, DBDataArg& x, DBDataArg* y, bool& nonEmpty, uint16_t access);
    // Whether the evaluation about to start is of a formula that is one field read (a field
    // opcode first) on the own stream, taken without the main loop's checks.
    bool IsOneFieldRead() const;
    // A two-operand arithmetic or comparison opcode on the two plain numbers on top of the
    // stack, answered as the dispatcher answers it; false (nothing changed) for any other
    // operands, which the dispatcher then takes.
    bool SolveNumbers(uint16_t opcode);
    // The same with the operands' values as they are; false when the dispatcher is to take
    // them (bound reads still on the stack).
    bool TakeNumbers(uint16_t opcode);
    // A comparison whose second operand is a bound read and whose first is a node of its
    // own: the first's comparison reads the second where it is, as the dispatcher's call on
    // a copy would; false (nothing changed) for any other operands.
    bool TakeBoundComparison(uint16_t opcode);
    // Whether the comparison on top of the opcode stack has its first operand and acts on
    // the operand about to be pushed next, at the number precision.
    bool ComparisonTakesNext() const;
    // Whether Round or Mod on top of the opcode stack has its first operand and acts on the
    // operand about to be pushed next, at the number precision.
    bool NumberOperandTakesNext() const;
    // Round or Mod whose second operand is a bound read and whose first is a node of its
    // own, answered as the dispatcher answers it with its error; false (nothing changed)
    // for any other operands.
    bool TakeBoundSecond(uint16_t opcode, DBError& error);
    // A Let variable read as an operand of a two-operand number operator that acts on it
    // next reads its bound value in place instead of a copy: a bound node, taken by
    // SolveNumbers, or replaced by a copy of the value before anything else sees it or the
    // value is set again.
    DBCalc* ReadBound(DBDataArg& bound);
    // Whether the number operator waiting on top of the opcode stack acts on the operand
    // about to be pushed before anything else is evaluated.
    bool OperatorActsNext() const;
    // Whether the operator whose operands the top mark counts has its first operand already,
    // or has none yet and the stream's next opcode only pushes its value: a number constant
    // or a variable, and a text constant too with texts.
    bool FirstOperandHeldOrNextOnlyPushes(bool texts) const;
    void ReleaseBound(DBCalc* node);
    static bool IsBound(const DBCalc* node);
    // The operands of an opcode the dispatcher calls on its first operand, reading the others
    // only (2 to 4), that no fast path of the loop takes before it; 0 for any other opcode.
    static int OperandsReadAfterFirst(uint16_t opcode);
    // Whether the opcode waiting on top of the opcode stack holds every operand but the one
    // about to be pushed, and only reads that one: a constant pushed then is read where it is
    // kept, as a bound node.
    bool OperandOnlyReadNext() const;
    // An operand taken off the stack given back: a bound read to its pool, any other node as
    // FreeArg takes it.
    void GiveBack(DBCalc* node) {
        if (mLiveBound && IsBound(node))
            ReleaseBound(node);
        else
            FreeArg(node);
    }
    // The node itself, or for a bound read a copy of its value made the solver's own, for an
    // opcode about to write it in place; the bound read goes back.
    DBDataArg* OwnOperand(DBDataArg* node);
    // Replaces the bound nodes among the top count operands (every operand for 0) by copies
    // of their values; with a target, only those reading it.
    void CopyBound(size_t count, const DBDataArg* target);
    std::vector<DBDataArg*> mBoundPool;
    size_t mLiveBound = 0;  // bound nodes out of the pool
    // One opcode of the main loop.
    DBError Act(uint16_t opcode, DBError& running, bool& nonEmpty, bool& referenced, uint16_t access, bool& abort);

    // Helpers over the evaluation state.
    SwapIStream* CurrentStream() const { return mEnv.mFrames.empty() ? nullptr : mEnv.mFrames.back().mStream; }
    DBBindingEnv* CurrentBindings() const { return mEnv.mFrames.empty() ? nullptr : mEnv.mFrames.back().mBindings; }
    void PushInternal(uint16_t opcode) { mEnv.PushOpcode(opcode, mEnv.Depth()); }
    uint16_t PopCount();
    // A node read from the current stream as a whole expression (a variable reference, a
    // key, a plug-in identity), owned by the caller; null when none could be read.
    DBCalc* ReadNode();
    DBConstantArg* Invalid() const;
    DBConstantArg* EmptyValue() const;
    // The top operand as a value node, left on the stack; null when there is none.
    DBDataArg* TopValue() const;

    // The custom functions the solver's evaluations call, each read from the file once: its
    // body's bytes and decoded form (found by the bytes among the latest bodies decoded), or
    // that it is not there. The table is kept from one evaluation to the next while nothing
    // it was read from can have changed: the same file user, its catalogs unchanged, a file
    // on the device whose change count stands, and the function catalog not open for an
    // edit (whose bodies its edit holds); otherwise it goes when the evaluation ends. An
    // index into it never changes during an evaluation, and a call site of a decoded form
    // keeps the entry it found with the table's turn.
    struct DecodedFormula;
    std::vector<std::unique_ptr<DBCalcFunctionBody>> mFunctionBodies;
    uint64_t mFunctionsTurn = 1;     // moves whenever the table is emptied
    bool mFunctionsChecked = false;  // by this evaluation's first call
    bool mFunctionsLasting = false;  // kept for the next evaluation
    struct FunctionsStamp {
        const DBFileUser* mUser = nullptr;
        const void* mStorage = nullptr;
        uint64_t mStorageSerial = 0;
        uint64_t mStorageChanges = 0;
        uint32_t mGeneration = 0;
        uint32_t mCatalogChanges = 0;
        bool operator==(const FunctionsStamp&) const = default;
    } mFunctionsStamp;
    static constexpr size_t kMaxKeptFunctions = 256;
    static constexpr uint32_t kNoFunction = 0xFFFFFFFFu;
    // The entry of the function with the key, read from the file the first time; kNoFunction
    // without a file user.
    uint32_t FunctionBodyIndex(const HBSerialKey<5>& key);
    // Checks, at an evaluation's first call, whether the table kept from the last still holds.
    void CheckKeptFunctions();
    // At an evaluation's end: the table goes unless it is kept.
    void EndFunctions(bool keep);
    // Opens the frame of the body, on the shared stream; the frame below, when it reads the
    // same stream, keeps its place.
    void EnterBody(const DBCalcFunctionBody& body, DBBindingEnv* bindings);
    // Closes the top frame; the frame then on top, a body's, takes the shared stream back
    // where it left it.
    void LeaveFrame();
    std::unique_ptr<BufferSwapIStream> mBodyStream;
    // What the open frames hold, for the pools to keep: the values bound in body frames now,
    // and the most values and body frames the evaluation held at once.
    size_t mFrameValues = 0;
    size_t mPeakValues = 0;
    size_t mPeakBodyFrames = 0;
    // The pool of constant nodes keeps up to this many (at least kMaxPooledArgs): a deep
    // recursion's values go back to it, and the next evaluation takes them again.
    mutable size_t mPoolRoom = kMaxPooledArgs;
    // The decoded bodies of the latest functions called, the latest first: one evaluation
    // after another decodes a function's operands once while its bytes stay the same.
    std::vector<std::shared_ptr<DecodedFormula>> mDecodedBodies;
    std::shared_ptr<DecodedFormula> DecodedBody(const std::string& bytes);

    SwapIStream* mStream = nullptr;
    DBBindingEnv* mBindings = nullptr;
    DBPolishEnv mEnv;
    DBPolishEnv mReadEnv;  // reads single nodes from the stream
    // Whether an environment may have left its start state since it was last cleared: the
    // evaluation's from its start, or once a caller was given it or read opcodes onto it;
    // the reader's once a node was read with it. A clear of an environment in its start
    // state is passed over.
    bool mEnvDirty = false;
    bool mReadEnvDirty = false;
    // Clear's way when the evaluation left more than the caller's settings.
    void ClearAll();
    void ClearEnv() {
        if (!mEnvDirty) {
            assert(mEnv.InStartState());
            return;
        }
        mEnv.Clear(true, this);
        mEnvDirty = false;
    }
    mutable std::vector<DBConstantArg*> mPool;
    // Whether the file user's locale is equivalent to the system locale, for the locale
    // record and state it was worked out for.
    bool FileLocaleIsSystem() const;
    mutable const International* mCheckedInternational = nullptr;
    mutable int32_t mCheckedVariation = 0;
    mutable bool mLocaleChecked = false;
    mutable bool mSystemEquivalent = false;
    std::unique_ptr<BufferSwapIStream> mOwnStream;

    // The field objects of the fields the solver's evaluations read, resolved once and kept
    // from one evaluation to the next: each goes when its catalog's change count moves, and
    // all go when the file user's catalogs change or another file user takes the solver.
    struct CachedField {
        HBSerialKey<5> mTable;
        HBSerialKey<5> mField;
        RefCountedObjPtr<DBFieldCatalog> mCatalog;  // before the field: it outlives it
        uint32_t mChangeCount = 0;
        std::unique_ptr<DBField> mObject;
        CachedField();
        CachedField(CachedField&&) noexcept;
        CachedField& operator=(CachedField&&) noexcept;
        ~CachedField();
    };
    static constexpr size_t kMaxCachedFields = 64;
    // The field a field spec names, from the cache or resolved through the file user's
    // occurrences; a field not kept (of a temporary table) goes into uncached. Null when
    // the occurrence leads to no field catalog.
    const DBField* FindField(const DBFieldSpec& spec, RefCountedObjPtr<DBFieldCatalog>& hold,
                             std::unique_ptr<DBField>& uncached);
    std::vector<CachedField> mFields;
    size_t mNextField = 0;  // where the next look-up starts in mFields
    const DBFileUser* mFieldsUser = nullptr;

    // The operands of the formulas run through the own stream and of the custom functions'
    // bodies (numbers, texts, field specs), decoded once and kept by their offset in the
    // formula's bytes, so that a repeated evaluation or frame takes them without reading
    // the stream. A formula's decoded form
    // is found by its bytes, so a changed formula is decoded anew; what an operand means
    // beyond its bytes (the field object, the file user's text settings) is resolved at
    // each evaluation as before.
    struct DecodedOperand;
    struct DecodedInstruction;
    // A formula of numbers alone (number constants, Let variables, fields' values taken as
    // numbers, + - * /, the comparisons, comparisons of a text constant with another or with
    // a field's value before it, Not, negation, Abs, Int, Sign, Floor, Ceiling, Mod, Round
    // and Truncate, If, Case and Let) made, as it is decoded, into steps over a
    // stack of numbers: what
    // each step reads and where If and Case go on decided once. Made on the own stream's
    // first evaluation of the formula; null for any other formula.
    struct NumberProgram;
    class NumberProgramMaker;
    // FindField for a number program's field operand at the index: the object the operand
    // found last, while nothing that would make FindField look again has moved, else
    // FindField's answer, noted for the next evaluation when it is one of the kept fields.
    const DBField* ProgramField(NumberProgram& program, uint16_t index, const DBFieldSpec& operand,
                                RefCountedObjPtr<DBFieldCatalog>& hold, std::unique_ptr<DBField>& uncached);
    // ProgramField's way when the operand's object is not vouched for: FindField, noted.
    const DBField* FindProgramField(NumberProgram& program, uint16_t index, const DBFieldSpec& operand,
                                    RefCountedObjPtr<DBFieldCatalog>& hold, std::unique_ptr<DBField>& uncached);
    // A body's program (parameters at least 0) binds its first variables to the call's
    // arguments and may call custom functions; a formula's reads no variable unbound.
    static std::unique_ptr<NumberProgram> MakeNumberProgram(const std::string& bytes, int parameters = -1);
    // The own stream's formula run as its number program into the result, as the main loop
    // would answer it; false (nothing changed) when it has none, or a step meets what the
    // loop leaves to the dispatcher (a division by zero, a number past the plain ones, a Case
    // with no test true), which the loop then evaluates from the start.
    bool RunNumberProgram(DBDataArg& result, uint16_t access);
    // SolvePolish's main loop, the cursor already reading through the context occurrence,
    // when the number program did not answer: the result's precision as it was read.
    DBError SolveByLoop(DBDataArg& result, uint16_t access, int32_t precision);
    // Whether SolvePolish took the result's precision without reading its text as a number.
    bool mResultNumberUnread = false;
    // Whether SolvePolish took a cleared result's precision without reading its number; the
    // read is made (once) where the result could be seen before the answer writes over it.
    bool mClearedResultUnread = false;
    void ReadClearedResult(DBDataArg& result);
    // The call of a custom function whose count arguments are on top of the operand stack,
    // run as the body's number program (and the programs of the bodies it calls, each frame
    // on the solver's stacks of numbers) as the main loop would answer it: the arguments
    // taken off and the answer pushed. False (nothing changed) when the body has no program,
    // an argument is not a plain number, or any frame meets what the program leaves to the
    // loop (as RunNumberProgram), a function not found or the frame limits: the loop then
    // makes the call from its start.
    bool RunBodyProgram(const DBCalcFunctionBody& body, uint16_t count);
    // The body's program for a call with count arguments; null for none.
    NumberProgram* BodyProgram(const DBCalcFunctionBody& body, uint16_t count);
    // The frames of body programs: the values of each frame (its stack, then its
    // variables) one after another, the opcodes beside the stack's, and the frames below
    // the running one. Kept from one call to the next.
    struct ProgramFrame {
        NumberProgram* mProgram = nullptr;
        uint32_t mStep = 0;  // the call's step
        uint32_t mBase = 0;
        uint32_t mTop = 0;
    };
    std::vector<FixPt> mFrameNumbers;
    std::vector<uint8_t> mFrameOpcodes;
    std::vector<ProgramFrame> mProgramFrames;
    std::vector<FixPt> mTailArguments;
    // Whether the last call's program ran a step, and the frame count of the last call whose
    // program left it to the loop, while the loop makes it (the calls within it take no
    // program).
    bool mBodyProgramRan = false;
    size_t mBodyProgramFrames = 0;
    size_t mBodyProgramsOffAbove = SIZE_MAX;
    // A program's text constant as the value it is read as, made for the solver's file.
    const DBDataArg& TextValue(NumberProgram& program, uint16_t index);
    // The number handed over into the result as a pooled node given it would be: the value,
    // the opcode and the node's description (file users, locale, find request).
    void HandOverNumber(DBDataArg& result, const FixPt& number, uint16_t opcode);
    // The same through a node taken from the pool (described for the file user) or a new one.
    void HandOverNumberInNode(DBDataArg& result, const FixPt& number, uint16_t opcode);
    // Whether the value carries the description (file users, locale, find request) of the
    // node GetConstantArg would give next.
    bool DescribedAsPooled(const DBData& value);
    bool mNumberPrograms = true;
    size_t mNumberProgramAnswers = 0;
    static constexpr size_t kMaxDecodedFormulas = 16;
    // The decoded call site of a custom function at the current stream's position, the
    // stream moved past its key node; null as TakeDecoded.
    const DecodedOperand* TakeDecodedCall();
    static constexpr size_t kMaxDecodedBytes = 1 << 16;
    // The decoded operand of the kind at the current stream's position, the stream moved
    // past it; null (the stream untouched) when none is kept there or the stream has no
    // decoded form.
    const FixPt* TakeDecodedNumber();
    const Quarn::Text* TakeDecodedText();
    const DecodedOperand* TakeDecodedField();
    // Keeps the operand just read from start (an offset OwnOffset gave) to the stream's
    // position, when the stream has a decoded form and nothing is kept there yet.
    void KeepDecodedNumber(size_t start, const FixPt& number);
    void KeepDecodedText(size_t start, const Quarn::Text& text);
    // The kept value of a decoded constant read with the opcode, made or made again for the
    // solver's file.
    DBDataArg& DecodedValue(const DecodedOperand& operand, uint16_t opcode);
    void KeepDecodedField(size_t start, uint8_t flags, const DBFieldSpec& spec);
    void KeepDecodedFunctionKey(size_t start, const HBSerialKey<5>& key);
    static const DBFieldSpec& DecodedSpec(const DecodedOperand& operand);
    // A pass over count expressions from start (an offset OwnOffset gave) made before on
    // the same bytes: the stream moved to where it ended; false (the stream untouched)
    // when none is known. KeepSkip keeps a pass that ended with the stream in good state.
    bool TakeKnownSkip(size_t start, int count);
    void KeepSkip(size_t start, int count);
    const DecodedOperand* TakeDecoded(int kind);
    // The same on a decoded stream and its formula found before.
    static const DecodedOperand* TakeDecodedAt(const DecodedFormula& formula, BufferSwapIStream& stream, int kind);
    // Keeps the opcode the next-opcode step just read whole from start, with the counts it
    // pushed, when nothing is kept there yet.
    void KeepDecodedOpcode(DecodedFormula& formula, const BufferSwapIStream& stream, size_t start, uint16_t opcode);
    // The next-opcode step read from the stream; the opcode is kept in the formula's
    // instruction array (when one is given) at start.
    DBError ReadOpcodeFromStream(uint16_t& opcode, DecodedFormula* formula, size_t start);
    DecodedOperand* KeepDecoded(size_t start);
    // The position of the stream being read, when it is in good state and has a decoded
    // form: the own stream, or a frame's stream reading a custom function's body.
    bool OwnOffset(size_t& offset) const;
    // That stream and its decoded form; null when the stream being read has none.
    BufferSwapIStream* DecodedStream(DecodedFormula*& formula) const;
    struct DecodedFormulaDeleter {
        void operator()(DecodedFormula* formula) const;
    };
    // The own stream's formulas by their bytes (each key a view of its form's own bytes);
    // each form keeps the turn it was last used at: a list or a find that runs many formulas
    // in turn through one solver finds each decoded. Past kMaxKeptFormulas, or
    // kMaxKeptFormulaBytes of formula bytes, the one used longest ago goes.
    static constexpr size_t kMaxKeptFormulas = 256;
    static constexpr size_t kMaxKeptFormulaBytes = 1 << 18;
    struct KeptFormula {
        std::unique_ptr<DecodedFormula, DecodedFormulaDeleter> mForm;
    };
    std::unordered_map<std::string_view, KeptFormula> mDecoded;
    DecodedFormula* mLastForm = nullptr;  // the last formula taken: asked first
    // The formula last taken from each place its bytes were given at (a formula object's
    // compiled bytes stay where they are), asked next without hashing the bytes; the bytes
    // are compared all the same, with the form's own bytes the place holds in view. Made on
    // first use; a formula let go leaves its places. Half a cache line each, so that the
    // place costs one line's read.
    struct alignas(32) KeptPlace {
        const char* mBegin = nullptr;
        const char* mBytes = nullptr;  // the form's bytes
        DecodedFormula* mForm = nullptr;
        uint32_t mSize = 0;  // at most kMaxDecodedBytes
    };
    static_assert(sizeof(KeptPlace) == 32);
    static constexpr unsigned kKeptPlaceBits = 9;
    std::vector<KeptPlace> mKeptPlaces;
    static size_t KeptPlaceIndex(const char* begin) {
        return size_t((reinterpret_cast<uintptr_t>(begin) * 0x9E3779B97F4A7C15ull) >> (64 - kKeptPlaceBits));
    }
    // OwnStream's way past a formula not kept at either slot of its place: the last formula
    // taken, the table, or a new decoded form.
    BufferSwapIStream& FindOwnStream(const char* begin, const char* end);
    uint64_t mDecodedTurn = 0;
    size_t mDecodedKeptBytes = 0;
    DecodedFormula* mOwnDecoded = nullptr;  // the own stream's formula
    uint32_t mFieldsGeneration = 0;
    uint32_t mFieldsChangeCount = 0;
    uint64_t mFieldsTurn = 0;  // moves each time mFields is emptied
};

}  // namespace Quarn
