// Aggregates: over related records against SQLite's aggregates of the same rows (averages
// through Python's decimal), the auto-summed and the walked paths side by side, the
// argument forms, and the variance family against Python's decimal.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBAggregator.h"
#include "DBEngine/Calc/tests/CalcRecordSupport.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"

namespace Quarn::CalcRecordTest {
namespace {

constexpr uint16_t kAverage = 127, kCount = 128, kMax = 129, kMin = 130, kStdev = 131, kStdevp = 132, kSum = 133,
                   kList = 135, kVariance = 160, kVarianceP = 161;

// An in-memory SQLite database of the same children: one row per repetition that holds a
// value (amounts in hundredths, so that sums are exact).
class Reference {
public:
    Reference() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE amount(child INTEGER, parent INTEGER, rep INTEGER, cents INTEGER)");
        Exec("CREATE TABLE word(child INTEGER, parent INTEGER, rep INTEGER, w TEXT)");
    }
    ~Reference() { sqlite3_close(mDb); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // The first column of the first row as text; nullopt for NULL.
    std::optional<std::string> Text(const std::string& sql) {
        std::optional<std::string> value;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* mDb = nullptr;
};

std::string Money(long long cents) {
    const long long magnitude = cents < 0 ? -cents : cents;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

// The aggregators with auto-summing turned off: the related records walked one by one.
template <class Base>
class Walked : public Base {
public:
    using Base::Base;
    bool CanAutoSum() const override { return false; }
};

class Aggregates : public CalcRecords {
protected:
    // The aggregator's Process for one argument node holding the field, in the parent's
    // environment.
    template <class Agg>
    DBError Walk(Agg& aggregator, uint64_t parent, const HBSerialKey<5>& occurrence, uint64_t field) {
        DBRecordSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, mParents)));
        const DBRecordCursor cursor(set, Rid(parent));
        DBExpressionEnv env(mUser.get());
        env.mTable = mParents;
        env.mCursor = &cursor;
        DBConstantArg arg(mUser.get(), uint16_t(DBDataArg::kTextOp));
        arg.FieldSpec() = DBFieldSpec(occurrence, Key5(field), 1);
        std::vector<DBCalc*> args{&arg};
        return aggregator.Process(env, args);
    }
    // Parents 1 to parents, and children 101 to 100 + children, each of a parent drawn from
    // random, with an amount in field B drawn from -100.00 to 99.99.
    void SeedFamily(uint64_t parents, uint64_t children, std::mt19937& random) {
        for (uint64_t p = 1; p <= parents; ++p) Seed(kTableA, p, {{kNumber, std::to_string(p)}});
        for (uint64_t c = 1; c <= children; ++c)
            Seed(kTableB, 100 + c,
                 {{kA, std::to_string(1 + random() % parents)}, {kRequired, "r"},
                  {kB, Money(long(random() % 20000) - 10000)}});
    }
};

// Random children of random parents, amounts of zero to three repetitions (integers and
// two-decimal numbers, some empty) and words: per parent, every aggregate of the related
// field is SQLite's over the same rows, the list in record order.
TEST_F(Aggregates, RelatedAggregatesAreSQLitesOverTheSameRows) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "fig", "pear", "plum", "quince"};

    Reference reference;
    constexpr uint64_t kParentCount = 7, kChildren = 45;
    for (uint64_t p = 1; p <= kParentCount; ++p) Seed(kTableA, p, {{kNumber, std::to_string(p)}});
    for (uint64_t c = 1; c <= kChildren; ++c) {
        const uint64_t id = 100 + c;
        const uint64_t parent = 1 + pick(int(kParentCount) - 1);  // the last parent has no children
        Seed(kTableB, id, {{kA, std::to_string(parent)}, {kRequired, "r"}});
        for (short rep = 1; rep <= 3; ++rep) {
            if (pick(4) != 0) {
                const long long cents = pick(3) == 0 ? 100LL * (pick(200) - 100) : pick(40000) - 20000;
                PutRepetition(kTableB, id, kAmounts, rep, Money(cents));
                reference.Exec("INSERT INTO amount VALUES (" + std::to_string(id) + "," + std::to_string(parent) +
                               "," + std::to_string(rep) + "," + std::to_string(cents) + ")");
            }
            if (pick(3) != 0) {
                const std::string word = words[pick(5)];
                PutRepetition(kTableB, id, kWords, rep, word);
                reference.Exec("INSERT INTO word VALUES (" + std::to_string(id) + "," + std::to_string(parent) + "," +
                               std::to_string(rep) + ",'" + word + "')");
            }
        }
    }

    // Averages from Python's decimal: the sum over the count at 16 fraction digits.
    std::string script = "from decimal import *\ngetcontext().prec = 60\n";
    std::vector<std::pair<std::string, std::string>> averages;
    for (uint64_t p = 1; p <= kParentCount; ++p) {
        const std::string where = " FROM amount WHERE parent = " + std::to_string(p);
        const auto sum = reference.Text("SELECT SUM(cents)" + where);
        const auto count = reference.Text("SELECT COUNT(cents)" + where);
        if (sum)
            script += "print((Decimal(" + *sum + ") / Decimal(" + *count +
                      ") / 100).quantize(Decimal(10) ** -16, rounding=ROUND_HALF_UP).normalize())\n";
        else
            script += "print('')\n";
    }
    const std::vector<std::string> expectedAverages = Python(script);
    ASSERT_EQ(kParentCount, expectedAverages.size());

    for (uint64_t p = 1; p <= kParentCount; ++p) {
        SCOPED_TRACE("parent " + std::to_string(p));
        const std::string where = " FROM amount WHERE parent = " + std::to_string(p);
        const auto sum = reference.Text("SELECT SUM(cents)" + where);
        const auto count = reference.Text("SELECT COUNT(cents)" + where);
        const auto min = reference.Text("SELECT MIN(cents)" + where);
        const auto max = reference.Text("SELECT MAX(cents)" + where);

        const Outcome total = Solve(Call(kSum, {Field(mChildren, kAmounts)}), p);
        ASSERT_EQ(0, total.error);
        if (sum) {
            EXPECT_TRUE(total.value.GetAsNumber() == Number(Money(std::stoll(*sum)))) << total.Text() << " " << *sum;
        } else {
            EXPECT_TRUE(total.value.IsEmpty()) << total.Text();
        }

        const Outcome counted = Solve(Call(kCount, {Field(mChildren, kAmounts)}), p);
        ASSERT_EQ(0, counted.error);
        EXPECT_EQ(*count, counted.Text());

        const Outcome smallest = Solve(Call(kMin, {Field(mChildren, kAmounts)}), p);
        const Outcome largest = Solve(Call(kMax, {Field(mChildren, kAmounts)}), p);
        ASSERT_EQ(0, smallest.error);
        ASSERT_EQ(0, largest.error);
        if (min) {
            EXPECT_TRUE(smallest.value.GetAsNumber() == Number(Money(std::stoll(*min)))) << smallest.Text();
            EXPECT_TRUE(largest.value.GetAsNumber() == Number(Money(std::stoll(*max)))) << largest.Text();
        } else {
            EXPECT_TRUE(smallest.value.IsEmpty());
            EXPECT_TRUE(largest.value.IsEmpty());
        }

        const Outcome mean = Solve(Call(kAverage, {Field(mChildren, kAmounts)}), p);
        ASSERT_EQ(0, mean.error);
        EXPECT_EQ(expectedAverages[p - 1], mean.Text());

        // The walked path answers as the auto-summed one.
        Walked<SumAggregator> walkedSum(Number("0"));
        ASSERT_EQ(0, int(Walk(walkedSum, p, mChildren, kAmounts)));
        EXPECT_EQ(bool(sum), walkedSum.mHasValue);
        if (sum) {
            EXPECT_TRUE(walkedSum.mSum == Number(Money(std::stoll(*sum))));
        }
        Walked<CountAggregator> walkedCount;
        ASSERT_EQ(0, int(Walk(walkedCount, p, mChildren, kAmounts)));
        EXPECT_TRUE(walkedCount.mCount == Number(*count));
        Walked<MinAggregator> walkedMin;
        Walked<MaxAggregator> walkedMax;
        ASSERT_EQ(0, int(Walk(walkedMin, p, mChildren, kAmounts)));
        ASSERT_EQ(0, int(Walk(walkedMax, p, mChildren, kAmounts)));
        if (min) {
            EXPECT_TRUE(walkedMin.mExtreme.GetAsNumber() == Number(Money(std::stoll(*min))));
            EXPECT_TRUE(walkedMax.mExtreme.GetAsNumber() == Number(Money(std::stoll(*max))));
        }
        Walked<AverageAggregator> walkedAverage(Number("0"));
        ASSERT_EQ(0, int(Walk(walkedAverage, p, mChildren, kAmounts)));
        EXPECT_TRUE(walkedAverage.mCount == Number(*count));

        // Words: counted, listed in record and repetition order, the extremes by text.
        const std::string words = " FROM word WHERE parent = " + std::to_string(p);
        const auto wordCount = reference.Text("SELECT COUNT(w)" + words);
        const auto list = reference.Text("SELECT group_concat(w, char(13)) FROM (SELECT w" + words +
                                         " ORDER BY child, rep)");
        const auto firstWord = reference.Text("SELECT MIN(w)" + words);
        const auto lastWord = reference.Text("SELECT MAX(w)" + words);
        EXPECT_EQ(*wordCount, Solve(Call(kCount, {Field(mChildren, kWords)}), p).Text());
        std::string shown = list.value_or("");
        for (char& c : shown)
            if (c == '\r') c = '|';
        const Outcome listed = Solve(Call(kList, {Field(mChildren, kWords)}), p);
        ASSERT_EQ(0, listed.error);
        EXPECT_EQ(shown, listed.Text());
        EXPECT_EQ(firstWord.value_or(""), Solve(Call(kMin, {Field(mChildren, kWords)}), p).Text());
        EXPECT_EQ(lastWord.value_or(""), Solve(Call(kMax, {Field(mChildren, kWords)}), p).Text());
    }

    // In a child's own record: one argument takes every repetition, two arguments only the
    // one each names, evaluated at the repetition the solver is at.
    for (uint64_t c = 101; c <= 100 + kChildren; c += 7) {
        SCOPED_TRACE("child " + std::to_string(c));
        const std::string where = " FROM amount WHERE child = " + std::to_string(c);
        const auto all = reference.Text("SELECT SUM(cents)" + where);
        const auto named = reference.Text("SELECT SUM(cents)" + where + " AND rep IN (1, 3)");
        const Outcome every = Solve(Call(kSum, {Field(mChildren, kAmounts)}), c, true, 2);
        const Outcome two = Solve(Call(kSum, {Field(mChildren, kAmounts, 1), Field(mChildren, kAmounts, 3)}), c, true);
        ASSERT_EQ(0, every.error);
        ASSERT_EQ(0, two.error);
        if (all) {
            EXPECT_TRUE(every.value.GetAsNumber() == Number(Money(std::stoll(*all)))) << every.Text();
        }
        if (named) {
            EXPECT_TRUE(two.value.GetAsNumber() == Number(Money(std::stoll(*named)))) << two.Text();
        } else {
            EXPECT_TRUE(two.value.IsEmpty()) << two.Text();
        }
    }
}

