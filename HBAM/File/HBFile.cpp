#include "HBAM/File/HBFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Tree/HPosInfo.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

std::atomic<int32_t> HBFile::mNextSerialNumber{1};

namespace {
constexpr unsigned kAlwaysPrint = 2;
// A read-only open of a file whose journal only an open for writing can settle: the
// storage's "read-only" code, apart from 20402 (the file held by another process), as
// the user must act differently (open it for writing once, not wait for the other).
constexpr int kNeedsWriting = 6;

void LogFileLine(const std::string& text) {
    if (!gDebugger.IsPrintable(kAlwaysPrint)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << text << '\n';
    gDebugger.Out(message);
}

std::string NameOf(const HBFile& file) { return file.GetUniversalPath().GetBasename().ConvertToPlatformString(); }

}  // namespace

// ---- the journal ----

namespace {
// Stands in for the file when it may not be written: a journal that would write to it
// must be applied first.
class ProbeTarget : public HBJournal::Target {
public:
    explicit ProbeTarget(File& file) : mFile(file) {}
    Error Length(int64_t& length) override { return mFile.PlatformGetEOF(&length); }
    bool ReadAt(int64_t offset, void* buffer, size_t count) override {
        std::memset(buffer, 0, count);
        uint32_t got = 0;
        const Error error = mFile.PlatformReadSync(buffer, uint32_t(count), offset, &got);
        return error == 0 || error == 20401;
    }
    Error WriteAt(int64_t, const void*, size_t) override { return Refused(); }
    Error SetLength(int64_t) override { return Refused(); }
    Error Sync() override { return Refused(); }
    bool mNeeded = false;

private:
    Error Refused() {
        mNeeded = true;
        return Error(20402);
    }
    File& mFile;
};

// What the journal beside a file made of it at its open.
struct JournalFindings {
    bool rolledBack = false;
    // The journal was stale or showed damage: the file may hold pages of two flushes and
    // opens only once the checker passed it.
    bool mustCheck = false;
};

// Rolls the file back from a journal beside it; false (with the error kept) when a
// journal that must be applied cannot be.
bool RecoverJournal(HBFile& file, File::Permission permission, JournalFindings& found) {
    found = JournalFindings();
    // The probe of a file's kind reads its header only; temporary files are not kept.
    if (file.mHBType != kHBLocal || file.mFileKind == 1 || permission == File::kReadNoLockPermission) return true;
    if (!HBJournal::Exists(file.GetUniversalPath())) return true;
    const std::string journalName =
        HBJournal::PathFor(file.GetUniversalPath()).GetBasename().ConvertToPlatformString();
    HBJournal::Outcome outcome = HBJournal::kIgnored;
    if (!file.mReadOnly) {
        Error error = HBJournal::Recover(file, file.mPageSize, file.mDataStart, outcome, found.mustCheck);
        if (error != 0) {
            LogFileLine("***Open cannot roll back file " + NameOf(file) + " from its journal " + journalName +
                        ", error " + std::to_string(int(error)));
            file.mLastError = error;
            return false;
        }
        found.rolledBack = outcome == HBJournal::kApplied;
        if (outcome == HBJournal::kStale) {
            LogFileLine("***Open set aside journal " + journalName + ": it does not belong to file " + NameOf(file) +
                        " as it is");
            EngineEventSender::Send(kEventStaleJournal, file, 0, 0, 0);
        } else if (found.mustCheck) {
            LogFileLine("***Open found journal " + journalName + " of file " + NameOf(file) +
                        " damaged; the file is checked");
        }
        if (found.rolledBack) LogFileLine("Open rolled file " + NameOf(file) + " back to its last completed flush");
        return true;
    }
    // Read-only: a journal that checks out means the file is between two flushes, and one
    // that is stale, torn or damaged leaves it in doubt; only an open for writing can
    // settle either. A cleared one is no reason to refuse.
    File journal(HBJournal::PathFor(file.GetUniversalPath()), File::kDataFork);
    if (!journal.Open(File::kReadPermission)) {
        file.mLastError = journal.mLastError != 0 ? journal.mLastError : Error(20402);
        return false;
    }
    HBJournal::FileSource source(journal);
    ProbeTarget target(file);
    bool damaged = false;
    Error error = HBJournal::Replay(source, target, file.mPageSize, file.mDataStart, outcome, &damaged);
    journal.Close();
    if (target.mNeeded || error != 0 || outcome == HBJournal::kStale || damaged) {
        LogFileLine("***Open read-only cannot use file " + NameOf(file) + " before its journal " + journalName +
                    " is settled by an open for writing");
        file.mLastError = Error(kNeedsWriting);
        return false;
    }
    return true;
}

// Replays the write-ahead log beside the file, whichever way this engine keeps its files:
// a log that holds commits must reach the file before anything reads it. False (with the
// error kept) when it cannot.
bool RecoverLog(HBFile& file, File::Permission permission, JournalFindings& found) {
    if (file.mHBType != kHBLocal || file.mFileKind == 1 || permission == File::kReadNoLockPermission) return true;
    if (!HBLog::Exists(file.GetUniversalPath())) return true;
    const std::string logName = HBLog::PathFor(file.GetUniversalPath()).GetBasename().ConvertToPlatformString();
    HBLog::Outcome outcome = HBLog::kIgnored;
    bool damaged = false;
    if (!file.mReadOnly) {
        if (Error error = HBLog::Recover(file, file.mPageSize, file.mDataStart, outcome, damaged); error != 0) {
            LogFileLine("***Open cannot replay the log " + logName + " into file " + NameOf(file) + ", error " +
                        std::to_string(int(error)));
            file.mLastError = error;
            return false;
        }
        if (outcome == HBLog::kApplied) {
            found.rolledBack = true;
            LogFileLine("Open replayed the log " + logName + " into file " + NameOf(file));
        }
        if (outcome == HBLog::kStale) {
            LogFileLine("***Open set aside log " + logName + ": it does not belong to file " + NameOf(file) + " as it is");
            EngineEventSender::Send(kEventStaleJournal, file, 0, 0, 0);
        }
        if (damaged) found.mustCheck = true;
        return true;
    }
    // Read-only: the file is read through the commits of its log, which stays; one stale
    // or in doubt only an open for writing settles.
    bool usable = false;
    Error error = HBLog::AttachReader(file, file.mPageSize, file.mDataStart, usable);
    if (error != 0 || !usable) {
        LogFileLine("***Open read-only cannot use file " + NameOf(file) + " before its log " + logName +
                    " is replayed by an open for writing");
        file.mLastError = Error(kNeedsWriting);
        return false;
    }
    return true;
}

// A writable local file keeps a journal, or with the engine's log mode a write-ahead log,
// while it is open; made before any of its pages can be dirtied. False (the error kept)
// when the log cannot be started.
bool StartJournal(HBFile& file) {
    if (file.mHBType != kHBLocal || file.mFileKind == 1 || file.mReadOnly) return true;
    HBEngine* engine = HBEngine::sEngine;
    if (engine && engine->mLogMode.load() == 1 && !file.mKeepsJournal && HBLog::Fits(file.mPageSize, file.mDataStart)) {
        if (Error error = HBLog::Attach(file, file.mPageSize, file.mDataStart); error != 0) {
            LogFileLine("***Open cannot start the log of file " + NameOf(file) + ", error " + std::to_string(int(error)));
            file.mLastError = error;
            return false;
        }
        return true;
    }
    HBJournal::Attach(file, file.mPageSize, file.mDataStart);
    return true;
}

// Dropped only once the file has no frame in the cache; left on disk unless completed.
void DropJournal(HBFile& file) {
    HBJournal::Detach(&file);
    HBLog::Detach(&file);
}

}  // namespace

// Each file object counts its changes from a range of its own.
static uint64_t FirstChangeCount() {
    static std::atomic<uint64_t> sNextRange{0};
    return sNextRange.fetch_add(uint64_t(1) << 32, std::memory_order_relaxed);
}

HBFile::HBFile(const UniversalPath& path)
    : File(path, kDataFork), mSerialNumber(mNextSerialNumber++), mChangeCount(FirstChangeCount()) {
    if (path.mType == UniversalPath::kType_QXNet) {
        mFileKind = 2;
        mHBType = kHBHosted;
        mSerialNumber = -mSerialNumber;
    }
    if (HBEngine::sEngine) HBEngine::sEngine->mFiles.AtomicAddItem(this);
}

HBFile::HBFile() : File(unistring()), mSerialNumber(mNextSerialNumber++), mChangeCount(FirstChangeCount()) {
    if (HBEngine::sEngine) HBEngine::sEngine->mFiles.AtomicAddItem(this);
}

HBFile::~HBFile() {
    Close();
    // A flush pass may still be on its way to this file's lock, to find its frames gone.
    while (mFlushersInside.load() != 0) Thread::Sleep(1);
    if (HBEngine::sEngine) HBEngine::sEngine->ForgetMirrorFile(this);
    if (HBEngine::sEngine) HBEngine::sEngine->mFiles.AtomicRemoveItem(this);
    HFrame::ForgetDirtyFrames(this);
    mPad.reset();
    mHBType = kHBUnknown;
}

void HBFile::SetConnection(RCConnection* connection) {
    if (connection) connection->IncrementReferenceCount();
    if (mConnection) mConnection->DecrementReferenceCount();
    mConnection = connection;
}

void HBFile::AddHostedPosition(HBPosition* position) {
    MutexHolder hold(mHostedPositionsMutex);
    mHostedPositions.push_back(position);
}

void HBFile::RemoveHostedPosition(HBPosition* position) {
    MutexHolder hold(mHostedPositionsMutex);
    auto found = std::find(mHostedPositions.begin(), mHostedPositions.end(), position);
    if (found == mHostedPositions.end()) return;
    *found = mHostedPositions.back();
    mHostedPositions.pop_back();
}

void HBFile::ForgetHostedPositions() {
    std::vector<HBPosition*> positions;
    {
        MutexHolder hold(mHostedPositionsMutex);
        positions.swap(mHostedPositions);
    }
    for (HBPosition* position : positions) position->ForgetHostedFile();
}

void HBFile::GetNextTempKey(HBAbstractKey& key) {
    MutexHolder hold(mTempKeyMutex);
    key = mNextTempKey;
    // Restart before the counter outgrows the names' storage; a name still in use after
    // the wrap is skipped by the caller.
    if (!mNextTempKey.IncrementSerialKey(1) || mNextTempKey.Length() > 8)
        mNextTempKey = HBKey<3>(std::in_place, 2, 1, 1);
}

// ---- header ----

bool HBFile::CreateSmallBlockHeader(bool currentVariant, uint32_t pageSize) {
    // The header blocks and the zeroed rest of the initial area, in one write.
    const uint64_t end = std::max<uint64_t>(InitialAreaEnd(pageSize) / 512 * 512, 1024);
    std::vector<unsigned char> area(size_t(end), 0);
    MakeSmallBlockHeader(currentVariant, pageSize, area.data());
    uint32_t put = 0;
    if (Write(area.data(), uint32_t(area.size()), 0, put) != 0 || put < area.size()) return false;
    NoteWrite();
    return true;
}

void HBFile::SetHBType() {
    mHBType = kHBNotStorage;
    mForceable = false;
    mPageSize = 0;
    mDataStart = 0;
    mUsableBytes = 0;
    int64_t length = 0;
    mLastError = PlatformGetEOF(&length);
    if (mLastError != 0 || length < 1024) return;
    unsigned char bytes[kHeaderProbeBytes];
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(length, kHeaderProbeBytes)), got = 0;
    Read(bytes, want, 0, got);
    if (got < 24) return;
    HBHeaderInfo info = RecogniseHeader(bytes, got, length);
    mLastError = Error(0);
    mHBType = info.mHBType;
    mForceable = info.mForceable;
    mPageSize = info.mPageSize;
    mDataStart = info.mDataStart;
    mUsableBytes = info.mUsableBytes;
}

