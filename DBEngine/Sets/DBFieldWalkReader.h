#pragma once
// Reads fields' entries of record after record straight from the database file, under one
// hold of the file's lock for a run of reads, for a pass whose records are read from the
// file itself (no temporary copies). The records are asked for in key order, and the
// reader walks along the table's records as they lie on the pages, taking the fields from
// each record's entries as the walk passes it, rather than looking for each record from
// the table's node. It takes only what needs no position: a field's entry held whole and
// short, or a record without it. Records asked for far apart (SetSearchGap) are searched
// for under the same hold instead of stepped to.
//
// While a run is read the thread holds the file's storage lock: it makes no other storage
// call until Let.

#include <cstdint>
#include <cstring>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CopyFewBytes.h"

namespace Quarn {

class DBFieldWalkReader {
public:
    static constexpr uint32_t kShort = 256;
    // What Read finds.
    enum : int { kAsk = -1, kAbsent = 0, kWhole = 1 };

    // Over the records of the cursor's table in its file user's database file. Not usable
    // where the file cannot be read so (no storage, no records node).
    explicit DBFieldWalkReader(const DBCursor& cursor) {
        if (!cursor.GetRowSet()) return;
        const DBTableProxy* proxy = cursor.GetTableProxy();
        const DBFileUser* user = proxy ? &proxy->GetFileUser() : cursor.GetRowSet()->GetFileUser();
        const HBSerialKey<5> table = cursor.GetRowSet()->GetBaseTableKey();
        HBFile* storage = user ? user->GetDatabaseStorage() : nullptr;
        HBPosition root;
        HBKey<31> items{std::in_place, 0};
        if (storage && root.SetAnchorToRoot(storage) && items.Concat(table, KItems) && mItems.GetAnchor(root, items))
            mUsable = true;
    }
    DBFieldWalkReader(const DBFieldWalkReader&) = delete;
    DBFieldWalkReader& operator=(const DBFieldWalkReader&) = delete;

    bool IsUsable() const { return mUsable; }
    // Records more than gap ids past the one the walk stands on (and any record after a
    // search that found none) are searched for from the records node rather than stepped
    // to; 0, the default, always steps. For records asked for in key order but scattered
    // through the table.
    void SetSearchGap(uint64_t gap) { mSearchGap = gap; }

