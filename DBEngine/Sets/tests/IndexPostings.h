#pragma once
// A field's value index read back from a file: for each record id, how many entries list
// it. What the commit tests and the crash harness compare with the records they expect.

#include <cstdint>
#include <map>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::IndexTest {

// A big-endian 64-bit count as the count records store it.
inline uint64_t BigEndian(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

// Empty when the file has no such index.
inline std::map<uint64_t, int> ValueIndexPostings(const HBPosition& root, const HBSerialKey<5>& table,
                                                  const HBSerialKey<5>& field) {
    std::map<uint64_t, int> postings;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(table, KIndex, field);
    path.Append(DBIndexTree::KindKey(0));
    HBPosition bin;
    if (!bin.GetAnchor(root, path)) return postings;
    HBKey<255> entry{std::in_place, 0};
    NullBlobProxy nothing;
    bin.GetBegin();
    for (int found; (found = bin.GetNext(entry, nothing)) != HBPosition::kNoEntry;) {
        if (found != HBPosition::kNode) continue;
        DBRidList list(bin, entry, false);
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (list.NextAfter(rid, rid)) ++postings[rid.GetSerialKeyValue()];
    }
    return postings;
}

}  // namespace Quarn::IndexTest
