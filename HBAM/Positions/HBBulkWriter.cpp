#include "HBAM/Positions/HBBulkWriter.h"

#include <cstring>
#include <optional>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkHeld.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"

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
    bool BelowBound(const HBAbstractKey& key) const {
        return mReach == kAll || (mReach == kBelow && htree::CompareKeys(key, mBoundKey) < 0);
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
};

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
    return true;
}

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
    if (isNode) {
        HBKey<255> node;
        node = k;
        node.Bytes()[0] = static_cast<unsigned char>(k[0] - 2);
        s.mKnown = false;
        return pos.InsertHierarchyAt(node.Bytes());
    }
    if (k[0] == 0) return false;  // a value on the anchor itself would take away its node
    const unsigned short len = static_cast<unsigned short>(length);

    if (pos.Slot().mAnchorKey.Length() + key.Length() > HBAbstractKey::kMaxLength) {
        s.mKnown = false;
        return pos.InsertAt(k, len, data);  // the general path refuses it as it must
    }
    using htree::CompareKeys;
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
    constexpr unsigned kPutsFromPlace = 2;
    if (!s.mKnown && s.mPutsBound < kPutsFromPlace) {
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

bool HBBulkWriter::PutBig(const HBAbstractKey& key, BlobProxy& data) {
    // The big-value layer writes its chunks through positions, each taking the lock: it
    // is let go for the while, the place saved in the slot and taken up again after.
    const uint32_t id = mState->mLocalId;
    Release();
    bool stored = false;
    {
        HBPosition position(id);
        stored = position.Put(key, data);
    }
    // A writer that cannot bind again (its position gone meanwhile) refuses what follows;
    // the value is stored all the same.
    Bind(id);
    return stored;
}

bool HBBulkWriter::Delete(const HBAbstractKey& key) {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes()) || key.Length() == 0) return false;
    mState->mKnown = false;
    return mState->mPos.DeleteAt(key.Bytes());
}

void HBBulkWriter::Release() {
    if (!IsBound()) return;
    mState->Unbind();
    mState->mKnown = false;
}

}  // namespace Quarn
