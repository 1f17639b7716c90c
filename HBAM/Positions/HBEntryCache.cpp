#include "HBAM/Positions/HBEntryCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/HSlotPos.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// The bytes of a sub-key with its count byte (a marker's two).
unsigned SubKeySize(const unsigned char* subkey) { return subkey[0] == 0 ? 2u : 1u + subkey[0]; }

// The entries a record taken at once has at most.
constexpr unsigned kRunRoom = 128;
// The records a step copies ahead at most, and the bytes of their copy.
constexpr unsigned kAheadRoom = 256;
constexpr size_t kAheadCapacity = 2 * HPage::kPageSize;
// The bytes a short sub-key or value is moved in at once, and the room kept past a copy
// for such a move.
constexpr unsigned kBlock = 32;
// Bytes between the nodes of a record that a copy of them as one block takes along at most.
constexpr size_t kSpanSlack = 256;

// Writes the views' sub-keys (count byte first) and values one after another into bytes from
// used on, each entry noting its offsets from base: the end of what was written.
template <class Entry, class Copy>
size_t PutEntryViews(const HPage::ValueView* views, int count, Entry* entries, unsigned char* bytes, size_t used,
                     size_t base, Copy&& copy) {
    for (int i = 0; i < count; ++i) {
        const HPage::ValueView& view = views[i];
        Entry& entry = entries[i];
        entry.mKey = uint32_t(used - base);
        bytes[used] = static_cast<unsigned char>(view.mKeyLength);
        copy(bytes + used + 1, view.mKey, view.mKeyLength);
        used += 1u + view.mKeyLength;
        entry.mValue = uint32_t(used - base);
        entry.mLength = view.mLength;
        entry.mHasValue = view.mValue != nullptr;
        if (entry.mHasValue && view.mLength != 0) {
            copy(bytes + used, view.mValue, view.mLength);
            used += view.mLength;
        }
        entry.mAsk = false;
        entry.mStale = false;
    }
    return used;
}

}  // namespace

// Copies the entries a scan hands on: up to the first at or past the sub-key sought, and
// on from there while the walk has copied less than a page's worth, which the reads of the
// next fields are likely to want.
class HBEntryCache::Filler final : public HBEntrySink {
public:
    static constexpr size_t kReadAhead = 4096;

    // Without a sub-key sought, a page's worth from the first entry. A step's filler counts
    // the records it takes at once among the steps, a scan's among the scans.
    Filler(HBEntryCache& cache, const unsigned char* sought, bool step)
        : mCache(cache), mSought(sought), mStart(cache.mUsed), mReached(sought == nullptr), mStep(step) {}

    // For a step of slot from its anchor at from on page fromPage to a sibling of keySize
    // bytes: a record taken at once that lies right after from on that page has the records
    // after it copied ahead too.
    void LookAheadAfter(const HBAMSlot& slot, uint32_t fromPage, const HSlotPos& from, unsigned keySize) {
        mSlot = &slot;
        mFromPage = fromPage;
        mFrom = from;
        mKeySize = keySize;
    }

    bool Entry(const unsigned char* subkey, const unsigned char* value, unsigned length, bool isValue,
               bool hasChildren) override {
        const unsigned keySize = SubKeySize(subkey);
        // An entry with entries below it is read from the position; its key alone is kept,
        // so that the walk still tells which keys lie where.
        const bool ask = hasChildren || !isValue;
        const unsigned kept = ask ? 0 : length;
        size_t used = mCache.mUsed;
        if (used + keySize + kept > kRoom) {
            mCache.mStopped = true;  // this entry and those after it are not copied
            return false;
        }
        if (used + keySize + kept > mCache.mCapacity) mCache.Reserve(used + keySize + kept);
        unsigned char* bytes = mCache.mBytes.get();
        HBEntryCache::Entry entry;
        entry.mKey = uint32_t(used);
        HPage::CopyBytes(bytes + used, subkey, keySize);
        used += keySize;
        entry.mValue = uint32_t(used);
        entry.mLength = kept;
        entry.mHasValue = !ask && value != nullptr;
        if (entry.mHasValue && kept != 0) {
            HPage::CopyBytes(bytes + used, value, kept);
            used += kept;
        }
        entry.mAsk = ask;
        entry.mStale = false;
        mCache.mUsed = used;
        mCache.mEntries.push_back(entry);
        if (!mReached) mReached = HPage::CompareSubKeys(subkey, mSought) >= 0;
        return !mReached || used - mStart < kReadAhead;
    }

