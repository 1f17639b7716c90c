#pragma once
// The consistency checker: reads every page of a local storage file and tests the page
// tree's invariants (root and file length, page headers and sibling links, slot matrix
// and nodes, index entries against their pages, reachability of every data page through
// the index, completeness of every level's chain). Damage is reported as error 805, as
// log lines (debug category 14) and as engine events. The check repairs only the root's
// last-page word (writable files) and free pages missing from the free-page set.

#include <cstdint>

#include "Support/Runtime/BitList.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class HBFile;
class HFrame;

struct HVerifyStats {
    uint32_t mBadBlocks = 0;
    uint32_t mBlocksToProcess = 0;  // the number of the file's last page
    uint32_t mBlocksProcessed = 0;
};

class HBChecker {
public:
    static constexpr unsigned kLevels = 15;  // data level 0 and index levels 1 to 14

    // The link sets of a walk. Entry L holds every page of level L without prev link and
    // every next link of such a page; entry 15 + L every prev link and every page without
    // next link. An intact level gives two equal sets.
    struct HFirstLast {
        BitList mSets[2 * kLevels];
    };

    // Checks every page of a local file. 0 sound, 1 stopped by the user, 805 damaged.
    // With statistics every page is visited and the bad ones counted; without, the walk
    // ends at the first damaged page.
    static Error VerifyAllPages(HBFile* file, HVerifyStats* stats);
    // One pinned page: header, links, slot matrix and neighbours. True when sound.
    static bool VerifyPage(HFrame* frame, HFirstLast* sets);
    // The entries of one pinned index page against their child pages; true when sound,
    // and for data and free pages.
    static bool VerifyIndexPage(HFrame* frame);
    // The slot matrix and nodes of one pinned page. On failure message points into
    // buffer (at least 256 bytes). repair lets a wrong free-space count be corrected.
    static bool VerifySlotMatrix(HFrame* frame, const char*& message, char* buffer, bool repair);

    // Makes the check the one the storage file runs when it opens.
    static void Install();
};

}  // namespace Quarn
