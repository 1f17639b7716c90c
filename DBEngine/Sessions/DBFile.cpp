/*
 * Opens, closes and copies a database file through its storage file, which the DBFile either owns
 * or borrows. A local open can run beside a damaged-file log thread; a hosted one binds a
 * connection, after a search of the local network when the path names no host, and takes its ids
 * and values from the host's answer. Both kinds of copy write to a PendingCopy under a temporary
 * name that becomes the destination only at Commit, and take a whole-file lock through CopyLock
 * when given a file user.
 */
#include "DBEngine/Sessions/DBFile.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DamagedFileLog.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/RCOpen.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCDiscovery.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

// The storage file of a DBFile made from a path: it answers the DBFile's host version,
// and leads from a position's file back to its DBFile.
class DBFile::Storage : public HBFile {
public:
    // The owner is still being constructed when this runs, so only the reference may be taken
    // here; nothing of the DBFile may be read yet.
    Storage(const UniversalPath& path, DBFile& owner) : HBFile(path), mOwner(owner) {}
    // DBFile::GetRemoteHostVersion asks the storage until a version is set, so this must read the
    // field and not call that method, which would come straight back here.
    uint32_t GetRemoteHostVersion() const override { return mOwner.mRemoteHostVersion; }

    // Valid as long as the storage lives, since the DBFile owns it and destroys it in its own
    // destructor.
    DBFile& mOwner;
};

namespace {

constexpr int kNoHostFound = 20602;
constexpr int kAccessRefused = 20402;
// How often the search for a host looks whether it was cancelled.
constexpr int kSearchSliceMilliseconds = 100;

// The point that many milliseconds from now, with tv_nsec kept below one second. From 5 s and
// 950000000 ns, 100 ms gives 1050000000 ns, which carries to 6 s and 50000000 ns. The monotonic
// clock keeps a wait from stretching or ending early when the wall clock is set.
timespec MonotonicAfter(int milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = now.tv_nsec + (long long)(milliseconds % 1000) * 1000000LL;
    now.tv_sec += milliseconds / 1000 + nanoseconds / 1000000000LL;
    now.tv_nsec = long(nanoseconds % 1000000000LL);
    return now;
}

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
constexpr int kFileInUse = 20407;
constexpr uint32_t kCopyFileMode = 0600;
// Tries only for names already taken; any other failure to create the file ends the attempts at
// once.
constexpr int kNameAttempts = 16;

// The damaged-file log beside the database, named by engine text 151/0; false when that
// text is no plain file name.
bool MakeLogPath(const UniversalPath& database, UniversalPath& log) {
    const unistring name = DBResource::GetResourceString(DamagedFileLogThread::kLogGroup, 0, 1);
    if (name.empty()) return false;
    // The text is used as a single path component, so a separator, a parent mark or a zero
    // character could lead out of the database's folder or cut the name short.
    for (unsigned short c : name)
        if (c == '/' || c == 0 || c == UniversalPath::kCharPathSeparator || c == UniversalPath::kCharParentDirectory)
            return false;
    if (name == unistring(L".") || name == unistring(L"..")) return false;
    log = database;
    log.mName = name;
    return true;
}

// Equal paths settle the question at once; otherwise both are converted to the platform's form and
// compared as exact strings, so that two spellings of one path are still found equal. A path that
// cannot be converted counts as another place.
bool SamePlace(const UniversalPath& a, const UniversalPath& b) {
    if (a == b) return true;
    FilePlatformSpec first, second;
    if (a.MakePlatformSpec(first, true) != 0 || b.MakePlatformSpec(second, true) != 0) return false;
    return !first.IsEmpty() && !second.IsEmpty() && std::strcmp(first.c_str(), second.c_str()) == 0;
}

// A copy being written: a new storage file under a fresh, unpredictable name in the
// destination's folder, made exclusively with mode 0600 and held while it is written. It
// takes the destination's name only when committed; otherwise it is discarded and
// deleted, so that no half-written file is left and an existing destination stays.
class PendingCopy {
public:
    explicit PendingCopy(const UniversalPath& destination) : mDestination(destination) {}
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    // The storage file goes before the hold, so that the file stays held for as long as anything
    // here may still write or delete it.
    ~PendingCopy() {
        if (mFile && !mCommitted) Abandon();
        mFile.reset();
        if (mHold >= 0) Platform::Files::ReleaseHeldFile(mHold);
    }

