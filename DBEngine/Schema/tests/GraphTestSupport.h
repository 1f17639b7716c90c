#pragma once
// A relationship graph made through the schema catalogs, for tests and benchmarks:
// occurrences of a file's own tables, relationships between them, and their stored option
// word and join predicates rewritten in place, as a later edit of the relationship would
// leave them.

#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::SchemaTest {

// A new occurrence of one of the file's own tables, committed in a schema edit of its own.
inline DBError MakeOccurrence(const DBFileUser& user, const HBSerialKey<5>& table, HBSerialKey<5>& key) {
    DBSchema schema(user);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    if (DBError error = occurrences.Open(); error != 0) return error;
    DBTableAlias occurrence(occurrences, KNull);
    if (DBError error = occurrence.Create(nullptr); error != 0) return error;
    HBSerialKey<5> file{std::in_place, 0};
    file = KLocalToFile;
    occurrence.SetDefinition(file, table);
    if (DBError error = occurrence.Commit(true, nullptr); error != 0) return error;
    key = occurrence.GetKey();
    return schema.Commit(nullptr);
}

// A new relationship between two occurrences, without predicates or options, committed in
// a schema edit of its own.
inline DBError MakeRelationship(const DBFileUser& user, const HBSerialKey<5>& left, const HBSerialKey<5>& right,
                                HBSerialKey<5>& key) {
    DBSchema schema(user);
    DBRelationCatalog& relations = schema.GetRelationCatalog();
    if (DBError error = relations.Open(); error != 0) return error;
    DBRelation relation(relations, KNull);
    if (DBError error = relation.Create(nullptr); error != 0) return error;
    if (DBError error = relation.SetTables(left, right); error != 0) return error;
    if (DBError error = relation.Commit(true, nullptr); error != 0) return error;
    key = relation.GetKey();
    return schema.Commit(nullptr);
}

inline HBKey<32> RelationNode(const HBSerialKey<5>& relation) {
    HBKey<32> node{std::in_place, 0};
    node.Concat(KRelationCatalog, KItems, relation);
    return node;
}

// Rewrites a committed relationship's option word (the last four bytes of its definition,
// most significant first); false when the definition cannot be read or written.
inline bool StoreRelationOptions(const DBFileUser& user, HBFile* storage, const HBSerialKey<5>& relation,
                                 uint32_t options) {
    HBPosition position(storage, RelationNode(relation));
    std::string bytes(512, '\0');
    uint32_t size = 0;
    if (position.Get(KType, bytes.data(), size, uint32_t(bytes.size())) != HBPosition::kValue || size < 4 ||
        size > bytes.size())
        return false;
    for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = char(options >> (24 - 8 * i));
    const bool put = position.Put(KType, bytes.data(), size);
    position.Disassociate();
    user.NotifyCatalogChange(RelationNode(relation), true);
    return put;
}

// Sorts the records related on a committed relationship's right side by the field's first
// repetition descending, and drops the cached sets; false when the definition cannot be
// read or written.
inline bool StoreRightSortDescending(const DBFileUser& user, HBFile* storage, const HBSerialKey<5>& relation,
                                     const HBSerialKey<5>& occurrence, const HBSerialKey<5>& field) {
    HBPosition node(storage, RelationNode(relation));
    std::string bytes(512, '\0');
    uint32_t size = 0;
    if (node.Get(KType, bytes.data(), size, uint32_t(bytes.size())) != HBPosition::kValue) return false;
    DBRelation::Definition definition;
    BufferSwapIStream in(bytes.data(), bytes.data() + size);
    if (!definition.Read(in)) return false;
    HBSerialKey<5> none{std::in_place, 0};
    none = KNull;
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    definition.mRightSortSpec.mVector.emplace_back(DBSortSpec::kDescending, DBFieldSpec(occurrence, field, 1), none,
                                                   DBFieldSpec(unknown, unknown, 1), Locale::Type(0));
    definition.mOptions |= DBRelation::kSortRight;
    StringSwapStream out;
    definition.Write(out);
    const std::string written = out.str();
    const bool put = node.Put(KType, written.data(), uint32_t(written.size()));
    node.Disassociate();
    user.NotifyCatalogChange(RelationNode(relation), true);
    DBRelatedSet::Flush(user);
    return put;
}

// Replaces a committed relationship's stored join predicates (left field first).
inline bool StoreJoinPredicates(const DBFileUser& user, HBFile* storage, const HBSerialKey<5>& relation,
                                const std::vector<DBJoinPred>& predicates) {
    HBPosition node(storage, RelationNode(relation));
    node.Delete(KJoinPreds);
    HBPosition stored;
    stored.SetAnchor(node, KJoinPreds);
    bool put = true;
    uint64_t serial = 2;
    for (const DBJoinPred& predicate : predicates) {
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        put = put && stored.Put(HBSerialKey<9>(serial++), bytes, predicate.Write(bytes, false));
    }
    stored.Disassociate();
    node.Disassociate();
    user.NotifyCatalogChange(RelationNode(relation), true);
    return put;
}

}  // namespace Quarn::SchemaTest