    // The entry at field (one sub-key) in record rid, the records asked for in key order
    // (several fields of one record in turn): kWhole with its value in bytes (kShort of
    // them) and size its length; kAbsent for a record that holds no such entry; kAsk for
    // anything else, to be read through a cursor: no such record on the walk, a node, a
    // value of kShort bytes or more, a record whose entries do not lie on one page, a file
    // the reader cannot hold. With lone, kAsk too where the entry after it may be a
    // repetition of the field (a key beginning with the field's and of its serial).
    int Read(const HBSerialKey<9>& rid, const HBAbstractKey& field, unsigned char* bytes, uint32_t& size,
             bool lone = true) {
        return ReadAt(rid, rid.GetSerialKeyValue(), false, field, bytes, size, lone);
    }
    // The same for a caller that holds the record's id as well (id is rid's value): the walk
    // keeps it for the next read's gap rather than reading it out of the key again.
    int Read(const HBSerialKey<9>& rid, uint64_t id, const HBAbstractKey& field, unsigned char* bytes,
             uint32_t& size, bool lone = true) {
        return ReadAt(rid, id, true, field, bytes, size, lone);
    }
    // Lets the file's lock go until the next read.
    void Let() {
        mViewCount = 0;
        mReader.Release();
    }

private:
    int ReadAt(const HBSerialKey<9>& rid, uint64_t id, bool idGiven, const HBAbstractKey& field,
               unsigned char* bytes, uint32_t& size, bool lone) {
        if (!mUsable) return kAsk;
        if (!mReader.IsBound()) {
            mViewCount = 0;
            if (!mReader.Grab(mItems)) return kAsk;
            mLooked = false;  // what was seen under the last hold is seen again
        }
        // On to the first record at or past rid.
        const unsigned char* wanted = rid.Bytes() + 1;
        if (mViewCount != 0) {
            int found = kAsk;
            if (ReadViewed(wanted, field, lone, bytes, size, found)) return found;
        }
        if (mSearchGap != 0 && SearchesFor(id)) {
            BlobProxy none(nullptr, 0);
            mLooked = false;
            if (mReader.Find(rid, none) != HBPosition::kNode) {
                // No such record (or not one of nodes): where the walk stands is not known.
                mOnRecord = false;
                mLost = true;
                return kAsk;
            }
            mAt = rid;
            mAtIdKnown = false;
            mOnRecord = true;
            mLost = false;
            mEnded = false;
        }
        // A record further along the page is stepped to at once, those before it passed
        // over as the steps below pass them.
        // A record on a later page: the walk goes to this page's last record, steps on to
        // the next page and skips along that one in turn.
        bool pageEnd = false;
        if (!mEnded && mOnRecord && HPage::CompareSubKeys(mAt.Bytes() + 1, wanted) < 0) {
            // Records of ids without gaps lie as many entries on as their ids differ: the
            // guess the page is asked to look at first.
            const uint64_t gap = mAtIdKnown && idGiven && id > mAtId ? id - mAtId : 0;
            mAtIdKnown = false;
            const int moved = mReader.StepOverOnPage(rid, mAt, gap < 0x10000 ? unsigned(gap) : 0u, true);
            if (moved >= 1) mLooked = false;
            pageEnd = moved == 2;
        }
        while (!mEnded && (!mOnRecord || HPage::CompareSubKeys(mAt.Bytes() + 1, wanted) < 0)) {
            mLooked = false;
            mAtIdKnown = false;
            mOnRecord = mReader.StepOver(mAt) && mAt.Length() >= 2;
            if (!mOnRecord) mEnded = true;
            else if (pageEnd && HPage::CompareSubKeys(mAt.Bytes() + 1, wanted) < 0)
                pageEnd = mReader.StepOverOnPage(rid, mAt, 0u, true) == 2;
        }
        if (!mOnRecord || HPage::CompareSubKeys(mAt.Bytes() + 1, wanted) != 0) return kAsk;
        // On rid's record: its id is the walk's place for the next read's gap.
        mAtId = id;
        mAtIdKnown = idGiven && id != 0;
        // A field alone read of record after record (not several of each record in turn) is
        // read from this record and the ones after it on the page at once; the reads of
        // those records then take it from there.
        const bool sameField = mLastField == field;
        if (!sameField) mLastField = field;
        if (!lone && sameField) {
            const int viewed = mReader.ViewSiblingsChild(field, mViews, kFirstViews);
            if (viewed >= 1) {
                mViewCount = unsigned(viewed);
                mViewRoom = kFirstViews;
                mViewBase = 0;
                mViewAt = 0;
                mViewField = field;
                return Viewed(mViews[0], bytes, size);
            }
        }
        // The child after the field's is read only for a lone read: nothing else asks for it.
        if (!mLooked || mLookedAt != field || (lone && !mLookedNext)) {
            mLookSound = mReader.LookBelow(field, mLook, lone);
            mLooked = true;
            mLookedNext = lone;
            mLookedAt = field;
        }
        if (!mLookSound || mLook.mFound == HBBulkPosition::ChildLook::kNode) return kAsk;
        // The entry after the field's (or after where it would be) is no repetition of it:
        // one would begin with the field's first byte.
        const unsigned char* next = mLook.mNext;
        if (lone && next[0] != 0 && next[1] == field.Bytes()[2]) {
            if (next[0] + 1u > HBAbstractKey::kMaxLength) return kAsk;
            unsigned char* k = mNext.Bytes();
            k[0] = static_cast<unsigned char>(next[0] + 1u);
            std::memcpy(k + 1, next, next[0] + 1u);
            HBAbstractKey::TruncateSerialKey(mNext, mPrefix);
            if (mPrefix == field) return kAsk;
        }
        if (mLook.mFound == HBBulkPosition::ChildLook::kNone) return kAbsent;
        if (mLook.mLength >= kShort) return kAsk;
        size = mLook.mLength;
        CopyFewBytes(bytes, mLook.mValue, size);
        return kWhole;
    }
    // A read of a record among the ones viewed with the one the walk stands on: true with
    // found what Read answers (kAsk for a record the walk passes: none such); false, the
    // views dropped and the walk moved on to the last record the reads passed, where the
    // read is not among them (another field, a record past them).
    bool ReadViewed(const unsigned char* wanted, const HBAbstractKey& field, bool lone, unsigned char* bytes,
                    uint32_t& size, int& found) {
        if (!lone && field == mViewField) {
            for (;;) {
                for (unsigned i = mViewAt; i < mViewCount; ++i) {
                    const HBBulkPosition::SiblingChild& view = mViews[i];
                    const int order = CompareViewed(view, wanted);
                    if (order < 0) continue;
                    mViewAt = i;
                    found = order == 0 ? Viewed(view, bytes, size) : int(kAsk);
                    return true;
                }
                mViewAt = mViewCount - 1u;
                // Past every record viewed. Where as many were viewed as there was room for,
                // the page may hold more of them: twice as many are viewed next, so that a
                // short run views few records it does not read and a long one views often.
                if (mViewCount < mViewRoom) break;
                const unsigned base = mViewBase + mViewCount;
                const unsigned room = mViewRoom * 2u < kViewRoom ? mViewRoom * 2u : kViewRoom;
                const int viewed = mReader.ViewSiblingsChild(field, mViews, room, base);
                if (viewed < 1) break;
                mViewCount = unsigned(viewed);
                mViewRoom = room;
                mViewBase = base;
                mViewAt = 0;
            }
        }
        // The walk goes on from the last record the reads passed.
        const unsigned at = mViewBase + mViewAt;
        const HBBulkPosition::SiblingChild& last = mViews[mViewAt];
        mViewCount = 0;
        if (at == 0) return false;
        unsigned char* k = mNext.Bytes();
        k[0] = static_cast<unsigned char>(last.mKeyLength + 1u);
        k[1] = static_cast<unsigned char>(last.mKeyLength);
        std::memcpy(k + 2, last.mKey, last.mKeyLength);
        // The viewed records lie one after the other: the step looks there first.
        if (mReader.StepOverOnPage(mNext, mAt, at, false) != 1) {
            // The page did not tell (it always does under the hold): searched for anew.
            mOnRecord = false;
            mLost = true;
        }
        mAtIdKnown = false;
        mLooked = false;
        return false;
    }
    // The order of a viewed record's sub-key against a wanted one (count byte first).
    static int CompareViewed(const HBBulkPosition::SiblingChild& view, const unsigned char* wanted) {
        const unsigned common = view.mKeyLength < wanted[0] ? view.mKeyLength : wanted[0];
        // A record's sub-key is a few bytes: compared in turn, without a call.
        for (unsigned i = 0; i < common; ++i)
            if (view.mKey[i] != wanted[1 + i]) return view.mKey[i] < wanted[1 + i] ? -1 : 1;
        return view.mKeyLength == wanted[0] ? 0 : (view.mKeyLength < wanted[0] ? -1 : 1);
    }
    // What Read answers of a viewed record's field.
    static int Viewed(const HBBulkPosition::SiblingChild& view, unsigned char* bytes, uint32_t& size) {
        if (view.mFound == HBBulkPosition::ChildLook::kNone) return kAbsent;
        if (view.mFound != HBBulkPosition::ChildLook::kValue || view.mLength >= kShort) return kAsk;
        size = view.mLength;
        CopyFewBytes(bytes, view.mValue, size);
        return kWhole;
    }
    // Whether rid is searched for rather than stepped to.
    bool SearchesFor(uint64_t wanted) const {
        if (mLost || !mOnRecord) return true;
        uint64_t at = mAtId;
        if (!mAtIdKnown && !DBBitmap::RidValue(mAt, at)) return true;
        return wanted > at && wanted - at > mSearchGap;
    }

