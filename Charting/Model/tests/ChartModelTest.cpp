// The chart model: the builder's chart as golden bytes, its record versions and cuts, its
// stored form on a chart object of a real file across closing and reopening, its XML
// form, and the cases of its axis, legend and visual parts.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Charting/Calc/LayObjCalcIterator.h"
#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "QXLayout/Objects/LayoutObjectExtras.h"
#include "Charting/Model/tests/ChartRecordBytes.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using namespace ChartTest;
using namespace QXChart::RecordTest;

// The builder hands back a raw pointer to its interface; it is owned from here on, and the cast
// gives the tests the concrete class.
std::unique_ptr<ChartModel> NewChart() {
    return std::unique_ptr<ChartModel>(static_cast<ChartModel*>(ChartModelBuilder().CreateChart()));
}

// Hex digits with spaces for reading only. This piece is 17 bytes long, the gradient 28 and the
// zero number 17, which gives the part sizes checked below.
const char kStyle[] = "0000000D 0000 0000 0000 000C 000000FF 00";
const char kGradient[] = "00000000 00000000 00000001 00000000 00000002 000000FF 000000FF";
const char kZero[] = "02 0001 0010 00000000 00000000 00000000";  // FixPt zero, as the number tests have it

// Puts the whole record together in the order it is written. A title is 4 + 17 = 21 bytes and an
// axis 4 + 3 * 17 + 17 + 21 = 93, so the record has 389 bytes: 4 for the version, 48, 61, 15, 21,
// twice 93, 25 and 29.
std::string Golden() {
    const std::string title = std::string("00000000 ") + kStyle;
    const std::string axis = std::string("00000000 ") + kZero + " " + kZero + " " + kZero + " " + kStyle + " " + title;
    return std::string("00000001") + " 00000000 00000000 00000000 00000000 00000000 " + kGradient +  // visual
           " 00000000 00000000 " + kStyle + " 00000000 000000FF " + kGradient +                        // legend
           " 00000000 00000002 02 0100 0000 0000 " +                                                   // source
           title + " " + axis + " " + axis +                                                           // title, axes
           " 00000000 " + title +                                                                      // X series
           " 00000001 00000000 " + title;                                                              // Y series
}

TEST(ChartModel, TheBuildersChartHasTheGoldenRecord) {
    std::unique_ptr<ChartModel> chart = NewChart();
    const Bytes golden = FromHex(Golden());
    EXPECT_EQ(Hex(Written(*chart)), Hex(golden));
    // Two hex digits make one byte. The sizes of the single parts help to find the part that moved
    // when the whole record differs; 48, for example, is five words and the 28 bytes of the
    // gradient.
    EXPECT_EQ(Hex(Written(*chart->GetVisual())).size() / 2, 48u);
    EXPECT_EQ(Hex(Written(*chart->GetLegend())).size() / 2, 61u);
    EXPECT_EQ(Hex(Written(*chart->GetSeriesSource())).size() / 2, 15u);
    EXPECT_EQ(Hex(Written(*chart->GetXSeries())).size() / 2, 25u);
    EXPECT_EQ(Hex(Written(*chart->GetYSeriesList())).size() / 2, 29u);

    std::unique_ptr<ChartModel> read = NewChart();
    // The chart is first made different from the record, with another type and no Y series, so
    // that equality afterwards can come from reading alone.
    read->GetVisual()->SetChartType(kChartType_Pie);
    read->GetYSeriesList()->Clear();
    EXPECT_EQ(ReadFrom(*read, golden), golden.size());
    // The version is taken from the record; a chart from the builder starts at 0 although it
    // writes 1.
    EXPECT_EQ(read->GetVersion(), 1);
    EXPECT_EQ(Hex(Written(*read)), Hex(golden));
}

TEST(ChartModel, OtherVersionsReadNoFurtherThanTheirVersionWord) {
    const Bytes golden = FromHex(Golden());
    // Neighbours of 1, all bits set, and 1 with the top bit added: the whole word has to match,
    // not its low byte alone.
    for (const char* version : {"00000002", "00000000", "FFFFFFFF", "80000001"}) {
        SCOPED_TRACE(version);
        Bytes record = golden;
        const Bytes word = FromHex(version);
        std::copy(word.begin(), word.end(), record.begin());
        std::unique_ptr<ChartModel> chart = NewChart();
        // A value that differs from the golden record's bar type, so any part read in spite of the
        // version would show in the bytes.
        chart->GetVisual()->SetChartType(kChartType_Line);
        const Bytes before = Written(*chart);
        // Four bytes are the version word itself; the reader stops there and the chart keeps what
        // it had.
        EXPECT_EQ(ReadFrom(*chart, record), 4u);
        EXPECT_EQ(Hex(Written(*chart)), Hex(before));
    }
    // Every cut reads without harm; a cut version word is the bytes read over 0.
    for (size_t cut = 0; cut < golden.size(); ++cut) {
        // A new chart for each length, so that nothing left from a longer or shorter read can hide
        // a problem. It is written out again at the end, since a partly read chart must still be
        // usable.
        std::unique_ptr<ChartModel> chart = NewChart();
        ReadFrom(*chart, Bytes(golden.begin(), golden.begin() + std::ptrdiff_t(cut)));
        // The one non-zero byte of the word is its last, so the first three bytes alone still give
        // 0.
        EXPECT_EQ(chart->GetVersion(), cut >= 4 ? 1 : 0) << cut;
        (void)Written(*chart);
    }
}