// The second cursor standing on one related record does not narrow the aggregate of the
// related field; a related field without any cursor takes no value and reports nothing.
TEST_F(Aggregates, RelatedAggregatesCoverTheWholeSet) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "9"}});
    Seed(kTableB, 11, {{kA, "1"}, {kRequired, "r"}});
    Seed(kTableB, 12, {{kA, "1"}, {kRequired, "r"}});
    PutRepetition(kTableB, 11, kAmounts, 1, "2.5");
    PutRepetition(kTableB, 11, kAmounts, 2, "4");
    PutRepetition(kTableB, 12, kAmounts, 3, "10");
    DBRecordSetPtr parents, children;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    ASSERT_EQ(0, int(children.Reset(*mUser, mChildren)));
    const DBRecordCursor parent(parents, Rid(1)), child(children, Rid(12));
    DBExpressionEnv env(mUser.get());
    env.mTable = mParents;
    env.mCursor = &parent;
    env.mCursor2 = &child;
    DBConstantArg arg(mUser.get(), uint16_t(DBDataArg::kTextOp));
    arg.FieldSpec() = DBFieldSpec(mChildren, Key5(kAmounts), 1);
    std::vector<DBCalc*> args{&arg};
    DBConstantArg result(mUser.get(), uint16_t(DBDataArg::kTextOp));
    bool found = false;
    ASSERT_EQ(0, int(DBDataArg::Sum(env, args, found, result)));
    EXPECT_TRUE(found);
    EXPECT_EQ("16.5", Show(result.Value()));
    Walked<SumAggregator> walked(Number("0"));
    ASSERT_EQ(0, int(walked.Process(env, args)));
    EXPECT_TRUE(walked.mSum == Number("16.5"));

    env.mCursor = nullptr;
    arg.FieldSpec() = DBFieldSpec(mChildren, Key5(kAmounts), 1);
    found = false;
    EXPECT_EQ(0, int(DBDataArg::Count(env, args, found, result)));
    EXPECT_FALSE(found);
    EXPECT_EQ("0", Show(result.Value()));
}

