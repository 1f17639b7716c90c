/*
 * Computes one value of a summary field by walking the records of a row set, reusing and storing
 * results below the set's KSummary node. The constructor settles the fields, the record set and
 * where the walk ends. GetSumValue then takes one of three paths: two totals for a fraction,
 * ScanRecords for a set or group, CalcRunning for a running value without restart. Values read
 * pass through Accumulate into shared members such as mCount, mTotal and mExtreme, which
 * CalcSummary turns into the result. mDone and mCancelled tell whether those members describe a
 * complete walk.
 */
#include "DBEngine/Sets/DBSummaryCompute.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using Def = DBField::SummaryDef;

// Records fetched from a host per batch while a summary walks.
constexpr short kSummaryPrefetch = 5000;
// Records between two running values stored on a walk.
constexpr int kRunningCheckpoint = 100;
constexpr long kSummaryTask = 135;

// The table occurrence's file comes first, then the row set's; null when the cursor has neither,
// which the constructor reports as kFileMissing.
const DBFileUser* CursorFileUser(const DBCursor& cursor) {
    if (cursor.GetTableAliasFile()) return cursor.GetTableAliasFile();
    return cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
}

FixPt Zero() { return FixPt(0, FixPt::kMinPrecision); }

}  // namespace

// Setup cannot return an error, so it leaves one in mSetupError and skips the remaining steps.
// After a missing file mSummarizedField is still null, and the reading methods dereference it, so
// mSetupError has to be looked at before GetSumValue is called.
SummaryCompute::SummaryCompute(const DBRecordCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                               DBField::SummaryDef& def, HBAbstractKey& cacheKey, DBSummary::SumOp op,
                               unsigned short level)
    : mSummaryField(field),
      mSpec(spec),
      mCacheKey(cacheKey),
      mOp(op),
      mCursor(cursor),
      mTask(kSummaryTask, 1, 0, 0),
      mDef(def) {
    mEndRow = KNull;
    mCurrentRow = KNull;
    const DBFileUser* user = CursorFileUser(cursor);
    mSession = user ? user->GetSession() : nullptr;
    if (!user) {
        mSetupError = DBError::kFileMissing;
        return;
    }
    mSummarizedSpec = def.mSummarized;
    // A definition that names no occurrence summarizes the field in the occurrence the summary
    // itself was asked for.
    if (mSummarizedSpec.GetTableKey() == KUnknown) mSummarizedSpec.SetTableKey(spec.GetTableKey());
    mSummarizedSpec.SetRepetition(1);
    mSummarizedField = std::make_unique<DBField>(*user, mSummarizedSpec);
    mMaxRepetitions = mSummarizedField->GetMaxRepetitions();
    // Whole-set walks take record-id order, which is cheaper, unless the values read
    // depend on where a record stands: summaries of summaries and unstored calculations.
    mIgnoreOrder = mSummarizedField->GetFieldType() != DBField::kSummary && !mSummarizedField->IsUnstored();

    // A summary of another occurrence's table shown on the cursor's: computed over the
    // records related to the cursor's record. Until that set can be made the request
    // answers its error rather than summarize the cursor's own table.
    if (!cursor.IsSameTableAlias(spec)) {
        DBRelatedSetPtr related;
        const DBError error = related.Reset(cursor, spec.GetTableKey(), nullptr, nullptr, 0);
        if (error != 0) {
            mSetupError = error;
            return;
        }
        mCursor.SetRowSet(DBRowSetPtr(related.Get()));
        mCursor.Get(1);
    }
    mCursor.SetPrefetchCount(kSummaryPrefetch);

    // Both kinds move the cursor while computing, so the record asked about is noted first: a
    // fraction returns to mCurrentRow between its two totals, and a running value stops at mEndRow
    // or mEndOffset.
    if (IsRunning() || def.mKind == Def::kSummaryFraction) {
        mCurrentRow = mCursor.GetRowKey();
        if (IsRunning()) {
            // Running values count in the set's order.
            const HBSerialKey<9> rid = mCursor.GetRowKey();
            mCursor.SetTraversalMode(false);
            mCursor.Set(rid);
            // For a group level the running value ends with the group, not with the cursor's
            // record: at level 2 the cursor goes to the first record of the next bucket (argument
            // 1) and one step back. Levels 0 and kRecordLevel leave the end at the record itself.
            if (level >= 1 && level < DBSummary::kRecordLevel) {
                // The last record of the record's group.
                mCursor.SetToFirstOfNextBucket(static_cast<unsigned short>(level - 1));
                // The level limits are widened before the step back, because GetPrev has to cross
                // from the next bucket into the record's own.
                DBRow row = mCursor.GetRow();
                row.mMinLevel = 0;
                row.mMaxLevel = 0xFFFF;
                mCursor.Set(row);
                mCursor.GetPrev();
            }
        }
        mEndOffset = mCursor.GetRowOffset();
        mEndRow = mCursor.GetRowKey();
    }

    const DBRowSetPtr& set = mCursor.GetRowSet();
    // Without a valid set position no cache node is attached, and the value can still be computed,
    // just not stored.
    if (set && set->GetError() == 0 && set->GetPosition().IsValid()) {
        mCachePos.SetAnchor(set->GetPosition(), KSummary);
        mHasCachePos = mCachePos.IsValid();
    }
}

