/*
 * Answers the engine's record list and row set calls from plain vectors, so a cursor can be walked
 * with no file behind it. The list keeps its ids sorted and distinct, and the searches and block
 * loads rely on that. The row set adds a second vector for the display order and turns 1-based
 * offsets into keys and back; its own Remove changes both vectors together. The proxy and the
 * cursor answer from public fields that a test writes, and some calls are counted. The free
 * functions map cursor places to indexes, so a test can compute the expected place itself.
 */
#pragma once
// An in-memory row set over a vector of record ids, optionally in a sort order of its own,
// and a cursor whose record reading a test scripts. Cursor tests walk these in place of the
// engine's record lists and record cursor.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::CursorTest {

inline HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }

// Where a cursor stands, as a model sees it: 0 before the first record, ~0 after the last,
// else the record id.
constexpr uint64_t kBeginId = 0;
constexpr uint64_t kEndId = ~uint64_t(0);

// The two end keys are tested first, so a number is read only from a key that is neither of them.
inline uint64_t IdOf(const DBCursor& cursor) {
    if (cursor.GetRowKey() == KBegin) return kBeginId;
    if (cursor.GetRowKey() == KEnd) return kEndId;
    return cursor.GetRowKey().GetSerialKeyValue();
}

// The 1-based index of a place in an order: 0 before the first, n + 1 after the last.
inline long long IndexIn(const std::vector<uint64_t>& order, uint64_t id) {
    if (id == kBeginId) return 0;
    if (id == kEndId) return static_cast<long long>(order.size()) + 1;
    // An id that is not in the order lands on n + 1, the same index as kEndId: in {5, 2, 9}, id 2
    // gives 2 and id 7 gives 4.
    return std::find(order.begin(), order.end(), id) - order.begin() + 1;
}

// Undoes IndexIn, and clamps an index beyond either end: in {5, 2, 9}, -3 gives kBeginId, 3 gives
// id 9 and 8 gives kEndId.
inline uint64_t AtIndex(const std::vector<uint64_t>& order, long long index) {
    if (index < 1) return kBeginId;
    if (index > static_cast<long long>(order.size())) return kEndId;
    return order[size_t(index - 1)];
}

// Record ids in id order.
class MemoryRidList : public DBAbstractRidList {
public:
    bool IsSet(const HBSerialKey<9>& rid) const override {
        return IsRecord(rid) && std::binary_search(mIds.begin(), mIds.end(), rid.GetSerialKeyValue());
    }
    bool IsClear() const override { return mIds.empty(); }
    DBError Add(const HBSerialKey<9>& rid) override {
        if (!IsRecord(rid)) return 101;
        const uint64_t id = rid.GetSerialKeyValue();
        auto at = std::lower_bound(mIds.begin(), mIds.end(), id);
        // The comma puts the notification under the same condition as the insert: an id already
        // present changes nothing, notifies nobody and still returns 0.
        if (at == mIds.end() || *at != id) mIds.insert(at, id), NotifyOfChange(id, id);
        return 0;
    }
    // The starting key need not be in the list: with {2, 5, 9}, both 5 and 6 lead to 9. After 9
    // the answer is false and rid keeps its old value.
    bool NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const override {
        if (after == KEnd) return false;
        auto at = after == KBegin ? mIds.begin() : std::upper_bound(mIds.begin(), mIds.end(), after.GetSerialKeyValue());
        if (at == mIds.end()) return false;
        rid = Rid(*at);
        return true;
    }
    bool PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const override {
        if (before == KBegin) return false;
        // lower_bound finds the first id not below the key, so the one before it is the answer:
        // with {2, 5, 9}, 6 finds 9 and steps back to 5. For 2 it finds the first id, and there is
        // nothing before that.
        auto at = before == KEnd ? mIds.end() : std::lower_bound(mIds.begin(), mIds.end(), before.GetSerialKeyValue());
        if (at == mIds.begin()) return false;
        rid = Rid(*--at);
        return true;
    }
    // Unlike Add, this notifies even when the id was not in the list.
    void Remove(uint64_t id) {
        mIds.erase(std::remove(mIds.begin(), mIds.end(), id), mIds.end());
        NotifyOfChange(id, id);
    }

