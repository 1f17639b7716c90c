// Summary fields over record sets: every kind against SQLite's aggregates over the same
// random values, running values with their stored checkpoints, fractions of total, the
// cache with its flushes, the summary operations, a user's stop and the automatic sums.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::SetTest {
namespace {

using Def = DBField::SummaryDef;

// An in-memory SQLite database holding the same values as the test's table.
class SQLite {
public:
    SQLite() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, raw TEXT, cents INTEGER, weight INTEGER)");
    }
    ~SQLite() { sqlite3_close(mDb); }
    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // The first column of the first row; nullopt for NULL.
    std::optional<double> Double(const std::string& sql) {
        std::optional<double> value;
        Query(sql, [&](sqlite3_stmt* row) {
            if (sqlite3_column_type(row, 0) != SQLITE_NULL) value = sqlite3_column_double(row, 0);
        });
        return value;
    }
    std::optional<long long> Integer(const std::string& sql) {
        std::optional<long long> value;
        Query(sql, [&](sqlite3_stmt* row) {
            if (sqlite3_column_type(row, 0) != SQLITE_NULL) value = sqlite3_column_int64(row, 0);
        });
        return value;
    }

private:
    template <class F>
    void Query(const std::string& sql, F&& take) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        if (sqlite3_step(statement) == SQLITE_ROW) take(statement);
        sqlite3_finalize(statement);
    }
    sqlite3* mDb = nullptr;
};

// Cents as the decimal text the table stores.
std::string Money(long long cents) {
    const long long magnitude = cents < 0 ? -cents : cents;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

// Stops the task at its first question.
class StopHandler : public TaskHandler {
public:
    bool Continue(Task&) override { return false; }
};

// What a summary request gave.
struct Answer {
    int error = 0;
    DBData data;
    bool Empty() const { return data.IsEmpty(); }
    bool NaN() const { return !data.IsEmpty() && data.GetAsNumber().IsNaN(); }
    double Value() const { return data.GetAsNumber().AsFloat(); }
};

class Summaries : public SetFile {
protected:
    static constexpr uint64_t kAmount = 1, kWeight = 2, kRepeated = 3;

    void SetUp() override {
        SetFile::SetUp();
        StoreField(kAmount, {DBField::kNormal, kDBNumber});
        StoreField(kWeight, {DBField::kNormal, kDBNumber});
        FieldTest::Definition repeated{DBField::kNormal, kDBNumber};
        repeated.mRepetitions = 3;
        StoreField(kRepeated, repeated);
        ASSERT_EQ(0, int(mAll.Reset(*mUser, Table(), *mProxy)));
    }
    void TearDown() override {
        mSession.SetSummaryPermission(true);
        mSession.SetSummaryOperation(1);
        mAll = nullptr;
        SetFile::TearDown();
    }

    // A summary field n of a kind over a field; the weight and break field is kWeight.
    HBSerialKey<5> Summary(uint64_t n, uint8_t kind, uint8_t options = 0, uint64_t summarized = kAmount) {
        StoreField(n, {DBField::kSummary, kDBNumber});
        PutRaw(FieldKey(n), KSummary,
               SummaryBytes(kind, options, Unknown(), FieldKey(summarized), Unknown(), FieldKey(kWeight)));
        return FieldKey(n);
    }
    // Stores a value of a record in the database file; the record joins the table.
    void Put(uint64_t id, uint64_t field, const std::string& text, short repetition = 1) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBKey<32> path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        HBPosition record(root, path);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), kDBText)));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), FieldKey(field), repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, kDBText, Table())));
        mProxy->mMaster->Add(Rid(id));
    }
    // The summary field's value for a record of a set at a level.
    Answer Ask(const DBRowSetPtr& set, uint64_t id, uint64_t field, unsigned short level,
               DBSummary::SumOp op = DBSummary::kSumOpDefault) {
        DBRecordCursor cursor(DBRecordSetPtr(set.Get()), Rid(id));
        DBField summary(*mCatalog, FieldKey(field));
        Answer answer;
        answer.error = int(DBSummary::GetData(answer.data, cursor, DBFieldSpec(Table(), FieldKey(field), 1), summary,
                                              level, op));
        return answer;
    }
    Answer Auto(const DBRowSetPtr& set, uint64_t id, uint64_t field, Def::SummaryType type, bool& found) {
        DBRecordCursor cursor(DBRecordSetPtr(set.Get()), Rid(id));
        DBField ordinary(*mCatalog, FieldKey(field));
        Answer answer;
        answer.error = int(DBSummary::GetAutoSummedData(answer.data, cursor, DBFieldSpec(Table(), FieldKey(field), 1),
                                                        ordinary, type, found));
        return answer;
    }
    // The set's summary cache, and whether a key below it holds something.
    HBPosition Cache(const DBRowSetPtr& set) {
        HBPosition cache;
        cache.GetAnchor(set->GetPosition(), KSummary);
        return cache;
    }
    template <class... Keys>
    bool Cached(const DBRowSetPtr& set, const Keys&... parts) {
        HBKey<255> key{std::in_place, 0};
        const bool fits = (key.Append(parts) && ...);
        EXPECT_TRUE(fits);
        HBPosition cache = Cache(set);
        return cache.IsValid() && cache.Get(key) != HBPosition::kNoEntry;
    }
    DBRecordSetPtr mAll;
};

