/*
 * Checks File against real files in a temporary folder: opening, locking, buffered and positioned
 * writes, copying, renaming and deletion. The tests prepare and inspect disk contents mostly with
 * the fixture's WriteFile and ReadFile, so a mistake in File cannot hide itself by being made both
 * ways. Calls report failure through a returned code or through mLastError. The codes recur across
 * tests: 20401 for a read cut short, 20402 for a file locked by another holder, 20404 for the
 * wrong open state, 20405 for a missing file or a folder, 20407 for a File that is already open,
 * 809 for a full volume.
 */
#include "Support/Files/File.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;

namespace {
using FileTest = FilesTest::TempFolder;

// The same size and seed give the same bytes on each run, so a failure can be reproduced.
// Different seeds keep old and new contents distinguishable when one file replaces another.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Lifts the simulated full volume however the test ends.
struct WriteCapacity {
    // The limit is global, not tied to one File, so -1 in the destructor has to lift it even when
    // a failed ASSERT leaves the test early.
    explicit WriteCapacity(int64_t bytes) { Platform::Files::SetWriteCapacityForTesting(bytes); }
    ~WriteCapacity() { Platform::Files::SetWriteCapacityForTesting(-1); }
};

// Stops a task at its first Continue.
class StopAtOnce : public TaskHandler {
public:
    bool Continue(Task&) override {
        ++mCalls;
        return false;
    }
    // Staying at 0 shows that a copy never asked whether to go on.
    int mCalls = 0;
};
}  // namespace

TEST_F(FileTest, CreateOpenWriteReadClose) {
    File file(PathOf("a.bin"), File::kDataFork);
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.mLastError, 0);
    ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Exists());

    // Create leaves the file closed, so a Close straight after it has nothing to close and fails
    // with 20404.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.mLastError, 20404);

    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    // Kept to show that a refused second Open neither replaces nor closes the descriptor already
    // held.
    int descriptor = file.mDescriptor;
    EXPECT_FALSE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.mLastError, 20407);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.mDescriptor, descriptor);

    std::string data = Pattern(120, 1);
    uint32_t written = 0;
    ASSERT_EQ(file.Write(data.data(), 120, 0, written), 0);
    EXPECT_EQ(written, 120u);

    char buffer[100];
    uint32_t got = 0;
    // Of the 120 bytes, 70 lie beyond offset 50, so a request for 100 delivers those 70 and still
    // returns 20401. Callers must look at the count as well as the code.
    EXPECT_EQ(file.Read(buffer, 100, 50, got), 20401);
    EXPECT_EQ(got, 70u);
    EXPECT_EQ(std::string(buffer, 70), data.substr(50));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("a.bin"), data);
}

TEST_F(FileTest, ShortReadMovesThePositionPastTheRequest) {
    WriteFile("r.bin", Pattern(1050, 2));
    File file(PathOf("r.bin"), File::kDataFork);
    ASSERT_TRUE(file.Open(File::kReadPermission));
    char buffer[100];
    uint32_t got = 0;
    // Only 50 bytes remain after offset 1000, yet the position becomes 1000 + 100 = 1100, beyond
    // the end at 1050. Code that goes on from the current position after a short read must seek
    // first.
    EXPECT_EQ(file.PlatformReadSync(buffer, 100, 1000, &got), 20401);
    EXPECT_EQ(got, 50u);
    int64_t position = 0;
    ASSERT_EQ(file.PlatformGetSeek(position), 0);
    EXPECT_EQ(position, 1100);

    ASSERT_EQ(file.PlatformSetSeek(0, File::kSeekFromStart), 0);
    EXPECT_EQ(file.Read(buffer, 10), 10u);
    // The read of 10 bytes left the position at 10, and 2 back gives 8.
    ASSERT_EQ(file.PlatformSetSeek(-2, File::kSeekFromCurrent), 0);
    ASSERT_EQ(file.PlatformGetSeek(position), 0);
    EXPECT_EQ(position, 8);

    int64_t length = 0;
    ASSERT_EQ(file.PlatformGetEOF(&length), 0);
    EXPECT_EQ(length, 1050);
    EXPECT_EQ(file.Read(buffer, 10), 0u);  // the size query left the position at the end
    EXPECT_EQ(file.mLastError, 20401);

    // Measured from the end: 1050 - 10 = 1040.
    ASSERT_EQ(file.PlatformSetSeek(-10, File::kSeekFromEnd), 0);
    ASSERT_EQ(file.PlatformGetSeek(position), 0);
    EXPECT_EQ(position, 1040);
    EXPECT_NE(file.PlatformSetSeek(-1, File::kSeekFromStart), 0);  // before the start: refused, no move
    // 1040 - 1041 = -1, again before the start, so the position must still be 1040 afterwards.
    EXPECT_NE(file.PlatformSetSeek(-1041, File::kSeekFromCurrent), 0);
    ASSERT_EQ(file.PlatformGetSeek(position), 0);
    EXPECT_EQ(position, 1040);
}

