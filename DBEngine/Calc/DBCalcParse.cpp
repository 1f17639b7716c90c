/*
 * Turns the text of a formula into a tree of DBCalc nodes by recursive descent, with one token of
 * lookahead from mScanner. DoParse starts it; ParseExpr and the LeftRecur methods build the
 * operators by precedence, Parse_TrivialExpr reads the operands, and built-in functions go through
 * Parse_GetArgs to the method for their form of list. The methods share the held token and the
 * scanner's modes, and a mode must be switched before the token it affects is scanned. Errors
 * travel in one DBScanError: parsing stops once it holds a code, and a partial tree returned with
 * a code is deleted by the next operator level.
 */
#include "DBEngine/Calc/DBCalcParse.h"

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr uint16_t kEnd = DBCalcScan::kEndToken;
constexpr uint16_t kErr = DBCalcScan::kErrorToken;
constexpr unsigned short kDBSeparatorOp = DBCalcScan::kSeparatorToken;
constexpr uint16_t kLParen = DBCalcScan::kLeftParenToken;
constexpr unsigned short kDBRParenOp = DBCalcScan::kRightParenToken;
constexpr uint16_t kLBrace = DBCalcScan::kLeftBracketToken;
constexpr unsigned short kDBRBraceOp = DBCalcScan::kRightBracketToken;
// This code lies inside the comparison range 65 to 73, so ParseExpr would read "=" as a
// comparison. Parse_Let therefore takes the name as a bare token and expects this one itself
// before it parses the value; a second "=" inside the value is a comparison again.
constexpr uint16_t kEquals = 68;
constexpr uint16_t kSelf = 2900;

// What a stored stream can count: items of a list, pairs, results, operands and the
// positions of Let variables. A formula the solver would refuse is not parsed.
constexpr size_t kMaxItems = 1000;

// The codes of this parser.
enum : int {
    kOutOfStack = 7,
    kTooFewArgs = 1201,
    kTooManyArgs = 1202,
    // The text ended where an operand was due. Inside an argument list or after a binary operator
    // this becomes kSyntax, so "1+" gives 1204, while a lone "-" keeps 1203.
    kOperandMissing = 1203,
    kSyntax = 1204,
    kUnclosed = 1207,
    kNoPlugin = 1208,
    kUnresolved = 1209,
    kBadList = 1211,
    kLeftOver = 1212,
    kNotReference = 1214,
    kBadSelector = 1215,
    kNotSummary = 1216,
    kOtherSummary = 1217,
    // Raised by PeekToken, not by the scanner, when kSelf turns up and the options lack
    // kAllowSelf. Parse_Get turns it into kBadSelector.
    kSelfNotAllowed = 1225,
};

// These opcodes have their list read by Parse_Aggregate. The test is reached only for opcodes that
// GetNumberOfArgs classes as kDBCountedArgs, so an opcode added here needs that class as well.
bool IsAggregate(uint16_t opcode) {
    return (opcode >= 127 && opcode <= 133) || opcode == 135 || opcode == 160 || opcode == 161;
}

// Names that are complete without a list. kSelf can stand here because Parse_UnaryExpr has peeked
// before Parse_TrivialExpr takes the token, and a forbidden kSelf has become kErr by then.
bool IsZeroArgOpcode(uint16_t token) {
    return token == 34 || token == 35 || token == 36 || token == 49 || token == 151 ||
           (token >= 170 && token <= 185) || (token >= 188 && token <= 200) || token == kSelf;
}

// The argument's range in the text, for the errors that concern the argument as a whole.
struct Span {
    long start = 0;
    long end = 0;
};

// Changes the code and keeps the range, which is normally that of the token last looked at or
// taken. The second form is for errors that belong to a whole argument or name.
void SetCode(DBScanError& error, int code) { error.SetScanError(code, error.mStart, error.mEnd); }
void SetCode(DBScanError& error, int code, const Span& span) { error.SetScanError(code, span.start, span.end); }

// Only a node that passes this test may be cast to DBFieldRefArg, as Parse_BinaryField does. A
// subscripted field is a DBOperation with opcode 137 and does not pass.
bool IsPlainField(const DBCalc* node) { return node && node->GetOpcode() == DBFieldRefArg::kDBFieldOp; }

// Gives an empty string for null, for a node that is no DBDataArg and for one without data, so the
// caller needs no checks of its own.
unistring NodeText(const DBCalc* node) {
    unistring out;
    const DBDataArg* value = node ? node->AsDataArg() : nullptr;
    if (value && value->GetData()) {
        const Text& text = value->GetData()->GetAsText();
        text.GetTextBuffer().Get(out, 0, text.GetLength());
    }
    return out;
}

}  // namespace

DBCalcParse::DBCalcParse(const Locale& locale, const DBTableAliasCatalog* catalog)
    : mScanner(locale, catalog, nullptr), mTokenError(0) {}

// A token that was looked at but not taken still has its node here, and the parser owns it until
// TakeToken hands it out.
DBCalcParse::~DBCalcParse() { delete mTokenNode; }

// Besides plain references this admits whole forms: If, Case and Choose (75 to 77), subscripts
// (137 and 228), the two DBEval forms (220 and 221), Let (223) and its assignments (227). Callers
// test only the outermost opcode, so an If passes whatever its branches are.
bool DBCalcParse::IsReferenceOpcode(uint16_t opcode) {
    switch (opcode) {
        case 22: case 24: case 26: case 27: case 28: case 75: case 76: case 77: case 136: case 137: case 138:
        case 139: case 220: case 221: case 223: case 227: case 228:
            return true;
        default:
            return false;
    }
}

// Relies on mThread, which DoParse sets before anything is parsed. The recursive methods ask here
// before they go deeper, so that heavy nesting ends in kOutOfStack.
bool DBCalcParse::StackShort() const { return mThread->OutOfStack(); }

// ---- tokens ----

void DBCalcParse::PeekToken(DBScanError& error, DBBindingEnv& env) {
    // Scans only when nothing is held (mToken is 0), so looking twice gives the same token. The
    // caller's error is then overwritten with the token's own code and range, even if it held
    // another code. A peek after a failure thus clears the failure when the token itself is fine;
    // Parse_Aggregate and Parse_Choose rely on that.
    if (mToken == 0) mToken = mScanner.GetToken(mTokenNode, mTokenError, mTableKey, &env, nullptr);
    if (mToken == kSelf && (mScanner.mOptions & kAllowSelf) == 0) {
        // The token stays held as a rejected one, so that a later look sees the same.
        mTokenError.SetScanError(kSelfNotAllowed, mTokenError.mStart, mTokenError.mEnd);
        mToken = kErr;
    }
    error.SetScanError(mTokenError.GetCode(), mTokenError.mStart, mTokenError.mEnd);
    error.mAuxiliary = mTokenError.mAuxiliary;
}