SummaryCompute::~SummaryCompute() = default;

bool SummaryCompute::SummaryPermission() const { return !mSession || mSession->GetSummaryPermission(); }

void SummaryCompute::SetSummaryPermission(bool allowed) const {
    if (mSession) mSession->SetSummaryPermission(allowed);
}

// Summaries by repetition get a key of their own for each repetition, so their values do not
// overwrite one another. When an append fails the key becomes KNull instead of staying a shorter
// path that names a parent node; callers test IsEmpty before they use it.
void SummaryCompute::AppendFieldKey(HBAbstractKey& key, short repetition) const {
    if (mDef.mOptions & Def::kSumOptByRepetition) {
        HBKey<HBAbstractKey::kMaxLength> repetitionKey;
        HBSerialKey<5> id;
        id = mSummaryField.GetKey();
        DBFieldSpec(mSpec.GetTableKey(), id, repetition).GetFieldRepetitionKey(repetitionKey);
        if (!key.Append(repetitionKey)) key = KNull;
    } else if (!key.Append(mSummaryField.GetKey())) {
        key = KNull;
    }
}

// Counts one more record as progress and asks whether to go on. A refusal sets mCancelled, which
// makes CalcSummary reject the sums even if mDone is set as well.
bool SummaryCompute::Continue() {
    if (mTask.Continue(mTask.mCurrent.load() + 1)) return true;
    mCancelled = true;
    return false;
}

// Puts the cursor before the first record with the widest level limits, so the next GetNext
// reaches the first record and the walk is not held to one group.
void SummaryCompute::OpenBounds() {
    DBRow row(DBRow::MakeKey(KBegin), 0);
    row.mMinLevel = 0;
    row.mMaxLevel = 0xFFFF;
    mCursor.Set(row);
}

// Clears nothing between requests itself: the scan methods reset the sums. On an error result
// holds not-a-number and the error code is returned as well.
DBError SummaryCompute::GetSumValue(DBData& result, short repetition, unsigned short level) {
    const DBRowSetPtr hold = mCursor.GetRowSet();
    mTask.mEnd = hold ? hold->GetRowCount() : 0;
    const unistring title = mSummaryField.GetName();
    mTask.Begin(&title);
    DBError error = 0;
    if (mDef.mKind == Def::kSummaryFraction) {
        unsigned short breakLevel = 0;
        if (mDef.mOptions & Def::kSumOptVariant) {
            breakLevel = FindBreakLevel(mCursor, mSpec, mSummaryField, mDef);
            const DBRowSet::RowOrder order = hold ? hold->GetRowOrder() : DBRowSet::kUnsorted;
            // This exit reports no error and leaves result as the caller passed it; the task still
            // has to be ended.
            if ((order != DBRowSet::kSorted && order != DBRowSet::kPartlySorted) || breakLevel == 0) {
                // A fraction of a break group's total needs the groups of a sorted set.
                mTask.End();
                return 0;
            }
        }
        // Two cached totals alone give a value.
        mCount = 1;
        // First the numerator: the record's own value at kRecordLevel, otherwise the total of the
        // level. For a record of 25 in a group totalling 200, this leaves 25 in mTotal and the
        // second call leaves 200, giving 0.125. If this total is unfinished, the second is not
        // tried.
        CalcTotal(level, repetition, true);
        if (mDone && !mCancelled) {
            mDone = false;
            mNumerator = mTotal;
            // Computing the numerator may have moved the cursor, and the second total needs the
            // bin path of the original record.
            mCursor.Set(mCurrentRow);
            // At level 0 both totals are the whole set's, so the fraction is 1 unless the total is
            // zero. Without kSumOptVariant breakLevel is still 0, and the divisor is the whole
            // set's total.
            CalcTotal(level == 0 ? 0 : breakLevel, repetition, false);
        }
        error = CalcSummary(result, mDone);
    } else {
        if (!IsRunning() || IsRestart())
            ScanRecords(level, repetition, false);
        else
            CalcRunning(repetition);
        error = CalcSummary(result, mDone);
    }
    mTask.End();
    if (error != 0) result.SetAsNumber(FixPt::kNaN, mSummaryField.GetDataType());
    // Fractions are left out because CalcTotal has already stored their totals under keys of their
    // own; the quotient itself is not stored.
    if (mDef.mKind != Def::kSummaryFraction && HasCache() && !mCacheKey.IsEmpty()) {
        // An unfinished value is stored as not-a-number, never as complete.
        DBSummary::WriteNumber(mCachePos, mCacheKey, error == 0 ? result.GetAsNumber() : FixPt::kNaN);
    }
    return error;
}

