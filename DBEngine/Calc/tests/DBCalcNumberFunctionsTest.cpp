// The number, financial and date-building functions against vectors drawn at build time from
// Python's decimal, math and datetime; Random against a model of its generator; the edge
// cases as tables; the functions reached through formulas.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// Built on first use and kept for the whole run. Parsing and printing share it, so "." is the
// decimal point in both directions.
const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

// The precision is the caller's choice: expected values are read with more digits than the result
// has, so that reading them adds no error of its own.
FixPt Decimal(const std::string& text, int precision) {
    FixPt number(precision);
    number.Set(text.data(), text.size(), English());
    return number;
}

// Copying units into chars loses nothing here, as digits, sign, point and the "?" of an invalid
// number are ASCII.
std::string Show(const FixPt& number) {
    unistring text;
    number.GetText(text, English());
    return std::string(text.begin(), text.end());
}

// An operand of the vector file: e: q: n:DECIMAL, a number at the precision given.
DBData Operand(const std::string& spec, int precision) {
    // The value starts as an empty number, which is already what "e:" asks for; only q and n
    // change it. For "n:2.5" the substring from position 2, "2.5", is parsed.
    DBData value(nullptr, nullptr, kDBNumber);
    value.SetLocale(English());
    if (spec[0] == 'q') value.SetAsNumber(FixPt::kNaN, kDBNumber);
    if (spec[0] == 'n') value.SetAsNumber(Decimal(spec.substr(2), precision), kDBNumber);
    return value;
}

// Looks for the vectors beside the running program, so the working directory does not matter:
// /a/b/test gives /a/b/generated/CalcFunctionVectors.txt. On failure the path is empty, no rows
// are read, and the size checks in the tests report it.
std::string VectorPath() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/')) + "/generated/CalcFunctionVectors.txt";
}

// expected holds one of five forms: "empty", "nan", "err:" with a code, a date as year-month-day
// for Date, or a decimal. It and the tolerance stay text, so that RunVectors can parse them at a
// precision that depends on the row.
struct Vector {
    std::string function;
    int precision = 16;
    std::vector<std::string> operands;
    std::string expected, tolerance;
};

// The seed goes into each failure message of RunVectors, which ties a failing row to the set of
// vectors it came from.
struct Vectors {
    std::string seed;
    std::vector<Vector> rows;
    // Random's first values by seed.
    std::vector<std::pair<std::string, std::vector<std::string>>> random;
};

// Reads the file once, at the first call, and shares the result among the tests. A file that
// cannot be opened is no error here; it leaves the lists empty, and callers check the sizes before
// using them.
const Vectors& ReadVectors() {
    static const Vectors vectors = [] {
        Vectors v;
        std::ifstream in(VectorPath());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            // An empty last cell is not counted, because getline finds nothing after the final
            // tab. The count of cells then decides the kind of line, and a line that matches no
            // kind is skipped.
            for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
            if (cells.size() == 2 && cells[0] == "seed") {
                v.seed = cells[1];
            } else if (cells.size() == 3 && cells[0] == "random") {
                std::istringstream values(cells[2]);
                std::vector<std::string> list;
                for (std::string value; values >> value;) list.push_back(value);
                v.random.emplace_back(cells[1], list);
            } else if (cells.size() == 7) {
                Vector row;
                row.function = cells[0];
                row.precision = std::stoi(cells[1]);
                // Cells 2 to 4 are the operands, with "-" for one not used. A negative operand is
                // written "n:-5", so it cannot be mistaken for that mark.
                for (int i = 2; i < 5; ++i)
                    if (cells[i] != "-") row.operands.push_back(cells[i]);
                row.expected = cells[5];
                row.tolerance = cells[6];
                v.rows.push_back(row);
            }
        }
        return v;
    }();
    return vectors;
}

