#pragma once
// Related sets: the records related to one source row through one relationship, as a
// portal, a related field, a cascade or the step to related records sees them. A set is
// filled by the query kernel's join, filtered by an optional formula, sorted by the given
// order or the relationship's, and cached in the file user's temporary file under
//   KJoinResults + source occurrence + related occurrence + source record + variant
// (for a find request: request set key + KJoinResults + request + related occurrence +
// variant), so that drawing a portal again reads a bitmap instead of joining again.
//
// Stored form below the set key, beside the row set's own:
//   KItems                     the related record ids (bitmap blocks)
//   KModCount                  the source record's modification count when it was built
//   KModified + occurrence     4 bytes big-endian: the occurrence's stamp (its file user's
//                              catalog generation plus its proxy's data modification count)
//   KModified (a value)        4 bytes big-endian: the id of an open transaction whose
//                              pending changes the set holds
// A stored set is reused while the modification count and every stamp hold; the Flush
// operations drop whole subtrees (one relationship, one record, a dependency list).

#include <cstdint>
#include <memory>

#include "DBEngine/Sets/DBRecordSet.h"

namespace Quarn {

class DBCalcFormula;
class DBRelation;
class DBSortSpec;

class DBRelatedSet : public DBRecordSet {
public:
    // The error of a set whose join is running: a request for it made from inside the join
    // gets the set as it stands, without a second join.
    static constexpr int kBeingFilled = 7;
    // No relationship path from the source occurrence to the related one.
    static constexpr int kNoRelationPath = 103;
    // Bit of the variant sub-key's first byte inverted for sets built without access
    // filtering, so that they never share a key with filtered ones.
    static constexpr unsigned char kUnfilteredBit = 0x80;

    // A set of the related occurrence's records for the source cursor's record, registered
    // with the proxy of the occurrence's base table under setKey.
    DBRelatedSet(const DBFileUser& fileUser, const HBSerialKey<5>& relatedOccurrence, const DBTableProxy& proxy,
                 const HBAbstractKey& setKey, const DBCursor& source, short repetition);
    ~DBRelatedSet() override;

    DBRelatedSet* AsRelatedSet() override { return this; }
    bool IsMasterSet() const override { return false; }
    const DBAbstractRidList* GetRowIdList() const override;
    DBAbstractRidList* GetEditableRowIdList() override;
    using DBRowSet::AddRow;
    DBError AddRow(const DBRow& row, const DBRow& after) override;
    bool RemoveRow(const DBRow& row) override;

    // Fills the set, or takes up its stored rows when they are current and force is not
    // set. sort and filter become the set's own (a filter that is the set's own copy stays).
    void Setup(const DBSortSpec* sort, const DBCalcFormula* filter, bool force);
    // Builds the set again when it is no longer current; notify tells the file user.
    void Refresh(bool notify);
    // Anchors the set at its key again, drops its order and builds it again: its storage
    // went while it lived.
    void Rebuild();
    // Whether the stored rows still hold: the set has no error, the source record's
    // modification count is modCount, and every dependency stamp holds (without stamps:
    // an open transaction holds the set).
    bool IsCurrent(const HBSerialKey<9>& modCount) const;
    // Drops the rows the filter formula does not accept (or fails on); always 0. A stopped
    // pass leaves the set empty.
    DBError ApplyFilterCalc();
    // This set also depends on everything the other depends on.
    void AddDependency(const DBRelatedSet& other);
    // The set holds pending changes of the transaction: it is rebuilt once that ends.
    virtual void AddDependency(DBTransaction& transaction);
    // Whether its relationship allows creating related records from this source row.
    virtual bool CanCreateRelated() const;

    // The cursor on the source record; null when not known.
    virtual const DBCursor* GetParentCursor() const { return mSourceCursor.get(); }
    // The relationship joining the set's records to the source side, and the side the
    // set's records stand on (false left, true right), in the source file's graph; 103
    // while the set has none.
    virtual DBError GetRelation(const DBRelationshipGraph*& graph, HBSerialKey<5>& relation, bool& side) const;
    const DBRelation* GetRelationship() const { return mRelation.get(); }
    bool IsSourceLeft() const { return mSourceIsLeft; }
    short GetRepetition() const { return mRepetition; }
    const DBCalcFormula* GetFilter() const { return mFilter.get(); }
    const DBSortSpec* GetGivenSortSpec() const { return mHasSortSpec ? mSortSpec.get() : nullptr; }

