// A relationship's stored definition and join predicates, and the stored relationship
// graph (path table and links), as a file holds them. A definition that reads writes back
// as the bytes it was read from, and the relationship reads that or the default; the walk
// over the predicates goes up in key order from the second key, and each predicate it
// gives writes back as its stored bytes; the graph's readers give only sound keys, agree
// with one another, and its edits run over whatever the file holds.
//
// Input: a byte n, then n bytes of the definition record; a byte m, then m predicates
// (a serial value byte, a length byte and that many bytes of the entry); then graph
// entries until the input ends: a byte whose bit 0 chooses the path table or the links
// and whose bits 1-2 and 3-4 pick the two occurrences, a length byte and the entry's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationGraph.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

std::string Take(Reader& in, int most) {
    std::string bytes;
    const int n = in.Byte() % most;
    for (int i = 0; i < n && in.More(); ++i) bytes.push_back(char(in.Byte()));
    return bytes;
}

void Put(HBFile& file, const Path& parent, const HBAbstractKey& key, const std::string& bytes) {
    HBPosition node(&file, parent);
    node.Put(key, bytes.data(), uint32_t(bytes.size()));
    node.Disassociate();
}

// The record read straight from its bytes; a record that reads writes back as them.
void CheckDefinition(const std::string& record, DBRelation::Definition& read, bool& readable) {
    BufferSwapIStream stream(record.data(), record.data() + record.size());
    readable = read.Read(stream);
    if (!readable) return;
    StringSwapStream out;
    read.Write(out);
    const std::string written = out.str();
    Check(written.size() <= record.size() && record.compare(0, written.size(), written) == 0);
}

void CheckPredicates(const DBRelation& relation, const std::vector<std::string>& stored) {
    HBSerialKey<9> key;
    DBJoinPred predicate;
    uint64_t last = 1;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        Check(key.IsValidSerialKey() && key.GetSerialKeyValue() > last);
        last = key.GetSerialKeyValue();
        Check(predicate.GetType() <= DBJoinPred::kLastStoredType);
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        const unsigned length = predicate.Write(bytes, false);
        const std::string& value = stored[last];
        Check(value.size() >= length && value.compare(0, length, reinterpret_cast<const char*>(bytes), length) == 0);
    }
}

void CheckGraph(const DBTableAliasCatalog& occurrences, const std::vector<HBSerialKey<5>>& o) {
    std::vector<HBSerialKey<5>> connected;
    DBRelationGraph::GetConnectedAliases(occurrences, connected);
    for (const HBSerialKey<5>& from : connected) Check(from.IsValidSerialKey() && from.Length() <= 5);
    for (const HBSerialKey<5>& from : o) {
        std::vector<DBRelationGraph::Step> steps;
        DBRelationGraph::GetPaths(occurrences, from, steps);
        for (const HBSerialKey<5>& to : o) {
            HBKey<9> relation{std::in_place, 0};
            const bool found = occurrences.GetNextRelation(from, to, relation);
            bool listed = false;
            for (const DBRelationGraph::Step& step : steps)
                if (step.mTableAlias == to) listed = step.mRelation == relation;
            Check(found == listed);
            if (found) Check(relation.Length() >= 1 && relation.Length() <= 8 && relation.IsValid());
        }
        steps.clear();
        DBRelationGraph::GetLinks(DBTableAlias(const_cast<DBTableAliasCatalog&>(occurrences), from), steps);
        for (const DBRelationGraph::Step& step : steps)
            Check(step.mTableAlias.IsValidSerialKey() && step.mRelation.Length() <= 8 && step.mRelation.IsValid());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("relation.qx7");
    HBFile& file = *setting.file;
    {
        HBPosition root(&file, KNull);
        root.Delete(KRelationCatalog);
        root.Delete(KTableAliasCatalog);
        root.Disassociate();
    }
    Reader in{data, size};
    const std::string record = Take(in, 96);
    const HBSerialKey<5> relationKey = Serial(2);
    const Path node = Join({&KRelationCatalog, &KItems, &relationKey});
    Put(file, node, KModCount, "\x02\x01\x01");
    if (!record.empty()) Put(file, node, KType, record);
    std::vector<std::string> stored(256);
    const int predicates = in.Byte() % 8;
    const Path predicateNode = Join({&node, &KJoinPreds});
    for (int i = 0; i < predicates && in.More(); ++i) {
        const uint8_t serial = in.Byte() % 16;
        const std::string bytes = Take(in, 16);
        HBSerialKey<9> key{std::in_place, 0};
        key.SetSerialKeyValue(serial);
        stored[serial] = bytes;
        Put(file, predicateNode, key, bytes);
    }
    const std::vector<HBSerialKey<5>> o{Serial(1065089), Serial(1065090), Serial(1065091), Serial(1065092)};
    const Path global = Join({&KTableAliasCatalog, &KIndex, &KGlobal});
    for (const HBSerialKey<5>& occurrence : o) {
        const Path item = Join({&KTableAliasCatalog, &KItems, &occurrence});
        Put(file, item, KModCount, "\x02\x01\x01");
    }
    while (in.More()) {
        const uint8_t head = in.Byte();
        const HBSerialKey<5>& from = o[(head >> 1) & 3];
        const HBSerialKey<5>& to = o[(head >> 3) & 3];
        const std::string bytes = Take(in, 12);
        const Path parent = head & 1 ? Join({&global, &from}) : Join({&KTableAliasCatalog, &KItems, &from, &KRelations});
        Put(file, parent, to, bytes);
    }

    DBRelation::Definition expected;
    bool readable = false;
    CheckDefinition(record, expected, readable);
    {
        DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
        RefCountedObjPtr<DBRelationCatalog> relations(new DBRelationCatalog(user, nullptr));
        DBRelation relation(*relations, relationKey);
        const DBRelation::Definition& definition = relation.GetDefinition();
        const DBRelation::Definition none;
        const DBRelation::Definition& model = readable ? expected : none;
        Check(definition.mLeftTable == model.mLeftTable && definition.mRightTable == model.mRightTable &&
              definition.mOptions == model.mOptions && definition.mLeftSortSpec == model.mLeftSortSpec &&
              definition.mRightSortSpec == model.mRightSortSpec);
        CheckPredicates(relation, stored);
        CheckGraph(*user.GetTableAliasCatalog(), o);

        // The edits go over whatever the graph holds and leave it readable.
        DBSchema schema(user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        occurrences.DisconnectAliases(o[0], o[1]);
        occurrences.ConnectAliases(o[2], o[3], relationKey);
        CheckGraph(occurrences, o);
        schema.Abort();
    }
    return 0;
}
