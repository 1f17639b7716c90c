#pragma once
// A memory and disk cache of malloc blocks under keys. The newest objects stay in
// memory within a memory budget; older ones are spilled to files below the root folder,
// and the oldest files are deleted beyond a disk budget or when the volume runs short.
// Files outlive the process and are found again by key. Callers hold objects through
// CacheItem handles; a held object is neither spilled nor removed.
//
// Lock order, the only one taken anywhere: an entry's mMutex, then mEntriesMutex, then
// mMemoryListMutex, then mDiskListMutex. The purge takes mEntriesMutex and a list lock
// first and takes entry locks only by try-lock, so it never waits for an entry while
// holding a cache lock. An entry is destroyed only by whoever gives back its last use,
// after unlocking it, so a lookup still waiting for its lock keeps it alive.
// Every CacheItem must be gone before its cache is destroyed.
//
// Key parts become a path below the root folder: parts that would hold a separator, a
// parent step, a NUL, an element "." or "..", or an empty element are refused, and so is
// a name that would not be the file's whole name. The root must be a real folder of the
// user; the cache makes it private (0700) and refuses one that is a link, another user's,
// or a shared folder with the sticky bit, checking again before each use.

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "Support/Files/CacheEntry.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DiskCache;

class CacheItem {
public:
    // Retains the object of the three parts when the cache is not null and it exists; the
    // item gives back on destruction only the use it took.
    CacheItem(DiskCache* cache, unistring folder, unistring subpath, unistring objectName, void* data,
              unsigned long size);
    CacheItem(const CacheItem&) = delete;
    CacheItem& operator=(const CacheItem&) = delete;
    virtual ~CacheItem();

    DiskCache* mCache;
    unistring mFolder;
    unistring mSubpath;
    unistring mObjectName;
    unsigned char* mData;
    uint32_t mSize;

private:
    friend class DiskCache;
    // An item that takes over a use already counted on the entry.
    CacheItem(DiskCache* cache, CacheEntry* entry, unistring folder, unistring subpath, unistring objectName);
    CacheEntry* mEntry = nullptr;
};

class DiskCache {
public:
    DiskCache(unsigned long memoryBudget, unsigned long long diskBudget, unsigned long long minimumFreeSpace,
              bool persistent, unistring rootFolder);
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;
    // Frees the entries and their blocks; every file stays for a later run.
    virtual ~DiskCache();

    Error AddObject(void* data, unsigned long size, unistring folder, unistring subpath, unistring name,
                    CacheItem** item);
    Error AddObjectWithPersistence(void* data, unsigned long size, unistring folder, unistring subpath,
                                   unistring name, bool persistent, CacheItem** item);
    Error GetObject(unistring folder, unistring subpath, unistring name, unistring digest, CacheItem** item);
    void RemoveObject(unistring folder, unistring subpath, unistring name);
    Error CopyCacheItemForKey(unistring folder, unistring subpath, unistring name, unistring digest,
                              bool* readBack, CacheItem** item);
    void RetainObject(unistring folder, unistring subpath, unistring name);
    void ReleaseObject(unistring folder, unistring subpath, unistring name);

    // The key text of three parts, or empty when the parts could name a file anywhere
    // but as the name given in the folder given (see above).
    unistring ValidateAndConcatenatePaths(unistring folder, unistring subpath, unistring name);
    // Brings the cache within its budgets.
    void PurgeCacheEntries();

    // Bookkeeping, for diagnostics and tests.
    uint32_t MemoryBytes();
    uint64_t DiskBytes() const { return mDiskBytes.load(); }
    size_t MemoryCount();
    size_t DiskCount();
    size_t EntryCount();

private:
    friend class CacheItem;
    struct KeyHash {
        size_t operator()(const unistring& key) const;
    };
    // The steps below rely on locks and uses their callers hold, so only the cache calls them.
    // The key and file name for an add; both empty when none can be made.
    void MakeUniqueCacheKey(unistring wanted, unistring& key, unistring& name);
    // The entry of a key, locked, with one use for the caller; null when there is none.
    CacheEntry* GetLockedCacheEntryForKey(unistring key);
    // Removes an entry the caller holds locked with one use, and lets it go.
    void RemoveCacheEntry(CacheEntry* entry, bool entriesLocked = false);
    Error SaveCacheEntryToDisk(CacheEntry* entry);
    void AddedEntryToState(CacheEntry* entry, uint32_t stamp);
    void RemovedEntryFromState(CacheEntry* entry, CacheEntryState to);
    // The entry of three parts, unlocked, with one use for the caller; null when none.
    CacheEntry* RetainEntry(const unistring& folder, const unistring& subpath, const unistring& name);
    // Gives back the caller's use of an unlocked entry, ending a deferred removal.
    void ReleaseEntry(CacheEntry* entry, const unistring& folder);
    // The same for an entry the caller holds locked.
    void ReleaseLockedEntry(CacheEntry* entry, const unistring& folder);
    // Whether files may be made, read or removed below the root now: creates a missing
    // root, makes the user's own private, and answers false for one that is refused.
    bool RootIsSafe();
    // Gives back one use after unlocking; the last use destroys the entry.
    static void LetGo(CacheEntry* entry, bool locked);
    void SetBaseFolder(CacheEntry* entry, const unistring& folder);
    uint32_t DrawStamp() { return ++mStampCounter; }

    Mutex mEntriesMutex;
    uint32_t mMemoryBytes = 0;
    std::atomic<uint64_t> mDiskBytes{0};
    uint32_t mMemoryBudget;
    uint64_t mDiskBudget;
    uint64_t mMinimumFreeSpace;
    bool mPersistent;
    std::atomic<uint32_t> mStampCounter{0};
    std::unordered_map<unistring, CacheEntry*, KeyHash> mEntries;
    std::map<uint32_t, CacheEntry*> mMemoryList;
    std::map<uint32_t, CacheEntry*> mDiskList;
    ReentrantMutex mMemoryListMutex;
    ReentrantMutex mDiskListMutex;
    unistring mRootFolder;
    bool mRootRefused = false;  // the root text names no folder the cache can keep to
};

}  // namespace Quarn
