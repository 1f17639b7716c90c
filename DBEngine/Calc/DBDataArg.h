#pragma once
// The value node of a calculation: the node that carries one value through the solver. The
// operators and built-in functions are its methods: each is called on the node of the first
// operand, reads the others, writes its result into its own node in place and returns a
// DBError (the solver then shows "?" for a non-zero one). The invalid value is the number
// zero in the not-a-number state.

#include <cstdint>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBFileUser;
class FixPt;
class Locale;
class Text;
class unistring;

class DBCalcSolver;
class DBConstantArg;
class DBExpressionEnv;

class DBDataArg : public DBCalc {
public:
    // Japanese eras of GetEmperor; 0 before the first.
    enum Emperors : int16_t { kNoEra = 0, kMeiji = 1, kTaisho = 2, kShowa = 3, kHeisei = 4, kReiwa = 5 };

    // Opcodes of the value kinds.
    static constexpr uint16_t kEmptyOp = 2;
    static constexpr uint16_t kNumberOp = 16;
    static constexpr uint16_t kBooleanOp = 17;
    static constexpr uint16_t kDateTimeOp = 18;
    static constexpr uint16_t kTextOp = 19;
    static constexpr uint16_t kMarkerOp = 300;
    static constexpr uint16_t kContainerOp = 308;

    // Wraps a value owned by someone else; the opcode follows its type.
    explicit DBDataArg(DBData& value);
    ~DBDataArg() override = default;

    DBData* GetData() const { return mData; }
    DBData& Value() const { return *mData; }
    const DBFieldSpec& GetFieldSpec() const { return mFieldSpec; }
    DBFieldSpec& FieldSpec() { return mFieldSpec; }
    // Whether the node holds a field's value rather than a computed one.
    bool HoldsFieldValue() const;

    // The opcode of a value of that type.
    static uint16_t OpcodeForType(DBDataType type);
    // The result type of Add and Subtract (0 keeps the value's type), and how two values
    // compare (0 never, 1 as text, 2 as numbers, 6 as containers); types above 6 count as
    // numbers.
    static int GetReturnNativeType(int first, int second);
    static int GetCompareNativeType(int first, int second);

    // Setting.
    void SetValue(const DBDataArg& other);
    void SetValue(const DBData& value);
    void SetValue(bool value);
    void SetValue(long value);
    void SetValue(const FixPt& number, DBDataType type);
    void SetValue(const unistring& text, const DBFileUser* fileUser);
    void SetValue(const Text& text, const DBFileUser* fileUser);
    void SetToQuestion();
    void SetToNaN() { SetToQuestion(); }

    bool operator==(const DBCalc& other) const override;
    DBDataArg* AsDataArg() override { return this; }
    const DBDataArg* AsDataArg() const override { return this; }
    // The node as a plain constant that a solver may pool, or null.
    virtual DBConstantArg* AsPoolable() { return nullptr; }
    DBCalc* DeepCopy(DBCalcSolver* solver) const override;
    bool AsBool() const override;
    DBError Solve(DBDataArg& arg, ZRB::Parameters& params) const override;
    virtual uint16_t GetFormatOptions() const { return 0; }
    virtual void SetFormatOptions(uint16_t) {}
    // Kinds 0, 16, 17 and 19 have a record; 2, 18, 300, 301 and 308 none (1224).
    DBError WriteAsPolish(SwapOStream& out) const override;
    // As the polish record, but a number carries its format options and a text its typed
    // line breaks.
    DBError WriteConstant(SwapOStream& out) const override;

    // The era and its year of the value read as a date.
    void GetEmperor(Emperors& era, short& year) const;
    // The first day number of each era from kMeiji on (day 1 is 0001-01-01).
    static long EraFirstDay(Emperors era);

    // Conversions and tests.
    DBError GetAsText();
    DBError GetAsNumber();
    DBError GetAsDate();
    DBError GetAsTime();
    DBError GetAsTimestamp();
    DBError GetAsBoolean();
    DBError IsValid();
    DBError IsEmpty();
    DBError True();
    DBError False();
    DBError Negate();

    // Comparisons.
    DBError IsEqual(const DBDataArg& other);
    DBError IsNotEqual(const DBDataArg& other);
    DBError IsLessThan(const DBDataArg& other);
    DBError IsLessThanOrEql(const DBDataArg& other);
    DBError IsGrtrThan(const DBDataArg& other);
    DBError IsGrtrThanOrEql(const DBDataArg& other);

    // Arithmetic.
    DBError Add(const DBDataArg& other);
    DBError Subtract(const DBDataArg& other);
    DBError Multiply(const DBDataArg& other);
    DBError Divide(const DBDataArg& other);
    DBError Div(const DBDataArg& other);
    DBError Mod(const DBDataArg& other);
    DBError Power(const DBDataArg& other);

