/*
 * Exercises folder walking, deletion, creation, path comparison and the special-folder lookup
 * against a real temporary tree. The fixture builds files and links on disk, a recording functor
 * collects what a walk reports, and results are checked both through the returned codes and by
 * looking at the disk directly. The last two tests change process-wide state, the data root, and
 * put it back before they end so that later tests don't resolve folders inside a deleted fixture.
 * One of them also runs reader threads against a temporary folder that moves.
 */
#include "Support/Files/Directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/File.h"
#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;
namespace fs = std::filesystem;

namespace {

// Builds the string type from plain ASCII literals; text outside ASCII goes through
// ConvertFromStdString instead.
unistring U(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// Fixture that adds a sample tree with visible and hidden entries at two levels, and shortcuts
// between on-disk names and portable paths.
class DirectoryTest : public FilesTest::TempFolder {
protected:
    // a/  a/b/  a/b/deep.txt  a/f.txt  .hidden  .hdir/  .hdir/in.txt  top.txt
    void MakeTree() {
        fs::create_directories(FullName("a/b"));
        fs::create_directories(FullName(".hdir"));
        WriteFile("a/b/deep.txt", "d");
        WriteFile("a/f.txt", "f");
        WriteFile(".hidden", "h");
        WriteFile(".hdir/in.txt", "i");
        WriteFile("top.txt", "t");
    }
    // Makes a Directory for a folder below the fixture, or for the fixture itself when the name is
    // empty. The "x" is a throwaway file name: Directory keeps the folder part of a path and drops
    // the name, so "a" becomes "a/x" and then the folder a/.
    Directory Folder(const std::string& name = std::string()) const {
        return Directory(name.empty() ? PathOf("x") : PathOf(name + "/x"));
    }
public:
    // The entry's path below the fixture folder; folders end with "/".
    std::string Relative(const UniversalPath& path) const {
        // The extra 1 skips the slash after the fixture folder. The min keeps substr from throwing
        // when the text is no longer than the folder itself; the result is then empty.
        std::string text = path.GetOSCommandLineFormat();
        return text.substr(std::min(text.size(), mFolder.size() + 1));
    }
};

// Functor that notes the relative path of what a walk hands it, in order. It refers to the fixture
// rather than copying it, so it must not outlive the test. The using declaration keeps the base
// overloads visible, which the override below would otherwise hide.
class Recorder : public ForEachFileFunctor {
public:
    // A negative stopAfter means the walk is never cut short.
    Recorder(const DirectoryTest& test, int32_t kinds, uint32_t flags, int stopAfter = -1)
        : ForEachFileFunctor(kinds, flags), mTest(test), mStopAfter(stopAfter) {}
    using ForEachFileFunctor::operator();
    bool operator()(const UniversalPath& entry) override {
        mOrder.push_back(mTest.Relative(entry));
        // True asks the walk to go on. With mStopAfter 1, the first entry makes the size 1, 1 < 1
        // is false, and the walk ends after that entry.
        return mStopAfter < 0 || int(mOrder.size()) < mStopAfter;
    }
    // Drops the order, so comparisons don't depend on how the file system lists siblings.
    std::set<std::string> Seen() const { return {mOrder.begin(), mOrder.end()}; }
    const DirectoryTest& mTest;
    int mStopAfter;
    std::vector<std::string> mOrder;
};

}  // namespace

TEST_F(DirectoryTest, WalkFiltersByKindVisibilityAndDepth) {
    MakeTree();
    // Kinds 0 reports files and folders, 1 files, 2 folders; flag 1 adds hidden entries. Depth 0
    // gives the same result as depth 1. Hidden folders are entered even when they are not
    // reported: with flags 0 and depth 2, ".hdir/in.txt" is expected although ".hdir/" is not.
    struct Case {
        int32_t kinds;
        uint32_t flags;
        unsigned short depth;
        std::set<std::string> expected;
    } cases[] = {
        {0, 0, 1, {"a/", "top.txt"}},
        {0, 1, 1, {"a/", "top.txt", ".hidden", ".hdir/"}},
        {1, 0, 1, {"top.txt"}},
        {2, 1, 1, {"a/", ".hdir/"}},
        {0, 0, 0, {"a/", "top.txt"}},
        {0, 0, 2, {"a/", "a/b/", "a/b/deep.txt", "a/f.txt", "top.txt", ".hdir/in.txt"}},
        {1, 1, 100, {"a/b/deep.txt", "a/f.txt", "top.txt", ".hidden", ".hdir/in.txt"}},
        {2, 0, 100, {"a/", "a/b/"}},
    };
    for (const Case& c : cases) {
        Recorder recorder(*this, c.kinds, c.flags);
        EXPECT_EQ(Folder().ProcessFiles(recorder, c.depth), 0);
        EXPECT_EQ(recorder.Seen(), c.expected) << "kinds " << c.kinds << " flags " << c.flags << " depth " << c.depth;
    }
}

TEST_F(DirectoryTest, WalkVisitsFoldersBeforeTheirContentsAndStopsWhenAsked) {
    MakeTree();
    Recorder all(*this, 0, 1);
    ASSERT_EQ(Folder().ProcessFiles(all, 100), 0);
    // Positions are iterators into one vector, so "less than" means "reported earlier".
    auto at = [&](const std::string& name) { return std::find(all.mOrder.begin(), all.mOrder.end(), name); };
    EXPECT_LT(at("a/"), at("a/b/"));
    EXPECT_LT(at("a/b/"), at("a/b/deep.txt"));

    // Stopping on request is a normal end, hence 0 and not an error code.
    Recorder once(*this, 0, 1, 1);
    EXPECT_EQ(Folder().ProcessFiles(once, 100), 0);
    EXPECT_EQ(once.mOrder.size(), 1u);

    // Depth 100 is accepted above; 101 is refused before the first entry is visited.
    Recorder tooDeep(*this, 0, 1);
    EXPECT_EQ(Folder().ProcessFiles(tooDeep, 101), -1);
    EXPECT_TRUE(tooDeep.mOrder.empty());

    // A folder that doesn't exist walks like an empty one.
    Recorder missing(*this, 0, 1);
    EXPECT_EQ(Folder("nothing").ProcessFiles(missing, 2), 0);
    EXPECT_TRUE(missing.mOrder.empty());
}

TEST_F(DirectoryTest, BaseFunctorVisitsNothingAndFilterFollowsKinds) {
    ForEachFileFunctor functor(2, 0);
    UniversalPath path = PathOf("x");
    void* data = nullptr;
    // The two visiting overloads answer false in the base class, so a walk with a plain functor
    // would stop at once. The overload with two flags is the filter: the first flag says the entry
    // is a folder, the second that it is hidden.
    EXPECT_FALSE(functor(path));
    EXPECT_FALSE(functor(path, data));
    EXPECT_TRUE(functor(path, true, false));
    EXPECT_FALSE(functor(path, false, false));
    EXPECT_FALSE(functor(path, true, true));
    functor.mKinds = 7;  // any other value: files only
    EXPECT_TRUE(functor(path, false, false));
    EXPECT_FALSE(functor(path, true, false));
}

TEST_F(DirectoryTest, DeleteNeedsAnEmptyFolderAndDeleteAllTakesEverything) {
    MakeTree();
    Directory a = Folder("a");
    // Refused because a/ still has contents, and the refusal leaves them untouched.
    EXPECT_EQ(a.Delete(), -1);
    EXPECT_TRUE(fs::exists(FullName("a/b/deep.txt")));

    Directory root = Folder();
    // DeleteAll removes the folder itself along with its contents, here the fixture folder.
    EXPECT_EQ(root.DeleteAll(), 0);
    EXPECT_FALSE(fs::exists(mFolder));
    EXPECT_FALSE(root.Exists());
}

TEST_F(DirectoryTest, DeleteAllNeverFollowsASymbolicLinkOutOfTheTree) {
    // The link targets sit beside tree/, still inside the fixture, so a deletion that followed a
    // link would show up as a lost precious.txt.
    std::string outside = mFolder + "/outside";
    fs::create_directories(outside + "/keep");
    WriteFile("outside/keep/precious.txt", "p");
    fs::create_directories(FullName("tree/sub"));
    WriteFile("tree/sub/own.txt", "o");
    // Three cases: a folder link at the top, a hidden folder link one level down, and a link to a
    // file. The links themselves must go, or tree/ could not be removed.
    fs::create_directory_symlink(outside, FullName("tree/link"));
    fs::create_directory_symlink(outside + "/keep", FullName("tree/sub/.deeplink"));
    fs::create_symlink(outside + "/keep/precious.txt", FullName("tree/filelink"));

    EXPECT_EQ(Folder("tree").DeleteAll(), 0);
    EXPECT_FALSE(fs::exists(FullName("tree")));
    EXPECT_EQ(ReadFile("outside/keep/precious.txt"), "p");

    // The same through UniversalPath's deletion of a folder with its contents.
    fs::create_directories(FullName("tree2"));
    fs::create_directory_symlink(outside, FullName("tree2/link"));
    UniversalPath tree2 = Folder("tree2").GetUniversalPath();
    EXPECT_EQ(tree2.Delete(), 0);
    EXPECT_FALSE(fs::exists(FullName("tree2")));
    EXPECT_EQ(ReadFile("outside/keep/precious.txt"), "p");
}

// Names on disk that hold the units a portable path gives structure to are refused:
// the walk reports them and DeleteAll deletes nothing, least of all outside its tree.
TEST_F(DirectoryTest, NamesHoldingPathUnitsNeverLeadOutOfTheTree) {
    // These are the UTF-8 bytes of U+E001 and U+E000, written as bytes so they land on disk
    // exactly like this.
    const std::string kParentUnit = "\xEE\x80\x81", kSeparatorUnit = "\xEE\x80\x80";
    struct Case {
        std::string folder;  // the awkward folder inside tree/
    } cases[] = {{kParentUnit}, {"a" + kSeparatorUnit + "b"}, {kSeparatorUnit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Bait: if the awkward folder were read as a parent step, "tree/<folder>/victim.txt" would
        // mean this file. The differing contents "v" and "inner" tell the two apart.
        WriteFile("victim.txt", "v");
        fs::create_directories(FullName("tree/" + c.folder));
        WriteFile("tree/" + c.folder + "/victim.txt", "inner");
        WriteFile("tree/plain.txt", "p");

        Recorder walk(*this, ForEachFileFunctor::kAllEntries, ForEachFileFunctor::kVisitInvisible);
        // The refused name turns the result into 20403 but doesn't end the walk: its sibling
        // plain.txt is still reported.
        EXPECT_EQ(Folder("tree").ProcessFiles(walk, Directory::kMaxDepth), 20403);
        EXPECT_EQ(walk.Seen(), std::set<std::string>{"tree/plain.txt"});

        // All or nothing: plain.txt could be deleted on its own, yet it has to survive as well.
        EXPECT_EQ(Folder("tree").DeleteAll(), 20403);
        EXPECT_EQ(ReadFile("victim.txt"), "v");
        EXPECT_EQ(ReadFile("tree/" + c.folder + "/victim.txt"), "inner");
        EXPECT_EQ(ReadFile("tree/plain.txt"), "p");

        // Such a name handed in as a child or as the name of a path leads nowhere either.
        unistring name;
        name.ConvertFromStdString(c.folder, 1);
        Directory child = Folder("tree");
        // A refused child name leaves the Directory where it was instead of moving it.
        child.SetToChild(name);
        EXPECT_EQ(child.GetUniversalPath().mPath, Folder("tree").GetUniversalPath().mPath);
        // Starts as true so that the check below proves Exists resets it when it answers false.
        bool isFolder = true;
        EXPECT_FALSE(Folder("tree").MakeUniversalPath(name).Exists(isFolder));
        EXPECT_FALSE(isFolder);
        EXPECT_EQ(ReadFile("victim.txt"), "v");
        // Clears the awkward folder, since the next case counts on tree/ holding only its own.
        fs::remove_all(FullName("tree"));
    }
}

TEST_F(DirectoryTest, CreateMakesTheLastFolderOnly) {
    Directory fresh = Folder("fresh");
    EXPECT_FALSE(fresh.Exists());
    EXPECT_EQ(fresh.Create(), 0);
    EXPECT_TRUE(fresh.Exists());
    // 20406 reports a folder that is already there; 20405 below reports a missing parent, and also
    // a missing folder on deletion.
    EXPECT_EQ(fresh.Create(), 20406);
    EXPECT_EQ(Folder("no/parent").Create(), 20405);
    EXPECT_EQ(fresh.Delete(), 0);
    EXPECT_EQ(fresh.Delete(), 20405);
}

TEST_F(DirectoryTest, PathsInsideAFolder) {
    WriteFile("file.txt", "x");
    UniversalPath file = PathOf("file.txt");
    Directory folder(file);
    EXPECT_TRUE(folder.GetUniversalPath().mName.empty());
    UniversalPath back = folder.MakeUniversalPath(file.mName);
    EXPECT_EQ(back.mPath, file.mPath);
    EXPECT_EQ(back.mName, file.mName);

    Directory same(folder);
    // An empty child name is no step at all and keeps the path.
    same.SetToChild(unistring());
    EXPECT_EQ(same.GetUniversalPath().mPath, folder.GetUniversalPath().mPath);

    same.SetToChild(file.mName);  // names a regular file, not a folder
    // SetToChild works on the path alone and doesn't look at the disk; Exists does, and wants a
    // folder. IsMyChild likewise compares paths, so it still answers true.
    EXPECT_FALSE(same.Exists());
    EXPECT_EQ(folder.IsMyChild(same), true);
}

TEST_F(DirectoryTest, IsMyChildComparesElementsIgnoringCase) {
    UniversalPath base;
    base.SetCommandLineFormat(U("/Data/Sales/"), true);
    Directory sales(base);
    auto at = [](const char* text) {
        UniversalPath path;
        path.SetCommandLineFormat(U(text), true);
        return Directory(path);
    };
    // A folder is not its own child, and neither is its parent; a child must lie strictly below.
    // The empty path in the last check counts as a parent of sales.
    EXPECT_FALSE(sales.IsMyChild(sales));
    EXPECT_TRUE(sales.IsMyChild(at("/DATA/sales/2024/")));
    EXPECT_FALSE(sales.IsMyChild(at("/Data/Other/2024/")));
    EXPECT_FALSE(sales.IsMyChild(at("/Data/")));
    EXPECT_TRUE(Directory(UniversalPath()).IsMyChild(sales));
}

TEST_F(DirectoryTest, UniversalPathExistsAndDelete) {
    WriteFile("f.txt", "x");
    bool isFolder = true;
    EXPECT_TRUE(PathOf("f.txt").Exists(isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(Folder().GetUniversalPath().Exists(isFolder));
    EXPECT_TRUE(isFolder);
    fs::create_directory(FullName("sub"));
    EXPECT_TRUE(PathOf("sub").Exists(isFolder));  // a folder named as a file
    EXPECT_TRUE(isFolder);
    EXPECT_FALSE(PathOf("none").Exists(isFolder));
    // Deleting a file path with nothing there succeeds, unlike Directory::Delete, which answers
    // 20405 for a missing folder.
    EXPECT_EQ(PathOf("none").Delete(), 0);
    EXPECT_EQ(PathOf("f.txt").Delete(), 0);
    EXPECT_FALSE(fs::exists(FullName("f.txt")));
}

TEST_F(DirectoryTest, FindDirectoryTakesTheFirstUsableFolder) {
    // Preset to a stale value to show that a failed search clears the result.
    UniversalPath found = PathOf("stale");
    EXPECT_FALSE(FindDirectory({}, PathOf("x"), found, false));
    EXPECT_TRUE(found.mPath.empty() && found.mName.empty());

    fs::create_directory(FullName("real"));
    UniversalPath missing = Folder("missing").GetUniversalPath();
    UniversalPath relative;
    relative.SetCommandLineFormat(U("real/"), true);
    // This folder exists, but its type makes the search pass over it even though it comes first.
    UniversalPath wrongType = Folder("real").GetUniversalPath();
    wrongType.mType = UniversalPath::kType_QXNet;
    UniversalPathList candidates = {wrongType, missing, relative};
    // With false, a folder that doesn't exist is skipped, so the relative candidate wins, resolved
    // against the base given as second argument.
    ASSERT_TRUE(FindDirectory(candidates, Folder().GetUniversalPath(), found, false));
    EXPECT_EQ(found.GetOSCommandLineFormat(), mFolder + "/real/");

    // With true, absence no longer rules a candidate out, so missing/ wins by coming earlier in
    // the list.
    ASSERT_TRUE(FindDirectory(candidates, Folder().GetUniversalPath(), found, true));
    EXPECT_EQ(found.GetOSCommandLineFormat(), mFolder + "/missing/");
}

TEST_F(DirectoryTest, SpecialFoldersAreCachedAndFollowTheDataRoot) {
    Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory);
    EXPECT_EQ(Directory::GetDirectory(Directory::kDocumentsDirectory), documents);
    EXPECT_TRUE(Directory::GetDirectory(Directory::kUnusedDirectory10)->GetUniversalPath().mPath.empty());
    EXPECT_EQ(Directory::GetDirectory(Directory::kRootDirectory)->GetUniversalPath().GetOSCommandLineFormat(), "/");

    char exe[4096] = {};
    // readlink writes no terminator; the zeroed buffer with one byte held back supplies it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(Directory::GetDirectory(Directory::kExecutableDirectory)->GetUniversalPath().GetOSCommandLineFormat(),
              fs::path(exe).parent_path().string() + "/");

    Directory* temporary = Directory::GetTemporaryDirectory();
    std::string before = temporary->GetUniversalPath().GetOSCommandLineFormat();
    Directory::SetDataRoot(Folder().GetUniversalPath());
    // Folders that moved are new objects; those handed out before keep their paths.
    Directory* moved = Directory::GetDirectory(Directory::kDocumentsDirectory);
    EXPECT_EQ(moved->GetUniversalPath().GetOSCommandLineFormat(), mFolder + "/Documents/");
    EXPECT_NE(documents->GetUniversalPath().GetOSCommandLineFormat(), mFolder + "/Documents/");
    EXPECT_EQ(Directory::GetDirectory(Directory::kCacheDirectory)->GetUniversalPath().GetOSCommandLineFormat(),
              mFolder + "/Cache/");
    Directory* rooted = Directory::GetTemporaryDirectory();
    EXPECT_EQ(rooted->GetUniversalPath().GetOSCommandLineFormat(), mFolder + "/Temporary/");
    EXPECT_EQ(temporary->GetUniversalPath().GetOSCommandLineFormat(), before);
    struct stat info;
    // The lookup above has to create the folder for stat to succeed, and with access for its owner
    // only.
    ASSERT_EQ(::stat((mFolder + "/Temporary").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A removed temporary folder is made afresh, at the same place and address.
    fs::remove(mFolder + "/Temporary");
    EXPECT_EQ(Directory::GetTemporaryDirectory(), rooted);
    EXPECT_TRUE(rooted->Exists());
    // Returns to the default folders. Objects handed out under the old root must keep their paths
    // through this change too.
    Directory::SetDataRoot(UniversalPath());
    EXPECT_EQ(moved->GetUniversalPath().GetOSCommandLineFormat(), mFolder + "/Documents/");
    EXPECT_NE(Directory::GetDirectory(Directory::kDocumentsDirectory)->GetUniversalPath().GetOSCommandLineFormat(),
              mFolder + "/Documents/");
}

// The temporary folder is removed and comes back elsewhere while other threads read the
// folder they were given: what they read never changes under them.
TEST_F(DirectoryTest, TemporaryFolderComingBackElsewhereLeavesReadersAlone) {
    Directory::SetDataRoot(Folder("one").GetUniversalPath());
    fs::create_directories(FullName("one"));
    Directory* first = Directory::GetTemporaryDirectory();
    const std::string firstPath = first->GetUniversalPath().GetOSCommandLineFormat();
    ASSERT_EQ(firstPath, mFolder + "/one/Temporary/");

    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        // The readers capture first, firstPath and done by reference, so they must be joined
        // before this scope ends.
        readers.emplace_back([&] {
            while (!done) {
                Directory* now = Directory::GetTemporaryDirectory();
                std::string text = now->GetUniversalPath().GetOSCommandLineFormat();
                EXPECT_FALSE(text.empty());
                EXPECT_EQ(first->GetUniversalPath().GetOSCommandLineFormat(), firstPath);
            }
        });
    }
    // The folder goes, and the platform now answers another place for it.
    fs::create_directories(FullName("two"));
    // Set before the old folder is removed: a reader noticing the loss in between would otherwise
    // bring the folder back under one/. It goes to the platform layer directly, so Directory is
    // not told and finds out only when it has to make the folder again.
    Platform::Files::SetDataRoot(mFolder + "/two");
    fs::remove_all(FullName("one/Temporary"));
    Directory* second = Directory::GetTemporaryDirectory();
    done = true;
    // Must happen before the vector is destroyed, as destroying a joinable std::thread ends the
    // program.
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(second->GetUniversalPath().GetOSCommandLineFormat(), mFolder + "/two/Temporary/");
    EXPECT_EQ(first->GetUniversalPath().GetOSCommandLineFormat(), firstPath);
    EXPECT_EQ(Directory::GetTemporaryDirectory(), second);
    Directory::SetDataRoot(UniversalPath());
}