// Calls the function by its name in the vector file. The result replaces the value of x, and the
// error is returned. Except for Factorial, y and z are dereferenced without a check, so the caller
// must pass the operands the function takes.
DBError Apply(const std::string& f, DBDataArg& x, DBDataArg* y, DBDataArg* z) {
    // Only Factorial uses the solver; it is built without a user and shared by the calls.
    static DBCalcSolver solver(nullptr);
    if (f == "Round") return x.Round(*y);
    if (f == "Truncate") return x.Truncate(*y);
    if (f == "Int") return x.Int();
    if (f == "Floor") return x.Floor();
    if (f == "Ceiling") return x.Ceiling();
    if (f == "Sign") return x.Sign();
    if (f == "Abs") return x.Abs();
    if (f == "Sqrt") return x.Sqrt();
    if (f == "Exp") return x.Exp();
    if (f == "Ln") return x.Ln();
    if (f == "Log") return x.Log();
    if (f == "Lg") return x.Lg();
    if (f == "Sin") return x.Sin();
    if (f == "Cos") return x.Cos();
    if (f == "Tan") return x.Tan();
    if (f == "ATan") return x.ATan();
    if (f == "ASin") return x.ASin();
    if (f == "ACos") return x.ACos();
    if (f == "Degrees") return x.Degrees();
    if (f == "Radians") return x.Radians();
    if (f == "Combination") return x.Combination(*y);
    if (f == "Factorial") {
        // Factorial receives its operands as a list that begins with x itself. A list of two adds
        // the number of factors: 5 with 2 gives 5 * 4 = 20.
        DBCalcList args{&x};
        if (y) args.push_back(y);
        return x.Factorial(solver, args);
    }
    if (f == "Pv") return x.Pv(*y, *z);
    if (f == "Pmt") return x.Pmt(*y, *z);
    if (f == "Fv") return x.Fv(*y, *z);
    if (f == "Date") return x.Date(*y, *z);
    // Marks the test as failed and goes on, so a misspelt name is reported instead of passing
    // unnoticed.
    ADD_FAILURE() << "unknown function " << f;
    return -1;
}

// Runs every vector of the functions named.
void RunVectors(const std::vector<std::string>& functions) {
    const Vectors& vectors = ReadVectors();
    // Without this a missing or cut-off file would check nothing and pass. ASSERT returns from the
    // enclosing function, which therefore has to be void.
    ASSERT_GT(vectors.rows.size(), 1000u) << "no vectors at " << VectorPath();
    int checked = 0;
    for (const Vector& v : vectors.rows) {
        if (std::find(functions.begin(), functions.end(), v.function) == functions.end()) continue;
        std::vector<DBData> values;
        for (const std::string& operand : v.operands) values.push_back(Operand(operand, v.precision));
        std::vector<std::unique_ptr<DBConstantArg>> nodes;
        for (const DBData& value : values) nodes.push_back(std::make_unique<DBConstantArg>(value));
        // A row needs at least one operand: the first node is both input and result.
        DBConstantArg& x = *nodes[0];
        const DBError error = Apply(v.function, x, nodes.size() > 1 ? nodes[1].get() : nullptr,
                                    nodes.size() > 2 ? nodes[2].get() : nullptr);
        std::string where = v.function + "(";
        for (const std::string& operand : v.operands) where += operand + "; ";
        where += ") at " + std::to_string(v.precision) + " (vector seed " + vectors.seed + ")";
        const FixPt& got = x.Value().GetAsNumber();
        ++checked;
        // The order of the branches matters: "empty", "nan" and "err:" come before the test for
        // Date, because a Date row may expect any of them instead of a date.
        if (v.expected == "empty") {
            EXPECT_EQ(int(error), 0) << where;
            EXPECT_TRUE(x.Value().IsEmpty()) << where << " gives " << Show(got);
        } else if (v.expected == "nan") {
            EXPECT_EQ(int(error), 0) << where;
            EXPECT_TRUE(got.IsNaN()) << where << " gives " << Show(got);
        } else if (v.expected.rfind("err:", 0) == 0) {
            // "err:14" gives 14 from position 4 on. The value is printed for help but not judged.
            EXPECT_EQ(int(error), std::stoi(v.expected.substr(4))) << where << " gives " << Show(got);
        } else if (v.function == "Date") {
            ASSERT_EQ(int(error), 0) << where;
            EXPECT_EQ(x.GetOpcode(), DBDataArg::kDateTimeOp) << where;
            const DateTime& date = x.Value().GetAsDate();
            // The parts are joined without leading zeros, so the file has to spell the first of
            // January 2001 as 2001-1-1.
            EXPECT_EQ(std::to_string(date.mYear) + "-" + std::to_string(date.mMonth) + "-" + std::to_string(date.mDay),
                      v.expected)
                << where;
        } else {
            ASSERT_EQ(int(error), 0) << where;
            EXPECT_EQ(x.GetOpcode(), DBDataArg::kNumberOp) << where;
            // Ten digits more than the operands have, so that the subtraction and the comparison
            // below do not round away the very difference being measured.
            FixPt difference(v.precision + 10);
            got.Subtract(Decimal(v.expected, v.precision + 10), difference);
            if (difference.IsNegative()) difference.Negate();
            // Written as "tolerance not less than difference", so a difference equal to the
            // tolerance passes, and a tolerance of 0 asks for an exact match.
            EXPECT_FALSE(Decimal(v.tolerance, v.precision + 10) < difference)
                << where << " gives " << Show(got) << ", not " << v.expected << " within " << v.tolerance;
        }
    }
    // Guards against a list of names that picks next to no rows.
    EXPECT_GT(checked, 10);
}

