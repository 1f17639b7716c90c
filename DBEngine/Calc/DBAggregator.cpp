/*
 * Computes the aggregate functions (sum, count, minimum, maximum, average, variance, standard
 * deviation, list) over several arguments, one field's repetitions, or one field across a related
 * set. A DBDataArg function at the end builds an aggregator on the stack, calls Process, and turns
 * the gathered state into its result. Process picks the source of the values and hands them one at
 * a time to DoRepetition, unless DoAutoSum can take a ready summary instead. Values read from a
 * record pass through the shared scratch mValue, so each must be taken before the next read.
 * mHasValue tells a set that gave nothing from one whose total is zero. State is only added to, so
 * an aggregator serves one Process call.
 */
#include "DBEngine/Calc/DBAggregator.h"

#include <algorithm>
#include <string>
#include <typeinfo>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBStoredValueReader.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBEntryCache.h"

namespace Quarn {

namespace {

// The one error of reading a value that stops a walk over repetitions or records. Other such
// errors only leave that value out.
constexpr int kOutOfStack = 7;
constexpr uint16_t kAllStyles = 65535;
constexpr uint16_t kFullAccess = 65535;
// Records whose values one hold of the file's lock reads at most: another thread waits on
// the lock no longer than such a run takes.
constexpr size_t kRecordsPerHold = 256;
// Ids past the record the walk stands on that it steps over rather than searches for the
// next record: a step over a record costs a small part of a search.
constexpr uint64_t kStepGap = 16;

// The cursor's own file comes first, so a field is resolved against the file its record is in. The
// fallback can be null, which Process tests for.
const DBFileUser* FileUserOf(const DBCursor& cursor, const DBExpressionEnv& env) {
    if (const DBFileUser* user = cursor.GetTableAliasFile()) return user;
    return env.mFileUser;
}

}  // namespace

// A zero with the model's precision and extra precision; the model's value is not taken over.
// Scratch numbers are made this way so that intermediate steps carry as many digits as the result
// they lead to.
FixPt NumberLike(const FixPt& model) {
    FixPt number(0, model.GetPrecision());
    number.SetExtraPrecision(model.GetExtraPrecision());
    return number;
}

// ---- the walk ----------------------------------------------------------------------------

DBError Aggregator::DoRepetition(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field) {
    // An empty value is no error and is not taken: 0 comes back and mHasValue stays as it was.
    const DBError error = cursor.GetData(mValue, spec, field, 0, kFullAccess);
    if (error == 0 && !mValue.IsEmpty()) DoRepetition(mValue);
    return error;
}

// By default a value is taken as its number. Aggregators that care about the type, or about text,
// override this overload.
void Aggregator::DoRepetition(const DBData& value) { DoRepetition(value.GetAsNumber()); }

// Stands in for aggregators without a summary of their own; Process asks CanAutoSum before it
// calls this.
DBError Aggregator::DoAutoSum(const DBCursor&, DBFieldSpec&, const DBField&) { return -1; }

DBError Aggregator::AutoSummed(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field,
                               DBField::SummaryDef::SummaryType type) {
    // A summary is asked of a record cursor only. With any other cursor, -1 comes back and mValue
    // is untouched.
    const auto* records = dynamic_cast<const DBRecordCursor*>(&cursor);
    if (!records) return -1;
    return DBSummary::GetAutoSummedData(mValue, *records, spec, field, type, mHasValue);
}

// Takes every repetition the iterator finds in the cursor's current record. The repetition number
// in spec is changed on the way, so callers pass a spec of their own.
DBError Aggregator::DoAllRepetitions(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) {
    // A field of one repetition has nothing to walk: its value is read, and an empty one
    // is not taken, as the walk would not reach it.
    if (field.GetMaxRepetitions() <= 1) {
        spec.SetRepetition(1);
        return DoRepetition(cursor, spec, field) == kOutOfStack ? DBError(kOutOfStack) : DBError(0);
    }
    DBError result = 0;
    DBFieldIterator repetitions;
    repetitions.Reset(cursor, spec, field);
    spec.SetRepetition(1);
    // Two kinds of error are kept apart: walk belongs to the iterator and is returned, while an
    // error of reading a value counts only when it is kOutOfStack.
    DBError walk = 0;
    if (repetitions.GetRepetition(spec, walk)) {
        if (DoRepetition(cursor, spec, field) == kOutOfStack) result = kOutOfStack;
    }
    // An iterator that failed on its first step must not be asked for the next one; a result other
    // than 0 keeps the loop from starting.
    if (result == 0 && walk != 0) result = walk;
    while (result == 0 && repetitions.GetNextRepetition(spec, walk)) {
        if (DoRepetition(cursor, spec, field) == kOutOfStack) result = kOutOfStack;
    }
    // The loop also ends when the iterator fails, and only walk tells that from having reached the
    // last repetition.
    if (result == 0 && walk != 0) result = walk;
    return result;
}

// The number of arguments decides what is read. With a field, 3 and 4 as arguments, a sum adds the
// single repetition the field names, then 3 and 4. With the field alone, it adds all its
// repetitions or its values across the related set. No arguments give 0 and no value.
DBError Aggregator::Process(const DBExpressionEnv& env, const std::vector<DBCalc*>& args) {
    if (args.empty()) return 0;
    if (args.size() >= 2) {
        // Each argument gives one value: a field the one repetition its field spec names.
        for (DBCalc* node : args) {
            const DBDataArg* arg = node ? node->AsDataArg() : nullptr;
            if (!arg) continue;
            if (arg->HoldsFieldValue()) {
                const DBCursor* cursor = env.GetCursor(arg->GetFieldSpec().GetTableKey());
                const DBFileUser* user = cursor ? FileUserOf(*cursor, env) : env.mFileUser;
                if (!cursor || !user) continue;
                const DBField field(*user, arg->GetFieldSpec());
                (void)DoRepetition(*cursor, arg->GetFieldSpec(), field);
            } else if (!arg->Value().IsEmpty()) {
                DoRepetition(arg->Value());
            }
        }
        // Errors of single arguments were dropped above: one that cannot be read counts as no
        // value and the rest still count.
        return 0;
    }

    const DBDataArg* arg = args.front() ? args.front()->AsDataArg() : nullptr;
    // A single argument must hold a field; a plain value on its own is refused.
    if (!arg || !arg->HoldsFieldValue()) return DBError::kFieldMissing;
    if (!env.mFileUser) return DBError::kFieldMissing;
    // A copy, because the walks below set the repetition in it and the argument's own spec must
    // keep the one it names.
    DBFieldSpec spec = arg->GetFieldSpec();
    const HBSerialKey<5> occurrence = spec.GetTableKey();
    const DBField field(*env.mFileUser, spec);

    // A field without a cursor to read it through takes no value, as an empty set would.
    if (occurrence == env.mTable) {
        // The field belongs to the table the calculation runs in, so only the current record is
        // read, not a set.
        const DBCursor* cursor = env.GetCursor(occurrence);
        return cursor ? DoAllRepetitions(*cursor, spec, field) : DBError(0);
    }
    // A related field: the whole set related to the first cursor's record, even when the
    // second cursor stands on one of those records.
    const DBCursor* context = nullptr;
    if (env.mCursor2 && env.mCursor && env.mCursor2->GetTableAliasKey() == occurrence)
        context = env.mCursor;
    else
        context = env.GetCursor(occurrence);
    if (!context) return 0;

    // The summary path needs all three: an aggregator that has one, a field that is not an
    // unstored calculation, and a data type it sums. Otherwise the values are read record by
    // record.
    const bool unstoredCalc = field.GetFieldType() == DBField::kCalculation && field.IsUnstored();
    const bool autoSums = CanAutoSum() && !unstoredCalc && AutoSumsType(field.GetDataType());
    DBRelatedSetPtr related;
    DBError result = 0;
    // A walk needs only the related ids: where the engine reads them at once (one index
    // read), no set is built, stored or checked for the record.
    const bool atOnce = !autoSums && typeid(*context) == typeid(DBRecordCursor) &&
                        DBQuery::Get().RelatedAtOnce(static_cast<const DBRecordCursor&>(*context), occurrence,
                                                     related, result);
    // When the ids were read at once, related and result are already filled in. The exact type
    // test above keeps derived cursors on this slower way and makes the static_cast valid.
    if (!atOnce) result = related.Reset(*context, occurrence, nullptr, nullptr, 0);
    if (result != 0 || !related) {
        // With no related set, a global field can still be read through the context cursor, as its
        // value belongs to no record.
        if (field.IsGlobal()) return DoAllRepetitions(*context, spec, field);
        return result != 0 ? result : DBError(DBError::kRelationshipMissing);
    }
    DBRecordCursor records(related);
    if (autoSums) {
        // The summary needs a cursor standing on a record of the set, so the cursor is put at the
        // beginning and moved to the first one. An empty set leaves result 0 and takes nothing.
        records.Set(DBRow::MakeKey(KBegin));
        if (records.GetNext()) {
            spec.SetRepetition(1);
            result = DoAutoSum(records, spec, field);
        }
        return result;
    }
    // In record-id order (an unsorted set) the walk keeps its place in the set's list from
    // one record to the next, rather than finding each record anew to step past it.
    records.BeginIteration();
    // WalkStored returns false only before it has drawn an id from records, so the loop below
    // still starts at the first record. A new refusal in it must keep to that, or records would be
    // skipped.
    if (!WalkStored(records, spec, field, result)) {
        while (records.GetNext()) {
            // Tested ahead of the next read, which would overwrite result.
            if (result == kOutOfStack) break;
            result = DoAllRepetitions(records, spec, field);
        }
    }
    records.EndIteration();
    return result;
}

// A faster walk for plain stored values, done in runs: ids are gathered, bytes are read in id
// order, then values are taken in the set's order. False means nothing was taken and the caller
// must walk; true means the walk is done, with its outcome in result.
bool Aggregator::WalkStored(DBRecordCursor& records, DBFieldSpec& spec, const DBField& field,
                            DBError& result) {
    if (!ReadsPlainValues() || field.GetMaxRepetitions() > 1 || typeid(records) != typeid(DBRecordCursor))
        return false;
    spec.SetRepetition(1);
    // Each record is read through a cursor of its own standing on it, with the cursor's
    // checks; the walking cursor only hands out the ids.
    DBRecordCursor reading(records);
    // Declared ahead of the reader that is given it, and so destroyed after it.
    HBEntryCache cache;
    DBStoredValueReader reader(reading, spec, field, cache);
    if (!reader.IsDirect()) return false;
    DBFieldWalkReader walk(reading);
    if (!walk.IsUsable()) return false;
    // A related set's records lie anywhere in the table: the first, and any far past the
    // one before, is searched for rather than stepped to.
    walk.SetSearchGap(kStepGap);
    // Offset 0 cannot mark a missing value, since it is where a run's first value lies.
    constexpr uint32_t kNotTaken = 0xFFFFFFFFu;
    // One record of a run. The place of its bytes is kept as an offset, not a pointer, because
    // runBytes may move its storage while it grows.
    struct Taken {
        HBSerialKey<9> mRid;
        uint64_t mId;  // 0 for a key that is no record id
        uint32_t mAt;  // in runBytes, or kNotTaken
        uint32_t mSize;
    };
    std::vector<Taken> run;
    run.reserve(kRecordsPerHold);
    std::vector<uint32_t> order;
    std::string runBytes;
    unsigned char bytes[DBFieldWalkReader::kShort];
    // A run cut short by the end of the set is still worked through before more ends the loop. 600
    // ids make runs of 256, 256 and 88.
    for (bool more = true; more && result != kOutOfStack;) {
        // The run's ids first: the set's list may be read from the file, which the walk's
        // hold of the lock allows no other call to.
        run.clear();
        bool ascending = true;
        // The size is tested first: once the run is full, GetNext is not called, so no id is drawn
        // and then lost.
        while (run.size() < kRecordsPerHold && (more = records.GetNext())) {
            uint64_t id = 0;
            if (!DBBitmap::RidValue(records.GetRowKey(), id)) id = 0;
            if (!run.empty() && id < run.back().mId) ascending = false;
            run.push_back({records.GetRowKey(), id, kNotTaken, 0});
        }
        // Reached when the set is empty or its size is an exact multiple of the run: after 512 ids
        // the third run finds none.
        if (run.empty()) break;
        // The checks of the field and file that look at no record are made once a run.
        reader.NewRun();
        runBytes.clear();
        if (reading.ReadsDatabaseFile()) {
            // The walk goes along the table in id order; the values are taken in the set's.
            order.resize(run.size());
            // Indexes are sorted rather than the run itself, which keeps the set's order. Ids 30,
            // 10, 20 give the order 1, 2, 0: they are read as 10, 20, 30 and taken as 30, 10, 20.
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            if (!ascending)
                std::stable_sort(order.begin(), order.end(),
                                 [&](uint32_t a, uint32_t b) { return run[a].mId < run[b].mId; });
            size_t read = 0;
            for (const uint32_t i : order) {
                Taken& taken = run[i];
                uint32_t size = 0;
                // A key without an id, or a value that does not come back whole, stays at
                // kNotTaken and is left for TakeStored to read.
                if (taken.mId == 0 ||
                    walk.Read(taken.mRid, taken.mId, reader.GetKey(), bytes, size, false) != DBFieldWalkReader::kWhole)
                    continue;
                taken.mAt = uint32_t(runBytes.size());
                taken.mSize = size;
                runBytes.append(reinterpret_cast<const char*>(bytes), size);
                ++read;
            }
            // The hold ends before the values are taken, because taking them calls on the cursor
            // and the reader again.
            walk.Let();
            // A bare tally: nothing here depends on its order with other memory, so relaxed is
            // enough.
            sWalkedValues.fetch_add(read, std::memory_order_relaxed);
        }
        for (const Taken& taken : run) {
            reading.Set(taken.mRid);
            const auto* given = reinterpret_cast<const unsigned char*>(runBytes.data());
            // Pointers into runBytes are formed only now that it has stopped growing. A null one
            // says that no bytes were read ahead for this record.
            result = TakeStored(reading, reader, spec, field, taken.mAt == kNotTaken ? nullptr : given + taken.mAt,
                                taken.mSize);
            // Leaves the inner loop only; the outer condition tests the same error and ends the
            // walk.
            if (result == kOutOfStack) break;
        }
    }
    // True after an error as well: values have been taken by now, and a second walk by the caller
    // would count them twice.
    return true;
}

// Takes one record's value by the shortest way open: its bytes, a value the reader has already
// loaded into mValue, or a full read through the cursor. It returns kOutOfStack or 0, so any other
// failure means no value from this record.
DBError Aggregator::TakeStored(const DBCursor& cursor, DBStoredValueReader& reader, const DBFieldSpec& spec,
                               const DBField& field, const unsigned char* given, uint32_t givenSize) {
    DBError error = 0;
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    const DBFileUser* user = nullptr;
    switch (reader.ReadGivenInRun(mValue, error, bytes, size, user, given, givenSize)) {
    case DBStoredValueReader::kBytes:
        // A number field's value that is not empty is taken as its number by every
        // aggregator that reads plain values: the number is read from the bytes at once.
        if (reader.GetDataType() == kDBNumber) {
            // A null number is not an error here; the general decoding below then gets its turn.
            if (const FixPt* number = LoadStoredNumber(mValue, *user, bytes, size)) {
                DoRepetition(*number);
                return 0;
            }
        }
        // Bytes the value's decoding refuses are read again the cursor's whole way.
        if (LoadStoredBytes(mValue, *user, bytes, size, reader.GetDataType()) != 0) break;
        if (!mValue.IsEmpty()) DoRepetition(mValue);
        return 0;
    case DBStoredValueReader::kLoaded:
        if (error == 0 && !mValue.IsEmpty()) DoRepetition(mValue);
        return error == kOutOfStack ? DBError(kOutOfStack) : DBError(0);
    default: break;
    }
    return DoRepetition(cursor, spec, field) == kOutOfStack ? DBError(kOutOfStack) : DBError(0);
}

// ---- taking values -----------------------------------------------------------------------

void SumAggregator::DoRepetition(const FixPt& number) {
    // Leaving ahead of mHasValue matters: if every number is skipped, the sum comes out empty and
    // not as 0.
    if (Skipped(number)) return;
    mSum += number;
    mHasValue = true;
}

DBError SumAggregator::DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) {
    const DBError error = AutoSummed(cursor, spec, field, DBField::SummaryDef::kSummaryTotal);
    // The summary replaces the sum rather than adding to it, since it already covers the whole
    // set.
    mSum = mValue.GetAsNumber();
    return error;
}

