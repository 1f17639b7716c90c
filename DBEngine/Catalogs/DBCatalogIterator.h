#pragma once
// Member iterators: walks over one list node of a catalog (the key list, or an ordered
// list of DBCatalogOrdering.h) that re-key one prototype member to the member they stand
// on instead of making an object per member. An iterator counts positions among the
// members it accepts only: those the current user may access and that every attached
// filter lets through.
//
// The cursor is kept between calls. Whenever the catalog's edit has been opened or
// committed since it was set up, or it is no longer valid, it is set up again and the
// walk restarts before the first member.
//
// Lists are outside bytes: an entry that does not name a plausible member key (one
// sub-key of at most 6 bytes) is skipped by every walk and count alike.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBCatalog::DBMemberFilter {
public:
    explicit DBMemberFilter(DBCatalog& catalog) : mCatalog(&catalog) {}
    DBMemberFilter(const DBMemberFilter&) = delete;
    DBMemberFilter& operator=(const DBMemberFilter&) = delete;
    virtual ~DBMemberFilter() = default;
    virtual bool MemberSatisfiesFilter(const HBAbstractKey& key) const = 0;

protected:
    DBCatalog* mCatalog;
};

// Accepts members by their folder state in the custom order.
class DBTypeFilter : public DBCatalog::DBMemberFilter {
public:
    enum FilterType : int {
        kMembersOnly = 0,   // neither a folder start nor a folder end
        kFoldersOnly = 1,   // folder starts
        kNoFolderEnds = 2,  // everything but folder ends
    };
    DBTypeFilter(DBCatalog& catalog, FilterType type) : DBMemberFilter(catalog), mFilterType(type) {}
    // Any other type accepts nothing.
    bool MemberSatisfiesFilter(const HBAbstractKey& key) const override;

private:
    FilterType mFilterType;
};

class DBCatalog::DBMemberIterator {
public:
    enum IteratorPosition : int { kBeginning = 0, kEnd = 1 };
    // mIndex when the walk has lost count.
    static constexpr uint32_t kUnknownIndex = 0xFFFFFFFF;

    // Takes the prototype (a member of the catalog); the position is applied by the
    // maker's Reset right after construction.
    DBMemberIterator(DBCatalogMember* prototype, IteratorPosition position, const HBAbstractKey& listKey);
    DBMemberIterator(const DBMemberIterator&) = delete;
    DBMemberIterator& operator=(const DBMemberIterator&) = delete;
    virtual ~DBMemberIterator();

    // ---- overridable by lists of another entry layout ----
    // Stands on the entry with that entry key when its member is accepted; the index
    // becomes unknown.
    virtual bool SetIteratorAt(const HBAbstractKey& entryKey);
    // Positions pos on the walked list node (a missing node leaves it disassociated).
    virtual bool SetupIteratedListPos(HBPosition& pos) const;
    // One entry on the iterator's cursor; false at the end.
    virtual bool GetNextKey(HBAbstractKey& memberKey);
    virtual bool GetPrevKey(HBAbstractKey& memberKey);
    // Scans from the start of pos. KUnknown and false for index 0 and past the end.
    virtual bool FindKeyByIndex(HBPosition& pos, unsigned long index, HBAbstractKey& key) const;
    // 1-based among accepted members; 0 and false when the member is not accepted.
    virtual bool FindIndexByKey(HBPosition& pos, const HBAbstractKey& key, unsigned long& index) const;
    // The raw entry count up to the index-th accepted member (all entries when fewer).
    virtual unsigned long FindTrueIndexFromIndex(HBPosition& pos, unsigned long index) const;
    virtual unsigned long FindNumberAccessible() const;

    // ---- the walk ----
    void Reset(IteratorPosition position);
    // Over n accepted members; true when the iterator then stands on a member. A count
    // of 0 moves nothing and tells whether it stands on one.
    bool Next(unsigned long n = 1);
    bool Prev(unsigned long n = 1);
    // Stands on the index-th accepted member (1-based).
    bool Get(unsigned long index);
    // The same, stepping from the current member when that is nearer than the start.
    bool GetFromCurrent(unsigned long index);
    bool Get(const HBAbstractKey& key);
    // Conversions that leave the iterator where it is.
    bool GetIndexByKey(const HBAbstractKey& key, unsigned long& index) const;
    bool GetKeyByIndex(unsigned long index, HBAbstractKey& key) const;
    // The prototype re-keyed to the index-th member (KUnknown when none); it is the
    // iterator's and is re-keyed by the next call.
    DBCatalogMember* GetIndexedMember(unsigned long index) const;
    unsigned long GetNumberAccessible() const;
    // The prototype re-keyed to the current member, or to KUnknown; never null.
    DBCatalogMember* GetCurrentMember() const;

