#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBTransformer.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkHeld.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {

// The frame of a slot operation: the storage lock of the slot's file (unless the caller
// holds it), and the working position, unpinned on every way out.
class SlotFrame {
public:
    SlotFrame(HBAMSlot& slot, bool lockHeld) {
        if (!lockHeld && slot.mFile) mLock.emplace(slot.mFile);
    }

    // Restores the slot (or a copy of it) into the working position. A slot without a
    // place, or bound to no open file, is refused before any page is pinned.
    bool Restore(HBAMSlot& slot) { return slot.RestoreInto(mPos); }

    HPosInfo mPos;

private:
    std::optional<HBEngine::StorageLock> mLock;
};

// Raw key bytes a caller may name an entry with: sound sub-keys, and no marker (empty
// sub-key) but perhaps the last one when trailing is set.
bool IsEntryKey(const unsigned char* key, bool trailing = false) {
    if (!key || !HBAbstractKey::IsValid(key)) return false;
    const unsigned length = key[0];
    for (unsigned pos = 1; pos <= length;) {
        if (key[pos] == 0) {
            if (!trailing || pos + 2 != length + 1) return false;
            pos += 2;
        } else {
            pos += 1u + key[pos];
        }
    }
    return true;
}

// Whether the key's last sub-key is a marker.
bool EndsWithMarker(const unsigned char* key) {
    const unsigned length = key[0];
    return length >= 2 && key[length - 1] == 0 && IsEntryKey(key, true) && !IsEntryKey(key);
}

// A found entry is a value unless it is an ordinary node with children.
bool IsValueEntry(const HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || s.mCurrentPos.IsNone() || s.mCurrentPos.mLevel == 0) return false;
    const HPage& page = pos.Page();
    if (s.mCurrentPos.mIndex >= page.mSlots.Count(s.mCurrentPos.mLevel)) return false;
    const unsigned char flags = page.GetData(page.mSlots.GetSlot(s.mCurrentPos))[0];
    return !((flags & HPage::kHasChildren) && !(flags & HPage::kKindBits));
}

bool HasChildNodes(const HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || s.mCurrentPos.IsNone() || s.mCurrentPos.mLevel == 0) return false;
    const HPage& page = pos.Page();
    if (s.mCurrentPos.mIndex >= page.mSlots.Count(s.mCurrentPos.mLevel)) return false;
    return page.HasChildren(page.mSlots.GetSlot(s.mCurrentPos));
}

// Hands the current entry to a caller: its key (one sub-key below the anchor), its value
// and its kind, as GetCurrentData and IsValueEntry tell them, from one look at its node.
void Report(HPosInfo& pos, unsigned char* key, BlobProxy& data, bool* isValue) {
    const HBAMSlot& s = pos.Slot();
    std::memcpy(key, s.mCurrentKey.Bytes(), s.mCurrentKey.Length() + 1u);
    if (isValue) *isValue = false;
    if (!pos.mFrame || s.mCurrentPos.IsNone() || s.mCurrentPos.mLevel == 0) return;
    const HPage& page = pos.Page();
    if (s.mCurrentPos.mIndex >= page.mSlots.Count(s.mCurrentPos.mLevel)) return;
    const HSlot& slot = page.mSlots.GetSlot(s.mCurrentPos);
    const unsigned char flags = page.GetData(slot)[0];
    if (isValue) *isValue = !((flags & HPage::kHasChildren) && !(flags & HPage::kKindBits));
    // Data form 0: a node without value. GetValue refuses markers and damaged nodes.
    const unsigned char* value;
    unsigned length;
    if ((flags & 7) != 0 && page.GetValue(slot, value, length)) data.Write(value, length);
}

// The deletion a test makes fail: set only while no file is named.
std::atomic<const HBFile*> sFailingFile{nullptr};
HBKey<255> sFailingPath{std::in_place, 0};

// Whether the entry at key below the slot's anchor is the one whose deletion fails.
bool FailsDeletion(const HBAMSlot& slot, const unsigned char* key) {
    const HBFile* failing = sFailingFile.load(std::memory_order_acquire);
    if (!failing || failing != slot.mFile) [[likely]]
        return false;
    const unsigned anchor = slot.mAnchorKey.Length();
    const unsigned char* path = sFailingPath.Bytes();
    return path[0] == anchor + key[0] && std::memcmp(path + 1, slot.mAnchorKey.Bytes() + 1, anchor) == 0 &&
           std::memcmp(path + 1 + anchor, key + 1, key[0]) == 0;
}

}  // namespace

void HBAMSlot::FailDeletionForTesting(const HBFile* file, const HBAbstractKey& path) {
    sFailingFile.store(nullptr, std::memory_order_release);
    if (!file) return;
    sFailingPath = path;
    sFailingFile.store(file, std::memory_order_release);
}

bool HBAMSlot::FailsDeletionIn(const HBFile* file) {
    return file && sFailingFile.load(std::memory_order_acquire) == file;
}

bool HBAMSlot::RestoreInto(HPosInfo& pos) {
    if (mAnchorPos.IsNone()) return false;
    if (!mFile || !mFile->IsOpen()) {
        mAnchorPos.mLevel = HSlotPos::kNone;
        return false;
    }
    return pos.RestorePosition(*this);
}

bool HBAMSlot::IsSoundEntryKey(const unsigned char* key) { return IsEntryKey(key); }

void HBAMSlot::NoteSound() { mSoundAt = mFile && !mAnchorPos.IsNone() ? mFile->GetChangeCount() : 0; }

void HBAMSlot::S_SetupRootId(HBFile* file) {
    if (!file) return;
    HBAM::Bind(*this, file);
    // The first data page holds the tree's top; a later change of the tree is noticed by
    // the count, and the place is then found again through the index.
    mAnchorPage = 2;
    mCurrentPage = 2;
    mAnchorPos = HSlotPos(0, 0);
    mCurrentPos = HSlotPos(1, 0);
    mState = kOnKey;
    mModCount = 0;
    mAnchorKey.Bytes()[0] = 0;
    unsigned char* k = mCurrentKey.Bytes();  // the begin marker
    k[0] = 2;
    k[1] = 0;
    k[2] = 1;
}

bool HBAMSlot::S_IsValid(bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    // One pin: a page that changed since the save loses the current place on restore, and
    // the entry is then found again by its key under the same pin.
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    pos.mReadsOnly = true;
    if (mCurrentPos.IsNone()) {
        const uint32_t state = mState;
        HBKey<255> key;
        key = mCurrentKey;
        if (pos.SetCurrent(key.Bytes(), true)) mState = state;
    }
    pos.SavePosition(*this);
    NoteSound();
    return !mAnchorPos.IsNone();
}

namespace {

// S_Get and S_Peek: the entry at key becomes the working position's current entry and is
// reported.
bool FindEntry(HPosInfo& pos, const unsigned char* key, BlobProxy& data, bool* isValue) {
    const bool found = pos.SetCurrent(key, true);
    if (found) {
        pos.GetCurrentData(data);
        if (isValue) *isValue = IsValueEntry(pos);
    }
    return found;
}

}  // namespace