TEST(ChartModel, TheBuilderMakesSeparatePartsWithTheirDefaults) {
    // Two charts are made so that parts shared between charts are found as well as parts shared
    // inside one.
    std::unique_ptr<ChartModel> a = NewChart(), b = NewChart();
    const std::vector<const void*> partsA = {a->GetSeriesSource(), a->GetChartTitle(), a->GetXAxis(), a->GetYAxis(),
                                             a->GetVisual(), a->GetLegend(), a->GetYSeriesList(), a->GetXSeries(),
                                             a->GetChartTitle()->GetCalc(), a->GetXAxis()->GetTitle(),
                                             a->GetVisual()->GetColorList(), a->GetVisual()->GetBackgroundColor(),
                                             a->GetLegend()->GetBackgroundColor(), a->GetYSeriesList()->Get(0),
                                             a->GetXSeries()->GetCalc(), a->GetSeriesSource()->GetSortSpec()};
    const std::vector<const void*> partsB = {b->GetSeriesSource(), b->GetChartTitle(), b->GetXAxis(), b->GetYAxis(),
                                             b->GetVisual(), b->GetLegend(), b->GetYSeriesList(), b->GetXSeries(),
                                             b->GetChartTitle()->GetCalc(), b->GetXAxis()->GetTitle(),
                                             b->GetVisual()->GetColorList(), b->GetVisual()->GetBackgroundColor(),
                                             b->GetLegend()->GetBackgroundColor(), b->GetYSeriesList()->Get(0),
                                             b->GetXSeries()->GetCalc(), b->GetSeriesSource()->GetSortSpec()};
    std::set<const void*> all(partsA.begin(), partsA.end());
    all.insert(partsB.begin(), partsB.end());
    // The set drops repeated addresses. With 16 parts from each chart, 32 different ones remain
    // only if none is shared; a shared part would carry a change from one chart into the other.
    EXPECT_EQ(all.size(), partsA.size() + partsB.size());
    // The getter must hand out the same object on each call, or a text set through it would be
    // lost.
    EXPECT_EQ(a->GetXAxis()->GetTitle()->GetCalc(), a->GetXAxis()->GetTitle()->GetCalc());
    EXPECT_NE(a->GetXAxis()->GetTitle()->GetCalc(), a->GetYAxis()->GetTitle()->GetCalc());

    // Read through a const reference, so the const getters are the ones tested here.
    const ChartModel& chart = *a;
    EXPECT_EQ(chart.GetVersion(), 0);
    EXPECT_EQ(chart.GetSeriesSource()->GetSeriesSource(), kSeriesSource_CurrentRecordSet);
    EXPECT_EQ(chart.GetSeriesSource()->GetRelatedTable(), KUnknown);
    EXPECT_FALSE(chart.GetSeriesSource()->GetApplySort());
    EXPECT_EQ(chart.GetVisual()->GetChartType(), kChartType_Bar);
    EXPECT_EQ(chart.GetVisual()->GetChartAppearance(), kChartAppearance_Flat);
    EXPECT_EQ(chart.GetVisual()->GetColorScheme(), ColorScheme(0));
    EXPECT_EQ(chart.GetVisual()->GetColorList()->Size(), 0);
    EXPECT_EQ(chart.GetLegend()->GetLegendStyle(), kLegendStyle_None);
    EXPECT_EQ(chart.GetLegend()->GetBorderStyle(), kBorderStyle_None);
    EXPECT_EQ(chart.GetLegend()->GetBorderColor(), kNoColor);
    EXPECT_FALSE(chart.GetXAxis()->GetIncludeMinMax());
    EXPECT_TRUE(chart.GetYAxis()->GetMax() == FixPt::kZero);
    // A chart from the builder has one Y series from the start, which is why the other tests may
    // use Get(0) without appending.
    EXPECT_EQ(chart.GetYSeriesList()->Size(), 1);
    EXPECT_EQ(chart.GetYSeriesList()->GetFileUser(), nullptr);
    EXPECT_EQ(chart.GetYSeriesList()->GetLocale().GetType(), Locale(Locale::Type(1)).GetType());
    // New calculations have an empty text of the text type and no formula yet.
    for (const ICalcModel* calc : {chart.GetChartTitle()->GetCalc(), chart.GetXSeries()->GetCalc(),
                                   chart.GetXSeries()->GetTitle()->GetCalc()}) {
        EXPECT_TRUE(calc->GetText().empty());
        EXPECT_EQ(calc->GetDataType(), kDBText);
        EXPECT_EQ(calc->GetFormula(), nullptr);
    }
}

