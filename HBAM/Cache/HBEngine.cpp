#include "HBAM/Cache/HBEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HKeptPin.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Machines.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

HBEngine* HBEngine::sEngine = nullptr;

namespace {
constexpr unsigned kAlwaysPrint = 2;
constexpr unsigned kHBAMLocal = 15;
constexpr int64_t kLowVolumeSpace = 26214400;  // below this, new pages take disk space at once

void LogLine(unsigned category, const std::string& text) {
    if (!gDebugger.IsPrintable(category)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << text << '\n';
    gDebugger.Out(message);
}

void LogPageError(const std::string& text) { LogLine(kAlwaysPrint, text); }

// Gives back a pin taken from a holder that kept it, as UnpinPage would; the caller holds
// the cache.
void GiveBack(HFrame* frame) {
    if (frame->mPinCount > 0) --frame->mPinCount;
    frame->mReferenced = frame->mBuffer && !frame->IsFreePage();
}

void GiveBack(const std::vector<HFrame*>& taken) {
    for (HFrame* frame : taken) GiveBack(frame);
}

// Holds the cache lock for a page operation in multi-threaded mode; in single-lock mode
// the caller holds the engine lock already.
class CacheHolder {
public:
    explicit CacheHolder(HBEngine& engine, Thread* thread = nullptr)
        : mMutex(engine.mMultiThreaded ? &engine.mCacheMutex : nullptr) {
        if (mMutex) mMutex->Grab(thread);
    }
    CacheHolder(const CacheHolder&) = delete;
    CacheHolder& operator=(const CacheHolder&) = delete;
    ~CacheHolder() {
        if (mMutex) mMutex->Release();
    }

private:
    Mutex* mMutex;
};
}  // namespace

// ---- life ----

namespace {
std::atomic<uint64_t> gGenerations{0};  // engines made so far
}  // namespace

void HBEngine::Startup(unsigned long cacheKiB) {
    if (!sEngine) new HBEngine(cacheKiB);
    ++sEngine->mStartupCount;
}

void HBEngine::Shutdown() {
    if (!sEngine) return;
    if (--sEngine->mStartupCount == 0) delete sEngine;
}

HBEngine::HBEngine(unsigned long cacheKiB)
    : mSlotTable(new HBAMTable), mGeneration(++gGenerations), mFlushThread(*this) {
    mSupportStarted = true;
    Thread::InitializeSupport();  // the flush thread's timer needs the timer thread
    mStartTick.mTicks = GetPosixTickCount();
    mLastActivity.store(mStartTick.mTicks);
    mFileExtension.AppendAscii(".qrn");
    sEngine = this;
    mFrameTarget = static_cast<uint32_t>(cacheKiB / kKiBPerFrame);
    if (mFrameTarget < kMinFrames) mFrameTarget = kMinFrames;
    mFrames.reserve(mFrameTarget);
    for (uint32_t i = 0; i < kMinFrames; ++i) {
        std::unique_ptr<HFrame> frame(new (std::nothrow) HFrame);
        if (!frame) break;
        mFrames.push_back(std::move(frame));
    }
    mFrameCount.store(mFrames.size());
    mTempFile = std::make_unique<HBFile>();
    mTempFile->CreateOpen(nullptr);
    mFlushThread.Start(false);
    SetCacheSize(cacheKiB);
}

HBEngine::~HBEngine() {
    mFlushThread.mMsgQ->PostNewMsg(HBEngineThread::kStop);
    mFlushThread.Wait();
    if (mNetworkStack) {
        mNetworkStack->Uninitialize();
        mNetworkStack.reset();
    }
    mTempFile.reset();
    FlushPages(0);
    // Pins still kept lose their frames with the cache.
    {
        std::vector<HFrame*> taken;
        HKeptPin::TakeBack(nullptr, HKeptPin::kAnyPage, nullptr, taken);
    }
    // Files that outlive the engine keep no link into its frames.
    {
        LockableListLoop<HBFile> loop(mFiles);
        for (; !loop.Done(); loop.Advance()) loop.Current()->mCachedFrames = nullptr;
    }
    while (!mFrames.empty()) mFrames.pop_back();
    mFrameCount.store(0);
    sEngine = nullptr;
    if (mSupportStarted) Thread::ShutdownSupport();
}

void HBEngine::SetFlushDelay(unsigned long seconds) {
    mFlushDelay.store(static_cast<uint32_t>(seconds));
    mFlushThread.mMsgQ->PostNewMsg(HBEngineThread::kTick);
}

void HBEngine::SetApplicationInfo(const unistring& ident, const unistring& version, AppType type) {
    mApplicationIdent = ident;
    mApplicationVersion = version;
    mApplicationType = type;
}

RCNetworkStack* HBEngine::Network(RCNetworkStack* stack) {
    mNetworkMutex.Grab();
    if (!mNetworkStack) mNetworkStack.reset(stack != nullptr ? stack : new RCNetworkStack);
    RCNetworkStack* network = mNetworkStack.get();
    mNetworkMutex.Release();
    return network;
}

unsigned long HBEngine::SecondsIdle() const {
    return Tick::Diff(Tick{GetPosixTickCount()}, Tick{mLastActivity.load()}).AsSec();
}

// ---- flush thread ----

uint32_t HBEngine::IncrementalFlushCount(size_t frames, uint32_t spread) {
    uint64_t count = spread == 0 ? 0 : (uint64_t(6) * frames / 4) / spread;
    return count <= 31 ? 32 : static_cast<uint32_t>(count);
}

bool HBEngine::FullFlushDue(uint32_t nowTicks, uint32_t lastFullFlush, uint32_t delaySeconds) {
    return (nowTicks - lastFullFlush) / 1000 > delaySeconds;
}

void HBEngine::FlushTick(uint32_t nowTicks, uint32_t& lastFullFlush) {
    uint32_t delay = mFlushDelay.load();
    if (delay == 0) {
        FlushPages(IncrementalFlushCount(FrameCount(), mFlushSpread));
    } else if (FullFlushDue(nowTicks, lastFullFlush, delay)) {
        FlushPages(0);
        lastFullFlush = GetPosixTickCount();
    }
}

void HBEngine::HBEngineThread::Main() {
    Timer timer(1, kTick, mMsgQ);
    bool stopping = false;
    uint32_t lastFullFlush = 0;
    for (;;) {
        if (stopping && mMsgQ->PeekMsg() == nullptr) break;
        Msg* message = mMsgQ->GetMsg();
        if (!message) break;
        switch (message->GetMsgCode()) {
            case kTick:
                if (!stopping) {
                    mEngine.FlushTick(GetPosixTickCount(), lastFullFlush);
                    // Keep-alive: at most one quiet connection per list each second.
                    RCConnectionList::TickleAll();
                    timer.SetTilTriggerTime(1, nullptr);
                }
                break;
            case kTerminateIdle:
                if (auto* idle = dynamic_cast<RCTerminateIdleConnection*>(message)) idle->TryToTerminate();
                break;
            case kStop:
                if (!stopping) {
                    timer.Cancel();
                    stopping = true;
                }
                break;
            default: break;
        }
        delete message;
    }
}

// ---- hash chains ----

uint32_t HBEngine::HashFunc(const HBFile* file, uint32_t pageNum) {
    return (pageNum + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file) >> 6)) & (kHashBuckets - 1);
}

