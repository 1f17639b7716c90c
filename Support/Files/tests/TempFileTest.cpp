/*
 * Exercises the making, naming, deleting and sweeping of temporary files, and the choice FindFile
 * makes among candidate paths. A File built from a suffix creates its file at once and deletes it
 * when destroyed; files left by processes that ended without doing so are removed by
 * SweepTemporaryFiles. The data root and the name counter belong to the whole process, so the
 * fixture sets the root before each test and resets it afterwards. Two tests fork a second process
 * to show that a sweep respects files held elsewhere.
 */
#include "Support/Files/TempFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;
namespace fs = std::filesystem;

namespace {

std::string Utf8(const unistring& text) {
    std::string out;
    text.ConvertToStdString(out, 1);
    return out;
}

// Moves the temporary folder into the fixture's folder for the test's length.
class TempFileTest : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        // Only the folder part counts, so the temporary folder becomes root/Temporary and the name
        // x appears nowhere. PathOf needs the folder made by the base SetUp.
        Directory::SetDataRoot(PathOf("root/x"));
        mTemporary = mFolder + "/root/Temporary";
    }
    void TearDown() override {
        // The root outlives the fixture and would go on naming a folder that is about to be
        // removed.
        Directory::SetDataRoot(UniversalPath());
        FilesTest::TempFolder::TearDown();
    }
    // Needs the temporary folder to exist already, so tests create a File first; without the
    // folder nothing is written and no error appears.
    void Leave(const std::string& name) const { WriteFile("root/Temporary/" + name, "left"); }
    bool Present(const std::string& name) const { return fs::exists(mTemporary + "/" + name); }

    std::string mTemporary;
};

// folder, the prefix, 20 lower-case hexadecimal digits, then suffix.
bool IsTemporaryName(const std::string& path, const std::string& folder, const std::string& suffix) {
    const std::string head = folder + "QXTEMPQX";
    // Checking the length first keeps the suffix comparison and the loop inside path.
    if (path.size() != head.size() + 20 + suffix.size() || path.compare(0, head.size(), head) != 0) return false;
    if (path.compare(head.size() + 20, suffix.size(), suffix) != 0) return false;
    for (size_t i = head.size(); i < head.size() + 20; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(path[i])) || std::isupper(static_cast<unsigned char>(path[i])))
            return false;
    return true;
}

// Stands in for a caller's test in FindFile: says yes to any path and counts its calls through
// context.
bool Accept(const UniversalPath&, void* context, bool) {
    ++*static_cast<int*>(context);
    return true;
}
bool Refuse(const UniversalPath&, void*, bool) { return false; }

}  // namespace

