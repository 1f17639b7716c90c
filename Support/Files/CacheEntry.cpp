#include "Support/Files/CacheEntry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"

namespace Quarn {

namespace {

constexpr uint32_t kCacheFileMode = 0600;  // cached objects are the user's own

UniversalPath FromCommandLine(const unistring& text) {
    UniversalPath path;
    path.SetCommandLineFormat(text);
    return path;
}

bool FileAt(const UniversalPath& path) { return !path.mName.empty() && File::Exists(path); }

}  // namespace

unistring DigestText(const void* bytes, uint32_t size) {
    CRCContext context;
    context.Update(bytes, size);
    CRC digest;
    context.Finalize(digest);
    return CRC::ConvertDataToBase16String(digest.mBytes, sizeof digest.mBytes);
}

CRC unistringMD5(const unistring& text) {
    CRCContext context;
    context.Update(text);
    CRC digest;
    context.Finalize(digest);
    return digest;
}

uint64_t GetAvailableSpaceOnVolume(const unistring& path) {
    const uint64_t unknown = std::numeric_limits<uint64_t>::max();
    if (path.empty()) return unknown;
    std::string bytes;
    if (!path.ConvertToStdString(bytes, 0)) return unknown;
    int64_t space = 0;
    if (!Platform::Files::FreeSpace(bytes, space) || space < 0) return unknown;
    return static_cast<uint64_t>(space);
}

Error CreateDirectoriesForPath(const unistring& path, UniversalPath& file) {
    file.Clear();
    const unsigned short slash = '/';
    size_t rootEnd = unistring::npos;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == slash) {
            rootEnd = i;
            break;
        }
    static const char kVolumes[] = "/Volumes/";
    bool volumes = path.size() >= 9;
    for (size_t i = 0; volumes && i < 9; ++i) volumes = path[i] == static_cast<unsigned short>(kVolumes[i]);
    if (volumes) {
        rootEnd = unistring::npos;
        for (size_t i = 9; i < path.size(); ++i)
            if (path[i] == slash) {
                rootEnd = i;
                break;
            }
    }
    if (rootEnd == unistring::npos) return Error(20500);
    Directory folder(FromCommandLine(unistring(path, 0, rootEnd + 1)));
    if (!folder.Exists()) return Error(20500);
    size_t start = rootEnd + 1;
    for (;;) {
        size_t end = unistring::npos;
        for (size_t i = start; i < path.size(); ++i)
            if (path[i] == slash) {
                end = i;
                break;
            }
        if (end == unistring::npos) break;
        unistring element(path, start, end - start);
        if (!element.empty()) {
            folder.SetToChild(element);
            if (!folder.Exists()) {
                if (Error error = folder.Create(); error != 0) return error;
                std::string device;
                if (folder.GetUniversalPath().GetCommandLineFormat().ConvertToStdString(device, 1))
                    ::chmod(device.c_str(), 0700);
            }
        }
        start = end + 1;
    }
    file = folder.MakeUniversalPath(unistring(path, start));
    return Error(0);
}

CacheEntry::CacheEntry() = default;

CacheEntry::CacheEntry(void* data, uint32_t size)
    : mData(static_cast<unsigned char*>(data)), mSize(size), mState(kCacheEntryInMemory) {
    mDigest = DigestText(data, size);
}

CacheEntry::~CacheEntry() { FreeData(); }

void CacheEntry::FreeData() {
    std::free(mData);
    mData = nullptr;
    mDigest.clear();
}

void CacheEntry::DetachData() {
    mData = nullptr;
    mDigest.clear();
}

Error CacheEntry::SaveDataToFile() {
    UniversalPath path;
    if (Error error = CreateDirectoriesForPath(mKey, path); error != 0) return error;
    if (FileAt(path)) return Error(20406);
    File file(path, File::kDataFork);
    if (file.PlatformCreate(File::kDefaultQuadChar, File::kDefaultQuadChar, &kCacheFileMode) != 0)
        return FileAt(path) ? Error(20406) : Error(20402);
    if (!file.Open(File::kWritePermission)) {
        file.Delete();
        RemoveDirectoriesForFile(path);
        return Error(20402);
    }
    uint32_t written = 0;
    Error error = file.Write(mData, mSize, 0, written);
    if (error != 0 || written < mSize) {
        file.Close();
        file.Delete();
        RemoveDirectoriesForFile(path);
        return Error(20409);
    }
    file.Close();
    mFilePath = path.GetCommandLineFormat();
    mKey = mFilePath;
    return Error(0);
}

Error CacheEntry::RestoreItemFromFile(const unistring& expectedDigest) {
    UniversalPath path = FromCommandLine(mFilePath);
    if (!FileAt(path)) return Error(20405);
    int64_t size = 0;
    File::GetFileSize(path, size);
    // Objects are at most 4 GiB - 1 bytes: a larger file is not one of the cache's.
    if (size < 0 || size > int64_t(std::numeric_limits<uint32_t>::max())) return Error(20408);
    mSize = static_cast<uint32_t>(size);
    File file(path, File::kDataFork);
    if (!file.Open(File::kReadPermission)) return Error(20408);
    FreeData();
    mData = static_cast<unsigned char*>(std::malloc(mSize ? mSize : 1));
    if (!mData) {
        file.Close();
        return Error(2);
    }
    uint32_t got = 0;
    file.Read(mData, mSize, 0, got);
    if (got < mSize) {
        file.Close();
        FreeData();
        return Error(20408);
    }
    file.Close();
    mDigest = DigestText(mData, mSize);
    if (!expectedDigest.empty() && expectedDigest != mDigest) {
        FreeData();
        return Error(824);
    }
    return Error(0);
}

void CacheEntry::SetActualPath(const unistring& path) {
    mFilePath = path;
    mKey = path;
    mBaseFolder.clear();
    FreeData();
    UniversalPath file = FromCommandLine(path);
    int64_t size = 0;
    if (FileAt(file) && File::GetFileSize(file, size) == 0 && size >= 0 &&
        size <= int64_t(std::numeric_limits<uint32_t>::max())) {
        mSize = static_cast<uint32_t>(size);
        mState = kCacheEntryOnDisk;
        mRemoveWhenReleased = false;
    } else {
        mState = kCacheEntryNone;
    }
}

Error CacheEntry::RemoveFile() {
    if (mFilePath.empty()) return Error(0);
    UniversalPath path = FromCommandLine(mFilePath);
    mFilePath.clear();
    if (!FileAt(path)) return Error(0);
    File file(path, File::kDataFork);
    if (!file.Delete()) return Error(-1);
    RemoveDirectoriesForFile(path);
    return Error(0);
}

void CacheEntry::RemoveDirectoriesForFile(const UniversalPath& file) {
    if (mBaseFolder.empty()) return;
    UniversalPath basePath = FromCommandLine(mBaseFolder);
    basePath.mName.clear();
    Directory base(basePath);
    UniversalPath currentPath(file);
    currentPath.mName.clear();
    Directory current(currentPath);
    if (!base.IsMyChild(current)) return;
    for (int guard = 0; guard < 4096; ++guard) {
        if (current.Delete() != 0) return;
        currentPath.SetToParent();
        current = Directory(currentPath);
        if (currentPath == basePath || !base.IsMyChild(current)) return;
    }
}

}  // namespace Quarn