// Values that are not numbers count as they are, without being turned into numbers first. Numbers
// go to the other overload, which leaves out NaN.
void CountAggregator::DoRepetition(const DBData& value) {
    if (value.GetDataType() == kDBNumber) {
        DoRepetition(value.GetAsNumber());
        return;
    }
    if (!value.IsValid()) return;
    mCount += 1;
    mHasValue = true;
}

void CountAggregator::DoRepetition(const FixPt& number) {
    if (number.IsNaN()) return;
    mCount += 1;
    mHasValue = true;
}

DBError CountAggregator::DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) {
    const DBError error = AutoSummed(cursor, spec, field, DBField::SummaryDef::kSummaryCount);
    mCount = mValue.GetAsNumber();
    return error;
}

void AverageAggregator::DoRepetition(const FixPt& number) {
    if (Skipped(number)) return;
    mSum += number;
    mCount += 1;
    mHasValue = true;
}

// Needs two summaries, and both arrive in mValue, so the total is copied out before the count is
// asked for. The count is skipped when the total found no value.
DBError AverageAggregator::DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) {
    DBError error = AutoSummed(cursor, spec, field, DBField::SummaryDef::kSummaryTotal);
    mSum = mValue.GetAsNumber();
    if (error == 0 && mHasValue) {
        error = AutoSummed(cursor, spec, field, DBField::SummaryDef::kSummaryNumberCount);
        mCount = mValue.GetAsNumber();
    }
    return error;
}

