#pragma once
// The working state of one operation on a local storage file's key tree: the place of a
// position (its anchor node, its current entry below the anchor, both as pages and slot
// positions, and their keys) restored from its saved slot with the current page pinned,
// then searched, moved, inserted into or deleted from, and saved back.
//
// The tree: page 1 is the root, always an index page; index pages (level >= 1) hold for
// every page of the level below it one entry, that page's first key with the page number
// as value; data pages (level 0) hold the keys and values. Pages of one level are chained
// in key order. Every page repeats from its top the path of each key it holds, so a path
// found in one page is a full path. A hierarchy's child list starts with a begin marker
// in the page where it begins and ends with an end marker in the page where it ends.
//
// Keys are raw key bytes (count byte first); a zero-length sub-key is a marker and always
// the last sub-key. Every operation runs under the storage lock of the file; nothing here
// locks. An operation that fails reports false; a damaged tree (an index that does not
// lead where it must) force-closes the file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "HBAM/Pages/HSlotPos.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

struct HRunValue;

class BlobProxy;
class HBAbstractKey;
class HBFile;
class HDeleteRange;
class HFrame;
class HKeptPin;
class HPage;
class Task;

// How ClusterFile reorganises a file.
enum HClusterKind : int {
    kDetachFreeList = 0,  // move the last pages into the free pages below, cut the file short
    kClusterLevels = 1,   // pack each level's pages full, then that, then number every level's
                          // pages in chain order, top level first
};

class HPosInfo {
public:
    // SetPath modes.
    // kInPage: the caller knows the key lies in the current data page (an in-order writer
    // that carries the page's upper bound from its descent), so a miss past the page's
    // last slot is built there instead of sending the walk down from the root.
    // kDropMiss: the caller gives up the place after a miss, so the miss leaves the current
    // key empty rather than spelling where the search stopped.
    enum : unsigned short { kCreate = 0x01, kClamp = 0x02, kInPage = 0x04, kDropMiss = 0x08 };
    // Free bytes above which a page is merged with a neighbour.
    static constexpr unsigned kMergeFreeBytes = 3056;
    // Index pages a descent may pass before the tree counts as damaged.
    static constexpr unsigned kMaxDescent = 64;

    HPosInfo() = default;  // own slot, no file
    explicit HPosInfo(HBFile* file) { mLocalSlot.mFile = file; }  // a temporary position
    // A copy with its own slot (the other's working slot) and its own pin on the frame.
    HPosInfo(const HPosInfo& other);
    HPosInfo& operator=(const HPosInfo&) = delete;
    ~HPosInfo();

    // ---- the saved place ----
    // Makes slot the working slot and pins its current page. False, and the slot without
    // a place, when the page cannot be pinned.
    bool RestorePosition(HBAMSlot& slot);
    // Makes slot the working slot with no page pinned, for a search that starts at the
    // tree's root and pins each page as it descends.
    void UseSlotUnpinned(HBAMSlot& slot);
    // Records the page's modification count, unpins, and copies the working slot into
    // slot when they differ.
    void SavePosition(HBAMSlot& slot);
    void DontSavePosition();
    // Restore, find the current key again, save.
    void RefreshPosition(HBAMSlot& slot);
    // The same where the page changed since the save; a place on an unchanged page stays.
    void RefreshStalePosition(HBAMSlot& slot);
    void SaveAnchorOnly(HBAMSlot& slot) const;
    // Saves the working slot as SavePosition does, but keeps the pin and goes on with copy,
    // the saved slot copied since, as the working slot: what restoring copy would give,
    // without pinning the page again. False, with nothing saved, when no page is pinned or
    // copy stands on another page.
    bool HandOver(HBAMSlot& copy);
    // The page's count wrapped: slots resting on it forget their stored counts.
    static void ZeroStoredModCounts(HFrame* frame);

