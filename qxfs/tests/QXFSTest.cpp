// The registry, start-up counting, the plain functions' results and the memory routines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicPath.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/MemoryFS.h"
#include "qxfs/NullFS.h"
#include "qxfs/PosixFS.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

// Has an address of its own, so a lookup shows which of two registrations won, and it makes a type
// that a cast can recognise.
IFileSystem* MakeNullTwice(unsigned int, void*) { return new CNullFileSystem; }

// A stream over a chunky soup, positioned anywhere without memory.
Ref<IFileStream> SparseStream() {
    // The stream takes its own reference to the soup, so the soup stays alive when this pointer
    // releases it on return.
    Ref<IByteSoup> soup(CChunkySoup::Create(0));
    return Ref<IFileStream>(CBasicStream::Create(soup.get()));
}

}  // namespace

// The count goes 1, 2, 1 over the first three calls, so the registry must still answer. It reaches
// 0 at the next shut-down, and from then on both lookup and creation give null.
TEST(QXFSRegistry, StartUpsAreCountedAndOnlyTheLastShutDownEmptiesTheRegistry) {
    EXPECT_EQ(qxfs_find_fs(kQXFSCode_Null), nullptr);
    qxfs_startup(nullptr);
    qxfs_startup(nullptr);
    qxfs_shutdown();
    EXPECT_NE(qxfs_find_fs(kQXFSCode_Null), nullptr);
    // Objects made while started outlive the registry.
    FSRef fs(qxfs_create_fs(kQXFSCode_Memory, nullptr));
    // The memory file system is still held here. The lines below build a path and a stream from it
    // with the registry empty.
    qxfs_shutdown();
    EXPECT_EQ(qxfs_find_fs(kQXFSCode_Null), nullptr);
    EXPECT_EQ(qxfs_create_fs(kQXFSCode_Null, nullptr), nullptr);
    // The later start-up has to register again, so this extra call must not leave the count below
    // zero.
    qxfs_shutdown();  // does nothing
    // A null block with a size of 8 leaves the memory to the file system, and the write below
    // fills exactly those 8 bytes.
    QXFSMemorySpec spec = {nullptr, 8};
    PathRef path(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Memo, &spec));
    StreamRef stream(qxfs_fopen(path.get(), "r"));
    EXPECT_EQ(qxfs_fwrite("12345678", 1, 8, stream.get()), 8u);
    qxfs_startup(nullptr);  // registers again
    EXPECT_NE(qxfs_find_fs(kQXFSCode_Null), nullptr);
    qxfs_shutdown();
}

