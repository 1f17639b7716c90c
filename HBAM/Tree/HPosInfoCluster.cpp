// Laying out a new file, and moving whole pages inside a file: swapping two pages with
// every reference to them, packing half-empty pages, compacting the free pages away and
// clustering each level.
//
// A reorganisation must never leave a file that is part old and part new. It works on a
// copy: the file's bytes go to a sibling file, the file's descriptor is pointed at the
// sibling while pages move (the cache may write and evict as it always does), and the
// finished sibling is synced and renamed over the file. The old file stays on disk,
// untouched and locked, until the rename: a crash before it leaves the old file, after
// it the new one. A failure or a stop drops the cached changes, points the file back at
// the old one and deletes the sibling.

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

using htree::Engine;
using htree::EntryPage;
using htree::PinHolder;

namespace {

// The root index page and the first data page of a new file, as they lie on disk.
constexpr unsigned char kRootStream[] = {0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};  // KBeginH -> page 2
constexpr unsigned char kDataStream[] = {0x80, 0x40};                                // begin, end

constexpr long kDetachTaskId = 113;
constexpr long kClusterTaskId = 114;

// Runs a call into the task handler with the engine lock let go in single-lock mode, so
// that other threads can use the engine while the user sees the progress.
template <typename Call>
auto WithoutEngineLock(Call call) {
    HBEngine* engine = HBEngine::sEngine;
    const bool single = engine && !engine->mMultiThreaded;
    if (single) engine->mEngineMutex.Release();
    auto result = call();
    if (single) engine->mEngineMutex.Grab();
    return result;
}

bool Placed(const HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    return !s.mCurrentPos.IsNone() && pos.mFrame && !pos.mFrame->IsFreePage();
}

// The position's place, found again from its key when it was lost.
bool FindAgain(HPosInfo& pos) {
    HBAMSlot& s = pos.Slot();
    if (s.mAnchorPos.IsNone()) return false;
    if (Placed(pos)) return true;
    const uint32_t state = s.mState;
    HBKey<255> key;
    key = s.mCurrentKey;
    if (pos.SetCurrent(key.Bytes(), true)) s.mState = state;
    return Placed(pos);
}

// Sets a link word (prev or next) of page; 0 stands for no page and needs nothing.
bool SetLink(HBFile* file, uint32_t page, unsigned word, uint32_t value) {
    if (page == 0) return true;
    PinHolder frame(Engine().PinPage(0, file, page, 0, nullptr));
    if (!frame.Get() || frame.Get()->IsFreePage()) return false;
    frame.Get()->SetWord(word, value);
    frame.Release(true);
    return true;
}

// Progress of one reorganisation: the caller's task or an own one, reported once per
// page moved, visited or written.
class Progress {
public:
    Progress(Task* callers, long id, long long end) {
        if (callers) {
            mTask = callers;
            mValue = callers->mCurrent;
        } else {
            mOwn = std::make_unique<Task>(id, 1, 0, end);
            mTask = mOwn.get();
            mOwn->Begin();
        }
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() {
        if (mOwn) mOwn->End();
    }
    // False when the user stopped the work. The storage lock stays held: a change made
    // between two moves could land in a page about to move, or take a free page that
    // is being filled.
    bool Step() { return mTask->Continue(++mValue); }
    // The steps still to come, once they are known (an own task only: a caller's task
    // keeps the range its owner gave it).
    void Remaining(long long steps) {
        if (mOwn) mOwn->mEnd = mValue + steps;
    }

private:
    std::unique_ptr<Task> mOwn;
    Task* mTask = nullptr;
    long long mValue = 0;
};

// The places of the file's positions as they were, put back when a reorganisation is
// abandoned.
class SavedPlaces {
public:
    explicit SavedPlaces(HBFile* file) : mFile(file) {
        for (LockableListLoop<HBAMSlot> loop(file->mSlots); !loop.Done(); loop.Advance()) {
            HBAMSlot* slot = loop.Current();
            mPlaces[slot] = {slot->mAnchorPage, slot->mCurrentPage};
        }
    }
    void Restore() {
        for (LockableListLoop<HBAMSlot> loop(mFile->mSlots); !loop.Done(); loop.Advance()) {
            HBAMSlot* slot = loop.Current();
            auto found = mPlaces.find(slot);
            if (found == mPlaces.end()) continue;
            slot->mAnchorPage = found->second.first;
            slot->mCurrentPage = found->second.second;
            slot->mModCount = 0;  // found again by key
        }
    }

private:
    HBFile* mFile;
    std::unordered_map<HBAMSlot*, std::pair<uint32_t, uint32_t>> mPlaces;
};

// The last leaf of a page; none for a page without slots.
HSlotPos LastLeafOf(const HPage& page) {
    const uint16_t count = page.mSlots.Count(1);
    return count == 0 ? HSlotPos() : htree::DownLast(page, HSlotPos(1, static_cast<uint16_t>(count - 1)));
}

// Packs one level of the tree: from the level's first page on, each page takes the
// leading content of its right neighbour, the whole of it when both fit into one page
// (the emptied page then leaves the tree with its index entry), else as much as fits
// (the neighbour's index entry then follows its new first key). A deletion leaves pages
// half full; they fill up again here, so that the reorganisation can cut the file.
// changed is set once a page changed. Errors: 1 stopped, 824 a page could not be had or
// the index could not follow, 805 the chain does not hold together.
Error PackLevel(HBFile* file, uint16_t level, uint32_t last, Progress& progress, bool& changed) {
    HPosInfo packer(file);  // without a place: the page operations have none of its to move
    uint32_t left = packer.FirstPage(level);
    if (left < 2) return Error(824);
    auto failed = [file] { return file->IsOpen() ? Error(824) : Error(805); };
    bool merged = false;
    // Each pass merges a page away or moves on by one: the file's pages bound the passes.
    for (uint64_t pass = 0; pass <= uint64_t(last) + 1; ++pass) {
        if (!progress.Step()) return Error(1);
        PinHolder l(Engine().PinPage(0, file, left, 0, nullptr));
        if (!l.Get()) return Error(824);
        // A merge that left the level one page short of the root hands that page up to
        // the root: the level has been packed into it.
        if (merged && l.Get()->IsFreePage()) return Error(0);
        if (l.Get()->IsFreePage() || l.Get()->GetLevel() != level) return Error(805);
        const uint32_t right = l.Get()->GetWord(HFrame::kNextWord);
        if (right == 0) return Error(0);
        if (right == 1 || right == left) return Error(805);
        PinHolder r(Engine().PinPage(0, file, right, 0, nullptr));
        if (!r.Get()) return Error(824);
        if (r.Get()->IsFreePage() || r.Get()->GetLevel() != level || r.Get()->GetWord(HFrame::kPrevWord) != left)
            return Error(805);
        HPage& leftPage = PageOf(l.Get());
        HPage& rightPage = PageOf(r.Get());
        merged = leftPage.MergePage(l.Get(), r.Get(), packer);
        if (merged) {
            changed = true;
            l.Release(false);
            r.Release(false);
            if (!packer.DeletePage(right)) return failed();
            continue;  // the same page takes from its new neighbour
        }
        // The right page first takes its own neighbour whole when it can: sharing leaves
        // the right page's last leaves where they are, so a small right page would fill
        // the left one only in part.
        if (const uint32_t further = rightPage.NextPage(); further != 0) {
            if (further == 1 || further == right || further == left) return Error(805);
            PinHolder n(Engine().PinPage(0, file, further, 0, nullptr));
            if (!n.Get()) return Error(824);
            if (n.Get()->IsFreePage() || n.Get()->GetLevel() != level || n.Get()->GetWord(HFrame::kPrevWord) != right)
                return Error(805);
            if (rightPage.MergePage(r.Get(), n.Get(), packer)) {
                changed = true;
                l.Release(false);
                r.Release(false);
                n.Release(false);
                if (!packer.DeletePage(further)) return failed();
                continue;
            }
        }
        const HSlotPos lastLeaf = LastLeafOf(rightPage);
        if (!lastLeaf.IsNone() && rightPage.ShareToLeft(l.Get(), r.Get(), lastLeaf, packer)) {
            changed = true;
            HBKey<255> first;
            if (!rightPage.FirstLeaf(first)) return Error(805);
            l.Release(false);
            r.Release(false);
            if (!packer.ReIndex(first, level, right)) return failed();
        }
        left = right;
    }
    return Error(805);
}

// The pages a reorganisation may put elsewhere: those of the file's free set that are
// free in the cache or on disk, up to last. A free set naming a page in use (or one past
// the end) must not let that page be overwritten.
Error CheckedFreePages(HBFile* file, uint32_t last, BitList& freePages) {
    freePages.Clear();
    uint32_t page;
    for (bool more = file->mFreePages.GetBegin(page); more; more = file->mFreePages.GetNext(page, page)) {
        if (page < 2 || page > last) continue;
        PinHolder frame(Engine().PinPage(0, file, page, kPinFreeOK | kPinRaw, nullptr));
        if (!frame.Get()) return Error(824);
        if (frame.Get()->IsFreePage()) freePages.Add(page);
    }
    return Error(0);
}

// The sibling file a reorganisation works in, with the file's descriptor pointed at it
// from Begin until Finish or Abandon; meanwhile this object holds the old file's
// descriptor, and with it the old file's lock. A temporary file is worked on in place
// instead: nothing reads it after a crash, and its descriptor, which holds it against
// other instances' sweeps, must stay on it; Finish only cuts its end.
class WorkingCopy {
public:
    WorkingCopy(HBFile* file, bool inPlace)
        : mFile(file), mName(file->GetUniversalPath().mName), mCopy(Sibling(file)), mInPlace(inPlace) {}
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;
    ~WorkingCopy() { Abandon(); }

