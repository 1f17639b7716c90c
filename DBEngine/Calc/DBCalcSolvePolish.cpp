// The solver's main loop and its forms: constants, fields, variables, Not, the error-number
// and validity forms, GetField and the validity test of formula text, the lazy forms If,
// Case, Choose, And, Or and Xor, Let, SetPrecision, lists, assignments, custom functions and
// plug-in calls. The loop never recurses: a form reshapes the stacks so that the loop goes on
// to evaluate what the form needs and passes over what it does not (Skip).

#include <algorithm>
#include <climits>
#include <array>
#include <istream>
#include <iterator>
#include <new>
#include <typeinfo>

#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcDecoded.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberParsers.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr uint16_t kMaxCount = 1000;
constexpr uint16_t kReadNext = 501;
constexpr uint16_t kSelfOpcode = 2900;
constexpr int kStop = 7;

bool StackShort() { return Thread::CurrentThread()->OutOfStack(); }

// The main loop's rule: the first error stands, 101 gives way to any other, 7 and 1224
// (which end the evaluation) always win.
void Merge(DBError& running, const DBError& error) {
    if (running == 0 || error == 7 || error == DBError::kCalculationUndefined || (running == 101 && error != 0))
        running = error;
}

bool Ends(const DBError& running) { return running == 7 || running == DBError::kCalculationUndefined; }

bool ReadByte(SwapIStream& in, uint8_t& byte) {
    std::streambuf* buffer = in.GetIStream().rdbuf();
    if (!in.GetIStream().good() || !buffer) return false;
    const auto c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
        in.GetIStream().setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    byte = static_cast<uint8_t>(c);
    return true;
}

bool ReadWord(SwapIStream& in, uint16_t& word) {
    word = 0;
    in.GetSwapped(word);
    return !in.GetIStream().fail();
}

bool IsInternal(uint16_t opcode) { return (opcode >= 500 && opcode < 2000) || (opcode >= 2600 && opcode <= 2855); }

// Raises (or with force sets) the precision of the value's number.
void SetNumberPrecision(DBDataArg& node, int32_t precision, bool force) {
    const FixPt& number = node.Value().GetAsNumber();
    if (force ? number.GetPrecision() != precision : number.GetPrecision() < precision)
        const_cast<FixPt&>(number).SetPrecision(precision);  // the value's own cached number
}

void MakeEmpty(DBDataArg& node) {
    node.Value().Clear(kDBText);
    node.FieldSpec().SetTableKey(KUnknown);
}

// The name under which a script variable's repetition is kept: "$a" for repetition 1 (or
// none), "$a\3" for repetition 3.
unistring VariableKey(const unistring& name, const DBDataArg* repetition, const Locale& locale) {
    if (!repetition) return name;
    FixPt number = repetition->Value().GetAsNumber();
    number.Truncate(0);
    if (number.IsEmpty() || (!number.IsNaN() && number.AsLongLong() == 1)) return name;
    unistring text;
    number.GetText(text, locale);
    unistring key = name;
    key += u'\\';
    key += text;
    return key;
}

// The two-operand arithmetic and comparison opcodes the loop takes on two plain numbers
// itself.
bool IsNumberOperator(uint16_t opcode) { return (opcode >= 37 && opcode <= 40) || (opcode >= 65 && opcode <= 73); }
bool IsComparison(uint16_t opcode) { return opcode >= 65 && opcode <= 73; }

// The number of a value that holds a plain number: its own type and current form a number,
// no text made, neither empty nor "?", at the least precision with the usual guard digits.
const FixPt* PlainNumber(const DBData& data) {
    if (data.mCurrentType != kDBNumber || data.mDataType != kDBNumber || data.mTextValid || data.mBinaryData)
        return nullptr;
    const FixPt& number = data.mNumber;
    if (number.IsEmpty() || number.IsNaN() || number.GetPrecision() != FixPt::kMinPrecision ||
        number.GetExtraPrecision() != FixPt::kDefaultExtraPrecision)
        return nullptr;
    return &number;
}

// Whether a number holds the precision, guard digits and fraction words a number made
// afresh at the least precision holds, whatever its value: an arithmetic result computed
// into it is then the one computed into a fresh number.
bool IsFreshShaped(const FixPt& number) {
    return number.GetPrecision() == FixPt::kMinPrecision &&
           number.GetExtraPrecision() == FixPt::kDefaultExtraPrecision &&
           number.GetFractUsed() == (number.GetTotalPrecision() + 8) / 9;
}

// Whether a value that is not a plain number may read as one: a number value whose text is
// current or kept beside its number (a number field's value as read). Nothing is read, so
// that an operand beside a text or a date is left as it was.
bool MayReadAsPlainNumber(const DBData& data) {
    return data.mDataType == kDBNumber && !data.mBinaryData && data.mTextValid && !data.mIsFindRequest &&
           (data.mCurrentType == kDBText || data.mCurrentType == kDBNumber);
}

// The number of a value MayReadAsPlainNumber accepted, read from its text into the value as
// the dispatcher's operators read it, when it is plain; null otherwise.
const FixPt* ReadAsPlainNumber(const DBData& data) {
    // An empty text is an empty value, whatever its number reads as.
    if (!data.mText || data.mText->GetLength() == 0) return nullptr;
    const FixPt& number = data.GetAsNumber();
    if (number.IsEmpty() || number.IsNaN() || number.GetPrecision() != FixPt::kMinPrecision ||
        number.GetExtraPrecision() != FixPt::kDefaultExtraPrecision)
        return nullptr;
    return &number;
}

// A value node reading a Let variable's value where it is bound.
class BoundValue final : public DBDataArg {
public:
    BoundValue() : DBDataArg(kNumberOp, nullptr) {}
    void Bind(DBDataArg& bound) {
        mData = bound.GetData();
        mBound = &bound;
        SetOpcode(bound.GetOpcode());
    }
    DBDataArg* mBound = nullptr;
};