    // Works in two steps: the exclusive create claims a name nobody has, then the storage file is
    // made on that same path. A failure in the second step deletes the file and its journal here
    // and leaves mFile null, so that the destructor has only the hold left to release.
    Error Create() {
        if (mDestination.mName.empty()) return ConvertUnixError(EISDIR, 0);
        UniversalPath path(mDestination);
        // Ends as soon as a file is held. Only EEXIST leads to another round, with a new random
        // name.
        for (int attempt = 0; attempt < kNameAttempts && mHold < 0; ++attempt) {
            unsigned char random[8];
            if (!Platform::Files::RandomBytes(random, sizeof random)) return Error(-1);
            unistring name = File::kTempFilePrefix;
            static const char kHex[] = "0123456789abcdef";
            // Two hex digits a byte, high half first: 0x3f adds "3f", and the eight bytes make
            // sixteen digits between the prefix and the extension.
            for (unsigned char byte : random) {
                name += static_cast<unsigned short>(kHex[byte >> 4]);
                name += static_cast<unsigned short>(kHex[byte & 15]);
            }
            name += File::kTempFileExtension;
            path.mName = name;
            FilePlatformSpec spec;
            if (Error error = path.MakePlatformSpec(spec, true); error != 0) return error;
            mHold = Platform::Files::CreateHeldFile(spec.c_str(), kCopyFileMode);
            if (mHold < 0 && errno != EEXIST) return ConvertUnixError(errno, 0);
        }
        if (mHold < 0) return ConvertUnixError(EEXIST, 0);
        mFile = std::make_unique<HBFile>(path);
        uint32_t mode = kCopyFileMode;
        if (!mFile->CreateOpen(&mode)) {
            const Error error = mFile->mLastError;
            mFile->Delete();
            HBJournal::Discard(path);
            mFile.reset();
            return error;
        }
        return Error(0);
    }

    // Still owned by the PendingCopy: null until Create has succeeded, and not to be used after
    // the PendingCopy is gone.
    HBFile* GetFile() const { return mFile.get(); }

    // Closes the copy and gives it the destination's name.
    Error Commit() {
        // Closed before the rename, so that the destination's name never stands for a file still
        // being written. When either step fails, the copy is deleted and that step's error
        // returned.
        if (!mFile->Close()) return Failed(mFile->mLastError);
        if (!mFile->Rename(mDestination.mName)) return Failed(mFile->mLastError);
        mCommitted = true;
        return Error(0);
    }

private:
    // The error is passed by value because Abandon closes and deletes through the same storage
    // file, which may replace its mLastError.
    Error Failed(Error error) {
        Abandon();
        return error;
    }
    // Drops the copy's cached pages unwritten, closes it and deletes it.
    void Abandon() {
        if (HBEngine::sEngine) HBEngine::sEngine->FlushFile(mFile.get(), kFlushRemove | kFlushDiscard);
        mFile->mMarkedOpen = false;
        if (mFile->IsOpen()) mFile->Close();
        mFile->Delete();
        HBJournal::Discard(mFile->GetUniversalPath());  // left by a write that failed
        mCommitted = true;  // nothing left to undo
    }