// ---- clean-close mark ----

uint8_t HBFile::ReadCleanClose() {
    unsigned char mark[2] = {0, 0};
    uint32_t got = 0;
    ReadStored(mark, 2, kCleanCloseOffset, got);
    if (got < 2) mark[1] = 0;
    if (got < 1) mark[0] = 0;
    if (mark[0] != kCleanCloseByte) return 0;
    return mark[1] == kCleanCloseFormatByte ? kCleanCloseFormatByte : kCleanCloseByte;
}

Error HBFile::WriteCleanClose(bool clean, bool sync) {
    unsigned char mark[2] = {0, 0};
    uint32_t count = 0;
    ReadStored(mark, 2, kCleanCloseOffset, count);
    if (count < 2) mark[1] = 0;
    if (count < 1) mark[0] = 0;
    mark[0] = clean ? kCleanCloseByte : 0;
    if (clean && HBEngine::sEngine && HBEngine::sEngine->mCleanCloseMode.load() == 1) mark[1] = kCleanCloseFormatByte;
    Error error = WriteStored(mark, 2, kCleanCloseOffset, count);
    if (error == 0) NoteWrite();
    if (error == 0 && sync && !SyncIfWritten()) error = mLastError;
    if (error != 0) {
        LogFileLine("***WriteCleanClose " + std::string(clean ? "clean" : "open") + " failed on file " + NameOf(*this) +
                    ", error code " + std::to_string(int(error)));
        mLastError = error;
    }
    return error;
}

