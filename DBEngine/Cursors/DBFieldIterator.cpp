#include "DBEngine/Cursors/DBFieldIterator.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// Steps the position one entry; the entry's key, or false at the end.
bool StepEntry(HBPosition& position, bool forward, EntryKey& key) {
    NullBlobProxy nothing;
    const int found = forward ? position.GetNext(key, nothing) : position.GetPrev(key, nothing);
    return found != HBPosition::kNoEntry;
}

}  // namespace

// ---- DBFieldIterator ----

DBFieldIterator::DBFieldIterator() { mTableKey = KUnknown; }

void DBFieldIterator::Reset(HBPosition& position, const DBFieldSpec& spec, short repetitions, bool stored,
                            bool findRequest) {
    mPosition = position;
    mTableKey = spec.GetTableKey();
    mPositioned = false;
    mFindRequest = findRequest;
    mStored = stored;
    mMaxRepetitions = repetitions;
}

bool DBFieldIterator::GetRepetition(const DBFieldSpec& spec, DBError& error) {
    error = 0;
    if (!mStored) return true;
    EntryKey key;
    if (mFindRequest) {
        HBKey<15> packed;
        spec.GetFieldSpecKey(packed);
        key = packed;
    } else {
        spec.GetFieldRepetitionKey(key);
    }
    mPositioned = true;
    return mPosition.Get(key) != HBPosition::kNoEntry;
}

bool DBFieldIterator::GetNextRepetition(DBFieldSpec& spec, DBError& error) { return Step(spec, error, true); }

bool DBFieldIterator::GetPrevRepetition(DBFieldSpec& spec, DBError& error) { return Step(spec, error, false); }

bool DBFieldIterator::Step(DBFieldSpec& spec, DBError& error, bool forward) {
    error = 0;
    const int candidate = spec.GetRepetition() + (forward ? 1 : -1);
    if (candidate < 1 || candidate > mMaxRepetitions) return false;
    if (!mStored) {
        spec.SetRepetition(short(candidate));
        return true;
    }
    if (!mPositioned) {
        GetRepetition(spec, error);
        if (error != 0) return false;
    }
    EntryKey key;
    if (!StepEntry(mPosition, forward, key)) return false;
    DBFieldSpec entry;
    entry.Set(key);
    if (entry.GetFieldKey() != spec.GetFieldKey()) return false;
    if (mFindRequest && entry.GetTableKey() != spec.GetTableKey()) return false;
    spec.SetRepetition(entry.GetRepetition());
    return true;
}

// ---- DBRowDataIterator ----

DBRowDataIterator::DBRowDataIterator() { mTableKey = KUnknown; }

void DBRowDataIterator::Reset(const HBPosition& position, const HBSerialKey<5>& tableKey, bool globals) {
    mTableKey = tableKey;
    mGlobals = globals;
    mPosition = position;
    mPosition.Get(KBegin);
}

bool DBRowDataIterator::GetNext(DBFieldSpec& spec) {
    EntryKey key;
    if (!StepEntry(mPosition, true, key)) return false;
    if (key == KModCount) return false;
    spec.Set(key);
    if (spec.GetTableKey() == KUnknown) spec.SetTableKey(mTableKey);
    return true;
}

bool DBRowDataIterator::Get(const HBSerialKey<5>& fieldKey) {
    if (mPosition.Get(fieldKey) != HBPosition::kNoEntry) return true;
    DBFieldSpec spec;
    return GetNext(spec) && spec.GetFieldKey() == fieldKey;
}

}  // namespace Quarn
