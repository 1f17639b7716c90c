// The package view: real files on a temporary folder, archives from Python's zipfile,
// compound-document refusals and the stream buffer over member streams.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "OOXML/fs/FileSystem.h"
#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace {

class PackageFS : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ooxml-fs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(fDir, ignored);
    }
    std::string Put(std::string const& name, std::string const& bytes) {
        std::string path = fDir + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Reads a part through the path the package view hands out, as the XML layer would.
    static std::string ReadPart(fs::File const& file) {
        QXFS_PRIVATE_STRM* stream = qxfs_fopen(file.getQXFSPath(), "r");
        if (!stream)
            return "<missing>";
        std::string bytes;
        char buffer[4096];
        unsigned long got;
        while ((got = qxfs_fread(buffer, 1, sizeof buffer, stream)) > 0)
            bytes.append(buffer, got);
        qxfs_release(stream);
        return bytes;
    }
    static std::string Text(QXFS_PRIVATE_PATH* path) {
        qxfs_imp::IPath* p = qxfs_imp::ToPath(path);
        char text[256] = {};
        p->GetFS()->CopyPathToUTF8Bytes(p, sizeof text, nullptr, text);
        return text;
    }

    std::string fDir;
};

std::string const kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00 and more", 18);

TEST_F(PackageFS, ReadsPartsOfAPackage) {
    std::string book = fDir + "/book.xlsx";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import zipfile,sys\n"
                           "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED)\n"
                           "z.writestr(\"xl/workbook.xml\",\"<workbook/>\")\n"
                           "z.writestr(\"xl/worksheets/sheet1.xml\",\"<worksheet/>\"*100)\n"
                           "z.close()' " +
                           book)
                              .c_str()),
              0);
    fs::FileSystem package(book, false);
    fs::Dir xl = package.getRoot().getSubdir("xl");
    fs::File workbook = xl.getFile("workbook.xml");
    EXPECT_EQ(ReadPart(workbook), "<workbook/>");
    // A target with a further slash is one file name to the directory.
    EXPECT_EQ(ReadPart(xl.getFile("worksheets/sheet1.xml")).size(), 1200u);
    EXPECT_EQ(ReadPart(xl.getFile("missing.xml")), "<missing>");
    EXPECT_EQ(Text(workbook.getParentDir().getQXFSPath()), "xl/");

    // A copy outlives its original.
    auto* first = new fs::File(workbook);
    fs::File copy(*first);
    delete first;
    EXPECT_EQ(ReadPart(copy), "<workbook/>");
}

TEST_F(PackageFS, RefusesCompoundDocumentsByName) {
    struct Case {
        char const* name;
        int code;
    } cases[] = {{"book.xlsx", 1}, {"book.xls", 2}, {"book.XLSX", 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Put(c.name, kCompound);
        try {
            fs::FileSystem package(path, false);
            ADD_FAILURE() << "opened";
        } catch (fs::UnsupportedFileException const& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), "Unsupported file type.");
        }
        // The failed constructor gave back its start-up: nothing is left registered.
        EXPECT_EQ(qxfs_find_fs(kQXFSCode_Base), nullptr);
    }
}

// A binary workbook of a public writer, under the names a user might give it.
TEST_F(PackageFS, RefusesABinaryWorkbook) {
    char const* root = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(root) + "/tools/sheetfixtures/make_workbooks.py " + fDir +
                           "/books 20")
                              .c_str()),
              0);
    // The reference reader of compound documents agrees that it is one.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys,olefile; sys.exit(not olefile.isOleFile(sys.argv[1]))' " +
                           fDir + "/books/xlwt.xls")
                              .c_str()),
              0);
    std::filesystem::copy_file(fDir + "/books/xlwt.xls", fDir + "/renamed.xlsx");
    for (auto [path, code] : {std::pair{fDir + "/books/xlwt.xls", 2}, std::pair{fDir + "/renamed.xlsx", 1}}) {
        try {
            fs::FileSystem package(path, false);
            ADD_FAILURE() << path << " opened";
        } catch (fs::UnsupportedFileException const& e) {
            EXPECT_EQ(e.code(), code) << path;
        }
    }
    fs::FileSystem package(fDir + "/books/gnumeric.xlsx", false);
    EXPECT_NE(ReadPart(package.getRoot().getSubdir("xl").getFile("workbook.xml")).find("<sheet"), std::string::npos);
}

TEST_F(PackageFS, OpensWhatIsNoCompoundDocument) {
    // Eight bytes of the signature are not the signature; an empty file cannot be mapped
    // and opens through the plain path. Neither is an archive: the root lists nothing.
    for (std::string bytes : {kCompound.substr(0, 8), std::string()}) {
        std::string path = Put("short.xlsx", bytes);
        fs::FileSystem package(path, false);
        fs::Dir root = package.getRoot();
        ASSERT_NE(root.getQXFSPath(), nullptr);
        EXPECT_EQ(ReadPart(root.getFile("xl")), "<missing>");
    }
}

TEST_F(PackageFS, AMissingFileTellsItsErrorNumber) {
    try {
        fs::FileSystem package(fDir + "/none.xlsx", false);
        ADD_FAILURE() << "opened";
    } catch (fs::FileSystemException const& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_STREQ(e.what(), "File system error.");
    }
    try {
        fs::FileSystem package(fDir + "/no/such/folder.xlsx", true);
        ADD_FAILURE() << "opened";
    } catch (fs::FileSystemException const& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    EXPECT_EQ(qxfs_find_fs(kQXFSCode_Base), nullptr);
}

TEST_F(PackageFS, WritesAPackage) {
    std::string out = fDir + "/out.xlsx";
    {
        fs::FileSystem package(out, true);
        fs::File part = package.getRoot().getSubdir("xl").getFile("workbook.xml");
        QXFS_PRIVATE_STRM* stream = qxfs_fopen(part.getQXFSPath(), "w");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(qxfs_fwrite("<workbook/>", 1, 11, stream), 11u);
        qxfs_release(stream);
    }
    EXPECT_EQ(std::system(("unzip -tqq " + out).c_str()), 0);
    fs::FileSystem package(out, false);
    EXPECT_EQ(ReadPart(package.getRoot().getSubdir("xl").getFile("workbook.xml")), "<workbook/>");
}

// The stream buffer over a member stream: looks, takes, steps back and seeks.
TEST_F(PackageFS, StreamBufferOverAMember) {
    std::string book = fDir + "/b.zip";
    ASSERT_EQ(std::system(("cd " + fDir + " && printf 'hello world' > m.txt && zip -q -0 b.zip m.txt").c_str()), 0);
    fs::FileSystem package(book, false);
    fs::File member = package.getRoot().getFile("m.txt");
    qxfs_adapt::streambuf buffer(qxfs_fopen(member.getQXFSPath(), "r"));
    std::istream in(&buffer);
    EXPECT_EQ(in.peek(), 'h');
    EXPECT_EQ(in.get(), 'h');
    EXPECT_TRUE(in.putback('h'));
    EXPECT_EQ(in.get(), 'h');
    EXPECT_FALSE(in.putback('x'));  // not the byte that was there: refused, nothing written
    in.clear();
    char word[5];
    in.read(word, 5);
    EXPECT_EQ(std::string(word, 5), "ello ");
    in.seekg(-5, std::ios_base::end);
    std::string rest((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rest, "world");
    in.clear();
    in.seekg(0);
    EXPECT_FALSE(in.unget());  // at 0 there is nothing to step back over

    qxfs_adapt::streambuf none;
    std::istream empty(&none);
    EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
}

}  // namespace