// A walk goes through the related records in the set's order: record-id order for a set
// without one, the relationship's sort for a sorted set, the same when the set is taken up
// again from its stored form; each record's repetitions in their order.
TEST_F(Aggregates, WalksFollowTheSetsOrder) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "2"}});
    // Parent 1's children: ids ascending, words neither ascending nor descending.
    const std::vector<std::pair<uint64_t, std::string>> children = {
        {11, "pear"}, {12, "apple"}, {13, "quince"}, {14, "fig"}, {15, "plum"}};
    for (const auto& [id, word] : children) {
        Seed(kTableB, id, {{kA, "1"}, {kRequired, "r"}});
        PutRepetition(kTableB, id, kWords, 1, word);
        PutRepetition(kTableB, id, kAmounts, 1, std::to_string(id));
    }
    // Second repetitions on two of them.
    PutRepetition(kTableB, 14, kAmounts, 2, "99");
    PutRepetition(kTableB, 12, kAmounts, 2, "99");
    Seed(kTableB, 21, {{kA, "2"}, {kRequired, "r"}});
    PutRepetition(kTableB, 21, kWords, 1, "lone");

    auto listed = [&](uint64_t parent) {
        const Outcome outcome = Solve(Call(kList, {Field(mChildren, kWords)}), parent);
        EXPECT_EQ(0, outcome.error);
        return outcome.Text();
    };
    auto walkedSum = [&](uint64_t parent) {
        Walked<SumAggregator> sum(Number("0"));
        EXPECT_EQ(0, int(Walk(sum, parent, mChildren, kAmounts)));
        return sum.mSum;
    };
    auto walkedCount = [&](uint64_t parent) {
        Walked<CountAggregator> count;
        EXPECT_EQ(0, int(Walk(count, parent, mChildren, kWords)));
        return count.mCount;
    };
    const FixPt total = Number("263");  // 11 + … + 15 and 99 twice

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("unsorted, pass " + std::to_string(pass));
        EXPECT_EQ("pear|apple|quince|fig|plum", listed(1));
        EXPECT_EQ("lone", listed(2));
        EXPECT_TRUE(walkedSum(1) == total);
        EXPECT_TRUE(walkedCount(1) == Number("5"));
        EXPECT_TRUE(walkedCount(2) == Number("1"));
    }

    ASSERT_TRUE(SchemaTest::StoreRightSortDescending(*mUser, mStorage.get(), mRelation, mChildren, Key5(kWords)));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("sorted, pass " + std::to_string(pass));
        EXPECT_EQ("quince|plum|pear|fig|apple", listed(1));
        EXPECT_EQ("lone", listed(2));
        EXPECT_TRUE(walkedSum(1) == total);
        EXPECT_TRUE(walkedCount(1) == Number("5"));
        // The list of amounts in the sorted order: 13, 15, 11, 14 (and 99), 12 (and 99).
        const Outcome amounts = Solve(Call(kList, {Field(mChildren, kAmounts)}), 1);
        EXPECT_EQ("13|15|11|14|99|12|99", amounts.Text());
    }
}

