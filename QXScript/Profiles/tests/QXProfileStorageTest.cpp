// Profiles stored with steps and per table in a real file, calculation texts checked
// against the file, and the display texts from the engine's resource file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Profiles/QXImageCaptureProfile.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {
namespace {

using D = QXTranslationData;
using CatalogTest::PlainCatalog;

unistring U(const char* text) { return CatalogTest::Text(text); }
// Expected display texts come from the same resource file as the real ones. The tests thus check
// which numbered text is chosen and how the parts are joined, not the wording.
unistring R(unsigned long long id) { return DBResource::GetResourceString(129, id, 1); }
unistring Q(const unistring& text) { return U("\"") + text + U("\""); }

class ProfileFile : public CatalogTest::CatalogFile {
protected:
    // The calculations need a real step in a real list, so a catalog, a committed member and a
    // list are built one on top of the other. The resource file is opened first, because the
    // display texts are looked up there.
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        mCatalog = std::make_unique<PlainCatalog>(*mUser, 0);
        mOwner = std::make_unique<DBCatalogMember>(*mCatalog, KNull);
        ASSERT_EQ(mOwner->Create(nullptr), 0);
        ASSERT_EQ(mOwner->Commit(true, nullptr), 0);
        mList = std::make_unique<ScriptStepList>(*mOwner);
        mList->SetLoaded();
        ASSERT_TRUE(mList->Reserve(1));
    }
    void TearDown() override {
        // Taken down in reverse order, since the list refers to its owner and the owner to its
        // catalog. These must be gone before the base class closes the file.
        mList.reset();
        mOwner.reset();
        mCatalog.reset();
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }
    ScriptStep& Step() { return *mList->GetStepPtr(0); }
    // Stores bytes as the step's profile and marks the step as having one.
    void StoreStepProfile(const std::string& bytes) {
        // The key must exist before the path is built from it. Calling this again replaces the
        // stored bytes, which the tests use to try several profiles on one step.
        Step().SetTextData(*mList, unistring(), 1);  // gives the step its parameter key
        HBKey<HBAbstractKey::kMaxLength> path;
        path.Concat(Step().GetParamKey(), KProfile);
        ASSERT_TRUE(mList->GetDataPos().Put(path, bytes.data(), uint32_t(bytes.size())) != 0);
        Step().SetFlag(ScriptStep::kHasProfile, true);
    }
    static std::string Written(const QXTranslationProfile& profile) {
        // Gives the profile's stream form without its type. Two profiles are compared through
        // these bytes, so each field that is written takes part in the comparison.
        StringSwapStream stream;
        EXPECT_TRUE(profile.Write(stream));
        return stream.str();
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<PlainCatalog> mCatalog;
    std::unique_ptr<DBCatalogMember> mOwner;
    std::unique_ptr<ScriptStepList> mList;
};

TEST_F(ProfileFile, StepProfilesByTypeAndCalculation) {
    EXPECT_EQ(Step().GetProfile(*mList), nullptr);
    Step().SetStepID(36);
    // With no profile stored, the step's number decides the answer: 36 gives no file type, while
    // -37 gives the type that stands for any available one.
    EXPECT_EQ(Step().GetProfileType(*mList), D::FTNone);
    Step().SetStepID(-37);
    EXPECT_EQ(Step().GetProfileType(*mList), D::FTAllAvailable);

    QXODBCConnProfile odbc;
    odbc.mDsn = U("warehouse");
    odbc.mQueryType = 1;
    odbc.mQueryCalc = U("\"SELECT \" & 1");
    odbc.Write(*mList, Step());
    // A stored step profile is four type characters followed by the profile's own stream form. The
    // query calculation is not taken from there but from the step, where the Write above put it.
    const std::string stored = "ODBC" + Written(odbc);
    StoreStepProfile(stored);
    EXPECT_EQ(Step().GetProfileType(*mList), D::FTODBC);
    std::unique_ptr<QXTranslationProfile> profile = Step().GetProfile(*mList);
    ASSERT_NE(profile, nullptr);
    auto* back = dynamic_cast<QXODBCConnProfile*>(profile.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mDsn, odbc.mDsn);
    EXPECT_TRUE(back->mCalcsLoaded);
    // The calculation comes back after StoreStepProfile has set the step's text again, so that
    // call leaves the step's calculations in place.
    EXPECT_EQ(back->mQueryCalc, odbc.mQueryCalc);

    // Cut short, the profile is no profile; its type still reads.
    StoreStepProfile(stored.substr(0, stored.size() - 2));
    // The type needs just the first four bytes, so it can be read even when the body behind it is
    // two bytes short. Callers can therefore get a type for a step whose profile is null.
    EXPECT_EQ(Step().GetProfile(*mList), nullptr);
    EXPECT_EQ(Step().GetProfileType(*mList), D::FTODBC);
    StoreStepProfile("SYLK");
    // Here the four characters are complete, yet no profile comes back for this type.
    EXPECT_EQ(Step().GetProfile(*mList), nullptr);
    StoreStepProfile("OD");
    // Two bytes cannot hold a type, and the answer falls back to the same value as for a step with
    // nothing stored.
    EXPECT_EQ(Step().GetProfileType(*mList), D::FTAllAvailable);

    // A query given as text removes the calculation.
    odbc.mQueryType = 0;
    odbc.Write(*mList, Step());
    // mQueryCalc still holds its text at this point. The query type decides what is stored, so
    // writing takes the old calculation out of the step.
    EXPECT_FALSE(Step().HasFlag(ScriptStep::kHasCalculation));
}

TEST_F(ProfileFile, XMLProfilesKeepTheirCalculationsInTheStep) {
    QXXMLImportProfile import;
    import.mXMLIndex = 3;
    import.mXMLCalc = U("\"http://h/\" & 1");
    import.mXSLIndex = 3;
    import.mXSLCalc = U("\"s.xsl\"");
    import.Write(*mList, Step());
    // Kind 3 means that the source is a calculation, for the XML data as well as for the style
    // sheet, so this import stores two calculations in the step.
    EXPECT_TRUE(Step().HasFlag(ScriptStep::kHasCalculation));
    QXXMLImportProfile back;
    back.Read(*mList, Step());
    EXPECT_TRUE(back.mCalcsLoaded);
    EXPECT_EQ(back.mXMLCalc, import.mXMLCalc);
    EXPECT_EQ(back.mXSLCalc, import.mXSLCalc);
    QXXMLExportProfile exported;
    exported.Read(*mList, Step());
    // Calculations are found by number and not by meaning. The import stores its XML source as
    // number 0 and its style sheet after it, so an export profile reading the same step takes the
    // XML source for its style sheet.
    EXPECT_EQ(exported.mXSLCalc, import.mXMLCalc);  // the export's one calculation is number 0

    // Kinds other than calculations take the calculations away.
    import.mXMLIndex = 2;
    import.mXSLIndex = 1;
    import.Write(*mList, Step());
    // The object still has both calculation texts, but kinds 2 and 1 do not use them. Writing must
    // remove them from the step, or a later read would bring them back.
    EXPECT_FALSE(Step().HasFlag(ScriptStep::kHasCalculation));
    QXXMLImportProfile cleared;
    cleared.Read(*mList, Step());
    EXPECT_TRUE(cleared.mXMLCalc.empty() && cleared.mXSLCalc.empty());
}

TEST_F(ProfileFile, TableProfilesAndTheLastTypeUsed) {
    const HBKey<4> table(std::in_place, 3, 2, 0x80, 0x01);
    EXPECT_EQ(QXTranslationProfile::GetFileType(*mUser, table, KImportOrder), D::FTAllAvailable);
    // Nothing is stored yet, so these are the defaults, and they depend on the kind of use: the
    // import key gives any available type, the KItems key tab-separated text.
    EXPECT_EQ(QXTranslationProfile::GetFileType(*mUser, table, KItems), D::FTTabSep);
    std::unique_ptr<QXTranslationProfile> fresh = QXTranslationProfile::Create(*mUser, table, KImportOrder, D::FTExcel2003);
    ASSERT_NE(fresh, nullptr);
    // Asking for a type that has no stored profile gives a new one with default values, not null.
    EXPECT_EQ(Written(*fresh), Written(QXExcelProfile()));

    QXExcelProfile book;
    book.SetWorksheetIndex(3);
    book.SetWorksheetName(U("Sheet3"));
    ASSERT_TRUE(book.Save(*mUser, table, KImportOrder));
    QXLorvaProfile lorva;
    lorva.mSelectedTable = U("T");
    ASSERT_TRUE(lorva.Save(*mUser, table, KImportOrder));
    // Saving also records the type as the last one used, and the later save wins.
    EXPECT_EQ(QXTranslationProfile::GetFileType(*mUser, table, KImportOrder), D::FTLorva);
    std::unique_ptr<QXTranslationProfile> bookBack = QXTranslationProfile::Create(*mUser, table, KImportOrder, D::FTExcel2003);
    // Each type has a place of its own under the table, so saving the second profile leaves the
    // workbook settings intact, and changing back to that type finds them again.
    EXPECT_EQ(Written(*bookBack), Written(book));
    std::unique_ptr<QXTranslationProfile> lorvaBack = QXTranslationProfile::Create(*mUser, table, KImportOrder, D::FTLorva);
    EXPECT_EQ(Written(*lorvaBack), Written(lorva));
    // A type without a profile class gives null even here, where the table has other profiles
    // stored.
    EXPECT_EQ(QXTranslationProfile::Create(*mUser, table, KImportOrder, D::FTSYLK), nullptr);

    // The list, the owner and the catalog were built on the open file and user, so they are
    // released before both are opened anew. TearDown resets them again, which does nothing to
    // empty pointers.
    mList.reset();
    mOwner.reset();
    mCatalog.reset();
    Reopen();
    EXPECT_EQ(QXTranslationProfile::GetFileType(*mUser, table, KImportOrder), D::FTLorva);
    const HBKey<6> last = QXTranslationProfile::TypeKey(QuadChar("LAST"));
    // Looks at the raw record: below the table and the import key, the entry "LAST" holds the four
    // characters of the type last saved.
    EXPECT_EQ(StoredBytes(CatalogTest::MakePath({&table, &KImportOrder, &last})), "LORV");
}

TEST_F(ProfileFile, CalculationTextsAreCheckedAgainstTheFile) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    // Builds Profile, XMLCalc and Calculation nested in one another. GetCalcData is given the
    // outer node and the name of the middle one, and takes the text from the innermost.
    QX_XML_Result* node = tree->AppendChild(U("Profile"), unistring(), nullptr, nullptr, true);
    QX_XML_Result* calc = tree->AppendChild(U("XMLCalc"), unistring(), node, nullptr, true);
    QX_XML_Result* text = tree->AppendChild(U("Calculation"), unistring(), calc, nullptr, true);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"1 + 2", "1 + 2"}, {"1 +", "/*1 +*/"}, {"\"a\" &\n\"b\"", "\"a\" &\r\"b\""}};
    // A text that does not parse is kept as a comment, and the call still returns true, so an
    // import of settings does not lose it. A line feed in the XML becomes a carriage return, the
    // line break used in calculation texts.
    for (const auto& c : cases) {
        tree->SetValueAsCDATA(text, U(c.in));
        unistring out;
        ASSERT_TRUE(GetCalcData(tree, node, "XMLCalc", out, mList.get(), &Step()));
        EXPECT_EQ(CatalogTest::Std(out), c.out) << c.in;
    }
    unistring untouched(U("x"));
    // False means that the named element is missing; the output keeps what it held, so a caller's
    // default survives.
    EXPECT_FALSE(GetCalcData(tree, node, "QueryCalc", untouched, mList.get(), &Step()));
    EXPECT_EQ(untouched, U("x"));
}

