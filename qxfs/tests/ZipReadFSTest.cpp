// The zip read back end against archives of independent writers, every member compared
// with Python's zipfile, and against hostile archives under a memory budget.
#include <cerrno>
#include <cstdlib>
#include <random>

#include "qxfs/ZipReadFS.h"
#include "qxfs/tests/ZipTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

class ZipRead : public Started {
protected:
    // Every member equal to what zipfile reads, through both the memory and the file
    // back end; answers the member count.
    size_t ExpectLikePython(std::string const& archive) {
        auto members = PythonMembers(archive);
        EXPECT_FALSE(members.empty()) << archive;
        ZipReader fromBytes(GetFile(archive));
        ZipReader fromFile = ZipReader::FromFile(archive);
        for (auto const& [name, data] : members) {
            SCOPED_TRACE(name);
            if (!name.empty() && name.back() == '/')
                continue;
            int error = 0;
            EXPECT_EQ(fromBytes.Read(name, &error), data) << "error " << error;
            EXPECT_EQ(fromFile.Read(name), data);
        }
        return members.size();
    }

    // Files of every kind of content: text, a run of zeros, random bytes, nothing.
    void MakeTree(std::string const& root) {
        std::mt19937 random(7);
        Bytes noise(200000, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        PutFile(root + "/xl/workbook.xml", "<workbook><sheets/></workbook>\n");
        PutFile(root + "/xl/worksheets/sheet1.xml", std::string(300000, 'r') + "<row/>");
        PutFile(root + "/docProps/app.xml", noise);
        PutFile(root + "/empty.txt", "");
    }

    TempFolder fTemp;
};

TEST_F(ZipRead, ReadsInfoZipArchives) {
    MakeTree(fTemp / "tree");
    struct Case {
        char const* file;
        char const* options;
        size_t members;
    } cases[] = {
        {"deflated.zip", "-r -q", 7},  // with directory records
        {"stored.zip", "-r -q -0", 7},
        {"nodirs.zip", "-r -q -D", 4},
        {"best.zip", "-r -q -9", 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string archive = fTemp / c.file;
        ASSERT_EQ(Shell("cd " + (fTemp / "tree") + " && zip " + c.options + " " + archive + " ."), 0);
        EXPECT_EQ(ExpectLikePython(archive), c.members);
    }
    std::string commented = fTemp / "commented.zip";
    ASSERT_EQ(Shell("cd " + (fTemp / "tree") + " && zip -r -q '" + commented + "' . && echo 'a comment with PK' | zip -q -z '" +
                    commented + "'"),
              0);
    ExpectLikePython(commented);
    ZipReader zip = ZipReader::FromFile(commented);
    auto top = zip.List("xl/");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->size(), 2u);
}

TEST_F(ZipRead, ReadsLibzipArchives) {
    std::string archive = fTemp / "libzip.zip";
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(z, nullptr);
    Bytes sheet = Bytes(100000, 's') + "<row/>";
    Bytes stored = "kept as it is";
    ASSERT_GE(zip_dir_add(z, "xl", 0), 0);
    zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_buffer(z, sheet.data(), sheet.size(), 0), 0);
    zip_int64_t plain = zip_file_add(z, "plain.txt", zip_source_buffer(z, stored.data(), stored.size(), 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(plain), ZIP_CM_STORE, 0);
    ASSERT_EQ(zip_close(z), 0);
    EXPECT_EQ(ExpectLikePython(archive), 3u);
}

// Workbooks of public spreadsheet writers, made at test time.
TEST_F(ZipRead, ReadsWorkbooksOfPublicWriters) {
    char const* root = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
    ASSERT_EQ(Shell("/usr/bin/python3 " + std::string(root) + "/tools/sheetfixtures/make_workbooks.py " +
                    fTemp.Path() + " 3000"),
              0);
    struct Case {
        char const* book;
        size_t sheets;
    } cases[] = {{"openpyxl.xlsx", 2}, {"xlsxwriter.xlsx", 2}, {"xlsxwriter-constant.xlsx", 2}, {"gnumeric.xlsx", 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.book);
        ExpectLikePython(fTemp / c.book);
        ZipReader zip = ZipReader::FromFile(fTemp / c.book);
        auto sheets = zip.List("xl/worksheets/");
        ASSERT_TRUE(sheets.has_value());
        ASSERT_EQ(sheets->size(), c.sheets);
        for (size_t i = 0; i < c.sheets; ++i)
            EXPECT_EQ((*sheets)[i].name, "sheet" + std::to_string(i + 1) + ".xml");
    }
}

// zipfile writing to a pipe cannot seek back: every local header has sizes 0 and a data
// descriptor follows the data. Info-ZIP reading its standard input adds zip64 fields to
// the local header; the central record is classic.
TEST_F(ZipRead, ReadsStreamedArchives) {
    std::string piped = fTemp / "piped.zip";
    ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys,zipfile\n"
                    "z=zipfile.ZipFile(sys.stdout.buffer,\"w\",zipfile.ZIP_DEFLATED)\n"
                    "z.writestr(\"xl/workbook.xml\",\"<workbook/>\"*500)\n"
                    "z.writestr(\"xl/sharedStrings.xml\",bytes(range(256))*300)\n"
                    "z.writestr(\"empty\",\"\")\n"
                    "z.close()' | cat > " +
                    piped),
              0);
    EXPECT_EQ(ExpectLikePython(piped), 3u);
    Bytes bytes = GetFile(piped);
    ASSERT_EQ(bytes[6] & 0x08, 0x08);
    // Without its directory the scan finds the same members through their descriptors.
    ZipReader scanned(bytes.substr(0, bytes.find("PK\x01\x02")));
    for (auto const& [name, data] : PythonMembers(piped))
        EXPECT_EQ(scanned.Read(name), data) << name;

    std::string fromStdin = fTemp / "stdin.zip";
    ASSERT_EQ(Shell("head -c 100000 /dev/zero | zip -q - - > " + fromStdin), 0);
    EXPECT_EQ(ExpectLikePython(fromStdin), 1u);
}