TEST(ChartModel, PartsCopyAndCloneAsTheirRulesSay) {
    // Copy takes bit 0 of an axis' flags only: 6 into 1 gives 0.
    ChartModelBuilder builder;
    std::unique_ptr<IAxisModel> six(builder.CreateAxisModel()), one(builder.CreateAxisModel());
    // Patches the low byte of the leading flags word in the record and reads it back in, which
    // gets bits beyond the first into the model.
    ReadFrom(*six, [&] {
        Bytes b = Written(*six);
        b[3] = 6;
        return b;
    }());
    ReadFrom(*one, [&] {
        Bytes b = Written(*one);
        b[3] = 1;
        return b;
    }());
    one->Copy(six.get());
    // 6 has bit 0 clear, so the 1 is overwritten with 0, while bits 1 and 2 stay behind.
    EXPECT_EQ(Written(*one)[3], 0);
    std::unique_ptr<IModel> sixClone(six->Clone());
    // Clone, unlike Copy, keeps the complete flags.
    EXPECT_EQ(Written(*sixClone)[3], 6);

    // The visual's colour list goes along with Copy and Clone, not with its record.
    std::unique_ptr<IVisualModel> visual(builder.CreateVisual()), other(builder.CreateVisual());
    visual->GetColorList()->Append(CharacterStyle::Color{0x11223344});
    other->Copy(visual.get());
    EXPECT_EQ(other->GetColorList()->Size(), 1);
    std::unique_ptr<IVisualModel> clone(static_cast<IVisualModel*>(visual->Clone()));
    EXPECT_EQ(clone->GetColorList()->Get(0).mPixel, 0x11223344u);
    std::unique_ptr<IVisualModel> read(builder.CreateVisual());
    // The list has one colour at this point, yet the record carries none of it, so the reading
    // side stays empty.
    ReadFrom(*read, Written(*visual));
    EXPECT_EQ(read->GetColorList()->Size(), 0);

    // A whole chart's clone writes the same record; a copy too, flags aside.
    std::unique_ptr<ChartModel> chart = NewChart();
    // A second Y series makes the clone and the copy deal with a list that is longer than the one
    // a new chart has.
    chart->GetYSeriesList()->Append(chart->GetYSeriesList()->CreateSeries());
    chart->GetLegend()->SetBorderStyle(kBorderStyle_Rounded);
    std::unique_ptr<IModel> chartClone(chart->Clone());
    EXPECT_EQ(Hex(Written(*chartClone)), Hex(Written(*chart)));
    std::unique_ptr<ChartModel> copied = NewChart();
    copied->Copy(chart.get());
    EXPECT_EQ(Hex(Written(*copied)), Hex(Written(*chart)));
}

TEST(ChartModel, TheNullChartAnswersNothing) {
    // One shared object for the whole process, so a test must not count on having it to itself.
    NullChartModel& null = NullChartModel::sNullChartModel();
    EXPECT_EQ(&null, &NullChartModel::sNullChartModel());
    EXPECT_NE(dynamic_cast<NullSeriesSourceModel*>(null.GetSeriesSource()), nullptr);
    EXPECT_NE(dynamic_cast<NullAxisModel*>(null.GetXAxis()), nullptr);
    EXPECT_NE(dynamic_cast<NullAxisModel*>(null.GetYAxis()), nullptr);
    EXPECT_NE(dynamic_cast<NullVisualModel*>(null.GetVisual()), nullptr);
    EXPECT_NE(dynamic_cast<NullLegendModel*>(null.GetLegend()), nullptr);
    EXPECT_NE(dynamic_cast<NullSeriesListModel*>(null.GetYSeriesList()), nullptr);
    EXPECT_NE(dynamic_cast<NullSeriesModel*>(null.GetXSeries()), nullptr);
    // Asked for any position, even in a list without entries, the null colour list answers "no
    // colour".
    EXPECT_EQ(null.GetLegend()->GetBackgroundColor()->GetColorList()->Get(1), kNoColor);
    // An empty number, where the builder's axis has a real zero.
    EXPECT_TRUE(null.GetXAxis()->GetMax().IsEmpty());
    EXPECT_EQ(null.GetXAxis()->GetLabelStyle().mSize, 12);
    // Its record has no bytes at all, not even a version word.
    EXPECT_TRUE(Written(null).empty());
    std::unique_ptr<ChartModel> chart = NewChart();
    null.Copy(chart.get());
    EXPECT_EQ(null.GetVisual()->GetChartType(), kChartType_Bar);
    std::unique_ptr<IModel> clone(null.Clone());
    EXPECT_NE(dynamic_cast<NullChartModel*>(clone.get()), nullptr);
    // A chart copied from the null one takes its null values where it has real parts.
    chart->GetVisual()->SetChartType(kChartType_Pie);
    chart->Copy(&null);
    EXPECT_EQ(chart->GetVisual()->GetChartType(), kChartType_Bar);
    // The copy also drops the one Y series the chart had, because the null list has none.
    EXPECT_EQ(chart->GetYSeriesList()->Size(), 0);
}

