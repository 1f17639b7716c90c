#include "DBEngine/Find/ZRBINLJoinIter.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn::ZRB {

namespace {

constexpr unsigned long kValueIndexOption = 0x80000000ul;
constexpr uint8_t kNextLower = 1;
constexpr int kNoEntry = 101;
constexpr int kNoFieldAccess = 1;

// The index entries that hold no value: an empty field, a value the type cannot hold, and
// the extra entry of a value too long to key whole.
bool IsValueEntry(const HBAbstractKey& key) {
    return key != DBMetaTree::KNullEntry && key != DBMetaTree::KInvalidEntry && key != DBMetaTree::KTooLongEntry;
}

}  // namespace

INLJoinIter::INLJoinIter(QueryEnv& env, uint16_t position, uint16_t outerCursorIndex, const DBFieldSpec& outerSpec,
                         const DBFieldSpec& innerSpec)
    : QueryIter(env, innerSpec.GetTableKey(), position),
      mOuterCursorIndex(outerCursorIndex),
      mOuterSpec(outerSpec),
      mOuterField(env.GetFileUser(), outerSpec),
      mInnerSpec(innerSpec),
      mInnerField(env.GetFileUser(), innerSpec),
      mIndexCursor(mIndexSet),
      mCursor(&mIndexCursor, innerSpec.GetTableKey()),
      mInnerProxy(env.GetFileUser().GetTableProxy(innerSpec.GetTableKey())),
      mTempPosition(env.GetFileUser().GetTempFile()),
      mScratch(mTempPosition, KBegin, false),
      mHits(mTempPosition, KIndex, false),
      mHitIter(&mHits, false, true),
      mLocale(env.GetFileUser().GetLocale()) {
    ChooseLocale();
    if (mStatus = mInnerField.BuildIndexIfMissing(kValueIndexOption); mStatus != 0) return;
    mStatus = mIndexSet.Reset(env.GetFileUser(), mInnerSpec.GetTableKey(), mInnerSpec.GetFieldKey());
    if (mStatus != 0) return;
    AttachIndex();
}

INLJoinIter::~INLJoinIter() {
    mHitIter.Disassociate();
    mIndexCursor.Disassociate();
}

void INLJoinIter::ChooseLocale() {
    if (mInnerField.GetDataType() == kDBText)
        mLocale = Locale(Locale::Type(mInnerField.GetIndexLanguage()));
    else
        mLocale = mEnv->GetFileUser().GetLocale();
}

void INLJoinIter::AttachIndex() {
    mIndexCursor.SetRowSet(DBRowSetPtr(mIndexSet.Get()));
    // Placing the row replaces it whole: its kind and levels come after.
    mIndexCursor.Set(DBRow(DBRow::MakeKey(KBegin), 0));
    mIndexCursor.SetFlavor(0);
    mIndexCursor.SetEntrySteps(true);
}

void INLJoinIter::SetJoinOp(DBJoinPred::Type op) {
    mRange.SetRangeEnds(op);
    mJoinOp = op;
}

void INLJoinIter::ReInitialize(QueryEnv& env, const DBFieldSpec& outerSpec, const DBFieldSpec& innerSpec) {
    mEnv = &env;
    mLastKey = KNull;
    mOuterSpec = outerSpec;
    mInnerSpec = innerSpec;
    mOuterField.SetKey(outerSpec.GetFieldKey());
    mInnerField.SetKey(innerSpec.GetFieldKey());
    (void)mIndexSet.Reset(env.GetFileUser(), mInnerSpec.GetTableKey(), mInnerSpec.GetFieldKey());
    mIndexCursor.SetRowSet(DBRowSetPtr(mIndexSet.Get()));
    ChooseLocale();
    if (mStatus = mInnerField.BuildIndexIfMissing(kValueIndexOption); mStatus != 0) return;
    // A set made before its index was built is in error: take it again.
    if (mIndexSet && mIndexSet->GetError() != 0)
        (void)mIndexSet.Reset(env.GetFileUser(), mInnerSpec.GetTableKey(), mInnerSpec.GetFieldKey());
    mStatus = mIndexSet ? mIndexSet->GetError() : DBError(DBError::kIndexMissing);
    if (mStatus != 0) return;
    AttachIndex();
}

bool INLJoinIter::Setup(Task&, DBError&) {
    bool rows = DecideRowAccess();
    if (mOuterField.GetAccessLevel() <= kNoFieldAccess || mInnerField.GetAccessLevel() <= kNoFieldAccess) rows = false;
    (void)mIndexSet.Reset(mEnv->GetFileUser(), mInnerSpec.GetTableKey(), mInnerSpec.GetFieldKey());
    AttachIndex();
    return rows;
}

