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

class DBCalcSolver;
class DBExpressionEnv;
class DBFileUser;
class DateTime;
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
    // The same, taking the value over from a constant that holds its own (the solver's
    // node about to go back): its value is left empty. Any other node is copied.
    void TakeValue(DBDataArg& other);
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
    // The truth the comparison opcode (65 to 73) gives this value against the other, which
    // the Is... methods store; neither value is changed.
    bool ComparisonTruth(uint16_t opcode, const DBDataArg& other) const;

    // Arithmetic.
    DBError Add(const DBDataArg& other);
    DBError Subtract(const DBDataArg& other);
    DBError Multiply(const DBDataArg& other);
    DBError Divide(const DBDataArg& other);
    DBError Div(const DBDataArg& other);
    DBError Mod(const DBDataArg& other);
    DBError Power(const DBDataArg& other);

    // Number functions. The one-argument ones leave an empty or "?" value as it is.
    DBError Int();
    DBError Round(const DBDataArg& places);
    DBError Truncate(const DBDataArg& places);
    DBError Abs();
    DBError Sign();
    DBError Ceiling();
    DBError Floor();
    DBError Sqrt();
    DBError Exp();
    DBError Ln();
    DBError Log();
    DBError Lg();
    // Trigonometry in doubles; ASin and ACos refuse "?" and arguments outside -1..1 (1218).
    DBError Sin();
    DBError Cos();
    DBError Tan();
    DBError ATan();
    DBError ASin();
    DBError ACos();
    DBError Degrees();
    DBError Radians();
    // Called on a fresh node at the calculation's precision.
    DBError Pi();
    DBError Random();
    DBError Higher();
    DBError NextLower();
    DBError Combination(const DBDataArg& k);
    // args[0] is this node (n); args[1], when present, is k.
    DBError Factorial(DBCalcSolver& solver, const DBCalcList& args);
    // The draw behind Random: the next value of the process's generator, in [0, 1).
    static double NextRandom();

    // Financial functions; the rate is per period.
    DBError Pv(const DBDataArg& rate, const DBDataArg& periods);
    DBError Pmt(const DBDataArg& rate, const DBDataArg& periods);
    DBError Fv(const DBDataArg& rate, const DBDataArg& periods);
    // This node holds the payments field; each value taken is discounted by one more period.
    DBError Npv(const DBExpressionEnv& env, const DBDataArg& rate, bool& nonEmpty);

    // Date and time functions: 500 for a date and 501 for a time that cannot be built or
    // normalised, the node then holding "?".
    DBError Date(const DBDataArg& day, const DBDataArg& year);
    DBError Time(const DBDataArg& minutes, const DBDataArg& seconds);
    DBError Timestamp(const DBDataArg& time);
    DBError Year();
    DBError Month();
    DBError Day();
    DBError DayOfWeek();
    DBError DayOfYear();
    DBError WeekOfYear();
    DBError WeekOfYearFiscal(const DBDataArg& firstDay);
    DBError DayName();
    DBError MonthName();
    DBError Hour();
    DBError Minute();
    DBError Seconds();

    // ---- Text functions: counts are graphemes, searches code units ----
    // The most code units a computed text may reach; a function whose result would pass
    // it answers 2 and builds nothing.
    static constexpr unsigned long kMaxTextUnits = 1ul << 27;
    DBError Left(const DBDataArg& count);
    DBError Right(const DBDataArg& count);
    DBError Middle(const DBDataArg& start, const DBDataArg& count);
    DBError LeftWords(const DBDataArg& count);
    DBError RightWords(const DBDataArg& count);
    DBError MiddleWords(const DBDataArg& start, const DBDataArg& count);
    DBError WordCount();
    DBError LeftValues(const DBDataArg& count);
    DBError RightValues(const DBDataArg& count);
    DBError MiddleValues(const DBDataArg& start, const DBDataArg& count);
    DBError ValueCount();
    DBError FilterValues(const DBDataArg& allowed);
    DBError Filter(const DBDataArg& allowed);
    DBError Position(const DBDataArg& search, const DBDataArg& start, const DBDataArg& occurrence);
    DBError PatternCount(const DBDataArg& search);
    // args: every argument node, the text first; pairs as lists or one search and
    // replacement.
    DBError Substitute(DBCalcSolver& solver, const DBCalcList& args);
    DBError InternalSubstitute(const Text& search, const DBDataArg& replacement);
    DBError Replace(const DBDataArg& start, const DBDataArg& count, const DBDataArg& replacement);
    DBError Trim();
    DBError TrimAll(const DBDataArg& wideSpaces, const DBDataArg& type);
    DBError Upper();
    DBError Lower();
    DBError Proper();
    DBError Char(const DBExpressionEnv& env);
    DBError Code(const DBExpressionEnv& env);
    DBError Quote();
    DBError Exact(const DBDataArg& other);
    DBError Length();
    DBError Concat(const DBDataArg& other);
    DBError ParagraphSign();
    DBError SerialIncrement(const DBDataArg& increment);
    DBError GetAsURLEncoded(const DBExpressionEnv& env);
    DBError GetAsCSS();
    DBError GetAsSVG();

    // ---- Text formatting: face and script constants, styles, colours, fonts, sizes ----
    DBError Plain();
    DBError Strikethrough();
    DBError SmallCaps();
    DBError Superscript();
    DBError Subscript();
    DBError Uppercase();
    DBError Lowercase();
    DBError Titlecase();
    DBError WordUnderline();
    DBError DoubleUnderline();
    DBError Bold();
    DBError Italic();
    DBError Underline();
    DBError HighlightYellow();
    DBError Condense();
    DBError Extend();
    DBError AllStyles();
    DBError Roman();
    DBError Greek();
    DBError Cyrillic();
    DBError CentralEurope();
    DBError Shift_JIS();
    DBError TraditionalChinese();
    DBError SimplifiedChinese();
    DBError OEM();
    DBError Symbol();
    DBError Other();
    DBError TextStyleAdd(const DBDataArg& styles);
    DBError TextStyleRemove(const DBDataArg& styles);
    DBError TextColor(const DBDataArg& color);
    DBError TextColorRemove(DBCalcSolver& solver, const DBCalcList& args);
    DBError TextFont(DBCalcSolver& solver, const DBCalcList& args);
    DBError TextFontRemove(DBCalcSolver& solver, const DBCalcList& args);
    DBError TextSize(const DBDataArg& size);
    DBError TextSizeRemove(DBCalcSolver& solver, const DBCalcList& args);
    DBError TextFormatRemove();
    DBError Rgb(const DBDataArg& green, const DBDataArg& blue);

    // ---- Japanese text and dates ----
    DBError Hiragana();
    DBError Katakana();
    DBError KanaHankaku();
    DBError KanaZenkaku();
    DBError RomanHankaku();
    DBError RomanZenkaku();
    DBError KanjiNumeral();
    DBError GetAsKanjiNumeral();
    DBError GetAsOldKanjiNumeral();
    DBError NumToJText(const DBDataArg& separator, const DBDataArg& characters);
    DBError YearName(const DBDataArg& format);
    DBError MonthNameJ();
    DBError DayNameJ();
    DBError SolarDate(const DBDataArg& ignored);
    DBError LunarDate();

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
    // A one-argument number function computed into a fresh number of the argument's
    // precision with the guard digits given (0: the argument's own); empty and "?" pass.
    DBError StoreComputed(int guard, int (*compute)(const FixPt&, FixPt&));
    void StoreBool(bool value);
    // The value's text made empty; the field spec and opcode stay.
    void StoreEmptyText();
    void StoreDateTime(const DateTime& value, DBDataType type);
    // The steps the date-part functions share; false when the node's result is already set.
    bool DatePart(DateTime& date, DBError& error);
    bool TimePart(DateTime& time, DBError& error);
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
