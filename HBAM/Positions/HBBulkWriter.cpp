#include "HBAM/Positions/HBBulkWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkHeld.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HRunLayout.h"
#include "HBAM/Tree/HSubKeys.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/KeptBlock.h"

namespace Quarn {

namespace {

// Raw key bytes a put may name: sound sub-keys, a marker only as the last one.
bool IsPutKey(const unsigned char* key, bool& isNode) {
    isNode = false;
    if (!HBAbstractKey::IsValid(key)) return false;
    const unsigned length = key[0];
    for (unsigned pos = 1; pos <= length;) {
        if (key[pos] == 0) {
            if (pos + 2 != length + 1) return false;
            isNode = true;
            pos += 2;
        } else {
            pos += 1u + key[pos];
        }
    }
    return true;
}

}  // namespace

// The bound state: the binding, and the page state: mPage is the data page the last put
// left the place on; every key from mLow (the key of that put, below the anchor) up to the
// page's bound reaches it, as the descent that found the bound showed, for as long as the
// page keeps its next page (mNext). A cut that moves the place to the new right part keeps
// the bound; any other change of page forgets it. Keys are compared below the anchor, the
// bound taken there once per descent: every key below the anchor lies below it (kAll),
// none does (kNone), or those below mBoundKey do (kBelow).
struct HBBulkWriter::State : HBBulkBinding {
    enum Reach : unsigned char { kAll, kNone, kBelow };

    uint32_t mThreshold = 0;
    unsigned mPutsBound = 0;  // puts since the binding
    // The puts of the binding that start from its place before a descent learns a bound.
    static constexpr unsigned kPutsFromPlace = 2;
    unsigned mPutsFromPlace = kPutsFromPlace;

    bool mKnown = false;
    uint32_t mPage = 0;
    uint32_t mNext = 0;
    HBKey<255> mLow;
    Reach mReach = kNone;
    HBKey<255> mBoundKey;

    // The descent's bound (a full key) as it stands to the keys below anchor.
    void SetBound(const HPosInfo::Bound& bound, const HBAbstractKey& anchor) {
        mReach = kAll;
        if (bound.mOpen) return;
        const unsigned char* p = anchor.Bytes() + 1;
        const unsigned char* const pe = p + anchor.Length();
        const unsigned char* q = bound.mKey.Bytes() + 1;
        const unsigned char* const qe = q + bound.mKey.Length();
        for (; p < pe && q < qe; p += p[0] == 0 ? 2 : 1 + p[0], q += q[0] == 0 ? 2 : 1 + q[0]) {
            const int order = HPage::CompareSubKeys(p, q);
            if (order != 0) {
                mReach = order < 0 ? kAll : kNone;
                return;
            }
        }
        // The bound is the anchor or a key it extends: every key below the anchor comes after.
        if (p < pe || q >= qe) {
            mReach = kNone;
            return;
        }
        mReach = kBelow;
        unsigned char* b = mBoundKey.Bytes();
        b[0] = static_cast<unsigned char>(qe - q);
        std::memcpy(b + 1, q, b[0]);
    }
    bool BelowBound(const HBAbstractKey& key) const { return BelowBound(key.Bytes()); }
    bool BelowBound(const unsigned char* key) const {
        return mReach == kAll || (mReach == kBelow && htree::CompareKeyBytes(key, mBoundKey.Bytes()) < 0);
    }

    // After a put of key that answered stored: keeps the page state when the place is
    // still on a page the bound covers.
    void Follow(const HBAbstractKey& key, bool stored) {
        HFrame* frame = mPos.mFrame;
        if (!stored || !frame || frame->IsFreePage() || mPos.Slot().mCurrentPos.IsNone() || mPos.Page().Level() != 0) {
            mKnown = false;
            return;
        }
        const HPage& page = mPos.Page();
        if (frame->mPageNum == mPage) {
            // Cut with the place staying left: the page's range ends at the new part.
            if (page.NextPage() != mNext) mKnown = false;
        } else if (page.PrevPage() == mPage && page.NextPage() == mNext) {
            mPage = frame->mPageNum;  // the right part of a cut takes the rest of the range
        } else {
            mKnown = false;
        }
        if (mKnown) mLow = key;
    }

    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);
};