uint16_t DBCalcParse::TakeToken(DBCalc*& node, DBScanError& error, DBBindingEnv& env) {
    // The node passes to the caller, who must store or delete it, and the empty slot makes the
    // next look scan on. mTokenError is left as it is, because PutBack depends on it. Unlike
    // PeekToken, this makes no check for a forbidden kSelf.
    if (mToken == 0) mToken = mScanner.GetToken(mTokenNode, mTokenError, mTableKey, &env, nullptr);
    const uint16_t token = mToken;
    node = mTokenNode;
    mToken = 0;
    mTokenNode = nullptr;
    error.SetScanError(mTokenError.GetCode(), mTokenError.mStart, mTokenError.mEnd);
    error.mAuxiliary = mTokenError.mAuxiliary;
    return token;
}

// Like TakeToken, this replaces the error with the token's own state, so a code set before the
// call is gone after it.
void DBCalcParse::SkipToken(DBScanError& error, DBBindingEnv& env) {
    DBCalc* node = nullptr;
    TakeToken(node, error, env);
    delete node;
}

// Meant for the token taken last and no other: its code and range are not passed in but are still
// in mTokenError, and a token scanned in between would have replaced them.
void DBCalcParse::PutBack(uint16_t token, DBCalc* node) {
    delete mTokenNode;
    mToken = token;
    mTokenNode = node;
}

// On a match the token is consumed. On a mismatch it is held again, so that SetArgsError can look
// at what was found and choose a closer code; a code from the scanner is kept in preference to
// kSyntax.
void DBCalcParse::ExpectToken(DBScanError& error, uint16_t expected, DBBindingEnv& env) {
    DBCalc* node = nullptr;
    const uint16_t token = TakeToken(node, error, env);
    if (token == expected) {
        delete node;
        return;
    }
    if (error.GetCode() == 0) SetCode(error, kSyntax);
    PutBack(token, node);
}

// ---- the whole text ----

Error DBCalcParse::DoParse(DBCalc*& result, const Text& text, const HBSerialKey<5>& table, DBBindingEnv& env) {
    // One instance can parse text after text, so whatever the previous parse left behind is reset
    // first: the held token with its node and error, and the scanner's modes.
    DBScanError error(0);
    delete mTokenNode;
    mTokenNode = nullptr;
    mToken = 0;
    mTokenError = error;
    mTableKey = table;
    mThread = Thread::CurrentThread();
    mScanner.InitializeScanner(&text);
    mScanner.mKeyReferenceSeen = false;  // a flag of this text's references only
    mScanner.mGetParameterNames = false;
    mScanner.SetCurrentFunction(0);
    result = nullptr;

    PeekToken(error, env);
    // Empty text is no error. It gives a constant with opcode 0 instead of a null tree; ParseExpr
    // would have reported kOperandMissing for it.
    if (mToken == kEnd) {
        DBConstantArg* empty = new DBConstantArg(nullptr, uint16_t(DBDataArg::kEmptyOp));
        empty->SetOpcode(0);
        result = empty;
        return Error(0);
    }
    result = ParseExpr(error, env);
    if (error.GetCode() == 0) {
        PeekToken(error, env);
        // A whole expression was read but the text goes on, as in "1 2" or "1)". The error reaches
        // from the first unused token to the end of the text, and the finished tree is dropped, so
        // that an error comes with a null result.
        if (mToken != kEnd) {
            error.SetScanError(kLeftOver, error.mStart, long(mScanner.mLength));
            delete result;
            result = nullptr;
        }
    }
    // The scanner's work stays with this text: its held token and the text itself.
    delete mTokenNode;
    mTokenNode = nullptr;
    mToken = 0;
    mScanner.InitializeScanner(nullptr);
    Error returned(0);
    if (error.GetCode() != 0) returned.Set(error);
    return returned;
}

// ---- the operator grammar ----

DBCalc* DBCalcParse::ParseExpr(DBScanError& error, DBBindingEnv& env) {
    // The leftmost operand is parsed once and handed up through the levels, each taking the
    // operators of its own precedence. In 1+2*3 the power and product levels get 1, see "+" and
    // return it; the sum level takes "+" and parses its right side down from the product level,
    // which gives 1+(2*3). When an error is left the result is null, since a level that starts
    // with a code set deletes its left operand.
    if (error.GetCode() != 0) return nullptr;
    if (StackShort()) {
        SetCode(error, kOutOfStack);
        return nullptr;
    }
    DBCalc* node = Parse_ConcatExpr(error, env);
    node = Parse_RelLeftRecur(error, node, env);
    node = Parse_AndLeftRecur(error, node, env);
    return Parse_OrLeftRecur(error, node, env);
}

DBCalc* DBCalcParse::Parse_RelExpr(DBScanError& error, DBBindingEnv& env) {
    // Serves as the operand of 31, 32 and 33: it stops at those operators and leaves them to the
    // level that called it.
    if (error.GetCode() != 0) return nullptr;
    return Parse_RelLeftRecur(error, Parse_ConcatExpr(error, env), env);
}

DBCalc* DBCalcParse::Parse_ConcatExpr(DBScanError& error, DBBindingEnv& env) {
    // Covers everything that binds tighter than a comparison. Both sides of a comparison are made
    // this way, so 1+2=3 compares the sum with 3.
    if (error.GetCode() != 0) return nullptr;
    DBCalc* node = Parse_UnaryExpr(error, env);
    node = Parse_PowLeftRecur(error, node, env);
    node = Parse_MultLeftRecur(error, node, env);
    node = Parse_AddLeftRecur(error, node, env);
    return Parse_ConcatLeftRecur(error, node, env);
}

// Every binary level: operators of the level are taken one after the other, each making
// the expression so far its left operand (all of them left-associative). The loop is the
// level calling itself again with the new node; the stack it does not use is the stack
// the right operands may use.
template <class IsOperator, class ParseRight>
DBCalc* DBCalcParse::BinaryLevel(DBScanError& error, DBCalc* left, DBBindingEnv& env, bool checksStack,
                                 IsOperator isOperator, ParseRight parseRight) {
    for (;;) {
        // The code may come from the operand handed in, from the right side just parsed, or from
        // the lookahead of the level before. The left tree belongs to this method from the call
        // on, so it has to be deleted here.
        if (error.GetCode() != 0) {
            delete left;
            return nullptr;
        }
        if (checksStack && StackShort()) {
            SetCode(error, kOutOfStack);
            delete left;
            return nullptr;
        }
        PeekToken(error, env);
        if (error.GetCode() == kSelfNotAllowed) return left;
        const uint16_t op = mToken;
        if (!isOperator(op)) return left;
        SkipToken(error, env);
        DBCalc* right = error.GetCode() == 0 ? parseRight() : nullptr;
        // Text that ends after an operator is reported as bad syntax, not as a missing operand.
        if (error.GetCode() == kOperandMissing) SetCode(error, kSyntax);
        // The node is built even when the right side is null after a failure. The next pass then
        // finds the code and has a single tree to delete.
        left = new DBOperation(op, left, right);
    }
}

DBCalc* DBCalcParse::Parse_OrLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    // 32 and 33 share one level and group in the order written. The right side runs through the
    // level of 31, which therefore binds tighter: a 32 b 31 c is a 32 (b 31 c).
    return BinaryLevel(
        error, left, env, true, [](uint16_t op) { return op == 32 || op == 33; },
        [&] { return Parse_AndLeftRecur(error, Parse_RelExpr(error, env), env); });
}