// Resets the sums, then walks the whole set, a group, or with fromCurrent just the record under
// the cursor. Without the session's permission it returns with mDone false, which CalcSummary
// reports as kNotFinished.
void SummaryCompute::ScanRecords(unsigned short level, short repetition, bool fromCurrent) {
    mDone = false;
    if (!SummaryPermission()) return;
    mCount = Zero();
    mTotal = Zero();
    mSumSquares = Zero();
    mWeighted = Zero();
    bool wholeSet = false;
    if (!fromCurrent) {
        // kRecordLevel without a restart walks the whole set, as level 0 does; with a restart it
        // walks the break group up to mEndRow.
        if (level != 0 && (level != DBSummary::kRecordLevel || IsRestart())) {
            // The record's group, in the set's order; the walk ends where the group ends.
            mCursor.SetTraversalMode(false);
            // Bucket arguments count from 0 while levels count from 1. mBreakLevel must be at
            // least 1 here, since the cast would turn 0 - 1 into 65535.
            mCursor.SetToFirstOfCurrentBucket(
                static_cast<unsigned short>(IsRestart() ? mBreakLevel - 1 : level - 1));
        } else {
            mCursor.SetTraversalMode(mIgnoreOrder);
            OpenBounds();
            wholeSet = true;
        }
    }
    mCursor.BeginIteration();
    // OpenBounds left the cursor before the first record. The other cases already stand on a
    // record to be read, and a step here would skip it.
    if (wholeSet) mCursor.GetNext();
    if (!mCursor.IsValidRowKey()) {
        // Nothing to walk: an empty set or group.
        mDone = true;
        mCursor.EndIteration();
        return;
    }
    while (true) {
        ReadAndAccumulate(repetition);
        if (fromCurrent)
            mDone = true;
        else if (IsRestart() && mCursor.GetRowKey() == mEndRow)
            mDone = true;
        else if (!mCursor.GetNext())
            mDone = true;
        // Continue is asked before mDone is tested, so a stop during the last record still counts
        // as cancelled.
        if (!Continue() || mDone) break;
    }
    mCursor.EndIteration();
}

// A single-repetition field, or a summary by repetition, reads just the repetition asked for;
// otherwise all repetitions found in the record are summed. A value that cannot be read or is
// empty adds nothing and does not end the walk.
void SummaryCompute::ReadAndAccumulate(short repetition) {
    if (mMaxRepetitions == 1 || (mDef.mOptions & Def::kSumOptByRepetition)) {
        mSummarizedSpec.SetRepetition(repetition);
        const DBError error = mCursor.GetData(mValue, mSummarizedSpec, *mSummarizedField, 0, DBSummary::kRecordLevel);
        if (error == 0 && !mValue.IsEmpty()) {
            mFound = true;
            Accumulate();
        }
        return;
    }
    AccumulateRecord();
}

void SummaryCompute::AccumulateRecord() {
    mSummarizedSpec.SetRepetition(1);
    DBFieldIterator repetitions;
    repetitions.Reset(mCursor, mSummarizedSpec, *mSummarizedField);
    DBError error = 0;
    // The iterator reads stored entries: each step must move forward and stay within the
    // field's repetitions, so that damaged entries cannot keep the walk going.
    short last = 0;
    while (true) {
        const short repetition = mSummarizedSpec.GetRepetition();
        // With a maximum of 5, entries 1, 4, 2 are read as 1 and 4; the 2 does not move forward
        // and ends the loop.
        if (repetition <= last || repetition > mMaxRepetitions) break;
        last = repetition;
        if (mCursor.GetData(mValue, mSummarizedSpec, *mSummarizedField, 0, DBSummary::kRecordLevel) == 0 &&
            !mValue.IsEmpty()) {
            mFound = true;
            Accumulate();
        }
        if (!repetitions.GetNextRepetition(mSummarizedSpec, error)) break;
    }
    mSummarizedSpec.SetRepetition(1);
}