HFrame* HBEngine::FindFrame(const HBFile* file, uint32_t pageNum) const {
    for (HFrame* frame = mHashTable[HashFunc(file, pageNum)]; frame; frame = frame->mHashNext)
        if (frame->mPageNum == pageNum && frame->mFile == file) return frame;
    return nullptr;
}

void HBEngine::SetFrameFile(HFrame* frame, HBFile* file) {
    if (frame->mFile == file) return;
    if (HBFile* old = frame->mFile) {
        if (frame->mFilePrev) frame->mFilePrev->mFileNext = frame->mFileNext;
        else old->mCachedFrames = frame->mFileNext;
        if (frame->mFileNext) frame->mFileNext->mFilePrev = frame->mFilePrev;
    }
    frame->mFilePrev = nullptr;
    frame->mFileNext = nullptr;
    frame->mFile = file;
    if (!file) return;
    frame->mFileNext = file->mCachedFrames;
    if (file->mCachedFrames) file->mCachedFrames->mFilePrev = frame;
    file->mCachedFrames = frame;
}

void HBEngine::Chain(HFrame* frame, uint16_t bucket) {
    frame->mHashIndex = bucket;
    frame->mHashNext = mHashTable[bucket];
    mHashTable[bucket] = frame;
}

void HBEngine::Unchain(HFrame* frame) {
    for (HFrame** link = &mHashTable[frame->mHashIndex % kHashBuckets]; *link; link = &(*link)->mHashNext) {
        if (*link == frame) {
            *link = frame->mHashNext;
            break;
        }
    }
    frame->mHashNext = nullptr;
}

void HBEngine::Release(HFrame* frame) {
    frame->mReferenced = false;
    Unchain(frame);
    SetFrameFile(frame, nullptr);
    frame->mPageNum = kHNoPage;
    frame->mParsed = false;
    if (frame->mState) frame->mState->Reset();
}

void HBEngine::EmptyFrame(HFrame* frame, uint32_t usableBytes) {
    frame->Empty(usableBytes);
    frame->mParsed = false;
    if (mPageFormat) {
        mPageFormat->Emptied(*frame);
        frame->mParsed = true;
    }
}

// ---- replacement and lookup ----

HFrame* HBEngine::TakeVictim(Error& error) {
    size_t count = mFrames.size();
    Error writeError;
    // Pins kept between operations are taken back before the cache gives up, and the
    // hand goes round again.
    for (int pass = 0; pass < 2; ++pass) {
        // Two rounds: the first may only clear second-chance marks.
        for (size_t step = 0; count != 0 && step < 2 * count; ++step) {
            uint32_t index = mClockHand < count ? mClockHand : 0;
            mClockHand = index + 1 < count ? index + 1 : 0;
            HFrame* frame = mFrames[index].get();
            if (!frame->mBuffer || frame->mPinCount > 0) continue;
            if (frame->mReferenced) {
                frame->mReferenced = false;
                continue;
            }
            if (frame->mDirty) {
                Error written = WritePage(frame);
                if (written != 0) {  // the page stays dirty and cached; try another frame
                    if (writeError == 0) writeError = written;
                    continue;
                }
                ++mDirtyEvictions;
                frame->ClearDirty();
            }
            if (frame->mFile) Release(frame);
            frame->mFrameIndex = index;
            return frame;
        }
        // The registry's lock is innermost: taken under the cache's.
        std::vector<HFrame*> taken;
        if (pass == 0) HKeptPin::TakeBack(nullptr, HKeptPin::kAnyPage, nullptr, taken);
        if (taken.empty()) break;
        GiveBack(taken);
    }
    error = writeError != 0 ? writeError : Error(-1);
    LogPageError("***PinPage no frame can be reused, frames: " + std::to_string(count));
    return nullptr;
}

