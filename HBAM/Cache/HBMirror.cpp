// Mirroring: a copy of a storage file made while the file stays open and in use.
//
// The copy is taken in two passes. The bulk pass copies the file's bytes as they lie on
// disk while other threads go on writing pages; every page written meanwhile is only
// recorded in the mirror's changed-page set. The mirror is then opened, each recorded
// page is copied from the cache (or the disk) under the source's lock, and from then on
// every page written to the source is written to the mirror as well. EndMirroring, run
// under the source's lock, writes the source's dirty pages (so they reach the mirror)
// and syncs both: the mirror then holds the source as it stood at that moment.
//
// All mirroring state (the table, the flags, each mirror's changed-page set) and every
// page write to a mirror go under mMirrorMutex, the innermost lock: page writers take it
// inside the cache lock, the backup inside the source's lock.

#include <utility>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBLog.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {
constexpr long kBackupTaskId = 4;
constexpr int kYieldEvery = 25;  // changed pages copied between yields of the processor
}  // namespace

HBFile* HBEngine::FindMirrorFile(HBFile* source) {
    MutexHolder hold(mMirrorMutex);
    if (!mMirroring.load()) return nullptr;
    auto found = mMirrorFiles.find(source);
    return found == mMirrorFiles.end() ? nullptr : found->second;
}

Error HBEngine::AddMirrorFile(HBFile* source, HBFile* mirror) {
    if (mMirroring.load() || !source || !mirror || source == mirror) return Error(-1);
    if (!mirror->IsOpen()) return Error(20404);
    if (mirror->mReadOnly) return Error(6);
    if (mirror->mLastError != 0) return mirror->mLastError;
    // Pages are copied as bytes: both files must be local storage files.
    if (!source->IsLocal() || !mirror->IsLocal()) return Error(3);
    {
        MutexHolder hold(mMirrorMutex);
        if (mMirroring.load()) return Error(-1);
        for (const auto& [from, to] : mMirrorFiles)
            if (from == mirror || to == source || to == mirror) return Error(-1);  // no chains, one source per mirror
        mirror->mChangedPages = std::make_unique<BitList>();
        mMirrorFiles.emplace(source, mirror);
    }
    // A mirror is written page by page from its source's frames, beside the source's own
    // writes: it keeps the rollback journal whatever the engine's log mode.
    mirror->mKeepsJournal = true;
    if (HBLog* log = HBLog::Of(mirror)) {
        FlushFile(mirror, 0);
        if (Error error = log->Finish(*mirror); error != 0) return error;
        HBLog::Detach(mirror);
        HBJournal::Attach(*mirror, mirror->mPageSize, mirror->mDataStart);
    }
    // The mirror's bytes come from the source from now on: none of its own may follow.
    FlushFile(mirror, kFlushRemove);
    return Error(0);
}

void HBEngine::BeginMirroring() {
    // The bulk copy takes the sources' bytes from disk: their cached changes go there
    // first, so that the copy opens as a storage file (its root written) and fewer pages
    // need copying again.
    std::vector<HBFile*> sources;
    {
        MutexHolder hold(mMirrorMutex);
        for (const auto& [source, mirror] : mMirrorFiles) sources.push_back(source);
    }
    for (HBFile* source : sources) FlushFile(source, 0);
    MutexHolder hold(mMirrorMutex);
    for (const auto& [source, mirror] : mMirrorFiles) mirror->mMirrorCopying.store(true);
    mMirrorFailures.clear();
    mMirroring.store(true);
}

void HBEngine::MirrorPage(HFrame* frame) {
    MutexHolder hold(mMirrorMutex);
    if (!mMirroring.load()) return;
    auto found = mMirrorFiles.find(frame->mFile);
    if (found == mMirrorFiles.end()) return;
    HBFile* mirror = found->second;
    if (mirror->mMirrorCopying.load()) {
        if (mirror->mChangedPages) mirror->mChangedPages->Add(frame->mPageNum);
        return;
    }
    // A failed write closes the mirror; the source goes on, and the copy is reported
    // incomplete when mirroring ends.
    if (Error error = WritePageToFile(frame, mirror, nullptr); error != 0) mMirrorFailures.emplace(mirror, error);
}