// ---- each kind against SQLite ----

// Random tables of decimal numbers (negative, zero), empty values and texts without digits,
// with weights: every kind's value over the whole set (level 0, and level 65535 for the
// kinds that are no running values) equals SQLite's aggregate over the same rows, and the
// automatic sums equal their own.
TEST_F(Summaries, KindsMatchSQLiteAggregatesOverRandomTables) {
    struct Kind {
        uint64_t field;
        uint8_t kind;
        uint8_t options;
        const char* sql;  // over the numeric rows n and all non-empty rows
    };
    const std::vector<Kind> kinds = {
        {10, Def::kSummaryTotal, 0, "SELECT SUM(cents) FROM t WHERE cents IS NOT NULL"},
        {11, Def::kSummaryAverage, 0, "SELECT AVG(cents) FROM t WHERE cents IS NOT NULL"},
        {12, Def::kSummaryAverage, Def::kSumOptVariant,
         "SELECT SUM(cents * COALESCE(weight, 0)) * 1.0 / SUM(COALESCE(weight, 0)) FROM t WHERE cents IS NOT NULL"},
        {13, Def::kSummaryCount, 0, "SELECT COUNT(*) FROM t WHERE raw IS NOT NULL AND raw <> ''"},
        {14, Def::kSummaryMinimum, 0, "SELECT MIN(cents) FROM t"},
        {15, Def::kSummaryMaximum, 0, "SELECT MAX(cents) FROM t"},
        {16, Def::kSummaryStdDeviation, 0,
         "SELECT (SUM(cents * cents) - SUM(cents) * SUM(cents) * 1.0 / COUNT(cents)) / (COUNT(cents) - 1) FROM t"},
        {17, Def::kSummaryStdDeviation, Def::kSumOptVariant,
         "SELECT (SUM(cents * cents) - SUM(cents) * SUM(cents) * 1.0 / COUNT(cents)) / COUNT(cents) FROM t"},
        {18, Def::kSummaryNumberCount, 0, "SELECT COUNT(cents) FROM t"},
    };
    for (const Kind& kind : kinds) Summary(kind.field, kind.kind, kind.options);

    const unsigned seed = 5011;
    std::mt19937 random(seed);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        SQLite peer;
        const uint64_t base = 1000 * uint64_t(round + 1);
        const int records = 1 + int(random() % 40);
        for (int i = 0; i < records; ++i) {
            const uint64_t id = base + uint64_t(i);
            std::string raw, cents = "NULL", weight = "NULL";
            const unsigned pick = random() % 10;
            if (pick < 7) {
                const long long value = pick == 0 ? 0 : (long long)(random() % 200001) - 100000;
                raw = Money(value);
                cents = std::to_string(value);
            } else if (pick == 7) {
                raw = "n/a";
            }
            if (!raw.empty()) Put(id, kAmount, raw);
            if (random() % 4 != 0) {
                const long long w = random() % 7;
                weight = std::to_string(w);
                Put(id, kWeight, std::to_string(w));
            } else {
                mProxy->mMaster->Add(Rid(id));
            }
            peer.Exec("INSERT INTO t VALUES(" + std::to_string(id) + ", '" + raw + "', " + cents + ", " + weight + ")");
        }
        // A found set of this round's records only; the cache lives in its storage.
        DBResultSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, Table(), kNewList, nullptr, false)));
        for (int i = 0; i < records; ++i) set->GetEditableRowIdList()->Add(Rid(base + uint64_t(i)));
        const DBRowSetPtr rows(set.Get());
        const uint64_t someone = base + uint64_t(random() % uint64_t(records));

        const long long numbers = peer.Integer("SELECT COUNT(cents) FROM t").value_or(0);
        for (const Kind& kind : kinds) {
            SCOPED_TRACE("kind " + std::to_string(kind.kind) + " options " + std::to_string(kind.options));
            for (unsigned short level : {0, 65535}) {
                const Answer got = Ask(rows, someone, kind.field, level);
                const std::optional<double> want = peer.Double(kind.sql);
                const bool weighted = kind.kind == Def::kSummaryAverage && kind.options != 0;
                const bool deviation = kind.kind == Def::kSummaryStdDeviation;
                if (kind.kind == Def::kSummaryCount) {
                    EXPECT_EQ(0, got.error);
                    EXPECT_EQ(*want, got.Value());
                } else if (numbers == 0) {
                    // No numbers: an empty number (the count of numbers too).
                    EXPECT_EQ(0, got.error);
                    EXPECT_TRUE(got.Empty());
                } else if ((weighted && peer.Integer("SELECT COALESCE(SUM(weight), 0) FROM t WHERE cents IS NOT NULL") == 0) ||
                           (deviation && kind.options == 0 && numbers == 1)) {
                    EXPECT_EQ(DBSummary::kDivideByZero, got.error);
                    EXPECT_TRUE(got.NaN());
                } else if (deviation) {
                    ASSERT_EQ(0, got.error);
                    const double variance = std::max(0.0, *want) / 10000.0;
                    EXPECT_NEAR(std::sqrt(variance), got.Value(), 1e-6 * (1 + std::sqrt(variance)));
                } else if (kind.kind == Def::kSummaryNumberCount) {
                    ASSERT_EQ(0, got.error);
                    EXPECT_EQ(*want, got.Value());
                } else if (kind.kind == Def::kSummaryAverage) {
                    ASSERT_EQ(0, got.error);
                    EXPECT_NEAR(*want / 100.0, got.Value(), 1e-9 * (1 + std::fabs(*want)));
                } else {
                    // Totals and extremes are exact decimals.
                    ASSERT_EQ(0, got.error);
                    FixPt exact;
                    const std::string text = Money((long long)*want);
                    exact.Set(text.data(), text.size(), mUser->GetLocale());
                    EXPECT_TRUE(got.data.GetAsNumber() == exact) << text << " " << got.Value();
                }
            }
        }

        // The automatic sums over the same rows.
        struct Sum {
            Def::SummaryType type;
            const char* sql;
        };
        for (const Sum& sum : {Sum{Def::kSummaryTotal, "SELECT SUM(cents) FROM t"},
                               Sum{Def::kSummaryMinimum, "SELECT MIN(cents) FROM t"},
                               Sum{Def::kSummaryMaximum, "SELECT MAX(cents) FROM t"},
                               Sum{Def::kSummaryNumberCount, "SELECT COUNT(cents) FROM t"}}) {
            bool found = false;
            const Answer got = Auto(rows, someone, kAmount, sum.type, found);
            EXPECT_EQ(0, got.error);
            EXPECT_EQ(peer.Integer("SELECT COUNT(*) FROM t WHERE raw <> ''") != 0, found);
            const std::optional<long long> want = peer.Integer(sum.sql);
            if (sum.type == Def::kSummaryNumberCount)
                EXPECT_EQ(numbers == 0 ? -1.0 : double(*want), got.Empty() ? -1.0 : got.Value());
            else if (!want)
                EXPECT_TRUE(got.Empty());
            else
                EXPECT_NEAR(*want / 100.0, got.Value(), 1e-9);
        }
        set = nullptr;
    }
}