TEST_F(FileTest, BufferedWritesOfMixedSizesKeepExactContents) {
    File file(PathOf("b.bin"), File::kDataFork);
    ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    ASSERT_TRUE(file.Open(File::kWritePermission));
    std::string first = Pattern(10, 3), second = Pattern(5000, 4);
    file.BufferedWrite(first.data(), 10);
    file.BufferedWrite(second.data(), 5000);
    // 10 + 5000 = 5010 bytes were handed over. One full buffer of 4096 went to disk and 5010 -
    // 4096 = 914 wait for Flush or Close.
    EXPECT_EQ(file.mWriteBufferCount, 914u);
    EXPECT_EQ(ReadFile("b.bin").size(), 4096u);  // the rest waits in the buffer
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("b.bin"), first + second);

    // Random sizes around and across the buffer size, against the concatenation.
    File again(PathOf("c.bin"), File::kDataFork);
    ASSERT_TRUE(again.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    std::mt19937 random(5);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        // About a third of the pieces may span several 4096-byte buffers, while the rest stay
        // below 300 bytes and fill a buffer gradually. A size of 0 can occur and must add nothing.
        size_t size = random() % 3 == 0 ? random() % 13000 : random() % 300;
        std::string piece = Pattern(size, unsigned(i));
        again.BufferedWrite(piece.data(), uint32_t(size));
        expected += piece;
        // Flushing after every fiftieth piece empties a partly filled buffer, so later writes have
        // to continue at an offset that is not a multiple of 4096.
        if (i % 50 == 49) {
            ASSERT_TRUE(again.Flush());
        }
    }
    ASSERT_TRUE(again.Close());
    EXPECT_EQ(ReadFile("c.bin"), expected);

    File direct(PathOf("d.bin"), File::kDataFork);
    ASSERT_TRUE(direct.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    ASSERT_TRUE(direct.Open(File::kWritePermission));
    std::string big = Pattern(10000, 6);
    direct.BufferedWrite(big.data(), 10000);
    // 10000 = 2 * 4096 + 1808: two full buffers are on disk and 1808 bytes wait. mWriteBufferPos
    // is the file offset where the waiting bytes will go, here 8192.
    EXPECT_EQ(direct.mWriteBufferCount, 1808u);
    EXPECT_EQ(direct.mWriteBufferPos, 8192);
    ASSERT_TRUE(direct.Close());
    EXPECT_EQ(ReadFile("d.bin"), big);
}

TEST_F(FileTest, AppendingFromTheEndOfTheFile) {
    WriteFile("log.txt", "start\n");
    File file(PathOf("log.txt"), File::kDataFork);
    ASSERT_TRUE(file.Open(File::kWritePermission));
    int64_t length = 0;
    ASSERT_EQ(file.PlatformGetEOF(&length), 0);
    // Buffered bytes are placed by mWriteBufferPos. Setting it to the length, 6, before the first
    // BufferedWrite puts the new text behind the old instead of over it.
    file.mWriteBufferPos = length;
    file.BufferedWrite("more\n", 5);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("log.txt"), "start\nmore\n");
}

