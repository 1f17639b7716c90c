/*
 * Walks a catalog list by reading raw entries from a stored position, dropping those that fail the
 * key, access or filter test, and counting the rest. StepEntry reads one entry, IsAccepted judges
 * it, and Step and the Find scans count on top of these two. Moves and lookups call Refresh first,
 * which rebuilds mListPos and restarts the count when the cursor is stale. Moves work on mListPos
 * itself and so shift the walk, while the conversions scan a copy of it. Members are handed out by
 * re-keying the single mPrototype.
 */
#include "DBEngine/Catalogs/DBCatalogIterator.h"

#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

// The state is a bit set: 1 marks a folder start, 2 a folder end. State 1 passes kFoldersOnly and
// kNoFolderEnds but not kMembersOnly; state 2 passes none of the three; state 0 passes the first
// and the last.
bool DBTypeFilter::MemberSatisfiesFilter(const HBAbstractKey& key) const {
    const long state = mCatalog->GetFolderState(key);
    switch (mFilterType) {
        case kMembersOnly: return (state & 3) == 0;
        case kFoldersOnly: return (state & 1) != 0;
        case kNoFolderEnds: return (state & 2) == 0;
    }
    return false;
}

using Iterator = DBCatalog::DBMemberIterator;

// Leaves mListPos unset, so the first Refresh builds the cursor. Whether the catalog has access
// control is sampled here once, not on each step.
Iterator::DBMemberIterator(DBCatalogMember* prototype, IteratorPosition, const HBAbstractKey& listKey)
    : mCatalog(&prototype->GetCatalog()),
      mPrototype(prototype),
      mAllAccessible(!mCatalog->HasAccessControl()),
      mCatalogWasOpen(mCatalog->IsOpen()) {
    mListKey = listKey;
    mCurrentKey = KUnknown;
}

Iterator::~DBMemberIterator() { mListPos.Disassociate(); }

bool Iterator::IsMemberKey(const HBAbstractKey& key) {
    const unsigned length = key.Length();
    // Bytes()[1] is the sub-key's own length byte, which Length() counts too. A key of Length() 4
    // passes with 3 there; two one-byte sub-keys also have Length() 4 but hold 1 there and fail.
    return length >= 2 && length <= 7 && key.Bytes()[1] == length - 1 && key != KUnknown;
}

bool Iterator::IsAccessibleAndFiltered(const HBAbstractKey& memberKey, bool askAccess) const {
    if (!IsMemberKey(memberKey)) return false;
    // With askAccess the catalog is asked even when mAllAccessible would let the walk skip the
    // question.
    if ((askAccess || !mAllAccessible) && !mCatalog->HasAccessToMember(memberKey)) return false;
    for (const auto& filter : mFilters)
        if (!filter->MemberSatisfiesFilter(memberKey)) return false;
    return true;
}

bool Iterator::IsAccepted(const HBAbstractKey& memberKey) const { return IsAccessibleAndFiltered(memberKey, false); }

bool Iterator::SetupIteratedListPos(HBPosition& pos) const {
    pos.Disassociate();
    if (mListKey == KList && (mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog)) {
        if (!mCatalog->SetupNodePos(pos, KItems)) return false;
    } else {
        HBPosition node;
        if (!mCatalog->SetupNodePos(node, mCatalog->GetDataPosKey())) return false;
        // Inside the catalog's edit the list is made, so a walk sees what the edit adds.
        const bool found = mCatalog->IsOpen() ? (pos.SetAnchor(node, mListKey), pos.GetAnchor(node, mListKey))
                                              : pos.GetAnchor(node, mListKey);
        node.Disassociate();
        if (!found) pos.Disassociate();
    }
    // SetupNodePos left a hold on the catalog only because it succeeded; the early returns above
    // owe none. A list node that was not found still gives true, with pos disassociated.
    mCatalog->Release();
    pos.IgnoreBySafeDelete(true);
    return true;
}

// Const lookups call this too, so a stale cursor restarts the walk even under them. A true result
// tells the caller that any index it remembered is gone.
bool Iterator::Refresh() const {
    if (mCatalogWasOpen == mCatalog->IsOpen() && mListPos.IsValid(false)) return false;
    mCatalogWasOpen = mCatalog->IsOpen();
    SetupIteratedListPos(mListPos);
    mListPos.GetBegin();
    mIndex = 0;
    mHasCurrent = false;
    return true;
}