// Adds to the file fixture what the stored form needs: calculations placed directly on the chart
// object, the list of numbers in use, and a chart with most of its parts filled in.
class ChartModelFile : public ChartFile {
protected:
    // Stores texts as the chart object's calculations n.
    void StoreCalc(short n, const char* text) {
        ASSERT_EQ(int(Chart().SetCalculation(mList, Text(XMLTest::U(text)), kDBText, n)), 0);
    }
    // Answers the numbers in the order the iterator gives them, and the tests compare that order
    // too.
    std::vector<short> CalcNumbers() {
        std::vector<short> out;
        LayoutObjCalcIndexIter numbers(mList, Chart());
        short n = 0;
        while (numbers.GetNextCalcIndex(n)) out.push_back(n);
        return out;
    }
    // The texts name the fixture's own table and fields, so they can be resolved against the open
    // file. The X series' title stays empty on purpose of the tests that expect "" for it.
    std::unique_ptr<ChartModel> FileChart() {
        std::unique_ptr<ChartModel> chart = NewChart();
        chart->GetChartTitle()->GetCalc()->SetText(XMLTest::U("\"Sales\""));
        chart->GetXAxis()->GetTitle()->GetCalc()->SetText(XMLTest::U("\"Month\""));
        chart->GetYAxis()->GetTitle()->GetCalc()->SetText(XMLTest::U("\"Amount\""));
        chart->GetXSeries()->GetCalc()->SetText(XMLTest::U("Child::Key"));
        chart->GetYSeriesList()->Get(0)->GetCalc()->SetText(XMLTest::U("Child::Value"));
        chart->GetYSeriesList()->Get(0)->GetTitle()->GetCalc()->SetText(XMLTest::U("\"Value\""));
        chart->GetVisual()->SetChartType(kChartType_Line);
        chart->GetLegend()->SetLegendStyle(kLegendStyle_Normal);
        chart->GetSeriesSource()->SetSeriesSource(kSeriesSource_RelatedRecordSet);
        chart->GetSeriesSource()->SetRelatedTable(mMade.child);
        // The chart gets a sort order, but applying it stays off as in a new chart; a test that
        // wants the order in effect switches it on.
        DBSortSpec::Entry entry;
        entry.SetFieldSpec(DBFieldSpec(mMade.child, kValueField, 1));
        chart->GetSeriesSource()->GetSortSpec()->mVector.push_back(entry);
        return chart;
    }
};

TEST_F(ChartModelFile, SavedChartsLoadBackEqualAfterTheFileIsReopened) {
    // Fills more numbers than the chart will use, so that old texts the save ought to replace or
    // remove become visible.
    for (short n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1001}) StoreCalc(n, "\"old\"");
    std::unique_ptr<ChartModel> saved = FileChart();
    saved->GetSeriesSource()->SetApplySort(true);
    EXPECT_TRUE(saved->Save(mList, mChart));
    // One Y series: numbers 0 to 6; 7 to 9 go, 1001 stays.
    EXPECT_EQ(CalcNumbers(), (std::vector<short>{0, 1, 2, 3, 4, 5, 6, 1001}));
    // Kept as plain bytes for the comparison with the chart that is loaded from the newly opened
    // file.
    const Bytes record = Written(*saved);
    Reopen();

    std::unique_ptr<ChartModel> loaded = NewChart();
    ASSERT_TRUE(loaded->Load(mList, mChart));
    EXPECT_EQ(Hex(Written(*loaded)), Hex(record));
    // The empty X series title matters too: it shows that the "old" text stored earlier is gone
    // and does not come back on loading.
    const std::vector<std::pair<const ICalcModel*, const char*>> calcs = {
        {loaded->GetChartTitle()->GetCalc(), "\"Sales\""},
        {loaded->GetXAxis()->GetTitle()->GetCalc(), "\"Month\""},
        {loaded->GetYAxis()->GetTitle()->GetCalc(), "\"Amount\""},
        {loaded->GetXSeries()->GetCalc(), "Child::Key"},
        {loaded->GetXSeries()->GetTitle()->GetCalc(), ""},
        {loaded->GetYSeriesList()->Get(0)->GetCalc(), "Child::Value"},
        {loaded->GetYSeriesList()->Get(0)->GetTitle()->GetCalc(), "\"Value\""},
    };
    for (const auto& [calc, text] : calcs) {
        EXPECT_EQ(Ascii(calc->GetText()), text);
        // A formula is expected where there is a text; the empty calculation is left out of this
        // check.
        if (*text) {
            EXPECT_NE(calc->GetFormula(), nullptr) << text;
        }
    }
    EXPECT_TRUE(*loaded->GetSeriesSource()->GetSortSpec() == *saved->GetSeriesSource()->GetSortSpec());
    std::vector<DBFieldSpec> dependent;
    // While the sort is applied, its field is listed with the chart object as one the chart
    // depends on. The list holds that one field.
    Chart().GetExternalDependentFieldSpecList(mList, dependent);
    ASSERT_EQ(dependent.size(), 1u);
    EXPECT_TRUE(dependent[0] == DBFieldSpec(mMade.child, kValueField, 1));

    // Sort off: no dependent fields, though the series source holds its entries.
    loaded->GetSeriesSource()->SetApplySort(false);
    // Saving again has to replace the list stored before, not add to it; clearing the vector first
    // keeps the earlier answer out of the result.
    EXPECT_TRUE(loaded->Save(mList, mChart));
    dependent.clear();
    Chart().GetExternalDependentFieldSpecList(mList, dependent);
    EXPECT_TRUE(dependent.empty());
}