TEST(DBCalcNumberFunctions, RoundingAndCuttingMatchPythonDecimal) {
    RunVectors({"Round", "Truncate", "Int", "Floor", "Ceiling", "Sign", "Abs"});
}

TEST(DBCalcNumberFunctions, RootsExponentialsAndLogarithmsMatchPythonDecimal) {
    RunVectors({"Sqrt", "Exp", "Ln", "Log", "Lg"});
}

TEST(DBCalcNumberFunctions, TrigonometryMatchesPythonMath) {
    RunVectors({"Sin", "Cos", "Tan", "ATan", "ASin", "ACos", "Degrees", "Radians"});
}

TEST(DBCalcNumberFunctions, FactorialAndCombinationMatchPythonExactly) { RunVectors({"Factorial", "Combination"}); }

TEST(DBCalcNumberFunctions, AnnuitiesMatchPythonDecimal) { RunVectors({"Pv", "Pmt", "Fv"}); }

TEST(DBCalcNumberFunctions, DateCarriesItsPartsLikePythonDates) { RunVectors({"Date"}); }

// ---- tables ------------------------------------------------------------------------------

std::unique_ptr<DBConstantArg> Number(const std::string& text, int precision = 16) {
    return std::make_unique<DBConstantArg>(Operand("n:" + text, precision));
}

// Inside this unnamed namespace the function hides the engine's Text, which is why Solve below
// spells out Quarn::Text.
std::string Text(const DBDataArg& node) { return Show(node.Value().GetAsNumber()); }

