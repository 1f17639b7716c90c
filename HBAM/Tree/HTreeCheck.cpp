/*
 * Walks the tree from root page 1 down to level 0 and stops at the first broken rule, leaving its
 * description in the caller's string. The leaves of each index level become the list of entries
 * that the next level down is measured against: its sibling chain is collected first, then its
 * pages are matched one to one with those entries and their nodes and keys checked. Pages are
 * pinned one at a time, and the chain is read in a separate pass from the contents, so the tree
 * must not change during the walk.
 */
#include "HBAM/Tree/HTreeCheck.h"

#include <sstream>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeUtil.h"

namespace Quarn {

using namespace htree;

namespace {

std::string Show(const HBAbstractKey& key) {
    std::ostringstream out;
    out << key;
    return out.str();
}

// One leaf of an index page, kept apart from the page because the pin on that page has ended by
// the time the level below is compared with it.
struct Entry {
    HBKey<255> mKey;
    uint32_t mChild;
};

// Whether pos and each of its ancestors is the first (or last) of its level.
bool OnEdgePath(const HPage& page, HSlotPos pos, bool last) {
    while (pos.mLevel >= 1) {
        const uint16_t count = page.mSlots.Count(pos.mLevel);
        if (last ? pos.mIndex + 1u != count : pos.mIndex != 0) return false;
        pos = page.FindParent(pos);
        if (pos.IsNone()) return false;
    }
    return true;
}

// Holds references to the caller's file and message string, so it must not outlive the call that
// made it.
class Checker {
public:
    Checker(HBFile& file, std::string& why, HTreeStats* stats) : mFile(file), mWhy(why), mStats(stats) {}

