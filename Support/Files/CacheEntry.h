#pragma once
// One object of the disk cache: a malloc block in memory, a file below the cache's
// folder, or both, with the bookkeeping the cache orders, locks and counts it by. Every
// member runs with the entry's mMutex held by the caller and takes no lock itself.
// Files are created, read and deleted without following a symbolic link at the file or
// at any folder below mBaseFolder, so nothing planted in the cache redirects them.

#include <atomic>
#include <cstdint>

#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

enum CacheEntryState : int { kCacheEntryNone = 0, kCacheEntryInMemory = 1, kCacheEntryOnDisk = 2 };

class CacheEntry {
public:
    // A blank entry.
    CacheEntry();
    // An entry over a block (owned from now on), in memory, with its digest.
    CacheEntry(void* data, uint32_t size);
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;
    virtual ~CacheEntry();

    // Writes mData to a new file at mKey, creating its folders; never over anything
    // already there, a link included.
    Error SaveDataToFile();
    // Reads the file at mFilePath into mData; a non-empty digest text must match.
    Error RestoreItemFromFile(const unistring& expectedDigest);
    // Binds a blank entry to the regular file at path, when there is one.
    void SetActualPath(const unistring& path);
    // Deletes the file and the folders it leaves empty below mBaseFolder, never the base.
    Error RemoveFile();
    void RemoveDirectoriesForFile(const UniversalPath& file);
    // Frees the block.
    void FreeData();
    // Forgets the block without freeing it (it stays the caller's).
    void DetachData();

    unistring mKey;
    unsigned char* mData = nullptr;
    unistring mDigest;
    uint32_t mSize = 0;
    bool mRemoveWhenReleased = false;
    std::atomic<int32_t> mUseCount{0};
    uint32_t mStamp = 0;
    unistring mFilePath;
    unistring mBaseFolder;
    CacheEntryState mState = kCacheEntryNone;
    Mutex mMutex;
    bool mFileCounted = false;  // the file's size is in the cache's disk total
    uint32_t mRetains = 0;      // uses taken by the cache's RetainObject and not yet released
};

// Creates the missing folders of a command-line path (mode 0700) and gives the path of
// its last element.
Error CreateDirectoriesForPath(const unistring& path, UniversalPath& file);
// Whether anything at all is at path: a file, a folder, or a link, even a dangling one.
bool AnythingAt(const UniversalPath& path);
// 20402 when a folder of path below base is a symbolic link or no folder, so that a file
// made or read there could land outside base; folders still missing are fine. An empty
// base checks nothing.
Error CheckFoldersBelow(const unistring& base, const unistring& path);
// Bytes free to ordinary users on the volume of path; all bits set when unknown.
uint64_t GetAvailableSpaceOnVolume(const unistring& path);
// MD5 of a text's units, each as two bytes, most significant first.
CRC unistringMD5(const unistring& text);
// The digest text of a block: 32 upper-case hexadecimal digits.
unistring DigestText(const void* bytes, uint32_t size);

}  // namespace Quarn
