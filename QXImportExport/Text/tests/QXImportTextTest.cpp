/*
 * Checks the text translators end to end: each test writes a small file to a folder, opens it in
 * the order an import needs and compares what comes back. ReadAll flattens a file into one string,
 * with 01 between fields and 02 after each record, so a single comparison covers fields,
 * repetitions and record ends. Python's csv module or codecs supply the expected text or the input
 * bytes in some tests, literals in the others. Counts, names, encoding and error codes are read
 * straight from the translator's members. One test starts this binary again, because it needs a
 * different system locale.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <string>

#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXImportExport/Text/QXImportText.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::ReadAll;
using ImportTest::Unhex;
using D = QXTranslationData;

// Opens and reads the header the way the import manager does.
template <class Translator>
struct Opened {
    // The order matters: the open may pick a character set from a byte order mark, so the caller's
    // choice comes after it, and RestartFile then reads names and counts with that choice. A
    // negative set keeps what the open found. RestartFile runs only after a successful open, while
    // RestartData runs in either case, so the errors the tests look at have to survive it.
    Opened(const Folder& folder, const std::string& name, bool firstRowIsData, int characterSet = -1)
        : profile(D::FTCommaSep, firstRowIsData), translator(&profile) {
        UniversalPath path = folder.Universal(name);
        opened = translator.OpenTranslator(path);
        if (characterSet >= 0) translator.SetCharacterSet(characterSet);
        header = opened && translator.RestartFile(true);
        translator.RestartData();
    }
    // The translator is given a pointer to the profile, so the profile is declared first: it is
    // built before the translator and destroyed after it.
    QXTranslationProfile profile;
    Translator translator;
    bool opened = false;
    bool header = false;
};

// What csv.reader makes of the file, after the rules of the import: a line end inside a
// field is one carriage return, a vertical tab too; group separators stay as they are
// (they split repetitions, which ReadAll joins with the same character).
std::string ExpectedByPython(const Folder& folder, const std::string& name, const std::string& dialect) {
    // The result travels as hex, so control characters and non-ASCII text pass through the command
    // output unchanged. The CRLF replacement has to come first: cr CRLF lf becomes one carriage
    // return, whereas replacing the line feed first would leave two.
    return Unhex(folder.Python(
        "import csv\n"
        "out = ''\n"
        "with open('" + name + "', newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f" + dialect + "):\n"
        "        out += '\\x01'.join(x.replace('\\r\\n', '\\r').replace('\\n', '\\r').replace('\\x0b', '\\r') for x in row) + '\\x02'\n"
        "print(out.encode('utf-8').hex())\n"));
}

TEST(QXImportText, CommaFilesReadAsPythonsCsvReaderReadsThem) {
    Folder folder;
    const struct {
        const char* name;
        const char* writer;  // Python arguments of csv.writer
        const char* lineEnd;
    } files[] = {
        {"minimal.csv", "quoting=csv.QUOTE_MINIMAL", "\\r\\n"},
        {"all.csv", "quoting=csv.QUOTE_ALL", "\\n"},
        {"cr.csv", "quoting=csv.QUOTE_MINIMAL", "\\r"},
    };
    for (const auto& file : files) {
        // Each row carries its own trouble: a separator and doubled quotes, line ends inside
        // fields, empty fields, non-ASCII text with a vertical tab, then group separators and
        // outer blanks. The doubled backslashes leave the escapes for Python to interpret, not the
        // C++ compiler.
        folder.Python(std::string("import csv\n"
                                  "rows = [['id', 'name', 'note'], ['1', 'a,b', 'say \"hi\"'],\n"
                                  "        ['2', 'line\\nbreak', 'cr\\r\\nlf'], ['3', '', ''], ['4', 'ümlaut €', 'x\\x0by'],\n"
                                  "        ['5', 'rep\\x1dtwo\\x1dthree', ' spaced ']]\n"
                                  "with open('") + file.name + "', 'w', newline='', encoding='utf-8') as f:\n"
                      "    csv.writer(f, " + file.writer + ", lineterminator='" + file.lineEnd + "').writerows(rows)\n");
        // Set 5 is the UTF-8 entry in the table of SetCharacterSet. The first row is treated as
        // data, so the row with id, name and note is compared like the others.
        Opened<QXImportCOMMA> opened(folder, file.name, true, 5);
        ASSERT_TRUE(opened.header) << file.name;
        EXPECT_EQ(opened.translator.mColumnCount, 3) << file.name;
        const std::string expected = ExpectedByPython(folder, file.name, "");
        // With carriage returns ending the lines, the unquoted line feed of row 2 ends a
        // row as well, for Python as for the import.
        EXPECT_EQ(opened.translator.mRecordCount, std::count(expected.begin(), expected.end(), '\x02')) << file.name;
        EXPECT_EQ(ReadAll(opened.translator), expected) << file.name;
    }
    // No final line end: the last field is still delivered.
    folder.Write("open.csv", "a,b\r\nc,\"d\"");
    Opened<QXImportCOMMA> opened(folder, "open.csv", true);
    EXPECT_EQ(ReadAll(opened.translator), ExpectedByPython(folder, "open.csv", ""));
    DBData value;
    // Once the data is used up, asking again has to keep answering false, for fields and for
    // records.
    EXPECT_FALSE(opened.translator.GetNextField(&value));
    EXPECT_FALSE(opened.translator.GetNextRecord());
}

TEST(QXImportText, TokenizerCases) {
    Folder folder;
    // Adjacent literals such as "\x01" "four" are split on purpose: a hex escape takes every hex
    // digit that follows, so \x01f would become one character. The cases also fix how blank lines
    // count: before a row of names they are skipped, but when the first row is data a leading
    // blank line is a record with one empty field.
    const struct {
        const char* bytes;
        bool firstRowIsData;
        const char* names;     // joined by 01
        const char* expected;  // as ReadAll gives it
    } cases[] = {
        {"one,\"two,three\",four\n", true, "", "one\x01two,three\x01" "four\x02"},
        {"\"a\"\"b\",\"\"\n", true, "", "a\"b\x01\x02"},
        {"ab\"cd\"ef\n", true, "", "abcdef\x02"},
        {"a,,b\nc,\n", true, "", "a\x01\x01" "b\x02" "c\x01\x02"},
        {"a\rb\r\nc\n", true, "", "a\x02" "b\x02" "c\x02"},
        {"\"x\ny\",z\n", true, "", "x\ry\x01z\x02"},
        {"x\x1dy\x1dz,\"p\x1dq\"\n", true, "", "x\x1dy\x1dz\x01p\x1dq\x02"},
        {"\n\nname,age\nann,5\n", false, "name\x01" "age", "ann\x01" "5\x02"},
        {"\nann,5\n", true, "", "\x02" "ann\x01" "5\x02"},
        {"name,age\n", false, "name\x01" "age", ""},
    };
    for (const auto& c : cases) {
        folder.Write("case.csv", c.bytes);
        Opened<QXImportCOMMA> opened(folder, "case.csv", c.firstRowIsData);
        ASSERT_TRUE(opened.header) << c.bytes;
        std::string names;
        // The 01 goes before every name but the first, which gives the same form as the names
        // column of the table.
        for (const unistring& name : opened.translator.mColumnNames)
            names += (names.empty() ? "" : "\x01") + ImportTest::UTF8(name);
        EXPECT_EQ(names, c.names) << c.bytes;
        EXPECT_EQ(ReadAll(opened.translator), c.expected) << c.bytes;
    }
}

// A record left halfway is passed over without the tokenizer, so the outcome differs from reading
// its remaining fields. Making the skip respect quotes would move the start of the next record and
// change the text expected here.
TEST(QXImportText, SkippingTheRestOfARecordStopsAtTheFirstLineEnd) {
    Folder folder;
    folder.Write("skip.csv", "a,\"b\nc\",d\ne,f\n");
    Opened<QXImportCOMMA> opened(folder, "skip.csv", true);
    DBData value;
    ASSERT_TRUE(opened.translator.GetNextRecord());
    ASSERT_TRUE(opened.translator.GetNextField(&value));
    EXPECT_EQ(ImportTest::TextOf(value), "a");
    // The rest is skipped up to the carriage return inside the quotes; the quote after c
    // then opens a quoted section that runs to the end.
    ASSERT_TRUE(opened.translator.GetNextRecord());
    ASSERT_TRUE(opened.translator.GetNextField(&value));
    EXPECT_EQ(ImportTest::TextOf(value), "c,d\re,f\r");
}

TEST(QXImportText, ColumnAndRecordCountsFromTheFirst501Rows) {
    Folder folder;
    for (int rows : {501, 502}) {
        std::string bytes = "h1,h2\n";
        // The header is row 1, so i = rows - 1 is the last row, and only that one has three
        // fields. With 501 rows it is still examined: 3 columns and 501 - 1 = 500 records. With
        // 502 it is not: the count stays at 2 columns, and the number of records is unknown, given
        // as -1.
        for (int i = 1; i < rows; ++i) bytes += i == rows - 1 ? "a,b,c\n" : "a,b\n";
        folder.Write("rows.csv", bytes);
        Opened<QXImportCOMMA> opened(folder, "rows.csv", false);
        ASSERT_TRUE(opened.header);
        // Row 501 is examined, row 502 is not.
        EXPECT_EQ(opened.translator.mColumnCount, rows == 501 ? 3 : 2) << rows;
        EXPECT_EQ(opened.translator.mRecordCount, rows == 501 ? 500 : -1) << rows;
    }
    std::string bytes;
    // Without a row of names the limit is the same 501 rows. Index 500 is row 501 and raises the
    // width to 3; the four fields at index 501 go unseen.
    for (int i = 0; i < 502; ++i) bytes += i == 500 ? "1,2,3\n" : i == 501 ? "1,2,3,4\n" : "1\n";
    folder.Write("wide.csv", bytes);
    Opened<QXImportCOMMA> opened(folder, "wide.csv", true);
    EXPECT_EQ(opened.translator.mColumnCount, 3);  // row 502 is not examined
    EXPECT_EQ(opened.translator.mRecordCount, -1);
}

TEST(QXImportText, TabKeepsQuotesAndLorvaExportsComeTyped) {
    Folder folder;
    folder.Write("quotes.tab", "\"a\"\t\"b,c\"\n");
    // Quotes are ordinary characters in a tab file, so both pairs come back and the comma between
    // them separates nothing.
    Opened<QXImportTAB> tab(folder, "quotes.tab", true);
    EXPECT_EQ(ReadAll(tab.translator), "\"a\"\x01\"b,c\"\x02");
    EXPECT_FALSE(tab.translator.isLorvaData());

    folder.Write("lorva.csv", "Start,End,Day,Note\n2011-03-04T10:20:30,2011-03-04T11:00:00,2011-03-04,x\n");
    Opened<QXImportCOMMA> lorva(folder, "lorva.csv", false);
    ASSERT_TRUE(lorva.header);
    EXPECT_TRUE(lorva.translator.isLorvaData());
    // One value object is reused for all four fields, so the type has to be set anew each time:
    // the date type of Day must not remain when Note delivers text.
    DBData value;
    ASSERT_TRUE(lorva.translator.GetNextRecord());
    ASSERT_TRUE(lorva.translator.GetNextField(&value));
    EXPECT_EQ(value.GetDataType(), kDBTimeStamp);
    EXPECT_EQ(ImportTest::TextOf(value), "2011-03-04 10:20:30");
    // This read only passes over End, so that the next one delivers Day.
    ASSERT_TRUE(lorva.translator.GetNextField(&value));
    ASSERT_TRUE(lorva.translator.GetNextField(&value));
    EXPECT_EQ(value.GetDataType(), kDBDate);
    ASSERT_TRUE(lorva.translator.GetNextField(&value));
    EXPECT_EQ(value.GetDataType(), kDBText);
    EXPECT_EQ(ImportTest::TextOf(value), "x");
}

TEST(QXImportText, MergeFilesUseTheLocalesSeparatorAndTakeNamesWithoutAsking) {
    Folder folder;
    const unsigned short separator = Locale(Locale::kSystem).GetInternational()->GetGeneralSeparator();
    // The separator is patched in below as a single byte of UTF-8 text, which works only for an
    // ASCII character.
    ASSERT_LT(separator, 0x80);
    std::string bytes = "Name;Ort\n\"M\xc3\xbcller; Hans\";K\xc3\xb6ln\n";
    // Every semicolon is replaced, the one between the quotes included, so the first field shows
    // that a quoted separator stays part of the text.
    for (char& c : bytes)
        if (c == ';') c = char(separator);
    folder.Write("list.mer", bytes);
    QXTranslationProfile profile(D::FTMerge, false);
    QXImportMERGE merge(&profile);
    EXPECT_EQ(merge.mFieldSeparator, separator);
    // With this flag off, SpecifyFirstRowIsData never consults the service and the profile's own
    // setting stands; here it is false, so the first row supplies the names.
    EXPECT_FALSE(merge.mAskFirstRow);
    UniversalPath path = folder.Universal("list.mer");
    ASSERT_TRUE(merge.OpenTranslator(path));
    merge.SetCharacterSet(5);
    ASSERT_TRUE(merge.RestartFile(true));
    ASSERT_EQ(merge.mColumnNames.size(), 2u);
    EXPECT_EQ(ImportTest::UTF8(merge.mColumnNames[1]), "Ort");
    merge.RestartData();
    std::string expected = "M\xc3\xbcller; Hans\x01K\xc3\xb6ln\x02";
    for (char& c : expected)
        if (c == ';') c = char(separator);
    EXPECT_EQ(ReadAll(merge), expected);
}

// Run by the next test in a process of its own whose system locale is German.
TEST(QXImportText, DISABLED_GermanMergeChild) {
    // Stops the child if the German locale did not take effect; otherwise the separator check
    // below would be made under the wrong locale.
    ASSERT_EQ(Locale(Locale::kSystem).GetInternational()->GetDecimalPoint(), ',');
    Folder folder;
    folder.Write("list.mer", "Name;Ort\n\"a;b\";1,5\n");
    QXTranslationProfile profile(D::FTMerge, false);
    QXImportMERGE merge(&profile);
    ASSERT_EQ(merge.mFieldSeparator, ';');
    UniversalPath path = folder.Universal("list.mer");
    ASSERT_TRUE(merge.OpenTranslator(path));
    ASSERT_TRUE(merge.RestartFile(true));
    ASSERT_EQ(merge.mColumnNames.size(), 2u);
    merge.RestartData();
    // The comma in 1,5 is the decimal point here and must not split the field.
    EXPECT_EQ(ReadAll(merge), "a;b\x01" "1,5\x02");
}

TEST(QXImportText, MergeFilesInAGermanLocaleUseSemicolons) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // LC_ALL is set for the child alone, and the quotes keep a path with blanks in one piece. A
    // failed test makes the child exit with a nonzero status, which is all this test looks at. The
    // filter has to match the child's name exactly.
    const std::string command = "LC_ALL=de_DE.UTF-8 '" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=QXImportText.DISABLED_GermanMergeChild > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(QXImportText, EncodingsReadWithTheirCharacterSets) {
    Folder folder;
    // Python's codecs write the same rows in each encoding; each is read with its set.
    const struct {
        const char* codec;
        // A value of -1 relies on the mark that utf-8-sig writes. The utf-16 codec writes a mark
        // too, and its deliberately wrong set 2 has to give way to it; the -le and -be codecs
        // write none, so sets 3 and 4 must supply the byte order.
        int characterSet;
        const char* text;  // UTF-8
    } encodings[] = {
        {"utf-8", 5, "caf\xc3\xa9,\xe2\x82\xac,\xe6\x97\xa5\xe6\x9c\xac"},
        {"utf-8-sig", -1, "caf\xc3\xa9,\xe2\x82\xac,\xf0\x9f\x98\x80"},
        {"utf-16-le", 3, "caf\xc3\xa9,\xe2\x82\xac,\xe6\x97\xa5"},
        {"utf-16-be", 4, "caf\xc3\xa9,\xe2\x82\xac,\xe6\x97\xa5"},
        {"utf-16", 2, "caf\xc3\xa9,\xe2\x82\xac,\xe6\x97\xa5"},
        {"cp1252", 0, "caf\xc3\xa9,\xe2\x82\xac,\xc5\x93"},
        {"cp850", 1, "caf\xc3\xa9,\xc3\x87,\xc2\xbd"},
        {"mac-roman", 2, "caf\xc3\xa9,\xe2\x88\x9a,\xef\xac\x81"},
        {"shift_jis", 6, "\xe6\x97\xa5\xe6\x9c\xac,\xef\xbd\xb1,x"},
        {"gb18030", 7, "\xe4\xb8\xad\xe6\x96\x87,\xe2\x82\xac,\xf0\x9f\x98\x80"},
        {"big5", 8, "\xe4\xb8\xad\xe6\x96\x87,\xe7\xb9\x81,x"},
    };
    for (const auto& e : encodings) {
        // A row long enough that characters fall across the 4,096-byte block boundaries
        // and the 16-byte look-ahead at every offset.
        folder.Python(std::string("t = bytes.fromhex('") + [&] {
            std::string hex;
            // The loop variable is unsigned because a negative char would be widened and print as
            // eight hex digits instead of two.
            for (unsigned char c : std::string(e.text)) {
                char b[3];
                snprintf(b, sizeof b, "%02x", c);
                hex += b;
            }
            return hex;
        }() + "').decode('utf-8')\n"
              "rows = [t + ',' + 'p' * k for k in range(700)]\n"
              "open('enc.txt', 'w', encoding='" + e.codec + "', newline='').write('\\n'.join(rows) + '\\n')\n");
        Opened<QXImportCOMMA> opened(folder, "enc.txt", true, e.characterSet);
        ASSERT_TRUE(opened.header) << e.codec;
        std::string expected;
        // None of the sample texts has a quoted comma, so each comma is a field end. Row 0 has no
        // p at all and ends in an empty field.
        for (int k = 0; k < 700; ++k) {
            std::string row = e.text;
            for (char& c : row)
                if (c == ',') c = '\x01';
            expected += row + '\x01' + std::string(size_t(k), 'p') + '\x02';
        }
        EXPECT_EQ(ReadAll(opened.translator), expected) << e.codec;
        EXPECT_FALSE(opened.translator.mFailed) << e.codec << " " << opened.translator.mLastError;
    }
}

TEST(QXImportText, UTF16MarksOverrideTheChosenSetAtEveryRewind) {
    Folder folder;
    // The explicit length 10 keeps the zero bytes, which would otherwise end the string: two for
    // the mark and two for each of four characters. The literal is split after \xfe because the a
    // that follows is a hex digit.
    folder.Write("le.txt", std::string("\xff\xfe" "a\0,\0b\0\n\0", 10));
    folder.Write("be.txt", std::string("\xfe\xff" "\0a\0,\0b\0\n", 10));
    for (const char* name : {"le.txt", "be.txt"}) {
        Opened<QXImportCOMMA> opened(folder, name, true, 5);  // the user's choice, replaced
        ASSERT_TRUE(opened.header) << name;
        EXPECT_EQ(opened.translator.mEncoding, QXImportTranslator::kEncodingUTF16);
        EXPECT_EQ(ReadAll(opened.translator), "a\x01" "b\x02") << name;
    }
    // A UTF-8 mark gives set 5 at the open and is never part of the first field; a
    // UTF-32 mark is skipped.
    folder.Write("mark.txt", "\xef\xbb\xbfx,y\n");
    // No set is passed, so the 5 checked below can only come from the mark.
    Opened<QXImportCOMMA> utf8(folder, "mark.txt", true);
    EXPECT_EQ(utf8.translator.mCharacterSet, 5);
    EXPECT_EQ(ReadAll(utf8.translator), "x\x01y\x02");
}

TEST(QXImportText, BadSourcesFailWithTheirErrors) {
    Folder folder;
    // The bytes ff and fe never occur in UTF-8. The header already fails, since counting the
    // columns reads the rows.
    folder.Write("bad.txt", "ok,\xff\xfe\xfd\n");
    Opened<QXImportCOMMA> invalid(folder, "bad.txt", true, 5);
    EXPECT_FALSE(invalid.header);
    EXPECT_EQ(int(invalid.translator.mLastError), 17);
    // A character cut off by the end of the file cannot be decoded either.
    folder.Write("cut.txt", "ok,\xe2\x82");
    Opened<QXImportCOMMA> cut(folder, "cut.txt", true, 5);
    EXPECT_EQ(int(cut.translator.mLastError), 17);
    folder.Write("empty.txt", "");
    Opened<QXImportCOMMA> empty(folder, "empty.txt", true);
    EXPECT_FALSE(empty.opened);
    EXPECT_EQ(int(empty.translator.mLastError), 2009);
    Opened<QXImportCOMMA> missing(folder, "missing.txt", true);
    EXPECT_FALSE(missing.opened);
    // Only the presence of an error is checked here, not its number.
    EXPECT_NE(int(missing.translator.mLastError), 0);
}

}  // namespace
}  // namespace Quarn
