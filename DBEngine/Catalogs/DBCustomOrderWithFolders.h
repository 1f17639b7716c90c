#pragma once
// The custom order walked with its folder structure: every entry passed is kept in a table
// with its folder state and the row of the folder that encloses it, so that moving back,
// finding a member again and finding a folder's end need no second walk of the list.
//
// A folder state with bit 0x1 opens a folder, one with bit 0x2 ends the innermost open
// folder. Row 0 stands for the top level; the walk's index counts rows (0 before the
// first entry, one past the last row at the end).

#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

template <class Catalog, class Member>
class DBByCustomOrderWithFolders : public DBCustomOrderIterator<Catalog, Member> {
    using Base = DBCustomOrderIterator<Catalog, Member>;
    using Walk = DBCatalog::DBMemberIterator;

public:
    using Position = Walk::IteratorPosition;
    static constexpr long kFolderStart = 0x1;
    static constexpr long kFolderEnd = 0x2;

    struct Cache {
        HBSerialKey<7> mMemberKey;
        long mFolderState = 0;
        uint32_t mFolderIndex = 0;
    };

    DBByCustomOrderWithFolders(Catalog& catalog, Position position)
        : Base(new Member(catalog, KUnknown), Walk::kBeginning) {
        mFolderCache.reserve(size_t(Walk::GetNumberAccessible()) + 1);
        Cache top;
        top.mMemberKey = KUnknown;
        mFolderCache.push_back(top);
        Reset(position);
    }

    // The end is one past the last row of the whole order: it is read to the end first,
    // so that a step forward from there reads nothing more.
    void Reset(Position position) override {
        if (position == Walk::kBeginning) {
            mCurrentIndex = 0;
            return;
        }
        ReadUpTo(UINT32_MAX);
        mCurrentIndex = uint32_t(mFolderCache.size());
    }

    bool Next(unsigned long n) override {
        const uint64_t target = uint64_t(mCurrentIndex) + n;
        if (target > mLoadedCount && !ReadUpTo(target)) {
            mCurrentIndex = uint32_t(mFolderCache.size());
            return false;
        }
        mCurrentIndex = uint32_t(target);
        return HasEntry();
    }

    bool Prev(unsigned long n) override {
        if (mCurrentIndex >= mFolderCache.size()) Reset(Walk::kEnd);
        mCurrentIndex = n >= mCurrentIndex ? 0 : uint32_t(mCurrentIndex - n);
        return HasEntry();
    }

    Member* Current() const override {
        if (!HasEntry()) return nullptr;
        return Keyed(mFolderCache[mCurrentIndex].mMemberKey);
    }

    // Stands on the member with the key: the current or next row first, then the rows
    // read so far, then further entries of the order. False (and past the end) when the
    // order does not hold it.
    bool Get(const HBAbstractKey& key) {
        if (HasEntry() && mFolderCache[mCurrentIndex].mMemberKey == key) return true;
        const uint64_t next = uint64_t(mCurrentIndex) + 1;
        if (next <= mLoadedCount || ReadUpTo(next)) {
            if (mFolderCache[next].mMemberKey == key) {
                mCurrentIndex = uint32_t(next);
                return true;
            }
        }
        for (uint32_t row = 1; row <= mLoadedCount; ++row) {
            if (mFolderCache[row].mMemberKey == key) {
                mCurrentIndex = row;
                return true;
            }
        }
        while (ReadUpTo(uint64_t(mLoadedCount) + 1)) {
            if (mFolderCache[mLoadedCount].mMemberKey == key) {
                mCurrentIndex = mLoadedCount;
                return true;
            }
        }
        mCurrentIndex = uint32_t(mFolderCache.size());
        return false;
    }

    // From a folder's start, stands on its end: the first end whose enclosing row is the
    // start's own folder. False otherwise; a start without an end leaves the walk past
    // the end.
    bool GetFolderEnd() {
        if (!HasEntry() || !(mFolderCache[mCurrentIndex].mFolderState & kFolderStart)) return false;
        const HBSerialKey<7> start = mFolderCache[mCurrentIndex].mMemberKey;
        while (Next(1)) {
            const Cache& row = mFolderCache[mCurrentIndex];
            if ((row.mFolderState & kFolderEnd) && mFolderCache[row.mFolderIndex].mMemberKey == start) return true;
        }
        return false;
    }

    bool SetIteratorAt(const HBAbstractKey&) override { return false; }

    const Cache& GetRow(uint32_t row) const { return mFolderCache[row]; }
    uint32_t GetCurrentIndex() const { return mCurrentIndex; }
    uint32_t GetLoadedCount() const { return mLoadedCount; }

private:
    bool HasEntry() const { return mCurrentIndex >= 1 && mCurrentIndex <= mLoadedCount; }

    Member* Keyed(const HBAbstractKey& key) const {
        Member* member = static_cast<Member*>(Walk::mPrototype.get());
        member->SetKey(key);
        return member;
    }

    // Reads entries of the order into the table until it holds row target; false when the
    // order ends first.
    bool ReadUpTo(uint64_t target) {
        if (target <= mLoadedCount) return true;
        // The underlying walk stands on the last row read; it is placed there again when
        // something else moved it.
        if (mLoadedCount == 0) {
            Walk::Reset(Walk::kBeginning);
        } else if (Walk::GetIndex() != mLoadedCount && !Walk::Get(static_cast<unsigned long>(mLoadedCount))) {
            return false;
        }
        while (mLoadedCount < target) {
            if (!Walk::Next(1)) return false;
            const Cache& previous = mFolderCache[mLoadedCount];
            Cache row;
            row.mMemberKey = Walk::GetCurrentKey();
            row.mFolderState = Walk::GetCatalog().GetFolderState(row.mMemberKey);
            if (previous.mFolderState & kFolderStart)
                row.mFolderIndex = mLoadedCount;
            else if (previous.mFolderState & kFolderEnd)
                row.mFolderIndex = mFolderCache[previous.mFolderIndex].mFolderIndex;
            else
                row.mFolderIndex = previous.mFolderIndex;
            mFolderCache.push_back(row);
            ++mLoadedCount;
        }
        return true;
    }

    std::vector<Cache> mFolderCache;
    uint32_t mCurrentIndex = 0;
    uint32_t mLoadedCount = 0;
};

}  // namespace Quarn
