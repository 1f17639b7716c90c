/*
 * Checks the operators, conversions and type tables of DBDataArg against answers found in other
 * ways: vectors generated at build time, std::chrono for dates and times, and rows typed by hand.
 * Small builders turn a number, a text, a day or a count of seconds into a DBData, which the tests
 * wrap in DBConstantArg nodes. An operator works in place and leaves its result in the left node,
 * so operands are built again for each operation. The error is the return value, while value, type
 * and opcode are read from the left node afterwards. Random cases use fixed seeds that appear in
 * the failure messages.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using ValueTest::U;
namespace chr = std::chrono;

// Built on first use and kept until the program ends, so a reference to it stays good for every
// value made here.
const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

// The default of 40 digits is for expected values and differences, which should carry more digits
// than the operands. NumberValue asks for FixPt::kMinPrecision instead.
FixPt Decimal(const std::string& text, int precision = 40) {
    FixPt number(precision);
    number.Set(text.data(), text.size(), English());
    return number;
}

DBData NumberValue(const std::string& text) {
    DBData value(nullptr, nullptr, kDBNumber);
    value.SetLocale(English());
    value.SetAsNumber(Decimal(text, FixPt::kMinPrecision), kDBNumber);
    return value;
}

DBData TextValue(const std::u16string& text) {
    DBData value(nullptr, nullptr, kDBText);
    value.SetAsText(U(text), English(), kDBText);
    return value;
}

// A number that was never given a value. It is not zero: negating it leaves it empty, and two of
// them add up to empty.
DBData EmptyNumber() {
    DBData value(nullptr, nullptr, kDBNumber);
    value.SetLocale(English());
    return value;
}

// Not-a-number is a value and differs from the empty number: it compares equal to itself and shows
// as "?".
DBData NaNValue() {
    DBData value(nullptr, nullptr, kDBNumber);
    value.SetAsNumber(FixPt::kNaN, kDBNumber);
    return value;
}

// An operand of the vector file: e: q: n:DECIMAL t:TEXT.
DBData Operand(const std::string& spec) {
    // Drops the letter and the colon, so "n:1.5" leaves "1.5" and "e:" leaves nothing. A spec
    // shorter than two characters makes substr throw. In a text each byte becomes one UTF-16 unit,
    // so the vector file can carry ASCII texts only.
    const std::string body = spec.substr(2);
    switch (spec[0]) {
    case 'e': return EmptyNumber();
    case 'q': return NaNValue();
    case 'n': return NumberValue(body);
    default: return TextValue(std::u16string(body.begin(), body.end()));
    }
}

// Shows a node through its number value, whatever type it has. Narrowing unit by unit is enough
// for digits, sign, point and "?".
std::string Show(const DBDataArg& node) {
    unistring text;
    node.Value().GetAsNumber().GetText(text, English());
    return std::string(text.begin(), text.end());
}

// The vectors are drawn at build time beside the test program.
std::string VectorPath() {
    // Finds the file from the place of the running program, so the tests can be started from any
    // directory. This relies on /proc and so on Linux. For /build/bin/t the result is
    // /build/bin/generated/CalcOperatorVectors.txt.
    char path[4096];
    // readlink does not terminate what it writes, so the length is taken from its return value.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/')) + "/generated/CalcOperatorVectors.txt";
}

// One line of the file, still as text. The meaning of the columns depends on op: for an operator
// they are two operands and the result, for "seed" a holds the seed, and for "era" a is the era
// number, b its first day as an ISO date and expected the day number.
struct Vector {
    std::string op, a, b, expected;
};

// Splits each line at its tabs; columns that are missing stay empty. A file that cannot be opened
// gives no rows and no error, so callers have to check how many they got. The seed line is kept
// apart and handed back for the failure messages.
std::vector<Vector> ReadVectors(std::string& seed) {
    std::vector<Vector> rows;
    std::ifstream in(VectorPath());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Vector v;
        std::getline(fields, v.op, '\t');
        std::getline(fields, v.a, '\t');
        std::getline(fields, v.b, '\t');
        std::getline(fields, v.expected, '\t');
        if (v.op == "seed")
            seed = v.a;
        else
            rows.push_back(v);
    }
    return rows;
}

// Maps a name from the vectors or tables to the operator, which changes x and leaves y alone. The
// comparisons have names of two letters and the arithmetic operators longer ones, and the vector
// test tells them apart by that. An unknown name fails the test instead of passing as a result.
DBError Apply(const std::string& op, DBDataArg& x, const DBDataArg& y) {
    if (op == "add") return x.Add(y);
    if (op == "sub") return x.Subtract(y);
    if (op == "mul") return x.Multiply(y);
    if (op == "div") return x.Divide(y);
    if (op == "idiv") return x.Div(y);
    if (op == "mod") return x.Mod(y);
    if (op == "pow") return x.Power(y);
    if (op == "lt") return x.IsLessThan(y);
    if (op == "le") return x.IsLessThanOrEql(y);
    if (op == "eq") return x.IsEqual(y);
    if (op == "ne") return x.IsNotEqual(y);
    if (op == "gt") return x.IsGrtrThan(y);
    if (op == "ge") return x.IsGrtrThanOrEql(y);
    ADD_FAILURE() << "unknown operator " << op;
    return -1;
}

TEST(DBDataArgOperators, ComputeLikePythonDecimal) {
    std::string seed;
    const std::vector<Vector> rows = ReadVectors(seed);
    // Without this a missing file would let the loop run zero times and the test pass.
    ASSERT_GT(rows.size(), 1000u) << "no vectors at " << VectorPath();
    const FixPt tolerance = Decimal("0.0000000000000001");
    int checked = 0;
    for (const Vector& v : rows) {
        // These rows describe eras and not operators; the next test reads them.
        if (v.op == "era") continue;
        DBConstantArg x(Operand(v.a)), y(Operand(v.b));
        const DBError error = Apply(v.op, x, y);
        const std::string where = v.op + " " + v.a + " " + v.b + " (vector seed " + seed + ")";
        const FixPt& got = x.Value().GetAsNumber();
        // The special words are tested before the length of the operator name, since they can
        // stand in place of a number for any operator. What is left at the end is an ordinary
        // decimal.
        if (v.expected == "empty") {
            EXPECT_TRUE(x.Value().IsEmpty()) << where;
        } else if (v.expected == "nan") {
            EXPECT_EQ(int(error), 0) << where;
            EXPECT_TRUE(got.IsNaN()) << where << " gives " << Show(x);
        } else if (v.expected.rfind("err:", 0) == 0) {
            // A row such as "err:15" expects the error code 15 and says nothing about the value.
            EXPECT_EQ(int(error), std::stoi(v.expected.substr(4))) << where;
        } else if (v.op.size() == 2) {
            // Every comparison must turn the node into a boolean, whatever the operands were.
            EXPECT_EQ(x.GetOpcode(), DBDataArg::kBooleanOp) << where;
            EXPECT_EQ(x.AsBool(), v.expected == "1") << where;
        } else {
            ASSERT_EQ(int(error), 0) << where;
            const FixPt expected = Decimal(v.expected);
            FixPt difference(40);
            // Sums, differences and whole quotients have to match exactly. Products, quotients,
            // remainders and powers may be off by the tolerance, which is absolute and does not
            // grow with the size of the number.
            got.Subtract(expected, difference);
            if (difference.IsNegative()) difference.Negate();
            if (v.op == "add" || v.op == "sub" || v.op == "idiv")
                EXPECT_TRUE(difference.IsZero()) << where << " gives " << Show(x) << ", not " << v.expected;
            else
                EXPECT_FALSE(tolerance < difference) << where << " gives " << Show(x) << ", not " << v.expected;
        }
        ++checked;
    }
    // Counts only rows that were really compared. The check at the top also counts the era rows.
    EXPECT_GT(checked, 1000);
}

// For each era the first day must give year 1 of that era, and the day before it must still belong
// to the previous one.
TEST(DBDataArgOperators, EraStartsMatchPythonOrdinals) {
    std::string seed;
    int eras = 0;
    for (const Vector& v : ReadVectors(seed)) {
        if (v.op != "era") continue;
        const auto era = static_cast<DBDataArg::Emperors>(std::stoi(v.a));
        const long ordinal = std::stol(v.expected);
        EXPECT_EQ(DBDataArg::EraFirstDay(era), ordinal) << v.b;
        DateTime first;
        // Turns the day number back into a date and compares it with the ISO column, which ties
        // the numbering used by DateTime to the calendar.
        first.SetDaysSinceEpoch(ordinal);
        char iso[32];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", first.mYear, first.mMonth, first.mDay);
        EXPECT_EQ(iso, v.b);
        for (long day : {ordinal, ordinal - 1}) {
            DBData value(nullptr, nullptr, kDBDate);
            DateTime date;
            date.SetDaysSinceEpoch(day);
            value.SetDateTime(date, kDBDate, kDBDate);
            DBDataArg node(value);
            DBDataArg::Emperors got;
            short year;
            node.GetEmperor(got, year);
            if (day == ordinal) {
                EXPECT_EQ(got, era) << v.b;
                EXPECT_EQ(year, 1) << v.b;
            } else {
                EXPECT_EQ(got, era - 1) << v.b << " minus one day";
                DateTime base;
                // Years of an era count from 1 in the calendar year it began, hence the + 1. With
                // a start in 1926, a day in 1989 gives 1989 - 1926 + 1 = 64.
                base.SetDaysSinceEpoch(DBDataArg::EraFirstDay(static_cast<DBDataArg::Emperors>(era - 1)));
                // Before the first era: the plain year.
                EXPECT_EQ(year, era > 1 ? date.mYear - base.mYear + 1 : 1868) << v.b << " minus one day";
            }
        }
        ++eras;
    }
    // Also catches a missing vector file, which would leave the loop without a single row.
    EXPECT_EQ(eras, 5);
    // The last day of Showa: year 64.
    DBData value(nullptr, nullptr, kDBDate);
    DateTime date;
    date.SetDate(1, 7, 1989, true);
    value.SetDateTime(date, kDBDate, kDBDate);
    DBDataArg::Emperors era;
    short year;
    DBDataArg(value).GetEmperor(era, year);
    EXPECT_EQ(era, DBDataArg::kShowa);
    EXPECT_EQ(year, 64);
}

// ---- Dates and times against std::chrono ---------------------------------------------------

constexpr long kLastDay = 1460970;  // 4000-12-31

// The day before 0001-01-01, so that adding a day number gives the date: day 1 is 0001-01-01 and
// kLastDay is 4000-12-31. DateTime counts its days in the same way, which lets the two be compared
// directly.
chr::sys_days DayZero() { return chr::sys_days(chr::year(1) / 1 / 1) - chr::days(1); }

DBData DateValue(long day) {
    DBData value(nullptr, nullptr, kDBDate);
    DateTime date;
    date.SetDaysSinceEpoch(day);
    value.SetDateTime(date, kDBDate, kDBDate);
    return value;
}

// Splits seconds since midnight into a clock time: 3661 gives 1 hour, 1 minute and 1 second.
DBData TimeValue(long seconds) {
    DBData value(nullptr, nullptr, kDBTime);
    DateTime time;
    time.SetTime(seconds / 3600, seconds / 60 % 60, seconds % 60, 0, true);
    value.SetDateTime(time, kDBTime, kDBTime);
    return value;
}

// Day and time go into the same DateTime one after the other, so this depends on SetTime keeping
// the day already set.
DBData StampValue(long day, long seconds) {
    DBData value(nullptr, nullptr, kDBTimeStamp);
    DateTime stamp;
    stamp.SetDaysSinceEpoch(day);
    stamp.SetTime(seconds / 3600, seconds / 60 % 60, seconds % 60, 0, true);
    value.SetDateTime(stamp, kDBTimeStamp, kDBTimeStamp);
    return value;
}

// Compares the date part only, so it serves for timestamps too. The month needs two casts because
// std::chrono::month converts to unsigned and not to int.
void ExpectDate(const DateTime& date, long day, const std::string& where) {
    const chr::year_month_day ymd(DayZero() + chr::days(day));
    EXPECT_EQ(date.mYear, int(ymd.year())) << where;
    EXPECT_EQ(date.mMonth, int(unsigned(ymd.month()))) << where;
    EXPECT_EQ(date.mDay, int(unsigned(ymd.day()))) << where;
}

TEST(DBDataArgOperators, DateArithmeticMatchesChrono) {
    const unsigned seed = 7901;
    // All blocks of the loop draw from this one generator. An extra draw, or a change in their
    // order, gives different data to everything after it.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> anyDay(1, kLastDay), step(-20000, 20000), second(0, 86399);
    for (int i = 0; i < 400; ++i) {
        // The first two rounds take both ends of the range, day 1 and the last day, which random
        // draws would hardly ever hit.
        const long day = i < 2 ? (i == 0 ? 1 : kLastDay) : anyDay(rng);
        const long n = step(rng);
        const std::string where = "day " + std::to_string(day) + " n " + std::to_string(n) + " (seed " +
                                  std::to_string(seed) + ")";
        // date + n: a date while it stays in 1..4000; at day 0 or before the date type is
        // kept without an error; beyond 4000-12-31 the value is no date (500).
        {
            DBConstantArg x(DateValue(day)), y(NumberValue(std::to_string(n)));
            const DBError error = x.Add(y);
            // The expected case follows from the plain sum. Day 1 with n = -5 gives -4: the type
            // stays a date without an error, but there is no calendar date to compare.
            const long sum = day + n;
            if (sum > kLastDay) {
                EXPECT_EQ(int(error), 500) << where;
            } else {
                EXPECT_EQ(int(error), 0) << where;
                EXPECT_EQ(x.Value().GetDataType(), kDBDate) << where;
                if (sum > 0) ExpectDate(x.Value().GetAsDate(), sum, where);
            }
        }
        // date - n: at day 0 or before, a plain number of days.
        {
            DBConstantArg x(DateValue(day)), y(NumberValue(std::to_string(n)));
            const DBError error = x.Subtract(y);
            // Unlike the sum, a difference of 0 or less changes the type: day 1 minus 10 is the
            // number -9.
            const long difference = day - n;
            if (difference <= 0) {
                EXPECT_EQ(int(error), 0) << where;
                EXPECT_EQ(x.Value().GetDataType(), kDBNumber) << where;
                EXPECT_EQ(x.Value().GetAsNumber().AsLongLong(), difference) << where;
            } else if (difference <= kLastDay) {
                EXPECT_EQ(int(error), 0) << where;
                ExpectDate(x.Value().GetAsDate(), difference, where);
            }
        }
        // date - date: days between, as chrono counts them.
        {
            // The other day may be the later one, so negative results are covered as well.
            const long other = anyDay(rng);
            DBConstantArg x(DateValue(day)), y(DateValue(other));
            EXPECT_EQ(int(x.Subtract(y)), 0) << where;
            EXPECT_EQ(x.Value().GetDataType(), kDBNumber) << where;
            const auto expected = (DayZero() + chr::days(day)) - (DayZero() + chr::days(other));
            EXPECT_EQ(x.Value().GetAsNumber().AsLongLong(), expected.count()) << where;
        }
        // date + time: the timestamp of that moment.
        {
            // At most 86399, so the time never reaches the next day and the date part must stay
            // the same.
            const long s = second(rng);
            DBConstantArg x(DateValue(day)), y(TimeValue(s));
            EXPECT_EQ(int(x.Add(y)), 0) << where;
            EXPECT_EQ(x.Value().GetDataType(), kDBTimeStamp) << where;
            const DateTime& stamp = x.Value().GetAsTimeStamp();
            ExpectDate(stamp, day, where);
            const chr::hh_mm_ss<chr::seconds> clock{chr::seconds(s)};
            EXPECT_EQ(stamp.GetHour(), clock.hours().count()) << where;
            EXPECT_EQ(stamp.GetMinute(), clock.minutes().count()) << where;
            EXPECT_EQ(stamp.GetSec(), clock.seconds().count()) << where;
        }
        // timestamp - timestamp: the seconds between, as a time.
        {
            // The result has the time type but is not held within one day: two moments a day apart
            // give 86400, and the order of the operands can make it negative. It is therefore read
            // as a number of seconds.
            const long otherDay = anyDay(rng), s1 = second(rng), s2 = second(rng);
            DBConstantArg x(StampValue(day, s1)), y(StampValue(otherDay, s2));
            EXPECT_EQ(int(x.Subtract(y)), 0) << where;
            EXPECT_EQ(x.Value().GetDataType(), kDBTime) << where;
            const auto a = chr::sys_seconds(DayZero() + chr::days(day)) + chr::seconds(s1);
            const auto b = chr::sys_seconds(DayZero() + chr::days(otherDay)) + chr::seconds(s2);
            EXPECT_EQ(x.Value().GetAsNumber().AsLongLong(), (a - b).count()) << where;
        }
    }
}

// ---- Tables and the Part's cases -----------------------------------------------------------

TEST(DBDataArgOperators, TypeTables) {
    // Both tables are indexed by left and right type, and both are symmetric, so swapping the
    // operands never changes the type. They are written out in full so that a change to a single
    // cell shows up with its pair of indices.
    const int native[7][7] = {{0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 3, 4, 5, 2}, {0, 2, 2, 3, 4, 5, 2},
                              {0, 3, 3, 2, 5, 4, 2}, {0, 4, 4, 5, 4, 5, 2}, {0, 5, 5, 4, 5, 4, 2},
                              {0, 2, 2, 2, 2, 2, 2}};
    const int compare[7][7] = {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 2, 2, 2, 2},
                               {0, 1, 2, 2, 2, 2, 2}, {0, 1, 2, 2, 2, 0, 2}, {0, 1, 2, 2, 0, 2, 2},
                               {0, 1, 2, 2, 2, 2, 6}};
    for (int a = 0; a < 7; ++a) {
        for (int b = 0; b < 7; ++b) {
            EXPECT_EQ(DBDataArg::GetReturnNativeType(a, b), native[a][b]) << a << "," << b;
            EXPECT_EQ(DBDataArg::GetCompareNativeType(a, b), compare[a][b]) << a << "," << b;
        }
    }
    // Types above 6 count as numbers.
    EXPECT_EQ(DBDataArg::GetReturnNativeType(7, 3), 3);
    // The type out of range may be on either side. Here the 7 acts as 2, and compare[5][2] is 2,
    // while column 1 would have given 1.
    EXPECT_EQ(DBDataArg::GetCompareNativeType(5, 7), 2);

    // Behaviour, one row per operator: the result types that the table gives.
    struct Row {
        // One operation by example. Subtract chooses between the two operators, and type is the
        // data type expected on the left node afterwards.
        const char* what;
        DBData a, b;
        bool subtract;
        DBDataType type;
    };
    const Row rows[] = {
        {"date + number", DateValue(734197), NumberValue("30"), false, kDBDate},
        {"date - date", DateValue(734227), DateValue(734197), true, kDBNumber},
        {"time + number", TimeValue(3600), NumberValue("60"), false, kDBTime},
        {"timestamp + number", StampValue(734197, 0), NumberValue("60"), false, kDBTimeStamp},
        {"timestamp - date", StampValue(734197, 7200), DateValue(734197), true, kDBTime},
        {"text + number", TextValue(u"12"), NumberValue("1"), false, kDBNumber},
        {"container + number", DBData(nullptr, nullptr, kDBContainer), NumberValue("1"), false, kDBNumber},
    };
    for (const Row& row : rows) {
        DBConstantArg x(row.a), y(row.b);
        EXPECT_EQ(int(row.subtract ? x.Subtract(y) : x.Add(y)), 0) << row.what;
        EXPECT_EQ(x.Value().GetDataType(), row.type) << row.what;
        // The opcode is the number one even when the value is a date, a time or a timestamp. After
        // arithmetic the kind of result has to be read from the data type of the value, not from
        // the opcode.
        EXPECT_EQ(x.GetOpcode(), DBDataArg::kNumberOp) << row.what;
    }
    // 2011-03-01 + 30 is 2011-03-31, and back.
    DBConstantArg march(DateValue(734197)), thirty(NumberValue("30"));
    // 734197 + 30 = 734227, the same two day numbers as in the date - date row.
    ASSERT_EQ(int(march.Add(thirty)), 0);
    EXPECT_EQ(march.Value().GetAsDate().mDay, 31);
    EXPECT_EQ(march.Value().GetAsDate().mMonth, 3);
}

// All six answers are typed for each row and none is derived from another, because the usual rules
// do not hold everywhere. A time against a timestamp is false for all six, even "not equal", and
// not-a-number against 5 is greater in both orders.
TEST(DBDataArgOperators, ComparisonsFollowTheTypeTable) {
    struct Row {
        const char* what;
        DBData a, b;
        int lt, le, eq, ne, gt, ge;
    };
    const Row rows[] = {
        // A time and a timestamp never compare.
        {"time against timestamp", TimeValue(10), StampValue(1, 10), 0, 0, 0, 0, 0, 0},
        // not-a-number: equal to itself only, less than nothing.
        {"nan against 5", NaNValue(), NumberValue("5"), 0, 0, 0, 1, 1, 1},
        {"5 against nan", NumberValue("5"), NaNValue(), 0, 0, 0, 1, 1, 1},
        {"nan against nan", NaNValue(), NaNValue(), 0, 1, 1, 0, 0, 1},
        // A number against a text compares as text: "9" sorts after "10".
        {"9 against text 10", NumberValue("9"), TextValue(u"10"), 0, 0, 0, 1, 1, 1},
        {"9 against 10", NumberValue("9"), NumberValue("10"), 1, 1, 0, 1, 0, 0},
        // A date against a number: its day number.
        {"date against its day number", DateValue(700000), NumberValue("700000"), 0, 1, 1, 0, 0, 1},
        // A date against a timestamp: the date at midnight.
        {"date against timestamp", DateValue(5), StampValue(5, 1), 1, 1, 0, 1, 0, 0},
        {"timestamp against date", StampValue(5, 0), DateValue(5), 0, 1, 1, 0, 0, 1},
        {"texts", TextValue(u"abc"), TextValue(u"ABD"), 1, 1, 0, 1, 0, 0},
        // Texts under or equal and over in one walk: ties of case and accents, prefixes,
        // an ignorable unit, the empty text.
        {"texts tied by case and accents", TextValue(u"r\u00E9sum\u00E9"), TextValue(u"RESUME"), 0, 1, 1, 0, 0, 1},
        {"a text after another", TextValue(u"abd"), TextValue(u"ABC"), 0, 0, 0, 1, 1, 1},
        {"a prefix", TextValue(u"abc"), TextValue(u"abcd"), 1, 1, 0, 1, 0, 0},
        {"a longer text", TextValue(u"abcd"), TextValue(u"abc"), 0, 0, 0, 1, 1, 1},
        {"a soft hyphen", TextValue(u"ab\u00ADc"), TextValue(u"abc"), 1, 1, 0, 1, 0, 0},
        {"a mark joined", TextValue(u"resume\u0301"), TextValue(u"resume"), 0, 1, 1, 0, 0, 1},
        {"the empty text", TextValue(u""), TextValue(u"a"), 1, 1, 0, 1, 0, 0},
        {"against the empty text", TextValue(u"a"), TextValue(u""), 0, 0, 0, 1, 1, 1},
    };
    for (const Row& row : rows) {
        const int expected[6] = {row.lt, row.le, row.eq, row.ne, row.gt, row.ge};
        const char* ops[6] = {"lt", "le", "eq", "ne", "gt", "ge"};
        for (int i = 0; i < 6; ++i) {
            // New nodes for each operator, since the comparison before has replaced the left value
            // with its boolean.
            DBConstantArg x(row.a), y(row.b);
            EXPECT_EQ(int(Apply(ops[i], x, y)), 0);
            EXPECT_EQ(x.AsBool(), expected[i] == 1) << row.what << " " << ops[i];
            EXPECT_EQ(x.GetOpcode(), DBDataArg::kBooleanOp);
        }
    }
}

// Two texts compare as the same texts do where one of them is held by a value of number type
// (which the general path reads as text): for every operator, over random texts sharing
// prefixes, differing in case and accents, with marks, line breaks and wide units.
TEST(DBDataArgOperators, TextsCompareAsTheSameTextsHeldByAValueOfAnotherType) {
    const unsigned seed = 8117;
    std::mt19937 random(seed);
    const std::u16string pieces[] = {u"a", u"A", u"b", u"\u00E9", u"e\u0301", u"E", u"z", u"1", u"10", u"9",
                                     u" ", u"\u00AD", u"\r\n", u"\u4E00", u"\U0001F600", u"ab", u"\u00DF"};
    // Joins 0 to 5 random pieces, so empty texts occur too. The pieces include marks that combine
    // with the letter before them and a character that takes two units.
    const auto text = [&] {
        std::u16string made;
        for (int n = int(random() % 6); n > 0; --n) made += pieces[random() % std::size(pieces)];
        return made;
    };
    // Stores text in a value whose type says number. This makes the comparison leave the path for
    // two plain texts while the content stays the same.
    const auto asNumberType = [](const std::u16string& units) {
        DBData value(nullptr, nullptr, kDBNumber);
        value.SetAsText(U(units), English(), kDBNumber);
        return value;
    };
    const char* ops[] = {"lt", "le", "eq", "ne", "gt", "ge"};
    for (int i = 0; i < 1500; ++i) {
        const std::u16string a = text();
        // Three kinds of pairs in turn: b begins with the whole of a, b shares the first half of
        // a, or b is independent. Wholly random pairs would mostly differ at the first unit and
        // seldom reach the later steps of the comparison. The cut at half may also fall between a
        // letter and its mark.
        const std::u16string b = i % 3 == 0 ? a + text() : i % 3 == 1 ? a.substr(0, a.size() / 2) + text() : text();
        for (const char* op : ops) {
            SCOPED_TRACE("case " + std::to_string(i) + " " + op + " (seed " + std::to_string(seed) + ")");
            // The same pair in three forms: two texts, the right one held as number type, and the
            // left one held so. Each form needs its own left node because the operator overwrites
            // it.
            DBConstantArg x(TextValue(a)), y(TextValue(b));
            DBConstantArg x2(TextValue(a)), x3(asNumberType(a));
            const DBConstantArg y2(asNumberType(b)), y3(TextValue(b));
            ASSERT_EQ(int(Apply(op, x, y)), 0);
            ASSERT_EQ(int(Apply(op, x2, y2)), 0);
            ASSERT_EQ(int(Apply(op, x3, y3)), 0);
            // Shows only that the paths agree. Which answer is right is settled by the typed rows
            // of the test before.
            EXPECT_EQ(x.AsBool(), x2.AsBool());
            EXPECT_EQ(x.AsBool(), x3.AsBool());
        }
    }
}

// A second decimal point makes a malformed number, which GetAsNumber reads as an empty
// number; stray letters and an exponent folded into the digits still give the digits.
TEST(DBDataArgOperators, GetAsNumberOfAMalformedNumberIsEmpty) {
    // In "abc1x2" the letters are skipped and the digits join to 12; in "1e5.3" the e is dropped
    // in the same way, which leaves 15.3. In "a1.2b.3" dropping the letters leaves two points, so
    // the result is empty.
    const struct {
        const char16_t* text;
        const char* shown;  // "" the empty number
    } cases[] = {
        {u"12.3.4", ""}, {u"1..2", ""}, {u"a1.2b.3", ""}, {u"12.5", "12.5"}, {u"abc1x2", "12"}, {u"1e5.3", "15.3"},
    };
    for (const auto& c : cases) {
        DBConstantArg x(TextValue(c.text));
        // The call succeeds for the malformed texts too. Only the value tells that no number was
        // found.
        EXPECT_EQ(int(x.GetAsNumber()), 0);
        const std::u16string_view typed(c.text);
        const std::string where(typed.begin(), typed.end());
        if (*c.shown == 0) {
            EXPECT_TRUE(x.Value().IsEmpty()) << where << " gives " << Show(x);
        } else {
            EXPECT_FALSE(x.Value().IsEmpty()) << where;
            EXPECT_EQ(c.shown, Show(x)) << where;
        }
    }
}

TEST(DBDataArgOperators, ConversionsAndUnaryOperators) {
    {  // a text without a number reads as an empty number; "?" as not-a-number
        DBConstantArg malformed(TextValue(u"none"));
        EXPECT_EQ(int(malformed.GetAsNumber()), 0);
        EXPECT_TRUE(malformed.Value().IsEmpty());
        // The node counts as a number even though there is no value in it.
        EXPECT_EQ(malformed.GetOpcode(), DBDataArg::kNumberOp);
        DBConstantArg question(TextValue(u"?"));
        EXPECT_EQ(int(question.GetAsNumber()), 0);
        EXPECT_TRUE(question.Value().GetAsNumber().IsNaN());
        DBConstantArg empty(EmptyNumber());
        EXPECT_EQ(int(empty.GetAsNumber()), 0);
        EXPECT_TRUE(empty.Value().IsEmpty());
    }
    {  // dates: empty gives empty text, a text that is no date 500
        DBConstantArg empty(EmptyNumber());
        EXPECT_EQ(int(empty.GetAsDate()), 0);
        // An empty value turns into empty text and not into an empty date, so the caller sees the
        // text opcode although the call returned 0.
        EXPECT_EQ(empty.GetOpcode(), DBDataArg::kTextOp);
        EXPECT_TRUE(empty.Value().IsEmpty());
        DBConstantArg word(TextValue(u"tomorrow"));
        EXPECT_EQ(int(word.GetAsDate()), 500);
        DBConstantArg noTime(TextValue(u"tomorrow")), noStamp(TextValue(u"tomorrow"));
        // A failed time has a code of its own, 501, while a date and a timestamp share 500.
        EXPECT_EQ(int(noTime.GetAsTime()), 501);
        EXPECT_EQ(int(noStamp.GetAsTimestamp()), 500);
        DBConstantArg emptyTime(EmptyNumber());
        EXPECT_EQ(int(emptyTime.GetAsTime()), 0);
        EXPECT_TRUE(emptyTime.Value().IsEmpty());
        DBConstantArg valid(NumberValue("5")), invalid(DBData(nullptr, nullptr, kDBNone));
        // IsValid returns nothing to test here: it replaces the value of the node with the answer,
        // which AsBool then reads.
        valid.IsValid();
        invalid.IsValid();
        EXPECT_TRUE(valid.AsBool());
        EXPECT_FALSE(invalid.AsBool());
        // A number is taken as a day number, here that of 2011-03-01. With a value present the
        // opcode is the one for dates and times.
        DBConstantArg day(NumberValue("734197"));
        EXPECT_EQ(int(day.GetAsDate()), 0);
        EXPECT_EQ(day.Value().GetDataType(), kDBDate);
        EXPECT_EQ(day.GetOpcode(), DBDataArg::kDateTimeOp);
    }
    {  // arithmetic edge cases
        struct Row {
            const char *a, *b, *op, *expected;
            int error;
        } rows[] = {
            {"7", "0", "mod", "7", 0},   {"-7", "3", "mod", "2", 0},  {"7", "-3", "mod", "-2", 0},
            {"7", "2", "idiv", "3", 0},  {"-7", "2", "idiv", "-4", 0}, {"1", "0", "div", nullptr, 15},
        };
        // The quotient is rounded down, not towards zero: -7 / 2 = -3.5 gives -4. The remainder
        // takes the sign of the divisor: -7 - 3 * -3 = 2, and 7 - (-3 * -3) = -2. A remainder by 0
        // returns the left operand without an error, while a division by 0 gives error 15 and no
        // value to compare.
        for (const Row& row : rows) {
            DBConstantArg x(NumberValue(row.a)), y(NumberValue(row.b));
            EXPECT_EQ(int(Apply(row.op, x, y)), row.error) << row.a << " " << row.op << " " << row.b;
            if (row.expected) {
                EXPECT_EQ(Show(x), row.expected) << row.a << " " << row.op << " " << row.b;
            }
        }
        // Beside a number the empty value counts as zero, so the sum is 5. Only when both sides
        // are empty does the result stay empty.
        DBConstantArg empty(EmptyNumber()), five(NumberValue("5")), other(EmptyNumber());
        EXPECT_EQ(int(empty.Add(five)), 0);
        EXPECT_EQ(Show(empty), "5");
        DBConstantArg bothEmpty(EmptyNumber());
        EXPECT_EQ(int(bothEmpty.Add(other)), 0);
        EXPECT_TRUE(bothEmpty.Value().IsEmpty());
    }
    {  // negation and truth
        DBConstantArg zero(NumberValue("0"));
        EXPECT_EQ(int(zero.Negate()), 0);
        // Zero has no sign, so negating it must not leave a negative zero behind.
        EXPECT_FALSE(zero.Value().GetAsNumber().IsNegative());
        DBConstantArg empty(EmptyNumber());
        EXPECT_EQ(int(empty.Negate()), 0);
        EXPECT_TRUE(empty.Value().IsEmpty());
        DBConstantArg nan(NaNValue());
        EXPECT_EQ(int(nan.Negate()), 0);
        EXPECT_TRUE(nan.Value().GetAsNumber().IsNaN());
        DBConstantArg two(NumberValue("2"));
        two.Negate();
        EXPECT_EQ(Show(two), "-2");
        EXPECT_FALSE(DBConstantArg(EmptyNumber()).AsBool());
        EXPECT_FALSE(DBConstantArg(NumberValue("0")).AsBool());
        // Truth is tested on the whole value: 0.5 is true, so it is not cut to an integer first.
        EXPECT_TRUE(DBConstantArg(NumberValue("0.5")).AsBool());
        DBConstantArg flag(nullptr, true);
        EXPECT_TRUE(flag.AsBool());
        DBConstantArg isEmpty(EmptyNumber());
        // Called on the node, IsEmpty replaces the value with a boolean answer. Called on Value(),
        // as further up, it only looks.
        isEmpty.IsEmpty();
        EXPECT_TRUE(isEmpty.AsBool());
        EXPECT_EQ(isEmpty.GetOpcode(), DBDataArg::kBooleanOp);
    }
    {  // the invalid value shows "?"
        DBConstantArg node(NumberValue("3"));
        node.SetToQuestion();
        EXPECT_EQ(node.GetOpcode(), DBDataArg::kNumberOp);
        EXPECT_EQ(node.Value().GetDataType(), kDBNumber);
        EXPECT_EQ(Show(node), "?");
    }
    {  // copies: from a solver a text-constant node, without one the value's opcode
        DBConstantArg date(DateValue(5));
        // Gives the node a field to belong to, which is what HoldsFieldValue reports for the copy
        // below.
        date.FieldSpec().SetTableKey(HBSerialKey<5>(0xD001));
        DBCalcSolver solver(nullptr);
        // A copy made with a solver has the text opcode although its value is a date, so code that
        // receives one must not judge the type by the opcode.
        DBCalc* pooled = date.DeepCopy(&solver);
        EXPECT_EQ(pooled->GetOpcode(), DBDataArg::kTextOp);
        EXPECT_TRUE(static_cast<DBDataArg*>(pooled)->HoldsFieldValue());
        // A copy obtained through a solver goes back to that solver. The one made without a solver
        // belongs to the caller, which is why the next one is held by a unique_ptr.
        solver.FreeArg(pooled);
        std::unique_ptr<DBCalc> own(date.DeepCopy(nullptr));
        EXPECT_EQ(own->GetOpcode(), DBDataArg::kDateTimeOp);
        // Equality is asked of the copy without a solver, whose opcode follows its value.
        EXPECT_TRUE(*own == date);
    }
}

}  // namespace
}  // namespace Quarn