// A field with several repetitions sums every repetition a record holds.
TEST_F(Summaries, TotalsEveryRepetitionOfARepeatingField) {
    Summary(10, Def::kSummaryTotal, 0, kRepeated);
    Summary(11, Def::kSummaryCount, 0, kRepeated);
    Put(1, kRepeated, "1.5", 1);
    Put(1, kRepeated, "2", 3);
    Put(2, kRepeated, "10", 2);
    const DBRowSetPtr all(mAll.Get());
    EXPECT_EQ(13.5, Ask(all, 1, 10, 0).Value());
    EXPECT_EQ(3, Ask(all, 2, 11, 0).Value());
}

// ---- edges ----

TEST_F(Summaries, EmptySetsTextsAndSingleValues) {
    Summary(10, Def::kSummaryTotal);
    Summary(11, Def::kSummaryCount);
    Summary(12, Def::kSummaryStdDeviation);
    Summary(13, Def::kSummaryStdDeviation, Def::kSumOptVariant);
    Summary(14, Def::kSummaryAverage, Def::kSumOptVariant);
    Summary(15, Def::kSummaryNumberCount);
    Put(1, kAmount, "abc");
    Put(2, kAmount, "xyz");
    Put(3, kAmount, "7.25");
    Put(4, kAmount, "7.25");

    // A set that holds none of the table's records, asked through a record outside it.
    DBResultSetPtr empty;
    ASSERT_EQ(0, int(empty.Reset(*mUser, Table(), kNewList, nullptr, false)));
    const DBRowSetPtr none(empty.Get());
    EXPECT_EQ(0, Ask(none, 1, 11, 0).Value());
    EXPECT_TRUE(Ask(none, 1, 10, 0).Empty());

    // Texts without digits: counted, never summed.
    DBResultSetPtr texts;
    ASSERT_EQ(0, int(texts.Reset(*mUser, Table(), kNewList, nullptr, false)));
    texts->GetEditableRowIdList()->Add(Rid(1));
    texts->GetEditableRowIdList()->Add(Rid(2));
    const DBRowSetPtr words(texts.Get());
    EXPECT_EQ(2, Ask(words, 1, 11, 0).Value());
    EXPECT_TRUE(Ask(words, 1, 10, 0).Empty());
    EXPECT_TRUE(Ask(words, 1, 15, 0).Empty());

    // One value, then two equal ones: no spread; the sample form of one value divides by 0.
    DBResultSetPtr one;
    ASSERT_EQ(0, int(one.Reset(*mUser, Table(), kNewList, nullptr, false)));
    one->GetEditableRowIdList()->Add(Rid(3));
    const DBRowSetPtr single(one.Get());
    const Answer sample = Ask(single, 3, 12, 0);
    EXPECT_EQ(DBSummary::kDivideByZero, sample.error);
    EXPECT_TRUE(sample.NaN());
    EXPECT_EQ(0, Ask(single, 3, 13, 0).Value());
    one->GetEditableRowIdList()->Add(Rid(4));
    one->SetSummariesStale(true);
    for (uint64_t field : {12, 13}) {
        const Answer equal = Ask(single, 3, field, 0);
        EXPECT_EQ(0, equal.error);
        EXPECT_TRUE(equal.data.GetAsNumber().IsZero()) << equal.Value();
    }

    // Weights all empty: the weighted average divides by 0.
    const Answer weighted = Ask(single, 3, 14, 0);
    EXPECT_EQ(DBSummary::kDivideByZero, weighted.error);
    EXPECT_TRUE(weighted.NaN());

    // Off the records, or a repetition beyond the field's: an empty number and no error.
    DBRecordCursor before(mAll, DBRow::MakeKey(KBegin));
    DBField total(*mCatalog, FieldKey(10));
    DBData data;
    EXPECT_EQ(0, int(DBSummary::GetData(data, before, DBFieldSpec(Table(), FieldKey(10), 1), total, 0,
                                        DBSummary::kSumOpCompute)));
    EXPECT_TRUE(data.IsEmpty());
    DBRecordCursor on(mAll, Rid(3));
    EXPECT_EQ(0, int(DBSummary::GetData(data, on, DBFieldSpec(Table(), FieldKey(10), 2), total, 0,
                                        DBSummary::kSumOpCompute)));
    EXPECT_TRUE(data.IsEmpty());
}