DBCalc* DBCalcParse::Parse_AndLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    return BinaryLevel(
        error, left, env, true, [](uint16_t op) { return op == 31; }, [&] { return Parse_RelExpr(error, env); });
}

DBCalc* DBCalcParse::Parse_RelLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    // All comparisons share one level, so a=b=c is read as (a=b)=c.
    return BinaryLevel(
        error, left, env, false, [](uint16_t op) { return op >= 65 && op <= 73; },
        [&] { return Parse_ConcatExpr(error, env); });
}

DBCalc* DBCalcParse::Parse_ConcatLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    return BinaryLevel(
        error, left, env, false, [](uint16_t op) { return op == 80; },
        [&] {
            // The same steps as Parse_ConcatExpr without its last one. With the concatenation
            // level included, the right side would swallow the later operators 80, and a chain
            // would group from the right.
            DBCalc* power = Parse_PowLeftRecur(error, Parse_UnaryExpr(error, env), env);
            return Parse_AddLeftRecur(error, Parse_MultLeftRecur(error, power, env), env);
        });
}

DBCalc* DBCalcParse::Parse_AddLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    // 37 and 38 come here only after a complete operand; before an operand Parse_UnaryExpr takes
    // the same tokens. So 5--2 is 5-(-2).
    return BinaryLevel(
        error, left, env, true, [](uint16_t op) { return op == 37 || op == 38; },
        [&] { return Parse_MultLeftRecur(error, Parse_PowLeftRecur(error, Parse_UnaryExpr(error, env), env), env); });
}

DBCalc* DBCalcParse::Parse_MultLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    return BinaryLevel(
        error, left, env, true, [](uint16_t op) { return op == 39 || op == 40; },
        [&] { return Parse_PowLeftRecur(error, Parse_UnaryExpr(error, env), env); });
}

DBCalc* DBCalcParse::Parse_PowLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env) {
    // Groups from the left like the other levels: 2^3^2 is (2^3)^2, which is 64 and not 512. The
    // right side is a unary expression, so 2^-1 needs no parentheses.
    return BinaryLevel(
        error, left, env, true, [](uint16_t op) { return op == 41; }, [&] { return Parse_UnaryExpr(error, env); });
}

DBCalc* DBCalcParse::Parse_UnaryExpr(DBScanError& error, DBBindingEnv& env) {
    if (error.GetCode() != 0) return nullptr;
    if (StackShort()) {
        SetCode(error, kOutOfStack);
        return nullptr;
    }
    PeekToken(error, env);
    if (error.GetCode() == kSelfNotAllowed) return nullptr;
    uint16_t opcode = 0;
    // The scanner gives the same token for a sign before an operand and for one between operands.
    // Here it stands before one, so 37 becomes 104 and 38 becomes 44, while 30 keeps its number.
    // All three bind tighter than the binary operators.
    switch (mToken) {
        case kEnd:
            SetCode(error, kOperandMissing);
            return nullptr;
        case kErr:
            return nullptr;  // the scanner's code is in the error already
        case 30: opcode = 30; break;
        case 37: opcode = 104; break;
        case 38: opcode = 44; break;
        default:
            return Parse_TrivialExpr(error, env);
    }
    SkipToken(error, env);
    // The operand is itself a unary expression, never a power: -2^2 is (-2)^2.
    DBCalc* operand = Parse_UnaryExpr(error, env);
    return new DBOperation(opcode, operand);
}

DBCalc* DBCalcParse::Parse_TrivialExpr(DBScanError& error, DBBindingEnv& env) {
    if (error.GetCode() != 0) return nullptr;
    DBCalc* node = nullptr;
    // The token is taken before its kind is known, so each branch below has to store, return or
    // delete its node. A node returned together with an error is deleted by the power level, which
    // receives it first.
    const uint16_t token = TakeToken(node, error, env);
    switch (token) {
        case DBCalcScan::kNumberToken:
        case 17:
        case DBCalcScan::kLiteralToken:
        case DBCalcScan::kLetVarToken:
        case kErr:
            return node;
        case DBCalcScan::kFieldToken:
        case DBFieldRefArg::kDBFieldRefOp:
        case DBCalcScan::kScopedVarToken:
            PeekToken(error, env);
            if (mToken != kLBrace || error.GetCode() != 0) {
                // What follows is the caller's (a Self error included).
                if (error.GetCode() == kSelfNotAllowed) {
                    delete node;
                    return nullptr;
                }
                return node;
            }
            return Parse_Subscript(error, node, token == DBCalcScan::kScopedVarToken, env);
        case DBCalcScan::kCustomFunctionToken:
            return Parse_FunctionCall(error, node, env);
        case DBCalcScan::kPluginFunctionToken:
            return Parse_Plugin(error, node, env);
        case kLParen: {
            delete node;
            DBCalc* inner = ParseExpr(error, env);
            if (error.GetCode() != 0) return inner;
            ExpectToken(error, kDBRParenOp, env);
            // Only the plain mismatch is renamed. If the scanner itself refused the token in place
            // of ")", its own code stays.
            if (error.GetCode() == kSyntax) SetCode(error, kUnclosed);
            return inner;
        }
        case DBCalcScan::kSymbolToken:
            SetCode(error, kUnresolved);
            return node;
        default:
            break;
    }
    if (IsZeroArgOpcode(token)) {
        delete node;
        // Nothing after the name is read: "()" after it is the caller's.
        return new DBOperation(token);
    }
    // A function of that opcode, when "(" follows.
    const Span name{error.mStart, error.mEnd};
    // Looking ahead overwrites the range in the error, so the range of the name was saved first. A
    // function without its "(" is then reported at the name and not at the token after it.
    PeekToken(error, env);
    if (mToken == kLParen && error.GetCode() == 0) {
        delete node;
        SkipToken(error, env);
        return Parse_GetArgs(error, token, env);
    }
    SetCode(error, kSyntax, name);
    return node;
}

DBCalc* DBCalcParse::Parse_Subscript(DBScanError& error, DBCalc* variable, bool scriptVariable, DBBindingEnv& env) {
    SkipToken(error, env);  // "["
    DBCalc* index = ParseExpr(error, env);
    if (error.GetCode() != 0) {
        delete index;
        delete variable;
        return nullptr;
    }
    PeekToken(error, env);
    if (mToken == kDBRBraceOp && error.GetCode() == 0)
        SkipToken(error, env);
    else
        SetArgsError(error, kDBRBraceOp, env);
    // The operand order differs: 228 takes the index first, 137 the variable first. Both opcodes
    // pass IsReferenceOpcode, so a subscripted value can stand where a reference is required.
    return scriptVariable ? new DBOperation(228, index, variable) : new DBOperation(137, variable, index);
}

// ---- argument errors ----