    // Copies the file as it lies on disk (flushed), header and pages 1 to last, into the
    // sibling and points the file at it.
    Error Begin(uint32_t last, Progress& progress) {
        if (mInPlace) {
            mSwitched = true;
            return Error(0);
        }
        // The copy starts from a completed flush: no journal runs that the renamed copy
        // would later be rolled back with.
        if (!Engine().FlushFile(mFile, kFlushLocked)) return mFile->mLastError;
        if (mCopy.Exists() && !mCopy.Delete()) return Failed(mCopy.mLastError);  // left by a run that died
        if (!mCopy.Create(Engine().mFileTypeCode, Engine().mCreatorCode) || !mCopy.Open(File::kReadWritePermission))
            return Failed(mCopy.mLastError);
        mMade = true;
        constexpr uint32_t kChunk = 64 * kHPageSize;
        auto buffer = std::make_unique<unsigned char[]>(kChunk);
        const int64_t end = mFile->PageOffset(last + 1);
        uint32_t got = 0, put = 0;
        for (int64_t at = 0; at < end;) {
            const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(kChunk, end - at));
            if (Error error = mFile->Read(buffer.get(), count, at, got); error != 0 || got != count)
                return Failed(error);
            if (Error error = mCopy.Write(buffer.get(), count, at, put); error != 0 || put != count)
                return Failed(error);
            at += count;
            for (uint32_t step = 0; step < count / kHPageSize; ++step)
                if (!progress.Step()) return Failed(Error(1));
        }
        std::swap(mFile->mDescriptor, mCopy.mDescriptor);
        mSwitched = true;
        // Writes now land in the copy, which a crash discards: the file itself is not
        // touched until the rename.
        if (HBJournal* journal = HBJournal::Of(mFile)) journal->SetSuspended(true);
        return Error(0);
    }