const Cursor* INLJoinIter::OuterCursor() const {
    return mOuterCursorIndex < mEnv->mCursors.size() ? mEnv->mCursors[mOuterCursorIndex] : nullptr;
}

void INLJoinIter::ValueKey(const TextIterator& values, HBAbstractKey& key) const {
    DBMetaTree::MakeSortIndexKey(key, values, mInnerField.GetDataType(), mLocale.GetInternational(),
                                 DBMetaTree::kValueKey, false, 0);
}

bool INLJoinIter::Reset(Task& task, DBError&) {
    const DBAbstractRidList* master = mInnerProxy ? mInnerProxy->GetMasterRecList() : nullptr;
    if (mJoinOp == DBJoinPred::kNotEqual && master) {
        mHits.Copy(*master);
    } else {
        mHits.Clear();
    }
    bool found = false;
    mHitsInMemory = false;
    mMemoryAt = 0;
    mMemoryHits.clear();
    const Cursor* outer = OuterCursor();
    // A field of one repetition has no others to walk.
    if (mSingleRepetition || !outer || !outer->mCursor || outer->mNullRow || mOuterField.GetMaxRepetitions() <= 1) {
        if (!mSingleRepetition) mOuterSpec.SetRepetition(1);
        mMayKeepInMemory = true;
        found = JoinAllValues(task);
        mMayKeepInMemory = false;
    } else {
        mOuterSpec.SetRepetition(1);
        DBFieldIterator repetitions;
        repetitions.Reset(*outer->mCursor, mOuterSpec, mOuterField);
        for (;;) {
            found = JoinAllValues(task) || found;
            if (!task.Continue(task.GetCurrentValue())) break;
            DBError error = 0;
            if (!repetitions.GetNextRepetition(mOuterSpec, error)) break;
        }
    }
    if (!found) {
        mHits.Clear();
        mHitsInMemory = false;
        mMemoryHits.clear();
    }
    mHitIter.GetBegin();
    return true;
}

void INLJoinIter::SpillMemoryHits() {
    for (uint64_t id : mMemoryHits) mHits.Add(HBSerialKey<9>(id));
    mMemoryHits.clear();
    mHitsInMemory = false;
}

void INLJoinIter::ProbeIntoMemory(Task& task) {
    // An inclusive range of one key: the entry's ids, read by one positioned read of its list
    // (an entry left without ids gives none); a long entry is copied as a range find copies it.
    const int read = mIndexCursor.ReadEntryIds(mRange.mStartKey, kMemoryHits, mMemoryHits, &mProbe);
    if (read == 0) {
        mHitsInMemory = !mMemoryHits.empty();
    } else {
        mMemoryHits.clear();
        if (read > 0) (void)mRange.Find(mIndexCursor, mHits, NoRidList(), task);
    }
    if (read <= 0) (void)task.Continue(task.GetCurrentValue());
}

bool INLJoinIter::JoinAllValues(Task& task) {
    mLastKey = KNull;
    const Cursor* outer = OuterCursor();
    if (!outer || outer->GetData(mJoinValue, mOuterSpec, mOuterField) != 0) return false;
    const DBDataType innerType = mInnerField.GetDataType();
    mJoinValue.Translate(nullptr, innerType, mLocale);
    HBKey<255> key{std::in_place, 0};
    // The usual stored number is one value whose key comes from its digits, the key its one
    // value read with the same rules gives; anything else is read value by value.
    const International* rules = mLocale.GetInternational();
    if (innerType == kDBNumber && rules && MakePlainNumberKey(key, mJoinValue.GetAsText().GetTextBuffer(), *rules)) {
        JoinKey(key, task);
        return true;
    }
    bool found = false;
    TextIterator values(mJoinValue.GetAsText(), mLocale);
    TextBuffer text;
    while (values.GetNextValue()) {
        found = true;
        if (!values.GetValue(text)) continue;
        ValueKey(values, key);
        JoinKey(key, task);
    }
    return found;
}