// A name is the prefix, the time in at least 8 digits, the low 16 bits of the serial in 4, the
// random number in 8, then the suffix as given, with no dot added. Serial 0x12345 therefore gives
// 2345, and the time 0x1234567890 takes 10 digits instead of being cut.
TEST(TempFileName, FormAndCounterWrap) {
    struct Case {
        uint64_t time;
        uint32_t serial;
        uint32_t random;
        const wchar_t* suffix;
        const char* expected;
    } cases[] = {
        {0x4b3c2a10, 1, 0xdeadbeef, L".tmp", "QXTEMPQX4b3c2a100001deadbeef.tmp"},
        {0x10, 0xffff, 0, L".xml", "QXTEMPQX00000010ffff00000000.xml"},
        {0x10, 0x10000, 7, L"xml", "QXTEMPQX00000010000000000007xml"},
        {0x10, 0x12345, 7, L"", "QXTEMPQX00000010234500000007"},
        {0x1234567890, 2, 1, L".tmp", "QXTEMPQX1234567890000200000001.tmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(MakeTemporaryName(c.time, c.serial, c.random, unistring(c.suffix))), c.expected);
}

TEST_F(TempFileTest, CreatesAPrivateEmptyFileDeletedWithItsObject) {
    std::string first, second;
    {
        // Braces are needed: with parentheses this line would declare a function. An empty suffix
        // gives .tmp.
        File temporary{unistring()};
        ASSERT_EQ(temporary.mLastError, 0);
        EXPECT_EQ(temporary.mFileKind, 1);
        EXPECT_FALSE(temporary.IsOpen());
        first = temporary.GetUniversalPath().GetOSCommandLineFormat();
        EXPECT_TRUE(IsTemporaryName(first, mTemporary + "/", ".tmp")) << first;
        struct stat info;
        // lstat does not follow links, so this proves that the name itself is a regular file.
        ASSERT_EQ(::lstat(first.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        ASSERT_EQ(::stat(mTemporary.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        File next{unistring(L".xml")};
        ASSERT_EQ(next.mLastError, 0);
        second = next.GetUniversalPath().GetOSCommandLineFormat();
        EXPECT_EQ(second.substr(second.size() - 4), ".xml");
        // The serial number follows on; the random part makes the name unpredictable.
        unsigned long serialA = std::stoul(first.substr(mTemporary.size() + 17, 4), nullptr, 16);
        // The serial starts 17 characters after the folder's path: 1 for the slash, 8 for the
        // prefix and 8 for the time. The mask covers the step from ffff to 0000.
        unsigned long serialB = std::stoul(second.substr(mTemporary.size() + 17, 4), nullptr, 16);
        EXPECT_EQ(serialB, (serialA + 1) & 0xffff);

        // Leaves the file open and with contents, to show that neither keeps it from being
        // deleted.
        ASSERT_TRUE(temporary.Open(File::kReadWritePermission));
        uint32_t written = 0;
        EXPECT_EQ(temporary.Write("abc", 3, 0, written), 0);
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(TempFileTest, CounterWrapsToItsLow16Bits) {
    // The counter is raised before it is used: 65535 becomes 65536, whose low 16 bits are 0000.
    TemporaryNameCounter() = 65535;
    File temporary{unistring()};
    ASSERT_EQ(temporary.mLastError, 0);
    EXPECT_EQ(Utf8(temporary.GetUniversalPath().mName).substr(16, 4), "0000");
}

TEST_F(TempFileTest, SweepRemovesOnlyLeftOversNoOneHolds) {
    File live{unistring()};  // makes the folder and runs this process's own sweep
    ASSERT_EQ(live.mLastError, 0);
    std::string liveName = Utf8(live.GetUniversalPath().mName);

    // The exact prefix at the start of the name is enough to be swept; the digits and suffix do
    // not matter. The lower-case name, the cut prefix, the leading dot and the file in a subfolder
    // all fall outside that rule.
    Leave("QXTEMPQX1234.tmp");
    Leave("QXTEMPQX00000010000100000000");
    Leave("qxtempqx1234.tmp");
    Leave("QXTEMP.tmp");
    Leave(".QXTEMPQX5678.tmp");
    fs::create_directory(mTemporary + "/sub");
    Leave("sub/QXTEMPQX9999.tmp");
    Leave("QXTEMPQXopen.tmp");
    // Matches the prefix like the left-overs, but is kept because a File has it open.
    File open(PathOf("root/Temporary/QXTEMPQXopen.tmp"), File::kDataFork);
    ASSERT_TRUE(open.Open(File::kReadWritePermission));

    // A second live instance holding its own temporary file.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its own copy of toChild's write end, or its read would never see the end of
    // the pipe. It leaves through _exit, so the File objects copied from the parent are not
    // destroyed here and the parent's files stay.
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        File theirs{unistring(L".other")};
        std::string name = Utf8(theirs.GetUniversalPath().mName);
        // A failure reaches the parent as an empty name, which stops the test there.
        if (theirs.mLastError != 0) name.clear();
        name.push_back('\n');
        (void)!::write(toParent[1], name.data(), name.size());
        char done;
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);  // ends without deleting: its file is left over
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::string childName;
    char ch;
    while (::read(toParent[0], &ch, 1) == 1 && ch != '\n') childName.push_back(ch);
    ::close(toParent[0]);
    ASSERT_FALSE(childName.empty());

    SweepTemporaryFiles(*Directory::GetTemporaryDirectory());
    EXPECT_FALSE(Present("QXTEMPQX1234.tmp"));
    EXPECT_FALSE(Present("QXTEMPQX00000010000100000000"));
    for (const std::string& kept : {liveName, childName, std::string("qxtempqx1234.tmp"), std::string("QXTEMP.tmp"),
                                    std::string(".QXTEMPQX5678.tmp"), std::string("sub/QXTEMPQX9999.tmp"),
                                    std::string("QXTEMPQXopen.tmp")})
        EXPECT_TRUE(Present(kept)) << kept;

    // Once the other instance has ended, what it left is swept.
    ::close(toChild[1]);
    int status = 0;
    // Closing the pipe only lets the child go on; its hold is surely gone once waitpid has
    // returned.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    SweepTemporaryFiles(*Directory::GetTemporaryDirectory());
    EXPECT_FALSE(Present(childName));
    EXPECT_TRUE(Present(liveName));
}

TEST_F(TempFileTest, OnlyTheFirstTemporaryFileOfAProcessSweeps) {
    File first{unistring()};
    ASSERT_EQ(first.mLastError, 0);
    // Placed after the first File, so only a sweep by the second one could remove it.
    Leave("QXTEMPQX1234.tmp");
    File second{unistring()};
    ASSERT_EQ(second.mLastError, 0);
    EXPECT_TRUE(Present("QXTEMPQX1234.tmp"));
}

TEST_F(TempFileTest, NoTemporaryFolderFailsWithoutDeletingAnything) {
    WriteFile("blocker", "keep");
    Directory::SetDataRoot(PathOf("blocker/x"));  // a file where the root should be
    {
        File temporary{unistring()};
        EXPECT_NE(temporary.mLastError, 0);
        // Kind 0 in place of 1: the destructor has no file to delete, and blocker keeps its
        // contents.
        EXPECT_EQ(temporary.mFileKind, 0);
    }
    EXPECT_EQ(ReadFile("blocker"), "keep");
}

TEST_F(TempFileTest, FindFileChoosesAmongCandidates) {
    WriteFile("Sales.qx7", "s");
    WriteFile("notes.txt", "n");
    UniversalPath base = PathOf("x");
    auto relative = [](const wchar_t* type, const wchar_t* name) {
        UniversalPath path;
        path.mType = unistring(type);
        path.mName = unistring(name);
        return path;
    };
    UniversalPath found;
    const unistring image(L"image"), extension(L".qx7"), file(L"file");

    // The filter image passes over the type file and matches imagemac. With true as the fourth
    // argument the path is accepted although no such file exists.
    UniversalPathList typed = {relative(L"file", L"missing.png"), relative(L"imagemac", L"missing.png")};
    ASSERT_TRUE(FindFile(typed, base, found, true, &image, nullptr, nullptr, nullptr));
    EXPECT_EQ(found.mType, unistring(L"imagemac"));
    EXPECT_EQ(found.GetOSCommandLineFormat(), mFolder + "/missing.png");

    // Neither name exists as it stands. Nothing.qx7 is missing too, so the second candidate wins
    // with the default extension added.
    UniversalPathList sales = {relative(L"file", L"Nothing"), relative(L"file", L"Sales")};
    ASSERT_TRUE(FindFile(sales, base, found, false, nullptr, &extension, nullptr, nullptr));
    EXPECT_EQ(found.GetOSCommandLineFormat(), mFolder + "/Sales.qx7");

    // A name with an extension of its own gets no default one.
    UniversalPathList dotted = {relative(L"file", L"Sales.bak")};
    EXPECT_FALSE(FindFile(dotted, base, found, false, nullptr, &extension, nullptr, nullptr));
    // A failed search clears found, which still held Sales.qx7.
    EXPECT_TRUE(found.mName.empty() && found.mPath.empty());

    int calls = 0;
    // The callback's answer replaces the check on disk: Sales.bak does not exist and is still
    // found.
    ASSERT_TRUE(FindFile(dotted, base, found, false, &file, nullptr, Accept, &calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(found.GetOSCommandLineFormat(), mFolder + "/Sales.bak");

    UniversalPathList existing = {PathOf("notes.txt")};
    EXPECT_FALSE(FindFile(existing, base, found, false, nullptr, nullptr, Refuse, nullptr));
    EXPECT_TRUE(FindFile(existing, base, found, false, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(FindFile(existing, base, found, false, &image, nullptr, nullptr, nullptr));
    EXPECT_TRUE(found.mName.empty());
}

// Another process sweeping the shared folder over and over never takes a live
// instance's new file: each one made here is there, created and open, until it goes.
TEST_F(TempFileTest, ASweepElsewhereNeverTakesAFileBeingMade) {
    File warm{unistring()};  // this process's own first sweep is behind it
    ASSERT_EQ(warm.mLastError, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        (void)!::write(ready[1], "r", 1);
        for (int round = 0; round < 4000; ++round) SweepTemporaryFiles(*Directory::GetTemporaryDirectory());
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // Waits until the child is about to sweep, so that both processes work at the same time.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    int status = 0;
    // Ends after 4000 files or as soon as the child has finished. A return of 0 means it is still
    // running; its process id means it has just been collected and status is filled in.
    for (int made = 0; made < 4000 && ::waitpid(child, &status, WNOHANG) == 0; ++made) {
        File file{unistring()};
        ASSERT_EQ(file.mLastError, 0) << "file " << made;
        ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar)) << "file " << made;
        ASSERT_TRUE(file.Open(File::kReadWritePermission)) << "file " << made;
        ASSERT_TRUE(file.Exists()) << "file " << made;
    }
    // Waits only if the child is still running. If the loop has already collected it, waitpid
    // returns -1 here and status keeps the value from the loop.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status));
}