HFrame* HBEngine::PinPage(int, HBFile* file, uint32_t pageNum, int flags, HFrame* hint, Error* error) {
    Error result;
    HFrame* frame;
    bool hit;
    {
        CacheHolder hold(*this);
        uint32_t misses = mPageReads;
        frame = PinPageLocked(file, pageNum, flags, hint, result);
        hit = mPageReads == misses && frame;
        if (mCollectStatistics.load(std::memory_order_relaxed)) ++(hit ? mCacheHits : mCacheMisses);
    }
    if (error) *error = result;
    return frame;
}

HFrame* HBEngine::PinPageLocked(HBFile* file, uint32_t pageNum, int flags, HFrame* hint, Error& error) {
    HFrame* frame = nullptr;
    if (hint && hint->mPageNum == pageNum && hint->mFile == file && file) frame = hint;
    else if (file) frame = FindFrame(file, pageNum);
    if (frame) {
        // A page read raw is parsed the first time a caller wants it parsed.
        if (!(flags & kPinRaw) && !frame->mParsed && !frame->IsFreePage()) {
            bool quiet = (flags & kPinQuiet) || file->mChecking;
            if (!mPageFormat) {
                error = Error(-1);
                return nullptr;
            }
            if (!mPageFormat->FromDiskFmt(*frame, quiet)) {
                error = Error(-1);
                return nullptr;
            }
            frame->mParsed = true;
        }
        ++frame->mPinCount;
        return frame;
    }
    if (flags & kPinCacheOnly) {
        error = Error(-1);
        return nullptr;
    }
    if (!file) {
        error = Error(-1);
        return nullptr;
    }
    ++mPageReads;
    frame = TakeVictim(error);
    if (!frame) return nullptr;
    uint16_t bucket = static_cast<uint16_t>(HashFunc(file, pageNum));
    frame->mHashIndex = bucket;
    error = ReadPage(frame, file, pageNum, flags);
    if (error == 0) {
        SetFrameFile(frame, file);
        frame->mPageNum = pageNum;
        Chain(frame, bucket);
        frame->mPinCount = 1;
        return frame;
    }
    if (error == 20401 && (flags & kPinPastEnd)) {
        EmptyFrame(frame, file->mUsableBytes);
        frame->SetWord(HFrame::kModWord, 0);
        frame->SetHalf(HFrame::kLevelHalf, kHFreePageLevel);
        SetFrameFile(frame, file);
        frame->mPageNum = kHNoPage;
        frame->mPinCount = 1;
        return frame;
    }
    SetFrameFile(frame, nullptr);
    frame->mPageNum = kHNoPage;
    frame->mParsed = false;
    return nullptr;
}

HFrame* HBEngine::MovePin(HFrame* from, HBFile* file, uint32_t pageNum, int flags) {
    Error result;
    CacheHolder hold(*this);
    const uint32_t misses = mPageReads;
    HFrame* frame = PinPageLocked(file, pageNum, flags, from, result);
    const bool hit = mPageReads == misses && frame;
    if (mCollectStatistics.load(std::memory_order_relaxed)) ++(hit ? mCacheHits : mCacheMisses);
    if (from) {
        if (from->mPinCount > 0) --from->mPinCount;
        from->mReferenced = from->mBuffer && !from->IsFreePage();
    }
    return frame;
}

void HBEngine::UnpinKept(std::atomic<HFrame*>& kept) {
    CacheHolder hold(*this);
    if (HFrame* frame = kept.exchange(nullptr, std::memory_order_acq_rel)) GiveBack(frame);
}

void HBEngine::UnpinPage(int, HFrame* frame, bool dirty) {
    if (!frame) return;
    CacheHolder hold(*this);
    if (dirty) frame->SetDirty();
    if (frame->mPinCount > 0) --frame->mPinCount;
    frame->mReferenced = frame->mBuffer && !frame->IsFreePage();
}

// ---- reading and writing one page ----

Error HBEngine::ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, int flags) {
    if (!file) return Error(-1);
    bool quiet = (flags & kPinQuiet) || file->mChecking;
    if (!frame || !frame->mBuffer || pageNum == 0 || pageNum == kHNoPage) {
        if (!quiet) {
            LogPageError("***ReadPage invalid or missing pageNum: " + std::to_string(pageNum));
            file->ForceClose();
        }
        return Error(-1);
    }
    frame->mParsed = false;
    if (frame->mState) frame->mState->Reset();
    uint32_t got = 0;
    Error error = file->ReadStored(frame->mBuffer.get(), kHPageSize, file->PageOffset(pageNum), got);
    if (error != 0) {
        if (error == 20401 && (flags & kPinPastEnd)) return error;
        if (!quiet) {
            LogPageError("***ReadPage read error: " + std::to_string(int(error)) + ", pageNum: " +
                         std::to_string(pageNum) + ", count: " + std::to_string(got));
            file->ForceClose();
        }
        return error;
    }
    SetFrameFile(frame, file);
    frame->mPageNum = pageNum;
    if (file->mPad) {
        file->mPad->Apply(pageNum, frame->mBuffer.get(), kHPageSize);
        // The free tail lies on disk as zeros, which the pad turned into its own bytes.
        uint32_t freeBytes = frame->GetFreeBytes();
        if (freeBytes <= kHNodeAreaSize) std::memset(frame->mBuffer.get() + kHPageSize - freeBytes, 0, freeBytes);
    }
    if (frame->GetModCount() == 0) frame->SetWord(HFrame::kModWord, 1);
    if (frame->IsFreePage()) {
        if (!quiet && !(flags & kPinFreeOK)) {
            LogPageError("***ReadPage unexpected free page, pageNum: " + std::to_string(pageNum));
            file->ForceClose();
            return Error(-1);
        }
        return Error(0);  // a free page has no node stream
    }
    if (flags & kPinRaw) return Error(0);
    if (!mPageFormat) return Error(-1);  // the page layer is not installed: raw pages only
    if (!mPageFormat->FromDiskFmt(*frame, quiet)) {
        LogPageError("***ReadPage invalid slot table, pageNum: " + std::to_string(pageNum));
        file->ForceClose();
        return Error(-1);
    }
    frame->mParsed = true;
    return Error(0);
}

