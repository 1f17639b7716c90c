#pragma once
// What bulk readers and writers share.
//
// The files whose storage lock the calling thread holds through a bulk reader or writer.
// The lock is not reentrant: a second bulk binding of the same file on the same thread
// (any file when the engine runs under one lock) is refused rather than left to block.
//
// A binding: the storage lock of a position's file held, with a working copy of the
// position's slot, saved back into the slot (found again by its id) at Unbind, so a
// position freed while bound is never written through a stale pointer.

#include <cstdint>
#include <optional>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

class HBFile;

struct HBBulkHeld {
    static bool ByThisThread(const HBFile* file);
    static void Note(const HBFile* file);
    static void Forget(const HBFile* file);
};

// A slot's step of its anchor to the sibling at key (one sub-key), on a restored place
// under the caller's hold of the lock: 1 moved, 0 no such node, -1 no parent to step from.
// The caller saves the place. childEnd (when given) receives the new anchor's last child
// slot where the step anchored from the sibling's own page, and is left as it was
// otherwise.
int StepAnchorIn(HPosInfo& pos, const unsigned char* key, HSlotPos* childEnd = nullptr);
// The same step to the anchor's next sibling, whatever its key: 1 moved, with the
// sibling's sub-key in sibling; 0 when the parent has no further entry or the next is a
// value; -1 no parent to step from. childEnd as for StepAnchorIn.
int StepAnchorToNextIn(HPosInfo& pos, HBAbstractKey& sibling, HSlotPos* childEnd = nullptr);
// The same step to the anchor's first sibling at or after key (one sub-key, after the
// anchor's own), where the anchor's page tells it without a search of the tree: 1 moved,
// with the sibling's sub-key in sibling; 0 when the parent's entries end on that page
// before key; -2, nothing changed, where the page cannot tell (the parent's list goes on
// past it, a value where the sibling would be, a key not after the anchor's). childEnd
// as for StepAnchorIn.
// siblings (when given) keeps the anchor's parent and the part of its child list on the
// anchor's page, as a step found them, for the next step under the same hold: nothing
// changes under it, so while the anchor stays in that part of the list the parent is not
// looked for again.
struct HSiblingRun {
    const HFrame* mFrame = nullptr;
    uint32_t mPage = 0;
    HSlotPos mParent, mFirst, mLast;
};
int StepAnchorOnPageIn(HPosInfo& pos, const unsigned char* key, HBAbstractKey& sibling,
                       HSlotPos* childEnd = nullptr, HSiblingRun* siblings = nullptr);
// The sub-key of the anchor's next sibling (count byte first) into sibling where the
// anchor's page shows it beside the anchor, an ordinary node with children after the
// anchor's own sub-key; false, for the page cannot tell, anywhere else. Nothing moves.
bool PeekNextSiblingIn(HPosInfo& pos, unsigned char* sibling);
// The node at key below the anchor of a restored place becomes its anchor, before its
// first entry, under the caller's hold of the lock: false when there is no such node or
// the entry there cannot be an anchor (the place is then the search's, with no current key
// after a miss). The caller saves.
bool AnchorIn(HPosInfo& pos, const unsigned char* key);
// The same for the node a step below the anchor has just placed pos on, key its sub-key:
// where its child list begins on the page the step stands on, anchored there without
// searching for it again; anywhere else as AnchorIn.
bool AnchorInStepped(HPosInfo& pos, const unsigned char* key);

struct HBBulkBinding {
    uint32_t mLocalId = HBAM::kNoSlot;
    HBFile* mLockedFile = nullptr;
    std::optional<HBEngine::StorageLock> mLock;
    HBAMSlot mWork;
    HPosInfo mPos;  // reads only: a reader changes no page

    // Takes the lock of the file the slot with the given id stands on and restores the
    // slot's place. False, with nothing locked, for a slot without a file or a place, and
    // for a thread that holds that file's lock through another binding. Unkept, the slot
    // is left as it is: Unbind saves the place nowhere, and a place lost is not the slot's.
    // Unpinned, the slot's page is not pinned yet: the caller restores the work before it
    // reads there (a search that descends from the top at once needs no restore).
    bool Bind(uint32_t id, bool keep = true, bool pinned = true);
    // Takes the file's lock and places the work at the top of its tree, bound to no slot.
    // Unpinned, no page is pinned yet: the caller restores the work before it reads there.
    bool BindRoot(HBFile* file, bool pinned = true);
    // Saves the place into the slot when it is still the position's, and gives the lock back.
    void Unbind();
};

}  // namespace Quarn
