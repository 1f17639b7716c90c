#include "HBAM/Positions/HBBulkPosition.h"

#include "HBAM/Positions/HBBulkHeld.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HSubKeys.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/KeptBlock.h"

namespace Quarn {

// The files whose storage lock this thread holds through bulk readers and writers.
// Taking a held lock again would block the thread for good, so such a Grab is refused
// instead.
namespace {
thread_local std::vector<const HBFile*> tHeldFiles;
}  // namespace

bool HBBulkHeld::ByThisThread(const HBFile* file) {
    if (tHeldFiles.empty()) return false;
    // One lock for every file when the engine is not multi-threaded.
    if (HBEngine::sEngine && !HBEngine::sEngine->mMultiThreaded) return true;
    return std::find(tHeldFiles.begin(), tHeldFiles.end(), file) != tHeldFiles.end();
}

void HBBulkHeld::Note(const HBFile* file) { tHeldFiles.push_back(file); }

void HBBulkHeld::Forget(const HBFile* file) {
    auto it = std::find(tHeldFiles.begin(), tHeldFiles.end(), file);
    if (it != tHeldFiles.end()) tHeldFiles.erase(it);
}

bool HBBulkBinding::Bind(uint32_t id, bool keep, bool pinned) {
    HBAMSlot* slot = HBAM::SlotOf(id);
    HBFile* file = slot ? slot->mFile : nullptr;
    if (!file || HBBulkHeld::ByThisThread(file)) return false;
    mLock.emplace(file);
    // Under the lock: the slot must still be the position's and on the same file.
    if (HBAM::SlotOf(id) != slot || slot->mFile != file) {
        mLock.reset();
        return false;
    }
    mWork = *slot;
    if (!pinned && !mWork.mAnchorPos.IsNone() && file->IsOpen()) {
        mPos.UseSlotUnpinned(mWork);
    } else if (!mWork.RestoreInto(mPos)) {
        mPos.DontSavePosition();
        // A place lost because the file closed is lost for the slot as well.
        if (keep && mWork.mAnchorPos.IsNone()) slot->mAnchorPos.mLevel = HSlotPos::kNone;
        mLock.reset();
        return false;
    }
    mLocalId = keep ? id : HBAM::kNoSlot;
    mLockedFile = file;
    HBBulkHeld::Note(file);
    return true;
}

bool HBBulkBinding::BindRoot(HBFile* file, bool pinned) {
    if (!file || !file->IsLocal() || HBBulkHeld::ByThisThread(file)) return false;
    mLock.emplace(file);
    if (!file->IsOpen()) {
        mLock.reset();
        return false;
    }
    mWork.S_SetupRootId(file);
    if (!pinned) {
        mPos.UseSlotUnpinned(mWork);
    } else if (!mWork.RestoreInto(mPos)) {
        mPos.DontSavePosition();
        mLock.reset();
        return false;
    }
    mLocalId = HBAM::kNoSlot;
    mLockedFile = file;
    HBBulkHeld::Note(file);
    return true;
}

void HBBulkBinding::Unbind() {
    HBAMSlot* slot = HBAM::SlotOf(mLocalId);
    if (slot && slot->mFile == mLockedFile) mPos.SavePosition(*slot);
    else mPos.DontSavePosition();
    HBBulkHeld::Forget(mLockedFile);
    mLock.reset();
    mLocalId = HBAM::kNoSlot;
    mLockedFile = nullptr;
}

// A reader is often made for a single read: the memory of one state is kept for the
// thread's next reader rather than given back to the allocator each time. Freed on
// another thread, a state's memory is kept by that thread.
struct HBBulkPosition::State : HBBulkBinding {
    // Bound at the top of the file and not yet anchored: the place is the file's first leaf,
    // where a key searched for lies only by chance.
    bool mAtTop = false;
    // Bound at the top with that first leaf not pinned yet, or at a position's place whose
    // page a search would skip: an anchoring that descends from the tree's root at once
    // does so without it, anything else pins it first (Ready).
    bool mPinLater = false;
    // The last slot of the child list of the node a step anchored on, on the anchor's page,
    // as the step found it: good while the reader stays bound and on that anchor (nothing
    // changes under the hold), so that a view of the list does not work it out again.
    uint32_t mListPage = 0;
    HSlotPos mListAnchor, mListEnd;
    void NoteList(const HSlotPos& end) {
        const HBAMSlot& s = mPos.Slot();
        mListPage = end.IsNone() ? 0 : uint32_t(s.mAnchorPage);
        mListAnchor = s.mAnchorPos;
        mListEnd = end;
    }
    // The anchor's parent and its child list on the page, as the last skip along the
    // list found them: good for the hold, as the list's end above.
    HSiblingRun mSiblings;
    // The child list of the entry LookBelow last looked into, found whole on that entry's
    // page: good while the reader stays bound and on that entry (nothing changes under the
    // hold), so that a look at another child of it finds the list without checking it again.
    bool mLookKnown = false;
    uint32_t mLookPage = 0;
    HSlotPos mLookPlace, mLookFirst, mLookLast;
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);
};

void* HBBulkPosition::State::operator new(std::size_t size) { return KeptBlock<State>::New(size); }

void HBBulkPosition::State::operator delete(void* memory, std::size_t size) { KeptBlock<State>::Delete(memory, size); }

HBBulkPosition::HBBulkPosition() : mState(std::make_unique<State>()) { mState->mPos.mReadsOnly = true; }

HBBulkPosition::~HBBulkPosition() { Release(); }

void HBBulkPosition::KeepDescentPath() { mState->mPos.mKeepPath = true; }

bool HBBulkPosition::IsBound() const { return mState->mLockedFile != nullptr; }

