/*
 * Runs cache entries against real files in the fixture's folder and checks the outcome twice: in
 * the entry's own fields and on disk. An entry is saved under its key, a second entry is bound to
 * the same file and restores the data against a digest, and removal then clears emptied parent
 * folders up to a base folder. Error codes are compared as plain numbers, so a changed code shows
 * up here. The remaining cases cover folder creation, free space, the key digest and symbolic
 * links.
 */
#include "Support/Files/CacheEntry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;

namespace {
using CacheEntryTest = FilesTest::TempFolder;

unistring Text(const std::string& text) {
    unistring result;
    result.ConvertFromStdString(text, 1);
    return result;
}

// The extra byte keeps the allocation non-zero for empty text, but it is never set, so the block
// has no terminator and its size must be passed separately. The tests hand the block to an entry
// and do not free it.
void* Block(const std::string& bytes) {
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}
}  // namespace

TEST_F(CacheEntryTest, CreatesTheFoldersOfAPath) {
    UniversalPath file;
    // A path without any slash names no folder to create and is refused.
    EXPECT_EQ(CreateDirectoriesForPath(Text("nofolder.png"), file), 20500);
    ASSERT_EQ(CreateDirectoriesForPath(Text(mFolder + "/pages/shots/first.png"), file), 0);
    EXPECT_EQ(file.GetCommandLineFormat(), Text(mFolder + "/pages/shots/first.png"));
    EXPECT_TRUE(std::filesystem::is_directory(FullName("pages/shots")));
    struct stat info;
    // Fatal on failure, because info would be uninitialized in the next check. The mask 0777 there
    // drops the file type bits of st_mode and leaves the permissions, which must be for the owner
    // only.
    ASSERT_EQ(::stat(FullName("pages").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // With a trailing slash every part is a folder, so "b" is created too and no file name
    // remains.
    ASSERT_EQ(CreateDirectoriesForPath(Text(mFolder + "/a/b/"), file), 0);
    EXPECT_TRUE(file.mName.empty());
    EXPECT_TRUE(std::filesystem::is_directory(FullName("a/b")));
}

TEST_F(CacheEntryTest, SavesRestoresAndChecksTheDigest) {
    CacheEntry entry(Block("picture bytes"), 13);
    EXPECT_EQ(entry.mDigest.size(), 32u);
    EXPECT_EQ(entry.mDigest, DigestText("picture bytes", 13));
    entry.mKey = Text(mFolder + "/p/one.png");
    ASSERT_EQ(entry.SaveDataToFile(), 0);
    EXPECT_EQ(entry.mFilePath, entry.mKey);
    EXPECT_EQ(ReadFile("p/one.png"), "picture bytes");
    struct stat info;
    ASSERT_EQ(::stat(FullName("p/one.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Never over an existing file.
    CacheEntry again(Block("other"), 5);
    again.mKey = entry.mKey;
    EXPECT_EQ(again.SaveDataToFile(), 20406);
    EXPECT_EQ(ReadFile("p/one.png"), "picture bytes");

    CacheEntry later;
    // Binding to an existing file takes state and size from the disk; the contents come only with
    // the restore.
    later.SetActualPath(entry.mKey);
    EXPECT_EQ(later.mState, kCacheEntryOnDisk);
    EXPECT_EQ(later.mSize, 13u);
    unistring digest = entry.mDigest;
    unistring lower = digest;
    // Adding 32 turns "A" to "F" into "a" to "f". The same digest in lower case must be refused
    // with 824, so the comparison is exact, and the refused contents must not stay in the entry.
    for (auto& unit : lower)
        if (unit >= 'A' && unit <= 'F') unit = static_cast<unsigned short>(unit + 32);
    EXPECT_EQ(later.RestoreItemFromFile(lower), 824);
    EXPECT_EQ(later.mData, nullptr);
    EXPECT_TRUE(later.mDigest.empty());
    // The failed attempt leaves the entry bound to its file, so the right digest works on the same
    // object.
    ASSERT_EQ(later.RestoreItemFromFile(digest), 0);
    EXPECT_EQ(std::memcmp(later.mData, "picture bytes", 13), 0);
    ASSERT_EQ(later.RestoreItemFromFile(unistring()), 0);

    CacheEntry missing;
    missing.SetActualPath(Text(mFolder + "/p/none.png"));
    EXPECT_EQ(missing.mState, kCacheEntryNone);
    // ConvertNSError gives the same 20405 for a file that does not exist.
    EXPECT_EQ(missing.RestoreItemFromFile(unistring()), 20405);
}

TEST_F(CacheEntryTest, RemovingTheFileClimbsOnlyThroughEmptiedFolders) {
    WriteFile("keep.txt", "");
    std::filesystem::create_directories(FullName("base/x/y"));
    WriteFile("base/x/other", "o");
    WriteFile("base/x/y/file", "f");
    CacheEntry entry;
    entry.mFilePath = Text(FullName("base/x/y/file"));
    entry.mBaseFolder = Text(FullName("base") + "/");
    // Removing the file empties "y", which goes as well; "x" still holds "other", so the climb
    // ends there.
    EXPECT_EQ(entry.RemoveFile(), 0);
    EXPECT_TRUE(entry.mFilePath.empty());
    EXPECT_FALSE(std::filesystem::exists(FullName("base/x/y")));
    EXPECT_TRUE(std::filesystem::exists(FullName("base/x/other")));

    std::filesystem::remove(FullName("base/x/other"));
    WriteFile("base/x/last", "l");
    entry.mFilePath = Text(FullName("base/x/last"));
    // Now "last" was the only thing in "x", so "x" goes. That leaves "base" empty too, yet it
    // stays because it is the base folder.
    EXPECT_EQ(entry.RemoveFile(), 0);
    EXPECT_FALSE(std::filesystem::exists(FullName("base/x")));
    EXPECT_TRUE(std::filesystem::exists(FullName("base")));

    // A file deleted by someone else: success, and the path is forgotten.
    entry.mFilePath = Text(FullName("base/gone"));
    EXPECT_EQ(entry.RemoveFile(), 0);
    EXPECT_TRUE(entry.mFilePath.empty());

    // Without a base folder no folder is removed.
    std::filesystem::create_directories(FullName("lone"));
    WriteFile("lone/f", "");
    CacheEntry unbased;
    unbased.mFilePath = Text(FullName("lone/f"));
    EXPECT_EQ(unbased.RemoveFile(), 0);
    EXPECT_TRUE(std::filesystem::exists(FullName("lone")));
}

TEST_F(CacheEntryTest, FreeSpaceAndKeyDigest) {
    // The largest uint64_t stands for space that could not be determined, so a caller comparing
    // sizes sees no shortage. A real folder must report less.
    EXPECT_EQ(GetAvailableSpaceOnVolume(unistring()), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(GetAvailableSpaceOnVolume(Text(mFolder + "/missing/x")), std::numeric_limits<uint64_t>::max());
    EXPECT_LT(GetAvailableSpaceOnVolume(Text(mFolder)), std::numeric_limits<uint64_t>::max());
    // The units go in most significant byte first: "A" is the bytes 00 41.
    CRC digest = unistringMD5(Text("A"));
    // The length 2 is passed explicitly because the text starts with a zero byte. "A" is no octal
    // digit, so the escape ends before it and the literal holds exactly 00 41.
    EXPECT_EQ(CRC::ConvertDataToBase16String(digest.mBytes, 16), DigestText("\0A", 2));
}

TEST_F(CacheEntryTest, RemovalNeverTakesTheBaseFolderWrittenWithoutASlash) {
    for (const std::string& base : {FullName("base"), FullName("base") + "/"}) {
        // Needed in both rounds, since the removal below deletes "x" and "y" each time.
        std::filesystem::create_directories(FullName("base/x/y"));
        WriteFile("base/x/y/file", "f");
        CacheEntry entry;
        entry.mFilePath = Text(FullName("base/x/y/file"));
        entry.mBaseFolder = Text(base);
        EXPECT_EQ(entry.RemoveFile(), 0);
        EXPECT_FALSE(std::filesystem::exists(FullName("base/x")));
        EXPECT_TRUE(std::filesystem::is_directory(FullName("base"))) << base;
        // A file straight in the base folder.
        WriteFile("base/file", "f");
        entry.mFilePath = Text(FullName("base/file"));
        // The file's parent is already the base folder and is now empty, so the climb must stop
        // before its first step.
        EXPECT_EQ(entry.RemoveFile(), 0);
        EXPECT_TRUE(std::filesystem::is_directory(FullName("base"))) << base;
    }
}

TEST_F(CacheEntryTest, LinksAreNeitherWrittenThroughNorRead) {
    WriteFile("secret", "secret");
    std::filesystem::create_directories(FullName("c"));
    std::filesystem::create_symlink(FullName("outside"), FullName("c/dangling"));
    std::filesystem::create_symlink(FullName("secret"), FullName("c/link"));
    // The two links fail in different ways if followed: the dangling one looks like a free name
    // and would create "outside", the other would overwrite or read "secret".
    for (const char* name : {"c/dangling", "c/link"}) {
        CacheEntry entry(Block("new"), 3);
        entry.mKey = Text(FullName(name));
        EXPECT_EQ(entry.SaveDataToFile(), 20406) << name;
        EXPECT_TRUE(entry.mFilePath.empty());
        CacheEntry bound;
        bound.SetActualPath(Text(FullName(name)));
        EXPECT_EQ(bound.mState, kCacheEntryNone) << name;
        // Even when told the path, the entry does not read through the link.
        bound.mFilePath = Text(FullName(name));
        EXPECT_NE(bound.RestoreItemFromFile(unistring()), 0);
        EXPECT_EQ(bound.mData, nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(FullName("outside")));
    EXPECT_EQ(ReadFile("secret"), "secret");
    // Removing a link removes the link, never what it points at.
    CacheEntry entry;
    entry.mFilePath = Text(FullName("c/link"));
    EXPECT_EQ(entry.RemoveFile(), 0);
    // Asks about the link itself. An exists check follows links, so it would also be false if the
    // target had been deleted and the link left behind.
    EXPECT_FALSE(std::filesystem::is_symlink(FullName("c/link")));
    EXPECT_EQ(ReadFile("secret"), "secret");
}