void* HBBulkWriter::State::operator new(std::size_t size) { return KeptBlock<State>::New(size); }

void HBBulkWriter::State::operator delete(void* memory, std::size_t size) { KeptBlock<State>::Delete(memory, size); }

HBBulkWriter::HBBulkWriter() : mState(std::make_unique<State>()) { mState->mPos.mAppendSplit = true; }

HBBulkWriter::~HBBulkWriter() { Release(); }

bool HBBulkWriter::IsBound() const { return mState->mLockedFile != nullptr; }

HBFile* HBBulkWriter::LockedFile() const { return mState->mLockedFile; }

bool HBBulkWriter::Grab(HBPosition& position) {
    if (IsBound()) return false;
    if (position.mHBType != kHBLocal) return false;  // hosted, or bound to no file
    return Bind(position.mLocalId);
}

bool HBBulkWriter::Bind(uint32_t id) {
    State& s = *mState;
    if (!s.Bind(id)) return false;
    s.mThreshold = HBPosition::BigValueThreshold(*s.mLockedFile);
    s.mKnown = false;
    s.mPutsBound = 0;
    s.mPutsFromPlace = State::kPutsFromPlace;
    s.mPos.mAppendSplit = true;
    return true;
}

void HBBulkWriter::PutFromPlace(unsigned count) {
    mState->mPutsFromPlace = std::max(count, State::kPutsFromPlace);
}

void HBBulkWriter::SplitAsPositions() { mState->mPos.mAppendSplit = false; }

bool HBBulkWriter::Put(const HBAbstractKey& key, const void* bytes, uint32_t length) {
    BlobProxy proxy(const_cast<void*>(bytes), length);
    return Put(key, proxy);
}