Error HBEngine::WritePage(HFrame* frame, bool settle) {
    if (!frame) return Error(-1);
    // The page's image as of the last completed flush goes to the journal first.
    HBFile* file = frame->mFile;
    HBJournal* journal = file && file->IsOpen() ? HBJournal::Of(file) : nullptr;
    if (journal && frame->mPageNum != kHNoPage && frame->mPageNum != 0 && !journal->IsProtected(frame->mPageNum)) {
        const uint32_t page = frame->mPageNum;
        if (Error error = journal->Protect(*file, &page, 1); error != 0) {
            LogPageError("***WritePage cannot journal pageNum: " + std::to_string(page) + ", error " +
                         std::to_string(int(error)));
            // A journal that failed its sync holds nothing a page may rely on.
            if (journal->IsAbandoned()) file->ForceClose();
            return error;
        }
    }
    Error error = WritePageToFile(frame, frame->mFile, nullptr, settle);
    if (error == 0 && mMirroring.load()) MirrorPage(frame);
    return error;
}

Error HBEngine::WritePageToFile(HFrame* frame, HBFile* file, Thread* thread, bool settle) {
    if (!frame || !file || !frame->mBuffer || frame->mPageNum == kHNoPage || frame->mPageNum == 0) return Error(-1);
    if (!file->IsLocal()) return Error(-1);
    if (!file->IsOpen()) return Error(20404);
    if (file->mReadOnly) {
        LogPageError("***WritePage read-only file, pageNum: " + std::to_string(frame->mPageNum));
        return Error(6);
    }
    // The mark says open, on the medium, before the first page lands; a disposable file
    // is never opened after a crash, so its mark needs no sync ahead of the page.
    // With a log the mark goes ahead of the page in it, and needs no sync of its own.
    if (!file->mMarkedOpen) {
        if (Error marked = file->WriteCleanClose(false, !file->IsDisposable()); marked != 0) return marked;
        file->mMarkedOpen = true;
    }
    if (!thread) thread = Thread::CurrentThread();
    unsigned char* buffer = reinterpret_cast<unsigned char*>(thread->Get4KBuffer());
    if (frame->mParsed && mPageFormat) {
        if (settle) mPageFormat->ToDiskFmtSettling(*frame, buffer);
        else mPageFormat->ToDiskFmt(*frame, buffer);
    } else std::memcpy(buffer, frame->mBuffer.get(), kHPageSize);
    uint32_t freeBytes = frame->GetFreeBytes();
    if (freeBytes > 0 && freeBytes <= kHNodeAreaSize) {
        unsigned char* tail = buffer + kHPageSize - freeBytes;
        if (file->mPad) std::memcpy(tail, file->mPad->Window(frame->mPageNum) + (kHPageSize - freeBytes), freeBytes);
        else std::memset(tail, 0, freeBytes);
    }
    if (file->mPad) file->mPad->Apply(frame->mPageNum, buffer, kHPageSize);
    uint32_t put = 0;
    Error error = file->WriteStored(buffer, kHPageSize, file->PageOffset(frame->mPageNum), put);
    if (put != 0) file->NoteWrite();
    if (error != 0) {
        LogPageError("***WritePage write error: " + std::to_string(int(error)) + ", pageNum: " +
                     std::to_string(frame->mPageNum) + ", count: " + std::to_string(put));
        file->ForceClose();
    }
    return error;
}

// ---- allocation ----

bool HBEngine::WriteNewPage(HBFile* file, uint32_t pageNum, uint16_t bucket, HFrame*& frame, Error* error) {
    Error why;
    frame = TakeVictim(why);
    if (!frame) {
        if (error) *error = why;
        return false;
    }
    frame->mPageNum = kHNoPage;
    EmptyFrame(frame, file->mUsableBytes);
    frame->SetWord(HFrame::kModWord, 1);
    SetFrameFile(frame, file);  // before the mark, which lists the frame with its file
    frame->SetDirty();
    frame->mPageNum = pageNum;
    Chain(frame, bucket);
    frame->mPinCount = 1;
    return true;
}