void HBFile::ForceClose() {
    mAvailable = false;
    NoteChange();
    if (!IsOpen()) return;
    Error saved = mLastError;
    int code = saved.Code();
    uint32_t ordinal = 0;
    uint64_t details = 0;
    ErrorDetail detail;
    if (saved.Index() != 0) {
        if (detail.Retrieve(saved)) {
            ordinal = static_cast<uint32_t>(detail.mOrdinal);
            details = detail.mDetails;
        } else if (ExtendedError* extended = saved.GetExtendedError()) {
            ordinal = static_cast<uint32_t>(extended->mOrdinal);
        }
    }
    LogFileLine("ForceClose on file " + NameOf(*this) + ", error code " + std::to_string(code) + ", ordinal " +
                std::to_string(ordinal) + ", details " + std::to_string(details));
    if (mHBType != kHBLocal) {
        Close();
    } else {
        // Pages may have been written since the last completed flush: the journal stays
        // on disk to take them back, and no later page write may start another.
        if (HBJournal* journal = HBJournal::Of(this)) journal->Abandon();
        // A log that holds nothing goes, and the file gets back its flush id.
        if (HBLog* log = HBLog::Of(this); log && !log->Withdraw(*this)) log->Abandon();
        File::Close();
        mMarkedOpen = false;
        if (code == 0) {
            mLastError = Error(824);
            code = 824;
        } else {
            mLastError = saved;
        }
    }
    uint64_t third = details / 4096;
    EngineEventSender::Send(kEventForcedClose, *this, static_cast<uint32_t>(code), ordinal,
                            third > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned long>(third));
}