// The record cursor reads a summary field as a value computed over its set.
TEST_F(Summaries, RecordCursorReadsTheSummaryAtItsLevel) {
    Summary(10, Def::kSummaryTotal);
    Put(1, kAmount, "2.5");
    Put(2, kAmount, "4");
    DBRecordCursor cursor(mAll, Rid(2));
    DBField total(*mCatalog, FieldKey(10));
    DBData data;
    ASSERT_EQ(0, int(cursor.GetData(data, DBFieldSpec(Table(), FieldKey(10), 1), total, 0, 0)));
    EXPECT_EQ(6.5, data.GetAsNumber().AsFloat());
}

// A summary of another occurrence's table needs the related set, which answers its error
// (no relationship leads there); a summary the user may not see answers the access error.
TEST_F(Summaries, RelatedTablesAndHiddenFieldsAnswerTheirErrors) {
    Summary(10, Def::kSummaryTotal);
    Put(1, kAmount, "1");
    DBRecordCursor cursor(mAll, Rid(1));
    DBField total(*mCatalog, FieldKey(10));
    DBData data;
    const HBSerialKey<5> occurrence(1065100);
    EXPECT_EQ(DBRelatedSet::kNoRelationPath, int(DBSummary::GetData(data, cursor, DBFieldSpec(occurrence, FieldKey(10), 1),
                                                                total, 0, DBSummary::kSumOpCompute)));
    EXPECT_TRUE(data.IsEmpty());

    FieldTest::CountingPrivileges hidden;
    hidden.mAccess = 1;
    mTestUser->mGlobal = false;
    mTestUser->mPrivileges = &hidden;
    DBField seen(*mCatalog, FieldKey(10));
    EXPECT_EQ(DBError::kNoFieldAccess, int(DBSummary::GetData(data, cursor, DBFieldSpec(Table(), FieldKey(10), 1),
                                                             seen, 0, DBSummary::kSumOpCompute)));
    mTestUser->mGlobal = true;
    mTestUser->mPrivileges = nullptr;
}