HFrame* HBEngine::GetNewPage(HBFile* file, uint32_t& pageNum, Error* error) {
    Error why;
    HFrame* frame = nullptr;
    uint32_t freePage;
    if (file->mFreePages.GetBegin(freePage)) {
        file->mFreePages.Remove(freePage);
        CacheHolder hold(*this);
        frame = FindFrame(file, freePage);
        if (frame) {
            ++frame->mPinCount;
        } else {
            // The page's modification count goes on from where it stands, whether its frame
            // is still cached or was written out: the stored count must not depend on what
            // else the cache held meanwhile. Only a page that cannot be read starts at one.
            Error unread;
            frame = PinPageLocked(file, freePage, kPinFreeOK | kPinRaw | kPinQuiet, nullptr, unread);
        }
        if (frame) {
            EmptyFrame(frame, file->mUsableBytes);
        } else if (!WriteNewPage(file, freePage, static_cast<uint16_t>(HashFunc(file, freePage)), frame, &why)) {
            file->mFreePages.Add(freePage);  // still free
            frame = nullptr;
        }
        if (frame) pageNum = freePage;
        if (error) *error = why;
        return frame;
    }
    HFrame* root = PinPage(0, file, 1, kPinRaw, nullptr, &why);
    if (!root) {
        if (error) *error = why;
        return nullptr;
    }
    uint32_t highest = root->GetWord(HFrame::kNextWord);
    if (int32_t(highest) < 0) {
        UnpinPage(0, root, false);
        if (error) *error = Error(-1);
        return nullptr;
    }
    if (!file->mFreeSetKnown) {
        // Free pages a clean close left in the file are used before the file grows.
        file->mFreeSetKnown = true;
        FindFreePages(file, highest);
        if (file->mFreePages.GetCount() != 0) {
            UnpinPage(0, root, false);
            return GetNewPage(file, pageNum, error);
        }
    }
    uint32_t fresh = highest + 1;
    bool live = false;
    {
        CacheHolder hold(*this);
        // A page the cache holds past the last-page word is in use: the word is wrong.
        live = FindFrame(file, fresh) != nullptr;
        if (!live && !WriteNewPage(file, fresh, static_cast<uint16_t>(HashFunc(file, fresh)), frame, &why))
            frame = nullptr;
    }
    if (live) {
        UnpinPage(0, root, false);
        LogPageError("***GetNewPage last page word " + std::to_string(highest) + " below a page in use");
        file->mLastError = Error(805);
        file->ForceClose();
        if (error) *error = Error(805);
        return nullptr;
    }
    if (frame) {
        root->SetWord(HFrame::kNextWord, fresh);
        pageNum = fresh;
        if (file->GetFreeSpaceOnVol() < kLowVolumeSpace && !file->SetPagedEOF(fresh + 1, file->mPageSize)) {
            LogPageError("***GetNewPage set EOF failed, to pageNum: " + std::to_string(fresh + 1) +
                         ", pageSize: " + std::to_string(file->mPageSize));
            why = file->mLastError;
            file->ForceClose();
        }
    }
    UnpinPage(0, root, frame != nullptr);
    if (error) *error = why;
    return frame;
}

void HBEngine::FreePage(HFrame* frame) {
    if (!frame || !frame->mFile) return;
    EmptyFrame(frame, frame->mFile->mUsableBytes);
    frame->SetHalf(HFrame::kLevelHalf, kHFreePageLevel);
    frame->mFile->mFreePages.Add(frame->mPageNum);
    UnpinPage(0, frame, true);
}

void HBEngine::SwapPages(HFrame* a, HFrame* b) {
    if (!a || !b || a == b) return;
    // A pin kept on either page would follow the frame to the other page.
    std::vector<HFrame*> taken;
    HKeptPin::TakeBack(nullptr, HKeptPin::kAnyPage, a, taken);
    HKeptPin::TakeBack(nullptr, HKeptPin::kAnyPage, b, taken);
    CacheHolder hold(*this);
    GiveBack(taken);
    Unchain(a);
    Unchain(b);
    std::swap(a->mPageNum, b->mPageNum);
    uint32_t countA = a->GetModCount();
    a->SetWord(HFrame::kModWord, b->GetModCount());
    b->SetWord(HFrame::kModWord, countA);
    a->SetDirty();
    b->SetDirty();
    if (HBFile* fileA = a->mFile; fileA != b->mFile) {
        HBFile* fileB = b->mFile;
        SetFrameFile(a, fileB);
        SetFrameFile(b, fileA);
    }
    a->Relist();
    b->Relist();
    Chain(a, static_cast<uint16_t>(HashFunc(a->mFile, a->mPageNum)));
    Chain(b, static_cast<uint16_t>(HashFunc(b->mFile, b->mPageNum)));
}

// ---- sizing ----

uint32_t HBEngine::FrameCountFor(unsigned long cacheKiB, uint32_t physicalMiB) {
    uint64_t size = cacheKiB;
    uint64_t limit = static_cast<uint64_t>(double(physicalMiB) * 0.9);
    if (limit != 0 && limit <= size / 1024) size = limit * 1024;
    uint64_t wanted = size / kKiBPerFrame;
    if (wanted < kMinFrames) wanted = kMinFrames;
    return wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(wanted);
}

unsigned long HBEngine::SetCacheSize(unsigned long cacheKiB) {
    uint32_t wanted = FrameCountFor(cacheKiB, Machine::GetPhysicalMemorySize());
    // A smaller cache gives back frames only pins kept between operations hold.
    std::vector<HFrame*> taken;
    if (wanted < mFrameCount.load()) HKeptPin::TakeBack(nullptr, HKeptPin::kAnyPage, nullptr, taken);
    MutexHolder hold(FrameTableLock());
    GiveBack(taken);
    size_t count = mFrames.size();
    if (wanted > count) {
        mFrames.reserve(wanted);
        while (mFrames.size() < wanted) {
            std::unique_ptr<HFrame> frame(new (std::nothrow) HFrame);
            if (!frame || !frame->mBuffer) break;  // memory is short: keep what we have
            mFrames.push_back(std::move(frame));
        }
    } else if (wanted < count) {
        for (size_t index = count; index-- > 0 && mFrames.size() > wanted;) {
            HFrame* frame = mFrames[index].get();
            if (frame->mPinCount > 0) continue;
            if (frame->mFile) {
                if (frame->mDirty) {
                    if (WritePage(frame) != 0) continue;  // kept, still dirty
                    frame->ClearDirty();
                }
                Release(frame);
            }
            mFrames[index] = std::move(mFrames.back());
            mFrames.pop_back();
        }
        if (mClockHand >= mFrames.size()) mClockHand = 0;
        if (mFlushHand >= mFrames.size()) mFlushHand = 0;
        if (mFrameTarget > mFrames.size()) mFrameTarget = static_cast<uint32_t>(mFrames.size());
    }
    mFrameCount.store(mFrames.size());
    return static_cast<unsigned long>(mFrames.size() * kKiBPerFrame);
}

