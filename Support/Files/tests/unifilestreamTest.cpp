/*
 * Checks the stream buffer against exact file bytes: cases stream text out and read the raw file,
 * or plant raw bytes and pull units from them. They cover byte order marks, surrogate pairs,
 * seeking, and changing between reading and writing at one shared position. A buffer sends its
 * pending units and closes a file it opened when it is destroyed, so inner scopes end before the
 * final bytes or open states are examined.
 */
#include "Support/Files/unifilestream.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Files/File.h"
#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;

namespace {
using unifilestreamTest = FilesTest::TempFolder;

// This value belongs to the stream buffer, not to the converter: units are stored as they are, low
// byte first.
const Unicode::Encoding kUTF16 = static_cast<Unicode::Encoding>(unifilestreambuffer::kUTF16Units);

// Appending byte by byte keeps zero bytes, which a string literal passed as a C string would be
// cut at.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The stream is declared after the file and so is destroyed first, while the file it writes its
// last units to still exists. A failed ASSERT leaves only this helper; the calling test runs on.
void WriteUnits(const UniversalPath& path, Unicode::Encoding encoding, bool append, const unistring& text) {
    File file(path, File::kDataFork);
    if (!file.Exists()) {
        ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    }
    unifileostream stream;
    ASSERT_TRUE(stream.rdbuf()->usefile(&file, std::ios_base::out, encoding, append));
    stream << text;
}
}  // namespace

// The mark depends on the file being empty, not on the append flag, which differs between the
// first two writes.
TEST_F(unifilestreamTest, NewFilesBeginWithTheirByteOrderMark) {
    WriteUnits(PathOf("u16.txt"), kUTF16, false, unistring(L"a"));
    EXPECT_EQ(ReadFile("u16.txt"), Bytes({0xFF, 0xFE, 0x61, 0x00}));
    WriteUnits(PathOf("u8.txt"), Unicode::kEncoding_UTF8, true, unistring(L"a"));
    EXPECT_EQ(ReadFile("u8.txt"), Bytes({0xEF, 0xBB, 0xBF, 0x61}));
    // A second write appends without a second mark.
    WriteUnits(PathOf("u8.txt"), Unicode::kEncoding_UTF8, true, unistring(L"b"));
    EXPECT_EQ(ReadFile("u8.txt"), Bytes({0xEF, 0xBB, 0xBF, 0x61, 0x62}));
    // An 8-bit encoding gets no mark.
    WriteUnits(PathOf("latin.txt"), Unicode::kEncoding_ISOLatin1, true, unistring(L"\u00e9"));
    EXPECT_EQ(ReadFile("latin.txt"), Bytes({0xE9}));
}

// The file's own FF FE mark overrides the requested UTF-8. U+00E9 is therefore stored as E9 00 and
// not as C3 A9.
TEST_F(unifilestreamTest, AppendingUTF8ToAUTF16FileStaysUTF16) {
    WriteFile("mixed.txt", Bytes({0xFF, 0xFE, 0x61, 0x00}));
    WriteUnits(PathOf("mixed.txt"), Unicode::kEncoding_UTF8, true, unistring(L"\u00e9z"));
    EXPECT_EQ(ReadFile("mixed.txt"), Bytes({0xFF, 0xFE, 0x61, 0x00, 0xE9, 0x00, 0x7A, 0x00}));
}

TEST_F(unifilestreamTest, CharactersAboveTheBasicPlaneSurviveUTF8) {
    // U+1F600 as a surrogate pair, placed so the pair straddles the 16-unit put area.
    unistring text(15, static_cast<unsigned short>('x'));
    text += static_cast<unsigned short>(0xD83D);
    text += static_cast<unsigned short>(0xDE00);
    text += static_cast<unsigned short>('y');
    WriteUnits(PathOf("emoji.txt"), Unicode::kEncoding_UTF8, true, text);
    EXPECT_EQ(ReadFile("emoji.txt"), "\xEF\xBB\xBF" + std::string(15, 'x') + "\xF0\x9F\x98\x80y");

    // Unbuffered, one unit per write: the pair still becomes one character.
    File file(PathOf("emoji2.txt"), File::kDataFork);
    ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
    {
        unifileostream stream;
        ASSERT_TRUE(stream.rdbuf()->usefile(&file, std::ios_base::out, Unicode::kEncoding_UTF8, true));
        // A size of zero removes the put area, so each unit reaches overflow() alone. The first
        // half of the pair has to be held there until the second arrives.
        stream.rdbuf()->pubsetbuf(nullptr, 0);
        stream << static_cast<unsigned short>(0xD83D) << static_cast<unsigned short>(0xDE00);
    }
    EXPECT_EQ(ReadFile("emoji2.txt"), "\xEF\xBB\xBF\xF0\x9F\x98\x80");
}