TEST_F(ChartModelFile, LoadAndSaveRefuseWhatIsNotThere) {
    std::unique_ptr<ChartModel> chart = NewChart();
    // The count is the first index past the end. The cases cover the edge and a step further on
    // both sides, and Save must refuse them just as Load does.
    const short past = mList.GetList()->GetCount();
    for (short index : {short(-1), short(-7), past, short(past + 3)}) {
        EXPECT_FALSE(chart->Load(mList, index)) << index;
        EXPECT_FALSE(chart->Save(mList, index)) << index;
    }
    // An object that stores no record: nothing loads.
    EXPECT_FALSE(chart->Load(mList, mChart));
    EXPECT_FALSE(NullChartModel::sNullChartModel().Save(mList, mChart));
    EXPECT_FALSE(NullChartModel::sNullChartModel().Load(mList, mChart));
}

TEST_F(ChartModelFile, TheXMLFormListsThePartsInOrder) {
    // A chart straight from the builder, so each list has one entry and the values are the
    // defaults.
    std::unique_ptr<ChartModel> chart = NewChart();
    auto [tree, part] = NewTree();
    ASSERT_TRUE(chart->SaveAsXML(tree, part, mList));
    // The list is compared in order, so moving a part within the written XML fails here even if it
    // could still be read.
    EXPECT_EQ(Children(tree, part), (std::vector<std::string>{"Title=", "SeriesSource=", "ChartSeries=", "Visual=",
                                                              "Legend=", "ChartAxis="}));
    QX_XML_Result* series = tree->GetNextChildByName(sQXXML_ChartSeriesListTag(), part, nullptr);
    EXPECT_EQ(Children(tree, series), (std::vector<std::string>{"XSeriesList=", "YSeriesList="}));
    // The X series goes into a list of its own with the same "Series" element that the Y list
    // uses.
    EXPECT_EQ(Children(tree, tree->GetFirstChild(series)), (std::vector<std::string>{"Series="}));
    EXPECT_EQ(Children(tree, tree->GetNextPeer(tree->GetFirstChild(series))), (std::vector<std::string>{"Series="}));
    QX_XML_Result* axes = tree->GetNextChildByName(sQXXML_ChartAxisListTag(), part, nullptr);
    EXPECT_EQ(Children(tree, axes), (std::vector<std::string>{"XAxisList=", "YAxisList="}));
    for (QX_XML_Result* list = tree->GetFirstChild(axes); list; list = tree->GetNextPeer(list))
        EXPECT_EQ(Children(tree, list), (std::vector<std::string>{"Axis="}));
    QX_XML_Result* visual = tree->GetNextChildByName(sQXXML_ChartVisualTag(), part, nullptr);
    EXPECT_EQ(Children(tree, visual), (std::vector<std::string>{"Type=Bar", "Style=Solid", "Appearance=Flat",
                                                                "Scheme=Quillarex Colors", "Background="}));
    QX_XML_Result* xAxis = tree->GetFirstChild(tree->GetFirstChild(axes));
    EXPECT_EQ(Children(tree, xAxis), (std::vector<std::string>{"Title=", "Label=", "ConstrainAxis="}));
    QX_XML_Result* constrain = tree->GetNextChildByName(sQXXML_ChartConstrainAxisTag(), xAxis, nullptr);
    // Minimum and maximum are written even when the constraint is off, so the attribute alone
    // tells whether they count.
    EXPECT_EQ(Ascii(tree->GetAttribute(sQXXML_ChartConstrainAxisEnableAttr(), constrain)), "False");
    EXPECT_EQ(Children(tree, constrain), (std::vector<std::string>{"Min=0", "Max=0"}));
    QX_XML_Result* label = tree->GetNextChildByName(sQXXML_ChartLabelTag(), xAxis, nullptr);
    EXPECT_EQ(Children(tree, label).back(), "Angle=0");

    // Through a file and back: the same record.
    FileChart().swap(chart);
    auto [full, fullPart] = NewTree();
    ASSERT_TRUE(chart->SaveAsXML(full, fullPart, mList));
    // Goes through text and the parser instead of reading the tree just built, so escaping and the
    // quotes in the calculations are tested along the way.
    auto [parsed, top] = Reparse(full);
    std::unique_ptr<ChartModel> read = NewChart();
    ASSERT_TRUE(read->LoadFromXML(parsed, top, mList));
    // What the XML holds: kinds, styles' values, texts; not flags, masks or the sort
    // order of a chart that does not apply it.
    EXPECT_EQ(Hex(Written(*read->GetVisual())), Hex(Written(*chart->GetVisual())));
    EXPECT_EQ(read->GetLegend()->GetLegendStyle(), kLegendStyle_Normal);
    EXPECT_EQ(read->GetSeriesSource()->GetSeriesSource(), kSeriesSource_RelatedRecordSet);
    EXPECT_EQ(read->GetSeriesSource()->GetRelatedTable(), mMade.child);
    EXPECT_TRUE(read->GetXAxis()->GetTitle()->GetCharStyle() == chart->GetXAxis()->GetTitle()->GetCharStyle());
    const std::vector<std::pair<const ICalcModel*, const ICalcModel*>> calcs = {
        {read->GetChartTitle()->GetCalc(), chart->GetChartTitle()->GetCalc()},
        {read->GetXAxis()->GetTitle()->GetCalc(), chart->GetXAxis()->GetTitle()->GetCalc()},
        {read->GetYAxis()->GetTitle()->GetCalc(), chart->GetYAxis()->GetTitle()->GetCalc()},
        {read->GetXSeries()->GetCalc(), chart->GetXSeries()->GetCalc()},
        {read->GetYSeriesList()->Get(0)->GetCalc(), chart->GetYSeriesList()->Get(0)->GetCalc()},
        {read->GetYSeriesList()->Get(0)->GetTitle()->GetCalc(), chart->GetYSeriesList()->Get(0)->GetTitle()->GetCalc()},
    };
    // Texts are compared and not formulas, as the text is what the XML carries.
    for (const auto& [a, b] : calcs) EXPECT_EQ(Ascii(a->GetText()), Ascii(b->GetText()));

    // Legend before title, a second title over the first; empty lists leave their parts.
    auto [ordered, orderedTop] = Parse(
        "<Chart><Legend style=\"Normal\"/><Title><Text><Calculation>\"One\"</Calculation></Text></Title>"
        "<Title><Text><Calculation>\"Two\"</Calculation></Text></Title>"
        "<ChartSeries><XSeriesList/></ChartSeries><ChartAxis><XAxisList/><YAxisList/></ChartAxis></Chart>");
    std::unique_ptr<ChartModel> fresh = NewChart();
    // Taken before loading, to show that an axis whose list is present but empty keeps each byte
    // of its record.
    const Bytes before = Written(*fresh->GetXAxis());
    ASSERT_TRUE(fresh->LoadFromXML(ordered, orderedTop, mList));
    EXPECT_EQ(fresh->GetLegend()->GetLegendStyle(), kLegendStyle_Normal);
    // The elements are handled as they come, so the second title replaces the first.
    EXPECT_EQ(Ascii(fresh->GetChartTitle()->GetCalc()->GetText()), "\"Two\"");
    EXPECT_EQ(Hex(Written(*fresh->GetXAxis())), Hex(before));
    EXPECT_FALSE(NullChartModel::sNullChartModel().SaveAsXML(tree, part, mList));
}