// The empty text is only a starting state; mFirst, not the content of mExtreme, says whether a
// value is held.
ExtremeAggregator::ExtremeAggregator(bool wantLarger) : mLarger(wantLarger) { mExtreme.Clear(kDBText); }

void ExtremeAggregator::DoRepetition(const DBData& value) {
    if (value.IsEmpty()) return;
    if (value.GetDataType() == kDBNumber) {
        DoRepetition(value.GetAsNumber());
        return;
    }
    if (!value.IsValid()) return;
    if (mFirst) {
        mExtreme = value;
        mFirst = false;
    } else {
        // The comparison goes by the type of the value now held, not that of the new one. Both
        // tests are strict, so among equal values the first one stays.
        const int order = DBData::Compare(value, mExtreme, mExtreme.GetDataType());
        if (mLarger ? order > 0 : order < 0) mExtreme = value;
    }
    mHasValue = true;
}

void ExtremeAggregator::DoRepetition(const FixPt& number) {
    if (Skipped(number)) return;
    if (mFirst) {
        mExtreme.SetAsNumber(number, kDBNumber);
        mFirst = false;
    } else {
        const FixPt& extreme = mExtreme.GetAsNumber();
        // Larger is spelled as neither less nor equal. With 5 held and 7 coming, a maximum
        // replaces 5 and a minimum keeps it; a second 5 replaces nothing in either.
        const bool replace = mLarger ? !(number < extreme || number == extreme) : number < extreme;
        if (replace) mExtreme.SetAsNumber(number, kDBNumber);
    }
    mHasValue = true;
}

