/*
 * Tests the dBASE import with tables written by Python and with files built byte by byte. For most
 * Python tables the script also prints the expected values in hex, and the test compares them with
 * what ReadAll collects: values separated by byte 01, each record closed by byte 02. Opened makes
 * the calls in the order an import needs: open, read the header, go to the first record. The
 * hand-made files cover both memo formats, the text limit, block numbers out of range and bad
 * headers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QXImportExport/DBase/QXImportDBase.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::ReadAll;
using ImportTest::Unhex;
using D = QXTranslationData;

struct Opened {
    Opened(const Folder& folder, const std::string& name) : profile(D::FTDBase, false), translator(&profile) {
        // A named variable is needed because OpenTranslator takes the path by reference and may
        // change its extension.
        UniversalPath path = folder.Universal(name);
        opened = translator.OpenTranslator(path);
        header = opened && translator.RestartFile(true);
        // Called even when opening or the header failed, so the tests of bad files go through it
        // too.
        translator.RestartData();
    }
    // Declared before the translator, which is given its address: the profile is built first and
    // destroyed last.
    QXTranslationProfile profile;
    QXImportDBase translator;
    bool opened = false;
    bool header = false;
};

// Python's dBASE writer makes the table; dbfread reads it back, and the values are put in
// the form the import delivers: character fields lose trailing spaces only, numbers their
// spaces, dates become month/day/year, logical fields keep their letter, memo text loses
// line feeds.
const char* kPythonReference = R"(
import dbf, dbfread, datetime
def expected(name, encoding):
    raw = dbfread.DBF(name, raw=True, encoding=encoding, ignore_missing_memofile=True)
    cooked = dbfread.DBF(name, encoding=encoding, ignore_missing_memofile=True)
    types = [f.type for f in raw.fields]
    out = ''
    for r, c in zip(raw.records, cooked.records):
        values = []
        for t, k in zip(types, r.keys()):
            v = r[k]
            if t == 'M':
                m = c[k] or ''
                values.append(m.replace('\n', '').replace('\x1d', ''))
            elif t in 'NF':
                s = v.decode('ascii').replace(' ', '')
                values.append('' if s == '.' else s)
            elif t == 'D':
                s = v.decode('ascii').replace(' ', '')
                # The date as the system locale shows it once converted.
                values.append('%d/%d/%s' % (int(s[4:6]), int(s[6:8]), s[0:4]) if s else '')
            else:
                values.append(v.decode(encoding).replace('\n', '\r').rstrip(' '))
        out += '\x01'.join(values) + '\x02'
    print(out.encode('utf-8').hex())
)";

TEST(QXImportDBase, TablesReadAsDbfreadReadsThem) {
    Folder folder;
    // 850 and 1250 share character set 1: the import tells them apart only by mEncoding, so the
    // decoded sample shows whether the right encoding was chosen.
    const struct {
        const char* codepage;
        int characterSet;
        const char* sample;  // Python literal
    } tables[] = {
        {"cp1252", 0, "'Caf\\xe9 \\u20ac'"},
        {"cp850", 1, "'\\xc7a \\xbd'"},
        {"cp932", 6, "'\\u65e5\\u672c\\uff71'"},
        {"cp1250", 1, "'\\u0141\\xf3d\\u017a'"},
    };
    for (const auto& table : tables) {
        std::string name = std::string("t_") + table.codepage + ".dbf";
        // Five rows, of which the second and third are deleted, so two flags in a row must be
        // passed. The fourth has leading spaces to keep and empty number, date, logical and memo
        // fields. The last memo, 1500 characters, does not fit one block of 512 bytes.
        const std::string out = folder.Python(
            std::string(kPythonReference) +
            "t = dbf.Table('" + name + "', 'name C(20); qty N(8,2); rate F(10,3); day D; ok L; memo M', "
            "dbf_type='db3', codepage='" + table.codepage + "')\n"
            "t.open(dbf.READ_WRITE)\n"
            "t.append((" + table.sample + ", 12.5, -3.25, datetime.date(2024, 2, 29), True, 'one\\r\\ntwo'))\n"
            "t.append(('gone', 1, 1, None, False, 'x'))\n"
            "t.append(('gone too', 2, 2, None, False, 'y'))\n"
            "t.append(('  lead', None, None, None, None, ''))\n"
            "t.append(('last', 0.5, 100, datetime.date(1999, 12, 31), False, 'z' * 1500))\n"
            "dbf.delete(t[1]); dbf.delete(t[2])\n"
            "t.close()\n"
            "expected('" + name + "', '" + table.codepage + "')\n");
        Opened opened(folder, name);
        ASSERT_TRUE(opened.header) << name;
        EXPECT_EQ(opened.translator.mCharacterSet, table.characterSet) << name;
        EXPECT_EQ(opened.translator.mColumnCount, 6);
        EXPECT_EQ(opened.translator.mRecordCount, 3);  // the deleted two are not counted
        ASSERT_EQ(opened.translator.mColumnNames.size(), 6u);
        EXPECT_EQ(ImportTest::UTF8(opened.translator.mColumnNames[3]), "DAY");
        EXPECT_EQ(opened.translator.GetColumnDataType(3), kDBDate);
        EXPECT_EQ(opened.translator.GetColumnDataType(1), kDBNumber);
        EXPECT_EQ(opened.translator.GetColumnDataType(5), kDBText);
        // Hex carries the UTF-8 bytes, with their 01 and 02 separators, unchanged through the
        // script's output.
        EXPECT_EQ(ReadAll(opened.translator), Unhex(out)) << name;
    }
}

TEST(QXImportDBase, LongDeletedRecordsArePassedOver) {
    Folder folder;
    std::string spec;
    // 250 fits the single length byte of a descriptor. Forty such fields make 10,000 data bytes,
    // which must be skipped for each deleted record passed.
    for (int i = 0; i < 40; ++i) spec += (i ? "; f" : "f") + std::to_string(i) + " C(250)";
    const std::string out = folder.Python(
        std::string(kPythonReference) +
        "t = dbf.Table('wide.dbf', '" + spec + "', dbf_type='db3', codepage='cp1252')\n"
        "t.open(dbf.READ_WRITE)\n"
        "for k in range(5): t.append(tuple('r%d c%d' % (k, i) for i in range(40)))\n"
        "dbf.delete(t[1]); dbf.delete(t[2]); dbf.delete(t[4])\n"
        "t.close()\n"
        "expected('wide.dbf', 'cp1252')\n");
    Opened opened(folder, "wide.dbf");
    ASSERT_TRUE(opened.header);
    EXPECT_EQ(opened.translator.mRecordCount, 2);
    EXPECT_EQ(ReadAll(opened.translator), Unhex(out));
}

TEST(QXImportDBase, MemoFilesMissingOrPicked) {
    Folder folder;
    folder.Python(
        "import dbf\n"
        "t = dbf.Table('memo.dbf', 'name C(5); memo M', dbf_type='db3', codepage='cp1252')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('a', 'text'))\n"
        "t.close()\n");
    // The capitals matter: the import has to turn .DBT into .DBF and then find the memo file as
    // .DBT again. Copies are used because the original memo file is renamed below.
    std::filesystem::copy_file(folder.Path("memo.dbf"), folder.Path("UP.DBF"));
    std::filesystem::copy_file(folder.Path("memo.dbt"), folder.Path("UP.DBT"));
    {
        // The user picked the memo file: the table of the same name opens.
        Opened picked(folder, "UP.DBT");
        ASSERT_TRUE(picked.header);
        EXPECT_EQ(ReadAll(picked.translator), "a\x01text\x02");
    }
    // The table still says that it has a memo file, but none is found under its name.
    std::rename(folder.Path("memo.dbt").c_str(), folder.Path("other.dbt").c_str());
    // The missing memo file is reported to the session once; its fields read empty.
    struct Session : QXSession {
        using QXSession::QXSession;
        void HandleError(const DBError& error) const override { errors.push_back(int(error)); }
        // Mutable because HandleError is const and still has to record the call.
        mutable std::vector<int> errors;
    } session{DBAuthenticationInfo()};
    QXImportTranslatorService service(&session);
    QXTranslationProfile profile(D::FTDBase, false);
    QXImportDBase missing(&profile);
    // Set before OpenTranslator, which reports the missing file while it runs.
    missing.mService = &service;
    UniversalPath path = folder.Universal("memo.dbf");
    ASSERT_TRUE(missing.OpenTranslator(path));
    ASSERT_TRUE(missing.RestartFile(true));
    missing.RestartData();
    EXPECT_EQ(missing.mMemoFile, nullptr);
    EXPECT_EQ(ReadAll(missing), "a\x01\x02");
    // A second pass must give the same values without another report, as only OpenTranslator looks
    // for the memo file.
    ASSERT_TRUE(missing.RestartFile(true));
    missing.RestartData();
    EXPECT_EQ(ReadAll(missing), "a\x01\x02");
    EXPECT_EQ(session.errors, std::vector<int>{2024});
}

// A table of one memo field whose block number is given, written byte by byte.
std::string MemoTable(unsigned char version, int block) {
    std::string t(32, '\0');
    // 83 (hex) selects the memo format with an end marker, 8B the one with a stored length; both
    // pass the version check.
    t[0] = char(version);
    t[1] = 124, t[2] = 1, t[3] = 1;
    t[4] = 1;             // one record
    t[8] = 65, t[9] = 0;  // header length: 32 + 32 + 1
    // One flag byte and ten data bytes. The import passes over this value and works it out from
    // the field length.
    t[10] = 11;           // record length
    // Selects the import's case for Windows ANSI.
    t[29] = 0x03;
    std::string field(32, '\0');
    std::memcpy(field.data(), "NOTE", 4);
    // The type is at offset 11 and the length at 16 of the descriptor, as TranslateHeader reads
    // them.
    field[11] = 'M';
    field[16] = 10;
    t += field + "\r";
    std::string number = std::to_string(block);
    // The first space is the flag of a record not deleted. The number is right-aligned in ten
    // characters, so block 1 is nine spaces and a 1.
    t += " " + std::string(10 - number.size(), ' ') + number;
    return t + "\x1a";
}

TEST(QXImportDBase, MemoTextsFromGoldenBytes) {
    Folder folder;
    // dBASE III: text up to 1A 1A, also when the marker spans two blocks; line feeds,
    // group separators and soft returns removed; a single 1A kept.
    std::string memo3(512, '\0');
    // The literals are split because a hex escape takes in all hex digits after it: without the
    // break, the c and the e would become part of the escapes before them.
    std::string text = std::string("a\r\nb\x1d" "c\x8d\nd\x1a" "e") + std::string(495, 'x');
    memo3 += text + "\x1a";  // the marker's first byte ends block 1
    memo3 += "\x1a" + std::string(511, '\0');
    folder.Write("three.dbf", MemoTable(0x83, 1));
    folder.Write("three.dbt", memo3);
    Opened three(folder, "three.dbf");
    ASSERT_TRUE(three.header);
    // The carriage return stays, as only the line feed after it is dropped.
    EXPECT_EQ(ReadAll(three.translator), "a\rbcd\x1a" "e" + std::string(495, 'x') + "\x02");

    // dBASE IV: block size at offset 20, block header with the text's offset and length.
    std::string memo4(64, '\0');
    memo4[20] = 64;
    std::string block(8, '\0');
    block[2] = 8;
    block[4] = 5;
    // 8 header bytes, 5 of text and 51 of padding fill the block to 64. The stored length must end
    // the text, as there is no marker.
    memo4 += block + "hello" + std::string(51, '\0');
    folder.Write("four.dbf", MemoTable(0x8B, 1));
    folder.Write("four.dbt", memo4);
    Opened four(folder, "four.dbf");
    ASSERT_TRUE(four.header);
    EXPECT_EQ(ReadAll(four.translator), "hello\x02");

    // 70,000 bytes of text keep their first 64,000.
    std::string big(512, '\0');
    std::string long_text;
    // The running alphabet shows a block lost or read twice, because 512 is not a multiple of 26
    // and the letters after it would shift.
    for (int i = 0; i < 70000; ++i) long_text.push_back(char('a' + i % 26));
    big += long_text + "\x1a\x1a";
    folder.Write("big.dbf", MemoTable(0x83, 1));
    folder.Write("big.dbt", big);
    Opened large(folder, "big.dbf");
    ASSERT_TRUE(large.header);
    EXPECT_EQ(ReadAll(large.translator), long_text.substr(0, 64000) + "\x02");

    // A block number beyond the memo file gives an empty value.
    folder.Write("far.dbf", MemoTable(0x83, 999999));
    folder.Write("far.dbt", std::string(512, '\0'));
    Opened far(folder, "far.dbf");
    // The record is still delivered, with its one value empty.
    EXPECT_EQ(ReadAll(far.translator), "\x02");
}

TEST(QXImportDBase, MalformedHeadersFail) {
    Folder folder;
    // The low three bits of this version byte are 4, neither 3 nor 5, so opening fails before any
    // header is read.
    folder.Write("bad.dbf", std::string("\x04\x7e\x01\x01", 4) + std::string(60, '\0'));
    Opened notDBase(folder, "bad.dbf");
    EXPECT_FALSE(notDBase.opened);
    EXPECT_EQ(int(notDBase.translator.mLastError), 700);
    std::string shortHeader(32, '\0');
    // The version is accepted, so the file opens. The header length of 20 is below the 33 needed
    // for any column, and RestartFile fails instead.
    shortHeader[0] = 3, shortHeader[4] = 1, shortHeader[8] = 20;
    folder.Write("short.dbf", shortHeader + "abc");
    Opened noColumns(folder, "short.dbf");
    EXPECT_FALSE(noColumns.header);
    EXPECT_EQ(int(noColumns.translator.mLastError), 2009);
    EXPECT_EQ(noColumns.translator.mColumnCount, 0);
}

}  // namespace
}  // namespace Quarn
