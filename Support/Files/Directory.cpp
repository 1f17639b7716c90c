// The platform-independent half of Directory, the walk callbacks, folder lookup along a
// search list, and UniversalPath's test and deletion of what lies at a path.

#include "Support/Files/Directory.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "Support/Files/File.h"

namespace Quarn {

namespace {
constexpr unsigned short kSep = UniversalPath::kCharPathSeparator;

// The special-folder caches: entries are made under the lock, never changed afterwards and
// never freed, so every pointer handed out stays valid, and its path the same, until exit.
std::mutex sCacheMutex;
// Slots start out null and are filled on first request or by RefreshCaches. Readers load them
// without the lock, so a folder must be complete before its pointer is stored with release order.
std::array<std::atomic<Directory*>, Directory::kDirectoryTypeCount> sDirectoryList{};
std::atomic<Directory*> sTemporaryDirectory{nullptr};

// Compares the stored parts exactly, case included, to decide whether a cached pointer can be
// kept.
bool SameFolder(const UniversalPath& a, const UniversalPath& b) {
    return a.mType == b.mType && a.mPath == b.mPath && a.mName == b.mName;
}

bool HoldsPathUnits(const unistring& name) {
    return name.find(kSep) != unistring::npos ||
           name.find(static_cast<unsigned short>(UniversalPath::kCharParentDirectory)) != unistring::npos;
}

// Puts folder in a cache entry, under sCacheMutex. Other threads may be reading the folder
// handed out before: it is never changed in place, only retired, and stays valid until exit.
Directory* ReplaceCached(std::atomic<Directory*>& entry, std::unique_ptr<Directory> folder) {
    // The vector itself is never destroyed, so folders retired here also outlive the static
    // destructors that run at exit.
    static std::vector<std::unique_ptr<Directory>>* retired = new std::vector<std::unique_ptr<Directory>>;
    if (Directory* old = entry.load(std::memory_order_acquire)) retired->emplace_back(old);
    Directory* made = folder.release();
    entry.store(made, std::memory_order_release);
    return made;
}
}  // namespace

bool ForEachFileFunctor::operator()(const UniversalPath&) { return false; }

bool ForEachFileFunctor::operator()(const UniversalPath&, void* const&) { return false; }

// The filter on kind and visibility. With kFoldersOnly a file is turned away; with a kind that is
// neither that nor kAllEntries, a folder is. Hidden entries pass only when kVisitInvisible is set.
bool ForEachFileFunctor::operator()(const UniversalPath&, bool isFolder, bool isInvisible) {
    if (mKinds != kAllEntries && (isFolder != (mKinds == kFoldersOnly))) return false;
    if (mFlags & kVisitInvisible) return true;
    return !isInvisible;
}

// Puts the top folder first in the list, so that the backward pass in DeleteAll reaches it last.
// Hidden entries are included, since one left behind would keep its folder from being empty.
DeleteAllListFunctor::DeleteAllListFunctor(const Directory& directory)
    : ForEachFileFunctor(kAllEntries, kVisitInvisible) {
    mList.push_back(directory.mUniversalPath);
}

bool DeleteAllListFunctor::operator()(const UniversalPath& entry) {
    mList.push_back(entry);
    return true;
}

// Deletes from the end of the list: for top, top/a, top/a/f the order is f, a, top, so a folder
// listed before its contents is empty when its turn comes. A failure does not stop the pass; the
// first error is what comes back.
Error DeleteAllListFunctor::DeleteAll() {
    Error first(0);
    for (auto it = mList.rbegin(); it != mList.rend(); ++it) {
        Error result(0);
        // An entry with a name is a file; one whose name is empty is the folder given by its path
        // alone.
        if (!it->mName.empty()) {
            File file(*it, File::kDataFork);
            file.Delete();
            result = file.mLastError;
        } else {
            Directory folder(*it);
            result = folder.Delete();
        }
        if (first == 0) first = result;
    }
    return first;
}

// Drops the name, so a Directory built from a file's path stands for the folder that holds the
// file.
Directory::Directory(const UniversalPath& path) : mUniversalPath(path) { mUniversalPath.mName.clear(); }

// A path that can't be turned into a platform spec counts as not existing.
bool Directory::Exists() const {
    FilePlatformSpec spec;
    if (mUniversalPath.MakePlatformSpec(spec, true) != 0) return false;
    return PlatformExists(spec) == 0;
}

// Splits off the last element as a name under its parent, since the platform call takes the new
// folder as an entry of another. For a folder a/b/c, the parent is a/b and the name c.
Error Directory::Create() {
    UniversalPath target(mUniversalPath);
    unsigned long count = target.CountPathElements();
    unistring last = count > 0 ? target.GetPathElement(count - 1) : unistring();
    target.SetToParent();
    target.mName = last;
    FilePlatformSpec spec;
    if (Error error = target.MakePlatformSpec(spec, true); error != 0) return error;
    return PlatformCreate(spec);
}

Error Directory::Delete() {
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    return PlatformDelete(spec);
}

// The walk finishes before the first deletion, so the tree does not change under it. If the walk
// fails, nothing is deleted.
Error Directory::DeleteAll() {
    DeleteAllListFunctor functor(*this);
    if (Error error = ProcessFiles(functor, kMaxDepth); error != 0) return error;
    return functor.DeleteAll();
}

Error Directory::ProcessFiles(ForEachFileFunctor& functor, unsigned short depth) const {
    if (depth > kMaxDepth) return Error(-1);
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    return PlatformProcessFiles(spec, functor, 1, depth);
}

// True when other lies strictly below this folder, at whatever depth; a folder is not its own
// child. With 2 elements here and 3 in other, elements 0 and 1 must match, ignoring case. A path
// without elements contains all that have some.
bool Directory::IsMyChild(const Directory& other) const {
    unsigned long mine = mUniversalPath.CountPathElements();
    unsigned long theirs = other.mUniversalPath.CountPathElements();
    if (mine >= theirs) return false;
    if (mine == 0) return true;
    for (unsigned long index = 0; index < mine; ++index) {
        if (!mUniversalPath.GetPathElement(index).CaseInsensitiveEqual(other.mUniversalPath.GetPathElement(index)))
            return false;
    }
    return true;
}

void Directory::SetToChild(const unistring& name) {
    // A name holding the separator or parent-step unit would become other elements or a
    // step up: no child has such a name.
    if (name.empty() || HoldsPathUnits(name)) return;
    // The path keeps its closing separator, so the next name can be appended directly. A refused
    // name has left the folder as it was, and the caller gets no sign of it.
    mUniversalPath.mPath += name;
    mUniversalPath.mPath.push_back(kSep);
}

// Only joins the parts: the name is not checked as in SetToChild, and the disk is not consulted.
UniversalPath Directory::MakeUniversalPath(const unistring& name) const {
    UniversalPath path(mUniversalPath);
    path.mName = name;
    return path;
}

// GetDirectory and RefreshCaches call this with sCacheMutex held. That mutex is not recursive, so
// a platform function reached from here must not take it again.
std::unique_ptr<Directory> Directory::AskPlatform(DirectoryType type) {
    switch (type) {
        case kExecutableDirectory: return PlatformGetExecutableDirectory();
        case kApplicationDirectory: return PlatformGetApplicationDirectory();
        case kApplicationSupportDirectory: return PlatformGetApplicationSupportDirectory();
        case kHomeDirectory: return PlatformGetHomeDirectory();
        case kLocalizedDirectory: {
            int language = -1;
            return PlatformGetLocalizedDirectory(language, true);
        }
        default: return PlatformGetDirectory(type);
    }
}

// The pointer belongs to the cache and must not be deleted. A type out of range shares the slot of
// kUnusedDirectory11, which keeps the index inside the array.
Directory* Directory::GetDirectory(DirectoryType type) {
    if (type < 0 || type >= kDirectoryTypeCount) type = kUnusedDirectory11;
    if (Directory* cached = sDirectoryList[type].load(std::memory_order_acquire)) return cached;
    std::lock_guard<std::mutex> lock(sCacheMutex);
    // Another thread may have filled the slot while this one waited; without the second look its
    // folder would be overwritten and leaked.
    if (Directory* cached = sDirectoryList[type].load(std::memory_order_acquire)) return cached;
    Directory* made = AskPlatform(type).release();
    sDirectoryList[type].store(made, std::memory_order_release);
    return made;
}

// Unlike GetDirectory, this checks the disk on each call, because a temporary folder can vanish
// while the program runs.
Directory* Directory::GetTemporaryDirectory() {
    Directory* cached = sTemporaryDirectory.load(std::memory_order_acquire);
    if (cached && cached->Exists()) return cached;
    std::lock_guard<std::mutex> lock(sCacheMutex);
    cached = sTemporaryDirectory.load(std::memory_order_acquire);
    if (!cached) {
        cached = PlatformGetTemporaryDirectory().release();
        sTemporaryDirectory.store(cached, std::memory_order_release);
        return cached;
    }
    // Another thread may already have restored the folder while this one waited for the lock.
    if (cached->Exists()) return cached;
    // Gone (a cleaner removed it): asking again makes it afresh, normally at the same place.
    std::unique_ptr<Directory> answer = PlatformGetTemporaryDirectory();
    // When the place is unchanged, the old pointer is kept and the new object discarded, so
    // nothing is retired needlessly.
    if (SameFolder(answer->mUniversalPath, cached->mUniversalPath)) return cached;
    return ReplaceCached(sTemporaryDirectory, std::move(answer));
}

// Asks the platform again for the folders listed and swaps a slot only if it was empty or the
// answer differs. Pointers handed out earlier go on naming the old folder, so callers must fetch
// them again to see the change.
void Directory::RefreshCaches() {
    static const DirectoryType kMoved[] = {kApplicationSupportDirectory, kDesktopDirectory, kDocumentsDirectory,
                                           kUserApplicationSupportDirectory, kCacheDirectory};
    std::lock_guard<std::mutex> lock(sCacheMutex);
    for (DirectoryType type : kMoved) {
        std::unique_ptr<Directory> answer = AskPlatform(type);
        Directory* cached = sDirectoryList[type].load(std::memory_order_acquire);
        if (!cached || !SameFolder(answer->mUniversalPath, cached->mUniversalPath))
            ReplaceCached(sDirectoryList[type], std::move(answer));
    }
    std::unique_ptr<Directory> answer = PlatformGetTemporaryDirectory();
    Directory* cached = sTemporaryDirectory.load(std::memory_order_acquire);
    if (!cached || !SameFolder(answer->mUniversalPath, cached->mUniversalPath))
        ReplaceCached(sTemporaryDirectory, std::move(answer));
}

// Tries the candidates in order, using found as working space, so its earlier content is lost even
// when the search fails.
bool FindDirectory(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
                   bool takeFirst) {
    for (const UniversalPath& candidate : candidates) {
        if (candidate.mType != UniversalPath::kType_FilePlatform && candidate.mType != UniversalPath::kType_File)
            continue;
        found.mType = candidate.mType;
        found.mPath = candidate.mPath;
        found.mName = candidate.mName;
        // A path that begins with the separator is taken as absolute; others are resolved against
        // base, and a candidate for which that fails is skipped.
        bool usable = (!found.mPath.empty() && found.mPath[0] == kSep) || found.SetAbsoluteFrom(base) == 0;
        if (!usable) continue;
        // With takeFirst, the first candidate that resolves wins, whether or not it exists on
        // disk.
        if (takeFirst) return true;
        // Directory drops the name, so this tests the folder in mPath and not an entry called
        // mName inside it.
        if (Directory(found).Exists()) return true;
    }
    found.Clear();
    return false;
}

// Tries the path as a folder first, then as a file. An empty name makes this test the folder in
// mPath itself.
bool UniversalPath::Exists(bool& isFolder) const {
    isFolder = false;
    Directory folder(*this);
    folder.SetToChild(mName);
    // SetToChild ignores a name with such units, leaving folder at the parent; without this check,
    // the parent's existence would be reported as the entry's own.
    if (!HoldsPathUnits(mName) && folder.Exists()) {
        isFolder = true;
        return true;
    }
    return File::Exists(*this);
}

Error UniversalPath::Delete() const { return PlatformDelete(); }

}  // namespace Quarn