    // Writes the cached pages into the sibling, cuts it after pages, syncs it and renames
    // it over the file; the file goes on with the sibling's descriptor under its own name.
    Error Finish(uint32_t pages) {
        if (!mSwitched) return Error(-1);
        if (!Engine().FlushFile(mFile, kFlushLocked)) return Failed(mFile->mLastError);
        if (Error error = mFile->PlatformSetEOF(mFile->PageOffset(pages + 1)); error != 0) return Failed(error);
        mFile->NoteWrite();
        if (mInPlace) {
            mSwitched = false;
            return Error(0);
        }
        if (Error error = mFile->PlatformFlush(); error != 0) return Failed(error);
        // The switch: one rename, atomic for every reader of the folder.
        if (Error error = mCopy.PlatformRename(mName); error != 0) return Failed(error);
        mSwitched = false;
        mMade = false;
        if (HBJournal* journal = HBJournal::Of(mFile)) journal->SetSuspended(false);
        mCopy.Close();  // the old file's descriptor: its lock goes with the unlinked file
        return Error(0);
    }

    // Points the file back at the old file and deletes the sibling. The caller has
    // dropped the cached pages that came from the sibling.
    void Abandon() {
        if (mInPlace) {
            mSwitched = false;
            return;
        }
        // A file closed by force while it served from the sibling took the sibling's
        // descriptor with it; the old file's descriptor, still held here, closes below.
        if (mSwitched && mFile->IsOpen()) std::swap(mFile->mDescriptor, mCopy.mDescriptor);
        if (HBJournal* journal = mSwitched ? HBJournal::Of(mFile) : nullptr) journal->SetSuspended(false);
        mSwitched = false;
        if (mMade) {
            mMade = false;
            mCopy.Close();
            mCopy.Delete();
        }
    }

private:
    static File Sibling(HBFile* file) {
        UniversalPath path(file->GetUniversalPath());
        path.mName.AppendAscii("~");
        return File(path, File::kDataFork);
    }
    Error Failed(Error error) {
        Abandon();
        return error != 0 ? error : Error(-1);
    }