void DBCalcParse::SetArgsError(DBScanError& error, const unsigned short& expected, DBBindingEnv& env) {
    // This both checks and consumes: without an earlier error it takes the expected token, and a
    // caller must not skip it again. With an earlier code it reads nothing and leaves the code
    // alone, except that a missing operand becomes bad syntax. Callers can therefore run on after
    // a failure without losing the first error.
    if (error.GetCode() == kOperandMissing) {
        SetCode(error, kSyntax);
        return;
    }
    if (error.GetCode() != 0) return;
    ExpectToken(error, expected, env);
    if (error.GetCode() == 0) return;
    // The next look writes the found token's own state into the error, so the code from
    // ExpectToken is noted first.
    const int noted = error.GetCode();
    PeekToken(error, env);  // the same token: its range
    const uint16_t found = mToken;
    const bool separator = expected == kDBSeparatorOp;
    // The same token means different things depending on what was due. With two arguments
    // required, ")" after the first was found in place of a separator and gives kTooFewArgs
    // (1201); a separator after the second was found in place of ")" and gives kTooManyArgs
    // (1202). The end of the text in place of ")" gives kUnclosed (1207).
    if (found == kEnd)
        SetCode(error, separator ? kTooFewArgs : kUnclosed);
    else if (found == kDBRParenOp || found == kDBRBraceOp)
        SetCode(error, separator ? kTooFewArgs : kLeftOver);
    else if (found == kDBSeparatorOp)
        SetCode(error, separator ? kLeftOver : kTooManyArgs);
    else if (noted == kSyntax)
        SetCode(error, kLeftOver);
    else
        SetCode(error, noted);
}

long DBCalcParse::ArgumentEnd(const DBScanError& error) const {
    // Must be called right after a ParseExpr that succeeded, while the error still holds the range
    // of the token following the argument. The end is that token's start less the amount
    // GetSkipBackAmount reports for the position before it; a start of 0 or below gives 0.
    const long next = error.mStart;
    if (next <= 0) return 0;
    return next - long(mScanner.GetSkipBackAmount(static_cast<unsigned long>(next - 1)));
}

// ---- function calls ----

DBCalc* DBCalcParse::Parse_GetArgs(DBScanError& error, uint16_t opcode, DBBindingEnv& env) {
    if (error.GetCode() != 0) return nullptr;
    // The scanner knows whose arguments it reads (GetFieldName's may name fields of any
    // table) for this list only: the text after it is read as the enclosing call's.
    const uint16_t enclosing = mScanner.GetCurrentFunction();
    mScanner.SetCurrentFunction(opcode);
    DBCalc* node = Parse_Arguments(error, opcode, env);
    // Where the list was read to its ")", nothing beyond it has been scanned yet, so the next
    // token is already read under the enclosing function.
    mScanner.SetCurrentFunction(enclosing);
    return node;
}

DBCalc* DBCalcParse::Parse_Arguments(DBScanError& error, uint16_t opcode, DBBindingEnv& env) {
    // The class given by GetNumberOfArgs decides how the list is read, and the special forms are
    // told apart by opcode. An opcode that fits no case ends in kSyntax, so a new function must be
    // classed there, and a new special form also needs a case here.
    switch (DBCalcSolver::GetNumberOfArgs(opcode)) {
        case kDBNoArgs:
            return new DBOperation(opcode);
        case kDBOneArg:
            return Parse_FixedArgs(error, opcode, 1, env);
        case kDBOneFieldArg:
            return Parse_ReferenceArg(error, opcode, env);
        case kDBTwoArgs:
            return Parse_FixedArgs(error, opcode, 2, env);
        case kDBTwoArgsFieldFirst:
            return Parse_BinaryField(error, opcode, env);
        case kDBThreeArgs:
            return Parse_FixedArgs(error, opcode, 3, env);
        case kDBFourArgs:
            return Parse_FixedArgs(error, opcode, 4, env);
        case kDBCountedArgs:
            return Parse_VarArgsOper(error, opcode, env);
        case kDBSpecialArgs:
            switch (opcode) {
                case 61: return Parse_FixedArgs(error, opcode, 2, env);
                case 74:
                case 79:
                case 222: return Parse_FixedArgs(error, opcode, 1, env);
                case 75: return Parse_If(error, env);
                case 76: return Parse_Case(error, env);
                case 77: return Parse_Choose(error, env);
                case 155: return Parse_Get(error, env);
                case 220: return Parse_Evaluate(error, env);
                case 221: return Parse_GetField(error, env);
                case 223: return Parse_Let(error, env);
                default: break;
            }
            [[fallthrough]];
        default:
            SetCode(error, kSyntax);
            return nullptr;
    }
}

DBCalc* DBCalcParse::Parse_FixedArgs(DBScanError& error, uint16_t opcode, int count, DBBindingEnv& env) {
    DBOperation* node = new DBOperation(opcode);
    // Argument i must be followed by a separator, the last one by ")". After a failure the loop
    // runs on without reading, because ParseExpr returns null while a code is set; the remaining
    // operands are then null.
    for (int i = 0; i < count; ++i) {
        node->SetOperand(i, ParseExpr(error, env));
        SetArgsError(error, i + 1 < count ? kDBSeparatorOp : kDBRParenOp, env);
    }
    return node;
}

DBCalc* DBCalcParse::Parse_ReferenceArg(DBScanError& error, uint16_t opcode, DBBindingEnv& env) {
    PeekToken(error, env);
    Span span{error.mStart, error.mStart};
    DBCalc* argument = ParseExpr(error, env);
    if (error.GetCode() == 0) {
        span.end = ArgumentEnd(error);
        // Tested before ")" is expected, so an argument of the wrong kind is reported over its
        // whole range, and a missing ")" cannot replace that error.
        if (!argument || !IsReferenceOpcode(argument->GetOpcode())) SetCode(error, kNotReference, span);
    }
    SetArgsError(error, kDBRParenOp, env);
    return new DBOperation(opcode, argument);
}