// The places of Round and Truncate are the whole part of their operand, held to 32 bits:
// each places operand gives what that integer gives.
TEST(DBCalcNumberFunctions, PlacesAreTheWholePartHeldTo32Bits) {
    struct Row {
        const char* places;
        const char* integer;
    };
    // Two rules show here. Fractions are cut toward zero, so 2.9 acts as 2 and -0.5 as 0. Numbers
    // outside the 32-bit range are held at its nearest end rather than wrapped, so 2147483648 acts
    // as 2147483647.
    const Row rows[] = {
        {"2.9", "2"},
        {"-2.9", "-2"},
        {"-0.5", "0"},
        {"0.999", "0"},
        {"2147483647", "2147483647"},
        {"2147483648", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"-2147483649", "-2147483648"},
        {"4294967298", "2147483647"},    // 2^32 + 2: not 2
        {"-4294967298", "-2147483648"},
        {"999999999999999999.5", "2147483647"},  // the most two words hold
        {"1000000000000000000", "2147483647"},   // the first of three
        {"-1000000000000000000", "-2147483648"},
        {"123456789012345678901234567890", "2147483647"},
        {"-123456789012345678901234567890.7", "-2147483648"},
    };
    for (const char* function : {"Round", "Truncate"}) {
        for (const char* x : {"1234.5678", "-98765.4321", "0.000123456"}) {
            for (const Row& row : rows) {
                // Both functions overwrite their operand, so each comparison starts from two new
                // nodes with the same number.
                auto byPlaces = Number(x), byInteger = Number(x);
                auto places = Number(row.places), integer = Number(row.integer);
                const DBError placesError = Apply(function, *byPlaces, places.get(), nullptr);
                const DBError integerError = Apply(function, *byInteger, integer.get(), nullptr);
                // Whatever error the integer gives, the places operand must give too; the row does
                // not demand success.
                EXPECT_EQ(int(placesError), int(integerError)) << function << " " << x << " " << row.places;
                EXPECT_EQ(Text(*byPlaces), Text(*byInteger)) << function << " " << x << " " << row.places;
            }
        }
    }
}

// Round, Truncate, Int, Floor and Ceiling work on their operand's own number where it is:
// for numbers, number fields' values as read (their text current), texts, dates and raised
// precisions each gives what working on a copy of the operand's number and setting it gives.
TEST(DBCalcNumberFunctions, RoundingInPlaceGivesWhatWorkingOnACopyGives) {
    auto number = [](const char* text, int precision) {
        DBData value(nullptr, nullptr, kDBNumber);
        value.SetLocale(English());
        value.SetAsNumber(Decimal(text, precision), kDBNumber);
        return value;
    };
    // The same helper makes a number field's text and a plain text; the type passed in decides
    // which. The check inside is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    auto asText = [](const char* text, DBDataType type) {
        DBData value(nullptr, nullptr, type);
        value.SetLocale(English());
        unistring units(text, text + std::char_traits<char>::length(text));
        EXPECT_EQ(int(value.SetAsText(units, English(), type)), 0);
        return value;
    };
    DBData date(nullptr, nullptr, kDBDate);
    date.SetLocale(English());
    DateTime day;
    // Month, day, year: the fourth of July 1999. Rounding works on the number that the date reads
    // as.
    day.SetDate(7, 4, 1999, true);
    date.SetDateTime(day, kDBDate, kDBDate);
    const struct {
        const char* name;
        DBData value;
    } rows[] = {
        {"number", number("1234.56789", 16)},
        {"negative half", number("-2.5", 16)},
        {"raised precision", number("3.14159265358979323846264338327950288", 40)},
        {"number field's text", asText("98765.4321", kDBNumber)},
        {"text", asText("12.345 abc 6", kDBText)},
        {"date", date},
    };
    for (const auto& row : rows) {
        for (const char* function : {"Round", "Truncate", "Int", "Floor", "Ceiling"}) {
            const std::string name = function;
            const bool takesPlaces = name == "Round" || name == "Truncate";
            // Places matter to Round and Truncate alone. The others run once with "0", which is
            // also the count of places the model below uses for Int.
            for (const char* places : takesPlaces ? std::vector<const char*>{"2", "0", "-2", "30"}
                                                  : std::vector<const char*>{"0"}) {
                // The node is built from a copy of the row's value, so the row stays unchanged for
                // the next function and for the model.
                DBConstantArg inPlace(row.value);
                auto digits = Number(places);
                const int error = name == "Round"      ? int(inPlace.Round(*digits))
                                  : name == "Truncate" ? int(inPlace.Truncate(*digits))
                                  : name == "Int"      ? int(inPlace.Int())
                                  : name == "Floor"    ? int(inPlace.Floor())
                                                       : int(inPlace.Ceiling());
                ASSERT_EQ(error, 0) << row.name << " " << name << " " << places;
                DBData copied(row.value);
                // The model takes its own copy of the number and works on that, leaving the value
                // it came from alone.
                FixPt worked(copied.GetAsNumber());
                if (name == "Round") {
                    // Round gets the number with its guard digits still in place, since they take
                    // part in the rounding.
                    worked.Round(std::atoi(places));
                } else if (name == "Truncate" || name == "Int") {
                    // The guard digits go first, then the cut. In the other order a value held as
                    // .999... would be cut to 0 instead of counting as 1. Int is the same with 0
                    // places.
                    worked.RemoveExtraPrecision();
                    worked.Truncate(std::atoi(places));
                } else if (name == "Floor") {
                    worked.Floor(true);
                } else {
                    worked.Ceiling(true);
                }
                EXPECT_EQ(Text(inPlace), Show(worked)) << row.name << " " << name << " " << places;
                // Two numbers can print alike and still differ in precision or guard digits, which
                // would show up in later arithmetic, so both are compared apart from the text.
                EXPECT_EQ(inPlace.Value().GetAsNumber().GetPrecision(), worked.GetPrecision()) << row.name << " " << name;
                EXPECT_EQ(inPlace.Value().GetAsNumber().GetExtraPrecision(), worked.GetExtraPrecision())
                    << row.name << " " << name;
                // Text and date operands also end as plain numbers, in the node's opcode as well
                // as in its value's type.
                EXPECT_EQ(inPlace.GetOpcode(), DBDataArg::kNumberOp) << row.name << " " << name;
                EXPECT_EQ(inPlace.Value().GetDataType(), kDBNumber) << row.name << " " << name;
            }
        }
    }
}