bool HBAMSlot::S_Get(const unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    frame.mPos.mReadsOnly = true;
    const bool found = FindEntry(frame.mPos, key, data, isValue);
    frame.mPos.SavePosition(*this);
    return found;
}

bool HBAMSlot::S_Peek(const unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    SlotFrame frame(*this, lockHeld);
    HBAMSlot work(*this);  // copied under the lock: a page change may touch the slot
    if (!frame.Restore(work)) return false;
    const bool found = FindEntry(frame.mPos, key, data, isValue);
    frame.mPos.DontSavePosition();
    return found;
}

bool HBAMSlot::S_PeekEntry(const unsigned char* key, BlobProxy& data, bool& isValue, bool& hasChildren,
                           bool lockHeld) {
    isValue = hasChildren = false;
    if (!IsEntryKey(key)) return false;
    SlotFrame frame(*this, lockHeld);
    HBAMSlot work(*this);
    if (!frame.Restore(work)) return false;
    const bool found = FindEntry(frame.mPos, key, data, &isValue);
    if (found) hasChildren = HasChildNodes(frame.mPos);
    frame.mPos.DontSavePosition();
    return found;
}

namespace {

// S_Next and S_Prev: one step among the anchor's children, the entry reported.
bool StepSlot(HBAMSlot& slot, bool forward, unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld) {
    if (!key) return false;
    SlotFrame frame(slot, lockHeld);
    if (!frame.Restore(slot)) return false;
    HPosInfo& pos = frame.mPos;
    const bool moved = forward ? pos.Next() : pos.Prev();
    if (moved) Report(pos, key, data, isValue);
    pos.SavePosition(slot);
    return moved;
}

}  // namespace

bool HBAMSlot::S_Next(unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld) {
    return StepSlot(*this, true, key, data, isValue, lockHeld);
}

bool HBAMSlot::S_Prev(unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld) {
    return StepSlot(*this, false, key, data, isValue, lockHeld);
}

namespace {

// The entry a scan stands on, as a position's read of it reports it (GetCurrentData and
// IsValueEntry), from one look at its node.
struct ScanEntry {
    unsigned char mSubKey[256];
    const unsigned char* mValue = nullptr;  // null: no value bytes
    unsigned mLength = 0;
    bool mIsValue = true;
    bool mHasChildren = false;
};

// Fills entry from the node the scan stands on; false for a slot that is no ordinary node.
bool ViewEntry(const HPosInfo& pos, ScanEntry& entry) {
    const HBAMSlot& s = pos.Slot();
    const HPage& page = pos.Page();
    unsigned char flags = 0;
    if (!htree::ValidPos(page, s.mCurrentPos) ||
        !page.ViewNode(page.mSlots.GetSlot(s.mCurrentPos), flags, entry.mSubKey, entry.mValue, entry.mLength))
        return false;
    // Data form 0: a node without value.
    if ((flags & 7) == 0) {
        entry.mValue = nullptr;
        entry.mLength = 0;
    }
    entry.mHasChildren = (flags & HPage::kHasChildren) != 0;
    entry.mIsValue = !entry.mHasChildren;
    return true;
}

// The same for an entry that ViewEntry cannot read, as the position's read reports it.
void ReportEntry(HPosInfo& pos, ScanEntry& entry) {
    const HBAMSlot& s = pos.Slot();
    const HPage& page = pos.Page();
    entry.mValue = nullptr;
    entry.mLength = 0;
    if (htree::HasValue(page, s.mCurrentPos) &&
        !page.GetValue(page.mSlots.GetSlot(s.mCurrentPos), entry.mValue, entry.mLength))
        entry.mValue = nullptr;
    if (!entry.mValue) entry.mLength = 0;
    entry.mIsValue = IsValueEntry(pos);
    entry.mHasChildren = HasChildNodes(pos);
}

// One step of a scan to the next entry of the anchor's level when it lies on the same
// page, as HPosInfo::Next takes it: 1 on the entry (read into entry), 2 on the end
// marker; 0 when Next must take the step (the next slot is past the page, no ordinary
// node of this page's own, not in order, or the place is not exact).
// page is the page of pos's frame, looked up once for the steps taken on it.
int StepInPage(HPosInfo& pos, const HPage& page, ScanEntry& entry) {
    HBAMSlot& s = pos.Slot();
    HSlotPos next;
    if (s.mState != HBAMSlot::kOnKey || !page.NextOnLevel(s.mCurrentPos, next)) return 0;
    const HSlot& slot = page.mSlots.GetSlot(next);
    if (htree::IsMarkerNode(page, next, HPage::kEndMarker)) {
        s.mCurrentPos = next;
        unsigned char* k = s.mCurrentKey.Bytes();
        k[0] = 2;
        k[1] = 0;
        k[2] = 0xFF;
        return 2;
    }
    unsigned char flags = 0;
    if (!page.ViewNode(slot, flags, entry.mSubKey, entry.mValue, entry.mLength)) return 0;
    if ((flags & HPage::kHasChildren) && page.IsContinuation(next)) return 0;
    const unsigned char* subkey = entry.mSubKey;
    const unsigned bytes = 1u + subkey[0];
    // After the entry left, unless the page is damaged: Next then tells.
    const unsigned char* left = s.mCurrentKey.Bytes() + 1;
    if (subkey[0] == 0 || bytes > HBAbstractKey::kMaxLength || s.mCurrentKey.Bytes()[0] < 2 ||
        HPage::CompareSubKeys(subkey, left) <= 0)
        return 0;
    if ((flags & 7) == 0) {
        entry.mValue = nullptr;
        entry.mLength = 0;
    }
    entry.mHasChildren = (flags & HPage::kHasChildren) != 0;
    entry.mIsValue = !entry.mHasChildren;
    s.mCurrentPos = next;
    unsigned char* k = s.mCurrentKey.Bytes();
    HPage::CopyBytes(k + 1, subkey, bytes);
    k[0] = static_cast<unsigned char>(bytes);
    return 1;
}

// The scan of S_Scan on the slot pos works on, its page pinned: S_Scan's answer.
int ScanLevel(HPosInfo& pos, HBEntrySink& sink, bool fromBegin) {
    HBAMSlot& s = pos.Slot();
    // A slot just anchored stands on the begin marker already.
    const unsigned char* k = s.mCurrentKey.Bytes();
    if (fromBegin && s.mState == HBAMSlot::kOnKey && !s.mCurrentPos.IsNone() && k[0] == 2 && k[1] == 0 && k[2] == 1)
        fromBegin = false;
    int result = -1;
    ScanEntry entry;
    // The page of the pinned frame, looked up again after each move that may change it.
    const HPage* page = nullptr;
    while (!fromBegin || pos.First()) {
        if (fromBegin || !page) page = pos.mFrame ? &pos.Page() : nullptr;
        fromBegin = false;
        const int stepped = page ? StepInPage(pos, *page, entry) : 0;
        if (stepped == 2) {
            result = 1;
            break;
        }
        if (stepped == 0) {
            page = nullptr;
            if (!pos.Next()) {
                // Next stops on the anchor's end marker at the end of the level, elsewhere
                // when it fails.
                const HSlotPos& at = s.mCurrentPos;
                if (pos.mFrame && htree::ValidPos(pos.Page(), at) &&
                    htree::IsMarkerNode(pos.Page(), at, HPage::kEndMarker))
                    result = 1;
                break;
            }
            if (!ViewEntry(pos, entry)) ReportEntry(pos, entry);
        }
        if (!sink.Entry(s.mCurrentKey.Bytes() + 1, entry.mValue, entry.mLength, entry.mIsValue, entry.mHasChildren)) {
            result = 0;
            break;
        }
    }
    return result;
}

}  // namespace