    HBFile* mFile;
    unistring mName;
    File mCopy;
    bool mInPlace;
    bool mMade = false;
    bool mSwitched = false;
};

}  // namespace

// ---- a new file ----

bool HPosInfo::CreateFile(HBFile* file) {
    HBEngine* engine = HBEngine::sEngine;
    if (!engine || !file) return false;
    HFrame* frames[2] = {nullptr, nullptr};
    Error error;
    {
        Mutex* cache = engine->mMultiThreaded ? &engine->mCacheMutex : nullptr;
        if (cache) cache->Grab();
        for (uint32_t page = 1; page <= 2; ++page)
            if (!engine->WriteNewPage(file, page, static_cast<uint16_t>(HBEngine::HashFunc(file, page)),
                                      frames[page - 1], &error))
                frames[page - 1] = nullptr;
        if (cache) cache->Release();
    }
    if (!frames[0] || !frames[1]) {
        for (HFrame* frame : frames) engine->UnpinPage(0, frame, false);
        file->mLastError = error != 0 ? error : Error(-1);
        return false;
    }
    HFrame& root = *frames[0];
    root.SetWord(HFrame::kNextWord, 2);
    root.SetHalf(HFrame::kLevelHalf, 1);
    std::memcpy(root.mBuffer.get() + kHPageHeaderSize, kRootStream, sizeof kRootStream);
    root.SetHalf(HFrame::kFreeHalf, static_cast<uint16_t>(file->mUsableBytes - sizeof kRootStream));
    HFrame& data = *frames[1];
    std::memcpy(data.mBuffer.get() + kHPageHeaderSize, kDataStream, sizeof kDataStream);
    data.SetHalf(HFrame::kFreeHalf, static_cast<uint16_t>(file->mUsableBytes - sizeof kDataStream));
    for (HFrame* frame : frames) {
        frame->mParsed = false;  // the page layer reads the bytes afresh
        frame->mState.reset();
        engine->UnpinPage(0, frame, true);
    }
    return true;
}

// ---- moving pages ----

