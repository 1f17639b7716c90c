// The POSIX and null back ends against plain stdio and std::filesystem on temporary files.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qxfs/NullFS.h"
#include "qxfs/PosixFS.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

class PosixFS : public Started {
protected:
    void SetUp() override {
        Started::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qxfs-posix-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fFS.reset(qxfs_create_fs(kQXFSCode_Base, nullptr));
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot stop the
        // rest of the teardown.
        std::filesystem::remove_all(fDir, ignored);
        fFS.reset();
        Started::TearDown();
    }
    std::string File(const char* name) const { return fDir + "/" + name; }
    // Writes the bytes with stdio.
    void Put(const std::string& file, const std::string& bytes) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // Closing flushes stdio's buffer, so the bytes are in the file before the library opens
        // it.
        std::fclose(f);
    }
    // A file that cannot be opened gives "<missing>", which keeps it apart from an existing empty
    // file.
    std::string Get(const std::string& file) {
        std::string bytes;
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f)
            return "<missing>";
        // An int, because in a char the byte 0xFF could not be told from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes += char(c);
        std::fclose(f);
        return bytes;
    }
    // Callers pass temporary strings that are gone when the path is used, so the path cannot lean
    // on the characters given here.
    PathRef CharPath(const std::string& text) {
        return PathRef(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Char, const_cast<char*>(text.c_str())));
    }
    // A length of 0 maps the whole file. Otherwise the stream sees `length` bytes starting at
    // `offset`.
    PathRef MmapPath(const std::string& text, uint32_t length, int protection, int64_t offset = 0) {
        QXFSMmapSpec spec = {text.c_str(), length, protection, offset};
        return PathRef(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Mmap, &spec));
    }
    // Reads from the current position until a read gives nothing. The odd chunk size makes reads
    // cross block boundaries and end on a short one: 100000 bytes are 14285 chunks of 7 and a last
    // one of 5.
    std::string ReadAll(QXFS_PRIVATE_STRM* stream) {
        std::string bytes;
        char chunk[7];
        unsigned long got;
        while ((got = qxfs_fread(chunk, 1, sizeof chunk, stream)) > 0)
            bytes.append(chunk, got);
        return bytes;
    }

    std::string fDir;
    FSRef fFS;
};

// The i / 256 term keeps neighbouring blocks of 256 bytes from being equal: byte 0 is 0 and byte
// 256 is 1. Without it, data read from a wrong page would still match.
std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(i * 31 + i / 256);
    return bytes;
}

}  // namespace