void INLJoinIter::JoinKey(const HBAbstractKey& key, Task& task) {
    if (key == mLastKey) return;
    mLastKey = key;
    if (mHitsInMemory) SpillMemoryHits();
    const DBAbstractRidList* master = mInnerProxy ? mInnerProxy->GetMasterRecList() : nullptr;
    const DBAbstractRidList& all = master ? *master : NoRidList();
    if (key == DBMetaTree::KInvalidEntry) {
        // No record holds a value the inner type cannot hold: it matches none, and
        // every record differs from it.
        if (mJoinOp == DBJoinPred::kNotEqual) {
            mScratch.Copy(all);
            mHits.AndRids(mScratch);
        } else {
            mScratch.Clear();
            mHits.OrRids(mScratch);
        }
        return;
    }
    if (mRange.mStartFromValue) mRange.mStartKey = key;
    if (mRange.mEndFromValue) mRange.mEndKey = key;
    if (mMayKeepInMemory && mJoinOp == DBJoinPred::kEqual && mHits.IsClear() && mMemoryHits.empty() &&
        mRange.mStartKey == mRange.mEndKey && mRange.mStartInclusive && mRange.mEndInclusive && !mRange.mInvert) {
        ProbeIntoMemory(task);
        return;
    }
    if (mJoinOp != DBJoinPred::kNotEqual && mHits.IsClear()) {
        // Nothing matched yet: the range's records are the row's so far.
        (void)mRange.Find(mIndexCursor, mHits, all, task);
        return;
    }
    (void)mRange.Find(mIndexCursor, mScratch, all, task);
    if (mJoinOp == DBJoinPred::kNotEqual) {
        mHits.AndRids(mScratch);
    } else {
        mHits.OrRids(mScratch);
    }
}

bool INLJoinIter::Next(Task&, DBError& err) {
    if (mHitsInMemory) {
        while (mMemoryAt < mMemoryHits.size()) {
            mIndexCursor.Set(HBSerialKey<9>(mMemoryHits[mMemoryAt++]));
            if (PassPredicates(err) || err != 0) return true;
        }
        return false;
    }
    HBSerialKey<9> rid{std::in_place, 0};
    while (mHitIter.NextRid(rid)) {
        mIndexCursor.Set(rid);
        if (PassPredicates(err) || err != 0) return true;
    }
    return false;
}

void INLJoinIter::Teardown() {
    mIndexCursor.Disassociate();
    mIndexSet = nullptr;
}

bool INLJoinIter::LookupValues(uint8_t type, const DBAbstractRidList* candidates, HBSerialKey<9>& rid, Task& task) {
    const Cursor* outer = OuterCursor();
    if (!outer || outer->GetData(mJoinValue, mOuterSpec, mOuterField) != 0) return false;
    const bool backward = type == kNextLower;
    auto step = [&]() { return backward ? mIndexCursor.GetPrev() : mIndexCursor.GetNext(); };
    bool found = false;
    TextIterator values(mJoinValue.GetAsText(), mLocale);
    TextBuffer text;
    HBKey<255> key{std::in_place, 0}, entry{std::in_place, 0};
    while (values.GetNextValue()) {
        if (!values.GetValue(text)) continue;
        ValueKey(values, key);
        if (mRange.mStartFromValue) mRange.mStartKey = key;
        if (mRange.mEndFromValue) mRange.mEndKey = key;
        const HBAbstractKey& start = backward ? static_cast<const HBAbstractKey&>(mRange.mEndKey) : mRange.mStartKey;
        if (!candidates) {
            // The entries' keys stepped over and each entry's first id read at once, as the
            // walk below meets them: once a value has found one, a later value looks at its
            // nearest entry alone.
            uint64_t first = 0;
            const bool before = found;
            if (mIndexCursor.FirstIdPastEntry(
                    start, !backward, [](const HBAbstractKey& at) { return IsValueEntry(at); },
                    [&]() { return !before && task.Continue(task.GetCurrentValue()); }, first)) {
                rid = HBSerialKey<9>(first);
                found = true;
            }
            continue;
        }
        // The key's own entry is stepped past; one left without ids the cursor has passed
        // already, onto its neighbour.
        if (mIndexCursor.GetByEntryKey(start, !backward) == 0 && mIndexCursor.GetEntryAsKey(entry) == 0 &&
            entry == start && !step())
            continue;
        for (;;) {
            if (mIndexCursor.GetEntryAsKey(entry) != 0) break;
            // The entries of empty and of invalid values are no neighbours of a value.
            if (IsValueEntry(entry)) {
                const DBIndexCursor::EntryList list(mIndexCursor);
                const DBAbstractRidList* ids = &list.Get();
                if (candidates) {
                    mScratch.AndRids(list.Get(), *candidates);
                    ids = &mScratch;
                }
                HBSerialKey<9> first{std::in_place, 0};
                if (ids->NextAfter(DBRow::MakeKey(KBegin), first)) {
                    rid = first;
                    found = true;
                }
            }
            if (found) break;
            if (!step() || !task.Continue(task.GetCurrentValue())) break;
        }
    }
    return found;
}

}  // namespace Quarn::ZRB
