#pragma once
// Orderings: the ordered lists a catalog keeps beside its members, each below the
// catalog's data node and brought up to date by the catalog whenever a member commits or
// is deleted, in the order the orderings were registered.
//
//   name index      KNameList   text key of the name -> member key; a second member with
//                               the same text key stands under the text key with its
//                               serial bytes appended to the one sub-key
//   custom order    KCustomList position 1, 2, 3 ... without gaps -> member key
//   content digest  KGlobal     16-byte digest / member key -> empty value
//
// An ordering lives inside its catalog (as a member object or a base) and registers
// itself while the catalog is constructed. Storage failures show as false results and
// unchanged lists, never as errors.

#include <cstdint>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBCatalog;
class DBCatalogMember;
class HBPosition;
class Task;
class unistring;
struct RecoverInfo;

class DBMemberOrdering {
public:
    // Walks a list whose entries hold the member key as their data.
    class DBOrderedListIterator;

    explicit DBMemberOrdering(DBCatalog& catalog);
    DBMemberOrdering(const DBMemberOrdering&) = delete;
    DBMemberOrdering& operator=(const DBMemberOrdering&) = delete;
    virtual ~DBMemberOrdering() = default;

    virtual const HBAbstractKey& GetOrderedListKey() const = 0;
    // After the member's commit (deleted false) or deletion; true when the list changed.
    virtual bool Update(const DBCatalogMember& member, bool deleted) = 0;
    // File recovery: rebuilds the list whole from the members, inside the catalog's open
    // edit; items is the catalog's KItems node.
    virtual void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info);

    // The entry key under which the member stands in the list.
    bool FindOrderedKey(const HBAbstractKey& memberKey, HBAbstractKey& entryKey) const;

    // The member key an ordered-list entry's data names; false for data that can name no
    // member (the list is outside bytes).
    static bool ReadMemberKey(const HBAbstractKey& data, HBAbstractKey& memberKey);

protected:
    // On the list node below the catalog's data node, made inside the catalog's edit.
    // The caller disassociates pos and calls the catalog's Release.
    bool SetupListPos(HBPosition& pos) const;
    void ReleaseListPos(HBPosition& pos) const;
    void MarkCatalogChanged() const;

    DBCatalog* mCatalog;
};

class DBMemberOrdering::DBOrderedListIterator : public DBCatalog::DBMemberIterator {
public:
    using DBMemberIterator::DBMemberIterator;
    // The entry key is an ordered-list key; the member is the one its data names.
    bool SetIteratorAt(const HBAbstractKey& entryKey) override;

protected:
    bool StepEntry(HBPosition& pos, bool forward, HBAbstractKey& memberKey) const override;
};

class M_DBNameList : public DBMemberOrdering {
public:
    explicit M_DBNameList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(const DBCatalogMember& member, bool deleted) override;
    // True when no member has the name, or the first one found is the given member.
    virtual bool IsNameUnique(const unistring& name, const HBAbstractKey& memberKey) const;
    // A member with the name (with anyMember false, one the user may access); KUnknown
    // and false when there is none.
    bool GetKeyByName(const unistring& name, HBAbstractKey& key, bool anyMember) const;

    // The name's entry key, and the form a further member with the same key takes.
    static void MakeTextKey(const unistring& name, HBAbstractKey& textKey);
    static bool MakeDuplicateKey(const HBAbstractKey& textKey, const HBAbstractKey& memberKey,
                                 HBAbstractKey& duplicate);
};

class M_DBCustomList : public DBMemberOrdering {
public:
    explicit M_DBCustomList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    // A new member goes to the end (then mNewItemShift places towards the start); a
    // deleted one leaves no gap.
    bool Update(const DBCatalogMember& member, bool deleted) override;
    // Moves the entry at a position by delta places (negative towards the start), at
    // most to either end; the entries passed over shift by one.
    void ShiftItemPosition(unsigned long position, long delta);
    void SetNewItemShift(int32_t shift) { mNewItemShift = shift; }
    int32_t GetNewItemShift() const { return mNewItemShift; }

    // The position an entry key names; false for any other key.
    static bool ReadPosition(const HBAbstractKey& entryKey, uint32_t& position);

    // Keeps the entries that name a member with a node, closes the gaps, then appends the
    // members without an entry. A member listed twice keeps both entries.
    void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) override;
    void MixInRecover_RemoveMissing(Task& task, HBPosition& items, RecoverInfo& info, HBPosition& list);
    void MixInRecover_Pack(Task& task, HBPosition& items, RecoverInfo& info, HBPosition& list);
    void MixInRecover_AddMissing(Task& task);

private:
    int32_t mNewItemShift = 0;
};

class M_DBCrcIndex : public DBMemberOrdering {
public:
    explicit M_DBCrcIndex(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(const DBCatalogMember& member, bool deleted) override;
};

template <class Catalog, class Member>
class DBNameIterator : public DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, Member> {
public:
    DBNameIterator(Member* prototype, DBCatalog::DBMemberIterator::IteratorPosition position)
        : DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, Member>(prototype, position, KNameList) {}
};

template <class Catalog, class Member>
class DBCustomOrderIterator : public DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, Member> {
public:
    DBCustomOrderIterator(Member* prototype, DBCatalog::DBMemberIterator::IteratorPosition position)
        : DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, Member>(prototype, position, KCustomList) {}
};

}  // namespace Quarn