int HBAMSlot::S_Scan(HBEntrySink& sink, bool fromBegin, bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return -1;
    HPosInfo& pos = frame.mPos;
    // From the begin, a level whose entries all lie on the anchor's page, each a plain
    // value, is offered to the sink at once, as a step's scan offers it: from the begin
    // marker, where the slot stands (found again, anchor and all, when its page changed).
    if (fromBegin && !mAnchorPos.IsNone() && mAnchorPos.mLevel >= 1) {
        const unsigned char* k = mCurrentKey.Bytes();
        const auto onBegin = [&] {
            return mState == kOnKey && !mCurrentPos.IsNone() && k[0] == 2 && k[1] == 0 && k[2] == 1;
        };
        if (onBegin() || (pos.First() && onBegin())) {
            if (pos.mFrame && !pos.mFrame->IsFreePage() && pos.mFrame->mPageNum == mCurrentPage &&
                mAnchorPage == mCurrentPage && mAnchorPos.mLevel >= 1 &&
                sink.Run(pos.Page(), mAnchorPos, mCurrentPos, HSlotPos())) {
                pos.SavePosition(*this);
                return 1;
            }
        }
    }
    const int result = ScanLevel(pos, sink, fromBegin);
    pos.SavePosition(*this);
    return result;
}

bool HBAMSlot::S_Put(const unsigned char* key, unsigned short length, BlobProxy& data, bool lockHeld) {
    if (!IsEntryKey(key, true)) return false;
    // A trailing empty sub-key names a node: the key without it.
    HBKey<255> node;
    const bool isNode = EndsWithMarker(key);
    if (isNode) {
        node = key;
        node.Bytes()[0] = static_cast<unsigned char>(key[0] - 2);
    } else if (key[0] == 0) {
        return false;  // a value on the anchor itself would take away the node it stands on
    } else if (data.GetPosition() > data.GetSize() || data.GetSize() - data.GetPosition() < length) {
        return false;  // the source holds fewer bytes than were asked to be stored
    }
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    const bool stored = isNode ? pos.InsertHierarchyAt(node.Bytes()) : pos.InsertAt(key, length, data);
    pos.SavePosition(*this);
    if (stored) NoteSound();
    return stored;
}

bool HBAMSlot::S_PutHierarchy(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    // A node whose full key leaves no room for its child list's markers is refused before
    // the search builds its path.
    if (!htree::FullKeyFits(mAnchorKey, key, true)) return false;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    // A missing entry is built by one search and made a node where the search left it; one
    // that is there is found again as InsertHierarchyAt finds it.
    HBKey<255> whole;
    whole = key;
    NullBlobProxy none;
    const bool built = whole.SubKeyCount() < HPage::kMaxLevels && pos.SetPath(key, none, 0, HPosInfo::kCreate);
    const bool made = built ? pos.InsertBuiltHierarchyAt(key) : pos.InsertHierarchyAt(key);
    pos.SavePosition(*this);
    return made;
}

bool HBAMSlot::S_Delete(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key) || FailsDeletion(*this, key)) return false;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    const bool deleted = pos.DeleteAt(key);
    pos.SavePosition(*this);
    if (deleted && key[0] == 0) mAnchorPos.mLevel = HSlotPos::kNone;  // its anchor is gone
    return deleted;
}

size_t HBAMSlot::S_DeleteEach(const unsigned char* const* keys, size_t count, bool lockHeld) {
    size_t sound = 0;
    while (sound < count && IsEntryKey(keys[sound]) && keys[sound][0] != 0 && !FailsDeletion(*this, keys[sound]))
        ++sound;
    if (sound == 0) return 0;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return 0;
    HPosInfo& pos = frame.mPos;
    const size_t deleted = pos.DeleteEach(keys, sound);
    pos.SavePosition(*this);
    return deleted;
}

bool HBAMSlot::S_SafeDelete(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    SlotFrame frame(*this, lockHeld);
    HBFile* file = mFile;
    if (!file) return true;  // no place: nothing deleted, nothing blocked
    HBKey<255> relative, full;
    relative = key;
    if (!full.Concat(mAnchorKey, relative)) return true;  // longer than any key: no such entry
    bool blocked = false;
    for (LockableListLoop<HBAMSlot> loop(file->mSlots); !loop.Done() && !blocked; loop.Advance()) {
        const HBAMSlot* other = loop.Current();
        blocked = !other->mIgnoreBySafeDelete && !other->mAnchorPos.IsNone() && other->mAnchorKey.Contains(full);
    }
    if (blocked) return false;
    if (!frame.Restore(*this)) return true;
    HPosInfo& pos = frame.mPos;
    const bool deleted = pos.DeleteAt(key);
    pos.SavePosition(*this);
    // The slot stood below the node it deleted: a saved place there would lead a later
    // operation to whatever entry took the node's slot.
    if (deleted && key[0] == 0) mAnchorPos.mLevel = HSlotPos::kNone;
    return true;
}

size_t HBAMSlot::S_SafeDeleteEach(const unsigned char* const* keys, size_t count, bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    HBFile* file = mFile;
    if (!file || count == 0) return 0;
    // The anchors of the file's positions below this one's, looked at once for every key.
    std::vector<HBKey<255>> resting;
    for (LockableListLoop<HBAMSlot> loop(file->mSlots); !loop.Done(); loop.Advance()) {
        const HBAMSlot* other = loop.Current();
        if (!other->mIgnoreBySafeDelete && !other->mAnchorPos.IsNone() &&
            other->mAnchorKey.Length() > mAnchorKey.Length() && other->mAnchorKey.Contains(mAnchorKey))
            resting.push_back(other->mAnchorKey);
    }
    // The keys no position rests at or below, with where each stands among the keys.
    std::vector<const unsigned char*> free;
    std::vector<size_t> at;
    free.reserve(count);
    at.reserve(count);
    size_t sound = 0;
    for (; sound < count; ++sound) {
        const unsigned char* key = keys[sound];
        if (!IsEntryKey(key) || key[0] == 0 || FailsDeletion(*this, key)) break;
        HBKey<255> relative, full;
        relative = key;
        if (!full.Concat(mAnchorKey, relative)) break;
        bool blocked = false;
        for (const HBKey<255>& anchor : resting) blocked = blocked || anchor.Contains(full);
        if (blocked) continue;
        free.push_back(key);
        at.push_back(sound);
    }
    if (free.empty()) return sound;
    if (!frame.Restore(*this)) return 0;
    HPosInfo& pos = frame.mPos;
    const size_t deleted = pos.DeleteEach(free.data(), free.size());
    pos.SavePosition(*this);
    return deleted < free.size() ? at[deleted] : sound;
}

