/*
 * Walks the entries of a record: one iterator steps through the repetitions of a single field, the
 * other through a record's field entries in key order. Each keeps its own position, so stepping
 * does not move the cursor it was given. Reset comes first; the field iterator then waits with
 * finding the record until a lookup or step needs it, while the row iterator does so at once. Both
 * turn the key of the entry they land on back into a field spec.
 */
#include "DBEngine/Cursors/DBFieldIterator.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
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

// Touches no record yet. The cursor is kept by address and must outlive its use here. A global
// field counts neither as related nor as part of a find request, whatever the cursor is.
void DBFieldIterator::Reset(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field) {
    mPosition.Disassociate();
    mCursor = &cursor;
    mTableKey = spec.GetTableKey();
    // Unstored and summary fields are answered without looking at entries: the first lookup says
    // true and steps merely count.
    mStored = !field.IsUnstored() && field.GetFieldType() != DBField::kSummary;
    mGlobal = field.IsGlobal();
    mFindRequest = !mGlobal && cursor.IsFindRequest();
    mRelated = !mGlobal && !cursor.IsSameTableAlias(spec, field);
    mMaxRepetitions = short(field.GetMaxRepetitions());
    mPositioned = false;
}

DBError DBFieldIterator::Position(const DBFieldSpec& spec) {
    if (mGlobal) {
        const DBRowSet* set = mCursor->GetRowSet().Get();
        const DBFileUser* user = set ? set->GetFileUser() : nullptr;
        const DBTableProxy* proxy = user ? user->GetTableProxy(spec.GetTableKey()) : nullptr;
        return proxy ? proxy->GetGlobalRowPos(mPosition) : DBError(DBTableProxy::kUnavailable);
    }
    // A find request keeps entries of other occurrences in its own record, under keys that include
    // the table, so it is never sent to the related set.
    if (mRelated && !mFindRequest) {
        DBRelatedSetPtr related;
        if (DBError error = related.Reset(*mCursor, spec.GetTableKey(), nullptr, nullptr, 0); error != 0)
            return error;
        DBRecordCursor first(related);
        // An empty related set ends here with kRecordMissing.
        if (!first.Get(1)) return DBError::kRecordMissing;
        return first.GetReadableRowPos(mPosition);
    }
    return mCursor->GetReadableRowPos(mPosition);
}

// With no cursor set, later lookups use this copy of the position as given and never call
// Position.
void DBFieldIterator::Reset(HBPosition& position, const DBFieldSpec& spec, short repetitions, bool stored,
                            bool findRequest) {
    mCursor = nullptr;
    mGlobal = false;
    mRelated = false;
    mPosition = position;
    mTableKey = spec.GetTableKey();
    mPositioned = false;
    mFindRequest = findRequest;
    mStored = stored;
    mMaxRepetitions = repetitions;
}

// False with a zero error means that the repetition has no entry; with an error, that the record
// could not be reached.
bool DBFieldIterator::GetRepetition(const DBFieldSpec& spec, DBError& error) {
    error = 0;
    if (!mStored) return true;
    // The first repetition of a field that has no others, in the cursor's own record: the
    // cursor's entries of the record answer it without a position of the iterator's own
    // (no step can follow: there is no other repetition to step to).
    if (!mPositioned && mCursor && !mGlobal && !mRelated && !mFindRequest && mMaxRepetitions == 1 &&
        spec.GetRepetition() == 1) {
        EntryKey key;
        spec.GetFieldRepetitionKey(key);
        bool present = false;
        error = mCursor->HasRowEntry(key, present);
        return error == 0 && present;
    }
    if (!mPositioned && mCursor) {
        error = Position(spec);
        if (error != 0) return false;
    }
    EntryKey key;
    if (mFindRequest) {
        HBKey<15> packed;
        spec.GetFieldSpecKey(packed);
        key = packed;
    } else {
        spec.GetFieldRepetitionKey(key);
    }
    // Set even when the entry is missing, since a step can start from the place searched.
    mPositioned = true;
    return mPosition.Get(key) != HBPosition::kNoEntry;
}

bool DBFieldIterator::GetNextRepetition(DBFieldSpec& spec, DBError& error) { return Step(spec, error, true); }

bool DBFieldIterator::GetPrevRepetition(DBFieldSpec& spec, DBError& error) { return Step(spec, error, false); }

// Steps from where the position rests, so once placed, spec must be the one last looked up or
// stepped to. When the answer is false, spec is unchanged.
bool DBFieldIterator::Step(DBFieldSpec& spec, DBError& error, bool forward) {
    error = 0;
    const int candidate = spec.GetRepetition() + (forward ? 1 : -1);
    // With three repetitions, a step forward from 3 gives 4 and ends here without moving the
    // position.
    if (candidate < 1 || candidate > mMaxRepetitions) return false;
    if (!mStored) {
        spec.SetRepetition(short(candidate));
        return true;
    }
    if (!mPositioned) {
        // The answer is ignored on purpose: a missing starting repetition does not prevent a step,
        // an error does.
        GetRepetition(spec, error);
        if (error != 0) return false;
    }
    EntryKey key;
    if (!StepEntry(mPosition, forward, key)) return false;
    DBFieldSpec entry;
    entry.Set(key);
    if (entry.GetFieldKey() != spec.GetFieldKey()) return false;
    if (mFindRequest && entry.GetTableKey() != spec.GetTableKey()) return false;
    // Taken from the entry, not from candidate, as repetitions without entries are skipped: with
    // entries for 1 and 4, the step from 1 sets 4.
    spec.SetRepetition(entry.GetRepetition());
    return true;
}

// ---- DBRowDataIterator ----

DBRowDataIterator::DBRowDataIterator() { mTableKey = KUnknown; }

void DBRowDataIterator::Reset(const HBPosition& position, const HBSerialKey<5>& tableKey, bool globals) {
    mTableKey = tableKey;
    mGlobals = globals;
    mPosition = position;
    // Stands before the first entry, so that the first GetNext answers it.
    mPosition.Get(KBegin);
}

DBError DBRowDataIterator::Reset(const DBCursor& cursor, bool globals) {
    mTableKey = KUnknown;
    if (const DBRowSet* set = cursor.GetRowSet().Get()) mTableKey = set->GetTableKey();
    mGlobals = globals;
    mPosition.Disassociate();
    DBError error = 0;
    if (globals) {
        const DBTableProxy* proxy = cursor.GetTableProxy();
        error = proxy ? proxy->GetGlobalRowPos(mPosition) : DBError(DBTableProxy::kUnavailable);
    } else {
        error = cursor.GetReadableRowPos(mPosition);
    }
    // Entries may be read after a zero answer only; on an error the position is not placed.
    if (error == 0) mPosition.Get(KBegin);
    return error;
}

bool DBRowDataIterator::GetNext(DBFieldSpec& spec) {
    EntryKey key;
    if (!StepEntry(mPosition, true, key)) return false;
    // The modification count ends the walk, and spec keeps its last value.
    if (key == KModCount) return false;
    spec.Set(key);
    if (spec.GetTableKey() == KUnknown) spec.SetTableKey(mTableKey);
    return true;
}

// Without an entry at the field key itself, the next entry may still belong to the field, so its
// field key decides. GetNext then continues after that entry.
bool DBRowDataIterator::Get(const HBSerialKey<5>& fieldKey) {
    if (mPosition.Get(fieldKey) != HBPosition::kNoEntry) return true;
    DBFieldSpec spec;
    return GetNext(spec) && spec.GetFieldKey() == fieldKey;
}

}  // namespace Quarn
