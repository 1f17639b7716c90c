// Reading polish streams: the next-opcode step shared by the solver and read-back, and
// read-back itself, which rebuilds the node tree of a stream on the same stack machine the
// solver runs, building each opcode's node from its operands instead of a value.
//
// A stored stream is outside data. Past its end every opcode reads as the empty value; the
// opcodes read there and the operand reads pushed for counted opcodes are bounded by the
// stream's length, so that a damaged value of any size reads in time and memory linear in
// it. A stream cut inside a record or a count word reads back as nothing.

#include <algorithm>
#include <istream>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcDecoded.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"

namespace Quarn {

// ---- plug-in identities ------------------------------------------------------------------

void DBPluginOpcode::WriteAsPolish(SwapOStream& out) const {
    // The identity goes out as the plug-in id and then the byte-swapped function number.
    // ReadAsPolish takes them in the same order, so the two must change together.
    out.Put(mPluginId);
    out.PutSwapped(mFunction);
}

void DBPluginOpcode::ReadAsPolish(SwapIStream& in) {
    in.Get(mPluginId);
    in.GetSwapped(mFunction);
}

// ---- bounds ------------------------------------------------------------------------------

namespace {

// Operand reads that may wait on the stack before the stream's length is asked for.
constexpr uint64_t kCheapPendingReads = 65536;
// The bound when the stream cannot tell its length.
constexpr uint64_t kUnknownLengthReads = uint64_t(1) << 22;
// Counts read by ReadOpcode are refused above this limit, while those a read-back handler reads
// through ReadCount are cut down to it.
constexpr uint16_t kMaxCount = 1000;
// The internal opcode for "read one more opcode from the stream". ReadOpcode yields 0 to 247, 255
// or values from 2000 up, so no stream byte can be mistaken for it or for the other internal
// opcodes in the 500s.
constexpr uint16_t kReadNext = 501;

// Null when no frame is open; ReadOpcode then behaves as it does at the end of a stream.
SwapIStream* CurrentStream(DBPolishEnv& env) { return env.mFrames.empty() ? nullptr : env.mFrames.back().mStream; }

// One byte of the stream; false at its end or once it failed (the stream then fails, as a
// formatted read would). Straight from the buffer: opcodes are read a byte at a time.
bool ReadByte(SwapIStream& in, uint8_t& byte) {
    std::istream& stream = in.GetIStream();
    std::streambuf* buffer = stream.rdbuf();
    // Going to the buffer directly skips the checks a formatted read makes, so the state is tested
    // here and the fail bits are set by hand. Later fail() tests depend on them.
    if (!stream.good() || !buffer) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    const auto c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
        stream.setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    // sbumpc returns bytes as 0 to 255 and the end as a separate value, so a 0xFF byte is not
    // taken for the end.
    byte = static_cast<uint8_t>(c);
    return true;
}

bool ReadWord(SwapIStream& in, uint16_t& word) {
    word = 0;
    in.GetSwapped(word);
    return !in.GetIStream().fail();
}

// What the next-opcode step found.
enum class Step { kRead, kPastEnd, kTooManyPastEnd, kCountRefused, kFlagRefused, kCountCut };

// Reads an opcode and its counts onto the environment's stacks.
Step ReadOpcode(DBPolishEnv& env, uint16_t& opcode) {
    // The opcode is pushed first, marked with the operand depth at that moment, and its counts
    // follow on the count stack. On kTooManyPastEnd nothing is pushed; on kCountRefused the opcode
    // is pushed without its count, so a caller must not go on after either.
    opcode = 0;
    SwapIStream* in = CurrentStream(env);
    uint8_t byte = 0;
    if (!in || !ReadByte(*in, byte)) {
        // Each read past the end is tallied and supplies an opcode 0, which lets a shortened
        // stream still complete its pending forms. The tally ends this once kMaxReadsPastEnd is
        // exceeded.
        if (++env.mReadsPastEnd > DBPolishEnv::kMaxReadsPastEnd) return Step::kTooManyPastEnd;
        env.PushOpcode(0, env.Depth());
        return Step::kPastEnd;
    }
    opcode = byte;
    // Bytes 248 to 254 introduce a two-byte opcode: a base chosen by the first byte plus the
    // second as offset. Bytes 249 and 5 give 2300 + 5 = 2305. Byte 255 is an ordinary one-byte
    // opcode.
    if (byte >= 248 && byte <= 254) {
        static constexpr uint16_t kBases[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
        uint8_t offset = 0;
        if (!ReadByte(*in, offset)) return Step::kCountCut;
        opcode = static_cast<uint16_t>(kBases[byte - 248] + offset);
    }
    env.PushOpcode(opcode, env.Depth());
    if (!DBCalcSolver::IsCountedOpcode(opcode)) return Step::kRead;
    uint16_t count = 0;
    if (!ReadWord(*in, count)) return Step::kCountCut;
    if (count > kMaxCount) return Step::kCountRefused;
    env.mCounts.push_back(count);
    // Opcode 220 carries a second word, a flag, which ends up above the child count. A flag over
    // 1000 is still pushed, as 1000, so that the count stack keeps its two entries for the
    // handlers that pop them.
    if (opcode == 220) {
        uint16_t flag = 0;
        if (!ReadWord(*in, flag)) return Step::kCountCut;
        if (flag > kMaxCount) {
            env.mCounts.push_back(kMaxCount);
            return Step::kFlagRefused;
        }
        env.mCounts.push_back(flag);
    }
    return Step::kRead;
}

}  // namespace

void DBPolishEnv::ResetReadBounds() {
    mReadsPastEnd = 0;
    mPendingReads = 0;
    // -2 means the stream's end has not been looked up yet, -1 that it could not be found, and any
    // other value is the end offset.
    mStreamEnd = -2;
    mMalformed = false;
}

// Reserves n operand reads before they are pushed; callers push only when this returns true. On
// refusal the environment is marked malformed, which ends the read-back loop.
bool DBPolishEnv::TakeReads(uint64_t n) {
    mPendingReads += n;
    // Small totals pass without touching the stream, since finding its length costs seeks.
    if (mPendingReads <= kCheapPendingReads) return true;
    // Every read waiting needs a byte of the stream or one of the reads allowed past its end.
    SwapIStream* in = mFrames.empty() ? nullptr : mFrames.back().mStream;
    uint64_t limit = kUnknownLengthReads;
    if (in) {
        std::istream& stream = in->GetIStream();
        const std::streampos here = stream.tellg();
        if (mStreamEnd == -2) {
            mStreamEnd = -1;
            if (here != std::streampos(-1)) {
                // The end is found once by seeking there and back, and kept in mStreamEnd. A
                // stream that cannot seek leaves -1 there, and the limit stays at
                // kUnknownLengthReads.
                stream.seekg(0, std::ios::end);
                const std::streampos end = stream.tellg();
                stream.seekg(here);
                if (end != std::streampos(-1) && stream.good()) mStreamEnd = static_cast<int64_t>(end);
                stream.clear(stream.rdstate() & ~std::ios::failbit);
            }
        }
        // With the end at 200000 and the position at 100000, the limit is 100000 plus the past-end
        // reads not yet used. The clamps keep both differences from going below zero.
        if (mStreamEnd >= 0 && here != std::streampos(-1))
            limit = static_cast<uint64_t>(std::max<int64_t>(0, mStreamEnd - static_cast<int64_t>(here))) +
                    (kMaxReadsPastEnd - std::min(mReadsPastEnd, kMaxReadsPastEnd));
    }
    if (mPendingReads <= limit) return true;
    mMalformed = true;
    return false;
}

// ---- the next-opcode step ----------------------------------------------------------------

DBError DBCalcSolver::DoGetNext(uint16_t& opcode) {
    mEnvDirty = true;
    // Run pushes the reads for fixed operands without reserving them, so the tally may already be
    // zero here. Without the test the unsigned counter would wrap and the next TakeReads would
    // refuse.
    if (mEnv.mPendingReads) --mEnv.mPendingReads;
    return NextOpcode(opcode);
}

// Reads one opcode for the solver and, when the bytes came from the given formula's own decoded
// stream, records the finished instruction at offset start. An opcode supplied past the end
// succeeds but is not recorded, as it has no bytes. Unlike GetNextOp, this treats an oversized
// flag as an error.
DBError DBCalcSolver::ReadOpcodeFromStream(uint16_t& opcode, DecodedFormula* formula, size_t start) {
    switch (ReadOpcode(mEnv, opcode)) {
    case Step::kRead:
        if (formula) {
            DecodedFormula* current = nullptr;
            if (const BufferSwapIStream* decoded = DecodedStream(current); decoded && current == formula)
                KeepDecodedOpcode(*formula, *decoded, start, opcode);
        }
        return 0;
    case Step::kPastEnd: return 0;
    default: return -1;
    }
}

void DBCalcSolver::KeepDecodedOpcode(DecodedFormula& formula, const BufferSwapIStream& stream, size_t start,
                                     uint16_t opcode) {
    const size_t end = stream.Offset();
    // An instruction is recorded only when the read left the stream good, consumed at least one
    // byte within the buffer, and no instruction is recorded for that offset yet.
    if (!stream.good() || start >= formula.mCodeAt.size() || end <= start || end > formula.mBytes.size() ||
        formula.mCodeAt[start] != 0)
        return;
    DecodedInstruction instruction;
    instruction.mOpcode = opcode;
    instruction.mEnd = static_cast<uint32_t>(end);
    if (IsCountedOpcode(opcode)) {
        // The counts the read pushed, the last on top.
        instruction.mCounts = opcode == 220 ? 2 : 1;
        if (mEnv.mCounts.size() < instruction.mCounts) return;
        // Copies the counts in the order they were pushed. For opcode 220, mCount[0] is the child
        // count and mCount[1] the flag.
        for (uint8_t i = 0; i < instruction.mCounts; ++i)
            instruction.mCount[i] = mEnv.mCounts[mEnv.mCounts.size() - instruction.mCounts + i];
    }
    formula.mCode.push_back(instruction);
    // The stored index is one-based, because 0 in mCodeAt means that nothing is recorded there.
    // The first instruction kept, say at offset 10, gives mCodeAt[10] = 1 and sits in mCode[0].
    formula.mCodeAt[start] = static_cast<uint32_t>(formula.mCode.size());
}

// The read-back form of the step: failures are left in mMalformed instead of being returned, and
// the loop in Run looks there before it goes on.
uint16_t DBCalcSolver::GetNextOp(DBPolishEnv& env) {
    if (env.mPendingReads) --env.mPendingReads;
    uint16_t opcode = 0;
    switch (ReadOpcode(env, opcode)) {
    case Step::kRead:
    case Step::kPastEnd:
    case Step::kFlagRefused: break;  // the flag is no count of anything: taken as 1000
    default: env.mMalformed = true;
    }
    return opcode;
}

// Gives the internal opcode that runs once all arguments of a counted function are on the operand
// stack, or 0 when the opcode is not such a function. The range 2300 to 2555 maps by adding 300,
// so 2310 becomes 2610.
uint16_t DBCalcSolver::VarArgsInternalOpcode(uint16_t opcode) {
    switch (opcode) {
    case 59: return 513;
    case 99: return 512;
    case 127:
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 135:
    case 160:
    case 161: return 510;
    case 162: return 514;
    case 168: return 529;
    case 169: return 530;
    case 186: return 531;
    case 224: return 515;
    case 225: return 516;
    default: return opcode >= 2300 && opcode <= 2555 ? static_cast<uint16_t>(opcode + 300) : 0;
    }
}

// Schedules a counted call. For opcode 59 with two arguments the opcode stack becomes 59, 513,
// 501, 501 with the last on top: both reads run first, then 513 finds the arguments ready and 59
// directly beneath it. The count is only looked at here and stays for the handler of the internal
// opcode to pop.
DBError DBCalcSolver::InitForVarArgsSolving(const uint16_t& opcode, DBPolishEnv& env) {
    if (env.mCounts.empty()) return -1;
    const uint16_t count = env.mCounts.back();
    const uint16_t internal = VarArgsInternalOpcode(opcode);
    if (count == 0 || count > kMaxCount || internal == 0) return -1;
    // Reserved before the first push, so a refusal leaves the opcode stack as it was.
    if (!env.TakeReads(count)) return -1;
    env.PushOpcode(opcode, env.Depth());
    env.PushOpcode(internal, env.Depth());
    for (uint16_t i = 0; i < count; ++i) env.PushOpcode(kReadNext, env.Depth());
    return 0;
}

// ---- read-back ---------------------------------------------------------------------------

namespace {

// The read-back machine over one environment.
class PolishReader {
public:
    PolishReader(const DBFileUser* user, SwapIStream& stream, DBPolishEnv& env, DBCalcSolver* solver)
        : mUser(user), mStream(stream), mEnv(env), mSolver(solver) {}