// The six display texts of a profile in one variant, each starting from a mark so that a
// text left alone shows.
std::vector<unistring> Texts(const QXTranslationProfile& profile, int variant) {
    // The order is prompt then name, for the primary, secondary and tertiary pair. Expected rows
    // follow the same order.
    std::vector<unistring> out(6, U("#"));
    profile.GetDisplayNamePrompt(out[0], variant);
    profile.GetDisplayName(out[1], variant);
    profile.GetDisplayNamePromptSecondary(out[2], variant);
    profile.GetDisplayNameSecondary(out[3], variant);
    profile.GetDisplayNamePromptTertiary(out[4], variant);
    profile.GetDisplayNameTertiary(out[5], variant);
    return out;
}

// Takes one row of six texts for each of the variants 0 to 3. In a row, an empty text means that
// the method cleared its output, and "#" that it did not touch it; the two are different results
// here.
void ExpectTexts(const QXTranslationProfile& profile, const std::vector<std::vector<unistring>>& byVariant) {
    for (int variant = 0; variant < 4; ++variant) {
        const std::vector<unistring> got = Texts(profile, variant);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(CatalogTest::Std(got[i]), CatalogTest::Std(byVariant[size_t(variant)][i]))
                << profile.GetFileType().AsString() << " variant " << variant << " text " << i;
    }
}

