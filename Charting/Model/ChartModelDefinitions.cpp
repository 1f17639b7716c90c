// The chart model turned into the two definitions one drawing works from: the data
// definition (records, calculations, grouping and modification counts) and the format
// definition (texts with their fonts, colours, backgrounds, legend, axis range and the
// record the titles are evaluated for).

#include "Charting/Calc/CalcModel.h"
#include "Charting/Data/ChartDataDefinition.h"
#include "Charting/Model/ChartContext.h"
#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Model/ChartModel.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "Charting/Utils/FontServices.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace QXChart {

using namespace Quarn;

namespace {

// The largest 16-bit value, used as an open upper bound for traversal levels and as the summary
// level of a part without a break field in the sort order.
constexpr uint16_t kAllLevels = 0xFFFF;
// The font a text gets when the font services find none; the renderer resolves the name.
constexpr const char* kFallbackFontFile = "Arial Narrow.ttf";

// Turns a key word such as KBegin or KEnd into a row key, so that a cursor can be placed at either
// end of the set.
HBSerialKey<9> RowKeyOf(const HBAbstractKey& word) { return DBRow::MakeKey(word); }

// The level of the part's break field in the set's sort order (the last entry 1); 0 when
// the set is not sorted on it or there is no part.
uint16_t BreakLevel(const LayoutPart* part, const DBResultSet& found) {
    // Levels count from the innermost sort field outwards. With a sort by region, city and name, a
    // part breaking on region has level 3, on city 2 and on name 1.
    if (!part) return 0;
    HBKey<15> breakKey;
    part->GetBreakKey(breakKey);
    DBFieldSpec field;
    field.Set(breakKey);
    return found.GetSortSpec().FindEntryLevel(field);
}

// The occurrence whose records the window shows: its own found set's, else the context's.
HBSerialKey<5> WindowOccurrence(const QXWindowModel& window, const DBResultSet& found) {
    const DBRowSet* own = window.GetResultSet();
    return own ? own->GetTableKey() : found.GetTableKey();
}

// Adds the modification count of each further occurrence the calculation reads, counted
// along the relationship path from the found set's occurrence.
void AddCalcModCountInfo(const ChartContext& context, const ICalcModel* calc, ChartDataDefinition& definition) {
    const QXWindowModel* window = context.GetWindowModel();
    // A calculation that is missing or not compiled, or a context without window, found set or
    // occurrence catalog, adds nothing and is no error.
    if (!calc || !window) return;
    // The counted pointer stays in a local variable for the whole method, so the calculation tree
    // taken from it remains valid during the loop.
    const RefCountedObjPtr<DBCalcWrapper> wrapper = calc->GetDBCalcWrapper();
    const DBCalc* tree = wrapper ? wrapper->GetDBCalc() : nullptr;
    const DBResultSetPtr found = context.GetResultSet();
    DBTableAliasCatalog* occurrences = window->GetFileUser().GetTableAliasCatalog();
    if (!tree || !found || !occurrences) return;
    DBUniqueFieldSpecList fields;
    tree->GetAllFields(fields);
    const HBSerialKey<5>& own = found->GetTableKey();
    // The list is unique by field, not by table: a calculation using two fields of one related
    // table makes this call twice for that table.
    for (const DBFieldSpec& field : fields) {
        const HBSerialKey<5> table = field.GetTableKey();
        // The found set's own occurrence is left out because GetDefinition records its count
        // separately, through SetTableModCount.
        if (table == own) continue;
        definition.AddCalcTableModCountInfo(table, GetRelatedSumModCount(*occurrences, own, table));
    }
}

// Sets the widest level range, 0 to 0xFFFF, so no level is excluded from the row onwards.
void SetEveryLevelFrom(ChartDataDefinition& definition, const HBSerialKey<9>& row) {
    definition.SetMinTraversalLevel(0);
    definition.SetMaxTraversalLevel(kAllLevels);
    definition.SetRowKey(row);
}

// A sub-summary chart reads the group of the context's record: from its first record, at
// the levels below the break field's.
void GetDefinitionSubsummaryRecordSet(const ChartContext& context, const DBResultSetPtr& found,
                                      ChartDataDefinition& definition) {
    const uint16_t level = BreakLevel(context.GetPart(), *found);
    // Without a usable break field there is no group to limit the chart to, so it takes the whole
    // set. The test for 0 also protects the subtraction below, where level 0 would wrap round to
    // 65535.
    if (!found->IsSorted() || level == 0) return SetEveryLevelFrom(definition, RowKeyOf(KBegin));
    DBRecordCursor cursor(DBRecordSetPtr(found.Get()), context.GetRowKey());
    // With a sort by region, city and name and a break on city, level is 2 and below is 1. The
    // cursor goes back to the first record of the context's city, and the maximum of 1 keeps the
    // reading below the city level.
    const uint16_t below = uint16_t(level - 1);
    definition.SetMaxTraversalLevel(below);
    cursor.SetToFirstOfCurrentBucket(below);
    definition.SetRowKey(cursor.GetRowKey());
    // With grouping on, minimum and maximum are equal and one level remains, here 1. With it off,
    // the range starts at 0 and takes in the single records too.
    definition.SetMinTraversalLevel(definition.ShowDataForGroupsOfRecordsWhenSorted() ? below : 0);
}

void GetDefinitionCurrentRecordSet(const ChartContext& context, const DBResultSetPtr& found,
                                   ChartDataDefinition& definition) {
    // Reads the grouping flag back from the definition, so the caller must have stored it there
    // before this call.
    const bool grouping = definition.ShowDataForGroupsOfRecordsWhenSorted() && found->IsSorted();
    const LayoutPart::PartType type = context.GetPartType();
    // Sub-summaries go their own way whether or not grouping is on, since they are tied to the
    // group of the context's record.
    if (type == LayoutPart::kLeadingSubSummary || type == LayoutPart::kTrailingSubSummary)
        return GetDefinitionSubsummaryRecordSet(context, found, definition);
    if (!grouping) return SetEveryLevelFrom(definition, RowKeyOf(KBegin));
    // Grand summaries: the groups of the first sort field.
    const size_t entries = found->IsSorted() ? found->GetSortSpec().mVector.size() : 0;
    // The number of sort fields is also the level of the outermost one: three fields give a
    // minimum of 3. The cap keeps the count within 16 bits. All part types other than the two
    // sub-summaries come here when grouping is on and the set is sorted.
    definition.SetMinTraversalLevel(uint16_t(std::min<size_t>(entries, kAllLevels)));
    definition.SetMaxTraversalLevel(kAllLevels);
    definition.SetRowKey(RowKeyOf(KBegin));
}

// ---- format ----

void SetColour(const CharacterStyle::Color& colour, void (ChartFormatDefinition::BackgroundDefinition::*set)(float, float, float),
               ChartFormatDefinition::BackgroundDefinition& background) {
    (background.*set)(colour.GetRedAsFloat(), colour.GetGreenAsFloat(), colour.GetBlueAsFloat());
}

// A null gradient leaves the background definition as it was. A gradient without a colour list
// gets black for both colours, and its style and gradient settings are still taken over.
void GetColourDefinition(ChartFormatDefinition::BackgroundDefinition& background, const IGradientColorModel* gradient) {
    if (!gradient) return;
    const IColorListModel* colours = gradient->GetColorList();
    const CharacterStyle::Color black{CharacterStyle::kColor_Black};
    SetColour(colours ? colours->Get(0) : black, &ChartFormatDefinition::BackgroundDefinition::SetColour1, background);
    SetColour(colours ? colours->Get(1) : black, &ChartFormatDefinition::BackgroundDefinition::SetColour2, background);
    background.SetColoutStyle(gradient->GetColorStyle());
    background.SetGradientType(gradient->GetGradientType());
    background.SetLinearGradientProperty(gradient->GetLinearGradientProperty());
    background.SetRadialGradientProperty(gradient->GetRadialGradientProperty());
}

// The font file for the wanted style, and in found the style the font really has.
std::string GetFontFile(const DBFileUser* fileUser, const CharacterStyle& wanted, CharacterStyle& found) {
    // Starts from the wanted style and marks the face as set, so that the face filled in below
    // counts as a real answer.
    found = wanted;
    found.mMask.mBits |= CharacterStyle::kMaskFace;
    const std::shared_ptr<IFont> font =
        fileUser ? FontServicesFactory::GetFontServices().GetFont(*fileUser, wanted) : nullptr;
    // Also reached without a file user. Clearing the face makes the caller report bold as
    // unavailable, since nothing is known about the fallback font's faces.
    if (!font) {
        found.mFace = 0;
        return kFallbackFontFile;
    }
    found.mFace = font->GetFontFace();
    std::string path;
    // A name that cannot be converted gives an empty path, not the fallback name.
    if (!font->GetFileName().ConvertToStdString(path, 1)) path.clear();
    return path;
}

// Looks up two font files for each text, one without any face bits and one with bold added to the
// bits already there, so both are known whichever the style asks for.
void GetChartTextDefinition(const DBFileUser* fileUser, const CharacterStyle& style,
                            ChartFormatDefinition::ChartTextDefinition& text) {
    text.SetColour(style.mColor.GetRedAsFloat(), style.mColor.GetGreenAsFloat(), style.mColor.GetBlueAsFloat());
    CharacterStyle plain = style, bold = style;
    plain.mFace = 0;
    bold.mFace = uint16_t(bold.mFace | CharacterStyle::kFaceBold);
    plain.mMask.mBits |= CharacterStyle::kMaskFace;
    bold.mMask.mBits |= CharacterStyle::kMaskFace;
    ChartFormatDefinition::TextFontDefinition& font = text.FontDefinition();
    font.SetIsBoldRequested((style.mFace & CharacterStyle::kFaceBold) != 0);
    font.SetPointSize(float(style.mSize));
    CharacterStyle foundPlain, foundBold;
    font.SetFullPath(GetFontFile(fileUser, plain, foundPlain).c_str());
    font.SetFullPathForBold(GetFontFile(fileUser, bold, foundBold).c_str());
    // Tests the face of the font that was found, not the one asked for: the font services may
    // answer a bold request with a font that is not bold. Together with the requested flag this
    // shows when bold is wanted but has no font of its own.
    font.SetIsBoldAvailable((foundBold.mFace & CharacterStyle::kFaceBold) != 0);
}

const ICalcModel* TitleCalc(const ITitleModel* title) { return title ? title->GetCalc() : nullptr; }

// A missing calculation still sets its id, with an empty text and a null formula, so an id never
// keeps an older value in a reused definition.
void SetTitleCalc(ChartFormatDefinition& definition, int id, const ICalcModel* calc) {
    definition.SetCalcForID(id, calc ? calc->GetText() : unistring());
    definition.SetCalcFormulaForID(id, calc ? calc->GetFormula() : RefCountedObjPtr<DBCalcFormula>());
}

CharacterStyle TitleStyle(const ITitleModel* title) { return title ? title->GetCharStyle() : CharacterStyle(); }

// The records the titles are evaluated for. Each starts from the context's record and
// takes another only when it finds one.
HBSerialKey<9> GetFirstRow(const DBResultSetPtr& found, const HBSerialKey<9>& row) {
    // The cursor starts before the first record, so one step forward reaches it. In an empty set
    // the step fails or ends on KEnd, and the context's own row is returned.
    DBRecordCursor cursor(DBRecordSetPtr(found.Get()), RowKeyOf(KBegin));
    if (cursor.GetNext() && cursor.GetRowKey() != KEnd) return cursor.GetRowKey();
    return row;
}

// The mirror image of GetFirstRow: one step back from the end, with KBegin as the sign that there
// was no record.
HBSerialKey<9> GetLastRow(const DBResultSetPtr& found, const HBSerialKey<9>& row) {
    DBRecordCursor cursor(DBRecordSetPtr(found.Get()), RowKeyOf(KEnd));
    if (cursor.GetPrev() && cursor.GetRowKey() != KBegin) return cursor.GetRowKey();
    return row;
}

// Goes to the first record of the context record's group. When the set is not sorted on the break
// field, or the cursor ends up on no valid row, the first record of the whole set is used.
HBSerialKey<9> GetLeadingSubSummaryRow(const ChartContext& context, const DBResultSetPtr& found) {
    const uint16_t level = BreakLevel(context.GetPart(), *found);
    if (found->IsSorted() && level != 0) {
        DBRecordCursor cursor(DBRecordSetPtr(found.Get()), context.GetRowKey());
        cursor.SetToFirstOfCurrentBucket(uint16_t(level - 1));
        if (cursor.IsValidRowKey()) return cursor.GetRowKey();
    }
    return GetFirstRow(found, context.GetRowKey());
}

// The last record of the context record's group: the one before the first of the next.
HBSerialKey<9> GetTrailingSubSummaryRow(const ChartContext& context, const DBResultSetPtr& found) {
    const uint16_t level = BreakLevel(context.GetPart(), *found);
    // Without a group to close, the part stands for the whole set, so its last record is taken.
    // Level 0 must not reach the subtraction below.
    if (!found->IsSorted() || level == 0) return GetLastRow(found, context.GetRowKey());
    DBRecordCursor cursor(DBRecordSetPtr(found.Get()), context.GetRowKey());
    // When no further group follows, the context's group is the last one, and its end is the end
    // of the set. With records 1 to 3 in one group and 4 to 6 in the next, a context on 2 moves to
    // 4 and steps back to 3; a context on 5 moves to the end and steps back to 6.
    if (!cursor.SetToFirstOfNextBucket(uint16_t(level - 1))) cursor.Set(RowKeyOf(KEnd));
    // Opens the full level range before the step back, so that GetPrev can stop at the record
    // directly before, whatever its level.
    SetRowLevels(cursor, 0, kAllLevels);
    if (cursor.GetPrev()) return cursor.GetRowKey();
    return context.GetRowKey();
}

}  // namespace