bool HPosInfo::SwapPages(uint32_t a, uint32_t b) {
    HBFile* file = File();
    if (!file || !HBEngine::sEngine) return false;
    if (a == b) return true;
    if (a < 2 || b < 2) return false;  // the root stays page 1
    PinHolder frameA(Engine().PinPage(0, file, a, kPinFreeOK, nullptr));
    PinHolder frameB(Engine().PinPage(0, file, b, kPinFreeOK, nullptr));
    if (!frameA.Get() || !frameB.Get()) return false;

    struct Side {
        uint32_t page;
        bool free;
        uint16_t indexLevel;  // the level of the page's index entry; 0 for a free page
        HBKey<255> firstLeaf{std::in_place, 0};
    } sides[2] = {{a, frameA.Get()->IsFreePage(), 0}, {b, frameB.Get()->IsFreePage(), 0}};
    HFrame* frames[2] = {frameA.Get(), frameB.Get()};
    for (int i = 0; i < 2; ++i) {
        if (sides[i].free) continue;
        const HPage& page = PageOf(frames[i]);
        if (page.Level() >= HPage::kMaxLevels || !page.FirstLeaf(sides[i].firstLeaf)) return false;
        sides[i].indexLevel = static_cast<uint16_t>(page.Level() + 1);
    }

    // The lower page's entry first: the search for the higher page's entry must still
    // pass the lower page where the index says it is, and vice versa.
    const int first = sides[0].indexLevel < sides[1].indexLevel ? 0 : 1;
    for (int i : {first, 1 - first}) {
        const Side& side = sides[i];
        if (side.free) continue;
        const uint32_t to = sides[1 - i].page;
        HPosInfo finder(file);
        if (!finder.ModifyIndex(side.firstLeaf, side.indexLevel, side.page, to)) return false;
    }

    // Links: b's neighbours point to a, then a's neighbours to b (when a and b are
    // neighbours, the pages meet themselves here and the exchange below sets it right).
    const uint32_t prevA = frameA.Get()->GetWord(HFrame::kPrevWord);
    const uint32_t nextA = frameA.Get()->GetWord(HFrame::kNextWord);
    if (!sides[1].free) {
        const uint32_t prevB = frameB.Get()->GetWord(HFrame::kPrevWord);
        const uint32_t nextB = frameB.Get()->GetWord(HFrame::kNextWord);
        if (!SetLink(file, prevB, HFrame::kNextWord, a) || !SetLink(file, nextB, HFrame::kPrevWord, a)) return false;
    }
    if (!sides[0].free) {
        if (!SetLink(file, prevA, HFrame::kNextWord, b) || !SetLink(file, nextA, HFrame::kPrevWord, b)) return false;
    }

    Engine().SwapPages(frameA.Get(), frameB.Get());
    frameA.Release(true);
    frameB.Release(true);
    // The free-page set follows a free page to its new number.
    if (sides[0].free != sides[1].free) {
        file->mFreePages.Remove(sides[0].free ? a : b);
        file->mFreePages.Add(sides[0].free ? b : a);
    }

    // Positions follow their pages; their pages changed, so they find their entries again.
    for (LockableListLoop<HBAMSlot> loop(file->mSlots); !loop.Done(); loop.Advance()) {
        HBAMSlot* slot = loop.Current();
        const auto swapped = [a, b](uint32_t page) { return page == a ? b : page == b ? a : page; };
        slot->mAnchorPage = swapped(slot->mAnchorPage);
        slot->mCurrentPage = swapped(slot->mCurrentPage);
    }
    return true;
}

uint32_t HPosInfo::FirstPage(uint16_t level) {
    HBFile* file = File();
    if (!file || !HBEngine::sEngine) return 0;
    uint32_t page = 1;
    for (unsigned step = 0; step < kMaxDescent; ++step) {
        PinHolder frame(Engine().PinPage(0, file, page, 0, nullptr));
        if (!frame.Get() || frame.Get()->IsFreePage()) return 0;
        const HPage& p = PageOf(frame.Get());
        if (p.Level() <= level) return page;
        const uint32_t child = EntryPage(p, htree::DownFirst(p, HSlotPos(0, 0)));
        if (child < 2) return 0;  // no entry, or one that leads back to the root
        page = child;
    }
    return 0;
}

bool HPosInfo::ContinueTask(Task& task) {
    return WithoutEngineLock([&] { return task.Continue(task.mCurrent); });
}

// ---- reorganising ----

