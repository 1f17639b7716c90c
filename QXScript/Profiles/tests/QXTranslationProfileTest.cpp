/*
 * Pins down how translation profiles are stored and rebuilt, first as byte records and then as XML
 * nodes. The stream tests build the expected record by hand from small byte helpers, compare it in
 * hex with what a profile writes, then read records back and check the fields or the rewritten
 * bytes. The XML tests pass profiles through a node tree into a new object obtained from the
 * type-based factory, then feed the readers hand-made nodes with odd spellings or absent parts.
 * The remaining tests cover the factory, label joining, CDATA and line-end clean-up, the download
 * folder and secondary errors. The tests share no state, since each one builds its own profiles,
 * streams and trees.
 */
#include "QXScript/Profiles/QXTranslationProfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Profiles/QXImageCaptureProfile.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"

namespace Quarn {
namespace {

using D = QXTranslationData;

unistring U(const char* text) { return CatalogTest::Text(text); }
// Built from the iterator range, so the length comes from the u16string and a NUL inside the text
// survives. The NUL cases below depend on this.
unistring U16(const std::u16string& text) { return unistring(text.begin(), text.end()); }

// A stored string of ASCII characters: its unit count, then each byte as SCSU passes it
// (unchanged) masked with the storage mask 0x5A.
std::string S(const std::string& ascii) {
    // The count is one unmasked byte, so this helper only suits short texts. S("u") gives 01 2F:
    // one unit, then 0x75 ^ 0x5A.
    std::string out(1, char(ascii.size()));
    for (char c : ascii) out += char(c ^ 0x5A);
    return out;
}

// Takes ints so that values such as 0x80 or 0xFF can be listed without a cast; each is narrowed to
// one byte.
std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += char(b);
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    // The bytes are read as unsigned char because a negative char would be widened to an int and
    // print as FFFFFFxx, overflowing the three characters that fit in the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

// A failed write is recorded without stopping the test, and whatever bytes did reach the stream
// are still returned, so the caller's comparison shows how far the record got.
std::string Written(const QXTranslationProfile& profile) {
    StringSwapStream stream;
    EXPECT_TRUE(profile.Write(stream));
    return stream.str();
}

// Reads bytes into the profile; its answer.
bool ReadInto(QXTranslationProfile& profile, const std::string& bytes) {
    // The stream is given the start and end of the caller's bytes, so zero bytes are ordinary data
    // and the end of the string is the end of the record.
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    return profile.Read(stream);
}

UniversalPath FilePath(const char* name) {
    UniversalPath path;
    path.mType = UniversalPath::kType_File;
    path.mName = U(name);
    return path;
}

// ---- stream forms ----

TEST(QXTranslationProfile, ODBCStreamFormByQueryType) {
    QXODBCConnProfile odbc;
    odbc.mDsn = U("dsn");
    odbc.mUserName = U("u");
    odbc.mPassword = U("pw");
    odbc.SetFlag(0x140, true);
    odbc.mQuery = U("SELECT");
    // The second byte is the first-row flag, 0 for this type. After the three texts come the
    // flags, high byte first (0x140 as 01 40), then the query type, and last the query text.
    const std::string text = B({0, 0}) + S("dsn") + S("u") + S("pw") + B({0x01, 0x40, 0}) + S("SELECT");
    EXPECT_EQ(Hex(Written(odbc)), Hex(text));
    QXODBCConnProfile back;
    ASSERT_TRUE(ReadInto(back, text));
    EXPECT_EQ(Written(back), text);
    EXPECT_EQ(back.GetFlags(), 0x140);

    // A calculated query stores no text and reading it keeps the query held before.
    odbc.mQueryType = 1;
    // The record ends at the query type 1. No empty text stands in for the query, so a reader must
    // look at the type before it expects another string.
    const std::string calc = B({0, 0}) + S("dsn") + S("u") + S("pw") + B({0x01, 0x40, 1});
    EXPECT_EQ(Hex(Written(odbc)), Hex(calc));
    QXODBCConnProfile keep;
    keep.mQuery = U("kept");
    ASSERT_TRUE(ReadInto(keep, calc));
    EXPECT_EQ(keep.mQuery, U("kept"));
    EXPECT_EQ(keep.mQueryType, 1);

    // A NUL inside the query is kept whole in the stream form.
    odbc.mQueryType = 0;
    odbc.mQuery = U16(std::u16string(u"a\0b", 3));
    const std::string nul = Written(odbc);
    // The last four bytes should be 03 3B 5A 38. The count of 3 includes the NUL, which the mask
    // turns into 5A like any other character.
    EXPECT_EQ(Hex(nul.substr(nul.size() - 4)), Hex(B({3, 'a' ^ 0x5A, 0x5A, 'b' ^ 0x5A})));
    QXODBCConnProfile whole;
    ASSERT_TRUE(ReadInto(whole, nul));
    EXPECT_EQ(whole.mQuery, U16(std::u16string(u"a\0b", 3)));

    // Bad before the data source: the texts are emptied and the read fails.
    QXODBCConnProfile cut;
    cut.mDsn = U("x");
    cut.mQuery = U("y");
    // One byte is too short even for the first-row flag, so the read stops before any text, yet
    // the old texts must not remain.
    EXPECT_FALSE(ReadInto(cut, B({0})));
    EXPECT_TRUE(cut.mDsn.empty() && cut.mQuery.empty());
    // Dropping two bytes leaves a query count of 6 with only four characters behind it, and a
    // short text must fail the read.
    EXPECT_FALSE(ReadInto(cut, text.substr(0, text.size() - 2)));
}

TEST(QXTranslationProfile, XMLImportAndExportStreamForms) {
    QXXMLImportProfile file;
    // The index selects which source is written. With 1 the file path is stored and the HTTP
    // string set below must not show up in the bytes.
    file.mXMLIndex = 1;
    file.mXMLFilePath = U("in.xml");
    file.mXMLHttpString = U("unused");
    const std::string kind1 = B({0, 0, 1}) + S("in.xml") + B({0});
    EXPECT_EQ(Hex(Written(file)), Hex(kind1));

    QXXMLImportProfile http;
    // The XML index is not set here, so the 2 expected in the record also fixes the default: a new
    // import profile reads from an HTTP address.
    http.mXMLHttpString = U("http://h/x");
    http.mXSLIndex = 2;
    http.mXSLHttpString = U("http://h/s");
    const std::string kind2 = B({0, 0, 2}) + S("http://h/x") + B({2}) + S("http://h/s");
    EXPECT_EQ(Hex(Written(http)), Hex(kind2));

    QXXMLImportProfile calc;
    calc.mXMLIndex = 3;
    calc.mXMLCalc = U("\"http://h/\" & 1");
    calc.mXSLIndex = 1;
    calc.mXSLPathList = {FilePath("s.xsl"), FilePath("t.xsl")};
    // A path list is a four-byte count, high byte first, followed by three strings per path: the
    // path type, a middle string and the file name.
    const std::string paths = B({0, 0, 0, 2}) + S("file") + S("") + S("s.xsl") + S("file") + S("") + S("t.xsl");
    // XML index 3 adds nothing after itself, so the style-sheet index 1 follows at once, and then
    // the path list.
    const std::string kind3 = B({0, 0, 3, 1}) + paths;
    EXPECT_EQ(Hex(Written(calc)), Hex(kind3));
    QXXMLImportProfile back;
    ASSERT_TRUE(ReadInto(back, kind3));
    EXPECT_EQ(back.mXMLIndex, 3);
    EXPECT_TRUE(back.mXMLCalc.empty());  // the calculation lives in the step
    ASSERT_EQ(back.mXSLPathList.size(), 2u);
    // The single file name is not stored separately; reading a list sets it from the first path,
    // here s.xsl and not t.xsl.
    EXPECT_EQ(back.mXSLFileName, U("s.xsl"));
    for (const std::string* bytes : {&kind1, &kind2}) {
        QXXMLImportProfile again;
        ASSERT_TRUE(ReadInto(again, *bytes));
        EXPECT_EQ(Written(again), *bytes);
    }
    // A path list that claims more paths than the record holds fails the read.
    QXXMLImportProfile hostile;
    // The bytes 7F FF FF FF state a count of 2147483647, but only one string follows, so the
    // reader has to run out of data and report failure.
    EXPECT_FALSE(ReadInto(hostile, B({0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}) + S("file")));

    QXXMLExportProfile out;
    out.mGrammar = 2;
    out.mXSLIndex = 2;
    out.mXSLHttpString = U("u");
    // The grammar 2 and the style-sheet index 2 each appear as 0 then 2, whereas the import record
    // holds its style-sheet index in a single byte. The two layouts are not interchangeable.
    const std::string exported = B({0, 1, 0, 2, 0, 2}) + S("u");
    EXPECT_EQ(Hex(Written(out)), Hex(exported));
    QXXMLExportProfile outBack;
    ASSERT_TRUE(ReadInto(outBack, exported));
    EXPECT_EQ(Written(outBack), exported);
}

TEST(QXTranslationProfile, WorkbookDatabaseAndLorvaStreamForms) {
    QXExcelProfile book;
    // The index is stored in four bytes, but GetWorksheetIndex returns only the low 16 bits as a
    // signed short: 0x00012345 reads as 0x2345, and 0x8001 as 32769 - 65536 = -32767. The stored
    // value keeps all the bits.
    book.SetWorksheetIndex(0x00012345);
    book.SetWorksheetName(U("Sheet"));
    book.SetFileName(U("b.xls"));
    const std::string bookBytes = B({0, 1, 0x00, 0x01, 0x23, 0x45}) + S("Sheet") + S("b.xls");
    EXPECT_EQ(Hex(Written(book)), Hex(bookBytes));
    QXExcelProfile bookBack;
    ASSERT_TRUE(ReadInto(bookBack, bookBytes));
    EXPECT_EQ(bookBack.GetStoredWorksheetIndex(), 0x00012345u);
    EXPECT_EQ(bookBack.GetWorksheetIndex(), 0x2345);
    book.SetWorksheetIndex(0x1003);
    EXPECT_EQ(book.GetWorksheetIndex(), 0x1003);
    book.SetWorksheetIndex(0x8001);
    EXPECT_EQ(book.GetWorksheetIndex(), short(-32767));

    QXDatabaseProfile database;
    database.SetTableKey(HBKey<4>(std::in_place, 3, 2, 0x80, 0x81));
    // After the two leading bytes the key is its length, 3, and then its three bytes 02 80 81.
    const std::string key = B({0, 0, 3, 2, 0x80, 0x81});
    EXPECT_EQ(Hex(Written(database)), Hex(key));
    QXDatabaseProfile databaseBack;
    ASSERT_TRUE(ReadInto(databaseBack, key));
    EXPECT_EQ(databaseBack.GetTableKey(), database.GetTableKey());
    // A missing first-row flag, or a stored key longer than 5 bytes, leaves the unknown table.
    QXDatabaseProfile missing;
    EXPECT_FALSE(ReadInto(missing, B({0})));
    EXPECT_EQ(missing.GetTableKey(), KUnknown);
    EXPECT_FALSE(ReadInto(missing, B({0, 0, 6, 1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(missing.GetTableKey(), KUnknown);

    QXLorvaProfile lorva;
    lorva.mSelectedLib = U("L");
    lorva.mSelectedLibName = U("Lib");
    lorva.mSelectedTable = U("T");
    lorva.mSelectedTableName = U("Tab");
    lorva.mIsCollection = true;
    // With no password the record simply ends after the collection flag; not even a zero count is
    // written. The password is an optional tail, as the longer record below shows.
    const std::string open = B({0, 0}) + S("L") + S("Lib") + S("T") + S("Tab") + B({1});
    EXPECT_EQ(Hex(Written(lorva)), Hex(open));
    QXLorvaProfile lorvaBack;
    // The old password is set first to prove that a record without the tail clears it and does not
    // leave the previous value in place.
    lorvaBack.mSelectedPassword = U("old");
    ASSERT_TRUE(ReadInto(lorvaBack, open));
    EXPECT_TRUE(lorvaBack.mSelectedPassword.empty());
    EXPECT_TRUE(lorvaBack.mIsCollection);
    lorva.mSelectedPassword = U("secret");
    const std::string locked = open + S("secret");
    EXPECT_EQ(Hex(Written(lorva)), Hex(locked));
    ASSERT_TRUE(ReadInto(lorvaBack, locked));
    EXPECT_EQ(lorvaBack.mSelectedPassword, U("secret"));
}

TEST(QXTranslationProfile, ImageCaptureAndFolderStreamForms) {
    QXImageCaptureProfile capture;
    capture.mDeviceName = U("cam");
    // These bytes fix the defaults of a new profile: download type 0, one image, import by
    // reference on, location index -1 (FF FF) and thumbnail size 1. All are two-byte values except
    // the reference flag, which takes one.
    const std::string defaults = B({0, 0}) + S("cam") + B({0, 0, 0, 1, 1, 0xFF, 0xFF}) + S("") + B({0, 1});
    EXPECT_EQ(Hex(Written(capture)), Hex(defaults));
    capture.mDownloadType = 2;
    capture.mNumImagesToImport = 0x0102;
    capture.mImportByReference = false;
    capture.mDownloadLocationIndex = 0;
    capture.mCustomFolderName = U("f");
    capture.mThumbnailSize = 2;
    // Every changed field moves its own bytes: type 2 as 00 02, the image count 0x0102 as 01 02,
    // reference 00, location 00 00, then the folder name and thumbnail size 00 02.
    const std::string set = B({0, 0}) + S("cam") + B({0, 2, 1, 2, 0, 0, 0}) + S("f") + B({0, 2});
    EXPECT_EQ(Hex(Written(capture)), Hex(set));
    QXImageCaptureProfile captureBack;
    ASSERT_TRUE(ReadInto(captureBack, set));
    EXPECT_EQ(Written(captureBack), set);

    QXBatchFileProfile folder;
    folder.mFolderName = U("pics");
    const std::string folderBytes = B({0, 0}) + S("pics") + B({0, 1, 1});
    EXPECT_EQ(Hex(Written(folder)), Hex(folderBytes));
    QXBatchFileProfile folderBack;
    // This record is the reverse of the defaults: first row on, enclosed folders 1, and the other
    // two flags 0. A reader that skipped or swapped the enclosed-folders flag would be noticed.
    ASSERT_TRUE(ReadInto(folderBack, B({0, 1}) + S("x") + B({1, 0, 0})));
    EXPECT_TRUE(folderBack.GetFirstRowIsData());
    EXPECT_TRUE(folderBack.mIncludeEnclosedFolders);
    EXPECT_FALSE(folderBack.mPictureAndMovieImport || folderBack.mImportByReference);
    // Only one of the three closing flags is present, and a partial set fails the read.
    EXPECT_FALSE(ReadInto(folderBack, B({0, 0}) + S("x") + B({1})));
}

// ---- creation by type ----

TEST(QXTranslationProfile, CreateMakesTheClassOfEachType) {
    // Each row gives a type, the exact class expected for it and the first-row default that a new
    // profile starts with. A null class means that Create must return no profile for that type.
    const struct {
        QuadChar type;
        const std::type_info* kind;  // null: no profile
        bool firstRowIsData;
    } cases[] = {
        {D::FTNone, &typeid(QXTranslationProfile), true},
        {D::FTAllAvailable, nullptr, false},
        {D::FTQXDsr, &typeid(QXDatabaseProfile), false},
        {D::FTTabSep, &typeid(QXTranslationProfile), true},
        {D::FTCommaSep, &typeid(QXTranslationProfile), true},
        {D::FTSYLK, nullptr, false},
        {D::FTDIF, nullptr, false},
        {D::FTWKS, nullptr, false},
        {D::FTBasic, nullptr, false},
        {D::FTMerge, &typeid(QXTranslationProfile), false},
        {D::FTHTML, &typeid(QXTranslationProfile), true},
        {D::FTXML, &typeid(QXXMLImportProfile), false},
        {D::FTXMLExport, &typeid(QXXMLExportProfile), true},
        {D::FTExcel2003Export, &typeid(QXExcel2003ExportProfile), true},
        {D::FTExcel2007Export, &typeid(QXExcel2007ExportProfile), true},
        {D::FTEdition, nullptr, false},
        {D::FTDBase, &typeid(QXTranslationProfile), false},
        {D::FTPelmix, nullptr, false},
        {D::FTODBC, &typeid(QXODBCConnProfile), false},
        {D::FTPelmixJ, nullptr, false},
        {D::FTExcel2003, &typeid(QXExcelProfile), true},
        {D::FTExcel2007, &typeid(QXExcel2007Profile), true},
        {D::FTTextClip, nullptr, false},
        {D::FTPictClip, nullptr, false},
        {D::FTSndClip, nullptr, false},
        {D::FTApplication, nullptr, false},
        {D::FTImageCapture, &typeid(QXImageCaptureProfile), false},
        {D::FTBatchFile, &typeid(QXBatchFileProfile), false},
        {D::FTLorva, &typeid(QXLorvaProfile), false},
        {QuadChar("ZZZZ"), nullptr, false},
    };
    int withClass = 0;
    for (const auto& c : cases) {
        std::unique_ptr<QXTranslationProfile> profile = QXTranslationProfile::Create(c.type);
        if (!c.kind) {
            EXPECT_EQ(profile, nullptr) << c.type.AsString();
            continue;
        }
        ++withClass;
        // This has to stop the test, because the next lines dereference the profile and typeid on
        // a null pointer's target throws.
        ASSERT_NE(profile, nullptr) << c.type.AsString();
        // typeid compares the exact class, so a derived profile where the plain base is expected,
        // or the reverse, fails the row.
        EXPECT_EQ(typeid(*profile), *c.kind) << c.type.AsString();
        EXPECT_EQ(profile->GetFileType(), c.type) << c.type.AsString();
        EXPECT_EQ(profile->GetFirstRowIsData(), c.firstRowIsData) << c.type.AsString();
        EXPECT_EQ(profile->GetFlags(), 0) << c.type.AsString();
    }
    // Counts the rows that really produced a profile, so a row dropped from the table or turned to
    // null by mistake is noticed.
    EXPECT_EQ(withClass, 17);
    // The .xlsx kind is its own class with its own type.
    EXPECT_EQ(QXTranslationProfile::Create(D::FTExcel2007)->GetFileType().AsString(), "XLSX");
}

TEST(QXTranslationProfile, AppendStringJoinsLabelledParts) {
    QXTranslationProfile plain;
    unistring out;
    // An empty value adds neither its label nor a separator. The separator "; " is placed only
    // before a part that joins existing text, so v and then w give "L: v; w".
    plain.AppendString(out, unistring(), U("ignored: "));
    EXPECT_TRUE(out.empty());
    plain.AppendString(out, U("v"), U("L: "));
    EXPECT_EQ(out, U("L: v"));
    plain.AppendString(out, U("w"), unistring());
    EXPECT_EQ(out, U("L: v; w"));
    unistring print(U("kept"));
    // The base class reports success and leaves the caller's text as it was, neither clearing nor
    // extending it.
    EXPECT_TRUE(plain.GetPrintString(print));
    EXPECT_EQ(print, U("kept"));
}

// ---- XML forms ----

struct Tree {
    // The order of these members matters: members are initialised in declaration order, and node
    // is created through tree.
    RefCountedObjPtr<QX_XML_Results> tree{new QX_XML_Results};
    QX_XML_Result* node = tree->AppendChild(U("Profile"), unistring(), nullptr, nullptr, true);
    unistring Attribute(const char* name) const { return tree->GetAttribute(U(name), node); }
    QX_XML_Result* Child(const char* name) const { return tree->GetNextChildByName(U(name), node, nullptr); }
};

// Writes the profile's XML form and reads it into a fresh profile of the same type.
std::unique_ptr<QXTranslationProfile> ThroughXML(const QXTranslationProfile& profile, Tree& xml) {
    profile.Write(xml.tree, xml.node);
    std::unique_ptr<QXTranslationProfile> back = QXTranslationProfile::Create(profile.GetFileType());
    EXPECT_TRUE(back->Read(xml.tree, xml.node, nullptr, nullptr));
    return back;
}

TEST(QXTranslationProfile, XMLFormsReadBackWhatTheyWrite) {
    QXODBCConnProfile odbc;
    odbc.mDsn = U("dsn");
    odbc.mUserName = U("u");
    odbc.mPassword = U("pw");
    odbc.SetFlag(0x140, true);
    odbc.mQuery = U("SELECT 1");
    QXExcel2007Profile book;
    book.SetWorksheetIndex(0x1003);
    book.SetWorksheetName(U("Range"));
    book.SetFileName(U("b.xlsx"));
    QXDatabaseProfile database;
    database.SetTableKey(HBSerialKey<5>(0x8001));
    QXLorvaProfile lorva;
    lorva.mSelectedLib = U("L");
    lorva.mSelectedTableName = U("Tab");
    lorva.mIsCollection = true;
    lorva.mSelectedPassword = U("pw");
    QXImageCaptureProfile capture;
    capture.mDeviceName = U("cam");
    capture.mDownloadType = 1;
    capture.mNumImagesToImport = 7;
    capture.mImportByReference = false;
    capture.mDownloadLocationIndex = 0;
    capture.mCustomFolderName = U("f");
    capture.mThumbnailSize = 0;
    QXBatchFileProfile folder;
    folder.mFolderName = U("pics");
    folder.mIncludeEnclosedFolders = true;
    folder.SetFirstRowIsData(true);
    QXXMLImportProfile http;
    http.mXSLIndex = 2;
    http.mXSLHttpString = U("http://h/s");
    http.mXMLHttpString = U("http://h/x");
    QXXMLImportProfile file;
    file.mXMLIndex = 1;
    file.mXMLFilePath = U("in.xml");
    file.mXSLIndex = 1;
    file.mXSLPathList = {FilePath("s.xsl"), FilePath("t.xsl")};
    QXXMLExportProfile exported;
    exported.mGrammar = 2;
    exported.mXSLIndex = 1;
    exported.mXSLPathList = {FilePath("e.xsl")};

    const QXTranslationProfile* profiles[] = {&odbc, &book, &database, &lorva, &capture, &folder, &http, &file, &exported};
    for (const QXTranslationProfile* profile : profiles) {
        // A new tree for each profile keeps attributes and children of one from being read by the
        // next.
        Tree xml;
        std::unique_ptr<QXTranslationProfile> back = ThroughXML(*profile, xml);
        // Comparing the stream bytes covers every field of the byte form in one step. Fields
        // absent from that form, such as the calculations, go unnoticed here and are therefore
        // compared directly further down.
        EXPECT_EQ(Hex(Written(*back)), Hex(Written(*profile))) << profile->GetFileType().AsString();
        EXPECT_EQ(xml.Attribute("DataType"), XMLScriptUtils::GetAttribAsUnistring(profile->GetFileType()));
    }

    // The calculations are carried in "Calculation" children as CDATA sections.
    QXXMLImportProfile calc;
    calc.mXMLIndex = 3;
    calc.mXMLCalc = U("\"http://h/\" & 1");
    calc.mXSLIndex = 3;
    calc.mXSLCalc = U("\"s\"");
    Tree xml;
    auto back = ThroughXML(calc, xml);
    // The factory returns a base pointer, so a cast is needed to reach the calculation fields.
    auto* calcBack = dynamic_cast<QXXMLImportProfile*>(back.get());
    EXPECT_EQ(calcBack->mXMLCalc, calc.mXMLCalc);
    EXPECT_EQ(calcBack->mXSLCalc, calc.mXSLCalc);
    QXODBCConnProfile query;
    query.mQueryType = 1;
    query.mQueryCalc = U("\"SELECT \" & 2");
    Tree queryXML;
    auto queryBack = ThroughXML(query, queryXML);
    EXPECT_EQ(dynamic_cast<QXODBCConnProfile*>(queryBack.get())->mQueryCalc, query.mQueryCalc);
    EXPECT_EQ(dynamic_cast<QXODBCConnProfile*>(queryBack.get())->mQueryType, 1);
    EXPECT_EQ(queryXML.Attribute("QueryType"), U("Calculation"));
}

// Each block builds a node by hand. Where a value could stay as it was, the profile usually starts
// from something other than the expected result, so the check shows that the reader assigned it.
TEST(QXTranslationProfile, XMLReadersMatchExactly) {
    {
        Tree xml;
        xml.tree->SetAttribute(U("DataType"), U("TABS"), xml.node);
        // The lower-case spelling does not count as true. The flag starts as true and becomes
        // false, so an unmatched spelling is a definite no and does not leave the old value alone.
        xml.tree->SetAttribute(U("FirstRowIsData"), U("true"), xml.node);
        QXTranslationProfile plain(D::FTNone, true);
        EXPECT_TRUE(plain.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_EQ(plain.GetFileType(), D::FTTabSep);
        EXPECT_FALSE(plain.GetFirstRowIsData());
    }
    {
        // Without a data type the first-row flag is not looked at.
        Tree xml;
        xml.tree->SetAttribute(U("FirstRowIsData"), U("False"), xml.node);
        QXTranslationProfile plain(D::FTNone, true);
        EXPECT_TRUE(plain.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_TRUE(plain.GetFirstRowIsData());
        EXPECT_EQ(plain.GetFileType(), D::FTNone);
    }
    {
        Tree xml;
        xml.tree->SetAttribute(U("DataType"), U("IMGC"), xml.node);
        // A new capture profile starts with reference on, location -1 and type 0. The expected
        // off, 0 and 2 all differ from those, so these spellings do change the fields.
        xml.tree->SetAttribute(U("ImportByReference"), U("TRUE"), xml.node);
        xml.tree->SetAttribute(U("DownloadLocation"), U("picturesfolder"), xml.node);
        xml.tree->SetAttribute(U("DownloadType"), U("allimages"), xml.node);
        QXImageCaptureProfile capture;
        EXPECT_TRUE(capture.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_FALSE(capture.mImportByReference);
        EXPECT_EQ(capture.mDownloadLocationIndex, 0);
        EXPECT_EQ(capture.mDownloadType, 2);
    }
    {
        Tree xml;
        xml.tree->SetAttribute(U("DataType"), U("XMLE"), xml.node);
        xml.tree->SetAttribute(U("grammar"), U("zvddsoresult"), xml.node);
        QXXMLExportProfile exported;
        // Starts at 2 so that the result 1 must come from reading the attribute.
        exported.mGrammar = 2;
        EXPECT_TRUE(exported.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_EQ(exported.mGrammar, 1);
    }
    {
        Tree xml;
        xml.tree->SetAttribute(U("DataType"), U("ODBC"), xml.node);
        // The writer spells this value "Calculation", so the lower-case form does not match and
        // the query type falls from 1 back to 0.
        xml.tree->SetAttribute(U("QueryType"), U("calculation"), xml.node);
        QXODBCConnProfile odbc;
        odbc.mQueryType = 1;
        EXPECT_TRUE(odbc.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_EQ(odbc.mQueryType, 0);
    }
    {
        Tree xml;
        xml.tree->SetAttribute(U("DataType"), U("LORV"), xml.node);
        QXLorvaProfile lorva;
        // The node has no attribute for this flag, and its absence must reset the flag to false.
        lorva.mIsCollection = true;
        EXPECT_TRUE(lorva.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_FALSE(lorva.mIsCollection);
    }
    {
        // A style-sheet calculation is read only from its "Calculation" child.
        Tree xml;
        // The trailing space is part of the four-character type code.
        xml.tree->SetAttribute(U("DataType"), U("XML "), xml.node);
        xml.tree->AppendChild(U("XSLCalc"), U("bare"), xml.node, nullptr, true);
        // Unlike the style-sheet calculation above, this one is accepted as the node's own text,
        // without a "Calculation" child.
        QX_XML_Result* source = xml.tree->AppendChild(U("XMLCalc"), U("own"), xml.node, nullptr, true);
        (void)source;
        // An empty file node adds no path, and with no first path to take a name from, the earlier
        // file name is kept.
        xml.tree->AppendChild(U("XSLFile"), unistring(), xml.node, nullptr, true);
        QXXMLImportProfile profile;
        profile.mXSLFileName = U("kept");
        EXPECT_TRUE(profile.Read(xml.tree, xml.node, nullptr, nullptr));
        EXPECT_TRUE(profile.mXSLCalc.empty());
        EXPECT_EQ(profile.mXMLCalc, U("own"));
        EXPECT_TRUE(profile.mXSLPathList.empty());
        EXPECT_EQ(profile.mXSLFileName, U("kept"));
    }
    {
        // The XML form of a query ends at its first NUL.
        Tree xml;
        QXODBCConnProfile odbc;
        // The same text keeps all three characters in the stream form, so the two forms differ for
        // such a query.
        odbc.mQuery = U16(std::u16string(u"a\0b", 3));
        odbc.Write(xml.tree, xml.node);
        ASSERT_NE(xml.Child("Query"), nullptr);
        EXPECT_EQ(xml.Child("Query")->mValue, U("a"));
    }
}

TEST(ProfileXML, CDATATagsAndLineEnds) {
    // One character before the opening tag is tolerated and dropped with it; with two, as in "xy",
    // the text is returned unchanged. A "]]" inside the section is kept because only "]]>" closes
    // it, and an opening tag with no close leaves an empty text.
    const struct {
        std::u16string in, out;
    } strip[] = {{u"<![CDATA[abc]]>", u"abc"},
                 {u"x<![CDATA[abc]]>", u"abc"},
                 {u"xy<![CDATA[abc]]>", u"xy<![CDATA[abc]]>"},
                 {u"plain", u"plain"},
                 {u"\r<![CDATA[a]]b]]>\r", u"a]]b"},
                 {u"<![CDATA[", u""}};
    for (const auto& c : strip) {
        unistring text = U16(c.in);
        XMLStripCDATASectionTags(text);
        EXPECT_EQ(text, U16(c.out)) << std::string(c.in.begin(), c.in.end());
    }
    // A CR LF or LF CR pair becomes one CR, and a lone LF becomes one CR. In "a\r\r\nb" the first
    // CR stands alone and the second pairs with the LF, giving two. Conversion stops at a NUL, so
    // the last row keeps its final LF CR; its explicit length of 5 carries the text past that NUL.
    const struct {
        std::u16string in, out;
    } lines[] = {{u"x\r\ny\nz\n\rw", u"x\ry\rz\rw"}, {u"\n\n", u"\r\r"}, {u"a\r\r\nb", u"a\r\rb"},
                 {std::u16string(u"a\n\0\n\r", 5), std::u16string(u"a\r\0\n\r", 5)}};
    for (const auto& c : lines) {
        unistring text = U16(c.in);
        XMLInternalizeLineEndings(text);
        EXPECT_EQ(text, U16(c.out));
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

TEST(QXTranslationProfile, DownloadFolderAndSecondaryErrors) {
    // This must be a writable array, because mkdtemp replaces the X characters in place with the
    // name it created.
    char folder[] = "/tmp/qxprofileXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    QXImageCaptureProfile capture;
    ASSERT_TRUE(capture.mDownloadFolder.SetCommandLineFormat(U(folder), true));
    UniversalPath out;
    EXPECT_TRUE(capture.GetDownloadLocation(out));
    EXPECT_EQ(out, capture.mDownloadFolder);
    // rmdir succeeds only on an empty folder, so this also shows that the lookup left nothing
    // inside. It must succeed before the next check can rely on the folder being gone.
    ASSERT_EQ(rmdir(folder), 0);
    UniversalPath gone;
    // A missing folder gives false, but the path is still filled in, so a caller can tell which
    // location failed.
    EXPECT_FALSE(capture.GetDownloadLocation(gone));
    EXPECT_EQ(gone, capture.mDownloadFolder);
    EXPECT_FALSE(QXImageCaptureProfile().GetDownloadLocation(gone));  // no valid path

    QXXMLImportProfile xml;
    xml.SetSecondaryError(1, 11);
    xml.SetSecondaryError(2, 22);
    xml.SetSecondaryError(3, 33);
    int32_t value = -1;
    // Kind 3 is asked for first, while value is still -1, to show that an unsupported kind is
    // neither stored nor written to the output. Kinds 1 and 2 are held separately.
    xml.GetSecondaryError(3, value);
    EXPECT_EQ(value, -1);
    xml.GetSecondaryError(2, value);
    EXPECT_EQ(value, 22);
    xml.GetSecondaryError(1, value);
    EXPECT_EQ(value, 11);
}

}  // namespace
}  // namespace Quarn