// The order of the blocks matters: the series source and its flags go into the definition first,
// because the record block at the end reads the grouping flag from there.
void ChartModel::GetDefinition(const ChartContext& context, ChartDataDefinition& definition) const {
    const QXWindowModel* window = context.GetWindowModel();
    const DBResultSetPtr found = context.GetResultSet();

    // The series source.
    const SeriesSource kind = mSeriesSource->GetSeriesSource();
    definition.SetSeriesSource(kind);
    HBSerialKey<5> related;
    related = KUnknown;
    // For the other sources the key stays KUnknown, so the definition gets a defined value in each
    // case. The modification count below is then asked for with that same key.
    if (int32_t(kind) == 3) related = mSeriesSource->GetRelatedTable();
    definition.SetRelatedTableKey(related);
    if (window && found) {
        if (DBTableAliasCatalog* occurrences = window->GetFileUser().GetTableAliasCatalog())
            definition.SetRelatedTableSumModCount(GetRelatedSumModCount(
                *occurrences, WindowOccurrence(*window, *found), definition.GetRelatedTableKey()));
    }
    if (const DBSortSpec* sort = mSeriesSource->GetSortSpec()) definition.SetSortSpec(*sort);
    definition.SetApplySort(mSeriesSource->GetApplySort());
    definition.SetShowDataForGroupsOfRecordsWhenSorted(mSeriesSource->ShowDataForGroupsOfRecordsWhenSorted());

    // The series calculations.
    if (const ICalcModel* x = mXSeries->GetCalc()) {
        definition.SetXSeriesCalc(x->GetText());
        definition.SetXSeriesFormula(x->GetFormula());
        AddCalcModCountInfo(context, x, definition);
    }
    // A null series keeps its place with an empty text and a null formula. Of three series with
    // the second one null, the third still has index 2, matching its position in the model's list.
    for (int i = 0; i < mYSeries->Size(); ++i) {
        const ISeriesModel* series = mYSeries->Get(i);
        const ICalcModel* y = series ? series->GetCalc() : nullptr;
        definition.SetYSeriesCalc(y ? y->GetText() : unistring(), i);
        definition.SetYSeriesFormula(y ? y->GetFormula() : RefCountedObjPtr<DBCalcFormula>(), i);
        AddCalcModCountInfo(context, y, definition);
    }

    // The window.
    if (window && found) {
        const QXFileUser& fileUser = window->GetFileUser();
        definition.SetFileUser(&fileUser);
        definition.SetRowSetKey(found->GetListKey());
        definition.SetTableAliasKey(found->GetTableKey());
        definition.SetLocale(window->GetLocale());
        // Outside browse mode the records are not the data: no count to go stale by.
        definition.SetTableModCount(window->GetUserMode() == QXWindowModel::kBrowseMode
                                        ? GetTableModCount(fileUser, found->GetTableKey())
                                        : HBSerialKey<9>(uint64_t(0)));
    }

    // The records.
    const LayoutPart::PartType type = context.GetPartType();
    // Relies on the order of the part type enumeration: a type placed between kHeader and kBody is
    // drawn from every record, all others from the last record of each group.
    const bool everyRecord = type >= LayoutPart::kHeader && type <= LayoutPart::kBody;
    definition.SetRecordSelector(everyRecord ? ChartDataDefinition::kEveryRecord
                                             : ChartDataDefinition::kLastRecordOfGroup);
    // Source 2 works on the found set and needs one; 1 and 3 start at the context's own record and
    // do without. With any other value, or with 2 and no found set, levels and row key stay as the
    // definition had them.
    switch (int32_t(kind)) {
        case 2:
            if (found) GetDefinitionCurrentRecordSet(context, found, definition);
            break;
        case 1:
        case 3:
            SetEveryLevelFrom(definition, context.GetRowKey());
            break;
        default:
            break;
    }
}

