// The zip directory model: listings, implied directories, the recovery scan and the checks
// that keep a broken or hostile directory from reaching outside the archive.
#include <cerrno>

#include "qxfs/tests/ZipTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

using Listed = ZipReader::Listed;
using Listing = std::vector<Listed>;
constexpr int32_t kNoRecord = -1;

class ZipDirectory : public Started {};

ZipMember Stored(std::string name, Bytes data) {
    ZipMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = 0;
    return m;
}

ZipMember Deflated(std::string name, Bytes data) {
    ZipMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    return m;
}

TEST_F(ZipDirectory, ListsEveryImpliedDirectory) {
    ZipReader zip(BuildZip({{Deflated("xl/workbook.xml", "<workbook/>"), Stored("docProps/", ""),
                             Deflated("xl/worksheets/sheet1.xml", "<worksheet/>"), Stored("empty.txt", "")}}));
    // A directory record lists under its own index with its own (empty) base name; a
    // directory without one is made up with type 4; a stored empty member types as one.
    EXPECT_EQ(zip.List(""), (Listing{{"", 4, 1}, {"empty.txt", 4, 3}, {"xl", 4, kNoRecord}}));
    EXPECT_EQ(zip.List("xl/"), (Listing{{"workbook.xml", 8, 0}, {"worksheets", 4, kNoRecord}}));
    EXPECT_EQ(zip.List("xl/worksheets/"), (Listing{{"sheet1.xml", 8, 2}}));
    EXPECT_EQ(zip.List("xl"), std::nullopt);  // a file path is no directory
    EXPECT_EQ(zip.List("nothing/"), std::nullopt);

    PathRef root(qxfs_create_path_internal(zip.FS(), kQXFSPathKind_Null, nullptr));
    EXPECT_EQ(ToPath(root.get())->OpenDirectory(), nullptr);  // not a directory until flagged
    ToPath(root.get())->SetIsDirectory(true);
    Ref<IDirIterator> it(ToPath(root.get())->OpenDirectory());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Close(), 1);
    for (int i = 0; i < 3; ++i)
        Ref<IDirEntry>(it->Read());
    EXPECT_EQ(it->Read(), nullptr);
    EXPECT_EQ(it->Close(), 0);
    it->Rewind();
    Ref<IDirEntry> first(it->Read());
    EXPECT_EQ(first->GetIno(), 1u);
    PathRef sub(ToHandle(it->CreateSubPath("xl")));
    char text[32];
    EXPECT_GT(ToFS(zip.FS())->CopyPathToUTF8Bytes(ToPath(sub.get()), sizeof text, nullptr, text), 0u);
    EXPECT_STREQ(text, "xl/");  // a clone of the directory keeps its flag
}

TEST_F(ZipDirectory, TheLaterRecordOfANameWins) {
    ZipReader zip(BuildZip({{Deflated("a.txt", "first"), Deflated("b.txt", "b"), Deflated("a.txt", "second")}}));
    EXPECT_EQ(zip.List(""), (Listing{{"a.txt", 8, 0}, {"b.txt", 8, 1}}));
    EXPECT_EQ(zip.Read("a.txt"), "second");
}