HBFile* HBBulkPosition::LockedFile() const { return mState->mLockedFile; }

bool HBBulkPosition::Grab(HBPosition& position) {
    if (IsBound()) return false;
    if (position.mHBType != kHBLocal) return false;  // hosted, or bound to no file
    return mState->Bind(position.mLocalId);
}

bool HBBulkPosition::GrabPlace(const HBPosition& position) {
    if (IsBound()) return false;
    if (position.mHBType != kHBLocal) return false;
    // A reader whose searches have kept leaving the place's page goes on from the top:
    // that page is then pinned only by a read that stays there.
    const bool skips = mState->mPos.mPageMisses >= HPosInfo::kPageMissesToSkip;
    if (!mState->Bind(position.mLocalId, false, !skips)) return false;
    mState->mPinLater = skips;
    return true;
}

bool HBBulkPosition::GrabRoot(HBFile* file) {
    if (IsBound()) return false;
    mState->mAtTop = mState->mPinLater = mState->BindRoot(file, false);
    return mState->mAtTop;
}

bool HBBulkPosition::Ready() {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    // The first leaf pinned and the place restored there, as a grab at the top would have.
    if (std::exchange(mState->mPinLater, false)) (void)mState->mWork.RestoreInto(mState->mPos);
    return true;
}

namespace {

// The current entry's value into the buffer, cut at capacity; size receives the bytes
// written. False for a node, which holds no value of its own here.
bool ReadCurrent(HPosInfo& pos, void* buffer, uint32_t capacity, uint32_t& size) {
    BlobProxy proxy(buffer, buffer ? capacity : 0);
    const bool whole = pos.GetCurrentData(proxy);
    size = proxy.GetPosition();
    if (whole || size > 0) return true;
    // Nothing written: a node, or a value that found no room at all.
    unsigned char probe;
    BlobProxy one(&probe, 1);
    return pos.GetCurrentData(one) || one.GetPosition() > 0;
}

}  // namespace

namespace {

// A look beside the current entry for an entry that is there on the reader's page (the
// next field of the record, the same field of the next record): the current entry's path
// up to the anchor is read off the page, and key is looked for from where the two part,
// at the next node of that level first, else among that level's siblings on the page, then
// down the rest of key. A find leaves the place as SetCurrent leaves it on that entry;
// anything else answers false with nothing changed, for the search from the anchor.
bool FindNear(HPosInfo& pos, const unsigned char* key) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || s.mState != HBAMSlot::kOnKey || s.mAnchorPos.IsNone()) return false;
    const HPage& page = pos.Page();
    const HSlotPos cur = s.mCurrentPos;
    if (page.Level() != 0 || cur.IsNone() || cur.mLevel <= s.mAnchorPos.mLevel || cur.mLevel > HPage::kMaxLevels)
        return false;
    const unsigned char* wanted[HPage::kMaxLevels];
    const unsigned n = OrdinarySubKeys(key, wanted, HPage::kMaxLevels);
    if (n == 0) return false;
    // The current entry's path, path[j] at depth j + 1, and the anchor's node above it.
    const unsigned m = cur.mLevel - s.mAnchorPos.mLevel;
    HSlotPos path[HPage::kMaxLevels];
    path[m - 1] = cur;
    for (unsigned j = m - 1; j > 0; --j) {
        path[j - 1] = page.FindParent(path[j]);
        if (path[j - 1].IsNone()) return false;
    }
    const HSlotPos anchor = page.FindParent(path[0]);
    if (anchor.IsNone() || anchor.mLevel != s.mAnchorPos.mLevel) return false;
    unsigned char subkey[256];
    unsigned d = 0;  // the sub-keys both share
    for (; d < n && d < m; ++d) {
        page.GetSubKey(page.mSlots.GetSlot(path[d]), subkey);
        if (HPage::CompareSubKeys(wanted[d], subkey) != 0) break;
    }
    HSlotPos at = d == n ? path[n - 1] : HSlotPos();
    HSlotPos first, last;
    if (d < n && d < m) {
        const HSlotPos parent = d == 0 ? anchor : path[d - 1];
        if (page.NumChildren(parent, first, last) == 0) return false;
        const HSlotPos next(path[d].mLevel, static_cast<uint16_t>(path[d].mIndex + 1));
        bool found = false;
        if (next.mLevel == first.mLevel && next.mIndex >= first.mIndex && next.mIndex <= last.mIndex) {
            page.GetSubKey(page.mSlots.GetSlot(next), subkey);
            found = HPage::CompareSubKeys(wanted[d], subkey) == 0;
            if (found) at = next;
        }
        if (!found && !page.FindSubkey(wanted[d], first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at))
            return false;
        ++d;
    } else if (d < n) {
        at = path[m - 1];  // the key goes on below the current entry
    }
    for (; d < n; ++d) {
        if (page.NumChildren(at, first, last) == 0 ||
            !page.FindSubkey(wanted[d], first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at))
            return false;
    }
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = anchor;
    s.mCurrentPos = at;
    s.mState = HBAMSlot::kOnKey;
    s.mCurrentKey = key;
    return true;
}

}  // namespace

bool HBBulkPosition::Get(const HBAbstractKey& key, void* buffer, uint32_t& size, uint32_t capacity) {
    if (!Ready()) return false;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes())) return false;
    HPosInfo& pos = mState->mPos;
    // A node reads as no entry, as a position's read into a buffer has it; a big value's
    // chunks are not gathered under the reader's lock.
    return (FindNear(pos, key.Bytes()) || pos.SetCurrent(key.Bytes(), true)) && ReadCurrent(pos, buffer, capacity, size);
}