    UniversalPath mDestination;
    std::unique_ptr<HBFile> mFile;
    int mHold = -1;
    bool mCommitted = false;
};

// The whole-file lock that orders the end of a copy after other users' edits.
class CopyLock {
public:
    Error Take(const DBFileUser* fileUser) {
        // Without a file user there is nobody to lock for: nothing is taken, and the copy goes on
        // as if it had the lock.
        if (!fileUser) return Error(0);
        const DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *fileUser, KNull,
                                                        DBLockManager::kWaitForever, nullptr, mLock);
        // A lock that was not granted must not be left for Release to give back.
        if (error != 0) mLock.reset();
        return error;
    }
    // May be called more than once: the reset makes the destructor's call do nothing after an
    // explicit release.
    void Release() {
        if (mLock) DBLockManager::Get().Unlock(*mLock, 0);
        mLock.reset();
    }
    ~CopyLock() { Release(); }

private:
    std::unique_ptr<DBLock> mLock;
};

// The error a storage operation left, or a general failure when it left none.
Error FailureOf(const HBFile& destination, const HBFile& source) {
    // When both files carry an error, the destination's is reported. The result is never 0, which
    // callers rely on to stop.
    if (destination.mLastError != 0) return destination.mLastError;
    if (source.mLastError != 0) return source.mLastError;
    return Error(-1);
}

}  // namespace

DBFile::DBFile(const UniversalPath& path)
    : mLocale(Locale::kSystem), mOwnedStorage(std::make_unique<Storage>(path, *this)), mStorage(mOwnedStorage.get()),
      mReadOnly(false) {}

// The storage is borrowed: mOwnedStorage stays empty, so the destructor neither closes nor frees
// it, and the caller must keep it alive for as long as this object uses it.
DBFile::DBFile(HBFile* storage, bool readOnly) : mLocale(Locale::kSystem), mStorage(storage), mReadOnly(readOnly) {}

DBFile::~DBFile() {
    {
        MutexHolder hold(mIndexDataMutex);
        mIndexData.clear();  // the index data itself belongs to the index code
    }
    {
        MutexHolder hold(mHostFileUserMutex);
        mHostFileUser = nullptr;
    }
    // Reached after the host file user has been let go, so this object no longer holds a user of
    // the file when it closes it.
    if (mOwnedStorage && mOwnedStorage->IsOpen()) mOwnedStorage->Close();
    mOwnedStorage.reset();
}

bool DBFile::Open(File::Permission permission) { return mStorage && mStorage->Open(permission); }

// A hosted file goes to OpenHosted. A local one is opened while a DamagedFileLogThread stands by
// to write damage reports to the log beside the database; if the log has no usable name, the file
// is opened without it.
bool DBFile::Open(File::Permission permission, const unistring& privilegeExtension) {
    if (!mStorage) return false;
    if (mStorage->mHBType == kHBHosted) return OpenHosted(permission, privilegeExtension);
    HBEngine* engine = HBEngine::sEngine;
    // Without an engine the type becomes 100, which lies outside 0 to 2 and so leads to the plain
    // open.
    const HBEngine::AppType type = engine ? engine->mApplicationType : 100;
    UniversalPath logPath;
    if (type < 0 || type > 2 || !MakeLogPath(mStorage->GetUniversalPath(), logPath)) return Open(permission);

    DBLogger logger(logPath, false);
    logger.mFileName = mStorage->GetUniversalPath().mName;
    bool opened = false;
    {
        // The inner scope ends the thread object before the logger it refers to, and before the
        // result is returned.
        DamagedFileLogThread thread(logger);
        if (thread.Start(false) == 0) {
            opened = Open(permission);
            // Posted after the open, so that reports made during it are queued ahead; the wait
            // then holds the caller until the thread has ended.
            thread.mMsgQ->PostNewMsg(DamagedFileLogThread::kDrainMessage);
            thread.Wait();
        } else {
            opened = Open(permission);  // the reports are written here when the thread goes
        }
    }
    return opened;
}

