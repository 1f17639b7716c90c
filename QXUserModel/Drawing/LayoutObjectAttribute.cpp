// What calculations learn of a named layout object in the window they run in: its type,
// focus, frame, source, content, the named object around it and the names inside it.
// Names come from callers and layouts from files: every index read is checked, and what
// cannot be answered leaves the value as it was.

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The group of engine texts in which attribute 0 looks up a type's name; the id within it comes
// from TypeNameId.
constexpr unsigned long kObjectTypeNameGroup = 147;
// Tested in a text object's text flags. Without this bit, attribute 14 answers with the stored
// text as it stands and resolves no merge fields.
constexpr uint16_t kTextMergeFlag = 0x8;
// Parts the lines of a name list: it stands between names and ahead of each '<' or '>' that
// follows something already written.
constexpr unsigned short kCarriageReturn = 0x000D;

// Empty text is left out before the call. The append's result is discarded, so a failure here is
// not reported to the caller.
void Append(DBData& value, const unistring& text) {
    if (!text.empty()) (void)value->Append(text.data(), text.size());
}

void AppendChar(DBData& value, unsigned short c) { (void)value->Append(&c, 1); }

// A layout coordinate as a whole number: half away from zero, clamped into 32 bits, NaN 0.
long Whole(float coordinate) {
    // NaN has to be caught first: each comparison below is false for it, so it would reach the
    // final cast, whose result is then undefined.
    if (std::isnan(coordinate)) return 0;
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The work is done
    // in double, which holds both 32-bit limits exactly; float cannot hold the upper one.
    const double rounded = std::round(double(coordinate));
    if (rounded <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (rounded >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return long(rounded);
}

// Joins the numbers with single spaces and no trailing one: {10, 20, 110} adds "10 20 110". It
// adds to what value already holds, so the caller clears value first.
void AppendNumbers(DBData& value, std::initializer_list<long> numbers) {
    bool first = true;
    for (long n : numbers) {
        if (!first) AppendChar(value, ' ');
        first = false;
        unistring text;
        Append(value, text.NumToString(n));
    }
}

// The range check comes before the cast to short, because a large index cast first could turn into
// a valid one, 65537 into 1. A null result covers both an index not found and one out of range, so
// callers need a single test.
const LayoutObject* ObjectAt(const LayoutObjectList& objects, long index) {
    return objects.IsValidIndex(index) ? objects.GetObjPtr(short(index)) : nullptr;
}

// An empty result means no list, a bad index or an object without a name. Callers treat the three
// alike, as unnamed.
unistring NameOf(const LayoutObjectListIter& list, long index) {
    const LayoutObjectList* objects = list.GetList();
    const LayoutObject* object = objects ? ObjectAt(*objects, index) : nullptr;
    return object ? object->GetObjectName(list) : unistring();
}

// The type name's id among the engine's texts.
unsigned long TypeNameId(const LayoutObject& object) {
    // Both markers of a group, and both of a tab panel, give the same id, so it does not matter
    // which marker the name search found. A type not listed gives 0.
    switch (object.objType) {
        case LayoutObject::kField: return 1;
        case LayoutObject::kText: return 2;
        case LayoutObject::kGraphic: return 3;
        case LayoutObject::kLine: return 4;
        case LayoutObject::kRectangle: return 5;
        case LayoutObject::kRoundRect: return 6;
        case LayoutObject::kOval: return 7;
        case LayoutObject::kGroup:
        case LayoutObject::kGroupEnd: return object.IsButton() ? 9 : 8;
        case LayoutObject::kPortal: return 10;
        case LayoutObject::kTabPanel:
        case LayoutObject::kTabPanelEnd: return 11;
        case LayoutObject::kExternal: return object.GetTypeID() == QuadChar::kObjType_Webviewer ? 12 : 13;
        case LayoutObject::kExternalChart: return object.GetTypeID() == QuadChar::kObjType_Chart ? 14 : 13;
        default: return 0;
    }
}

// ---- the names inside a container ----

void WriteName(DBData& value, const unistring& name, bool& separator) {
    // The return goes before a name rather than after it, so the finished list does not end in
    // one. The flag is shared by the whole walk and stays set after the first write.
    if (separator) AppendChar(value, kCarriageReturn);
    Append(value, name);
    separator = true;
}

// Writes one object's share of the name list and keeps the nesting in stack, one entry for each
// open container, true when its closing marker must write '>'. A group "A" holding a field "b"
// gives the lines A, <, b, >. The same group without a name gives just b.
void AppendSingleObject(short index, LayoutObjectListIter& list, std::vector<bool>& stack, bool& separator,
                        DBData& value) {
    // The index may come from a portal's reference list, so it is checked here and not assumed to
    // lie in the object list.
    const LayoutObjectList* objects = list.GetList();
    const LayoutObject* object = objects ? ObjectAt(*objects, index) : nullptr;
    if (!object) return;
    // A group's name is kept by its closing marker.
    const unistring name = object->objType == LayoutObject::kGroupEnd
                               ? NameOf(list, long(index) + object->GetNumOfObjs() - 1)
                               : object->GetObjectName(list);
    // In list order a group is opened by kGroupEnd and closed by kGroup, the reverse of what the
    // names suggest. Tab controls and panels open with the plain type and close with the End type.
    switch (object->objType) {
        case LayoutObject::kGroup:
        case LayoutObject::kTabControlEnd:
        case LayoutObject::kTabPanelEnd:
            // Popping an empty vector is undefined, so a closing marker without an opening one is
            // passed over. Popping the walk's first entry leaves the stack empty, which is how
            // GetContainedObjectNames learns that its container has ended.
            if (!stack.empty()) {
                const bool bracketed = stack.back();
                stack.pop_back();
                if (bracketed) {
                    AppendChar(value, kCarriageReturn);
                    AppendChar(value, '>');
                }
            }
            break;
        case LayoutObject::kPortal:
        case LayoutObject::kTabPanel:
            // Portals and tab panels get their brackets even without a name. The '<' goes through
            // WriteName, so that it takes a return before it when something precedes it and none
            // when it opens the list.
            stack.push_back(true);
            if (!name.empty()) WriteName(value, name, separator);
            WriteName(value, unistring(1, '<'), separator);
            break;
        case LayoutObject::kGroupEnd:
        case LayoutObject::kTabControl:
            // An entry is pushed for an unnamed container too. Its closing marker pops one in any
            // case, and without this push it would take the entry of the container around it. The
            // members of an unnamed group or tab control then appear at the surrounding level.
            stack.push_back(!name.empty());
            if (!name.empty()) {
                WriteName(value, name, separator);
                AppendChar(value, kCarriageReturn);
                AppendChar(value, '<');
            }
            break;
        default:
            if (!name.empty()) WriteName(value, name, separator);
            break;
    }
}

// A portal's members are taken from its reference list, not from the entries that follow it in the
// object list. No bracket is closed here for the portal itself; that is left to the caller, which
// knows whether one was opened.
void AppendPortalObjects(short index, LayoutObjectListIter& list, std::vector<bool>& stack, bool& separator,
                         DBData& value) {
    const LayoutObjectList* objects = list.GetList();
    const LayoutObject* portal = objects ? ObjectAt(*objects, index) : nullptr;
    IndexList contents;
    if (!portal || !portal->LoadReferenceList(list, contents)) return;
    for (short inside : contents.mIndexes) AppendSingleObject(inside, list, stack, separator, value);
}

// ---- the cursor on a portal row ----

DBCursor* DetermineGetLayoutObjAttrPortalCursor(const DBCursor* cursor, const LayoutObjectListIter& list,
                                                short portalIndex, long long row, DBRelatedSetPtr& relatedSet,
                                                std::unique_ptr<DBCursor>& holder) {
    // Gives a cursor standing on the asked portal row, or null when there is no such row. The
    // result may point into holder, which may in turn depend on relatedSet, so the caller must
    // keep both alive for as long as it uses the cursor.
    const LayoutObjectList* objects = list.GetList();
    const LayoutObject* portal = objects ? ObjectAt(*objects, portalIndex) : nullptr;
    if (!cursor || !portal || portal->objType != LayoutObject::kPortal) return nullptr;
    // Row 0 means that no row was asked for and stands for the first row the portal shows. The
    // test for a positive row comes after this, so an initial row of 0 or less is refused as well.
    if (row == 0) row = portal->GetInitialRow();
    if (row <= 0) return nullptr;
    DBCursor* used = nullptr;
    // The portal shows the table the cursor is already on, so no related set is needed. When the
    // cursor stands on the wanted row it is returned itself, with its const cast away, so callers
    // must not move it. Otherwise a new cursor is made, and the caller's stays on its record.
    if (portal->GetPortalTableKey() == cursor->GetTableAliasKey()) {
        if (cursor->GetRowOffset() == row) return const_cast<DBCursor*>(cursor);
        holder = cursor->MakeCursor();
        used = holder.get();
    } else {
        if (portal->SetupRelatedSet(relatedSet, *cursor, list) != 0 || !relatedSet) return nullptr;
        auto related = std::make_unique<DBRecordCursor>(relatedSet);
        // Carries over just the bits in 0xF0 of the record cursor's access flags: 0x35 would pass
        // on 0x30.
        related->SetAccessFlags(short(cursor->GetAccessFlags() & 0xF0));
        holder = std::move(related);
        used = holder.get();
    }
    // A row beyond the related records answers nothing.
    if (!used || !used->Get(row)) return nullptr;
    return used;
}

}  // namespace

void QXFileUser::GetLayoutObjectCoords(int32_t attribute, const LayoutObject& object, CoordRect rect, DBData& value) {
    // Appends to value, which the caller has cleared. The rectangle is taken by value because a
    // line's is altered below. An attribute not handled here adds nothing.
    const bool line = object.objType == LayoutObject::kLine;
    const int pen = object.HasDrawStyle() ? int(object.GetDrawStyle().lineWidth) : 0;
    // Start and end points are answered before the line widths are taken off, since
    // CalcLineGeometryPoints is given the full frame and the pen width. An object that is not a
    // line answers with its top left and bottom right corners.
    if (attribute == 11 || attribute == 12) {
        CoordPoint start, end;
        if (line) {
            LayoutObject::CalcLineGeometryPoints(rect, object.flags, pen, start, end);
        } else {
            start = rect.mTopLeft;
            end = CoordPoint(rect.Right(), rect.Bottom());
        }
        const CoordPoint& point = attribute == 11 ? start : end;
        AppendNumbers(value, {Whole(point.mX.mValue), Whole(point.mY.mValue)});
        return;
    }
    if (line) LayoutObject::SubLineWidths(rect, pen);
    // Each edge is rounded by itself, so the answers need not add up. With a left of 10.4 and a
    // width of 20.2, left is 10, right is 30.6 rounded to 31, and width is 20, not 21.
    const long left = Whole(rect.Left().mValue), top = Whole(rect.Top().mValue);
    const long right = Whole(rect.Left().mValue + rect.Width().mValue);
    const long bottom = Whole(rect.Top().mValue + rect.Height().mValue);
    switch (attribute) {
        // The rotation is kept in tenths of a degree, so 900 is written as 90; the integer
        // division drops any remainder.
        case 3: AppendNumbers(value, {left, top, right, bottom, long(object.rotation / 10)}); break;
        case 4: AppendNumbers(value, {left}); break;
        case 5: AppendNumbers(value, {right}); break;
        case 6: AppendNumbers(value, {top}); break;
        case 7: AppendNumbers(value, {bottom}); break;
        case 8: AppendNumbers(value, {Whole(rect.Width().mValue)}); break;
        case 9: AppendNumbers(value, {Whole(rect.Height().mValue)}); break;
        default: break;
    }
}

// Lists the names inside the container at index, or those of the whole layout for -1. With
// separatorFirst the first name is preceded by a return too, for a value that already holds text.
void QXFileUser::GetContainedObjectNames(short index, LayoutObjectListIter& list, DBData& value, bool separatorFirst) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return;
    // One entry stands for the container itself. Its closing marker pops it and ends the loop
    // below; false, because the container's own brackets are not written. For the whole layout the
    // entry is meant to last until the list runs out.
    std::vector<bool> stack{false};
    bool separator = separatorFirst;
    long start = 0;
    bool skipPortalObjects = true;
    if (index != -1) {
        const LayoutObject* container = ObjectAt(*objects, index);
        if (!container) return;
        switch (container->objType) {
            // The name search may find a group by its closing marker, so the walk goes back to the
            // first member. The object count includes both markers: a group of 4 closing at 9
            // opens at 6, and 9 - 4 + 2 starts at 7.
            case LayoutObject::kGroup: start = long(index) - container->GetNumOfObjs() + 2; break;
            case LayoutObject::kGroupEnd:
            case LayoutObject::kTabControl:
            case LayoutObject::kTabPanel: start = long(index) + 1; break;
            // The portal's members come from its reference list, so the walk over the object list
            // is not needed.
            case LayoutObject::kPortal: AppendPortalObjects(index, list, stack, separator, value); return;
            default: return;
        }
        // Outside a portal, objects that belong to one are skipped in the walk, because they are
        // written together with their portal and would otherwise appear twice. When the container
        // itself lies in a portal its members do too, and skipping them would leave the list
        // empty.
        skipPortalObjects = objects->PortalOf(index) < 0;
    }
    const long count = objects->GetCount();
    if (start < 0) return;
    // The index is a long, so that counting past the largest short cannot wrap; it is narrowed
    // just for the calls.
    for (long i = start; i < count && !stack.empty(); ++i) {
        const LayoutObject& object = *objects->GetObjPtr(short(i));
        if (object.objType == LayoutObject::kPortal) {
            AppendSingleObject(short(i), list, stack, separator, value);
            AppendPortalObjects(short(i), list, stack, separator, value);
            // A portal has no closing marker in the list, so the entry that AppendSingleObject
            // pushed for it is popped here, once its members are written.
            if (!stack.empty()) {
                const bool bracketed = stack.back();
                stack.pop_back();
                if (bracketed) {
                    AppendChar(value, kCarriageReturn);
                    AppendChar(value, '>');
                }
            }
        } else if (!skipPortalObjects || objects->PortalOf(short(i)) < 0) {
            AppendSingleObject(short(i), list, stack, separator, value);
        }
    }
}

