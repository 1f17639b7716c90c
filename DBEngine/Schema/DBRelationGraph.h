#pragma once
// The stored relationship graph of a file, read as it stands: the occurrences of the
// path table and each one's entries (which occurrence it reaches, and the first
// relationship on the way), and an occurrence's links (which neighbour, through which
// relationship).
//
// Both live in the occurrence catalog: the path table below its data node under KGlobal,
// one node per connected occurrence holding one entry per reachable occurrence; the links
// below each occurrence's node under KRelations. The operations that change them are the
// occurrence catalog's ConnectAliases and DisconnectAliases, and the occurrence's AddLink
// and DeleteLink, all defined in DBRelationGraph.cpp.
//
// Stored bytes are outside bytes: an entry whose key is no serial key of at most 5 bytes,
// or whose value is no relationship key of at most 8 bytes, is passed over.

#include <vector>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBTableAlias;
class DBTableAliasCatalog;

namespace DBRelationGraph {

// An occurrence reached, or linked, and the relationship on the way.
struct Step {
    HBSerialKey<5> mTableAlias{std::in_place, 0};
    HBKey<9> mRelation{std::in_place, 0};
};

// The largest relationship key the graph stores, in bytes after the count byte.
constexpr unsigned kMaxRelationBytes = 8;

// The occurrences that have a node in the path table, in key order.
void GetConnectedAliases(const DBTableAliasCatalog& catalog, std::vector<HBSerialKey<5>>& occurrences);
// The path-table entries of one occurrence, in key order.
void GetPaths(const DBTableAliasCatalog& catalog, const HBAbstractKey& from, std::vector<Step>& paths);
// An occurrence's links, in key order.
void GetLinks(const DBTableAlias& occurrence, std::vector<Step>& links);

}  // namespace DBRelationGraph

}  // namespace Quarn