    bool mUsable = false;
    uint64_t mSearchGap = 0;
    bool mLost = false;
    HBPosition mItems;
    HBBulkPosition mReader;
    // The record the walk stands on (one sub-key), and what was seen of it under this hold.
    HBKey<255> mAt{std::in_place, 0};
    // mAt's id, where the read that left the walk there was given it.
    uint64_t mAtId = 0;
    bool mAtIdKnown = false;
    bool mOnRecord = false;
    bool mEnded = false;
    bool mLooked = false;
    bool mLookSound = false;
    bool mLookedNext = false;  // the look read the child after the field's
    HBKey<255> mLookedAt{std::in_place, 0};
    HBBulkPosition::ChildLook mLook;
    HBKey<255> mNext{std::in_place, 0}, mPrefix{std::in_place, 0};
    // The field of the record the walk stands on and of the records after it on its page,
    // viewed at once under this hold (none: mViewCount 0), and the one the reads are at.
    // The views start at kFirstViews records and grow to kViewRoom; mViewBase is how many
    // slots past the walk's record the first of them lies, mViewRoom the room they had.
    static constexpr unsigned kFirstViews = 8, kViewRoom = 128;
    HBBulkPosition::SiblingChild mViews[kViewRoom];
    unsigned mViewCount = 0;
    unsigned mViewRoom = kFirstViews;
    unsigned mViewBase = 0;
    unsigned mViewAt = 0;
    HBKey<255> mViewField{std::in_place, 0};
    // The field of the last record read on the walk's ordinary way.
    HBKey<255> mLastField{std::in_place, 0};
};

}  // namespace Quarn
