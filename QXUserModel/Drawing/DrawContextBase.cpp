/*
 * Keeps the state of one drawing pass and turns stored layout objects into values ready to be
 * drawn. LoadLayoutObject comes first: it puts a copy of the object and its attributes in mObject
 * and mObjectAttrs, on which the field, text and portal methods then work. Field values run from
 * GetFieldData through conditional and data formatting, and merge fields in text through
 * ProcessMergeFields; both fall back on samples or error text as mDrawParams asks. A context
 * changes the notification setting of the shared object list and the session's summary operation,
 * and its destructor puts both back.
 */
#include "QXUserModel/Drawing/DrawContextBase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Formatting/RuntimeCFCondition.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// The resource group of the sample values and also of the summary labels.
constexpr unsigned long kSampleGroup = 129;
constexpr uint32_t kStateNoScrollFlag = 0x1000000;

// The remembered position: the row offset as a float in word 0, the first visible row
// (from 1) as a 64-bit value in words 1 and 2.
void ReadPosition(const IndexedCoord& position, Coord& offset, long long& row) {
    // The word holds the bits of a float, so they are copied as they are; an assignment would
    // convert the integer's value instead.
    std::memcpy(&offset.mValue, &position.mWords[0], sizeof(float));
    row = (long long)(uint64_t(position.mWords[1]) | (uint64_t(position.mWords[2]) << 32));
}

IndexedCoord MakePosition(Coord offset, long long row) {
    IndexedCoord position;
    std::memcpy(&position.mWords[0], &offset.mValue, sizeof(float));
    position.mWords[1] = uint32_t(uint64_t(row));
    position.mWords[2] = uint32_t(uint64_t(row) >> 32);
    return position;
}

// Down to a whole number of device pixels; NaN, or a scale that is no number of pixels,
// leaves nothing to snap to.
Coord Snap(double value, float scale) {
    if (std::isnan(value)) return Coord::kZero;
    if (!(scale > 0.0f) || !std::isfinite(scale)) return Coord(float(value));
    // At a scale of 2, 5.3 becomes 10.6 pixels, is cut to 10 and comes back as 5. Negative values
    // are cut toward zero as well.
    return Coord(float(std::trunc(value * scale) / scale));
}

double Border(const LayoutObject& portal, float scale) {
    const int width = portal.HasDrawStyle() ? portal.GetDrawStyle().lineWidth : 0;
    if (width < 0) return (scale > 0.0f && std::isfinite(scale)) ? 1.0 / scale : 1.0;  // a hairline: one pixel
    return width;
}

double ScrollOffset(long long row, Coord rowHeight, Coord rowOffset) {
    // The rows above the first visible one, plus the part of that row already scrolled away, which
    // is held as a negative offset: row 4 of height 18 with offset -6 gives 54 + 6 = 60.
    return (double(row) - 1.0) * rowHeight.mValue - rowOffset.mValue;
}