bool Iterator::StepEntry(HBPosition& pos, bool forward, HBAbstractKey& memberKey) const {
    HBKey<HBAbstractKey::kMaxLength> entry;
    NullBlobProxy nothing;
    const int found = forward ? pos.GetNext(entry, nothing) : pos.GetPrev(entry, nothing);
    if (found == HBPosition::kNoEntry) return false;
    if (IsMemberKey(entry)) {
        memberKey = entry;
    } else {
        // The entry still counts as read, so the walk goes on past it; the empty key then fails
        // IsAccepted.
        memberKey = KNull;
    }
    return true;
}

bool Iterator::GetNextKey(HBAbstractKey& memberKey) { return StepEntry(mListPos, true, memberKey); }
bool Iterator::GetPrevKey(HBAbstractKey& memberKey) { return StepEntry(mListPos, false, memberKey); }

// The lookup moves the cursor itself, so a following Next or Prev goes on from this entry. No scan
// is made, hence the unknown index.
bool Iterator::SetIteratorAt(const HBAbstractKey& entryKey) {
    Refresh();
    mIndex = kUnknownIndex;
    mHasCurrent = false;
    if (!IsMemberKey(entryKey) || mListPos.Get(entryKey) == HBPosition::kNoEntry || !IsAccepted(entryKey))
        return false;
    mCurrentKey = entryKey;
    mHasCurrent = true;
    return true;
}

void Iterator::Reset(IteratorPosition position) {
    Refresh();
    mHasCurrent = false;
    if (position == kBeginning) {
        mListPos.GetBegin();
        mIndex = 0;
    } else {
        const unsigned long count = FindNumberAccessible();
        mListPos.GetEnd();
        // One past the last member, so that stepping back lands on the right number: with 5
        // accepted members the index is 6, and Prev(1) gives 5.
        mIndex = count + 1 >= kUnknownIndex ? kUnknownIndex : uint32_t(count + 1);
    }
}

// n must be at least 1: the body runs before the test, and a count of 0 would wrap at the first
// accepted member. Next and Prev answer 0 themselves, and GetFromCurrent passes only positive
// differences.
bool Iterator::Step(unsigned long n, bool forward) {
    unsigned long left = n;
    do {
        mHasCurrent = forward ? GetNextKey(mCurrentKey) : GetPrevKey(mCurrentKey);
        if (!mHasCurrent) break;
        if (IsAccepted(mCurrentKey)) --left;
    } while (left > 0);
    if (mIndex != kUnknownIndex) {
        if (!mHasCurrent) {
            mIndex = kUnknownIndex;
        } else if (forward) {
            // Added in 64 bits so the sum cannot wrap before it is compared with kUnknownIndex.
            const unsigned long long index = (unsigned long long)mIndex + n;
            mIndex = index >= kUnknownIndex ? kUnknownIndex : uint32_t(index);
        } else {
            // A count that would fall below the first member was lost under the walk.
            mIndex = mIndex > n ? uint32_t(mIndex - n) : kUnknownIndex;
        }
    }
    return mHasCurrent;
}

bool Iterator::Next(unsigned long n) {
    Refresh();
    return n == 0 ? mHasCurrent : Step(n, true);
}

bool Iterator::Prev(unsigned long n) {
    Refresh();
    return n == 0 ? mHasCurrent : Step(n, false);
}

bool Iterator::Get(unsigned long index) {
    Refresh();
    mListPos.IgnoreBySafeDelete(false);
    // Scans with the cursor itself, so the walk continues from the member found.
    mHasCurrent = FindKeyByIndex(mListPos, index, mCurrentKey);
    mListPos.IgnoreBySafeDelete(true);
    mIndex = mHasCurrent && index < kUnknownIndex ? uint32_t(index) : kUnknownIndex;
    return mHasCurrent;
}

bool Iterator::Get(const HBAbstractKey& key) {
    Refresh();
    unsigned long index = 0;
    mListPos.IgnoreBySafeDelete(false);
    mHasCurrent = FindIndexByKey(mListPos, key, index);
    mListPos.IgnoreBySafeDelete(true);
    // The key asked for is kept even when it was not found; mHasCurrent, not the key, tells
    // whether the iterator stands on a member.
    mCurrentKey = IsMemberKey(key) ? key : static_cast<const HBAbstractKey&>(KUnknown);
    mIndex = mHasCurrent && index < kUnknownIndex ? uint32_t(index) : kUnknownIndex;
    return mHasCurrent;
}