    // Handles one level per round, root level first. A failure returns at once, so the statistics
    // then cover just the part walked so far.
    bool Run() {
        HTreeStats local;
        HTreeStats& stats = mStats ? *mStats : local;
        stats = HTreeStats();
        uint16_t rootLevel;
        uint32_t highest;
        {
            PinHolder root(Engine().PinPage(0, &mFile, 1, 0, nullptr));
            if (!root.Get()) return Fail("root page 1 cannot be read");
            const HPage& page = PageOf(root.Get());
            rootLevel = page.Level();
            // For the root, this field is used as the bound on the length of a sibling chain, not
            // as a link to follow.
            highest = page.NextPage();
            if (rootLevel == 0 || rootLevel > 14) return Fail("root level " + std::to_string(rootLevel));
        }
        stats.mRootLevel = rootLevel;
        std::vector<Entry> above;  // the entries of the level above, in order
        for (int level = rootLevel; level >= 0; --level) {
            std::vector<uint32_t> pages;
            if (level == rootLevel) {
                pages.push_back(1);
            } else {
                // The first page of a level must have previous link 0, and each later one must
                // point back to the page the walk came from.
                uint32_t prev = 0;
                for (uint32_t page = above.empty() ? 0 : above[0].mChild; page != 0;) {
                    // Keeps a damaged chain from running on without end: with a bound of 5, the
                    // walk fails once 6 pages are listed and yet another follows.
                    if (pages.size() > highest) return Fail("sibling chain of level " + std::to_string(level) + " loops");
                    PinHolder pin(Engine().PinPage(0, &mFile, page, 0, nullptr));
                    if (!pin.Get()) return Fail("page " + std::to_string(page) + " cannot be read");
                    const HPage& p = PageOf(pin.Get());
                    if (p.Level() != level)
                        return Fail("page " + std::to_string(page) + " has level " + std::to_string(p.Level()) +
                                    ", expected " + std::to_string(level));
                    if (p.PrevPage() != prev)
                        return Fail("page " + std::to_string(page) + " previous " + std::to_string(p.PrevPage()) +
                                    ", expected " + std::to_string(prev));
                    pages.push_back(page);
                    prev = page;
                    page = p.NextPage();
                }
                // The matching below indexes the entries by page position, so the two counts must
                // agree before it starts.
                if (pages.size() != above.size())
                    return Fail("level " + std::to_string(level) + " has " + std::to_string(pages.size()) +
                                " pages and " + std::to_string(above.size()) + " index entries");
            }
            if (level < 16) stats.mPages[level] = static_cast<uint32_t>(pages.size());
            std::vector<Entry> entries;
            // Carried over from page to page of the level, so the order tests also span page
            // boundaries.
            HBKey<255> previousLeaf{std::in_place, 0};
            bool haveLeaf = false;
            for (size_t i = 0; i < pages.size(); ++i) {
                PinHolder pin(Engine().PinPage(0, &mFile, pages[i], 0, nullptr));
                if (!pin.Get()) return Fail("page " + std::to_string(pages[i]) + " cannot be read");
                const HPage& p = PageOf(pin.Get());
                const std::string where = "page " + std::to_string(pages[i]) + ": ";
                if (level < rootLevel) {
                    if (above[i].mChild != pages[i])
                        return Fail("index entry " + std::to_string(i) + " of level " + std::to_string(level + 1) +
                                    " points to " + std::to_string(above[i].mChild) + ", the level has " +
                                    std::to_string(pages[i]));
                    HBKey<255> first;
                    if (!p.FirstLeaf(first)) return Fail(where + "first key too long");
                    if (i == 0) {
                        // A raw key of 2 bytes holding one zero-length sub-key with code 1. The
                        // first entry of every index level must be exactly this key, which sorts
                        // ahead of ordinary keys, so a search for a small key still finds a page
                        // to enter.
                        const unsigned char begin[3] = {2, 0, 1};
                        HBKey<255> b;
                        b = begin;
                        if (above[i].mKey != b) return Fail(where + "leftmost entry is " + Show(above[i].mKey));
                    } else {
                        // With the test against the previous leaf below, an entry must lie after
                        // the last key of the page before and not after the first key of its own.
                        // If one data page ends at b and the next begins at d, an entry c or d
                        // passes, while b or e would send a search to the wrong page.
                        if (CompareKeys(above[i].mKey, first) > 0)
                            return Fail(where + "entry " + Show(above[i].mKey) + " after first key " + Show(first));
                        // An index page's entry follows its first key exactly: the descent
                        // sends every key from the entry on into the page.
                        if (level >= 1 && above[i].mKey != first)
                            return Fail(where + "index page entry " + Show(above[i].mKey) + " is not its first key " +
                                        Show(first));
                        if (haveLeaf && CompareKeys(previousLeaf, above[i].mKey) >= 0)
                            return Fail(where + "entry " + Show(above[i].mKey) + " not after the previous page's " +
                                        Show(previousLeaf));
                    }
                }
                // CheckPage takes the last slot of level 1 as count - 1, which would wrap round on
                // an empty page.
                if (p.mSlots.Count(1) == 0) return Fail(where + "empty");
                if (!CheckPage(p, level, where)) return false;
                // Leaves in order.
                for (HSlotPos leaf = DownFirst(p, HSlotPos(1, 0)); !leaf.IsNone(); leaf = p.FindNextLeaf(leaf)) {
                    HBKey<255> key;
                    if (!p.FullPath(leaf, key)) return Fail(where + "key too long");
                    if (haveLeaf && CompareKeys(previousLeaf, key) >= 0)
                        return Fail(where + "key " + Show(key) + " not after " + Show(previousLeaf));
                    previousLeaf = key;
                    haveLeaf = true;
                    // Data leaves are just counted; index leaves go on to become entries for the
                    // next round.
                    if (level == 0) {
                        ++stats.mLeaves;
                        continue;
                    }
                    const unsigned char* value;
                    unsigned length;
                    if (!p.GetValue(p.mSlots.GetSlot(leaf), value, length) || length != 4)
                        return Fail(where + "index leaf " + Show(key) + " without page number");
                    Entry e;
                    e.mKey = key;
                    // The page number is stored high byte first: bytes 0, 0, 1, 2 give page 258.
                    e.mChild = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
                    entries.push_back(e);
                }
            }
            above = std::move(entries);
        }
        return true;
    }

private:
    bool Fail(const std::string& text) {
        mWhy = text;
        return false;
    }