// Finds a host for the path and leaves the open itself to OpenOnHost. Each early return sets the
// storage's mLastError first, as the result says only that it failed.
bool DBFile::OpenHosted(File::Permission permission, const unistring& privilegeExtension) {
    HBFile* storage = mStorage;
    HBEngine* engine = HBEngine::sEngine;
    if (storage->IsOpen()) {
        storage->mLastError = Error(kFileInUse);
        return false;
    }
    RCNetworkStack* stack = engine ? engine->Network() : nullptr;
    if (!stack) {
        storage->mLastError = Error(kNoHostFound);
        return false;
    }
    const Error started = stack->Initialize(engine->mClientOnly);
    // Being unable to host is no obstacle here, since the file is to be opened as a guest of
    // another host.
    if (started != 0 && started != RCNetworkStack::kCannotHost) {
        storage->mLastError = started;
        return false;
    }
    storage->SetConnection(nullptr);
    // Set in advance: if the search or the binding yields no connection and records no reason of
    // its own, this is what the caller finds.
    storage->mLastError = Error(kNoHostFound);

    const RCNetAddress address = MakeNetAddressFromPath(storage->GetUniversalPath());
    RCConnection* connection = address.IsDontCareAddress() ? SearchLocalHosts(*stack, privilegeExtension)
                                                           : stack->BindRemoteConnection(address);
    if (!connection) return false;
    return OpenOnHost(connection, permission, privilegeExtension);
}

// Uses up the reference the caller holds on the connection, on success and failure alike, so the
// caller must not release it again. On success the storage file keeps a reference of its own.
bool DBFile::OpenOnHost(RCConnection* connection, File::Permission permission, const unistring& privilegeExtension) {
    HBFile* storage = mStorage;
    if (!connection) return false;
    if (!storage || !IsHosted() || storage->IsOpen()) {
        if (storage) storage->mLastError = Error(storage->IsOpen() ? kFileInUse : kNoHostFound);
        connection->DecrementReferenceCount();
        return false;
    }
    uint32_t rootId = HBAM::kNoSlot, serialNumber = 0, valueA = 0, valueB = 0;
    // Starts as read-only, so that write access has to come from the host's answer.
    bool readOnly = true;
    DBError error;
    {
        // The call object refers to the connection, so its scope closes before a reference is
        // given up below.
        RCOpen call(*connection);
        error = call.Call(storage->GetUniversalPath(), privilegeExtension, rootId, readOnly, serialNumber, valueA,
                          valueB);
    }
    const bool writing = permission == File::kWritePermission || permission == File::kReadWritePermission ||
                         permission == File::kExclusivePermission;
    // A file granted for reading only is refused to a caller who asked to write, rather than
    // opened with less than was asked; a caller who asked to read gets it.
    if (error == 0 && readOnly && writing) {
        // The id is the host's to reuse: this file will not hold it.
        RCFreeId give(*connection);
        give.Call(rootId);
        error = kAccessRefused;
    }
    if (error != 0) {
        storage->mLastError = error;
        connection->DecrementReferenceCount();
        return false;
    }
    storage->SetConnection(connection);
    connection->DecrementReferenceCount();  // the file holds its own reference now
    storage->mRemoteMainFileId = rootId;
    storage->mHostFileNumber = serialNumber;
    storage->mFileValueA = valueA;
    storage->mFileValueB = valueB;
    storage->mReadOnly = readOnly;
    // Only ever set here: a writable answer does not clear a read-only mark made earlier.
    if (readOnly) mReadOnly = true;
    // Marked open only after the connection, ids and values are in place, so that IsConnected does
    // not hold for a half-filled file.
    storage->mIsOpen = true;
    storage->mLastError = Error(0);
    return true;
}