    DBCalc* Run();

private:
    // Operands the main loop fills before it acts on an opcode.
    static int OperandsNeeded(uint16_t opcode);
    void Act(uint16_t opcode);

    // Failures of the stream inside a record make the whole stream malformed.
    bool Check() {
        if (mStream.GetIStream().fail()) mEnv.mMalformed = true;
        return !mEnv.mMalformed;
    }
    void Push(DBCalc* node) { mEnv.PushOperand(node); }
    DBCalc* Pop() { return mEnv.PopOperand(); }
    // n nodes off the stack, in the order written in the stream (the first read first).
    DBCalcList PopInStreamOrder(size_t n) {
        // The last node written is on top, so the list is filled from its end: with a, b, c read
        // in that order, c is popped first and goes into slot 2.
        DBCalcList nodes(n, nullptr);
        for (size_t i = n; i-- > 0;) nodes[i] = Pop();
        return nodes;
    }
    // n nodes in the order popped, which for lists written last first is the written order.
    DBCalcList PopInArgumentOrder(size_t n) {
        DBCalcList nodes;
        nodes.reserve(n);
        for (size_t i = 0; i < n; ++i) nodes.push_back(Pop());
        return nodes;
    }
    // With a solver present, constants come from it through NewConstant, so nodes are handed back
    // to it and not deleted directly.
    void Free(DBCalc* node) {
        if (!node) return;
        if (mSolver)
            mSolver->FreeArg(node);
        else
            delete node;
    }
    void FreeAll(DBCalcList& nodes) {
        for (DBCalc*& node : nodes) {
            Free(node);
            node = nullptr;
        }
    }
    uint16_t PopCount() {
        // An empty count stack reads as 0, so a builder makes an empty form instead of reaching
        // below the stack.
        if (mEnv.mCounts.empty()) return 0;
        const uint16_t count = mEnv.mCounts.back();
        mEnv.mCounts.pop_back();
        return count;
    }
    uint16_t PeekCount() const { return mEnv.mCounts.empty() ? 0 : mEnv.mCounts.back(); }
    // A count the handler reads from the stream itself.
    bool ReadCount(uint16_t& count) {
        uint16_t word = 0;
        if (!ReadWord(mStream, word)) {
            mEnv.mMalformed = true;
            return false;
        }
        // A larger word is cut to 1000 and reading continues; 1500, for example, schedules reads
        // for 1000.
        count = std::min(word, kMaxCount);
        return true;
    }
    void PushInternal(uint16_t opcode) { mEnv.PushOpcode(opcode, mEnv.Depth()); }
    bool PushReads(uint32_t n) {
        if (!mEnv.TakeReads(n)) return false;
        for (uint32_t i = 0; i < n; ++i) mEnv.PushOpcode(kReadNext, mEnv.Depth());
        return true;
    }