    // Checks the nodes of one page without regard to key order, which Run tests itself. It has
    // already set the message when it returns false.
    bool CheckPage(const HPage& p, int level, const std::string& where) {
        const bool leftmost = p.PrevPage() == 0;
        for (uint16_t l = 1; l <= HPage::kMaxLevels; ++l) {
            for (uint16_t i = 0; i < p.mSlots.Count(l); ++i) {
                const HSlotPos pos(l, i);
                const HSlot& slot = p.mSlots.GetSlot(pos);
                // Must come before the node byte is read, since the offset is used as an index
                // into the node area.
                if (slot.mOffset >= HPage::kNodeAreaSize) return Fail(where + "slot without node");
                const unsigned char flag = p.mNodes[slot.mOffset];
                if (level != 0) {
                    if ((flag & HPage::kKindBits) != 0) return Fail(where + "marker in an index page");
                    HSlotPos first, last;
                    const bool inner = p.NumChildren(pos, first, last) > 0;
                    // The low three bits tell the form of the value, 0 meaning none. In an index
                    // page a node either leads to children or carries a page number, never both.
                    if (inner && (flag & 7) != 0) return Fail(where + "index node with children and a value");
                    continue;
                }
                HSlotPos first, last;
                if (p.NumChildren(pos, first, last) == 0) {
                    if (p.HasChildren(slot)) return Fail(where + "children bit without children");
                    continue;
                }
                // A list may lack its begin marker only where it continues from the previous page,
                // which requires its parent and all ancestors to be first on their levels. If a
                // list 1 to 9 is cut before 5, the later page starts it at 5 and the earlier one
                // ends it at 4 without an end marker, the mirrored case tested next.
                if (!IsMarkerNode(p, first, HPage::kBeginMarker) && (leftmost || !OnEdgePath(p, pos, false)))
                    return Fail(where + "child list without begin marker at (" + std::to_string(l) + "," +
                                std::to_string(i) + ")");
                if (!IsMarkerNode(p, last, HPage::kEndMarker) && (p.NextPage() == 0 || !OnEdgePath(p, pos, true)))
                    return Fail(where + "child list without end marker at (" + std::to_string(l) + "," +
                                std::to_string(i) + ")");
            }
        }
        // The top list spans all data pages, so its begin marker belongs on the first page alone
        // and its end marker on the last alone. Both directions are tested: a missing marker and
        // one in the wrong page fail alike.
        if (level == 0) {
            const bool begins = IsMarkerNode(p, HSlotPos(1, 0), HPage::kBeginMarker);
            const uint16_t count = p.mSlots.Count(1);
            const bool ends = IsMarkerNode(p, HSlotPos(1, static_cast<uint16_t>(count - 1)), HPage::kEndMarker);
            if (begins != leftmost) return Fail(where + "top begin marker " + (begins ? "in a later page" : "missing"));
            if (ends != (p.NextPage() == 0)) return Fail(where + "top end marker " + (ends ? "before the last page" : "missing"));
        }
        return true;
    }

    HBFile& mFile;
    std::string& mWhy;
    // May be null; Run then counts into a local of its own.
    HTreeStats* mStats;
};

}  // namespace

bool CheckTree(HBFile& file, std::string& why, HTreeStats* stats) {
    why.clear();
    // Tested here because Engine() dereferences the pointer without a check.
    if (!HBEngine::sEngine) {
        why = "no storage engine";
        return false;
    }
    return Checker(file, why, stats).Run();
}

}  // namespace Quarn