DBError ExtremeAggregator::DoAutoSum(const DBCursor& cursor, DBFieldSpec& spec, const DBField& field) {
    const DBError error = AutoSummed(
        cursor, spec, field, mLarger ? DBField::SummaryDef::kSummaryMaximum : DBField::SummaryDef::kSummaryMinimum);
    // The whole value is taken over, its type included, since an extreme need not be a number.
    mExtreme = mValue;
    return error;
}

// Raises the number's precision for the length of a computation and remembers the old one. It
// works on the caller's number, which must outlive it.
BoostPrecision::BoostPrecision(FixPt& number, int raiseBy) : mNumber(number), mPrecision(number.GetPrecision()) {
    mNumber.SetPrecision(mPrecision + raiseBy);
}

// Acts once, however often it is called. Rounding comes before the precision is lowered: a number
// of precision 16 with no extra, raised by 4, is worked out at 20, rounded to 16 and then set to
// 16. NaN is left alone.
void BoostPrecision::Restore() {
    if (mRestored) return;
    mRestored = true;
    if (mNumber.IsNaN()) return;
    mNumber.Round(mNumber.GetExtraPrecision() + mPrecision);
    mNumber.SetPrecision(mPrecision);
}

// The sums take their precision from the number passed in, so it must have been raised before this
// runs. The count is a whole number and needs only the least precision.
VarianceAggregator::VarianceAggregator(const FixPt& precision)
    : mCount(0, FixPt::kMinPrecision),
      mSum(NumberLike(precision)),
      mSumOfSquares(NumberLike(precision)),
      mSquare(NumberLike(precision)) {}