bool HBBulkWriter::Put(const HBAbstractKey& key, BlobProxy& data) {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    State& s = *mState;
    const unsigned char* k = key.Bytes();
    bool isNode = false;
    if (!IsPutKey(k, isNode)) return false;
    const uint32_t length = data.GetSize() > data.GetPosition() ? data.GetSize() - data.GetPosition() : 0;
    if (length > s.mThreshold) return PutBig(key, data);
    HPosInfo& pos = s.mPos;
    using htree::CompareKeys;
    if (isNode) {
        HBKey<255> node;
        node = k;
        node.Bytes()[0] = static_cast<unsigned char>(k[0] - 2);
        if (const int near = PutNodeNear(node); near >= 0) return near == 1;
        // In order, past the page known or with none known: the descent that learns the
        // page's bound goes first, so that the nodes after this one are made beside it.
        const bool learn = sNodesNear.load(std::memory_order_relaxed) && node.Length() > 0 &&
                           !(s.mKnown && CompareKeys(node, s.mLow) <= 0) &&
                           htree::FullKeyFits(pos.Slot().mAnchorKey, node.Bytes(), true);
        s.mKnown = false;
        HPosInfo::Bound bound;
        if (learn && pos.GotoViaIndex(node.Bytes(), &bound)) {
            s.mKnown = true;
            s.SetBound(bound, pos.Slot().mAnchorKey);
            s.mPage = pos.mFrame->mPageNum;
            s.mNext = pos.Page().NextPage();
        }
        const bool stored = pos.InsertHierarchyAt(node.Bytes());
        if (s.mKnown) s.Follow(node, stored);
        return stored;
    }
    if (k[0] == 0) return false;  // a value on the anchor itself would take away its node
    const unsigned short len = static_cast<unsigned short>(length);

    if (pos.Slot().mAnchorKey.Length() + key.Length() > HBAbstractKey::kMaxLength) {
        s.mKnown = false;
        return pos.InsertAt(k, len, data);  // the general path refuses it as it must
    }
    if (s.mKnown && pos.mFrame && pos.mFrame->mPageNum == s.mPage && CompareKeys(key, s.mLow) >= 0 &&
        s.BelowBound(key)) {
        // Beside the entry put last (the next value of the same record, the next id of
        // the same list, the next list): from the path the two keys share, without a walk
        // from the anchor.
        const int near = HPage::sReplaceOnlyByInsert ? -1 : pos.PutNear(k, len, data);
        const bool stored = near >= 0 ? near == 1 : pos.InsertAt(k, len, data, HPosInfo::kInPage);
        s.Follow(key, stored);
        return stored;
    }
    if (s.mKnown && CompareKeys(key, s.mLow) < 0) {
        // Out of order: one search from the root; the next key in order finds its page again.
        s.mKnown = false;
        return pos.InsertAt(k, len, data);
    }
    // The first puts of a binding, mostly a list's few ids beside its node, start from the
    // restored place: a key that lies between two slots of that page is built there
    // without a descent. Only a longer run pays the descent that learns the page's bound.
    if (!s.mKnown && s.mPutsBound < s.mPutsFromPlace) {
        ++s.mPutsBound;
        return pos.InsertAt(k, len, data);
    }
    // A new page (or none yet): one descent that learns the page's bound.
    HPosInfo::Bound bound;
    if (!pos.GotoViaIndex(k, &bound)) {
        s.mKnown = false;
        return false;
    }
    s.mKnown = true;
    s.SetBound(bound, pos.Slot().mAnchorKey);
    s.mPage = pos.mFrame->mPageNum;
    s.mNext = pos.Page().NextPage();
    s.mLow = key;
    const bool stored = pos.InsertAt(k, len, data, HPosInfo::kInPage);
    s.Follow(key, stored);
    return stored;
}

std::atomic<bool> HBBulkWriter::sNodesNear{true};
std::atomic<bool> HBBulkWriter::sChildrenTogether{true};

int HBBulkWriter::PutNodeNear(const HBAbstractKey& node) {
    State& s = *mState;
    HPosInfo& pos = s.mPos;
    // A new node after the entry put last, on the page the bound covers: made there as a
    // value is, an empty one, then given its child list, which is what a search that
    // builds the entry and InsertHierarchy make of it. Anything else (the node there
    // already, whose children the general path takes away) goes the general way: -1.
    if (!sNodesNear.load(std::memory_order_relaxed) || node.Length() == 0 ||
        node.SubKeyCount() >= HPage::kMaxLevels || !htree::FullKeyFits(pos.Slot().mAnchorKey, node.Bytes(), true))
        return -1;
    if (!s.mKnown || !pos.mFrame || pos.mFrame->mPageNum != s.mPage || htree::CompareKeys(node, s.mLow) <= 0 ||
        !s.BelowBound(node))
        return -1;
    NullBlobProxy none;
    if (pos.PutNear(node.Bytes(), 0, none, true) != 1) return -1;
    const bool stored = pos.InsertHierarchy();
    if (stored) {
        pos.Slot().mCurrentKey = node;
        pos.Slot().mState = HBAMSlot::kOnKey;
    }
    // A child list refused leaves the empty entry, as the general path leaves it.
    s.Follow(node, stored);
    return stored ? 1 : 0;
}

bool HBBulkWriter::PutBig(const HBAbstractKey& key, BlobProxy& data) {
    // The big-value layer writes its chunks through positions, each taking the lock: it
    // is let go for the while, the place saved in the slot and taken up again after.
    const uint32_t id = mState->mLocalId;
    const bool appendSplit = mState->mPos.mAppendSplit;
    Release();
    bool stored = false;
    {
        HBPosition position(id);
        stored = position.Put(key, data);
    }
    // A writer that cannot bind again (its position gone meanwhile) refuses what follows;
    // the value is stored all the same. One that can goes on cutting pages as it was told.
    if (Bind(id)) mState->mPos.mAppendSplit = appendSplit;
    return stored;
}