TEST_F(ZipRead, MembersByOffsetAndWindow) {
    Bytes bytes = BuildZip({{Member("a.bin", Bytes(10000, 'a'), 0), Member("b.txt", "bee")}});
    ZipReader zip(bytes);
    PathRef path(qxfs_create_path_internal(zip.FS(), kQXFSPathKind_Char, const_cast<char*>("a.bin")));
    StreamRef first(qxfs_fopen(path.get(), "r"));
    StreamRef second(qxfs_fopen(path.get(), "r"));
    ASSERT_TRUE(first && second);
    // A stored member is a window onto the archive, not a copy.
    EXPECT_NE(dynamic_cast<CByteRangeSoup*>(ToStream(first.get())->GetFileObject()), nullptr);
    EXPECT_EQ(ZipReader::ReadAll(first.get()), Bytes(10000, 'a'));
    EXPECT_EQ(ZipReader::ReadAll(second.get()), Bytes(10000, 'a'));

    // Closing one member leaves the archive open for the others.
    EXPECT_EQ(ToStream(first.get())->Close(), 0);
    EXPECT_EQ(zip.Read("b.txt"), "bee");

    int32_t offset = ToStream(second.get())->Fileno();
    EXPECT_EQ(offset, 0);
    PathRef byOffset(qxfs_create_path_internal(zip.FS(), kQXFSPathKind_Long, &offset));
    EXPECT_EQ(ToPath(byOffset.get())->CountPathComponents(), 3u);
    EXPECT_STREQ(ToPath(byOffset.get())->GetLastPathComponent(), "00000000");
    StreamRef again(qxfs_fopen(byOffset.get(), "r"));
    ASSERT_TRUE(again);
    EXPECT_EQ(ZipReader::ReadAll(again.get()), Bytes(10000, 'a'));
    // An offset that is no member's local header opens nothing.
    int32_t inside = 7;
    PathRef bogus(qxfs_create_path_internal(zip.FS(), kQXFSPathKind_Long, &inside));
    EXPECT_EQ(qxfs_fopen(bogus.get(), "r"), nullptr);
    EXPECT_EQ(qxfs_get_last_error(bogus.get()), ENOENT);
    EXPECT_EQ(qxfs_create_fs(kQXFSCode_ZipRO, nullptr), nullptr);

    // A path by offset keeps its file system: it still opens once the rest is gone.
    PathRef survivor;
    {
        FSRef memory(qxfs_create_fs(kQXFSCode_Memory, nullptr));
        QXFSMemorySpec spec = {bytes.data(), static_cast<uint32_t>(bytes.size())};
        PathRef file(qxfs_create_path_internal(memory.get(), kQXFSPathKind_Memo, &spec));
        StreamRef archive(qxfs_fopen(file.get(), "r"));
        FSRef alone(qxfs_create_fs(kQXFSCode_ZipRO, ToStream(archive.get())));
        survivor.reset(qxfs_create_path_internal(alone.get(), kQXFSPathKind_Long, &offset));
    }
    StreamRef late(qxfs_fopen(survivor.get(), "r"));
    ASSERT_TRUE(late);
    EXPECT_EQ(ZipReader::ReadAll(late.get()), Bytes(10000, 'a'));

    // A deflated member of nothing may come without any deflate stream.
    ZipMember bare = Member("bare", "");
    bare.compressedSize = 0;
    EXPECT_EQ(ZipReader(BuildZip({{bare}})).Read("bare"), "");
}

