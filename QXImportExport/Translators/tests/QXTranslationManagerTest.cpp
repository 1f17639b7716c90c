/*
 * Checks the guessing of file types and the recognition of byte-order marks on small files written
 * for each case. The names are mostly chosen to say nothing, so that the content has to decide;
 * the exceptions show which names win without a look inside. Files written by Python libraries
 * back up the handmade signatures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "QXImportExport/Translators/QXTranslationManager.h"
#include "Support/Files/File.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Profiles/QXTranslationProfile.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using D = QXTranslationData;

// Asks without the database fallback, so an unreadable file would come out as FTAllAvailable.
QuadChar Guess(const UniversalPath& path) {
    QuadChar type;
    QXTranslationManager::GuessFileType(path, type, false);
    return type;
}

TEST(QXTranslationManager, GuessesTypesFromNamesAndContent) {
    Folder folder;
    // The first line takes 4091 bytes, so the first block of 4096 ends inside the second short
    // line and the remaining 155 bytes need a second read.
    std::string manyLines(4090, 'x');
    manyLines += "\n";
    for (int i = 0; i < 40; ++i) manyLines += "a\tb\n";
    // The same content can give different types by name: "a","b" with quotes has more quotes than
    // commas, so list.dat is FTBasic and list.txt FTCommaSep. In "a,b,c" the 2 quotes do not
    // exceed the 2 commas. In merge.dat the quotes outnumber the commas but the first line has
    // none. The 13 characters of noise.dat need more than 6 non-text ones to stay undecided.
    // Strings with zero bytes carry an explicit length, as they would otherwise end early.
    const struct {
        const char* name;
        std::string bytes;
        QuadChar type;
    } cases[] = {
        {"data.csv", "", D::FTCommaSep},  // by its name, without being read
        {"data.TXT", "a,b\r1,2\r", D::FTCommaSep},
        {"list.dat", "a\tb\n1\t2\n", D::FTTabSep},
        {"list.dat", "\"a\",\"b\"\n", D::FTBasic},
        {"list.txt", "\"a\",\"b\"\n", D::FTCommaSep},
        {"list.dat", "\"a,b,c\"\n", D::FTCommaSep},
        {"zip.dat", std::string("PK\x03\x04", 4) + std::string(60, 'x'), D::FTAllAvailable},
        {"table", std::string("\x03\x5f\x0c\x1f", 4) + std::string(60, ' '), D::FTDBase},
        {"new.dat", std::string("\x83\x7c\x01\x01", 4) + std::string(60, ' '), D::FTDBase},  // dated 2024
        {"later.dat", std::string("\x03\x82\x01\x01", 4) + std::string(60, ' '), D::FTDBase},  // dated 2030
        {"book", std::string("\xd0\xcf\x11\xe0", 4) + std::string(60, '\0'), D::FTExcel2003},
        {"le.dat", std::string("\xff\xfe" "a\0\t\0b\0\n\0", 10), D::FTTabSep},
        {"be.dat", std::string("\xfe\xff" "\0a\0\t\0b\0\n", 10), D::FTTabSep},
        {"sheet", "ID;PWXL;N;E\nC;Y1;X1;K1\nE\n", D::FTSYLK},
        {"sheet2", "TABLE\n0,1\n\"EXCEL\"\n", D::FTDIF},
        {"latin1.dat", "caf\xe9,na\xefve\n\xe9t\xe9,x\n", D::FTCommaSep},
        {"rows.csv.dat", "a;b\nc;d\n", D::FTTabSep},  // no comma: tabs win by default
        {"merge.dat", "a,b\n\"\"\"\"\n", D::FTMerge},
        {"long.dat", manyLines, D::FTTabSep},
        {"noise.dat", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + "+<=$^", D::FTAllAvailable},
        {"page.HTML", "", D::FTHTML},
        {"old.qx5", "", D::FTQXDsr},
    };
    for (const auto& c : cases) {
        // Several cases share a name; each writes the file anew before it is guessed.
        const UniversalPath path = folder.Write(c.name, c.bytes);
        EXPECT_EQ(Guess(path).AsString(), c.type.AsString()) << c.name << " " << c.bytes.substr(0, 12);
    }
    // Files made by Python's dBASE writer, csv module and zipfile, named without a type.
    folder.Python(
        "import csv, dbf, zipfile\n"
        "t = dbf.Table('t.dbf', 'name C(8); n N(4,0)', dbf_type='db3', codepage='cp1252')\n"
        "t.open(dbf.READ_WRITE); t.append(('a', 1)); t.close()\n"
        "with zipfile.ZipFile('z.zip', 'w') as z: z.writestr('a.csv', 'a,b\\n' * 50)\n"
        "with open('t.tsv', 'w', newline='') as f: csv.writer(f, dialect='excel-tab').writerows([['a', 'b,c', 'd']] * 40)\n");
    // A row of t.tsv has 2 tabs and 1 comma, so tabs win even though a field contains a comma.
    for (const auto& [from, type] : {std::pair{"t.dbf", D::FTDBase}, std::pair{"z.zip", D::FTAllAvailable},
                                     std::pair{"t.tsv", D::FTTabSep}}) {
        // The suffix joins the extension, giving "dbf-renamed", which matches no row and sends the
        // file on to its content.
        const std::string to = std::string(from) + "-renamed";
        std::filesystem::rename(folder.Path(from), folder.Path(to));
        EXPECT_EQ(Guess(folder.Universal(to)).AsString(), type.AsString()) << from;
    }
    UniversalPath hosted = folder.Universal("anything.csv");
    // The path's type is looked at before the extension, so csv does not count here.
    hosted.mType = unistring(L"qxnet");
    EXPECT_EQ(Guess(hosted), D::FTQXDsr);
    QuadChar type;
    // The file does not exist and its extension is unknown, so only the flag separates the two
    // answers.
    QXTranslationManager::GuessFileType(folder.Universal("missing.dat"), type, true);
    EXPECT_EQ(type, D::FTQXDsr);
    QXTranslationManager::GuessFileType(folder.Universal("missing.dat"), type, false);
    EXPECT_EQ(type, D::FTAllAvailable);
}

TEST(QXTranslationManager, RecognisesByteOrderMarks) {
    Folder folder;
    // The kinds are the manager's numbers for the marks. FF FE followed by two zeros must give
    // kind 4 and not 2, and a file of nothing but its mark is still recognised.
    const struct {
        std::string bytes;
        int kind;
        long long length;
    } cases[] = {
        {"plain", 0, 0},
        {"\xef\xbb\xbfx", 1, 3},
        {std::string("\xff\xfe" "a\0", 4), 2, 2},
        {"\xfe\xff", 3, 2},
        {std::string("\xff\xfe\0\0", 4), 4, 4},
        {std::string("\0\0\xfe\xff", 4), 5, 4},
    };
    for (const auto& c : cases) {
        File file(folder.Write("mark", c.bytes), File::kDataFork);
        ASSERT_TRUE(file.Open(File::kReadPermission));
        // Starts at -1 so that a length of 0 proves the call has set it.
        long long length = -1;
        EXPECT_EQ(QXTranslationManager::CheckForUnicodeHeader(&file, length), c.kind);
        EXPECT_EQ(length, c.length);
        file.Close();
    }
    long long length = -1;
    // A null file has no mark, and the length is still set.
    EXPECT_EQ(QXTranslationManager::CheckForUnicodeHeader(nullptr, length), 0);
    EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace Quarn