    DBConstantArg* NewConstant(uint16_t opcode) {
        DBConstantArg* node = mSolver ? mSolver->GetConstantArg() : new DBConstantArg(mUser, uint16_t(19));
        node->SetOpcode(opcode);
        return node;
    }
    // Stands in for an expression whose operands are missing, so that the enclosing form still
    // receives a node.
    DBConstantArg* Invalid() {
        DBConstantArg* node = NewConstant(19);
        node->SetToQuestion();
        return node;
    }
    // An empty argument of a plug-in call or an Evaluate.
    DBCalc* OrEmptyArgument(DBCalc* node) {
        return node ? node : new DBConstantArg(mUser, uint16_t(DBDataArg::kEmptyOp));
    }

    // Readers of the records with inline data.
    void ReadSymbolAsPolish();
    void ReadNumberAsPolish(uint16_t opcode);
    void ReadStringAsPolish();
    void ReadFunctionKeyAsPolish();
    void ReadPluginOpcodeAsPolish();
    void ReadFieldAsPolish(uint16_t opcode);
    bool ReadPluginOpcode(DBPluginOpcode& opcode);

    // Preparers of the counted forms and the builders they schedule.
    void PrepareList();
    void MakeListAsPolish();
    void PrepareForLet();
    void ConstructLet();
    void PrepareForCase();
    void ConstructCase();
    void PrepareForChoose();
    void ConstructChoose();
    void PrepareForCustomFunction(uint16_t opcode);
    void ConstructCustomFunction(bool tail);
    void PrepareForPlugin();
    void ConstructPlugin();
    void PrepareForEvalAndGetField(uint16_t opcode);
    void ConstructEvalOrGetField(bool evaluate);
    void ReadIfAsPolish();
    void ConstructVarArgs();