bool HBBulkPosition::Step(HBAbstractKey& key, unsigned keyCapacity, void* buffer, uint32_t& size,
                          uint32_t capacity) {
    if (!Ready()) return false;
    HPosInfo& pos = mState->mPos;
    if (!pos.Next()) return false;
    // The step leaves the entry's sub-key as the slot's current key.
    const HBAbstractKey& current = pos.Slot().mCurrentKey;
    if (current.Length() > keyCapacity) return false;
    std::memcpy(key.Bytes(), current.Bytes(), current.Length() + 1u);
    ReadCurrent(pos, buffer, capacity, size);
    return true;
}

namespace {

// The current entry's kind: an ordinary node with children is a node, anything else a value.
int CurrentKind(const HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || s.mCurrentPos.IsNone() || s.mCurrentPos.mLevel == 0) return HBPosition::kNode;
    const HPage& page = pos.Page();
    if (s.mCurrentPos.mIndex >= page.mSlots.Count(s.mCurrentPos.mLevel)) return HBPosition::kNode;
    const unsigned char flags = page.GetData(page.mSlots.GetSlot(s.mCurrentPos))[0];
    return (flags & HPage::kHasChildren) && !(flags & HPage::kKindBits) ? HBPosition::kNode : HBPosition::kValue;
}

}  // namespace

int HBBulkPosition::Find(const HBAbstractKey& key, BlobProxy& data) {
    if (!Ready()) return HBPosition::kNoEntry;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes())) return HBPosition::kNoEntry;
    HPosInfo& pos = mState->mPos;
    if (!FindNear(pos, key.Bytes()) && !pos.SetCurrent(key.Bytes(), true)) return HBPosition::kNoEntry;
    pos.GetCurrentData(data);  // a node with children holds no value: nothing written
    return CurrentKind(pos);
}

namespace {

// A step to the next node of the current entry's level on the reader's page, told from the
// page's slots as a scan steps: true when it is an ordinary node after the current entry,
// which becomes the current entry (its sub-key the current key). False, nothing changed,
// for anything else (the page's end, a marker, a sub-key out of order or too long), which
// the page walk then takes. A node after the first of its level on a page begins there.
bool NextInPage(HPosInfo& pos) {
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->mPageNum != s.mCurrentPage || s.mState != HBAMSlot::kOnKey) return false;
    const HPage& page = pos.Page();
    HSlotPos next;
    if (!page.NextOnLevel(s.mCurrentPos, next)) return false;
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    if (!page.ViewNode(page.mSlots.GetSlot(next), flags, subkey, value, length)) return false;
    unsigned char* k = s.mCurrentKey.Bytes();
    if (subkey[0] == 0 || subkey[0] + 1u > HBAbstractKey::kMaxLength || k[0] < 2 ||
        HPage::CompareSubKeys(subkey, k + 1) <= 0)
        return false;
    s.mCurrentPos = next;
    k[0] = static_cast<unsigned char>(subkey[0] + 1u);
    HPage::CopyBytes(k + 1, subkey, subkey[0] + 1u);
    return true;
}

// NextInPage for an entry right below the anchor (its key one sub-key), where a step along
// the anchor's entries stands; an entry further down steps as a position steps there.
bool NextBelowAnchorInPage(HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    const unsigned char* k = s.mCurrentKey.Bytes();
    return !s.mAnchorPos.IsNone() && k[0] >= 2 && k[1] != 0 && k[0] == k[1] + 1u && NextInPage(pos);
}

}  // namespace

int HBBulkPosition::StepFind(HBAbstractKey& key, unsigned keyCapacity, BlobProxy& data, bool forward) {
    if (!Ready()) return HBPosition::kNoEntry;
    HPosInfo& pos = mState->mPos;
    if (!(forward ? NextBelowAnchorInPage(pos) || pos.Next() : pos.Prev())) return HBPosition::kNoEntry;
    const HBAbstractKey& current = pos.Slot().mCurrentKey;
    if (current.Length() > keyCapacity) return HBPosition::kNoEntry;
    std::memcpy(key.Bytes(), current.Bytes(), current.Length() + 1u);
    pos.GetCurrentData(data);
    return CurrentKind(pos);
}

bool HBBulkPosition::StepKey(HBAbstractKey& key, unsigned keyCapacity) {
    if (!Ready()) return false;
    HPosInfo& pos = mState->mPos;
    if (!NextInPage(pos) && !pos.Next()) return false;
    const HBAbstractKey& current = pos.Slot().mCurrentKey;
    if (current.Length() > keyCapacity) return false;
    std::memcpy(key.Bytes(), current.Bytes(), current.Length() + 1u);
    return true;
}

namespace {

// One ordinary node of the page as ViewNode reads it, with the same checks, its sub-key
// looked at where it lies rather than copied out: keyLength bytes at key, or for a sub-key
// of zero length (keyLength 0) its code at key[0]. False for a slot without node, a marker
// and a node that runs past the node area.
[[gnu::always_inline]] inline bool ViewInPlace(const HPage& page, const HSlot& slot, unsigned char& flags,
                                               const unsigned char*& key, unsigned& keyLength,
                                               const unsigned char*& value, unsigned& length) {
    static constexpr unsigned char kFixedLength[6] = {0, 1, 2, 4, 6, 8};
    const unsigned offset = slot.mOffset;
    if (offset >= HPage::kNodeAreaSize) return false;
    const unsigned char* node = page.mNodes + offset;
    const unsigned char flag = node[0];
    if ((flag & HPage::kKindBits) != 0) return false;
    // Each byte read only once the node's bytes so far lie inside the node area, and the
    // whole node inside it, as NodeLength checks it.
    const unsigned avail = HPage::kNodeAreaSize - offset;
    const unsigned form = (flag >> 3) & 3;
    const unsigned char* subkey;
    unsigned subkeyLength, at;
    if (form < 3) {
        subkey = node + 1;
        subkeyLength = form + 1;
        at = form + 2;
    } else {
        if (avail < 2) return false;
        subkey = node + 2;
        subkeyLength = node[1];
        at = node[1] == 0 ? 3u : 2u + node[1];
    }
    const unsigned dataForm = flag & 7;
    unsigned bytes;
    if (dataForm < 6) {
        bytes = kFixedLength[dataForm];
    } else if (dataForm == 6) {
        if (avail <= at) return false;
        bytes = node[at];
        at += 1;
    } else {
        if (avail < at + 2) return false;
        bytes = unsigned(node[at]) << 8 | node[at + 1];
        at += 2;
    }
    if (at + bytes > avail) return false;
    flags = flag;
    key = subkey;
    keyLength = subkeyLength;
    value = node + at;
    length = bytes;
    return true;
}

}  // namespace