    // Block access for iterators: blocks made from the ids; no storage behind them.
    HBPosition& GetRidListPosition() const override { return mNoPosition; }
    // Loads the block that would hold rid, whether or not rid itself is listed. KEnd means the
    // block of the last id, and an empty list falls back to id 0. The result is false when the
    // block has no ids.
    bool Load(DBBitmap& bm, const HBSerialKey<9>& rid) const override {
        const uint64_t id = rid == KEnd ? (mIds.empty() ? 0 : mIds.back()) : rid == KBegin ? 0 : rid.GetSerialKeyValue();
        return Fill(bm, DBBitmap::BlockOf(id));
    }
    bool LoadNext(DBBitmap& bm, const HBSerialKey<9>& rid) const override {
        if (rid == KEnd) return false;
        const uint64_t block = DBBitmap::BlockOf(rid == KBegin ? 0 : rid.GetSerialKeyValue());
        // Searches for the first id past the current block, then loads the block of that id, so
        // blocks without ids are skipped.
        auto at = std::lower_bound(mIds.begin(), mIds.end(), block + DBBitmap::kBlockIds);
        return at != mIds.end() && Fill(bm, DBBitmap::BlockOf(*at));
    }
    bool LoadPrev(DBBitmap& bm, const HBSerialKey<9>& rid) const override {
        if (rid == KEnd) return Load(bm, rid);
        const uint64_t block = DBBitmap::BlockOf(rid == KBegin ? 0 : rid.GetSerialKeyValue());
        // Finds the first id at or after the start of this block; the id before it, if there is
        // one, belongs to the nearest earlier block that has ids.
        auto at = std::lower_bound(mIds.begin(), mIds.end(), block);
        return at != mIds.begin() && Fill(bm, DBBitmap::BlockOf(*--at));
    }
    bool Fill(DBBitmap& bm, uint64_t first) const {
        bm.Empty(first);
        for (auto at = std::lower_bound(mIds.begin(), mIds.end(), first);
             at != mIds.end() && *at < first + DBBitmap::kBlockIds; ++at)
            bm.Set(*at);
        // The flags are written after the bits. mValid is true only for a block with at least one
        // id, and the load calls pass that on as their result.
        bm.mDirty = false;
        bm.mValid = !bm.IsEmpty();
        return bm.mValid;
    }

    // Guards the places where a key is read as a number: the end keys and keys that are no valid
    // serial key are turned away.
    static bool IsRecord(const HBSerialKey<9>& rid) { return rid != KBegin && rid != KEnd && rid.IsValidSerialKey(); }

    std::vector<uint64_t> mIds;
    mutable HBPosition mNoPosition;
};

// A row set holding the ids; sorted when given an order of its own. A row whose offset is
// not known keeps it unknown through OffsetRowKey, so that both paths of the cursor run.
class MemoryRowSet : public DBRowSet {
public:
    // The ids may come unordered or repeated, since Add sorts them: {7, 3, 3} becomes {3, 7}. A
    // sortOrder is taken as it stands, without a check that it names the same ids.
    MemoryRowSet(const DBFileUser* user, const HBSerialKey<5>& table, std::vector<uint64_t> ids,
                 std::vector<uint64_t> sortOrder = {}, DBError error = 0)
        : DBRowSet(user, table, error), mSorted(!sortOrder.empty()) {
        for (uint64_t id : ids) mList.Add(Rid(id));
        mOrder = mSorted ? std::move(sortOrder) : mList.mIds;
    }

    const DBAbstractRidList* GetRowIdList() const override { return &mList; }
    long long GetRowCount() const override { return static_cast<long long>(mList.mIds.size()); }
    bool HasRow(const HBSerialKey<9>& rid) const override { return mList.IsSet(rid); }
    bool IsSorted() const override { return mSorted; }