// Names that would climb out of a folder the archive is unpacked into are not listed and
// cannot be opened; the members around them still are.
TEST_F(ZipDirectory, LeavesOutNamesThatClimbOut) {
    ZipReader zip(BuildZip({{Deflated("../x", "x"), Deflated("/etc/passwd", "root"), Deflated("a/../../b", "b"),
                             Deflated("ok..name", "fine"), Deflated("d/..", "up")}}));
    EXPECT_EQ(zip.List(""), (Listing{{"ok..name", 8, 0}}));
    int error = 0;
    EXPECT_EQ(zip.Read("../x", &error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(zip.Read("ok..name"), "fine");
}

TEST_F(ZipDirectory, AHostileEndRecordStaysInsideTheArchive) {
    ZipLayout two = {{Deflated("a", "alpha"), Deflated("b", "beta")}};
    Bytes good = BuildZip(two);
    ZipLayout many = two;
    many.count = 65535;
    ZipLayout past = two;
    past.directoryOffset = 0x7FFFFFF0;
    ZipLayout self = two;
    self.directoryOffset = static_cast<uint32_t>(good.size() - 22);  // the end record itself
    struct Case {
        char const* what;
        Bytes bytes;
        Listing listed;
    } cases[] = {
        {"count 65,535 with two records", BuildZip(many), {{"a", 8, 0}, {"b", 8, 1}}},
        {"directory offset past the end", BuildZip(past), {}},
        {"directory offset at the end record", BuildZip(self), {}},
        {"end record cut by one byte: the scan", good.substr(0, good.size() - 1), {{"a", 8, 0}, {"b", 8, 1}}},
        {"only the local records: the scan", good.substr(0, good.find("PK\x01\x02")), {{"a", 8, 0}, {"b", 8, 1}}},
        {"end record and nothing else", good.substr(good.size() - 22), {}},
        {"no bytes", "", {}},
        {"garbage", Bytes(5000, 'P'), {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ZipReader zip(c.bytes);
        ASSERT_NE(zip.FS(), nullptr);
        EXPECT_EQ(zip.List("").value_or(Listing{}), c.listed);
        for (Listed const& member : c.listed)
            EXPECT_EQ(zip.Read(member.name), member.name == "a" ? "alpha" : "beta");
    }
}

// A comment holding what looks like an end record: the one nearest the end counts, and
// nothing before the last 65,557 bytes is searched.
TEST_F(ZipDirectory, FindsTheEndRecordBehindAComment) {
    ZipLayout layout = {{Deflated("a", "alpha")}};
    layout.comment = Bytes("PK\x05\x06", 4) + Bytes(40, 'c');
    ZipReader commented(BuildZip(layout));
    EXPECT_EQ(commented.List(""), (Listing{{"a", 8, 0}}));

    Bytes far = BuildZip({{Deflated("a", "alpha")}}) + Bytes(70000, 'z');
    Ref<IByteSoup> soup(CMemorySoup::Create(far.data(), far.size()));
    Ref<IFileStream> stream(CBasicStream::Create(soup.get()));
    EXPECT_EQ(FindZipDirectoryTrailerRecord(stream.get()), -1);
}

// Streaming writers leave the local header's sizes zero and put a descriptor behind the
// data; the scan finds its end by inflating and holds it to the descriptor.
TEST_F(ZipDirectory, TheScanStepsOverDataDescriptors) {
    ZipMember streamed = Deflated("s.xml", Bytes(5000, 'q') + "tail");
    streamed.descriptor = true;
    ZipMember lying = streamed;
    lying.name = "lying";
    lying.crc = 12345;
    ZipMember storedStream = Stored("stored", "abc");
    storedStream.descriptor = true;
    Bytes good = BuildZip({{streamed, Deflated("after", "x")}});
    Bytes bad = BuildZip({{Deflated("before", "b"), lying, Deflated("after", "x")}});
    Bytes stored = BuildZip({{Deflated("before", "b"), storedStream, Deflated("after", "x")}});
    auto cut = [](Bytes const& b) { return b.substr(0, b.find("PK\x01\x02")); };

    ZipReader scanned(cut(good));
    EXPECT_EQ(scanned.List(""), (Listing{{"after", 8, 1}, {"s.xml", 8, 0}}));
    EXPECT_EQ(scanned.Read("s.xml"), streamed.data);
    EXPECT_EQ(scanned.Read("after"), "x");
    // A descriptor that disagrees, or a stored member whose end nothing tells, ends the scan.
    EXPECT_EQ(ZipReader(cut(bad)).List(""), (Listing{{"before", 8, 0}}));
    EXPECT_EQ(ZipReader(cut(stored)).List(""), (Listing{{"before", 8, 0}}));
    // With the directory, the central record says what the local header does not.
    EXPECT_EQ(ZipReader(good).Read("s.xml"), streamed.data);
}

}  // namespace