TEST_F(FileTest, LockMatrixOfThePermissions) {
    WriteFile("l.bin", "x");
    // Whether a second open succeeds while a first holder keeps the file open.
    const int kinds = 6;
    // Rows are the first holder's permission and columns the second's. 0 shares only with itself
    // among the locking kinds, 1 to 3 exclude each other and themselves, and 4 and 5 neither block
    // nor are blocked. The table is symmetric, so the order of opening does not matter.
    const bool allowed[kinds][kinds] = {
        // second:  0      1      2      3      4     5
        /* 0 */ {true, false, false, false, true, true},
        /* 1 */ {false, false, false, false, true, true},
        /* 2 */ {false, false, false, false, true, true},
        /* 3 */ {false, false, false, false, true, true},
        /* 4 */ {true, true, true, true, true, true},
        /* 5 */ {true, true, true, true, true, true},
    };
    for (int a = 0; a < kinds; ++a) {
        for (int b = 0; b < kinds; ++b) {
            // Both objects are made anew for each pair, so their destruction releases the locks
            // before the next pair is tried.
            File first(PathOf("l.bin"), File::kDataFork);
            File second(PathOf("l.bin"), File::kDataFork);
            ASSERT_TRUE(first.Open(File::Permission(a))) << a;
            EXPECT_EQ(second.Open(File::Permission(b)), allowed[a][b]) << a << " then " << b;
            if (!allowed[a][b]) {
                EXPECT_EQ(second.mLastError, 20402) << "a file someone else holds locked refuses access";
                EXPECT_FALSE(second.IsOpen());
            }
        }
    }
    // Shared holders keep a writer out until both are gone.
    File r1(PathOf("l.bin"), File::kDataFork), r2(PathOf("l.bin"), File::kDataFork);
    File writer(PathOf("l.bin"), File::kDataFork);
    ASSERT_TRUE(r1.Open(File::kReadPermission));
    ASSERT_TRUE(r2.Open(File::kReadPermission));
    EXPECT_FALSE(writer.Open(File::kWritePermission));
    ASSERT_TRUE(r1.Close());
    // One reader is still left. The refused writer stays closed and can simply try again with the
    // same object.
    EXPECT_FALSE(writer.Open(File::kWritePermission));
    ASSERT_TRUE(r2.Close());
    EXPECT_TRUE(writer.Open(File::kWritePermission));
}