    // ---- search and navigation ----
    // Walks key in the current page from mCurrentPos; true when the walk reaches a node
    // with a value. exact: every sub-key so far matched.
    bool PathSearch(const unsigned char* key, bool& exact);
    // PathSearch from the place after the key's first skip sub-keys (mCurrentPos), noting
    // each place it reaches while exact into record.
    struct PathRecord;
    bool PathWalk(const unsigned char* key, bool& exact, unsigned skip, PathRecord* record);
    // The keys a descent leads to one data page lie below the least index entry that
    // follows the entry it took on any level: every key from the key it was made for up to
    // (not including) mKey reaches the same page. mOpen: no entry followed on any level.
    struct Bound {
        bool mOpen = true;
        HBKey<255> mKey;
    };
    // In an index page: moves to the child page for the anchor key followed by key; with
    // bound, lowers it to the index entry after the one taken (a key that cannot be read
    // closes the bound at the empty key, which no key lies below).
    // What a thread's descent keeps of the index pages it passed: for each level the page
    // and the places its walk reached after each of the path's first sub-keys. The next
    // descent of the thread on the same file, while the file's change count stays, takes
    // up the walk in a page it passes again after the sub-keys the two paths share.
    struct DescentMemo;
    // Where a descent that starts below the root finds the key on a page it tries.
    enum class Edge : uint8_t {
        kInside,  // between two other slots of its level: a descent from the root passes here
        kPast,    // on the page's last slot of its level: the key may lie on the next page
        kOther,   // before the page's second slot, or not reached
    };
    // With edge, for a page a descent starts on below the root: the child is taken only
    // where the key's entry lies between two other slots of its level on the page, which
    // proves that a descent from the root passes the page; elsewhere *edge says where the
    // key stands, and the page stays pinned with nothing moved.
    bool DescendLevel(const unsigned char* key, Bound* bound = nullptr, DescentMemo* memo = nullptr,
                      unsigned level = 0, Edge* edge = nullptr);
    // From the root to the data page for key (below the anchor), the anchor located there;
    // with bound, the data page's bound as the descent saw it. A position of an operation
    // that changes no page (mReadsOnly) takes up the thread's last descent where it can.
    bool GotoViaIndex(const unsigned char* key, Bound* bound = nullptr);
    // The same for a key the caller has found sound already (a search's own copy).
    bool GotoViaIndexChecked(const unsigned char* key, Bound* bound = nullptr);
    // Whether descents of read-only operations take up the thread's last descent (on
    // unless a test compares them with descents from the top).
    static void UseDescentMemo(bool use);
    // Walks (with kCreate builds) the path of key below the anchor. Search: true when the
    // key exists. Create: true when a node was built.
    bool SetPath(const unsigned char* key, BlobProxy& value, unsigned short length, unsigned short mode);
    bool SetCurrent(const unsigned char* key, bool clamp);
    // The current entry's value; false for no place, a node without value or a marker.
    bool GetCurrentData(BlobProxy& out);
    // To the begin (end) marker of the anchor's children.
    bool First();
    bool Last();
    // To the next (previous) child of the anchor, across pages; false at the end (begin)
    // marker.
    bool Next();
    bool Prev();
    // The current entry becomes the anchor; the place moves to its begin marker.
    bool SetAnchorToCurrent();