namespace {
// A reorganisation works on a copy of the file as it lies on disk and renames it over the
// file: a write-ahead log over the file goes into it first, the journal keeps the file
// while the reorganisation runs, and a new log starts after it (the journal stays if it
// cannot). Under the file's storage lock.
class LogAside {
public:
    explicit LogAside(HBFile* file) : mFile(file) {}
    LogAside(const LogAside&) = delete;
    LogAside& operator=(const LogAside&) = delete;
    Error Begin() {
        HBLog* log = HBLog::Active(mFile);
        if (!log) return Error(0);
        if (!Engine().FlushFile(mFile, kFlushLocked)) return mFile->mLastError != 0 ? mFile->mLastError : Error(824);
        if (Error error = log->Finish(*mFile); error != 0) return error;
        HBLog::Detach(mFile);
        HBJournal::Attach(*mFile, mFile->mPageSize, mFile->mDataStart);
        mAside = true;
        return Error(0);
    }
    ~LogAside() {
        if (!mAside || !mFile->IsOpen()) return;
        HBJournal* journal = HBJournal::Of(mFile);
        if (!Engine().FlushFile(mFile, kFlushLocked) || !journal || journal->Finish() != 0) return;
        HBJournal::Detach(mFile);
        if (HBLog::Attach(*mFile, mFile->mPageSize, mFile->mDataStart) != 0)
            HBJournal::Attach(*mFile, mFile->mPageSize, mFile->mDataStart);
    }

private:
    HBFile* mFile;
    bool mAside = false;
};
}  // namespace