    // The set key for a cursor's record, the related occurrence and the variant (the
    // repetition, or the sort and filter digest, with the access bit); false when it does
    // not fit.
    static bool MakeSetKey(const DBCursor& cursor, const HBSerialKey<5>& relatedOccurrence, const DBSortSpec* sort,
                           const DBCalcFormula* filter, short repetition, HBKey<64>& setKey);
    // The variant sub-key alone.
    static void MakeVariantKey(const DBCursor& cursor, const DBSortSpec* sort, const DBCalcFormula* filter,
                               short repetition, HBKey<20>& variant);
    // Whether the set stored at position holds changes of an open transaction of the file
    // user's session.
    static bool IsHeldByTransaction(const DBFileUser& fileUser, const HBPosition& position);
    // Whether any stored variant for the cursor's record and the occurrence holds rid.
    static bool IsCached(const DBCursor& cursor, const HBSerialKey<5>& relatedOccurrence, const HBSerialKey<9>& rid);

    // Drops every cached set of the file user; sets holding changes of an open transaction
    // stay.
    static void Flush(const DBFileUser& fileUser);
    // Drops the cached sets of one relationship, for one source record (rid) or all.
    static void Flush(const DBFileUser& fileUser, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                      const HBSerialKey<9>* rid, bool notify);
    // Drops every cached set whose source is the cursor's record.
    static void Flush(const DBCursor& cursor, bool notify);
    // Drops the cached sets of the relationships listed under KRelationDepend + key at the
    // position (a dependency list), for one source record or all.
    static void Flush(const DBFileUser& fileUser, const HBPosition& position, const HBAbstractKey& key,
                      const HBSerialKey<9>* rid, bool notify);

protected:
    friend class DBRelatedSetPtr;
    // A set that keeps rows of its own without storage, for callers that script one.
    DBRelatedSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey);

private:
    // Writes the rid list's cached block when the list has storage.
    void FlushRidList() const;
    // Stores the related occurrence's stamp under KModified + the occurrence.
    void StampRelated() const;
    // The join failed: nothing of the set stays stored.
    void DropStoredForm();

    std::unique_ptr<DBCursor> mSourceCursor;
    DBRidList mRidList{true};
    std::unique_ptr<DBRelation> mRelation;
    bool mSourceIsLeft = true;
    short mRepetition = 0;
    bool mHasSortSpec = false;
    std::unique_ptr<DBCalcFormula> mFilter;
};

class DBRelatedSetPtr : public RefCountedObjPtr<DBRelatedSet> {
public:
    using RefCountedObjPtr<DBRelatedSet>::RefCountedObjPtr;
    // The set related to the cursor's record through the occurrence, found by its key in
    // the occurrence's proxy or made and filled; answers the set's error. A pointer that
    // already holds the set of that key keeps it as it is.
    DBError Reset(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                  const DBCalcFormula* filter, short repetition);
    // A set of the occurrence's records that holds its ids in memory, with no storage and
    // no source row: for a walk over ids read without the stored set.
    static DBRelatedSetPtr MakeInMemory(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence);
};

// Makes the sets DBRelatedSetPtr::Reset answers in place of the stored ones, for callers
// that script their related records; while none is installed Reset makes stored sets.
class DBRelatedSetMaker {
public:
    virtual ~DBRelatedSetMaker() = default;
    virtual DBError Make(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                         const DBCalcFormula* filter, short options, DBRelatedSetPtr& set) = 0;
    // Installs a maker (null: none); returns the one before.
    static DBRelatedSetMaker* Install(DBRelatedSetMaker* maker);
    static DBRelatedSetMaker* Get();
};

}  // namespace Quarn