TEST_F(ChartModelFile, AxisCasesInXML) {
    ChartModelBuilder builder;
    std::unique_ptr<AxisModel> axis(static_cast<AxisModel*>(builder.CreateAxisModel()));
    FixPt angle(16);
    // Parsed with a fixed locale, so the point is a decimal point whatever locale the file has.
    angle.Set(XMLTest::U("45.9"), Locale(Locale::Type(1)));
    axis->SetLabelAngle(angle);
    FixPt low(16), high(16);
    low.Set(XMLTest::U("-2.5"), mFile->GetLocale());
    high.Set(XMLTest::U("1250.75"), mFile->GetLocale());
    axis->SetMin(low);
    axis->SetMax(high);
    axis->SetIncludeMinMax(true);
    // The record holds 45.9; the XML the whole part.
    std::unique_ptr<AxisModel> back(static_cast<AxisModel*>(builder.CreateAxisModel()));
    ReadFrom(*back, Written(*axis));
    // The record keeps the full number, unlike the XML below.
    EXPECT_TRUE(back->GetLabelAngle() == angle);
    auto [tree, part] = NewTree();
    ASSERT_TRUE(axis->SaveAsXML(tree, part, mList));
    QX_XML_Result* label = tree->GetNextChildByName(sQXXML_ChartLabelTag(), part, nullptr);
    // The fraction is cut off, not rounded: 45.9 gives 45 and not 46. After the round trip the
    // axis therefore holds 45.
    EXPECT_EQ(Children(tree, label).back(), "Angle=45");
    auto [parsed, top] = Reparse(tree);
    std::unique_ptr<AxisModel> read(static_cast<AxisModel*>(builder.CreateAxisModel()));
    ASSERT_TRUE(read->LoadFromXML(parsed, top, mList));
    EXPECT_EQ(read->GetLabelAngle().AsLongLong(), 45);
    // Limits keep their fraction in the XML, so -2.5 and 1250.75 return unchanged.
    EXPECT_TRUE(read->GetMin() == low);
    EXPECT_TRUE(read->GetMax() == high);
    EXPECT_TRUE(read->GetIncludeMinMax());

    struct Case {
        const char* xml;
        bool include;
    };
    // Both the attribute's name and its value are matched by case: only enable="True" switches the
    // constraint on, while "true" or the name "Enable" leaves it off.
    for (const Case& c : std::vector<Case>{{"<A><ConstrainAxis enable=\"true\"/></A>", false},
                                           {"<A><ConstrainAxis enable=\"True\"/></A>", true},
                                           {"<A><ConstrainAxis Enable=\"True\"/></A>", false}}) {
        auto [t, n] = Parse(c.xml);
        std::unique_ptr<AxisModel> one(static_cast<AxisModel*>(builder.CreateAxisModel()));
        // States the starting value, so that a true result can come from the attribute alone.
        one->SetIncludeMinMax(false);
        ASSERT_TRUE(one->LoadFromXML(t, n, mList));
        EXPECT_EQ(one->GetIncludeMinMax(), c.include) << c.xml;
    }
    NullAxisModel null(new NullTitleModel(new NullCalcModel()));
    EXPECT_FALSE(null.SaveAsXML(tree, part, mList));
}