TEST_F(FileTest, CreateNeverTruncatesALockedFile) {
    WriteFile("held.bin", "precious");
    File holder(PathOf("held.bin"), File::kDataFork);
    ASSERT_TRUE(holder.Open(File::kReadPermission));
    File creator(PathOf("held.bin"), File::kDataFork);
    // Create empties an existing file, as the last check shows, so it has to meet the lock before
    // it cuts anything.
    EXPECT_FALSE(creator.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    EXPECT_EQ(creator.mLastError, 20402);
    EXPECT_EQ(ReadFile("held.bin"), "precious");
    ASSERT_TRUE(holder.Close());
    EXPECT_TRUE(creator.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    EXPECT_EQ(ReadFile("held.bin"), "");
}

TEST_F(FileTest, FullVolumeReports809AndKeepsWhatWasWritten) {
    File file(PathOf("full.bin"), File::kDataFork);
    ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    ASSERT_TRUE(file.Open(File::kWritePermission));
    std::string early = Pattern(6000, 7);
    file.BufferedWrite(early.data(), uint32_t(early.size()));
    // Without this flush, 6000 - 4096 = 1904 bytes would still be in memory when the volume fills,
    // and the early data could not be expected on disk.
    ASSERT_TRUE(file.Flush());
    {
        // 3000 bytes cannot hold the 20000 that follow. The inner scope lifts the limit before
        // Close, so the failure of Close comes from the remembered loss and not from a volume that
        // is still full.
        WriteCapacity capacity(3000);
        std::string late = Pattern(20000, 8);
        file.BufferedWrite(late.data(), uint32_t(late.size()));
        EXPECT_EQ(file.mLastError, 809);
        file.BufferedWrite("tail", 4);  // refused after the loss
        EXPECT_EQ(file.mLastError, 809);
        EXPECT_FALSE(file.Flush());
        EXPECT_EQ(file.mLastError, 809);
    }
    EXPECT_FALSE(file.Close());  // the close itself succeeds; the lost write is still reported
    EXPECT_EQ(file.mLastError, 809);
    EXPECT_FALSE(file.IsOpen());
    std::string onDisk = ReadFile("full.bin");
    // Part of the late data may have reached the disk, so only a minimum length and the first 6000
    // bytes are fixed.
    ASSERT_GE(onDisk.size(), early.size());
    EXPECT_EQ(onDisk.substr(0, early.size()), early);

    ErrorDetail detail;
    File positioned(PathOf("full.bin"), File::kDataFork);
    ASSERT_TRUE(positioned.Open(File::kReadWriteNoLockPermission));
    WriteCapacity none(0);
    // Starts at 99 so that the 0 below proves a failed Write sets the count.
    uint32_t written = 99;
    Error error = positioned.Write("abc", 3, 40, written);
    EXPECT_EQ(error, 809);
    EXPECT_EQ(written, 0u);
    ASSERT_TRUE(detail.Retrieve(error));
    // The detail kept for the error is the offset of the failed write, the 40 passed above.
    EXPECT_EQ(detail.mDetails, 40u);
}

TEST_F(FileTest, OperationsNeedTheRightState) {
    WriteFile("s.bin", "abc");
    File file(PathOf("s.bin"), File::kDataFork);
    char buffer[4];
    uint32_t count = 7;
    EXPECT_EQ(file.Read(buffer, 3, 0, count), 20404);
    EXPECT_EQ(count, 0u);
    // This form returns the number of bytes instead of an error code, so failure shows only as 0
    // here.
    EXPECT_EQ(file.Read(buffer, 3), 0u);
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.mLastError, 20404);
    file.BufferedWrite("x", 1);
    EXPECT_EQ(file.mLastError, 20404);

    ASSERT_TRUE(file.Open(File::kReadPermission));
    EXPECT_TRUE(file.Flush());  // read-only: nothing to do
    // Rename and Delete need a closed file. On an open one they fail and leave the disk untouched.
    EXPECT_FALSE(file.Rename(unistring(L"t.bin")));
    EXPECT_EQ(file.mLastError, 20404);
    EXPECT_FALSE(file.Delete());
    EXPECT_TRUE(std::filesystem::exists(FullName("s.bin")));
    ASSERT_TRUE(file.Close());

    ASSERT_TRUE(file.Rename(unistring(L"t.bin")));
    // A successful Rename also updates the object's own path, which is why the Delete below
    // removes t.bin.
    EXPECT_EQ(file.GetUniversalPath().mName, unistring(L"t.bin"));
    EXPECT_TRUE(std::filesystem::exists(FullName("t.bin")));
    ASSERT_TRUE(file.Delete());
    EXPECT_FALSE(std::filesystem::exists(FullName("t.bin")));
    EXPECT_FALSE(file.Delete());
    EXPECT_EQ(file.mLastError, 20405);
}

TEST_F(FileTest, FoldersAreNotFiles) {
    std::filesystem::create_directory(FullName("F"));
    UniversalPath folder = PathOf("F");
    File file(folder, File::kDataFork);
    // Exists answers false for a folder without recording an error, while PlatformExists gives the
    // reason as a code.
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.mLastError, 0);
    EXPECT_EQ(file.PlatformExists(), 20405);
    int64_t size = 0;
    EXPECT_EQ(File::GetFileSize(folder, size), 20405);
    EXPECT_EQ(File::GetFileSize(PathOf("missing"), size), 20405);
    WriteFile("five", "12345");
    ASSERT_EQ(File::GetFileSize(PathOf("five"), size), 0);
    EXPECT_EQ(size, 5);

    // Renaming a folder path renames the folder.
    std::filesystem::create_directory(FullName("F/G"));
    // The trailing slash makes this a folder path. G still counts as its last element, and Rename
    // replaces that element.
    UniversalPath g = PathOf("F/G/");
    File gFile(g, File::kDataFork);
    ASSERT_TRUE(gFile.Rename(unistring(L"H")));
    EXPECT_TRUE(std::filesystem::is_directory(FullName("F/H")));
    EXPECT_EQ(gFile.GetUniversalPath().GetPathElement(gFile.GetUniversalPath().CountPathElements() - 1),
              unistring(L"H"));
}