    // Filters are asked in the order added; the iterator owns them.
    void AddFilter(std::unique_ptr<DBMemberFilter> filter);
    void RemoveFilters();

    bool HasCurrent() const { return mHasCurrent; }
    const HBAbstractKey& GetCurrentKey() const { return mCurrentKey; }
    // 0 before the first member, k on the k-th, kUnknownIndex when lost.
    uint32_t GetIndex() const { return mIndex; }
    DBCatalog& GetCatalog() const { return *mCatalog; }
    const HBAbstractKey& GetListKey() const { return mListKey; }

    // A key that can name a member: one sub-key of 1 to 6 bytes, not KUnknown.
    static bool IsMemberKey(const HBAbstractKey& key);

protected:
    // Reads one entry of pos (forward or back) and gives its member key; a damaged entry
    // gives an empty key. False at the end of the list.
    virtual bool StepEntry(HBPosition& pos, bool forward, HBAbstractKey& memberKey) const;
    // A member the walk counts.
    bool IsAccepted(const HBAbstractKey& memberKey) const;
    bool IsAccessibleAndFiltered(const HBAbstractKey& memberKey, bool askAccess) const;
    // Sets the cursor up again when stale; true when it had to.
    bool Refresh() const;
    // Steps over n accepted members in one direction and keeps mIndex.
    bool Step(unsigned long n, bool forward);

    DBCatalog* mCatalog;
    std::unique_ptr<DBCatalogMember> mPrototype;
    HBKey<31> mListKey;
    mutable bool mHasCurrent = false;
    HBSerialKey<7> mCurrentKey;
    mutable uint32_t mIndex = 0;
    bool mAllAccessible;
    std::vector<std::unique_ptr<DBMemberFilter>> mFilters;
    mutable bool mCatalogWasOpen;
    mutable HBPosition mListPos;
};

// The typed face of an iterator, as callers of one member kind see it.
template <class Member>
class DBMemberTypedIterator {
public:
    DBMemberTypedIterator() = default;
    DBMemberTypedIterator(const DBMemberTypedIterator&) = delete;
    DBMemberTypedIterator& operator=(const DBMemberTypedIterator&) = delete;
    virtual ~DBMemberTypedIterator() = default;
    virtual void Reset(DBCatalog::DBMemberIterator::IteratorPosition position) = 0;
    virtual bool Next(unsigned long n) = 0;
    virtual bool Prev(unsigned long n) = 0;
    virtual Member* Current() const = 0;
    virtual Member* operator[](unsigned long index) const = 0;
};

// Forwards the typed face to an iterator base (the key list's or an ordered list's).
template <class Base, class Member>
class DBTypedIteratorOver : public Base, public DBMemberTypedIterator<Member> {
public:
    using Position = DBCatalog::DBMemberIterator::IteratorPosition;
    DBTypedIteratorOver(Member* prototype, Position position, const HBAbstractKey& listKey)
        : Base(prototype, position, listKey) {
        Base::Reset(position);
    }
    void Reset(Position position) override { Base::Reset(position); }
    bool Next(unsigned long n) override { return Base::Next(n); }
    bool Prev(unsigned long n) override { return Base::Prev(n); }
    Member* Current() const override { return static_cast<Member*>(Base::GetCurrentMember()); }
    Member* operator[](unsigned long index) const override {
        return static_cast<Member*>(Base::GetIndexedMember(index));
    }
};

// Members in key order; the catalog type is the catalog whose maker makes it.
template <class Catalog, class Member>
class DBKeyIterator : public DBTypedIteratorOver<DBCatalog::DBMemberIterator, Member> {
public:
    DBKeyIterator(Member* prototype, DBCatalog::DBMemberIterator::IteratorPosition position)
        : DBTypedIteratorOver<DBCatalog::DBMemberIterator, Member>(prototype, position, KList) {}
};

}  // namespace Quarn