TEST(DBCalcNumberFunctions, EdgeCasesGiveTheirValues) {
    struct Row {
        const char* function;
        const char* x;
        const char* y;
        const char* result;
        int error;
    };
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Negative places round left of
    // the point, 1234.5 at -2 giving 1200. Int cuts -2.7 to -2 where Floor goes down to -3.
    // Factorial and Combination have limits on their operands: more factors than the number has, a
    // negative or broken number, or choosing 5 out of 2 give error 14.
    const Row rows[] = {
        {"Round", "2.5", "0", "3", 0},         {"Round", "-2.5", "0", "-3", 0},
        {"Round", "1234.5", "-2", "1200", 0},  {"Truncate", "-2.79", "1", "-2.7", 0},
        {"Int", "-2.7", nullptr, "-2", 0},     {"Floor", "-2.7", nullptr, "-3", 0},
        {"Ceiling", "-2.3", nullptr, "-2", 0}, {"Abs", "-5", nullptr, "5", 0},
        {"Sign", "-0.001", nullptr, "-1", 0},  {"Sign", "0", nullptr, "0", 0},
        {"Sqrt", "-4", nullptr, "?", 14},      {"Ln", "0", nullptr, "?", 14},
        {"Log", "-1", nullptr, "?", 14},       {"Factorial", "0", nullptr, "1", 0},
        {"Factorial", "5", nullptr, "120", 0}, {"Factorial", "5", "2", "20", 0},
        {"Factorial", "-1", nullptr, "?", 14}, {"Factorial", "2.5", nullptr, "?", 14},
        {"Factorial", "5", "6", "?", 14},      {"Factorial", "1000", nullptr, "?", 14},
        {"Combination", "5", "2", "10", 0},    {"Combination", "5", "0", "1", 0},
        {"Combination", "2", "5", "?", 14},    {"Degrees", "0", nullptr, "0", 0},
        {"Radians", "180", nullptr, "3.1415926535897932", 0},
    };
    for (const Row& row : rows) {
        auto x = Number(row.x);
        // A row without a second operand passes a null pointer, from which Apply tells the two
        // forms of Factorial apart.
        auto y = row.y ? Number(row.y) : nullptr;
        const DBError error = Apply(row.function, *x, y.get(), nullptr);
        EXPECT_EQ(int(error), row.error) << row.function << " " << row.x;
        if (error != 0) x->SetToQuestion();  // as the solver does
        EXPECT_EQ(Text(*x), row.result) << row.function << " " << row.x;
    }
}