// Browses for hosts and asks each one that turns up for its file list, until one lists the wanted
// name, the time runs out or the user cancels. The bound connection carries a reference for the
// caller; null means that none was found or the binding failed.
RCConnection* DBFile::SearchLocalHosts(RCNetworkStack& stack, const unistring& privilegeExtension) {
    const UniversalPath& path = mStorage->GetUniversalPath();
    const unistring extension = HBEngine::sEngine ? HBEngine::sEngine->mFileExtension : unistring();
    RCNetAddress anyHost;
    UniversalPath wanted;
    // The wanted name and each listed name are put under the same address, so that SameFile
    // compares the names and not the hosts they came from.
    MakePathFromNetAddress(wanted, anyHost, 0, path.mName);

    Task task(kHostSearchTaskId, 1, 0, 0);
    const unistring title = path.GetBasename();
    task.Begin(&title);
    RCConnection* found = nullptr;
    {
        MsgQ queue;
        // Made after the queue it posts to, and so gone before it.
        std::unique_ptr<BonjourBrowser> browser(stack.PlatformNewLocalHostListBrowser(queue));
        const timespec deadline = MonotonicAfter(kHostSearchSeconds * 1000);
        bool searching = browser != nullptr;
        while (searching) {
            if (!task.Continue(0)) {
                mStorage->mLastError = Error(1);
                break;
            }
            const timespec soon = MonotonicAfter(kSearchSliceMilliseconds);
            // The earlier of the two limits: with 30 ms left to the deadline the wait is 30 ms,
            // not the full 100, and a cancel is noticed within about one slice.
            const timespec slice = Earlier(soon, deadline) ? soon : deadline;
            std::unique_ptr<Msg> message(queue.GetMsgUntil(slice));
            if (!message) {
                // An empty wait ends the search only once the deadline has come; before that it
                // was just one slice running out.
                if (!Earlier(MonotonicAfter(0), deadline)) break;
                continue;
            }
            const auto* host = dynamic_cast<const HostInfo*>(message.get());
            if (!host) continue;
            RCNetAddress address;
            address.SetAddress(host->mAddress);
            std::vector<UniversalPath> list;
            const DBError error =
                RCGetFileList::GetRemoteFileList(address, privilegeExtension, nullptr, &list, nullptr, nullptr);
            // Error 1, a cancel, ends the whole search; another error below only passes over this
            // host, as the next may still have the file.
            if (error == 1) {
                mStorage->mLastError = Error(1);
                break;
            }
            if (error != 0) continue;
            for (const UniversalPath& listed : list) {
                UniversalPath named;
                MakePathFromNetAddress(named, anyHost, 0, listed.mName);
                if (!named.SameFile(wanted, extension)) continue;
                // The first match decides. Even if the binding gives null, no further host is
                // tried.
                found = stack.BindRemoteConnection(address);
                searching = false;
                break;
            }
        }
    }
    task.End();
    return found;
}

// Closing what was not open counts as success, as does having no storage; false means that an open
// file failed to close.
bool DBFile::Close() {
    if (!mStorage) return true;
    const bool wasOpen = mStorage->IsOpen();
    const bool closed = mStorage->Close();
    return closed || !wasOpen;
}

Error DBFile::GetLastError() const { return mStorage ? mStorage->mLastError : Error(0); }

int32_t DBFile::GetHeaderType() const { return mStorage ? mStorage->mHBType : kHBUnknown; }

bool DBFile::IsHosted() const { return GetHeaderType() == kHBHosted; }

bool DBFile::IsConnected() const { return IsHosted() && mStorage->mConnection != nullptr && mStorage->IsOpen(); }

// Until a version has been set, the storage is asked, which for a borrowed file may give its own
// answer; afterwards the stored version is used.
uint32_t DBFile::GetRemoteHostVersion() const {
    if (mStorage && !mHostVersionAnswered.load()) return mStorage->GetRemoteHostVersion();
    return mRemoteHostVersion.load();
}

void DBFile::SetRemoteHostVersion(uint16_t version) {
    // Stored before the flag, so that a thread that sees the flag set also sees the version that
    // goes with it.
    mRemoteHostVersion.store(version);
    mHostVersionAnswered.store(true);
}

// Reads the four bytes under KStatus, KModified as one number, high byte first: 00 00 01 02 gives
// 258. A missing entry, another length or a file that cannot be anchored gives 0, so 0 does not
// tell a stored zero from a failed read.
uint32_t DBFile::GetFileValue() const {
    HBPosition root;
    if (!mStorage || !root.SetAnchorToRoot(mStorage)) return 0;
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KModified);
    unsigned char bytes[5];  // one more than the value, so that a longer one shows
    uint32_t size = 0;
    const bool read = root.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4;
    root.Disassociate();
    if (!read) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// For a hosted file these are the values OpenOnHost took from the host. For a local one the first