    // With the order {5, 2, 9}, offset 2 gives record 2, 0 gives KBegin and 4 gives KEnd. Only a
    // real record returns true and passes its offset on to the row.
    bool CalcRowKey(const long long& offset, DBRow& row, bool ignoreSort) const override {
        const std::vector<uint64_t>& order = Order(ignoreSort);
        if (offset < 1) {
            row.SetKey(DBRow::MakeKey(KBegin));
            return false;
        }
        if (offset > static_cast<long long>(order.size())) {
            row.SetKey(DBRow::MakeKey(KEnd));
            return false;
        }
        row.SetKey(Rid(order[size_t(offset - 1)]), offset);
        return true;
    }
    long long CalcRowOffset(DBRow& row, bool ignoreSort) const override {
        // Counts each call, also those for an end key or a record not in the set, so a test can
        // tell whether a cursor asked for an offset.
        ++mOffsetQueries;
        const std::vector<uint64_t>& order = Order(ignoreSort);
        // 0 stands for unknown and stays when the key is an end key or is not found.
        row.mOffset = 0;
        if (MemoryRidList::IsRecord(row.mKey)) {
            auto at = std::find(order.begin(), order.end(), row.mKey.GetSerialKeyValue());
            if (at != order.end()) row.mOffset = at - order.begin() + 1;
        }
        return row.mOffset;
    }
    // Turns the row's key into an index, with KBegin as 0 and KEnd as count + 1, then adds delta.
    // In {5, 2, 9}, -1 from KEnd is 4 - 1 = 3, record 9. A target outside 1 to count leaves the
    // row on the end key of that side and returns false.
    bool OffsetRowKey(const long long& delta, DBRow& row, bool ignoreSort) const override {
        const std::vector<uint64_t>& order = Order(ignoreSort);
        const long long count = static_cast<long long>(order.size());
        long long target;
        if (row.mKey == KBegin) {
            target = delta;
        } else if (row.mKey == KEnd) {
            target = count + 1 + delta;
        } else if (auto at = std::find(order.begin(), order.end(), row.mKey.GetSerialKeyValue()); at != order.end()) {
            target = at - order.begin() + 1 + delta;
        } else {
            // A row no longer in the set stands between its neighbours in id order.
            const long long below = std::lower_bound(mList.mIds.begin(), mList.mIds.end(),
                                                     row.mKey.GetSerialKeyValue()) - mList.mIds.begin();
            // With ids {2, 5, 9} and the removed record 6, below is 2: a delta of 1 gives index 3,
            // record 9, and -1 gives 2 + 1 - 1 = 2, record 5.
            target = delta > 0 ? below + delta : below + 1 + delta;
        }
        // Read before SetKey rewrites the row.
        const bool known = row.mOffset != 0;
        if (target < 1 || target > count) {
            row.SetKey(DBRow::MakeKey(target < 1 ? KBegin : KEnd));
            return false;
        }
        row.SetKey(Rid(order[size_t(target - 1)]), known ? target : 0);
        return true;
    }

    // Takes a record out of the set, as a found set omits one.
    void Remove(uint64_t id) {
        // The index must be taken before the erase, while the id can still be found. The cursors
        // are reset last, when both vectors are without the id.
        const long long at = std::find(mOrder.begin(), mOrder.end(), id) - mOrder.begin() + 1;
        mList.Remove(id);
        mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), id), mOrder.end());
        ResetCursorOffsets(at);
    }
    const std::vector<uint64_t>& Order(bool ignoreSort) const { return ignoreSort ? mList.mIds : mOrder; }
    unsigned CursorCount() const {
        unsigned count = 0;
        ForEachCursorDo([&count](DBCursor&) { ++count; });
        return count;
    }

    MemoryRidList mList;
    // A separate copy even when unsorted: an id added straight to mList does not appear here.
    std::vector<uint64_t> mOrder;
    bool mSorted;
    mutable int mOffsetQueries = 0;
};

// A table proxy whose answers a test sets.
class ScriptedTableProxy : public DBTableProxy {
public:
    ScriptedTableProxy(const DBFileUser& user, const HBSerialKey<5>& table) : mUser(user), mTable(table) {}
    const DBFileUser& GetFileUser() const override { return mUser; }
    const HBSerialKey<5>& GetTableKey() const override { return mTable; }
    int GetRowAccessLevel(int) const override { return 1; }
    void ProcessNotifications() const override {}
    DBFieldCatalog* PeekFieldCatalog() const override { return nullptr; }
    uint32_t GetChangeCount() const override { return mChangeCount; }
    const DBAbstractRidList* GetMasterRecList() const override { return &mRecords; }
    DBError GetStatus() const override { return mStatus; }

