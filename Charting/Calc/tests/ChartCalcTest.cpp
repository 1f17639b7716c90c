// Chart calculations on a real database file: a parent table "Main" related to "Child",
// and a chart object on the file's layout whose numbered calculations the models store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Charting/Calc/CalcModel.h"
#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Calc/LayObjCalcIterator.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/ChartStyleXML.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "Charting/Utils/FontServices.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {
namespace {

using namespace UserModelTest;
using QXChart::CalcModel;

// Copies the UTF-16 units one by one, so a character outside the basic plane stays a pair of
// surrogates.
unistring Units(const std::u16string& text) {
    unistring out;
    for (char16_t c : text) out += static_cast<unsigned short>(c);
    return out;
}

// Reads the value as text and narrows it for comparison with plain literals. Units of 128 and
// above become '?', so two different non-ASCII texts of the same length can look alike here.
std::string Shown(const DBData& value) {
    unistring text;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    (void)buffer.Get(text, 0, buffer.GetLength());
    std::string out;
    for (unsigned short c : text) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// The chart file of the model tests, with a cursor on its first record.
class ChartCalcs : public ChartTest::ChartFile {
protected:
    // A fatal assertion in the base SetUp leaves only that function, so its failure has to be
    // asked for before mFile is used here.
    void SetUp() override {
        ChartTest::ChartFile::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(int(mAll.Reset(*mFile, Main())), 0);
        mCursor = mAll->MakeCursor();
        ASSERT_TRUE(mCursor->GetNext());  // record 1, key "a"
    }
    // Releases in the reverse order of SetUp: the cursor goes before the record set that made it,
    // and both go before the base fixture takes down what they stand on.
    void TearDown() override {
        mCursor.reset();
        mAll = DBRecordSetPtr();
        ChartTest::ChartFile::TearDown();
    }
    const HBSerialKey<5>& Main() const { return mMade.file.occurrences[0]; }
    // Stores the text as the chart's calculation n.
    void Store(short n, const std::u16string& text, DBDataType type = kDBText) {
        // A failing ASSERT here returns from Store only; the calling test is marked failed but
        // runs on to its next line.
        ASSERT_EQ(int(Chart().SetCalculation(mList, Text(Units(text)), type, n)), 0);
    }
    // Solves the formula for the record mCursor stands on, from Main's point of view, and gives
    // the value as text. An error is lost unless the caller passes a place for it, so a test that
    // expects a failure has to pass one.
    std::string Solve(DBCalcFormula* formula, bool keepLineBreaks, DBError* error = nullptr) {
        DBData value;
        const DBError e = QXChart::SolveCalculation(value, Main(), formula, mCursor.get(), nullptr, 1,
                                                     mFile->GetLocale(), 0xFFFF, keepLineBreaks);
        if (error) *error = e;
        return Shown(value);
    }

    DBRecordSetPtr mAll;
    std::unique_ptr<DBCursor> mCursor;
};

TEST_F(ChartCalcs, SolvesCalculationsForARecord) {
    Store(0, u"Main::Key & \"-\" & Child::Value");
    Store(1, u"\"top\u00B6bottom\"");  // the pilcrow is a return in a text literal
    Store(2, u"1.5 + 1", kDBNumber);
    Store(3, u"Date(2; 3; 2020)", kDBDate);
    // Record 1 has the key "a" and its related child the value "x1", so the three parts join to
    // "a-x1".
    EXPECT_EQ(Solve(Chart().GetCalculation(mList, 0).Get(), false), "a-x1");
    // Carriage returns are line feeds when kept and spaces when not.
    EXPECT_EQ(Solve(Chart().GetCalculation(mList, 1).Get(), true), "top\nbottom");
    EXPECT_EQ(Solve(Chart().GetCalculation(mList, 1).Get(), false), "top bottom");
    EXPECT_EQ(Solve(Chart().GetCalculation(mList, 2).Get(), false), "2.5");
    DBData date;
    // Called directly and not through Solve, which returns only the text: the data type of the
    // value is checked here too.
    ASSERT_EQ(int(QXChart::SolveCalculation(date, Main(), Chart().GetCalculation(mList, 3).Get(), mCursor.get(),
                                            nullptr, 1, mFile->GetLocale(), 0xFFFF, false)),
              0);
    EXPECT_EQ(date.GetDataType(), kDBDate) << Shown(date) << " / " << StoredText(3);
    EXPECT_FALSE(Shown(date).empty());
    // A null formula: an empty value and no error.
    DBError error = 99;
    // The error starts at 99, so the 0 below must have been written by the call.
    EXPECT_EQ(Solve(nullptr, true, &error), "");
    EXPECT_EQ(int(error), 0);
}

TEST_F(ChartCalcs, TellsWhetherATextUsesAField) {
    // The two specs differ in table occurrence and field. Each text is asked about a field it
    // names, and the first one also about a field it doesn't name.
    const DBFieldSpec key(Main(), kTextField, 1);
    const DBFieldSpec value(mMade.child, kValueField, 1);
    const Locale locale = mFile->GetLocale();
    EXPECT_TRUE(QXChart::CalcDependsOn(Units(u"Main::Key & \"x\""), 0, Main(), *mFile, locale, key));
    EXPECT_FALSE(QXChart::CalcDependsOn(Units(u"Main::Key & \"x\""), 0, Main(), *mFile, locale, value));
    EXPECT_TRUE(QXChart::CalcDependsOn(Units(u"Child::Value"), 0, Main(), *mFile, locale, value));
    EXPECT_FALSE(QXChart::CalcDependsOn(unistring(), 0, Main(), *mFile, locale, key));
    // The text names Key before its broken end, yet the answer is no: a text that doesn't compile
    // depends on nothing.
    EXPECT_FALSE(QXChart::CalcDependsOn(Units(u"Main::Key & ((("), 0, Main(), *mFile, locale, key));
}

TEST_F(ChartCalcs, ModificationCountsFollowThePath) {
    DBTableAliasCatalog& catalog = *mFile->GetTableAliasCatalog();
    DBTableAlias mainAlias(catalog, Main()), childAlias(catalog, mMade.child);
    DBTableProxy* mainProxy = mainAlias.GetTableProxy();
    DBTableProxy* childProxy = childAlias.GetTableProxy();
    ASSERT_NE(mainProxy, nullptr);
    ASSERT_NE(childProxy, nullptr);
    mainProxy->IncrementDataModCount();
    for (int i = 0; i < 3; ++i) childProxy->IncrementDataModCount();
    // Both counts are read after the increments and the sums are compared with them, so it doesn't
    // matter what the counts were when the fixture had made its records.
    const uint64_t mainCount = mainProxy->GetDataModCount(), childCount = childProxy->GetDataModCount();
    EXPECT_EQ(QXChart::GetTableModCount(*mFile, Main()).GetSerialKeyValue(), mainCount);
    // No occurrence has the key 999, and an unknown table counts as 0 instead of failing.
    EXPECT_EQ(QXChart::GetTableModCount(*mFile, HBSerialKey<5>(999)).GetSerialKeyValue(), 0u);
    auto sum = [&](const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
        return QXChart::GetRelatedSumModCount(catalog, from, to).GetSerialKeyValue();
    };
    // A path that starts and ends at the same occurrence counts its table once, not once for each
    // end.
    EXPECT_EQ(sum(Main(), Main()), mainCount);
    // Both ends of the path are part of the sum, and the direction in which it is walked makes no
    // difference.
    EXPECT_EQ(sum(Main(), mMade.child), mainCount + childCount);
    EXPECT_EQ(sum(mMade.child, Main()), mainCount + childCount);
    EXPECT_EQ(sum(HBSerialKey<5>(999), Main()), mainCount);  // an unknown start adds nothing
    childProxy->IncrementDataModCount();
    // The catalog is the same as before, so the sum is taken from the tables' present counts at
    // each call and not remembered in between.
    EXPECT_EQ(sum(Main(), mMade.child), mainCount + childCount + 1);
}

TEST_F(ChartCalcs, RelatedSumsCoverLongerPathsAndEndOnCycles) {
    // Main - Child - Grand, Grand being a second occurrence of Main's table.
    const HBSerialKey<5> grand = AddOccurrence(*mFile, KLocalToFile, "Grand");
    HBSerialKey<5> relation{std::in_place, 0};
    ASSERT_EQ(int(SchemaTest::MakeRelationship(*mFile, mMade.child, grand, relation)), 0);
    // The alias cache is emptied after the schema change and the catalog fetched only then, so
    // that the walk below sees the new occurrence and relationship.
    mFile->ClearAliasCache();
    DBTableAliasCatalog& catalog = *mFile->GetTableAliasCatalog();
    DBTableAlias mainAlias(catalog, Main()), childAlias(catalog, mMade.child);
    DBTableProxy* mainProxy = mainAlias.GetTableProxy();
    DBTableProxy* childProxy = childAlias.GetTableProxy();
    ASSERT_NE(mainProxy, nullptr);
    ASSERT_NE(childProxy, nullptr);
    mainProxy->IncrementDataModCount();
    childProxy->IncrementDataModCount();
    childProxy->IncrementDataModCount();
    auto sum = [&](const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
        return QXChart::GetRelatedSumModCount(catalog, from, to).GetSerialKeyValue();
    };
    const uint64_t m = mainProxy->GetDataModCount(), c = childProxy->GetDataModCount();
    // The sum goes by occurrences on the path, not by distinct tables. Main and Grand stand on one
    // table, so its count enters twice: with counts of 5 for it and 7 for Child the sum is 5 + 7 +
    // 5 = 17.
    EXPECT_EQ(sum(Main(), grand), m + c + m);
    EXPECT_EQ(sum(grand, Main()), m + c + m);
    childProxy->IncrementDataModCount();
    EXPECT_EQ(sum(Main(), grand), m + c + 1 + m);
    mainProxy->IncrementDataModCount();  // both ends are occurrences of this table
    // One change to the shared table raises the sum by 2, once for each of its occurrences.
    EXPECT_EQ(sum(Main(), grand), m + 1 + c + 1 + m + 1);

    // Closing the ring Grand - Main: whatever path the graph gives, the sum ends.
    HBSerialKey<5> ring{std::in_place, 0};
    // The ring is tried only if the file accepts the relationship; a refusal is no failure of this
    // test.
    if (SchemaTest::MakeRelationship(*mFile, grand, Main(), ring) == 0) {
        mFile->ClearAliasCache();
        DBTableAliasCatalog& cyclic = *mFile->GetTableAliasCatalog();
        const uint64_t total = QXChart::GetRelatedSumModCount(cyclic, Main(), grand).GetSerialKeyValue();
        // Only a lower bound is checked, because the path may be the direct one or the one through
        // Child. Main's own count is part of the sum in both cases.
        EXPECT_GE(total, mainProxy->GetDataModCount());
    }
}

// A record cursor standing in a walk's level window.
class LevelCursor : public DBRecordCursor {
public:
    using DBRecordCursor::DBRecordCursor;
    // Writes the window straight into the cursor's row. Nothing checks that low is not above high,
    // so the caller has to pass a sensible pair.
    void SetLevels(uint16_t low, uint16_t high) {
        mRow.mMinLevel = low;
        mRow.mMaxLevel = high;
    }
};

TEST_F(ChartCalcs, SummaryLevelOfACursor) {
    LevelCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
    // A low level above 0 is the answer itself, as in 3..7 giving 3. With a low level of 0 the
    // answer is one past the high level: 0..4 gives 5 and 0..0 gives 1. The last two cases are the
    // edge: 0xFFFE still goes up to 0xFFFF, while 0xFFFF stays there and doesn't wrap to 0.
    const struct {
        uint16_t low, high, level;
    } cases[] = {{3, 7, 3}, {0, 4, 5}, {0, 0, 1}, {0, 0xFFFF, 0xFFFF}, {0, 0xFFFE, 0xFFFF}};
    for (const auto& c : cases) {
        cursor.SetLevels(c.low, c.high);
        EXPECT_EQ(QXChart::GetCalcSummaryLevel(cursor), c.level) << c.low << ".." << c.high;
    }
}

TEST_F(ChartCalcs, TablesOfAnotherFileAddThatFilesChangeCount) {
    Make("Other.qx7");
    QXFileUser* otherFile = Open("Other.qx7");
    ASSERT_NE(otherFile, nullptr);
    // The reference to the other file has to exist first, since its key is what the new occurrence
    // names as the place of its table.
    const HBSerialKey<5> reference = AddReference(*mFile, "Other.qx7");
    const HBSerialKey<5> other = AddOccurrence(*mFile, reference, "Elsewhere");
    HBSerialKey<5> relation{std::in_place, 0};
    ASSERT_EQ(int(SchemaTest::MakeRelationship(*mFile, Main(), other, relation)), 0);
    mFile->ClearAliasCache();
    DBTableAliasCatalog& catalog = *mFile->GetTableAliasCatalog();
    DBTableAlias mainAlias(catalog, Main()), otherAlias(catalog, other);
    DBTableProxy* mainProxy = mainAlias.GetTableProxy();
    DBTableProxy* otherProxy = otherAlias.GetTableProxy();
    ASSERT_NE(mainProxy, nullptr);
    ASSERT_NE(otherProxy, nullptr);
    // Makes sure the occurrence leads to the table in the file opened above; otherwise the counts
    // compared below would belong to something else. The cast brings both sides to the same base
    // pointer type.
    ASSERT_EQ(&otherProxy->GetFileUser(), static_cast<const DBFileUser*>(otherFile));
    otherProxy->IncrementDataModCount();
    AddOccurrence(*otherFile, KLocalToFile, "Extra");  // a schema change of the other file
    EXPECT_GT(otherFile->GetCatalogChangeCount(), 0u);
    // For a table of another file its data count and that file's catalog change count are added in
    // 32 bits first, and only the result goes into the 64-bit total. A data count of 0xFFFFFFFF
    // and a change count of 2 would thus add 1.
    const uint64_t expected = uint64_t(mainProxy->GetDataModCount()) +
                              uint32_t(otherProxy->GetDataModCount() + otherFile->GetCatalogChangeCount());
    EXPECT_EQ(QXChart::GetRelatedSumModCount(catalog, Main(), other).GetSerialKeyValue(), expected);
    // The count of a single table leaves out the file's change count, even for a table of another
    // file; only the sum along a path adds it.
    EXPECT_EQ(QXChart::GetTableModCount(*mFile, other).GetSerialKeyValue(), otherProxy->GetDataModCount());
}

// Font services answering from a table of font ids.
class TableFonts : public QXChart::IFontServices {
public:
    class Font : public QXChart::IFont {
    public:
        explicit Font(unistring path) : mPath(std::move(path)) {}
        unistring GetFileName() const override { return mPath; }
        unsigned short GetFontFace() const override { return 0; }
        unistring mPath;
    };
    // Answers for font id 3 alone and gives null for other ids. Each answer is a new Font owned by
    // the caller's shared pointer, so it stays usable after these services are uninstalled.
    std::shared_ptr<QXChart::IFont> GetFont(const DBFileUser&, CharacterStyle style) const override {
        if (style.mFont != 3) return nullptr;
        return std::make_shared<Font>(Units(u"/fonts/three.ttf"));
    }
};

TEST_F(ChartCalcs, FontsComeFromTheInstalledServices) {
    CharacterStyle style;
    style.mFont = 3;
    // The factory gives a usable object even with nothing installed; it is the font that is null.
    EXPECT_EQ(QXChart::FontServicesFactory::GetFontServices().GetFont(*mFile, style), nullptr);  // none installed
    TableFonts fonts;
    // The factory is handed the address of a local object, so it has to be uninstalled before this
    // test returns.
    QXChart::FontServicesFactory::Install(&fonts);
    const std::shared_ptr<QXChart::IFont> found = QXChart::FontServicesFactory::GetFontServices().GetFont(*mFile, style);
    style.mFont = 4;
    const std::shared_ptr<QXChart::IFont> missing =
        QXChart::FontServicesFactory::GetFontServices().GetFont(*mFile, style);
    // Uninstalled before the first ASSERT on the results: a failing ASSERT returns at once and
    // would leave the factory pointing at a destroyed object for the tests after this one.
    QXChart::FontServicesFactory::Install(nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetFileName(), Units(u"/fonts/three.ttf"));
    EXPECT_EQ(missing, nullptr);
}

TEST_F(ChartCalcs, CharacterStylesRoundTripThroughXML) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* element = tree->AppendChild(Units(u"Title"), unistring(), nullptr, nullptr, true);
    ASSERT_NE(element, nullptr);
    CharacterStyle style;
    style.mSize = 12;
    style.mFace = 256;
    // The upper three bytes, FF 00 80, make the text "#FF0080". The low byte isn't written, and
    // reading the text back sets it to FF again.
    style.mColor.mPixel = 0xFF0080FF;
    QXChart::SaveCharacterStyleAsXML(tree, element, style, mList);
    std::vector<std::pair<std::string, std::string>> children;
    // Gathers the children in document order, since the checks below go by position. Narrowing
    // each unit to char is enough for the names and values compared here.
    for (QX_XML_Result* c = tree->GetFirstChild(element); c; c = tree->GetNextPeer(c)) {
        std::string name, value;
        for (unsigned short u : c->mName) name.push_back(char(u));
        for (unsigned short u : c->mValue) value.push_back(char(u));
        children.push_back({name, value});
    }
    ASSERT_EQ(children.size(), 4u);
    // Only the name is compared; the family's value is covered by the font id read back below.
    EXPECT_EQ(children[0].first, "Font-family");
    EXPECT_EQ(children[1], (std::pair<std::string, std::string>{"Font-size", "12"}));
    EXPECT_EQ(children[2], (std::pair<std::string, std::string>{"Face", "256"}));
    EXPECT_EQ(children[3], (std::pair<std::string, std::string>{"Color", "#FF0080"}));

    CharacterStyle read;
    // Starts from a size other than the saved one, so the 12 below can only come from the element.
    read.mSize = 30;
    QXChart::LoadCharacterStyleFromXML(tree, element, read, mList);
    EXPECT_EQ(read.mSize, 12);
    EXPECT_EQ(read.mFace, 256);
    EXPECT_EQ(read.mFont, style.mFont);
    EXPECT_EQ(read.mColor.mPixel, 0xFF0080FFu);
    // Every attribute that was read leaves its bit in the mask. The check at the end of this test,
    // with a size of 0, lacks only 0x0002, the bit for the size.
    EXPECT_EQ(read.mMask.mBits, 0x0001 | 0x0002 | 0x0004 | 0x3FB0);

    // A size of 0 clears the size bit and keeps the size.
    QX_XML_Result* zero = tree->AppendChild(Units(u"Legend"), unistring(), nullptr, nullptr, true);
    tree->AppendChild(Units(u"Font-size"), Units(u"0"), zero, nullptr, false);
    // Loads into the same style as before. The element has a size child only, so the other bits
    // are those left by the first load: loading changes a style and doesn't reset it.
    QXChart::LoadCharacterStyleFromXML(tree, zero, read, mList);
    EXPECT_EQ(read.mSize, 12);
    EXPECT_EQ(read.mMask.mBits, 0x0001 | 0x0004 | 0x3FB0);
}

TEST_F(ChartCalcs, TemporaryCalculationsCompileOutsideTheFile) {
    QXChart::ChartTempCalcs temps;
    temps.AllocateRoomFor(1);
    HBSerialKey<5> none;
    // Stands for no context table; a text that names no field of its own table can do without one.
    none = KUnknown;
    EXPECT_EQ(temps.GetFromIndex(0), nullptr);  // never set
    ASSERT_TRUE(temps.SetAtIndex(unistring(), none, *mFile, mFile->GetLocale(), 1, 0));
    ASSERT_NE(temps.GetFromIndex(0), nullptr);
    ASSERT_NE(temps.GetDBCalcWrapperFromIndex(0), nullptr);
    EXPECT_NE(temps.GetDBCalcWrapperFromIndex(0)->GetDBCalc(), nullptr);
    // An empty text still gives a formula, one whose value is empty, so a null formula always
    // means that the slot is unset or its text failed.
    EXPECT_EQ(Solve(temps.GetFromIndex(0), false), "");

    ASSERT_TRUE(temps.SetAtIndex(Units(u"Main::Key & \"!\""), Main(), *mFile, mFile->GetLocale(), 1, 0));
    // The getter adds no reference, so the caller has to take one before the slot is set again.
    // With a bare pointer the formula could be gone by the time it is solved below.
    RefCountedObjPtr<DBCalcFormula> held = temps.GetFromIndex(0);
    ASSERT_NE(held, nullptr);
    // Replacing the slot keeps the formula a holder took.
    ASSERT_TRUE(temps.SetAtIndex(Units(u"1 +"), none, *mFile, mFile->GetLocale(), 0, 0));
    // The call above still answered true: its result tells whether the index was valid, not
    // whether the text compiled. Only the null formula shows that.
    EXPECT_EQ(temps.GetFromIndex(0), nullptr);  // did not compile
    EXPECT_EQ(temps.GetDBCalcWrapperFromIndex(0), nullptr);
    EXPECT_EQ(Solve(held.Get(), false), "a!");

    // With one slot, 0 is the only valid index. The index just past the end and the negative one
    // are both refused.
    EXPECT_FALSE(temps.SetAtIndex(unistring(), none, *mFile, mFile->GetLocale(), 1, 1));
    EXPECT_FALSE(temps.SetAtIndex(unistring(), none, *mFile, mFile->GetLocale(), 1, -1));
    EXPECT_EQ(temps.GetFromIndex(1), nullptr);
    ASSERT_TRUE(temps.SetAtIndex(unistring(), none, *mFile, mFile->GetLocale(), 1, 0));
    temps.AllocateRoomFor(1);
    // Asking for the same number of slots again doesn't keep them: the formula set just before is
    // gone while the count is still 1.
    EXPECT_EQ(temps.GetFromIndex(0), nullptr);
    EXPECT_EQ(temps.GetCount(), 1);
}

TEST_F(ChartCalcs, IteratorsWalkTheObjectsNumbers) {
    QXChart::LayObjCalcIterator reader(mList, Chart());
    EXPECT_EQ(reader.GetCalcIndex(), -1);
    Text text;
    EXPECT_FALSE(reader.GetCalculation(text));
    EXPECT_EQ(reader.GetFormula(), nullptr);
    // The wrapper is there even before the first number, where the formula is null, so the missing
    // calculation shows only in its tree.
    ASSERT_NE(reader.GetDBCalcWrapper(), nullptr);
    EXPECT_EQ(reader.GetDBCalcWrapper()->GetDBCalc(), nullptr);
    reader.Begin();
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetCalcIndex(), 0);
    // Refused at a valid number too, so it is the kind of iterator and not its position that
    // prevents the write.
    EXPECT_FALSE(reader.SetCalculation(Text(Units(u"1")), kDBNumber));
    EXPECT_EQ(StoredText(0), "<none>");
    // From 32767 the index wraps below 0: no next number.
    short last = 0;
    while (reader.GetCalcIndex() != 32767) ASSERT_TRUE(reader.Next()) << (last = reader.GetCalcIndex());
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.GetCalcIndex(), -32768);
    // -32768 is below -1, so a further call stands still. If it moved, a loop that ignored the
    // first false would walk through all the negative numbers and start over at 0.
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.GetCalcIndex(), -32768);

    QXChart::MutableLayObjCalcIterator writer(mList, Chart());
    // Before Next the writer stands at -1 and has no number to store at.
    EXPECT_FALSE(writer.SetCalculation(Text(Units(u"1")), kDBNumber));
    writer.Begin();
    ASSERT_TRUE(writer.Next());
    EXPECT_TRUE(writer.SetCalculation(Text(Units(u"Main::Key")), kDBText));
    EXPECT_EQ(StoredText(0), "Main::Key");
    // The writer inherits the reader's getters, which ask the object each time, so what was just
    // stored can be read at once.
    EXPECT_NE(writer.GetFormula(), nullptr);
    EXPECT_NE(writer.GetDBCalcWrapper()->GetDBCalc(), nullptr);
}