    // A whole record from its page (a step's, or a scan's from the record's first entry),
    // copied as Entry would copy it entry by entry; nothing is taken when the record is
    // not such a run or does not fit the room.
    bool Run(const HPage& page, const HSlotPos& anchor, const HSlotPos& begin, const HSlotPos& end) override {
        HPage::ValueView views[kRunRoom];
        const int count = page.ViewValueRun(anchor, begin, views, kRunRoom, end);
        if (count < 0) return false;
        if (count > 0 && TakeSpan(views, count)) {
            Ahead(page, anchor);
            return true;
        }
        size_t need = 0;
        for (int i = 0; i < count; ++i) need += 1u + views[i].mKeyLength + views[i].mLength;
        size_t used = mCache.mUsed;
        if (used + need > kRoom) return false;
        if (used + need > mCache.mCapacity) mCache.Reserve(used + need);
        unsigned char* bytes = mCache.mBytes.get();
        const size_t capacity = mCache.mCapacity;
        const size_t first = mCache.mEntries.size();
        mCache.mEntries.resize(first + size_t(count));
        HBEntryCache::Entry* entries = mCache.mEntries.data() + first;
        // A short sub-key or value is moved as one fixed block where the page has that
        // many bytes from it and the copy has room for them: the bytes past its end are
        // written over by the next ones, and the lengths, which change from entry to entry,
        // choose no way through the copy.
        const unsigned char* pageEnd = page.mNodes + HPage::kNodeAreaSize;
        auto copy = [&](unsigned char* to, const unsigned char* from, unsigned length) {
            constexpr unsigned kBlock = 32;
            if (length <= kBlock && from + kBlock <= pageEnd && size_t(to - bytes) + kBlock <= capacity) {
                unsigned char block[kBlock];
                std::memcpy(block, from, kBlock);
                std::memcpy(to, block, kBlock);
            } else {
                HPage::CopyBytes(to, from, length);
            }
        };
        used = PutEntryViews(views, count, entries, bytes, used, 0, copy);
        mCache.mUsed = used;
        Taken();
        Ahead(page, anchor);
        return true;
    }

private:
    // A record whose nodes lie one after another in the page, in key order (as a record
    // written whole is laid out) is copied as one block, from the byte before its first
    // key to the end of its last node, and each key's count byte is written into the copy
    // where that byte stood (a node's own flag or count byte, before its key): the copy
    // then holds every entry as Run's entry-by-entry copy would, only at other offsets.
    // False, nothing taken, for nodes out of order, far apart, or beyond the room.
    bool TakeSpan(const HPage::ValueView* views, int count) {
        const unsigned char* start = views[0].mKey - 1;
        const unsigned char* end = start;
        size_t need = 0;
        for (int i = 0; i < count; ++i) {
            const HPage::ValueView& view = views[i];
            if (view.mKey - 1 < end) return false;  // before or inside the node before it
            end = view.mValue ? view.mValue + view.mLength : view.mKey + view.mKeyLength;
            need += 1u + view.mKeyLength + view.mLength;
        }
        const size_t span = size_t(end - start);
        size_t used = mCache.mUsed;
        if (span > need + kSpanSlack || used + span > kRoom) return false;
        if (used + span > mCache.mCapacity) mCache.Reserve(used + span);
        unsigned char* bytes = mCache.mBytes.get() + used;
        std::memcpy(bytes, start, span);
        const size_t first = mCache.mEntries.size();
        mCache.mEntries.resize(first + size_t(count));
        HBEntryCache::Entry* entries = mCache.mEntries.data() + first;
        for (int i = 0; i < count; ++i) {
            const HPage::ValueView& view = views[i];
            HBEntryCache::Entry& entry = entries[i];
            const size_t key = size_t(view.mKey - 1 - start);
            bytes[key] = static_cast<unsigned char>(view.mKeyLength);
            entry.mKey = uint32_t(used + key);
            entry.mHasValue = view.mValue != nullptr;
            entry.mValue = uint32_t(used + (entry.mHasValue ? size_t(view.mValue - start) : key + 1u + view.mKeyLength));
            entry.mLength = view.mLength;
            entry.mAsk = false;
            entry.mStale = false;
        }
        mCache.mUsed = used + span;
        Taken();
        return true;
    }