bool HBFile::SyncIfWritten() {
    // With a log, what is written is ordered in it and made durable by its commits alone.
    if (HBLog::Active(this)) {
        mLastError = Error(0);
        return true;
    }
    const uint64_t writes = mWrites.load(std::memory_order_acquire);
    if (mIsOpen && !mReadOnly && mSyncedWrites.load(std::memory_order_acquire) == writes) {
        mLastError = Error(0);
        return true;
    }
    if (!File::Flush()) {
        // The pages it was to write may be gone from memory, and a later sync that succeeds
        // would say nothing of them: the file leaves service, and its journal stays for the
        // next open to take it back.
        if (!IsDisposable()) ForceClose();
        return false;
    }
    // Writes counted after the load above may or may not be covered: the next sync is not
    // skipped for them.
    mSyncedWrites.store(writes, std::memory_order_release);
    return true;
}

Error HBFile::MarkOpen() {
    HBEngine::StorageLock lock(this);  // the flush thread may be writing a page of the file
    if (mMarkedOpen || mReadOnly) return Error(0);
    Error error = WriteCleanClose(false);
    if (error == 0) mMarkedOpen = true;
    return error;
}

// ---- creating ----

bool HBFile::LayOutFirstPages() {
    if (!HBEngine::sEngine) return false;
    HBEngine::StorageLock lock(this);
    return HPosInfo::CreateFile(this);
}

bool HBFile::CreateOpen(const uint32_t* attributes) {
    HBEngine* engine = HBEngine::sEngine;
    if (IsOpen()) {  // an open file keeps its state
        mLastError = Error(20407);
        return false;
    }
    if (mHBType == kHBHosted) {
        mLastError = Error(20403);
        return false;
    }
    mMarkedOpen = false;
    mPaused = false;
    mSyncedWrites.store(kNeverSynced);
    NoteChange();  // what a copy read before holds no longer
    bool ok = true;
    // A journal left by an earlier file of this name belongs to none of the new one's
    // flushes.
    for (const UniversalPath& left : {HBJournal::PathFor(GetUniversalPath()), HBLog::PathFor(GetUniversalPath())}) {
        if (mFileKind == 1 || !File::Exists(left)) continue;
        File stale(left, kDataFork);
        if (!stale.Delete()) {
            mLastError = stale.mLastError;
            return false;
        }
    }
    if (!(mFileKind == 1 && Exists()))
        ok = Create(engine ? engine->mFileTypeCode : kDefaultQuadChar, engine ? engine->mCreatorCode : kDefaultQuadChar,
                    attributes);
    if (ok) ok = File::Open(kReadWritePermission);
    if (ok && engine && !engine->mCreateHeaders) return true;
    if (ok) {
        mHBType = kHBLocal;
        mPageSize = kHPageSize;
        mDataStart = kHPageSize;
        mUsableBytes = kHPageSize - kHPageHeaderSize;
        mClean = true;
        mFreePages.Clear();
        mFreeSetKnown = true;
        ok = CreateSmallBlockHeader(true, mPageSize);
        if (ok) ok = StartJournal(*this);
        ok = ok && LayOutFirstPages();
    }
    if (ok) return true;
    Error kept = mLastError;
    if (engine) engine->FlushFile(this, kFlushRemove | kFlushDiscard);
    if (IsOpen() ? File::Close() : true) Delete();
    mLastError = kept;
    return false;
}