TEST_F(ChartCalcs, ModelsCompileStoreAndReadTheirTexts) {
    HBSerialKey<5> none;
    none = KUnknown;
    CalcModel model(unistring(), nullptr, nullptr, kDBText, mFile, mFile->GetLocale());
    // Text calculations get a second chance as a quoted text; numbers do not.
    model.SetText(Units(u"two words"));
    ASSERT_NE(model.GetFormula(), nullptr);
    EXPECT_NE(model.GetDBCalcWrapper(), nullptr);
    // The two words are no valid calculation as they stand. Taken as a quoted text they compile,
    // and the value is the text itself.
    EXPECT_EQ(Solve(model.GetFormula().Get(), false), "two words");
    model.SetDataType(kDBNumber);
    model.SetText(Units(u"two words"));
    // A text that fails also takes away the formula and wrapper of the text before it, so the
    // model never pairs a new text with an old formula.
    EXPECT_EQ(model.GetFormula(), nullptr);
    EXPECT_EQ(model.GetDBCalcWrapper(), nullptr);
    model.SetDataType(kDBText);

    // Without a file user the text is only stored.
    CalcModel bare(unistring(), nullptr, nullptr, kDBText, nullptr, mFile->GetLocale());
    bare.SetText(Units(u"1 + 1"));
    EXPECT_EQ(bare.GetText(), Units(u"1 + 1"));
    EXPECT_EQ(bare.GetFormula(), nullptr);

    // Written at number 1: stored there, and the model takes the stored formula.
    model.SetText(Units(u"Main::Key & \"?\""));
    QXChart::MutableLayObjCalcIterator writer(mList, Chart());
    // Begin sets -1 and the two Next calls lead over 0 to 1, which leaves number 0 without a
    // calculation for the read further down.
    writer.Begin();
    writer.Next();
    writer.Next();
    model.Write(writer);
    // Write moves the iterator on by itself, so several models can be written in a row without a
    // Next between them.
    EXPECT_EQ(writer.GetCalcIndex(), 2);
    EXPECT_EQ(StoredText(1), "Main::Key & \"?\"");
    ASSERT_NE(model.GetFormula(), nullptr);
    // Compares the compiled forms and not the formula objects, since the object may hand out a
    // different one at each call.
    EXPECT_EQ(model.GetFormula()->GetCompiled(), Chart().GetCalculation(mList, 1)->GetCompiled());

    // Read: number 0 is missing, so nothing changes but the number is passed; number 1 reads.
    CalcModel loaded(Units(u"kept"), nullptr, nullptr, kDBText, mFile, mFile->GetLocale());
    QXChart::LayObjCalcIterator reader(mList, Chart());
    reader.Begin();
    reader.Next();
    loaded.Read(reader);
    // A missing number is passed as well. If it weren't, the next model would read the number
    // meant for this one and all later ones would be shifted.
    EXPECT_EQ(reader.GetCalcIndex(), 1);
    EXPECT_EQ(loaded.GetText(), Units(u"kept"));
    loaded.Read(reader);
    EXPECT_EQ(reader.GetCalcIndex(), 2);
    EXPECT_EQ(loaded.GetText(), Units(u"Main::Key & \"?\""));
    EXPECT_EQ(Solve(loaded.GetFormula().Get(), false), "a?");

    // A clone shares the formula, which outlives the model it came from.
    auto* original = new CalcModel(unistring(), nullptr, nullptr, kDBText, mFile, mFile->GetLocale());
    // Made with new so that it can be destroyed before the clone's formula is solved.
    original->SetText(Units(u"Child::Value"));
    // Clone returns a bare pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<QXChart::IModel> clone(original->Clone());
    auto* copy = dynamic_cast<CalcModel*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFormula().Get(), original->GetFormula().Get());
    delete original;
    EXPECT_EQ(Solve(copy->GetFormula().Get(), false), "x1");

    QXChart::NullCalcModel null;
    EXPECT_EQ(int(null.GetDataType()), 8);
    EXPECT_EQ(null.GetFormula(), nullptr);
    std::unique_ptr<QXChart::IModel> nullClone(null.Clone());
    EXPECT_NE(dynamic_cast<QXChart::NullCalcModel*>(nullClone.get()), nullptr);
    model.Copy(&null);  // an empty text copied in
    EXPECT_EQ(model.GetText(), unistring());
}