// Summaries of summaries compute the inner one per record; a damaged pair that summarize
// each other ends instead of recursing without bound.
TEST_F(Summaries, SummariesOfSummariesAndCycles) {
    Summary(10, Def::kSummaryTotal);
    Summary(11, Def::kSummaryMaximum, 0, 10);
    Summary(20, Def::kSummaryTotal, 0, 21);
    Summary(21, Def::kSummaryTotal, 0, 20);
    Put(1, kAmount, "2");
    Put(2, kAmount, "3");
    const DBRowSetPtr all(mAll.Get());
    EXPECT_EQ(5, Ask(all, 1, 11, 0).Value());
    const Answer cycle = Ask(all, 1, 20, 0);
    EXPECT_EQ(0, cycle.error);
    EXPECT_TRUE(cycle.Empty());
}

// ---- fractions of total ----

TEST_F(Summaries, FractionsOfTotal) {
    Summary(10, Def::kSummaryFraction);
    Summary(11, Def::kSummaryFraction, Def::kSumOptVariant);
    Put(1, kAmount, "1");
    Put(2, kAmount, "3");
    Put(3, kAmount, "");
    const DBRowSetPtr all(mAll.Get());
    EXPECT_EQ(1, Ask(all, 1, 10, 0).Value());
    EXPECT_EQ(0.25, Ask(all, 1, 10, 65535).Value());
    EXPECT_EQ(0.75, Ask(all, 2, 10, 65535).Value());
    // The whole set's total is cached, never the fraction.
    EXPECT_TRUE(Cached(all, KBegin, FieldKey(10)));
    // A break field that is not sorted on: no value, no error.
    Answer untouched;
    untouched.data.SetAsNumber(FixPt(42, FixPt::kMinPrecision), kDBNumber);
    DBRecordCursor cursor(mAll, Rid(1));
    DBField grouped(*mCatalog, FieldKey(11));
    EXPECT_EQ(0, int(DBSummary::GetData(untouched.data, cursor, DBFieldSpec(Table(), FieldKey(11), 1), grouped,
                                        65535, DBSummary::kSumOpCompute)));
    EXPECT_EQ(42, untouched.Value());

    // A zero total divides by 0.
    Put(2, kAmount, "-1");
    mAll->SetSummariesStale(true);
    const Answer zero = Ask(all, 1, 10, 65535);
    EXPECT_EQ(DBSummary::kDivideByZero, zero.error);
    EXPECT_TRUE(zero.NaN());
}

// ---- running values ----

// Running totals up to each record equal SQLite's window sum; a walk to offset 250 stores
// the running value at 100, 200 and 250, and a later request starts from the nearest one
// before its record. Averages cannot start from a stored value and walk from the first
// record.
TEST_F(Summaries, RunningValuesAndTheirCheckpoints) {
    Summary(10, Def::kSummaryTotal, Def::kSumOptRunning);
    Summary(11, Def::kSummaryAverage, Def::kSumOptRunning);
    Summary(12, Def::kSummaryTotal, Def::kSumOptRunning | Def::kSumOptRestart);
    SQLite peer;
    std::mt19937 random(77);
    for (uint64_t id = 1; id <= 300; ++id) {
        const long long cents = (long long)(random() % 2001) - 1000;
        Put(id, kAmount, Money(cents));
        peer.Exec("INSERT INTO t VALUES(" + std::to_string(id) + ", '', " + std::to_string(cents) + ", NULL)");
    }
    const DBRowSetPtr all(mAll.Get());
    auto upTo = [&](uint64_t id) {
        return *peer.Integer("SELECT SUM(cents) FROM t WHERE id <= " + std::to_string(id)) / 100.0;
    };
    for (uint64_t field : {10, 11}) {
        const Answer at250 = Ask(all, 250, field, 65535);
        ASSERT_EQ(0, at250.error);
        EXPECT_NEAR(upTo(250) / (field == 10 ? 1 : 250), at250.Value(), 1e-9);
        for (uint64_t offset : {100, 200, 250}) EXPECT_TRUE(Cached(all, KEnd, FieldKey(field), Rid(offset))) << offset;
        EXPECT_FALSE(Cached(all, KEnd, FieldKey(field), Rid(150)));
        // Changed stored values at 100.
        HBPosition cache = Cache(all);
        HBKey<32> at100{std::in_place, 0};
        at100.Concat(KEnd, FieldKey(field), Rid(100));
        ASSERT_TRUE(DBSummary::WriteNumber(cache, at100, FixPt(1000000, FixPt::kMinPrecision)));
    }
    // A request at 150 starts from the total stored at 100; the running average cannot and
    // walks from the first record.
    EXPECT_NEAR(1000000 + upTo(150) - upTo(100), Ask(all, 150, 10, 65535).Value(), 1e-9);
    EXPECT_NEAR(upTo(150) / 150, Ask(all, 150, 11, 65535).Value(), 1e-9);

    // Level 0: the whole set's value; a restart by a field the set is not sorted on: plain.
    EXPECT_NEAR(upTo(300), Ask(all, 7, 10, 0).Value(), 1e-9);
    EXPECT_NEAR(upTo(42), Ask(all, 42, 12, 65535).Value(), 1e-9);
    // Every record in turn: each request starts from the one before.
    mAll->SetSummariesStale(true);
    for (uint64_t id = 1; id <= 300; id += 37) EXPECT_NEAR(upTo(id), Ask(all, id, 10, 65535).Value(), 1e-9) << id;
}