// ---- opening ----

bool HBFile::FailOpen() {
    Error kept = mLastError;
    if (HBEngine::sEngine) HBEngine::sEngine->FlushFile(this, kFlushRemove | kFlushDiscard);
    // A refused file is left as it was: a log that holds nothing takes back its flush id.
    if (HBLog* log = HBLog::Of(this)) log->Withdraw(*this);
    DropJournal(*this);  // pages a failed check wrote stay covered by it
    if (IsOpen()) File::Close();
    mMarkedOpen = false;
    mLastError = kept;
    return false;
}

bool HBFile::CheckRoot(bool& repaired) {
    repaired = false;
    HBEngine* engine = HBEngine::sEngine;
    if (!engine) return false;
    HBEngine::StorageLock lock(this);
    HFrame* root = engine->PinPage(0, this, 1, engine->mPageFormat ? 0 : kPinRaw, nullptr);
    engine->UnpinPage(0, root, false);
    if (!root) return false;
    return engine->CheckLastPage(this, repaired);
}

// A reorganisation works in a sibling named after the file with "~" and renames it over
// the file when done; a process killed before the rename leaves the sibling behind, never
// as the only copy. Once the file is held with an exclusive lock no reorganisation runs
// on it, and a sibling that is empty or a storage file of ours is such a remnant.
void HBFile::RemoveStaleWorkingCopy() {
    UniversalPath path(GetUniversalPath());
    path.mName.AppendAscii("~");
    File copy(path, File::kDataFork);
    if (!copy.Exists() || !copy.Open(kReadNoLockPermission)) return;
    int64_t length = 0;
    bool remnant = copy.PlatformGetEOF(&length) == 0;
    if (remnant && length > 0) {
        unsigned char bytes[kHeaderProbeBytes];
        uint32_t got = 0;
        copy.Read(bytes, static_cast<uint32_t>(std::min<int64_t>(length, kHeaderProbeBytes)), 0, got);
        const HBHeaderInfo info = RecogniseHeader(bytes, got, length);
        remnant = got >= 24 && std::memcmp(bytes, kSmallBlkHeader1, sizeof kSmallBlkHeader1) == 0 &&
                  (info.mHBType == kHBLocal || info.mForceable || length < int64_t(3) * kHPageSize);
    }
    copy.Close();
    if (remnant) copy.Delete();
}

// The steps both opens share: an open file keeps its state, a hosted one is refused with
// hostedError; otherwise the file is opened and its kind read from its header.
bool HBFile::BeginOpen(Permission permission, Error hostedError) {
    if (IsOpen()) {
        mLastError = Error(20407);
        return false;
    }
    if (mHBType == kHBHosted) {
        mLastError = hostedError;
        return false;
    }
    mMarkedOpen = false;
    mPaused = false;
    mSyncedWrites.store(kNeverSynced);
    NoteChange();  // what a copy read before holds no longer
    mHBType = kHBOpening;
    mFreeSetKnown = false;
    if (!File::Open(permission)) return false;
    SetHBType();
    const bool exclusive = permission == kWritePermission || permission == kReadWritePermission ||
                           permission == kExclusivePermission;
    if ((mHBType == kHBLocal || mForceable) && exclusive && !mReadOnly && mFileKind == 0) RemoveStaleWorkingCopy();
    return true;
}