TEST(DBCalcNumberFunctions, GuardDigitsAreRoundedAwayBeforeCutting) {
    // A third times three holds .999999999999999999: its guard digits make it 1 first.
    for (const char* function : {"Int", "Floor", "Ceiling", "Truncate"}) {
        auto x = Number("1");
        auto three = Number("3");
        auto zero = Number("0");
        ASSERT_EQ(x->Divide(*three), 0);
        ASSERT_EQ(x->Multiply(*three), 0);
        // The zero is handed to each function, but only Truncate reads it. Cutting the raw .999...
        // would give 0 for Int, Floor and Truncate.
        ASSERT_EQ(int(Apply(function, *x, zero.get(), nullptr)), 0);
        EXPECT_EQ(Text(*x), "1") << function;
    }
    // Round takes the guard digits into the rounding instead.
    auto x = Number("1");
    auto three = Number("3");
    auto places = Number("17");
    ASSERT_EQ(x->Divide(*three), 0);
    ASSERT_EQ(x->Round(*places), 0);
    // Digits are held in groups of nine, and -2 is the second group after the point, places 10 to
    // 18. Rounding at place 17 leaves eight threes there and a zero: 333333330.
    EXPECT_EQ(x->Value().GetAsNumber().GetDigit(-2), 333333330u);
}

TEST(DBCalcNumberFunctions, AbsOfTimesKeepsTheirKind) {
    DBData time(nullptr, nullptr, kDBTime);
    DateTime negative;
    // Hours and minutes are both negative, and both have to come out positive: -1:-30 becomes
    // 1:30.
    negative.SetTime(-1, -30, 0, 0, true);
    negative.mTimeStyle = 1;
    time.SetDateTime(negative, kDBTime, kDBTime);
    DBConstantArg node(time);
    ASSERT_EQ(node.Abs(), 0);
    // The node stays a date-time node and does not turn into a number of seconds.
    EXPECT_EQ(node.GetOpcode(), DBDataArg::kDateTimeOp);
    EXPECT_EQ(node.Value().GetDataType(), kDBTime);
    EXPECT_EQ(node.Value().GetAsTime().GetHour(), 1);
    EXPECT_EQ(node.Value().GetAsTime().GetMinute(), 30);
    // A text that reads loosely becomes a plain number.
    DBData text(nullptr, nullptr, kDBText);
    text.SetAsText(std::string("-12abc"), English(), kDBText);
    DBConstantArg loose(text);
    ASSERT_EQ(loose.Abs(), 0);
    // "-12abc" reads as -12 with a parse result that remembers the stray letters. Abs must leave a
    // number without that mark, not just one with the sign turned.
    EXPECT_EQ(loose.Value().GetAsNumber().GetLastParsingResults(), FixPt::kParseValid);
    EXPECT_EQ(Text(loose), "12");
}

TEST(DBCalcNumberFunctions, PiAndTheConstantsTakeTheFreshNodesPrecision) {
    // The constant takes its length from the number already in the node, here 40 places. The last
    // digit of the expected value is rounded: pi goes on ...19716 9, so place 40 becomes 2.
    DBConstantArg fresh(nullptr, FixPt(0, 40));
    ASSERT_EQ(fresh.Pi(), 0);
    EXPECT_EQ(Text(fresh), "3.1415926535897932384626433832795028841972");
    // Each constant overwrites the one before in the same node.
    ASSERT_EQ(fresh.Higher(), 0);
    EXPECT_EQ(Text(fresh), "1");
    ASSERT_EQ(fresh.NextLower(), 0);
    EXPECT_EQ(Text(fresh), "0");
}

