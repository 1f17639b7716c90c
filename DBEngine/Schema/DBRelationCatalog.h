#pragma once
// Relationships: each joins two table occurrences of a file's relationship graph by its
// join predicates, with options per side (delete related records, allow creating them,
// sort them). The graph has no cycles: an edit that would close one is refused (8201).
// The graph's links and path table belong to the occurrence catalog (DBRelationGraph.h);
// a relationship connects and disconnects its occurrences there as its sides change.
//
// Stored form below a relationship's node: KType holds the definition (left and right
// occurrence keys, each a length byte of at most 5 and its bytes; the right side's sort
// specification, then the left side's; the option word, most significant byte first);
// KJoinPreds holds one predicate per serial key of value 2 or more, in key order
// (DBRelationJoinPred.h). A damaged definition reads as the default definition; a
// damaged predicate ends the walk over them.

#include <atomic>
#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBRelationCatalog;
class DBTableAliasCatalog;
class SwapIStream;
class SwapOStream;

class DBRelation : public DBSchemaMember {
public:
    // Bits of the option word; the others are kept as they stand.
    enum : uint32_t {
        kDeleteRightWithLeft = 0x01,  // deleting a left record deletes its related right records
        kDeleteLeftWithRight = 0x02,  // and the reverse
        kCreateRight = 0x10,          // related records may be created on the right side
        kCreateLeft = 0x20,           // and on the left side
        kSortRight = 0x40,            // related right records follow the right sort specification
        kSortLeft = 0x80,             // related left records follow the left one
    };

    struct Definition {
        // Both occurrences KUnknown, no sorting, no options.
        Definition();
        void Write(SwapOStream& stream) const;
        // True only when the whole record was read and the stream is still good; the
        // fields are then those read. A key length of 6 or more, or key bytes that are
        // no key, fail it.
        bool Read(SwapIStream& stream);

        HBSerialKey<5> mLeftTable;
        HBSerialKey<5> mRightTable;
        DBSortSpec mRightSortSpec;
        DBSortSpec mLeftSortSpec;
        uint32_t mOptions = 0;
    };

    DBRelation(DBRelationCatalog& catalog, const HBAbstractKey& key);
    ~DBRelation() override;

    // The definition as stored, read once and kept until ClearCachedData.
    const Definition& GetDefinition() const;
    const HBSerialKey<5>& GetLeftTable() const { return GetDefinition().mLeftTable; }
    const HBSerialKey<5>& GetRightTable() const { return GetDefinition().mRightTable; }
    // The occurrence on one side: true the right, false the left.
    const HBSerialKey<5>& GetRelatedTable(bool side) const { return side ? GetRightTable() : GetLeftTable(); }
    // Whether any bit of the mask is set in the option word.
    bool GetOption(uint32_t mask) const { return (GetDefinition().mOptions & mask) != 0; }
    bool GetSortRelated(bool side) const { return GetOption(side ? kSortRight : kSortLeft); }
    const DBSortSpec& GetSortSpec(bool side) const {
        return side ? GetDefinition().mRightSortSpec : GetDefinition().mLeftSortSpec;
    }

    // The stored predicates in key order: the key carries the walk (First starts after
    // the serial key 1). False at the end, without predicates, or at an unreadable one.
    bool GetFirstJoinPredicate(HBSerialKey<9>& key, DBJoinPred& predicate) const;
    bool GetNextJoinPredicate(HBSerialKey<9>& key, DBJoinPred& predicate) const;
    // Only while open for editing.
    void DeleteJoinPredicate(const HBAbstractKey& key);
    // Writes the cached definition; only while open for editing.
    void PutDefinition();

    // Joins the two occurrences in the graph, leaving the former pair: 8202 for one
    // occurrence on both sides, 8201 when they are already connected, 8000 when the
    // relationship is not open for editing. On any failure the definition and the graph
    // stay as they were. A side KUnknown joins nothing.
    DBError SetTables(const HBSerialKey<5>& left, const HBSerialKey<5>& right);
    // Stands on the first relationship of the path from one occurrence to another; from
    // is its left occurrence when fromIsLeft. False, and nothing changed, without a path.
    bool SetAtFirst(const HBSerialKey<5>& from, const HBSerialKey<5>& to, bool& fromIsLeft);
    // The same for the last relationship of the path; toIsRight tells the side of to.
    bool SetAtLast(const HBSerialKey<5>& from, const HBSerialKey<5>& to, bool& toIsRight);
    // 8203, naming the field, for a summary or container field: no join on those.
    DBError IsJoinableField(const HBSerialKey<5>& occurrence, const HBSerialKey<5>& field) const;
    // Whether every predicate matches every record on one side: a cartesian predicate, or
    // a global field on that side. False without predicates.
    bool IsCartesianProduct(bool side) const;