bool HBFile::Open(Permission permission) {
    HBEngine* engine = HBEngine::sEngine;
    if (!BeginOpen(permission, Error(20600))) return false;
    if (mHBType == kHBNotStorage) {
        if (permission == kReadNoLockPermission && mLastError == 20410) mLastError = Error(20402);
        if (mLastError != 20402) mLastError = Error(807);
        return FailOpen();
    }
    if (mHBType == kHBOldFormat) {
        mLastError = Error(802);
        return FailOpen();
    }
    // Before anything reads the pages: a journal takes the file back to its last
    // completed flush. The checks of the pages themselves come after this.
    JournalFindings journal;
    if (!RecoverJournal(*this, permission, journal)) return FailOpen();
    if (!RecoverLog(*this, permission, journal)) return FailOpen();
    const bool rolledBack = journal.rolledBack;
    if (permission != kReadNoLockPermission && !StartJournal(*this)) return FailOpen();
    uint8_t mark = kCleanCloseFormatByte;
    if (mOpeningFlags & kTakeAsClean) {
        mClean = true;
    } else {
        mark = ReadCleanClose();
        mClean = mark != 0;
    }
    mFreePages.Clear();
    mLastError = Error(0);
    bool lastPageRepaired = false;
    if (!CheckRoot(lastPageRepaired) || !IsOpen() || mLastError == 824) {
        mLastError = Error(805);
        return FailOpen();
    }
    if (permission == kReadNoLockPermission) return true;
    // A file rolled back is as its last completed flush left it, pages and length alike:
    // a length its last-page word does not match means it was not, and it is checked.
    if (rolledBack && lastPageRepaired) journal.mustCheck = true;
    // The mark is a hint. A file rolled back is as its last completed flush left it; one
    // found open with no journal may still have been damaged some other way (a crash of
    // a version without the journal, a copy taken while it was written) and is checked.
    bool strict = engine && engine->mCleanCloseMode.load() == 1;
    bool verify = (mOpeningFlags & kAlwaysVerify) != 0 || journal.mustCheck ||
                  (!rolledBack && (strict ? (mReadOnly ? !mClean : mark != kCleanCloseFormatByte) : !mClean));
    if (!verify) {
        // A file rolled back is scanned whatever its mark says: a close's flush writes the
        // clean mark with pages that the journal then takes back.
        if (!mReadOnly && (!mClean || rolledBack)) {
            if (engine) engine->ScanForFreeList(this);
            if (Error error = MarkOpen(); error != 0) return FailOpen();
        }
        // Rolled back, the file is as its last completed flush left it: as sound as that
        // session found it, so its close may mark it clean again.
        if (rolledBack) mClean = true;
        return true;
    }
    Error result;
    if (mOpeningFlags & kNeverVerify) result = Error(16);
    else if (!engine || !engine->mVerifier) result = Error(16);  // no checker to run: as if forbidden
    else result = engine->mVerifier(*this);
    if (result == 0 || result == 1) {
        if (Error error = MarkOpen(); error != 0) return FailOpen();
        if (result == 0) mClean = true;
        return true;
    }
    if (journal.mustCheck) {
        // Its journal could not take it back whole, and the checker did not pass it.
        LogFileLine("***Open refused file " + NameOf(*this) + ": it did not check out after its journal " +
                    HBJournal::PathFor(GetUniversalPath()).GetBasename().ConvertToPlatformString() +
                    " could not restore it, check result " + std::to_string(int(result)));
        result = Error(805);
    }
    mLastError = result;
    return FailOpen();
}

bool HBFile::ForceOpen(Permission permission) {
    HBEngine* engine = HBEngine::sEngine;
    if (!BeginOpen(permission, Error(20403))) return false;
    if (mHBType == kHBOldFormat) {
        mLastError = Error(802);
        return FailOpen();
    }
    if (mHBType != kHBLocal && !mForceable) {
        mLastError = Error(807);
        return FailOpen();
    }
    // A header recording other pages is read with the pages this format has.
    mHBType = kHBLocal;
    mPageSize = kHPageSize;
    mDataStart = kHPageSize;
    mUsableBytes = kHNodeAreaSize;
    JournalFindings journal;
    if (!RecoverJournal(*this, permission, journal)) return FailOpen();
    if (!RecoverLog(*this, permission, journal)) return FailOpen();
    if (permission != kReadNoLockPermission && !StartJournal(*this)) return FailOpen();
    // A forced open runs no checker: one left in doubt by its journal is scanned as unclean.
    mClean = !journal.mustCheck && ((mOpeningFlags & kTakeAsClean) || ReadCleanClose() != 0);
    mFreePages.Clear();
    mLastError = Error(0);
    bool lastPageRepaired = false;
    if (!CheckRoot(lastPageRepaired) || !IsOpen()) {
        mLastError = Error(805);
        return FailOpen();
    }
    if (!mClean && !mReadOnly && engine) engine->ScanForFreeList(this);
    return true;
}

bool HBFile::Delete() {
    if (!File::Delete()) return false;
    if (mFileKind == 0) {
        HBJournal::Discard(GetUniversalPath());
        HBLog::Discard(GetUniversalPath());
    }
    return true;
}

