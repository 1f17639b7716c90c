#pragma once
// A walk over a whole key tree that checks what the tree's operations rely on: levels
// from the root down to the data pages, sibling links, one index entry per page in
// sibling order, index keys that separate their pages, leaves in key order across
// pages, and markers where child lists begin and end.

#include <cstdint>
#include <string>

namespace Quarn {

class HBFile;

struct HTreeStats {
    uint16_t mRootLevel = 0;
    uint32_t mPages[16] = {};  // pages per level (level 15 and above are refused)
    uint32_t mLeaves = 0;      // leaves of the data pages, markers included
};

// True when the tree holds together; otherwise false with the first fault in why. Runs
// under the file's storage lock.
bool CheckTree(HBFile& file, std::string& why, HTreeStats* stats = nullptr);

}  // namespace Quarn