// call makes them, and later calls return the same pair; the mutex keeps two first callers from
// making different ones.
bool DBFile::GetFileValues(uint32_t& valueA, uint32_t& valueB) {
    valueA = valueB = 0;
    if (!mStorage) return false;
    MutexHolder hold(mFileValuesMutex);
    if (!IsHosted()) {
        // Unpredictable to guests: they are key material of the logins to the file.
        for (int attempt = 0; attempt < 4 && mStorage->mFileValueA == 0 && mStorage->mFileValueB == 0; ++attempt) {
            uint32_t random[2] = {};
            if (!Platform::Files::RandomBytes(random, sizeof random)) return false;
            mStorage->mFileValueA = random[0];
            mStorage->mFileValueB = random[1];
        }
        // Both at zero means not yet made, so such a pair is never given out; a pair with a single
        // zero, such as 0 and 7, is valid and kept.
        if (mStorage->mFileValueA == 0 && mStorage->mFileValueB == 0) return false;
    }
    valueA = mStorage->mFileValueA;
    valueB = mStorage->mFileValueB;
    return true;
}

// Takes exactly two bytes, high byte first: 02 0C gives 524. The buffer has room for a third, so
// that a longer entry is seen as such and rejected. On failure the caller's version is left
// unchanged.
bool DBFile::ReadFormatVersion(HBFile* file, unsigned short& version) {
    HBPosition root;
    if (!file || !root.SetAnchorToRoot(file)) return false;
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KVersion);
    unsigned char bytes[3] = {};
    uint32_t size = 0;
    const bool read = root.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && size == 2;
    root.Disassociate();
    if (read) version = static_cast<unsigned short>(bytes[0] << 8 | bytes[1]);
    return read;
}

// 0 stands for no readable version, so a caller who must tell that from a stored 0 needs
// ReadFormatVersion.
uint16_t DBFile::StoredFormatVersion(HBFile* file) {
    unsigned short version = 0;
    return ReadFormatVersion(file, version) ? version : 0;
}

// ---- file users ----

void DBFile::AddFileUser(DBFileUser* fileUser) {
    if (fileUser && !mFileUsers.AtomicExists(fileUser)) mFileUsers.AtomicAddItem(fileUser);
}

// True only for the call that took out the last file user. Removal and count are done under one
// hold of the list's lock, so that of two threads removing the last two users just one is told so;
// removing a user not in the list gives false.
bool DBFile::RemoveFileUser(DBFileUser* fileUser) {
    mFileUsers.Grab();
    const bool removed = mFileUsers.RemoveItemWithoutLock(fileUser);
    const bool emptied = removed && mFileUsers.mItemCount == 0;
    mFileUsers.Release();
    return emptied;
}

void DBFile::SetStatsGathering(bool gather) {
    mGatherStats.store(gather);
    // Cleared on switching off as well as on, so a caller who wants the totals must read them
    // before this call.
    for (auto& counter : mStatsCounters) counter.store(0);
}

unsigned DBFile::CountFileUsers() const { return mFileUsers.AtomicCountOfItems(); }

DBFileUser* DBFile::GetFileUserBySession(const DBSession* session) const {
    for (LockableListLoop<DBFileUser> loop(mFileUsers); !loop.Done(); loop.Advance())
        if (loop.Current()->GetSession() == session) return loop.Current();
    return nullptr;
}

RefCountedObjPtr<DBFileUser> DBFile::GetNetHostFileUser() const {
    MutexHolder hold(mHostFileUserMutex);
    return mHostFileUser;
}

void DBFile::SetNetHostFileUser(DBFileUser* fileUser) {
    RefCountedObjPtr<DBFileUser> before;  // released outside the lock
    MutexHolder hold(mHostFileUserMutex);
    before = mHostFileUser;
    mHostFileUser = fileUser;
    // Counts each call, even one that sets the same file user again, so a changed count tells that
    // the user may have been replaced.
    mHostFileUserChanges.fetch_add(1, std::memory_order_acq_rel);
}