// Decides what counts as a value, then adds it to the sums its kind needs. For 3, a text without
// digits and 5, kSummaryCount reaches 3 while kSummaryNumberCount reaches 2, and an average is 8 /
// 2 = 4.
void SummaryCompute::Accumulate() {
    const FixPt value = mValue.GetAsNumber();
    if (value.IsNaN()) {
        // A value that is no number: a count still counts a valid non-number.
        if (mDef.mKind == Def::kSummaryCount && mValue.GetDataType() != kDBNumber && mValue.IsValid()) mCount += 1;
        return;
    }
    if (value.IsEmpty() || value.GetLastParsingResults() == FixPt::kParseNoNumber) {
        // A value that holds no number, such as a text without digits.
        if (mDef.mKind == Def::kSummaryCount) mCount += 1;
        return;
    }
    mCount += 1;
    if (mTotal.IsEmpty() || mTotal.IsNaN()) mTotal = Zero();
    switch (mDef.mKind) {
        case Def::kSummaryTotal:
        case Def::kSummaryFraction: mTotal += value; break;
        case Def::kSummaryAverage:
            if (mDef.mOptions & Def::kSumOptVariant) {
                // A weighted average keeps the sum of weights in mTotal and the sum of products in
                // mWeighted. Values 10 and 20 with weights 1 and 3 give 4 and 70, so CalcSummary
                // answers 17.5.
                FixPt weight = Zero();
                GetAuxFieldValue(weight);
                mTotal += weight;
                FixPt product;
                value.Multiply(weight, product);
                if (mWeighted.IsEmpty() || mWeighted.IsNaN()) mWeighted = Zero();
                mWeighted += product;
            } else {
                mTotal += value;
            }
            break;
        case Def::kSummaryMinimum:
            // The first value is taken without comparing, since mExtreme holds nothing meaningful
            // until then. This relies on mCount having been raised above.
            if (mCount == 1 || value < mExtreme) mExtreme = value;
            break;
        case Def::kSummaryMaximum:
            if (mCount == 1 || value > mExtreme) mExtreme = value;
            break;
        case Def::kSummaryStdDeviation: {
            mTotal += value;
            FixPt square;
            value.Multiply(value, square);
            if (mSumSquares.IsEmpty() || mSumSquares.IsNaN()) mSumSquares = Zero();
            mSumSquares += square;
            break;
        }
        default: break;
    }
}

// Creates the weight field on first use and keeps it for the rest of the walk.
void SummaryCompute::GetAuxFieldValue(FixPt& weight) {
    const DBFileUser* user = CursorFileUser(mCursor);
    if (!mAuxField) {
        if (!user) return;
        mAuxSpec = mDef.mAuxiliary;
        if (mAuxSpec.GetTableKey() == KUnknown) mAuxSpec.SetTableKey(mSummarizedSpec.GetTableKey());
        mAuxField = std::make_unique<DBField>(*user, mAuxSpec);
    }
    // A weight field with one repetition applies it to all values; otherwise the weight comes from
    // the repetition being summed, so mSummarizedSpec must still name that repetition when
    // Accumulate runs.
    mAuxSpec.SetRepetition(mAuxField->GetMaxRepetitions() < 2 ? 1 : mSummarizedSpec.GetRepetition());
    // A weight that cannot be read, is empty or is no number counts 0.
    weight = Zero();
    if (mCursor.GetData(mAuxValue, mAuxSpec, *mAuxField, 0, DBSummary::kRecordLevel) != 0) return;
    const FixPt& read = mAuxValue.GetAsNumber();
    if (!read.IsEmpty() && !read.IsNaN()) weight = read;
}