// A set sorted by the weight: each group's total, and running totals that restart at each
// group, against a plain loop over the groups in record-id order within a weight.
TEST_F(Summaries, GroupsOfASortedSet) {
    Summary(10, Def::kSummaryTotal);
    Summary(11, Def::kSummaryTotal, Def::kSumOptRunning | Def::kSumOptRestart);
    Summary(12, Def::kSummaryFraction, Def::kSumOptVariant);
    std::mt19937 random(31);
    std::map<long, std::vector<std::pair<uint64_t, long>>> groups;  // weight -> (id, amount)
    for (uint64_t id = 1; id <= 60; ++id) {
        const long weight = long(random() % 5), amount = long(random() % 201) - 100;
        Put(id, kWeight, std::to_string(weight));
        Put(id, kAmount, std::to_string(amount));
        groups[weight].emplace_back(id, amount);
    }
    DBSortSpec spec;
    DBSortSpec::Entry entry;
    entry.mFieldSpec = DBFieldSpec(Table(), FieldKey(kWeight), 1);
    spec.mVector.push_back(entry);
    ASSERT_EQ(0, int(mAll->Sort(spec, true)));
    const DBRowSetPtr all(mAll.Get());
    for (const auto& [weight, rows] : groups) {
        long total = 0;
        for (const auto& [id, amount] : rows) total += amount;
        long running = 0;
        for (const auto& [id, amount] : rows) {
            running += amount;
            SCOPED_TRACE("weight " + std::to_string(weight) + " record " + std::to_string(id));
            EXPECT_EQ(double(total), Ask(all, id, 10, 1).Value());
            EXPECT_EQ(double(running), Ask(all, id, 11, 65535).Value());
            if (total != 0) {
                EXPECT_NEAR(double(amount) / double(total), Ask(all, id, 12, 65535).Value(), 1e-12);
            }
        }
    }
}

// ---- the cache and its flushes ----

TEST_F(Summaries, CachedValuesHoldUntilFlushed) {
    Summary(10, Def::kSummaryTotal);
    Summary(11, Def::kSummaryMaximum);
    Put(1, kAmount, "5");
    Put(2, kAmount, "6");
    const DBRowSetPtr all(mAll.Get());
    EXPECT_EQ(11, Ask(all, 1, 10, 0).Value());
    EXPECT_EQ(6, Ask(all, 1, 11, 0).Value());

    // A value changed behind the cache's back is not seen...
    Put(2, kAmount, "60");
    EXPECT_EQ(11, Ask(all, 1, 10, 0).Value());
    // ...until the field's values are flushed: the other summary's stay.
    const HBSerialKey<5> total = FieldKey(10);
    mAll->FlushSummary(nullptr, &total);
    EXPECT_FALSE(Cached(all, KBegin, FieldKey(10)));
    EXPECT_TRUE(Cached(all, KBegin, FieldKey(11)));
    EXPECT_EQ(65, Ask(all, 1, 10, 0).Value());
    EXPECT_EQ(6, Ask(all, 1, 11, 0).Value());
    // A record change makes the set stale: the whole cache goes at the next use.
    mAll->FlushSummary(nullptr, nullptr);
    EXPECT_EQ(60, Ask(all, 1, 11, 0).Value());
    EXPECT_FALSE(Cached(all, KBegin, FieldKey(10)));
    EXPECT_FALSE(mAll->AreSummariesStale());
}

