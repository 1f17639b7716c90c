// The zip write back end: golden bytes typed from the format, and archives that Info-ZIP's
// unzip tests and Python's zipfile reads back equal.
#include <cerrno>
#include <random>

#include "qxfs/ZipWriteFS.h"
#include "qxfs/tests/ZipTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

// Builds zip archives through the write-only zip file system and checks them byte for byte,
// through outside readers and at the member limit. Begin stacks the zip system on a stream that
// the base system opened, Put and Open add members, and End tears the stack down and returns the
// file's bytes. Begin must therefore come before any Open or Put, and End before the bytes are
// examined. Fixed time stamps keep the output the same on every run.
class ZipWrite : public Started {
protected:
    // A "zipw" file system over a file opened through the POSIX back end.
    void Begin() {
        fBase.reset(qxfs_create_fs(kQXFSCode_Base, nullptr));
        std::string file = fTemp / "archive.zip";
        PathRef path(qxfs_create_path_internal(fBase.get(), kQXFSPathKind_Char, const_cast<char*>(file.c_str())));
        fArchive.reset(qxfs_fopen(path.get(), "w+"));
        // A fatal assertion leaves only the helper it stands in, and works only in one that
        // returns void.
        ASSERT_TRUE(fArchive);
        fZip.reset(qxfs_create_fs(kQXFSCode_ZipWO, ToStream(fArchive.get())));
        ASSERT_TRUE(fZip);
        static_cast<CZipWOFileSystem*>(ToFS(fZip.get()))->SetStamps(0x6DAF, 0x3E63);
    }
    StreamRef Open(char const* name, int* error = nullptr) {
        PathRef path(qxfs_create_path_internal(fZip.get(), kQXFSPathKind_Char, const_cast<char*>(name)));
        StreamRef stream(qxfs_fopen(path.get(), "w"));
        // A refused open gives no stream to ask, so the error is read from the path, which must
        // still be alive here.
        if (error)
            *error = qxfs_get_last_error(path.get());
        return stream;
    }
    void Put(char const* name, Bytes const& data) {
        StreamRef stream = Open(name);
        ASSERT_TRUE(stream) << name;
        if (!data.empty()) {
            ASSERT_EQ(qxfs_fwrite(data.data(), 1, data.size(), stream.get()), data.size());
        }
        EXPECT_EQ(ToStream(stream.get())->Close(), 0);
    }
    // Finishes the archive and answers its bytes.
    Bytes End() {
        // Users go before what they use: the zip system writes to fArchive's stream, which was
        // opened through fBase.
        fZip.reset();
        fArchive.reset();
        fBase.reset();
        return GetFile(fTemp / "archive.zip");
    }

    // Members are destroyed in reverse order, so a test that stops before End still releases the
    // zip system first and the folder last.
    TempFolder fTemp;
    FSRef fBase;
    StreamRef fArchive;
    FSRef fZip;
};

Bytes Hex(char const* hex) {
    Bytes digits;
    for (char const* p = hex; *p; ++p)
        if (*p != ' ')
            digits += *p;
    return FromHex(digits);
}

TEST_F(ZipWrite, GoldenBytes) {
    Begin();
    EXPECT_EQ(End(), Hex("504b0506 0000 0000 0000 0000 00000000 00000000 0000"));

    // A member of no bytes is the empty deflate stream, so every reader takes it as a file.
    Begin();
    Put("e", "");
    // The sizes follow from the one-letter name: the directory starts at 30 + 1 + 2 = 33 (0x21),
    // and its single entry takes 46 + 1 = 47 bytes (0x2f).
    EXPECT_EQ(End(), Hex("504b0304 1400 0600 0800 af6d 633e 00000000 02000000 00000000 0100 0000 65 0300"
                         "504b0102 0000 1400 0600 0800 af6d 633e 00000000 02000000 00000000 0100 0000 0000 0000 0000"
                         " 00000000 00000000 65"
                         "504b0506 0000 0000 0100 0100 2f000000 21000000 0000"));

    // Seconds are stored halved: 13 << 11 | 45 << 5 | 15 gives 0x6DAF.
    EXPECT_EQ(MakeMsDosTimeStamp(13, 45, 31), 0x6DAF);
    EXPECT_EQ(MakeMsDosDateStamp(2011, 3, 3), 0x3E63);
    EXPECT_EQ(MakeMsDosDateStamp(2044, 12, 31), (64 << 9) | (12 << 5) | 31);
    EXPECT_EQ(MakeMsDosDateStamp(1970, 1, 1), (0 << 9) | (1 << 5) | 1);  // held at 1980
}

TEST_F(ZipWrite, ArchivesReadBackEverywhere) {
    std::mt19937 random(11);
    Bytes noise(300000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    Begin();
    // Two members are open at once and the later one is written first, so their data must not mix.
    StreamRef first = Open("xl/workbook.xml");
    StreamRef second = Open("xl/worksheets/sheet1.xml");
    Bytes sheet = Bytes(200000, 'r') + "<row/>";
    qxfs_fwrite(sheet.data(), 1, sheet.size(), second.get());
    Bytes workbook = "<workbook/>";
    qxfs_fwrite(workbook.data(), 1, workbook.size(), first.get());
    // Finishing order decides the archive order.
    EXPECT_EQ(ToStream(second.get())->Close(), 0);
    EXPECT_EQ(ToStream(first.get())->Close(), 0);
    Put("noise.bin", noise);
    Put("empty", "");
    int error = 0;
    EXPECT_FALSE(Open("noise.bin", &error));
    EXPECT_EQ(error, EEXIST);
    for (char const* unsafe : {"../x", "/etc/passwd", "a/../../b"}) {
        EXPECT_FALSE(Open(unsafe, &error)) << unsafe;
        EXPECT_EQ(error, EINVAL);
    }
    first.reset();
    second.reset();
    std::string file = fTemp / "out.zip";
    PutFile(file, End());

    EXPECT_EQ(Shell("unzip -tqq " + file), 0);
    auto members = PythonMembers(file);
    // The sheet leads because it was closed first, though opened second; comparing vectors checks
    // this order too.
    std::vector<std::pair<std::string, Bytes>> expected = {
        {"xl/worksheets/sheet1.xml", sheet}, {"xl/workbook.xml", workbook}, {"noise.bin", noise}, {"empty", ""}};
    EXPECT_TRUE(members == expected);
    EXPECT_TRUE(LibzipMembers(file) == expected);
    ZipReader back = ZipReader::FromFile(file);
    for (auto const& [name, data] : expected)
        EXPECT_EQ(back.Read(name), data) << name;
}

// The end record counts 65,535 members at most: the next one is refused, not wrapped.
TEST_F(ZipWrite, RefusesOneMemberTooMany) {
    Begin();
    char name[16];
    for (unsigned long i = 0; i < kZipMaxMembers; ++i) {
        // Each name must differ, since a repeated one is refused with EEXIST.
        std::snprintf(name, sizeof name, "m%lu", i);
        StreamRef stream = Open(name);
        ASSERT_TRUE(stream) << i;
    }
    int error = 0;
    EXPECT_FALSE(Open("one-too-many", &error));
    EXPECT_EQ(error, EFBIG);
    Bytes bytes = End();
    std::string file = fTemp / "full.zip";
    PutFile(file, bytes);
    // The total member count lies 10 bytes into the 22-byte end record, hence 12 from the end.
    EXPECT_EQ(ZipGet16(reinterpret_cast<unsigned char const*>(bytes.data()) + bytes.size() - 12), 0xFFFF);
    EXPECT_EQ(PythonMembers(file).size(), kZipMaxMembers);
}

}  // namespace