RefCountedObjPtr<DBFileUser> DBFile::GetNetHostFileUser(unsigned long localId) {
    const auto id = static_cast<uint32_t>(localId);
    // The full value is tested as well as the shortened one: 0x100000001 would otherwise pass as
    // id 1 and lead to another file.
    if (localId > UINT32_MAX || !HBAM::LocalIdInRange(id)) return {};
    // Only storage made from a path leads back to its DBFile; for a file of another kind the cast
    // gives null and the result is empty.
    const auto* storage = dynamic_cast<const Storage*>(HBAM::GetFilePtr(id));
    return storage ? storage->mOwner.GetNetHostFileUser() : RefCountedObjPtr<DBFileUser>();
}

RefCountedObjPtr<DBFileUser> DBFile::GetHostFileUser(unsigned long localId) { return GetNetHostFileUser(localId); }

// ---- copies ----

Error DBFile::Copy(const UniversalPath& destination, const DBFileUser* fileUser) const {
    HBEngine* engine = HBEngine::sEngine;
    HBFile* source = mStorage;
    if (!engine || !source) return Error(-1);
    // Writing the copy over the file itself would replace the open file.
    if (SamePlace(destination, source->GetUniversalPath())) return Error(kFileInUse);
    // Declared ahead of the task and the locks, so that on each way out they are gone before an
    // uncommitted copy is deleted.
    PendingCopy copy(destination);
    if (Error error = copy.Create(); error != 0) return error;
    HBFile* mirror = copy.GetFile();

    Task task(kCopyTaskId, 1, 0, 0);
    const unistring title = destination.GetBasename();
    task.Begin(&title);
    Error result = engine->AddMirrorFile(source, mirror);
    if (result == 0) {
        // Mirroring has to be on before the backup starts: the source stays in use, and a change
        // to a part already backed up would otherwise be missing from the copy.
        engine->BeginMirroring();
        result = engine->BackupMirroredFile(source);  // a failure ends the mirroring itself
        if (result == 0) {
            CopyLock lock;
            const Error locked = lock.Take(fileUser);
            Error ended;
            {
                // Taken after the file lock: waiting for that lock while holding the storage would
                // block the very users being waited for.
                HBEngine::StorageLock hold(source);
                // Called even when the file lock was refused, so that mirroring does not stay on;
                // the copy still fails then, with the lock's error put first below.
                ended = engine->EndMirroring();
            }
            lock.Release();
            result = locked != 0 ? locked : ended;
        }
    }
    // The engine must let go of the mirror before the PendingCopy that owns it closes, renames or
    // deletes it.
    engine->ForgetMirrorFile(mirror);
    task.End();
    if (result != 0) return result;  // the pending copy is discarded and deleted
    return copy.Commit();
}