TEST_F(ProfileFile, DisplayTextsOfWorkbookLorvaAndODBC) {
    const unistring none, mark = U("#");
    QXExcelProfile book;
    book.SetFileName(U("b.xls"));
    book.SetWorksheetName(U("S"));
    // Variants 0 and 1 show nothing for a workbook. Variant 2 has both prompts, while variant 3
    // leaves out the first and starts with the quoted file name.
    ExpectTexts(book, {{none, none, none, none, none, none},
                       {none, none, none, none, none, none},
                       {R(211), Q(U("b.xls")), R(49), Q(U("S")), none, none},
                       {none, Q(U("b.xls")), R(49), Q(U("S")), none, none}});
    // The changed index swaps the worksheet prompt from text 49 to 50. The print string joins the
    // pairs of variant 3 with "; " between them.
    book.SetWorksheetIndex(0x1003);
    unistring print;
    EXPECT_TRUE(book.GetPrintString(print));
    EXPECT_EQ(print, Q(U("b.xls")) + U("; ") + R(50) + Q(U("S")));

    QXLorvaProfile lorva;
    lorva.mSelectedTableName = U("T");
    // The password is set so that a display text containing it would differ from the expected row.
    lorva.mSelectedPassword = U("secret");
    ExpectTexts(lorva, {{none, none, none, none, none, none},
                        {none, none, none, none, none, none},
                        {R(211), Q(R(237)), R(51), Q(U("T")), none, none},
                        {none, Q(R(237)), R(51), Q(U("T")), none, none}});

    QXODBCConnProfile odbc;
    odbc.mDsn = U("FILEDSN=x.dsn");
    odbc.mQuery = U("SELECT 1");
    odbc.mQueryCalc = U("calc");
    odbc.mPassword = U("secret");
    EXPECT_TRUE(odbc.IsFileDSN());
    // The prompts of variants 0 and 1 and their second name are left untouched, while the third
    // pair is cleared in each variant. In variant 3 the first prompt already contains the data
    // source, which the name then repeats.
    ExpectTexts(odbc, {{mark, odbc.mDsn, mark, mark, none, none},
                       {mark, odbc.mDsn, mark, mark, none, none},
                       {R(444), odbc.mDsn, R(227), U("SELECT 1"), none, none},
                       {R(226) + odbc.mDsn, odbc.mDsn, R(227), U("SELECT 1"), none, none}});
    print.clear();
    EXPECT_TRUE(odbc.GetPrintString(print));
    // The data source appears once, although the first prompt and the name of variant 3 both hold
    // it, so this string is not a plain joining of the six texts.
    EXPECT_EQ(print, R(226) + odbc.mDsn + U("; ") + R(227) + U("SELECT 1"));
    odbc.mQueryType = 1;
    print.clear();
    odbc.GetPrintString(print);
    // Query type 1 shows the calculation under prompt 228 in place of the query text under 227.
    // Both texts are set in the profile; the type alone decides.
    EXPECT_EQ(print, R(226) + odbc.mDsn + U("; ") + R(228) + U("calc"));
    unistring display;
    odbc.GetDisplayString(display);
    // The display string follows variant 2, with prompt 444, where the print string follows
    // variant 3 with 226.
    EXPECT_EQ(display, R(444) + odbc.mDsn + U("; ") + R(228) + U("calc"));
    EXPECT_EQ(print.find(U("secret")), unistring::npos);
    // The marker has to stand at the very start and in capitals. A lower-case spelling and one
    // preceded by another letter are both taken as ordinary data source names.
    odbc.mDsn = U("filedsn=x");
    EXPECT_FALSE(odbc.IsFileDSN());
    odbc.mDsn = U("xFILEDSN");
    EXPECT_FALSE(odbc.IsFileDSN());

    // Number 2 is a known number with an empty answer, so the old text is cleared and the result
    // is true. Number 4 is not known: the result is false and the text stays.
    unistring out = U("kept");
    EXPECT_TRUE(odbc.GetScriptString(2, out));
    EXPECT_TRUE(out.empty());
    out = U("kept");
    EXPECT_FALSE(odbc.GetScriptString(4, out));
    EXPECT_EQ(out, U("kept"));
    // Number 3 reads and writes the query text, even while the query type points to the
    // calculation. Setting number 1 must not disturb it.
    odbc.SetScriptString(3, U("SELECT 2"));
    odbc.SetScriptString(1, U("ignored"));
    EXPECT_TRUE(odbc.GetScriptString(3, out));
    EXPECT_EQ(out, U("SELECT 2"));
}