// Keeps only running totals, not the values. After 2, 4 and 6 the sum is 12, the sum of squares 56
// and the count 3.
void VarianceAggregator::DoRepetition(const FixPt& number) {
    if (Skipped(number)) return;
    mSum += number;
    number.Multiply(number, mSquare);
    mSumOfSquares += mSquare;
    mCount += 1;
    mHasValue = true;
}

// Sample variance: the sum of squares over n-1, less the squared sum over n(n-1). For 2, 4 and 6
// that is 56/2 - 144/6 = 28 - 24 = 4. The count must be above 1, as n-1 divides. The guard must be
// the one holding result.
DBError VarianceAggregator::DoVariance(const FixPt& count, const FixPt& sumOfSquares, const FixPt& sum,
                                       FixPt& result, BoostPrecision& guard) {
    FixPt one = NumberLike(result);
    one = 1;
    FixPt less = NumberLike(result), t = NumberLike(result), square = NumberLike(result), n = NumberLike(result),
          u = NumberLike(result);
    count.Subtract(one, less);
    if (const int error = sumOfSquares.Divide(less, t); error != 0) {
        result.SetNaN();
        return error;
    }
    sum.Multiply(sum, square);
    count.Multiply(less, n);
    if (const int error = square.Divide(n, u); error != 0) {
        result.SetNaN();
        return error;
    }
    t.Subtract(u, result);
    // Restored before the sign is tested, so that a tiny negative left over from the two divisions
    // can round away to zero instead of being refused.
    guard.Restore();
    if (result.IsNegative()) {
        result.SetNaN();
        return 14;
    }
    return 0;
}