namespace {

bool AnchorOnSibling(HPosInfo& pos, const unsigned char* key, HSlotPos* childEnd = nullptr);

// The anchoring operations' last step: the entry pos stands on becomes the anchor, and
// the place is saved into the destination, bound to the file. False, with nothing saved,
// when the entry cannot be an anchor. found, when given, is the key a search from the
// anchor just found the entry at: the new anchor's path is then the anchor's with it
// appended, made so rather than read again from the top of the page.
bool AnchorInto(HPosInfo& pos, HBAMSlot& destination, HBFile* file, const unsigned char* found = nullptr) {
    if (!(found && AnchorOnSibling(pos, found)) && !pos.SetAnchorToCurrent()) {
        pos.DontSavePosition();
        return false;
    }
    HBAM::Bind(destination, file);
    pos.SavePosition(destination);
    return true;
}

}  // namespace

bool HBAMSlot::S_GetPtr(const unsigned char* key, uint32_t destination, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    HBAMSlot* dest = HBAM::SlotOf(destination);
    if (!dest) return false;
    SlotFrame frame(*this, lockHeld);
    if (mAnchorPos.IsNone() || !mFile || !mFile->IsOpen()) return false;
    // Its place found again only where its page changed: the search below places the
    // anchor from wherever the slot stands.
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    pos.mReadsOnly = true;
    if (mCurrentPos.IsNone()) {
        const uint32_t state = mState;
        HBKey<255> current;
        current = mCurrentKey;
        if (pos.SetCurrent(current.Bytes(), true)) mState = state;
    }
    // The search runs on a copy: this slot's current entry stays where it is. The copy
    // goes on from the page the refresh left pinned.
    HBAMSlot copy(*this);
    if (!pos.HandOver(copy)) {
        pos.SavePosition(*this);
        copy = *this;
        if (!frame.Restore(copy)) return false;
    }
    if (!pos.SetCurrent(key, true)) {
        pos.DontSavePosition();
        return false;
    }
    pos.SaveAnchorOnly(*this);
    if (!AnchorInto(pos, *dest, mFile, key)) return false;
    return true;
}

bool AnchorIn(HPosInfo& pos, const unsigned char* key) {
    // A miss leaves the reader without a place: where the search stopped is not spelled.
    NullBlobProxy none;
    return pos.SetPath(key, none, 0, HPosInfo::kClamp | HPosInfo::kDropMiss) &&
           (AnchorOnSibling(pos, key) || pos.SetAnchorToCurrent());
}

bool AnchorInStepped(HPosInfo& pos, const unsigned char* key) {
    const HBAMSlot& s = pos.Slot();
    const HBAbstractKey& current = s.mCurrentKey;
    if (pos.mFrame && pos.mFrame->mPageNum == s.mCurrentPage && s.mState == HBAMSlot::kOnKey && key[0] >= 2 &&
        key[1] + 1u == key[0] && current.Length() == key[0] && std::memcmp(current.Bytes(), key, key[0] + 1u) == 0 &&
        AnchorOnSibling(pos, key))
        return true;
    return AnchorIn(pos, key);
}

bool HBAMSlot::S_SetToKeyPtr(const unsigned char* key, uint32_t destination, bool lockHeld) {
    if (!IsEntryKey(key)) return false;
    HBAMSlot* dest = HBAM::SlotOf(destination);
    if (!dest) return false;
    SlotFrame frame(*this, lockHeld);
    HBAMSlot copy(*this);
    const bool hinted = mAnchorSearchPage != 0 && mAnchorSearchPage != copy.mCurrentPage && !copy.mAnchorPos.IsNone();
    if (hinted) {
        copy.mCurrentPage = mAnchorSearchPage;
        copy.mCurrentPos.mLevel = HSlotPos::kNone;
    }
    if (!frame.Restore(copy)) {
        // The hinted page could not be had: from the slot's own place, as without a hint.
        mAnchorSearchPage = 0;
        if (!hinted) return false;
        copy = *this;
        if (!frame.Restore(copy)) return false;
    }
    HPosInfo& pos = frame.mPos;
    NullBlobProxy none;
    // A node too long to hold a child list is never made (nor its path); one that is there
    // already is anchored on.
    const bool fits = htree::FullKeyFits(mAnchorKey, key, true);
    bool created = false;
    if (fits) created = pos.SetPath(key, none, 0, HPosInfo::kCreate);
    else if (!pos.SetPath(key, none, 0, 0) || !HasChildNodes(pos)) return false;
    if (pos.Slot().mCurrentPos.IsNone() || !pos.mFrame) return false;
    // An entry that has children already is the node wanted. Any other (just built, or
    // holding a value) is made a node; a node with children is never rebuilt, which would
    // empty it.
    if (created || !HasChildNodes(pos)) {
        // An entry the search just built is made a node where the search left it.
        if (!(created ? pos.InsertBuiltHierarchyAt(key) : pos.InsertHierarchyAt(key))) return false;
        created = true;
    }
    const uint32_t landed = pos.Slot().mCurrentPage;
    if (!AnchorInto(pos, *dest, mFile)) return false;
    mAnchorSearchPage = landed;
    return created;
}

bool HBAMSlot::S_SetPtr(uint32_t destination, bool lockHeld) {
    HBAMSlot* dest = HBAM::SlotOf(destination);
    if (!dest) return false;
    SlotFrame frame(*this, lockHeld);
    if (mAnchorPos.IsNone() || !mFile || !mFile->IsOpen()) return false;
    {
        HPosInfo refresh;
        refresh.RefreshPosition(*this);
    }
    HBAMSlot copy(*this);
    if (!frame.Restore(copy)) return false;
    HPosInfo& pos = frame.mPos;
    if (!AnchorInto(pos, *dest, mFile)) return false;
    return true;
}

bool HBAMSlot::S_PutPtr(const unsigned char* key, uint32_t destination, bool lockHeld) {
    std::optional<HBEngine::StorageLock> lock;
    if (!lockHeld && mFile) lock.emplace(mFile);
    return S_PutHierarchy(key, true) && S_SetPtr(destination, true);
}

void HBAMSlot::S_GetBegin(bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return;
    frame.mPos.First();
    frame.mPos.SavePosition(*this);
}

void HBAMSlot::S_GetEnd(bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return;
    frame.mPos.Last();
    frame.mPos.SavePosition(*this);
}

bool HBAMSlot::S_Hoist(bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    const bool lifted = frame.mPos.Hoist(1);
    frame.mPos.SavePosition(*this);
    return lifted;
}