TEST_F(ProfileFile, DisplayTextsOfImageCaptureAndFolder) {
    const unistring none, sep = U("; ");
    QXImageCaptureProfile capture;
    capture.mDeviceName = U("cam");
    unistring pictures = R(609);
    // The folder text has a place for a name. For the default folder the name is itself a resource
    // text, number 613.
    DBResource::SetParamText(pictures, R(613), 0);
    const unistring shown = R(605) + sep + pictures + sep + R(611);
    const unistring printed = R(604) + R(605) + sep + R(608) + pictures + sep + R(610) + R(611);
    // Variant 2 lists the bare choices; variant 3 puts a label before each of them. The second
    // prompt there is a single space, so that name and choices can be printed in a row.
    ExpectTexts(capture, {{none, none, none, none, none, none},
                          {none, none, none, none, none, none},
                          {none, U("cam"), none, shown, none, none},
                          {R(603), U("cam"), U(" "), printed, none, none}});
    // Each setting changes one part: type 2 shows the number of images, location 0 uses the custom
    // folder name, and import by value picks text 612 in place of 611.
    capture.mDownloadType = 2;
    capture.mNumImagesToImport = 12;
    capture.mDownloadLocationIndex = 0;
    capture.mCustomFolderName = U("Trip");
    capture.mImportByReference = false;
    unistring last = R(607), custom = R(609);
    DBResource::SetParamText(last, U("12"), 0);
    DBResource::SetParamText(custom, U("Trip"), 0);
    unistring text;
    capture.GetDisplayNameSecondary(text, 2);
    EXPECT_EQ(text, last + sep + custom + sep + R(612));
    // For type 5 the first part is empty but its separator stays, so the text begins with "; ".
    // The variable still holds the previous result, which shows that the call replaces its output
    // and does not append.
    capture.mDownloadType = 5;
    capture.GetDisplayNameSecondary(text, 2);
    EXPECT_EQ(text, sep + custom + sep + R(612));

    QXBatchFileProfile folder;
    folder.mFolderName = U("pics");
    // As for image capture, variant 3 adds labels: text 614 as the first prompt and 616 before the
    // kind of file.
    ExpectTexts(folder, {{none, none, none, none, none, none},
                         {none, none, none, none, none, none},
                         {none, U("pics"), none, R(617) + sep + R(619), none, none},
                         {R(614), U("pics"), U(" "), R(616) + R(617) + sep + R(619), none, none}});
    // With both settings changed, text 615 comes first, 618 takes the place of 617, and 619 is
    // left out.
    folder.mIncludeEnclosedFolders = true;
    folder.mPictureAndMovieImport = false;
    folder.GetDisplayNameSecondary(text, 3);
    EXPECT_EQ(text, R(615) + sep + R(616) + R(618));
}