// Whether two values carry the same file users, locale and flags, as a copy of one takes them.
bool SameDescription(const DBData& a, const DBData& b) {
    return a.mFileUser == b.mFileUser && a.mFontFileUser == b.mFontFileUser && a.mIsFindRequest == b.mIsFindRequest &&
           a.mLocale.GetInternational() == b.mLocale.GetInternational() &&
           a.mLocale.GetVariation() == b.mLocale.GetVariation();
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

DBCalcSolver::DBCalcSolver(const DBFileUser* fileUser, const HBSerialKey<5>& table, SwapIStream* stream)
    : DBExpressionEnv(fileUser) {
    Reset(table, stream);
}

DBCalcSolver::DBCalcSolver(const DBExpressionEnv& env, SwapIStream* stream) : DBExpressionEnv(env) {
    mSavedFileUser = nullptr;
    Reset(env.mTable, stream);
}

// ---- helpers -----------------------------------------------------------------------------

uint16_t DBCalcSolver::PopCount() {
    if (mEnv.mCounts.empty()) return 0;
    const uint16_t count = mEnv.mCounts.back();
    mEnv.mCounts.pop_back();
    return count;
}

DBCalc* DBCalcSolver::ReadNode() {
    SwapIStream* in = CurrentStream();
    if (!in) return nullptr;
    mReadEnvDirty = true;
    return ReadAsPolish(mFileUser, *in, mReadEnv, CurrentBindings(), this);
}

DBConstantArg* DBCalcSolver::Invalid() const {
    DBConstantArg* node = GetConstantArg();
    node->SetToQuestion();
    return node;
}

DBConstantArg* DBCalcSolver::EmptyValue() const { return GetConstantArg(); }

DBDataArg* DBCalcSolver::TopValue() const {
    if (mEnv.mOperands.size() <= 1 || !mEnv.mOperands.back()) return nullptr;
    return mEnv.mOperands.back()->AsDataArg();
}

// ---- Skip --------------------------------------------------------------------------------

void DBCalcSolver::Skip(int count) {
    SwapIStream* in = CurrentStream();
    if (!in) return;
    // On a decoded stream a pass made before from the same offset is taken at once.
    size_t start = 0;
    const bool known = count > 0 && OwnOffset(start);
    if (known && TakeKnownSkip(start, count)) return;
    int64_t n = count;
    while (n > 0) {
        uint8_t byte = 0;
        if (!ReadByte(*in, byte)) return;  // the end: nothing more to pass over
        uint16_t opcode = byte;
        if (byte >= 248 && byte <= 254) {
            static constexpr uint16_t kBases[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
            uint8_t offset = 0;
            if (!ReadByte(*in, offset)) return;
            opcode = static_cast<uint16_t>(kBases[byte - 248] + offset);
        }
        --n;
        uint16_t k = 0;
        if (DBCalcSolver::IsCountedOpcode(opcode)) {
            if (!ReadWord(*in, k)) return;
            k = std::min(k, kMaxCount);
            if (opcode == 220) {
                uint16_t flag = 0;
                if (!ReadWord(*in, flag)) return;
            }
        }
        switch (opcode) {
        case 0: break;
        case 16:
        case 17: {
            // A branch passed over now may be taken later: on the own stream its numbers are
            // decoded once, and passed over by their known lengths from then on.
            size_t start = 0;
            const bool own = OwnOffset(start);
            if (own && TakeDecodedNumber()) break;
            if (!FixPt::SkipAsPolish(*in)) return;
            size_t end = 0;
            DecodedFormula* formula = nullptr;
            BufferSwapIStream* decoded = own ? DecodedStream(formula) : nullptr;
            if (decoded && OwnOffset(end) && decoded->MoveTo(start)) {
                FixPt number;
                size_t read = 0;
                if (number.ReadAsPolish(*in) && OwnOffset(read) && read == end) KeepDecodedNumber(start, number);
                if (!OwnOffset(read) || read != end) {
                    decoded->GetIStream().clear();
                    if (!decoded->MoveTo(end)) return;
                }
            }
            break;
        }
        case 19: in->SkipText(); break;
        case 20: {
            // A function's key: its length, then as many bytes (a short serial key is short).
            uint8_t length = 0;
            if (!ReadByte(*in, length)) return;
            in->SkipBytes(length);
            break;
        }
        case 22:
        case 23: {
            size_t start = 0;
            const bool own = OwnOffset(start);
            if (own && TakeDecodedField()) break;
            uint8_t flags = 0;
            DBFieldSpec spec;
            if (!ReadByte(*in, flags) || !spec.Read(*in)) return;
            if (own) KeepDecodedField(start, flags, spec);
            break;
        }
        case 24: in->SkipBytes(2); break;
        case 25:
        case 27:
        case 28:
        case 223: {
            if (!ReadWord(*in, k)) return;
            k = std::min(k, kMaxCount);
            n += opcode == 25 ? k : k + 1;
            break;
        }
        case 26: {
            unistring name;
            SCSUExpandToUnistring expand(name);
            in->Get(expand);
            break;
        }
        case 29:
            in->SkipBytes(7);
            n += k;
            break;
        case 61:
        case 228: n += 2; break;
        case 74:
        case 79:
        case 222:
        case 221: n += 1; break;
        case 75:
        case 227: n += 3; break;
        case 76: n += 2 * k; break;
        case 77: n += k + 1; break;
        case 155: in->SkipBytes(1); break;
        case 220: n += k; break;
        default:
            if (DBCalcSolver::IsCountedOpcode(opcode)) {
                n += k;
            } else {
                const int arity = Arity(GetNumberOfArgs(opcode));
                if (arity > 0) n += arity;
            }
        }
        if (in->GetIStream().fail()) return;
    }
    if (known) KeepSkip(start, count);
}

// ---- constants, fields and variables -----------------------------------------------------

DBError DBCalcSolver::ReadConstant(uint16_t opcode) {
    SwapIStream* in = CurrentStream();
    auto pushNumber = [&](const FixPt& number) {
        DBConstantArg* node = GetConstantArg();
        node->SetValue(number, kDBNumber);
        node->SetOpcode(opcode);
        mEnv.PushOperand(node);
    };
    auto pushText = [&](const Text& text) {
        DBConstantArg* node = GetConstantArg();
        node->SetValue(text, mFileUser);
        mEnv.PushOperand(node);
    };
    // On a decoded stream the operand decoded before at this place is taken; one read is kept.
    DecodedFormula* formula = nullptr;
    BufferSwapIStream* decoded = in ? DecodedStream(formula) : nullptr;
    const size_t start = decoded ? decoded->Offset() : 0;
    if (in && (opcode == 16 || opcode == 17)) {
        if (const DecodedOperand* kept = decoded ? TakeDecodedAt(*formula, *decoded, DecodedOperand::kNumber) : nullptr) {
            // The places of Round or the divisor of Mod acting on it next, an operand of a
            // comparison acting on it next, or a plain number operand of arithmetic acting on
            // it next, is read where it is kept.
            const uint16_t waiting = mEnv.mOpcodes.empty() ? 0 : mEnv.mOpcodes.back();
            if ((waiting == 43 || waiting == 50 || IsComparison(waiting)) &&
                (NumberOperandTakesNext() || ComparisonTakesNext())) {
                mEnv.PushOperand(ReadBound(DecodedValue(*kept, opcode)));
            } else if (waiting >= 37 && waiting <= 40 && mEnv.CurrentPrecision() <= FixPt::kMinPrecision &&
                       OperatorActsNext()) {
                DBDataArg& value = DecodedValue(*kept, opcode);
                if (PlainNumber(value.Value()))
                    mEnv.PushOperand(ReadBound(value));
                else
                    pushNumber(kept->mNumber);
            } else if (OperandOnlyReadNext()) {
                mEnv.PushOperand(ReadBound(DecodedValue(*kept, opcode)));
            } else {
                pushNumber(kept->mNumber);
            }
            return 0;
        }
        FixPt number;
        if (number.ReadAsPolish(*in)) {
            if (decoded) KeepDecodedNumber(start, number);
            pushNumber(number);
            return 0;
        }
    } else if (in && opcode == 19) {
        if (const DecodedOperand* kept = decoded ? TakeDecodedAt(*formula, *decoded, DecodedOperand::kText) : nullptr) {
            // An operand of a comparison acting on it next, or one that the opcode acting on
            // it next only reads, is read where it is kept.
            if (ComparisonTakesNext() || OperandOnlyReadNext())
                mEnv.PushOperand(ReadBound(DecodedValue(*kept, opcode)));
            else
                pushText(*kept->mText);
            return 0;
        }
        Text text;
        in->Get(text);
        if (!in->GetIStream().fail()) {
            if (decoded) KeepDecodedText(start, text);
            pushText(text);
            return 0;
        }
    } else if (in) {
        mReadEnvDirty = true;
        DBCalc* node = ReadAsPolishFrom(opcode, mFileUser, *in, mReadEnv, CurrentBindings(), this);
        if (node && node->AsDataArg()) {
            mEnv.PushOperand(node);
            return 0;
        }
        FreeArg(node);
    }
    mEnv.PushOperand(Invalid());
    return -1;
}

DBError DBCalcSolver::SolveField(uint16_t opcode, bool& nonEmpty, bool& referenced, uint16_t access) {
    DBConstantArg* node = GetConstantArg();
    mEnv.PushOperand(node);
    if (!mCursor || !mFileUser) {
        node->SetToQuestion();
        return DBError::kCalculationUndefined;
    }
    SwapIStream* in = CurrentStream();
    uint8_t flags = 0;
    DBFieldSpec spec;
    size_t start = 0;
    if (const DecodedOperand* decoded = TakeDecodedField()) {
        spec = DecodedSpec(*decoded);
    } else if (const bool own = OwnOffset(start); !in || !ReadByte(*in, flags) || !spec.Read(*in)) {
        node->SetToQuestion();
        return -1;
    } else if (own) {
        KeepDecodedField(start, flags, spec);
    }
    referenced = true;
    RefCountedObjPtr<DBFieldCatalog> hold;
    std::unique_ptr<DBField> uncached;
    const DBField* found = FindField(spec, hold, uncached);
    if (!found) {
        node->FieldSpec() = spec;
        node->SetToQuestion();
        return DBError::kFieldMissing;
    }
    const DBField& field = *found;
    if (mRepetition > 1 &&
        (field.GetMaxRepetitions() > 1 || (!mKeepRepetition && (field.GetOptions() & DBField::kPureCalc) == 0)))
        spec.SetRepetition(mRepetition);
    node->FieldSpec() = spec;
    if (opcode == DBFieldRefArg::kDBFieldRefOp) return 0;
    const DBCursor* cursor = GetCursor(spec.GetTableKey());
    DBError error = cursor->GetData(node->Value(), spec, field, 65535, access);
    if (error != 0) return error;
    if (!node->Value().IsEmpty()) nonEmpty = true;
    // Evaluated once per repetition: each read of a repeating field also steps to its next
    // repetition, and a failure to reach it is the read's failure. The flag stays set.
    if (mMoreRepetitions && field.GetMaxRepetitions() > 1) {
        DBFieldIterator repetitions;
        repetitions.Reset(*cursor, spec, field);
        DBFieldSpec next = spec;
        repetitions.GetNextRepetition(next, error);
    }
    return error;
}

DBError DBCalcSolver::SolveLocalVar() {
    SwapIStream* in = CurrentStream();
    uint16_t position = 0;
    if (const DecodedOperand* decoded = TakeDecoded(DecodedOperand::kPosition)) {
        position = decoded->mPosition;
    } else {
        size_t start = 0;
        const bool own = OwnOffset(start);
        if (!in || !ReadWord(*in, position) || position > kMaxCount) return -1;
        if (own) {
            if (DecodedOperand* kept = KeepDecoded(start)) {
                kept->mKind = DecodedOperand::kPosition;
                kept->mPosition = position;
            }
        }
    }
    DBBindingEnv* bindings = CurrentBindings();
    DBCalc* bound = bindings ? bindings->Get(position) : nullptr;
    if (bound && !mEnv.mOpcodes.empty() && IsNumberOperator(mEnv.mOpcodes.back()) &&
        mEnv.CurrentPrecision() <= FixPt::kMinPrecision && OperatorActsNext()) {
        // An operand of the operator waiting below, which acts on it before anything else is
        // evaluated: read in place while it is a plain number, or whatever it holds as an
        // operand of a comparison.
        DBDataArg* value = bound->AsDataArg();
        if (value && (PlainNumber(value->Value()) || ComparisonTakesNext())) {
            mEnv.PushOperand(ReadBound(*value));
            return 0;
        }
    }
    DBCalc* copy = bound ? bound->DeepCopy(this) : nullptr;
    if (!copy) {
        DBConstantArg* invalid = GetConstantArg();
        invalid->SetToNaN();
        copy = invalid;
    }
    mEnv.PushOperand(copy);
    return 0;
}

DBError DBCalcSolver::SolveScopedVar() {
    SwapIStream* in = CurrentStream();
    unistring name;
    if (in) {
        SCSUExpandToUnistring expand(name);
        in->Get(expand);
    }
    DBConstantArg* node = GetConstantArg();
    mEnv.PushOperand(node);
    if (!in || in->GetIStream().fail()) return -1;
    if (!mFileUser) return 0;
    const bool global = name.size() >= 2 && name[1] == u'$';
    DBVarMap& map = global ? mFileUser->GetGlobalVars() : mFileUser->GetScopedVars();
    if (const DBData* value = map.GetVariableValue(name)) node->SetValue(*value);
    return 0;
}

DBError DBCalcSolver::SolveNot() {
    DBDataArg* top = TopValue();
    if (!top) return -1;
    top->SetValue(!top->AsBool());
    return 0;
}

DBError DBCalcSolver::SolveSelf() {
    DBConstantArg* node = GetConstantArg();
    DBError error = 0;
    if (const DBDataArg* self = mSelf.GetSelfData(*this, error)) node->SetValue(*self);
    mEnv.PushOperand(node);
    return error;
}

// ---- GetField and the validity test of formula text --------------------------------------

// Names typed in formula text at run time are looked up among the accessible ones only when
// the record cursor at hand asks for it (its option bit 0x20); without one the parser keeps
// its default.
void DBCalcSolver::TakeCursorNameMode(DBCalcParse& parser) const {
    if (mCursor) parser.GetScanner().SetAccessibleNamesOnly((mCursor->GetAccessFlags() & 0x20) != 0);
}

DBError DBCalcSolver::SolveGetField(bool& nonEmpty, DBError& running) {
    PopCount();  // the aggregate-context flag
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* operand = popped ? popped->AsDataArg() : nullptr;
    if (!operand) {
        FreeArg(popped);
        mEnv.PushOperand(Invalid());
        return 0;
    }
    try {
        const Text text(operand->Value().GetAsText());
        DBBindingEnv fresh;
        DBCalcParse parser(operand->Value().GetLocale(), mFileUser ? mFileUser->GetTableAliasCatalog() : nullptr);
        TakeCursorNameMode(parser);
        DBCalc* parsed = nullptr;
        (void)parser.DoParse(parsed, text, mTable, fresh);
        if (text.GetLength() != 0) nonEmpty = true;
        if (parsed && (parsed->GetOpcode() == DBFieldRefArg::kDBFieldOp || parsed->GetOpcode() == 137)) {
            DBCalc* kept = parsed->Optimize(DBCalc::kResultPosition);
            // The reference compiled into memory, as it would be stored.
            StringSwapStream compiled;
            const DBError written = kept->WriteAsPolish(compiled);
            delete kept;
            const std::string bytes = compiled.str();
            MakeEmpty(*operand);
            DBError nested = written;
            if (written == 0) {
                BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
                DBCalcSolver solver(*this, &in);
                solver.SetBindings(&fresh);
                nested = solver.SolvePolish(*operand, 65535);
                fresh.Clear(&solver);
            } else {
                operand->SetToQuestion();
            }
            mEnv.PushOperand(operand);
            return nested;
        }
        delete parsed;
        fresh.Clear(this);
        if (text.GetLength() != 0) operand->SetToQuestion();
        mEnv.PushOperand(operand);
        return 0;
    } catch (const std::bad_alloc&) {
        operand->SetToQuestion();
        mEnv.PushOperand(operand);
        running = 2;
        return 2;
    }
}

DBError DBCalcSolver::SolveValidExpr() {
    if (!mFileUser) return 100;
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* operand = popped ? popped->AsDataArg() : nullptr;
    if (!operand) {
        FreeArg(popped);
        return -1;
    }
    const Text text(operand->Value().GetAsText());
    DBBindingEnv fresh;
    DBCalcParse parser(operand->Value().GetLocale(), mFileUser->GetTableAliasCatalog());
    TakeCursorNameMode(parser);
    DBCalc* parsed = nullptr;
    const Error error = parser.DoParse(parsed, text, mTable, fresh);
    delete parsed;
    fresh.Clear(this);
    operand->SetValue(error == 0);
    mEnv.PushOperand(operand);
    return 0;
}

// ---- the lazy forms ----------------------------------------------------------------------

DBError DBCalcSolver::SolveIf() {
    DBCalc* condition = mEnv.PopOperand();
    if (!condition) {
        Skip(2);
        return -1;
    }
    const bool truth = condition->AsBool();
    FreeArg(condition);
    if (truth) {
        mEnv.mCounts.push_back(1);
        PushInternal(500);
    } else {
        Skip(1);
    }
    PushInternal(kReadNext);
    return 0;
}

DBError DBCalcSolver::SolveCase() {
    const uint16_t pairs = PopCount();
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* test = popped ? popped->AsDataArg() : nullptr;
    if (!test) {
        // The rest of the Case is passed over, so that what follows it stays in step.
        FreeArg(popped);
        if (pairs > 0) Skip(2 * pairs - 1);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    if (test->AsBool()) {
        FreeArg(test);
        const uint16_t rest = static_cast<uint16_t>(2 * pairs - 2);
        if (pairs > 1) {
            mEnv.mCounts.push_back(rest);
            PushInternal(500);
        }
        PushInternal(kReadNext);
        return 0;
    }
    Skip(1);
    if (pairs <= 1) {
        MakeEmpty(*test);
        mEnv.PushOperand(test);
        return 0;
    }
    mEnv.mCounts.push_back(static_cast<uint16_t>(pairs - 1));
    PushInternal(76);
    PushInternal(kReadNext);
    FreeArg(test);
    return 0;
}

DBError DBCalcSolver::SolveChoose() {
    const uint16_t choices = PopCount();
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* selector = popped ? popped->AsDataArg() : nullptr;
    if (!selector) {
        FreeArg(popped);
        Skip(choices);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    const FixPt& number = selector->Value().GetAsNumber();
    if (number.IsNaN()) {
        Skip(choices);
        FreeArg(selector);
        mEnv.PushOperand(Invalid());
        return 0;
    }
    const uint16_t index = static_cast<uint16_t>(number.AsLongLong());
    if (int(index) > int(choices) - 1) {
        Skip(choices);
        MakeEmpty(*selector);
        mEnv.PushOperand(selector);
        return 0;
    }
    Skip(index);
    FreeArg(selector);
    const uint16_t rest = static_cast<uint16_t>(choices - index - 1);
    if (rest != 0) {
        mEnv.mCounts.push_back(rest);
        PushInternal(500);
    }
    PushInternal(kReadNext);
    return 0;
}

DBError DBCalcSolver::SolveAnd(bool referenced, bool nonEmpty) {
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* first = popped ? popped->AsDataArg() : nullptr;
    if (!first) {
        FreeArg(popped);
        Skip(1);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    if (first->AsBool()) {
        FreeArg(first);
        PushInternal(508);
        PushInternal(kReadNext);
    } else if (!referenced || nonEmpty) {
        Skip(1);
        first->SetValue(false);
        mEnv.PushOperand(first);
    } else {
        // Every field read so far was empty: the second operand's reads still count.
        FreeArg(first);
        PushInternal(517);
        PushInternal(kReadNext);
    }
    return 0;
}

DBError DBCalcSolver::SolveOr(bool referenced, bool nonEmpty) {
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* first = popped ? popped->AsDataArg() : nullptr;
    if (!first) {
        FreeArg(popped);
        Skip(1);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    if (!first->AsBool()) {
        FreeArg(first);
        PushInternal(508);
        PushInternal(kReadNext);
    } else if (!referenced || nonEmpty) {
        Skip(1);
        first->SetValue(true);
        mEnv.PushOperand(first);
    } else {
        FreeArg(first);
        PushInternal(518);
        PushInternal(kReadNext);
    }
    return 0;
}

DBError DBCalcSolver::SolveXor() {
    DBCalc* first = mEnv.PopOperand();
    if (!first) {
        Skip(1);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    if (first->AsBool()) {
        PushInternal(30);
    } else {
        PushInternal(508);
        PushInternal(kReadNext);
    }
    FreeArg(first);
    return 0;
}

// ---- Let, SetPrecision, lists and variables ----------------------------------------------

DBError DBCalcSolver::SolveLet() {
    DBBindingEnv* bindings = CurrentBindings();
    if (!bindings) return -1;
    mEnv.mCounts.push_back(static_cast<uint16_t>(std::min<size_t>(bindings->Count(), kMaxCount)));
    PushInternal(502);
    SwapIStream* in = CurrentStream();
    uint16_t definitions = 0;
    if (!in || !ReadWord(*in, definitions) || definitions > kMaxCount) return -1;
    if (!mEnv.TakeReads(uint64_t(definitions) + 1)) return -1;
    PushInternal(kReadNext);
    for (uint16_t i = 0; i < definitions; ++i) PushInternal(503);
    return 0;
}

DBError DBCalcSolver::SolveSetPrecision() {
    PushInternal(511);
    PushInternal(kReadNext);
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* operand = popped ? popped->AsDataArg() : nullptr;
    if (!operand) {
        // 511 still finds a precision to take off.
        FreeArg(popped);
        mEnv.mPrecisions.push_back(mEnv.CurrentPrecision());
        return -1;
    }
    const FixPt& number = operand->Value().GetAsNumber();
    int32_t precision = number.IsNaN() ? 0 : static_cast<int32_t>(number.AsLongLong());
    precision = std::min(precision, kMaxSetPrecision);
    FreeArg(operand);
    mEnv.mPrecisions.push_back(precision);
    return 0;
}

DBError DBCalcSolver::SolveList() {
    SwapIStream* in = CurrentStream();
    uint16_t items = 0;
    if (!in || !ReadWord(*in, items) || items > kMaxCount) return -1;
    if (!mEnv.TakeReads(items)) return -1;
    mEnv.mCounts.push_back(items);
    PushInternal(504);
    for (uint16_t i = 0; i < items; ++i) PushInternal(kReadNext);
    return 0;
}

DBError DBCalcSolver::MakeList() {
    const uint16_t items = PopCount();
    if (items > kMaxCount) return -1;
    auto* list = new DBListArg();
    for (uint16_t i = 0; i < items; ++i)
        if (DBCalc* item = mEnv.PopOperand()) list->AddArg(item);
    mEnv.PushOperand(list);
    return 0;
}

DBError DBCalcSolver::SolveSetVariable() {
    DBCalc* repetition = mEnv.PopOperand();
    DBDataArg* value = TopValue();
    DBCalc* reference = ReadNode();
    if (!reference) {
        FreeArg(repetition);
        return 0;
    }
    if (reference->GetOpcode() == 24) {
        DBBindingEnv* bindings = CurrentBindings();
        DBCalc* bound = bindings ? bindings->Get(static_cast<DBVar*>(reference)->mVarNo) : nullptr;
        DBDataArg* target = bound ? bound->AsDataArg() : nullptr;
        if (target && mLiveBound) CopyBound(0, target);  // a read waiting keeps the value it read
        if (target && value) target->SetValue(*value);
    } else if (reference->GetOpcode() == 26 && mFileUser) {
        const unistring& name = static_cast<DBScopedVar*>(reference)->mName;
        const unistring key =
            VariableKey(name, repetition ? repetition->AsDataArg() : nullptr, mFileUser->GetLocale());
        const bool global = name.size() >= 2 && name[1] == u'$';
        DBVarMap& map = global ? mFileUser->GetGlobalVars() : mFileUser->GetScopedVars();
        if (value && !value->Value().IsEmpty()) {
            DBData* stored = map.GetVariableValue(key);
            std::unique_ptr<DBData> made;
            if (!stored) {
                made = std::make_unique<DBData>();
                stored = made.get();
            }
            *stored = value->Value();
            stored->Translate(mFileUser, stored->GetDataType(), Locale::kSystem);
            map.SetVariableValue(key, made ? made.release() : stored);
        } else {
            map.DeleteVariable(key);
        }
    }
    FreeArg(repetition);
    delete reference;
    return 0;
}

DBError DBCalcSolver::SolveGetVarRep() {
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* repetition = popped ? popped->AsDataArg() : nullptr;
    DBCalc* reference = ReadNode();
    if (!repetition) {
        FreeArg(popped);
        delete reference;
        mEnv.PushOperand(Invalid());
        return 0;
    }
    if (reference && reference->GetOpcode() == 24) {
        DBBindingEnv* bindings = CurrentBindings();
        DBCalc* bound = bindings ? bindings->Get(static_cast<DBVar*>(reference)->mVarNo) : nullptr;
        if (const DBDataArg* value = bound ? bound->AsDataArg() : nullptr)
            repetition->SetValue(value->Value());
        else
            repetition->SetToQuestion();
    } else if (reference && reference->GetOpcode() == 26 && mFileUser) {
        const unistring& name = static_cast<DBScopedVar*>(reference)->mName;
        const unistring key = VariableKey(name, repetition, mFileUser->GetLocale());
        const bool global = name.size() >= 2 && name[1] == u'$';
        DBVarMap& map = global ? mFileUser->GetGlobalVars() : mFileUser->GetScopedVars();
        if (const DBData* stored = map.GetVariableValue(key))
            repetition->SetValue(*stored);
        else
            repetition->Value().Clear(repetition->Value().GetDataType());
    } else {
        repetition->SetToQuestion();
    }
    mEnv.PushOperand(repetition);
    delete reference;
    return 0;
}

// ---- custom functions and plug-ins -------------------------------------------------------

void DBCalcSolver::CheckKeptFunctions() {
    mFunctionsChecked = true;
    // Taken before any body is read: a change made meanwhile moves a count past it, and the
    // next evaluation reads again.
    FunctionsStamp stamp;
    stamp.mUser = mFileUser;
    bool lasting = false;
    if (mFileUser) {
        stamp.mGeneration = mFileUser->GetCatalogGeneration();
        stamp.mCatalogChanges = mFileUser->GetCatalogChangeCount();
        const DBFile* file = mFileUser->GetDatabaseFile();
        const HBFile* storage = mFileUser->GetDatabaseStorage();
        if (file && storage && !file->IsHosted() && storage->IsLocal()) {
            stamp.mStorage = storage;
            stamp.mStorageSerial = storage->mSerialNumber;
            stamp.mStorageChanges = storage->GetChangeCount();
            const DBFunctionCatalog* catalog = mFileUser->GetFunctionCatalog();
            lasting = catalog && !catalog->IsOpen();
        }
    }
    if (!mFunctionsLasting || !lasting || !(stamp == mFunctionsStamp) ||
        mFunctionBodies.size() > kMaxKeptFunctions) {
        // Every call site finds its function again.
        mFunctionBodies.clear();
        ++mFunctionsTurn;
    }
    mFunctionsStamp = stamp;
    mFunctionsLasting = lasting;
}

void DBCalcSolver::EndFunctions(bool keep) {
    mFunctionsChecked = false;
    if (keep && mFunctionsLasting) return;
    mFunctionsLasting = false;
    if (!mFunctionBodies.empty()) {
        mFunctionBodies.clear();
        ++mFunctionsTurn;
    }
}

uint32_t DBCalcSolver::FunctionBodyIndex(const HBSerialKey<5>& key) {
    if (!mFileUser) return kNoFunction;
    if (!mFunctionsChecked) CheckKeptFunctions();
    const size_t count = mFunctionBodies.size();
    for (size_t i = 0; i < count; ++i)
        if (mFunctionBodies[i]->mKey == key) return static_cast<uint32_t>(i);
    if (count >= kNoFunction) return kNoFunction;
    // Read from the file, and the position let go at once, so that deep recursion holds no
    // position in the file per frame.
    auto made = std::make_unique<DBCalcFunctionBody>();
    made->mKey = key;
    DBFunction function(*mFileUser, key);
    if (HBCharIStream* stored = function.Exists() ? function.GetBody() : nullptr) {
        std::string bytes((std::istreambuf_iterator<char>(*stored)), std::istreambuf_iterator<char>());
        const bool read = !stored->bad();
        function.ReleaseBody();
        if (read) {
            made->mDecoded = DecodedBody(bytes);
            made->mBytes = std::move(bytes);
            made->mFound = true;
        }
    }
    mFunctionBodies.push_back(std::move(made));
    return static_cast<uint32_t>(count);
}

DBError DBCalcSolver::InitForCustomFunctionSolving(uint16_t opcode) {
    SwapIStream* in = CurrentStream();
    uint16_t count = 0;
    if (!in || !ReadWord(*in, count) || count > kMaxCount) return -1;
    // The function's key node: as decoded before at this place of the formula or body, with
    // the function found there while the solver's table stands, or read from the stream (and
    // kept when it is a key). What the call runs is settled once its arguments are there.
    size_t start = 0;
    const bool own = OwnOffset(start);
    uint32_t index = kNoFunction;
    if (const DecodedOperand* decoded = own ? TakeDecodedCall() : nullptr) {
        if (decoded->mFunctionTurn == mFunctionsTurn && mFunctionsChecked) {
            index = decoded->mFunctionIndex;
        } else {
            index = FunctionBodyIndex(decoded->mFunctionKey);
            if (index != kNoFunction) {
                decoded->mFunctionIndex = index;
                decoded->mFunctionTurn = mFunctionsTurn;
            }
        }
    } else {
        DBCalc* key = ReadNode();
        if (!key) {
            // No call to make: its arguments are passed over and it is "?".
            Skip(count);
            mEnv.PushOperand(Invalid());
            return -1;
        }
        if (const auto* node = dynamic_cast<const DBKeyArg*>(key)) {
            if (own && node->GetOpcode() == 20 && !in->GetIStream().fail()) KeepDecodedFunctionKey(start, node->mKey);
            index = FunctionBodyIndex(node->mKey);
        }
        FreeArg(key);
    }
    if (!mEnv.TakeReads(count)) {
        mEnv.PushOperand(Invalid());
        return -1;
    }
    mEnv.mCounts.push_back(count);
    mEnv.mCounts.push_back(static_cast<uint16_t>(index >> 16));
    mEnv.mCounts.push_back(static_cast<uint16_t>(index));
    PushInternal(opcode == 28 ? 506 : 505);
    for (uint16_t i = 0; i < count; ++i) PushInternal(kReadNext);
    return 0;
}

DBError DBCalcSolver::SolveCustomFunction(uint16_t opcode) {
    const uint32_t low = PopCount();
    const uint32_t index = uint32_t(PopCount()) << 16 | low;
    const uint16_t count = PopCount();
    const DBCalcFunctionBody* body = index < mFunctionBodies.size() ? mFunctionBodies[index].get() : nullptr;
    // A call whose body is a program of numbers, at the number precision, runs as the
    // program; anything it leaves is the loop's from the call's start. The calls the loop
    // then makes within it are the loop's too: each would run the same frames again only to
    // leave them at the same place.
    if (mEnv.FrameCount() <= mBodyProgramsOffAbove) mBodyProgramsOffAbove = SIZE_MAX;
    if (opcode == 505 && count <= kMaxCount && body && body->mFound && mNumberPrograms &&
        mEnv.CurrentPrecision() <= FixPt::kMinPrecision && mEnv.FrameCount() <= mBodyProgramsOffAbove) {
        mBodyProgramRan = false;
        if (RunBodyProgram(*body, count)) return 0;
        if (mBodyProgramRan) mBodyProgramsOffAbove = mEnv.FrameCount();
    }
    // The arguments go into the frame's bindings as they are, the first last.
    DBBindingEnv* bindings = mEnv.TakeBindings();
    DBError error = count > kMaxCount ? DBError(-1) : DBError(0);
    for (uint16_t i = 0; i < count && error == 0; ++i) {
        DBCalc* argument = mEnv.PopOperand();
        bindings->AddVar(argument ? argument : Invalid());
    }
    if (error == 0 && (!body || !body->mFound)) error = 113;
    if (error != 0) {
        mEnv.KeepBindings(bindings, this);
        mEnv.PushOperand(Invalid());
        return error;
    }
    if (opcode == 506)
        LeaveFrame();  // a tail call takes its caller's frame
    else
        PushInternal(507);
    EnterBody(*body, bindings);
    return 0;
}

void DBCalcSolver::EnterBody(const DBCalcFunctionBody& body, DBBindingEnv* bindings) {
    const std::string& bytes = body.mBytes;
    if (!mBodyStream) {
        mBodyStream = std::make_unique<BufferSwapIStream>(bytes.data(), bytes.data() + bytes.size());
    } else {
        if (!mEnv.mFrames.empty()) {
            DBPolishEnv::Frame& below = mEnv.mFrames.back();
            if (below.mStream == mBodyStream.get()) {
                below.mResumeAt = static_cast<uint32_t>(mBodyStream->Offset());
                below.mResumeState = static_cast<uint8_t>(mBodyStream->rdstate());
            }
        }
        mBodyStream->Reset(bytes.data(), bytes.data() + bytes.size());
    }
    mEnv.EnterFunction(mBodyStream.get(), bindings, &body);
    // What the pools keep for the next evaluation: the values the frames and the operand
    // stack hold, the frames open.
    mFrameValues += bindings->Count();
    mPeakValues = std::max(mPeakValues, kMaxPooledArgs + mFrameValues + mEnv.Depth());
    mPoolRoom = std::max(mPoolRoom, mPeakValues);
    mPeakBodyFrames = std::max(mPeakBodyFrames, mEnv.FrameCount());
}

void DBCalcSolver::LeaveFrame() {
    if (mEnv.mFrames.empty()) return;
    if (const DBPolishEnv::Frame& closing = mEnv.mFrames.back(); closing.mBody && closing.mBindings)
        mFrameValues -= std::min(mFrameValues, closing.mBindings->Count());
    mEnv.ExitFunction(this);
    if (mEnv.mFrames.empty()) return;
    const DBPolishEnv::Frame& top = mEnv.mFrames.back();
    if (top.mBody && top.mStream == mBodyStream.get()) {
        const std::string& bytes = top.mBody->mBytes;
        mBodyStream->Reset(bytes.data(), bytes.data() + bytes.size());
        mBodyStream->MoveTo(top.mResumeAt);
        if (top.mResumeState) mBodyStream->setstate(static_cast<std::ios::iostate>(top.mResumeState));
    }
}

DBError DBCalcSolver::InitForPluginSolving() {
    if (mEnv.mCounts.empty()) return -1;
    const uint16_t count = mEnv.mCounts.back();
    if (count > kMaxCount || !mEnv.TakeReads(count)) {
        mEnv.mCounts.pop_back();
        mEnv.PushOperand(Invalid());
        return -1;
    }
    PushInternal(509);
    for (uint16_t i = 0; i < count; ++i) PushInternal(kReadNext);
    DBCalc* node = ReadNode();
    mEnv.PushOperand(node);
    return node ? 0 : 113;
}

DBError DBCalcSolver::SolvePlugins(DBError&) {
    const uint16_t count = PopCount();
    if (count > kMaxCount) return kStop;
    DBConstantArg* result = GetConstantArg();
    DBDataVect args;
    DBError failure = 0;
    std::vector<DBCalc*> popped(count, nullptr);
    for (uint16_t i = 0; i < count; ++i) popped[i] = mEnv.PopOperand();
    for (DBCalc* node : popped) {
        const DBDataArg* value = node ? node->AsDataArg() : nullptr;
        if (!value)
            failure = -1;
        else if (failure == 0)
            args.Add(std::make_unique<DBData>(value->Value()));
        FreeArg(node);
    }
    DBCalc* node = mEnv.PopOperand();
    const auto* function = dynamic_cast<const DBPluginFunction*>(node);
    DBPluginOpcode opcode;
    const bool identified = function && function->GetPluginOpcode();
    if (identified) opcode = function->GetPluginOpcode()->mPluginOpcode;
    FreeArg(node);
    if (failure == 0 && !identified) failure = 113;
    SetNumberPrecision(*result, mEnv.CurrentPrecision(), true);
    if (failure == 0) {
        DBPluginCallback callback = nullptr;
        DBPluginArgumentSpec spec;
        bool found = false;
        {
            std::shared_lock<std::shared_mutex> hold(DBPluginRegistryMutex());
            const auto entry = gPluginMap().find(opcode);
            if (entry != gPluginMap().end()) {
                found = true;
                callback = entry->second;
                const auto counts = gPluginSpecMap().find(opcode);
                if (counts != gPluginSpecMap().end()) spec = counts->second;
            }
        }
        if (!found)
            failure = -1;
        else if (!callback)
            failure = 113;
        else if (int(count) < spec.mMinArgs)
            failure = 1201;
        else if (spec.mMaxArgs != -1 && int(count) > spec.mMaxArgs)
            failure = 1202;
        else {
            // A callback that throws ends the evaluation: the result node, on no stack yet,
            // goes back before the exception goes on.
            try {
                failure = callback(opcode.mFunction, *this, args, result->Value());
            } catch (...) {
                FreeArg(result);
                throw;
            }
        }
    }
    args.Clear();
    if (failure != 0) result->SetToQuestion();
    mEnv.PushOperand(result);
    return failure;
}

// ---- the main loop -----------------------------------------------------------------------

namespace {

// Operands an opcode other than Case needs on the stack above its mark before it acts.
int NeededByOpcode(uint16_t opcode) {
    switch (opcode) {
    case 31:
    case 32:
    case 33:
    case 61:
    case 75:
    case 77:
    case 220:
    case 221:
    case 222:
    case 228:
    case 503: return 1;
    case 227: return 2;
    default: break;
    }
    if (IsInternal(opcode)) return 0;
    const int arity = DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(opcode));
    return arity < 0 ? 0 : arity;
}

// The same for the opcodes below 4096, worked out once: the main loop asks before every step.
constexpr size_t kNeededTableSize = 4096;

// Made as the program starts (the opcode table it reads is constant), so that the main loop
// reads it without a guard.
const std::array<uint8_t, kNeededTableSize> kNeededTable = [] {
    std::array<uint8_t, kNeededTableSize> t{};
    for (size_t op = 0; op < kNeededTableSize; ++op) t[op] = static_cast<uint8_t>(NeededByOpcode(uint16_t(op)));
    return t;
}();

// Operands an opcode needs on the stack above its mark before it acts.
inline int Needed(uint16_t opcode, const DBPolishEnv& env) {
    // A Case without pairs has no test to wait for.
    if (opcode == 76) [[unlikely]]
        return env.mCounts.empty() || env.mCounts.back() == 0 ? 0 : 1;
    if (opcode < kNeededTableSize) [[likely]]
        return kNeededTable[opcode];
    return NeededByOpcode(opcode);
}

// The value of a plain number (as IsPlain tells) that is whole and one word (below 10^9 in
// magnitude), not a negative zero: the usual operand of a calculation over whole-number fields.
[[gnu::always_inline]] inline bool SmallWhole(const FixPt& number, int64_t& value) {
    const int fract = number.GetFractUsed();
    if (number.GetWholeUsed() != 1 || fract > 3 || number.IsEmpty() || number.IsNaN() ||
        number.GetPrecision() != FixPt::kMinPrecision || number.GetExtraPrecision() != FixPt::kDefaultExtraPrecision)
        return false;
    for (int k = 1; k <= fract; ++k)
        if (number.GetDigit(-k) != 0) return false;
    const uint32_t word = number.GetDigit(0);
    if (number.IsNegative() && word == 0) return false;
    value = number.IsNegative() ? -int64_t(word) : int64_t(word);
    return true;
}

// The answer of a comparison opcode (65 to 73, each spelling of < ≤ = ≠ ≥ >) of two numbers.
inline bool CompareNumbers(uint16_t opcode, const FixPt& a, const FixPt& b) {
    // Two whole numbers of a word each compare as their values.
    if (int64_t x = 0, y = 0; SmallWhole(a, x) && SmallWhole(b, y)) {
        switch (opcode) {
        case 65: return x < y;
        case 66:
        case 67: return x <= y;
        case 68: return x == y;
        case 69:
        case 70: return x != y;
        case 71:
        case 72: return x >= y;
        default: return x > y;
        }
    }
    switch (opcode) {
    case 65: return a < b;
    case 66:
    case 67: return a < b || a == b;
    case 68: return a == b;
    case 69:
    case 70: return !(a == b);
    case 71:
    case 72: return !(a < b);
    default: return !(a < b || a == b);
    }
}

}  // namespace

bool DBCalcSolver::OperatorActsNext() const {
    // The operator on top of the opcode stack has its first operand already, or its second
    // is the next opcode of the stream and one that only pushes its value (a number constant
    // or a variable).
    return FirstOperandHeldOrNextOnlyPushes(false);
}

bool DBCalcSolver::FirstOperandHeldOrNextOnlyPushes(bool texts) const {
    if (mEnv.mMarks.empty() || mEnv.Depth() < mEnv.mMarks.back()) return false;
    const uint32_t held = mEnv.Depth() - mEnv.mMarks.back();
    if (held == 1) return true;
    if (held != 0) return false;
    SwapIStream* in = CurrentStream();
    std::streambuf* buffer = in && in->GetIStream().good() ? in->GetIStream().rdbuf() : nullptr;
    if (!buffer) return false;
    const auto next = buffer->sgetc();
    return next == 16 || next == 17 || next == 24 || (texts && next == 19);
}

DBCalc* DBCalcSolver::ReadBound(DBDataArg& bound) {
    BoundValue* node = nullptr;
    if (mBoundPool.empty()) {
        node = new BoundValue;
    } else {
        node = static_cast<BoundValue*>(mBoundPool.back());
        mBoundPool.pop_back();
    }
    node->Bind(bound);
    ++mLiveBound;
    return node;
}

void DBCalcSolver::ReleaseBound(DBCalc* node) {
    --mLiveBound;
    if (mBoundPool.size() < kMaxPooledArgs)
        mBoundPool.push_back(static_cast<BoundValue*>(node));
    else
        delete node;
}

// The bound node's type named first: its name is local to this file, so the two compare by
// address alone, never by their names' text.
bool DBCalcSolver::IsBound(const DBCalc* node) { return node && typeid(BoundValue) == typeid(*node); }

bool DBCalcSolver::OperandOnlyReadNext() const {
    if (mEnv.mOpcodes.empty() || mEnv.mMarks.empty()) return false;
    const int count = OperandsReadAfterFirst(mEnv.mOpcodes.back());
    if (count == 0 || mEnv.Depth() < mEnv.mMarks.back()) return false;
    // Every operand but the last held: the one pushed next is read, never written, and the
    // opcode acts on it before anything else is evaluated.
    return mEnv.Depth() - mEnv.mMarks.back() == uint32_t(count - 1);
}

DBDataArg* DBCalcSolver::OwnOperand(DBDataArg* node) {
    if (!IsBound(node)) return node;
    const DBDataArg& bound = *static_cast<BoundValue*>(node)->mBound;
    DBDataArg* copy = bound.DeepCopy(this)->AsDataArg();
    copy->SetOpcode(bound.GetOpcode());
    ReleaseBound(node);
    return copy;
}

void DBCalcSolver::CopyBound(size_t count, const DBDataArg* target) {
    const size_t size = mEnv.mOperands.size();
    for (size_t i = count == 0 || count >= size ? 1 : size - count; i < size; ++i) {
        DBCalc* node = mEnv.mOperands[i];
        if (!IsBound(node)) continue;
        DBDataArg* bound = static_cast<BoundValue*>(node)->mBound;
        if (target && bound != target) continue;
        mEnv.mOperands[i] = bound->DeepCopy(this);
        ReleaseBound(node);
    }
}

bool DBCalcSolver::SolveNumbers(uint16_t opcode) {
    if (TakeNumbers(opcode) || TakeBoundComparison(opcode)) return true;
    if (mLiveBound) CopyBound(2, nullptr);
    return false;
}

bool DBCalcSolver::TakeNumbers(uint16_t opcode) {
    // What the dispatcher and the value's method make of two plain numbers, without their
    // checks for the other kinds: anything else (a text, a date, an empty value, "?", a
    // raised precision, a division by zero, a sum past the last word) is theirs.
    const size_t size = mEnv.mOperands.size();
    if (size < 3 || mEnv.CurrentPrecision() > FixPt::kMinPrecision) return false;
    DBCalc* first = mEnv.mOperands[size - 2];
    DBCalc* second = mEnv.mOperands[size - 1];
    // A node holding a number has a number's or a boolean's opcode, or a text constant's
    // where it holds a field's value as read: any other (a date, a function's result) is
    // left at once.
    const auto numberOpcode = [](const DBCalc* node) {
        if (!node) return false;
        const uint16_t op = node->GetOpcode();
        return op == DBDataArg::kNumberOp || op == DBDataArg::kBooleanOp || op == DBDataArg::kTextOp;
    };
    if (!numberOpcode(first) || !numberOpcode(second)) return false;
    DBDataArg* x = first->AsDataArg();
    DBDataArg* y = second->AsDataArg();
    if (!x || !y) return false;
    const FixPt* a = PlainNumber(x->Value());
    const FixPt* b = PlainNumber(y->Value());
    if (!a || !b) [[unlikely]] {
        // A field's value as read: its text read once the other operand may be plain too.
        if ((!a && !MayReadAsPlainNumber(x->Value())) || (!b && !MayReadAsPlainNumber(y->Value()))) return false;
        if (!a && !(a = ReadAsPlainNumber(x->Value()))) return false;
        if (!b && !(b = ReadAsPlainNumber(y->Value()))) return false;
    }
    // The result goes into the first operand's node. A bound read's value stays: the result
    // then goes into the second operand's node or a pooled one, where that is described as a
    // copy of the first's value would be; null when neither is.
    const bool xBound = mLiveBound && IsBound(first);
    const bool yBound = mLiveBound && IsBound(second);
    const auto boundResultNode = [&]() -> DBDataArg* {
        if (!yBound && y->AsPoolable() && y->GetFormatOptions() == 0 && !y->Value().mTextValid &&
            SameDescription(x->Value(), y->Value()))
            return y;
        DBDataArg* fresh = GetConstantArg();
        if (SameDescription(x->Value(), fresh->Value())) return fresh;
        FreeArg(fresh);
        return nullptr;
    };
    DBDataArg* target = nullptr;
    if (opcode <= 40) {
        if (opcode == 40 && b->IsZero()) return false;
        if ((opcode == 37 || opcode == 39) && a->GetWholeUsed() + b->GetWholeUsed() < FixPt::kMaxOperandWords) {
            // A sum or a product of numbers this short never outgrows its words, so it cannot
            // fail; both take their result in either operand's own number. It goes straight
            // into the target's number where that stands as a fresh number of the least
            // precision would (the product's precision and guard are at least out's).
            if (!(target = xBound ? boundResultNode() : x)) return false;
            FixPt& number = target->Value().mNumber;
            if (IsFreshShaped(number)) {
                if (opcode == 37)
                    a->Add(*b, number);
                else
                    a->Multiply(*b, number);
                target->Value().SetAsNumber(std::move(number), kDBNumber);
            } else {
                FixPt result(FixPt::kMinPrecision);
                if (opcode == 37)
                    a->Add(*b, result);
                else
                    a->Multiply(*b, result);
                target->Value().SetAsNumber(std::move(result), kDBNumber);
            }
        } else {
            FixPt result(FixPt::kMinPrecision);
            switch (opcode) {
            case 37: a->Add(*b, result); break;
            case 38: a->Subtract(*b, result); break;
            case 39: a->Multiply(*b, result); break;
            default:
                if (a->Divide(*b, result) != 0) return false;
                break;
            }
            if (result.IsNaN() || !(target = xBound ? boundResultNode() : x)) return false;
            target->Value().SetAsNumber(std::move(result), kDBNumber);
        }
        target->SetOpcode(DBDataArg::kNumberOp);
    } else {
        const bool truth = CompareNumbers(opcode, *a, *b);
        if (!(target = xBound ? boundResultNode() : x)) return false;
        target->Value().SetAsNumber(truth ? FixPt::kOne : FixPt::kZero, kDBNumber);
        target->SetOpcode(DBDataArg::kBooleanOp);
    }
    target->FieldSpec().SetTableKey(KUnknown);
    mEnv.mOperands.pop_back();
    mEnv.mOperands.back() = target;
    if (xBound) ReleaseBound(first);
    if (target != y) {
        if (yBound)
            ReleaseBound(second);
        else
            FreeArg(second);
    }
    return true;
}

bool DBCalcSolver::ComparisonTakesNext() const {
    if (mEnv.mOpcodes.empty() || !IsComparison(mEnv.mOpcodes.back()) ||
        mEnv.CurrentPrecision() > FixPt::kMinPrecision)
        return false;
    // Its first operand held already, or the first about to be pushed with the second the
    // stream's next opcode and one that only pushes its value (a constant or a variable).
    return FirstOperandHeldOrNextOnlyPushes(true);
}

bool DBCalcSolver::NumberOperandTakesNext() const {
    if (mEnv.mOpcodes.empty() || (mEnv.mOpcodes.back() != 43 && mEnv.mOpcodes.back() != 50) ||
        mEnv.CurrentPrecision() > FixPt::kMinPrecision || mEnv.mMarks.empty() || mEnv.Depth() < mEnv.mMarks.back())
        return false;
    return mEnv.Depth() - mEnv.mMarks.back() == 1;
}

DBDataArg& DBCalcSolver::DecodedValue(const DecodedOperand& operand, uint16_t opcode) {
    const Locale& locale = mFileUser ? mFileUser->GetLocale() : SystemLocaleValue();
    const DBConstantArg* kept = operand.mValue.get();
    if (!kept || kept->GetOpcode() != opcode || kept->Value().mFileUser != mFileUser ||
        kept->Value().mLocale.GetInternational() != locale.GetInternational() ||
        kept->Value().mLocale.GetVariation() != locale.GetVariation()) {
        // Made as the constant's node is read: a pooled node given the number or the text.
        DBConstantArg* node = GetConstantArg();
        if (operand.mKind == DecodedOperand::kText) {
            node->SetValue(*operand.mText, mFileUser);
        } else {
            node->SetValue(operand.mNumber, kDBNumber);
            node->SetOpcode(opcode);
        }
        operand.mValue.reset(node);
    }
    return *operand.mValue;
}

bool DBCalcSolver::TakeBoundSecond(uint16_t opcode, DBError& error) {
    if (!mLiveBound || mEnv.CurrentPrecision() > FixPt::kMinPrecision) return false;
    const size_t size = mEnv.mOperands.size();
    if (size < 3) return false;
    DBCalc* first = mEnv.mOperands[size - 2];
    DBCalc* second = mEnv.mOperands[size - 1];
    if (!first || IsBound(first) || !IsBound(second)) return false;
    DBDataArg* x = first->AsDataArg();
    if (!x) return false;
    // The dispatcher's call, with the second operand read where it is bound: Round and Mod
    // only read it.
    const DBDataArg& y = *static_cast<BoundValue*>(second)->mBound;
    error = opcode == 50 ? x->Round(y) : x->Mod(y);
    if (error != 0) x->SetToQuestion();
    mEnv.mOperands.pop_back();
    ReleaseBound(second);
    return true;
}

bool DBCalcSolver::TakeBoundComparison(uint16_t opcode) {
    if (!mLiveBound || !IsComparison(opcode) || mEnv.CurrentPrecision() > FixPt::kMinPrecision) return false;
    const size_t size = mEnv.mOperands.size();
    if (size < 3) return false;
    DBCalc* first = mEnv.mOperands[size - 2];
    DBCalc* second = mEnv.mOperands[size - 1];
    const bool xBound = IsBound(first);
    const bool yBound = IsBound(second);
    if (!xBound && !yBound) return false;
    DBDataArg* x = first ? first->AsDataArg() : nullptr;
    DBDataArg* y = second ? second->AsDataArg() : nullptr;
    if (!x || !y) return false;
    // The dispatcher's answer on copies of the bound values, read where they are: a
    // comparison only reads its operands and answers no error.
    const DBDataArg& a = xBound ? *static_cast<BoundValue*>(first)->mBound : *x;
    const DBDataArg& b = yBound ? *static_cast<BoundValue*>(second)->mBound : *y;
    // The result goes into the first operand's node, as the dispatcher's does. A bound
    // first operand stays: the result then goes into the second's node or a pooled one,
    // where that is described as the first's copy would be.
    DBDataArg* target = nullptr;
    if (!xBound) {
        target = x;
    } else if (!yBound && y->AsPoolable() && y->GetFormatOptions() == 0 && SameDescription(a.Value(), y->Value())) {
        target = y;
    } else {
        DBDataArg* fresh = GetConstantArg();
        if (!SameDescription(a.Value(), fresh->Value())) {
            FreeArg(fresh);
            return false;
        }
        target = fresh;
    }
    const bool truth = a.ComparisonTruth(opcode, b);
    if (target != x) target->FieldSpec() = a.GetFieldSpec();
    target->SetValue(truth);
    mEnv.mOperands.pop_back();
    mEnv.mOperands.back() = target;
    if (xBound) ReleaseBound(first);
    if (yBound)
        ReleaseBound(second);
    else if (target != y)
        FreeArg(second);
    return true;
}

DBError DBCalcSolver::Act(uint16_t opcode, DBError& running, bool& nonEmpty, bool& referenced, uint16_t access,
                          bool& abort) {
    switch (opcode) {
    case kReadNext: {
        uint16_t next = 0;
        return DoGetNext(next);
    }
    case 0: mEnv.PushOperand(EmptyValue()); return 0;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 300:
    case 301:
    case 308: return ReadConstant(opcode);
    case 22:
    case 23: return SolveField(opcode, nonEmpty, referenced, access);
    case 24: return SolveLocalVar();
    case 25: return SolveList();
    case 26: return SolveScopedVar();
    case 27:
    case 28: return InitForCustomFunctionSolving(opcode);
    case 29: return InitForPluginSolving();
    case 30: return SolveNot();
    case 31: return SolveAnd(referenced, nonEmpty);
    case 32: return SolveOr(referenced, nonEmpty);
    case 33: return SolveXor();
    case 43:
    case 50: {
        // Mod and Round on a divisor or places read in place; otherwise the dispatcher's,
        // on a copy.
        DBError error = 0;
        if (TakeBoundSecond(opcode, error)) return error;
        if (mLiveBound) CopyBound(2, nullptr);
        break;
    }
    case 61: return SolveSetPrecision();
    case 74:
    case 79:
        PushInternal(opcode == 74 ? 527 : 528);
        PushInternal(kReadNext);
        mEnv.mSavedErrors.push_back(running);
        running = 0;
        return 0;
    case 75: return SolveIf();
    case 76: {
        if (mEnv.mCounts.empty() || mEnv.mCounts.back() == 0) {
            PopCount();
            mEnv.PushOperand(EmptyValue());
            return 0;
        }
        return SolveCase();
    }
    case 77: return SolveChoose();
    case 155: {
        DBError error = 0;
        SolveGetFunction(error);
        return error;
    }
    case 220: return StackShort() ? DBError(kStop) : SolveEvaluate();
    case 221: if (StackShort()) return kStop;
        return SolveGetField(nonEmpty, running);
    case 222: if (StackShort()) return kStop;
        return SolveValidExpr();
    case 223: return SolveLet();
    case 227: return SolveSetVariable();
    case 228: return SolveGetVarRep();
    case 500: Skip(PopCount()); return 0;
    case 502: {
        const uint16_t depth = PopCount();
        DBBindingEnv* bindings = CurrentBindings();
        if (!bindings) return -1;
        bindings->ExitScope(depth, this);
        return 0;
    }
    case 503: {
        DBCalc* node = mEnv.PopOperand();
        if (!node) return -1;
        DBBindingEnv* bindings = CurrentBindings();
        if (!bindings) {
            FreeArg(node);
            return -1;
        }
        bindings->AddVar(node);
        return 0;
    }
    case 504: return MakeList();
    case 505:
    case 506: {
        if (StackShort()) return kStop;
        const DBError error = SolveCustomFunction(opcode);
        if (mEnv.mFramesEntered > kMaxFramesEntered || mEnv.FrameCount() > kMaxFramesOpen) return kStop;
        return error;
    }
    case 507: LeaveFrame(); return 0;
    case 508:
    case 517:
    case 518: {
        DBCalc* node = mEnv.PopOperand();
        if (!node) return -1;
        const bool truth = opcode == 508 ? node->AsBool() : opcode == 518;
        DBDataArg* value = node->AsDataArg();
        if (!value) {
            FreeArg(node);
            value = GetConstantArg();
        }
        value->SetValue(truth);
        mEnv.PushOperand(value);
        return 0;
    }
    case 509: return SolvePlugins(running);
    case 511: {
        const int32_t precision =
            std::max<int32_t>(mEnv.CurrentPrecision(), FixPt::kMinPrecision);
        if (mEnv.mPrecisions.size() > 1) mEnv.mPrecisions.pop_back();
        DBDataArg* top = TopValue();
        if (top && top->Value().GetDataType() == kDBNumber) {
            FixPt number = top->Value().GetAsNumber();
            if (!number.IsNaN() && !number.IsEmpty()) {
                number.SetPrecisionExact(precision);
                top->SetValue(number, kDBNumber);
            }
        }
        return 0;
    }
    case 527: {
        DBError saved = -1;
        if (!mEnv.mSavedErrors.empty()) {
            saved = mEnv.mSavedErrors.back();
            mEnv.mSavedErrors.pop_back();
        }
        DBCalc* node = mEnv.PopOperand();
        DBDataArg* operand = node ? node->AsDataArg() : nullptr;
        if (!operand) {
            FreeArg(node);
            operand = Invalid();
        }
        operand->SetValue(long(running == 101 ? 0 : int(running)));
        running = saved;
        mEnv.PushOperand(operand);
        return 0;
    }
    case 528: {
        DBError saved = -1;
        if (!mEnv.mSavedErrors.empty()) {
            saved = mEnv.mSavedErrors.back();
            mEnv.mSavedErrors.pop_back();
        }
        DBCalc* node = mEnv.PopOperand();
        DBDataArg* operand = node ? node->AsDataArg() : nullptr;
        if (!operand) {
            FreeArg(node);
            abort = true;
            return -1;
        }
        SetNumberPrecision(*operand, mEnv.CurrentPrecision(), false);
        nonEmpty = true;
        if (running == 0)
            operand->IsValid();
        else
            operand->SetValue(false);
        running = saved;
        mEnv.PushOperand(operand);
        return 0;
    }
    case kSelfOpcode: return SolveSelf();
    case 510: return SolveAggregates(nonEmpty);
    case 515:
    case 516: return SolveLookups(nonEmpty);
    case 512:
    case 513:
    case 514:
    case 529:
    case 530:
    case 531: return SolveVarArgs();
    default: break;
    }
    if (opcode >= 2600 && opcode <= 2855) return SolveVarArgs();
    if (VarArgsInternalOpcode(opcode) != 0) return InitForVarArgsSolving(opcode, mEnv);
    // Any other internal opcode belongs to no form here.
    if (IsInternal(opcode)) return DBError::kCalculationUndefined;
    return DefaultSolvePolish(opcode, running, nonEmpty, access);
}

// ---- number programs ---------------------------------------------------------------------

namespace {

// A number as the loop's two-number path takes it: neither empty nor "?", at the least
// precision with the usual guard digits.
bool IsPlain(const FixPt& number) {
    return !number.IsEmpty() && !number.IsNaN() && number.GetPrecision() == FixPt::kMinPrecision &&
           number.GetExtraPrecision() == FixPt::kDefaultExtraPrecision;
}

// The places of Round or Truncate as the loop reads them from a plain number: its whole
// part held to 32 bits. False for a number past two integer words, which the loop holds to
// either bound: that one is the loop's.
[[gnu::always_inline]] inline bool ProgramPlaces(const FixPt& number, int32_t& places) {
    if (number.GetWholeUsed() > 2) return false;
    places = static_cast<int32_t>(std::clamp<long long>(number.AsLongLong(), INT32_MIN, INT32_MAX));
    return true;
}

// + - * / of two plain numbers into out (which may be either), as the loop's two-number path
// answers them; false where the loop answers otherwise (a zero divisor, an answer past the
// plain numbers).
[[gnu::always_inline]] inline bool ProgramArithmetic(uint8_t opcode, const FixPt& a, const FixPt& b, FixPt& out) {
    // Two whole numbers of a word each, into a fresh number's shape: every way below leaves
    // that shape with the exact answer, which is one word too when it is below 10^9; only
    // its words and sign are written then.
    if (int64_t x = 0, y = 0; opcode != 40 && IsFreshShaped(out) && SmallWhole(a, x) && SmallWhole(b, y)) {
        const int64_t answer = opcode == 37 ? x + y : opcode == 38 ? x - y : x * y;
        if (answer > -int64_t(FixPt::kBase) && answer < int64_t(FixPt::kBase)) {
            out.Zero();
            out.SetDigit(0, uint32_t(answer < 0 ? -answer : answer));
            if (answer < 0) out.Negate();
            return true;
        }
    }
    if ((opcode == 37 || opcode == 39) && a.GetWholeUsed() + b.GetWholeUsed() < FixPt::kMaxOperandWords) {
        // Cannot fail, and may land in either operand's own number.
        if (IsFreshShaped(out)) {
            if (opcode == 37)
                a.Add(b, out);
            else
                a.Multiply(b, out);
        } else {
            FixPt sum(FixPt::kMinPrecision);
            if (opcode == 37)
                a.Add(b, sum);
            else
                a.Multiply(b, sum);
            out = std::move(sum);
        }
    } else if (opcode == 38 && &out != &a && &out != &b && out.GetPrecision() == FixPt::kMinPrecision) {
        // A difference reads nothing of its place but the precision, which is a fresh
        // number's.
        a.Subtract(b, out);
        if (out.IsNaN()) return false;
    } else {
        if (opcode == 40 && b.IsZero()) return false;
        FixPt answer(FixPt::kMinPrecision);
        switch (opcode) {
        case 37: a.Add(b, answer); break;
        case 38: a.Subtract(b, answer); break;
        case 39: a.Multiply(b, answer); break;
        default:
            if (a.Divide(b, answer) != 0) return false;
            break;
        }
        if (answer.IsNaN()) return false;
        out = std::move(answer);
    }
    // A value the steps after it would not take as the loop does is the loop's.
    return IsPlain(out);
}

// Whether a function of one or two operands can be answered as the loop does: the places
// read from the second, a divisor not zero. Read before the answer's place is written.
[[gnu::always_inline]] inline bool ProgramFunctionTakes(uint8_t opcode, const FixPt* b, int32_t& places) {
    if (!b) return true;
    if (opcode != 43) return ProgramPlaces(*b, places);
    // Zero leaves the dividend as it was, which is the loop's to answer.
    return !b->IsZero();
}

// Not, negation, Abs, Int, Sign, Floor, Ceiling, Mod, Round or Truncate of a into x (which
// may be a), as the loop changes its operand's node; false where the loop answers otherwise.
[[gnu::always_inline]] inline bool ProgramFunction(uint8_t opcode, const FixPt& a, const FixPt* b, int32_t places,
                                                   FixPt& x) {
    if (opcode == 30) {
        // A number is true unless it is zero.
        const bool zero = a.IsZero();
        x = zero ? FixPt::kOne : FixPt::kZero;
        return true;
    }
    if (opcode == 43) {
        if (&x != &a && &x != b) {
            // Worked straight into x, of the shape a new number of the least precision has
            // (the remainder takes nothing else of it); a failure leaves it to the loop,
            // which starts again.
            if (!IsFreshShaped(x)) x.Initialize(FixPt::kMinPrecision);
            if (a.Mod(*b, x) != 0 || x.IsNaN()) return false;
        } else {
            FixPt remainder(FixPt::kMinPrecision);
            if (a.Mod(*b, remainder) != 0 || remainder.IsNaN()) return false;
            x = std::move(remainder);
        }
    } else if (opcode == 45) {
        // Adding zero reads the number as a plain one.
        FixPt sum(FixPt::kMinPrecision);
        a.Add(FixPt::kZero, sum);
        if (sum.IsNegative()) sum.Negate();
        x = std::move(sum);
    } else if (opcode == 51) {
        x = FixPt(a.Sign(), FixPt::kMinPrecision);
    } else {
        if (&a != &x) x = a;
        switch (opcode) {
        case 47:
            x.RemoveExtraPrecision();
            x.Truncate(0);
            break;
        case 44: x.Negate(); break;  // zero stays zero
        case 50: x.Round(places); break;
        case 53:
            x.RemoveExtraPrecision();
            x.Truncate(places);
            break;
        case 54: x.Floor(true); break;
        default: x.Ceiling(true); break;
        }
    }
    // Int, Truncate, Floor and Ceiling may leave a number the steps taking it check.
    return !x.IsNaN() && (opcode == 47 || opcode == 53 || opcode == 54 || opcode == 55 || IsPlain(x));
}

}  // namespace

// Reads a formula's expression by expression into its steps. An operand that only pushes
// its value (a constant, a variable) is kept as a leaf and read in place by the operator
// taking it; anything the program does not take fails the whole formula.
class DBCalcSolver::NumberProgramMaker {
public:
    using Program = NumberProgram;
    NumberProgramMaker(const std::string& bytes, int parameters)
        : mIn(bytes.data(), bytes.data() + bytes.size()), mProgram(std::make_unique<Program>()),
          mBound(static_cast<uint16_t>(std::max(parameters, 0))), mBody(parameters >= 0) {
        mProgram->mParameters = mBound;
        mProgram->mVariables = mBound;
    }

    std::unique_ptr<Program> Make(size_t size) {
        Leaf leaf;
        if (!Expression(leaf) || !Materialize(leaf)) return nullptr;
        if (mIn.fail() || mIn.Offset() != size || mDepth != 1) return nullptr;
        Emit(Program::kEnd);
        // A tail call takes its caller's frame: only where nothing of the caller is left,
        // its answer the body's.
        for (const uint32_t at : mTailCalls) {
            uint32_t next = at + 1;
            while (mProgram->mSteps[next].mCode == Program::kJump) next = mProgram->mSteps[next].mTarget;
            if (mProgram->mSteps[next].mCode != Program::kEnd) return nullptr;
        }
        mProgram->mEnd = mIn.Offset();
        if (mBody) return std::move(mProgram);
        mProgram->mStack.resize(mProgram->mDepth);
        mProgram->mOpcodes.resize(mProgram->mDepth);
        mProgram->mValues.resize(mProgram->mVariables);
        mProgram->mHomes.resize(mProgram->mDepth);
        mProgram->mFieldNodes.resize(mProgram->mFields.size());
        mProgram->mOwnFieldNodes.resize(mProgram->mFields.size());
        mProgram->mFound.resize(mProgram->mFields.size());
        mProgram->mFieldAsNumber.assign(mProgram->mFields.size(), true);
        for (const Program::Step& step : mProgram->mSteps) {
            if (step.mCode != Program::kCompareTexts) continue;
            if (step.mFirst == Program::kField) mProgram->mFieldAsNumber[step.mFirstIndex] = false;
            if (step.mSecond == Program::kField) mProgram->mFieldAsNumber[step.mSecondIndex] = false;
        }
        return std::move(mProgram);
    }

private:
    static constexpr int kMaxNesting = 200;

    // An expression as read: steps that pushed its value, or a leaf not pushed yet.
    struct Leaf {
        bool mPushed = true;
        Program::Source mSource = Program::kStack;
        uint16_t mIndex = 0;
        uint8_t mOpcode = 0;  // the opcode a pushed copy carries
        bool mOdd = false;    // a pushed value that may not be plain (its guard digits dropped)
    };

    Program::Step& Emit(Program::Code code) {
        mProgram->mSteps.emplace_back();
        mProgram->mSteps.back().mCode = code;
        return mProgram->mSteps.back();
    }
    void Pushed() { mProgram->mDepth = std::max(mProgram->mDepth, ++mDepth); }
    bool Pushed(bool result) {
        if (result) Pushed();
        return result;
    }
    uint32_t Here() const { return static_cast<uint32_t>(mProgram->mSteps.size()); }

    bool Materialize(Leaf& leaf) {
        if (leaf.mPushed) return true;
        // A text constant or a field is only read in place by the step taking it.
        if (leaf.mSource == Program::kText || leaf.mSource == Program::kField) return false;
        Program::Step& step = Emit(Program::kPush);
        step.mFirst = leaf.mSource;
        step.mFirstIndex = leaf.mIndex;
        step.mOpcode = leaf.mOpcode;
        leaf.mPushed = true;
        Pushed();
        return true;
    }
    bool Word(uint16_t& word) { return ReadWord(mIn, word) && word <= kMaxCount; }
    // A step reads its operands where their leaves stand: on the stack (taken off it) or in
    // place.
    void Operands(Program::Step& step, const Leaf& first, const Leaf* second) {
        step.mFirst = first.mPushed ? Program::kStack : first.mSource;
        step.mFirstIndex = first.mIndex;
        mDepth -= first.mPushed ? 1 : 0;
        if (!second) return;
        step.mSecond = second->mPushed ? Program::kStack : second->mSource;
        step.mSecondIndex = second->mIndex;
        mDepth -= second->mPushed ? 1 : 0;
    }
    // A value taken by a step that reads it as a plain number is checked first where it may
    // not be one; below is how many values were pushed after it.
    void Plain(const Leaf& leaf, uint16_t below) {
        if (leaf.mPushed && leaf.mOdd) Emit(Program::kCheckPlain).mFirstIndex = below;
    }
    static bool IsText(const Leaf& leaf) { return !leaf.mPushed && leaf.mSource == Program::kText; }

    bool Expression(Leaf& leaf) {
        if (++mNesting > kMaxNesting) return false;
        const bool made = Read(leaf);
        --mNesting;
        return made && !mIn.fail();
    }

    bool Read(Leaf& leaf) {
        uint8_t opcode = 0;
        if (!ReadByte(mIn, opcode)) return false;
        switch (opcode) {
        case 16:
        case 17: {
            FixPt number;
            if (!number.ReadAsPolish(static_cast<SwapIStream&>(mIn)) || !IsPlain(number) || mProgram->mConstants.size() >= 0xFFFF) return false;
            leaf.mPushed = false;
            leaf.mSource = Program::kConstant;
            leaf.mIndex = static_cast<uint16_t>(mProgram->mConstants.size());
            leaf.mOpcode = opcode;
            mProgram->mConstants.push_back(std::move(number));
            return true;
        }
        case 19: {
            auto text = std::make_unique<Text>();
            static_cast<SwapIStream&>(mIn).Get(*text);
            if (mIn.fail() || mProgram->mTexts.size() >= 0xFFFF) return false;
            leaf.mPushed = false;
            leaf.mSource = Program::kText;
            leaf.mIndex = static_cast<uint16_t>(mProgram->mTexts.size());
            leaf.mOpcode = DBDataArg::kTextOp;
            mProgram->mTexts.push_back(std::move(text));
            mProgram->mTextValues.emplace_back();
            return true;
        }
        case 22: {
            // A field's value, read where the loop reads it and taken by the step after; a
            // body reads none. One field named again (the same table, field and repetition)
            // shares the node of its first read: the record does not change while the formula
            // runs, so the value is read once an evaluation, by whichever of its reads comes first.
            uint8_t flags = 0;
            DBFieldSpec spec;
            if (mBody || !ReadByte(mIn, flags) || !spec.Read(mIn) || mProgram->mFields.size() >= 0xFFFF) return false;
            const auto same = std::find(mProgram->mFields.begin(), mProgram->mFields.end(), spec);
            leaf.mPushed = false;
            leaf.mSource = Program::kField;
            leaf.mIndex = static_cast<uint16_t>(same - mProgram->mFields.begin());
            leaf.mOpcode = DBDataArg::kTextOp;
            Emit(Program::kReadField).mFirstIndex = leaf.mIndex;
            if (same == mProgram->mFields.end()) mProgram->mFields.push_back(spec);
            return true;
        }
        case 24: {
            uint16_t position = 0;
            if (!Word(position) || position >= mBound) return false;
            leaf.mPushed = false;
            leaf.mSource = Program::kVariable;
            leaf.mIndex = position;
            leaf.mOpcode = DBDataArg::kTextOp;  // a variable's copy is a pooled node's
            return true;
        }
        case 37:
        case 38:
        case 39:
        case 40:
        case 65:
        case 66:
        case 67:
        case 68:
        case 69:
        case 70:
        case 71:
        case 72:
        case 73: {
            Leaf first, second;
            if (!Expression(first) || !Expression(second)) return false;
            Plain(first, second.mPushed ? 1 : 0);
            Plain(second, 0);
            const bool firstText = !first.mPushed && first.mSource == Program::kText;
            const bool secondText = !second.mPushed && second.mSource == Program::kText;
            const bool firstField = !first.mPushed && first.mSource == Program::kField;
            // A text constant is compared with another, or with a field's value before it, both
            // read where they are.
            if ((firstText || secondText) && (opcode <= 40 || !secondText || !(firstText || firstField))) return false;
            Program::Step& step =
                Emit(opcode <= 40 ? Program::kArithmetic : secondText ? Program::kCompareTexts : Program::kCompare);
            step.mOpcode = opcode;
            Operands(step, first, &second);
            leaf = Leaf();
            return Pushed(true);
        }
        case 30:
        case 44:
        case 45:
        case 47:
        case 51:
        case 54:
        case 55: {
            // Not, negation, Abs, Int, Sign, Floor, Ceiling: the operand's number changed
            // where it stands. Not of a field's value, read as its text reads, is the loop's.
            Leaf x;
            if (!Expression(x) || IsText(x) || (opcode == 30 && !x.mPushed && x.mSource == Program::kField)) return false;
            // Not reads only whether the number is zero, plain or not.
            if (opcode != 30) Plain(x, 0);
            Program::Step& step = Emit(Program::kFunction);
            step.mOpcode = opcode;
            Operands(step, x, nullptr);
            leaf = Leaf();
            // Int, Floor and Ceiling drop the guard digits.
            leaf.mOdd = opcode == 47 || opcode == 54 || opcode == 55;
            return Pushed(true);
        }
        case 43:
        case 50:
        case 53: {
            // Mod, Round, Truncate: the first operand's number by the second's.
            Leaf x, y;
            if (!Expression(x) || !Expression(y) || IsText(x) || IsText(y)) return false;
            Plain(x, y.mPushed ? 1 : 0);
            Plain(y, 0);
            Program::Step& step = Emit(Program::kFunctionOfTwo);
            step.mOpcode = opcode;
            Operands(step, x, &y);
            if (step.mSecond == Program::kConstant)
                step.mConstantTaken =
                    ProgramFunctionTakes(opcode, &mProgram->mConstants[step.mSecondIndex], step.mConstantPlaces);
            leaf = Leaf();
            leaf.mOdd = opcode == 53;  // Truncate drops the guard digits
            return Pushed(true);
        }
        case 75: {
            // If: the condition, the branch taken when it is true, the other.
            Leaf condition, taken, other;
            if (!Expression(condition) || !Materialize(condition)) return false;
            Plain(condition, 0);
            const uint32_t test = Here();
            Emit(Program::kJumpUnless);
            --mDepth;
            if (!Expression(taken) || !Materialize(taken)) return false;
            const uint32_t jump = Here();
            Emit(Program::kJump);
            --mDepth;
            mProgram->mSteps[test].mTarget = Here();
            if (!Expression(other) || !Materialize(other)) return false;
            mProgram->mSteps[jump].mTarget = Here();
            leaf = Leaf();
            leaf.mOdd = taken.mOdd || other.mOdd;
            return true;
        }
        case 76: {
            // Case: pairs of a test and its result.
            uint16_t pairs = 0;
            if (!Word(pairs) || pairs == 0) return false;
            std::vector<uint32_t> ends;
            bool odd = false;
            for (uint16_t i = 0; i < pairs; ++i) {
                Leaf test, result;
                if (!Expression(test) || !Materialize(test)) return false;
                Plain(test, 0);
                const uint32_t unless = Here();
                Emit(Program::kJumpUnless);
                --mDepth;
                if (!Expression(result) || !Materialize(result)) return false;
                odd = odd || result.mOdd;
                ends.push_back(Here());
                Emit(Program::kJump);
                --mDepth;
                mProgram->mSteps[unless].mTarget = Here();
            }
            Emit(Program::kNoMatch);
            for (const uint32_t end : ends) mProgram->mSteps[end].mTarget = Here();
            leaf = Leaf();
            leaf.mOdd = odd;
            return Pushed(true);
        }
        case 27:
        case 28: {
            // A body's call of a custom function: the count, the function's key as the loop
            // reads it, then the arguments, the last first.
            uint16_t count = 0;
            uint8_t keyOpcode = 0;
            Program::Call call;
            if (!mBody || !Word(count) || !ReadByte(mIn, keyOpcode) || keyOpcode != 20 ||
                mProgram->mCalls.size() >= 0xFFFF)
                return false;
            static_cast<SwapIStream&>(mIn).Get(call.mKey.Bytes(), 6);
            if (mIn.fail() || !call.mKey.IsValidSerialKey()) return false;
            for (uint16_t i = 0; i < count; ++i) {
                // Each bound as a variable of the callee, which reads it as a plain number.
                Leaf argument;
                if (!Expression(argument) || !Materialize(argument)) return false;
                Plain(argument, 0);
            }
            // A tail call with values of the caller still below its arguments is the loop's.
            if (opcode == 28 && mDepth != count) return false;
            if (opcode == 28) mTailCalls.push_back(Here());
            Program::Step& step = Emit(opcode == 28 ? Program::kTailCall : Program::kCall);
            step.mFirstIndex = static_cast<uint16_t>(mProgram->mCalls.size());
            step.mSecondIndex = count;
            mProgram->mCalls.push_back(call);
            mDepth -= count;
            leaf = Leaf();
            leaf.mOdd = true;  // whatever the callee's answer is
            return Pushed(true);
        }
        case 223: {
            // Let: the definitions, each bound at the next position, then the body.
            uint16_t definitions = 0;
            if (!Word(definitions) || mBound + definitions > kMaxCount) return false;
            const uint16_t outer = mBound;
            for (uint16_t i = 0; i < definitions; ++i) {
                Leaf definition;
                if (!Expression(definition) || !Materialize(definition)) return false;
                Plain(definition, 0);
                Program::Step& bind = Emit(Program::kBind);
                bind.mFirstIndex = mBound;
                --mDepth;
                ++mBound;
                mProgram->mVariables = std::max<uint32_t>(mProgram->mVariables, mBound);
            }
            // The body's value is pushed within its scope: a later Let binds its positions.
            if (!Expression(leaf) || !Materialize(leaf)) return false;
            mBound = outer;
            return true;
        }
        default: return false;
        }
    }

    BufferSwapIStream mIn;
    std::unique_ptr<Program> mProgram;
    uint32_t mDepth = 0;
    uint16_t mBound = 0;  // the variables bound where the expression stands
    bool mBody = false;
    int mNesting = 0;
    std::vector<uint32_t> mTailCalls;
};

std::unique_ptr<DBCalcSolver::NumberProgram> DBCalcSolver::MakeNumberProgram(const std::string& bytes, int parameters) {
    // The comparisons' answers are taken by the steps after them only when they are plain.
    static const bool truthsPlain = IsPlain(FixPt::kOne) && IsPlain(FixPt::kZero);
    if (!truthsPlain || bytes.empty() || parameters > static_cast<int>(kMaxCount)) return nullptr;
    return NumberProgramMaker(bytes, parameters).Make(bytes.size());
}

const DBDataArg& DBCalcSolver::TextValue(NumberProgram& program, uint16_t index) {
    // Made again when the solver's file or its locale is another, as a kept constant's value.
    const Locale& locale = mFileUser ? mFileUser->GetLocale() : SystemLocaleValue();
    std::unique_ptr<DBConstantArg>& kept = program.mTextValues[index];
    if (!kept || kept->Value().mFileUser != mFileUser ||
        kept->Value().mLocale.GetInternational() != locale.GetInternational() ||
        kept->Value().mLocale.GetVariation() != locale.GetVariation()) {
        DBConstantArg* node = GetConstantArg();
        node->SetValue(*program.mTexts[index], mFileUser);
        kept.reset(node);
    }
    return *kept;
}

[[gnu::noinline]] void DBCalcSolver::HandOverNumber(DBDataArg& result, const FixPt& number, uint16_t opcode) {
    // The pool's next node is given out as it lies unless GetConstantArg would describe it for
    // the file user first: its description is written into the result with the number, as
    // taking the node over would leave it. That one, and a new node, are taken.
    if (!mPool.empty() && (!mFileUser || mPool.back()->Value().mFileUser == mFileUser)) {
        const DBData& next = mPool.back()->Value();
        DBData& data = result.Value();
        if (!data.mBinaryData && (!data.mText || (data.mOwnsText && data.mTextClear))) {
            // What SetAsNumber leaves a value with no container and no text but its own empty
            // one (a program's last answer, mostly): the clear finds nothing to empty, so only
            // the types, the states and the number are written.
            data.mDataType = kDBNumber;
            data.mCurrentType = kDBNumber;
            data.mNativeValid = true;
            data.mTextValid = false;
            data.mTextClear = data.mText != nullptr;
            data.mNumber = number;
        } else {
            data.SetAsNumber(number, kDBNumber);
        }
        data.mLocale = next.mLocale;  // the users are written next
        data.mFileUser = next.mFileUser;
        data.mFontFileUser = next.mFontFileUser;
        data.mIsFindRequest = next.mIsFindRequest;
        result.SetOpcode(opcode);
        result.FieldSpec().SetTableKey(KUnknown);
        return;
    }
    HandOverNumberInNode(result, number, opcode);
}

[[gnu::noinline]] void DBCalcSolver::HandOverNumberInNode(DBDataArg& result, const FixPt& number, uint16_t opcode) {
    DBConstantArg* node = GetConstantArg();
    node->Value().SetAsNumber(number, kDBNumber);
    node->SetOpcode(opcode);
    node->FieldSpec().SetTableKey(KUnknown);
    result.TakeValue(*node);
    FreeArg(node);
}

// Inline at its one call, where every text comparison of a number program asks it.
[[gnu::always_inline]] inline bool DBCalcSolver::DescribedAsPooled(const DBData& value) {
    // The pool's next node is given out as it lies unless GetConstantArg would describe it
    // for the file user first; that one, and a new node, are looked at by taking one.
    if (!mPool.empty() && (!mFileUser || mPool.back()->Value().mFileUser == mFileUser))
        return SameDescription(value, mPool.back()->Value());
    DBConstantArg* fresh = GetConstantArg();
    const bool same = SameDescription(value, fresh->Value());
    FreeArg(fresh);
    return same;
}

const DBField* DBCalcSolver::ProgramField(NumberProgram& program, uint16_t index, const DBFieldSpec& operand,
                                          RefCountedObjPtr<DBFieldCatalog>& hold, std::unique_ptr<DBField>& uncached) {
    const NumberProgram::FoundField& found = program.mFound[index];
    // The kept fields neither emptied (their turn would have moved) nor moved since, and
    // nothing that empties them or renews the object changed: FindField would answer with
    // the kept field's object.
    if (found.mField && found.mUser == mFileUser && found.mTurn == mFieldsTurn && found.mKeptAt == mFields.data() &&
        found.mGeneration == mFileUser->GetCatalogGeneration() &&
        found.mChangeCount == mFileUser->GetCatalogChangeCount()) {
        const CachedField& cached = *found.mCached;
        if (cached.mChangeCount == cached.mCatalog->GetChangeCount() && cached.mObject.get() == found.mField)
            return found.mField;
    }
    return FindProgramField(program, index, operand, hold, uncached);
}

bool DBCalcSolver::RunNumberProgram(DBDataArg& result, uint16_t access) {
    DecodedFormula& formula = *mOwnDecoded;
    if (!formula.mProgramMade) {
        formula.mProgram = MakeNumberProgram(formula.mBytes);
        formula.mProgramMade = true;
    }
    if (!formula.mProgram) return false;
    NumberProgram& program = *formula.mProgram;
    // Fields are read as the loop reads them for one repetition, with the record at hand and
    // an empty result not asked for.
    if (!program.mFields.empty() && (!mCursor || !mFileUser || mRepetition > 1 || mMoreRepetitions || !mEvaluateWhenEmpty))
        return false;
    FixPt* const stack = program.mStack.data();
    uint8_t* const opcodes = program.mOpcodes.data();
    DBConstantArg** const homes = program.mHomes.data();
    FixPt* const values = program.mValues.data();
    const FixPt* const constants = program.mConstants.data();
    DBConstantArg** const fields = program.mFieldNodes.data();
    const NumberProgram::Step* const steps = program.mSteps.data();
    // No field is read yet this evaluation (one that ended in an exception left its marks).
    std::fill(program.mFieldNodes.begin(), program.mFieldNodes.end(), nullptr);
    // The fields' nodes stay the program's; only the marks of this evaluation's reads go.
    size_t read = 0;
    const auto release = [&] {
        for (size_t i = 0; i < read; ++i) fields[i] = nullptr;
    };
    const auto fail = [&] {
        release();
        return false;
    };
    // A field operand's node as the pool would give it for the read: the program's own,
    // described as FreeArg and GetConstantArg leave a pooled node in everything the read
    // does not load over (the text and its state, which the read sets whole, are left as
    // they are). A node that holds a find request or another file user's value goes back to
    // the pool and a pooled one is taken in its place.
    const auto fieldNode = [&](uint16_t index) {
        std::unique_ptr<DBConstantArg>& own = program.mOwnFieldNodes[index];
        if (DBConstantArg* node = own.get(); node && mFileUser && node->Value().mFileUser == mFileUser &&
                                            node->Value().mFontFileUser == mFileUser &&
                                            !node->Value().mIsFindRequest) {
            DBData& data = node->Value();
            if (data.mNumber.GetPrecision() != FixPt::kMinPrecision) data.mNumber = FixPt();
            data.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
            data.SetLocale(mFileUser->GetLocale());
            data.mFileUser = mFileUser;
            data.mFontFileUser = mFileUser;
            node->SetFormatOptions(0);
            node->SetOpcode(DBDataArg::kTextOp);
            return node;
        }
        FreeArg(own.release());
        own.reset(GetConstantArg());
        return own.get();
    };
    // An operand as a number, or null where the loop's two-number path would not take it;
    // made in place at each step (a call and its spills cost more than a constant's read).
    const auto number = [&](NumberProgram::Source source,
                            uint16_t index) __attribute__((always_inline)) -> const FixPt* {
        switch (source) {
        case NumberProgram::kConstant: return &constants[index];
        case NumberProgram::kVariable: return &values[index];
        default: {
            const DBData& data = fields[index]->Value();
            if (const FixPt* plain = PlainNumber(data)) return plain;
            return MayReadAsPlainNumber(data) ? ReadAsPlainNumber(data) : nullptr;
        }
        }
    };
    // The answer handed over as the loop hands over its last node: the node the value lives in,
    // given the value, or a pooled node's (written into the result in place).
    const auto handOver = [&](const FixPt& value, uint8_t opcode,
                              DBConstantArg* home) __attribute__((always_inline)) {
        if (DBConstantArg* node = home) {
            node->SetOpcode(opcode);
            node->FieldSpec().SetTableKey(KUnknown);
            DBData& from = node->Value();
            DBData& to = result.Value();
            if (&to != &from && !from.mBinaryData && (!from.mText || from.OwnsText()) &&
                (!to.mText || to.mText != from.mText) && value.GetPrecision() == FixPt::kMinPrecision) {
                // What taking over the node given the number leaves the result (a number of
                // few digits is copied, with the node's description), written straight into
                // the result: the node, the program's own, is read over at the next
                // evaluation, so its text is not emptied for the number first.
                to.Clear(kDBNone);
                to.mTextValid = false;
                to.mNumber = value;
                to.mFontFileUser = from.mFontFileUser;
                to.mFileUser = from.mFileUser;
                to.mLocale = from.mLocale;
                to.mCurrentType = kDBNumber;
                to.mDataType = kDBNumber;
                to.mIsFindRequest = from.mIsFindRequest;
                to.mNativeValid = true;
                result.SetOpcode(opcode);
                result.FieldSpec() = node->FieldSpec();
            } else {
                from.SetAsNumber(value, kDBNumber);
                result.TakeValue(*node);
            }
        } else {
            HandOverNumber(result, value, opcode);
        }
        release();
        mOwnStream->MoveTo(program.mEnd);
        ++mNumberProgramAnswers;
        return true;
    };
    size_t top = 0;
    for (const NumberProgram::Step* step = steps;; ++step) {
        switch (step->mCode) {
        case NumberProgram::kPush:
            stack[top] = *number(step->mFirst, step->mFirstIndex);
            homes[top] = nullptr;
            opcodes[top++] = step->mOpcode;
            break;
        case NumberProgram::kReadField: {
            // As the loop's field read: a pooled node given the field's value for the record,
            // once an evaluation for every read of the same field.
            if (fields[step->mFirstIndex]) break;
            DBConstantArg* node = fieldNode(step->mFirstIndex);
            fields[step->mFirstIndex] = node;
            read = std::max<size_t>(read, step->mFirstIndex + 1u);
            // The program's own description of the field: the program lives as long as its
            // field nodes, which the read writes into.
            const DBFieldSpec& spec = program.mFields[step->mFirstIndex];
            RefCountedObjPtr<DBFieldCatalog> hold;
            std::unique_ptr<DBField> uncached;
            const DBField* found = ProgramField(program, step->mFirstIndex, spec, hold, uncached);
            // Only a field of the formula's own occurrence whose read is its stored value: a
            // plain field or a stored calculation (read from its stored bytes as the loop reads
            // it). An unstored calculation read here would evaluate another formula, which a
            // step left to the loop would evaluate again at every depth of a chain of them.
            if (!found || spec.GetTableKey() != mTable) return fail();
            if (const DBField::FieldDefinition& definition = found->GetFieldDefinition();
                definition.mFieldType != DBField::kNormal &&
                (definition.mFieldType != DBField::kCalculation || (definition.mOptions & DBField::kUnstored) != 0))
                return fail();
            node->FieldSpec() = spec;
            const unsigned long load = program.mFieldAsNumber[step->mFirstIndex] ? 65535 | kLoadNumberAlone : 65535;
            if (GetCursor(spec.GetTableKey())->GetData(node->Value(), spec, *found, load, access) != 0) return fail();
            break;
        }
        case NumberProgram::kArithmetic:
        case NumberProgram::kCompare: {
            // The operands where they are; the answer goes where the first one's (else the
            // second's) stack value stood, and lives in the first one's node as the loop's.
            const bool secondStacked = step->mSecond == NumberProgram::kStack;
            const bool firstStacked = step->mFirst == NumberProgram::kStack;
            const FixPt* b = secondStacked ? &stack[--top] : number(step->mSecond, step->mSecondIndex);
            const FixPt* a = firstStacked ? &stack[--top] : number(step->mFirst, step->mFirstIndex);
            if (!a || !b) return fail();
            DBConstantArg* const home = firstStacked ? homes[top]
                                        : step->mFirst == NumberProgram::kField ? fields[step->mFirstIndex]
                                                                                : nullptr;
            FixPt& out = stack[top];
            const uint8_t opcode = step->mOpcode;
            if (step->mCode == NumberProgram::kCompare) {
                const bool truth = CompareNumbers(opcode, *a, *b);
                // The last step's answer is handed over from its constant, not the stack.
                if (top == 0 && step[1].mCode == NumberProgram::kEnd)
                    return handOver(truth ? FixPt::kOne : FixPt::kZero, DBDataArg::kBooleanOp, home);
                out = truth ? FixPt::kOne : FixPt::kZero;
                homes[top] = home;
                opcodes[top++] = DBDataArg::kBooleanOp;
                break;
            }
            if (!ProgramArithmetic(opcode, *a, *b, out)) return fail();
            homes[top] = home;
            opcodes[top++] = DBDataArg::kNumberOp;
            break;
        }
        case NumberProgram::kCheckPlain:
            if (!IsPlain(stack[top - 1 - step->mFirstIndex])) return fail();
            break;
        case NumberProgram::kFunction:
        case NumberProgram::kFunctionOfTwo: {
            // The second operand (Mod's divisor, the places) read where it is; the first one's
            // number changed where it stands, a leaf's copied onto the stack first, as the loop
            // changes its operand's node.
            const bool two = step->mCode == NumberProgram::kFunctionOfTwo;
            const FixPt* b = !two ? nullptr
                             : step->mSecond == NumberProgram::kStack ? &stack[--top]
                                                                      : number(step->mSecond, step->mSecondIndex);
            if (two && !b) return fail();
            const uint8_t opcode = step->mOpcode;
            int32_t places = 0;
            if (two && step->mSecond == NumberProgram::kConstant) {
                if (!step->mConstantTaken) return fail();
                places = step->mConstantPlaces;
            } else if (!ProgramFunctionTakes(opcode, b, places)) {
                return fail();
            }
            const FixPt* a = nullptr;
            DBConstantArg* home = nullptr;
            if (step->mFirst == NumberProgram::kStack) {
                a = &stack[top - 1];
                home = homes[top - 1];
            } else {
                // Its copy goes where a divisor or places on the stack stood, read above.
                a = number(step->mFirst, step->mFirstIndex);
                if (!a) return fail();
                if (step->mFirst == NumberProgram::kField) home = fields[step->mFirstIndex];
                ++top;
            }
            FixPt& x = stack[top - 1];
            if (!ProgramFunction(opcode, *a, b, places, x)) return fail();
            homes[top - 1] = home;
            opcodes[top - 1] = opcode == 30 ? DBDataArg::kBooleanOp : DBDataArg::kNumberOp;
            break;
        }
        case NumberProgram::kCompareTexts: {
            // As the loop compares a field's value or a kept text constant with a kept text
            // constant: both read in place, the answer in the field's node, or in a pooled
            // node described as the first constant's copy would be.
            const bool field = step->mFirst == NumberProgram::kField;
            // A kept value made for the solver's file and its locale is taken where it is, the
            // locale asked once for both; TextValue makes any other again.
            const Locale& locale = mFileUser ? mFileUser->GetLocale() : SystemLocaleValue();
            const auto text = [&](uint16_t index) -> const DBDataArg& {
                const DBConstantArg* kept = program.mTextValues[index].get();
                if (kept && kept->Value().mFileUser == mFileUser &&
                    kept->Value().mLocale.GetInternational() == locale.GetInternational() &&
                    kept->Value().mLocale.GetVariation() == locale.GetVariation())
                    return *kept;
                return TextValue(program, index);
            };
            const DBDataArg& x = field ? *fields[step->mFirstIndex] : text(step->mFirstIndex);
            const DBDataArg& y = text(step->mSecondIndex);
            if (!field && !DescribedAsPooled(x.Value())) return fail();
            const FixPt& truth = x.ComparisonTruth(step->mOpcode, y) ? FixPt::kOne : FixPt::kZero;
            DBConstantArg* const home = field ? fields[step->mFirstIndex] : nullptr;
            if (top == 0 && step[1].mCode == NumberProgram::kEnd) return handOver(truth, DBDataArg::kBooleanOp, home);
            stack[top] = truth;
            homes[top] = home;
            opcodes[top++] = DBDataArg::kBooleanOp;
            break;
        }
        case NumberProgram::kBind:
            // A variable's node is the pooled node its definition's value is in.
            if (homes[top - 1]) return fail();
            std::swap(values[step->mFirstIndex], stack[--top]);
            break;
        case NumberProgram::kJumpUnless: {
            // Every value here is plain, so true is not zero; a first word not zero (a
            // comparison's one, mostly) tells it without the walk over the others.
            const FixPt& truth = stack[--top];
            const bool plainlyTrue = truth.GetDigit(0) != 0 && !truth.IsNaN();
            if (!plainlyTrue && truth.IsZero()) step = steps + step->mTarget - 1;
            break;
        }
        case NumberProgram::kJump: step = steps + step->mTarget - 1; break;
        case NumberProgram::kNoMatch:
        case NumberProgram::kCall:  // a formula's program makes no call
        case NumberProgram::kTailCall: return fail();
        case NumberProgram::kEnd: return handOver(stack[0], opcodes[0], homes[0]);
        }
    }
}

bool DBCalcSolver::MakesBodyProgram(const std::string& bytes, uint16_t count) {
    return MakeNumberProgram(bytes, count) != nullptr;
}

DBCalcSolver::NumberProgram* DBCalcSolver::BodyProgram(const DBCalcFunctionBody& body, uint16_t count) {
    DecodedFormula* decoded = body.mDecoded.get();
    if (!decoded) return nullptr;
    if (!decoded->mBodyProgramMade) {
        decoded->mBodyProgram = MakeNumberProgram(decoded->mBytes, count);
        decoded->mBodyProgramMade = true;
    }
    NumberProgram* program = decoded->mBodyProgram.get();
    return program && program->mParameters == count ? program : nullptr;
}

bool DBCalcSolver::RunBodyProgram(const DBCalcFunctionBody& body, uint16_t count) {
    NumberProgram* program = BodyProgram(body, count);
    const size_t size = mEnv.mOperands.size();
    if (!program || size < count + 1u) return false;
    // The loop's frames open and entered, each counted as the loop counts its own: a frame
    // past either limit is the loop's to refuse.
    const size_t framesBelow = mEnv.FrameCount();
    uint64_t entered = 1;
    if (framesBelow + 1 > kMaxFramesOpen || mEnv.mFramesEntered + entered > kMaxFramesEntered) return false;
    const auto room = [this](size_t end) {
        if (mFrameNumbers.size() < end) {
            mFrameNumbers.resize(std::max(end, mFrameNumbers.size() * 2));
            mFrameOpcodes.resize(mFrameNumbers.size());
        }
    };
    room(size_t(program->mDepth) + program->mVariables);
    // The arguments as the loop binds them, the top one first: each a plain number whose
    // copy, as a variable's read makes it, holds what a pooled node given its number holds.
    {
        DBConstantArg* fresh = GetConstantArg();
        bool plain = true;
        for (uint16_t i = 0; i < count && plain; ++i) {
            DBCalc* node = mEnv.mOperands[size - 1 - i];
            DBDataArg* value = node && !IsBound(node) ? node->AsDataArg() : nullptr;
            const FixPt* number = value ? PlainNumber(value->Value()) : nullptr;
            plain = number && SameDescription(value->Value(), fresh->Value()) &&
                    value->FieldSpec().GetTableKey() == KUnknown;
            if (plain) mFrameNumbers[program->mDepth + i] = *number;
        }
        FreeArg(fresh);
        if (!plain) return false;
    }
    mProgramFrames.clear();
    mBodyProgramRan = true;
    ++mBodyProgramFrames;
    uint32_t base = 0;
    FixPt* stack = mFrameNumbers.data();
    FixPt* values = stack + program->mDepth;
    uint8_t* opcodes = mFrameOpcodes.data();
    const FixPt* constants = program->mConstants.data();
    const NumberProgram::Step* steps = program->mSteps.data();
    const auto place = [&] {
        stack = mFrameNumbers.data() + base;
        values = stack + program->mDepth;
        opcodes = mFrameOpcodes.data() + base;
        constants = program->mConstants.data();
        steps = program->mSteps.data();
    };
    const auto number = [&](NumberProgram::Source source, uint16_t index) -> const FixPt* {
        return source == NumberProgram::kConstant ? &constants[index] : &values[index];
    };
    size_t top = 0;
    for (const NumberProgram::Step* step = steps;; ++step) {
    run:
        switch (step->mCode) {
        case NumberProgram::kPush:
            stack[top] = *number(step->mFirst, step->mFirstIndex);
            opcodes[top++] = step->mOpcode;
            break;
        case NumberProgram::kArithmetic:
        case NumberProgram::kCompare: {
            const FixPt* b = step->mSecond == NumberProgram::kStack ? &stack[--top] : number(step->mSecond, step->mSecondIndex);
            const FixPt* a = step->mFirst == NumberProgram::kStack ? &stack[--top] : number(step->mFirst, step->mFirstIndex);
            FixPt& out = stack[top];
            if (step->mCode == NumberProgram::kCompare) {
                out = CompareNumbers(step->mOpcode, *a, *b) ? FixPt::kOne : FixPt::kZero;
                opcodes[top++] = DBDataArg::kBooleanOp;
                break;
            }
            if (!ProgramArithmetic(step->mOpcode, *a, *b, out)) return false;
            opcodes[top++] = DBDataArg::kNumberOp;
            break;
        }
        case NumberProgram::kCheckPlain:
            if (!IsPlain(stack[top - 1 - step->mFirstIndex])) return false;
            break;
        case NumberProgram::kFunction:
        case NumberProgram::kFunctionOfTwo: {
            const FixPt* b = step->mCode != NumberProgram::kFunctionOfTwo ? nullptr
                             : step->mSecond == NumberProgram::kStack ? &stack[--top]
                                                                      : number(step->mSecond, step->mSecondIndex);
            int32_t places = 0;
            if (b && step->mSecond == NumberProgram::kConstant) {
                if (!step->mConstantTaken) return false;
                places = step->mConstantPlaces;
            } else if (!ProgramFunctionTakes(step->mOpcode, b, places)) {
                return false;
            }
            const FixPt* a = &stack[top - 1];
            if (step->mFirst != NumberProgram::kStack) {
                a = number(step->mFirst, step->mFirstIndex);
                ++top;
            }
            if (!ProgramFunction(step->mOpcode, *a, b, places, stack[top - 1])) return false;
            opcodes[top - 1] = step->mOpcode == 30 ? DBDataArg::kBooleanOp : DBDataArg::kNumberOp;
            break;
        }
        case NumberProgram::kCompareTexts: {
            // Two text constants, as RunNumberProgram compares them.
            const DBDataArg& x = TextValue(*program, step->mFirstIndex);
            const DBDataArg& y = TextValue(*program, step->mSecondIndex);
            DBConstantArg* fresh = GetConstantArg();
            const bool same = SameDescription(x.Value(), fresh->Value());
            FreeArg(fresh);
            if (!same) return false;
            stack[top] = x.ComparisonTruth(step->mOpcode, y) ? FixPt::kOne : FixPt::kZero;
            opcodes[top++] = DBDataArg::kBooleanOp;
            break;
        }
        case NumberProgram::kBind: values[step->mFirstIndex] = stack[--top]; break;
        case NumberProgram::kJumpUnless:
            if (stack[--top].IsZero()) step = steps + step->mTarget - 1;
            break;
        case NumberProgram::kJump: step = steps + step->mTarget - 1; break;
        case NumberProgram::kCall:
        case NumberProgram::kTailCall: {
            // The function as the loop finds it, with the entry a call site kept while the
            // table's turn stands.
            NumberProgram::Call& call = program->mCalls[step->mFirstIndex];
            uint32_t index = call.mIndex;
            if (call.mTurn != mFunctionsTurn || !mFunctionsChecked) {
                index = FunctionBodyIndex(call.mKey);
                if (index == kNoFunction) return false;
                call.mIndex = index;
                call.mTurn = mFunctionsTurn;
            }
            const DBCalcFunctionBody* callee = index < mFunctionBodies.size() ? mFunctionBodies[index].get() : nullptr;
            const uint16_t arguments = step->mSecondIndex;
            NumberProgram* next = callee && callee->mFound ? BodyProgram(*callee, arguments) : nullptr;
            if (!next) return false;
            // A tail call leaves the frame count as it was.
            const bool tail = step->mCode == NumberProgram::kTailCall;
            ++entered;
            ++mBodyProgramFrames;
            if (mEnv.mFramesEntered + entered > kMaxFramesEntered ||
                (!tail && framesBelow + mProgramFrames.size() + 2 > kMaxFramesOpen))
                return false;
            if (tail) {
                // The arguments are the whole stack: set aside while the frame is laid out
                // for the callee.
                if (mTailArguments.size() < arguments) mTailArguments.resize(arguments);
                for (uint16_t i = 0; i < arguments; ++i) std::swap(mTailArguments[i], stack[top - 1 - i]);
                program = next;
                room(size_t(base) + program->mDepth + program->mVariables);
                place();
                for (uint16_t i = 0; i < arguments; ++i) std::swap(values[i], mTailArguments[i]);
            } else {
                const uint32_t calleeBase = base + program->mDepth + program->mVariables;
                mProgramFrames.push_back(ProgramFrame{program, static_cast<uint32_t>(step - steps), base,
                                                      static_cast<uint32_t>(top - arguments)});
                const size_t from = base + top;
                room(size_t(calleeBase) + next->mDepth + next->mVariables);
                FixPt* callerStack = mFrameNumbers.data();
                FixPt* calleeValues = callerStack + calleeBase + next->mDepth;
                // Copied: a number's copy is of its words in use, a swap of all its parts.
                for (uint16_t i = 0; i < arguments; ++i) calleeValues[i] = callerStack[from - 1 - i];
                program = next;
                base = calleeBase;
                place();
            }
            top = 0;
            step = steps;
            goto run;
        }
        case NumberProgram::kNoMatch: return false;
        case NumberProgram::kEnd: {
            if (!mProgramFrames.empty()) {
                // The answer goes where the call's arguments stood in its caller's stack.
                FixPt& answer = stack[0];
                const uint8_t opcode = opcodes[0];
                const ProgramFrame frame = mProgramFrames.back();
                mProgramFrames.pop_back();
                program = frame.mProgram;
                base = frame.mBase;
                place();
                top = frame.mTop;
                stack[top] = answer;
                opcodes[top++] = opcode;
                step = steps + frame.mStep;
                break;
            }
            // The call's answer, handed over as the loop leaves a body's last value: in a
            // pooled node, given the value; the arguments go back as the frame's would.
            DBConstantArg* node = GetConstantArg();
            node->Value().SetAsNumber(stack[0], kDBNumber);
            node->SetOpcode(opcodes[0]);
            node->FieldSpec().SetTableKey(KUnknown);
            for (uint16_t i = 0; i < count; ++i) FreeArg(mEnv.PopOperand());
            mEnv.PushOperand(node);
            mEnv.mFramesEntered += static_cast<uint32_t>(entered);
            ++mNumberProgramAnswers;
            return true;
        }
        case NumberProgram::kReadField:  // a body's program reads no field
        default: return false;
        }
    }
}

void DBCalcSolver::ReadClearedResult(DBDataArg& result) {
    if (mClearedResultUnread) {
        mClearedResultUnread = false;
        result.Value().GetAsNumber();
    }
}

DBError DBCalcSolver::SolvePolish(DBDataArg& result, uint16_t access) {
    if (!mStream) return -1;

    // The cursor reads through the context occurrence for the time of the evaluation.
    mSavedFileUser = nullptr;
    if (mFileUser && mCursor) {
        if (!mHasContextTable) {
            mTable = mCursor->GetTableAliasKey();
        } else if (mCursor->GetTableAliasKey() != mTable || mCursor->GetTableAliasFile() != mFileUser) {
            mSavedFileUser = mCursor->GetTableAliasFile();
            mSavedTable = mCursor->GetTableAliasKey();
            mCursor->SetTableAlias(*mFileUser, mTable);
        }
    }
    int32_t precision = 0;
    int answered = -1;
    try {
        ClearEnv();
        // The result's precision as its number reads: a number current in its own type is
        // read in place, and so is the number behind a text of its own type with no digit,
        // whose reading would leave that precision as it was (the result of a formula of
        // texts, mostly). The text stays current then; the loop reads it where it leaves the
        // result as it was, as reading it here would have.
        const DBData& held = result.Value();
        mResultNumberUnread = false;
        mClearedResultUnread = false;
        if (held.mCurrentType == kDBNumber && held.mNativeValid) {
            precision = held.mNumber.GetPrecision();
        } else if (held.mCurrentType == kDBNone && !held.mNativeValid &&
                   (held.mDataType == kDBNumber || held.mDataType == kDBNumber7)) {
            // A cleared number (the usual result of a calculation read): its reading makes
            // the empty zero, whose precision this is. The read is left to the loop, before
            // it starts; the number program's answer writes the number over it.
            mClearedResultUnread = true;
            precision = FixPt::kZero.GetPrecision();
        } else if (held.mCurrentType == kDBText && held.mDataType == kDBText && held.mText &&
                   TextReadsNoDigit(held.mText->GetTextBuffer())) {
            mResultNumberUnread = true;
            precision = held.mNumber.GetPrecision();
        } else {
            precision = held.GetAsNumber().GetPrecision();
        }
        // A formula of numbers alone on the own stream, run at the least precision with no
        // variable bound before it, is its number program's, unless a step leaves it to the
        // loop.
        if (mNumberPrograms && mOwnDecoded && precision <= FixPt::kMinPrecision &&
            (!mBindings || mBindings->Count() == 0) && mStream == static_cast<SwapIStream*>(mOwnStream.get()) &&
            mOwnStream->good() && mOwnStream->Offset() == 0 && RunNumberProgram(result, access)) {
            answered = 0;
            mClearedResultUnread = false;  // the answer's number was written over it
        }
    } catch (const std::bad_alloc&) {
        // As the loop's end after running out of memory; no variable was bound here, so the
        // bindings have no scope to leave.
        mEnv.Clear(true, this);
        mEnvDirty = false;
        mLiveBound = 0;
        EndFunctions(false);
        mFrameValues = 0;
        ReadClearedResult(result);
        result.SetToQuestion();
        answered = 2;
    }
    const DBError error = answered >= 0 ? DBError(answered) : SolveByLoop(result, access, precision);
    if (mSavedFileUser && mCursor) mCursor->SetTableAlias(*mSavedFileUser, mSavedTable);
    return error;
}

DBError DBCalcSolver::SolveByLoop(DBDataArg& result, uint16_t access, int32_t precision) {
    bool referenced = false, nonEmpty = false;
    DBBindingEnv own;
    DBBindingEnv* bindings = mBindings ? mBindings : &own;
    const size_t bound = bindings->Count();
    DBError running = 0;
    bool abort = false, damaged = false;
    // The cleared result's number as reading its precision would have left it.
    ReadClearedResult(result);
    try {
        mEnvDirty = true;
        mLiveBound = 0;  // bound reads left on the stack went with it
        mFunctionsChecked = false;  // the functions kept are checked at the first call
        mBodyProgramsOffAbove = SIZE_MAX;
        mFrameValues = 0;
        if (precision > mEnv.CurrentPrecision()) mEnv.mPrecisions.push_back(precision);
        mEnv.EnterFunction(mStream, bindings, nullptr);
        if (IsOneFieldRead()) {
            // The loop's two steps for a formula that is one field read, without asking what
            // each needs: the read of the first expression gives the field opcode, which
            // then reads the field. The stack of opcodes is empty after, as in the loop.
            mEnv.mOpcodes.pop_back();
            if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
            uint16_t opcode = 0;
            Merge(running, DoGetNext(opcode));
            mEnv.mOpcodes.pop_back();
            if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
            Merge(running, SolveField(opcode, nonEmpty, referenced, access));
        }
        while (!mEnv.mOpcodes.empty()) {
            uint16_t top = mEnv.mOpcodes.back();
            const uint32_t mark = mEnv.mMarks.back();
            const auto available = static_cast<uint16_t>(mEnv.Depth() - mark);
            DBError error = 0;
            const bool read = top == kReadNext;
            if (read || Needed(top, mEnv) > available) {
                // The opcode to read: for an operator still short of operands, or for a read
                // pushed by a form (taken off first, as acting on it would).
                if (read) {
                    mEnv.mOpcodes.pop_back();
                    if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
                }
                const size_t before = mEnv.mOpcodes.size();
                if (mEnv.mPendingReads) --mEnv.mPendingReads;
                // An operand kept in the instruction array (a constant, a field, a variable) is
                // acted on at once, as pushing it and taking it off again would have it.
                bool unpushed = false;
                error = NextOpcodeForLoop(top, kNeededTable.data(), kNeededTable.size(), unpushed);
                if (unpushed) goto act;
                if (error != 0) {
                    if (!read && mEnv.mOpcodes.size() == before) {
                        // Nothing more can be read: the stream is damaged past every bound.
                        Merge(running, error);
                        damaged = true;
                        break;
                    }
                    Merge(running, error);
                    if (Ends(running)) break;
                    continue;
                }
                // A read that needs no operands (a constant, a field, a variable) is acted on
                // at once, as the next turn of the loop would: the read merged no error.
                if (Ends(running)) break;
                top = mEnv.mOpcodes.back();
                if (Needed(top, mEnv) != 0) continue;
            }
            mEnv.mOpcodes.pop_back();
            if (mEnv.mMarks.size() > 1) mEnv.mMarks.pop_back();
        act:
            if (IsNumberOperator(top) && SolveNumbers(top)) continue;
            error = Act(top, running, nonEmpty, referenced, access, abort);
            if (abort) break;
            Merge(running, error);
            if (Ends(running)) break;
        }
        DBCalc* top = mEnv.mOperands.size() > 1 ? mEnv.mOperands.back() : nullptr;
        if (abort) {
            // A validity test without its operand leaves the result as it was, its number
            // read as at the start.
            if (mResultNumberUnread) result.Value().GetAsNumber();
        } else if (!top || damaged || Ends(running)) {
            result.SetToQuestion();
        } else if (!mEvaluateWhenEmpty && referenced && !nonEmpty) {
            result.Value().Clear(kDBText);
        } else if (DBDataArg* value = top->AsDataArg()) {
            // The node goes back to the pool below: its value is taken over, not copied.
            result.TakeValue(*value);
        } else {
            result.SetToQuestion();
        }
        mEnv.Clear(true, this);
        mEnvDirty = false;
        mLiveBound = 0;  // bound reads left on the stack went with it
        bindings->ExitScope(static_cast<uint16_t>(std::min<size_t>(bound, 0xFFFF)), this);
        // The functions read stay for the next evaluation while nothing they came from can
        // have changed; otherwise it reads them again.
        EndFunctions(true);
        mFrameValues = 0;
    } catch (const std::bad_alloc&) {
        mEnv.Clear(true, this);
        mEnvDirty = false;
        mLiveBound = 0;  // bound reads left on the stack went with it
        bindings->ExitScope(static_cast<uint16_t>(std::min<size_t>(bound, 0xFFFF)), this);
        EndFunctions(false);
        mFrameValues = 0;
        result.SetToQuestion();
        running = 2;
    }
    if (abort) return -1;
    if (running == 101) return 0;
    return running;
}

}  // namespace Quarn