TEST(DBCalcNumberFunctions, RandomFollowsTheGeneratorFromEachSeed) {
    const Vectors& vectors = ReadVectors();
    ASSERT_EQ(vectors.random.size(), 3u);
    for (const auto& [seed, values] : vectors.random) {
        // The seed is read as unsigned and then cast, so a file value above the signed maximum is
        // accepted and keeps its 64 bits.
        DBCalc::SetRandSeed(static_cast<long long>(std::stoull(seed)));
        DBConstantArg node(nullptr, FixPt(16));
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(node.Random(), 0);
            const FixPt& got = node.Value().GetAsNumber();
            // Compared for equality, with no tolerance. ASSERT stops at the first miss, because
            // each draw depends on the state left by the one before and the rest would fail as
            // well.
            ASSERT_TRUE(got == Decimal(values[i], 40)) << "seed " << seed << " draw " << i << ": " << Show(got)
                                                       << ", not " << values[i];
            // Draws lie from 0 up to but not including 1.
            ASSERT_FALSE(got < 0);
            ASSERT_TRUE(got < 1);
        }
    }
    // The engine's start-up hook seeds the same generator.
    const auto hook = DBEngineServices::sSetRandSeed.load();
    ASSERT_NE(hook, nullptr);
    hook(1);
    DBConstantArg node(nullptr, FixPt(16));
    ASSERT_EQ(node.Random(), 0);
    // The hook was called with 1 and is compared with the second list, so the file's second random
    // line has to be the one for seed 1.
    EXPECT_TRUE(node.Value().GetAsNumber() == Decimal(vectors.random[1].second[0], 40));
}

TEST(DBCalcNumberFunctions, RandomNeverDrawsOneStepTwiceAcrossThreads) {
    // The draws of four threads together are the generator's sequence, each step once.
    DBCalc::SetRandSeed(7);
    constexpr int kPerThread = 2000;
    std::vector<std::vector<double>> drawn(4);
    std::vector<std::thread> threads;
    // Each thread appends to a list of its own, so the lists need no lock; drawn keeps its four
    // entries, so the captured references stay valid. What the threads share is the generator
    // behind NextRandom.
    for (auto& list : drawn)
        threads.emplace_back([&list] {
            for (int i = 0; i < kPerThread; ++i) list.push_back(DBDataArg::NextRandom());
        });
    // The lists may be read only after their threads have ended.
    for (auto& thread : threads) thread.join();
    std::vector<double> all;
    for (const auto& list : drawn) all.insert(all.end(), list.begin(), list.end());
    // Starting again from the same seed, one thread makes as many draws, 4 * 2000 = 8000, as the
    // reference.
    DBCalc::SetRandSeed(7);
    std::vector<double> expected;
    for (size_t i = 0; i < all.size(); ++i) expected.push_back(DBDataArg::NextRandom());
    // How the threads interleave is not fixed, so both lists are sorted before comparing. A step
    // drawn twice would put one value in too often and leave another out.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

// ---- through formulas --------------------------------------------------------------------

class DBCalcNumberFormulaTest : public SchemaTest::SchemaFile {
protected:
    // The base class goes first, and the string resource is opened before the scanner is set up.
    // UnSetup clears what an earlier setup may have left, so that Setup starts afresh with this
    // resource open.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        // If this fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
    }
    // Undoes SetUp in reverse: scanner, then resource, then the file.
    void TearDown() override {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }
    // Takes a formula the whole way: text is parsed to a tree, the tree is optimized and written
    // as Polish bytes, and a solver evaluates those bytes. It returns the solver's error and the
    // value as text.
    std::pair<int, std::string> Solve(const std::string& formula) {
        DBCalcParse parser(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        HBSerialKey<5> table;
        table = KUnknown;
        const Error parsed = parser.DoParse(tree, Quarn::Text(CalcFormulaGen::FromUtf8(formula)), table, env);
        EXPECT_EQ(int(parsed), 0) << formula;
        // A formula that gives no tree returns -1 and an empty text, which matches no row of the
        // table, so the caller fails as well.
        if (!tree) return {-1, ""};
        // Optimize may hand back a different root, so from here on the returned pointer is the one
        // to use and to delete.
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(tree->WriteAsPolish(out), 0) << formula;
        // The bytes are written, and the solver reads nothing else, so the tree can go before
        // solving.
        delete tree;
        // A named string, because the input stream is given pointers into it and it has to live as
        // long as the solver reads.
        const std::string bytes = out.str();
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), table, &in);
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        return {int(error), CalcFormulaGen::ValueText(result)};
    }
};

