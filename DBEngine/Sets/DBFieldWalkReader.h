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
    void Let() { mReader.Release(); }

private:
    int ReadAt(const HBSerialKey<9>& rid, uint64_t id, bool idGiven, const HBAbstractKey& field,
               unsigned char* bytes, uint32_t& size, bool lone) {
        if (!mUsable) return kAsk;
        if (!mReader.IsBound()) {
            if (!mReader.Grab(mItems)) return kAsk;
            mLooked = false;  // what was seen under the last hold is seen again
        }
        // On to the first record at or past rid.
        const unsigned char* wanted = rid.Bytes() + 1;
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
};

}  // namespace Quarn
