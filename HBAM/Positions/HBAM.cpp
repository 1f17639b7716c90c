/*
 * Turns 32-bit ids into slots by arithmetic on a table of blocks, and moves each slot between the
 * free list, a file's list and the not-open list. Allocation, release, parking and list moves run
 * under the table's lock, while SlotOf takes no lock and relies on acquire loads that pair with
 * the release stores made here. The file a slot points to also decides which list it is on, so the
 * pointer and the list change together. Without an engine there is no table, and lookups then find
 * nothing.
 */
#include "HBAM/Positions/HBAM.h"

#include <new>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAMSlot.h"

namespace Quarn {

struct HBAMTable::Block {
    HBAMSlot mSlots[HBAM::kSlotsPerBlock];
};

namespace {

HBAMTable* Table() { return HBEngine::sEngine ? HBEngine::sEngine->mSlotTable.get() : nullptr; }

// The list a live slot is on. Caller holds the table.
LockableList<HBAMSlot>& ListOf(HBAMTable& table, HBAMSlot& slot) {
    return slot.mFile ? slot.mFile->mSlots : table.mNotOpen;
}

// Leaves the file, keys and state alone. A zero mod count never matches a page, so old positions
// cannot pass as current.
void ForgetPlace(HBAMSlot& slot) {
    slot.mAnchorPos = HSlotPos();
    slot.mCurrentPos = HSlotPos();
    slot.mModCount = 0;
    slot.mSoundAt = 0;
}

// Adds a block of free slots. Caller holds the table.
bool Grow(HBAMTable& table) {
    const uint32_t count = table.mBlockCount.load(std::memory_order_relaxed);
    // 4096 blocks of 256 slots use up all 2^20 indexes an id can carry.
    if (count >= HBAM::kMaxBlocks) return false;
    try {
        // Reserving before the block exists means the pushes below cannot throw once the block is
        // published.
        table.mFree.reserve(table.mFree.size() + HBAM::kSlotsPerBlock);
    } catch (...) {
        return false;
    }
    HBAMTable::Block* block = new (std::nothrow) HBAMTable::Block;
    if (!block) return false;
    // Slot 5 of block 2 gets index 2 * 256 + 5 = 517, which SlotOf splits again by division and
    // remainder.
    for (unsigned i = 0; i < HBAM::kSlotsPerBlock; ++i) block->mSlots[i].mTableIndex = count * HBAM::kSlotsPerBlock + i;
    // The pointer is stored before the count, so a lock-free reader that sees the new count also
    // finds the block.
    table.mBlocks[count].store(block, std::memory_order_release);
    table.mBlockCount.store(count + 1, std::memory_order_release);
    // Last to first, so that the block's first slot is handed out first.
    for (unsigned i = HBAM::kSlotsPerBlock; i-- > 0;) table.mFree.push_back(&block->mSlots[i]);
    return true;
}

}  // namespace

HBAMTable::HBAMTable() = default;

HBAMTable::~HBAMTable() {
    const uint32_t count = mBlockCount.load();
    for (uint32_t b = 0; b < count; ++b) {
        Block* block = mBlocks[b].load();
        for (HBAMSlot& slot : block->mSlots)
            if (slot.mLocalId.load() != 0 && slot.mFile) slot.mFile->mSlots.AtomicRemoveItem(&slot);
        delete block;
    }
}

HBAMSlot* HBAM::SlotOf(uint32_t id) {
    HBAMTable* table = Table();
    if (!table || id <= kIndexMask) return nullptr;  // generation 0: never issued
    const uint32_t index = id & kIndexMask;
    const uint32_t block = index / kSlotsPerBlock;
    if (block >= table->mBlockCount.load(std::memory_order_acquire)) return nullptr;
    HBAMTable::Block* b = table->mBlocks[block].load(std::memory_order_acquire);
    if (!b) return nullptr;
    HBAMSlot& slot = b->mSlots[index % kSlotsPerBlock];
    // Comparing the whole id rejects older generations as well as free slots, whose id is 0.
    // Generation 3 of index 517 is 3 * 2^20 + 517 = 3146245.
    return slot.mLocalId.load(std::memory_order_acquire) == id ? &slot : nullptr;
}

namespace {

// A free slot bound to the file; 0 when the table cannot grow. Caller holds the table.
uint32_t Allocate(HBAMTable& table, HBFile* file) {
    if (table.mFree.empty() && !Grow(table)) return 0;
    HBAMSlot& slot = *table.mFree.back();
    table.mFree.pop_back();
    // After 4095 the count returns to 1, not 0, which keeps each id above kIndexMask.
    slot.mGeneration = slot.mGeneration >= HBAM::kMaxGeneration ? 1 : slot.mGeneration + 1;
    ForgetPlace(slot);
    slot.mAnchorKey.Bytes()[0] = 0;
    slot.mCurrentKey.Bytes()[0] = 0;
    slot.mState = HBAMSlot::kOnKey;
    slot.mIgnoreBySafeDelete = 0;
    slot.mFile = file;
    const uint32_t id = slot.mGeneration << HBAM::kIndexBits | slot.mTableIndex;
    file->mSlots.AtomicAddItem(&slot);
    // Stored last with release, so a SlotOf that matches the id also sees the fields set above.
    slot.mLocalId.store(id, std::memory_order_release);
    return id;
}

}  // namespace

uint32_t HBAM::GetNewHBAM(HBFile* file) {
    HBAMTable* table = Table();
    if (!file || !table) return 0;
    MutexHolder hold(table->mLock);
    return Allocate(*table, file);
}

uint32_t HBAM::GetNewHBAMBeside(uint32_t id) {
    HBAMTable* table = Table();
    if (!table) return 0;
    MutexHolder hold(table->mLock);
    const HBAMSlot* slot = SlotOf(id);
    if (!slot || !slot->mFile) return 0;
    return Allocate(*table, slot->mFile);
}

void HBAM::FreeLocalID(uint32_t id) {
    HBAMTable* table = Table();
    if (!table) return;
    MutexHolder hold(table->mLock);
    HBAMSlot* slot = SlotOf(id);  // under the lock: two frees of one id free it once
    if (!slot) return;
    // Must come before mFile is cleared, because ListOf picks the list from it.
    ListOf(*table, *slot).AtomicRemoveItem(slot);
    slot->mLocalId.store(0, std::memory_order_release);
    slot->mFile = nullptr;
    ForgetPlace(*slot);
    table->mFree.push_back(slot);  // room reserved when the block came
}

void HBAM::InvalidateLocalID(uint32_t id) {
    // A slot that has no place or no open file is left untouched.
    if (!IsLocalIdValid(id)) return;
    HBAMSlot* slot = SlotOf(id);
    if (!slot) return;
    slot->mAnchorPos.mLevel = HSlotPos::kNone;
    slot->mCurrentPos.mLevel = HSlotPos::kNone;
}

bool HBAM::IsLocalIdValid(uint32_t id) {
    const HBAMSlot* slot = SlotOf(id);
    return slot && !slot->mAnchorPos.IsNone() && slot->mFile && slot->mFile->IsOpen();
}

HBFile* HBAM::GetFilePtr(uint32_t id) {
    const HBAMSlot* slot = SlotOf(id);
    return slot ? slot->mFile : nullptr;
}

bool HBAM::GetFileIdentity(uint32_t id, int32_t& serialNumber, int32_t& kind) {
    HBAMTable* table = Table();
    if (!table) return false;
    MutexHolder hold(table->mLock);
    const HBAMSlot* slot = SlotOf(id);
    if (!slot || !slot->mFile) return false;
    serialNumber = slot->mFile->mSerialNumber;
    kind = slot->mFile->mHBType;
    return true;
}

bool HBAM::CopyPtr(uint32_t source, uint32_t destination, bool lockHeld) {
    HBAMSlot* from = SlotOf(source);
    HBAMSlot* to = SlotOf(destination);
    if (!from || !to) return false;
    if (from == to) return true;
    if (lockHeld || !from->mFile) {
        // Bind has to precede the assignment: copying mFile first would make the files look equal,
        // and Bind would return without moving the slot to its new list. The assignment then
        // restores the place Bind dropped, leaving the destination's id, index and generation
        // alone.
        Bind(*to, from->mFile);
        *to = *from;
    } else {
        // Held across both steps, so the source's place is copied under its file's storage lock;
        // the table's lock is taken inside it, by Bind.
        HBEngine::StorageLock lock(from->mFile);
        Bind(*to, from->mFile);
        *to = *from;
    }
    return true;
}

bool HBAM::LocalIdInRange(uint32_t id) { return SlotOf(id) != nullptr; }

void HBAM::NotOpenLocalID(HBAMSlot& slot) {
    HBAMTable* table = Table();
    if (!table) return;
    MutexHolder hold(table->mLock);
    if (slot.mLocalId.load(std::memory_order_relaxed) == 0) return;  // free, or no table slot
    // A slot without a file is already on the not-open list and must not be added twice.
    if (slot.mFile) {
        slot.mFile->mSlots.AtomicRemoveItem(&slot);
        table->mNotOpen.AtomicAddItem(&slot);
    }
    // Positions and keys stay as they were, but IsLocalIdValid now refuses the slot for want of a
    // file.
    slot.mFile = nullptr;
}

void HBAM::Bind(HBAMSlot& slot, HBFile* file) {
    HBAMTable* table = Table();
    // Binding to the same file keeps the place.
    if (slot.mFile == file) return;
    if (!table || slot.mLocalId.load(std::memory_order_relaxed) == 0) {
        // A working copy, not a table slot: no list to move.
        slot.mFile = file;
        ForgetPlace(slot);
        return;
    }
    MutexHolder hold(table->mLock);
    // Chosen while mFile still names the old file; since the files differ here, the two lists do
    // too.
    LockableList<HBAMSlot>& from = ListOf(*table, slot);
    LockableList<HBAMSlot>& to = file ? file->mSlots : table->mNotOpen;
    from.AtomicMoveItemTo(&slot, to);
    slot.mFile = file;
    ForgetPlace(slot);
}

size_t HBAM::BlockCount() {
    HBAMTable* table = Table();
    return table ? table->mBlockCount.load() : 0;
}

}  // namespace Quarn
