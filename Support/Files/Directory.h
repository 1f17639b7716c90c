#pragma once
// A folder on disk: a UniversalPath whose name is empty, with its existence test,
// creation, deletion (also of a whole tree), walks with a callback object, and the
// special folders of the device, each found once and kept for the life of the process.

#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

// The callback of Directory::ProcessFiles: the filter chooses the entries to visit, the
// visit answers whether the walk goes on.
class ForEachFileFunctor {
public:
    enum Kinds : int32_t { kAllEntries = 0, kFilesOnly = 1, kFoldersOnly = 2 };
    static constexpr uint32_t kVisitInvisible = 1;  // entries whose name begins with "."

    ForEachFileFunctor() = default;
    ForEachFileFunctor(int32_t kinds, uint32_t flags) : mKinds(kinds), mFlags(flags) {}
    virtual ~ForEachFileFunctor() = default;

    virtual bool operator()(const UniversalPath& entry);
    virtual bool operator()(const UniversalPath& entry, void* const& data);
    virtual bool operator()(const UniversalPath& entry, bool isFolder, bool isInvisible);

    int32_t mKinds = kAllEntries;  // 0 every entry, 2 folders only, other values files only
    uint32_t mFlags = 0;
};

class Directory {
public:
    enum DirectoryType : int {
        kExecutableDirectory = 0,
        kApplicationDirectory = 1,
        kApplicationSupportDirectory = 2,
        kHomeDirectory = 3,
        kLocalizedDirectory = 4,
        kDesktopDirectory = 5,
        kDocumentsDirectory = 6,
        kUserApplicationSupportDirectory = 7,
        kRootDirectory = 8,
        kCacheDirectory = 9,
        kUnusedDirectory10 = 10,  // no such folder here: an empty path
        kUnusedDirectory11 = 11,
    };
    static constexpr int kDirectoryTypeCount = 12;
    static constexpr unsigned short kMaxDepth = 100;

    // The folder of path: a file's path gives the file's folder.
    explicit Directory(const UniversalPath& path);

    bool Exists() const;
    // Creates the last folder of the path; its parents must exist.
    Error Create();
    // Removes the folder, which must be empty.
    Error Delete();
    // Removes the folder with everything below it; a symbolic link inside is removed,
    // never followed.
    Error DeleteAll();
    // Walks the entries below the folder, each folder before its contents: depth 0 or 1
    // only the folder's own entries, 2 to 100 the whole tree, above 100 an error (-1).
    Error ProcessFiles(ForEachFileFunctor& functor, unsigned short depth) const;

    // Whether other lies strictly below this folder (elements compared ignoring case).
    bool IsMyChild(const Directory& other) const;
    // Moves into the child folder name; an empty name, or one holding the separator or
    // parent-step unit, changes nothing.
    void SetToChild(const unistring& name);
    UniversalPath MakeUniversalPath(const unistring& name) const;
    const UniversalPath& GetUniversalPath() const { return mUniversalPath; }

    // The special folder of type, owned by the class and valid until exit. Not created.
    static Directory* GetDirectory(DirectoryType type);
    // This user's private temporary folder (mode 0700), owned by the class. When it has
    // gone and comes back elsewhere, a new object stands for it; the old one is kept as is.
    static Directory* GetTemporaryDirectory();
    // Moves the per-user folders (documents, desktop, support, cache, temporary) below
    // the folder of root (an empty path: back to the user's usual folders). The cached
    // folders that move are replaced; those handed out before keep their old paths.
    static void SetDataRoot(const UniversalPath& root);

    // The operating-system half.
    static Error PlatformExists(const FilePlatformSpec& spec);
    static Error PlatformCreate(const FilePlatformSpec& spec);
    static Error PlatformDelete(const FilePlatformSpec& spec);
    static Error PlatformProcessFiles(const FilePlatformSpec& spec, ForEachFileFunctor& functor, unsigned short level,
                                      unsigned short depth);
    static std::unique_ptr<Directory> PlatformGetDirectory(DirectoryType type);
    static std::unique_ptr<Directory> PlatformGetExecutableDirectory();
    static std::unique_ptr<Directory> PlatformGetApplicationDirectory();
    static std::unique_ptr<Directory> PlatformGetApplicationSupportDirectory();
    static std::unique_ptr<Directory> PlatformGetHomeDirectory();
    static std::unique_ptr<Directory> PlatformGetLocalizedDirectory(int& language, bool flag);
    static std::unique_ptr<Directory> PlatformGetTemporaryDirectory();

    UniversalPath mUniversalPath;

private:
    static std::unique_ptr<Directory> AskPlatform(DirectoryType type);
    // Replaces the cached per-user folders whose place has changed.
    static void RefreshCaches();
};

// Gathers every entry of a tree, the tree's own folder first, and deletes them deepest
// first.
class DeleteAllListFunctor : public ForEachFileFunctor {
public:
    explicit DeleteAllListFunctor(const Directory& directory);
    using ForEachFileFunctor::operator();
    bool operator()(const UniversalPath& entry) override;
    // Deletes the list from its back; every element is tried, the first error returned.
    Error DeleteAll();

    std::vector<UniversalPath> mList;
};

// The first usable folder of candidates (relative ones taken against base); with
// takeFirst no existence test is made. Clears found and answers false when none is.
bool FindDirectory(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
                   bool takeFirst);

}  // namespace Quarn