    void Taken() { ++(mStep ? mCache.mWholeSteps : mCache.mWholeScans); }

    // After a record taken at once: a walk along the page (the record beside the last one)
    // has the records after it copied ahead.
    void Ahead(const HPage& page, const HSlotPos& anchor) {
        if (!mSlot || mSlot->mAnchorPage != mFromPage || anchor.mLevel != mFrom.mLevel ||
            anchor.mIndex != mFrom.mIndex + 1u)
            return;
        const unsigned path = mSlot->mAnchorKey.Length();
        if (path >= mKeySize) mCache.LookAhead(page, anchor, path - mKeySize);
    }

    HBEntryCache& mCache;
    const unsigned char* mSought;
    const size_t mStart;
    bool mReached;
    const bool mStep;
    const HBAMSlot* mSlot = nullptr;
    uint32_t mFromPage = 0;
    HSlotPos mFrom;
    unsigned mKeySize = 0;
};

HBEntryCache::HBEntryCache() : mWalker(std::make_unique<HBAMSlot>()) { mEntries.reserve(32); }

void HBEntryCache::Reserve(size_t need) {
    size_t capacity = std::max<size_t>(mCapacity, 1024);
    while (capacity < need) capacity *= 2;
    capacity = std::min(capacity, kRoom);
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (mUsed != 0) std::memcpy(bytes.get(), mBytes.get(), mUsed);
    mBytes = std::move(bytes);
    mCapacity = capacity;
}

HBEntryCache::~HBEntryCache() = default;

void HBEntryCache::Own() {
    if (!mViewing) return;
    mViewing = false;
    mUsed = 0;
    if (mViewUsed > mCapacity) Reserve(mViewUsed);
    if (mViewUsed != 0) std::memcpy(mBytes.get(), mViewBytes, mViewUsed);
    mUsed = mViewUsed;
    mEntries.assign(mViewEntries, mViewEntries + mViewCount);
}

void HBEntryCache::Forget() {
    ForgetAhead();
    mViewing = false;
    mFile = nullptr;
    mStarted = mEnded = mStopped = false;
    mHint = 0;
    mEntries.clear();
    mUsed = 0;
}

bool HBEntryCache::Holds(const HBPosition& position, const HBFile* file) const {
    return mStarted && file == mFile && position.GetAnchorStamp() == mStamp && file->GetChangeCount() == mChangeCount;
}

bool HBEntryCache::Current(const HBPosition& position) const {
    if (!mStarted || position.mHBType != kHBLocal || position.mRemoteFile) return false;
    const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
    return slot && slot->mFile && Holds(position, slot->mFile);
}

void HBEntryCache::Wrote(HBPosition& position, const HBAbstractKey& key) { (void)Mark(position, key); }

