// Cursor moves over an in-memory row set: a script of moves, traversal-mode changes,
// iteration and record removals drives a cursor and a plain model of where it stands; the
// cursor's record, its answer and its offset always agree with the model.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DBEngine/Cursors/tests/MemoryRowSet.h"

using namespace Quarn;
using namespace Quarn::CursorTest;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The set: ids from the first bytes; sorted when the flag byte says so, in the order given.
    const size_t count = std::min<size_t>(data[0] % 32, size - 2);
    const bool sorted = data[1] & 1;
    std::vector<uint64_t> order;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t id = 1 + data[2 + i];
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    }
    std::vector<uint64_t> ids = order;
    std::sort(ids.begin(), ids.end());
    RefCountedObjPtr<MemoryRowSet> set(new MemoryRowSet(nullptr, HBSerialKey<5>(129), ids, sorted ? order : ids));
    if (!sorted) set->mSorted = false;
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};

    uint64_t at = kBeginId;
    bool ignoreSort = false, iterating = false;
    for (size_t i = 2 + count; i < size; ++i) {
        const uint8_t op = data[i];
        const std::vector<uint64_t>& setOrder = set->Order(ignoreSort);
        const std::vector<uint64_t>& walk = iterating ? set->mList.mIds : setOrder;
        const long long arg = (op >> 4) - 4;
        bool answer = true, expected = true;
        switch (op & 0x0F) {
            case 0:
                at = AtIndex(walk, std::min<long long>(IndexIn(walk, at) + 1, (long long)walk.size() + 1));
                expected = at != kEndId;
                answer = cursor.GetNext();
                break;
            case 1:
                at = AtIndex(walk, std::max<long long>(IndexIn(walk, at) - 1, 0));
                expected = at != kBeginId;
                answer = cursor.GetPrev();
                break;
            case 2:
                at = AtIndex(setOrder, arg);
                expected = at != kBeginId && at != kEndId;
                answer = cursor.Get(arg);
                break;
            case 3:
                if (iterating) continue;
                at = AtIndex(setOrder, std::clamp<long long>(IndexIn(setOrder, at) + arg, 0,
                                                             (long long)setOrder.size() + 1));
                expected = at != kBeginId && at != kEndId;
                answer = cursor.Offset(arg);
                break;
            case 4:
                if (setOrder.empty()) continue;
                at = setOrder[size_t(op >> 4) % setOrder.size()];
                cursor.Set(Rid(at));
                break;
            case 5:
                iterating = false;
                at = AtIndex(setOrder, 1);
                expected = at != kEndId;
                answer = cursor.Reset();
                break;
            case 6:
                ignoreSort = !ignoreSort;
                cursor.SetTraversalMode(ignoreSort);
                break;
            case 7:
                cursor.BeginIteration();
                iterating = iterating || ignoreSort || !set->IsSorted();
                break;
            case 8:
                cursor.EndIteration();
                iterating = false;
                break;
            case 9: {
                // The record under the cursor leaves the set; the cursor finds its nearest.
                if (at == kBeginId || at == kEndId) continue;
                // Where a sorted set puts a row it no longer holds is its tree's business.
                if (set->IsSorted() && !ignoreSort && !iterating) continue;
                const std::vector<uint64_t>& idOrder = set->mList.mIds;
                const long long below = std::lower_bound(idOrder.begin(), idOrder.end(), at) - idOrder.begin();
                set->Remove(at);
                if (idOrder.empty())
                    at = kBeginId;
                else
                    at = below < (long long)idOrder.size() ? idOrder[size_t(below)] : idOrder.back();
                answer = cursor.GetNearest();
                break;
            }
            default:
                continue;
        }
        Check(answer == expected);
        Check(IdOf(cursor) == at);
        Check(cursor.HasIterator() == iterating);
        if (cursor.IsValidRowKey()) Check(cursor.GetRowOffset() == IndexIn(set->Order(ignoreSort), at));
        else Check(cursor.GetRow().mOffset == 0);
    }
    return 0;
}