    const DBFileUser* mUser;
    SwapIStream& mStream;
    DBPolishEnv& mEnv;
    DBCalcSolver* mSolver;
};

// The number of operands Run must see above an opcode's mark before it calls Act. Internal opcodes
// from 500 to 1999 need none, because what they consume was scheduled above them when they were
// pushed.
int PolishReader::OperandsNeeded(uint16_t opcode) {
    switch (opcode) {
    case 75:
    case 227: return 3;
    case 61:
    case 228: return 2;
    case 74:
    case 79:
    case 222: return 1;
    default: break;
    }
    if (opcode >= 500) {
        if (opcode < 2000 || opcode == 2600 || opcode == 2601) return 0;
    }
    const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
    if (nargs >= kDBNoArgs && nargs <= kDBFourArgs) return DBCalcSolver::Arity(nargs);
    return 0;
}

// Works on the topmost opcode until none is left. For an opcode with two operands and mark 4, the
// loop pushes a read at depth 4 and again at depth 5, and acts at depth 6. Progress is measured by
// stack depth, so a handler with nothing to build pushes a null to fill its slot.
DBCalc* PolishReader::Run() {
    while (!mEnv.mOpcodes.empty() && !mEnv.mMalformed) {
        const uint16_t top = mEnv.mOpcodes.back();
        const uint32_t mark = mEnv.mMarks.back();
        const int needed = top == kReadNext ? 0 : OperandsNeeded(top);
        if (needed > 0 && mEnv.Depth() - mark < static_cast<uint32_t>(needed)) {
            // Only one read is pushed at a time; its whole subexpression is built above this
            // opcode before the depth is compared again.
            mEnv.PushOpcode(kReadNext, mEnv.Depth());
            continue;
        }
        // The opcode goes before Act runs, because the handlers push their own opcodes and
        // ConstructVarArgs expects the function's opcode on top.
        mEnv.mOpcodes.pop_back();
        if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
        Act(top);
    }
    // Nodes still on the operand stack are left to the Clear that both callers make right after
    // Run.
    if (mEnv.mMalformed) return nullptr;
    return Pop();
}

void PolishReader::Act(uint16_t opcode) {
    switch (opcode) {
    case kReadNext: DBCalcSolver::GetNextOp(mEnv); return;
    case 0: Push(NewConstant(0)); return;
    case 11: ReadSymbolAsPolish(); return;
    case 16:
    case 17: ReadNumberAsPolish(opcode); return;
    case 19: ReadStringAsPolish(); return;
    case 20: ReadFunctionKeyAsPolish(); return;
    case 21: ReadPluginOpcodeAsPolish(); return;
    case 22:
    case 23: ReadFieldAsPolish(opcode); return;
    case 24: {
        uint16_t number = 0;
        if (!ReadWord(mStream, number)) {
            mEnv.mMalformed = true;
            return;
        }
        Push(new DBVar(number));
        return;
    }
    case 25: PrepareList(); return;
    case 26: {
        unistring name;
        SCSUExpandToUnistring expand(name);
        mStream.Get(expand);
        if (!Check()) return;
        Push(new DBScopedVar(name));
        return;
    }
    case 27:
    case 28: PrepareForCustomFunction(opcode); return;
    case 29: PrepareForPlugin(); return;
    case 61: {
        // The precision is written first, so it comes off second; the new node keeps the stream's
        // order.
        DBCalc* expression = Pop();
        DBCalc* precision = Pop();
        Push(new DBOperation(61, precision, expression));
        return;
    }
    case 74:
    case 79:
    case 222: {
        DBCalc* child = Pop();
        Push(child ? static_cast<DBCalc*>(new DBOperation(opcode, child)) : Invalid());
        return;
    }
    case 75: ReadIfAsPolish(); return;
    case 76: PrepareForCase(); return;
    case 77: PrepareForChoose(); return;
    case 155: {
        uint8_t selector = 0;
        if (!ReadByte(mStream, selector)) {
            mEnv.mMalformed = true;
            return;
        }
        // The selector byte becomes an opcode from 1000 to 1255; selector 12 gives 1012.
        Push(new DBGetFunction(static_cast<uint16_t>(1000 + selector)));
        return;
    }
    case 220:
    case 221: PrepareForEvalAndGetField(opcode); return;
    case 223: PrepareForLet(); return;
    case 227: {
        DBCalcList children = PopInStreamOrder(3);
        Push(new DBOperation(227, children[0], children[1], children[2]));
        return;
    }
    case 228: {
        DBCalcList children = PopInStreamOrder(2);
        Push(new DBOperation(228, children[0], children[1]));
        return;
    }
    // From here on the cases are internal opcodes, pushed by the preparers beneath the reads of
    // their operands and reached when those reads are done.
    case 504: MakeListAsPolish(); return;
    case 519: ConstructLet(); return;
    case 520: ConstructCase(); return;
    case 521: ConstructChoose(); return;
    case 522: ConstructCustomFunction(true); return;
    case 523: ConstructCustomFunction(false); return;
    case 524: ConstructEvalOrGetField(true); return;
    case 525: ConstructEvalOrGetField(false); return;
    case 526: ConstructPlugin(); return;
    case 510:
    case 512:
    case 513:
    case 514:
    case 515:
    case 516:
    case 529:
    case 530:
    case 531: ConstructVarArgs(); return;
    default: break;
    }
    // These are the internal partners of 2300 to 2555, formed by VarArgsInternalOpcode.
    if (opcode >= 2600 && opcode <= 2855) {
        ConstructVarArgs();
        return;
    }
    if (DBCalcSolver::VarArgsInternalOpcode(opcode) != 0) {
        // When TakeReads refused the call, mMalformed is already set and Run stops, so no slot
        // needs filling.
        if (DBCalcSolver::InitForVarArgsSolving(opcode, mEnv) != 0 && !mEnv.mMalformed) {
            // A call without arguments: its count goes, and an empty slot keeps the
            // enclosing form's operands in step with the stream.
            PopCount();
            Push(nullptr);
        }
        return;
    }
    DBCalcSolver::DefaultReadAsPolish(opcode, mEnv, mUser, mSolver);
}

void PolishReader::ReadSymbolAsPolish() {
    Text name;
    mStream.Get(name);
    uint8_t flag = 0;
    // The flag byte follows the name and is read only if the name came through. Only the value 1
    // counts as set.
    if (!Check() || !ReadByte(mStream, flag)) {
        mEnv.mMalformed = true;
        return;
    }
    unistring units;
    name.GetTextBuffer().Get(units, 0, name.GetLength());
    Push(new DBSymbolArg(mUser, units, flag == 1));
}

void PolishReader::ReadNumberAsPolish(uint16_t opcode) {
    FixPt number;
    if (!number.ReadAsPolish(mStream)) {
        mEnv.mMalformed = true;
        return;
    }
    DBConstantArg* node = NewConstant(opcode);
    node->SetValue(number, kDBNumber);
    // Set once more after the value, so that the node carries 16 or 17 as read, whatever SetValue
    // did to its opcode.
    node->SetOpcode(opcode);
    Push(node);
}

void PolishReader::ReadStringAsPolish() {
    Text text;
    mStream.Get(text);
    if (!Check()) return;
    DBConstantArg* node = NewConstant(19);
    node->SetValue(text, mUser);
    Push(node);
}

void PolishReader::ReadFunctionKeyAsPolish() {
    DBKeyArg* node = new DBKeyArg();
    mStream.Get(node->mKey.Bytes(), 6);
    if (!Check()) {
        delete node;
        return;
    }
    // An invalid key is replaced, not dropped, so ConstructCustomFunction still finds a key node
    // and can build its call.
    if (!node->mKey.IsValidSerialKey()) node->mKey = KUnknown;
    Push(node);
}

bool PolishReader::ReadPluginOpcode(DBPluginOpcode& opcode) {
    opcode.ReadAsPolish(mStream);
    return Check();
}

void PolishReader::ReadPluginOpcodeAsPolish() {
    DBPluginOpcode opcode;
    if (!ReadPluginOpcode(opcode)) return;
    // The identity has been consumed by now, so the stream stays in step when the function is not
    // registered; the null only fills the operand slot.
    if (!DBCalcScan::IsRegisteredExternalFunction(opcode.mPluginId, opcode.mFunction)) {
        Push(nullptr);
        return;
    }
    auto* identity = new DBPluginOpcodeArg();
    identity->mPluginOpcode = opcode;
    Push(new DBPluginFunction(identity));
}

void PolishReader::ReadFieldAsPolish(uint16_t opcode) {
    uint8_t flags = 0;
    if (!ReadByte(mStream, flags)) {
        mEnv.mMalformed = true;
        return;
    }
    DBFieldSpec spec;
    if (!spec.Read(mStream)) {
        mEnv.mMalformed = true;
        return;
    }
    // Flags 0 to 5 are kept and anything higher becomes 7. The opcode is then set on the node, so
    // 22 and 23 remain distinct.
    auto* node = new DBFieldRefArg(spec, flags > 5 ? 7 : flags);
    node->SetOpcode(opcode);
    Push(node);
}

// Opcode 25 is not a counted opcode, so its count is still in the stream; it is read here and left
// on the count stack for MakeListAsPolish.
void PolishReader::PrepareList() {
    uint16_t count = 0;
    if (!ReadCount(count)) return;
    mEnv.mCounts.push_back(count);
    PushInternal(504);
    PushReads(count);
}

void PolishReader::MakeListAsPolish() {
    const uint16_t count = PopCount();
    auto* list = new DBListArg();
    // Items are written last first, so popping yields them in list order. Empty slots are skipped.
    for (DBCalc* item : PopInArgumentOrder(count))
        if (item) list->AddArg(item);
    Push(list);
}

void PolishReader::PrepareForLet() {
    uint16_t count = 0;
    if (!ReadCount(count)) return;
    mEnv.mCounts.push_back(count);
    PushInternal(519);
    // One read per variable and one for the body. With two variables the operands are definition
    // 1, definition 2, body, which is why ConstructLet pops the body first.
    PushReads(uint32_t(count) + 1);
}

void PolishReader::ConstructLet() {
    const uint16_t count = PopCount();
    auto* let = new DBLet();
    let->SetBody(Pop());
    for (DBCalc* definition : PopInStreamOrder(count))
        if (definition) let->AddVar(definition);
    Push(let);
}

void PolishReader::PrepareForCase() {
    // The count came in with the opcode and is only looked at, since ConstructCase pops it. Three
    // pairs schedule six reads.
    const uint16_t pairs = PeekCount();
    PushInternal(520);
    PushReads(2u * pairs);
}

void PolishReader::ConstructCase() {
    const uint16_t pairs = PopCount();
    auto* node = new DBCase(pairs);
    DBCalcList nodes = PopInStreamOrder(2u * pairs);
    // Tests stand at even positions and results at odd ones. A pair lacking either half is left
    // out and its other half freed, as the node would not own it.
    for (size_t i = 0; i < pairs; ++i) {
        DBCalc* test = nodes[2 * i];
        DBCalc* result = nodes[2 * i + 1];
        if (test && result) {
            node->AddPair(test, result);
        } else {
            Free(test);
            Free(result);
        }
    }
    Push(node);
}

void PolishReader::PrepareForChoose() {
    const uint16_t choices = PeekCount();
    PushInternal(521);
    PushReads(uint32_t(choices) + 1);
}

void PolishReader::ConstructChoose() {
    const uint16_t count = PopCount();
    // The selector is written before the choices, so it lies beneath them and comes off last.
    // Without a selector the whole form collapses to an empty slot.
    DBCalcList choices = PopInStreamOrder(count);
    DBCalc* selector = Pop();
    if (!selector) {
        FreeAll(choices);
        Push(nullptr);
        return;
    }
    auto* node = new DBChoose(selector, count);
    for (DBCalc* choice : choices)
        if (choice) node->AddResult(choice);
    Push(node);
}

void PolishReader::PrepareForCustomFunction(uint16_t opcode) {
    uint16_t count = 0;
    if (!ReadCount(count)) return;
    mEnv.mCounts.push_back(count);
    // Opcode 28 builds a tail call and 27 an ordinary one; the two internal opcodes carry that
    // difference to the builder.
    PushInternal(opcode == 28 ? 522 : 523);
    // The key comes first in the stream, so its read goes on top.
    PushReads(uint32_t(count) + 1);
}

void PolishReader::ConstructCustomFunction(bool tail) {
    const uint16_t count = PopCount();
    DBCalcList args = PopInArgumentOrder(count);
    DBCalc* key = Pop();
    // The cast also fails for a null, so a missing key and a wrong node end alike: the arguments
    // are freed and an invalid constant takes the call's place.
    if (!dynamic_cast<DBKeyArg*>(key)) {
        Free(key);
        FreeAll(args);
        Push(Invalid());
        return;
    }
    auto* call = new DBFunctionCall(key, tail);
    // An empty argument becomes an opcode 0 constant, because skipping it would shift the later
    // arguments to other parameters.
    for (DBCalc* arg : args) call->AddArg(arg ? arg : NewConstant(0));
    Push(call);
}

// After the count, the stream holds one byte, the plug-in identity and then the arguments. The
// function node is pushed before any argument is read, so ConstructPlugin finds it beneath them.
void PolishReader::PrepareForPlugin() {
    const uint16_t count = PeekCount();
    PushInternal(526);
    uint8_t code = 0;
    if (!ReadByte(mStream, code)) {
        mEnv.mMalformed = true;
        return;
    }
    DBPluginOpcode opcode;
    if (!ReadPluginOpcode(opcode)) return;
    if (DBCalcScan::IsRegisteredExternalFunction(opcode.mPluginId, opcode.mFunction)) {
        auto* identity = new DBPluginOpcodeArg();
        identity->mPluginOpcode = opcode;
        Push(new DBPluginFunction(identity));
    } else {
        Push(nullptr);
    }
    // The arguments are read even for an unregistered function, since their bytes must be passed
    // to reach what follows; ConstructPlugin then frees them.
    PushReads(count);
}

void PolishReader::ConstructPlugin() {
    const uint16_t count = PopCount();
    DBCalcList args = PopInArgumentOrder(count);
    DBCalc* node = Pop();
    auto* function = dynamic_cast<DBPluginFunction*>(node);
    if (!function) {
        Free(node);
        FreeAll(args);
        Push(nullptr);
        return;
    }
    for (DBCalc* arg : args) function->AddArg(OrEmptyArgument(arg));
    Push(function);
}

void PolishReader::PrepareForEvalAndGetField(uint16_t opcode) {
    // Opcode 221 has one child whatever its count word says. That word stays on the count stack,
    // and ConstructEvalOrGetField pops it as the aggregate-context flag.
    if (opcode == 221) {
        PushInternal(525);
        PushReads(1);
        return;
    }
    // The count stack holds the child count and, above it, the aggregate-context flag.
    const uint16_t flag = PopCount();
    const uint16_t children = PeekCount();
    mEnv.mCounts.push_back(std::min(flag, kMaxCount));
    PushInternal(524);
    PushReads(children);
}

void PolishReader::ConstructEvalOrGetField(bool evaluate) {
    auto* node = new DBEval(evaluate ? 220 : 221);
    // The flag lies above the child count, so it must be popped first.
    node->SetAggregateContext(PopCount() != 0);
    const uint16_t count = evaluate ? PopCount() : 1;
    for (DBCalc* child : PopInStreamOrder(count)) node->AddArg(OrEmptyArgument(child));
    Push(node);
}

void PolishReader::ReadIfAsPolish() {
    DBCalcList parts = PopInStreamOrder(3);
    // DBIf is built only from three real parts. If one is missing, the others are freed and a null
    // keeps the slot.
    if (!parts[0] || !parts[1] || !parts[2]) {
        FreeAll(parts);
        Push(nullptr);
        return;
    }
    Push(new DBIf(parts[0], parts[1], parts[2]));
}

void PolishReader::ConstructVarArgs() {
    const uint16_t count = PopCount();
    uint16_t opcode = 2;
    // The function's own opcode lies directly beneath the internal one. It is removed here with
    // its mark; left in place, Run would act on it again and schedule its arguments a second time.
    if (!mEnv.mOpcodes.empty()) {
        opcode = mEnv.mOpcodes.back();
        mEnv.mOpcodes.pop_back();
        if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
    }
    auto* node = new DBVarArgsOper(opcode);
    for (DBCalc* arg : PopInArgumentOrder(count)) node->AddArg(arg ? arg : NewConstant(0));
    Push(node);
}

}  // namespace

// Builds the node of an opcode that has no handler of its own, from operands Run has already
// gathered, with the shape given by its argument class.
void DBCalcSolver::DefaultReadAsPolish(uint16_t opcode, DBPolishEnv& env, const DBFileUser* user,
                                       DBCalcSolver* solver) {
    auto invalid = [&]() -> DBCalc* {
        DBConstantArg* node = solver ? solver->GetConstantArg() : new DBConstantArg(user, uint16_t(19));
        node->SetToQuestion();
        return node;
    };
    auto free = [&](DBCalc* node) {
        if (solver)
            solver->FreeArg(node);
        else
            delete node;
    };
    const DBCalcNArgs nargs = GetNumberOfArgs(opcode);
    switch (nargs) {
    case kDBNoArgs: env.PushOperand(new DBOperation(opcode)); return;
    case kDBOneArg:
    case kDBOneFieldArg: {
        DBCalc* child = env.PopOperand();
        env.PushOperand(child ? new DBOperation(opcode, child) : invalid());
        return;
    }
    case kDBTwoArgs:
    case kDBTwoArgsFieldFirst: {
        DBCalc* second = env.PopOperand();
        DBCalc* first = env.PopOperand();
        // Only a missing second operand makes the node invalid; a missing first one is passed on
        // to DBOperation as null.
        if (!second) {
            free(first);
            env.PushOperand(invalid());
            return;
        }
        env.PushOperand(new DBOperation(opcode, first, second));
        return;
    }
    case kDBThreeArgs:
    case kDBFourArgs: {
        const int arity = Arity(nargs);
        // Starts out all null, so a three-argument opcode passes a null fourth child.
        DBCalc* children[4] = {};
        bool missing = false;
        for (int i = arity; i-- > 0;) {
            children[i] = env.PopOperand();
            missing = missing || !children[i];
        }
        if (missing) {
            for (DBCalc* child : children) free(child);
            env.PushOperand(invalid());
            return;
        }
        env.PushOperand(new DBOperation(opcode, children[0], children[1], children[2], children[3]));
        return;
    }
    default: return;  // no argument class: nothing to build
    }
}

DBCalc* DBCalcSolver::ReadAsPolish(const DBFileUser* user, SwapIStream& stream, DBPolishEnv& env,
                                   DBBindingEnv* bindings, DBCalcSolver* solver) {
    // Cleared before the read so that nothing left from an earlier one can serve as an operand,
    // and again afterwards to drop what this read left. Run has popped the root by then, so the
    // second Clear does not reach it.
    env.Clear(true, solver);
    env.EnterFunction(&stream, bindings, nullptr);
    PolishReader reader(user, stream, env, solver);
    DBCalc* root = reader.Run();
    env.Clear(true, solver);
    return root;
}

// For a caller that has already taken the first opcode off the stream: the stream must stand just
// behind that opcode.
DBCalc* DBCalcSolver::ReadAsPolishFrom(uint16_t opcode, const DBFileUser* user, SwapIStream& stream,
                                       DBPolishEnv& env, DBBindingEnv* bindings, DBCalcSolver* solver) {
    env.Clear(true, solver);
    env.EnterFunction(&stream, bindings, nullptr);
    // The frame's read of the first opcode is done: the opcode takes its place.
    env.mOpcodes.back() = opcode;
    PolishReader reader(user, stream, env, solver);
    DBCalc* root = reader.Run();
    env.Clear(true, solver);
    return root;
}

// ---- stored formulas ---------------------------------------------------------------------

DBCalc* DBCalcFormula::LoadCalc(const DBFileUser& fileUser, HBPosition& pos) {
    HBCharIStream in(pos, KPolish);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent || !in.good()) return nullptr;
    // Each read starts from a cleared environment; the thread keeps one so that loading
    // many formulas does not build its stacks each time.
    thread_local DBPolishEnv env;
    // Without a solver the nodes are plain heap objects. A null result can mean an absent formula,
    // a malformed stream or an empty root, and the caller cannot tell these apart.
    return DBCalcSolver::ReadAsPolish(&fileUser, in, env, nullptr, nullptr);
}

// Names the opcodes followed by a count word in the stream. They are the ones
// VarArgsInternalOpcode maps plus 29, 76, 77, 220 and 221, which have their own preparers. Opcodes
// 25, 27, 28 and 223 also carry counts, but their handlers read them; adding one here would
// consume its count twice.
bool DBCalcSolver::IsCountedOpcode(uint16_t opcode) {
    switch (opcode) {
    case 29:
    case 59:
    case 76:
    case 77:
    case 99:
    case 135:
    case 160:
    case 161:
    case 162:
    case 168:
    case 169:
    case 186:
    case 220:
    case 221:
    case 224:
    case 225: return true;
    default: return (opcode >= 127 && opcode <= 133) || (opcode >= 2300 && opcode <= 2555);
    }
}

}  // namespace Quarn