namespace {

// With the place on a node: moves it to the next node of the same level when that node is
// the sibling key (one sub-key) names, as a walk through a table's records finds it; false
// when it is not (the place unchanged).
bool ToNextSibling(HPosInfo& pos, const unsigned char* key) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0]) return false;
    const HPage& page = pos.Page();
    HSlotPos next;
    if (!page.NextOnLevel(s.mCurrentPos, next)) return false;
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    if (!page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length) ||
        HPage::CompareSubKeys(subkey, key + 1) != 0)
        return false;
    s.mCurrentPos = next;
    s.mState = HBAMSlot::kOnKey;
    std::memcpy(s.mCurrentKey.Bytes(), key, key[0] + 1u);
    return true;
}

// With the place on a node and the anchor on its parent, both on one page: whether that
// page shows at once that the parent has no child at key (one sub-key): the node is below
// it and the next node of its level is a child of the same parent at or past it, either
// the list's end marker or a node above key. False when it takes a search to tell.
bool PassesSibling(HPosInfo& pos, const unsigned char* key) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || s.mAnchorPos.IsNone() || s.mAnchorPage != s.mCurrentPage ||
        key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0])
        return false;
    const HPage& page = pos.Page();
    HSlotPos next;
    if (!page.NextOnLevel(s.mCurrentPos, next) || !page.IsParentOf(s.mAnchorPos, s.mCurrentPos) ||
        !page.IsParentOf(s.mAnchorPos, next))
        return false;
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    if (!page.ViewNode(page.mSlots.GetSlot(s.mCurrentPos), flags, subkey, value, length) ||
        HPage::CompareSubKeys(subkey, key + 1) >= 0)
        return false;
    if (htree::IsMarkerNode(page, next, HPage::kEndMarker)) return true;
    return page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length) &&
           HPage::CompareSubKeys(subkey, key + 1) > 0;
}

// With the place just moved onto the sibling (by ToNextSibling, or found by a search) and
// the anchor's path the parent's: anchors at the sibling, before its first entry, as
// SetAnchorToCurrent does, but with the sibling's path made from the parent's and the
// sibling's key rather than read again from the page's top. The same holds for an entry a
// search found at a key of several sub-keys below the anchor. False, nothing changed,
// where the child list does not start on this page with its begin marker (the caller
// then takes SetAnchorToCurrent). Anchored, childEnd (when given) receives the list's last
// slot on this page, as NumChildren gave it.
bool AnchorOnSibling(HPosInfo& pos, const unsigned char* key, HSlotPos* childEnd) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || s.mAnchorPos.IsNone() || s.mCurrentPos.IsNone()) return false;
    const HPage& page = pos.Page();
    const HSlot& slot = page.mSlots.GetSlot(s.mCurrentPos);
    if (slot.mOffset < HPage::kNodeAreaSize && (page.mNodes[slot.mOffset] & HPage::kKindBits) != 0) return false;
    unsigned char* path = s.mAnchorKey.Bytes();
    if (path[0] + key[0] > HBAbstractKey::kMaxLength) return false;
    HSlotPos first, last;
    if (page.NumChildren(s.mCurrentPos, first, last) <= 0 || !htree::IsMarkerNode(page, first, HPage::kBeginMarker))
        return false;
    std::memcpy(path + 1 + path[0], key + 1, key[0]);
    path[0] = static_cast<unsigned char>(path[0] + key[0]);
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = s.mCurrentPos;
    s.mCurrentPos = first;
    unsigned char* k = s.mCurrentKey.Bytes();  // the begin marker
    k[0] = 2;
    k[1] = 0;
    k[2] = 1;
    s.mState = HBAMSlot::kOnKey;
    if (childEnd) *childEnd = last;
    return true;
}

}  // namespace

// As pos.Hoist(1, false) for a step to a sibling, but where the place is a child of the
// anchor on the anchor's page (a walk's step from a record to the next) the anchor's own
// parent is not looked for: the place goes onto the anchor, the anchor's path becomes the
// parent's, and the anchor is left on the node lifted from, with parentPending set. A
// sibling found beside it is anchored on without the parent; every other way on first
// finds it (FindPendingParent).
bool LiftForStep(HPosInfo& pos, bool& parentPending) {
    parentPending = false;
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || s.mAnchorPos.IsNone() || s.mCurrentPos.IsNone() ||
        s.mAnchorPage != s.mCurrentPage || s.mAnchorPos.mLevel < 2 || s.mCurrentPos.mLevel > HPage::kMaxLevels)
        return pos.Hoist(1, false);
    const HPage& page = pos.Page();
    if (s.mCurrentPos.mIndex >= page.mSlots.Count(s.mCurrentPos.mLevel) || !page.IsParentOf(s.mAnchorPos, s.mCurrentPos))
        return pos.Hoist(1, false);
    s.mCurrentPos = s.mAnchorPos;
    s.mState = HBAMSlot::kOnKey;
    s.mAnchorKey.TruncateLast();
    parentPending = true;
    return true;
}

// Ends the lift LiftForStep left pending: the anchor goes onto the parent of the place (a
// child of the parent lifted to), as Hoist would have set it; false where the page shows
// none.
bool FindPendingParent(HPosInfo& pos, bool& parentPending) {
    if (!parentPending) return true;
    parentPending = false;
    HBAMSlot& s = pos.Slot();
    const HSlotPos parent = pos.Page().FindParent(s.mCurrentPos);
    if (parent.IsNone()) return false;
    s.mAnchorPos = parent;
    return true;
}

int StepAnchorIn(HPosInfo& pos, const unsigned char* key, HSlotPos* childEnd) {
    // Every way on from a lifted anchor sets the current key: the lift need not make it.
    bool parentPending = false;
    if (!LiftForStep(pos, parentPending)) return -1;
    // The place just lifted is exact: the sibling is looked for beside it first, then
    // searched for from it. Either way the anchor's path is the parent's with the key
    // appended: made so rather than read again from the top of the page the search ended on.
    // A key that falls between the place and the next sibling on the page is not there.
    if (ToNextSibling(pos, key)) {
        if (AnchorOnSibling(pos, key, childEnd)) return 1;
        if (!FindPendingParent(pos, parentPending)) return -1;
        return pos.SetAnchorToCurrent() ? 1 : 0;
    }
    if (!FindPendingParent(pos, parentPending)) return -1;
    if (PassesSibling(pos, key) || !pos.SetCurrent(key, true)) return 0;
    return AnchorOnSibling(pos, key, childEnd) || pos.SetAnchorToCurrent() ? 1 : 0;
}