TEST_F(PosixFS, CharAndMappedStreamsReadWhatStdioWrote) {
    const std::string bytes = Pattern(100000);
    Put(File("data.bin"), bytes);
    PathRef plain = CharPath(File("data.bin"));
    StreamRef buffered(qxfs_fopen(plain.get(), "r"));
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(qxfs_get_last_error(plain.get()), 0);
    EXPECT_GE(ToStream(buffered.get())->Fileno(), 0);
    EXPECT_EQ(ToStream(buffered.get())->Length(), 100000);
    EXPECT_EQ(ReadAll(buffered.get()), bytes);
    // The end shows only after a read has run into it, which the last, empty read in ReadAll did.
    EXPECT_TRUE(ToStream(buffered.get())->Eof());
    PathRef mapped = MmapPath(File("data.bin"), 0, PROT_READ);
    StreamRef map(qxfs_fopen(mapped.get(), "r"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(ToStream(map.get())->Length(), 100000);
    EXPECT_EQ(ReadAll(map.get()), bytes);
    // A window of the file: 5000 bytes from the second page.
    PathRef window = MmapPath(File("data.bin"), 5000, PROT_READ, 4096);
    StreamRef part(qxfs_fopen(window.get(), "r"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(ReadAll(part.get()), bytes.substr(4096, 5000));
    // Seek and tell agree with the platform's.
    EXPECT_EQ(qxfs_fseeko(buffered.get(), 77777, 0), 0);
    EXPECT_EQ(qxfs_ftello(buffered.get()), 77777);
    // The byte comes back as 0 to 255, while a plain char may be negative, hence the cast.
    EXPECT_EQ(qxfs_fgetc(buffered.get()), (unsigned char)bytes[77777]);
    // Rewind returns no result, so a stale errno could be taken for its failure; the stored error
    // has to be 0 all the same.
    errno = ENOENT;  // left by an earlier call
    qxfs_frewind(buffered.get());
    EXPECT_EQ(qxfs_get_last_error(buffered.get()), 0) << "rewind stores its own error number";
    EXPECT_EQ(qxfs_ftell(buffered.get()), 0);
}

TEST_F(PosixFS, FailedOpensLeaveTheReasonOnThePath) {
    Put(File("empty"), "");
    struct Case {
        const char* name;
        PathRef path;
        const char* mode;
        bool opens;
        int error;
    };
    // The same empty file opens buffered but cannot be mapped, since a mapping of length 0 is
    // EINVAL. Asking for 10 bytes of its 0 is refused as well. A path without text reports ENOMEM,
    // not ENOENT.
    Case cases[] = {
        {"missing file", CharPath(File("missing")), "r", false, ENOENT},
        {"empty path", PathRef(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Null, nullptr)), "r", false, ENOMEM},
        {"empty file mapped", MmapPath(File("empty"), 0, PROT_READ), "r", false, EINVAL},
        {"empty file buffered", CharPath(File("empty")), "r", true, 0},
        {"mapping past the end", MmapPath(File("empty"), 10, PROT_READ), "r", false, EINVAL},
        {"no mode", CharPath(File("empty")), nullptr, false, EINVAL},
        {"a directory for writing", CharPath(fDir), "w", false, EISDIR},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.path, nullptr);
        StreamRef stream(qxfs_fopen(c.path.get(), c.mode));
        EXPECT_EQ(stream != nullptr, c.opens);
        // The error is read from the path, because a failed open leaves no stream to ask. A
        // successful open leaves 0 there.
        EXPECT_EQ(qxfs_get_last_error(c.path.get()), c.error);
    }
    // Without a spec these kinds give no path at all, unlike the null kind above, whose empty path
    // fails only when opened.
    EXPECT_EQ(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Mmap, nullptr), nullptr);
    EXPECT_EQ(qxfs_create_path_internal(fFS.get(), kQXFSPathKind_Memo, nullptr), nullptr);
}

TEST_F(PosixFS, AClosedStreamAnswersBadDescriptor) {
    Put(File("f"), "hello");
    PathRef path = CharPath(File("f"));
    StreamRef stream(qxfs_fopen(path.get(), "r"));
    IFileStream* s = ToStream(stream.get());
    // Taken while the file is still open, so that the clone outlives the descriptor it works on.
    Ref<IFileStream> clone(s->CloneStream());
    EXPECT_EQ(s->Close(), 0);
    // Closing twice is no error for a stream; the second call answers 0 as well.
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(s->Fileno(), -1);
    char buffer[8];
    struct Case {
        const char* name;
        long long result;
        long long expected;
    };
    // The calls run here, in the order written, while the table is built; the loop only compares.
    // Eof answers 1 on a closed stream, so a loop that waits for the end stops.
    const Case cases[] = {{"read", (long long)s->Read(buffer, 1, 5), 0}, {"write", (long long)s->Write("x", 1, 1), 0},
                          {"eof", s->Eof(), 1},                         {"length", s->Length(), 0},
                          {"flush", s->Flush(), -1},                    {"tell", s->Tell(), -1},
                          {"seek", s->Seek(0, 0), -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(s->GetLastError(), EBADF);
    // Cleared so that the EBADF found below must come from ftell itself and not from the calls in
    // the table.
    s->SetLastError(0);
    EXPECT_EQ(qxfs_ftell(stream.get()), -1) << "a failed tell is no position past 32 bits";
    EXPECT_EQ(s->GetLastError(), EBADF);
    // A clone over the closed descriptor refuses instead of reaching another file.
    EXPECT_EQ(clone->Read(buffer, 1, 5), 0u);
    // The clone's failed read leaves its error on the file object under the clone, so that is
    // where it is looked up.
    EXPECT_EQ(clone->GetFileObject()->GetLastError(), EBADF);
}

TEST_F(PosixFS, ClonesReadFromTheStartWithPositionedCalls) {
    const std::string bytes = Pattern(9000);
    Put(File("c"), bytes);
    PathRef path = CharPath(File("c"));
    StreamRef stream(qxfs_fopen(path.get(), "r+"));
    // Moves the original away from the start; a clone that took over its position would then not
    // begin at 0.
    ASSERT_EQ(qxfs_fseeko(stream.get(), 5000, 0), 0);
    Ref<IFileStream> clone(ToStream(stream.get())->CloneStream());
    EXPECT_EQ(clone->Tell(), 0);
    EXPECT_EQ(ReadAll(ToHandle(clone.get())), bytes);
    EXPECT_EQ(qxfs_ftello(stream.get()), 5000) << "the stream keeps its own position";
    // Writes through the clone reach the file.
    clone->Rewind();
    EXPECT_EQ(clone->Write("ABC", 1, 3), 3u);
    EXPECT_EQ(clone->Flush(), 0);
    // The fourth byte is compared too, to show that only three were replaced.
    EXPECT_EQ(Get(File("c")).substr(0, 4), "ABC" + bytes.substr(3, 1));
    // The file soup's own refusals.
    IByteSoup* soup = clone->GetFileObject();
    // A null buffer is refused with EINVAL before any bytes move.
    EXPECT_EQ(soup->ReadAt(0, nullptr, 4), 0u);
    EXPECT_EQ(soup->GetLastError(), EINVAL);
    // SetSize cuts the real file from 9000 to 100 bytes, which the filesystem library confirms
    // from outside.
    soup->SetSize(100);
    EXPECT_EQ(soup->GetSize(), 100);
    EXPECT_EQ(std::filesystem::file_size(File("c")), 100u);
}

TEST_F(PosixFS, WritesReachTheFileThroughStreamsAndWritableMappings) {
    PathRef path = CharPath(File("w"));
    {
        StreamRef stream(qxfs_fopen(path.get(), "w+"));
        ASSERT_NE(stream, nullptr);
        // The result counts items, not bytes: five items of two bytes store ten characters.
        EXPECT_EQ(qxfs_fwrite("0123456789", 2, 5, stream.get()), 5u);
        EXPECT_EQ(qxfs_fputc('!', stream.get()), '!');
        // The stream is still open when Get reads the file through stdio, so the bytes have to be
        // pushed out first.
        EXPECT_EQ(qxfs_fflush(stream.get()), 0);
        EXPECT_EQ(Get(File("w")), "0123456789!");
    }
    // Length 0 takes the file's present 11 bytes, so the stream that wrote them has to be closed
    // by now.
    PathRef mapped = MmapPath(File("w"), 0, PROT_READ | PROT_WRITE);
    {
        StreamRef stream(qxfs_fopen(mapped.get(), "r+"));
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(qxfs_fseeko(stream.get(), 2, 0), 0);
        EXPECT_EQ(qxfs_fwrite("xyz", 1, 3, stream.get()), 3u);
        // Writing started at 2 and three bytes moved it to 5, which leaves 11 - 5 = 6 bytes: "more
        // t" is stored and the rest dropped.
        EXPECT_EQ(qxfs_fwrite("more than fits", 1, 14, stream.get()), 6u) << "a mapping never grows";
        EXPECT_EQ(qxfs_fflush(stream.get()), 0);
    }
    EXPECT_EQ(Get(File("w")), "01xyzmore t");
    // A read-only mapping refuses writes instead of faulting.
    PathRef readOnly = MmapPath(File("w"), 0, PROT_READ);
    StreamRef stream(qxfs_fopen(readOnly.get(), "r"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(qxfs_fwrite("q", 1, 1, stream.get()), 0u);
    // The refusal comes from the mapping's file object and is stored there, not taken from the
    // stream.
    EXPECT_EQ(ToStream(stream.get())->GetFileObject()->GetLastError(), EACCES);
    EXPECT_EQ(Get(File("w")), "01xyzmore t");
}

TEST_F(PosixFS, FtellPastFourGigabytesOnASparseFileIsValueTooLarge) {
    const std::string file = File("sparse");
    Put(file, "");
    // Extends the empty file to 4294967396 bytes, just past what 32 bits can count.
    ASSERT_EQ(truncate(file.c_str(), (1LL << 32) + 100), 0);  // no disk used
    PathRef path = CharPath(file);
    StreamRef stream(qxfs_fopen(path.get(), "r"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ToStream(stream.get())->Length(), (1LL << 32) + 100);
    ASSERT_EQ(qxfs_fseeko(stream.get(), (1LL << 32) + 5, 0), 0);
    EXPECT_EQ(qxfs_ftello(stream.get()), (1LL << 32) + 5);
    // Cut to 32 bits the position would read as 5, a plausible but wrong answer, so ftell fails
    // with EOVERFLOW while ftello gives the full value.
    EXPECT_EQ(qxfs_ftell(stream.get()), -1);
    EXPECT_EQ(qxfs_get_last_error(stream.get()), EOVERFLOW);
    // A hole in a sparse file reads as zero bytes, so 0 is a real byte from past four gigabytes
    // and not the end of the file.
    EXPECT_EQ(qxfs_fgetc(stream.get()), 0);
    // A whole-file mapping of it would not fit the 32-bit soup: refused, not cut short.
    PathRef mapped = MmapPath(file, 0, PROT_READ);
    EXPECT_EQ(qxfs_fopen(mapped.get(), "r"), nullptr);
    EXPECT_EQ(qxfs_get_last_error(mapped.get()), EOVERFLOW);
}

TEST_F(PosixFS, DirectoryListingsMatchTheFilesystemLibrary) {
    Put(File("a.txt"), "a");
    Put(File("b"), "");
    std::filesystem::create_directory(File("sub"));
    std::filesystem::create_symlink("a.txt", File("link"));
    std::map<std::string, uint8_t> expected;
    for (const auto& entry : std::filesystem::directory_iterator(fDir)) {
        // symlink_status does not follow the link; status would report "link" as the regular file
        // it points to.
        auto type = entry.symlink_status().type();
        uint8_t code = type == std::filesystem::file_type::directory ? DT_DIR
                       : type == std::filesystem::file_type::symlink ? DT_LNK
                                                                     : DT_REG;
        expected[entry.path().filename().string()] = code;
    }
    // The trailing separator sets the directory flag, which CreateSubPath hands on below.
    PathRef dir = CharPath(fDir + "/");
    Ref<IDirIterator> iterator(ToPath(dir.get())->OpenDirectory());
    std::map<std::string, uint8_t> listed;
    long second = 0;
    for (int i = 0;; ++i) {
        // Taken after one entry has been read, so the saved position is that of the second entry.
        if (i == 1)
            second = iterator->Tell();
        Ref<IDirEntry> entry(iterator->Read());
        if (!entry)
            break;
        std::string name = entry->GetName();
        // The library under comparison leaves out "." and "..", so they are dropped here and added
        // back in the count below.
        if (name != "." && name != "..")
            listed[name] = entry->GetType();
        if (name == "a.txt") {
            struct stat info;
            ASSERT_EQ(stat(File("a.txt").c_str(), &info), 0);
            // GetIno gives 32 bits, so the platform's number is cut to the same width before
            // comparing.
            EXPECT_EQ(entry->GetIno(), uint32_t(info.st_ino));
        }
    }
    EXPECT_EQ(listed, expected);
    // The loop ran to the end, so this also shows that a saved position works after the last
    // entry.
    iterator->Seek(second);
    Ref<IDirEntry> again(iterator->Read());
    EXPECT_NE(again, nullptr);
    iterator->Rewind();
    int count = 0;
    // Each turn makes a new entry and releases it before the next read; a null entry ends the
    // loop.
    while (Ref<IDirEntry> entry{iterator->Read()})
        ++count;
    EXPECT_EQ(count, int(expected.size()) + 2);
    Ref<IPath> sub(iterator->CreateSubPath("a.txt"));
    char* text = CreateUTF8PathBuffer(sub.get());
    EXPECT_EQ(std::string(text), fDir + "/a.txt/") << "the directory path's flag";
    QXFSFree(text);
    EXPECT_EQ(iterator->Close(), 0);
    // Unlike a stream, an iterator answers 1 when closed again. After that, Read gives null and
    // Tell gives 0.
    EXPECT_EQ(iterator->Close(), 1);
    EXPECT_EQ(iterator->Read(), nullptr);
    EXPECT_EQ(iterator->Tell(), 0);
    // A directory that cannot be opened lists nothing, silently.
    PathRef missing = CharPath(File("nowhere/"));
    // OpenDirectory returns an iterator even when the directory is missing, so callers cannot
    // learn of the failure from a null pointer or from the last error.
    Ref<IDirIterator> none(ToPath(missing.get())->OpenDirectory());
    EXPECT_EQ(none->Read(), nullptr);
    EXPECT_EQ(none->GetLastError(), 0);
}

TEST_F(PosixFS, FilesAndDirectoriesAreMadeAndRemoved) {
    PathRef dir = CharPath(File("made/"));
    EXPECT_EQ(ToPath(dir.get())->CreateDir(0700), 0);
    EXPECT_TRUE(std::filesystem::is_directory(File("made")));
    EXPECT_EQ(ToPath(dir.get())->CreateDir(0700), -1);
    PathRef file = CharPath(File("made/f"));
    {
        // Opening with "w" creates the file, and the end of the block closes it before it is
        // removed.
        StreamRef created(qxfs_fopen(file.get(), "w"));
        EXPECT_NE(created, nullptr);
    }
    EXPECT_TRUE(std::filesystem::exists(File("made/f")));
    // RemoveDir does not remove contents, so the file has to go first; the same call succeeds at
    // the end of the test.
    EXPECT_EQ(ToPath(dir.get())->RemoveDir(), -1) << "not empty";
    EXPECT_EQ(ToPath(file.get())->RemoveFile(), 0);
    // Cleared first, so the 0 after the failed second removal shows that RemoveFile reports only
    // through its result.
    ToPath(file.get())->SetLastError(0);
    EXPECT_EQ(ToPath(file.get())->RemoveFile(), -1);
    EXPECT_EQ(qxfs_get_last_error(file.get()), 0) << "removing stores no error";
    EXPECT_EQ(ToPath(dir.get())->RemoveDir(), 0);
    EXPECT_FALSE(std::filesystem::exists(File("made")));
}

TEST_F(Started, NullBackEndAcceptsEverythingAndDoesNothing) {
    FSRef fs(qxfs_create_fs(kQXFSCode_Null, nullptr));
    // Even this back end makes no path of the mapped kind when the spec is null. Characters are
    // accepted, but their text is dropped, so the path has no components.
    EXPECT_EQ(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Mmap, nullptr), nullptr);
    PathRef path(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Char, const_cast<char*>("ignored/text")));
    ASSERT_NE(path, nullptr);
    IPath* p = ToPath(path.get());
    EXPECT_EQ(p->CountPathComponents(), 0u);
    qxfs_path_append_component(path.get(), "x", true);
    EXPECT_EQ(p->CountPathComponents(), 0u);
    EXPECT_TRUE(p->IsDirectory());
    unsigned long needed = 0;
    ToFS(fs.get())->CopyPathToUTF8Bytes(p, 0, &needed, nullptr);
    // The path is an empty directory, so it measures as "/" and a terminator.
    EXPECT_EQ(needed, 2u);
    EXPECT_EQ(p->GetFS(), ToFS(fs.get()));
    EXPECT_EQ(p->RemoveFile(), 0);
    EXPECT_EQ(p->CreateDir(0), 0);
    Ref<IPath> clone(p->ClonePath());
    EXPECT_TRUE(clone->IsDirectory());
    StreamRef stream(qxfs_fopen(path.get(), "anything"));
    char buffer[4];
    // A read gives nothing, yet Eof stays 0, so a loop over this stream has to stop on the empty
    // read and not wait for the end.
    EXPECT_EQ(qxfs_fread(buffer, 1, 4, stream.get()), 0u);
    EXPECT_EQ(ToStream(stream.get())->Eof(), 0);
    EXPECT_EQ(ToStream(stream.get())->Fileno(), -1);
    EXPECT_EQ(ToStream(stream.get())->GetFileObject(), nullptr);
    // CloneStream returns the stream itself with one more reference, so both holders share one
    // object and each releases its own count.
    Ref<IFileStream> same(ToStream(stream.get())->CloneStream());
    EXPECT_EQ(same.get(), ToStream(stream.get()));
    EXPECT_EQ(same->GetRetainCount(), 2);
    Ref<IDirIterator> listing(p->OpenDirectory());
    EXPECT_EQ(listing->Read(), nullptr);
    EXPECT_EQ(listing->CreateSubPath("a"), nullptr);
}