// Copies entry by entry instead of page by page, and can be cancelled between entries. A full copy
// takes everything and is then clustered; a clone takes what lies before the tables whole and only
// the structure of each table.
Error DBFile::CopyCompressed(const UniversalPath& destination, const DBFileUser* fileUser, bool clone) const {
    HBEngine* engine = HBEngine::sEngine;
    HBFile* source = mStorage;
    if (!engine || !source) return Error(-1);
    if (SamePlace(destination, source->GetUniversalPath())) return Error(kFileInUse);
    PendingCopy copy(destination);
    if (Error error = copy.Create(); error != 0) return error;
    HBFile* target = copy.GetFile();

    CopyLock lock;
    // Held from before the first read of the source until after the last. When it is refused, the
    // still empty copy is deleted by its destructor.
    if (Error error = lock.Take(fileUser); error != 0) return error;

    const HBSerialKey<5> firstTable(kFirstTableKey), lastTable(kLastTableKey);
    // With per-file locking the progress has no range: counting would hold up other users.
    const bool ranged = !engine->mMultiThreaded.load();
    long long end = 0;
    if (ranged) {
        // A clone's progress counts the top-level entries up to the last table, and a full copy's
        // goes by the source's size in bytes, so the two ranges have different units.
        if (clone) {
            HBPosition from;
            if (from.SetAnchorToRoot(source)) {
                HBKey<255> key;
                NullBlobProxy none;
                from.GetBegin();
                while (from.GetNext(key, none) != HBPosition::kNoEntry && key <= lastTable) ++end;
            }
        } else {
            int64_t size = 0;
            if (File::GetFileSize(source->GetUniversalPath(), size) == 0) end = size;
        }
    }
    Task task(kCopyTaskId, 1, 0, end);
    if (ranged && !clone) task.mFile = target;
    const unistring title = destination.GetBasename();
    task.Begin(&title);

    Error result;
    {
        HBPosition from, to;
        // FailureOf never gives 0, so a file that could not be anchored also keeps the loop below
        // from starting.
        if (!from.SetAnchorToRoot(source) || !to.SetAnchorToRoot(target)) result = FailureOf(*target, *source);
        HBKey<255> key;
        NullBlobProxy none;
        long long done = 0;
        if (result == 0) from.GetBegin();
        while (result == 0 && from.GetNext(key, none) != HBPosition::kNoEntry) {
            // Passes the present progress back unchanged: the call is here to notice a cancel
            // before the next entry, not to advance anything.
            if (!task.Continue(task.mCurrent.load())) break;
            // Keys come in ascending order, so the first one past the last table ends the clone,
            // and neither it nor what follows is copied.
            if (clone && key > lastTable) break;
            if (!clone || key < firstTable) {
                if (!to.CopyFrom(from, key, key, 0, &task)) result = FailureOf(*target, *source);
            } else {
                // A table: its field catalog and its empty index nodes, none of its records.
                HBPosition table, copied;
                if (table.GetAnchor(from, key)) {
                    if (!copied.PutAnchor(to, key)) {
                        result = FailureOf(*target, *source);
                    } else {
                        // Index and catalog are each copied only if the table has them, so a table
                        // without an index is no failure.
                        if (table.Get(KIndex) != HBPosition::kNoEntry && !copied.ShallowCopyFrom(table, KIndex, 1))
                            result = FailureOf(*target, *source);
                        if (result == 0 && table.Get(KCatalog) != HBPosition::kNoEntry &&
                            !copied.CopyFrom(table, KCatalog, KCatalog, 0, &task))
                            result = FailureOf(*target, *source);
                        if (result == 0) {
                            HBKey<255> catalog{std::in_place, 0};
                            catalog.Concat(key, KCatalog);
                            DBFieldCatalog::SetupClone(to, catalog, static_cast<unsigned long>(mLocale.GetType()));
                        }
                    }
                }
            }
            if (ranged && clone) task.Continue(++done);
        }
    }
    // Released before clustering, which works on the copy alone and need not keep other users
    // waiting.
    lock.Release();

    if (ranged && !clone && task.mError != 1) {
        int64_t size = 0;
        File::GetFileSize(target->GetUniversalPath(), size);
        // The copy's size need not match the source's, so the range is set anew to the size
        // actually written and shown as reached before clustering starts.
        task.Reset(0, size, size);
    }
    // A cancel leaves the loop with result still at 0, so without this the half-made copy would be
    // committed. It also takes the place of an error met on the way.
    if (task.mError == 1) result = Error(1);
    else if (result == 0 && !clone) result = target->Cluster();
    task.End();
    if (result != 0) return result;  // the pending copy is discarded and deleted
    // Done before the commit, so that the destination's name is not given to a clone whose format
    // entry and accounts are still to be adjusted.
    if (clone) {
        HBPosition root;
        if (root.SetAnchorToRoot(target)) {
            HBKey<8> format{std::in_place, 0};
            format.Concat(KStatus, KFormat);
            root.Delete(format);
            DBUserAccountCatalog::DoPostClone(root);
        }
    }
    return copy.Commit();
}

}  // namespace Quarn