// ---- dropping and flushing ----

Error HBEngine::Invalidate(HBFile* file, uint32_t pageNum, Thread* thread) {
    // The frame goes whoever holds it: a pin kept on it is taken back first.
    std::vector<HFrame*> taken;
    HKeptPin::TakeBack(file, pageNum, nullptr, taken);
    CacheHolder hold(*this, thread);
    GiveBack(taken);
    HFrame* frame = FindFrame(file, pageNum);
    if (!frame) return Error(0);
    if (frame->mDirty) {
        if (Error error = WritePage(frame); error != 0) return error;
        frame->ClearDirty();
    }
    Release(frame);
    mClockHand = frame->mFrameIndex < mFrames.size() ? frame->mFrameIndex : 0;
    return Error(0);
}

bool HBEngine::FlushFile(HBFile* file, int flags) {
    Error failed;
    if (file) {
        Mutex* first = nullptr;
        Mutex* second = nullptr;
        if (!(flags & kFlushLocked)) {
            if (mMultiThreaded) {
                first = &file->mFileLock;
                second = &mCacheMutex;
            } else {
                first = &mEngineMutex;
            }
        }
        if (first) first->Grab();
        // Removed frames lose their pins: those kept between operations are taken back.
        std::vector<HFrame*> taken;
        if (flags & kFlushRemove) HKeptPin::TakeBack(file, HKeptPin::kAnyPage, nullptr, taken);
        if (second) second->Grab();
        GiveBack(taken);
        // The old images of every page this flush writes go to the journal in one step,
        // synced once, before the first of them is written.
        bool unprotected = false;
        HBJournal* journal = HBJournal::Of(file);
        // With a write-ahead log the pages go to it, and the flush completes as it commits.
        HBLog* log = file->IsOpen() ? HBLog::Active(file) : nullptr;
        // A flush that keeps the frames visits only the file's dirty ones; one that removes
        // them, every frame of the file; either in page order.
        std::vector<HFrame*> visit;
        if (flags & (kFlushRemove | kFlushDiscard)) {
            for (HFrame* frame = file->mCachedFrames; frame; frame = frame->mFileNext) visit.push_back(frame);
        } else {
            HFrame::DirtyFramesOf(file, visit);
        }
        std::sort(visit.begin(), visit.end(), [](const HFrame* a, const HFrame* b) { return a->mPageNum < b->mPageNum; });
        if (!(flags & kFlushDiscard) && journal && file->IsOpen()) {
            std::vector<uint32_t> pages;
            for (HFrame* frame : visit)
                if (frame->mFile == file && frame->mDirty && frame->mPageNum != kHNoPage) pages.push_back(frame->mPageNum);
            if (!pages.empty()) {
                if (Error error = journal->Protect(*file, pages.data(), pages.size()); error != 0) {
                    LogPageError("***FlushFile cannot journal " + std::to_string(pages.size()) + " pages, error " +
                                 std::to_string(int(error)));
                    failed = error;
                    unprotected = true;
                    if (journal->IsAbandoned()) file->ForceClose();
                }
            }
        }
        // The clean mark shares the pages' sync when the journal covers every page written
        // since the last completed flush: until the journal ends, a crash takes the pages
        // back whatever the mark says, and after it both are on the medium. The open mark
        // is then not needed before these pages either. Without the journal the mark
        // waits for the pages' sync.
        const bool cleanMark = (flags & kFlushCleanMark) && !(flags & (kFlushDiscard | kFlushNoSync)) &&
                               file->IsOpen() && !file->mReadOnly && failed == 0;
        const bool markWithPages =
            cleanMark && ((journal && !journal->IsSuspended() && !journal->IsAbandoned()) || log != nullptr);
        const bool wasMarkedOpen = file->mMarkedOpen;
        bool markWritten = false, wrote = false;
        if (markWithPages) file->mMarkedOpen = true;
        // The log takes the pages, and the mark, in one write with the commit record.
        HBLog* held = log && !(flags & kFlushDiscard) ? log : nullptr;
        if (held) held->Hold();
        for (HFrame* frame : visit) {
            if (frame->mFile != file) continue;
            if (!(flags & kFlushRemove) && !frame->mDirty) continue;
            if (frame->mDirty) {
                if (flags & kFlushDiscard) {
                    frame->ClearDirty();
                } else if (unprotected) {
                    // Not written: the file stays as its last completed flush left it.
                    if (flags & kFlushRemove) frame->ClearDirty();
                } else if (Error error = WritePage(frame, true); error != 0) {
                    if (failed == 0) failed = error;
                    // A frame being removed cannot keep its page: the file's mark stays open.
                    if (flags & kFlushRemove) frame->ClearDirty();
                } else {
                    frame->ClearDirty();
                    wrote = true;
                }
            }
            if (flags & kFlushRemove) {
                Release(frame);
                frame->mPinCount = 0;
            }
        }
        // A mark that says clean already, with no page written since, stays as it is.
        if (markWithPages && failed == 0 && file->IsOpen() && (wasMarkedOpen || wrote)) {
            if (Error error = file->WriteCleanClose(file->mClean, false); error != 0) failed = error;
            else markWritten = true;
        }
        if (second) second->Release();
        // The sync and the file's error under the file's lock: two threads flushing one
        // file would otherwise race on its last error. A disposable file's frames removed
        // at its close need no sync, nor does a flush whose caller syncs later.
        bool result;
        if (!file->IsOpen()) {
            if (failed != 0) file->mLastError = failed;
            result = failed == 0 && (flags & (kFlushRemove | kFlushDiscard)) != 0;
        } else {
            const bool skipSync = (flags & kFlushNoSync) || (file->IsDisposable() && (flags & kFlushRemove));
            const bool synced = skipSync || file->SyncIfWritten();
            if (failed != 0) file->mLastError = failed;
            result = failed == 0 && synced;
            // Every dirty page is in the log: the flush completes with its commit. A commit
            // that failed its sync leaves the log on disk and the file out of service.
            if (result && !(flags & (kFlushDiscard | kFlushNoSync)) && log) {
                if (Error error = log->Commit(*file); error != 0) {
                    LogPageError("***FlushFile cannot commit the log, error " + std::to_string(int(error)));
                    file->mLastError = error;
                    result = false;
                    if (log->IsAbandoned()) file->ForceClose();
                }
            }
            // Every dirty page is on the medium: the flush completes as the journal goes.
            if (result && !(flags & (kFlushDiscard | kFlushNoSync)) && journal) {
                if (Error error = journal->Complete(); error != 0) {
                    file->mLastError = error;
                    result = false;
                }
            }
            // A flush without its commit writes what it held.
            if (held && HBLog::Of(file) == held) {
                if (Error error = held->Unhold(); error != 0 && result) {
                    file->mLastError = error;
                    result = false;
                }
                held = nullptr;
            }
            if (cleanMark && result && !markWithPages && file->mMarkedOpen) {
                if (Error error = file->WriteCleanClose(file->mClean, !file->IsDisposable()); error != 0) result = false;
                else markWritten = true;
            }
        }
        // The mark on disk says clean once written (whatever became of the sync: the next
        // page write marks it open again first); else as it said before this flush.
        if (cleanMark && file->IsOpen()) file->mMarkedOpen = markWritten ? false : wasMarkedOpen;
        if (held && HBLog::Of(file) == held) (void)held->Unhold();
        if (first) first->Release();
        return result;
    }
    return false;
}

