/*
 * Checks how paths are made relative and absolute, how lists of them are turned into text and
 * stored bytes, and how free names are found for duplicates. Most tests build paths from their
 * text form with Entry and compare the text that PathText gives back, which covers type, folders
 * and name in one string. Tests that need real files on disk use the FilesFolder fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "Support/Files/UniversalPath.h"
#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {
constexpr unsigned short S = UniversalPath::kCharPathSeparator;

unistring U(const char* s) {
    unistring out;
    out.AppendAscii(s);
    return out;
}

UniversalPath Entry(const char* text) {
    UniversalPath p;
    p.SetUserEntryFormat(U(text));
    return p;
}

std::string PathText(const UniversalPath& p) {
    std::string out;
    p.GetUserEntryFormat().ConvertToStdString(out, 1);
    return out;
}

using FilesFolder = FilesTest::TempFolder;
}  // namespace

// Each base folder that is not shared becomes one step up: from /a/b/k/ to /a/x.pdf, b and k are
// left, giving ../../x.pdf. A relative result has the plain type file, whatever platform the path
// named. A path whose first folder differs from the base's stays absolute and keeps its type, yet
// the call returns 0.
TEST(UniversalPathList, SetRelativeToTable) {
    UniversalPath base = Entry("file:/a/b/k/");
    struct Case {
        const char* path;
        const char* relative;
    } cases[] = {
        {"file:/a/b/k/d/x.pdf", "file:d/x.pdf"},
        {"file:/a/b/k/x.pdf", "file:x.pdf"},
        {"file:/a/x.pdf", "file:../../x.pdf"},
        {"file:/a/e/x.pdf", "file:../../e/x.pdf"},
        {"file:/x.pdf", "file:../../../x.pdf"},
        {"file:/e/x.pdf", "file:/e/x.pdf"},
        {"filemac:/a/b/x.pdf", "file:../x.pdf"},
        {"fileunix:/a/b/x.pdf", "file:../x.pdf"},
        {"filewin:/a/b/x.pdf", "file:../x.pdf"},
        {"filemac:/e/x.pdf", "filemac:/e/x.pdf"},  // only the root shared: unchanged
    };
    for (const Case& c : cases) {
        UniversalPath p = Entry(c.path);
        EXPECT_EQ(p.SetRelativeTo(base), 0) << c.path;
        EXPECT_EQ(PathText(p), c.relative) << c.path;
    }
    // With the root as base there is nothing to climb out of, so the path becomes relative
    // although only the root is shared.
    UniversalPath p = Entry("file:/a/x.pdf");
    EXPECT_EQ(p.SetRelativeTo(Entry("file:/")), 0);
    EXPECT_EQ(PathText(p), "file:a/x.pdf");

    // Folder names are compared with regard to case: /a and /A share nothing, so the path stays as
    // it was.
    UniversalPath cased = Entry("file:/a/b/x.pdf");
    EXPECT_EQ(cased.SetRelativeTo(Entry("file:/A/b/")), 0);
    EXPECT_EQ(PathText(cased), "file:/a/b/x.pdf");

    // Both the path and the base must be absolute; otherwise the result is 20300.
    UniversalPath relative = Entry("file:a/x.pdf");
    EXPECT_EQ(relative.SetRelativeTo(base), 20300);
    EXPECT_EQ(PathText(relative), "file:a/x.pdf");
    UniversalPath absolute = Entry("file:/a/x.pdf");
    EXPECT_EQ(absolute.SetRelativeTo(Entry("file:b/")), 20300);
}

// Each leading ../ takes one folder off the base, and those left over at the root are dropped: the
// third one in ../../../x.pdf has nothing to remove. A ../ that follows a folder name is not
// resolved but copied as it stands.
TEST(UniversalPathList, SetAbsoluteFromTable) {
    UniversalPath base = Entry("file:/a/b/");
    struct Case {
        const char* path;
        const char* absolute;
    } cases[] = {
        {"file:../x.pdf", "file:/a/x.pdf"},
        {"file:../../../x.pdf", "file:/x.pdf"},
        {"file:k/x.pdf", "file:/a/b/k/x.pdf"},
        {"file:x.pdf", "file:/a/b/x.pdf"},
        {"file:k/../x.pdf", "file:/a/b/k/../x.pdf"},
    };
    for (const Case& c : cases) {
        UniversalPath p = Entry(c.path);
        EXPECT_EQ(p.SetAbsoluteFrom(base), 0) << c.path;
        EXPECT_EQ(PathText(p), c.absolute) << c.path;
    }
    UniversalPath absolute = Entry("file:/x.pdf");
    EXPECT_EQ(absolute.SetAbsoluteFrom(base), 20300);
    EXPECT_EQ(PathText(absolute), "file:/x.pdf");

    // The type image is kept and only the folders come from the base.
    UniversalPath odbcRelative = Entry("image:x.png");
    EXPECT_EQ(odbcRelative.SetAbsoluteFrom(Entry("odbc:/src/")), 0);
    EXPECT_EQ(PathText(odbcRelative), "image:/src/x.png");
}

TEST(UniversalPathList, RelativeAndAbsoluteArePairs) {
    UniversalPath base = Entry("filemac:/Users/me/Docs/");
    for (const char* text : {"filemac:/Users/me/Docs/x.pdf", "filemac:/Users/other/y.pdf",
                             "filemac:/Users/me/Docs/deep/er/z.pdf"}) {
        UniversalPath p = Entry(text);
        ASSERT_EQ(p.SetRelativeTo(base), 0);
        EXPECT_TRUE(p.IsRelative()) << text;
        ASSERT_EQ(p.SetAbsoluteFrom(base), 0);
        UniversalPath expected = Entry(text);
        // The round trip restores folders and name but not the platform: filemac comes back as
        // file, even with a filemac base.
        expected.mType = UniversalPath::kType_File;
        EXPECT_EQ(p.mType, expected.mType);
        EXPECT_EQ(p.mPath, expected.mPath) << text;
        EXPECT_EQ(p.mName, expected.mName);
    }

    UniversalPath host = Entry("qxnet:/dbhost/");
    UniversalPath hosted = Entry("qxnet:/dbhost/Sales.qx");
    ASSERT_EQ(hosted.SetRelativeTo(host), 0);
    EXPECT_EQ(PathText(hosted), "file:Sales.qx");
    // Unlike the image path above, a path of type file takes over the base's type qxnet.
    ASSERT_EQ(hosted.SetAbsoluteFrom(host), 0);
    EXPECT_EQ(PathText(hosted), "qxnet:/dbhost/Sales.qx");
}

TEST(UniversalPathList, TextFormSkipsEmptyPiecesAndKeepsInvalidOnes) {
    UniversalPathList list;
    EXPECT_TRUE(UnistringToUniversalPathList(U(";file:/a/x;;file:/b/y;"), list, U(";")));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(PathText(list[0]), "file:/a/x");
    EXPECT_EQ(PathText(list[1]), "file:/b/y");

    // An empty text counts as success and empties the list, which held two paths.
    EXPECT_TRUE(UnistringToUniversalPathList(unistring(), list, U("\r")));
    EXPECT_TRUE(list.empty());

    // One bad piece makes the result false, but it keeps its place in the list, so joining the
    // list gives the same text again.
    EXPECT_FALSE(UnistringToUniversalPathList(U("file:/a/x\rqxnet:/1.2/f\rfile:/c/"), list, U("\r")));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[1].IsValid());

    unistring joined;
    UniversalPathListToUnistring(list, joined, U("\r"));
    EXPECT_EQ(joined, U("file:/a/x\rqxnet:/1.2/f\rfile:/c/"));
}

TEST(UniversalPathList, StoredFormRoundTripsAndStopsAtDamage) {
    StringSwapStream empty;
    UniversalPathListToStream({}, empty);
    // An empty list is stored as its 4-byte count alone.
    EXPECT_EQ(empty.str(), std::string(4, '\0'));
    // Starts with an entry, to show that reading replaces the old contents.
    UniversalPathList list{Entry("x")};
    StreamToUniversalPathList(empty, list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(empty.good());

    UniversalPathList two{Entry("file:/var/mobile/Sales.pdf"), Entry("qxnet:/dbhost:5010/17/Shared.qx")};
    // Adds a character outside ASCII and a parent-folder marker, which the stored strings must
    // carry unchanged.
    two[0].mName.push_back(0x65E5);
    two[0].mPath.push_back(UniversalPath::kCharParentDirectory);
    two[0].mPath.push_back(S);
    StringSwapStream stream;
    UniversalPathListToStream(two, stream);
    std::string stored = stream.str();
    StreamToUniversalPathList(stream, list);
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].mType, two[i].mType);
        EXPECT_EQ(list[i].mPath, two[i].mPath);
        EXPECT_EQ(list[i].mName, two[i].mName);
    }

    // Cut inside the last string: only the first path comes back, the stream fails.
    BufferSwapIStream cut(stored.data(), stored.data() + stored.size() - 2);
    StreamToUniversalPathList(cut, list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(cut.good());

    // A count larger than the paths present.
    std::string more = stored;
    // The count is stored with its lowest byte last, so this turns 2 into 5. Both real paths are
    // still returned before the stream fails.
    more[3] = 5;
    BufferSwapIStream extra(more.data(), more.data() + more.size());
    StreamToUniversalPathList(extra, list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(extra.good());

    ByteBuffer buffer;
    UniversalPathListToByteBuffer(two, buffer);
    ASSERT_EQ(buffer.GetLength(), stored.size());
    std::string held(stored.size(), '\0');
    // The buffer form holds the same bytes as the stream form.
    ASSERT_EQ(buffer.Get(held.data(), 0, uint32_t(held.size())), 0);
    EXPECT_EQ(held, stored);
    ByteBufferToUniversalPathList(buffer, list);
    EXPECT_EQ(list.size(), 2u);
}

// One call takes the last cluster off the base name, then adds the suffix and the old extension,
// even when the name is short. The e and its accent go together, so abe with an accent becomes
// ab_s.txt; a carriage return and line feed also count as one cluster.
TEST(UniversalPathList, CutBaseToFitRemovesWholeClusters) {
    UniversalPath source;
    source.mName = U("abe");
    source.mName.push_back(0x0301);  // e and a combining acute accent
    source.mName += U(".txt");
    UniversalPath destination = Entry("file:/t/");
    EXPECT_TRUE(CutBaseToFit(source, U("_s"), destination));
    EXPECT_EQ(destination.mName, U("ab_s.txt"));

    source.mName = U("line\r\n.txt");
    EXPECT_TRUE(CutBaseToFit(source, unistring(), destination));
    EXPECT_EQ(destination.mName, U("line.txt"));

    // A base of one letter may be used up entirely; the suffix and extension remain.
    source.mName = U("q.txt");
    EXPECT_TRUE(CutBaseToFit(source, U(" 1"), destination));
    EXPECT_EQ(destination.mName, U(" 1.txt"));

    // A destination of type qxnet is refused.
    UniversalPath hosted = Entry("qxnet:/h/");
    source.mName = U("abc.txt");
    EXPECT_FALSE(CutBaseToFit(source, unistring(), hosted));
}

TEST_F(FilesFolder, DuplicateNameSeries) {
    UniversalPath path = PathOf("Sales.pdf");
    MakeDupFileName(path, unistring());
    EXPECT_EQ(path.mName, U("Sales.pdf"));  // free: taken as it is

    WriteFile("Sales.pdf", "x");
    path = PathOf("Sales.pdf");
    MakeDupFileName(path, unistring());
    EXPECT_EQ(path.mName, U("Sales 1.pdf"));

    WriteFile("Sales 1.pdf", "x");
    path = PathOf("Sales.pdf");
    UniversalPath next;
    // path moves to the last name of the series that is taken and next gets the first free one.
    GetLastDupFileName(path, next, unistring());
    EXPECT_EQ(path.mName, U("Sales 1.pdf"));
    EXPECT_EQ(next.mName, U("Sales 2.pdf"));

    // A suffix starts a series of its own, unaffected by Sales 1.pdf. The suffix alone is tried
    // first and a number follows only when that name is taken.
    path = PathOf("Sales.pdf");
    MakeDupFileName(path, U(" copy"));
    EXPECT_EQ(path.mName, U("Sales copy.pdf"));
    WriteFile("Sales copy.pdf", "x");
    path = PathOf("Sales.pdf");
    MakeDupFileName(path, U(" copy"));
    EXPECT_EQ(path.mName, U("Sales copy 1.pdf"));
}

TEST_F(FilesFolder, DuplicateOfALongNameIsCutToFit) {
    UniversalPath path = PathOf("");
    path.mName = unistring(300, u'n') + U(".pdf");
    // The append is tried on a copy, so path still holds the full name for the call that follows.
    UniversalPath probe(path);
    EXPECT_EQ(probe.AppendToName(U(" copy")), 20301);
    MakeDupFileName(path, U(" copy"));
    std::string device = path.GetOSCommandLineFormat();
    // The limit of 255 covers the whole path, not just the name. With a folder path of 18
    // characters, the slash leaves 236 for the name; " copy.pdf" takes 9 of them, so 227 of the
    // 300 letters remain.
    EXPECT_EQ(device.size(), 255u);
    EXPECT_TRUE(device.ends_with("n copy.pdf"));
}
