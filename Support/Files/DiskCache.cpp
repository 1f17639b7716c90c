#include "Support/Files/DiskCache.h"

#include <sys/stat.h>

#include <limits>
#include <string>

#include "Support/Files/Directory.h"
#include "Support/Files/File.h"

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

// Whether a text has a ".." element between slashes, or a NUL.
bool ClimbsOrHasNul(const unistring& text) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == 0) return true;
        if (i == text.size() || text[i] == kSlash) {
            if (i - start == 2 && text[start] == '.' && text[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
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
    if (mCache) mCache->RetainObject(mFolder, mSubpath, mObjectName);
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
    if (!mCache) return;
    if (mEntry)
        mCache->ReleaseEntry(mEntry, mFolder);
    else
        mCache->ReleaseObject(mFolder, mSubpath, mObjectName);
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
    // Keys are the root followed by the parts: the root must end in a slash so that no
    // part can extend its last name into a neighbouring folder.
    if (mRootFolder[mRootFolder.size() - 1] != kSlash) mRootFolder += kSlash;
    // A root the cache makes itself is private to the user.
    std::string device;
    if (mRootFolder.ConvertToStdString(device, 1) && ::mkdir(device.c_str(), 0700) == 0) ::chmod(device.c_str(), 0700);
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
    for (unsigned short unit : name)
        if (unit == kSlash) return unistring();
    unistring tail = subpath + name;
    if (ClimbsOrHasNul(tail)) return unistring();
    if (!mRootFolder.empty()) return mRootFolder + tail;
    if (ClimbsOrHasNul(folder)) return unistring();
    return folder + tail;
}

void DiskCache::MakeUniqueCacheKey(unistring wanted, unistring& key, unistring& name) {
    key.clear();
    name.clear();
    UniversalPath file;
    if (CreateDirectoriesForPath(wanted, file) != 0) return;
    if (mEntries.find(wanted) == mEntries.end() && !File::Exists(file)) {
        key = wanted;
        name = file.mName;
        return;
    }
    for (unsigned n = 1; n <= kMaxUniqueTries; ++n) {
        UniversalPath candidate(file);
        if (candidate.AppendToName(Ascii(std::string("_").append(std::to_string(n)))) != 0) return;
        unistring candidateKey = candidate.GetCommandLineFormat();
        if (mEntries.find(candidateKey) == mEntries.end() && !File::Exists(candidate)) {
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
    if (wanted.empty()) return Error(-1);

    CacheEntry* entry = new CacheEntry(data, static_cast<uint32_t>(size));
    entry->mUseCount = 1;  // the add's own use, later the item's
    SetBaseFolder(entry, folder);
    entry->mMutex.Grab();
    mEntriesMutex.Grab();
    unistring key, uniqueName;
    MakeUniqueCacheKey(wanted, key, uniqueName);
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
            blank->SetActualPath(key);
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
    entry->RemoveFile();
    entry->FreeData();
    LetGo(entry, true);
}

Error DiskCache::CopyCacheItemForKey(unistring folder, unistring subpath, unistring name, unistring digest,
                                     bool* readBack, CacheItem** item) {
    if (item) *item = nullptr;
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return Error(0);
    Error error(0);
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
        SetBaseFolder(entry, folder);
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

void DiskCache::RetainObject(unistring folder, unistring subpath, unistring name) {
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return;
    SetBaseFolder(entry, folder);
    entry->mMutex.Release();  // the lookup's use stays as the retain
}

void DiskCache::ReleaseObject(unistring folder, unistring subpath, unistring name) {
    CacheEntry* entry = GetLockedCacheEntryForKey(ValidateAndConcatenatePaths(folder, subpath, name));
    if (!entry) return;
    --entry->mUseCount;  // the lookup's; the retain is still counted
    entry->mMutex.Release();
    ReleaseEntry(entry, folder);
}

void DiskCache::ReleaseEntry(CacheEntry* entry, const unistring& folder) {
    entry->mMutex.Grab();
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