// The sort-tree flushes: a re-sort keeps only the whole-set values; one placed record drops
// its groups up the tree's parent links (a damaged tree's cycle cannot keep it climbing)
// and every running value; a reordering by summaries drops the running values and the
// restarting ones below the groups.
TEST_F(Summaries, FlushesDropWhatTheyName) {
    Summary(10, Def::kSummaryTotal);
    Summary(11, Def::kSummaryTotal, Def::kSumOptRunning | Def::kSumOptRestart);
    Put(1, kAmount, "1");
    const DBRowSetPtr all(mAll.Get());
    // An order of two entries: the climb up the groups takes at most two steps.
    DBSortSpec twoEntries;
    twoEntries.mVector.resize(2);
    all->ReloadMetaTree(&twoEntries, false);
    HBPosition cache;
    cache.SetAnchor(all->GetPosition(), KSummary);
    const HBSerialKey<5> bins[] = {HBSerialKey<5>(501), HBSerialKey<5>(502), HBSerialKey<5>(503)};
    const HBKey<3> entry(0x41);
    auto group = [&](int i, const HBAbstractKey& field) {
        HBKey<64> key{std::in_place, 0};
        key.Concat(bins[i], entry, field);
        return key;
    };
    auto fill = [&] {
        for (int i = 0; i < 3; ++i) {
            DBSummary::WriteNumber(cache, group(i, FieldKey(10)), FixPt::kOne);
            DBSummary::WriteNumber(cache, group(i, FieldKey(11)), FixPt::kOne);
        }
        HBKey<64> key{std::in_place, 0};
        key.Concat(KBegin, FieldKey(10));
        DBSummary::WriteNumber(cache, key, FixPt::kOne);
        key.Concat(KEnd, FieldKey(11), Rid(3));
        DBSummary::WriteNumber(cache, key, FixPt::kOne);
        key.Concat(KAutoSummary, FieldKey(kAmount), KSum);
        DBSummary::WriteNumber(cache, key, FixPt::kOne);
    };
    auto has = [&](const HBAbstractKey& key) { return cache.Get(key) != HBPosition::kNoEntry; };

    fill();
    DBSummary::FlushSubSummaries(*all);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(has(group(i, FieldKey(10))));
    EXPECT_FALSE(has(KEnd));
    EXPECT_TRUE(has(KBegin));
    EXPECT_TRUE(has(KAutoSummary));

    // A tree whose bins link 0 -> 1 -> 0: the climb from bin 0 stops after the sort
    // entries' count (two) and bin 2 keeps its values.
    fill();
    HBTempPosition tree(mUser->GetTempFile());
    HBKey<64> link{std::in_place, 0}, parent{std::in_place, 0};
    link.Concat(bins[0], KEnd);
    parent.Concat(bins[1], entry);
    ASSERT_TRUE(tree.Put(link, parent));
    link.Concat(bins[1], KEnd);
    parent.Concat(bins[0], entry);
    ASSERT_TRUE(tree.Put(link, parent));
    HBKey<64> path{std::in_place, 0};
    path.Concat(bins[0], entry);
    DBSummary::FlushSubSummaries(*all, tree, path);
    EXPECT_FALSE(has(group(0, FieldKey(10))));
    EXPECT_FALSE(has(group(1, FieldKey(10))));
    EXPECT_TRUE(has(group(2, FieldKey(10))));
    EXPECT_FALSE(has(KEnd));
    EXPECT_TRUE(has(KBegin));

    // Reordered by summaries: running values go, and below the groups only the restarting
    // summary's.
    fill();
    DBSummary::FlushRunning(*all);
    EXPECT_FALSE(has(KEnd));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has(group(i, FieldKey(10))));
        EXPECT_FALSE(has(group(i, FieldKey(11))));
    }
    // One field's values everywhere.
    fill();
    DBSummary::Flush(*all, FieldKey(10));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(has(group(i, FieldKey(10))));
        EXPECT_TRUE(has(group(i, FieldKey(11))));
    }
    HBKey<64> whole{std::in_place, 0};
    whole.Concat(KBegin, FieldKey(10));
    EXPECT_FALSE(has(whole));
    DBSummary::FlushAll(*all);
    EXPECT_FALSE(Cache(all).IsValid());
}

// ---- operations, permission and stops ----