// Leaves a total in mTotal for a fraction, from the cache when possible. An unfinished total is
// stored as not-a-number, which FindTotal refuses, so a later request computes it again.
void SummaryCompute::CalcTotal(unsigned short level, short repetition, bool allowCurrent) {
    if (allowCurrent && level == DBSummary::kRecordLevel) {
        // The current record's own value.
        ScanRecords(DBSummary::kRecordLevel, repetition, true);
        return;
    }
    HBKey<255> key;
    // FindTotal fills key even when it finds nothing. It has to run before the scan, because the
    // scan moves the cursor away from the record whose group path the key holds.
    if (FindTotal(level, repetition, key)) return;
    ScanRecords(level, repetition, false);
    if (HasCache() && !key.IsEmpty())
        DBSummary::WriteNumber(mCachePos, key, mDone && !mCancelled ? mTotal : FixPt::kNaN);
}

bool SummaryCompute::FindTotal(unsigned short level, short repetition, HBKey<255>& key) {
    if (level == 0)
        key = KBegin;
    else
        mCursor.GetBinPath(level, key);
    AppendFieldKey(key, repetition);
    if (!HasCache() || key.IsEmpty()) return false;
    FixPt stored;
    if (!DBSummary::ReadNumber(mCachePos, key, stored)) return false;
    mExtreme = stored;
    if (stored.IsNaN()) return false;
    mTotal = stored;
    mDone = true;
    return true;
}

// Resumes from a stored running value when the kind permits, else starts before the first record.
// With the end at 250 and a value found at offset 200, the walk adds records 201 to 250 alone.
void SummaryCompute::CalcRunning(short repetition) {
    mTotal = Zero();
    mCount = Zero();
    mDone = false;
    bool resumed = false;
    // A stored running value holds all a later one needs only for totals, counts and
    // extremes; averages and deviations walk from the first record.
    const uint8_t kind = mDef.mKind;
    const bool resumable = kind == Def::kSummaryTotal || kind == Def::kSummaryCount ||
                           kind == Def::kSummaryNumberCount || kind == Def::kSummaryMinimum ||
                           kind == Def::kSummaryMaximum;
    // An end at offset 1 has no earlier record to resume from.
    if (HasCache() && resumable && mEndOffset > 1) {
        HBKey<16> node{std::in_place, 0};
        node = KEnd;
        AppendFieldKey(node, repetition);
        HBPosition runs;
        long long offset = 0;
        FixPt stored;
        if (!node.IsEmpty() && runs.GetAnchor(mCachePos, node) &&
            FindRunningBefore(runs, mEndOffset, offset, stored) && mCursor.Get(offset)) {
            if (kind == Def::kSummaryCount || kind == Def::kSummaryNumberCount) {
                // A number count of zero is stored as empty by way of CalcSummary, so empty is
                // read back as 0.
                mCount = stored.IsEmpty() ? Zero() : stored;
            } else if (stored.IsEmpty()) {
                // Nothing summed up to there.
                mCount = Zero();
            } else {
                mTotal = stored;
                mExtreme = stored;
                // The real count is not stored, and these kinds need to know just that it is not
                // zero. For an extreme, 1 also makes the next value number 2, so it is compared
                // with the stored one instead of replacing it.
                mCount = 1;
            }
            resumed = true;
        }
    }
    if (!resumed) OpenBounds();
    ScanRunning(repetition);
}

// Adds the records after the cursor's position up to mEndOffset. The sums must already be set by
// CalcRunning, as they are not reset here.
void SummaryCompute::ScanRunning(short repetition) {
    mDone = false;
    if (!SummaryPermission()) return;
    DBRow row = mCursor.GetRow();
    row.mMinLevel = 0;
    row.mMaxLevel = 0xFFFF;
    mCursor.Set(row);
    mCursor.BeginIteration();
    // Stepping before reading keeps a resumed walk from adding the stored value's own record
    // twice.
    if (!mCursor.GetNext()) {
        mDone = true;
        mCursor.EndIteration();
        return;
    }
    int counter = 0;
    HBKey<32> checkpoint;
    while (true) {
        ReadAndAccumulate(repetition);
        const long long offset = mCursor.GetRowOffset();
        if (offset == mEndOffset || offset == 0) {
            // Offset 0: the set changed under the walk and the record has no place.
            mDone = offset == mEndOffset;
        } else {
            // On a walk from the start to 250, values are stored at offsets 100 and 200. The end
            // takes the branch above, and GetSumValue stores its value.
            if (mCaching && ++counter >= kRunningCheckpoint) {
                DBData sofar;
                // Passing true gets the value so far although the walk goes on. Averages and
                // deviations are stored too: CalcRunning cannot resume from them, but each is the
                // running value at its offset. A value that gives an error, such as a sample
                // deviation of one number, is skipped.
                if (CalcSummary(sofar, true) == 0) {
                    checkpoint = KEnd;
                    AppendFieldKey(checkpoint, repetition);
                    if (!checkpoint.IsEmpty() && checkpoint.Append(HBSerialKey<9>(uint64_t(offset))) && HasCache())
                        DBSummary::WriteNumber(mCachePos, checkpoint, sofar.GetAsNumber());
                }
                counter = 0;
            }
            if (!mCursor.GetNext()) mDone = true;
        }
        if (!Continue()) break;
        if (mDone || offset == 0) break;
    }
    mCursor.EndIteration();
}