TEST_F(DBCalcNumberFormulaTest, FunctionsAnswerThroughTheSolver) {
    struct Row {
        const char* formula;
        int error;
        const char* value;
    };
    // Sums let one row check several functions: with rate 0, Pv is 100 * 12 = 1200 and Pmt 1200 /
    // 12 = 100, and Fv at 0.1 is 110 + 100 = 210, together 1510. Parts that overflow carry on:
    // month 13 of 2000 is January 2001, and 90 minutes leave 30, while 25 hours stay 25. Trailing
    // zeros are not printed, so Sqrt(2) at 16 places shows 15. Random is compared with 1 because
    // its value is not fixed.
    const Row rows[] = {
        {"Round(1234.5; -2)", 0, "1200"},
        {"Int(-2.7)", 0, "-2"},
        {"Floor(-2.7)", 0, "-3"},
        {"Ceiling(-2.3)", 0, "-2"},
        {"Truncate(-2.79; 1)", 0, "-2.7"},
        {"Abs(-5) + Sign(-3)", 0, "4"},
        {"Sqrt(2)", 0, "1.414213562373095"},
        {"SetPrecision(Sqrt(2); 30)", 0, "1.41421356237309504880168872421"},
        {"Exp(1)", 0, "2.7182818284590452"},
        {"Ln(Exp(2))", 0, "2"},
        {"Log(1000) + Lg(8)", 0, "6"},
        {"Sqrt(-4)", 14, "?"},
        {"ASin(2)", 1218, "?"},
        {"Round(Degrees(Pi); 10)", 0, "180"},
        {"SetPrecision(Pi; 20)", 0, "3.14159265358979323846"},
        {"Round(Sin(Pi / 6); 12)", 0, ".5"},
        {"Combination(5; 2)", 0, "10"},
        {"Pv(100; 0; 12) + Pmt(1200; 0; 12) + Fv(100; 0.1; 2)", 0, "1510"},
        {"Year(Date(13; 1; 2000)) * 100 + Month(Date(13; 1; 2000))", 0, "200101"},
        {"DayOfWeek(Date(1; 1; 2000))", 0, "7"},
        {"DayOfWeek(730120) * 10 + WeekOfYearFiscal(730120; 2)", 0, "122"},
        {"WeekOfYearFiscal(Date(1; 1; 2021); 2)", 0, "53"},
        {"DayName(Date(1; 1; 2000))", 0, "Saturday"},
        {"MonthName(Date(1; 1; 2000))", 0, "January"},
        {"Hour(Time(25; 10; 0)) * 100 + Minute(Time(0; 90; 0)) + Seconds(Time(0; 0; 1.25))", 0, "2531.25"},
        {"Date(1; 1; 0)", 500, "?"},
        {"Time(2147483648; 0; 0)", 501, "?"},
        {"Random < 1", 0, "1"},
    };
    for (const Row& row : rows) {
        // Here the "?" of a failing formula comes from the solver itself, so the value is checked
        // alongside the error in those rows too.
        const auto [error, value] = Solve(row.formula);
        EXPECT_EQ(error, row.error) << row.formula;
        EXPECT_EQ(value, row.value) << row.formula;
    }
}

}  // namespace
}  // namespace Quarn