size_t HBEntryCache::Mark(HBPosition& position, const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    // The entry of the level the write went into: key's first sub-key, no marker.
    if (!mEnded || mStopped || k[0] < 2 || k[1] == 0 || 1u + k[1] > k[0] || position.mHBType != kHBLocal ||
        position.mRemoteFile) {
        Forget();
        return kNone;
    }
    const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
    HBFile* file = slot ? slot->mFile : nullptr;
    if (!file || file != mFile || position.GetAnchorStamp() != mStamp) {
        Forget();
        return kNone;
    }
    Own();
    const unsigned char* subkey = k + 1;
    bool past = false;
    size_t index = 0;
    if (const Entry* had = Find(subkey, past)) {
        index = size_t(had - mEntries.data());
        mEntries[index].mStale = true;
    } else {
        // A new entry: its key is kept where the sub-key falls among the copied ones,
        // and it is read when it is first asked for.
        const unsigned keySize = SubKeySize(subkey);
        if (mUsed + keySize > kRoom) {
            Forget();
            return kNone;
        }
        if (mUsed + keySize > mCapacity) Reserve(mUsed + keySize);
        const unsigned char* bytes = mBytes.get();
        size_t low = 0, high = mEntries.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (HPage::CompareSubKeys(bytes + mEntries[middle].mKey, subkey) < 0) low = middle + 1;
            else high = middle;
        }
        Entry entry;
        entry.mKey = uint32_t(mUsed);
        std::memcpy(mBytes.get() + mUsed, subkey, keySize);
        mUsed += keySize;
        entry.mValue = uint32_t(mUsed);
        entry.mLength = 0;
        entry.mHasValue = false;
        entry.mAsk = false;
        entry.mStale = true;
        mEntries.insert(mEntries.begin() + std::ptrdiff_t(low), entry);
        index = low;
    }
    mHint = 0;
    mChangeCount = file->GetChangeCount();
    return index;
}

void HBEntryCache::WroteValue(HBPosition& position, const HBAbstractKey& key, const unsigned char* bytes,
                              uint32_t length) {
    const size_t index = Mark(position, key);
    const unsigned char* k = key.Bytes();
    // A key below the entry, an empty value or one beyond the room is read again instead.
    if (index == kNone || k[1] + 1u != k[0] || length == 0 || mUsed + length > kRoom) return;
    if (mUsed + length > mCapacity) Reserve(mUsed + length);
    Entry& entry = mEntries[index];
    entry.mValue = uint32_t(mUsed);
    entry.mLength = length;
    entry.mHasValue = true;
    entry.mAsk = false;
    entry.mStale = false;
    std::memcpy(mBytes.get() + mUsed, bytes, length);
    mUsed += length;
}

int HBEntryCache::Refresh(HBPosition& position, HBFile* file, size_t index) {
    Own();
    HBEngine::StorageLock lock(file);
    if (file->GetChangeCount() != mChangeCount) return kAsk;  // changed just now: the position answers
    const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
    if (!slot || slot->mFile != file || slot->mAnchorPos.IsNone()) return kAsk;
    Entry& entry = mEntries[index];
    HBKey<255> entryKey{std::in_place, 0};
    const unsigned char* subkey = mBytes.get() + entry.mKey;
    const unsigned keySize = SubKeySize(subkey);
    entryKey.Bytes()[0] = static_cast<unsigned char>(keySize);
    std::memcpy(entryKey.Bytes() + 1, subkey, keySize);
    mValueBytes.clear();
    StringProxy<char> data(mValueBytes);
    bool isValue = false, hasChildren = false;
    HBAMSlot work(*slot);
    if (!work.S_PeekEntry(entryKey.Bytes(), data, isValue, hasChildren, true)) {
        mEntries.erase(mEntries.begin() + std::ptrdiff_t(index));
        mHint = index;
        return HBPosition::kNoEntry;
    }
    // An entry with entries below it is read from the position, as a walk leaves it.
    const bool ask = hasChildren || !isValue;
    const size_t kept = ask ? 0 : mValueBytes.size();
    if (mUsed + kept > kRoom) return kAsk;
    if (mUsed + kept > mCapacity) Reserve(mUsed + kept);
    Entry& fresh = mEntries[index];
    fresh.mValue = uint32_t(mUsed);
    fresh.mLength = uint32_t(kept);
    fresh.mHasValue = kept != 0;
    fresh.mAsk = ask;
    fresh.mStale = false;
    if (kept != 0) {
        std::memcpy(mBytes.get() + mUsed, mValueBytes.data(), kept);
        mUsed += kept;
    }
    return ask ? kAsk : HBPosition::kValue;
}