// Population variance: the mean of the squares less the square of the mean. For 2, 4 and 6 that is
// 56/3 - 4 * 4, about 2.67. The count must not be 0.
DBError VarianceAggregator::DoVarianceP(const FixPt& count, const FixPt& sumOfSquares, const FixPt& sum,
                                        FixPt& result, BoostPrecision& guard) {
    FixPt t = NumberLike(result), mean = NumberLike(result), square = NumberLike(result);
    if (const int error = sumOfSquares.Divide(count, t); error != 0) {
        result.SetNaN();
        return error;
    }
    if (const int error = sum.Divide(count, mean); error != 0) {
        result.SetNaN();
        return error;
    }
    mean.Multiply(mean, square);
    t.Subtract(square, result);
    guard.Restore();
    if (result.IsNegative()) {
        result.SetNaN();
        return 14;
    }
    return 0;
}

// Differs from the base only in asking the cursor for kAllStyles where the base passes 0.
DBError ListAggregator::DoRepetition(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field) {
    const DBError error = cursor.GetData(mValue, spec, field, kAllStyles, kFullAccess);
    if (error == 0 && !mValue.IsEmpty()) DoRepetition(mValue);
    return error;
}

void ListAggregator::DoRepetition(const DBData& value) {
    // The first error sticks and later values are ignored. This overload returns nothing, so
    // AggregateList looks at mError after the walk.
    if (mError != 0) return;
    // The length test below adds in unsigned long long, so the sum cannot wrap before it is
    // compared, and it allows one unit for the separator.
    const Text& text = value.GetAsText();
    // The list is a computed text like any other: it never passes the text limit.
    if ((unsigned long long)mList.GetLength() + 1 + text.GetLength() > DBDataArg::kMaxTextUnits) {
        mError = 2;
        return;
    }
    // A carriage return goes between values, not after the last: "a" and "b" give "a", unit 13,
    // "b".
    if (mList.GetLength() != 0) {
        const unsigned short line = 13;
        mError = mList.Append(&line, 1);
    }
    if (mError == 0) mError = mList.Append(text);
    mHasValue = true;
}