    // ---- index pages ----
    // Places this position on the entry of index level level that points to page, looked
    // for at key's place, next to it, and by the page number.
    bool FindIndexEntry(const HBAbstractKey& key, uint16_t level, uint32_t page);
    // The first key of page (of level level) changed to key: its entry, and the entries
    // above when they were first of their pages, follow.
    bool ReIndex(const HBAbstractKey& key, uint16_t level, uint32_t page);
    // Inserts the entry of the pinned page child into index level level.
    static bool InsertIndex(uint16_t level, HFrame* child);
    // InsertIndex of each pinned child in turn, their first keys ascending, with the same
    // index pages: an entry whose place is the index page the entry before went into is
    // put there without a descent from the root. False at the first that fails.
    static bool InsertIndexRun(uint16_t level, HFrame* const* children, size_t count);
    // With this position on an entry: removes it when it points to page.
    bool DeleteIndexEntry(uint32_t page);
    // Finds and removes page's entry at index level level, then tidies the index page.
    bool DeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t page);
    // On the root: moves its content to a new page and gives page 1 a new top level.
    bool SplitRoot();
    // Points the entry of oldPage at level level to newPage.
    bool ModifyIndex(const HBAbstractKey& key, uint16_t level, uint32_t oldPage, uint32_t newPage);

    // ---- insertion ----
    // Makes the current page have needed free bytes, sharing to the left or splitting.
    // False when no room can be made (the file is then closed as damaged).
    bool MakeRoom(const HSlotPos& pos, unsigned short needed);
    // Stores length bytes from value under key. False when it could not be stored. mode
    // may add kInPage to SetPath's walk.
    bool InsertAt(const unsigned char* key, unsigned short length, BlobProxy& value, unsigned short mode = 0);
    // InsertAt's second half, for a key whose entry SetPath made current: replaces its
    // value (and whatever was below it). False when it could not be stored.
    bool ReplaceCurrent(const unsigned char* key, unsigned short length, BlobProxy& value);
    // An in-order writer's put beside its last entry, for a key the caller knows to lie on
    // the current data page (as kInPage): the path the key shares with the current entry
    // is taken from the current entry's place, and the search goes on from where the two
    // keys part, first at the next node of that level, else among the following siblings
    // and then down the rest of key, without the walk from the anchor. The entry is made
    // (or replaced) exactly as InsertAt with kInPage makes it. -1 when the current entry
    // gives no such start (nothing done: the caller takes InsertAt), else 1 stored, 0 not
    // stored, as InsertAt answers. With createOnly an entry already at key is left as it
    // is, and -1 answered.
    int PutNear(const unsigned char* key, unsigned short length, BlobProxy& value, bool createOnly = false);
    // New entries among the anchor's children at the position: after the entry it stands
    // on (a child of the anchor), or where a search that missed left it. Builds those of
    // values (raw keys of one sub-key each, strictly ascending), one after the other, while
    // each lies between the slot before that place and the slot after it on this page, is
    // no longer than longest and the page has its room: each made as InsertAt makes it
    // there, with the same stored page. Answers how many were built (the position on the
    // last of them); the rest are for InsertAt.
    // With lastChildren, told that the anchor's node holds nothing after the entry the
    // position stands on, they are also built after it when it is the anchor's last child
    // on this page.
    size_t AppendChildren(const HRunValue* values, size_t count, uint32_t longest, bool lastChildren = false);
    // Tests: off, InsertAt builds or replaces no entry beside the current one without the
    // walk.
    static inline std::atomic<bool> sAppendAfterCurrent{true};
    // InsertAt for a key of one sub-key below the anchor on this page found at the slot
    // the position stands on, the one after it or the one before it, or lying between the
    // first two (or, for a position a search that missed left, around its place): replaced
    // or built there as InsertAt does it. -1, with nothing done, for any other key.
    int PutBesideCurrent(const unsigned char* key, unsigned short length, BlobProxy& value);
    // The anchor's node on this page, the place after the current entry (or where a search
    // that missed left the position) and the anchor's children here, the slot before the
    // place among them; false when the position gives none.
    bool PlaceBesideCurrent(HSlotPos& anchor, HSlotPos& place, HSlotPos& first, HSlotPos& last) const;
    // AppendChildren from the slots found: previous and next the sub-keys around place (no
    // next: none after it in the anchor's node).
    size_t BuildChildren(const HSlotPos& anchor, const HSlotPos& place, const unsigned char* previous,
                         const unsigned char* next, const HRunValue* values, size_t count, uint32_t longest);
    // Makes the node at mCurrentPos a hierarchy node with an empty child list.
    bool InsertHierarchy();
    bool InsertHierarchyAt(const unsigned char* key);
    // The same for the entry at key that a search just built (SetPath with kCreate) and
    // left the position on: made a node where it stands, without finding it again.
    bool InsertBuiltHierarchyAt(const unsigned char* key);

    // ---- deletion ----
    // Deletes the entry key (below the anchor) with everything below it.
    bool DeleteAt(const unsigned char* key);
    // Deletes the entries at count keys (below the anchor, ascending) with everything
    // below them, in key order; answers how many of the first keys went before one could
    // not be deleted (absent, or a failure), the rest then untouched. Neighbouring
    // one-sub-key entries of one page go together in one pass over the page.
    size_t DeleteEach(const unsigned char* const* keys, size_t count);
    // Deletes every descendant of the node at mCurrentPos; the node stays.
    bool DeleteBelowCurrent();
    // Removes page from the tree and frees it (the only data page is emptied instead).
    bool DeletePage(uint32_t page);
    // Deletes the node at pos with each ancestor left without children in this page, or
    // the whole page when it held only that branch.
    bool DeleteBranch(const HSlotPos& pos, HPosInfo* other);
    bool DeleteSection(const HSlotPos& first, const HSlotPos& last, HPosInfo* other, bool collapse);
    // Merges the current page with its next page, else with its previous page.
    void TryMerge();
    // Before a deletion on frame's page: moves this position off the slots it removes.
    bool AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level);
    bool AdjustDelNodes(HFrame* frame, const HSlotPos& first, const HSlotPos& last, uint16_t level);

    // ---- state ----
    HBAMSlot& Slot() { return *mSlot; }
    const HBAMSlot& Slot() const { return *mSlot; }
    // The page of mFrame (pinned). Inline: a search looks at it at every step.
    HPage& Page() const { return PageOf(*mFrame); }
    HBFile* File() const { return mSlot->mFile; }
    // Moves the pin to page of the position's file (flags as PinPage); false when the
    // page cannot be pinned (mFrame is then null).
    bool MovePin(uint32_t page, int flags = 0);
    void Unpin();
    // The tree does not hold together (an index that leads nowhere, a cycle, a wrong
    // level): logs the line, stores the damaged-file error (805) and force-closes.
    static void TreeDamaged(HBFile* file, const std::string& line);

    // ---- search and insertion helpers ----
    // After SetPath's walk missed at sub-key subkey (below parent, at place): builds the
    // rest of the key's path. Answers whether a node was built; mState and mCurrentKey are
    // the caller's.
    bool BuildPath(const unsigned char* key, const unsigned char* subkey, HSlotPos parent, HSlotPos place,
                   BlobProxy& value, unsigned short length);
    // Whether pos lies on the page's first path (every level above it starts with an
    // ordinary node with children).
    bool OnFirstPath(const HSlotPos& pos) const;
    // Re-keys the current page's index entry under its present first key.
    bool ReIndexCurrentPage();
    // The key's sub-key as a one-sub-key key into mCurrentKey (markers as KBeginH/KEndH).
    // False, and mCurrentKey unchanged, for a sub-key too long to make a key (a damaged
    // page).
    bool SetCurrentKeyToNode(const HSlotPos& pos);
    // The same from the sub-key (count byte first) read already.
    bool SetCurrentKeyToSubKey(const unsigned char* subkey);

    HBAMSlot* mHBAM = nullptr;  // the slot restored from, null in copies and temporaries
    // The operation changes no page: its descents may take up the thread's last one.
    bool mReadsOnly = false;
    // The memo the last successful descent from the top went by (null: none).
    const DescentMemo* mDescentMemo = nullptr;
    // A reader of keys one after another (a join's probes) keeps the index pages of its last
    // descent: while the file's change count stays, the next descent starts on the lowest of
    // them that holds the key between two of its entries, the pages above it not pinned nor
    // searched again. Kept while this object serves one reader; never copied.
    struct KeptPath {
        static constexpr unsigned kHops = 8;
        const HBFile* mFile = nullptr;  // none: nothing kept
        uint64_t mChanges = 0;
        unsigned mHops = 0;
        uint32_t mPage[kHops];
        uint16_t mLevel[kHops];
    };
    bool mKeepPath = false;
    KeptPath mKeptPath;
    // An in-order writer: a data page split for an append keeps all but its last leaf on
    // the left, which is not written again, instead of cutting near three quarters.
    bool mAppendSplit = false;
    // Searches in a row that began in the page the slot stood on and found the key in
    // another (kept while this object serves one reader from search to search). From
    // kPageMissesToSkip on, a search descends at once; one that lands on the page it would
    // have tried starts the tries again.
    static constexpr uint8_t kPageMissesToSkip = 4;
    uint8_t mPageMisses = 0;
    HBAMSlot* mSlot = &mLocalSlot;
    HBAMSlot mLocalSlot;
    HFrame* mFrame = nullptr;
    // The caller's pin kept between its operations (null: none): the restore takes it when
    // it holds the slot's page, and the save keeps the pin on the page it leaves. Not copied.
    HKeptPin* mKept = nullptr;

    // ---- maintenance ----
    // Lifts the anchor by levels and puts the current entry on the entry it left. False
    // without a place, or past the top of the tree (the anchor then stays at the top).
    // Without relativeKey the current key is left as it was, for a caller that sets it
    // itself once the anchor is lifted.
    bool Hoist(unsigned levels, bool relativeKey = true);
    // Deletes everything below the anchor's entry, leaves it an empty hierarchy and
    // stands before its first child. False when the deletion was not whole.
    bool DeleteBelow();
    // The current entry's sub-key, count byte first (a marker as the empty sub-key), into
    // buffer of length bytes (0: room enough). False without a place or without room;
    // the buffer is then unchanged.
    bool GetCurrentSubkey(unsigned char* buffer, unsigned short length) const;

    // ---- clustering ----
    // Lays out the first two pages of a new file in the cache: the root (level 1, one
    // index entry for page 2, last page 2) and an empty data page. False when no frame
    // can be had (mLastError of the file says why).
    static bool CreateFile(HBFile* file);
    // Exchanges pages a and b of the file with every reference to them: their index
    // entries, their neighbours' links, the free-page set, and the places of positions
    // resting on them.
    // False, with the pages as they were where the failure came first, when a page or an
    // index entry cannot be reached.
    bool SwapPages(uint32_t a, uint32_t b);
    // The first page of level level (0 for the data pages); 0 when it cannot be reached.
    uint32_t FirstPage(uint16_t level);
    // Compacts (kDetachFreeList) or packs and clusters (kClusterLevels) the position's
    // file; packing takes place only when the cache can hold the whole file. The
    // new layout is built in the cache with the file's writes held back, then written to
    // a sibling file that is renamed over the file: a crash leaves the old file or the
    // new one, never a mix. Any failure, and a stop (1), leaves the file as it was.
    // Errors: -1 no place, 6 read-only, 3 another kind or not a local file, 1 stopped,
    // 805 the tree does not hold together, 824 a page could not be had, or the
    // platform's error while writing the new file.
    Error ClusterFile(HClusterKind kind, Task* task);

    // ---- packing ----
    // From the current node on, copies whole nodes in pre-order into buffer from offset
    // up to capacity, counting depth up at each node with children and down at each end
    // of a hierarchy (a depth of 0 or less first goes up by 1). Leaves the place on the
    // next node to copy. 1: an end brought depth to 0 or below, or closed the anchor's
    // own hierarchy; 0: the next node does not fit; -805 the pages do not hold together
    // (the file is closed as damaged); -824 a page could not be had.
    int PackRun(unsigned char* buffer, unsigned& offset, unsigned capacity, int& depth);
    // Reports the task's current value (letting go of the engine lock meanwhile in
    // single-lock mode); false when the user stopped the task.
    static bool ContinueTask(Task& task);
};

}  // namespace Quarn