namespace {

// The order of two ordinary sub-keys looked at where they lie, as CompareSubKeys orders
// them (bytes, then the shorter first), eight bytes at a time: an index's neighbouring
// entries share most of their keys.
int CompareInPlace(const unsigned char* a, unsigned aLength, const unsigned char* b, unsigned bLength) {
    const unsigned common = aLength < bLength ? aLength : bLength;
    unsigned i = 0;
    for (; i + 8 <= common; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace

int HBBulkPosition::StepKeyOnPage(const HBAbstractKey& key, HBAbstractKey& found, unsigned keyCapacity,
                                  unsigned ahead, bool toPageEnd) {
    if (!Ready()) return -1;
    const unsigned char* k = key.Bytes();
    if (k[0] < 2 || k[1] == 0 || k[1] + 1u != k[0]) return -2;  // one ordinary sub-key
    HPosInfo& pos = mState->mPos;
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mCurrentPage ||
        s.mState != HBAMSlot::kOnKey || s.mCurrentPos.IsNone())
        return -2;
    const HPage& page = pos.Page();
    const HSlotPos here = s.mCurrentPos;
    unsigned char* current = s.mCurrentKey.Bytes();
    if (page.Level() != 0 || here.mLevel < 1 || here.mLevel > HPage::kMaxLevels || current[0] < 2 ||
        current[1] + 1u != current[0] || HPage::CompareSubKeys(k + 1, current + 1) <= 0)
        return -2;
    // The list the current entry is one of, on this page: kept while the walk stays in it.
    HSiblingRun& run = mState->mSiblings;
    if (!(run.mFrame == pos.mFrame && run.mPage == uint32_t(s.mCurrentPage) && run.mFirst.mLevel == here.mLevel &&
          run.mFirst.mIndex <= here.mIndex && here.mIndex <= run.mLast.mIndex)) {
        const HSlotPos parent = page.FindParent(here);
        HSlotPos first, last;
        if (parent.IsNone() || page.NumChildren(parent, first, last) == 0 || first.mLevel != here.mLevel ||
            last.mLevel != here.mLevel || first.mIndex > here.mIndex || here.mIndex > last.mIndex)
            return -2;
        run = {pos.mFrame, uint32_t(s.mCurrentPage), parent, first, last};
    }
    if (run.mLast.mIndex <= here.mIndex) return -2;
    const uint16_t from = static_cast<uint16_t>(here.mIndex + 1), to = static_cast<uint16_t>(run.mLast.mIndex + 1);
    unsigned char flags = 0, subkey[256];
    const unsigned char* value;
    unsigned length;
    // A walk through a set's records mostly asks for the entry right after this one: it is
    // looked at before any search, and taken where it is the key itself (the first slot at
    // or past the key, which the search would find).
    // A guess of the caller's beyond the next entry is looked at first in the same way.
    HSlotPos at(here.mLevel, from);
    bool next = false;
    if (ahead > 1 && ahead < unsigned(run.mLast.mIndex - here.mIndex)) {
        const HSlotPos guess(here.mLevel, static_cast<uint16_t>(here.mIndex + ahead));
        next = page.ViewNode(page.mSlots.GetSlot(guess), flags, subkey, value, length) && subkey[0] != 0 &&
               HPage::CompareSubKeys(subkey, k + 1) == 0;
        if (next) at = guess;
    }
    if (!next)
        next = from < run.mLast.mIndex && page.ViewNode(page.mSlots.GetSlot(at), flags, subkey, value, length) &&
               subkey[0] != 0 && HPage::CompareSubKeys(subkey, k + 1) == 0;
    if (!next) {
        // Most steps pass a few entries: the next few slots are searched first.
        constexpr uint16_t kNear = 8;
        const uint16_t near = to - from > kNear ? static_cast<uint16_t>(from + kNear) : to;
        (void)page.FindSubkey(k + 1, here.mLevel, from, near, at);
        if (at.mLevel == here.mLevel && at.mIndex == near && near < to)
            (void)page.FindSubkey(k + 1, here.mLevel, near, to, at);
        // Past the page's part of a list that goes on over the next page: onto its last
        // entry here, where the steps over the entries before it would leave the place.
        if (toPageEnd && at.mLevel == here.mLevel && at.mIndex > run.mLast.mIndex && run.mLast.mIndex > here.mIndex &&
            !htree::IsMarkerNode(page, run.mLast, HPage::kEndMarker)) {
            if (!page.ViewNode(page.mSlots.GetSlot(run.mLast), flags, subkey, value, length) || subkey[0] == 0 ||
                subkey[0] + 1u > HBAbstractKey::kMaxLength || subkey[0] + 1u > keyCapacity ||
                HPage::CompareSubKeys(subkey, k + 1) >= 0 || HPage::CompareSubKeys(subkey, current + 1) <= 0)
                return -2;
            s.mCurrentPos = run.mLast;
            current[0] = static_cast<unsigned char>(subkey[0] + 1u);
            HPage::CopyBytes(current + 1, subkey, subkey[0] + 1u);
            std::memcpy(found.Bytes(), current, current[0] + 1u);
            return 2;
        }
        // Past the page's part of the list, or onto its end: the steps go on from here.
        if (at.mLevel != here.mLevel || at.mIndex > run.mLast.mIndex || htree::IsMarkerNode(page, at, HPage::kEndMarker))
            return -2;
        if (!page.ViewNode(page.mSlots.GetSlot(at), flags, subkey, value, length)) return -2;
    }
    // An entry found as the key itself is past the current one, as the key is.
    if (subkey[0] == 0 || subkey[0] + 1u > HBAbstractKey::kMaxLength || subkey[0] + 1u > keyCapacity ||
        (!next && (HPage::CompareSubKeys(subkey, k + 1) < 0 || HPage::CompareSubKeys(subkey, current + 1) <= 0)))
        return -2;
    // On the entry as the steps over the ones before it leave the place.
    s.mCurrentPos = at;
    current[0] = static_cast<unsigned char>(subkey[0] + 1u);
    HPage::CopyBytes(current + 1, subkey, subkey[0] + 1u);
    std::memcpy(found.Bytes(), current, current[0] + 1u);
    return 1;
}

bool HBBulkPosition::LookBelow(const HBAbstractKey& child, ChildLook& look, bool next) {
    if (!Ready()) return false;
    const unsigned char* k = child.Bytes();
    if (k[0] < 2 || k[1] == 0 || k[1] + 1u != k[0]) return false;  // one ordinary sub-key
    HPosInfo& pos = mState->mPos;
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mCurrentPage ||
        s.mState != HBAMSlot::kOnKey || s.mCurrentPos.IsNone())
        return false;
    const HPage& page = pos.Page();
    const HSlotPos place = s.mCurrentPos;
    if (page.Level() != 0 || place.mLevel < 1 || place.mLevel >= HPage::kMaxLevels) return false;
    // A node whose list begins here, with its begin marker, and ends here, with its end
    // marker: every child of it is on this page. The children's level is looked up once,
    // and the list is checked once for the entry.
    State& state = *mState;
    const bool known = state.mLookKnown && state.mLookPage == uint32_t(s.mCurrentPage) && state.mLookPlace == place;
    HSlotPos first = state.mLookFirst, last = state.mLookLast;
    if (!known && (!page.HasChildren(page.mSlots.GetSlot(place)) || page.NumChildren(place, first, last) < 2))
        return false;
    unsigned inRun = 0;
    const HSlot* run = page.mSlots.Run(first.mLevel, inRun);
    if (!run || last.mIndex >= inRun) return false;
    if (!known) {
        auto isMarker = [&](uint16_t index, unsigned char marker) {
            const unsigned offset = run[index].mOffset;
            return offset < HPage::kNodeAreaSize && page.mNodes[offset] == marker;
        };
        if (!isMarker(first.mIndex, HPage::kBeginMarker) || !isMarker(last.mIndex, HPage::kEndMarker)) return false;
        state.mLookKnown = true;
        state.mLookPage = uint32_t(s.mCurrentPage);
        state.mLookPlace = place;
        state.mLookFirst = first;
        state.mLookLast = last;
    }
    look.mFound = ChildLook::kNone;
    look.mValue = nullptr;
    look.mLength = 0;
    look.mNext[0] = 0;
    // Between the markers every child is an ordinary node, each after the one before. A
    // few are read in turn up to the one sought and the one after it, their sub-keys
    // compared where they lie; a longer list is bisected first.
    constexpr unsigned kInTurn = 8;
    const unsigned char* wanted = k + 1;
    uint16_t at = static_cast<uint16_t>(first.mIndex + 1);
    const uint16_t end = last.mIndex;
    if (unsigned(end - at) > kInTurn) {
        HSlotPos found;
        (void)page.FindSubkey(wanted, first.mLevel, at, end, found);
        at = found.mIndex;
    }
    // A child's sub-key as ViewNode would copy it out (count byte first).
    auto copyKey = [](unsigned char* to, const unsigned char* key, unsigned keyLength) {
        to[0] = static_cast<unsigned char>(keyLength);
        if (keyLength == 0) to[1] = key[0];
        else HPage::CopyBytes(to + 1, key, keyLength);
    };
    unsigned char flags = 0;
    const unsigned char* key = nullptr;
    unsigned keyLength = 0;
    const unsigned char* value = nullptr;
    unsigned length = 0;
    for (; at < end; ++at) {
        if (!ViewInPlace(page, run[at], flags, key, keyLength, value, length)) return false;
        int order;
        if (keyLength == 0) {
            unsigned char code[2] = {0, key[0]};
            order = HPage::CompareSubKeys(code, wanted);
        } else {
            // Bytes, then the shorter first, as CompareSubKeys orders them; a record's
            // fields have sub-keys of a byte or two.
            const unsigned common = std::min<unsigned>(keyLength, wanted[0]);
            unsigned same = 0;
            while (same < common && key[same] == wanted[1 + same]) ++same;
            order = same < common ? (key[same] < wanted[1 + same] ? -1 : 1)
                                  : (keyLength < wanted[0] ? -1 : keyLength > wanted[0] ? 1 : 0);
        }
        if (order < 0) continue;
        if (order > 0) {  // no such child: this one follows where it would be
            copyKey(look.mNext, key, keyLength);
            return look.mNext[0] != 0;
        }
        look.mFound = (flags & HPage::kHasChildren) ? ChildLook::kNode : ChildLook::kValue;
        if (look.mFound == ChildLook::kValue) {
            look.mValue = value;
            look.mLength = length;
        }
        // The child after it, if any.
        look.mNext[0] = 0;
        if (next && ++at < end) {
            const unsigned char* ignored = nullptr;
            unsigned ignoredLength = 0;
            if (!ViewInPlace(page, run[at], flags, key, keyLength, ignored, ignoredLength) || keyLength == 0)
                return false;
            copyKey(look.mNext, key, keyLength);
        }
        return true;
    }
    look.mNext[0] = 0;  // past the last child
    return true;
}

int HBBulkPosition::ViewSiblingsChild(const HBAbstractKey& child, SiblingChild* views, unsigned room,
                                      unsigned skip) {
    if (!Ready()) return -1;
    const unsigned char* k = child.Bytes();
    if (k[0] < 2 || k[1] == 0 || k[1] + 1u != k[0]) return -1;  // one ordinary sub-key
    const HPosInfo& pos = mState->mPos;
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mCurrentPage ||
        s.mState != HBAMSlot::kOnKey || s.mCurrentPos.IsNone())
        return -1;
    const HPage& page = pos.Page();
    const HSlotPos place = s.mCurrentPos;
    if (page.Level() != 0 || place.mLevel < 1 || place.mLevel >= HPage::kMaxLevels) return -1;
    // The level's slots and its children's, looked up once for the run.
    const uint16_t level = place.mLevel;
    unsigned inRun = 0, childrenInRun = 0;
    const HSlot* run = page.mSlots.Run(level, inRun);
    const HSlot* children = page.mSlots.Run(static_cast<uint16_t>(level + 1), childrenInRun);
    const unsigned count = page.mSlots.Count(level);
    const unsigned childCount = page.mSlots.Count(static_cast<uint16_t>(level + 1));
    if (!run || !children || place.mIndex >= inRun || skip >= inRun - place.mIndex) return 0;
    auto isMarker = [&](unsigned at, unsigned char marker) {
        const unsigned offset = children[at].mOffset;
        return offset < HPage::kNodeAreaSize && page.mNodes[offset] == marker;
    };
    const unsigned char* wanted = k + 1;
    // The child's order against the one sought, as LookBelow compares them.
    auto order = [wanted](const unsigned char* key, unsigned keyLength) {
        if (keyLength == 0) {
            const unsigned char code[2] = {0, key[0]};
            return HPage::CompareSubKeys(code, wanted);
        }
        const unsigned common = std::min<unsigned>(keyLength, wanted[0]);
        unsigned same = 0;
        while (same < common && key[same] == wanted[1 + same]) ++same;
        return same < common ? (key[same] < wanted[1 + same] ? -1 : 1)
                             : (keyLength < wanted[0] ? -1 : keyLength > wanted[0] ? 1 : 0);
    };
    unsigned n = 0;
    const unsigned char* previous = nullptr;
    unsigned previousLength = 0;
    const unsigned from = place.mIndex + skip;
    if (skip != 0) {
        // The sibling before the first, which an earlier call read: each comes after it.
        unsigned char flags = 0;
        const unsigned char* value = nullptr;
        unsigned length = 0;
        if (!ViewInPlace(page, run[from - 1u], flags, previous, previousLength, value, length) ||
            previousLength == 0)
            return 0;
    }
    // Where the child lay in the record before: records of one table mostly hold the same
    // fields, so it is looked at first there.
    unsigned guess = 0;
    // Between the current entry and its parent's end marker every slot of the level on this
    // page is a sibling: the parent's list is one run of its level, closed by that marker.
    for (unsigned j = from; n < room && j < inRun && j < count; ++j) {
        unsigned char flags = 0;
        const unsigned char* key = nullptr;
        unsigned keyLength = 0;
        const unsigned char* value = nullptr;
        unsigned length = 0;
        // A sibling's key as a walk's step would take it: one sub-key that fits a key.
        if (!ViewInPlace(page, run[j], flags, key, keyLength, value, length) || !(flags & HPage::kHasChildren) ||
            keyLength == 0 || keyLength + 1u > HBAbstractKey::kMaxLength)
            break;
        if (previous && CompareInPlace(key, keyLength, previous, previousLength) <= 0) break;
        // Its child list as NumChildren bounds it, from its begin marker to its end marker.
        const unsigned first = run[j].mFirstChild;
        const unsigned end = j + 1u < count ? (j + 1u < inRun ? run[j + 1u].mFirstChild : 0u) : childCount;
        if (end <= first || end - first < 2u || end > childCount || end > childrenInRun ||
            !isMarker(first, HPage::kBeginMarker) || !isMarker(end - 1u, HPage::kEndMarker))
            break;
        SiblingChild view{key, keyLength, ChildLook::kNone, nullptr, 0};
        unsigned char childFlags = 0;
        const unsigned char* childKey = nullptr;
        unsigned childKeyLength = 0;
        const unsigned char* childValue = nullptr;
        unsigned childLength = 0;
        bool sound = true, found = false;
        // Between the markers every child is an ordinary node, each after the one before.
        if (guess != 0 && first + guess < end - 1u) {
            sound = ViewInPlace(page, children[first + guess], childFlags, childKey, childKeyLength, childValue,
                                childLength);
            found = sound && order(childKey, childKeyLength) == 0;
        }
        if (sound && !found) {
            // A longer list is bisected first, as LookBelow does.
            constexpr unsigned kInTurn = 8;
            unsigned from = first + 1u;
            if (end - 1u - from > kInTurn) {
                HSlotPos at;
                (void)page.FindSubkey(wanted, static_cast<uint16_t>(level + 1), static_cast<uint16_t>(from),
                                      static_cast<uint16_t>(end - 1u), at);
                from = at.mIndex;
            }
            for (unsigned at = from; at < end - 1u; ++at) {
                if (!ViewInPlace(page, children[at], childFlags, childKey, childKeyLength, childValue, childLength)) {
                    sound = false;
                    break;
                }
                const int o = order(childKey, childKeyLength);
                if (o < 0) continue;
                if (o == 0) {
                    found = true;
                    guess = at - first;
                }
                break;
            }
        }
        if (!sound) break;
        if (found) {
            view.mFound = (childFlags & HPage::kHasChildren) ? ChildLook::kNode : ChildLook::kValue;
            if (view.mFound == ChildLook::kValue) {
                view.mValue = childValue;
                view.mLength = childLength;
            }
        }
        views[n++] = view;
        previous = key;
        previousLength = keyLength;
    }
    return int(n);
}