TEST_F(ChartCalcs, CopiesTakeTheOthersFormulaAndReadOnlyWritesStoreNothing) {
    CalcModel source(unistring(), nullptr, nullptr, kDBNumber, mFile, mFile->GetLocale());
    source.SetText(Units(u"Main::Key & \"+\""));
    // Differs from the source in text, data type and file user, so each equality after the copy
    // has to come from Copy.
    CalcModel target(Units(u"before"), nullptr, nullptr, kDBText, nullptr, Locale(Locale::Type(0)));
    // A null model to copy from is accepted and changes nothing.
    target.Copy(nullptr);
    EXPECT_EQ(target.GetText(), Units(u"before"));
    target.Copy(&source);
    EXPECT_EQ(target.GetText(), source.GetText());
    EXPECT_EQ(target.GetDataType(), kDBNumber);
    // Copy shares the formula and wrapper objects instead of compiling the text again.
    EXPECT_EQ(target.GetFormula().Get(), source.GetFormula().Get());
    EXPECT_EQ(target.GetDBCalcWrapper().Get(), source.GetDBCalcWrapper().Get());
    EXPECT_EQ(target.GetFileUser(), static_cast<const DBFileUser*>(mFile));

    // Through a read-only iterator nothing is stored, yet the model takes what the object
    // has there (nothing) and moves the iterator on.
    QXChart::LayObjCalcIterator reader(mList, Chart());
    reader.Begin();
    reader.Next();
    target.Write(reader);
    EXPECT_EQ(StoredText(0), "<none>");
    EXPECT_EQ(reader.GetCalcIndex(), 1);
    // The model gives up the formula it shared with the source for what the object has at number
    // 0. Its wrapper is not null, as the iterator always makes one, but it holds no tree.
    EXPECT_EQ(target.GetFormula(), nullptr);
    ASSERT_NE(target.GetDBCalcWrapper(), nullptr);
    EXPECT_EQ(target.GetDBCalcWrapper()->GetDBCalc(), nullptr);
    // The source's formula lives on without the copy.
    EXPECT_EQ(Solve(source.GetFormula().Get(), false), "a+");
}