namespace {

// A data page's walk of keys in ascending order from the anchor's node there: the nodes
// the last key found on each level, and the last child of each one's parent, so that the
// next key is looked for only below where the two keys part.
struct PageWalk {
    HSlotPos mAnchor;
    unsigned mDepth = 0;  // levels of the last key found
    const unsigned char* mSubKeys[HPage::kMaxLevels];
    HSlotPos mPath[HPage::kMaxLevels];
    HSlotPos mLast[HPage::kMaxLevels];

    // Places the anchor on the page by its key from the page's top, as a descent does.
    bool Place(const HPage& page, const HBAbstractKey& anchorKey) {
        mDepth = 0;
        HSlotPos at(0, 0);
        HSubKeys walk(anchorKey.Bytes());
        while (const unsigned char* subkey = walk.Next()) {
            HSlotPos first, last;
            if (page.NumChildren(at, first, last) == 0 ||
                !page.FindSubkey(subkey, first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at))
                return false;
        }
        mAnchor = at;
        return true;
    }
    // The node of key (raw, below the anchor, after the last key found) on the page: false
    // when a part of its path is not there, or it has a marker.
    bool Find(const HPage& page, const unsigned char* key, HSlotPos& node) {
        mMissPlaced = false;
        const unsigned char* wanted[HPage::kMaxLevels];
        const unsigned n = OrdinarySubKeys(key, wanted, HPage::kMaxLevels);
        mCount = n;
        if (n == 0) return false;
        unsigned d = 0;
        while (d < n && d < mDepth && HPage::CompareSubKeys(wanted[d], mSubKeys[d]) == 0) ++d;
        if (d == n) return false;
        for (unsigned j = d; j < n; ++j) {
            HSlotPos first, last;
            const bool beside = j == d && j < mDepth;
            if (beside) {
                first = HSlotPos(mPath[j].mLevel, static_cast<uint16_t>(mPath[j].mIndex + 1));
                last = mLast[j];
            } else if (page.NumChildren(j == 0 ? mAnchor : mPath[j - 1], first, last) == 0) {
                return Miss(j);
            }
            mLast[j] = last;
            mSubKeys[j] = wanted[j];
            if (first.mIndex > last.mIndex) return MissAt(j, first);
            if (beside) {
                // In order, the key is most often the next node of that level.
                unsigned char next[256];
                page.GetSubKey(page.mSlots.GetSlot(first), next);
                const int order = HPage::CompareSubKeys(wanted[j], next);
                if (order == 0) {
                    mPath[j] = first;
                    continue;
                }
                if (order < 0) return MissAt(j, first);
                first.mIndex = static_cast<uint16_t>(first.mIndex + 1);
                if (first.mIndex > last.mIndex) return MissAt(j, first);
            }
            if (!page.FindSubkey(wanted[j], first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1),
                                 mPath[j]))
                return MissAt(j, mPath[j]);
        }
        mDepth = n;
        node = mPath[n - 1];
        return true;
    }
    bool Miss(unsigned depth) {
        mDepth = depth;
        return false;
    }
    // A miss below a parent with children: the place the node would take among them.
    bool MissAt(unsigned depth, const HSlotPos& place) {
        mMissPlaced = true;
        mMissPlace = place;
        return Miss(depth);
    }
    // Whether the last Find missed only the key's last node, where it would go then.
    bool MissedLast() const { return mMissPlaced && mCount != 0 && mDepth + 1 == mCount; }
    // After that node was built at mMissPlace: the walk goes on from it.
    void Built() {
        mPath[mDepth] = mMissPlace;
        mLast[mDepth].mIndex = static_cast<uint16_t>(mLast[mDepth].mIndex + 1);  // the list grew by it
        mDepth = mCount;
    }
    HSlotPos Parent() const { return mCount >= 2 ? mPath[mCount - 2] : mAnchor; }