bool HBFile::IsHBAMFile(const UniversalPath& path) {
    if (HBEngine::sEngine) {
        LockableListLoop<HBFile> loop(HBEngine::sEngine->mFiles);
        for (; !loop.Done(); loop.Advance())
            if (loop.Current()->GetUniversalPath() == path) return true;
    }
    HBFile probe(path);
    bool found = probe.Open(kReadNoLockPermission) && (probe.mHBType == kHBLocal || probe.mHBType == kHBHosted);
    probe.Close();
    return found;
}

void HBFile::SetOpeningFlags(uint32_t flags) {
    mOpeningFlags = flags;
    mBytesRead = 0;
    mBytesWritten = 0;
    mCollectStatistics = (flags & kCountBytes) != 0;
}

// ---- the file as it stands ----

Error HBFile::ReadStored(void* buffer, uint32_t count, int64_t offset, uint32_t& got) {
    if (HBLog* log = IsOpen() ? HBLog::Active(this) : nullptr) {
        mLastError = log->ReadAt(*this, offset, buffer, count, got);
        return mLastError;
    }
    return Read(buffer, count, offset, got);
}

Error HBFile::WriteStored(const void* data, uint32_t count, int64_t offset, uint32_t& put) {
    if (HBLog* log = IsOpen() ? HBLog::Active(this) : nullptr) {
        mLastError = log->WriteAt(*this, offset, data, count);
        put = mLastError == 0 ? count : 0;
        return mLastError;
    }
    return Write(data, count, offset, put);
}

Error HBFile::StoredLength(int64_t& length) const {
    if (HBLog* log = IsOpen() ? HBLog::Active(this) : nullptr) {
        length = log->Length();
        return Error(0);
    }
    return PlatformGetEOF(&length);
}

// ---- size ----

bool HBFile::SetPagedEOF(uint32_t pages, uint32_t pageSize) {
    const int64_t length = int64_t(pages) * int64_t(pageSize);
    if (HBLog* log = HBLog::Active(this)) {
        mLastError = log->SetLength(length);
        return mLastError == 0;
    }
    // A file grown between flushes is cut back by the journal, which must then record the
    // length of the last completed flush: it starts before the file grows.
    int64_t now = 0;
    if (HBJournal* journal = IsOpen() ? HBJournal::Of(this) : nullptr;
        journal && PlatformGetEOF(&now) == 0 && length > now) {
        if (Error error = journal->Begin(*this); error != 0) {
            mLastError = error;
            return false;
        }
    }
    mLastError = PlatformSetEOF(length);
    NoteWrite();
    return mLastError == 0;
}

bool HBFile::GetPagedEOF(uint32_t* pages, uint32_t pageSize) {
    int64_t length = 0;
    mLastError = StoredLength(length);
    if (mLastError != 0 || pageSize == 0) return false;
    if (pages) *pages = static_cast<uint32_t>(length / int64_t(pageSize));
    return true;
}

// ---- reorganising ----

namespace {
Error OnRootSlot(HBFile& file, bool cluster) {
    // A temporary file is held against other instances' sweeps by its descriptor, which
    // a reorganisation (a new file renamed over it) would leave on the old one: it only
    // gives its free pages back, in place.
    if (!file.IsLocal() || (cluster && file.mFileKind == 1)) return Error(3);
    const uint32_t id = HBAM::GetNewHBAM(&file);
    HBAMSlot* slot = HBAM::SlotOf(id);
    if (!slot) return Error(824);
    slot->S_SetupRootId(&file);
    Error result = cluster ? slot->S_Cluster() : slot->S_DetachFreeList();
    HBAM::FreeLocalID(id);
    return result;
}
}  // namespace

Error HBFile::Cluster() { return OnRootSlot(*this, true); }

Error HBFile::RemoveFreeBlocks() { return OnRootSlot(*this, false); }

// ---- flushing, pausing, closing ----

bool HBFile::Flush() {
    if (mHBType != kHBLocal || mReadOnly || !HBEngine::sEngine) return true;
    // Concurrent flushes of a journaled or logged file (commits of a host's guests) share one.
    if (HBLog* log = HBLog::Of(this)) return log->FlushShared([this] { return HBEngine::sEngine->FlushFile(this, 0); });
    HBJournal* journal = HBJournal::Of(this);
    if (!journal) return HBEngine::sEngine->FlushFile(this, 0);
    return journal->FlushShared([this] { return HBEngine::sEngine->FlushFile(this, 0); });
}

