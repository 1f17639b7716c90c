// The relationship graph's links and path table: the graph operations of the occurrence
// and the occurrence catalog, and the readers of DBRelationGraph.h.
//
// The path table keeps, for every ordered pair of connected occurrences, the first
// relationship on the path between them. The graph has no cycles, so that path is the
// only one and a connection or disconnection changes whole sides at once.

#include "DBEngine/Schema/DBRelationGraph.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using DBRelationGraph::kMaxRelationBytes;
using DBRelationGraph::Step;

constexpr int kCycle = 8201;
constexpr int kSelfJoin = 8202;
constexpr int kNoGraphNode = -1;

using PairKey = HBKey<HBAbstractKey::kMaxLength>;

// An occurrence key as the graph stores it: one serial sub-key of at most 5 bytes.
bool IsGraphKey(const HBAbstractKey& key) { return key.Length() <= 5 && key.IsValidSerialKey(); }

// A stored relationship key: 1 to 8 bytes that make a key.
bool ReadRelation(const unsigned char* bytes, uint32_t size, HBKey<9>& relation) {
    if (size == 0 || size > kMaxRelationBytes) return false;
    unsigned char raw[kMaxRelationBytes + 1] = {static_cast<unsigned char>(size)};
    std::copy(bytes, bytes + size, raw + 1);
    if (!HBAbstractKey::IsValid(raw)) return false;
    relation = raw;
    return true;
}

// The entries below a node: key and relationship, in key order; damaged entries are
// passed over.
void ReadSteps(HBPosition& node, std::vector<Step>& steps) {
    HBKey<HBAbstractKey::kMaxLength> key;
    unsigned char bytes[kMaxRelationBytes + 1];
    uint32_t size = 0;
    node.GetBegin();
    int found;
    while ((found = node.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry) {
        Step step;
        if (found != HBPosition::kValue || !IsGraphKey(key) || !ReadRelation(bytes, size, step.mRelation)) continue;
        step.mTableAlias = key;
        steps.push_back(step);
    }
}

// The path table at the position of the catalog's KGlobal node.
class PathTable {
public:
    explicit PathTable(HBPosition& global) : mGlobal(global) {}

    std::vector<Step> Entries(const HBAbstractKey& from) {
        std::vector<Step> steps;
        HBPosition node;
        if (node.GetAnchor(mGlobal, from)) ReadSteps(node, steps);
        node.Disassociate();
        return steps;
    }
    bool Lookup(const HBAbstractKey& from, const HBAbstractKey& to, HBKey<9>& relation) {
        PairKey pair;
        unsigned char bytes[kMaxRelationBytes + 1];
        uint32_t size = 0;
        return pair.Concat(from, to) && mGlobal.Get(pair, bytes, size, sizeof bytes) == HBPosition::kValue &&
               ReadRelation(bytes, size, relation);
    }
    void Set(const HBAbstractKey& from, const HBAbstractKey& to, const HBAbstractKey& relation) {
        PairKey pair;
        if (!pair.Concat(from, to)) return;
        if (mGlobal.Get(from) != HBPosition::kNode) mGlobal.PutNode(from);
        mGlobal.Put(pair, relation);
    }
    void Remove(const HBAbstractKey& from, const HBAbstractKey& to) {
        PairKey pair;
        if (pair.Concat(from, to)) mGlobal.Delete(pair);
    }
    void RemoveNode(const HBAbstractKey& from) { mGlobal.Delete(from); }

private:
    HBPosition& mGlobal;
};

bool Contains(const std::vector<Step>& steps, const HBAbstractKey& key) {
    return std::any_of(steps.begin(), steps.end(), [&](const Step& step) { return step.mTableAlias == key; });
}

}  // namespace

// ---- links ----

void DBTableAlias::AddLink(const HBAbstractKey& neighbour, const HBAbstractKey& relation) {
    if (!mLock) return;
    HBPosition links;
    if (!GetDataPos(links, KRelations, true)) return;
    if (links.Put(neighbour, relation)) mChanged = true;
    links.Disassociate();
    Release();
}

void DBTableAlias::DeleteLink(const HBAbstractKey& neighbour) {
    if (!mLock) return;
    HBPosition links;
    if (!GetDataPos(links, KRelations, false)) return;
    if (links.Delete(neighbour)) mChanged = true;
    links.Disassociate();
    Release();
}

bool DBTableAlias::HasCascade() const {
    std::vector<Step> links;
    DBRelationGraph::GetLinks(*this, links);
    if (links.empty()) return false;
    DBRelationCatalog* relations = DBRelationCatalog::Of(static_cast<const DBSchemaCatalog&>(GetCatalog()));
    if (!relations) return false;
    DBRelation relation(*relations, KUnknown);
    for (const Step& link : links) {
        relation.SetKey(link.mRelation);
        const uint32_t bit = relation.GetLeftTable() == mKey ? DBRelation::kDeleteRightWithLeft
                                                             : DBRelation::kDeleteLeftWithRight;
        if (relation.GetOption(bit)) return true;
    }
    return false;
}

// ---- the path table ----

