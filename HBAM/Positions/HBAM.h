#pragma once
// Local ids: the 32-bit numbers by which positions on local files name their saved places
// (HBAMSlot) in the engine's slot table. The table hands slots out in blocks of 256 and
// never gives them back while the engine lives; freed slots are reused.
//
// An id is the slot's table index (low kIndexBits) with a generation count above it. The
// generation of a slot goes up each time the slot is handed out, so an id kept after its
// slot was freed (or reused by someone else) names no live slot any more. Generations
// start at 1: no id below 2^kIndexBits is ever issued, so 0, 1 and every id below 256
// name nothing. Every operation refuses an id that names no live slot; turning an id into
// its slot is an index into the block list, without search.
//
// A slot in use is on exactly one list: its file's (HBFile::mSlots) or, once its file has
// closed, the table's not-open list. The table's lock guards the free list, the growth of
// the block list and every move between lists (taken before any list's own lock).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class HBFile;
struct HBAMSlot;

class HBAM {
public:
    static constexpr uint32_t kNoSlot = 1;  // what a position without a slot holds
    static constexpr unsigned kSlotsPerBlock = 256;
    static constexpr unsigned kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kMaxBlocks = (1u << kIndexBits) / kSlotsPerBlock;
    static constexpr uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 1;

    // A new id bound to the file, invalid until anchored; 0 for no file, no engine, or no
    // memory for another block.
    static uint32_t GetNewHBAM(HBFile* file);
    // A new id bound to the file of the live slot id, bound while the table's lock holds
    // that slot: a file closing on another thread cannot go between finding the file and
    // binding the new id (its close parks both). 0 when id names no live slot or its slot
    // is bound to no file, and as GetNewHBAM.
    static uint32_t GetNewHBAMBeside(uint32_t id);
    // Returns the slot to the free list; an id of no live slot is ignored.
    static void FreeLocalID(uint32_t id);
    // The slot loses its place (levels kNone) and must be anchored again.
    static void InvalidateLocalID(uint32_t id);
    // A live slot with a place, bound to a file that is open.
    static bool IsLocalIdValid(uint32_t id);
    static HBFile* GetFilePtr(uint32_t id);
    // The serial number and kind of the file a live slot is bound to, read under the
    // table's lock: a closing file parks its slots under that lock before it goes, so
    // another thread sees either the whole of a file still there or no file. False for an
    // id of no live slot or a slot bound to no file.
    static bool GetFileIdentity(uint32_t id, int32_t& serialNumber, int32_t& kind);
    // Makes the destination a copy of the source (its ignore-by-safe-delete flag stays),
    // moved to the source's file. False when either id names no live slot.
    static bool CopyPtr(uint32_t source, uint32_t destination, bool lockHeld);
    // Exactly the ids of live slots.
    static bool LocalIdInRange(uint32_t id);
    // Parks a slot whose file is closing: no file, no frame hint, on the not-open list.
    static void NotOpenLocalID(HBAMSlot& slot);

    // The live slot an id names, or null.
    static HBAMSlot* SlotOf(uint32_t id);
    // Binds a slot to a file (null: parks it). A change of file moves the slot between
    // lists, drops its frame hint and its place, which belonged to the other file.
    static void Bind(HBAMSlot& slot, HBFile* file);
    static size_t BlockCount();
};

// The engine's slot table (HBEngine::mSlotTable).
class HBAMTable {
public:
    HBAMTable();
    HBAMTable(const HBAMTable&) = delete;
    HBAMTable& operator=(const HBAMTable&) = delete;
    // Takes every slot still bound off its file's list; files outliving the engine then
    // hold no pointer into the freed blocks.
    ~HBAMTable();

    struct Block;

    std::atomic<Block*> mBlocks[HBAM::kMaxBlocks] = {};
    std::atomic<uint32_t> mBlockCount{0};
    Mutex mLock;
    std::vector<HBAMSlot*> mFree;  // taken from the back
    LockableList<HBAMSlot> mNotOpen;
};

}  // namespace Quarn