Error HBEngine::FlushPages(unsigned long maxFrames, uint32_t* written) {
    MutexHolder hold(FrameTableLock());
    size_t count = mFrames.size();
    uint32_t wrote = 0;
    Error firstError;
    if (count == 0) {
        if (written) *written = 0;
        return firstError;
    }
    unsigned long remaining = maxFrames == 0 ? count : maxFrames;
    if (mFlushHand >= count) mFlushHand = 0;
    uint32_t start = mFlushHand;
    // The old images of the pages this pass is about to write go to their files' journals
    // first, one sync per file rather than one per page. A page that cannot be journaled
    // is not written below either: its own journaling fails again.
    {
        std::map<HBFile*, std::pair<HBJournal*, std::vector<uint32_t>>> wanted;
        size_t at = start;
        for (size_t step = 0; step < count && step < remaining; ++step) {
            HFrame* frame = mFrames[at].get();
            at = at + 1 < count ? at + 1 : 0;
            HBFile* file = frame->mFile;
            if (!frame->mDirty || !file || !file->IsOpen() || frame->mPageNum == kHNoPage || frame->mPageNum == 0)
                continue;
            HBJournal* journal = HBJournal::Of(file);
            if (!journal || journal->IsProtected(frame->mPageNum)) continue;
            wanted[file].first = journal;
            wanted[file].second.push_back(frame->mPageNum);
        }
        for (auto& [file, pages] : wanted) pages.first->Protect(*file, pages.second.data(), pages.second.size());
    }
    if (gDebugger.IsPrintable(kHBAMLocal))
        LogLine(kHBAMLocal, "HBEngine::FlushPages start at " + std::to_string(start) + ", max " + std::to_string(remaining));
    int budget = 100;
    bool multi = mMultiThreaded;
    while (remaining != 0) {
        HFrame* frame = mFrames[mFlushHand].get();
        mFlushHand = mFlushHand + 1 < mFrames.size() ? mFlushHand + 1 : 0;
        if (frame->mDirty) {
            HBFile* file = frame->mFile;
            ++frame->mPinCount;
            bool same = true;
            if (multi && file) {
                // Counted while the cache still holds the file's frame, so that the file,
                // closed meanwhile, outlives this pass.
                file->mFlushersInside.fetch_add(1);
                mCacheMutex.Release();
                file->mFileLock.Grab();
                mCacheMutex.Grab();
                same = frame->mFile == file;
            }
            if (same && file && frame->mDirty) {
                Error error = WritePage(frame);
                if (error == 0) {
                    frame->ClearDirty();
                    ++wrote;
                } else if (firstError == 0) {
                    firstError = error;
                }
            }
            if (multi && file) {
                mCacheMutex.Release();
                file->mFileLock.Release();
                file->mFlushersInside.fetch_sub(1);
                if (budget > 0) --budget;
                else {
                    Thread::Sleep(0);
                    budget = 100;
                }
                mCacheMutex.Grab();
            }
            if (frame->mPinCount > 0) {
                --frame->mPinCount;
                frame->mReferenced = frame->mBuffer && !frame->IsFreePage();
            }
        }
        if (mFlushHand == start) break;
        --remaining;
    }
    if (gDebugger.IsPrintable(kHBAMLocal))
        LogLine(kHBAMLocal, "HBEngine::FlushPages ended at " + std::to_string(mFlushHand) + ", wrote " + std::to_string(wrote));
    if (written) *written = wrote;
    return firstError;
}

bool HBEngine::FlushEntireCache() {
    Error failed = FlushPages(0);
    LockableListLoop<HBFile> loop(mFiles);
    for (; !loop.Done(); loop.Advance()) {
        HBFile* file = loop.Current();
        if (file->IsOpen()) file->SyncIfWritten();  // a file unchanged since its last sync is left
    }
    return failed == 0;
}