TEST_F(Started, FileSystemCodesSpellTheirLettersLeastSignificantByteFirst) {
    struct Case {
        const char* letters;
        unsigned int code;
        bool makesFS;
    };
    // The last two codes have a factory in the registry, yet that factory makes nothing from a
    // null argument. Finding a code is therefore no promise that creation succeeds.
    const Case cases[] = {{"null", kQXFSCode_Null, true},   {"memo", kQXFSCode_Memory, true},
                          {"macx", kQXFSCode_Macx, true},   {"base", kQXFSCode_Base, true},
                          {"zipr", kQXFSCode_ZipRO, false}, {"zipw", kQXFSCode_ZipWO, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        uint32_t spelled;
        // For "null" the bytes 6E 75 6C 6C load as 0x6C6C756E, while the path kind of the same
        // letters is 0x6E756C6C.
        std::memcpy(&spelled, c.letters, 4);  // little-endian: the first letter is the low byte
        EXPECT_EQ(spelled, c.code);
        EXPECT_NE(qxfs_find_fs(c.code), nullptr);
        FSRef fs(qxfs_create_fs(c.code, nullptr));
        EXPECT_EQ(fs != nullptr, c.makesFS);
    }
    // Both codes lead to the same factory function, so the two pointers compare equal.
    EXPECT_EQ(qxfs_find_fs(kQXFSCode_Macx), qxfs_find_fs(kQXFSCode_Base));
    // Path kinds read the other way round: "null" as a path kind names no file system.
    EXPECT_EQ(kQXFSPathKind_Null, 0x6E756C6Cu);
    EXPECT_EQ(qxfs_find_fs(kQXFSPathKind_Null), nullptr);
    EXPECT_EQ(qxfs_create_fs(kQXFSPathKind_Null, nullptr), nullptr);
    const std::pair<const char*, unsigned int> kinds[] = {{"char", kQXFSPathKind_Char}, {"null", kQXFSPathKind_Null},
                                                          {"mmap", kQXFSPathKind_Mmap}, {"memo", kQXFSPathKind_Memo},
                                                          {"long", kQXFSPathKind_Long}};
    // The first letter goes to the top byte here. The letters are plain ASCII, so widening a char
    // never brings in sign bits that would spoil the OR.
    for (const auto& [letters, kind] : kinds)
        EXPECT_EQ(kind, uint32_t(letters[0]) << 24 | uint32_t(letters[1]) << 16 | uint32_t(letters[2]) << 8 |
                            uint32_t(letters[3]))
            << letters;
}

// The first factory would make a memory file system and the second a null one, so the type of the
// object made tells which is kept.
TEST_F(Started, RegisteringACodeAgainKeepsTheSecondFactory) {
    const unsigned int code = 0x74736574;  // "test"
    qxfs_register_fs(code, CreateFS_MemoryFS);
    qxfs_register_fs(code, MakeNullTwice);
    EXPECT_EQ(qxfs_find_fs(code), &MakeNullTwice);
    FSRef fs(qxfs_create_fs(code, nullptr));
    ASSERT_NE(fs, nullptr);
    // The pointer check above covers only the lookup. The cast shows that creation uses the second
    // factory too.
    EXPECT_NE(dynamic_cast<CNullFileSystem*>(ToFS(fs.get())), nullptr);
}

TEST(QXFSMemory, ATableWithOnlyAFreeRoutineTakesTheStandardOnesForTheRest) {
    // Static storage lets the lambda below count without a capture, and only a lambda without
    // captures converts to a plain function pointer.
    static long frees = 0;
    QXFSMemoryProcs onlyFree = {nullptr, nullptr, nullptr, [](void* block) {
                                    ++frees;
                                    std::free(block);
                                }};
    // Started by hand and not through the fixture, because the fixture always passes a null table.
    qxfs_startup(&onlyFree);
    {
        FSRef fs(qxfs_create_fs(kQXFSCode_Macx, nullptr));
        PathRef path(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Char, const_cast<char*>("a/b/c")));
        ASSERT_NE(path, nullptr);
        char* text = CreateUTF8PathBuffer(ToPath(path.get()));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "a/b/c");
        QXFSFree(text);
        Ref<IByteSoup> soup(CMallocSoup::Create(10));
        // Byte 5000 needs a soup of 5001 bytes where 10 were asked for, so the write has to go
        // through the resize entry left null.
        EXPECT_EQ(soup->WriteAt(5000, "x", 1), 1u);  // grown by the standard resize
    }
    // Checked after the block above has closed, when its objects have been released. It is a lower
    // bound, so extra internal blocks do no harm.
    EXPECT_GE(frees, 6);  // file system, path, its component buffer, text, soup and buffer
    qxfs_shutdown();
    // Goes back to the standard routines, so that later tests do not free through this counting
    // lambda.
    QXFSInstallMallocProcs(nullptr);
}