const HBEntryCache::Entry* HBEntryCache::Find(const unsigned char* subkey, bool& past) {
    past = false;
    const size_t count = EntryCount();
    if (count == 0) return nullptr;
    // Fields are mostly read in key order: the entry after the last one found first.
    const unsigned char* bytes = Bytes();
    const Entry* entries = Entries();
    auto compare = [&](size_t i) { return HPage::CompareSubKeys(bytes + entries[i].mKey, subkey); };
    if (mHint < count && compare(mHint) == 0) return &entries[mHint++];
    size_t low = 0, high = count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = compare(middle);
        if (order == 0) {
            mHint = middle + 1;
            return &entries[middle];
        }
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    past = low < count;
    return nullptr;
}

bool HBEntryCache::Extend(const HBPosition& position, HBFile* file, const unsigned char* subkey) {
    Own();
    HBEngine::StorageLock lock(file);
    if (!mStarted) {
        // The walk starts from the position's anchor, copied under the lock, at the count
        // the file has under it.
        const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
        if (!slot || slot->mFile != file || slot->mAnchorPos.IsNone()) return false;
        *mWalker = *slot;
        mChangeCount = file->GetChangeCount();
        mStamp = position.GetAnchorStamp();
        mFile = file;
        mStarted = true;
    } else if (file->GetChangeCount() != mChangeCount) {
        return false;  // changed just now: the next read starts again
    }
    Filler filler(*this, subkey, false);
    const int scanned = mWalker->S_Scan(filler, mEntries.empty() && !mEnded, true);
    if (scanned > 0) mEnded = true;
    else if (scanned < 0) mStopped = true;
    return true;
}

int HBEntryCache::StepAnchor(HBPosition& position, const HBAbstractKey& key, const HBFile* onFile) {
    // One look at the slot tells what position.IsLocal() and GetFilePtr() would: a local
    // position with a place on an open file, and which file.
    HBAMSlot* slot = position.mHBType == kHBLocal && !position.mRemoteFile ? HBAM::SlotOf(position.mLocalId) : nullptr;
    HBFile* file = slot ? slot->mFile : nullptr;
    if (onFile && file != onFile) return -1;  // on another file: neither the copy nor the anchor changed
    if (mAheadNext < mAhead.size() && file && StepAhead(position, *slot, file, key)) return 1;
    Forget();
    position.NewAnchorStamp();
    if (!file || slot->mAnchorPos.IsNone() || !file->IsOpen()) return -1;
    HBEngine::StorageLock lock(file);
    Filler filler(*this, nullptr, true);
    // Where the step starts: a step onto the record beside it copies the ones after it too.
    if (const unsigned char* k = key.Bytes(); k[0] >= 2 && k[1] != 0 && k[1] + 1u == k[0])
        filler.LookAheadAfter(*slot, slot->mAnchorPage, slot->mAnchorPos, k[0]);
    int scanned = -2;
    const int stepped = slot->S_StepAnchorScan(key.Bytes(), filler, *mWalker, scanned, true, &mKept);
    if (stepped != 1 || scanned == -2) {
        Forget();
        return stepped;
    }
    // The copy holds under the count the file has under this hold, for this anchoring.
    mFile = file;
    mChangeCount = file->GetChangeCount();
    mStamp = position.GetAnchorStamp();
    mStarted = true;
    if (scanned > 0) mEnded = true;
    else if (scanned < 0) mStopped = true;
    if (!mAhead.empty()) {
        // The records ahead hold for the place the step left the slot on.
        mAheadFile = file;
        mAheadChanges = mChangeCount;
        mAheadStamp = mStamp;
        mAheadPage = slot->mAnchorPage;
        mAheadModCount = slot->mModCount;
        mAheadFrom = slot->mAnchorPos;
        mAheadFromBegin = slot->mCurrentPos;
        mAheadPinned = mKept.Holds();
        if (scanned != 1 || uint32_t(slot->mCurrentPage) != mAheadPage) ForgetAhead();
    }
    return stepped;
}