TEST_F(unifilestreamTest, ReadingUTF16UnitsAndAShortTail) {
    WriteFile("three.txt", Bytes({0x41, 0x00, 0x42}));
    File file(PathOf("three.txt"), File::kDataFork);
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, kUTF16, false));
    // 41 00 makes one unit; the single byte 42 left over makes none and reads as the end.
    EXPECT_EQ(buffer.sbumpc(), 0x41u);
    EXPECT_EQ(buffer.sbumpc(), UniCharTraits::eof());

    // The mark is not interpreted: it reads as U+FEFF.
    WriteFile("bom.txt", Bytes({0xFF, 0xFE, 0x42, 0x00}));
    File marked(PathOf("bom.txt"), File::kDataFork);
    unifilestreambuffer second;
    ASSERT_TRUE(second.usefile(&marked, std::ios_base::in, kUTF16, false));
    EXPECT_EQ(second.sbumpc(), 0xFEFFu);
    EXPECT_EQ(second.sbumpc(), 0x42u);
    EXPECT_EQ(second.sgetc(), UniCharTraits::eof());

    // An 8-bit encoding cannot be read.
    File eight(PathOf("bom.txt"), File::kDataFork);
    unifilestreambuffer third;
    // Attaching succeeds, and for input the mark doesn't change the encoding. The refusal shows up
    // only on reading or seeking.
    ASSERT_TRUE(third.usefile(&eight, std::ios_base::in, Unicode::kEncoding_UTF8, false));
    EXPECT_EQ(third.sgetc(), UniCharTraits::eof());
    EXPECT_EQ(third.pubseekoff(0, std::ios_base::beg, std::ios_base::in), std::streampos(-1));
}

TEST_F(unifilestreamTest, RelativeSeekCountsFromTheLogicalPosition) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += Bytes({'a' + i % 26, 0});
    WriteFile("long.txt", bytes);
    File file(PathOf("long.txt"), File::kDataFork);
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, kUTF16, false));
    // Past the 16-unit area, so the area has wrapped at least once.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(buffer.sbumpc(), unsigned('a' + i % 26));
    // After the wrap the area keeps the last two old units plus those read since, six by now, so
    // three can be put back.
    for (int i = 0; i < 3; ++i) ASSERT_NE(buffer.sungetc(), UniCharTraits::eof());
    EXPECT_EQ(buffer.in_avail(), 3);
    // Twenty units were read, which puts the file at byte 40, but three units are unread again: 40
    // - 3 * 2 = 34, the start of unit 17.
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in), std::streampos(40 - 6));
    EXPECT_EQ(buffer.sbumpc(), unsigned('a' + 17));
    EXPECT_EQ(buffer.pubseekpos(4, std::ios_base::in), std::streampos(4));
    EXPECT_EQ(buffer.sbumpc(), unsigned('c'));
    // Offsets are in bytes: 40 units make 80 bytes, and two before the end is 78, the last unit.
    EXPECT_EQ(buffer.pubseekoff(-2, std::ios_base::end, std::ios_base::in), std::streampos(78));
    EXPECT_EQ(buffer.sbumpc(), unsigned('a' + 39 % 26));
}

// A peek has to leave the file where it was, because without a get area the file position is the
// only record of the logical one.
TEST_F(unifilestreamTest, UnbufferedReadsLeaveTheFileAtTheUnit) {
    WriteFile("u.txt", Bytes({0x41, 0x00, 0x42, 0x00}));
    File file(PathOf("u.txt"), File::kDataFork);
    unifilestreambuffer buffer;
    ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in, kUTF16, false));
    buffer.pubsetbuf(nullptr, 0);
    EXPECT_EQ(buffer.sgetc(), 0x41u);
    int64_t position = -1;
    ASSERT_EQ(file.PlatformGetSeek(position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(buffer.sbumpc(), 0x41u);
    EXPECT_EQ(buffer.sbumpc(), 0x42u);
    EXPECT_EQ(buffer.sbumpc(), UniCharTraits::eof());
}

TEST_F(unifilestreamTest, WritingAfterReadingGoesToTheLogicalPosition) {
    WriteFile("rw.txt", Bytes({0x41, 0x00, 0x42, 0x00, 0x43, 0x00}));
    File file(PathOf("rw.txt"), File::kDataFork);
    {
        unifilestreambuffer buffer;
        ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in | std::ios_base::out, kUTF16, false));
        // A file attached for output starts in the writing state at its end, so reading from the
        // beginning needs a seek first.
        ASSERT_EQ(buffer.pubseekpos(0, std::ios_base::in), std::streampos(0));
        EXPECT_EQ(buffer.sbumpc(), 0x41u);
        EXPECT_EQ(buffer.sgetc(), 0x42u);  // read but not taken
        // The peek moved the file to byte 4 while the logical position is 2. The write must land
        // on 2, replacing 0x42 and leaving 0x43 alone.
        buffer.sputc(0x5A);
        ASSERT_EQ(buffer.pubsync(), 0);
        ASSERT_EQ(buffer.pubseekpos(0, std::ios_base::in), std::streampos(0));
        EXPECT_EQ(buffer.sbumpc(), 0x41u);
        EXPECT_EQ(buffer.sbumpc(), 0x5Au);
        EXPECT_EQ(buffer.sbumpc(), 0x43u);
    }
    EXPECT_EQ(ReadFile("rw.txt"), Bytes({0x41, 0x00, 0x5A, 0x00, 0x43, 0x00}));
}