int HBBulkPosition::ViewChildValues(ChildValue* views, unsigned room) {
    if (!Ready()) return -1;
    HPosInfo& pos = mState->mPos;
    HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mCurrentPage ||
        s.mAnchorPage != s.mCurrentPage || s.mState != HBAMSlot::kOnKey || s.mAnchorPos.IsNone() ||
        s.mCurrentPos.IsNone())
        return -1;
    const HPage& page = pos.Page();
    if (page.Level() != 0 || s.mCurrentPos.mLevel != s.mAnchorPos.mLevel + 1) return -1;
    constexpr unsigned kRoom = 64;
    HPage::ValueView run[kRoom];
    // The list's end as the step to this anchor found it, when it did.
    const bool known = mState->mListPage != 0 && mState->mListPage == uint32_t(s.mAnchorPage) &&
                       mState->mListAnchor == s.mAnchorPos;
    const int count = page.ViewValueRun(s.mAnchorPos, s.mCurrentPos, run, std::min(room, kRoom),
                                        known ? mState->mListEnd : HSlotPos());
    if (count < 0) return -1;
    for (int i = 0; i < count; ++i) views[i] = {run[i].mKey, run[i].mKeyLength, run[i].mValue, run[i].mLength};
    // On the end marker after the children, its marker key the current key, as the step
    // that meets it leaves the place.
    s.mCurrentPos = HSlotPos(s.mCurrentPos.mLevel, static_cast<uint16_t>(s.mCurrentPos.mIndex + count + 1));
    unsigned char* k = s.mCurrentKey.Bytes();
    k[0] = 2;
    k[1] = 0;
    k[2] = 0xFF;
    s.mState = HBAMSlot::kOnKey;
    return count;
}