    // ---- catalog hooks ----
    void Abort() override;
    DBError Duplicate(const DBCatalogMember& source) override;
    // Predicate fields joinable, the two occurrences different and joined by no other path.
    DBError Validate(InteractiveErrorHandler* handler) override;
    // Validates, drops duplicate predicates and the dependency data of the occurrences
    // the relationship joined and now joins.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // The occurrence catalog the relationship joins occurrences in.
    DBTableAliasCatalog* GetTableAliasCatalog() const;

private:
    mutable bool mDefinitionLoaded = false;
    mutable Definition mDefinition;
};

class DBRelationCatalog : public DBSchemaCatalog, public DBRelationshipGraph {
public:
    // schema: the schema edit it belongs to, or null for a file user's own.
    DBRelationCatalog(const DBFileUser& fileUser, DBSchema* schema);
    ~DBRelationCatalog() override;

    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Key order only (a DBKeyIterator, also a DBMemberTypedIterator<DBRelation>); null
    // for any other ordering.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // The relationship catalog beside a schema catalog: its schema edit's, else its file
    // user's; null when there is none.
    static DBRelationCatalog* Of(const DBSchemaCatalog& catalog);

    // ---- the graph as dependency building reads it ----
    DBError GetTableAliases(std::vector<HBSerialKey<5>>& occurrences) const override;
    DBError GetNeighbours(const HBSerialKey<5>& occurrence, std::vector<Neighbour>& neighbours) const override;
    DBError SetAtFirst(const HBSerialKey<5>& first, const HBSerialKey<5>& second, HBSerialKey<5>& relation,
                       bool& reversed, bool& found) const override;
    DBError GetRelatedTable(const HBSerialKey<5>& relation, bool side, HBSerialKey<5>& occurrence) const override;
    DBError GetJoinPredicates(const HBSerialKey<5>& relation, std::vector<DBJoinPred>& predicates) const override;
    DBError GetSortSpec(const HBSerialKey<5>& relation, bool side, std::vector<HBSerialKey<5>>& fields) const override;
    DBError GetOptions(const HBSerialKey<5>& relation, uint32_t& options) const override;

    // Drop the kept path ends too.
    void ClearCachedData() const override;
    void ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const override;
    using DBSchemaCatalog::ClearCachedData;

private:
    friend class DBRelation;

    // The catalogs' state a kept path end stands under: the file user's catalog change
    // count and generation (every committed schema change, here or on a host, moves one)
    // and the drops of cached data of this catalog and of the occurrence catalog, which
    // holds the path table.
    struct PathStamp {
        uint32_t mCatalogChanges = 0;
        uint32_t mGeneration = 0;
        uint32_t mDrops = 0;
        uint32_t mOccurrenceDrops = 0;
        bool operator==(const PathStamp&) const = default;
    };
    // The last relationship of the path between two occurrences and its definition, as
    // SetAtLast found them: a related set made for each record of a pass asks the same
    // pair every time, and each ask read the path table and the definition again.
    struct PathEnd {
        HBSerialKey<5> mFrom;
        HBSerialKey<5> mTo;
        HBKey<9> mRelation;
        DBRelation::Definition mDefinition;
    };
    static constexpr size_t kMaxPathEnds = 8;
    // The stamp to keep a path end under, read before the path and definition are: a
    // change while they are read leaves the entry stale. False while the catalog or the
    // occurrence catalog is open for an edit (its members may read the edit's bytes) or
    // the catalog belongs to a schema edit: nothing is kept or answered then.
    bool GetPathStamp(PathStamp& stamp) const;
    bool FindPathEnd(const PathStamp& stamp, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                     HBKey<9>& relation, DBRelation::Definition& definition) const;
    void KeepPathEnd(const PathStamp& stamp, const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                     const HBAbstractKey& relation, const DBRelation::Definition& definition) const;

    // 103 when the catalog holds no such relationship.
    DBError Find(const HBSerialKey<5>& key, DBRelation& relation) const;

    mutable Mutex mPathEndsLock;
    mutable std::vector<PathEnd> mPathEnds;
    mutable PathStamp mPathEndsStamp;
    mutable size_t mNextPathEnd = 0;
    mutable std::atomic<uint32_t> mDrops{0};
};

}  // namespace Quarn