bool HBFile::FlushClean() {
    if (mHBType != kHBLocal || mReadOnly || !HBEngine::sEngine) return true;
    if (HBLog* log = HBLog::Of(this))
        return log->FlushShared([this] { return HBEngine::sEngine->FlushFile(this, kFlushCleanMark); });
    HBJournal* journal = HBJournal::Of(this);
    if (!journal) return HBEngine::sEngine->FlushFile(this, kFlushCleanMark);
    // A flush of another caller that covers this one's changes leaves the mark to the close.
    return journal->FlushShared([this] { return HBEngine::sEngine->FlushFile(this, kFlushCleanMark); });
}

Error HBFile::Pause() {
    if (!mMarkedOpen) return Error(0);
    if (!Flush()) return mLastError;
    // Clean only as far as the open found it; the next page write marks it open again.
    HBEngine::StorageLock lock(this);
    if (HBLog* log = HBLog::Active(this)) {
        // The file itself must then hold every commit, for whoever copies it: the mark goes
        // with them when nothing uncommitted came since the flush, else it stays open.
        const bool quiet = !log->HasPending();
        if (quiet) {
            if (Error error = WriteCleanClose(mClean); error != 0) return error;
            if (Error error = log->Commit(*this); error != 0) return error;
        }
        if (Error error = log->Checkpoint(*this); error != 0) return error;
        if (quiet) mMarkedOpen = false;
        mPaused = quiet;
        return Error(0);
    }
    if (Error error = WriteCleanClose(mClean); error != 0) return error;
    mMarkedOpen = false;
    mPaused = true;
    return Error(0);
}

bool HBFile::Resume() {
    if (!mPaused) return true;
    mPaused = false;
    return MarkOpen() == 0;
}

bool HBFile::Close() {
    HBEngine* engine = HBEngine::sEngine;
    mAvailable = false;
    NoteChange();
    mPaused = false;
    // Positions outlive the file: their slots are parked, bound to no file; positions on
    // a hosted file are left without one.
    ForgetHostedPositions();
    while (HBAMSlot* slot = mSlots.AtomicAnyItem()) {
        HBAM::NotOpenLocalID(*slot);
        mSlots.AtomicRemoveItem(slot);
    }
    if (!IsOpen()) {
        if (mHBType != kHBHosted && engine) engine->FlushFile(this, kFlushRemove | kFlushDiscard);
        DropJournal(*this);  // a file closed by force: its journal stays for the next open
        SetConnection(nullptr);  // a hosted file given a link but never opened
        mLastError = Error(20404);
        return false;
    }
    if (mHBType == kHBHosted) {
        mReadOnly = false;
        mIsOpen = false;
        SetConnection(nullptr);
        return true;
    }
    if (mHBType != kHBLocal) {
        DropJournal(*this);
        File::Close();
        return false;
    }
    // A disposable file is deleted next or swept after a crash: its pages (a padded cache
    // file's not even those) and its mark are written for this process alone, unsynced.
    const bool disposable = IsDisposable();
    const bool padded = mPad && disposable;
    Error failure;
    if (!disposable && !FlushClean()) failure = mLastError;
    // After a failed flush of a journaled or logged file, the close answers failure: the
    // frames go unwritten, since a pass that wrote them could end the journal (or commit
    // the log) and so save a flush the caller is told did not complete.
    const bool keepLast = failure != 0 && (HBJournal::Of(this) || HBLog::Of(this));
    if (engine && !engine->FlushFile(this, padded || keepLast ? (kFlushRemove | kFlushDiscard) : kFlushRemove) &&
        !padded && failure == 0)
        failure = mLastError;
    // A journal still running here (its flush failed) stays on disk for the next open.
    if (HBJournal* journal = HBJournal::Of(this); journal && failure == 0) failure = journal->Finish();
    // The log goes into the file and away; kept on disk when a flush failed. One that
    // committed nothing leaves the file as the open found it.
    if (HBLog* log = HBLog::Of(this); log && failure == 0) failure = log->Withdraw(*this) ? Error(0) : log->Finish(*this);
    DropJournal(*this);
    // The clean mark only once every page is on the medium, unless the flush above wrote
    // it with them; a padded cache file's dropped pages leave its mark open.
    if (mMarkedOpen && failure == 0 && !padded) failure = WriteCleanClose(mClean, !disposable);
    mMarkedOpen = false;
    bool closed = File::Close();
    if (failure != 0) {
        mLastError = failure;
        return false;
    }
    return closed;
}

}  // namespace Quarn