TEST_F(ChartModelFile, AxisNumbersAreInTheFilesLocale) {
    // Rewrites the stored locale while the file is closed; the check on the next line makes sure
    // that the new session really works with it.
    Reopen(int(Locale::kGerman));
    ASSERT_EQ(mFile->GetLocale().GetType(), Locale::kGerman);
    ChartModelBuilder builder;
    std::unique_ptr<AxisModel> axis(static_cast<AxisModel*>(builder.CreateAxisModel()));
    FixPt low(16), high(16);
    // English here, so that the two numbers are the same as in the test before and only the file's
    // locale can change their written form.
    low.Set(XMLTest::U("-2.5"), Locale(Locale::kEnglish));
    high.Set(XMLTest::U("1250.75"), Locale(Locale::kEnglish));
    axis->SetMin(low);
    axis->SetMax(high);
    auto [tree, part] = NewTree();
    ASSERT_TRUE(axis->SaveAsXML(tree, part, mList));
    QX_XML_Result* constrain = tree->GetNextChildByName(sQXXML_ChartConstrainAxisTag(), part, nullptr);
    // A decimal comma, and no separator for the thousands.
    EXPECT_EQ(Children(tree, constrain), (std::vector<std::string>{"Min=-2,5", "Max=1250,75"}));
    auto [parsed, top] = Reparse(tree);
    std::unique_ptr<AxisModel> read(static_cast<AxisModel*>(builder.CreateAxisModel()));
    ASSERT_TRUE(read->LoadFromXML(parsed, top, mList));
    // Reading must use the same locale as writing; taken as English, "-2,5" would not be -2.5.
    EXPECT_TRUE(read->GetMin() == low);
    EXPECT_TRUE(read->GetMax() == high);
}

TEST_F(ChartModelFile, LegendCasesInXML) {
    ChartModelBuilder builder;
    std::unique_ptr<ChartModel> chart = NewChart();
    ILegendModel& legend = *chart->GetLegend();
    // The low byte is 00 here and has no place in the XML: "#1A0B00" holds the upper three bytes,
    // and reading sets the low one to FF, which gives 0x1A0B00FF.
    legend.SetBorderColor(CharacterStyle::Color{0x1A0B0000});
    legend.SetBorderStyle(kBorderStyle_Rectangular);
    legend.SetLegendStyle(kLegendStyle_Normal);
    auto [tree, part] = NewTree();
    ASSERT_TRUE(legend.SaveAsXML(tree, part, mList));
    // The legend's style is an attribute of its element, whereas the border's style and colour are
    // child elements.
    EXPECT_EQ(Ascii(tree->GetAttribute(sQXXML_ChartLegendStyleAttr(), part)), "Normal");
    QX_XML_Result* border = tree->GetNextChildByName(sQXXML_ChartBorderTag(), part, nullptr);
    EXPECT_EQ(Children(tree, border), (std::vector<std::string>{"Style=Rectangular Border", "Color=#1A0B00"}));
    auto [parsed, top] = Reparse(tree);
    std::unique_ptr<ChartModel> other = NewChart();
    ASSERT_TRUE(other->GetLegend()->LoadFromXML(parsed, top, mList));
    EXPECT_EQ(other->GetLegend()->GetBorderColor().mPixel, 0x1A0B00FFu);
    EXPECT_EQ(other->GetLegend()->GetBorderStyle(), kBorderStyle_Rectangular);
    EXPECT_EQ(other->GetLegend()->GetLegendStyle(), kLegendStyle_Normal);

    // Loaded over the values read just before. The lower-case border text is not taken as the
    // rounded style, so the border stays rectangular, while the short colour "#FFF" is not
    // accepted and replaces the earlier colour with "no colour".
    auto [cases, casesTop] =
        Parse("<Legend style=\"normal\"><Border><Style>rounded border</Style><Color>#FFF</Color></Border></Legend>");
    ASSERT_TRUE(other->GetLegend()->LoadFromXML(cases, casesTop, mList));
    EXPECT_EQ(other->GetLegend()->GetLegendStyle(), kLegendStyle_Normal);
    EXPECT_EQ(other->GetLegend()->GetBorderStyle(), kBorderStyle_Rectangular);
    EXPECT_EQ(other->GetLegend()->GetBorderColor(), kNoColor);

    // A border style without a text writes the legend style's again.
    legend.SetBorderStyle(BorderStyle(9));
    auto [again, againPart] = NewTree();
    ASSERT_TRUE(legend.SaveAsXML(again, againPart, mList));
    QX_XML_Result* border9 = again->GetNextChildByName(sQXXML_ChartBorderTag(), againPart, nullptr);
    EXPECT_EQ(Children(again, border9).front(), "Style=Normal");
}