    unsigned mCount = 0;  // sub-keys of the last key looked for
    bool mMissPlaced = false;
    HSlotPos mMissPlace;
};

}  // namespace

void HBBulkWriter::PutValues(const Value* values, size_t count, bool* stored) {
    State& s = *mState;
    HPosInfo& pos = s.mPos;
    auto putOne = [&](size_t i) {
        HBKey<255> key;
        key = values[i].mKey;
        stored[i] = Put(key, values[i].mBytes, values[i].mLength);
    };
    if (!IsBound() || !s.mLockedFile->IsOpen() || HPage::sReplaceOnlyByInsert) {
        for (size_t i = 0; i < count; ++i) putOne(i);
        return;
    }
    // The current page's replacements waiting, with their values' indexes and what each
    // put would do beside the write: mark the page (not for an empty value replacing an
    // empty one), and check the page's index entry too (a node of the page's first path
    // changing its length).
    enum Marks : unsigned char { kNoMark, kMark, kMarkAndIndex };
    std::vector<HPage::ValueReplacement> pending;
    std::vector<size_t> pendingIndex;
    std::vector<Marks> pendingMarks;
    PageWalk walk;
    bool placed = false;     // walk is on the writer's page (s.mPage)
    bool onEntry = false;    // the slot's place is the last value stored, as a put leaves it
    bool placeOnPending = false;  // the last put is the last replacement waiting
    const unsigned char* last = nullptr;  // the last value's key

    auto flush = [&] {
        if (pending.empty()) return;
        HPage& page = pos.Page();
        if (page.ReplaceValues(pending.data(), pending.size())) {
            for (size_t j = 0; j < pending.size(); ++j) {
                if (pendingMarks[j] != kNoMark) pos.mFrame->SetDirty();  // the page's count as the puts raise it
                stored[pendingIndex[j]] = true;
            }
            for (size_t j = 0; j < pending.size(); ++j)
                if (pendingMarks[j] == kMarkAndIndex) pos.ReIndexCurrentPage();
            // The place on the last of them when it was the last put, as its put leaves it.
            if (placeOnPending) {
                HBAMSlot& slot = pos.Slot();
                slot.mAnchorPage = slot.mCurrentPage;
                slot.mAnchorPos = walk.mAnchor;
                slot.mCurrentPos = pending.back().mPos;
                slot.mState = HBAMSlot::kOnKey;
                slot.mCurrentKey = values[pendingIndex.back()].mKey;
                s.mLow = slot.mCurrentKey;
            }
            onEntry = true;
        } else {
            placed = false;
            if (!onEntry) s.mKnown = false;
            for (size_t j : pendingIndex) putOne(j);
            onEntry = true;
        }
        pending.clear();
        pendingIndex.clear();
        pendingMarks.clear();
    };
    auto fallBack = [&](size_t i) {
        flush();
        // Right after a descent the place is the anchor, not an entry to go on from.
        if (!onEntry) s.mKnown = false;
        putOne(i);
        placed = false;
        onEntry = true;
    };

    for (size_t i = 0; i < count; ++i) {
        const Value& value = values[i];
        const unsigned char* k = value.mKey;
        bool isNode = false;
        if (!IsPutKey(k, isNode) || isNode || k[0] == 0 || value.mLength > s.mThreshold ||
            pos.Slot().mAnchorKey.Length() + k[0] > HBAbstractKey::kMaxLength) {
            fallBack(i);
            continue;
        }
        const bool ascending = !last || htree::CompareKeyBytes(k, last) > 0;
        last = k;
        if (!ascending) {
            fallBack(i);
            continue;
        }
        const auto onPage = [&] {
            return s.mKnown && pos.mFrame && pos.mFrame->mPageNum == s.mPage && pos.Page().Level() == 0 &&
                   htree::CompareKeyBytes(k, s.mLow.Bytes()) >= 0 && s.BelowBound(k);
        };
        if (!placed || !onPage()) {
            flush();
            if (onPage()) {
                placed = walk.Place(pos.Page(), pos.Slot().mAnchorKey);
            } else {
                // A new page: one descent that learns its bound, as a put makes it.
                HPosInfo::Bound bound;
                placed = pos.GotoViaIndex(k, &bound);
                onEntry = false;
                if (!placed) {
                    s.mKnown = false;
                    stored[i] = false;
                    continue;
                }
                s.mKnown = true;
                s.SetBound(bound, pos.Slot().mAnchorKey);
                s.mPage = pos.mFrame->mPageNum;
                s.mNext = pos.Page().NextPage();
                s.mLow = k;
                walk.mAnchor = pos.Slot().mAnchorPos;
                walk.mDepth = 0;
            }
            if (!placed) {
                fallBack(i);
                continue;
            }
        }
        // The value's node on the page: replaced with the others there when it needs no
        // more room, as a put replaces it where it stands.
        const HPage& page = pos.Page();
        HSlotPos node;
        if (!walk.Find(page, k, node)) {
            // A new last node among its parent's children, where the page has room for it
            // before the waiting replacements close up: built now, as a put builds it, and
            // the replacements (all before it) keep their places.
            const unsigned char* sub = walk.mSubKeys[walk.mCount - 1];
            if (!walk.MissedLast() || page.FreeBytes() < htree::NodeSize(sub, value.mLength)) {
                fallBack(i);
                continue;
            }
            HBAMSlot& slot = pos.Slot();
            slot.mAnchorPage = slot.mCurrentPage;
            slot.mAnchorPos = walk.mAnchor;
            BlobProxy proxy(const_cast<unsigned char*>(value.mBytes), value.mLength);
            const bool created = pos.BuildPath(k, sub, walk.Parent(), walk.mMissPlace, proxy,
                                               static_cast<unsigned short>(value.mLength));
            if (slot.mCurrentPos.IsNone() || !pos.mFrame) {
                stored[i] = false;
                if (pos.mFrame) flush();
                s.mKnown = false;
                placed = false;
                continue;
            }
            slot.mState = HBAMSlot::kOnKey;
            slot.mCurrentKey = k;
            s.mLow = k;
            stored[i] = created;
            onEntry = true;
            placeOnPending = false;  // the place stays on the node built, the last put
            walk.Built();
            continue;
        }
        const HSlot& slot = page.mSlots.GetSlot(node);
        const unsigned char* old = nullptr;
        unsigned oldLength = 0;
        if (!page.IsOrdinary(slot) || page.HasChildren(slot) || !page.GetValue(slot, old, oldLength)) {
            fallBack(i);
            continue;
        }
        Marks marks = oldLength == 0 && value.mLength == 0 ? kNoMark : kMark;
        if (oldLength != value.mLength) {
            unsigned char subkey[256];
            page.GetSubKey(slot, subkey);
            const unsigned size = htree::NodeSize(subkey, value.mLength);
            if (size > page.GetBufferSize(slot) ||
                size + htree::PathBytes(pos.Slot().mAnchorKey, k) > htree::kMaxNodeWithPath) {
                fallBack(i);
                continue;
            }
            if (pos.OnFirstPath(node)) marks = kMarkAndIndex;
        }
        pending.push_back({node, value.mBytes, value.mLength});
        placeOnPending = true;
        pendingIndex.push_back(i);
        pendingMarks.push_back(marks);
    }
    flush();
}