// Turns the sums into the field's value without changing them, so ScanRunning can call it in
// mid-walk.
DBError SummaryCompute::CalcSummary(DBData& result, bool done) {
    if (!done || mCancelled) {
        // Withdrawing the permission makes later scans in the session return at once instead of
        // each starting a long walk.
        if (!mSession || mSession->GetSummaryWithdrawOnFailure()) SetSummaryPermission(false);
        return DBSummary::kNotFinished;
    }
    const DBDataType type = mSummaryField.GetDataType();
    // With nothing counted, kSummaryCount answers 0 and the other kinds, kSummaryNumberCount among
    // them, answer empty. This comes before the divisions, so mCount is not zero as a divisor
    // below.
    if (mCount.IsEmpty() || mCount.IsZero()) {
        if (mDef.mKind == Def::kSummaryCount)
            result.SetAsNumber(Zero(), type);
        else
            result.Clear(kDBNumber);
        return 0;
    }
    FixPt value;
    value.SetPrecision(mTotal);
    switch (mDef.mKind) {
        case Def::kSummaryTotal: value = mTotal; break;
        case Def::kSummaryAverage:
            if (mDef.mOptions & Def::kSumOptVariant) {
                if (mTotal.IsZero()) return DBSummary::kDivideByZero;
                mWeighted.Divide(mTotal, value);
            } else {
                mTotal.Divide(mCount, value);
            }
            break;
        case Def::kSummaryCount:
        case Def::kSummaryNumberCount: value = mCount; break;
        case Def::kSummaryMinimum:
        case Def::kSummaryMaximum: value = mExtreme; break;
        case Def::kSummaryStdDeviation: {
            FixPt variance;
            variance.SetPrecision(mTotal);
            if (mDef.mOptions & Def::kSumOptVariant) {
                // Population: sum of squares / n - (total / n)^2.
                FixPt meanSquares, mean, meanSquared;
                meanSquares.SetPrecision(mTotal);
                mean.SetPrecision(mTotal);
                // For 2 and 4: 20 / 2 - 3 * 3 = 1, so the deviation is 1.
                mSumSquares.Divide(mCount, meanSquares);
                mTotal.Divide(mCount, mean);
                mean.Multiply(mean, meanSquared);
                meanSquares.Subtract(meanSquared, variance);
            } else {
                // Sample: sum of squares / (n - 1) - total^2 / (n (n - 1)).
                FixPt less = mCount;
                less -= 1;
                if (less.IsZero()) return DBSummary::kDivideByZero;
                FixPt first, square, product, second;
                first.SetPrecision(mTotal);
                second.SetPrecision(mTotal);
                // For 2, 4 and 6: 56 / 2 - 144 / (3 * 2) = 28 - 24 = 4, so the deviation is 2.
                mSumSquares.Divide(less, first);
                mTotal.Multiply(mTotal, square);
                mCount.Multiply(less, product);
                square.Divide(product, second);
                first.Subtract(second, variance);
            }
            // Rounding can leave a variance of equal values a hair below zero: it is 0.
            if (variance.IsNaN()) return DBSummary::kDivideByZero;
            if (variance.IsNegative() || variance.IsZero()) {
                value = Zero();
            } else {
                // The square root is taken as a power of 0.5, built as 5 / 10 from whole numbers.
                FixPt half(5, FixPt::kMinPrecision);
                half /= FixPt(10, FixPt::kMinPrecision);
                value.SetPrecision(mTotal);
                variance.Power(half, value);
            }
            break;
        }
        case Def::kSummaryFraction:
            if (mTotal.IsZero()) return DBSummary::kDivideByZero;
            mNumerator.Divide(mTotal, value);
            break;
        default: result.Clear(kDBNumber); return 0;
    }
    result.SetAsNumber(value, type);
    return 0;
}

}  // namespace Quarn
