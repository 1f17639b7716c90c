// The session's temporary folder, the cache files of its file users and their purging
// when the temporary volume runs short of space.

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBPad.h"
#include "HBAM/Positions/HBPosition.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr unsigned kDebugCategoryFiles = 10;
// Names tried after the plain one: the plain name followed by ".1" to ".999".
constexpr int kFolderRetries = 999;

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

PathKey StatusKey(const HBAbstractKey& leaf) {
    PathKey key{std::in_place, 0};
    key.Concat(KStatus, leaf);
    return key;
}

// The platform path of a folder without its trailing separator, so that a symbolic link
// in its place is seen as the link and not followed.
bool FolderSpec(const UniversalPath& folder, std::string& out) {
    FilePlatformSpec spec;
    if (folder.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return false;
    out = spec.c_str();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return !out.empty();
}

// An error carrying the file-open information of the path.
DBError FileFailure(int code, const Error& inner, const UniversalPath& path) {
    const unistring entry = path.GetUserEntryFormat();
    DBError error(code);
    error.Set(DBFileError(code, inner, entry, entry, path.mName));
    return error;
}

// The 4-byte modification count under KStatus + KModified, most significant byte first;
// 0 when it is missing or of another size.
uint32_t ReadModifiedCount(HBFile* file) {
    HBPosition root;
    if (!file || !root.SetAnchorToRoot(file)) return 0;
    unsigned char bytes[5];  // one more than the value, so that a longer one shows
    uint32_t size = 0;
    const bool read = root.Get(StatusKey(KModified), bytes, size, sizeof bytes) == HBPosition::kValue && size == 4;
    root.Disassociate();
    if (!read) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Replaces the cache file's status subtree with the database file's; true when the
// database file has none or all of it arrived.
bool CopyStatus(HBFile* database, HBFile* cache) {
    HBPosition source, target;
    if (!source.SetAnchorToRoot(database)) return false;
    bool copied = target.SetAnchorToRoot(cache);
    if (copied) {
        PathKey status{std::in_place, 0};
        status.Append(KStatus);
        if (target.Get(status) != HBPosition::kNoEntry) copied = target.Delete(status);
        if (copied && source.Get(status) != HBPosition::kNoEntry)
            copied = target.CopyFrom(source, status, status, 0, nullptr) != 0;
        target.Disassociate();
    }
    source.Disassociate();
    return copied;
}

// Reads the cache file's stored locale record into locale (left as it is unless the
// record reads whole).
enum class StoredLocale { kNone, kRead, kDamaged };
StoredLocale ReadStoredLocale(HBFile* cache, Locale& locale) {
    HBPosition root;
    if (!root.SetAnchorToRoot(cache)) return StoredLocale::kNone;
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = root.Get(StatusKey(KFormat), proxy);
    const bool whole = root.IsWholeValue(found);
    root.Disassociate();
    if (found == HBPosition::kNoEntry) return StoredLocale::kNone;
    if (!whole) return StoredLocale::kDamaged;
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    Locale stored(in);
    if (in.fail()) return StoredLocale::kDamaged;
    locale = stored;
    return StoredLocale::kRead;
}

// Writes the locale's stored record under KStatus + KFormat of the database file.
bool WriteStoredLocale(HBFile* database, const Locale& locale) {
    StringSwapStream out;
    locale.Write(out);
    out.flush();
    if (!out) return false;
    const std::string bytes = out.str();
    HBPosition root;
    if (!root.SetAnchorToRoot(database)) return false;
    const bool written = root.Put(StatusKey(KFormat), bytes.data(), static_cast<uint32_t>(bytes.size()));
    root.Disassociate();
    return written;
}

// Clears the process-wide purge flag however the purge ends.
class PurgeEntry {
public:
    explicit PurgeEntry(std::atomic<uint32_t>& flag) : mFlag(flag), mEntered(flag.exchange(1) == 0) {}
    PurgeEntry(const PurgeEntry&) = delete;
    PurgeEntry& operator=(const PurgeEntry&) = delete;
    ~PurgeEntry() {
        if (mEntered) mFlag.store(0);
    }
    bool Entered() const { return mEntered; }

private:
    std::atomic<uint32_t>& mFlag;
    bool mEntered;
};

// The file's length on disk in bytes; false when it cannot be read.
bool FileLength(const HBFile& file, int64_t& length) { return file.PlatformGetLength(length) == 0 && length >= 0; }

}  // namespace

// ---- the temporary folder ----

Directory DBSession::GetTempSessionDirectory() const {
    MutexHolder hold(mTempSessionDirectoryMutex);
    if (mTempSessionDirectory.GetUniversalPath().IsValid()) return mTempSessionDirectory;

    const Directory* temporary = Directory::GetTemporaryDirectory();
    if (!temporary || !temporary->GetUniversalPath().IsValid()) return Directory(UniversalPath());
    const HBEngine::AppType type = HBEngine::sEngine ? HBEngine::sEngine->mApplicationType : 0;
    unistring base(L"S");
    unistring number;
    base += number.NumToString(static_cast<long long>(mID) * 10 + type);

    for (int retry = 0; retry <= kFolderRetries; ++retry) {
        unistring name = base;
        if (retry > 0) {
            name += static_cast<unsigned short>('.');
            name += number.NumToString(static_cast<long long>(retry));
        }
        Directory candidate(temporary->GetUniversalPath());
        candidate.SetToChild(name);
        std::string spec;
        // Private to the user, and never made through a link: a link in the way makes
        // the name count as taken.
        if (FolderSpec(candidate.GetUniversalPath(), spec) && Platform::Files::MakeFolder(spec, 0700) == 0) {
            mTempSessionDirectory = candidate;
            return candidate;
        }
    }
    // No name was free: no folder is handed out, so that nothing is written into, or
    // later deleted from, a folder that belongs to someone else.
    return Directory(UniversalPath());
}

void DBSession::DeleteTempSessionDirectory() const {
    MutexHolder hold(mTempSessionDirectoryMutex);
    // Only a folder this session made is ever remembered, so only that one is deleted.
    std::string spec;
    if (mTempSessionDirectory.GetUniversalPath().IsValid() && FolderSpec(mTempSessionDirectory.GetUniversalPath(), spec))
        (void)Platform::Files::RemoveItem(spec);
    mTempSessionDirectory = Directory(UniversalPath());
}

// ---- cache files ----

void DBSession::SetRestoredTempFile(std::unique_ptr<HBFile> file) { mRestoredTempFile = std::move(file); }

HBFile* DBSession::InternalCreateTempFile(DBFile* file, CreateType type, DBError& error) {
    error = 0;
    HBFile* database = file ? file->GetStorageFile() : nullptr;
    if (!database) {
        error = DBError::kFileMissing;
        return nullptr;
    }
    const bool hosted = file->IsHosted();
    std::unique_ptr<HBFile> cache;
    if ((database->mOpeningFlags & kRestoredTempFileFlag) && mRestoredTempFile) {
        cache = std::move(mRestoredTempFile);
        // A cache older than the file would show records the file no longer has.
        if (ReadModifiedCount(database) != ReadModifiedCount(cache.get()))
            error = FileFailure(DBError::kFileMissing, Error(kCacheOutOfDate), database->GetUniversalPath());
    } else {
        cache = std::make_unique<HBFile>();
        // Each cache file's pages are scrambled with their own random pad.
        uint32_t seed = 0;
        if (!Platform::Files::RandomBytes(&seed, sizeof seed)) {
            error = FileFailure(kCacheFileNotMade, Error(-1), cache->GetUniversalPath());
            return cache.release();
        }
        cache->mPad = std::make_unique<HBPad>(seed);
        if (cache->mLastError != 0 || !cache->CreateOpen(nullptr)) {
            const Error storage = cache->mLastError != 0 ? cache->mLastError : Error(-1);
            error = FileFailure(kCacheFileNotMade, storage, cache->GetUniversalPath());
            return cache.release();
        }
        // A cache without the file's status would lead the step below to take the file
        // for one without a locale, and to write over the one it has.
        // A hosted file's status comes down from its host; what the download answers is
        // not held against the cache, which then simply holds no status.
        if (!CopyStatus(database, cache.get()) && !hosted) {
            const Error storage = cache->mLastError != 0 ? cache->mLastError : Error(DBError::kFileIOError);
            error = FileFailure(kCacheFileNotMade, storage, cache->GetUniversalPath());
            return cache.release();
        }
    }
    if (error != 0 || type != kFileJustOpened) return cache.release();

    file->mModifiedCount.store(ReadModifiedCount(cache.get()));
    Locale locale;
    switch (ReadStoredLocale(cache.get(), locale)) {
        case StoredLocale::kRead:
            file->mLocale = locale;
            break;
        case StoredLocale::kDamaged:
            error = FileFailure(kFileDamaged, Error(kFileDamaged), database->GetUniversalPath());
            break;
        case StoredLocale::kNone:
            file->mLocale = Locale(Locale::kSystem);
            // A file opened read-only keeps its status as it is; the locale holds for
            // this run only.
            // Nor does a guest write its host's file.
            if (file->IsReadOnly() || database->mReadOnly || hosted) break;
            if (!WriteStoredLocale(database, file->mLocale) || !CopyStatus(database, cache.get())) {
                const Error storage = database->mLastError != 0 ? database->mLastError : Error(DBError::kFileIOError);
                error = FileFailure(kCacheFileNotMade, storage, cache->GetUniversalPath());
            }
            break;
    }
    return cache.release();
}

// ---- purging ----

void DBSession::PurgeTempFile() {
    PurgeEntry entry(sFirstEntrant);
    if (!entry.Entered()) return;
    HBEngine* engine = HBEngine::sEngine;
    if (!engine || !engine->mTempFile) return;
    const HBFile& shared = *engine->mTempFile;

    int64_t freeBytes = FreeSpaceProbe::OnVolumeOf(shared);
    if (freeBytes < 0) freeBytes = 0;
    if (freeBytes >= sMinTempFileVolumeSpace) {
        sWarnDiskFullLowestKB.store(uint32_t(sMinTempFileVolumeSpace / 1024));
        return;
    }
    const Tick now{GetPosixTickCount()};
    if (mHasPurged && Tick::Diff(now, mLastPurgeTick).AsSec() < sMinSecsToNextPurge) return;
    mLastPurgeTick = now;
    mHasPurged = true;

    const int64_t threshold = freeBytes / sMinPurgeSizeDivisor;
    int64_t sharedLength = 0;
    uint64_t totalKB = FileLength(shared, sharedLength) ? uint64_t(sharedLength) / 1024 : 0;
    uint64_t purgedKB = 0;
    uint32_t purgedFiles = 0;
    uint32_t visited = 0;

    // The file users are held while they are visited: one that leaves the session
    // meanwhile is still purged, never reached after it has gone.
    const std::vector<RefCountedObjPtr<DBFileUser>> fileUsers = GetFileUserListCopy();
    Task task(kPurgeTaskId, 1, 0, 0);
    task.Begin();
    for (const RefCountedObjPtr<DBFileUser>& fileUser : fileUsers) {
        if (!task.Continue(task.mCurrent)) break;
        ++visited;
        HBFile* cache = fileUser->GetCacheFile();
        int64_t before = 0;
        if (!cache || !FileLength(*cache, before)) continue;
        if (before >= threshold) {
            fileUser->PurgeTempFile(task);
            (void)cache->RemoveFreeBlocks();
            ++purgedFiles;
            int64_t after = 0;
            if (FileLength(*cache, after) && after < before) purgedKB += uint64_t(before - after) / 1024;
        }
        totalKB += uint64_t(before) / 1024;
    }
    task.End();

    const auto freeKB = static_cast<uint32_t>(freeBytes / 1024);
    if (freeKB >= sWarnDiskFullLowestKB.load() && purgedKB == 0) return;
    mLastError = kDiskFull;
    if (gDebugger.IsPrintable(kDebugCategoryFiles)) {
        auto* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "PurgeTempFile kDiskFull WARNING: low temp disk space " << freeKB
                         << " KB; total pre-purge " << totalKB << " KB in " << visited + 1
                         << " temp files; purged " << purgedKB << " KB from " << purgedFiles << " temp files\n";
        gDebugger.Out(message);
    }
    EngineEventSender::Send(kLowTempSpaceEvent, shared, freeKB, purgedFiles, static_cast<unsigned long>(purgedKB));
    sWarnDiskFullLowestKB.store(freeKB);
}

}  // namespace Quarn