size_t HBBulkWriter::EditNodes(const HBAbstractKey& parent, const HNodeEdit* edits, size_t count) {
    if (!IsBound() || !mState->mLockedFile->IsOpen() || count == 0 || HPage::sReplaceOnlyByInsert) return 0;
    State& s = *mState;
    // A test's failing deletion is met by the one-by-one way, where it fails.
    if (HBAMSlot::FailsDeletionIn(s.mLockedFile)) return 0;
    HPosInfo& pos = s.mPos;
    const unsigned char* sub = edits[0].mSubKey;
    unsigned char key[256];
    if (parent.Length() + sub[0] + 1u > HBAbstractKey::kMaxLength || sub[0] == 0) return 0;
    std::memcpy(key + 1, parent.Bytes() + 1, parent.Length());
    std::memcpy(key + 1 + parent.Length(), sub, sub[0] + 1u);
    key[0] = static_cast<unsigned char>(parent.Length() + sub[0] + 1);
    // The page is laid out anew: whatever the writer knew of it goes.
    s.mKnown = false;
    HPosInfo::Bound bound;
    if (!pos.GotoViaIndex(key, &bound)) return 0;
    s.SetBound(bound, pos.Slot().mAnchorKey);
    const auto below = [](const void* context, const unsigned char* k) {
        return static_cast<const State*>(context)->BelowBound(k);
    };
    return EditChildNodes(pos, parent.Bytes(), edits, count, below, &s, s.mThreshold);
}