Error HPosInfo::ClusterFile(HClusterKind kind, Task* task) {
    HBFile* file = File();
    HBEngine* engine = HBEngine::sEngine;
    if (!file || !engine || !FindAgain(*this)) return Error(-1);
    if (file->mReadOnly) return Error(6);
    if (kind != kDetachFreeList && kind != kClusterLevels) return Error(3);
    // A temporary file is held by its descriptor against other instances' sweeps; a
    // file renamed over it would lose that hold. Its free pages are given back in place;
    // clustering, which is for files that are kept, leaves it alone.
    const bool inPlace = file->mFileKind == 1;
    if (!file->IsLocal() || (inPlace && kind != kDetachFreeList)) return Error(3);
    if (!file->IsOpen()) return Error(824);
    // A mirror follows the file page by page; pages moved in a working copy that may be
    // abandoned, and a file cut shorter, would leave it neither the old file nor the new.
    if (engine->FindMirrorFile(file)) return Error(3);
    Unpin();

    // The disk holds the old file whole before anything moves.
    if (!engine->FlushFile(file, kFlushLocked)) return file->mLastError != 0 ? file->mLastError : Error(824);

    uint32_t last;
    uint16_t rootLevel;
    {
        PinHolder root(engine->PinPage(0, file, 1, 0, nullptr));
        if (!root.Get()) return Error(824);
        last = root.Get()->GetWord(HFrame::kNextWord);
        rootLevel = root.Get()->GetLevel();
    }
    // The root's count of pages comes from disk: it must agree with the file's length
    // (every page is on disk after the flush) before it sizes anything.
    int64_t length = 0;
    if (Error error = file->StoredLength(length); error != 0) return error;
    if (last < 2 || rootLevel == 0 || rootLevel > HPage::kMaxLevels || file->PageOffset(last + 1) > length)
        return Error(805);
    BitList freePages;
    if (Error error = CheckedFreePages(file, last, freePages); error != 0) return error;
    uint32_t freeCount = static_cast<uint32_t>(freePages.GetCount());
    if (kind == kDetachFreeList && freeCount == 0) {
        file->mFreePages = freePages;
        return Error(0);
    }
    uint32_t cut = last - freeCount + 1;  // the first page beyond the compacted file

    const bool pack = kind == kClusterLevels;
    // A step per page copied, packed (each is merged away or moved past once per level),
    // moved and visited.
    Progress progress(kind == kDetachFreeList ? task : nullptr, kind == kDetachFreeList ? kDetachTaskId : kClusterTaskId,
                      last + (pack ? last + HPage::kMaxLevels : 0) +
                          (kind == kDetachFreeList ? freeCount : last + freeCount));
    SavedPlaces places(file);
    const BitList savedFree = file->mFreePages;
    Error error;
    bool moved = freeCount != 0;
    // Only once something is to move: a file with nothing to give back is left untouched.
    LogAside aside(file);
    if (Error asideError = aside.Begin(); asideError != 0) return asideError;
    WorkingCopy copy(file, inPlace);
    error = copy.Begin(last, progress);
    if (error == 0) {
        if (pack) {
            // Pages a split needs while the index follows the packing come from the pages
            // known to be free.
            file->mFreePages = freePages;
            bool changed = false;
            for (uint16_t level = 0; error == 0 && level < rootLevel; ++level) {
                error = PackLevel(file, level, last, progress, changed);
                // A level packed into one page may have been handed up to the root.
                PinHolder root(engine->PinPage(0, file, 1, 0, nullptr));
                if (!root.Get()) {
                    if (error == 0) error = Error(824);
                    break;
                }
                rootLevel = root.Get()->GetLevel();
                last = root.Get()->GetWord(HFrame::kNextWord);  // a split may have added a page
            }
            if (error == 0 && (rootLevel == 0 || rootLevel > HPage::kMaxLevels)) error = Error(805);
            if (error == 0) error = CheckedFreePages(file, last, freePages);
            if (error == 0 && changed) {
                // Entries moved between pages, and the moves below hand page counts from
                // one page to another: every position finds its entry again by key.
                for (LockableListLoop<HBAMSlot> loop(file->mSlots); !loop.Done(); loop.Advance())
                    loop.Current()->mModCount = 0;
            }
            if (error == 0) {
                moved = moved || changed;
                freeCount = static_cast<uint32_t>(freePages.GetCount());
                cut = last - freeCount + 1;
                progress.Remaining(last + freeCount);
            }
        }
        // Compacting: the used pages from the end go into the free pages below cut.
        uint32_t i = 0, j = cut - 1;
        for (bool more = freePages.GetBegin(i); error == 0 && more && i < cut; more = freePages.GetNext(i, i)) {
            do ++j;
            while (j <= last && freePages.IsSet(j));
            if (j > last) break;
            if (!SwapPages(i, j)) {
                error = Error(824);
                break;
            }
            freePages.Remove(i);
            freePages.Add(j);
            if (!progress.Step()) error = Error(1);
        }
        if (error == 0 && freeCount != 0) {
            PinHolder root(engine->PinPage(0, file, 1, 0, nullptr));
            if (!root.Get()) {
                error = Error(824);
            } else {
                root.Get()->SetWord(HFrame::kPrevWord, 0);
                root.Get()->SetWord(HFrame::kNextWord, cut - 1);
                root.Release(true);
            }
        }
        // Clustering: each level in chain order from page 2 on, the top index level first.
        if (error == 0 && kind == kClusterLevels) {
            uint32_t k = 2;
            for (int level = rootLevel - 1; error == 0 && level >= 0; --level) {
                uint32_t w = FirstPage(static_cast<uint16_t>(level));
                if (w < 2) error = Error(824);
                while (error == 0 && w != 0) {
                    if (k >= cut || w >= cut) {  // more pages in the chains than the file holds
                        error = Error(805);
                        break;
                    }
                    if (w != k) {
                        if (!SwapPages(k, w)) {
                            error = Error(824);
                            break;
                        }
                        moved = true;
                    }
                    PinHolder page(engine->PinPage(0, file, k, 0, nullptr));
                    if (!page.Get() || page.Get()->GetLevel() != level) {
                        error = page.Get() ? Error(805) : Error(824);
                        break;
                    }
                    w = page.Get()->GetWord(HFrame::kNextWord);
                    page.Release(false);
                    ++k;
                    if (!progress.Step()) error = Error(1);
                }
            }
        }
        if (error == 0 && moved) {
            // What lies beyond the new end holds only free pages: never written.
            for (uint32_t page = cut; page <= last; ++page) {
                HFrame* frame = engine->PinPage(0, file, page, kPinCacheOnly | kPinRaw | kPinFreeOK, nullptr);
                if (!frame) continue;
                frame->ClearDirty();
                engine->UnpinPage(0, frame, false);
                engine->Invalidate(file, page, nullptr);
            }
            error = copy.Finish(cut - 1);
        }
    }
    if (error == 0) {
        copy.Abandon();  // nothing moved: the file goes on with the old file, the same bytes
        file->mFreePages.Clear();
        return error;
    }
    // In place, the moves made stand: each left the tree whole, with its free pages and
    // positions following it.
    if (inPlace) return error;
    // Abandoned: the old file is still what lies on disk; the cache forgets the moves,
    // also when a failure closed the file (a frame kept would come back if it reopened).
    engine->FlushFile(file, kFlushLocked | kFlushRemove | kFlushDiscard);
    copy.Abandon();
    places.Restore();
    file->mFreePages = savedFree;
    return error;
}

}  // namespace Quarn