    // Aggregates over the argument values, or over every repetition of a single field
    // argument in the record or in its related records; found is raised when a value was
    // taken. The result node keeps its precision for the arithmetic.
    static DBError Sum(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError Count(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError Min(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError Max(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError Average(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                           DBDataArg& result);
    static DBError Variance(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                            DBDataArg& result);
    static DBError VarianceP(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                             DBDataArg& result);
    static DBError Stdev(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError Stdevp(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result);
    static DBError AggregateList(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                                 DBDataArg& result);

    // Record, repetition and evaluation functions, on the node of a field operand that the
    // solver pushed without reading it; the node becomes the field read, still a field
    // operand, and the flag tells whether it holds a value.
    DBError GetRepetition(const DBExpressionEnv& env, const DBDataArg& repetition, bool& nonEmpty, uint16_t access);
    DBError GetNthRecord(const DBExpressionEnv& env, const DBDataArg& number, bool& nonEmpty);
    DBError Extend(const DBExpressionEnv& env, bool& nonEmpty);
    DBError Last(const DBExpressionEnv& env, bool& nonEmpty);
    DBError GetSummary(const DBExpressionEnv& env, const DBDataArg& breakField, bool& nonEmpty);
    DBError GetFieldName(const DBExpressionEnv& env);
    // The n-th value (line) of the text, with its styles; empty below 1 or past the last.
    DBError GetValue(const DBDataArg& position);
    // Asks the host's external-function handler; 3 without one.
    DBError External(const DBDataArg& parameter);
    DBError IndexItems(DBCalcSolver& solver, const std::vector<DBCalc*>& args);
    DBError GetLayoutObjectAttribute(DBCalcSolver& solver, const std::vector<DBCalc*>& args);
    // Parses the node's text as a formula and evaluates it into result with a nested
    // solver on the environment's records; the parser's error (its range 0 to 0) for a
    // text that is no formula.
    DBError Evaluate(const DBExpressionEnv& env, DBDataArg& result, bool aggregateContext, bool cursorMode) const;

    // Advances the serial number inside a text in place: the last run of decimal digits
    // grows by the increment (truncated to a whole number), keeping its width with leading
    // zeros and its full-width form; a text without digits gets the increment appended; an
    // empty text becomes "1".
    static void IncrementSerialNumber(unistring& text, const FixPt& increment, const Locale& locale);

protected:
    // For subclasses that hold their own value: data is not read here.
    DBDataArg(uint16_t opcode, DBData* data) : DBCalc(opcode), mData(data) {}

    DBData* mData;
    DBFieldSpec mFieldSpec;

private:
    // Which of the three basic comparisons.
    enum class Relation { kEqual, kLess, kLessOrEqual };
    bool Compare(const DBDataArg& other, Relation relation) const;
    DBError AddOrSubtract(const DBDataArg& other, bool subtract);
    void StoreNumber(const FixPt& number, uint16_t opcode = kNumberOp);
    void StoreNumber(FixPt&& number);
    void StoreBool(bool value);
};

// A value node holding its own value, with a format-options word.
class DBConstantArg : public DBDataArg {
public:
    DBConstantArg(const DBFileUser* fileUser, const FixPt& number);
    DBConstantArg(const DBFileUser* fileUser, bool value);
    // An empty text of the given opcode.
    DBConstantArg(const DBFileUser* fileUser, uint16_t opcode);
    DBConstantArg(const DBFileUser* fileUser, const unistring& text);
    DBConstantArg(const DBFileUser* fileUser, long value, int precision);
    explicit DBConstantArg(const DBDataArg& other);
    explicit DBConstantArg(const DBData& value);
    ~DBConstantArg() override = default;

    uint16_t GetFormatOptions() const override { return mFormatOptions; }
    void SetFormatOptions(uint16_t options) override { mFormatOptions = options; }
    DBConstantArg* AsPoolable() override { return this; }

protected:
    DBData mValue;
    uint16_t mFormatOptions = 0;
};

// A name the scanner could not resolve: its text and the scanner's flag.
class DBSymbolArg : public DBConstantArg {
public:
    DBSymbolArg(const DBFileUser* fileUser, const unistring& name, bool flag)
        : DBConstantArg(fileUser, name), mFlag(flag) {}
    // A symbol keeps its flag: never pooled as a plain constant.
    DBConstantArg* AsPoolable() override { return nullptr; }
    DBError WriteAsPolish(SwapOStream& out) const override;
    DBError WriteConstant(SwapOStream& out) const override { return WriteAsPolish(out); }
    bool mFlag;
};

}  // namespace Quarn