bool HBBulkWriter::Delete(const HBAbstractKey& key) {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes()) || key.Length() == 0) return false;
    mState->mKnown = false;
    return mState->mPos.DeleteAt(key.Bytes());
}

bool HBBulkWriter::PutRun(const Value* values, size_t count, unsigned nodeSubKeys) {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    if (count == 0) return true;
    State& s = *mState;
    HBKey<255> key;
    key = values[0].mKey;
    if (!Put(key, values[0].mBytes, values[0].mLength)) return false;
    size_t next = 1;
    if (count > 1 && !HPage::sReplaceOnlyByInsert && s.mPos.mFrame) {
        static_assert(sizeof(Value) == sizeof(HRunValue));
        std::vector<HRunValue> run(count);
        for (size_t i = 0; i < count; ++i) run[i] = {values[i].mKey, values[i].mBytes, values[i].mLength};
        const int laid = LayOutRun(s.mPos, run.data(), count, nodeSubKeys, s.mThreshold);
        if (laid >= 0) {
            // The place is found again by key: the pages it knew were laid out anew.
            s.mKnown = false;
            return laid == 1;
        }
    }
    bool all = true;
    for (; next < count; ++next) {
        key = values[next].mKey;
        all = Put(key, values[next].mBytes, values[next].mLength) && all;
    }
    return all;
}

bool HBBulkWriter::PutChildren(const Value* values, size_t count, bool lastChildren) {
    State& s = *mState;
    bool all = true;
    HBKey<255> key;
    for (size_t i = 0; i < count;) {
        key = values[i].mKey;
        const unsigned before = s.mPutsBound;
        const bool stored = Put(key, values[i].mBytes, values[i].mLength);
        all = stored && all;
        ++i;
        // Only a put from the place counts a put of the binding: those after it that would
        // be from the place too are built beside it.
        if (!stored || !IsBound() || s.mPutsBound != before + 1 || s.mPutsBound >= s.mPutsFromPlace ||
            HPage::sReplaceOnlyByInsert || !sChildrenTogether.load(std::memory_order_relaxed))
            continue;
        constexpr size_t kChunk = 32;
        HRunValue run[kChunk];
        const size_t n = std::min({count - i, size_t(s.mPutsFromPlace - s.mPutsBound), kChunk});
        for (size_t j = 0; j < n; ++j) run[j] = {values[i + j].mKey, values[i + j].mBytes, values[i + j].mLength};
        const size_t built = s.mPos.AppendChildren(run, n, s.mThreshold, lastChildren);
        s.mPutsBound += unsigned(built);
        i += built;
    }
    return all;
}

void HBBulkWriter::Release() {
    if (!IsBound()) return;
    mState->Unbind();
    mState->mKnown = false;
}

}  // namespace Quarn