namespace {

// The last sub-key of a key of ordinary sub-keys (count byte first); null for an empty key.
const unsigned char* LastSubKey(const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    if (k[0] == 0) return nullptr;
    unsigned at = 1, last = 1;
    while (at <= k[0]) {
        last = at;
        at += 1u + k[at];
    }
    return k + last;
}

// With the place on a node just lifted to, here its sub-key: moves it to the next node of
// its level when that one lies beside it on the page, an ordinary node with children whose
// sub-key comes after here, its sub-key then the current key and sibling. False, the place
// unchanged, for anything else (the page's end, a marker, a value), which a step then
// tells.
bool NextNodeOnPage(HPosInfo& pos, const unsigned char* here, HBAbstractKey& sibling) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mCurrentPage) return false;
    const HPage& page = pos.Page();
    HSlotPos next;
    if (!page.NextOnLevel(s.mCurrentPos, next)) return false;
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    if (!page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length) ||
        !(flags & HPage::kHasChildren) || subkey[0] == 0 || subkey[0] + 1u > HBAbstractKey::kMaxLength ||
        HPage::CompareSubKeys(subkey, here) <= 0)
        return false;
    s.mCurrentPos = next;
    s.mState = HBAMSlot::kOnKey;
    unsigned char* k = s.mCurrentKey.Bytes();
    k[0] = static_cast<unsigned char>(subkey[0] + 1u);
    std::memcpy(k + 1, subkey, subkey[0] + 1u);
    std::memcpy(sibling.Bytes(), k, k[0] + 1u);
    return true;
}

}  // namespace

int StepAnchorToNextIn(HPosInfo& pos, HBAbstractKey& sibling, HSlotPos* childEnd) {
    // The step sets the current key: the lift need not make it (the place it leaves is
    // exact, and nothing changes under the hold).
    // The anchor's own sub-key, the last of its path, which the lift takes off (its bytes
    // stay where they are, past the shortened path, until the sibling's are put there).
    unsigned char here[256];
    const unsigned char* last = LastSubKey(pos.Slot().mAnchorKey);
    if (last) std::memcpy(here, last, last[0] + 1u);
    bool parentPending = false;
    if (!LiftForStep(pos, parentPending)) return -1;
    // A sibling beside the node lifted to is anchored on at once: neither the parent nor a
    // step's guards are needed to tell it.
    if (last && NextNodeOnPage(pos, here, sibling)) {
        if (AnchorOnSibling(pos, sibling.Bytes(), childEnd)) return 1;
        if (!FindPendingParent(pos, parentPending)) return -1;
        return pos.SetAnchorToCurrent() ? 1 : 0;
    }
    if (!FindPendingParent(pos, parentPending)) return -1;
    // The next entry of the parent's level, wherever it lies; it must be a node to anchor on.
    if (!pos.Next() || IsValueEntry(pos)) return 0;
    // The step leaves the sibling's sub-key as the current key.
    sibling = pos.Slot().mCurrentKey;
    return AnchorOnSibling(pos, sibling.Bytes()) || pos.SetAnchorToCurrent() ? 1 : 0;
}

bool PeekNextSiblingIn(HPosInfo& pos, unsigned char* sibling) {
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mAnchorPage || s.mAnchorPos.IsNone() ||
        s.mAnchorPos.mLevel < 2 || s.mAnchorPos.mLevel > HPage::kMaxLevels)
        return false;
    const unsigned char* here = LastSubKey(s.mAnchorKey);
    const HPage& page = pos.Page();
    const HSlotPos next(s.mAnchorPos.mLevel, static_cast<uint16_t>(s.mAnchorPos.mIndex + 1));
    if (!here || here[0] == 0 || page.Level() != 0 || next.mIndex >= page.mSlots.Count(next.mLevel)) return false;
    // The slot after the anchor on its level is a sibling or the parent's end marker, which
    // is no node; past the level's last slot the parent's list goes on over the page.
    unsigned char flags = 0;
    const unsigned char* value;
    unsigned length;
    return page.ViewNode(page.mSlots.GetSlot(next), flags, sibling, value, length) &&
           (flags & HPage::kHasChildren) && sibling[0] != 0 && sibling[0] + 1u <= HBAbstractKey::kMaxLength &&
           HPage::CompareSubKeys(sibling, here) > 0;
}

int StepAnchorOnPageIn(HPosInfo& pos, const unsigned char* key, HBAbstractKey& sibling, HSlotPos* childEnd,
                       HSiblingRun* siblings) {
    HBAMSlot& s = pos.Slot();
    if (key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0] || !pos.mFrame || pos.mFrame->IsFreePage() ||
        pos.mFrame->mPageNum != s.mAnchorPage || s.mCurrentPage != s.mAnchorPage || s.mAnchorPos.IsNone() ||
        s.mAnchorPos.mLevel < 2 ||
        s.mAnchorPos.mLevel > HPage::kMaxLevels)
        return -2;
    const unsigned char* here = LastSubKey(s.mAnchorKey);
    if (!here || here[0] == 0 || HPage::CompareSubKeys(key + 1, here) <= 0) return -2;
    const HPage& page = pos.Page();
    if (s.mAnchorPos.mIndex >= page.mSlots.Count(s.mAnchorPos.mLevel)) return -2;
    // The parent's child list on this page, and where key would go in it past the anchor.
    HSlotPos parent, first, last;
    if (siblings && siblings->mFrame == pos.mFrame && siblings->mPage == uint32_t(s.mAnchorPage) &&
        siblings->mFirst.mLevel == s.mAnchorPos.mLevel && siblings->mFirst.mIndex <= s.mAnchorPos.mIndex &&
        s.mAnchorPos.mIndex <= siblings->mLast.mIndex) {
        parent = siblings->mParent;
        first = siblings->mFirst;
        last = siblings->mLast;
    } else {
        parent = page.FindParent(s.mAnchorPos);
        if (parent.IsNone() || page.NumChildren(parent, first, last) == 0 || last.mLevel != s.mAnchorPos.mLevel)
            return -2;
        if (siblings) *siblings = {pos.mFrame, uint32_t(s.mAnchorPage), parent, first, last};
    }
    if (last.mIndex <= s.mAnchorPos.mIndex) return -2;
    // Most skips pass a few siblings: the next few slots are searched first.
    constexpr uint16_t kNear = 8;
    const uint16_t from = static_cast<uint16_t>(s.mAnchorPos.mIndex + 1), to = static_cast<uint16_t>(last.mIndex + 1);
    const uint16_t near = to - from > kNear ? static_cast<uint16_t>(from + kNear) : to;
    HSlotPos at;
    (void)page.FindSubkey(key + 1, last.mLevel, from, near, at);
    if (at.mLevel == last.mLevel && at.mIndex == near && near < to) (void)page.FindSubkey(key + 1, last.mLevel, near, to, at);
    if (at.mLevel != last.mLevel || at.mIndex > last.mIndex) return -2;  // past the page's part of the list
    if (htree::IsMarkerNode(page, at, HPage::kEndMarker)) {
        if (at.mIndex != last.mIndex) return -2;
        s.mAnchorPos.mLevel = HSlotPos::kNone;
        s.mCurrentPos.mLevel = HSlotPos::kNone;
        return 0;
    }
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    if (!page.ViewNode(page.mSlots.GetSlot(at), flags, subkey, value, length) || !(flags & HPage::kHasChildren) ||
        subkey[0] == 0 || subkey[0] + 1u > HBAbstractKey::kMaxLength || HPage::CompareSubKeys(subkey, key + 1) < 0)
        return -2;
    // Onto the sibling with the parent's path (the anchor's without its last sub-key,
    // here), then anchored there as a step anchors.
    s.mAnchorKey.Bytes()[0] = static_cast<unsigned char>(here - s.mAnchorKey.Bytes() - 1);
    s.mAnchorPos = parent;
    s.mCurrentPos = at;
    s.mState = HBAMSlot::kOnKey;
    unsigned char* k = s.mCurrentKey.Bytes();
    k[0] = static_cast<unsigned char>(subkey[0] + 1u);
    std::memcpy(k + 1, subkey, subkey[0] + 1u);
    std::memcpy(sibling.Bytes(), k, k[0] + 1u);
    return AnchorOnSibling(pos, sibling.Bytes(), childEnd) || pos.SetAnchorToCurrent() ? 1 : 0;
}