// Two threads walking the same live related sets at once (each walk its own cursor and
// walk of the set's list) answer what one thread answers alone.
TEST_F(Aggregates, TwoThreadsWalkingTheSameSetsAgree) {
    constexpr uint64_t kParentCount = 6;
    std::mt19937 random(20261231u);
    for (uint64_t p = 1; p <= kParentCount; ++p) Seed(kTableA, p, {{kNumber, std::to_string(p)}});
    for (uint64_t c = 1; c <= 120; ++c) {
        const uint64_t id = 100 + c, parent = 1 + random() % kParentCount;
        Seed(kTableB, id, {{kA, std::to_string(parent)}, {kRequired, "r"}});
        for (short rep = 1; rep <= 3; ++rep)
            if (random() % 3 != 0) PutRepetition(kTableB, id, kAmounts, rep, Money(long(random() % 20000) - 10000));
    }
    // The sets stay live for the whole test: both threads' walks find these.
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    std::vector<DBRelatedSetPtr> held(kParentCount + 1);
    std::vector<FixPt> sums(kParentCount + 1), counts(kParentCount + 1);
    for (uint64_t p = 1; p <= kParentCount; ++p) {
        const DBRecordCursor source(parents, Rid(p));
        ASSERT_EQ(0, int(held[p].Reset(source, mChildren, nullptr, nullptr, 0)));
        Walked<SumAggregator> sum(Number("0"));
        Walked<CountAggregator> count;
        ASSERT_EQ(0, int(Walk(sum, p, mChildren, kAmounts)));
        ASSERT_EQ(0, int(Walk(count, p, mChildren, kAmounts)));
        sums[p] = sum.mSum;
        counts[p] = count.mCount;
    }
    std::atomic<int> mismatches{0};
    auto run = [&](uint64_t start) {
        for (int round = 0; round < 20; ++round)
            for (uint64_t i = 0; i < kParentCount; ++i) {
                const uint64_t p = 1 + (start + i) % kParentCount;
                Walked<SumAggregator> sum(Number("0"));
                Walked<CountAggregator> count;
                if (Walk(sum, p, mChildren, kAmounts) != 0 || Walk(count, p, mChildren, kAmounts) != 0 ||
                    !(sum.mSum == sums[p]) || !(count.mCount == counts[p]))
                    ++mismatches;
            }
    };
    std::thread other(run, 3);
    run(0);
    other.join();
    EXPECT_EQ(0, mismatches.load());
}

// The aggregators reading each related record through its cursor, one record after
// another: the walk's reading of a run of records' values at once left out.
template <class Base>
class ThroughCursor : public Walked<Base> {
public:
    using Walked<Base>::Walked;
    bool ReadsPlainValues() const override { return false; }
};

// What an aggregate's totals hold, down to the precision and guard digits they carry.
std::string Exact(const FixPt& number) {
    unistring text;
    number.GetText(text, Locale(Locale::kEnglish));
    std::string out;
    for (char16_t c : text) out += char(c);
    return out + " p" + std::to_string(number.GetPrecision()) + " g" + std::to_string(number.GetExtraPrecision()) +
           (number.IsEmpty() ? " empty" : "") + (number.IsNaN() ? " nan" : "");
}
std::string Exact(const DBData& value) {
    return std::to_string(int(value.GetDataType())) + ":" + (value.IsEmpty() ? std::string("empty") : Show(value));
}

