#include "Support/Files/DiskCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

namespace Quarn {

namespace {

constexpr unsigned short kSlash = '/';
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
// Numbered names tried for one wanted key before the add gives up.
constexpr unsigned kMaxUniqueTries = 100000;

unistring Ascii(const std::string& text) {
    unistring result;
    for (char c : text) result += static_cast<unsigned short>(static_cast<unsigned char>(c));
    return result;
}

// Whether a text holds a unit that no key may: a NUL (it would end the device path), the
// separator or parent step of portable paths (a part would turn into folders or climb
// out), or an unpaired surrogate (it has no device form, so two keys could share a file).
bool HasForbiddenUnit(const unistring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned short unit = text[i];
        if (unit == 0 || unit == UniversalPath::kCharPathSeparator || unit == UniversalPath::kCharParentDirectory)
            return true;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return true;
    }
    return false;
}

bool IsDotElement(const unistring& text, size_t start, size_t end) {
    return (end - start == 1 && text[start] == '.') ||
           (end - start == 2 && text[start] == '.' && text[start + 1] == '.');
}

// Whether every element of a path (after an optional leading slash) is a plain name: not
// empty, not "." and not "..". Such a path is its own device form, element for element.
bool HasPlainElements(const unistring& text) {
    size_t start = !text.empty() && text[0] == kSlash ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != kSlash) continue;
        if (i == start || IsDotElement(text, start, i)) return false;
        start = i + 1;
    }
    return true;
}

// The root as folder text ending in a slash, with empty and "." elements dropped; empty
// when it holds a ".." element or a forbidden unit, or names no folder but "/".
unistring NormalRoot(const unistring& root) {
    if (HasForbiddenUnit(root)) return unistring();
    unistring normal;
    if (root[0] == kSlash) normal += kSlash;
    bool any = false;
    size_t start = 0;
    for (size_t i = 0; i <= root.size(); ++i) {
        if (i < root.size() && root[i] != kSlash) continue;
        if (i > start && !(i - start == 1 && root[start] == '.')) {
            if (IsDotElement(root, start, i)) return unistring();
            normal += unistring(root, start, i - start);
            normal += kSlash;
            any = true;
        }
        start = i + 1;
    }
    return any ? normal : unistring();
}

}  // namespace

// ---- CacheItem

CacheItem::CacheItem(DiskCache* cache, unistring folder, unistring subpath, unistring objectName, void* data,
                     unsigned long size)
    : mCache(cache),
      mFolder(std::move(folder)),
      mSubpath(std::move(subpath)),
      mObjectName(std::move(objectName)),
      mData(static_cast<unsigned char*>(data)),
      mSize(static_cast<uint32_t>(size)) {
    if (mCache) mEntry = mCache->RetainEntry(mFolder, mSubpath, mObjectName);
}

CacheItem::CacheItem(DiskCache* cache, CacheEntry* entry, unistring folder, unistring subpath,
                     unistring objectName)
    : mCache(cache),
      mFolder(std::move(folder)),
      mSubpath(std::move(subpath)),
      mObjectName(std::move(objectName)),
      mData(entry->mData),
      mSize(entry->mSize),
      mEntry(entry) {}

CacheItem::~CacheItem() {
    // Releasing by the entry rather than by the parts: an item that found no object, or
    // whose object was replaced under the same key, never gives back a use it did not take.
    if (mCache && mEntry) mCache->ReleaseEntry(mEntry, mFolder);
}

// ---- DiskCache

size_t DiskCache::KeyHash::operator()(const unistring& key) const {
    CRC digest = unistringMD5(key);
    return size_t(digest.mBytes[0]) | size_t(digest.mBytes[1]) << 8 | size_t(digest.mBytes[2]) << 16 |
           size_t(digest.mBytes[3]) << 24;
}

DiskCache::DiskCache(unsigned long memoryBudget, unsigned long long diskBudget, unsigned long long minimumFreeSpace,
                     bool persistent, unistring rootFolder)
    : mMemoryBudget(static_cast<uint32_t>(memoryBudget)),
      mDiskBudget(diskBudget),
      mMinimumFreeSpace(minimumFreeSpace),
      mPersistent(persistent),
      mRootFolder(std::move(rootFolder)) {
    mEntries.reserve(100);
    if (mRootFolder.empty()) return;
    // Keys are the root followed by the parts: the root ends in a slash so that no part can
    // extend its last name into a neighbouring folder, and is in the form the device path
    // of a key gives back, so that a saved entry keeps its key.
    unistring normal = NormalRoot(mRootFolder);
    if (normal.empty()) {
        mRootRefused = true;
        return;
    }
    mRootFolder = normal;
    RootIsSafe();
}