TEST_F(Summaries, OperationsDecideWhetherToCompute) {
    Summary(10, Def::kSummaryTotal);
    Put(1, kAmount, "3");
    const DBRowSetPtr all(mAll.Get());
    auto marked = [] {
        Answer answer;
        answer.data.SetAsNumber(FixPt(-7, FixPt::kMinPrecision), kDBNumber);
        return answer;
    };
    auto ask = [&](DBSummary::SumOp op, Answer answer) {
        DBRecordCursor cursor(mAll, Rid(1));
        DBField summary(*mCatalog, FieldKey(10));
        answer.error = int(DBSummary::GetData(answer.data, cursor, DBFieldSpec(Table(), FieldKey(10), 1), summary, 0, op));
        return answer;
    };
    // Nothing cached: operation 3 computes nothing, nor does 2 without permission.
    EXPECT_EQ(-7, ask(DBSummary::kSumOpCachedOnly, marked()).Value());
    mSession.SetSummaryPermission(false);
    EXPECT_EQ(-7, ask(DBSummary::kSumOpWhenAllowed, marked()).Value());
    // Operation 1 computes, but a walk without permission does not finish: not-a-number,
    // cached, shown by 2 and 3.
    const Answer unfinished = ask(DBSummary::kSumOpCompute, marked());
    EXPECT_EQ(DBSummary::kNotFinished, unfinished.error);
    EXPECT_TRUE(unfinished.NaN());
    EXPECT_TRUE(ask(DBSummary::kSumOpWhenAllowed, marked()).NaN());
    EXPECT_TRUE(ask(DBSummary::kSumOpCachedOnly, marked()).NaN());
    // Allowed again, operation 1 computes what is not-a-number; 2 then reads it.
    mSession.SetSummaryPermission(true);
    EXPECT_EQ(3, ask(DBSummary::kSumOpCompute, marked()).Value());
    EXPECT_EQ(3, ask(DBSummary::kSumOpWhenAllowed, marked()).Value());
    // Operation 0 takes the session's default.
    mAll->SetSummariesStale(true);
    mSession.SetSummaryOperation(DBSummary::kSumOpCachedOnly);
    EXPECT_EQ(-7, ask(DBSummary::kSumOpDefault, marked()).Value());
    mSession.SetSummaryOperation(DBSummary::kSumOpCompute);
    EXPECT_EQ(3, ask(DBSummary::kSumOpDefault, marked()).Value());
}

TEST_F(Summaries, AStopGivesNotANumberAndWithdrawsPermission) {
    Summary(10, Def::kSummaryTotal);
    Put(1, kAmount, "3");
    Put(2, kAmount, "4");
    const DBRowSetPtr all(mAll.Get());
    StopHandler stop;
    TaskHandler* previous = Thread::CurrentThread()->mTaskHandler;
    Thread::CurrentThread()->mTaskHandler = &stop;
    const Answer stopped = Ask(all, 1, 10, 0, DBSummary::kSumOpCompute);
    Thread::CurrentThread()->mTaskHandler = previous;
    EXPECT_EQ(0, stopped.error);
    EXPECT_TRUE(stopped.NaN());
    EXPECT_FALSE(mSession.GetSummaryPermission());
    EXPECT_TRUE(Ask(all, 1, 10, 0, DBSummary::kSumOpWhenAllowed).NaN());
    mSession.SetSummaryPermission(true);
    EXPECT_EQ(7, Ask(all, 1, 10, 0, DBSummary::kSumOpCompute).Value());
}

// ---- automatic sums ----

TEST_F(Summaries, AutomaticSums) {
    Put(1, kAmount, "2");
    Put(2, kAmount, "abc");
    Put(3, kAmount, "-5");
    bool found = false;
    struct Case {
        Def::SummaryType type;
        const HBAbstractKey* node;
        double value;
    };
    for (const Case& c : {Case{Def::kSummaryTotal, &KSum, -3}, Case{Def::kSummaryNumberCount, &KCount, 2},
                          Case{Def::kSummaryMinimum, &KMin, -5}, Case{Def::kSummaryMaximum, &KMax, 2}}) {
        found = false;
        const Answer answer = Auto(DBRowSetPtr(mAll.Get()), 1, kAmount, c.type, found);
        EXPECT_EQ(0, answer.error);
        EXPECT_EQ(c.value, answer.Value());
        EXPECT_TRUE(found);
        EXPECT_TRUE(Cached(DBRowSetPtr(mAll.Get()), KAutoSummary, FieldKey(kAmount), *c.node));
    }
    // Counts of both kinds share one node: the count of numbers answers the count.
    found = false;
    EXPECT_EQ(2, Auto(DBRowSetPtr(mAll.Get()), 1, kAmount, Def::kSummaryCount, found).Value());
    EXPECT_TRUE(found);
    EXPECT_EQ(DBSummary::kNoSuchSum, Auto(DBRowSetPtr(mAll.Get()), 1, kAmount, Def::kSummaryAverage, found).error);

    // While drawing may only read the cache, sums are computed and never cached.
    mAll->SetSummariesStale(true);
    mSession.SetSummaryOperation(DBSummary::kSumOpCachedOnly);
    EXPECT_EQ(-3, Auto(DBRowSetPtr(mAll.Get()), 1, kAmount, Def::kSummaryTotal, found).Value());
    EXPECT_FALSE(Cached(DBRowSetPtr(mAll.Get()), KAutoSummary));
}

}  // namespace
}  // namespace Quarn::SetTest
