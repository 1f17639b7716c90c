// Paths from UTF-8 text and back: splitting, measuring and writing into short buffers.
#include <cstring>
#include <string>
#include <vector>

#include "qxfs/CBasicPath.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

// Reads the pieces back through the IPath interface, so the same helper serves string paths and
// their clones. An empty piece still counts as a component.
std::vector<std::string> Components(const IPath& path) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < path.CountPathComponents(); ++i)
        out.emplace_back(path.GetPathComponentAt(i));
    return out;
}

// The text written into a buffer of `size` bytes, with the count written.
std::pair<std::string, unsigned long> WriteInto(IPath* path, unsigned long size) {
    // Eight guard bytes follow the usable part, so index `size` exists even for a size of 0 and an
    // overrun changes a '#' there.
    std::vector<char> buffer(size + 8, '#');
    unsigned long written = BasicCopyPathToUTF8Bytes(path, size, nullptr, buffer.data(), '/');
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    // strnlen stops at `size`, so text left without a terminator comes back with the '#' filling
    // and fails the comparison in the caller.
    return {std::string(buffer.data(), size == 0 ? 0 : strnlen(buffer.data(), size)), written};
}

}  // namespace

TEST_F(Started, TextSplitsAtEverySeparatorAndAnEmptyLastPieceMakesADirectory) {
    struct Case {
        const char* text;
        std::vector<std::string> components;
        bool isDirectory;
        const char* writtenBack;
    };
    // The empty text and "/" are both written back as "/", yet the first has no components and the
    // second has one empty one. An empty piece in the middle is kept as a component, while an
    // empty last piece only sets the directory flag.
    const Case cases[] = {
        {"/usr/lib", {"", "usr", "lib"}, false, "/usr/lib"},
        {"xl/", {"xl"}, true, "xl/"},
        {"a//b", {"a", "", "b"}, false, "a//b"},
        {"a/b", {"a", "b"}, false, "a/b"},
        {"", {}, true, "/"},
        {"/", {""}, true, "/"},
        {"xl/worksheets/", {"xl", "worksheets"}, true, "xl/worksheets/"},
        {"caf\xC3\xA9/\xE6\x97\xA5", {"caf\xC3\xA9", "\xE6\x97\xA5"}, false, "caf\xC3\xA9/\xE6\x97\xA5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<CBasicStringPath> path(CBasicStringPath::Create(c.text, '/'));
        EXPECT_EQ(Components(*path), c.components);
        EXPECT_EQ(path->IsDirectory(), c.isDirectory);
        EXPECT_EQ(path->CopyPathToUTF8Bytes('/'), c.writtenBack);
        // A size of 0 with a null buffer only measures: the call returns 0 and puts the size,
        // terminator included, into `needed`. The next call then writes with exactly that size.
        unsigned long needed = 0;
        EXPECT_EQ(BasicCopyPathToUTF8Bytes(path.get(), 0, &needed, nullptr, '/'), 0u);
        EXPECT_EQ(WriteInto(path.get(), needed).first, c.writtenBack) << "a buffer of the measured size takes it all";
    }
}

TEST_F(Started, WritingIntoShortBuffersCutsTheTextBeforeTheTerminator) {
    struct Case {
        const char* text;
        unsigned long bufferSize;
        const char* written;
        unsigned long result;
    };
    // The result counts the terminator: "abcdef" into 4 bytes gives three letters and the
    // terminator, so 4. "xl/worksheets/" has 14 characters and needs 15 bytes; with 14 it loses
    // only its last separator.
    const Case cases[] = {
        {"abcdef", 4, "abc", 4},
        {"abcdef", 1, "", 1},
        {"abcdef", 0, "", 0},
        {"a/b", 4, "a/b", 4},
        {"a/b", 3, "a/", 3},
        {"xl/worksheets/", 15, "xl/worksheets/", 15},
        {"xl/worksheets/", 14, "xl/worksheets", 14},  // no room for the trailing separator
        {"xl/worksheets/", 4, "xl/", 4},
        {"", 4, "/", 1},  // a directory of no components: the terminator is not counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.bufferSize));
        Ref<CBasicStringPath> path(CBasicStringPath::Create(c.text, '/'));
        EXPECT_EQ(WriteInto(path.get(), c.bufferSize), std::make_pair(std::string(c.written), c.result));
    }
}

TEST_F(Started, MeasuredSizesCountEveryComponentAndTheTerminator) {
    struct Case {
        const char* text;
        bool isDirectory;
        unsigned long needed;
    };
    // The trailing separator of a directory counts too: 2 + 1 + 10 + 1 characters and a terminator
    // make 15. An empty directory needs 2 for "/" and the terminator, but an empty file path needs
    // 0, not even a terminator.
    const Case cases[] = {{"a/b", false, 4}, {"xl/worksheets/", true, 15}, {"", true, 2}, {"", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<CBasicStringPath> path(CBasicStringPath::Create(c.text, '/'));
        // Create makes a directory of the empty text, so the last case can only be reached by
        // clearing the flag afterwards.
        path->SetIsDirectory(c.isDirectory);
        unsigned long needed = 99;
        char buffer[32];
        BasicCopyPathToUTF8Bytes(path.get(), sizeof buffer, &needed, buffer, '/');
        EXPECT_EQ(needed, c.needed);
    }
    // 99 is a marker no case expects: a null path returns 0 and leaves the caller's variable as it
    // was.
    unsigned long needed = 99;
    EXPECT_EQ(BasicCopyPathToUTF8Bytes(nullptr, 0, &needed, nullptr, '/'), 0u);
    EXPECT_EQ(needed, 99u);
}

TEST_F(Started, ComponentsLongerThanTheFirstBufferArriveWhole) {
    // The lengths lie on and beside 512 and 768. The last component is one byte longer than `big`,
    // so a length of 511 also tries 512 in the same path, after another long component.
    for (size_t length : {511u, 512u, 513u, 767u, 768u, 5000u}) {
        std::string big(length, 'x');
        std::string text = "a/" + big + "/" + big + "b";
        Ref<CBasicStringPath> path(CBasicStringPath::Create(text.c_str(), '/'));
        EXPECT_EQ(Components(*path), (std::vector<std::string>{"a", big, big + "b"})) << length;
        EXPECT_EQ(path->CopyPathToUTF8Bytes('/'), text);
    }
}

TEST_F(Started, ComponentQueriesAnswerNullAndZeroOutOfRange) {
    Ref<CBasicStringPath> path(CBasicStringPath::Create("a/bc", '/'));
    EXPECT_STREQ(path->GetLastPathComponent(), "bc");
    EXPECT_EQ(path->GetPathComponentLengthAt(1), 2u);
    EXPECT_EQ(path->GetPathComponentAt(2), nullptr);
    EXPECT_EQ(path->GetPathComponentLengthAt(2), 0u);
    // Removing a component also turns the path into a directory, which is why "a" is written back
    // as "a/".
    path->RemoveLastPathComponent();
    EXPECT_EQ(path->CopyPathToUTF8Bytes('/'), "a/");
    path->RemoveLastPathComponent();
    // The flag is cleared so that the next removal, which finds nothing to remove, can be seen
    // setting it again.
    path->SetIsDirectory(false);
    path->RemoveLastPathComponent();  // none left: only the flag is set
    EXPECT_EQ(path->CountPathComponents(), 0u);
    EXPECT_TRUE(path->IsDirectory());
    EXPECT_EQ(path->GetLastPathComponent(), nullptr);
    // An empty first component puts a separator at the front, and the directory flag still set
    // from above adds one at the end: "" and "z" with ':' give ":z:".
    path->AppendPathComponent("");
    path->AppendPathComponent("z");
    EXPECT_TRUE(path->IsDirectory()) << "appending leaves the flag";
    EXPECT_EQ(path->CopyPathToUTF8Bytes(':'), ":z:");
    Ref<IPath> clone(path->ClonePath());
    EXPECT_EQ(Components(*clone), Components(*path));
    EXPECT_TRUE(clone->IsDirectory());
    EXPECT_EQ(clone->GetFS(), nullptr);
    EXPECT_EQ(clone->OpenStream("r"), nullptr);
    EXPECT_EQ(CreateUTF8PathBuffer(clone.get()), nullptr) << "no file system, no text";
}

TEST_F(Started, PlainPathFunctionsAppendAndRemoveOnAFileSystemPath) {
    FSRef fs(qxfs_create_fs(kQXFSCode_Macx, nullptr));
    // How the last argument is read depends on the kind: characters here, a QXFSMemorySpec or a
    // QXFSMmapSpec for other kinds. The parameter is not const, hence the cast.
    PathRef path(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Char, const_cast<char*>("/tmp")));
    qxfs_path_append_component(path.get(), "sub", true);
    // The last argument sets the directory flag anew on each append, so false here drops the
    // trailing separator that "sub" had asked for.
    qxfs_path_append_component(path.get(), "f.txt", false);
    // The buffer belongs to the caller and goes back through QXFSFree; each new text needs its own
    // release.
    char* text = CreateUTF8PathBuffer(ToPath(path.get()));
    EXPECT_STREQ(text, "/tmp/sub/f.txt");
    QXFSFree(text);
    qxfs_path_remove_last_component(path.get());
    text = CreateUTF8PathBuffer(ToPath(path.get()));
    EXPECT_STREQ(text, "/tmp/sub/");
    QXFSFree(text);
    // Null characters still make a path object, an empty one. Its missing text is not an error, so
    // the last error stays 0.
    PathRef empty(qxfs_create_path_internal(fs.get(), kQXFSPathKind_Char, nullptr));
    EXPECT_EQ(CreateUTF8PathBuffer(ToPath(empty.get())), nullptr) << "an empty file path has no text";
    EXPECT_EQ(qxfs_get_last_error(empty.get()), 0);
}