Error HBEngine::ScanForFreeList(HBFile* file) {
    if (!file || !file->IsLocal() || !file->IsOpen()) return Error(3);
    StorageLock lock(file);
    int64_t length = 0;
    if (Error error = file->StoredLength(length); error != 0) return error;
    int64_t pages64 = length > file->mDataStart ? (length - file->mDataStart) / file->mPageSize : 0;
    uint32_t pages = pages64 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(pages64);
    Error error;
    HFrame* root = PinPage(0, file, 1, kPinRaw, nullptr, &error);
    if (!root) return error;
    bool changed = root->GetWord(HFrame::kNextWord) != pages;
    if (changed) root->SetWord(HFrame::kNextWord, pages);
    UnpinPage(0, root, changed);
    file->mFreePages.Clear();
    for (uint32_t page = 2; page <= pages; ++page) {
        HFrame* frame = PinPage(0, file, page, kPinFreeOK | kPinRaw | kPinQuiet, nullptr, &error);
        if (!frame) {
            LogPageError("***ScanForFreeList cannot read pageNum: " + std::to_string(page) + ", error " +
                         std::to_string(int(error)));
            return error != 0 ? error : Error(824);
        }
        const uint16_t level = frame->GetLevel();
        const bool isFree = level == kHFreePageLevel;
        UnpinPage(0, frame, false);
        // A page that is neither free nor on a tree level would be lost to both the tree
        // and the free set; the scan cannot tell what it is.
        if (!isFree && level >= HPage::kMaxLevels) {
            LogPageError("***ScanForFreeList damaged pageNum: " + std::to_string(page) + ", level " +
                         std::to_string(level));
            Invalidate(file, page, nullptr);
            return Error(805);
        }
        if (isFree) file->mFreePages.Add(page);
        Invalidate(file, page, nullptr);
    }
    file->mFreeSetKnown = true;
    return Error(0);
}

void HBEngine::FindFreePages(HBFile* file, uint32_t lastPage) {
    if (!file || !file->IsLocal() || !file->IsOpen()) return;
    for (uint32_t page = 2; page <= lastPage && page != 0; ++page) {
        uint16_t level = 0;
        bool known = false;
        {
            CacheHolder hold(*this);
            if (HFrame* frame = FindFrame(file, page)) {
                level = frame->GetLevel();
                known = true;
            }
        }
        if (!known) {
            unsigned char header[kHPageHeaderSize];
            uint32_t got = 0;
            // A page past the end of the file was never written: nothing to use again.
            if (file->ReadStored(header, sizeof header, file->PageOffset(page), got) != 0 || got != sizeof header) break;
            if (file->mPad) file->mPad->Apply(page, header, sizeof header);
            level = static_cast<uint16_t>(header[HFrame::kLevelHalf] << 8 | header[HFrame::kLevelHalf + 1]);
        }
        if (level == kHFreePageLevel) file->mFreePages.Add(page);
    }
}

bool HBEngine::CheckLastPage(HBFile* file, bool& repaired) {
    repaired = false;
    if (!file || !file->IsLocal() || !file->IsOpen() || file->mPageSize == 0) return false;
    int64_t length = 0;
    if (file->StoredLength(length) != 0) return false;
    const int64_t pages64 = length > file->mDataStart ? (length - file->mDataStart) / file->mPageSize : 0;
    const uint32_t pages = pages64 > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(pages64);
    HFrame* root = PinPage(0, file, 1, kPinRaw, nullptr);
    if (!root) return false;
    const uint32_t word = root->GetWord(HFrame::kNextWord);
    repaired = word != pages;
    if (repaired) {
        LogPageError("***Last page word " + std::to_string(word) + " does not match the file's " +
                     std::to_string(pages) + " pages: " + file->GetUniversalPath().GetBasename().ConvertToPlatformString());
        EngineEventSender::Send(60, *file, word, pages, 0);
        if (!file->mReadOnly) root->SetWord(HFrame::kNextWord, pages);
    }
    UnpinPage(0, root, repaired && !file->mReadOnly);
    return true;
}

// ---- locks ----

HBEngine::StorageLock::StorageLock(HBFile* file, Thread* thread) : mMutex(nullptr) {
    if (!sEngine) return;
    if (!sEngine->mMultiThreaded) mMutex = &sEngine->mEngineMutex;
    else if (file) mMutex = &file->mFileLock;
    if (mMutex) mMutex->Grab(thread);
}

HBEngine::StorageLock::~StorageLock() {
    if (mMutex) mMutex->Release();
}

// ---- events ----

void EngineEventSender::Send(long code, unsigned long value) {
    if (!HBEngine::sEngine) return;
    MsgQ* queue = HBEngine::sEngine->mEventQueue.load();
    if (!queue) return;
    EngineEventMsg* message = new EngineEventMsg(code, unistring());
    message->mValue = static_cast<uint32_t>(value);
    queue->PostMsg(message);
}

void EngineEventSender::Send(long code, const HBFile& file, unsigned long first, unsigned long second,
                             unsigned long third) {
    if (!HBEngine::sEngine) return;
    MsgQ* queue = HBEngine::sEngine->mEventQueue.load();
    if (!queue) return;
    EngineEventMsg* message = new EngineEventMsg(code, unistring());
    const UniversalPath& path = file.GetUniversalPath();
    message->mFileSerialNumber = file.mSerialNumber;
    message->mValues[0] = static_cast<uint32_t>(first);
    message->mValues[1] = static_cast<uint32_t>(second);
    message->mValues[2] = static_cast<uint32_t>(third);
    message->mFileName = path.GetBasename();
    message->mPathType = path.mType;
    message->mPathDirectory = path.mPath;
    message->mPathName = path.mName;
    queue->PostMsg(message);
}

}  // namespace Quarn
