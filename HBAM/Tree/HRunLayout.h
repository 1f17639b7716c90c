#pragma once
// A sorted run of values laid out bottom-up: instead of building each value's node into
// its page one by one (and cutting pages as they fill), the data page that holds the
// run's first value is laid out again with the rest of the run after it, page after page
// filled in key order, each new page repeating the path of its first key from the top and
// entered into the index level above as it is made. The pages are ordinary pages of the
// tree, written through the same cache frames as every other change.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quarn {

class HPosInfo;

struct HRunValue {
    const unsigned char* mKey;  // raw key below the anchor, count byte first
    const unsigned char* mBytes;
    uint32_t mLength;
};

// With pos restored on the data page where values[0] was just put (its place on that
// entry) and the storage lock held: lays values[1 .. count) out after it. Every value
// lies below the node of the first nodeSubKeys sub-keys of values[0] (below the anchor; 0:
// the anchor itself), the keys strictly ascending, each value a leaf; values[0] must be the
// last entry below that node. -1: nothing changed (the run or the page is not of that shape, or pages
// could not be had), for the caller to put the values one by one; 1: laid out (the
// position is left without a place on its page, to be found again by key); 0: the tree
// could not take the new pages' index entries (the file is closed as damaged).
// Values longer than longest (the file's big-value threshold: such values are stored
// apart) leave the run to the caller.
int LayOutRun(HPosInfo& pos, const HRunValue* values, size_t count, unsigned nodeSubKeys, uint32_t longest);
// For tests: the runs laid out so far.
inline std::atomic<unsigned long> gRunsLaidOut{0};

}  // namespace Quarn