// Random children whose single-repetition number and text fields hold numbers of every
// shape (long fractions that raise a number's precision, huge and long ones, texts that are
// no number, empties): each aggregate walked with the run of values read at once is the
// aggregate walked record by record through the cursor, in every total and flag, over the
// file's records and over records a transaction holds edited.
TEST_F(Aggregates, WalkedRunsAreTheCursorsWalk) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261231u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const std::string shapes[] = {"12", "-3.25", "", "0", "abc", "1.1234567890123456789012345", "  7 ", "-0",
                                  "99999999999999999999.5", std::string(300, '9'), "12,5", "0.000000001", "5e3",
                                  "-1234567.891", "42.", ".5", "ABC"};
    constexpr uint64_t kParentCount = 5;
    for (uint64_t p = 1; p <= kParentCount; ++p) Seed(kTableA, p, {{kNumber, std::to_string(p)}});
    for (uint64_t c = 1; c <= 400; ++c) {
        const uint64_t parent = 1 + pick(int(kParentCount) - 1);  // the last parent has no children
        std::map<uint64_t, std::string> values{{kA, std::to_string(parent)}, {kRequired, "r"}};
        if (pick(6) != 0) values[kB] = shapes[pick(17)];
        if (pick(3) != 0) values[kWord] = shapes[pick(17)];
        Seed(kTableB, 100 + c, values);
    }
    auto both = [&](uint64_t parent, uint64_t field, const std::string& what) {
        SCOPED_TRACE(what + ", parent " + std::to_string(parent) + ", field " + std::to_string(field));
        auto same = [&](auto& walked, auto& cursor) {
            const DBError a = Walk(walked, parent, mChildren, field), b = Walk(cursor, parent, mChildren, field);
            EXPECT_EQ(int(b), int(a));
            EXPECT_EQ(cursor.mHasValue, walked.mHasValue);
        };
        {
            Walked<SumAggregator> walked(Number("0"));
            ThroughCursor<SumAggregator> cursor(Number("0"));
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mSum), Exact(walked.mSum)) << "Sum";
        }
        {
            Walked<AverageAggregator> walked(Number("0"));
            ThroughCursor<AverageAggregator> cursor(Number("0"));
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mSum), Exact(walked.mSum)) << "Average";
            EXPECT_EQ(Exact(cursor.mCount), Exact(walked.mCount)) << "Average";
        }
        {
            Walked<CountAggregator> walked;
            ThroughCursor<CountAggregator> cursor;
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mCount), Exact(walked.mCount)) << "Count";
        }
        {
            Walked<MinAggregator> walked;
            ThroughCursor<MinAggregator> cursor;
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mExtreme), Exact(walked.mExtreme)) << "Min";
        }
        {
            Walked<MaxAggregator> walked;
            ThroughCursor<MaxAggregator> cursor;
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mExtreme), Exact(walked.mExtreme)) << "Max";
        }
        {
            Walked<VarianceAggregator> walked(Number("0"));
            ThroughCursor<VarianceAggregator> cursor(Number("0"));
            same(walked, cursor);
            EXPECT_EQ(Exact(cursor.mSum), Exact(walked.mSum)) << "Variance";
            EXPECT_EQ(Exact(cursor.mSumOfSquares), Exact(walked.mSumOfSquares)) << "Variance";
            EXPECT_EQ(Exact(cursor.mCount), Exact(walked.mCount)) << "Variance";
        }
    };
    const size_t before = Aggregator::sWalkedValues.load();
    for (uint64_t p = 1; p <= kParentCount; ++p)
        for (uint64_t field : {kB, kWord, kGlobal, kA}) both(p, field, "stored");
    EXPECT_GT(Aggregator::sWalkedValues.load() - before, size_t(1000));  // the runs were read at once

    // A sorted relationship hands its records out of id order, ties among them in its own.
    ASSERT_TRUE(SchemaTest::StoreRightSortDescending(*mUser, mStorage.get(), mRelation, mChildren, Key5(kWord)));
    for (uint64_t p = 1; p <= kParentCount; ++p)
        for (uint64_t field : {kB, kWord}) both(p, field, "sorted");

    // Edits a transaction holds: the records are read from their copies.
    DBTransaction transaction;
    for (uint64_t c = 1; c <= 400; c += 7) {
        ASSERT_EQ(0, int(Type(transaction, kTableB, 100 + c, kB, shapes[pick(17)])));
        ASSERT_EQ(0, int(Type(transaction, kTableB, 100 + c, kWord, shapes[pick(17)])));
    }
    for (uint64_t p = 1; p <= kParentCount; ++p)
        for (uint64_t field : {kB, kWord}) both(p, field, "edited");
    transaction.Abort();
}