TEST_F(ProfileFile, DisplayTextsOfXMLImportAndExport) {
    const unistring none, mark = U("#");
    QXXMLImportProfile http;
    http.mXMLHttpString = U("http://h/x");
    // Variant 0 shows the general text 621 and variant 1 the word "XML"; the address itself
    // appears from variant 2 on. With no style sheet set, the second pair is empty.
    ExpectTexts(http, {{mark, R(621), none, none, none, none},
                       {mark, U("XML"), none, none, none, none},
                       {mark, U("http://h/x"), none, none, none, none},
                       {R(621), U("http://h/x"), none, none, none, none}});
    QXXMLImportProfile calc;
    // A calculation is shown as its text in variants 0, 2 and 3. Variant 1 again gives just "XML",
    // as it does for an address.
    calc.mXMLIndex = 3;
    calc.mXMLCalc = U("c");
    calc.mXSLIndex = 1;
    calc.mXSLFileName = U("s.xsl");
    ExpectTexts(calc, {{mark, U("c"), none, U("s.xsl"), none, none},
                       {mark, U("XML"), none, U("s.xsl"), none, none},
                       {mark, U("c"), none, U("s.xsl"), none, none},
                       {R(622), U("c"), R(623), U("s.xsl"), none, none}});
    QXXMLImportProfile file;
    // A file path is shown in each variant, including variant 1. The style sheet's kind is chosen
    // independently of the source's: here an address, which changes the prompt from 623 to 624.
    file.mXMLIndex = 1;
    file.mXMLFilePath = U("in.xml");
    file.mXSLIndex = 2;
    file.mXSLHttpString = U("u");
    ExpectTexts(file, {{mark, U("in.xml"), none, U("u"), none, none},
                       {mark, U("in.xml"), none, U("u"), none, none},
                       {mark, U("in.xml"), none, U("u"), none, none},
                       {R(620), U("in.xml"), R(624), U("u"), none, none}});

    QXXMLExportProfile exported;
    exported.mXSLIndex = 1;
    const unistring empty = U("\"\"");
    // An export uses the second pair for the grammar and the third for the style sheet, leaving
    // the first empty. The kind is a file but no name is set, so a pair of quotes around nothing
    // appears.
    ExpectTexts(exported, {{none, none, none, Q(R(630)), none, empty},
                           {none, none, none, Q(R(630)), none, empty},
                           {none, none, none, Q(R(630)), none, empty},
                           {none, none, R(626), Q(R(630)), R(627), empty}});
    exported.mGrammar = 2;
    exported.mXSLIndex = 3;
    exported.mXSLCalc = U("c");
    unistring print;
    exported.GetPrintString(print);
    // The empty first pair adds no leading "; ". The grammar is quoted but the calculation is not,
    // unlike a file name or an address in the same place.
    EXPECT_EQ(print, R(626) + Q(R(631)) + U("; ") + R(629) + U("c"));
    exported.mGrammar = 9;
    exported.mXSLIndex = 2;
    exported.mXSLHttpString = U("u");
    // Grammar 9 has no text, so the quotes enclose nothing; the prompt 626 stays in variant 3 all
    // the same. An address brings prompt 628 in place of the file's 627.
    ExpectTexts(exported, {{none, none, none, empty, none, Q(U("u"))},
                           {none, none, none, empty, none, Q(U("u"))},
                           {none, none, none, empty, none, Q(U("u"))},
                           {none, none, R(626), empty, R(628), Q(U("u"))}});
}

}  // namespace
}  // namespace Quarn
