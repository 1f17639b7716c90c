/*
 * Checks the translators' common contract: which types the factory serves, what the base class
 * answers without a source, how character sets map to encodings, when the user is asked about the
 * first row, and that uncached values are read forward only. The comma translator stands for the
 * text sources, with small files written to a temporary folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "QXImportExport/DBase/QXImportDBase.h"
#include "QXImportExport/Text/QXImportText.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/tests/ImportTestSupport.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::TextOf;
using D = QXTranslationData;

TEST(QXImportTranslator, FactoryMakesTheTranslatorOfEachType) {
    QXImportTranslatorService service;
    // FTSYLK is a known file type without a translator, so Construct must answer null for it.
    const struct {
        QuadChar type;
        bool made;
    } rows[] = {
        {D::FTTabSep, true},   {D::FTCommaSep, true},   {D::FTMerge, true},     {D::FTDBase, true},
        {D::FTNone, true},     {D::FTQXDsr, true},     {D::FTXML, true},       {D::FTODBC, true},
        {D::FTExcel2003, true}, {D::FTExcel2007, true}, {D::FTSYLK, false},
    };
    for (const auto& row : rows) {
        QXTranslationProfile profile(row.type);
        std::unique_ptr<QXImportTranslator> translator = service.Construct(profile);
        // An assertion rather than an expectation, so a wrong answer stops the test at the first
        // bad row.
        ASSERT_EQ(translator != nullptr, row.made) << row.type.AsString();
        if (translator) {
            EXPECT_EQ(translator->GetFileType(), row.type);
            EXPECT_EQ(translator->mProfile, &profile);
        }
    }
}

// Opening and restarting succeed although there is no source; only reading records and values
// answers false.
TEST(QXImportTranslator, TheBaseReadsNothing) {
    QXTranslationProfile profile(D::FTNone);
    QXImportTranslator translator(&profile);
    UniversalPath path;
    EXPECT_TRUE(translator.OpenTranslator(path));
    EXPECT_TRUE(translator.RestartFile(true));
    EXPECT_EQ(translator.mColumnCount, 0);
    EXPECT_FALSE(translator.GetNextRecord());
    DBData value;
    EXPECT_FALSE(translator.GetData(value, 0, 1));
    translator.mColumnTypes = {kDBNumber, kDBDate, kDBText};
    EXPECT_EQ(translator.GetColumnDataType(1), kDBDate);
    // A column past the end of mColumnTypes counts as text, so callers may ask before all types
    // are known.
    EXPECT_EQ(translator.GetColumnDataType(5), kDBText);
    EXPECT_EQ(translator.GetRepetitionCount(0), 1);
    EXPECT_EQ(translator.GetProgressType(), 1);
    // With no service set there is nobody to ask, and the import goes on.
    EXPECT_TRUE(translator.SpecifyFirstRowIsData());
}

TEST(QXImportTranslator, CharacterSetsChooseTheirEncodings) {
    QXImportTranslator translator(nullptr);
    // Indexed by character set. Sets 3 and 4 both give 39, the translators' own number for UTF-16;
    // sets 9 and 10 give 0, as does the negative set tried after the loop.
    const int encodings[] = {3, 2, 4, 39, 39, 1, 6, 13, 11, 0, 0};
    for (int set = 0; set <= 10; ++set) {
        translator.SetCharacterSet(set);
        EXPECT_EQ(translator.mCharacterSet, set);
        EXPECT_EQ(translator.mEncoding, encodings[set]) << set;
    }
    translator.SetCharacterSet(-1);
    EXPECT_EQ(translator.mEncoding, 0);
}

// A service that notes the source name it was asked about, flips the flag and returns a settable
// answer, so that asking leaves visible traces.
struct Refusing : QXImportTranslatorService {
    bool SpecifyFirstRowIsData(const unistring& name, bool& firstRowIsData) override {
        asked = ImportTest::UTF8(name);
        firstRowIsData = !firstRowIsData;
        return answer;
    }
    bool answer = true;
    std::string asked;
};

TEST(QXImportTranslator, TheFirstRowQuestionGoesToTheService) {
    Folder folder;
    UniversalPath path = folder.Write("rows.csv", "a,b\n");
    QXTranslationProfile profile(D::FTCommaSep, true);
    QXImportCOMMA translator(&profile);
    Refusing service;
    translator.mService = &service;
    ASSERT_TRUE(translator.OpenTranslator(path));
    EXPECT_TRUE(translator.SpecifyFirstRowIsData());
    EXPECT_EQ(service.asked, "rows.csv");
    // The service turned true into false, and the translator stored the result in the profile.
    EXPECT_FALSE(profile.GetFirstRowIsData());
    // A refusal is recorded as error 1. The failure lasts, so the GetNextRecord below answers
    // false although the file still has a row.
    service.answer = false;
    EXPECT_FALSE(translator.SpecifyFirstRowIsData());
    EXPECT_EQ(int(translator.mLastError), 1);
    EXPECT_FALSE(translator.GetNextRecord());
    // Translators whose sources always name their columns never ask.
    QXImportDBase dbase(&profile);
    dbase.mService = &service;
    // Emptied first, so that a name found afterwards could only come from a new question.
    service.asked.clear();
    EXPECT_TRUE(dbase.SpecifyFirstRowIsData());
    EXPECT_EQ(service.asked, "");
}

TEST(QXImportTranslator, ValuesAreReadForwardByColumnAndRepetition) {
    Folder folder;
    // Byte 1D separates repetitions; the literals are split so that the letters after it are not
    // taken as hex digits. Columns 0 to 3 hold 2, 1, 3 and 1 values.
    UniversalPath path = folder.Write("rows.csv", "a\x1d" "a2,b,c\x1d" "c2\x1d" "c3,d\n");
    QXTranslationProfile profile(D::FTCommaSep, true);
    QXImportCOMMA translator(&profile);
    ASSERT_TRUE(translator.OpenTranslator(path));
    ASSERT_TRUE(translator.RestartFile(true));
    translator.RestartData();
    ASSERT_TRUE(translator.GetNextRecord());
    DBData value;
    ASSERT_TRUE(translator.GetData(value, 2, 1));  // columns 0 and 1 with all repetitions skipped
    EXPECT_EQ(TextOf(value), "c");
    EXPECT_FALSE(translator.GetData(value, 1, 1));  // passed already
    ASSERT_TRUE(translator.GetData(value, 3, 1));
    EXPECT_EQ(TextOf(value), "d");
    // Going back is possible only by starting the data again, which returns to the first record.
    translator.RestartData();
    ASSERT_TRUE(translator.GetNextRecord());
    // Repetitions count from 1, so c and c2 are passed on the way to c3.
    ASSERT_TRUE(translator.GetData(value, 2, 3));  // the third repetition of column 2
    EXPECT_EQ(TextOf(value), "c3");
}

}  // namespace
}  // namespace Quarn