void HBEntryCache::LookAhead(const HPage& page, const HSlotPos& anchor, unsigned parentLength) {
    ForgetAhead();
    mAheadParentLength = parentLength;
    // The step onto each of them lifts the place from the record before it, which must be
    // a child of that record (its begin marker), as the step just taken left it.
    HSlotPos first, last;
    if (anchor.mLevel < 2 || anchor.mLevel >= HPage::kMaxLevels || page.NumChildren(anchor, first, last) <= 0 ||
        !page.IsParentOf(anchor, first))
        return;
    // Every record ahead lies on the page, its entries each a node there at least as long
    // as the count byte, sub-key and value kept of it: a page's node area holds them all.
    if (!mAheadBytes) mAheadBytes = std::make_unique_for_overwrite<unsigned char[]>(kAheadCapacity + kBlock);
    unsigned char* bytes = mAheadBytes.get();
    const unsigned char* pageEnd = page.mNodes + HPage::kNodeAreaSize;
    // A short sub-key or value moves as one fixed block where the page and the copy have
    // that many bytes from it: the bytes past its end are written over by the next ones.
    auto copy = [&](unsigned char* to, const unsigned char* from, unsigned length) {
        if (length <= kBlock && from + kBlock <= pageEnd) {
            unsigned char block[kBlock];
            std::memcpy(block, from, kBlock);
            std::memcpy(to, block, kBlock);
        } else {
            HPage::CopyBytes(to, from, length);
        }
    };
    size_t used = 0;
    mAheadEntries.clear();
    HPage::ValueView views[kRunRoom];
    const unsigned char* through = mSizeAhead && mAsked ? mAskedThrough : nullptr;
    HSlotPos at = anchor;
    for (unsigned n = 0; n < kAheadRoom; ++n) {
        // The node beside it on its level, as the step finds a sibling there, anchored on
        // as the step anchors: an ordinary node with children, its list begun on this page.
        HSlotPos next;
        if (!page.NextOnLevel(at, next)) break;
        unsigned char flags = 0, subkey[256];
        const unsigned char* value;
        unsigned length;
        if (!page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length) ||
            !(flags & HPage::kHasChildren) || subkey[0] == 0 ||
            parentLength + subkey[0] + 1u > HBAbstractKey::kMaxLength)
            break;
        // A list found by NumChildren is the node's own: its first slot is a child of it, as
        // the lift of the next step asks.
        if (page.NumChildren(next, first, last) <= 0 || !htree::IsMarkerNode(page, first, HPage::kBeginMarker)) break;
        // Its entries all here, plain values, as the step's Run takes a record.
        const int count = page.ViewValueRun(next, first, views, kRunRoom, last, through);
        if (count < 0 || used + 1u + subkey[0] > kAheadCapacity) break;
        // The list's nodes between its markers, each viewed unless the views ended early.
        const bool whole = unsigned(count) + 1u == unsigned(last.mIndex - first.mIndex);
        const size_t keyAt = used;
        HPage::CopyBytes(bytes + used, subkey, 1u + subkey[0]);
        used += 1u + subkey[0];
        const size_t from = used;
        const size_t firstEntry = mAheadEntries.size();
        mAheadEntries.resize(firstEntry + size_t(count));
        Entry* entries = mAheadEntries.data() + firstEntry;
        // Nodes laid one after another in key order (as a record written whole lies) are
        // copied as one block, each key's count byte written where the byte before its key
        // stood (its node's own flag or count byte), as the step's Run takes them.
        const unsigned char* start = count > 0 ? views[0].mKey - 1 : nullptr;
        const unsigned char* end = start;
        bool block = count > 0;
        size_t need = 0;
        for (int i = 0; block && i < count; ++i) {
            const HPage::ValueView& view = views[i];
            block = view.mKey - 1 >= end;
            end = view.mValue ? view.mValue + view.mLength : view.mKey + view.mKeyLength;
            need += 1u + view.mKeyLength + view.mLength;
        }
        const size_t span = size_t(end - start);
        if (block && span <= need + kSpanSlack && used + span <= kAheadCapacity) {
            copy(bytes + used, start, unsigned(span));
            for (int i = 0; i < count; ++i) {
                const HPage::ValueView& view = views[i];
                Entry& entry = entries[i];
                const size_t key = size_t(view.mKey - 1 - start);
                bytes[used + key] = static_cast<unsigned char>(view.mKeyLength);
                entry.mKey = uint32_t(key);
                entry.mHasValue = view.mValue != nullptr;
                entry.mValue = uint32_t(entry.mHasValue ? size_t(view.mValue - start) : key + 1u + view.mKeyLength);
                entry.mLength = view.mLength;
                entry.mAsk = false;
                entry.mStale = false;
            }
            used += span;
        } else {
            need = 0;
            for (int i = 0; i < count; ++i) need += 1u + views[i].mKeyLength + views[i].mLength;
            if (used + need > kAheadCapacity) {
                mAheadEntries.resize(firstEntry);
                break;
            }
            used = PutEntryViews(views, count, entries, bytes, used, from, copy);
        }
        Ahead record;
        record.mNode = next;
        record.mBegin = first;
        record.mKey = uint32_t(keyAt);
        record.mBytes = uint32_t(from);
        record.mFirstEntry = uint32_t(firstEntry);
        record.mEntryCount = uint32_t(count);
        record.mByteCount = uint32_t(used - record.mBytes);
        record.mWhole = whole;
        mAhead.push_back(record);
        at = next;
    }
}