int HBAMSlot::S_StepAnchor(const unsigned char* key, bool lockHeld, bool stay) {
    if (!IsEntryKey(key) || key[0] == 0) return -1;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return -1;
    HPosInfo& pos = frame.mPos;
    // The step works on the slot itself: the place it leaves is kept aside to go back to.
    // Nothing changes under the hold, so that place is as sound as it was.
    std::optional<HBAMSlot> before;
    if (stay) before.emplace(*this);
    const int stepped = StepAnchorIn(pos, key);
    pos.SavePosition(*this);
    if (stepped < 0) return -1;
    const bool moved = stepped == 1;
    if (!moved && stay) {
        *this = *before;
        return 0;
    }
    if (!moved) {
        mAnchorPos.mLevel = HSlotPos::kNone;
        mCurrentPos.mLevel = HSlotPos::kNone;
    }
    return moved ? 1 : 0;
}

namespace {

// Whether the anchor's page, on a restored place, shows key (one sub-key, after the
// anchor's own) absent below the anchor's parent: true where key would go between the
// anchor and the next sibling there, or the parent's end marker there. here is then the
// anchor's last sub-key and parent the parent's node on the page. Nothing is changed.
bool SiblingGapIn(HPosInfo& pos, const unsigned char* key, const unsigned char*& here, HSlotPos& parent) {
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mAnchorPage ||
        s.mCurrentPage != s.mAnchorPage || s.mAnchorPos.IsNone() || s.mAnchorPos.mLevel < 2 ||
        s.mAnchorPos.mLevel > HPage::kMaxLevels)
        return false;
    const HPage& page = pos.Page();
    if (page.Level() != 0 || s.mAnchorPos.mIndex >= page.mSlots.Count(s.mAnchorPos.mLevel)) return false;
    here = LastSubKey(s.mAnchorKey);
    if (!here || here[0] == 0 || HPage::CompareSubKeys(key + 1, here) <= 0) return false;
    {
        // The place kept may be an older page's: entries written on the page since (below
        // the anchor, or by other positions) move its slots. Only the anchor's own node
        // there tells where its siblings are.
        unsigned char flags = 0, subkey[256];
        const unsigned char* value;
        unsigned length;
        if (!page.ViewNode(page.mSlots.GetSlot(s.mAnchorPos), flags, subkey, value, length) ||
            HPage::CompareSubKeys(subkey, here) != 0)
            return false;
    }
    parent = page.FindParent(s.mAnchorPos);
    HSlotPos first, last;
    if (parent.IsNone() || page.NumChildren(parent, first, last) == 0 || last.mLevel != s.mAnchorPos.mLevel ||
        last.mIndex <= s.mAnchorPos.mIndex)
        return false;
    // Where key would go past the anchor: before the next sibling, or before the parent's
    // end marker on this page. Either way it lies between two slots of the page, so the
    // page is the one a search would build it on.
    HSlotPos at;
    (void)page.FindSubkey(key + 1, last.mLevel, static_cast<uint16_t>(s.mAnchorPos.mIndex + 1),
                          static_cast<uint16_t>(last.mIndex + 1), at);
    if (at.mLevel != last.mLevel || at.mIndex <= s.mAnchorPos.mIndex || at.mIndex > last.mIndex) return false;
    if (htree::IsMarkerNode(page, at, HPage::kEndMarker)) {
        if (at.mIndex != last.mIndex) return false;
    } else {
        unsigned char flags = 0, subkey[256];
        const unsigned char* value;
        unsigned length;
        if (!page.ViewNode(page.mSlots.GetSlot(at), flags, subkey, value, length) || subkey[0] == 0 ||
            HPage::CompareSubKeys(subkey, key + 1) <= 0)
            return false;
    }
    return true;
}

// S_PutSiblingAnchor's work on a restored place: -1, the slot untouched or to be put back
// by the caller, where the anchor's page cannot tell that key is absent beside it.
int PutSiblingAnchorIn(HPosInfo& pos, const unsigned char* key) {
    HBAMSlot& s = pos.Slot();
    const unsigned char* here = nullptr;
    HSlotPos parent;
    if (!SiblingGapIn(pos, key, here, parent)) return -1;
    HBKey<255> parentKey;
    parentKey = s.mAnchorKey;
    parentKey.Bytes()[0] = static_cast<unsigned char>(here - s.mAnchorKey.Bytes() - 1);
    if (!htree::FullKeyFits(parentKey, key, true)) return -1;
    // On the anchor's node with the parent anchored, as a put beside it starts.
    const HSlotPos node = s.mAnchorPos;
    unsigned char* k = s.mCurrentKey.Bytes();
    k[0] = static_cast<unsigned char>(here[0] + 1u);
    std::memmove(k + 1, here, here[0] + 1u);
    s.mAnchorKey = parentKey;
    s.mAnchorPos = parent;
    s.mCurrentPos = node;
    s.mState = HBAMSlot::kOnKey;
    NullBlobProxy none;
    const int near = pos.PutNear(key, 0, none, true);
    if (near < 0) return -1;
    // An entry made whose child list was refused stays, as the general path leaves it.
    if (near == 0 || !pos.InsertHierarchy()) return 0;
    std::memcpy(s.mCurrentKey.Bytes(), key, key[0] + 1u);
    s.mState = HBAMSlot::kOnKey;
    // The new node's path is the parent's with key: made so rather than read from the page.
    return AnchorOnSibling(pos, key) || pos.SetAnchorToCurrent() ? 1 : 0;
}

}  // namespace

bool HBAMSlot::S_SiblingAbsent(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key) || key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0]) return false;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    const unsigned char* here = nullptr;
    HSlotPos parent;
    return SiblingGapIn(frame.mPos, key, here, parent);
}

int HBAMSlot::S_PutSiblingAnchor(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key) || key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0]) return -1;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return -1;
    HPosInfo& pos = frame.mPos;
    const HBAMSlot before(*this);
    const int made = PutSiblingAnchorIn(pos, key);
    pos.SavePosition(*this);
    if (made < 0) {
        *this = before;
        return -1;
    }
    if (made == 0) {
        mAnchorPos.mLevel = HSlotPos::kNone;
        mCurrentPos.mLevel = HSlotPos::kNone;
    }
    return made;
}