bool DiskCache::RootIsSafe() {
    if (mRootFolder.empty()) return true;
    if (mRootRefused) return false;
    std::string device;
    if (!mRootFolder.ConvertToStdString(device, 1)) return false;
    // Without the trailing slash, so that a link at the root is looked at, not through.
    if (device.size() > 1) device.pop_back();
    struct stat info;
    if (::lstat(device.c_str(), &info) != 0) {
        if (errno != ENOENT) return false;
        UniversalPath ignored;
        CreateDirectoriesForPath(mRootFolder, ignored);  // new folders are private
        if (::lstat(device.c_str(), &info) != 0) return false;
    }
    // A shared folder (sticky, like the system's temporary folder) is not the cache's to close.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX) != 0) return false;
    if ((info.st_mode & 077) == 0) return true;
    int descriptor = ::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat opened;
    const bool closed = ::fstat(descriptor, &opened) == 0 && opened.st_dev == info.st_dev &&
                        opened.st_ino == info.st_ino && ::fchmod(descriptor, 0700) == 0;
    ::close(descriptor);
    return closed;
}

DiskCache::~DiskCache() {
    for (auto& [key, entry] : mEntries) delete entry;
    mEntries.clear();
    mMemoryList.clear();
    mDiskList.clear();
}

void DiskCache::LetGo(CacheEntry* entry, bool locked) {
    if (locked) entry->mMutex.Release();
    if (entry->mUseCount.fetch_sub(1) == 1) delete entry;
}

void DiskCache::SetBaseFolder(CacheEntry* entry, const unistring& folder) {
    entry->mBaseFolder = mRootFolder.empty() ? folder : mRootFolder;
}

unistring DiskCache::ValidateAndConcatenatePaths(unistring folder, unistring subpath, unistring name) {
    if (mRootRefused || HasForbiddenUnit(folder) || HasForbiddenUnit(subpath) || HasForbiddenUnit(name))
        return unistring();
    // The name is the file's whole name: not empty, no slash, and not continued from a
    // second part that does not end in a folder.
    if (name.empty() || name.find(kSlash) != unistring::npos) return unistring();
    if (!subpath.empty() && subpath.back() != kSlash) return unistring();
    // Without a root the first part is the folder, and the rest must go below it rather
    // than extend its last name.
    const unistring& base = mRootFolder.empty() ? folder : mRootFolder;
    if (base.empty()) return unistring();
    if (base.back() != kSlash && (subpath.empty() || subpath[0] != kSlash)) return unistring();
    unistring key = base + subpath + name;
    if (!HasPlainElements(key)) return unistring();
    return key;
}

void DiskCache::MakeUniqueCacheKey(unistring wanted, unistring& key, unistring& name) {
    key.clear();
    name.clear();
    UniversalPath file;
    if (CreateDirectoriesForPath(wanted, file) != 0) return;
    // Anything at the path takes the name, a link included, so a planted link is never written through.
    if (mEntries.find(wanted) == mEntries.end() && !AnythingAt(file)) {
        key = wanted;
        name = file.mName;
        return;
    }
    for (unsigned n = 1; n <= kMaxUniqueTries; ++n) {
        UniversalPath candidate(file);
        if (candidate.AppendToName(Ascii(std::string("_").append(std::to_string(n)))) != 0) return;
        unistring candidateKey = candidate.GetCommandLineFormat();
        if (mEntries.find(candidateKey) == mEntries.end() && !AnythingAt(candidate)) {
            key = candidateKey;
            name = candidate.mName;
            return;
        }
    }
}

void DiskCache::AddedEntryToState(CacheEntry* entry, uint32_t stamp) {
    if (entry->mState == kCacheEntryInMemory) {
        MutexHolder hold(mMemoryListMutex);
        if (mMemoryList.emplace(stamp, entry).second) {
            mMemoryBytes += entry->mSize;
            ++entry->mUseCount;
        }
    } else if (entry->mState == kCacheEntryOnDisk) {
        MutexHolder hold(mDiskListMutex);
        if (mDiskList.emplace(stamp, entry).second) ++entry->mUseCount;
    }
    if (!entry->mFilePath.empty() && entry->mState != kCacheEntryNone && !entry->mFileCounted) {
        mDiskBytes += entry->mSize;
        entry->mFileCounted = true;
    }
}