// ---- the aggregate functions -------------------------------------------------------------

namespace {

// The result argument arrives holding a number whose precision the answer is to have. It is a
// reference into result, so it must be used before result is given its value.
const FixPt& ResultPrecision(const DBDataArg& result) { return result.Value().GetAsNumber(); }

void SetNumber(DBDataArg& result, const FixPt& number) { result.SetValue(number, kDBNumber); }

// An empty number, which is not the same answer as 0.
FixPt EmptyNumber() {
    FixPt number(0, FixPt::kMinPrecision);
    number.SetEmpty(true);
    return number;
}

}  // namespace

DBError DBDataArg::Sum(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result) {
    SumAggregator sum(ResultPrecision(result));
    if (const DBError error = sum.Process(env, args); error != 0) {
        result.SetToQuestion();
        return error;
    }
    found = sum.mHasValue;
    // No value taken gives an empty result rather than 0.
    if (!sum.mHasValue) sum.mSum.SetEmpty(true);
    SetNumber(result, sum.mSum);
    return 0;
}

DBError DBDataArg::Count(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                         DBDataArg& result) {
    CountAggregator count;
    if (const DBError error = count.Process(env, args); error != 0) {
        result.SetToQuestion();
        return error;
    }
    found = count.mHasValue;
    // Unlike a sum, a count of nothing is 0 and not empty.
    if (count.mCount.IsEmpty() || count.mCount.IsNaN()) count.mCount = FixPt(0, FixPt::kMinPrecision);
    SetNumber(result, count.mCount);
    return 0;
}

namespace {

DBError Extreme(ExtremeAggregator& extreme, const DBExpressionEnv& env, const std::vector<DBCalc*>& args,
                bool& found, DBDataArg& result) {
    if (const DBError error = extreme.Process(env, args); error != 0) {
        result.SetToQuestion();
        return error;
    }
    found = extreme.mHasValue;
    // Without a value, result keeps what it came in with; found tells the caller.
    if (extreme.mHasValue) result.SetValue(extreme.mExtreme);
    return 0;
}

}  // namespace

DBError DBDataArg::Min(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result) {
    MinAggregator min;
    return Extreme(min, env, args, found, result);
}

DBError DBDataArg::Max(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found, DBDataArg& result) {
    MaxAggregator max;
    return Extreme(max, env, args, found, result);
}