DBCalc* DBCalcParse::Parse_VarArgsOper(DBScanError& error, uint16_t opcode, DBBindingEnv& env) {
    DBVarArgsOper* node = new DBVarArgsOper(opcode);
    // The four readers below signal failure through the error alone and leave the node in place,
    // so the one deletion after them serves all. What they must delete themselves is an argument
    // that the node did not take.
    if (IsAggregate(opcode))
        Parse_Aggregate(*node, error, env);
    else if (opcode == 99)
        Parse_Substitute(node, error, env);
    else if (opcode == 225)
        Parse_LookupNext(node, error, env);
    else
        Parse_VarArgsWithMaxLimit(node, error, env, opcode);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

void DBCalcParse::Parse_Aggregate(DBVarArgsOper& node, DBScanError& error, DBBindingEnv& env) {
    PeekToken(error, env);
    Span last;
    for (;;) {
        // The error holds the range of the token about to be read, either from the look before the
        // loop or from the one after a separator.
        last.start = error.mStart;
        DBCalc* argument = ParseExpr(error, env);
        last.end = error.GetCode() == 0 ? ArgumentEnd(error) : error.mEnd;
        const int argumentCode = error.GetCode();
        // When AddArg refuses, the argument still belongs to this method. The code is set only if
        // the argument itself parsed, so its own error is not covered up.
        if (!node.AddArg(argument)) {
            delete argument;
            if (argumentCode == 0) SetCode(error, kTooManyArgs);
            break;
        }
        // A separator is asked for even after the last argument. At ")" this yields kTooFewArgs,
        // but the look further down replaces that with the state of ")" itself, so the error is
        // clear again and the list can be closed after the loop.
        SetArgsError(error, kDBSeparatorOp, env);
        if (argumentCode != 0) break;
        if (error.GetCode() == 0) {
            PeekToken(error, env);
            if (mToken == kDBRParenOp) break;  // a separator just before ")" is taken
            continue;
        }
        PeekToken(error, env);
        if (mToken == kEnd)
            SetCode(error, kUnclosed, last);
        else if (mToken == kDBRParenOp)
            ;  // the list is complete: the error is the scanner's state for ")"
        else
            SetCode(error, kSyntax, last);
        break;
    }
    SetArgsError(error, kDBRParenOp, env);
    // A lone argument has to be a reference, while two or more may be any expressions: the list
    // (5) gives kNotReference and (5; 6) passes.
    if (error.GetCode() == 0 && node.CountArgs() == 1) {
        const DBCalc* only = node.GetArgs().front();
        if (!only || !IsReferenceOpcode(only->GetOpcode())) SetCode(error, kNotReference, last);
    }
}

void DBCalcParse::Parse_Substitute(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env) {
    if (!node) node = new DBVarArgsOper(99);
    PeekToken(error, env);
    if (mToken == kLBrace) {
        SetCode(error, kBadList);
        return;
    }
    DBCalc* text = ParseExpr(error, env);
    SetArgsError(error, kDBSeparatorOp, env);
    if (error.GetCode() != 0) {
        delete text;
        return;
    }
    if (!node->AddArg(text)) {
        delete text;
        SetCode(error, kTooManyArgs);
        return;
    }
    // After the text come either a search and a replacement as plain arguments, or one or more
    // pairs such as [a; b]; [c; d]. The two forms cannot be mixed: plain counts the arguments of
    // the first, pairs records that the second has begun, and meeting the other form gives
    // kBadList.
    int plain = 0;
    bool pairs = false;
    while (error.GetCode() == 0) {
        PeekToken(error, env);
        if (error.GetCode() != 0) return;
        // The loop gets here only after a separator, so something has to follow. A separator just
        // before ")" is refused here, unlike in Parse_Aggregate.
        if (mToken == kDBRParenOp) {
            SkipToken(error, env);
            SetCode(error, kSyntax);
            return;
        }
        if (mToken == kLBrace) {
            if (plain > 0) {
                SetCode(error, kBadList);
                return;
            }
            SkipToken(error, env);
            DBListArg* list = new DBListArg;
            DBCalc* search = ParseExpr(error, env);
            SetArgsError(error, kDBSeparatorOp, env);
            // The list takes each part as soon as it is parsed, so on a later failure deleting the
            // list is enough.
            if (search) list->AddArg(search);
            DBCalc* replace = ParseExpr(error, env);
            SetArgsError(error, kDBRBraceOp, env);
            if (replace) list->AddArg(replace);
            if (error.GetCode() != 0) {
                delete list;
                return;
            }
            if (!node->AddArg(list)) {
                delete list;
                SetCode(error, kTooManyArgs);
                return;
            }
            pairs = true;
            PeekToken(error, env);
            if (error.GetCode() != 0) return;
            if (mToken == kDBSeparatorOp) {
                SkipToken(error, env);
                continue;
            }
            if (mToken == kDBRParenOp) {
                SkipToken(error, env);
                return;
            }
            if (mToken == kEnd) {
                // The end of the text stands where ")" is expected, so this sets kUnclosed.
                SetArgsError(error, kDBRParenOp, env);
                return;
            }
            SkipToken(error, env);
            if (error.GetCode() == 0) SetCode(error, kUnclosed);
            return;
        }
        if (pairs) {
            SkipToken(error, env);
            if (error.GetCode() == 0) SetCode(error, kBadList);
            return;
        }
        DBCalc* argument = ParseExpr(error, env);
        // The search must be followed by a separator and the replacement by ")". A text with only
        // one plain argument after it therefore fails with kTooFewArgs.
        SetArgsError(error, plain == 0 ? kDBSeparatorOp : kDBRParenOp, env);
        if (error.GetCode() != 0) {
            delete argument;
            return;
        }
        if (!node->AddArg(argument)) {
            delete argument;
            SetCode(error, kTooManyArgs);
            return;
        }
        if (++plain == 2) return;  // text, search and replace: complete
    }
}

void DBCalcParse::Parse_LookupNext(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env) {
    if (!node) node = new DBVarArgsOper(225);
    // Takes exactly two arguments. The count after adding decides what must follow: a separator at
    // 1, ")" at 2, which also ends the loop.
    while (error.GetCode() == 0 && node->CountArgs() <= 1) {
        DBCalc* argument = ParseExpr(error, env);
        if (!node->AddArg(argument)) {
            delete argument;
            SetCode(error, kTooManyArgs);
            return;
        }
        SetArgsError(error, node->CountArgs() == 1 ? kDBSeparatorOp : kDBRParenOp, env);
    }
}

void DBCalcParse::Parse_VarArgsWithMaxLimit(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env,
                                            uint16_t opcode) {
    if (!node) node = new DBVarArgsOper(opcode);
    uint16_t minArgs = 0, maxArgs = 0;
    GetMinMaxArgs(opcode, minArgs, maxArgs);
    while (node->CountArgs() < maxArgs) {
        PeekToken(error, env);
        if (mToken == kLBrace) {
            SetCode(error, kSyntax);
            break;
        }
        DBCalc* argument = ParseExpr(error, env);
        bool ended = false;
        // The last argument allowed must be followed by ")". With a maximum of 3, a separator
        // after the third gives kTooManyArgs without a fourth being parsed. Before that, either a
        // separator or ")" may follow, and ended records that ")" has been asked for.
        if (node->CountArgs() + 1 == maxArgs || error.GetCode() != 0) {
            SetArgsError(error, kDBRParenOp, env);
            ended = true;
        } else {
            PeekToken(error, env);
            if (mToken == kDBSeparatorOp) {
                SetArgsError(error, kDBSeparatorOp, env);
            } else {
                SetArgsError(error, kDBRParenOp, env);
                ended = true;
            }
        }
        if (error.GetCode() != 0) {
            delete argument;
            break;
        }
        if (!node->AddArg(argument)) {
            delete argument;
            SetCode(error, kTooManyArgs);
            break;
        }
        if (ended) break;
    }
    // The maximum was enforced while reading, so only the minimum is left to check once the list
    // has closed.
    if (error.GetCode() == 0 && node->CountArgs() < minArgs) SetCode(error, kTooFewArgs);
}

DBCalc* DBCalcParse::Parse_BinaryField(DBScanError& error, uint16_t opcode, DBBindingEnv& env) {
    // Opcode 134 has further rules about summary fields. The other opcodes that come here need
    // only a reference as their first argument, and their second may be any expression.
    const bool summary = opcode == 134;
    PeekToken(error, env);
    Span firstSpan{error.mStart, error.mStart};
    DBCalc* first = ParseExpr(error, env);
    const bool firstParsed = error.GetCode() == 0;
    if (firstParsed) firstSpan.end = ArgumentEnd(error);
    SetArgsError(error, kDBSeparatorOp, env);
    // This follows the separator check and overrides its code: a first argument of the wrong kind
    // is reported even when the separator is missing too.
    if (firstParsed && (!first || !IsReferenceOpcode(first->GetOpcode()))) {
        SetCode(error, summary ? kNotSummary : kNotReference, firstSpan);
        return new DBOperation(opcode, first);
    }
    if (error.GetCode() != 0) return new DBOperation(opcode, first);

    // Either condition lifts the checks on field types, but not those on references. The flag is
    // read before the second argument is parsed, so only key references up to this point count.
    const bool exempt = mScanner.mKeyReferenceSeen || (mScanner.mOptions & kSkipSummaryChecks) != 0;
    const DBFileUser* fileUser = mScanner.GetFileUser();
    // The cast is unchecked, so IsPlainField has to be tested before each call. Without a file
    // user no field counts as a summary.
    const auto isSummaryField = [&](const DBCalc* node) {
        const DBFieldRefArg* field = static_cast<const DBFieldRefArg*>(node);
        return fileUser && DBField(*fileUser, field->mFieldSpec).GetFieldType() == DBField::kSummary;
    };
    if (summary && IsPlainField(first) && !exempt && !isSummaryField(first)) {
        SetCode(error, kNotSummary, firstSpan);
        delete first;
        return nullptr;
    }

    PeekToken(error, env);
    Span secondSpan{error.mStart, error.mStart};
    DBCalc* second = ParseExpr(error, env);
    if (error.GetCode() == 0) secondSpan.end = ArgumentEnd(error);
    SetArgsError(error, kDBRParenOp, env);
    // The second argument must be a reference as well. If it is a plain summary field, it has to
    // be the same field as the first; a different summary field gives kOtherSummary.
    if (summary && error.GetCode() == 0) {
        if (!second || !IsReferenceOpcode(second->GetOpcode())) {
            SetCode(error, kNotReference, secondSpan);
        } else if (IsPlainField(first) && IsPlainField(second) && !exempt && isSummaryField(second) &&
                   !(static_cast<const DBFieldRefArg*>(first)->mFieldSpec ==
                     static_cast<const DBFieldRefArg*>(second)->mFieldSpec)) {
            SetCode(error, kOtherSummary, secondSpan);
        }
    }
    return new DBOperation(opcode, first, second);
}

DBCalc* DBCalcParse::Parse_FunctionCall(DBScanError& error, DBCalc* function, DBBindingEnv& env) {
    DBFunctionCall* call = new DBFunctionCall(function, false);
    uint16_t arity = 0;
    // The number of arguments is looked up by the function's key. If the node carries no key, or
    // the scanner does not know it, the arity is 0 and the first argument is already one too many.
    if (const DBKeyArg* key = dynamic_cast<const DBKeyArg*>(function)) {
        if (!mScanner.GetCustomFunctionArity(key->mKey, arity)) arity = 0;
    }
    // The list is optional. A function of arity 0 may be written with or without "()", while one
    // of arity 2 without a list goes on to the final count and gets kTooFewArgs.
    PeekToken(error, env);
    if (mToken == kLParen && error.GetCode() == 0) {
        SkipToken(error, env);
        PeekToken(error, env);
        if (mToken != kDBRParenOp) {
            for (;;) {
                DBCalc* argument = ParseExpr(error, env);
                if (argument) call->AddArg(argument);
                if (error.GetCode() != 0) break;
                // Counted after each argument, so with an arity of 2 the third one stops the
                // parse. The comparison at the end can then find only too few.
                if (call->GetArgs().Count() > arity || call->GetArgs().Count() > kMaxItems) {
                    SetCode(error, kTooManyArgs);
                    break;
                }
                PeekToken(error, env);
                if (mToken == kDBRParenOp) break;
                DBCalc* node = nullptr;
                const uint16_t token = TakeToken(node, error, env);
                if (token == kDBSeparatorOp) {
                    delete node;
                    continue;
                }
                if (error.GetCode() == 0) SetCode(error, kSyntax);
                PutBack(token, node);
                break;
            }
        }
        if (error.GetCode() == 0) ExpectToken(error, kDBRParenOp, env);
    }
    if (error.GetCode() == 0 && call->GetArgs().Count() != arity) SetCode(error, kTooFewArgs);
    if (error.GetCode() != 0) {
        delete call;
        return nullptr;
    }
    return call;
}

DBCalc* DBCalcParse::Parse_Plugin(DBScanError& error, DBCalc* function, DBBindingEnv& env) {
    DBPluginFunction* node = dynamic_cast<DBPluginFunction*>(function);
    DBPluginArgumentSpec spec;
    if (!node || !node->GetArgumentSpec(spec)) {
        SetCode(error, kNoPlugin);
        // The node pointer is null when the cast failed, so the token's node is freed through the
        // pointer that was passed in.
        delete function;
        return nullptr;
    }
    const int minArgs = spec.mMinArgs, maxArgs = spec.mMaxArgs;
    // With a negative minimum or a maximum of 0 no list is read at all, and a "(" after the name
    // is left to the caller.
    if (minArgs < 0 || maxArgs == 0) return node;
    PeekToken(error, env);
    if (mToken != kLParen || error.GetCode() != 0) {
        // Without a list the solver checks the count when it runs.
        if (error.GetCode() == kSelfNotAllowed) {
            delete node;
            return nullptr;
        }
        return node;
    }
    SkipToken(error, env);
    int count = 0;
    bool complete = false;
    for (;;) {
        DBCalc* argument = ParseExpr(error, env);
        if (error.GetCode() != 0) {
            delete argument;
            break;
        }
        ++count;
        node->AddArg(argument);
        // A negative maximum never equals the count, so such a list is bounded only by ")", an
        // error or kMaxItems. At a positive maximum the loop stops and ")" is required below,
        // where a further separator gives kTooManyArgs.
        if (count == maxArgs) {
            complete = true;
            break;
        }
        PeekToken(error, env);
        if (mToken == kDBRParenOp) {
            complete = true;
            break;
        }
        if (size_t(count) == kMaxItems) {
            SetCode(error, kTooManyArgs);
            break;
        }
        SetArgsError(error, kDBSeparatorOp, env);
        if (error.GetCode() != 0) break;
        // A separator just before ")" is accepted and adds no argument.
        PeekToken(error, env);
        if (mToken == kDBRParenOp) {
            complete = true;
            break;
        }
    }
    if (complete && count < minArgs) SetCode(error, kTooFewArgs);
    if (!complete && error.GetCode() == kTooFewArgs && maxArgs < 0 && count > minArgs) SetCode(error, 0);
    SetArgsError(error, kDBRParenOp, env);
    return node;
}

// ---- special forms ----

DBCalc* DBCalcParse::Parse_Let(DBScanError& error, DBBindingEnv& env) {
    DBLet* let = new DBLet;
    // Each binding adds one entry to the environment, so the count at entry is the position of
    // this Let's first variable. ExitScope with this mark drops the Let's own entries and keeps
    // those of the enclosing ones.
    const size_t mark = env.Count();
    const DBFileUser* fileUser = mScanner.GetFileUser();
    // Bindings of a Let deeper than the stored positions reach could not be unbound.
    if (mark > kMaxItems) {
        SetCode(error, kTooManyArgs);
        return let;
    }
    // Every exit through here must have a code in the error. It turns name resolving back on and
    // removes the bindings made so far, which would otherwise stay visible to the rest of the
    // text; the token's node goes back to the caller to be deleted.
    const auto fail = [&](DBCalc* node) -> DBCalc* {
        mScanner.SetResolveNames(true);
        env.ExitScope(uint16_t(mark), nullptr);
        delete let;
        return node;
    };

    // The name is yet to be defined, so the scanner must deliver it as a bare symbol. This has to
    // precede the call that scans it; no token is held at this point, because "(" was skipped
    // without a look beyond it.
    mScanner.SetResolveNames(false);
    DBCalc* name = nullptr;
    uint16_t token = TakeToken(name, error, env);
    const bool bracketed = token == kLBrace;
    bool empty = false;
    if (bracketed) {
        delete name;
        name = nullptr;
        PeekToken(error, env);
        // An empty list "[]" is valid: no binding is made and the body follows.
        if (mToken == kDBRBraceOp && error.GetCode() == 0) {
            SkipToken(error, env);
            empty = true;
        } else {
            mScanner.SetResolveNames(false);
            token = TakeToken(name, error, env);
        }
    }
    while (!empty) {
        // One binding: a name, "=", the value.
        if (token != DBCalcScan::kSymbolToken) {
            if (token != kErr) SetCode(error, bracketed ? kBadList : kSyntax);
            return fail(name);
        }
        // From here on names are resolved again, since the value may use fields and variables. No
        // token after the name has been scanned yet.
        mScanner.SetResolveNames(true);
        const Span nameSpan{error.mStart, error.mEnd};
        unistring text = NodeText(name);
        DBCalc* scoped = nullptr;
        DBCalc* repetition = nullptr;
        // Only a scoped variable may carry a repetition in brackets before "=". For another name
        // the "[" fails the test for "=" below.
        if (mScanner.IsScopedVar(scoped, text)) {
            PeekToken(error, env);
            if (mToken == kLBrace && error.GetCode() == 0) {
                SkipToken(error, env);
                repetition = ParseExpr(error, env);
                if (error.GetCode() == 0) ExpectToken(error, kDBRBraceOp, env);
            }
        }
        if (error.GetCode() == 0) ExpectToken(error, kEquals, env);
        // The value is parsed before its name enters the environment, so it sees the earlier
        // bindings but not its own.
        DBCalc* value = ParseExpr(error, env);

        uint16_t earlier = 0;
        // Only a name bound in this same Let counts as bound again; one from an enclosing Let lies
        // below mark and is shadowed by a new variable. With mark 0, [a=1; a=2] binds a at
        // position 0, and the second binding becomes an assignment (227) to DBVar(0).
        const bool rebound = !scoped && env.LookupVarNo(text, earlier) && earlier >= mark;
        if (env.Count() > kMaxItems || let->GetDefinitions().Count() >= kMaxItems) {
            // A position or a count the stored stream cannot hold.
            delete scoped;
            delete repetition;
            delete value;
            if (error.GetCode() == 0) SetCode(error, kTooManyArgs, nameSpan);
            return fail(name);
        }
        DBCalc* binding = value;
        if (scoped) {
            // An assignment introduces no new name, but it still takes a position. The placeholder
            // keeps the environment in step with the definitions of the Let; without it the
            // variables after it would get positions that are too low.
            env.AddVar(new DBConstantArg(fileUser, unistring()));
            if (!repetition) repetition = new DBConstantArg(fileUser, 1L, 16);
            binding = new DBOperation(227, value, repetition, scoped);
            delete name;
        } else if (rebound) {
            env.AddVar(new DBConstantArg(fileUser, unistring()));
            binding = new DBOperation(227, value, new DBConstantArg(fileUser, 1L, 16), new DBVar(earlier));
            delete name;
        } else {
            env.AddVar(name);  // the name, for the scanner to find
        }
        name = nullptr;
        let->AddVar(binding);

        // Without brackets there is exactly one binding. On an error the Let is still finished
        // below, where the remaining steps read nothing.
        if (!bracketed || error.GetCode() != 0) break;
        token = TakeToken(name, error, env);
        if (token == kDBSeparatorOp) {
            delete name;
            name = nullptr;
            // Switched off again before the next name is scanned, which works because the
            // separator was taken without looking further.
            mScanner.SetResolveNames(false);
            token = TakeToken(name, error, env);
            continue;
        }
        if (token == kDBRBraceOp) {
            delete name;
            break;
        }
        if (error.GetCode() == 0) SetCode(error, kSyntax);
        return fail(name);
    }
    mScanner.SetResolveNames(true);
    SetArgsError(error, kDBSeparatorOp, env);
    // The body is parsed while the bindings are in the environment. They are dropped right after
    // ")" is taken and before the next token is scanned, so the text after the Let no longer sees
    // them.
    let->SetBody(ParseExpr(error, env));
    SetArgsError(error, kDBRParenOp, env);
    env.ExitScope(uint16_t(mark), nullptr);
    return let;
}

DBCalc* DBCalcParse::Parse_If(DBScanError& error, DBBindingEnv& env) {
    DBCalc* condition = ParseExpr(error, env);
    SetArgsError(error, kDBSeparatorOp, env);
    DBCalc* whenTrue = ParseExpr(error, env);
    DBCalc* whenFalse = nullptr;
    if (error.GetCode() == 0) {
        PeekToken(error, env);
        if (mToken == kDBSeparatorOp && error.GetCode() == 0) {
            SkipToken(error, env);
            whenFalse = ParseExpr(error, env);
        }
    }
    SetArgsError(error, kDBRParenOp, env);
    // The third part is optional and stays null when left out. The parts go into the node even
    // after a failure, so one deletion deals with whatever was parsed.
    DBIf* node = new DBIf(condition, whenTrue, whenFalse);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Case(DBScanError& error, DBBindingEnv& env) {
    DBCase* node = new DBCase(4);
    // Each pass reads a test and its result. In Case(a; 1; 2) the first pass stores a with 1; the
    // second finds 2 followed by ")" where a separator was due, and stores 2 under a constant true
    // test.
    for (bool first = true;; first = false) {
        PeekToken(error, env);
        Span span{error.mStart, error.mStart};
        DBCalc* expression = ParseExpr(error, env);
        if (error.GetCode() == 0) span.end = ArgumentEnd(error);
        SetArgsError(error, kDBSeparatorOp, env);
        DBCalc* test = expression;
        DBCalc* result = nullptr;
        bool pairDone = false;
        // The first expression cannot be a default, so a Case with a single argument keeps its
        // kTooFewArgs. Nothing has been added to the node yet, and the expression is deleted
        // separately.
        if (first && error.GetCode() != 0) {
            delete expression;
            break;
        }
        if (!first && error.GetCode() == kTooFewArgs) {
            // A lone expression at the end: the default result, under a test that holds.
            result = expression;
            test = new DBConstantArg(mScanner.GetFileUser(), true);
            SetCode(error, 0);
            pairDone = true;
        } else if (!first && error.GetCode() != 0) {
            pairDone = true;  // stored with no result, and the parse ends
        }
        if (!pairDone) {
            result = ParseExpr(error, env);
            if (error.GetCode() == 0) {
                PeekToken(error, env);
                if (mToken != kDBRParenOp) {
                    // Asking for ")" is how a separator is recognised: it comes back as
                    // kTooManyArgs, which is cleared before the separator is skipped. Other tokens
                    // leave an error that ends the loop.
                    SetArgsError(error, kDBRParenOp, env);
                    if (error.GetCode() == kTooManyArgs) {
                        SetCode(error, 0);
                        SkipToken(error, env);
                    }
                }
            }
        }
        if (node->GetTests().size() >= kMaxItems) {
            delete test;
            delete result;
            if (error.GetCode() == 0) SetCode(error, kTooManyArgs, span);
            break;
        }
        node->AddPair(test, result);
        if (error.GetCode() != 0) break;
        // Ends the list after the last pair, and also after a separator written just before ")".
        PeekToken(error, env);
        if (mToken == kDBRParenOp) break;
    }
    SetArgsError(error, kDBRParenOp, env);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Choose(DBScanError& error, DBBindingEnv& env) {
    DBCalc* selector = ParseExpr(error, env);
    SetArgsError(error, kDBSeparatorOp, env);
    DBChoose* node = new DBChoose(selector, 4);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    for (;;) {
        PeekToken(error, env);
        Span span{error.mStart, error.mStart};
        DBCalc* result = ParseExpr(error, env);
        const int resultCode = error.GetCode();
        if (resultCode == 0) span.end = ArgumentEnd(error);
        // The separator is taken if there is one. If not, the look that follows clears the
        // mismatch, so ")" ends the list below and another token starts the next result; only the
        // end of the text becomes an error.
        SetArgsError(error, kDBSeparatorOp, env);
        if (resultCode == 0 && error.GetCode() != 0) {
            // Results written without a separator between them are still taken.
            PeekToken(error, env);
            if (mToken == kEnd) SetCode(error, kUnclosed);
        }
        if (node->GetResults().size() >= kMaxItems) {
            delete result;
            if (error.GetCode() == 0) SetCode(error, kTooManyArgs, span);
        } else {
            node->AddResult(result);
        }
        if (error.GetCode() != 0) {
            SetArgsError(error, kDBRParenOp, env);
            delete node;
            return nullptr;
        }
        // This comes after a possible separator, so one written just before ")" is accepted.
        PeekToken(error, env);
        if (mToken == kDBRParenOp) {
            SetArgsError(error, kDBRParenOp, env);
            if (error.GetCode() != 0) {
                delete node;
                return nullptr;
            }
            return node;
        }
    }
}

DBCalc* DBCalcParse::Parse_Evaluate(DBScanError& error, DBBindingEnv& env) {
    DBEval* node = new DBEval(220);
    node->AddArg(ParseExpr(error, env));
    if (error.GetCode() == 0) {
        PeekToken(error, env);
        if (mToken == kDBSeparatorOp && error.GetCode() == 0) {
            SkipToken(error, env);
            PeekToken(error, env);
            const bool bracketed = mToken == kLBrace && error.GetCode() == 0;
            if (bracketed) SkipToken(error, env);
            // The triggers are either one field or a bracketed list. They are taken as single
            // tokens and not as expressions, so a trigger cannot have a subscript. Inside the
            // brackets separators are simply dropped, and repeated or trailing ones do no harm.
            while (error.GetCode() == 0) {
                DBCalc* trigger = nullptr;
                const uint16_t token = TakeToken(trigger, error, env);
                if (token == kDBRBraceOp) {
                    delete trigger;
                    break;
                }
                if (token == DBCalcScan::kFieldToken || token == DBFieldRefArg::kDBFieldRefOp) {
                    // The count includes the expression to evaluate, so at most 999 triggers fit.
                    if (node->CountArgs() >= kMaxItems) {
                        delete trigger;
                        SetCode(error, kTooManyArgs);
                        break;
                    }
                    node->AddArg(trigger);
                } else if (token == kDBSeparatorOp) {
                    delete trigger;
                } else {
                    delete trigger;
                    if (error.GetCode() == 0) SetCode(error, kSyntax);
                    break;
                }
                if (!bracketed) break;
            }
        }
    }
    SetArgsError(error, kDBRParenOp, env);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_GetField(DBScanError& error, DBBindingEnv& env) {
    DBEval* node = new DBEval(221);
    DBCalc* expression = ParseExpr(error, env);
    SetArgsError(error, kDBRParenOp, env);
    // Added even after a failure, so that deleting the node is all the cleanup needed. The
    // argument may be any expression; no reference is demanded here.
    node->AddArg(expression);
    if (error.GetCode() != 0) {
        delete node;
        return nullptr;
    }
    return node;
}

DBCalc* DBCalcParse::Parse_Get(DBScanError& error, DBBindingEnv& env) {
    if (error.GetCode() != 0) return nullptr;
    // Must come before the look below, because it changes how the scanner reads the name between
    // the parentheses. All paths from here reach the call that switches it off, and no token
    // beyond ")" has been scanned by then.
    mScanner.SetGetParameterNames(true);
    PeekToken(error, env);
    DBCalc* result = nullptr;
    if (error.GetCode() == kSelfNotAllowed)
        SetCode(error, kBadSelector);
    else if (mToken == kEnd || mToken == kDBRParenOp)
        SetCode(error, kSyntax);
    else if (mToken <= 1000)
        SetCode(error, kBadSelector);
    if (error.GetCode() == 0) {
        // The token's number is itself the selector stored in the node. Numbers up to 1000 were
        // refused above, so an ordinary operator or function cannot pass for one.
        const uint16_t selector = mToken;
        SkipToken(error, env);
        DBCalc* node = nullptr;
        const uint16_t token = TakeToken(node, error, env);
        delete node;
        if (error.GetCode() == 0) {
            if (token == kDBSeparatorOp)
                SetCode(error, kTooManyArgs);
            else if (token == kEnd)
                SetCode(error, kUnclosed);
            else if (token != kDBRParenOp)
                SetCode(error, kBadSelector);
        } else if (token != kDBRParenOp) {
            SetCode(error, kBadSelector);
        }
        if (error.GetCode() == 0) result = new DBGetFunction(selector);
    }
    mScanner.SetGetParameterNames(false);
    return result;
}

}  // namespace Quarn
