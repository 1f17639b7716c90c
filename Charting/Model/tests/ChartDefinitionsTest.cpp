// The chart context and the two definitions a chart model fills for a drawing, on a real
// file of 1,000 records with a layout of every part kind, a window and a found set sorted
// by group and amount; group boundaries are checked in SQLite over the same rows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Data/tests/ChartDataFixture.h"
#include "Charting/Model/ChartContext.h"
#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "Charting/Utils/FontServices.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

namespace Quarn::ChartDataTest {
namespace {

using QXChart::ChartContext;
using QXChart::ChartDataDefinition;
using QXChart::ChartFormatDefinition;
using QXChart::ChartModel;

// Each kind appears once, which lets the fixture key its charts by part type. The header comes
// first, and the test that removes the body relies on that.
constexpr LayoutPart::PartType kParts[] = {
    LayoutPart::kHeader,         LayoutPart::kLeadingGrandSummary,  LayoutPart::kLeadingSubSummary,
    LayoutPart::kBody,           LayoutPart::kTrailingSubSummary,   LayoutPart::kTrailingGrandSummary,
    LayoutPart::kFooter};
constexpr int kPartHeight = 40;

// Unwraps a record key to a plain number, so that it can be compared with the ids that SQLite
// returns.
uint64_t Id(const HBSerialKey<9>& key) { return key.GetSerialKeyValue(); }

// Adds a layout, its charts and a window to the files of the base fixture. A test makes a found
// set, gets a chart from Stored, says with Context where and for which record it is drawn, and
// lets Data or Format fill a definition. The expected records come from One and the two group
// helpers, which ask SQLite instead of the charting code.
class ChartDrawing : public ChartFiles {
protected:
    void SetUp() override {
        ChartFiles::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // code below would go on with a file that may not have been made.
        ASSERT_FALSE(HasFatalFailure());
        mLayout = std::make_unique<QXLayout>(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(mLayout->Open()), 0);
        LayoutPartList& parts = *mLayout->GetPartList().GetList();
        for (LayoutPart::PartType type : kParts) {
            LayoutPart part(type, Coord(float(kPartHeight)));
            if (type == LayoutPart::kLeadingSubSummary || type == LayoutPart::kTrailingSubSummary) {
                // Both sub-summaries break on the group field. A sort that includes this field
                // gives them a break level, while a sort by amount alone gives them none, and
                // tests below cover both situations.
                HBKey<15> key;
                DBFieldSpec(Main(), kGroupField, 1).GetFieldSpecKey(key);
                part.SetBreakKey(key);
            }
            ASSERT_TRUE(parts.AddPart(part));
        }
        // Has to run before the loop below, which places each chart by the mTop of its part.
        parts.RecalcOffsets();
        mList = mLayout->GetObjectList(true);
        // One chart in each part, its top-left point 5 points below the part's top.
        for (short i = 0; i < parts.GetPartCount(); ++i) {
            const float top = float(parts.GetPart(i)->mDef.mTop) + 5;
            LayoutObject chart(LayoutObject::kExternalChart);
            chart.mBoundsRect = CoordRect(Coord(10), Coord(top), Coord(100), Coord(20));
            // The index that Add returns is how a context later names the chart object. A negative
            // one means that the object was not added.
            const short index = mList.GetList()->Add(chart, nullptr);
            ASSERT_GE(index, 0);
            mCharts[parts.GetPart(i)->GetType()] = index;
        }
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Undoes SetUp from the inside out: the object list goes before the layout it came from, and
    // the layout before the base class takes down the file. The font service is removed first,
    // because a test installs a local object of its own and a pointer to it must not outlive the
    // test. The window is only forgotten here, not deleted.
    void TearDown() override {
        QXChart::FontServicesFactory::Install(nullptr);
        mList = LayoutObjectListIter();
        mLayout.reset();
        mWindow = nullptr;
        ChartFiles::TearDown();
    }

    // Uses mFound as it is at the time of the call, so a test calls MakeFoundSet first. A part
    // type without a chart makes at() throw.
    ChartContext Context(LayoutPart::PartType part, uint64_t row) const {
        return ChartContext(mWindow, HBSerialKey<9>(row), mFound, mList, mCharts.at(part));
    }
    // Takes the object index as it comes, without a lookup, so that tests can pass indexes that
    // name no object.
    ChartContext Context(short index, uint64_t row) const {
        return ChartContext(mWindow, HBSerialKey<9>(row), mFound, mList, index);
    }

    // A new chart as the builder makes it, changed, stored in the body's chart object and
    // loaded back: its calculations then hold their parsed forms, as a drawn chart's do.
    std::unique_ptr<ChartModel> Stored(const std::function<void(ChartModel&)>& change) {
        // CreateChart hands back a base pointer to a new object, and the unique_ptr takes over its
        // deletion. The cast relies on the builder making a ChartModel.
        std::unique_ptr<ChartModel> chart(static_cast<ChartModel*>(QXChart::ChartModelBuilder().CreateChart()));
        change(*chart);
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one. Each call overwrites the chart stored by the call before
        // it. The body's object serves for charts of every part, since the part comes from the
        // context and not from the chart.
        EXPECT_TRUE(chart->Save(mList, mCharts.at(LayoutPart::kBody)));
        std::unique_ptr<ChartModel> loaded(static_cast<ChartModel*>(QXChart::ChartModelBuilder().CreateChart()));
        EXPECT_TRUE(loaded->Load(mList, mCharts.at(LayoutPart::kBody)));
        return loaded;
    }
    static void SetText(QXChart::ICalcModel* calc, const char* text) { calc->SetText(XMLTest::U(text)); }

    // The type of the second argument picks the GetDefinition overload, here and in Format. Each
    // call starts from a fresh definition, so nothing from an earlier chart or context can carry
    // over.
    ChartDataDefinition Data(const ChartModel& chart, const ChartContext& context) {
        ChartDataDefinition definition;
        chart.GetDefinition(context, definition);
        return definition;
    }
    ChartFormatDefinition Format(const ChartModel& chart, const ChartContext& context) {
        ChartFormatDefinition definition;
        chart.GetDefinition(context, definition);
        return definition;
    }

    // The found set sorted by group, then amount, as the tests' groups are made.
    void SortByGroupAndAmount() { MakeFoundSet({{kGroupField, false}, {kAmountField, false}}); }
    // One record id from SQLite.
    uint64_t One(const std::string& sql) const {
        const auto rows = mRef.Rows(sql);
        EXPECT_EQ(rows.size(), 1u) << sql;
        // Reads the first column of the first row. After an empty result the size check has
        // already failed the test, and 0 is returned instead of reading through begin() of an
        // empty container.
        return rows.empty() ? 0 : uint64_t(std::stoull(rows.begin()->second.at(0).text));
    }
    // The first and last records of the group of a record, in the found set's order
    // (empty amounts first, ties by record id).
    uint64_t FirstOfGroup(uint64_t row) const {
        // In SQLite "amount IS NOT NULL" is 0 for an empty amount and 1 otherwise, so amounts of
        // empty, 5 and 3 come out as empty, 3, 5. The record must have a group: a comparison with
        // NULL matches no row, and One would then report a failure.
        return One("SELECT id FROM main WHERE grp = (SELECT grp FROM main WHERE id = " + std::to_string(row) +
                   ") ORDER BY amount IS NOT NULL, amount, id LIMIT 1");
    }
    uint64_t LastOfGroup(uint64_t row) const {
        // The same three sort keys as in FirstOfGroup, each reversed, so the first row here is the
        // last row there. With equal amounts the highest id wins. In a group of one record both
        // helpers give that record.
        return One("SELECT id FROM main WHERE grp = (SELECT grp FROM main WHERE id = " + std::to_string(row) +
                   ") ORDER BY amount IS NOT NULL DESC, amount DESC, id DESC LIMIT 1");
    }
    uint64_t Count(const HBSerialKey<5>& occurrence) const {
        return QXChart::GetTableModCount(*mFile, occurrence).GetSerialKeyValue();
    }

    std::unique_ptr<QXLayout> mLayout;
    LayoutObjectListIter mList;
    // The index in mList of the chart that SetUp placed in each part.
    std::map<LayoutPart::PartType, short> mCharts;
    TestWindow* mWindow = nullptr;
};

// ---- the context ----

TEST_F(ChartDrawing, TheContextGivesThePartHoldingTheObjectsTopLeftPoint) {
    MakeFoundSet();
    for (LayoutPart::PartType type : kParts) {
        // Record 3 has no special role: the checks below only see that the context hands back the
        // row, window and found set it was given.
        const ChartContext context = Context(type, 3);
        ASSERT_NE(context.GetPart(), nullptr) << int(type);
        EXPECT_EQ(context.GetPart()->GetType(), type);
        EXPECT_EQ(context.GetPartType(), type);
        EXPECT_EQ(Id(context.GetRowKey()), 3u);
        EXPECT_EQ(context.GetWindowModel(), mWindow);
        EXPECT_EQ(context.GetResultSet().Get(), mFound.Get());
    }
    // An object below every part, an index of -1 and one past the list: the body.
    LayoutObject below(LayoutObject::kExternalChart);
    // Seven parts of 40 points make 280 points in all, so a top of 5000 lies well below the last
    // part.
    below.mBoundsRect = CoordRect(Coord(10), Coord(5000), Coord(100), Coord(20));
    const short outside = mList.GetList()->Add(below, nullptr);
    ASSERT_GE(outside, 0);
    // The object is added before this list is built, so GetCount() is already one past it. 32767
    // is the largest short. The elements of a braced list in a range-based loop must share one
    // type, hence the casts.
    for (short index : {outside, short(-1), mList.GetList()->GetCount(), short(32767)})
        EXPECT_EQ(Context(index, 1).GetPartType(), LayoutPart::kBody) << index;
}

TEST_F(ChartDrawing, WithoutABodyTheFirstPartAndWithoutPartsType9) {
    MakeFoundSet();
    // A reference to the layout's own list, so each removal is seen by the contexts made after it.
    LayoutPartList& parts = *mLayout->GetPartList().GetList();
    ASSERT_TRUE(parts.RemovePart(parts.mBodyIndex));
    EXPECT_EQ(Context(short(-1), 1).GetPartType(), LayoutPart::kHeader);
    while (parts.GetPartCount() > 0) ASSERT_TRUE(parts.RemovePart(0));
    // The footer's chart is still in the object list, so the index is valid and only the parts are
    // gone. GetPart() is then null, and callers that want just the type can ask GetPartType(),
    // which still answers.
    const ChartContext context = Context(mCharts.at(LayoutPart::kFooter), 1);
    EXPECT_EQ(context.GetPart(), nullptr);
    EXPECT_EQ(context.GetPartType(), LayoutPart::kNoPart);
}

// ---- data definitions ----

TEST_F(ChartDrawing, TheRecordSelectorFollowsThePartType) {
    MakeFoundSet();
    std::unique_ptr<ChartModel> chart = Stored([](ChartModel&) {});
    // The selector changes after the body: the body itself still gives 0, and the three parts that
    // follow it in kParts give 1.
    const std::map<LayoutPart::PartType, int> want = {
        {LayoutPart::kHeader, 0},           {LayoutPart::kLeadingGrandSummary, 0},
        {LayoutPart::kLeadingSubSummary, 0}, {LayoutPart::kBody, 0},
        {LayoutPart::kTrailingSubSummary, 1}, {LayoutPart::kTrailingGrandSummary, 1}, {LayoutPart::kFooter, 1}};
    for (const auto& [type, selector] : want)
        EXPECT_EQ(int(Data(*chart, Context(type, 1)).GetRecordSelector()), selector) << int(type);
    // A body chart on an unsorted set reads every record from the start.
    const ChartDataDefinition body = Data(*chart, Context(LayoutPart::kBody, 7));
    // Source 2 is what a new chart has when a test sets no other; the related-records test below
    // uses 1 and 3. The levels 0 to 65535 leave no level out. The context names record 7, yet the
    // row key is the start of the set, so a body chart with this source does not begin at its own
    // record.
    EXPECT_EQ(int(body.GetSeriesSource()), 2);
    EXPECT_EQ(body.GetMinTraversalLevel(), 0);
    EXPECT_EQ(body.GetMaxTraversalLevel(), 65535);
    EXPECT_EQ(body.GetRowKey(), DBRow::MakeKey(KBegin));
    EXPECT_EQ(body.GetFileUser(), mFile);
    EXPECT_EQ(body.GetTableAliasKey(), Main());
    EXPECT_EQ(body.GetRowSetKey(), mFound->GetListKey());
    EXPECT_EQ(body.GetRelatedTableKey(), KUnknown);
    EXPECT_TRUE(body.GetLocale() == mWindow->GetLocale());
}

TEST_F(ChartDrawing, ASubSummaryChartReadsTheGroupOfItsRecord) {
    SortByGroupAndAmount();
    // Grouping moves only the lower level: the range is 0 to 1 without it and 1 to 1 with it. The
    // upper level and the starting record stay the same.
    for (bool grouped : {false, true}) {
        std::unique_ptr<ChartModel> chart = Stored([&](ChartModel& c) {
            c.GetSeriesSource()->SetShowDataForGroupsOfRecordsWhenSorted(grouped);
        });
        for (uint64_t row : {500u, 123u, 998u}) {
            for (LayoutPart::PartType type : {LayoutPart::kLeadingSubSummary, LayoutPart::kTrailingSubSummary}) {
                SCOPED_TRACE("row " + std::to_string(row) + " part " + std::to_string(int(type)) +
                             (grouped ? " grouped" : ""));
                const ChartDataDefinition data = Data(*chart, Context(type, row));
                EXPECT_EQ(data.GetMaxTraversalLevel(), 1);
                EXPECT_EQ(data.GetMinTraversalLevel(), grouped ? 1 : 0);
                // Reading starts at the group's first record even for the trailing part, although
                // the titles of that part belong to the last record.
                EXPECT_EQ(Id(data.GetRowKey()), FirstOfGroup(row));
                const ChartFormatDefinition format = Format(*chart, Context(type, row));
                // The break field is the first of the two sort fields. The data definition counts
                // that as level 1 and the format definition as level 2, so the two numbers must
                // not be compared directly.
                EXPECT_EQ(format.GetSummaryLevel(), 2);
                EXPECT_EQ(Id(format.GetRowKey()),
                          type == LayoutPart::kTrailingSubSummary ? LastOfGroup(row) : FirstOfGroup(row));
            }
        }
    }
}

TEST_F(ChartDrawing, ABreakFieldOutsideTheSortReadsEveryLevelFromTheStart) {
    MakeFoundSet({{kAmountField, false}});
    std::unique_ptr<ChartModel> chart = Stored([](ChartModel& c) {
        // Grouping is asked for on purpose: without a break level it has no effect, and the lower
        // level checked below stays 0 where the grouped sub-summary above gave 1.
        c.GetSeriesSource()->SetShowDataForGroupsOfRecordsWhenSorted(true);
    });
    const ChartDataDefinition data = Data(*chart, Context(LayoutPart::kTrailingSubSummary, 500));
    EXPECT_EQ(data.GetMinTraversalLevel(), 0);
    EXPECT_EQ(data.GetMaxTraversalLevel(), 65535);
    EXPECT_EQ(data.GetRowKey(), DBRow::MakeKey(KBegin));
    const ChartFormatDefinition format = Format(*chart, Context(LayoutPart::kTrailingSubSummary, 500));
    // The same value as for a chart on an unsorted set, so here 65535 stands for having no summary
    // level.
    EXPECT_EQ(format.GetSummaryLevel(), 65535);
    // Not sorted on the break field: the last record of the whole set.
    EXPECT_EQ(Id(format.GetRowKey()),
              One("SELECT id FROM main ORDER BY amount IS NOT NULL DESC, amount DESC, id DESC LIMIT 1"));
}

TEST_F(ChartDrawing, GrandSummariesReadTheGroupsOfTheWholeSortAndTitleTheFirstAndLastRecords) {
    SortByGroupAndAmount();
    std::unique_ptr<ChartModel> chart = Stored([](ChartModel& c) {
        c.GetSeriesSource()->SetShowDataForGroupsOfRecordsWhenSorted(true);
    });
    const ChartDataDefinition data = Data(*chart, Context(LayoutPart::kTrailingGrandSummary, 500));
    // The sort has two fields, and the lower level is 2 with grouping on; a sub-summary on the
    // same sort gave 1. The upper level is open, because the chart covers the whole set and not
    // one group.
    EXPECT_EQ(data.GetMinTraversalLevel(), 2);
    EXPECT_EQ(data.GetMaxTraversalLevel(), 65535);
    EXPECT_EQ(data.GetRowKey(), DBRow::MakeKey(KBegin));
    // Record 500 is passed for the grand summaries too, but the part decides: the trailing one
    // takes the last record of the sort and the leading one the first.
    EXPECT_EQ(Id(Format(*chart, Context(LayoutPart::kTrailingGrandSummary, 500)).GetRowKey()),
              One("SELECT id FROM main ORDER BY grp DESC, amount IS NOT NULL DESC, amount DESC, id DESC LIMIT 1"));
    EXPECT_EQ(Id(Format(*chart, Context(LayoutPart::kLeadingGrandSummary, 500)).GetRowKey()),
              One("SELECT id FROM main ORDER BY grp, amount IS NOT NULL, amount, id LIMIT 1"));
    // A body chart titles its own record.
    EXPECT_EQ(Id(Format(*chart, Context(LayoutPart::kBody, 500)).GetRowKey()), 500u);
}

TEST_F(ChartDrawing, OutsideBrowseModeTheTableCountIsZero) {
    // Makes the browse count differ from 0. If it were 0 already, the zero expected in Find mode
    // would prove nothing, which is why the value is also checked against 0 below.
    DeleteRecord(17);  // a change the table counts
    MakeFoundSet();
    std::unique_ptr<ChartModel> chart = Stored([](ChartModel&) {});
    const uint64_t browse = Data(*chart, Context(LayoutPart::kBody, 1)).GetTableModCount().GetSerialKeyValue();
    EXPECT_EQ(browse, Count(Main()));
    EXPECT_NE(browse, 0u);
    // Chart, file and found set stay as they were, so the mode alone accounts for the different
    // count. The context is built again after the switch.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(Data(*chart, Context(LayoutPart::kBody, 1)).GetTableModCount().GetSerialKeyValue(), 0u);
}

TEST_F(ChartDrawing, RelatedRecordsReadFromTheRecordOverThePathsCounts) {
    DeleteRecord(17);
    MakeFoundSet();
    ASSERT_NE(Count(Main()), 0u);
    for (int kind : {1, 3}) {
        std::unique_ptr<ChartModel> chart = Stored([&](ChartModel& c) {
            c.GetSeriesSource()->SetSeriesSource(QXChart::SeriesSource(kind));
            // Set for both kinds, so that the kinds can be told apart: kind 3 reports the table,
            // while kind 1 leaves the related key unknown although a table was chosen.
            c.GetSeriesSource()->SetRelatedTable(mMade.child);
        });
        // With source 2 a trailing grand summary starts at the beginning of the set. With these
        // two kinds it starts at the record of the context, here 5, so the source outranks the
        // part.
        const ChartDataDefinition data = Data(*chart, Context(LayoutPart::kTrailingGrandSummary, 5));
        SCOPED_TRACE(kind);
        EXPECT_EQ(Id(data.GetRowKey()), 5u);
        EXPECT_EQ(data.GetMinTraversalLevel(), 0);
        EXPECT_EQ(data.GetMaxTraversalLevel(), 65535);
        if (kind == 3) {
            EXPECT_EQ(data.GetRelatedTableKey(), mMade.child);
            // Both ends of the one relationship.
            EXPECT_EQ(data.GetRelatedTableSumModCount().GetSerialKeyValue(), Count(Main()) + Count(mMade.child));
        } else {
            EXPECT_EQ(data.GetRelatedTableKey(), KUnknown);
        }
    }
}

TEST_F(ChartDrawing, CalculationsReadingAnotherOccurrenceAddItsCount) {
    DeleteRecord(17);
    MakeFoundSet();
    ASSERT_NE(Count(Main()), 0u);
    // One X calculation, the Y calculations, and whether any of them reads a field of Child.
    struct Case {
        const char* x;
        std::vector<const char*> ys;
        bool child;
    };
    const Case cases[] = {
        {"Main::Key", {"Main::Amount"}, false},
        {"Main::Key", {"Child::Value"}, true},
        // Met twice, in two calculations and twice in one: still the one count.
        {"Child::Key", {"Child::Value & Child::Key", "Main::Amount"}, true},
    };
    // Expected for a calculation that reads Child: the counts of both ends of the relationship
    // added together, not the count of Child alone.
    const uint64_t path = Count(Main()) + Count(mMade.child);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        std::unique_ptr<ChartModel> chart = Stored([&](ChartModel& model) {
            SetText(model.GetXSeries()->GetCalc(), c.x);
            // A new chart already has a Y series, so the loop below appends only what is lacking:
            // nothing for one calculation, one series for two.
            QXChart::ISeriesListModel& ys = *model.GetYSeriesList();
            while (ys.Size() < int(c.ys.size())) ys.Append(ys.CreateSeries());
            for (size_t i = 0; i < c.ys.size(); ++i) SetText(ys.Get(int(i))->GetCalc(), c.ys[i]);
        });
        const ChartDataDefinition data = Data(*chart, Context(LayoutPart::kBody, 1));
        // The definition carries each calculation twice, as its text and as its parsed formula.
        // The formula is there because the chart went through Stored.
        EXPECT_EQ(XMLTest::Utf8(data.GetXSeriesCalc()), c.x);
        EXPECT_NE(data.GetXSeriesFormula(), nullptr);
        ASSERT_EQ(data.GetNumYSeries(), int(c.ys.size()));
        for (size_t i = 0; i < c.ys.size(); ++i) {
            EXPECT_EQ(XMLTest::Utf8(data.GetYSeriesCalc(int(i))), c.ys[i]);
            EXPECT_NE(data.GetYSeriesFormula(int(i)), nullptr);
        }
        const QXChart::TableModCountInfo& counts = data.GetTableModCountInfo();
        // Reading only Main adds no entry, since that table has its own count in the definition.
        // The check is fatal because GetBegin() is dereferenced below, which needs an entry.
        ASSERT_EQ(counts.GetCount(), c.child ? 1u : 0u);
        if (c.child) {
            EXPECT_EQ(counts.GetBegin()->first, mMade.child);
            EXPECT_EQ(counts.GetBegin()->second.GetSerialKeyValue(), path);
        }
    }
}

// ---- format definitions ----

TEST_F(ChartDrawing, TheFormatCarriesTheTitleCalculationsAxisAndColours) {
    MakeFoundSet();
    using Color = CharacterStyle::Color;
    std::unique_ptr<ChartModel> chart = Stored([](ChartModel& c) {
        // The inner quotes belong to the calculation: it is a text constant, and the definition
        // gives back the calculation's text, quotes included, not its result.
        SetText(c.GetChartTitle()->GetCalc(), "\"Sales\"");
        SetText(c.GetXAxis()->GetTitle()->GetCalc(), "Main::Key");
        SetText(c.GetYAxis()->GetTitle()->GetCalc(), "\"Amount\"");
        QXChart::ISeriesListModel& ys = *c.GetYSeriesList();
        // The builder's series is number 0, so this one becomes number 1.
        ys.Append(ys.CreateSeries());
        SetText(ys.Get(0)->GetTitle()->GetCalc(), "\"First\"");
        SetText(ys.Get(1)->GetTitle()->GetCalc(), "Main::Group");
        c.GetXAxis()->SetLabelAngle(FixPt(45, 0));
        c.GetYAxis()->SetMin(FixPt(-10, 0));
        c.GetYAxis()->SetMax(FixPt(250, 0));
        c.GetYAxis()->SetIncludeMinMax(true);
        c.GetVisual()->SetChartType(QXChart::kChartType_Area);
        c.GetVisual()->SetColorScheme(QXChart::ColorScheme(7));
        QXChart::IGradientColorModel& background = *c.GetVisual()->GetBackgroundColor();
        // Cleared first so that the two colours appended next are the first and second in the
        // list, whatever the builder had put there.
        background.GetColorList()->Clear();
        // A colour is packed as red, green, blue and one more byte: 0x336699FF is compared below
        // as 0x33, 0x66 and 0x99, and the lowest byte has no part in the check.
        background.GetColorList()->Append(Color{0x336699FF});
        background.GetColorList()->Append(Color{0xFF0080FF});
        background.SetColorStyle(QXChart::kColorStyle_Gradient);
        background.SetGradientType(QXChart::kGradientType_Radial);
        background.SetRadialGradientProperty(QXChart::kRadial_UpperRight);
        QXChart::IGradientColorModel& legend = *c.GetLegend()->GetBackgroundColor();
        legend.GetColorList()->Clear();
        legend.GetColorList()->Append(Color{0x01020304});  // one colour: the second is black
        legend.SetLinearGradientProperty(QXChart::kLinear_LeftRight);
        c.GetLegend()->SetBorderColor(Color{0xFEDCBA00});
        c.GetLegend()->SetBorderStyle(QXChart::kBorderStyle_Rounded);
        c.GetLegend()->SetLegendStyle(QXChart::kLegendStyle_Normal);
    });
    const ChartFormatDefinition format = Format(*chart, Context(LayoutPart::kBody, 4));
    // The position is the calculation's id: chart title 0, X axis title 1, Y axis title 2, then
    // the series titles from 3 on in series order.
    const std::vector<std::string> texts = {"\"Sales\"", "Main::Key", "\"Amount\"", "\"First\"", "Main::Group"};
    ASSERT_EQ(format.GetNumCalcs(), int(texts.size()));
    for (int id = 0; id < int(texts.size()); ++id) {
        EXPECT_EQ(XMLTest::Utf8(format.GetCalcByID(id)), texts[size_t(id)]) << id;
        // Starts as null, so a formula that is not null afterwards must have been set by the call.
        DBCalcFormula* formula = nullptr;
        format.GetCalcFormulaByID(id, formula);
        EXPECT_NE(formula, nullptr) << id;
    }
    EXPECT_EQ(format.GetXLabelAngle(), 45.0f);
    EXPECT_EQ(format.GetMinYAxis(), -10.0f);
    EXPECT_EQ(format.GetMaxYAxis(), 250.0f);
    EXPECT_EQ(int(format.GetChartType()), QXChart::kChartType_Area);
    EXPECT_EQ(int(format.GetColourScheme()), 7);
    EXPECT_EQ(int(format.GetLegendStyle()), QXChart::kLegendStyle_Normal);
    EXPECT_EQ(int(format.GetLegendBorderStyle()), QXChart::kBorderStyle_Rounded);
    struct Rgb {
        float r, g, b;
    };
    // Exact float comparison works because the expected value is computed as a byte divided by
    // 255: 0x33 is 51, and 51 / 255 is about 0.2. A conversion that rounds in another way would
    // fail here.
    auto expectRgb = [](const Rgb& got, unsigned r, unsigned g, unsigned b, const char* what) {
        EXPECT_EQ(got.r, float(r) / 255.0f) << what;
        EXPECT_EQ(got.g, float(g) / 255.0f) << what;
        EXPECT_EQ(got.b, float(b) / 255.0f) << what;
    };
    Rgb c;
    format.Background().GetColour1(c.r, c.g, c.b);
    expectRgb(c, 0x33, 0x66, 0x99, "background 1");
    format.Background().GetColour2(c.r, c.g, c.b);
    expectRgb(c, 0xFF, 0x00, 0x80, "background 2");
    format.LegendBackground().GetColour1(c.r, c.g, c.b);
    expectRgb(c, 0x01, 0x02, 0x03, "legend 1");
    format.LegendBackground().GetColour2(c.r, c.g, c.b);
    expectRgb(c, 0, 0, 0, "legend 2");
    format.GetLegendBorderColour(c.r, c.g, c.b);
    expectRgb(c, 0xFE, 0xDC, 0xBA, "border");
    EXPECT_EQ(int(format.Background().GetColourStyle()), QXChart::kColorStyle_Gradient);
    EXPECT_EQ(int(format.Background().GetGradientType()), QXChart::kGradientType_Radial);
    EXPECT_EQ(int(format.Background().GetRadialGradientProperty()), QXChart::kRadial_UpperRight);
    EXPECT_EQ(int(format.LegendBackground().GetLinearGradientProperty()), QXChart::kLinear_LeftRight);
    EXPECT_EQ(format.GetFileUser(), mFile);
    EXPECT_EQ(format.GetTableAliasKey(), Main());
    EXPECT_EQ(format.GetRowSetKey(), mFound->GetListKey());
    EXPECT_EQ(Id(format.GetRowKey()), 4u);
    EXPECT_EQ(format.GetSummaryLevel(), 65535);

    // A free Y axis gives the invalid range; the title calculations say what they read.
    std::unique_ptr<ChartModel> free = Stored([](ChartModel& c) {
        // Both limits are stored, and only the flag is off, so it is the flag and not a lack of
        // values that frees the axis. The definition then has a minimum above its maximum.
        c.GetYAxis()->SetMin(FixPt(-10, 0));
        c.GetYAxis()->SetMax(FixPt(250, 0));
        c.GetYAxis()->SetIncludeMinMax(false);
    });
    const ChartFormatDefinition unfixed = Format(*free, Context(LayoutPart::kBody, 4));
    EXPECT_GT(unfixed.GetMinYAxis(), unfixed.GetMaxYAxis());
    // The titles read Main::Group and Main::Key, so the format depends on those two fields. The Y
    // axis title is the text constant "Amount", which names no field, hence no dependency on the
    // amount field.
    EXPECT_TRUE(format.DependsOn(DBFieldSpec(Main(), kGroupField, 1)));
    EXPECT_TRUE(format.DependsOn(DBFieldSpec(Main(), kTextField, 1)));
    EXPECT_FALSE(format.DependsOn(DBFieldSpec(Main(), kAmountField, 1)));
    EXPECT_FALSE(unfixed.DependsOn(DBFieldSpec(Main(), kGroupField, 1)));
}

// Fonts as a font service scripted by the test finds them.
class ScriptedFonts : public QXChart::IFontServices {
public:
    struct Font : QXChart::IFont {
        Font(std::string file, unsigned short face) : mFile(std::move(file)), mFace(face) {}
        unistring GetFileName() const override { return XMLTest::U(mFile.c_str()); }
        unsigned short GetFontFace() const override { return mFace; }
        std::string mFile;
        unsigned short mFace;
    };
    // Answers by the two switches and records each request. With no font found it returns null,
    // which makes the definition use its fallback name.
    std::shared_ptr<QXChart::IFont> GetFont(const DBFileUser&, CharacterStyle style) const override {
        mAsked.push_back(style);
        const bool bold = (style.mFace & CharacterStyle::kFaceBold) != 0;
        if (!mFound) return nullptr;
        // A missing bold font is not reported as null: the plain font comes back with face 0, so
        // the caller has to look at the returned face to learn whether bold exists.
        if (bold && !mHasBold) return std::make_shared<Font>("/fonts/Sans.ttf", 0);
        return std::make_shared<Font>(bold ? "/fonts/Sans Bold.ttf" : "/fonts/Sans.ttf",
                                      bold ? CharacterStyle::kFaceBold : 0);
    }
    bool mFound = true;
    bool mHasBold = true;
    // Mutable because GetFont is const but has to note what it was asked for.
    mutable std::vector<CharacterStyle> mAsked;
};

TEST_F(ChartDrawing, FontsComeFromTheFontServicesOrTheFallback) {
    MakeFoundSet();
    CharacterStyle style;
    style.mSize = 17;
    // Given to three of the texts only, the chart title, the Y axis labels and the legend, so the
    // X axis title can show that the other texts keep their own style.
    style.mFace = CharacterStyle::kFaceBold | CharacterStyle::kFaceItalic;
    style.mColor = CharacterStyle::Color{0x10203000};
    std::unique_ptr<ChartModel> chart = Stored([&](ChartModel& c) {
        c.GetChartTitle()->SetCharStyle(style);
        c.GetYAxis()->SetLabelStyle(style);
        c.GetLegend()->SetLegendCharStyle(style);
    });
    struct Case {
        bool found, hasBold;
        const char* path;
        const char* boldPath;
        bool boldAvailable;
    };
    // In the second case the bold path is the plain file, and only the availability flag tells it
    // from a real bold font. The third has no font at all, so both paths are the fallback, a bare
    // file name without a folder.
    const Case cases[] = {
        {true, true, "/fonts/Sans.ttf", "/fonts/Sans Bold.ttf", true},
        {true, false, "/fonts/Sans.ttf", "/fonts/Sans.ttf", false},
        {false, false, "Arial Narrow.ttf", "Arial Narrow.ttf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(c.hasBold ? " with bold" : ""));
        ScriptedFonts fonts;
        fonts.mFound = c.found;
        fonts.mHasBold = c.hasBold;
        // The service is a local of this loop pass, so it is removed again right after the
        // definition is made. The checks below read the definition with no service installed.
        QXChart::FontServicesFactory::Install(&fonts);
        const ChartFormatDefinition format = Format(*chart, Context(LayoutPart::kBody, 1));
        QXChart::FontServicesFactory::Install(nullptr);
        for (const ChartFormatDefinition::ChartTextDefinition* text :
             {&format.ChartTitleText(), &format.YAxisLabelText(), &format.LegendText()}) {
            const ChartFormatDefinition::TextFontDefinition& font = text->FontDefinition();
            EXPECT_STREQ(font.GetFullPath(), c.path);
            EXPECT_STREQ(font.GetFullPathForBold(), c.boldPath);
            // What was asked for and what was found are kept apart: the request stays true even
            // when no bold font is available.
            EXPECT_TRUE(font.GetIsBoldRequested());
            EXPECT_EQ(font.GetIsBoldAvailable(), c.boldAvailable);
            EXPECT_EQ(font.GetPointSize(), 17.0f);
            float r, g, b;
            text->GetColour(r, g, b);
            EXPECT_EQ(r, float(0x10) / 255.0f);
            EXPECT_EQ(g, float(0x20) / 255.0f);
            EXPECT_EQ(b, float(0x30) / 255.0f);
        }
        // The X axis title keeps the builder's style, which does not ask for bold.
        EXPECT_FALSE(format.XAxisTitleText().FontDefinition().GetIsBoldRequested());
        // Each text asks for its plain and its bold face, the face bits of the mask set.
        ASSERT_EQ(fonts.mAsked.size(), 12u);
        // The 12 requests are six texts with two each, plain at even positions and bold at odd
        // ones. So the first request for the bold chart title has the bold bit cleared, and the
        // second has it set.
        for (size_t i = 0; i < fonts.mAsked.size(); ++i) {
            EXPECT_EQ(fonts.mAsked[i].mMask.mBits & CharacterStyle::kMaskFace, CharacterStyle::kMaskFace);
            EXPECT_EQ(fonts.mAsked[i].mFace & CharacterStyle::kFaceBold, i % 2 ? CharacterStyle::kFaceBold : 0);
        }
    }
}

TEST_F(ChartDrawing, TheNullChartFillsNothing) {
    MakeFoundSet();
    ChartDataDefinition data;
    ChartFormatDefinition format;
    // The context is a real one, with a found set and a body chart, so it is the null model alone
    // that leaves both definitions equal to newly made ones.
    QXChart::NullChartModel::sNullChartModel().GetDefinition(Context(LayoutPart::kBody, 1), data);
    QXChart::NullChartModel::sNullChartModel().GetDefinition(Context(LayoutPart::kBody, 1), format);
    EXPECT_TRUE(data == ChartDataDefinition());
    EXPECT_TRUE(format == ChartFormatDefinition());
}

}  // namespace
}  // namespace Quarn::ChartDataTest