// Each hostile member fails its own open with its error; none takes memory it was not
// going to fill, and the sound member beside it still reads.
class ZipReadHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ByteBudget::live = ByteBudget::peak = 0;
        qxfs_startup(ByteBudget::Table());
    }
    void TearDown() override {
        qxfs_shutdown();
        EXPECT_EQ(ByteBudget::live, 0u);
    }
};

TEST_F(ZipReadHostile, FailsTheOpenWithItsError) {
    Bytes zeros(10 << 20, '\0');
    auto member = [](std::string name, Bytes data, uint16_t method = 8) { return Member(name, data, method); };
    ZipMember flipped = member("flipped", "some text");
    flipped.crc = 0x12345678;
    ZipMember bomb = member("bomb", zeros);
    bomb.uncompressedSize = 1024;
    ZipMember shortOne = member("short", "0123456789");
    shortOne.uncompressedSize = 11;
    ZipMember huge = member("huge", "x");
    huge.uncompressedSize = (1u << 30) + 1;
    ZipMember liar = member("liar", "x");
    liar.uncompressedSize = 1u << 30;  // allowed in size, but no deflate stream of 3 bytes holds it
    ZipMember past = member("past", "x");
    past.localOffset = 0x7FFFFF00;
    ZipMember notLocal = member("notlocal", "x");
    notLocal.localOffset = 1;
    ZipMember method12 = member("method12", "x", 0);
    method12.method = 12;
    ZipMember encrypted = member("encrypted", "x");
    encrypted.flags = 1;
    ZipMember storedLong = member("storedlong", "abc", 0);
    storedLong.compressedSize = 1000;
    storedLong.uncompressedSize = 1000;
    ZipMember zip64 = member("zip64", "x");
    zip64.compressedSize = 0xFFFFFFFF;

    ZipReader zip(BuildZip({{member("sound", "sound bytes"), flipped, bomb, shortOne, huge, liar, past, notLocal,
                             method12, encrypted, storedLong, zip64}}));
    struct Case {
        char const* name;
        int error;
    } cases[] = {
        {"flipped", EBADMSG}, {"bomb", EFBIG},         {"short", EFBIG},          {"huge", EFBIG},
        {"liar", EFBIG},      {"past", EBADMSG},       {"notlocal", EBADMSG},     {"method12", EOPNOTSUPP},
        {"encrypted", EOPNOTSUPP}, {"storedlong", EBADMSG}, {"zip64", EFBIG},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_EQ(zip.Read(c.name, &error), std::nullopt);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(zip.Read("sound"), "sound bytes");
    EXPECT_LT(ByteBudget::peak, size_t{1} << 20);
}

}  // namespace