TEST_F(ChartModelFile, VisualCasesInXML) {
    // The numbers to set and the texts expected for them, in the order in which the elements are
    // written.
    struct Case {
        int32_t type, style, appearance, scheme;
        std::vector<std::string> written;
    };
    // The text of a style depends on the chart type: 1 is "Curve Fitting" for a line, "Semi
    // Transparent" for a pie and "Shaded" for a horizontal bar. A number without a text repeats
    // the one written before it, so style 4 of an area chart gives "Area" and scheme 40 gives
    // "3D". With type 9 there is no earlier text to repeat, and the values stay empty.
    const std::vector<Case> cases = {
        {2, 1, 0, 0, {"Type=Line", "Style=Curve Fitting", "Appearance=Flat", "Scheme=Quillarex Colors"}},
        {4, 0, 1, 19, {"Type=Pie", "Style=Opaque", "Appearance=3D", "Scheme=Sea Glass"}},
        {4, 1, 1, 5, {"Type=Pie", "Style=Semi Transparent", "Appearance=3D", "Scheme=Pastels"}},
        {1, 1, 0, 7, {"Type=Horizontal Bar", "Style=Shaded", "Appearance=Flat", "Scheme=Gray"}},
        {9, 0, 5, 40, {"Type=", "Style=", "Appearance=", "Scheme="}},
        {3, 4, 1, 40, {"Type=Area", "Style=Area", "Appearance=3D", "Scheme=3D"}},
    };
    ChartModelBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written[0]);
        std::unique_ptr<IVisualModel> visual(builder.CreateVisual());
        visual->SetChartType(ChartType(c.type));
        visual->SetChartStyle(ChartStyle(c.style));
        visual->SetChartAppearance(ChartAppearance(c.appearance));
        visual->SetColorScheme(ColorScheme(c.scheme));
        auto [tree, part] = NewTree();
        ASSERT_TRUE(visual->SaveAsXML(tree, part, mList));
        std::vector<std::string> children = Children(tree, part);
        // It comes last and is no part of the expected texts, so it is taken off before comparing.
        children.pop_back();  // "Background"
        EXPECT_EQ(children, c.written);
    }
    // Every scheme both ways.
    for (int scheme = 0; scheme <= 19; ++scheme) {
        std::unique_ptr<IVisualModel> visual(builder.CreateVisual());
        visual->SetColorScheme(ColorScheme(scheme));
        auto [tree, part] = NewTree();
        ASSERT_TRUE(visual->SaveAsXML(tree, part, mList));
        auto [parsed, top] = Reparse(tree);
        std::unique_ptr<IVisualModel> read(builder.CreateVisual());
        // Starts from another scheme than the default, so that scheme 0 has to be read too and is
        // not simply left over from the builder.
        read->SetColorScheme(ColorScheme(3));
        ASSERT_TRUE(read->LoadFromXML(parsed, top, mList));
        EXPECT_EQ(int(read->GetColorScheme()), scheme);
    }
    struct Read {
        const char* xml;
        int32_t type, style, appearance;
    };
    // "Shaded" is read as style 1 for a line as well, although a line writes that style under
    // another name. The appearance is matched by case: "Flat" gives 0 and "flat" gives 1.
    for (const Read& r : std::vector<Read>{{"<V><Type>Line</Type><Style>Shaded</Style></V>", 2, 1, 0},
                                           {"<V><Type>bar</Type><Appearance>flat</Appearance></V>", 0, 0, 1},
                                           {"<V><Type>Pie</Type><Style>opaque</Style><Appearance>Flat</Appearance></V>",
                                            4, 0, 0}}) {
        auto [tree, top] = Parse(r.xml);
        std::unique_ptr<IVisualModel> read(builder.CreateVisual());
        // The type starts as area, which no case expects, so each result must stem from reading
        // the XML.
        read->SetChartType(kChartType_Area);
        ASSERT_TRUE(read->LoadFromXML(tree, top, mList));
        EXPECT_EQ(int32_t(read->GetChartType()), r.type) << r.xml;
        EXPECT_EQ(int32_t(read->GetChartStyle()), r.style) << r.xml;
        EXPECT_EQ(int32_t(read->GetChartAppearance()), r.appearance) << r.xml;
        if (r.type == 2) {
            auto [back, backPart] = NewTree();
            ASSERT_TRUE(read->SaveAsXML(back, backPart, mList));
            // Reading accepts more style names than writing produces: what came in as "Shaded"
            // goes out under the line chart's own text. Index 1 is the style, right after the
            // type.
            EXPECT_EQ(Children(back, backPart)[1], "Style=Curve Fitting");
        }
    }
}

}  // namespace
}  // namespace Quarn