void DiskCache::RemovedEntryFromState(CacheEntry* entry, CacheEntryState to) {
    if (entry->mState == kCacheEntryInMemory) {
        MutexHolder hold(mMemoryListMutex);
        auto found = mMemoryList.find(entry->mStamp);
        if (found != mMemoryList.end() && found->second == entry) {
            mMemoryList.erase(found);
            mMemoryBytes -= entry->mSize;
            --entry->mUseCount;
        }
    } else if (entry->mState == kCacheEntryOnDisk) {
        MutexHolder hold(mDiskListMutex);
        auto found = mDiskList.find(entry->mStamp);
        if (found != mDiskList.end() && found->second == entry) {
            mDiskList.erase(found);
            --entry->mUseCount;
        }
    }
    if (to == kCacheEntryNone && entry->mFileCounted) {
        mDiskBytes -= entry->mSize;
        entry->mFileCounted = false;
    }
}

Error DiskCache::SaveCacheEntryToDisk(CacheEntry* entry) {
    if (!entry->mFilePath.empty() || entry->mState != kCacheEntryInMemory) return Error(0);
    Error error = entry->SaveDataToFile();
    if (error == 0 && !entry->mFileCounted) {
        mDiskBytes += entry->mSize;
        entry->mFileCounted = true;
    }
    return error;
}

Error DiskCache::AddObject(void* data, unsigned long size, unistring folder, unistring subpath, unistring name,
                           CacheItem** item) {
    return AddObjectWithPersistence(data, size, std::move(folder), std::move(subpath), std::move(name), mPersistent,
                                    item);
}

Error DiskCache::AddObjectWithPersistence(void* data, unsigned long size, unistring folder, unistring subpath,
                                          unistring name, bool persistent, CacheItem** item) {
    if (item) *item = nullptr;
    if (!data || size > std::numeric_limits<uint32_t>::max()) return Error(-1);
    unistring wanted = ValidateAndConcatenatePaths(folder, subpath, name);
    if (wanted.empty() || !RootIsSafe()) return Error(-1);

    CacheEntry* entry = new CacheEntry(data, static_cast<uint32_t>(size));
    entry->mUseCount = 1;  // the add's own use, later the item's
    SetBaseFolder(entry, folder);
    entry->mMutex.Grab();
    mEntriesMutex.Grab();
    unistring key, uniqueName;
    // Never through a folder that is a link: the folders are made before the file.
    if (CheckFoldersBelow(entry->mBaseFolder, wanted) == 0) MakeUniqueCacheKey(wanted, key, uniqueName);
    if (key.empty()) {
        mEntriesMutex.Release();
        entry->mMutex.Release();
        entry->DetachData();
        delete entry;
        return Error(-1);
    }
    entry->mKey = key;
    entry->mStamp = DrawStamp();
    if (mDiskBudget != 0 && persistent) {
        if (Error error = SaveCacheEntryToDisk(entry); error != 0) {
            mEntriesMutex.Release();
            entry->mMutex.Release();
            entry->DetachData();
            delete entry;
            return error;
        }
    }
    mEntries.emplace(entry->mKey, entry);
    ++entry->mUseCount;
    AddedEntryToState(entry, entry->mStamp);
    mEntriesMutex.Release();
    // The add's use passes to the item, taken while the entry is still locked so that a
    // removal from another thread meanwhile is deferred rather than freeing the block.
    CacheItem* made = new CacheItem(this, entry, folder, subpath, uniqueName);
    entry->mMutex.Release();
    PurgeCacheEntries();
    if (item)
        *item = made;
    else
        delete made;
    return Error(0);
}