TEST_F(ChartCalcs, ModelsWriteAndReadTheirXMLForm) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* value = tree->AppendChild(Units(u"Value"), unistring(), nullptr, nullptr, true);
    CalcModel model(unistring(), nullptr, nullptr, kDBText, mFile, mFile->GetLocale());
    // True means that saving didn't fail, not that an element was written.
    EXPECT_TRUE(model.SaveAsXML(tree, value, mList));
    EXPECT_EQ(tree->GetFirstChild(value), nullptr);  // an empty text writes nothing

    // The text holds the characters that XML gives a meaning of its own, so the load below also
    // shows that they come through unchanged.
    model.SetText(Units(u"Main::Key & \"<&>\""));
    EXPECT_TRUE(model.SaveAsXML(tree, value, mList));
    QX_XML_Result* calculation = tree->GetFirstChild(value);
    ASSERT_NE(calculation, nullptr);
    EXPECT_EQ(calculation->mName, Units(u"Calculation"));
    EXPECT_NE(tree->GetNextPeer(calculation), nullptr);  // the chunks follow

    CalcModel loaded(Units(u"old"), nullptr, nullptr, kDBNumber, mFile, mFile->GetLocale());
    // Without an element there is nothing to load, which counts as success and keeps the old text.
    EXPECT_TRUE(loaded.LoadFromXML(tree, nullptr, mList));
    EXPECT_EQ(loaded.GetText(), Units(u"old"));
    // Loading takes the Calculation element itself, while saving took the parent it was to be
    // added to.
    EXPECT_TRUE(loaded.LoadFromXML(tree, calculation, mList));
    EXPECT_EQ(loaded.GetText(), Units(u"Main::Key & \"<&>\""));
    EXPECT_EQ(loaded.GetDataType(), kDBNumber);  // not part of the XML form

    QXChart::NullCalcModel null;
    // The null model answers false to both calls, unlike a real model with an empty text or
    // without an element, which answers true.
    EXPECT_FALSE(null.SaveAsXML(tree, value, mList));
    EXPECT_FALSE(null.LoadFromXML(tree, calculation, mList));
}

}  // namespace
}  // namespace Quarn
