#pragma once
// What dependency building asks of a file's relationship graph: which occurrences stand in
// it, their neighbours and the relationship to each, the first relationship on the way
// from one occurrence to another, and a relationship's sides, join predicates and sort
// fields. The relationship catalog answers it; a schema without one gives no graph, and
// then a file that holds relationships cannot have its relational dependencies built.
//
// A relationship has a left side (false) and a right side (true). Answers come as errors:
// a graph that cannot be read says so rather than answer "no relationship".

#include <cstdint>
#include <vector>

#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBRelationshipGraph {
public:
    // A neighbouring occurrence and the relationship that joins it.
    struct Neighbour {
        HBSerialKey<5> mTableAlias{std::in_place, 0};
        HBSerialKey<5> mRelation{std::in_place, 0};
    };

    virtual ~DBRelationshipGraph() = default;

    // The occurrences that have a relationship, in key order.
    virtual DBError GetTableAliases(std::vector<HBSerialKey<5>>& occurrences) const = 0;
    // The occurrences joined to one by a relationship, each with that relationship.
    virtual DBError GetNeighbours(const HBSerialKey<5>& occurrence, std::vector<Neighbour>& neighbours) const = 0;
    // The first relationship on the way from first to second: found is false when no path
    // joins them; reversed is true when first stands on the relationship's right side.
    virtual DBError SetAtFirst(const HBSerialKey<5>& first, const HBSerialKey<5>& second, HBSerialKey<5>& relation,
                               bool& reversed, bool& found) const = 0;
    // The occurrence on one side of a relationship.
    virtual DBError GetRelatedTable(const HBSerialKey<5>& relation, bool side, HBSerialKey<5>& occurrence) const = 0;
    // The relationship's join predicates in their order.
    virtual DBError GetJoinPredicates(const HBSerialKey<5>& relation, std::vector<DBJoinPred>& predicates) const = 0;
    // The fields the related records on one side are sorted by; empty when that side is
    // not sorted.
    virtual DBError GetSortSpec(const HBSerialKey<5>& relation, bool side, std::vector<HBSerialKey<5>>& fields) const = 0;

    // Bits of a relationship's option word.
    enum : uint32_t {
        kDeleteRightWithLeft = 0x1,  // deleting a left record deletes its related right records
        kDeleteLeftWithRight = 0x2,  // and the reverse
    };
    static constexpr int kUnavailable = 3;
    // The relationship's option word; kUnavailable from a graph that does not read it.
    virtual DBError GetOptions(const HBSerialKey<5>& relation, uint32_t& options) const {
        (void)relation;
        options = 0;
        return kUnavailable;
    }
};

}  // namespace Quarn