// Handles come back as null, item counts as 0 and positions or status values as -1. The calls
// without a result only have to return.
TEST_F(Started, EveryFunctionGivesItsNullResultForANullHandle) {
    char buffer[4] = {};
    EXPECT_EQ(qxfs_create_path_internal(nullptr, kQXFSPathKind_Char, buffer), nullptr);
    EXPECT_EQ(qxfs_path_clone(nullptr), nullptr);
    qxfs_path_append_component(nullptr, "a", true);
    qxfs_path_remove_last_component(nullptr);
    EXPECT_EQ(qxfs_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(qxfs_fread(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(qxfs_fwrite(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(qxfs_fseeko(nullptr, 0, 0), -1);
    EXPECT_EQ(qxfs_fseek(nullptr, 0, 0), -1);
    EXPECT_EQ(qxfs_ftello(nullptr), -1);
    EXPECT_EQ(qxfs_ftell(nullptr), -1);
    EXPECT_EQ(qxfs_fgetc(nullptr), -1);
    EXPECT_EQ(qxfs_fputc('a', nullptr), -1);
    EXPECT_EQ(qxfs_fflush(nullptr), -1);
    qxfs_frewind(nullptr);
    // The release, retain and error functions are overloaded by handle type, and a bare nullptr
    // would not say which one is meant.
    qxfs_retain(static_cast<QXFS_PRIVATE_PATH*>(nullptr));
    qxfs_release(static_cast<QXFS_PRIVATE_STRM*>(nullptr));
    qxfs_retain(static_cast<QXFSObject*>(nullptr));
    EXPECT_EQ(qxfs_get_last_error(static_cast<QXFS_PRIVATE_PATH*>(nullptr)), 9);
    EXPECT_EQ(qxfs_get_last_error(static_cast<QXFS_PRIVATE_STRM*>(nullptr)), 9);
    EXPECT_EQ(qxfs_get_last_error(static_cast<QXFS_PRIVATE_FS*>(nullptr)), 9);
    EXPECT_EQ(qxfs_get_last_error(static_cast<QXFSObject*>(nullptr)), 9);
}

TEST_F(Started, PutcWritesTheLowByteAndGetcKeepsByte255ApartFromTheEnd) {
    uint8_t block[2] = {};
    QXFSMemorySpec spec = {block, 2};
    FSRef fs(qxfs_create_fs(kQXFSCode_Memory, nullptr));
    PathRef path(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Memo, &spec));
    StreamRef stream(qxfs_fopen(path.get(), nullptr));
    // The result is the whole argument, 0x141, though only its low byte 0x41 is stored.
    EXPECT_EQ(qxfs_fputc(0x141, stream.get()), 0x141);
    EXPECT_EQ(qxfs_fputc(0xFF, stream.get()), 0xFF);
    EXPECT_EQ(qxfs_fputc('z', stream.get()), -1);  // caller memory does not grow
    EXPECT_EQ(block[0], 0x41);
    qxfs_frewind(stream.get());
    EXPECT_EQ(qxfs_fgetc(stream.get()), 0x41);
    // Byte 0xFF must come back as 255. Widened from a signed char it would be -1, the same as the
    // end reported by the next call.
    EXPECT_EQ(qxfs_fgetc(stream.get()), 255);
    EXPECT_EQ(qxfs_fgetc(stream.get()), -1);
    EXPECT_EQ(qxfs_fflush(stream.get()), 0);
}

// The limit is the unsigned 32-bit range: 0xFFFFFFFF is still told, while 2^32 + 5 gives -1 and
// must not be cut down to 5.
TEST_F(Started, FtellRefusesPositionsPast32BitsWithValueTooLarge) {
    Ref<IFileStream> stream = SparseStream();
    QXFS_PRIVATE_STRM* handle = ToHandle(stream.get());
    struct Case {
        long long position;
        long told;
        int error;
    };
    const Case cases[] = {{5, 5, 0},
                          {0x7FFFFFFFLL, 0x7FFFFFFFL, 0},
                          {0x80000001LL, 0x80000001L, 0},  // a 64-bit long holds it whole
                          {0xFFFFFFFFLL, 0xFFFFFFFFL, 0},
                          {(1LL << 32) + 5, -1, 75},
                          {1LL << 40, -1, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // All cases share one stream, so the error is cleared first and the value checked below
        // belongs to this case alone.
        stream->SetLastError(0);
        // The soup stays empty. Seeking past its end only moves the position, which is why 2^40
        // costs no memory.
        ASSERT_EQ(qxfs_fseeko(handle, c.position, 0), 0);
        EXPECT_EQ(qxfs_ftello(handle), c.position);
        EXPECT_EQ(qxfs_ftell(handle), c.told);
        EXPECT_EQ(qxfs_get_last_error(handle), c.error);
    }
    // Starts from 2^40, where the last case left the stream. Taken as an unsigned 32-bit value, -3
    // would move it almost 4 GiB forward.
    EXPECT_EQ(qxfs_fseek(handle, -3, 1), 0);  // sign-extended
    EXPECT_EQ(qxfs_ftello(handle), (1LL << 40) - 3);
}

TEST_F(Started, ReleasingTheLastReferenceDestroysAndAStreamReleasesItsSoup) {
    Ref<IByteSoup> soup(CMallocSoup::Create(16));
    EXPECT_EQ(soup->GetRetainCount(), 1);
    // Held as a raw pointer, because the test itself gives back each reference to the stream.
    IFileStream* stream = CBasicStream::Create(soup.get());
    EXPECT_EQ(soup->GetRetainCount(), 2);
    // The clone shares the soup and holds its own reference: one for the test, one for the stream
    // and one for the clone make 3.
    IFileStream* clone = stream->CloneStream();
    EXPECT_EQ(soup->GetRetainCount(), 3);
    qxfs_retain(ToHandle(stream));
    EXPECT_EQ(stream->GetRetainCount(), 2);
    qxfs_release(ToHandle(stream));
    // The first release undid the retain. This one destroys the stream, which drops its hold on
    // the soup and takes that count from 3 to 2.
    qxfs_release(ToHandle(stream));
    clone->Release();
    EXPECT_EQ(soup->GetRetainCount(), 1);
}

TEST(QXFSMemory, EveryObjectTextAndBlockGoesThroughTheInstalledRoutines) {
    // The counter is static and shared by the whole program, so it is set to zero before the table
    // is installed.
    CountingMemory::live = 0;
    qxfs_startup(CountingMemory::Table());
    // A writable array, since mkdtemp replaces the X letters in place.
    char directory[] = "/tmp/qxfs-count-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    {
        FSRef memory(qxfs_create_fs(kQXFSCode_Memory, nullptr));
        FSRef posix(qxfs_create_fs(kQXFSCode_Base, nullptr));
        FSRef null(qxfs_create_fs(kQXFSCode_Null, nullptr));
        std::string longName = "a/" + std::string(700, 'n');  // the splitter's buffer grows
        PathRef longPath(qxfs_create_path_internal(posix.get(), kQXFSPathKind_Char, longName.data()));
        PathRef clone(qxfs_path_clone(longPath.get()));
        std::string file = std::string(directory) + "/f";
        PathRef path(qxfs_create_path_internal(posix.get(), kQXFSPathKind_Char, file.data()));
        StreamRef written(qxfs_fopen(path.get(), "w+"));
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(qxfs_fwrite("abc", 1, 3, written.get()), 3u);
        // The clone must stay usable after the stream it came from is released on the next line.
        Ref<IFileStream> cloned(ToStream(written.get())->CloneStream());
        written.reset();
        QXFSMmapSpec spec = {file.c_str(), 0, 1, 0};
        PathRef mapped(qxfs_create_path_internal(posix.get(), kQXFSPathKind_Mmap, &spec));
        StreamRef mappedStream(qxfs_fopen(mapped.get(), "r"));
        ASSERT_NE(mappedStream, nullptr);
        Ref<IDirIterator> listing;
        {
            PathRef dirPath(qxfs_create_path_internal(posix.get(), kQXFSPathKind_Char, directory));
            listing.reset(ToPath(dirPath.get())->OpenDirectory());  // keeps the path
        }
        // Each entry is released at the end of its turn, and a null entry ends the loop.
        while (Ref<IDirEntry> entry{listing->Read()})
            ;
        Ref<IPath> sub(listing->CreateSubPath("x"));
        QXFSMemorySpec block = {nullptr, 9000};
        PathRef memoryPath(qxfs_create_path_internal(memory.get(), kQXFSPathKind_Memo, &block));
        StreamRef memoryStream(qxfs_fopen(memoryPath.get(), nullptr));
        Ref<IByteSoup> chunky(CChunkySoup::Create(0));
        // 5 GiB is block 1310720 at 4096 bytes a block, so a few bytes there make the soup build
        // its deepest index blocks, which must all be freed again.
        EXPECT_EQ(chunky->WriteAt(5LL << 30, "deep", 4), 4u);  // triple-indirect
        Ref<IFileStream> chunkyStream(CBasicStream::Create(chunky.get()));
        EXPECT_EQ(StreamFilter_CopyData(ToStream(mappedStream.get()), 3, chunkyStream.get(), nullptr), 3u);
        PathRef nullPath(qxfs_create_path_internal(null.get(), kQXFSPathKind_Null, nullptr));
        StreamRef nullStream(qxfs_fopen(nullPath.get(), "r"));
        // Without this check the zero below would also hold if the library never called the
        // routines at all.
        EXPECT_GT(CountingMemory::live, 10);
        // The directory has to be empty before rmdir can remove it at the end.
        ToPath(path.get())->RemoveFile();
    }
    EXPECT_EQ(CountingMemory::live, 0);

    // A table that gives nothing: objects throw, the plain functions answer null, and a
    // path's text sets 12.
    FSRef posix(qxfs_create_fs(kQXFSCode_Base, nullptr));
    PathRef path(qxfs_create_path_internal(posix.get(), kQXFSPathKind_Char, directory));
    CountingMemory::failing = true;
    EXPECT_THROW(CMallocSoup::Create(1), std::bad_alloc);
    EXPECT_THROW(CBasicStream::Create(nullptr), std::bad_alloc);
    EXPECT_EQ(qxfs_create_fs(kQXFSCode_Memory, nullptr), nullptr);
    EXPECT_EQ(qxfs_path_clone(path.get()), nullptr);
    EXPECT_EQ(CreateUTF8PathBuffer(ToPath(path.get())), nullptr);
    EXPECT_EQ(qxfs_get_last_error(path.get()), 12);
    // Clears the 12 left by the text call, so the next 12 can only come from the open.
    ToPath(path.get())->SetLastError(0);
    EXPECT_EQ(qxfs_fopen(path.get(), "r"), nullptr);
    EXPECT_EQ(qxfs_get_last_error(path.get()), 12);
    CountingMemory::failing = false;
    // Released by hand, because the count is checked before the end of the scope. Freeing works
    // whether or not the table is failing.
    path.reset();
    posix.reset();
    EXPECT_EQ(CountingMemory::live, 0);
    rmdir(directory);
    qxfs_shutdown();
    QXFSInstallMallocProcs(nullptr);
}