// Two threads walking runs of the same related records under holds of the file's lock,
// while a third rewrites the parents' records in the same file, answer what the walk record
// by record through the cursor answers.
TEST_F(Aggregates, TwoThreadsWalkingRunsAgreeWithTheCursorsWalk) {
    constexpr uint64_t kParentCount = 6;
    std::mt19937 random(20261231u);
    SeedFamily(kParentCount, 300, random);
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    std::vector<DBRelatedSetPtr> held(kParentCount + 1);
    std::vector<std::string> sums(kParentCount + 1), counts(kParentCount + 1);
    for (uint64_t p = 1; p <= kParentCount; ++p) {
        const DBRecordCursor source(parents, Rid(p));
        ASSERT_EQ(0, int(held[p].Reset(source, mChildren, nullptr, nullptr, 0)));
        ThroughCursor<SumAggregator> sum(Number("0"));
        ThroughCursor<CountAggregator> count;
        ASSERT_EQ(0, int(Walk(sum, p, mChildren, kB)));
        ASSERT_EQ(0, int(Walk(count, p, mChildren, kB)));
        sums[p] = Exact(sum.mSum);
        counts[p] = Exact(count.mCount);
    }
    const size_t before = Aggregator::sWalkedValues.load();
    std::atomic<int> mismatches{0};
    std::atomic<bool> walking{true};
    auto run = [&](uint64_t start) {
        for (int round = 0; round < 20; ++round)
            for (uint64_t i = 0; i < kParentCount; ++i) {
                const uint64_t p = 1 + (start + i) % kParentCount;
                Walked<SumAggregator> sum(Number("0"));
                Walked<CountAggregator> count;
                if (Walk(sum, p, mChildren, kB) != 0 || Walk(count, p, mChildren, kB) != 0 ||
                    Exact(sum.mSum) != sums[p] || Exact(count.mCount) != counts[p])
                    ++mismatches;
            }
    };
    std::thread writer([&] {
        for (int round = 0; walking.load(); ++round)
            for (uint64_t p = 1; p <= kParentCount; ++p) PutRepetition(kTableA, p, kB, 1, std::to_string(round));
    });
    std::thread other(run, 3);
    run(0);
    other.join();
    walking = false;
    writer.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_GT(Aggregator::sWalkedValues.load() - before, size_t(10000));
}

// A walk with no set for the parent reads the related ids at once; with the parent's set
// living (a portal's) it walks that set. Both give the same totals, before and after this
// session's transaction moves children between parents, and the walk at once keeps no
// set for the parent.
TEST_F(Aggregates, WalksReadingIdsAtOnceAreTheWalksOfTheSets) {
    constexpr uint64_t kParentCount = 5;
    std::mt19937 random(20261231u);
    SeedFamily(kParentCount, 80, random);
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto compare = [&](const std::string& when) {
        for (uint64_t p = 1; p <= kParentCount; ++p) {
            SCOPED_TRACE(when + ", parent " + std::to_string(p));
            DBRelatedSet::Flush(*mUser);
            Walked<SumAggregator> sum(Number("0"));
            Walked<CountAggregator> count;
            ASSERT_EQ(0, int(Walk(sum, p, mChildren, kB)));
            ASSERT_EQ(0, int(Walk(count, p, mChildren, kB)));
            const DBRecordCursor source(parents, Rid(p));
            for (uint64_t c = 101; c <= 180; ++c) EXPECT_FALSE(DBRelatedSet::IsCached(source, mChildren, Rid(c)));
            DBRelatedSetPtr living;
            ASSERT_EQ(0, int(living.Reset(source, mChildren, nullptr, nullptr, 0)));
            Walked<SumAggregator> setSum(Number("0"));
            Walked<CountAggregator> setCount;
            ASSERT_EQ(0, int(Walk(setSum, p, mChildren, kB)));
            ASSERT_EQ(0, int(Walk(setCount, p, mChildren, kB)));
            EXPECT_EQ(Exact(setSum.mSum), Exact(sum.mSum));
            EXPECT_EQ(Exact(setCount.mCount), Exact(count.mCount));
            EXPECT_EQ(setSum.mHasValue, sum.mHasValue);
        }
    };
    compare("at first");
    DBTransaction transaction;
    for (uint64_t c = 1; c <= 80; c += 3)
        ASSERT_EQ(0, int(Type(transaction, kTableB, 100 + c, kA, std::to_string(1 + random() % kParentCount))));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    compare("after the commit");
}

