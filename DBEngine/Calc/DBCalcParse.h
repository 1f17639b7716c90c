#pragma once
// The formula parser: a recursive-descent parser over the tokens of its scanner, which has
// resolved names already, so that the parser sees finished tokens with their nodes. It
// builds a tree of calculation nodes with the language's precedence (or and xor; and;
// comparisons; "&"; + and -; * and /; "^"; the unary operators), reads the argument lists
// of built-in functions by argument class, of aggregates, Substitute, LookupNext, custom
// and plug-in functions, and the special forms Let, If, Case, Choose, Evaluate, GetField and
// Get. It stops at the first error and reports it with its character range.
//
// A parser serves one thread at a time and may parse several texts in turn.

#include <cstdint>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBScanError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class DBBindingEnv;
class DBCalc;
class DBVarArgsOper;
class Locale;
class Text;
class Thread;

class DBCalcParse {
public:
    // Options of the formula (the scanner's): Self may stand in it; GetSummary's
    // summary-field checks are skipped.
    static constexpr unsigned long kSkipSummaryChecks = 0x8;
    static constexpr unsigned long kAllowSelf = 0x10;

    DBCalcParse(const Locale& locale, const DBTableAliasCatalog* catalog);
    DBCalcParse(const DBCalcParse&) = delete;
    DBCalcParse& operator=(const DBCalcParse&) = delete;
    ~DBCalcParse();

    // Parses the whole text in the context of the table occurrence, binding Let variables
    // in env while their Let is read. result always receives what was built and is the
    // caller's, also with an error (then null or a partial tree). The error carries its
    // DBScanError (code and character range). An empty text, or white space only, is the
    // empty constant of opcode 0.
    Error DoParse(DBCalc*& result, const Text& text, const HBSerialKey<5>& table, DBBindingEnv& env);

    void SetOptions(unsigned long options) { mScanner.SetOptions(options); }
    unsigned long GetOptions() const { return mScanner.mOptions; }
    DBCalcScan& GetScanner() { return mScanner; }

    // The least and most arguments a call of the opcode takes; a most of 0 with a least
    // above 0 means no upper limit; 0 and 0 for an opcode without arguments.
    static void GetMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs);
    // Whether a node of the opcode may stand where a function needs a field or another
    // source of repetitions and related records.
    static bool IsReferenceOpcode(uint16_t opcode);

private:
    // Token operations: one token of look-ahead.
    void PeekToken(DBScanError& error, DBBindingEnv& env);
    uint16_t TakeToken(DBCalc*& node, DBScanError& error, DBBindingEnv& env);
    void ExpectToken(DBScanError& error, uint16_t expected, DBBindingEnv& env);
    // Takes the held token and deletes its node.
    void SkipToken(DBScanError& error, DBBindingEnv& env);
    void PutBack(uint16_t token, DBCalc* node);
    bool StackShort() const;

    // Operator grammar.
    DBCalc* ParseExpr(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_OrLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_AndLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_RelLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_ConcatLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_AddLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_MultLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    DBCalc* Parse_PowLeftRecur(DBScanError& error, DBCalc* left, DBBindingEnv& env);
    // The loop every binary level runs over its operators.
    template <class IsOperator, class ParseRight>
    DBCalc* BinaryLevel(DBScanError& error, DBCalc* left, DBBindingEnv& env, bool checksStack, IsOperator isOperator,
                        ParseRight parseRight);
    DBCalc* Parse_RelExpr(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_ConcatExpr(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_UnaryExpr(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_TrivialExpr(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_Subscript(DBScanError& error, DBCalc* variable, bool scriptVariable, DBBindingEnv& env);

    // Function calls.
    DBCalc* Parse_GetArgs(DBScanError& error, uint16_t opcode, DBBindingEnv& env);
    DBCalc* Parse_Arguments(DBScanError& error, uint16_t opcode, DBBindingEnv& env);
    DBCalc* Parse_FixedArgs(DBScanError& error, uint16_t opcode, int count, DBBindingEnv& env);
    DBCalc* Parse_ReferenceArg(DBScanError& error, uint16_t opcode, DBBindingEnv& env);
    DBCalc* Parse_VarArgsOper(DBScanError& error, uint16_t opcode, DBBindingEnv& env);
    void Parse_Aggregate(DBVarArgsOper& node, DBScanError& error, DBBindingEnv& env);
    void Parse_Substitute(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env);
    void Parse_LookupNext(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env);
    void Parse_VarArgsWithMaxLimit(DBVarArgsOper*& node, DBScanError& error, DBBindingEnv& env, uint16_t opcode);
    DBCalc* Parse_BinaryField(DBScanError& error, uint16_t opcode, DBBindingEnv& env);
    DBCalc* Parse_FunctionCall(DBScanError& error, DBCalc* function, DBBindingEnv& env);
    DBCalc* Parse_Plugin(DBScanError& error, DBCalc* function, DBBindingEnv& env);

    // Special forms.
    DBCalc* Parse_Let(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_If(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_Case(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_Choose(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_Evaluate(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_GetField(DBScanError& error, DBBindingEnv& env);
    DBCalc* Parse_Get(DBScanError& error, DBBindingEnv& env);

    // Turns a missing separator or closing token into the code of what stands there.
    void SetArgsError(DBScanError& error, const unsigned short& expected, DBBindingEnv& env);
    // The end of an argument just parsed: the start of the next token less the white
    // space before it.
    long ArgumentEnd(const DBScanError& error) const;

    DBCalcScan mScanner;
    uint16_t mToken = 0;  // the token read ahead; 0 = none held
    DBCalc* mTokenNode = nullptr;
    DBScanError mTokenError;
    HBSerialKey<5> mTableKey;
    const Thread* mThread = nullptr;  // the parsing thread, whose stack is watched
};

}  // namespace Quarn
