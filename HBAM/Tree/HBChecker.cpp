/*
 * Checks a storage file's tree page by page and writes what it finds to the debug log and the
 * engine's event stream. VerifyAllPages flushes the file, checks the root, then visits pages 1 to
 * the last one; each page goes through VerifyPage and then, by its level, through VerifyIndexPage
 * or a descent from the root for its first and last keys. A Walk carries results, first-page
 * counts and cached index entries from page to page, and HFirstLast gathers links that are
 * compared once the walk is through. The root must be checked first, because the later level tests
 * use the level read there.
 */
#include "HBAM/Tree/HBChecker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

using namespace htree;

namespace {

constexpr int kPinCheck = kPinFreeOK | kPinQuiet;              // a malformed page still arrives
constexpr int kPinHeaderOnly = kPinFreeOK | kPinQuiet | kPinRaw;  // free-page bookkeeping only
// Without kPinFreeOK; callers that want to tell a free page from one that cannot be pinned add
// that flag themselves.
constexpr int kPinNeighbour = kPinQuiet;
constexpr unsigned kDebugCategory = 14;
constexpr unsigned kMaxDescent = 64;

void Log(const std::string& text) {
    if (!gDebugger.IsPrintable(kDebugCategory)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << text << '\n';
    gDebugger.Out(message);
}

void Event(long code, const HBFile& file, unsigned long x = 0, unsigned long y = 0, unsigned long z = 0) {
    EngineEventSender::Send(code, file, x, y, z);
}

std::string Num(unsigned long n) { return std::to_string(n); }

// The offset is tested before the node area is read, so a slot pointing outside the area counts as
// no marker instead of causing a read past the array.
bool IsMarker(const HPage& page, const HSlot& slot, unsigned char kind) {
    return slot.mOffset < HPage::kNodeAreaSize && (page.mNodes[slot.mOffset] & HPage::kKindBits) == kind;
}
bool IsBH(const HPage& page, const HSlot& slot) { return IsMarker(page, slot, HPage::kBeginMarker); }
bool IsEH(const HPage& page, const HSlot& slot) { return IsMarker(page, slot, HPage::kEndMarker); }

// The scan does not stop at an empty level: counts of 3, 0, 2 give 3, which lets VerifySlotMatrix
// report level 2 as the gap. The result is 0 when no level holds a slot.
uint16_t DeepestLevel(const HPage& page) {
    uint16_t deepest = 0;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        if (page.mSlots.Count(level) != 0) deepest = level;
    return deepest;
}

// The caller's pointer is nulled too, so a second call on the same variable does nothing. The last
// argument, false, says that the page was not changed here.
void Unpin(HFrame*& frame) {
    if (frame) HBEngine::sEngine->UnpinPage(0, frame, false);
    frame = nullptr;
}

// Unpins a page and drops it from the cache when nobody else holds it, so that a check
// does not fill the cache.
void UnpinAndDrop(HFrame*& frame, HBFile* file, uint32_t page) {
    if (!frame) return;
    // Read before Unpin, which gives up our pin and nulls the pointer. A dirty page stays in the
    // cache even when nobody else holds it.
    const bool alone = frame->mPinCount == 1 && !frame->mDirty;
    Unpin(frame);
    if (alone) HBEngine::sEngine->Invalidate(file, page, nullptr);
}

// The entries of index pages as the descent reads them: each entry's full key and child
// page, in leaf order. The walk's descents pass through the same few index pages again and
// again (the root, the pages above the data pages being checked), and rebuilding every
// entry's full key on each pass is most of a check's time. An entry list is used only
// while its page's bytes are the ones it was read from: a page that a writer changed
// between two pages of the walk is read again.
class IndexEntries {
public:
    struct Page {
        // The value of mClock at the last use; the page with the smallest one is the first to go.
        uint64_t mUsed = 0;
        std::vector<unsigned char> mImage;                    // the page's bytes when read
        std::vector<unsigned char> mKeys;                     // each key's count byte, then its bytes
        std::vector<std::pair<uint32_t, uint32_t>> mEntries;  // (where its key starts, its child)
        bool mCutShort = false;                               // the leaf after the last has no full key

        size_t Bytes() const {
            return sizeof(Page) + mImage.capacity() + mKeys.capacity() + mEntries.capacity() * sizeof(mEntries[0]);
        }
    };

    // The entries of a pinned index page (the frame's page p). The answer lasts until the
    // next call.
    const Page& Of(const HFrame& frame, const HPage& p) {
        // Pages are found by number alone, so one IndexEntries must serve a single file; Walk
        // holds one for that reason. Read gives each image exactly kHPageSize bytes, which keeps
        // the comparison in bounds.
        const auto found = mPages.find(frame.mPageNum);
        if (found != mPages.end() && std::memcmp(found->second.mImage.data(), frame.mBuffer.get(), kHPageSize) == 0) {
            found->second.mUsed = ++mClock;
            return found->second;
        }
        Page& page = found != mPages.end() ? found->second : mPages[frame.mPageNum];
        mBytes -= std::min(mBytes, page.Bytes());
        Read(frame, p, page);
        mBytes += page.Bytes();
        page.mUsed = ++mClock;
        // Over the budget, the pages used longest ago go; never the one just read.
        while (mBytes > kBudget && mPages.size() > 1) {
            // The map holds at least two pages here and only the one just read is passed over, so
            // oldest is a real entry by the time it is erased. Erasing it leaves the reference to
            // the page just read valid, as unordered_map keeps references to its other elements.
            auto oldest = mPages.end();
            for (auto it = mPages.begin(); it != mPages.end(); ++it)
                if (&it->second != &page && (oldest == mPages.end() || it->second.mUsed < oldest->second.mUsed))
                    oldest = it;
            mBytes -= std::min(mBytes, oldest->second.Bytes());
            mPages.erase(oldest);
        }
        return page;
    }

private:
    // Room for the index above a large file's data pages, in whatever order the file
    // holds them; a page of long keys takes more of it.
    static constexpr size_t kBudget = size_t(4) << 20;

    static void Read(const HFrame& frame, const HPage& p, Page& page) {
        page.mImage.assign(frame.mBuffer.get(), frame.mBuffer.get() + kHPageSize);
        page.mKeys.clear();
        page.mEntries.clear();
        page.mCutShort = false;
        for (HSlotPos leaf = DownFirst(p, HSlotPos(1, 0)); !leaf.IsNone(); leaf = p.FindNextLeaf(leaf)) {
            HBKey<255> entry;
            // The entries read so far stay usable. The flag tells PageReachedFor that it may not
            // take the end of the list for the end of the page.
            if (!p.FullPath(leaf, entry)) {
                page.mCutShort = true;
                break;
            }
            // A start offset is kept, not a pointer, because mKeys may move as it grows. Keys of 3
            // and 5 bytes start at 0 and 4, each with its count byte in front.
            page.mEntries.emplace_back(uint32_t(page.mKeys.size()), EntryPage(p, leaf));
            page.mKeys.insert(page.mKeys.end(), entry.Bytes(), entry.Bytes() + 1 + entry.Length());
        }
    }

    std::unordered_map<uint32_t, Page> mPages;  // by page number
    size_t mBytes = 0;
    uint64_t mClock = 0;
};

// The data page that the index leads to for key, found from the root without the tree
// operations (which close a damaged file by force); 0 when the descent goes nowhere.
// On each index page: the child of the last entry not after the key.
uint32_t PageReachedFor(HBFile* file, const HBAbstractKey& key, IndexEntries& index) {
    // Page 1 is the root and may have any valid level; from there each child must lie exactly one
    // level lower, for example 2, 1, 0. A link that leads back up or sideways therefore ends the
    // descent instead of looping.
    uint32_t page = 1;
    int expected = -1;
    for (unsigned step = 0; step < kMaxDescent; ++step) {
        PinHolder pin(HBEngine::sEngine->PinPage(0, file, page, kPinNeighbour, nullptr));
        if (!pin.Get()) return 0;
        const HPage& p = PageOf(pin.Get());
        const uint16_t level = p.Level();
        if (level > HPage::kMaxLevels || (expected >= 0 && level != expected)) return 0;
        if (level == 0) return page;
        const IndexEntries::Page& entries = index.Of(*pin.Get(), p);
        uint32_t child = 0;
        bool past = false;
        HBKey<255> entry;
        for (const auto& [at, entryChild] : entries.mEntries) {
            // Rebuilds the key from its count byte and the bytes after it: a key of 3 bytes copies
            // 4.
            std::memcpy(entry.Bytes(), &entries.mKeys[at], 1u + entries.mKeys[at]);
            // With entries A to page 4, M to page 7 and T to page 9, the key P stops at T and
            // keeps 7; the key M itself also gets 7, since an equal entry is not past the key.
            if (CompareKeys(entry, key) > 0) {
                past = true;
                break;
            }
            child = entryChild;
        }
        // When the list was cut short and no entry lay after the key, the unread entry might have
        // been the right one, so there is no answer. If an entry past the key was seen, the cut
        // comes later and does not matter.
        if (!past && entries.mCutShort) return 0;
        // Still 0 when the key sorts before the first entry, or when the chosen entry itself names
        // page 0.
        if (child == 0) return 0;
        page = child;
        expected = level - 1;
    }
    return 0;
}

// Checks one pinned page and keeps the text of the first fault found. mPage refers into the frame,
// so the frame must stay pinned for as long as the checker is used.
class PageChecker {
public:
    PageChecker(HFrame* frame, HBFile* file) : mFrame(frame), mFile(file), mPage(PageOf(frame)) {}

    // Returns false so that a check can store its message and leave in one statement.
    bool Fail(const std::string& text) {
        mMessage = text;
        return false;
    }

    // The order matters: the level is bounded before it selects a set, and the slot matrix is
    // verified before CheckMarkers and CheckNeighbour read nodes through its offsets. With sets
    // null the links are still compared with the neighbours, but duplicates across pages are not
    // looked for.
    bool Run(HBChecker::HFirstLast* sets) {
        const uint32_t number = mFrame->mPageNum;
        const uint16_t level = mPage.Level();
        if (number == 0) {
            Event(65, *mFile);
            return Fail("Invalid page number");
        }
        if (level > HPage::kMaxLevels) {
            Event(66, *mFile, number, level);
            return Fail("Invalid physical level " + Num(level));
        }
        const uint32_t prev = mPage.PrevPage();
        const uint32_t next = mPage.NextPage();
        // The root is left out because its next-page word holds the number of the file's last
        // page, not a sibling; CheckRoot deals with that word.
        if (number != 1) {
            if (prev == number || prev == 1 || prev == 0xFFFFFFFF) {
                Event(67, *mFile, number, prev);
                return Fail("Invalid prev page link " + Num(prev));
            }
            // For each level one set takes the next links plus the page without a prev link, the
            // other takes the prev links plus the page without a next link. A chain 2, 3, 4 puts 2
            // (no prev), 3 and 4 (next links) in the first and 2, 3 (prev links) and 4 (no next)
            // in the second, so a sound chain fills both alike. A number that arrives twice in one
            // set means that two pages claim the same neighbour.
            if (sets) {
                const uint32_t n = prev == 0 ? number : prev;
                BitList& set = sets->mSets[prev == 0 ? level : HBChecker::kLevels + level];
                if (set.IsSet(n) || !set.Add(n)) {
                    Event(67, *mFile, number, n);
                    return Fail("Duplicate prev page link of page " + Num(n) + " at level " + Num(level));
                }
            }
            if (next == number || next == 1 || next == 0xFFFFFFFF) {
                Event(68, *mFile, number, next);
                return Fail("Invalid next page link " + Num(next));
            }
            if (sets) {
                const uint32_t n = next == 0 ? number : next;
                BitList& set = sets->mSets[next == 0 ? HBChecker::kLevels + level : level];
                if (set.IsSet(n) || !set.Add(n)) {
                    Event(68, *mFile, number, n);
                    return Fail("Duplicate next page link of page " + Num(n) + " at level " + Num(level));
                }
            }
        }
        // A page that reaches this point is in use, so finding it in the free list means it could
        // be handed out again while the tree still needs it.
        if (mFile->mFreePages.IsSet(number)) {
            Event(69, *mFile, number);
            return Fail("Page is incorrectly on the free list");
        }
        const char* message = nullptr;
        char buffer[256];
        // The buffer is local and message points into it; Fail copies the text into mMessage
        // before the buffer goes out of scope.
        if (!HBChecker::VerifySlotMatrix(mFrame, message, buffer, false)) {
            Event(70, *mFile, number);
            return Fail(message ? message : "");
        }
        if (mPage.Level() == 0 && !CheckMarkers()) {
            Event(70, *mFile, number);
            return false;
        }
        if (number == 1) return true;
        // The neighbours are read on every check: a link broken on one side only, or
        // keys out of order across pages, is damage the walk of one page cannot see.
        if (prev != 0 && !CheckNeighbour(prev, false)) return false;
        if (next != 0 && !CheckNeighbour(next, true)) return false;
        return true;
    }

    // Whether pos and each of its ancestors is the first (or last) of its level: the path
    // along which a list may go on from the page before (or after).
    bool OnEdgePath(HSlotPos pos, bool last) const {
        // Climbs from pos to level 1 and gives up at the first step off the edge. For the last
        // edge, slot (2,4) of five passes only if its parent is also the last slot of level 1.
        for (int step = 0; step <= HPage::kMaxLevels && pos.mLevel >= 1; ++step) {
            const uint16_t count = mPage.mSlots.Count(pos.mLevel);
            if (last ? pos.mIndex + 1u != count : pos.mIndex != 0) return false;
            pos = mPage.FindParent(pos);
            if (pos.IsNone()) return false;
        }
        return true;
    }

    // Every list of a data page begins with a begin marker and ends with an end marker,
    // except where it goes on from the page before or after along the page's edge; the
    // tree's top list begins on its first page and ends on its last.
    bool CheckMarkers() {
        const HSlotMatrix& m = mPage.mSlots;
        const bool first = mPage.PrevPage() == 0;
        const bool last = mPage.NextPage() == 0;
        const uint16_t top = m.Count(1);
        if (top == 0) return true;
        // Tests both directions at once: a first page without the begin marker fails, and so does
        // a later page that has one. The end marker below is held to the same rule on the last
        // page.
        if (IsBH(mPage, m.GetSlot(1, 0)) != first)
            return Fail(first ? "No begin marker on the first page" : "Begin marker on a later page");
        if (IsEH(mPage, m.GetSlot(1, static_cast<uint16_t>(top - 1))) != last)
            return Fail(last ? "No end marker on the last page" : "End marker before the last page");
        // The lowest possible level is left out, as its slots have no level beneath them to hold
        // children.
        for (uint16_t level = 1; level < HPage::kMaxLevels; ++level) {
            for (uint16_t i = 0; i < m.Count(level); ++i) {
                const HSlotPos pos(level, i);
                HSlotPos a, b;
                if (mPage.NumChildren(pos, a, b) == 0) continue;
                char text[96];
                // A missing begin marker is accepted only if there is a page before and the parent
                // lies on the page's first edge, because only there can the list have started
                // earlier.
                if (!IsBH(mPage, m.GetSlot(a)) && (first || !OnEdgePath(pos, false))) {
                    std::snprintf(text, sizeof text, "Child list without begin marker at: (%u,%u)", unsigned(level),
                                  unsigned(i));
                    return Fail(text);
                }
                // The mirror case: a list may stay open only along the last edge of a page that
                // has a next page.
                if (!IsEH(mPage, m.GetSlot(b)) && (last || !OnEdgePath(pos, true))) {
                    std::snprintf(text, sizeof text, "Child list without end marker at: (%u,%u)", unsigned(level),
                                  unsigned(i));
                    return Fail(text);
                }
            }
        }
        return true;
    }

    bool CheckNeighbour(uint32_t other, bool isNext) {
        const char* side = isNext ? "Next" : "Prev";
        const uint32_t number = mFrame->mPageNum;
        PinHolder pin(HBEngine::sEngine->PinPage(0, mFile, other, kPinNeighbour | kPinFreeOK, nullptr));
        if (!pin.Get()) return Fail(std::string(side) + " link " + Num(other) + " points to bad page");
        const HPage& o = PageOf(pin.Get());
        if (o.Level() == HPage::kFreeLevel) return Fail(std::string(side) + " link points to free page");
        // A link counts only if the neighbour points back: if page 5 names 8 as its next, page 8
        // must name 5 as its prev.
        const uint32_t back = isNext ? o.PrevPage() : o.NextPage();
        if (back != number)
            return Fail(std::string(side) + " page " + Num(other) + " not doubly linked, its " +
                        (isNext ? "prev" : "next") + " is " + Num(back));
        if (o.Level() != mPage.Level())
            return Fail(std::string(side) + " page " + Num(other) + " at level " + Num(o.Level()) +
                        " instead of level " + Num(mPage.Level()));
        // Keys are compared towards the next page only. The walk visits the pages on both sides of
        // a border, so each border is still covered once, from its left side.
        if (!isNext || mPage.Level() != 0) return true;
        // Goes down the border level by level, setting the last slot of this page against the
        // first slot of the next, and stops at the first level that either page lacks.
        for (uint16_t i = 1; i <= HPage::kMaxLevels && mPage.mSlots.Count(i) != 0 && o.mSlots.Count(i) != 0; ++i) {
            const HSlotPos mine(i, static_cast<uint16_t>(mPage.mSlots.Count(i) - 1));
            const HSlotPos theirs(i, 0);
            HSlotPos lastChild;
            // The list under the last slot is open when its last child is not an end marker. The
            // next page must then start with a continuation at this level, and must not start with
            // one when the list is closed or absent.
            const bool open = mPage.LastChild(mine, lastChild) && !IsEH(mPage, mPage.mSlots.GetSlot(lastChild));
            if (o.IsContinuation(theirs) != open)
                return Fail("Lack of BH/EH continuity with next page " + Num(other) + " at level " + Num(i));
            const HSlot& a = mPage.mSlots.GetSlot(mine);
            const HSlot& b = o.mSlots.GetSlot(theirs);
            // With a marker on either side only the continuity test above applies to this level.
            if (IsBH(mPage, a) || IsEH(mPage, a) || IsBH(o, b) || IsEH(o, b)) continue;
            unsigned char ka[256], kb[256];
            mPage.GetSubKey(a, ka);
            o.GetSubKey(b, kb);
            // Equal sub-keys pass at a border, unlike inside a data page, where nodeSound wants
            // them strictly rising.
            if (HPage::CompareSubKeys(ka, kb) > 0)
                return Fail("Lack of key continuity with next page " + Num(other) + " at level " + Num(i));
        }
        return true;
    }

    HFrame* mFrame;
    HBFile* mFile;
    const HPage& mPage;
    std::string mMessage;
};

// The walk's state between pages.
struct Walk {
    HBFile* mFile = nullptr;
    HVerifyStats* mStats = nullptr;
    // The number of the last page, not a count; 0 when the file's length gives no page to walk.
    uint32_t mLast = 0;
    // A value other than 0 keeps the walk from starting or ends it, except for a user abort that
    // leaves the free-page bookkeeping running.
    Error mResult;
    Error mKept;  // with statistics: the latest page error
    uint16_t mRootLevel = 0;
    uint32_t mFirstPages[HBChecker::kLevels] = {};  // pages without prev link, by level
    std::string mPath;
    IndexEntries mIndex;
};

// The root: pinnable, in use, holding slots, its last-page word the file's last page.
Error CheckRoot(Walk& w) {
    HBEngine::StorageLock lock(w.mFile);
    Error code;
    HFrame* frame = HBEngine::sEngine->PinPage(0, w.mFile, 1, kPinCheck, nullptr, &code);
    if (!frame) {
        // The file's own last error is reported if there is one, otherwise the code that the pin
        // returned.
        const long last = int(w.mFile->mLastError) != 0 ? int(w.mFile->mLastError) : int(code);
        Log("QXVERIFY: *ROOT* page could not be pinned; file error " + std::to_string(last));
        Event(61, *w.mFile, 1, static_cast<unsigned long>(last));
        return Error(805);
    }
    const HPage& root = PageOf(frame);
    w.mRootLevel = root.Level();
    // The root is always an index page (a new file's root has one entry for its data page).
    if (frame->IsFreePage() || DeepestLevel(root) == 0 || root.Level() == 0 || root.Level() > HPage::kMaxLevels) {
        Unpin(frame);
        Log("QXVERIFY: *ROOT* page is marked free");
        Event(75, *w.mFile);
        return Error(805);
    }
    bool repaired = false;
    Error result;
    const uint32_t word = root.NextPage();
    // The file's length decides: with pages 0 to 9 and a stored word of 12, a writable file gets
    // the word 9 and the check goes on. A read-only file cannot be corrected, so the mismatch
    // becomes the result, or goes to mKept when statistics are gathered.
    if (word != w.mLast) {
        Log("QXVERIFY: Last page #" + Num(word) + " doesn't match EOF page #" + Num(w.mLast));
        Event(60, *w.mFile, word, w.mLast);
        if (w.mFile->mReadOnly) {
            if (w.mStats) w.mKept = Error(805);
            else result = Error(805);
        } else {
            PageOf(frame).SetNextPage(w.mLast);
            repaired = true;
        }
    }
    // Passing repaired marks the page as changed, so that the corrected word is not lost with the
    // frame.
    HBEngine::sEngine->UnpinPage(0, frame, repaired);
    return result;
}

// One page of the walk; false when it is damaged.
bool CheckOnePage(Walk& w, uint32_t i, bool checking, HBChecker::HFirstLast& sets) {
    // The lock is held for one page at a time, so writers can get in between two pages of the
    // walk. The neighbours, children and index pages read for this page are all read under the
    // same lock.
    HBEngine::StorageLock lock(w.mFile);
    Error code;
    HFrame* frame = HBEngine::sEngine->PinPage(0, w.mFile, i, checking ? kPinCheck : kPinHeaderOnly, nullptr, &code);
    if (!frame) {
        const long last = int(w.mFile->mLastError) != 0 ? int(w.mFile->mLastError) : int(code);
        Log("QXVERIFY: Page #" + Num(i) + " could not be pinned; file error " + std::to_string(last));
        Event(61, *w.mFile, i, static_cast<unsigned long>(last));
        return false;
    }
    bool sound = true;
    if (frame->IsFreePage()) {
        // A free page missing from the list is added and the page still counts as sound. This also
        // runs after checking has been switched off, which is why the walk goes on to the last
        // page then.
        if (!w.mFile->mFreePages.IsSet(i)) {
            Log("QXVERIFY FREE: Page #" + Num(i) + " not present in free list");
            Event(62, *w.mFile, i);
            w.mFile->mFreePages.Add(i);
        }
    } else if (checking) {
        const uint16_t level = frame->GetLevel();
        // The level comes from a page not yet verified, so it is bounded before it is used as an
        // index. The counts are needed at the end, where each level below the root must have one
        // such page.
        if (i != 1 && level < HBChecker::kLevels && frame->GetWord(HFrame::kPrevWord) == 0) ++w.mFirstPages[level];
        // Tested before VerifyPage, so the links of a page at an impossible level do not get into
        // the sets.
        if (i != 1 && level >= w.mRootLevel && level != kHFreePageLevel) {
            Log("QXVERIFY: Page #" + Num(i) + " at level " + Num(level) + " is not below the root's level " +
                Num(w.mRootLevel));
            Event(66, *w.mFile, i, level);
            sound = false;
        } else if (!HBChecker::VerifyPage(frame, &sets)) {
            sound = false;
        } else if (frame->GetLevel() != 0) {
            sound = HBChecker::VerifyIndexPage(frame);
        } else {
            const HPage& page = PageOf(frame);
            HBKey<255> key;
            // Only the first and last keys are looked up. While the index entries are in order,
            // two keys that lead to the same page enclose no key that leads elsewhere. A page
            // without a readable leaf key gives 0, which never equals i.
            for (int side = 0; side < 2 && sound; ++side) {
                const bool ok = side == 0 ? page.FirstLeaf(key) : page.LastLeaf(key);
                const uint32_t reached = ok ? PageReachedFor(w.mFile, key, w.mIndex) : 0;
                if (reached != i) {
                    Log(std::string("QXVERIFY DATA: Index does not lead to ") + (side == 0 ? "first" : "last") +
                        " entry of page #" + Num(i) + ", instead it goes to page #" + Num(reached));
                    Event(side == 0 ? 63 : 64, *w.mFile, i, reached);
                    sound = false;
                }
            }
        }
    }
    UnpinAndDrop(frame, w.mFile, i);
    return sound;
}

bool SetsDiffer(const BitList& a, const BitList& b) {
    // With equal counts, finding all members of a in b is enough to make the sets equal; the
    // reverse need not be tried.
    if (a.GetCount() != b.GetCount()) return true;
    BitList copy = a;
    uint32_t n;
    for (bool more = copy.GetBegin(n); more; more = copy.GetNext(n, n))
        if (!b.IsSet(n)) return true;
    return false;
}

// The form the engine calls: without statistics, so the walk ends at the first damaged page.
Error RunVerifier(HBFile& file) { return HBChecker::VerifyAllPages(&file, nullptr); }

}  // namespace

// With stats the walk goes on past damaged pages and counts them, and the latest page error is
// returned at the end; without stats the first damaged page ends it. A user abort gives 1.
Error HBChecker::VerifyAllPages(HBFile* file, HVerifyStats* stats) {
    if (!file || !HBEngine::sEngine) return Error(805);
    if (!file->IsLocal()) return Error(3);
    Walk w;
    w.mFile = file;
    w.mStats = stats;
    // Reads of the file's pages parse leniently while the check runs.
    struct CheckingFlag {
        HBFile* mFile;
        bool mWas;
        explicit CheckingFlag(HBFile* f) : mFile(f), mWas(f->mChecking) { f->mChecking = true; }
        // Puts back the earlier value instead of false, so a check begun while the flag was
        // already up leaves it up. As a destructor it also covers the early returns below.
        ~CheckingFlag() { mFile->mChecking = mWas; }
    } flag(file);
    // Pages made since the last flush exist only in the cache: the file's length would
    // count them out, and the root's last-page word would be cut below pages in use.
    if (!file->mReadOnly && !HBEngine::sEngine->FlushFile(file, 0)) return Error(805);
    {
        HBEngine::StorageLock lock(file);
        uint32_t pages = 0;
        // Turns a count into a page number: 10 pages are numbered 0 to 9, so the walk ends at 9. A
        // file with only page 0, or whose length cannot be read, gives 0 and is refused below.
        w.mLast = file->GetPagedEOF(&pages, kHPageSize) && pages > 0 ? pages - 1 : 0;
    }
    w.mPath = file->GetUniversalPath().GetBasename().ConvertToPlatformString();
    const bool alwaysVerify = (file->mOpeningFlags & HBFile::kAlwaysVerify) != 0;
    // This code is only reported; it does not change what is checked.
    long start = 90;
    if (stats) {
        *stats = HVerifyStats();
        stats->mBlocksToProcess = w.mLast;
    } else if (!alwaysVerify) {
        start = file->ReadCleanClose() == 0xA1 ? 97 : 96;
    }
    Log("QXVERIFY: started verification of '" + w.mPath + "', total blocks to process=" + Num(w.mLast));
    Event(start, *file, w.mLast);

    w.mResult = w.mLast == 0 ? Error(805) : CheckRoot(w);
    if (w.mLast == 0) {
        Log("QXVERIFY: *ROOT* page could not be pinned; file error 0");
        Event(61, *file, 1, 0);
    }
    // A root that fails ends the check before the walk, so it is entered here as one page
    // processed and one bad.
    if (w.mResult != 0 && stats) {
        ++stats->mBlocksProcessed;
        ++stats->mBadBlocks;
    }
    Task task(7, 1, 1, w.mLast);
    task.Begin();
    HFirstLast sets;
    bool checking = true;
    if (w.mResult == 0 && w.mLast != 0 && w.mKept == 0) {
        for (uint32_t i = 1; i <= w.mLast; ++i) {
            if (!task.Continue(i)) {
                // A user abort gives 1; other task errors end the walk at once.
                w.mResult = task.mError;
                if (w.mResult != 1) break;
                if (stats || alwaysVerify) {
                    Log("QXVERIFY: user abort, aborting rest of verification from page #" + Num(i));
                    if (alwaysVerify) Event(95, *file, i);
                    break;
                }
                if (checking) {
                    Log("QXVERIFY: user abort, skipping rest of verification from page #" + Num(i));
                    Event(95, *file, i);
                    // From here on pages are pinned for their header only, to complete the free
                    // list. The result stays 1 unless a later page cannot be pinned.
                    checking = false;
                }
            }
            const bool sound = CheckOnePage(w, i, checking, sets);
            if (stats) {
                ++stats->mBlocksProcessed;
                if (!sound) {
                    w.mKept = Error(805);
                    ++stats->mBadBlocks;
                }
            } else if (!sound) {
                w.mResult = Error(805);
                break;
            }
        }
    }
    // The sets are complete only if every page was checked and found sound; after an abort or a
    // damaged page they would differ for no reason of their own. The extra Continue catches an
    // abort that came during the last page.
    if (checking && w.mResult == 0 && w.mKept == 0 && task.Continue(task.mCurrent.load())) {
        for (unsigned level = 0; level < kLevels; ++level) {
            // Each level below the root is one chain: exactly one page without prev link.
            const bool oneChain = level >= w.mRootLevel || w.mFirstPages[level] == 1;
            if (!oneChain || SetsDiffer(sets.mSets[level], sets.mSets[kLevels + level])) {
                Log("QXVERIFY: Next/Prev link mismatch " + Num(level));
                Event(66, *file, 0, level);
                w.mResult = Error(805);
                break;
            }
        }
    } else if (checking && w.mResult == 0 && w.mKept == 0 && task.mError != 0) {
        w.mResult = task.mError;
    }
    task.End();
    // An abort outranks the page errors kept so far; those still show in the bad block count.
    if (stats && w.mResult == 0) w.mResult = w.mKept;

    const int code = int(w.mResult);
    if (code == 0) {
        Log("QXVERIFY: completed verification of '" + w.mPath + "', blocks processed=" + Num(w.mLast));
        Event(91, *file, w.mLast);
    } else if (stats && code == 1) {
        Log("QXVERIFY: aborted verification of '" + w.mPath + "'; found " + Num(stats->mBadBlocks) +
            " bad blocks out of " + Num(stats->mBlocksProcessed) + " processed");
        Event(93, *file, stats->mBadBlocks, stats->mBlocksProcessed);
    } else if (stats) {
        Log("QXVERIFY: failed verification of '" + w.mPath + "', error " + std::to_string(code) + "; found " +
            Num(stats->mBadBlocks) + " bad blocks out of " + Num(stats->mBlocksProcessed) + " processed");
        Event(92, *file, static_cast<unsigned long>(code), stats->mBadBlocks, stats->mBlocksProcessed);
    } else if (code != 1) {
        Log("QXVERIFY: failed verification of '" + w.mPath + "', error " + std::to_string(code));
        Event(94, *file, static_cast<unsigned long>(code));
    }
    return w.mResult;
}

bool HBChecker::VerifyPage(HFrame* frame, HFirstLast* sets) {
    // Frames with nothing to verify pass, so true means that no fault was found, not that the page
    // is in use.
    if (!frame || frame->IsFreePage() || !frame->mFile) return true;
    PageChecker check(frame, frame->mFile);
    if (check.Run(sets)) return true;
    if (check.mMessage.empty()) check.mMessage = "Unknown error";
    Log("VERIFY PAGE: #" + Num(frame->mPageNum) + " " + check.mMessage);
    return false;
}

bool HBChecker::VerifyIndexPage(HFrame* frame) {
    if (!frame || frame->IsFreePage() || frame->GetLevel() == 0 || !frame->mFile) return true;
    HBFile* file = frame->mFile;
    const HPage& page = PageOf(frame);
    const uint32_t number = frame->mPageNum;
    // Compares each entry with the child it names. The caller must hold the storage lock, as
    // CheckOnePage does, so that page and child cannot change in between.
    for (HSlotPos leaf = DownFirst(page, HSlotPos(1, 0)); !leaf.IsNone(); leaf = page.FindNextLeaf(leaf)) {
        const uint32_t child = EntryPage(page, leaf);
        // Page 0 and the page itself can never be children; they are refused without a pin and
        // reported like a child that cannot be pinned.
        HFrame* pinned = child == 0 || child == number
                             ? nullptr
                             : HBEngine::sEngine->PinPage(0, file, child, kPinNeighbour | kPinFreeOK, nullptr);
        if (!pinned) {
            Log("VERIFY INDEX: Index page #" + Num(number) + " points to missing data page #" + Num(child));
            Event(71, *file, number, child);
            return false;
        }
        const HPage& c = PageOf(pinned);
        if (c.Level() == HPage::kFreeLevel) {
            // c refers into the pinned frame, so from here on only the page numbers are used.
            Unpin(pinned);
            Log("VERIFY INDEX: Index page #" + Num(number) + " pointing to free page #" + Num(child));
            return false;
        }
        HBKey<255> entry, first;
        bool sound = page.FullPath(leaf, entry) && c.FirstLeaf(first) && c.Level() + 1u == page.Level();
        if (sound && c.Level() != 0) {
            // An index page's entry is its first key exactly: the descent sends every key
            // from the entry on into it.
            sound = entry == first;
        } else if (sound) {
            // An entry need not equal a data page's first key, as long as descents still end on
            // the right page.
            const int order = CompareKeys(entry, first);
            if (order > 0) {
                // Tolerated: the entry is the first leaf followed by a begin marker.
                HBKey<255> extended = first;
                const unsigned char bh[2] = {0, 1};
                // A first leaf of 41 42 accepts the entry 41 42 00 01 and no other greater one.
                // The length is tested first, because the two extra bytes must fit in a key of
                // 255.
                sound = extended.Length() + 2u <= 255 && extended.Append(bh, 2) && extended == entry;
                if (sound) {
                    Log("VERIFY INDEX: Data page #" + Num(child) +
                        " has the parent of begin hierarchy issue (you can safely ignore this).");
                    Event(73, *file, child);
                }
            } else if (order < 0) {
                // An entry below the first key is sound if the previous page ends before it: with
                // a last key C there, the entry E and a first key G, no stored key lies between E
                // and G. Without a previous page nothing explains the gap, so it fails.
                const uint32_t prev = c.PrevPage();
                sound = prev != 0;
                if (sound) {
                    HFrame* before = HBEngine::sEngine->PinPage(0, file, prev, kPinNeighbour | kPinFreeOK, nullptr);
                    if (!before) {
                        Unpin(pinned);
                        Log("VERIFY INDEX: Data page #" + Num(child) + " has missing previous page #" + Num(prev));
                        Event(72, *file, child, prev);
                        return false;
                    }
                    if (before->IsFreePage()) {
                        Unpin(before);
                        Unpin(pinned);
                        Log("VERIFY INDEX: Data page #" + Num(child) + "'s previous page #" + Num(prev) +
                            " is free.");
                        return false;
                    }
                    HBKey<255> last;
                    sound = PageOf(before).LastLeaf(last) && CompareKeys(last, entry) < 0;
                    Unpin(before);
                }
            }
        }
        if (!sound) {
            Unpin(pinned);
            Log("VERIFY INDEX: Index entry in page #" + Num(number) + " doesn't match first leaf of data page #" +
                Num(child));
            Event(74, *file, number, child);
            return false;
        }
        UnpinAndDrop(pinned, file, child);
    }
    return true;
}

// buffer must have room for 256 bytes, and message points into it on failure, so it must outlive
// the message. Structure is checked first, level by level, and the free-byte count last, since the
// sum relies on sizes already found sound.
bool HBChecker::VerifySlotMatrix(HFrame* frame, const char*& message, char* buffer, bool repair) {
    message = nullptr;
    if (!frame || !frame->mFile) return true;
    HBFile* file = frame->mFile;
    HPage& page = PageOf(frame);
    const HSlotMatrix& m = page.mSlots;
    const bool index = page.Level() != 0;
    const unsigned pageSize = file->mPageSize ? file->mPageSize : kHPageSize;
    auto fail = [&](const char* text) {
        message = buffer;
        std::snprintf(buffer, 256, "%s", text);
        return false;
    };
    char text[160];
    auto at = [&](const char* what, unsigned level, unsigned i) {
        std::snprintf(text, sizeof text, "%s: (%u,%u)", what, level, i);
        return fail(text);
    };
    // Lists of one level lie end to end, so an end marker must be followed by a begin marker and a
    // begin marker may follow nothing else. Key, end, begin, key passes; key, begin and end, key
    // both fail. The first slot has nothing before it to compare.
    auto transitionBad = [&](uint16_t level, uint16_t j) {
        if (j == 0) return false;
        const HSlot& prev = m.GetSlot(level, static_cast<uint16_t>(j - 1));
        const HSlot& slot = m.GetSlot(level, j);
        const bool bh = IsBH(page, slot);
        return (IsEH(page, prev) && !bh) || (bh && !IsEH(page, prev));
    };
    // Size, key length and order of a node; on every level, the deepest included, where
    // the leaves of a page lie and where keys out of order would otherwise pass.
    auto nodeSound = [&](uint16_t level, uint16_t j) {
        const HSlot& slot = m.GetSlot(level, j);
        const bool marker = IsBH(page, slot) || IsEH(page, slot);
        if (!marker) {
            const unsigned size = page.GetBufferSize(slot);
            if (size == 0 || slot.mOffset + size > HPage::kNodeAreaSize) return at("Data too large at", level, j);
            const unsigned char flag = page.mNodes[slot.mOffset];
            if (((flag >> 3) & 3) == 3 && page.mNodes[slot.mOffset + 1] > 219) return at("Key too large at", level, j);
        }
        // Index pages hold no markers, so nothing here would show where one parent's children stop
        // and the next one's start; their order is not compared. On data pages a begin marker
        // starts a new list, so only other slots are compared with the one before, and equal
        // sub-keys fail.
        if (index) {
            if (marker) return at("BH/EH node in the index", level, j);
        } else if (j > 0 && !IsBH(page, slot)) {
            unsigned char a[256], b[256];
            page.GetSubKey(m.GetSlot(level, static_cast<uint16_t>(j - 1)), a);
            page.GetSubKey(slot, b);
            if (HPage::CompareSubKeys(a, b) >= 0) return at("Keys out of order at", level, j);
        }
        return true;
    };
    const uint16_t deepest = DeepestLevel(page);
    if (deepest == 0) {
        std::snprintf(text, sizeof text, "Empty level: (%u)", 1u);
        return fail(text);
    }
    for (uint16_t level = 1; level < deepest; ++level) {
        const uint16_t count = m.Count(level);
        if (count == 0) {
            std::snprintf(text, sizeof text, "Empty level: (%u)", unsigned(level));
            return fail(text);
        }
        if (page.HasChildren(m.GetSlot(level, 0)) && m.Count(level + 1) == 0) {
            std::snprintf(text, sizeof text, "No first leaf on page: (%u,0)", unsigned(level));
            return fail(text);
        }
        // Tracks how the parents of this level divide up the next one. Over five slots, first
        // children 0, 2, 3 give the lists 0-1, 2 and 3-4.
        bool anyChildren = false;
        int lastChildIndex = -1;
        for (uint16_t j = 0; j < count; ++j) {
            const HSlot& slot = m.GetSlot(level, j);
            const bool node = slot.mOffset < HPage::kNodeAreaSize;
            const bool children = node && page.HasChildren(slot);
            // The first list must start at slot 0, otherwise the slots before it would belong to
            // no parent.
            if (children && !anyChildren && slot.mFirstChild != 0) return at("Extra node between levels", level, j);
            if (transitionBad(level, j)) return at("Bad BH/EH transition at", level, j);
            if (node && children) {
                if (page.IsOrdinary(slot) && (page.mNodes[slot.mOffset] & 7) != 0)
                    return at("Can't have both data and children at", level, j);
                // First children must rise strictly: 0, 2, 1 runs backwards, and 0, 2, 2 would
                // give two parents the same list.
                if (int(slot.mFirstChild) < lastChildIndex) return at("Child node not increasing", level, j);
                if (int(slot.mFirstChild) == lastChildIndex)
                    return at("A child node is shared by two parents", level, j);
                if (slot.mFirstChild >= m.Count(level + 1)) return at("Child node not increasing", level, j);
                lastChildIndex = slot.mFirstChild;
            }
            anyChildren |= children;
            if (!node || slot.mOffset > pageSize) return at("Data offset points off the page at", level, j);
            if (!nodeSound(level, j)) return false;
        }
        // This level lies above the deepest one, so without a single child list the slots below it
        // could not be reached.
        if (!anyChildren) {
            std::snprintf(text, sizeof text, "Non-Last level has no children: (%u)", unsigned(level));
            return fail(text);
        }
    }
    // The same slot checks for the deepest level, where a child would point to a level that holds
    // nothing.
    for (uint16_t i = 0; i < m.Count(deepest); ++i) {
        const HSlot& slot = m.GetSlot(deepest, i);
        if (transitionBad(deepest, i)) return at("Bad BH/EH transition at", deepest, i);
        if (slot.mOffset < HPage::kNodeAreaSize && page.HasChildren(slot))
            return at("Lowest level node has a child at", deepest, i);
        if (slot.mOffset >= HPage::kNodeAreaSize || slot.mOffset > pageSize)
            return at("Data offset points off the page at", deepest, i);
        if (!nodeSound(deepest, i)) return false;
    }
    // Adds up the bytes anew: from an area of 2000, nodes of 30 and 12 bytes and one marker leave
    // 1957.
    long free = file->mUsableBytes ? long(file->mUsableBytes) : long(HPage::kNodeAreaSize);
    for (uint16_t level = 1; level <= deepest; ++level) {
        for (uint16_t j = 0; j < m.Count(level); ++j) {
            const HSlot& slot = m.GetSlot(level, j);
            unsigned size = 0;
            if (IsBH(page, slot) || IsEH(page, slot)) {
                size = 1;
            } else if (slot.mOffset < HPage::kNodeAreaSize) {
                size = page.GetBufferSize(slot);
                if (slot.mOffset + size > HPage::kNodeAreaSize) size = 0;
            }
            free -= long(size);
            // Nodes that each fit in the area can still claim more than the whole of it together,
            // as when they overlap; the sum shows that by falling below zero.
            if (free < 0) {
                std::snprintf(text, sizeof text, "Calculated free space as %ld after last buffer of %u at: (%u,%u)",
                              free, size, unsigned(level), unsigned(j));
                return fail(text);
            }
        }
    }
    if (page.FreeBytes() != free) {
        std::snprintf(text, sizeof text, "FreeSpace of %u is incorrect, should be %ld", unsigned(page.FreeBytes()),
                      free);
        // Called for its text only. After a repair the function returns true although message is
        // set, so callers must go by the return value.
        fail(text);
        if (!repair) return false;
        Event(80, *file, frame->mPageNum, page.FreeBytes(), static_cast<unsigned long>(free));
        page.SetFreeBytes(static_cast<uint16_t>(free));
        // Needed for the corrected count to be written back, as the unpins in this code do not
        // mark the frame as changed.
        frame->SetDirty();
        return true;
    }
    return true;
}

void HBChecker::Install() {
    // Must run after the engine has been created; before that it does nothing, and the engine
    // would have no verifier to call.
    if (HBEngine::sEngine) HBEngine::sEngine->mVerifier = &RunVerifier;
}

}  // namespace Quarn