bool Iterator::GetFromCurrent(unsigned long index) {
    if (Refresh()) return Get(index);
    const unsigned long current = mIndex;
    if (current < index) return Step(index - current, true);
    // Going back, the start is nearer when index is at most the distance. From 10, index 4 is 6
    // steps back and is scanned from the start, while index 7 is 3 steps back and is stepped to. A
    // small index also takes this branch when the count is lost, since kUnknownIndex is huge.
    if (index <= current - index) return Get(index);
    if (current > index) return Step(current - index, false);
    return mHasCurrent;
}

bool Iterator::FindIndexByKey(HBPosition& pos, const HBAbstractKey& key, unsigned long& index) const {
    pos.GetBegin();
    HBSerialKey<7> member;
    unsigned long count = 0;
    while (StepEntry(pos, true, member)) {
        if (!IsAccepted(member)) continue;
        ++count;
        if (member == key) {
            index = count;
            return true;
        }
    }
    index = 0;
    return false;
}

bool Iterator::FindKeyByIndex(HBPosition& pos, unsigned long index, HBAbstractKey& key) const {
    if (index > 0) {
        pos.GetBegin();
        HBSerialKey<7> member;
        unsigned long count = 0;
        while (StepEntry(pos, true, member)) {
            if (IsAccepted(member) && ++count == index) {
                key = member;
                return true;
            }
        }
    }
    key = KUnknown;
    return false;
}

// Turns a position among accepted members into one among raw entries. If the second of three
// entries is filtered out, index 2 becomes 3.
unsigned long Iterator::FindTrueIndexFromIndex(HBPosition& pos, unsigned long index) const {
    if (mAllAccessible && mFilters.empty()) return index;
    if (index == 0) return 0;
    pos.GetBegin();
    HBSerialKey<7> member;
    unsigned long raw = 0, count = 0;
    while (StepEntry(pos, true, member)) {
        ++raw;
        if (IsAccepted(member) && ++count == index) break;
    }
    return raw;
}

unsigned long Iterator::FindNumberAccessible() const {
    Refresh();
    // Counting on a copy leaves the cursor where it is; Reset relies on this before it moves to
    // the end.
    HBPosition pos(mListPos);
    pos.GetBegin();
    HBSerialKey<7> member;
    unsigned long count = 0;
    while (StepEntry(pos, true, member))
        if (IsAccessibleAndFiltered(member, true)) ++count;
    pos.Disassociate();
    return count;
}

bool Iterator::GetIndexByKey(const HBAbstractKey& key, unsigned long& index) const {
    Refresh();
    HBPosition pos(mListPos);
    const bool found = FindIndexByKey(pos, key, index);
    pos.Disassociate();
    return found;
}

bool Iterator::GetKeyByIndex(unsigned long index, HBAbstractKey& key) const {
    Refresh();
    HBPosition pos(mListPos);
    const bool found = FindKeyByIndex(pos, index, key);
    pos.Disassociate();
    return found;
}

DBCatalogMember* Iterator::GetIndexedMember(unsigned long index) const {
    HBSerialKey<7> key;
    GetKeyByIndex(index, key);
    // The lookup's result can be ignored, because a failed one has set key to KUnknown.
    mPrototype->SetKey(key);
    return mPrototype.get();
}

unsigned long Iterator::GetNumberAccessible() const { return FindNumberAccessible(); }

DBCatalogMember* Iterator::GetCurrentMember() const {
    // SetKey leaves a member with an open edit on its old key, so an edit opened on the prototype
    // must end before the walk can re-key it.
    mPrototype->SetKey(mHasCurrent ? static_cast<const HBAbstractKey&>(mCurrentKey) : KUnknown);
    return mPrototype.get();
}

void Iterator::AddFilter(std::unique_ptr<DBMemberFilter> filter) {
    if (!filter) return;
    mFilters.push_back(std::move(filter));
    // Positions count accepted members: the walk starts again.
    mListPos.Disassociate();
}

void Iterator::RemoveFilters() {
    mFilters.clear();
    // The disassociated cursor fails the validity test in the next Refresh, which sets the list up
    // again.
    mListPos.Disassociate();
}

}  // namespace Quarn
