// The XML forms of the chart's titles, colours, series source and series on a real
// database file (a table "Main" related to "Child", and a chart object on its layout):
// trees written, saved as text, parsed back by our parser and read; XML cases typed as
// text; and the calculation numbers series take on the chart object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Charting/Calc/LayObjCalcIterator.h"
#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/GradientColorModel.h"
#include "Charting/Model/SeriesListModel.h"
#include "Charting/Model/SeriesSourceModel.h"
#include "Charting/Model/TitleModel.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/QX_XML_Parser.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

namespace Quarn {
namespace {

using namespace ChartTest;
using ChartPartXML = ChartFile;

// A case that reads back different from what was saved shows which parts never reach the XML: a
// direction of the other type, or any type and direction outside style 1, keeps the reader's
// preset.
TEST_F(ChartPartXML, GradientsWriteTheElementsTheirStyleCalls) {
    struct Case {
        int32_t style, type, linear, radial;
        std::vector<std::string> written;
        // What reading it back into a gradient of style 0, type 1, directions 3 and 3 gives.
        int32_t readStyle, readType, readLinear, readRadial;
    };
    // The last four numbers of a row follow from its elements. In {1, 1, 2, 3} the radial
    // direction 3 is written as "Upper-Right" and linear 2 is not, so linear comes back as the
    // preset 3. Direction 9 has no text and repeats the type's "Linear", which names no direction
    // and so reads as 0.
    const std::vector<Case> cases = {
        {2, 1, 2, 1, {"Style=Transparent", "ColorList="}, 2, 1, 3, 3},
        {0, 1, 2, 1, {"Style=SolidFill", "ColorList="}, 0, 1, 3, 3},
        {1, 0, 2, 1, {"Style=Gradient", "GradientType=Linear", "GradientProperty=Up/Down", "ColorList="}, 1, 0, 2, 3},
        {1, 1, 2, 3,
         {"Style=Gradient", "GradientType=Radial", "GradientProperty=Upper-Right", "ColorList="}, 1, 1, 3, 3},
        {1, 0, 9, 0, {"Style=Gradient", "GradientType=Linear", "GradientProperty=Linear", "ColorList="}, 1, 0, 0, 3},
        // Type 5 has no text: both elements repeat the style's; read back, linear 0.
        {1, 5, 2, 1, {"Style=Gradient", "GradientType=Gradient", "GradientProperty=Gradient", "ColorList="}, 1, 0, 0,
         3},
        {7, 0, 0, 0, {"Style=", "ColorList="}, 0, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " type " + std::to_string(c.type));
        GradientColorModel gradient(new ColorListModel(), ColorStyle(c.style), GradientType(c.type),
                                    LinearGradientProperty(c.linear), RadialGradientProperty(c.radial));
        auto [tree, part] = NewTree();
        EXPECT_TRUE(gradient.SaveAsXML(tree, part, mList));
        EXPECT_EQ(Children(tree, part), c.written);
        auto [parsed, top] = Reparse(tree);
        // The presets matter to the table: type 1 and directions 3 and 3 differ from type 0 and
        // linear 2 or 0, so an element that was skipped and one that was read give different
        // numbers.
        GradientColorModel read(new ColorListModel(), kColorStyle_SolidFill, kGradientType_Radial, kLinear_LeftRight,
                                kRadial_UpperRight);
        EXPECT_TRUE(read.LoadFromXML(parsed, top, mList));
        EXPECT_EQ(int32_t(read.GetColorStyle()), c.readStyle);
        EXPECT_EQ(int32_t(read.GetGradientType()), c.readType);
        EXPECT_EQ(int32_t(read.GetLinearGradientProperty()), c.readLinear);
        EXPECT_EQ(int32_t(read.GetRadialGradientProperty()), c.readRadial);
    }
}

// The order of elements counts. A direction met before any GradientType is taken as linear, even
// when the model already holds type 1: "Up/Down" first gives linear 2 and leaves radial at 3,
// while "Bottom-Right" after "Radial" gives radial 1 and leaves linear at 3.
TEST_F(ChartPartXML, GradientsReadTheDirectionWithTheTypeMetSoFar) {
    // Texts and element names are matched by case. An unknown text sets 0, as "gradient" turns
    // style 2 into 0 and "radial" turns type 1 into 0, after which "Upper-Left" is looked up as a
    // linear direction and also gives 0. An unknown element name, such as "style" or "Extra",
    // changes nothing.
    struct Case {
        const char* xml;
        int32_t style, type, linear, radial;
    };
    // Read into style 2, type 1, directions 3 and 3.
    const std::vector<Case> cases = {
        {"<G><GradientProperty>Up/Down</GradientProperty><GradientType>Radial</GradientType></G>", 2, 1, 2, 3},
        {"<G><GradientType>Radial</GradientType><GradientProperty>Bottom-Right</GradientProperty></G>", 2, 1, 3, 1},
        {"<G><GradientType>radial</GradientType><GradientProperty>Upper-Left</GradientProperty></G>", 2, 0, 0, 3},
        {"<G><GradientProperty>Nowhere</GradientProperty></G>", 2, 1, 0, 3},
        {"<G><Style>gradient</Style></G>", 0, 1, 3, 3},
        {"<G><Style>Gradient</Style><Extra>1</Extra></G>", 1, 1, 3, 3},
        {"<G><style>Gradient</style></G>", 2, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto [tree, top] = Parse(c.xml);
        // Style 2 is the start because an unknown style text reads as 0: with a start of 0 a reset
        // could not be told from a style left alone.
        GradientColorModel read(new ColorListModel(), kColorStyle_Transparent, kGradientType_Radial, kLinear_LeftRight,
                                kRadial_UpperRight);
        EXPECT_TRUE(read.LoadFromXML(tree, top, mList));
        EXPECT_EQ(int32_t(read.GetColorStyle()), c.style);
        EXPECT_EQ(int32_t(read.GetGradientType()), c.type);
        EXPECT_EQ(int32_t(read.GetLinearGradientProperty()), c.linear);
        EXPECT_EQ(int32_t(read.GetRadialGradientProperty()), c.radial);
    }
}

TEST_F(ChartPartXML, ColourListsReplaceTheirColoursFromAnyChild) {
    ColorListModel list;
    // A pixel holds red, green and blue in its upper three bytes, and only those are written:
    // 0xFFFFFF7F becomes #FFFFFF. The three low bytes 00, 7F and FF show that this byte has no
    // part in the text.
    for (uint32_t pixel : {0x1A0B0000u, 0xFFFFFF7Fu, 0x000000FFu}) list.Append(CharacterStyle::Color{pixel});
    auto [tree, part] = NewTree();
    EXPECT_TRUE(list.SaveAsXML(tree, part, mList));
    EXPECT_EQ(Children(tree, part), (std::vector<std::string>{"Color=#1A0B00", "Color=#FFFFFF", "Color=#000000"}));
    auto [parsed, top] = Reparse(tree);
    ColorListModel read;
    // This colour has to be gone after the load; if reading appended, the size would be 4 and not
    // 3.
    read.Append(CharacterStyle::Color{0x12345678});
    EXPECT_TRUE(read.LoadFromXML(parsed, top, mList));
    ASSERT_EQ(read.Size(), 3);
    EXPECT_EQ(read.Get(0).mPixel, 0x1A0B00FFu);  // the channel byte always on
    EXPECT_EQ(read.Get(1).mPixel, 0xFFFFFFFFu);
    EXPECT_EQ(read.Get(2).mPixel, 0x000000FFu);

    // Any child is a colour; six characters or fewer read black.
    auto [cases, casesTop] =
        Parse("<L><Color>#ABCDEF</Color><Other>#102030</Other><Color>#FFFFF</Color><Color/></L>");
    EXPECT_TRUE(read.LoadFromXML(cases, casesTop, mList));
    ASSERT_EQ(read.Size(), 4);
    // One colour for each of the four children, the one named "Other" included. "#FFFFF" has six
    // characters with its sign, one too few, and the last child has no text, so both give black
    // with the low byte on.
    const uint32_t expect[] = {0xABCDEFFF, 0x102030FF, 0x000000FF, 0x000000FF};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read.Get(i).mPixel, expect[i]) << i;

    // An element without children is a valid empty list: the load succeeds and the four colours
    // from before are dropped.
    auto [empty, emptyTop] = Parse("<L/>");
    EXPECT_TRUE(read.LoadFromXML(empty, emptyTop, mList));
    EXPECT_EQ(read.Size(), 0);
}

TEST_F(ChartPartXML, TitlesWriteStyleThenTextAndReadEitherOrder) {
    // Size, face and colour are changed from the default style, so that a reader which skipped the
    // style element would fail the comparisons below.
    CharacterStyle style = DefaultTitleStyle();
    style.mSize = 18;
    style.mFace = CharacterStyle::kFaceBold;
    style.mColor.mPixel = 0x1A0B00FF;
    TitleModel title(Calc("\"Sales\""), style, 5);
    auto [tree, part] = NewTree();
    EXPECT_TRUE(title.SaveAsXML(tree, part, mList));
    std::vector<std::string> names;
    // Only the names are gathered here, since the order of the two elements is what counts; their
    // contents are checked after the trip through text.
    for (QX_XML_Result* c = tree->GetFirstChild(part); c; c = tree->GetNextPeer(c)) names.push_back(Ascii(c->mName));
    EXPECT_EQ(names, (std::vector<std::string>{"CharacterStyle", "Text"}));

    auto [parsed, top] = Reparse(tree);
    // Starts with another text and the default style, so the values found afterwards must have
    // come from the tree.
    TitleModel read(Calc("kept"), DefaultTitleStyle(), 0);
    EXPECT_TRUE(read.LoadFromXML(parsed, top, mList));
    EXPECT_EQ(Ascii(read.GetCalc()->GetText()), "\"Sales\"");
    EXPECT_EQ(read.GetCharStyle().mSize, 18);
    EXPECT_EQ(read.GetCharStyle().mFace, CharacterStyle::kFaceBold);
    EXPECT_EQ(read.GetCharStyle().mColor.mPixel, 0x1A0B00FFu);

    // Text before style, a style given twice: the second wins.
    auto [swapped, swappedTop] =
        Parse("<T><Text/><CharacterStyle><Font-size>30</Font-size></CharacterStyle>"
              "<CharacterStyle><Font-size>31</Font-size></CharacterStyle><text>ignored</text></T>");
    // The same model is read into again, so what it holds from the first load is the starting
    // point: the text "Sales" survives an empty "Text" and the lower-case "text", while size 18
    // gives way to 30 and then 31.
    EXPECT_TRUE(read.LoadFromXML(swapped, swappedTop, mList));
    EXPECT_EQ(read.GetCharStyle().mSize, 31);
    EXPECT_EQ(Ascii(read.GetCalc()->GetText()), "\"Sales\"");  // an empty "Text" keeps it

    // An empty text writes an empty "Text".
    TitleModel empty(Calc(), DefaultTitleStyle(), 0);
    auto [emptyTree, emptyPart] = NewTree();
    EXPECT_TRUE(empty.SaveAsXML(emptyTree, emptyPart, mList));
    // A text is a child node of its element in these trees, so an empty title shows as an element
    // that is there but has no first child.
    QX_XML_Result* text = emptyTree->GetNextChildByName(sQXXML_ChartTitleTextTag(), emptyPart, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(emptyTree->GetFirstChild(text), nullptr);

    // The null title answers false both ways, even for a tree that the real title has just read
    // with success.
    NullTitleModel null(new NullCalcModel());
    EXPECT_FALSE(null.SaveAsXML(emptyTree, emptyPart, mList));
    EXPECT_FALSE(null.LoadFromXML(parsed, top, mList));
}

// Flag bit 1 means the sort is applied and bit 2 that data is shown for groups of sorted records.
// Each kind writes only what concerns it: the found set writes bit 2 as True or False, the related
// set its table and, with bit 1, its sort list, and the others nothing but the "source" attribute.
TEST_F(ChartPartXML, SeriesSourcesWriteWhatTheirKindUses) {
    // One descending sort on the child's value field. The parsed spec is compared with this one as
    // a whole, so the value list key and the summary field are given definite values too.
    DBSortSpec byValue;
    byValue.mVector.emplace_back(DBSortSpec::kDescending, DBFieldSpec(mMade.child, kValueField, 1),
                                 HBSerialKey<5>(), DBFieldSpec(), Locale::Type(0));
    byValue.mVector.back().mValueListKey = KNull;
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    byValue.mVector.back().mSummaryFieldSpec = DBFieldSpec(unknown, unknown, 1);
    struct Case {
        SeriesSource kind;
        uint32_t flags;
        std::vector<std::string> children;
        const char* source;
    };
    // Flags 3 and 2 on the related set differ just in bit 1, and with it the SortList element
    // comes and goes. Kind 9 lies outside the known ones and is saved with an empty attribute;
    // saving still succeeds.
    const std::vector<Case> cases = {
        {kSeriesSource_CurrentRecordSet, 1, {"ShowRecordGroupDataWhenSorted=False"}, "Current Found Set"},
        {kSeriesSource_CurrentRecordSet, 3, {"ShowRecordGroupDataWhenSorted=True"}, "Current Found Set"},
        {kSeriesSource_RelatedRecordSet, 3, {"SourceTable=Child", "SortList="}, "Related Records"},
        {kSeriesSource_RelatedRecordSet, 2, {"SourceTable=Child"}, "Related Records"},
        {kSeriesSource_Delimited, 3, {}, "Current Record (delimited data)"},
        {kSeriesSource_Unknown, 3, {}, "Unknown"},
        {SeriesSource(9), 3, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " flags " + std::to_string(c.flags));
        // Each case gets its own copy of the spec, so byValue stays as it was for the comparison.
        SeriesSourceModel source(new DBSortSpec(byValue), mMade.child, c.kind, c.flags);
        auto [tree, part] = NewTree();
        EXPECT_TRUE(source.SaveAsXML(tree, part, mList));
        EXPECT_EQ(Ascii(tree->GetAttribute(sQXXML_ChartSeriesSourceAttrTag(), part)), c.source);
        EXPECT_EQ(Children(tree, part), c.children);

        auto [parsed, top] = Reparse(tree);
        // Starts with no flags set, so a bit found after loading must have come from the XML.
        std::unique_ptr<SeriesSourceModel> read(Source(kSeriesSource_Delimited, 0));
        EXPECT_TRUE(read->LoadFromXML(parsed, top, mList));
        // An empty "source" text keeps the kind.
        const SeriesSource expectKind = c.kind >= 0 && c.kind <= 3 ? c.kind : kSeriesSource_Delimited;
        EXPECT_EQ(read->GetSeriesSource(), expectKind);
        if (c.kind == kSeriesSource_RelatedRecordSet) {
            EXPECT_EQ(read->GetRelatedTable(), mMade.child);
            EXPECT_EQ(read->GetApplySort(), (c.flags & 1) != 0);
            // Checked in both directions: with flags 2 the sort list was not written, so the spec
            // that was read must differ from byValue.
            EXPECT_EQ(*read->GetSortSpec() == byValue, (c.flags & 1) != 0);
        }
        if (c.kind == kSeriesSource_CurrentRecordSet) {
            EXPECT_EQ(read->ShowDataForGroupsOfRecordsWhenSorted(), (c.flags & 2) != 0);
        }
    }
}

// A text with the wrong case does not have the same effect everywhere: "related records" leaves
// the kind as it was, but "true" counts as not "True" and clears the group flag.
TEST_F(ChartPartXML, SeriesSourcesReadOnlyExactNamesAndTexts) {
    struct Case {
        const char* xml;
        SeriesSource kind;
        bool related;  // the related table is Child's (else it stays KUnknown)
        bool applySort, groups;
    };
    // Read into kind 1 with the group flag set.
    const std::vector<Case> cases = {
        {"<S source=\"Related Records\"><SourceTable>Child</SourceTable><SortList/></S>", kSeriesSource_RelatedRecordSet,
         true, true, true},
        {"<S source=\"related records\"><SourceTable>Nobody</SourceTable></S>", kSeriesSource_Delimited, false, false,
         true},
        {"<S Source=\"Unknown\" source=\"Current Found Set\"><ShowRecordGroupDataWhenSorted>true"
         "</ShowRecordGroupDataWhenSorted></S>",
         kSeriesSource_CurrentRecordSet, false, false, false},
        {"<S source=\"Unknown\"><ShowRecordGroupDataWhenSorted>True</ShowRecordGroupDataWhenSorted>"
         "<sortlist/></S>",
         kSeriesSource_Unknown, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto [tree, top] = Parse(c.xml);
        // The group flag is set at the start because the third row has to clear it; the rows
        // without that element must leave it set.
        std::unique_ptr<SeriesSourceModel> read(Source(kSeriesSource_Delimited, 2));
        EXPECT_TRUE(read->LoadFromXML(tree, top, mList));
        EXPECT_EQ(read->GetSeriesSource(), c.kind);
        HBSerialKey<5> expect;
        if (c.related) expect = mMade.child;
        else expect = KUnknown;
        EXPECT_EQ(read->GetRelatedTable(), expect);
        EXPECT_EQ(read->GetApplySort(), c.applySort);
        EXPECT_EQ(read->ShowDataForGroupsOfRecordsWhenSorted(), c.groups);
        // No row carries a sort entry, so the spec has to stay empty even where the sort is
        // applied.
        EXPECT_TRUE(read->GetSortSpec()->mVector.empty());
    }
    // The null source refuses to load and to save. The tree keeps its two children, SourceTable
    // and SortList, so the refused save added nothing to it.
    NullSeriesSourceModel null;
    auto [tree, top] = Parse(cases[0].xml);
    EXPECT_FALSE(null.LoadFromXML(tree, top, mList));
    EXPECT_FALSE(null.SaveAsXML(tree, top, mList));
    EXPECT_EQ(Children(tree, top).size(), 2u);
}

TEST_F(ChartPartXML, SeriesListsReplaceTheirEntriesFromAnyChild) {
    std::unique_ptr<SeriesListModel> list(List());
    for (const char* text : {"Child::Value", "Main::Key"}) {
        // CreateSeries only makes a series; it becomes part of the list with Append, after its
        // calculation has been set.
        ISeriesModel* series = list->CreateSeries();
        series->GetCalc()->SetText(XMLTest::U(text));
        list->Append(series);
    }
    auto [tree, part] = NewTree();
    EXPECT_TRUE(list->SaveAsXML(tree, part, mList));
    EXPECT_EQ(Children(tree, part), (std::vector<std::string>{"Series=", "Series="}));
    QX_XML_Result* first = tree->GetFirstChild(part);
    // Within a series the value comes before the title, the same order in which the two take their
    // calculation numbers on a chart object.
    std::vector<std::string> names;
    for (QX_XML_Result* c = tree->GetFirstChild(first); c; c = tree->GetNextPeer(c)) names.push_back(Ascii(c->mName));
    EXPECT_EQ(names, (std::vector<std::string>{"Value", "Title"}));

    auto [parsed, top] = Reparse(tree);
    std::unique_ptr<SeriesListModel> read(List());
    // Three entries against two in the XML: after the load the size must be 2, which neither
    // appending (5) nor filling the old entries in place (3) would give.
    read->Append(read->CreateSeries());
    read->Append(read->CreateSeries());
    read->Append(read->CreateSeries());
    EXPECT_TRUE(read->LoadFromXML(parsed, top, mList));
    ASSERT_EQ(read->Size(), 2);
    EXPECT_EQ(Ascii(read->Get(0)->GetCalc()->GetText()), "Child::Value");
    EXPECT_EQ(Ascii(read->Get(1)->GetCalc()->GetText()), "Main::Key");

    // Children of any name, and a "Value" without a child leaves the calculation as made.
    auto [odd, oddTop] = Parse("<L><Anything><Value/></Anything><Series/></L>");
    // The list held "Child::Value" in its first place until now. The empty text shows that entries
    // are made afresh for each load and not reused.
    EXPECT_TRUE(read->LoadFromXML(odd, oddTop, mList));
    ASSERT_EQ(read->Size(), 2);
    EXPECT_TRUE(read->Get(0)->GetCalc()->GetText().empty());
    auto [none, noneTop] = Parse("<L/>");
    EXPECT_TRUE(read->LoadFromXML(none, noneTop, mList));
    EXPECT_EQ(read->Size(), 0);

    // A series loaded directly is different from one in a list: there is no fresh entry, so a
    // "Value" without a child leaves the calculation it already had.
    SeriesModel series(new TitleModel(Calc(), DefaultTitleStyle(), 0), Calc("Main::Key"), 0);
    auto [bare, bareTop] = Parse("<S><Value/><Title><Text/></Title></S>");
    EXPECT_TRUE(series.LoadFromXML(bare, bareTop, mList));
    EXPECT_EQ(Ascii(series.GetCalc()->GetText()), "Main::Key");

    NullSeriesListModel nullList;
    EXPECT_FALSE(nullList.SaveAsXML(tree, part, mList));
    EXPECT_FALSE(nullList.LoadFromXML(parsed, top, mList));
    // The null list still answers a series object, owned here by the caller, which can be called
    // but refuses to save and load like the list itself.
    std::unique_ptr<ISeriesModel> nullSeries(nullList.CreateSeries());
    EXPECT_FALSE(nullSeries->SaveAsXML(tree, part, mList));
    EXPECT_FALSE(nullSeries->LoadFromXML(parsed, top, mList));
}

// Each series takes two numbers, its value and then its title. Counting from 1, series i has 2i -
// 1 and 2i, so the second series has 3 and 4.
TEST_F(ChartPartXML, ThreeSeriesTakeValueAndTitleNumbersInTurn) {
    std::unique_ptr<SeriesListModel> list(List());
    for (int i = 1; i <= 3; ++i) {
        ISeriesModel* series = list->CreateSeries();
        series->GetCalc()->SetText(XMLTest::U("\"value " + std::to_string(i) + "\""));
        series->GetTitle()->GetCalc()->SetText(XMLTest::U("\"title " + std::to_string(i) + "\""));
        list->Append(series);
    }
    // The list writes from wherever the iterator stands, so the caller has to bring it to the
    // right number first.
    MutableLayObjCalcIterator writer(mList, Chart());
    writer.Begin();
    writer.Next();
    writer.Next();  // number 0 is given out before the list
    // The cast picks the overload that takes calculations; models also have a Write for record
    // streams.
    list->Write(static_cast<ICalcIterator&>(writer));
    // Six numbers from 1 on leave the iterator at 7, ready for whatever would be written next.
    // Number 0 was passed over without being written, so nothing is stored there.
    EXPECT_EQ(writer.GetCalcIndex(), 7);
    EXPECT_EQ(StoredText(0), "<none>");
    const char* expect[] = {"\"value 1\"", "\"title 1\"", "\"value 2\"", "\"title 2\"", "\"value 3\"", "\"title 3\""};
    for (short n = 1; n <= 6; ++n) EXPECT_EQ(StoredText(n), expect[n - 1]) << n;

    std::unique_ptr<SeriesListModel> read(List());
    // The series are made before the read, which then fills their values and titles in order.
    for (int i = 0; i < 3; ++i) read->Append(read->CreateSeries());
    LayObjCalcIterator reader(mList, Chart());
    // These steps must match the writer's. A reader standing one number off would put titles where
    // values belong.
    reader.Begin();
    reader.Next();
    reader.Next();
    read->Read(static_cast<ICalcIterator&>(reader));
    // The expected texts start at index 0 while the numbers start at 1: for i = 1 the value is
    // expect[2], stored as number 3, and the title is expect[3], stored as number 4.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ascii(read->Get(i)->GetCalc()->GetText()), expect[2 * i]);
        EXPECT_EQ(Ascii(read->Get(i)->GetTitle()->GetCalc()->GetText()), expect[2 * i + 1]);
        // The calculation has to come back with a formula and not merely with its text.
        EXPECT_NE(read->Get(i)->GetCalc()->GetFormula(), nullptr);
    }
}

// Each round saves a gradient, a series list and a series source into one tree, takes it through
// text once and compares just the parts that the XML carries.
TEST_F(ChartPartXML, RandomModelsSurviveTheirXMLOnAFile) {
    // The seed is put in the trace so that a failure can be run again. All values come from this
    // one generator, so adding or moving a draw changes what a given seed produces.
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to n - 1; n must be above zero, since it is the divisor.
    auto below = [&](int n) { return int(random() % unsigned(n)); };
    const std::vector<DBFieldSpec> fields = {DBFieldSpec(mMade.child, kValueField, 1),
                                             DBFieldSpec(mMade.child, kTextField, 1),
                                             DBFieldSpec(mMade.file.occurrences[0], kTextField, 1)};
    const char* texts[] = {"Child::Value", "Main::Key", "\"plain\"", "Child::Key & \" of \" & Main::Key"};
    // Sizes run from 1 to 300, with bold and italic drawn separately. The low byte of the colour
    // is forced on because reading always sets it: 0x12345678 would come back as 0x123456FF and
    // fail the exact comparison below.
    auto style = [&] {
        CharacterStyle s = DefaultTitleStyle();
        s.mSize = int16_t(1 + below(300));
        s.mFace = uint16_t(below(2) ? CharacterStyle::kFaceBold : 0) | uint16_t(below(2) ? CharacterStyle::kFaceItalic : 0);
        s.mColor.mPixel = uint32_t(random()) | 0xFF;
        return s;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Gradient with its colours.
        GradientColorModel gradient(new ColorListModel(), ColorStyle(below(3)), GradientType(below(2)),
                                    LinearGradientProperty(below(4)), RadialGradientProperty(below(4)));
        // From none to three colours, so empty lists are covered as well. The low byte is left
        // random here and allowed for in the comparison.
        for (int i = below(4); i > 0; --i) gradient.GetColorList()->Append(CharacterStyle::Color{uint32_t(random())});
        // Series list with titles.
        std::unique_ptr<SeriesListModel> list(List());
        for (int i = below(4); i > 0; --i) {
            ISeriesModel* series = list->CreateSeries();
            series->GetCalc()->SetText(XMLTest::U(texts[below(4)]));
            series->GetTitle()->GetCalc()->SetText(XMLTest::U(texts[below(4)]));
            series->GetTitle()->SetCharStyle(style());
            list->Append(series);
        }
        // Series source: a related set sorted by some fields, or a found set.
        const bool related = below(2) != 0;
        // Flags from 0 to 3 cover each combination of the sort and group bits.
        SeriesSourceModel source(new DBSortSpec(), mMade.child,
                                 related ? kSeriesSource_RelatedRecordSet : kSeriesSource_CurrentRecordSet,
                                 uint32_t(below(4)));
        // Entries are added only when the sort is applied, because the sort list is not written
        // otherwise: the source would hold entries that the copy could not have.
        if (related && source.GetApplySort()) {
            // One to three entries; the same field may be drawn more than once.
            for (int i = below(3) + 1; i > 0; --i) {
                DBSortSpec::Entry entry;
                entry.SetFieldSpec(fields[size_t(below(3))]);
                entry.mSortOrder = DBSortSpec::SortOrder(below(2));
                source.GetSortSpec()->mVector.push_back(std::move(entry));
            }
        }

        auto [tree, part] = NewTree();
        // Each model gets an element of its own, since the readers take children by position or by
        // name and would otherwise meet each other's. The names G, L and S mean nothing to them.
        QX_XML_Result* g = tree->AppendChild(XMLTest::U("G"), unistring(), part, nullptr, false);
        QX_XML_Result* l = tree->AppendChild(XMLTest::U("L"), unistring(), part, nullptr, false);
        QX_XML_Result* s = tree->AppendChild(XMLTest::U("S"), unistring(), part, nullptr, false);
        ASSERT_TRUE(gradient.SaveAsXML(tree, g, mList));
        ASSERT_TRUE(list->SaveAsXML(tree, l, mList));
        ASSERT_TRUE(source.SaveAsXML(tree, s, mList));
        auto [parsed, top] = Reparse(tree);
        // The three parts are found by their order alone, so this must follow the order in which
        // they were appended.
        QX_XML_Result* pg = parsed->GetFirstChild(top);
        QX_XML_Result* pl = parsed->GetNextPeer(pg);
        QX_XML_Result* ps = parsed->GetNextPeer(pl);

        GradientColorModel readGradient(new ColorListModel(), kColorStyle_Transparent, kGradientType_Linear,
                                        kLinear_TopLeftBottomRight, kRadial_BottomLeft);
        ASSERT_TRUE(readGradient.LoadFromXML(parsed, pg, mList));
        EXPECT_EQ(readGradient.GetColorStyle(), gradient.GetColorStyle());
        // Outside the gradient style neither type nor direction is written, and within it only the
        // direction that belongs to the type; the rest keeps the reader's preset and is not
        // compared.
        if (gradient.GetColorStyle() == kColorStyle_Gradient) {
            EXPECT_EQ(readGradient.GetGradientType(), gradient.GetGradientType());
            if (gradient.GetGradientType() == kGradientType_Linear)
                EXPECT_EQ(readGradient.GetLinearGradientProperty(), gradient.GetLinearGradientProperty());
            else
                EXPECT_EQ(readGradient.GetRadialGradientProperty(), gradient.GetRadialGradientProperty());
        }
        ASSERT_EQ(readGradient.GetColorList()->Size(), gradient.GetColorList()->Size());
        // The saved colour may have any low byte, the one read has it on: 0x11223344 must come
        // back as 0x112233FF.
        for (int i = 0; i < gradient.GetColorList()->Size(); ++i)
            EXPECT_EQ(readGradient.GetColorList()->Get(i).mPixel, gradient.GetColorList()->Get(i).mPixel | 0xFF);

        std::unique_ptr<SeriesListModel> readList(List());
        ASSERT_TRUE(readList->LoadFromXML(parsed, pl, mList));
        ASSERT_EQ(readList->Size(), list->Size());
        for (int i = 0; i < list->Size(); ++i) {
            const ISeriesModel& a = *readList->Get(i);
            const ISeriesModel& b = *list->Get(i);
            EXPECT_EQ(a.GetCalc()->GetText(), b.GetCalc()->GetText());
            EXPECT_EQ(a.GetTitle()->GetCalc()->GetText(), b.GetTitle()->GetCalc()->GetText());
            EXPECT_EQ(a.GetTitle()->GetCharStyle().mSize, b.GetTitle()->GetCharStyle().mSize);
            EXPECT_EQ(a.GetTitle()->GetCharStyle().mFace, b.GetTitle()->GetCharStyle().mFace);
            EXPECT_EQ(a.GetTitle()->GetCharStyle().mColor, b.GetTitle()->GetCharStyle().mColor);
        }

        // Starts from a kind that is never drawn above, so a match shows that the attribute was
        // read.
        std::unique_ptr<SeriesSourceModel> readSource(Source(kSeriesSource_Unknown, 0));
        ASSERT_TRUE(readSource->LoadFromXML(parsed, ps, mList));
        EXPECT_EQ(readSource->GetSeriesSource(), source.GetSeriesSource());
        // The group flag is not written for a related set, nor the table and sort for a found set,
        // so each kind is compared on its own parts.
        if (related) {
            EXPECT_EQ(readSource->GetRelatedTable(), source.GetRelatedTable());
            EXPECT_EQ(readSource->GetApplySort(), source.GetApplySort());
            EXPECT_TRUE(*readSource->GetSortSpec() == *source.GetSortSpec());
        } else {
            EXPECT_EQ(readSource->ShowDataForGroupsOfRecordsWhenSorted(),
                      source.ShowDataForGroupsOfRecordsWhenSorted());
        }
    }
}

}  // namespace
}  // namespace Quarn