long RoundToLong(float value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(double(value));
    // Clamped while still a double, because a cast of a value that long cannot hold is undefined.
    if (r <= double(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
    if (r >= double(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    return long(r);
}

}  // namespace

// The window and cursor are kept as pointers, so they must outlive the context; the destructor
// still reaches the session through the window.
DrawContextBase::DrawContextBase(const long& params, const QXWindowModel& window, const DBCursor& cursor)
    : mDrawParams(DrawParams(params)), mWindow(&window), mCursor(&cursor) {
    const QXLayout& layout = window.GetLayout();
    mObjectList = layout.GetObjectList(true);
    mPartList = layout.GetPartList();
    mObjectAttrs.textFormat.mSize = 12;
    mObjectAttrs.textFormat.mColor.mPixel = CharacterStyle::kColor_Black;
    mObjectAttrs.paraStyle.mSpaceLeading = Coord::kOne;
    mObjectAttrs.paraStyle.mJustification = 1;
    // Summaries drawn take the session's summary operation: computed while printing, cached
    // ones or those the session allows when nothing is being edited, cached ones otherwise.
    DBSession& session = window.GetSession();
    // Has to be read before the constructor sets its own operation below, since the destructor
    // hands this value back.
    mSavedDrawKind = session.GetSummaryOperation();
    // What a pass changes in the cached objects (remembered scroll positions) sends no notices.
    if (LayoutObjectList* list = mObjectList.GetList()) {
        mSavedAllowNotifications = list->AllowsNotifications();
        list->SetAllowNotifications(false);
    }
    if (layout.GetLayoutDataAccess() == 1) mDrawParams |= kDrawNoDataAccess;
    // Printing is tested first, so a printing pass computes its summaries even if the flag for no
    // pending edits is set too.
    session.SetSummaryOperation((mDrawParams & kDrawPrinting)        ? DBSummary::kSumOpCompute
                                : (params & long(kDrawNoPendingEdits)) ? DBSummary::kSumOpWhenAllowed
                                                                       : DBSummary::kSumOpCachedOnly);
}

// Both settings belong to shared objects. Contexts that overlap must therefore be destroyed in
// reverse order, or the session and the list end up with what an outer pass had set for itself.
DrawContextBase::~DrawContextBase() {
    if (LayoutObjectList* list = mObjectList.GetList()) list->SetAllowNotifications(mSavedAllowNotifications);
    mWindow->GetSession().SetSummaryOperation(mSavedDrawKind);
}

// Works out the flags that follow from the window's state alone. Pending edits are looked for in
// this window and in the session's first one; an edit in either, or no first window at all, leaves
// kDrawNoPendingEdits off, and a pass that is not printing then draws cached summaries only.
long DrawContextBase::GetInitialDrawParams(const QXWindowModel& window) {
    long params = 0;
    if (window.GetStateFlags() & kStateNoScrollFlag) params |= long(kDrawWindowStateFlag);
    if (window.GetUserMode() == QXWindowModel::kFindMode) params |= long(kDrawFindMode);
    QXWindowModel& own = const_cast<QXWindowModel&>(window);  // the transaction is made on first use
    if (own.GetTransaction().IsEmpty()) {
        if (QXWindowModel* first = window.GetSession().GetWindowByIndex(0)) {
            if (first->GetTransaction().IsEmpty()) params |= long(kDrawNoPendingEdits);
        }
    }
    return params;
}

// Makes the object at the index the current one for the methods that follow. An index outside the
// list still becomes mObjectIndex, but mObject turns into a filler and mObjectAttrs is not
// refreshed, so the attributes are then those of the object before.
void DrawContextBase::LoadLayoutObject(short index) {
    mObjectIndex = index;
    LayoutObjectList* list = mObjectList.GetList();
    if (!list || !list->IsValidIndex(index)) {
        mObject.Init(LayoutObject::kFiller);
        return;
    }
    mObject = *list->GetObjPtr(index);
    // Only the rectangle in use is moved from part to page coordinates: the display rectangle if
    // the object has one for now, the bounds otherwise. The move is made on the copy, so the
    // list's object can be loaded again for another part origin.
    CoordRect& rect =
        (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect : mObject.mBoundsRect;
    rect.mTopLeft.mX += mPartOrigin.mX;
    rect.mTopLeft.mY += mPartOrigin.mY;
    // An object whose data holds no attributes (only a value, a name or conditions) takes
    // the defaults, never what the previous object left.
    if (mObject.GetDataKey().IsEmpty() || !list->GetObjPtr(index)->GetExtendedAttrs(*list, mObjectAttrs))
        mObjectAttrs.Init(mWindow->GetFileUser().GetLocale(), 0, 10);
}

// Reads the attributes again without loading the object. Conditional formatting writes into
// mObjectAttrs, so without this the format of one repetition or row would carry over to the next
// one drawn from the same load.
void DrawContextBase::LoadCurObjAttrs() {
    LayoutObjectList* list = mObjectList.GetList();
    if (!list || !list->IsValidIndex(mObjectIndex)) return;
    // Without stored attributes the defaults again, so that conditional formatting is undone.
    if (!list->GetObjPtr(mObjectIndex)->GetExtendedAttrs(*list, mObjectAttrs))
        mObjectAttrs.Init(mWindow->GetFileUser().GetLocale(), 0, 10);
}

// Looks the field up through the list's own object while the loaded copy still has the same type
// and field spec. If the copy was changed since, or the index is not valid, the copy itself is
// resolved. The result can be null, and both callers test for it.
const DBField* DrawContextBase::GetLoadedField() const {
    const LayoutObjectList* list = mObjectList.GetList();
    if (list && list->IsValidIndex(mObjectIndex)) {
        const LayoutObject& stored = *list->GetObjPtr(mObjectIndex);
        if (stored.objType == mObject.objType && stored.GetFieldSpec() == mObject.GetFieldSpec())
            return stored.GetField(mObjectList);
    }
    return mObject.GetField(mObjectList);
}

bool DrawContextBase::IsActiveObject() const {
    if (!(mDrawParams & kDrawFocus)) return false;
    // The active object has to agree in index, portal and portal cursor. The cursors are compared
    // as pointers, so another cursor on the same row does not count as the active one, and outside
    // portals both must be null.
    const ActiveObjectBase* active = mWindow->GetActiveObject();
    if (!active || active->GetObjIndex() < 0 || active->GetObjIndex() != mObjectIndex) return false;
    if (active->GetPortalIndex() != mObject.portalIndex) return false;
    return active->GetPortalCursor() == mPortalCursor;
}

// ---- values ----

namespace {

// Neighbouring fields show different samples: the repetition plus the field key's bytes.
int SampleIndexOf(const DBFieldSpec& spec) {
    unsigned sum = unsigned(spec.GetRepetition());
    const HBSerialKey<5>& key = spec.GetFieldKey();
    const unsigned char* bytes = key.Bytes();
    // The key's bytes are counted from 1 up to and including its length, so bytes[0] takes no
    // part. Repetition 1 of a key with the bytes 1 and 7 gives 9, and GetSampleData then uses
    // sample 9 & 3 = 1.
    for (unsigned i = 1; i <= key.Length(); ++i) sum += bytes[i];
    // The mask drops the top bit, so the sum is not negative as an int.
    return int(sum & 0x7FFFFFFF);
}

// The scratch value of the shared pool, given back when the scope ends.
struct TempValue {
    // Cleared on entry, because the pool's buffer may still hold what its last user left there.
    TempValue() : mValue(DBData::GrabTempBuffer()) { mValue->Clear(); }
    ~TempValue() { DBData::ReleaseTempBuffer(mValue); }
    // A copy would give the same buffer back twice.
    TempValue(const TempValue&) = delete;
    TempValue& operator=(const TempValue&) = delete;
    DBData* mValue;
};

}  // namespace

// Reads one value and decides what takes its place when there is none. In a sample pass an empty
// value becomes a sample and its error is dropped. In other passes an error without data is turned
// into text for display, while the error itself is still returned, so the caller can tell that
// text from a real value.
DBError DrawContextBase::GetFieldData(const DBCursor& cursor, const DBField& field, const DBFieldSpec& spec,
                                      short partIndex, DBData& data) const {
    DBError result = 0;
    data.Clear();
    // With either flag no record is read: the result stays 0 and data empty, which the sample
    // branch below may then fill.
    if (!(mDrawParams & (kDrawNoRecordData | kDrawFixedSample))) {
        if (mDrawParams & kDrawNoDataAccess) {
            result = 200;
        } else if (field.GetFieldType() == DBField::kSummary) {
            // In find mode a summary field is left empty without an error.
            if (!(mDrawParams & kDrawFindMode)) {
                const auto* record = dynamic_cast<const DBRecordCursor*>(&cursor);
                // Summaries depend on the part they are drawn in, so the part index is turned into
                // a summary level first; without a part list the level is 0. A cursor that is not
                // a record cursor cannot supply a summary and gives 102.
                const short level = mPartList.GetList() ? mPartList.FindSummaryLevel(partIndex, cursor) : short(0);
                result = record ? DBSummary::GetData(data, *record, spec, field, (unsigned short)level,
                                                     DBSummary::kSumOpDefault)
                                : DBError(102);
            }
        } else {
            result = cursor.GetData(data, spec, field, 0xFFFF, 0xFFFF);
            data.TranslateFonts(mWindow->GetFileUser());
        }
    }
    if (mDrawParams & kDrawSampleData) {
        if (data.IsEmpty()) {
            DBDataType type = field.GetDataType();
            if (type == kDBNone) type = kDBText;
            // Overrides the field's own type, so that even a text or date field shows a number.
            if (mDrawParams & kDrawSampleNumbers) type = kDBNumber;
            (void)GetSampleData(mWindow->GetFileUser(), long(mDrawParams), type, SampleIndexOf(spec), data, false);
            result = 0;
        }
        return result;
    }
    if (result != 0 && data.IsEmpty()) {
        const HBSerialKey<9>& row = cursor.GetRowKey();
        // A 101 on a row of the layout's own table shows a question mark. At either end of the
        // set, or for a field of another table, the error's text is shown instead.
        if (int(result) == 101 && row != KBegin && row != KEnd &&
            spec.GetTableKey() == mWindow->GetLayout().GetTableAliasKey()) {
            (void)data.SetAsText(std::string("?"), Locale(data.GetLocale()), kDBText);
            return result;
        }
        if (int(result) == 102 && mWindow->GetViewStyle() == DataEntryView::kTableView) {
            HBSerialKey<5> last{std::in_place, 0};
            // A field newer than this copy of the catalog shows nothing.
            if (field.GetFieldCatalog().GetLastMemberKey(last) &&
                spec.GetFieldKey().GetSerialKeyValue() > last.GetSerialKeyValue())
                return result;
        }
        ConvertErrorStringToData(data, result);
    }
    return result;
}

// Produces what a field object shows for one repetition. The value is read first, then conditional
// formatting adjusts mObjectAttrs, then the data format is applied with those attributes. Without
// format the value comes back as read and mObjectAttrs is untouched. An object that is not a field
// gives the text of error 102.
DBError DrawContextBase::GetFormattedFieldData(short repetition, DBData& data, bool format) {
    data.Clear();
    if (mObject.objType != LayoutObject::kField) {
        ConvertErrorStringToData(data, DBError(102));
        return 102;
    }
    DBFieldSpec spec = mObject.GetFieldSpec();
    // A field the object's list cannot resolve is read as any other, so that its error shows
    // as the field's own.
    std::unique_ptr<DBField> unresolved;
    // When the lookup fails, the field made here is owned by unresolved, which lives to the end of
    // the method and so keeps the pointer valid.
    const DBField* field = GetLoadedField();
    if (!field) {
        unresolved = std::make_unique<DBField>(mWindow->GetFileUser(), spec);
        field = unresolved.get();
    }
    // Changes the local spec only. mObject keeps its own, which GetLoadedField compares with the
    // list's object and needs again for the summary label.
    spec.SetRepetition(repetition);
    mRepetition = repetition;
    const DBCursor& cursor = DBCursor::Choose(*mCursor, mPortalCursor, spec.GetTableKey());
    DBError result = GetFieldData(cursor, *field, spec, mPartIndex, data);
    // The empty row after the last related record shows nothing.
    if (mPortalCursor && cursor == *mPortalCursor && mPortalCursor->GetRowKey() == KUnknown && int(result) == 101) {
        result = 0;
        data.Clear();
    }
    if (!format) return result;

    {
        // Must run before the data format below: ApplyNegativeColor starts from
        // mObjectAttrs.textFormat, so a negative number keeps the conditional font and size but
        // takes the negative colour. After an error the conditions get no value, since data then
        // holds nothing or the error's text.
        TempValue scratch;
        (void)ApplyConditionalFormatting(*mWindow, mObjectList, mObject, mCursor, mPortalCursor,
                                         mObjectAttrs.textFormat, mObjectAttrs.drawFormat, *scratch.mValue,
                                         result == 0 ? &data : nullptr, repetition,
                                         (mDrawParams & kDrawSampleData) != 0);
    }
    // Error text is left out of the data format, which is meant for the field's value.
    if (result == 0) {
        const bool negative =
            ApplyFormat::ApplyDataFormat(mWindow->GetFileUser(), data, mObjectAttrs, !(mDrawParams & kDrawFindMode),
                                         (mWindow->GetStateFlags() & QXWindowModel::kSystemFormats) != 0);
        if (negative) ApplyNegativeColor(*data.operator->(), mObjectAttrs);
    }
    // Comes last, so that the label stands in front of the formatted text and is not formatted
    // with it.
    if ((mObject.flags & 0x200000) && field->GetDataType() != kDBContainer) ApplySummaryLabel(*data.operator->());
    return result;
}

// Replaces the symbols in the text one after another, in place. Fields are read through rowCursor
// or the record's cursor, depending on their table; rowCursor is null for text outside a portal.
// The formats come from attrs, and one negative number anywhere is enough to colour the whole
// text.
void DrawContextBase::ProcessMergeFields(Text& text, const TLayoutObjectAttrs& attrs, const DBCursor* rowCursor) const {
    DateTime printTime;
    // Taken once for the whole text, so that several date and time symbols show the same moment.
    GetPrintTime(printTime);
    TempValue scratch;
    DBData& value = *scratch.mValue;
    const QXFileUser& fileUser = mWindow->GetFileUser();
    const bool systemFormats = (mWindow->GetStateFlags() & QXWindowModel::kSystemFormats) != 0;
    bool negative = false;
    TLayoutObjectAttrs formatAttrs = attrs;  // formatting may change what it is given
    QXTextSymbolScanner scanner(text);
    auto plain = [&](const unistring& replacement) { (void)scanner.ReplaceSymbolText(replacement); };
    auto number = [](long long n) {
        unistring digits;
        digits.NumToString(n);
        return digits;
    };
    // Bounded by the text: every replacement moves the scan past what it put in.
    while (scanner.GetNextSymbol()) {
        switch (scanner.GetSymbolType()) {
        case QXTextSymbolScanner::kDate:
        case QXTextSymbolScanner::kTime: {
            const bool date = scanner.GetSymbolType() == QXTextSymbolScanner::kDate;
            value.SetDateTime(printTime, date ? kDBDate : kDBTime, date ? kDBDate : kDBTime);
            if (date)
                ApplyFormat::ApplyDateFormat(fileUser, value, formatAttrs.dateFormat, systemFormats);
            else
                ApplyFormat::ApplyTimeFormat(fileUser, value, formatAttrs.timeFormat, formatAttrs.numFormat,
                                             systemFormats);
            const Text& formatted = value.GetAsText();
            // Only the characters are taken over, without the styles of the formatted value.
            unistring units;
            formatted.GetTextBuffer().Get(units, 0, formatted.GetLength());
            plain(units);
            break;
        }
        case QXTextSymbolScanner::kUserName:
            plain(mWindow->GetSession().GetShortSessionName());
            break;
        case QXTextSymbolScanner::kPageNumber:
            // A page number exists only within a print job. Elsewhere the symbol shows 1 in a
            // sample pass and a question mark otherwise.
            if ((mDrawParams & kDrawPrinting) && HasPrintJob())
                plain(number(GetDisplayPageNumber()));
            else
                plain(unistring(static_cast<unsigned short>((mDrawParams & kDrawSampleData) ? u'1' : u'?')));
            break;
        case QXTextSymbolScanner::kRecordNumber: {
            // The portal row counts before the print job's number, and that before the record's
            // own offset. A pass without record data finds none of them unless it is in a portal
            // or prints, and 0 is shown as nothing.
            long long n = 0;
            if (rowCursor)
                n = rowCursor->GetRowOffset();
            else if ((mDrawParams & kDrawPrinting) && HasPrintJob())
                n = GetPrintRecNumber();
            else if (!(mDrawParams & kDrawNoRecordData))
                n = mCursor->GetRowOffset();
            plain(n == 0 ? unistring() : number(n));
            break;
        }
        case QXTextSymbolScanner::kTokenizedMergeField: {
            DBFieldSpec spec;
            if (!scanner.GetTokenizedMergeFieldSpec(spec)) {
                // A field that no longer exists.
                if (mDrawParams & (kDrawMissingMergeFieldError | kDrawSampleData))
                    (void)scanner.ReplaceMergeField(DBError(102).GetErrorString());
                else
                    plain(unistring());
                break;
            }
            const DBCursor& cursor = DBCursor::Choose(*mCursor, rowCursor, spec.GetTableKey());
            // The field is made in the file of the cursor's table, which need not be the window's
            // file; that one is used only if the cursor names none.
            const DBField field(cursor.GetTableAliasFile() ? *cursor.GetTableAliasFile() : fileUser, spec);
            DBError error = GetFieldData(cursor, field, spec, mPartIndex, value);
            if (field.GetDataType() != kDBContainer) {
                if (ApplyFormat::ApplyDataFormat(fileUser, value, formatAttrs, true, systemFormats)) negative = true;
                // GetFieldData has already filled in a sample for an empty value. This catches a
                // value whose format leaves no text, and the sample's own result then replaces the
                // earlier error. A field without a type gets a number here.
                if ((mDrawParams & kDrawSampleData) && value.GetAsText().GetLength() == 0) {
                    DBDataType type = field.GetDataType();
                    if (type == kDBNone || (mDrawParams & kDrawSampleNumbers)) type = kDBNumber;
                    error = GetSampleData(fileUser, long(mDrawParams), type, SampleIndexOf(spec), value, false);
                }
            }
            if (error != 0)
                plain(error.GetErrorString());
            else
                (void)scanner.ReplaceSymbolText(value.GetAsText());
            break;
        }
        case QXTextSymbolScanner::kMergeVariable: {
            unistring name;
            // A symbol whose name cannot be read stays in the text, while a readable name without
            // a value is replaced by nothing.
            if (!scanner.GetMergeVariable(name)) break;
            // The second character decides: $$total is looked up among the file's global
            // variables, $total among the scoped ones. The size test keeps a name of one character
            // from being read past its end.
            const bool global = name.size() > 1 && name[1] == u'$';
            const DBData* found = (global ? fileUser.GetGlobalVars() : fileUser.GetScopedVars()).GetVariableValue(name);
            if (!found) {
                plain(unistring());
                break;
            }
            value = *found;
            if (ApplyFormat::ApplyDataFormat(fileUser, value, formatAttrs, true, systemFormats)) negative = true;
            (void)scanner.ReplaceSymbolText(value.GetAsText());
            break;
        }
        default:  // tabs and merge fields without a field reference stay
            break;
        }
    }
    // A negative number colours the whole text, not only its own place.
    if (negative) ApplyNegativeColor(text, attrs);
}

// Builds the text of a layout object. Merge fields are replaced before the conditions are
// evaluated, so a condition sees the finished text as its value. The result is 0 whatever happens
// on the way.
DBError DrawContextBase::GetFormattedLayoutText(DBData& data) {
    data.Clear();
    (void)mObject.LoadData(mObjectList, data);
    if (mObject.GetTextFlags() & LayoutObject::kTextMergeFields)
        ProcessMergeFields(*data.operator->(), mObjectAttrs, mPortalCursor);
    DrawStyle drawStyle = mObject.HasDrawStyle() ? mObject.GetDrawStyle() : DrawStyle();
    TempValue scratch;
    // The text format is changed directly in mObjectAttrs, but the draw style goes through a local
    // copy, because it is written back only if a condition held and the object has a draw style of
    // its own.
    if (ApplyConditionalFormatting(*mWindow, mObjectList, mObject, mCursor, mPortalCursor, mObjectAttrs.textFormat,
                                   drawStyle, *scratch.mValue, &data, 1, (mDrawParams & kDrawSampleData) != 0) &&
        mObject.HasDrawStyle())
        mObject.SetDrawStyle(drawStyle);
    return 0;
}

// Puts the name of the summary's kind in front of the value, in layouts that load as a table. An
// empty value gets no label, and neither does a field without a summary definition.
void DrawContextBase::ApplySummaryLabel(Text& text) {
    if (!mWindow->GetLayout().GetLoadTableLayout() || text.GetLength() == 0) return;
    const DBField* field = GetLoadedField();
    if (!field) return;
    DBField::SummaryDef def;
    def.mKind = 1;
    if (!field->GetSummaryDef(def)) return;
    // The labels follow each other by kind, so kind 1 is string 567.
    const unistring label = DBResource::GetResourceString(kSampleGroup, 566 + def.mKind, 1);
    if (label.empty()) return;
    (void)text.Insert(label.data(), 0, (unsigned long)label.size());
    // Covers just the label's length from position 0: with a label of four characters the value's
    // own style begins at the fifth.
    text.SetStyle(text.GetDefaultCharacterStyle(), 0, 0, (unsigned long)label.size());
}

// Solves a formula for an object and leaves the answer in result. Without a formula the object's
// own calculation is used, and if it has none, result is cleared to no type. The answer is then
// translated for the window's data destination.
void EvaluateCalc(const QXWindowModel& window, const LayoutObjectListIter& list, const LayoutObject& object,
                  const DBCursor* cursor, const DBCursor* rowCursor, DBCalcFormula* formula, DBData& result,
                  DBData* value, bool deleteFormula, short repetition) {
    RefCountedObjPtr<DBCalcFormula> own;
    if (!formula) {
        // Held by reference until the method ends, so that the raw pointer taken from it stays
        // good.
        own = object.GetCalculation(list, 0);
        if (!own) {
            result.Clear(kDBNone);
            return;
        }
        formula = own.Get();
    }
    {
        // Solved in the layout's occurrence for the repetition drawn, on a copy of its own.
        DBCalcFormula solving(formula->GetFileUser(), window.GetLayout().GetTableAliasKey(), formula->GetCompiled());
        solving.mRepetition = repetition;
        solving.mKeepRepetition = true;
        solving.mEvaluateWhenEmpty = formula->mEvaluateWhenEmpty;
        if (object.objType == LayoutObject::kField) {
            DBFieldSpec spec = object.GetFieldSpec();
            // For a field object the formula is told which repetition it stands in, so that
            // repetition 3 of a field is solved as repetition 3 and not as the one stored in the
            // object.
            spec.SetRepetition(repetition);
            (void)solving.Solve(result, cursor, rowCursor, value, &spec, object.GetField(list), 0xFFFF);
        } else {
            (void)solving.Solve(result, cursor, rowCursor, value, nullptr, nullptr, 0xFFFF);
        }
    }
    result.Translate(window.GetDataDest(), result.GetDataType(), Locale::Type(1));
    // Deletes only a formula the caller passed in and gave up; the object's own is released
    // through its reference. The inner block has ended by now, so the copy made from the compiled
    // formula is gone before its source.
    if (deleteFormula && !own) delete formula;
}

// Evaluates the object's active conditions in order and adds the format of each true one to style
// and drawStyle. For font, size and colours the last true condition wins, while faces add up.
// Returns whether a condition was true, even if its format changes nothing. In layout mode this
// happens only for samples.
bool ApplyConditionalFormatting(const QXWindowModel& window, const LayoutObjectListIter& list,
                                const LayoutObject& object, const DBCursor* cursor, const DBCursor* rowCursor,
                                CharacterStyle& style, DrawStyle& drawStyle, DBData& scratch, DBData* value,
                                short repetition, bool sampleData) {
    if (!(object.flags & LayoutObject::kHasConditions)) return false;
    if (window.GetUserMode() == QXWindowModel::kLayoutMode && !sampleData) return false;
    LayoutObjectList* objects = list.GetList();
    if (!objects) return false;
    std::vector<RefCountedObjPtr<RuntimeCFCondition>> conditions;
    if (!object.GetRuntimeCFConditions(*objects, conditions)) return false;
    bool applied = false;
    for (const RefCountedObjPtr<RuntimeCFCondition>& condition : conditions) {
        if (!condition || !(condition->mOptions & RuntimeCFCondition::kActive)) continue;
        DBCalcFormula* calc = condition->GetCalculation();
        if (!calc) continue;
        // One scratch value serves all conditions, so the answer of the one before is cleared
        // first.
        scratch.Clear();
        // The condition still owns its formula, hence the false for deleting it.
        EvaluateCalc(window, list, object, cursor, rowCursor, calc, scratch, value, false, repetition);
        if (!scratch.GetAsBoolean()) continue;
        applied = true;
        const CharacterStyle& format = condition->mTextStyle;
        // Combined rather than replaced, so a face set by an earlier condition stays when a later
        // one brings another.
        style.mFace = uint16_t(style.mFace | format.mFace);
        // These bits leave out 0x1, 0x2 and 0x4, which stand for font, size and text colour and
        // are set below only if the condition applies them.
        style.mMask.mBits = uint16_t(style.mMask.mBits | 0x3FB0);
        if (condition->mOptions & RuntimeCFCondition::kApplyFont) {
            style.mFont = format.mFont;
            style.mMask.mBits |= 0x1;
        }
        if (condition->mOptions & RuntimeCFCondition::kApplySize) {
            if (format.mSize != 0) {
                style.mSize = format.mSize;
                style.mMask.mBits |= 0x2;
            } else {
                // A size of 0 takes the size bit away, including one set by an earlier true
                // condition, and leaves mSize as it was.
                style.mMask.mBits = uint16_t(style.mMask.mBits & ~0x2);
            }
        }
        if (condition->mOptions & RuntimeCFCondition::kApplyTextColor) {
            style.mColor = format.mColor;
            style.mMask.mBits |= 0x4;
        }
        if (condition->mOptions & RuntimeCFCondition::kApplyFillColor) {
            drawStyle.fillColor = condition->mFill.fillColor;
            // An object without a fill pattern would not show the new colour, so it becomes solid;
            // other patterns are kept.
            if (drawStyle.fillPat == kPatternNone) drawStyle.fillPat = kPatternSolid;
        }
    }
    return applied;
}

DBError DrawContextBase::GetSampleData(const QXFileUser&, long params, DBDataType type, int sampleIndex,
                                       DBData& data, bool alternate) {
    unsigned long base;
    unsigned index;
    if (params & long(kDrawFixedSample)) {
        base = 817;
        index = 0;
    } else {
        if (type == kDBNumber)
            base = (params & long(kDrawSampleNumbers)) ? 832 : 828;
        else
            base = alternate ? 824 : 820;
        // Unsigned, so that the most negative index has an absolute value too.
        const unsigned magnitude = sampleIndex < 0 ? 0u - unsigned(sampleIndex) : unsigned(sampleIndex);
        index = magnitude & 3u;
    }
    static const short kDates[4][3] = {{12, 25, 2003}, {1, 28, 2003}, {4, 17, 2003}, {9, 28, 2003}};
    static const short kTimes[4][3] = {{23, 9, 3}, {18, 4, 9}, {13, 2, 9}, {14, 8, 5}};
    switch (type) {
    case kDBText:
    case kDBNumber: {
        const unistring text = DBResource::GetResourceString(kSampleGroup, base + index, 1);
        return data.SetAsText(text, Locale(Locale::kEnglish), type);
    }
    case kDBDate:
    case kDBTime:
    case kDBTimeStamp: {
        DateTime when;
        if (type != kDBTime) when.SetDate(kDates[index][0], kDates[index][1], kDates[index][2], true);
        // A timestamp passes both tests and gets a date and a time from the same row of the
        // tables.
        if (type != kDBDate) when.SetTime(kTimes[index][0], kTimes[index][1], kTimes[index][2], 0, type == kDBTime);
        data.SetDateTime(when, type, type);
        return DBError();
    }
    default:
        return DBError();
    }
}

// Colours the whole text with the number format's negative colour, on top of the object's text
// format.
void DrawContextBase::ApplyNegativeColor(Text& text, const TLayoutObjectAttrs& attrs) {
    CharacterStyle style = attrs.textFormat;
    // The style is a new one of its own and must not start with the count of references to the one
    // it was copied from.
    style.mRefCount = 0;
    style.mMask.mBits |= 0x4;
    const uint32_t c = attrs.numFormat.negativeColor;
    // The format keeps its bytes in the opposite order to mPixel: 0x00030201 becomes 0x01020300
    // before the channel bits are added. The top byte of the stored colour is dropped.
    style.mColor.mPixel =
        (c << 24) | ((c << 8) & 0xFF0000u) | ((c >> 8) & 0xFF00u) | CharacterStyle::kColorChannel_ON;
    text.SetStyle(style, 1, 0, 0xFFFFFFFFul);
}

// ---- portals ----

Coord DrawContextBase::CalcPortalScrollOffset(const LayoutObject& portal, Coord rowHeight, float scale) {
    const IndexedCoord* settings = portal.GetScrollSettings();
    if (!settings) return Coord::kZero;
    Coord offset;
    long long row = 0;
    ReadPosition(*settings, offset, row);
    return Snap(ScrollOffset(row, rowHeight, offset), scale);
}

// How far the rows can scroll: 12 rows of 18 are 216, and a height of 100 and a border of 2 leave
// 114. Rows that all fit give zero, which callers take as nothing to scroll; the negated test
// sends NaN the same way.
Coord DrawContextBase::CalcPortalScrollMaximum(const LayoutObject& portal, const CoordRect& rowsRect,
                                               const Coord& rowHeight, const long long& rowCount, float scale) {
    const double maximum = double(rowCount) * rowHeight.mValue - rowsRect.Height().mValue - Border(portal, scale);
    if (!(maximum > 0)) return Coord::kZero;
    return Snap(maximum, scale);
}

// Corrects a remembered position that no longer suits the portal, for instance after rows went
// away, and returns the scroll offset. rowOffset and firstRow are set only when there is a
// position and something to scroll, so the caller must give them starting values.
Coord DrawContextBase::ConstrainPortalScrollSettings(LayoutObject& portal, const Coord& rowHeight, Coord maxOffset,
                                                     Coord& rowOffset, long long& firstRow, float scale) {
    const IndexedCoord* settings = portal.GetScrollSettings();
    if (!settings) return Coord::kZero;
    if (maxOffset == Coord::kZero) {
        portal.ResetScrollSettings();
        return Coord::kZero;
    }
    Coord offset;
    long long row = 0;
    ReadPosition(*settings, offset, row);
    // With rows of 18, row 3 at offset -20 is wholly out of sight and becomes row 4 at offset 0.
    if (offset < -rowHeight) {  // more than a whole row into the first row
        offset = Coord::kZero;
        if (row < std::numeric_limits<long long>::max()) ++row;
        const IndexedCoord moved = MakePosition(offset, row);
        portal.SetScrollSettings(&moved);
    }
    // Calculated from the portal's stored settings, not from the local values, so the move above
    // must already be stored.
    Coord result = CalcPortalScrollOffset(portal, rowHeight, scale);
    if (maxOffset < result) {
        // A row height of 0 has no rows to count.
        double n = rowHeight.mValue > 0 ? std::floor(double(maxOffset.mValue) / rowHeight.mValue) : 0.0;
        if (!(n >= 0)) n = 0;
        // Stays below the largest long long, so that neither the cast nor the added 1 overflows.
        if (n > 9.0e18) n = 9.0e18;
        result = maxOffset;
        row = (long long)n + 1;
        // With a maximum of 114 and rows of 18, n is 6, so row 7 comes first with offset 108 - 114
        // = -6, and 6 * 18 + 6 is the maximum again.
        offset = Coord(float(double(rowHeight.mValue) * n - maxOffset.mValue));
        const IndexedCoord pulled = MakePosition(offset, row);
        portal.SetScrollSettings(&pulled);
    }
    rowOffset = offset;
    // Row 7 moves a firstRow of 1 on to 7. The test against the limit skips the addition where it
    // would overflow.
    if (row - 1 > 0 && firstRow <= std::numeric_limits<long long>::max() - (row - 1)) firstRow += row - 1;
    return result;
}

// Gives the position as a share of the maximum, so 57 of 114 is 0.5, and -1 for a portal that
// cannot scroll. The remembered position belongs to the window's current record: a portal drawn
// for another record, or in print, starts at the caller's row.
float DrawContextBase::ApplyPortalScrollOffset(const CoordRect& rowsRect, const Coord& rowHeight,
                                               const long long& rowCount, Coord& rowOffset, long long& firstRow,
                                               float scale) {
    const Coord maximum = CalcPortalScrollMaximum(mObject, rowsRect, rowHeight, rowCount, scale);
    Coord offset;
    const DBCursor* current = mWindow->GetCursor();
    LayoutObjectList* list = mObjectList.GetList();
    if (current && mCursor && current->GetRowKey() == mCursor->GetRowKey() && !(mDrawParams & kDrawPrinting) && list &&
        list->IsValidIndex(mObjectIndex)) {
        // The layout's own record of the portal, so that the position stays for the next pass.
        offset = ConstrainPortalScrollSettings(*list->GetObjPtr(mObjectIndex), rowHeight, maximum, rowOffset,
                                               firstRow, scale);
    }
    if (maximum == Coord::kZero) return -1.0f;
    return offset.mValue / maximum.mValue;
}

// ---- pages ----

void DrawContextBase::SetPage(const Coord& pageTop, const Coord& breakLine, const Coord& pageHeight) {
    mPageTop = pageTop;
    mPageBreakLine = breakLine;
    mPageBottom = pageTop + pageHeight;
    // The room noted by CheckPageBreak is for one page only and starts again with each.
    mPageBreakRoom = Coord::kZero;
}

// Tests an object against the page. Without a break line the answer is true. An object that ends
// above the line, or has more than minRoom left before it, is judged by whether it passes the
// page's bottom; the others answer false.
bool DrawContextBase::CheckPageBreak(const Coord& objectTop, const Coord& objectBottom, long minRoom) const {
    if (mPageBreakLine == Coord::kZero) return true;
    const long line = RoundToLong(mPageBreakLine.mValue);
    const long top = RoundToLong(objectTop.mValue);
    const long long room = (long long)line + 1 - top;
    if (room > minRoom || mPageBreakLine >= objectBottom) return objectBottom > mPageBottom;
    // Keeps the largest room among the objects refused on this page: a top of 690 under a line at
    // 700 notes 11, and a later top of 685 raises that to 16.
    if (RoundToLong(mPageBreakRoom.mValue) < room) mPageBreakRoom = Coord(float(room));
    return false;
}

// ---- print hooks ----

void DrawContextBase::GetPrintTime(DateTime& time) const { time.Now(); }

// The text comes from the resources, so it is stored with their locale and not with that of the
// window's file.
void DrawContextBase::ConvertErrorStringToData(DBData& data, const DBError& error) const {
    data.SetAsText(error.GetErrorString(), Locale(DBResource::GetLocaleTypeOfResources()), kDBText);
}

}  // namespace Quarn