CacheEntry* DiskCache::GetLockedCacheEntryForKey(unistring key) {
    if (key.empty()) return nullptr;
    mEntriesMutex.Grab();
    auto found = mEntries.find(key);
    if (found == mEntries.end()) {
        mEntriesMutex.Release();
        CacheEntry* blank = new CacheEntry;
        blank->mMutex.Grab();
        mEntriesMutex.Grab();
        found = mEntries.find(key);
        if (found == mEntries.end()) {
            // Files left by an earlier run are looked for only where no link leads elsewhere.
            if (RootIsSafe() && CheckFoldersBelow(mRootFolder, key) == 0) blank->SetActualPath(key);
            if (blank->mState == kCacheEntryNone) {
                mEntriesMutex.Release();
                blank->mMutex.Release();
                delete blank;
                return nullptr;
            }
            if (!mRootFolder.empty()) blank->mBaseFolder = mRootFolder;
            blank->mStamp = DrawStamp();
            mEntries.emplace(key, blank);
            blank->mUseCount = 1;
            AddedEntryToState(blank, blank->mStamp);
            ++blank->mUseCount;  // the caller's
            mEntriesMutex.Release();
            return blank;
        }
        // Another lookup registered it meanwhile.
        blank->mMutex.Release();
        delete blank;
    }
    CacheEntry* entry = found->second;
    ++entry->mUseCount;  // the caller's, taken before the entry can be destroyed
    mEntriesMutex.Release();
    entry->mMutex.Grab();
    if (entry->mState == kCacheEntryNone) {
        LetGo(entry, true);
        return nullptr;
    }
    return entry;
}

void DiskCache::RemoveCacheEntry(CacheEntry* entry, bool entriesLocked) {
    if (!entriesLocked) mEntriesMutex.Grab();
    auto found = mEntries.find(entry->mKey);
    if (found != mEntries.end() && found->second == entry) {
        mEntries.erase(found);
        --entry->mUseCount;
    }
    RemovedEntryFromState(entry, kCacheEntryNone);
    entry->mState = kCacheEntryNone;
    if (!entriesLocked) mEntriesMutex.Release();
    if (RootIsSafe()) entry->RemoveFile();
    entry->FreeData();
    LetGo(entry, true);
}

Error DiskCache::CopyCacheItemForKey(unistring folder, unistring subpath, unistring name, unistring digest,
                                     bool* readBack, CacheItem** item) {
    if (item) *item = nullptr;
    if (!RootIsSafe()) return Error(20500);
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return Error(0);
    Error error(0);
    SetBaseFolder(entry, folder);  // the read-back checks the folders below it
    if (entry->mState == kCacheEntryOnDisk) {
        if (readBack) *readBack = true;
        error = entry->RestoreItemFromFile(digest);
        if (error == 0) {
            RemovedEntryFromState(entry, kCacheEntryInMemory);
            entry->mState = kCacheEntryInMemory;
            AddedEntryToState(entry, entry->mStamp);
        }
    }
    // Newest from now on, whatever the read-back gave.
    uint32_t stamp = DrawStamp();
    RemovedEntryFromState(entry, entry->mState);
    entry->mStamp = stamp;
    AddedEntryToState(entry, stamp);
    if (!digest.empty() && digest != entry->mDigest) error = Error(824);
    CacheItem* made = nullptr;
    if (error == 0 && entry->mState == kCacheEntryInMemory) {
        ++entry->mUseCount;  // the item's
        made = new CacheItem(this, entry, folder, subpath, name);
    }
    LetGo(entry, true);
    if (item)
        *item = made;
    else
        delete made;
    return error;
}

Error DiskCache::GetObject(unistring folder, unistring subpath, unistring name, unistring digest, CacheItem** item) {
    bool readBack = false;
    Error error = CopyCacheItemForKey(folder, subpath, name, digest, &readBack, item);
    if (readBack) PurgeCacheEntries();
    return error;
}

CacheEntry* DiskCache::RetainEntry(const unistring& folder, const unistring& subpath, const unistring& name) {
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return nullptr;
    SetBaseFolder(entry, folder);
    entry->mMutex.Release();  // the lookup's use stays, now the caller's
    return entry;
}

void DiskCache::RetainObject(unistring folder, unistring subpath, unistring name) {
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return;
    SetBaseFolder(entry, folder);
    ++entry->mRetains;  // the lookup's use stays as the retain
    entry->mMutex.Release();
}

void DiskCache::ReleaseObject(unistring folder, unistring subpath, unistring name) {
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return;
    // Only a use that a retain took is given back: a stray release would otherwise free
    // an entry that the key map or an item still holds.
    if (entry->mRetains == 0) {
        LetGo(entry, true);
        return;
    }
    --entry->mRetains;
    --entry->mUseCount;  // the lookup's; the retain's serves as the releaser's
    ReleaseLockedEntry(entry, folder);
}

void DiskCache::ReleaseEntry(CacheEntry* entry, const unistring& folder) {
    entry->mMutex.Grab();
    ReleaseLockedEntry(entry, folder);
}

