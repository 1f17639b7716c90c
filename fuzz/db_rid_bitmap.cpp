// A record-id list whose stored entries come from the input: any ids in two blocks and the
// one after, values of any length, and keys that are no ids among them. Reading never
// fails hard; a block read agrees with membership from storage id by id, a block written
// back reads the same, a list over the entries walks in id order both ways and counts
// what it walks, and its union, intersection and difference with a sound list hold what
// the walk saw.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr uint64_t kBlock = DBBitmap::kBlockIds;
const HBKey<2> kList(7);
const HBKey<2> kOther(8);
const HBKey<2> kResult(9);

std::vector<uint64_t> Walk(const DBAbstractRidList& list) {
    std::vector<uint64_t> ids;
    DBRidListIter iter(&list, false, false);
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("ridbitmap.qx7");
    HBPosition root(file.get(), KNull);
    root.Delete(kList);
    HBPosition node(root, kList);
    Reader in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        // Ids in blocks 1 and 2 and the start of block 3.
        const uint64_t id = kBlock + (uint64_t(in.Byte()) << 8 | in.Byte()) % (2 * kBlock + 64);
        std::string bytes(in.Byte() % 140 * (op & 1 ? 4 : 1), '\0');
        for (char& c : bytes) c = static_cast<char>(in.Byte());
        if (op % 11 == 0) {
            node.Put(HBKey<4>(std::in_place, 3, 2, in.Byte(), in.Byte()), "x", 1);
        } else {
            node.Put(HBSerialKey<9>(id), bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
    }

    for (uint64_t first : {kBlock, 2 * kBlock, 3 * kBlock}) {
        DBBitmap bm;
        const bool found = bm.Load(node, first);
        // Membership from storage for the members, their neighbours and a spread of others.
        for (uint64_t id = first; id < first + kBlock; ++id)
            if (id % 61 == 0 || (found && (bm.IsSet(id) || bm.IsSet(id + 1) || (id > first && bm.IsSet(id - 1)))))
                Check((found && bm.IsSet(id)) == DBBitmap::Test(node, HBSerialKey<9>(id)));
        if (!found) continue;
        // Written back, the block reads the same.
        DBBitmap copy = bm;
        copy.Store(node);
        DBBitmap again;
        Check(again.Load(node, first) == !bm.IsEmpty());
        for (int w = 0; w < DBBitmap::kWords; ++w) Check(again.mWords[w] == bm.mWords[w]);
    }

    DBRidList list(root, kList, false);
    std::vector<uint64_t> forward;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid)) {
        Check(forward.empty() || forward.back() < rid.GetSerialKeyValue());
        forward.push_back(rid.GetSerialKeyValue());
    }
    Check(list.GetCount() == static_cast<long long>(forward.size()));
    DBRidListIter iter(&list, false, true);
    iter.GetEnd();
    size_t back = forward.size();
    while (iter.PrevRid(rid)) Check(back > 0 && forward[--back] == rid.GetSerialKeyValue());
    Check(back == 0);
    iter.Disassociate();
    {
        DBRidList fresh(root, kList, false);
        Check(fresh.IsClear() == forward.empty());
    }

    // Set operations with a sound list: every third id of the span and one past it.
    root.Delete(kOther);
    DBRidList other(root, kOther, false);
    std::vector<uint64_t> thirds;
    for (uint64_t id = kBlock; id < 3 * kBlock + 64; id += 3) thirds.push_back(id);
    for (uint64_t id : thirds) other.Add(HBSerialKey<9>(id));
    other.FlushCache();
    for (int op = 0; op < 3; ++op) {
        std::vector<uint64_t> expected;
        if (op == 0)
            std::set_union(forward.begin(), forward.end(), thirds.begin(), thirds.end(), std::back_inserter(expected));
        else if (op == 1)
            std::set_intersection(forward.begin(), forward.end(), thirds.begin(), thirds.end(),
                                  std::back_inserter(expected));
        else
            std::set_difference(forward.begin(), forward.end(), thirds.begin(), thirds.end(),
                                std::back_inserter(expected));
        root.Delete(kResult);
        DBRidList result(root, kResult, false);
        if (op == 0) result.OrRids(list, other);
        else if (op == 1) result.AndRids(list, other);
        else result.DiffRids(list, other);
        Check(Walk(result) == expected);
        Check(result.GetCount() == static_cast<long long>(expected.size()));
    }
    return 0;
}