DBError DBTableAliasCatalog::ConnectAliases(const HBSerialKey<5>& a, const HBSerialKey<5>& b,
                                            const HBAbstractKey& relation) {
    DBError error = Open();
    if (error != 0) return error;
    if (a == KUnknown || b == KUnknown) return 0;
    // Either would leave the path table describing a graph it is not.
    if (a == b) return kSelfJoin;
    HBKey<9> existing;
    if (GetNextRelation(a, b, existing)) return kCycle;
    if (relation.IsEmpty() || relation.Length() > kMaxRelationBytes || !relation.IsValid()) return kNoGraphNode;

    {
        DBTableAlias occurrence(*this, a);
        error = occurrence.Open();
        if (error == 0) {
            occurrence.AddLink(b, relation);
            error = occurrence.Commit(true, nullptr);
        }
        if (error != 0) return error;
        occurrence.SetKey(b);
        error = occurrence.Open();
        if (error == 0) {
            occurrence.AddLink(a, relation);
            error = occurrence.Commit(true, nullptr);
        }
        if (error != 0) {
            // The link of a goes again, so that the links never show a join the path
            // table does not.
            occurrence.SetKey(a);
            if (occurrence.Open() == 0) {
                occurrence.DeleteLink(b);
                occurrence.Commit(false, nullptr);
            }
            return error;
        }
    }

    HBPosition global;
    if (!GetDataPos(global, KGlobal, true)) return kNoGraphNode;
    PathTable table(global);
    const std::vector<Step> sideA = table.Entries(a);
    const std::vector<Step> sideB = table.Entries(b);
    // Each occurrence of a's side reaches b's side the way it reaches a, and the other
    // way round.
    for (const Step& x : sideA) {
        HBKey<9> first;
        if (!table.Lookup(x.mTableAlias, a, first)) continue;
        table.Set(x.mTableAlias, b, first);
        for (const Step& y : sideB) table.Set(x.mTableAlias, y.mTableAlias, first);
    }
    for (const Step& y : sideB) {
        HBKey<9> first;
        if (!table.Lookup(y.mTableAlias, b, first)) continue;
        table.Set(y.mTableAlias, a, first);
        for (const Step& x : sideA) table.Set(y.mTableAlias, x.mTableAlias, first);
    }
    // a and b themselves reach the other side through the new relationship.
    table.Set(a, b, relation);
    for (const Step& y : sideB) table.Set(a, y.mTableAlias, relation);
    table.Set(b, a, relation);
    for (const Step& x : table.Entries(a))
        if (x.mTableAlias != b && !Contains(sideB, x.mTableAlias)) table.Set(b, x.mTableAlias, relation);
    global.Disassociate();
    Release();
    return 0;
}

void DBTableAliasCatalog::DisconnectAliases(const HBSerialKey<5>& a, const HBSerialKey<5>& b) {
    if (a == KUnknown || b == KUnknown) return;
    Open();  // without an edit nothing below changes, which is all that can be done
    {
        DBTableAlias occurrence(*this, a);
        if (occurrence.Open() == 0) {
            occurrence.DeleteLink(b);
            occurrence.Commit(false, nullptr);
        }
        occurrence.SetKey(b);
        if (occurrence.Open() == 0) {
            occurrence.DeleteLink(a);
            occurrence.Commit(false, nullptr);
        }
    }
    HBPosition global;
    if (!GetDataPos(global, KGlobal, false)) return;
    PathTable table(global);
    HBKey<9> relation;
    if (table.Lookup(a, b, relation)) {
        // What each side reached through the relationship goes.
        for (const HBSerialKey<5>* side : {&a, &b})
            for (const Step& step : table.Entries(*side))
                if (step.mRelation == relation) table.Remove(*side, step.mTableAlias);
        // The rest of each side forgets what its end no longer reaches.
        for (const HBSerialKey<5>* side : {&a, &b}) {
            const std::vector<Step> kept = table.Entries(*side);
            for (const Step& x : kept)
                for (const Step& y : table.Entries(x.mTableAlias))
                    if (y.mTableAlias != *side && !Contains(kept, y.mTableAlias)) table.Remove(x.mTableAlias, y.mTableAlias);
        }
        for (const HBSerialKey<5>* side : {&a, &b})
            if (table.Entries(*side).empty()) table.RemoveNode(*side);
    }
    global.Disassociate();
    Release();
}

bool DBTableAliasCatalog::GetNextRelation(const HBSerialKey<5>& from, const HBSerialKey<5>& to,
                                          HBAbstractKey& relation) const {
    // One read below the catalog's data node: no position is anchored at the table.
    PairKey path;
    if (!path.Concat(KGlobal, from, to)) return false;
    HBPosition node;
    if (!SetupNodePos(node, GetDataPosKey())) return false;
    unsigned char bytes[kMaxRelationBytes + 1];
    uint32_t size = 0;
    HBKey<9> found;
    const bool connected =
        node.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && ReadRelation(bytes, size, found);
    node.Disassociate();
    Release();
    if (connected) relation = found;
    return connected;
}

// ---- readers ----

namespace DBRelationGraph {

void GetConnectedAliases(const DBTableAliasCatalog& catalog, std::vector<HBSerialKey<5>>& occurrences) {
    HBPosition global;
    if (!catalog.GetDataPos(global, KGlobal, false)) return;
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    global.GetBegin();
    int found;
    while ((found = global.GetNext(key, nothing)) != HBPosition::kNoEntry) {
        if (found != HBPosition::kNode || !IsGraphKey(key)) continue;
        HBSerialKey<5> occurrence{std::in_place, 0};
        occurrence = key;
        occurrences.push_back(occurrence);
    }
    global.Disassociate();
    catalog.Release();
}

void GetPaths(const DBTableAliasCatalog& catalog, const HBAbstractKey& from, std::vector<Step>& paths) {
    HBPosition global;
    if (!catalog.GetDataPos(global, KGlobal, false)) return;
    std::vector<Step> entries = PathTable(global).Entries(from);
    paths.insert(paths.end(), entries.begin(), entries.end());
    global.Disassociate();
    catalog.Release();
}

void GetLinks(const DBTableAlias& occurrence, std::vector<Step>& links) {
    HBPosition node;
    if (!occurrence.GetDataPos(node, KRelations, false)) return;
    ReadSteps(node, links);
    node.Disassociate();
    occurrence.Release();
}

}  // namespace DBRelationGraph

}  // namespace Quarn