void DiskCache::ReleaseLockedEntry(CacheEntry* entry, const unistring& folder) {
    if (entry->mState == kCacheEntryNone) {
        LetGo(entry, true);
        return;
    }
    SetBaseFolder(entry, folder);
    if (entry->mRemoveWhenReleased && entry->mUseCount.load() <= 3) {
        RemoveCacheEntry(entry);  // the retain serves as the caller's use
        return;
    }
    LetGo(entry, true);
}

void DiskCache::RemoveObject(unistring folder, unistring subpath, unistring name) {
    if (!RootIsSafe()) return;
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return;
    SetBaseFolder(entry, folder);
    if (entry->mUseCount.load() <= 3) {
        RemoveCacheEntry(entry);
        return;
    }
    entry->mRemoveWhenReleased = true;
    LetGo(entry, true);
}

void DiskCache::PurgeCacheEntries() {
    if (!RootIsSafe()) return;  // no file is made or deleted through a root that is refused
    MutexHolder entriesHold(mEntriesMutex);
    // Takes a free entry: locked without waiting and pinned; null when busy.
    auto take = [](CacheEntry* entry) -> bool {
        if (!entry->mMutex.TryGrab()) return false;
        ++entry->mUseCount;
        if (entry->mUseCount.load() > 3) {
            --entry->mUseCount;
            entry->mMutex.Release();
            return false;
        }
        return true;
    };
    auto release = [](CacheEntry* entry) {
        --entry->mUseCount;
        entry->mMutex.Release();
    };

    {
        MutexHolder listHold(mMemoryListMutex);
        for (auto next = mMemoryList.begin(); next != mMemoryList.end();) {
            if (mMemoryBytes <= mMemoryBudget) break;
            if (mMemoryList.size() <= 1 && mMemoryBudget != 0) break;
            CacheEntry* entry = (next++)->second;
            if (!take(entry)) continue;
            if (entry->mFilePath.empty()) {
                unistring oldKey = entry->mKey;
                if (entry->SaveDataToFile() != 0) {
                    RemoveCacheEntry(entry, true);  // the object is lost
                    continue;
                }
                // Saving names the entry by its file's path: keep the key map in step.
                if (entry->mKey != oldKey && mEntries.find(entry->mKey) == mEntries.end()) {
                    mEntries.erase(oldKey);
                    mEntries.emplace(entry->mKey, entry);
                } else {
                    entry->mKey = oldKey;
                }
            }
            RemovedEntryFromState(entry, kCacheEntryOnDisk);
            entry->mState = kCacheEntryOnDisk;
            AddedEntryToState(entry, entry->mStamp);
            entry->FreeData();
            release(entry);
        }
    }

    const uint64_t freeSpace = GetAvailableSpaceOnVolume(mRootFolder);
    auto overBudget = [&] { return mDiskBytes.load() > mDiskBudget || mMinimumFreeSpace > freeSpace; };
    if (mDiskBudget == kNoLimit) return;
    {
        MutexHolder listHold(mDiskListMutex);
        for (auto next = mDiskList.begin(); next != mDiskList.end();) {
            if (!overBudget()) break;
            if (mDiskList.size() <= 1 && mDiskBudget != 0) break;
            CacheEntry* entry = (next++)->second;
            if (!take(entry)) continue;
            RemoveCacheEntry(entry, true);
        }
    }
    {
        MutexHolder listHold(mMemoryListMutex);
        for (auto next = mMemoryList.begin(); next != mMemoryList.end();) {
            if (!overBudget()) break;
            if (mMemoryList.size() <= 1 && mDiskBudget != 0) break;
            CacheEntry* entry = (next++)->second;
            if (!take(entry)) continue;
            if (!entry->mFilePath.empty()) {
                entry->RemoveFile();
                if (entry->mFileCounted) {
                    mDiskBytes -= entry->mSize;
                    entry->mFileCounted = false;
                }
            }
            release(entry);
        }
    }
}

uint32_t DiskCache::MemoryBytes() {
    MutexHolder hold(mMemoryListMutex);
    return mMemoryBytes;
}

size_t DiskCache::MemoryCount() {
    MutexHolder hold(mMemoryListMutex);
    return mMemoryList.size();
}

size_t DiskCache::DiskCount() {
    MutexHolder hold(mDiskListMutex);
    return mDiskList.size();
}

size_t DiskCache::EntryCount() {
    MutexHolder hold(mEntriesMutex);
    return mEntries.size();
}

}  // namespace Quarn