// Children in runs of one parent each, with strays of others among them: each aggregate
// walked with the runs' values read at once is the one walked record by record through the
// cursor, at first, after this session's commit rewrites amounts, moves children to other
// parents and deletes some, after another thread rewrites amounts in the file, for a user
// who may see only some of the children, and for one who may not read the field.
TEST_F(Aggregates, WalkedRunsFollowChangesHiddenRecordsAndAccessLimits) {
    constexpr uint64_t kParentCount = 4, kChildCount = 600;
    std::mt19937 random(20270101u);
    for (uint64_t p = 1; p <= kParentCount; ++p) Seed(kTableA, p, {{kNumber, std::to_string(p)}});
    for (uint64_t c = 1; c <= kChildCount; ++c) {
        const uint64_t parent = random() % 5 == 0 ? 1 + random() % kParentCount : 1 + (c - 1) / 50 % kParentCount;
        std::map<uint64_t, std::string> values{{kA, std::to_string(parent)}, {kRequired, "r"}};
        if (random() % 8 != 0) values[kB] = Money(long(random() % 20000) - 10000);
        Seed(kTableB, 100 + c, values);
    }
    const size_t before = Aggregator::sWalkedValues.load();
    auto compare = [&](const std::string& when) {
        for (uint64_t p = 1; p <= kParentCount; ++p) {
            SCOPED_TRACE(when + ", parent " + std::to_string(p));
            Walked<SumAggregator> sum(Number("0"));
            ThroughCursor<SumAggregator> cursorSum(Number("0"));
            Walked<AverageAggregator> average(Number("0"));
            ThroughCursor<AverageAggregator> cursorAverage(Number("0"));
            Walked<CountAggregator> count;
            ThroughCursor<CountAggregator> cursorCount;
            EXPECT_EQ(int(Walk(cursorSum, p, mChildren, kB)), int(Walk(sum, p, mChildren, kB)));
            EXPECT_EQ(int(Walk(cursorAverage, p, mChildren, kB)), int(Walk(average, p, mChildren, kB)));
            EXPECT_EQ(int(Walk(cursorCount, p, mChildren, kB)), int(Walk(count, p, mChildren, kB)));
            EXPECT_EQ(Exact(cursorSum.mSum), Exact(sum.mSum));
            EXPECT_EQ(cursorSum.mHasValue, sum.mHasValue);
            EXPECT_EQ(Exact(cursorAverage.mSum), Exact(average.mSum));
            EXPECT_EQ(Exact(cursorAverage.mCount), Exact(average.mCount));
            EXPECT_EQ(Exact(cursorCount.mCount), Exact(count.mCount));
        }
    };
    compare("at first");
    EXPECT_GT(Aggregator::sWalkedValues.load() - before, size_t(1000));  // the runs were read at once

    {
        DBTransaction transaction;
        for (uint64_t c = 1; c <= kChildCount; c += 1 + random() % 9) {
            const uint64_t id = 100 + c;
            switch (random() % 4) {
            case 0: ASSERT_EQ(0, int(Type(transaction, kTableB, id, kA, std::to_string(1 + random() % kParentCount))));
                break;
            case 1: ASSERT_EQ(0, int(Delete(transaction, kTableB, id))); break;
            default: ASSERT_EQ(0, int(Type(transaction, kTableB, id, kB, Money(long(random() % 2000000) - 1000000))));
            }
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    compare("after this session's commit");

    std::thread other([&] {
        std::mt19937 theirs(7);
        for (uint64_t c = 1; c <= kChildCount; c += 1 + theirs() % 5)
            PutRepetition(kTableB, 100 + c, kB, 1, theirs() % 7 == 0 ? "abc" : Money(long(theirs() % 20000)));
    });
    other.join();
    compare("after another thread's writes");

    SetTest::EvenRecordProxy even(*mUser, Key5(kTableB));
    for (uint64_t c = 1; c <= kChildCount; ++c) even.mMaster->Add(Rid(100 + c));
    DBTableProxy* own = mTables->mProxies[kTableB];
    mTables->mProxies[kTableB] = &even;
    mTables->mProxies[mChildren.GetSerialKeyValue()] = &even;
    FieldTest::CountingPrivileges privileges;
    mTables->mGlobal = false;
    mTables->mPrivileges = &privileges;
    DBRelatedSet::Flush(*mUser);
    compare("children of even id seen");
    privileges.mAccess = 1;  // the field may not be read
    compare("the field not readable");
    mTables->mPrivileges = nullptr;
    mTables->mGlobal = true;
    mTables->mProxies[kTableB] = own;
    mTables->mProxies[mChildren.GetSerialKeyValue()] = own;
    DBRelatedSet::Flush(*mUser);
    even.ClearIndexSets();
}

// The argument forms: values and empties, dates, lists, and a single argument that is no
// field.
TEST_F(Aggregates, ArgumentFormsTakeTheirValues) {
    struct Case {
        const char* what;
        DBCalc* tree;
        int error;
        const char* shown;  // "?" the invalid value
    };
    const Case cases[] = {
        {"Sum(1; empty)", Call(kSum, {Num("1"), Txt("")}), 0, "1"},
        {"Sum(empty; empty)", Call(kSum, {Txt(""), Txt("")}), 0, ""},
        {"Count(empty; empty)", Call(kCount, {Txt(""), Txt("")}), 0, "0"},
        {"Count(text; 2; empty)", Call(kCount, {Txt("x"), Num("2"), Txt("")}), 0, "2"},
        {"Average(1; 2; empty)", Call(kAverage, {Num("1"), Num("2"), Txt("")}), 0, "1.5"},
        {"Average(empty; empty)", Call(kAverage, {Txt(""), Txt("")}), 0, ""},
        {"Max(3; 3.0; 2)", Call(kMax, {Num("3"), Num("3.0"), Num("2")}), 0, "3"},
        {"Min(5; -2.5; 7)", Call(kMin, {Num("5"), Num("-2.5"), Num("7")}), 0, "-2.5"},
        {"List(a; empty; b)", Call(kList, {Txt("a"), Txt(""), Txt("b")}), 0, "a|b"},
        {"Sum(1 + 2)", Call(kSum, {new DBOperation(37, Num("1"), Num("2"))}), 102, "?"},
        {"Variance(1 + 2)", Call(kVariance, {new DBOperation(37, Num("1"), Num("2"))}), 102, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Solve(c.tree, 0);
        EXPECT_EQ(c.error, outcome.error) << c.what;
        if (std::string(c.shown) == "?") {
            EXPECT_TRUE(outcome.NaN()) << c.what;
        } else {
            EXPECT_EQ(c.shown, outcome.Text()) << c.what;
        }
    }
}

// Variance, VarianceP, Stdev and Stdevp of random lists against Python's decimal; one value;
// equal sixteen-digit values.
TEST_F(Aggregates, VarianceFamilyIsPythonsDecimal) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    std::vector<std::vector<std::string>> lists = {
        {"1", "2", "3", "4"},
        {"1234567890.123456", "1234567890.123456", "1234567890.123456"},
        {"0.1234567890123456", "0.1234567890123456"},
    };
    for (int i = 0; i < 12; ++i) {
        std::vector<std::string> list;
        const int n = 2 + int(random() % 9);
        for (int k = 0; k < n; ++k) {
            const long long whole = (long long)(random() % 2000001) - 1000000;
            const int fraction = int(random() % 10000);
            char text[64];
            std::snprintf(text, sizeof text, "%s%lld.%04d", whole < 0 ? "-" : "", whole < 0 ? -whole : whole, fraction);
            list.push_back(text);
        }
        lists.push_back(list);
    }
    std::string script =
        "from decimal import *\ngetcontext().prec = 80\nq = Decimal(10) ** -16\n"
        "def show(d): return str(d.quantize(q, rounding=ROUND_HALF_UP))\n";
    for (const auto& list : lists) {
        script += "v = [";
        for (const std::string& value : list) script += "Decimal('" + value + "'),";
        script += "]\nn = len(v); s = sum(v); m = s / n; ss = sum((x - m) ** 2 for x in v)\n";
        script += "print(show(ss / (n - 1)), show(ss / n), show((ss / (n - 1)).sqrt()), show((ss / n).sqrt()))\n";
    }
    const std::vector<std::string> expected = Python(script);
    ASSERT_EQ(lists.size(), expected.size());
    const FixPt tolerance = Number("0.0000000000000002");
    for (size_t i = 0; i < lists.size(); ++i) {
        std::istringstream words(expected[i]);
        std::string want[4];
        words >> want[0] >> want[1] >> want[2] >> want[3];
        const uint16_t opcodes[] = {kVariance, kVarianceP, kStdev, kStdevp};
        for (int k = 0; k < 4; ++k) {
            auto* call = new DBVarArgsOper(opcodes[k]);
            for (const std::string& value : lists[i]) call->AddArg(Num(value));
            const Outcome outcome = Solve(call, 0);
            ASSERT_EQ(0, outcome.error) << "list " << i << " opcode " << opcodes[k];
            FixPt difference(40);
            outcome.value.GetAsNumber().Subtract(Number(want[k]), difference);
            if (difference.IsNegative()) difference.Negate();
            EXPECT_FALSE(tolerance < difference)
                << "list " << i << " opcode " << opcodes[k] << ": " << outcome.Text() << ", not " << want[k];
            if (i == 1 || i == 2) {
                EXPECT_EQ("0", outcome.Text()) << "equal values, opcode " << opcodes[k];
            }
        }
    }
    // One value: the sample forms divide by zero, the population forms give 0; none leaves
    // the result untouched.
    const Outcome sample = Solve(Call(kVariance, {Num("7"), Txt("")}), 0);
    EXPECT_EQ(15, sample.error);
    EXPECT_TRUE(sample.NaN());
    EXPECT_EQ(15, Solve(Call(kStdev, {Num("7"), Txt("")}), 0).error);
    const Outcome population = Solve(Call(kStdevp, {Num("7"), Txt("")}), 0);
    EXPECT_EQ(0, population.error);
    EXPECT_EQ("0", population.Text());
    EXPECT_EQ("0", Solve(Call(kVarianceP, {Num("7"), Txt("")}), 0).Text());
    const Outcome none = Solve(Call(kVariance, {Txt(""), Txt("")}), 0);
    EXPECT_EQ(0, none.error);
    EXPECT_EQ("", none.Text());
}

}  // namespace
}  // namespace Quarn::CalcRecordTest