Error HBEngine::BackupMirroredFile(HBFile* source) {
    HBFile* mirror = FindMirrorFile(source);
    Error result = mirror ? Error(0) : Error(-1);
    // Only once per mirroring: after the copy other threads write to the open mirror.
    if (result == 0 && !mirror->mMirrorCopying.load()) result = Error(-1);
    if (result == 0 && mirror->mLastError != 0) result = mirror->mLastError;
    if (result == 0 && !mirror->Close()) result = mirror->mLastError;
    if (result == 0) {
        // The bulk pass reads the source's file from disk: a log over it goes into it
        // first, and the pages written to the log since its last commit are copied again
        // below, as pages written during the pass are.
        if (HBLog* log = HBLog::Active(source)) {
            StorageLock lock(source);
            const std::vector<uint32_t> pending = log->PendingBlocks();
            result = log->Checkpoint(*source);
            MutexHolder hold(mMirrorMutex);
            for (const uint32_t block : pending)
                if (block != 0 && mirror->mChangedPages) mirror->mChangedPages->Add(block);
        }
    }
    if (result == 0) {
        // The bulk pass reads through a handle of its own, unlocked and read-only, so
        // that it touches none of the source's state while other threads use the source.
        File reader(source->GetUniversalPath(), File::kDataFork);
        if (!reader.Open(File::kReadNoLockPermission)) result = reader.mLastError != 0 ? reader.mLastError : Error(-1);
        else result = reader.CopyData(*mirror, File::kDefaultCopyBufferSize);
        reader.Close();
    }
    if (result == 0) {
        mirror->SetLocked(false);  // a copied lock attribute must not keep the copy from opening
        const uint32_t flags = mirror->mOpeningFlags;
        mirror->SetOpeningFlags(HBFile::kTakeAsClean);  // taken while the source was open
        const bool opened = mirror->Open(File::kReadWritePermission);
        mirror->SetOpeningFlags(flags);
        if (!opened) result = mirror->mLastError != 0 ? mirror->mLastError : Error(-1);
        // Opening read the copied root and may have mended its last-page word, which the
        // bulk copy can leave short when the file grew behind it. Mirrored pages bypass the
        // mirror's cache, so a frame kept from here would later overwrite them with what the
        // bulk copy read: the source's own root arrives with the changed pages.
        if (result == 0) FlushFile(mirror, kFlushRemove | kFlushDiscard);
    }
    BitList changed;
    if (result == 0) {
        MutexHolder hold(mMirrorMutex);
        if (!mirror->mMarkedOpen && !mirror->mReadOnly) {
            result = mirror->WriteCleanClose(false);
            if (result == 0) mirror->mMarkedOpen = true;
        }
        if (result == 0) {
            // From here on pages written to the source go to the mirror at once.
            mirror->mMirrorCopying.store(false);
            if (mirror->mChangedPages) {
                changed = std::move(*mirror->mChangedPages);
                mirror->mChangedPages->Clear();
            }
        }
    }
    if (result == 0) {
        // Pages written during the bulk pass: copied from the source as they stand now.
        const uint64_t count = changed.GetCount();
        Task task(kBackupTaskId, 1, 0, static_cast<long long>(count));
        task.Begin();
        int budget = kYieldEvery;
        uint32_t page = 0;
        for (bool more = changed.GetBegin(page); more && result == 0; more = changed.GetNext(page, page)) {
            {
                StorageLock lock(source);
                Error why;
                HFrame* frame = PinPage(404, source, page, kPinFreeOK | kPinRaw, nullptr, &why);
                if (frame) {
                    {
                        MutexHolder hold(mMirrorMutex);
                        result = WritePageToFile(frame, mirror, nullptr);
                    }
                    UnpinPage(405, frame, false);
                } else {
                    result = why != 0 ? why : Error(824);
                }
            }
            if (--budget == 0) {
                Thread::Sleep(0);
                budget = kYieldEvery;
            }
            if (result == 0 && !task.Continue(static_cast<long long>(page) + 1)) result = Error(1);
        }
        task.End();
    }
    if (result == 0) {
        MutexHolder hold(mMirrorMutex);
        auto failed = mMirrorFailures.find(mirror);
        if (failed != mMirrorFailures.end()) result = failed->second;
    }
    if (result != 0) {
        // Any failure ends mirroring for every pair: the caller deletes the partial copy.
        MutexHolder hold(mMirrorMutex);
        for (const auto& [from, to] : mMirrorFiles) to->mMirrorCopying.store(false);
        mMirroring.store(false);
        mMirrorFiles.clear();
        mMirrorFailures.clear();
    }
    return result;
}

Error HBEngine::EndMirroring() {
    std::vector<std::pair<HBFile*, HBFile*>> pairs;
    Error result;
    {
        MutexHolder hold(mMirrorMutex);
        pairs.assign(mMirrorFiles.begin(), mMirrorFiles.end());
        if (!mMirroring.load()) result = Error(-1);  // no copy was made
        for (const auto& [source, mirror] : pairs)
            if (mirror->mMirrorCopying.load() && result == 0) result = Error(-1);  // its backup never finished
    }
    for (const auto& [source, mirror] : pairs) {
        if (result != 0) break;
        // The source's dirty pages reach the mirror as they are written. The caller holds
        // the source's lock; the cache lock guards the frames.
        bool flushed;
        {
            Mutex* cache = mMultiThreaded ? &mCacheMutex : nullptr;
            if (cache) cache->Grab();
            flushed = FlushFile(source, kFlushLocked);
            if (cache) cache->Release();
        }
        if (!flushed) result = source->mLastError != 0 ? source->mLastError : Error(824);
        if (result == 0) mirror->mFreePages = source->mFreePages;
        if (result == 0) {
            MutexHolder hold(mMirrorMutex);  // page writers on other threads use the mirror too
            if (mirror->IsOpen() && !mirror->File::Flush()) result = mirror->mLastError;
        }
    }
    MutexHolder hold(mMirrorMutex);
    for (const auto& [source, mirror] : pairs) {
        auto failed = mMirrorFailures.find(mirror);
        if (failed != mMirrorFailures.end() && result == 0) result = failed->second;
        mirror->mMirrorCopying.store(false);
    }
    mMirroring.store(false);
    mMirrorFiles.clear();
    mMirrorFailures.clear();
    return result;
}

void HBEngine::ForgetMirrorFile(HBFile* file) {
    MutexHolder hold(mMirrorMutex);
    for (auto it = mMirrorFiles.begin(); it != mMirrorFiles.end();) {
        if (it->first == file || it->second == file) {
            mMirrorFailures.erase(it->second);
            it = mMirrorFiles.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace Quarn