// Texts, colours and axis settings are filled in even without a window, so a chart can be
// described without data. The record, table and locale at the end need both a window and a found
// set.
void ChartModel::GetDefinition(const ChartContext& context, ChartFormatDefinition& definition) const {
    const QXWindowModel* window = context.GetWindowModel();
    const DBResultSetPtr found = context.GetResultSet();

    // The title calculations by id.
    SetTitleCalc(definition, 0, TitleCalc(mTitle));
    SetTitleCalc(definition, 1, TitleCalc(mXAxis->GetTitle()));
    SetTitleCalc(definition, 2, TitleCalc(mYAxis->GetTitle()));
    // Ids 0, 1 and 2 belong to the chart, X axis and Y axis titles, so the Y series follow from 3:
    // the third series has id 5. Another fixed title would shift them.
    for (int i = 0; i < mYSeries->Size(); ++i) {
        const ISeriesModel* series = mYSeries->Get(i);
        SetTitleCalc(definition, 3 + i, series ? TitleCalc(series->GetTitle()) : nullptr);
    }

    // The axes.
    definition.SetMinYAxis(float(mYAxis->GetMin().AsFloat()));
    definition.SetMaxYAxis(float(mYAxis->GetMax().AsFloat()));
    // The minimum and maximum count only when the axis is told to include them. The range is
    // invalidated after both setters, so they cannot undo it.
    if (!mYAxis->GetIncludeMinMax()) definition.SetInvalidYAxisRange();
    definition.SetXLabelAngle(float(mXAxis->GetLabelAngle().AsFloat()));

    // The texts.
    const DBFileUser* fileUser = window ? &window->GetFileUser() : nullptr;
    // Without a window there is no file user, and all six texts get the fallback font; colour,
    // size and the bold request still come from the styles.
    GetChartTextDefinition(fileUser, TitleStyle(mTitle), definition.ChartTitleText());
    GetChartTextDefinition(fileUser, TitleStyle(mXAxis->GetTitle()), definition.XAxisTitleText());
    GetChartTextDefinition(fileUser, mXAxis->GetLabelStyle(), definition.XAxisLabelText());
    GetChartTextDefinition(fileUser, TitleStyle(mYAxis->GetTitle()), definition.YAxisTitleText());
    GetChartTextDefinition(fileUser, mYAxis->GetLabelStyle(), definition.YAxisLabelText());
    GetChartTextDefinition(fileUser, mLegend->GetLegendCharStyle(), definition.LegendText());

    // The visual settings and the legend.
    definition.SetChartType(mVisual->GetChartType());
    definition.SetChartStyle(mVisual->GetChartStyle());
    definition.SetChartAppearance(mVisual->GetChartAppearance());
    definition.SetColourScheme(mVisual->GetColorScheme());
    GetColourDefinition(definition.Background(), mVisual->GetBackgroundColor());
    definition.SetLegendStyle(mLegend->GetLegendStyle());
    definition.SetLegendBorderStyle(mLegend->GetBorderStyle());
    const CharacterStyle::Color border = mLegend->GetBorderColor();
    definition.SetLegendBorderColour(border.GetRedAsFloat(), border.GetGreenAsFloat(), border.GetBlueAsFloat());
    GetColourDefinition(definition.LegendBackground(), mLegend->GetBackgroundColor());

    // The window and the record the titles are evaluated for.
    if (!window || !found) return;
    definition.SetFileUser(&window->GetFileUser());
    definition.SetTableAliasKey(found->GetTableKey());
    definition.SetRowSetKey(found->GetListKey());
    const uint16_t level = BreakLevel(context.GetPart(), *found);
    // Level 0 means that the part has no break field in the sort order, and becomes 0xFFFF, the
    // level that stands above all groups.
    definition.SetSummaryLevel(level == 0 ? kAllLevels : level);
    // Leading parts evaluate their titles for the first record of their range, trailing parts for
    // the last. In a set of records 1 to 6 with the context in a group of 4 to 6, the grand
    // summaries use 1 and 6, the sub-summaries 4 and 6. All other parts use the context's own
    // record.
    switch (context.GetPartType()) {
        case LayoutPart::kLeadingGrandSummary:
            definition.SetRowKey(GetFirstRow(found, context.GetRowKey()));
            break;
        case LayoutPart::kLeadingSubSummary:
            definition.SetRowKey(GetLeadingSubSummaryRow(context, found));
            break;
        case LayoutPart::kTrailingSubSummary:
            definition.SetRowKey(GetTrailingSubSummaryRow(context, found));
            break;
        case LayoutPart::kTrailingGrandSummary:
            definition.SetRowKey(GetLastRow(found, context.GetRowKey()));
            break;
        default:
            definition.SetRowKey(context.GetRowKey());
            break;
    }
    definition.SetLocale(window->GetLocale());
}

}  // namespace QXChart