bool HBEntryCache::StepAhead(HBPosition& position, HBAMSlot& slot, HBFile* file, const HBAbstractKey& key) {
    const Ahead& next = mAhead[mAheadNext];
    const unsigned char* k = key.Bytes();
    const unsigned char* subkey = mAheadBytes.get() + next.mKey;
    // The record asked for is the next one ahead, and the position stands where the last
    // step left it: its anchoring unchanged since, its place on that record's begin marker.
    if (file != mAheadFile || position.GetAnchorStamp() != mAheadStamp || k[0] != subkey[0] + 1u) return false;
    // Record keys are a few bytes: compared in place rather than through memcmp.
    for (unsigned i = 0; i < k[0]; ++i)
        if (k[1 + i] != subkey[i]) return false;
    const unsigned char* current = slot.mCurrentKey.Bytes();
    if (slot.mAnchorPage != mAheadPage || uint32_t(slot.mCurrentPage) != mAheadPage || slot.mAnchorPos != mAheadFrom ||
        slot.mCurrentPos != mAheadFromBegin || slot.mState != HBAMSlot::kOnKey ||
        uint32_t(slot.mModCount) != mAheadModCount || current[0] != 2 || current[1] != 0 || current[2] != 1 ||
        slot.mAnchorKey.Length() <= mAheadParentLength || !file->IsOpen())
        return false;
    // The page stays pinned for the walk as the step left it; a pin the engine took back
    // (the page dropped or swapped, the cache shrunk) has the step pin it again.
    if (mAheadPinned && !mKept.Holds()) return false;
    {
        // Under the lock, as every move of a slot is made: nothing in the file changed
        // since the records were copied, so the page holds them where they were.
        HBEngine::StorageLock lock(file);
        if (file->GetChangeCount() != mAheadChanges) {
            ForgetAhead();
            return false;
        }
        unsigned char* path = slot.mAnchorKey.Bytes();
        std::memcpy(path + 1 + mAheadParentLength, k + 1, k[0]);
        path[0] = static_cast<unsigned char>(mAheadParentLength + k[0]);
        slot.mAnchorPos = next.mNode;
        slot.mCurrentPos = next.mBegin;
    }
    position.NewAnchorStamp();
    // The copy: the record's entries, as the step's Run would have taken them.
    mFile = file;
    mChangeCount = mAheadChanges;
    mStamp = mAheadStamp = position.GetAnchorStamp();
    mStarted = true;
    // A record copied only as far as the reads asked answers the entries beyond from the
    // position, as a walk that stopped short does.
    mEnded = next.mWhole;
    mStopped = !next.mWhole;
    mHint = 0;
    // The record is read where the records ahead hold it, until the next step copies others
    // over them (after a Forget, which ends the view).
    mUsed = 0;
    mEntries.clear();
    mViewing = true;
    mViewEntries = mAheadEntries.data() + next.mFirstEntry;
    mViewCount = next.mEntryCount;
    mViewBytes = mAheadBytes.get() + next.mBytes;
    mViewUsed = next.mByteCount;
    mAheadFrom = next.mNode;
    mAheadFromBegin = next.mBegin;
    ++mAheadNext;
    ++mWholeSteps;
    ++mAheadSteps;
    return true;
}