int HBBulkPosition::ViewNextLoneValues(SiblingValue* views, unsigned room) {
    if (!Ready()) return -1;
    HPosInfo& pos = mState->mPos;
    const HBAMSlot& s = pos.Slot();
    if (!pos.mFrame || pos.mFrame->IsFreePage() || pos.mFrame->mPageNum != s.mAnchorPage ||
        s.mAnchorPage != s.mCurrentPage || s.mAnchorPos.IsNone() || s.mAnchorPos.mLevel < 2 ||
        s.mAnchorPos.mLevel >= HPage::kMaxLevels)
        return -1;
    const HPage& page = pos.Page();
    const uint16_t level = s.mAnchorPos.mLevel;
    // The level's slots and its children's, looked up once for the run.
    unsigned inRun = 0, childrenInRun = 0;
    const HSlot* run = page.mSlots.Run(level, inRun);
    const HSlot* children = page.mSlots.Run(static_cast<uint16_t>(level + 1), childrenInRun);
    const unsigned count = page.mSlots.Count(level);
    const unsigned childCount = page.mSlots.Count(static_cast<uint16_t>(level + 1));
    if (page.Level() != 0 || !run || s.mAnchorPos.mIndex >= inRun) return -1;
    // The anchor's own sub-key: each sibling's comes after the one before it, as a step
    // checks. Its path is its parent's and its sub-key: a sibling's path must fit as well.
    unsigned char flags = 0;
    const unsigned char* previous = nullptr;
    unsigned previousLength = 0;
    const unsigned char* value = nullptr;
    unsigned length = 0;
    if (!ViewInPlace(page, run[s.mAnchorPos.mIndex], flags, previous, previousLength, value, length) ||
        previousLength == 0 || s.mAnchorKey.Length() < previousLength + 1u)
        return 0;
    const unsigned parentLength = s.mAnchorKey.Length() - (previousLength + 1u);
    auto isMarker = [&](unsigned at, unsigned char marker) {
        const unsigned offset = children[at].mOffset;
        return offset < HPage::kNodeAreaSize && page.mNodes[offset] == marker;
    };
    unsigned n = 0;
    // Between the anchor and its parent's end marker every slot of the level on this page
    // is a sibling: the parent's list is one run of its level, closed by that marker.
    for (unsigned j = s.mAnchorPos.mIndex + 1u; n < room && j < inRun && j < count; ++j) {
        const unsigned char* key = nullptr;
        unsigned keyLength = 0;
        if (!ViewInPlace(page, run[j], flags, key, keyLength, value, length) || !(flags & HPage::kHasChildren) ||
            keyLength == 0 || keyLength + 1u > HBAbstractKey::kMaxLength ||
            parentLength + keyLength + 1u > HBAbstractKey::kMaxLength)
            break;
        if (CompareInPlace(key, keyLength, previous, previousLength) <= 0) break;
        // Its child list as NumChildren bounds it: the begin marker, one value, the end marker.
        const unsigned first = run[j].mFirstChild;
        const unsigned next = j + 1u < count ? (j + 1u < inRun ? run[j + 1u].mFirstChild : 0u) : childCount;
        if (!children || next != first + 3u || next > childCount || next > childrenInRun ||
            !isMarker(first, HPage::kBeginMarker) || !isMarker(first + 2u, HPage::kEndMarker))
            break;
        unsigned char childFlags = 0;
        const unsigned char* childKey = nullptr;
        unsigned childKeyLength = 0;
        const unsigned char* childValue = nullptr;
        unsigned childLength = 0;
        if (!ViewInPlace(page, children[first + 1u], childFlags, childKey, childKeyLength, childValue, childLength) ||
            (childFlags & HPage::kHasChildren) || childKeyLength == 0 || childKeyLength + 1u > HBAbstractKey::kMaxLength)
            break;
        // Data form 0: a node without value, as a view of the list gives it.
        if ((childFlags & 7) == 0) childValue = nullptr;
        views[n++] = {key, keyLength, {childKey, childKeyLength, childValue, childLength}};
        previous = key;
        previousLength = keyLength;
    }
    return int(n);
}