DBError DBDataArg::Average(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                           DBDataArg& result) {
    AverageAggregator average(ResultPrecision(result));
    FixPt quotient = NumberLike(ResultPrecision(result));
    const DBError error = average.Process(env, args);
    // Covers both a failed walk and a count of 0. Either way the result is an empty number, and
    // the error is 0 when there was merely nothing to average. It also keeps the division below
    // from dividing by 0.
    if (error != 0 || !(FixPt(0, FixPt::kMinPrecision) < average.mCount)) {
        SetNumber(result, EmptyNumber());
        return error;
    }
    if (const int divided = average.mSum.Divide(average.mCount, quotient); divided != 0) {
        result.SetToQuestion();
        return divided;
    }
    found = average.mHasValue;
    SetNumber(result, quotient);
    return 0;
}

namespace {

enum class Spread { kVariance, kVarianceP, kStdev, kStdevp };

// Serves all four spread functions: they share the walk and differ in the divisor and in whether a
// root is taken at the end.
DBError Variance(Spread kind, const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                 DBDataArg& result) {
    FixPt number = NumberLike(ResultPrecision(result));
    const int precision = number.GetPrecision();
    // Four more digits are carried because the variance is a difference of two possibly large,
    // close numbers. The guard must come before the aggregator, which copies the raised precision.
    BoostPrecision guard(number, 4);
    VarianceAggregator variance(number);
    // On an error, and with no values, result is left as it was passed in.
    if (const DBError error = variance.Process(env, args); error != 0) return error;
    if (!(FixPt(0, FixPt::kMinPrecision) < variance.mCount)) return 0;
    found = variance.mHasValue;
    const bool population = kind == Spread::kVarianceP || kind == Spread::kStdevp;
    // One value has no spread, so the population forms give 0. The sample forms would divide by
    // n-1 = 0 and give an error instead.
    if (variance.mCount == 1) {
        if (!population) {
            result.SetToQuestion();
            return 15;
        }
        guard.Restore();
        SetNumber(result, FixPt(0, precision));
        return 0;
    }
    const DBError error =
        population ? VarianceAggregator::DoVarianceP(variance.mCount, variance.mSumOfSquares, variance.mSum, number,
                                                     guard)
                   : VarianceAggregator::DoVariance(variance.mCount, variance.mSumOfSquares, variance.mSum, number,
                                                    guard);
    if (error != 0) {
        result.SetToQuestion();
        return error;
    }
    if (kind == Spread::kVariance || kind == Spread::kVarianceP) {
        SetNumber(result, number);
        return 0;
    }
    // The variance is back at its usual precision by now, and result has not been set yet, so the
    // root is made at the precision it asks for. A variance of 4 gives 2.
    FixPt root = NumberLike(ResultPrecision(result));
    const int rooted = number.Power(FixPt(0.5, FixPt::kMinPrecision), root);
    SetNumber(result, root);
    return rooted;
}

}  // namespace

DBError DBDataArg::Variance(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                            DBDataArg& result) {
    // The qualified name is needed: inside this member, plain Variance would find the member
    // itself and not the function above.
    return Quarn::Variance(Spread::kVariance, env, args, found, result);
}

DBError DBDataArg::VarianceP(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                             DBDataArg& result) {
    return Quarn::Variance(Spread::kVarianceP, env, args, found, result);
}

DBError DBDataArg::Stdev(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                         DBDataArg& result) {
    return Quarn::Variance(Spread::kStdev, env, args, found, result);
}

DBError DBDataArg::Stdevp(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                          DBDataArg& result) {
    return Quarn::Variance(Spread::kStdevp, env, args, found, result);
}

DBError DBDataArg::AggregateList(const DBExpressionEnv& env, const std::vector<DBCalc*>& args, bool& found,
                                 DBDataArg& result) {
    ListAggregator list;
    DBError error = list.Process(env, args);
    if (error == 0) error = list.mError;  // a list cut short is no list
    if (error != 0) {
        result.SetToQuestion();
        return error;
    }
    found = list.mHasValue;
    if (!list.mHasValue) list.mList.Delete(0, list.mList.GetLength());
    result.SetValue(list.mList, env.mFileUser);
    return 0;
}

}  // namespace Quarn