int HBEntryCache::View(HBPosition& position, const HBAbstractKey& key, const unsigned char*& bytes,
                       uint32_t& length) {
    // Only a key of one sub-key, and no marker, names an entry of the level.
    const unsigned char* k = key.Bytes();
    if (mSizeAhead && k[0] >= 2 && k[1] != 0 && k[1] + 1u <= k[0]) {
        // Mostly the sub-key asked last, a byte or two: compared in place.
        unsigned same = mAsked && k[1] == mAskedThrough[0] ? 1u : 0u;
        for (unsigned i = 1; same && i <= k[1]; ++i) same = k[1 + i] == mAskedThrough[i];
        if (!same) NoteAsked(k + 1);
    }
    if (k[0] < 2 || k[1] == 0 || k[1] + 1u != k[0] || position.mHBType != kHBLocal) return kAsk;
    // A local position with a place on an open file, told from one look at its slot.
    const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
    HBFile* file = slot ? slot->mFile : nullptr;
    if (!file || slot->mAnchorPos.IsNone() || !file->IsOpen()) return kAsk;
    if (!Holds(position, file)) Forget();
    const unsigned char* subkey = k + 1;
    // Fields are mostly read in key order: the entry after the last one found, looked at
    // first without the search.
    if (mHint < EntryCount()) {
        const Entry& next = Entries()[mHint];
        const unsigned char* key = Bytes() + next.mKey;
        // Field keys are a byte or two: compared in place rather than through memcmp.
        unsigned same = key[0] == subkey[0] ? 1u : 0u;
        for (unsigned i = 1; same && i <= key[0]; ++i) same = key[i] == subkey[i];
        if (same) {
            const size_t index = mHint++;
            if (next.mStale && Refresh(position, file, index) != HBPosition::kValue) return kAsk;
            if (next.mAsk) return kAsk;
            // Read after the refresh, which may have moved the copy's bytes.
            bytes = next.mHasValue ? Bytes() + next.mValue : nullptr;
            length = next.mHasValue ? next.mLength : 0;
            return HBPosition::kValue;
        }
    }
    // Twice at most: a walk on ends at or past the key, at the level's end, or stops.
    for (int round = 0; round < 2; ++round) {
        bool past = false;
        if (const Entry* entry = Find(subkey, past)) {
            if (entry->mStale) {
                const int refreshed = Refresh(position, file, size_t(entry - Entries()));
                if (refreshed == HBPosition::kNoEntry) return HBPosition::kNoEntry;
                if (refreshed != HBPosition::kValue) return kAsk;
            }
            if (entry->mAsk) return kAsk;
            bytes = entry->mHasValue ? Bytes() + entry->mValue : nullptr;
            length = entry->mHasValue ? entry->mLength : 0;
            return HBPosition::kValue;
        }
        if (past || mEnded) return HBPosition::kNoEntry;
        if (mStopped || !Extend(position, file, subkey)) break;
    }
    return kAsk;
}

void HBEntryCache::NoteAsked(const unsigned char* subkey) {
    if (mAsked && HPage::CompareSubKeys(subkey, mAskedThrough) <= 0) return;
    std::memcpy(mAskedThrough, subkey, 1u + subkey[0]);
    mAsked = true;
}

int HBEntryCache::Peek(HBPosition& position, const HBAbstractKey& key, BlobProxy& data) {
    const unsigned char* bytes = nullptr;
    uint32_t length = 0;
    const int found = View(position, key, bytes, length);
    if (found == kAsk) return position.Peek(key, data);
    if (found == HBPosition::kValue && bytes) data.Write(bytes, length);
    return found;
}

}  // namespace Quarn