// Returns 0 both for an answer and for an object, repetition or record that cannot be found; the
// caller sees the difference in value alone. Hence the branches do their checks, and fill local
// values where a step may fail, before they touch value.
DBError QXFileUser::GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& name, int32_t attribute,
                                             long long portalRow, short repetition, DBData& value) const {
    QXWindowModel* window = GetContextWindow();
    if (!window) return 0;
    QXLayout& layout = window->GetLayout();
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutObjectList* objects = list.GetList();
    if (!objects) return 0;
    // A name that is not found is not tested for here: ObjectAt turns an index outside the list
    // into null.
    const short index = list.FindObjectByName(name);
    const LayoutObject* found = ObjectAt(*objects, index);
    if (!found) return 0;
    const LayoutObject& object = *found;
    const bool isField = object.objType == LayoutObject::kField;
    // Repetition 0 means none was asked for. Other types have no repetitions, so what the caller
    // passed is dropped and cannot spoil the comparisons in hasFocus.
    if (!isField) repetition = 0;
    else if (repetition != 0 && !object.IsValidRepetition(repetition)) return 0;
    // Without a record from the caller the window's own is used. That may be missing as well, so
    // the branches that need a record test cursor again.
    if (!cursor) cursor = window->GetCursor();

    auto text = [&](const unistring& units) { (void)value.SetAsText(units, GetLocale(), kDBText); };
    auto number = [&](long long n) { value.SetAsNumber(FixPt(n, 16), kDBNumber); };
    auto clearText = [&] { (void)value.SetAsText(unistring(), GetLocale(), kDBText); };
    ActiveObjectBase* focus = window->GetActiveObject();

    // The focused object's index and repetition, when an object (not only a row) is entered.
    auto focused = [&](short& focusIndex, short& focusRepetition) {
        if (!focus || !focus->HasEnteredRow() || focus->GetKind() == ActiveObjectBase::kRow) return false;
        focusIndex = focus->GetObjIndex();
        focusRepetition = focus->GetFieldSpec() ? focus->GetRepetition() : short(0);
        // With a whole portal row entered, the focus counts as resting on the portal itself. Which
        // row it is gets compared separately, in hasFocus.
        if (focus->GetKind() == ActiveObjectBase::kPortalRow) {
            focusIndex = focus->GetPortalIndex();
            focusRepetition = 0;
        } else if (focus->GetKind() == ActiveObjectBase::kTabControl) {
            focusRepetition = 0;
            if (objects->IsValidIndex(focus->mTabPanelIndex)) focusIndex = focus->mTabPanelIndex;
            else focusIndex = TabControlInfo(list, focus->GetObjIndex()).GetVisiblePanel();
        }
        return true;
    };
    // Whether the focus rests on target (attribute 1), or inside it too (2).
    auto hasFocus = [&](bool orInside) {
        short focusIndex = -1, focusRepetition = 0;
        if (!focused(focusIndex, focusRepetition)) return false;
        if (focusIndex != index && !(orInside && objects->ContainsObject(index, focusIndex))) return false;
        long long row = portalRow;
        // A row has no meaning for an object that neither is a portal nor lies in one. It is
        // dropped, so that passing row 3 for such an object does not turn a true answer into 0.
        if (object.objType != LayoutObject::kPortal && objects->PortalOf(index) < 0) row = 0;
        const bool repetitionMatters = isField && repetition != 0;
        if (row == 0) return !repetitionMatters || repetition == focusRepetition;
        // With a row given, the focus must be in the same portal and on the same row. The portal
        // is either the object asked about or the one around it, hence the two comparisons.
        const short active = focus->GetPortalIndex();
        if (active < 0 || (active != index && active != object.portalIndex)) return false;
        if (focus->GetPortalRow() != row) return false;
        return !repetitionMatters || repetition == focusRepetition;
    };
    // The object's frame for the record, portal row and repetition.
    auto frame = [&](CoordRect& rect) {
        // The active object computes the frame, whichever object is asked about, so without one
        // there is no answer. False leaves rect unset, and the caller must not read it.
        if (portalRow < 0 || !focus || !cursor) return false;
        if (!DataEntryView::ObjectInView(object, layout, static_cast<const DataEntryView*>(window), cursor->RowExists(), false, false, true))
            return false;
        short shown = 0;
        if (object.objType == LayoutObject::kField && object.GetNumOfReps() != 0 && repetition != 0) {
            if (!object.IsValidRepetition(repetition)) return false;
            shown = repetition;
        }
        CoordRect bounds;
        focus->CalcFrames(*cursor, list, object, portalRow, shown, bounds, rect, 2);
        return true;
    };
    auto spec = [&] {
        // The repetition is set on a copy, so the layout object keeps its own. With 0 the field's
        // own repetition stands.
        DBFieldSpec shown = object.GetFieldSpec();
        if (repetition != 0) shown.SetRepetition(repetition);
        return shown;
    };
    auto partOf = [&] {
        LayoutPartListIter parts = layout.GetPartList();
        return parts.GetList() ? parts.FindPart(object.GetRect().mTopLeft) : short(0);
    };
    auto elo = [&]() -> ELO_Instance* {
        // An external object's instance is looked up by record and object index together, so
        // without a record there is none to ask.
        if (!cursor) return nullptr;
        return window->GetELOManager().GetInstance(cursor->GetRowKey().GetSerialKeyValue(), index);
    };

    switch (attribute) {
        case 0:
            text(DBResource::GetResourceString(kObjectTypeNameGroup, TypeNameId(object), 1));
            break;
        case 1: number(hasFocus(false) ? 1 : 0); break;
        case 2: number(hasFocus(true) ? 1 : 0); break;
        case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 11: case 12: {
            CoordRect rect;
            // The frame is computed before value is cleared, so an object that is not in view
            // leaves value as it was. The clearing must then come before GetLayoutObjectCoords,
            // which appends.
            if (!frame(rect)) break;
            clearText();
            GetLayoutObjectCoords(attribute, object, rect, value);
            break;
        }
        case 10: {
            unistring degrees;
            text(degrees.NumToString(long(object.rotation / 10)));
            break;
        }
        case 13:
            // The source is what the object was set up with, by type: a field's name, a text with
            // its merge fields shown as names, a portal's table occurrence. Attribute 14 gives the
            // content for the record instead.
            switch (object.objType) {
                case LayoutObject::kField:
                    text(spec().GetName(*this, DBFieldSpec::kAccessErrorText));
                    break;
                case LayoutObject::kText: {
                    DBData stored;
                    if (object.LoadData(list, stored) != 0) break;
                    Text source(stored.GetAsText());
                    // Stored text refers to merge fields by key. Each is turned into the field's
                    // present name in the local copy, and the layout's text is left alone.
                    QXTextSymbolScanner scanner(source);
                    while (scanner.GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField))
                        scanner.ConvertMergeFieldKeyToName(*this);
                    (void)value.SetAsText(source, GetLocale(), kDBText);
                    break;
                }
                case LayoutObject::kGraphic: (void)object.LoadData(list, value); break;
                case LayoutObject::kPortal: {
                    const HBSerialKey<5> occurrence = object.GetPortalTableKey();
                    if (occurrence == KUnknown) break;
                    text(DBTableAlias(*this, occurrence).GetName());
                    break;
                }
                case LayoutObject::kExternal:
                case LayoutObject::kExternalChart:
                    if (ELO_Instance* instance = elo()) instance->GetSource(value);
                    break;
                default: break;
            }
            break;
        case 14:
            switch (object.objType) {
                case LayoutObject::kField: {
                    if (portalRow < 0 || !cursor) break;
                    TLayoutObjectAttrs attrs;
                    (void)object.GetExtendedAttrs(*objects, attrs);
                    const DBFieldSpec shown = spec();
                    const DBField field(*this, shown);
                    // Declared ahead of the lookup so that the related set and the cursor outlive
                    // it: record may point to what holder owns until the value has been read.
                    DBRelatedSetPtr related;
                    std::unique_ptr<DBCursor> holder;
                    const DBCursor* record = cursor;
                    // A field in a portal is read from the portal row's record, not from the
                    // window's. If the row does not exist, value stays as it was.
                    if (objects->PortalOf(index) >= 0) {
                        record = DetermineGetLayoutObjAttrPortalCursor(cursor, list, object.portalIndex, portalRow,
                                                                       related, holder);
                        if (!record) break;
                    }
                    DrawContextBase context(DrawContextBase::GetInitialDrawParams(*window), *window, *record);
                    // Read and formatted in a local value, so a failed read leaves the caller's
                    // untouched.
                    DBData shownValue;
                    if (context.GetFieldData(*record, field, shown, partOf(), shownValue) != 0) break;
                    const bool systemFormats = (window->GetStateFlags() & QXWindowModel::kSystemFormats) != 0;
                    if (ApplyFormat::ApplyDataFormat(*this, shownValue, attrs, true, systemFormats))
                        DrawContextBase::ApplyNegativeColor(*shownValue.operator->(), attrs);
                    value = shownValue;
                    break;
                }
                case LayoutObject::kText: {
                    DBData stored;
                    if (object.LoadData(list, stored) != 0) break;
                    Text content(stored.GetAsText());
                    // Merge fields are resolved for text marked as having them, given a record and
                    // a row that is not negative. Otherwise the stored text is the answer.
                    if ((object.GetTextFlags() & kTextMergeFlag) && portalRow >= 0 && cursor) {
                        TLayoutObjectAttrs attrs;
                        (void)object.GetExtendedAttrs(*objects, attrs);
                        DBRelatedSetPtr related;
                        std::unique_ptr<DBCursor> holder;
                        const DBCursor* rowCursor = nullptr;
                        // Unlike a field, a text whose portal row is missing still answers:
                        // rowCursor stays null and the merge goes ahead with the main record in
                        // the context.
                        if (objects->PortalOf(index) >= 0)
                            rowCursor = DetermineGetLayoutObjAttrPortalCursor(cursor, list, object.portalIndex,
                                                                              portalRow, related, holder);
                        DrawContextBase context(DrawContextBase::GetInitialDrawParams(*window), *window, *cursor);
                        const int16_t savedPart = context.mPartIndex;
                        // ProcessMergeFields takes no part argument, so the object's part is
                        // passed through the context and has to be set before the call.
                        context.mPartIndex = partOf();
                        context.ProcessMergeFields(content, attrs, rowCursor);
                        context.mPartIndex = savedPart;
                    }
                    (void)value.SetAsText(content, GetLocale(), kDBText);
                    break;
                }
                case LayoutObject::kGraphic: (void)object.LoadData(list, value); break;
                case LayoutObject::kExternal:
                case LayoutObject::kExternalChart:
                    if (ELO_Instance* instance = elo()) instance->GetContent(value);
                    break;
                default: break;
            }
            break;
        case 15: {
            // The named portal the object lies in, unless a named container inside it is nearer.
            short portal = -1;
            // An unnamed portal is ignored, and the search goes on to the containers further out.
            if (objects->IsValidIndex(object.portalIndex) && !NameOf(list, object.portalIndex).empty())
                portal = object.portalIndex;
            short answer = -1;
            // Counts containers that closed before the object and so do not hold it. A group found
            // by its closing marker starts at 1, because the walk meets its own opening marker
            // first and must not take it for the group around it.
            int depth = object.objType == LayoutObject::kGroup ? 1 : 0;
            for (long i = long(index) - 1; i >= 0 && answer < 0; --i) {
                const LayoutObject& earlier = *objects->GetObjPtr(short(i));
                if (earlier.objType >= LayoutObject::kExternal) continue;
                switch (earlier.objType) {
                    case LayoutObject::kGroup:
                    case LayoutObject::kTabControlEnd:
                    case LayoutObject::kTabPanelEnd: ++depth; break;
                    case LayoutObject::kTabControl:
                    case LayoutObject::kTabPanel:
                        // At depth 0 the opening marker belongs to a container around the object.
                        // A named portal is taken as nearer than any tab control or panel; an
                        // unnamed one is passed over and the walk goes on outwards.
                        if (depth > 0) --depth;
                        else if (portal >= 0) answer = portal;
                        else if (!earlier.GetObjectName(list).empty()) answer = short(i);
                        break;
                    case LayoutObject::kGroupEnd: {
                        if (depth > 0) {
                            --depth;
                            break;
                        }
                        // The name is at the closing marker, so its index is the answer. A group
                        // of 4 opening at 3 closes at 3 + 4 - 1 = 6.
                        const long closing = i + earlier.GetNumOfObjs() - 1;
                        if (!objects->IsValidIndex(closing)) break;
                        // A group with another portal index lies outside the object's portal, so
                        // the portal is the nearer container. A group in the same portal is nearer
                        // than the portal and wins if it has a name.
                        if (portal >= 0 && portal != earlier.portalIndex) answer = portal;
                        else if (!NameOf(list, closing).empty()) answer = short(closing);
                        break;
                    }
                    default: break;
                }
            }
            // No enclosing container settled it, so the named portal is the answer if there is
            // one. With neither, value is left as it was.
            if (answer < 0) answer = portal;
            if (answer >= 0) text(NameOf(list, answer));
            break;
        }
        case 16:
            clearText();
            GetContainedObjectNames(index, list, value, false);
            break;
        case 17:
            // An object that is not a tab panel answers 0 here rather than leaving value alone.
            if (object.objType == LayoutObject::kTabPanel || object.objType == LayoutObject::kTabPanelEnd)
                number(TabControlInfo(list, index).GetVisiblePanel() == index ? 1 : 0);
            else
                number(0);
            break;
        case -1: break;
        default:
            return DBFileUser::GetLayoutObjectAttribute(cursor, name, attribute, portalRow, repetition, value);
    }
    return 0;
}

}  // namespace Quarn
