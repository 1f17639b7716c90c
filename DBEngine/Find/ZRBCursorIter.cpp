#include "DBEngine/Find/ZRBCursorIter.h"

#include <atomic>

#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

namespace {

std::atomic<bool> sSizeLookAhead{true};

const HBAbstractKey& TableOf(const DBRowSetPtr& set) {
    if (set) return set->GetTableKey();
    return KUnknown;
}

}  // namespace

CursorIter::CursorIter(QueryEnv& env, const DBRowSetPtr& set, uint16_t position)
    : QueryIter(env, TableOf(set), position), mCursor(&mRecordCursor, mTableKey) {
    mRecordCursor.SetRowSet(set);
    mRecordCursor.SetTraversalMode(true);
    mRecordCursor.Set(DBRow::MakeKey(KBegin));
    // The chain reads a field or two of each record, the same ones record after record.
    if (sSizeLookAhead.load(std::memory_order_relaxed)) mRecordCursor.SizeLookAheadToReads();
}

void CursorIter::SizeLookAheadToReads(bool size) { sSizeLookAhead.store(size, std::memory_order_relaxed); }

bool CursorIter::Reset(Task&, DBError&) {
    mRecordCursor.Set(DBRow::MakeKey(KBegin));
    // The walk follows the set's record-id list from its start.
    mRecordCursor.BeginIteration();
    return true;
}

void CursorIter::Teardown() { mRecordCursor.EndIteration(); }

bool CursorIter::Next(Task&, DBError& err) {
    while (mRecordCursor.GetNext()) {
        if (PassPredicates(err) || err != 0) return true;
    }
    return false;
}

}  // namespace Quarn::ZRB