int HBBulkPosition::StepAnchor(const HBAbstractKey& key) {
    if (!Ready()) return -1;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes()) || key.Length() == 0) return -1;
    HPosInfo& pos = mState->mPos;
    const int stepped = StepAnchorIn(pos, key.Bytes());
    if (stepped == 0) {
        pos.Slot().mAnchorPos.mLevel = HSlotPos::kNone;
        pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    }
    return stepped;
}

int HBBulkPosition::StepToNextAnchor(HBAbstractKey& key, unsigned keyCapacity) {
    if (!Ready()) return -1;
    HPosInfo& pos = mState->mPos;
    // Only the count byte set: a walk along many entries steps here once an entry.
    HBKey<255> sibling;
    sibling.mKeyString[0] = 0;
    HSlotPos end;
    int stepped = StepAnchorToNextIn(pos, sibling, &end);
    mState->NoteList(stepped == 1 ? end : HSlotPos());
    if (stepped == 1) {
        if (sibling.Length() > keyCapacity) stepped = 0;
        else std::memcpy(key.Bytes(), sibling.Bytes(), sibling.Length() + 1u);
    }
    if (stepped == 0) {
        pos.Slot().mAnchorPos.mLevel = HSlotPos::kNone;
        pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    }
    return stepped;
}

int HBBulkPosition::StepToAnchorOnPage(const HBAbstractKey& key, HBAbstractKey& found, unsigned keyCapacity) {
    if (!Ready()) return -1;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes())) return -2;
    HPosInfo& pos = mState->mPos;
    HBKey<255> sibling{std::in_place, 0};
    HSlotPos end;
    int stepped = StepAnchorOnPageIn(pos, key.Bytes(), sibling, &end, &mState->mSiblings);
    if (stepped != -2) mState->NoteList(stepped == 1 ? end : HSlotPos());
    if (stepped == 1) {
        if (sibling.Length() > keyCapacity) stepped = 0;
        else std::memcpy(found.Bytes(), sibling.Bytes(), sibling.Length() + 1u);
    }
    if (stepped == 0) {
        pos.Slot().mAnchorPos.mLevel = HSlotPos::kNone;
        pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    }
    return stepped;
}