    // Held by reference, so the user must outlive the proxy; the table key is a copy.
    const DBFileUser& mUser;
    HBSerialKey<5> mTable;
    uint32_t mChangeCount = 0;
    MemoryRidList mRecords;
    DBError mStatus = 0;
};

// A cursor whose record reading is scripted: readable or not, and the answer of anchoring
// the record position.
class ScriptedCursor : public DBCursor {
public:
    using DBCursor::DBCursor;
    // The copy takes over the scripted answers and the counts reached so far; after that the two
    // cursors count separately.
    std::unique_ptr<DBCursor> MakeCursor() const override { return std::make_unique<ScriptedCursor>(*this); }
    // Compares the record key alone, so cursors over different row sets are equal when they stand
    // on the same key.
    bool operator==(const DBCursor& other) const override { return GetRowKey() == other.GetRowKey(); }
    bool operator!=(const DBCursor& other) const override { return !(*this == other); }
    bool IsReadable() const override { return mReadable; }
    bool IsWriteable() const override { return false; }
    bool IsDeleteable() const override { return false; }
    bool IsFindRequest() const override { return false; }
    // This and the other calls that answer 3 leave their arguments untouched.
    DBError Create(DBTransaction&, const DBCursor*, bool) override { return 3; }
    DBError Delete(DBTransaction&, const long long&, InteractiveErrorHandler*) const override { return 3; }
    DBError DeleteAll(DBTransaction&, InteractiveErrorHandler*) const override { return 3; }
    DBError GetData(DBData&, const DBFieldSpec&, const DBField&, unsigned long, unsigned short) const override {
        return 3;
    }
    DBError PutData(DBTransaction&, DBData&, const DBFieldSpec&, const DBField&, InteractiveErrorHandler*,
                    bool) const override {
        return 3;
    }
    DBError ValidateData(DBTransaction&, DBData&, const DBField&, const DBFieldSpec&, InteractiveErrorHandler*,
                         bool) const override {
        return 3;
    }
    DBError SetupRowPos(bool, bool) const override {
        ++mSetups;
        // Only a successful answer marks the position current; a failing one leaves the flag as it
        // was, though mSetups counts both.
        if (mSetupError == 0) mRowPosIsCurrent = true;
        return mSetupError;
    }
    HBPosition* GetRowPos() const override { return &mPosition; }
    DBError OpenRow(DBTransaction&) const override { return 3; }
    // Reports success without writing to either position.
    DBError CommitRow(DBTransaction&, const HBPosition&, HBPosition&, int) const override { return 0; }
    DBError RevertRow(DBTransaction&, const HBPosition&, int) const override { return 0; }
    void ReleaseRow(DBTransaction&, unsigned long) const override {}
    const HBAbstractKey& GetKeyPath() const override { return mKeyPath; }
    void Flush() const override { ++mFlushes; }

    bool IsRowPosCurrent() const { return mRowPosIsCurrent; }
    // An iterator that exists but is not associated counts as none.
    bool HasIterator() const { return mRowIdListIter && mRowIdListIter->IsAssociated(); }

    bool mReadable = true;
    // A nonzero value makes SetupRowPos fail with that code.
    DBError mSetupError = 0;
    mutable int mSetups = 0;
    mutable int mFlushes = 0;
    mutable HBPosition mPosition;
};

// A row set that takes the records created through its cursors.
class GrowingSet : public MemoryRowSet {
public:
    using MemoryRowSet::MemoryRowSet;
    // Only the key of the first row is used, and adding a record twice changes nothing. Copying
    // the ids afterwards keeps mOrder in step: {1, 2} with record 3 added becomes {1, 2, 3} in
    // both vectors.
    DBError AddRow(const DBRow& row, const DBRow&) override {
        if (!mList.IsSet(row.mKey)) {
            mList.Add(row.mKey);
            mOrder = mList.mIds;
        }
        return 0;
    }
};

}  // namespace Quarn::CursorTest