bool HBAMSlot::S_StepPastPacked(const unsigned char* key, bool lockHeld) {
    if (!IsEntryKey(key) || key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0]) return false;
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    bool stepped = false;
    if (pos.mFrame && !pos.mFrame->IsFreePage() && pos.mFrame->mPageNum == mCurrentPage && !mAnchorPos.IsNone() &&
        pos.Page().Level() == 0 && htree::ValidPos(pos.Page(), mCurrentPos) &&
        mCurrentPos.mLevel == mAnchorPos.mLevel + 2u && htree::IsMarkerNode(pos.Page(), mCurrentPos, HPage::kEndMarker)) {
        const HPage& page = pos.Page();
        const HSlotPos node = page.FindParent(mCurrentPos);
        HSlotPos next;
        unsigned char flags = 0, subkey[256];
        const unsigned char* value;
        unsigned length;
        // The next node of the level on the page: a marker (the parent's end) or a value is
        // no sibling node, and an ordinary node beside it is one only under its key.
        if (node.mLevel == mAnchorPos.mLevel + 1u && page.NextOnLevel(node, next) &&
            page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length) &&
            (flags & HPage::kHasChildren) && HPage::CompareSubKeys(subkey, key + 1) == 0) {
            // The anchor as a look for the place would leave it: the parent's copy on
            // this page, the place then exact for the packing.
            const HSlotPos parent = page.FindParent(next);
            if (parent.mLevel == mAnchorPos.mLevel) {
                mAnchorPage = mCurrentPage;
                mAnchorPos = parent;
                mCurrentPos = next;
                mState = kOnKey;
                std::memcpy(mCurrentKey.Bytes(), key, key[0] + 1u);
                stepped = true;
            }
        }
    }
    pos.SavePosition(*this);
    return stepped;
}

int HBAMSlot::S_StepAnchorScan(const unsigned char* key, HBEntrySink& sink, HBAMSlot& walker, int& scanned,
                               bool lockHeld, HKeptPin* kept) {
    scanned = -2;
    if (!IsEntryKey(key) || key[0] == 0) return -1;
    SlotFrame frame(*this, lockHeld);
    frame.mPos.mKept = kept;
    if (!frame.Restore(*this)) return -1;
    HPosInfo& pos = frame.mPos;
    HSlotPos childEnd;
    const int stepped = StepAnchorIn(pos, key, &childEnd);
    if (stepped != 1) {
        pos.SavePosition(*this);
        if (stepped == 0) {
            mAnchorPos.mLevel = HSlotPos::kNone;
            mCurrentPos.mLevel = HSlotPos::kNone;
        }
        return stepped < 0 ? -1 : 0;
    }
    // This slot is saved as the step left it.
    if (pos.mFrame) mModCount = pos.mFrame->GetModCount();
    // A record whose entries all lie on the anchor's page, each a plain value, is handed
    // on at once, with the child list's bounds the step found; no walk goes on past a
    // level's end, so the walker is not set.
    const unsigned char* k = mCurrentKey.Bytes();
    if (pos.mFrame && !pos.mFrame->IsFreePage() && pos.mFrame->mPageNum == mCurrentPage && mAnchorPage == mCurrentPage &&
        mState == kOnKey && k[0] == 2 && k[1] == 0 && k[2] == 1 &&
        sink.Run(pos.Page(), mAnchorPos, mCurrentPos, childEnd)) {
        scanned = 1;
        pos.SavePosition(*this);
        return 1;
    }
    // The scan goes on in walker, from this slot's place, on the page still pinned.
    walker = *this;
    pos.mSlot = &walker;
    pos.mHBAM = &walker;
    scanned = ScanLevel(pos, sink, true);
    pos.SavePosition(walker);
    return 1;
}

bool HBAMSlot::S_DeleteBelow(bool lockHeld) {
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    const bool deleted = frame.mPos.DeleteBelow();
    frame.mPos.SavePosition(*this);
    return deleted;
}

bool HBAMSlot::S_Transform(const unsigned char* key, HBTransformer& transformer, bool lockHeld) {
    if (!IsEntryKey(key) || key[0] == 0) return false;  // the anchor is a node, never a value
    SlotFrame frame(*this, lockHeld);
    if (!frame.Restore(*this)) return false;
    HPosInfo& pos = frame.mPos;
    const bool exists = pos.SetCurrent(key, true);
    bool done = true;
    if (exists && !IsValueEntry(pos)) {
        done = false;  // a hierarchy or a big value: no single value to transform
    } else {
        BlobProxy& blob = transformer.Blob();
        if (exists && transformer.ReadsValue()) pos.GetCurrentData(blob);
        if (transformer(exists)) {
            blob.SetPosition(0);
            const uint32_t size = blob.GetSize();
            // A value found above is still the current entry (the transformer works on its
            // copy), so it is replaced there, as InsertAt would after finding it again.
            done = size <= 0xFFFF && (exists ? pos.ReplaceCurrent(key, static_cast<unsigned short>(size), blob)
                                             : pos.InsertAt(key, static_cast<unsigned short>(size), blob));
        }
    }
    pos.SavePosition(*this);
    // The place was restored and saved under this pin, after the write if there was one:
    // sound at the file's count now, as a put leaves it, so that the next look at the
    // position need not pin the page again.
    if (done) NoteSound();
    return done;
}

namespace {
// Runs a reorganisation of the slot's file from a private copy of the slot, which is not
// saved back. The file cannot be trusted after a failure other than a stop or a refusal
// to write: it is closed by force.
Error Reorganise(HBAMSlot& slot, HClusterKind kind, const char* failed) {
    Error result(824);
    HBFile* file = slot.mFile;
    {
        SlotFrame frame(slot, false);
        HBAMSlot copy(slot);
        if (frame.Restore(copy)) result = frame.mPos.ClusterFile(kind, nullptr);
        frame.mPos.DontSavePosition();
    }
    const int code = result.Code();
    // A refusal (3: not for this file now, 6: read-only) changed nothing.
    if (code != 0 && code != 1 && code != 3 && code != 6) {
        if (gDebugger.IsPrintable(2)) {
            DebugStreamMsg* message = new DebugStreamMsg;
            message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << failed << code << '\n';
            gDebugger.Out(message);
        }
        if (file) file->ForceClose();
    }
    return result;
}
}  // namespace

Error HBAMSlot::S_DetachFreeList() { return Reorganise(*this, kDetachFreeList, "***DetachFreeList failed, error: "); }

Error HBAMSlot::S_Cluster() { return Reorganise(*this, kClusterLevels, "***Cluster failed, error: "); }

Error HBAMSlot::S_Verify(HVerifyStats* stats) {
    if (!mFile || !mFile->IsOpen()) return Error(824);
    return HBChecker::VerifyAllPages(mFile, stats);
}

bool HBAMSlot::S_EqPtr(uint32_t other) const {
    const HBAMSlot* slot = HBAM::SlotOf(other);
    return slot && mFile && slot->mFile == mFile && slot->mAnchorKey == mAnchorKey;
}

}  // namespace Quarn
