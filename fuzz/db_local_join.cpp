// A value index whose entries come from the input, as a join walks it: entry keys of any
// shape (the null and invalid entries among them), entries that are plain values instead
// of record lists, and record lists whose stored blocks are any bytes. Every operator's
// range and a merged range run over it with probe keys from the input: each walk ends,
// an inverted range keeps to the table's records, any other range keeps to the records
// filed under the index, and the same range asked twice answers the same.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "DBEngine/Find/DBIndexRange.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using Key = HBKey<HBAbstractKey::kMaxLength>;

void Check(bool ok) {
    if (!ok) std::abort();
}

const HBKey<2> kIndex(3);
const HBKey<2> kLists(4);

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
    std::set<uint64_t> ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid) && ids.size() < 100000) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// A key from the input: the two bounding entries, a one-byte value, or raw bytes whose
// count byte may not match their sub-keys.
Key ReadKey(Reader& in) {
    Key key{std::in_place, 0};
    switch (in.Byte() % 4) {
    case 0: key = DBMetaTree::KNullEntry; break;
    case 1: key = DBMetaTree::KInvalidEntry; break;
    case 2: key = HBKey<3>(in.Byte()); break;
    default: {
        unsigned char raw[12] = {};
        raw[0] = in.Byte() % 11;
        for (unsigned i = 1; i <= raw[0]; ++i) raw[i] = in.Byte();
        if (HBAbstractKey::IsValid(raw)) key = raw;
        break;
    }
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("localjoin.qx7");
    HBPosition root(file.get(), KNull);
    root.Delete(kIndex);
    root.Delete(kLists);
    HBPosition index(root, kIndex);
    HBPosition lists(root, kLists);
    Reader in{data, size};

    // The table's records: ids 1 to 40.
    DBRidList all(lists, HBKey<2>(1), false);
    for (uint64_t id = 1; id <= 40; ++id) all.Add(HBSerialKey<9>(id));
    all.FlushCache();

    const int entries = in.Byte() % 12;
    for (int e = 0; e < entries && in.More(); ++e) {
        const Key key = ReadKey(in);
        if (key.IsEmpty()) continue;
        const uint8_t kind = in.Byte();
        if (kind % 5 == 0) {
            // A plain value where a record list belongs.
            std::string bytes(in.Byte() % 16, '\0');
            for (char& c : bytes) c = static_cast<char>(in.Byte());
            index.Put(key, bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else if (kind % 5 == 1) {
            // A list node holding blocks of any bytes.
            HBPosition node(index, key);
            std::string bytes(in.Byte() % 64, '\0');
            for (char& c : bytes) c = static_cast<char>(in.Byte());
            node.Put(HBSerialKey<9>(in.Byte()), bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else {
            DBRidList list(index, key, false);
            const int count = in.Byte() % 6;
            for (int i = 0; i < count; ++i) list.Add(HBSerialKey<9>(1 + in.Byte() % 60));
            list.FlushCache();
        }
    }
    // Everything filed under the index, read back as lists.
    std::set<uint64_t> filed;
    {
        HBPosition walk;
        walk.SetAnchor(root, kIndex);
        walk.GetBegin();
        Key key{std::in_place, 0};
        unsigned char scratch[1];
        uint32_t length = 0;
        while (walk.GetNext(key, scratch, length, sizeof scratch) != HBPosition::kNoEntry) {
            DBRidList list;
            if (list.Initialize(walk, key, false)) {
                for (uint64_t id : Ids(list)) filed.insert(id);
            }
        }
    }
    const std::set<uint64_t> table = Ids(all);

    DBRidList result(lists, HBKey<2>(2), false);
    DBRidList again(lists, HBKey<2>(3), false);
    Task task(137, 0, 0, 0);
    for (int op = 0; op <= 8 && in.More(); ++op) {
        DBIndexRange range;
        if (op == 7) {
            range.SetRangeEnds(DBJoinPred(DBJoinPred::Type(in.Byte() % 9)));
        } else if (op == 8) {
            DBJoinPred lower(DBJoinPred::kGreaterOrEqual, HBSerialKey<5>(1), HBSerialKey<5>(2));
            DBJoinPred upper(DBJoinPred::kLess, HBSerialKey<5>(1), HBSerialKey<5>(3));
            std::vector<DBJoinPred> merged{lower, upper};
            DBJoinPred::OptimizeJoinPredicates(merged);
            range.SetRangeEnds(merged[0]);
        } else {
            range.SetRangeEnds(DBJoinPred::Type(op));
        }
        const Key low = ReadKey(in), high = ReadKey(in);
        if (range.mStartFromValue) range.mStartKey = low;
        if (range.mEndFromValue) range.mEndKey = op == 8 ? high : low;
        Check(range.Find(index, result, all, task) == 0);
        Check(range.Find(index, again, all, task) == 0);
        const std::set<uint64_t> found = Ids(result);
        Check(found == Ids(again));
        for (uint64_t id : found) Check(range.mInvert ? table.count(id) == 1 : filed.count(id) == 1);
    }
    return 0;
}
