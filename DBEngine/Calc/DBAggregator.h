#pragma once
// The accumulators behind the aggregate functions (Sum, Count, Min, Max, Average, the
// variance family and AggregateList). An aggregator takes the values of two or more
// arguments, or every repetition of one field argument in the current record or in every
// record related to it, and keeps running totals only. A related field that is stored may be
// answered at once by the summary machinery (auto-summing) instead of being walked.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

class DBCalc;
class DBCursor;
class DBExpressionEnv;
class DBFieldSpec;
class DBRecordCursor;
class DBStoredValueReader;

class Aggregator {
public:
    Aggregator() = default;
    Aggregator(const Aggregator&) = delete;
    Aggregator& operator=(const Aggregator&) = delete;
    virtual ~Aggregator() = default;

    // Reads one field repetition into mValue and takes it unless it is empty; the read's
    // error.
    virtual DBError DoRepetition(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field);
    // Takes one value (by default its number).
    virtual void DoRepetition(const DBData& value);
    virtual void DoRepetition(const FixPt& number) = 0;
    // Whether a repetition is read as the first DoRepetition reads it (the value GetData
    // loads, without styles) and a value of a number field that is not empty is taken as
    // its number, as the second hands it on: a walk may then read a run of records' stored
    // values at once, and hand such a number to the third straight.
    virtual bool ReadsPlainValues() const { return true; }
    // Whether a related field may be answered from the summary machinery at once.
    virtual bool CanAutoSum() const { return false; }
    // Whether the summary machinery's answer for a field of that type is the walk's.
    virtual bool AutoSumsType(DBDataType) const { return true; }
    // The aggregate of the field over the record cursor's set; -1 for an aggregator that
    // cannot auto-sum.
    virtual DBError DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field);

    // Takes every value the argument nodes stand for in the environment; 102 for a single
    // argument that is no field; 7 once the evaluation ran out of stack.
    DBError Process(const DBExpressionEnv& env, const std::vector<DBCalc*>& args);
    // Takes every repetition of the field in the cursor's record that holds a value; the
    // field spec's repetition is moved along.
    DBError DoAllRepetitions(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field);

    DBData mValue;
    bool mHasValue = false;
    // Values walks took from the bytes read under a hold of the file's lock, for tests.
    static inline std::atomic<size_t> sWalkedValues{0};

protected:
    // The walk of the related records for a stored field of one repetition, the values of
    // a run of records read from their file under one hold of its lock, each record's
    // value then taken as DoAllRepetitions takes it: false, nothing read, where the field
    // or the records cannot be read so.
    bool WalkStored(DBRecordCursor& records, DBFieldSpec& spec, const DBField& field, DBError& result);
    // One record's value, from the bytes the walk gave (null: none), as DoRepetition takes
    // it through the cursor standing on the record; the reader's checks that look at no
    // record are made once a run.
    DBError TakeStored(const DBCursor& cursor, DBStoredValueReader& reader, const DBFieldSpec& spec,
                       const DBField& field, const unsigned char* given, uint32_t givenSize);
    // The summary machinery's answer for a type into mValue, through a record cursor only.
    DBError AutoSummed(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field,
                       DBField::SummaryDef::SummaryType type);
    static bool Skipped(const FixPt& number) { return number.IsEmpty() || number.IsNaN(); }
};

// A number at the precision and guard digits of another.
FixPt NumberLike(const FixPt& model);

class SumAggregator : public Aggregator {
public:
    explicit SumAggregator(const FixPt& precision) : mSum(NumberLike(precision)) {}
    void DoRepetition(const FixPt& number) override;
    using Aggregator::DoRepetition;
    bool CanAutoSum() const override { return true; }
    DBError DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) override;
    FixPt mSum;
};

class CountAggregator : public Aggregator {
public:
    CountAggregator() : mCount(0, FixPt::kMinPrecision) {}
    void DoRepetition(const DBData& value) override;
    void DoRepetition(const FixPt& number) override;
    using Aggregator::DoRepetition;
    bool CanAutoSum() const override { return true; }
    DBError DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) override;
    FixPt mCount;
};

class AverageAggregator : public Aggregator {
public:
    explicit AverageAggregator(const FixPt& precision)
        : mCount(0, FixPt::kMinPrecision), mSum(NumberLike(precision)) {}
    void DoRepetition(const FixPt& number) override;
    using Aggregator::DoRepetition;
    bool CanAutoSum() const override { return true; }
    DBError DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) override;
    FixPt mCount;
    FixPt mSum;
};

// Min (wantLarger false) and Max: the extreme value of its own type; ties keep the earlier.
class ExtremeAggregator : public Aggregator {
public:
    explicit ExtremeAggregator(bool wantLarger);
    void DoRepetition(const DBData& value) override;
    void DoRepetition(const FixPt& number) override;
    using Aggregator::DoRepetition;
    bool CanAutoSum() const override { return true; }
    // The summary machinery compares numbers: texts and containers are compared by the walk.
    bool AutoSumsType(DBDataType type) const override { return type != kDBText && type != kDBContainer; }
    DBError DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) override;
    bool mFirst = true;
    DBData mExtreme;

private:
    bool mLarger;
};

class MinAggregator : public ExtremeAggregator {
public:
    MinAggregator() : ExtremeAggregator(false) {}
};

class MaxAggregator : public ExtremeAggregator {
public:
    MaxAggregator() : ExtremeAggregator(true) {}
};

// A number's precision raised for the time of a computation: rounded back to the old
// precision (within its guard digits) when restored or left.
class BoostPrecision {
public:
    BoostPrecision(FixPt& number, int raiseBy);
    BoostPrecision(const BoostPrecision&) = delete;
    BoostPrecision& operator=(const BoostPrecision&) = delete;
    ~BoostPrecision() { Restore(); }
    void Restore();

private:
    FixPt& mNumber;
    int mPrecision;
    bool mRestored = false;
};

class VarianceAggregator : public Aggregator {
public:
    // Totals at the precision of the (raised) result number.
    explicit VarianceAggregator(const FixPt& precision);
    void DoRepetition(const FixPt& number) override;
    using Aggregator::DoRepetition;

    // Sample variance Q / (n - 1) - S² / (n (n - 1)) and population variance Q / n - (S / n)²
    // into result, which the guard then rounds back; a negative outcome is not-a-number
    // with error 14, a failed division not-a-number with its error.
    static DBError DoVariance(const FixPt& count, const FixPt& sumOfSquares, const FixPt& sum, FixPt& result,
                              BoostPrecision& guard);
    static DBError DoVarianceP(const FixPt& count, const FixPt& sumOfSquares, const FixPt& sum, FixPt& result,
                               BoostPrecision& guard);

    FixPt mCount;
    FixPt mSum;
    FixPt mSumOfSquares;
    FixPt mSquare;
};

// AggregateList: the values as text, one a line, with their styles.
class ListAggregator : public Aggregator {
public:
    DBError DoRepetition(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field) override;
    void DoRepetition(const DBData& value) override;
    void DoRepetition(const FixPt&) override {}
    bool ReadsPlainValues() const override { return false; }  // with their styles
    Text mList;
    // The first value the text could not take: the list is then incomplete.
    DBError mError = 0;
};

}  // namespace Quarn