bool HBBulkPosition::PeekAnchorAfter(HBAbstractKey& key, unsigned keyCapacity) {
    if (!Ready()) return false;
    unsigned char subkey[256];
    if (!PeekNextSiblingIn(mState->mPos, subkey) || subkey[0] + 1u > keyCapacity) return false;
    unsigned char* k = key.Bytes();
    k[0] = static_cast<unsigned char>(subkey[0] + 1u);
    std::memcpy(k + 1, subkey, subkey[0] + 1u);
    return true;
}

bool HBBulkPosition::Anchor(const HBAbstractKey& key) {
    if (!IsBound() || !mState->mLockedFile->IsOpen()) return false;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes()) || key.Length() == 0) return false;
    HPosInfo& pos = mState->mPos;
    if (std::exchange(mState->mAtTop, false)) {
        // The first search from the top descends at once rather than looking in the first
        // leaf first; later searches look where this one lands, as a search's own misses
        // would have them. That leaf is not pinned for it: the descent pins from the root.
        mState->mPinLater = false;
        const uint32_t first = uint32_t(pos.Slot().mCurrentPage);
        pos.mPageMisses = HPosInfo::kPageMissesToSkip;
        const bool anchored = AnchorIn(pos, key.Bytes());
        pos.mPageMisses = uint32_t(pos.Slot().mCurrentPage) == first ? 0 : 1;
        if (anchored) return true;
    } else if (mState->mPinLater && pos.mPageMisses >= HPosInfo::kPageMissesToSkip) {
        // The search skips the place's page and descends from the root, which it pins.
        mState->mPinLater = false;
        if (AnchorIn(pos, key.Bytes())) return true;
    } else if (Ready() && AnchorIn(pos, key.Bytes())) {
        return true;
    }
    pos.Slot().mAnchorPos.mLevel = HSlotPos::kNone;
    pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    return false;
}

bool HBBulkPosition::AnchorStepped(const HBAbstractKey& key) {
    if (!Ready()) return false;
    if (!HBAMSlot::IsSoundEntryKey(key.Bytes()) || key.Length() == 0) return false;
    HPosInfo& pos = mState->mPos;
    if (AnchorInStepped(pos, key.Bytes())) return true;
    pos.Slot().mAnchorPos.mLevel = HSlotPos::kNone;
    pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    return false;
}

void HBBulkPosition::Release() {
    mState->mAtTop = false;
    mState->mPinLater = false;
    mState->mListPage = 0;
    mState->mSiblings = HSiblingRun();
    mState->mLookKnown = false;
    if (IsBound()) mState->Unbind();
}

}  // namespace Quarn