TEST_F(FileTest, CopyMakesAnExactCopy) {
    std::string data = Pattern(300000, 9);
    WriteFile("src.bin", data);
    WriteFile("dst.bin", Pattern(500000, 10));  // longer: cut to the source's length
    File source(PathOf("src.bin"), File::kDataFork);
    File destination(PathOf("dst.bin"), File::kDataFork);
    EXPECT_EQ(source.Copy(destination, File::kDefaultCopyBufferSize), 0);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_FALSE(destination.IsOpen());
    EXPECT_EQ(ReadFile("dst.bin"), data);

    File fresh(PathOf("new.bin"), File::kDataFork);
    ASSERT_TRUE(source.Open(File::kReadPermission));
    // Copying into a path that does not exist yet creates the file. The destination has to be
    // closed beforehand, as the last check of this test shows.
    EXPECT_EQ(source.CopyData(fresh, 100), 0);
    EXPECT_TRUE(source.IsOpen());  // left as it was
    EXPECT_EQ(ReadFile("new.bin"), data);

    WriteFile("empty.bin", "");
    File empty(PathOf("empty.bin"), File::kDataFork);
    File emptyCopy(PathOf("dst.bin"), File::kDataFork);
    StopAtOnce handler;
    Thread* thread = Thread::CurrentThread();
    TaskHandler* saved = thread->mTaskHandler;
    // The handler belongs to the thread, which outlives this test, while the object is local. The
    // old pointer must be put back before the test returns, so the checks in between use EXPECT,
    // which does not leave early.
    thread->mTaskHandler = &handler;
    // An empty source has no block to copy, so Continue is never asked, yet the 300000 bytes in
    // dst.bin are still cut to nothing.
    EXPECT_EQ(empty.CopyData(emptyCopy, 100), 0);
    EXPECT_EQ(handler.mCalls, 0);
    EXPECT_EQ(ReadFile("dst.bin"), "");

    File stopped(PathOf("stopped.bin"), File::kDataFork);
    // A stopped copy returns 1 and keeps what it wrote. One block of 65536 bytes is on disk
    // although a buffer of 100 was requested, and it starts at offset 0 although the earlier copy
    // had read the open source to its end.
    EXPECT_EQ(source.CopyData(stopped, 100), 1);
    thread->mTaskHandler = saved;
    EXPECT_EQ(ReadFile("stopped.bin"), data.substr(0, 65536));

    File held(PathOf("held.bin"), File::kDataFork);
    ASSERT_TRUE(held.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    ASSERT_TRUE(held.Open(File::kReadWritePermission));
    EXPECT_EQ(source.CopyData(held, 100), 20407);
}

TEST_F(FileTest, TypeCreatorLockAndFreeSpace) {
    WriteFile("t.bin", "x");
    File file(PathOf("t.bin"), File::kDataFork);
    EXPECT_TRUE(file.SetType(QuadChar("TEXT")));
    // SetType reports success but stores nothing that GetType can return.
    EXPECT_EQ(file.GetType(), QuadChar("????"));
    EXPECT_EQ(file.GetCreator(), QuadChar("????"));
    EXPECT_TRUE(file.SetLocked(true));
    EXPECT_GT(file.GetFreeSpaceOnVol(), 0);
    EXPECT_GE(file.mFreeSpaceCheckInterval.load(), File::sMinSecsBetweenFreeSpaceChecks);
    EXPECT_LE(file.mFreeSpaceCheckInterval.load(), File::sMaxSecsBetweenFreeSpaceChecks);

    File hosted(PathOf("t.bin"), File::kDataFork);
    hosted.mFileKind = 2;
    // With this kind the answer is a fixed 2^30 bytes, and the time of the last check stays 0
    // because the volume is not asked.
    EXPECT_EQ(hosted.GetFreeSpaceOnVol(), 1073741824);
    EXPECT_EQ(hosted.mLastFreeSpaceCheck.load(), 0u);

    UniversalPath net;
    // A network path is refused with 20300 by calls that need a local file.
    net.SetUserEntryFormat(unistring(L"qxnet:/host/f"));
    File remote(net, File::kDataFork);
    EXPECT_FALSE(remote.SetLocked(true));
    EXPECT_EQ(remote.mLastError, 20300);
    EXPECT_FALSE(remote.Open(File::kReadPermission));
    EXPECT_EQ(remote.mLastError, 20300);
}

TEST_F(FileTest, ResolvedPathsAreCached) {
    WriteFile("c.bin", "x");
    File file(PathOf("c.bin"), File::kDataFork);
    UniversalPath resolved;
    // Starts as true so that the false below shows the call sets it. A path that needs no
    // resolving comes back unchanged.
    bool isResolved = true;
    ASSERT_EQ(file.GetResolvedPath(resolved, isResolved), 0);
    EXPECT_FALSE(isResolved);
    EXPECT_TRUE(resolved == file.GetUniversalPath());
    // The cache is shared by all File objects and other tests may have filled it, so the count is
    // compared with itself and not with a fixed number.
    size_t entries = File::ResolvedCacheSize();
    EXPECT_GE(entries, 1u);
    ASSERT_EQ(file.GetResolvedPath(resolved, isResolved), 0);
    EXPECT_EQ(File::ResolvedCacheSize(), entries);  // answered from the cache
}

// A host looks up the paths of its open files while the cache's thread writes to them:
// the look leaves the writer's last error alone (ThreadSanitizer sees any shared write).
TEST_F(FileTest, AnOpenFilesPathIsAskedWhileAnotherThreadWrites) {
    WriteFile("w.bin", "x");
    File file(PathOf("w.bin"), File::kDataFork);
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    const std::string data = Pattern(512, 3);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            uint32_t written = 0;
            (void)file.Write(data.data(), uint32_t(data.size()), int64_t(i) * 512, written);
        }
    });
    for (int i = 0; i < 200; ++i) {
        UniversalPath resolved;
        bool isResolved = true;
        EXPECT_EQ(file.GetResolvedPath(resolved, isResolved), 0);
        EXPECT_TRUE(resolved == file.GetUniversalPath());
    }
    // mLastError is read, and the file closed, only once the writer has finished.
    writer.join();
    EXPECT_EQ(file.mLastError, 0);
    ASSERT_TRUE(file.Close());
}

TEST_F(FileTest, TaskProgressFollowsTheFileLength) {
    WriteFile("p.bin", Pattern(777, 11));
    File file(PathOf("p.bin"), File::kDataFork);
    Task task(1, 0, 0, 1000, nullptr);
    task.mFile = &file;
    // The value comes from the length of the attached file, 777, and not from the numbers given to
    // the constructor.
    EXPECT_EQ(task.GetCurrentValue(), 777);
    File missing(PathOf("none.bin"), File::kDataFork);
    task.mFile = &missing;
    EXPECT_EQ(task.GetCurrentValue(), 0);
    EXPECT_EQ(missing.mLastError, 0);  // the owner's error is left alone
}

TEST_F(FileTest, DestroyingATemporaryFileDeletesIt) {
    WriteFile("tmp.bin", "x");
    {
        // The inner scope runs the destructor before the check. The file is still open with 3
        // bytes waiting in the buffer, and it must be deleted all the same.
        File file(PathOf("tmp.bin"), File::kDataFork);
        file.mFileKind = 1;
        ASSERT_TRUE(file.Open(File::kWritePermission));
        file.BufferedWrite("abc", 3);
    }
    EXPECT_FALSE(std::filesystem::exists(FullName("tmp.bin")));
}