// Reading runs into the end of the file (a short read, or none at all), then writing goes
// on: the write lands where the last whole unit ended and reports success.
TEST_F(unifilestreamTest, WritingAfterReadingToTheEndAppendsAtTheLogicalEnd) {
    // In the "stray byte" case the last whole unit ends at byte 2, so 5A 00 overwrites the odd 42.
    // In the "empty" case attaching writes the mark, which is then read as a unit before the end
    // is reached.
    struct Case {
        const char* name;
        std::string before;
        bool buffered;
        std::string after;
    } cases[] = {
        {"even, buffered", Bytes({0x41, 0x00, 0x42, 0x00}), true, Bytes({0x41, 0x00, 0x42, 0x00, 0x5A, 0x00})},
        {"even, unbuffered", Bytes({0x41, 0x00, 0x42, 0x00}), false, Bytes({0x41, 0x00, 0x42, 0x00, 0x5A, 0x00})},
        {"stray byte", Bytes({0x41, 0x00, 0x42}), true, Bytes({0x41, 0x00, 0x5A, 0x00})},
        {"empty", std::string(), true, Bytes({0xFF, 0xFE, 0x5A, 0x00})},  // a new file gets its mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("end.txt", c.before);
        File file(PathOf("end.txt"), File::kDataFork);
        {
            unifilestreambuffer buffer;
            ASSERT_TRUE(buffer.usefile(&file, std::ios_base::in | std::ios_base::out, kUTF16, false));
            if (!c.buffered) buffer.pubsetbuf(nullptr, 0);
            ASSERT_EQ(buffer.pubseekpos(0, std::ios_base::in), std::streampos(0));
            while (buffer.sbumpc() != UniCharTraits::eof()) {
            }
            EXPECT_EQ(buffer.sputc(0x5A), 0x5Au);
            EXPECT_EQ(buffer.pubsync(), 0);
            // The read that hit the end may have left an error in the file; it must not pass for a
            // failure of the write.
            EXPECT_EQ(file.mLastError, 0);
        }
        EXPECT_EQ(ReadFile("end.txt"), c.after);
    }
}

TEST_F(unifilestreamTest, ClosesOnlyTheFilesItOpened) {
    WriteFile("a.txt", "");
    // Two File objects on one path keep separate open states, so the result for each buffer can be
    // told apart.
    File own(PathOf("a.txt"), File::kDataFork);
    File theirs(PathOf("a.txt"), File::kDataFork);
    ASSERT_TRUE(theirs.Open(File::kReadNoLockPermission));
    {
        unifilestreambuffer first, second;
        ASSERT_TRUE(first.usefile(&own, std::ios_base::in, kUTF16, false));
        ASSERT_TRUE(second.usefile(&theirs, std::ios_base::in, kUTF16, false));
        EXPECT_TRUE(own.IsOpen());
    }
    EXPECT_FALSE(own.IsOpen());
    EXPECT_TRUE(theirs.IsOpen());

    unifilestreambuffer none;
    // Without a file, syncing and writing fail, yet attaching null succeeds because it only
    // detaches.
    EXPECT_EQ(none.pubsync(), -1);
    EXPECT_EQ(none.sputc(0x41), UniCharTraits::eof());
    EXPECT_TRUE(none.usefile(nullptr, std::ios_base::out, kUTF16, false));
    File missing(PathOf("missing/x.txt"), File::kDataFork);
    EXPECT_FALSE(none.usefile(&missing, std::ios_base::in, kUTF16, false));
}
