#pragma once
// The worker of one summary request, made on the stack and gone with the request: it walks
// a copy of the caller's cursor over the set (a group, the whole set, the records up to the
// one asked for), accumulates the values read as decimal numbers and turns the accumulators
// into the result, reading and writing the set's cache of summary values on the way.

#include <cstdint>
#include <memory>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

class DBSession;

class SummaryCompute {
public:
    // cursor: the caller's; spec: the summary field as asked for; field and def: the
    // summary field and its definition; cacheKey: the key of the value asked for below
    // KSummary, which the request may extend; level: the level asked for.
    SummaryCompute(const DBRecordCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                   DBField::SummaryDef& def, HBAbstractKey& cacheKey, DBSummary::SumOp op, unsigned short level);
    SummaryCompute(const SummaryCompute&) = delete;
    SummaryCompute& operator=(const SummaryCompute&) = delete;
    ~SummaryCompute();

    // Computes the value (result, repetition, level) and caches it unless it is a fraction
    // of total or caching is off. 1 when the walk did not finish; 15 for a division by
    // zero; the result is then not-a-number.
    DBError GetSumValue(DBData& result, short repetition, unsigned short level);
    // Turns the accumulators into the result; done: the walk finished.
    DBError CalcSummary(DBData& result, bool done);

    // The error that keeps the request from walking (the related set that could not be
    // made); 0 when it may.
    DBError GetSetupError() const { return mSetupError; }
    // The cache node below the set's storage; invalid when the set stores nothing.
    HBPosition& GetCachePos() { return mCachePos; }
    bool HasCache() const { return mCaching && mHasCachePos; }
    long long GetEndOffset() const { return mEndOffset; }

    // The level of the definition's auxiliary (break) field in the sort order of the
    // cursor's set; 0 when it is not sorted on.
    static unsigned short FindBreakLevel(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                                         const DBField::SummaryDef& def);
    // The stored running value nearest before the offset below runs (a field's KEnd node):
    // its offset and number; false when there is none that reads whole.
    static bool FindRunningBefore(HBPosition& runs, long long offset, long long& at, FixPt& number);

    bool mFound = false;
    bool mCancelled = false;
    bool mIgnoreOrder = false;
    bool mCaching = true;
    unsigned short mBreakLevel = 0;

private:
    void ScanRecords(unsigned short level, short repetition, bool fromCurrent);
    void CalcTotal(unsigned short level, short repetition, bool allowCurrent);
    bool FindTotal(unsigned short level, short repetition, HBKey<255>& key);
    void CalcRunning(short repetition);
    void ScanRunning(short repetition);
    // Reads the current record's value of the summarized field and accumulates it: one
    // repetition or all.
    void ReadAndAccumulate(short repetition);
    void Accumulate();
    void AccumulateRecord();
    void GetAuxFieldValue(FixPt& weight);
    // Places mCursor at KBegin with walk bounds over every level.
    void OpenBounds();
    bool Continue();
    // The key of the summary field below a group node: its id, or with one value per
    // repetition the field-repetition key of the repetition.
    void AppendFieldKey(HBAbstractKey& key, short repetition) const;
    bool SummaryPermission() const;
    void SetSummaryPermission(bool allowed) const;
    bool IsRunning() const { return (mDef.mOptions & DBField::SummaryDef::kSumOptRunning) != 0; }
    bool IsRestart() const { return mBreakLevel != 0; }

    const DBField& mSummaryField;
    const DBFieldSpec& mSpec;
    std::unique_ptr<DBField> mAuxField;
    HBPosition mCachePos;
    bool mHasCachePos = false;
    HBAbstractKey& mCacheKey;
    DBSummary::SumOp mOp;
    long long mEndOffset = 0;
    HBSerialKey<9> mEndRow;
    HBSerialKey<9> mCurrentRow;
    DBRecordCursor mCursor;
    DBSession* mSession = nullptr;
    Task mTask;
    DBField::SummaryDef& mDef;
    DBFieldSpec mSummarizedSpec;
    DBFieldSpec mAuxSpec;
    DBData mValue;
    DBData mAuxValue;
    std::unique_ptr<DBField> mSummarizedField;
    uint16_t mMaxRepetitions = 1;
    FixPt mCount, mTotal, mWeighted, mSumSquares, mExtreme, mNumerator;
    bool mDone = false;
    DBError mSetupError;
};

}  // namespace Quarn
