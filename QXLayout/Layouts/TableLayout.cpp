/*
 * Builds the table version of a layout from the layout itself, reading one pair of object and part
 * lists and editing the other in place. A build marks the existing columns deleted and removes the
 * other objects, then revives or creates a column for fields shown in the source's body, sizes the
 * parts, and stacks summary fields under or over their columns. Row height, body top and the next
 * column's left edge are members that one step fills and later steps read, so the order in DoBuild
 * matters. Data keys freed by the reset are handed out again in order.
 */
#include "QXLayout/Layouts/TableLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

// Flags that UpdateObject does not take from the source object. The hidden and selected flags
// among them come from the existing column instead, so a rebuild does not bring back a column that
// was hidden.
constexpr uint32_t kDroppedFromColumn = 0x00000010 | 0x00000020 | 0x00000200 | TableLayoutBuilder::kHiddenColumn |
                                        TableLayoutBuilder::kUserAdded | LayoutObject::kSelected;
constexpr int kContainer = 6;
// Parts stop growing here, as stored part heights do.
constexpr float kMaxPartBottom = 32767.0f;

bool IsDeleted(const LayoutObject& o) { return (o.flags & LayoutObject::kDeleted) != 0; }
bool IsColumn(const LayoutObject& o) { return o.objType == LayoutObject::kField && (o.flags & TableLayoutBuilder::kColumn); }
bool IsHidden(const LayoutObject& o) { return (o.flags & TableLayoutBuilder::kHiddenColumn) != 0; }

Path Below(const HBAbstractKey& item, const HBAbstractKey& word) {
    Path path;
    path = item;
    path.Append(word);
    return path;
}

void MoveTo(LayoutObject& o, Coord top, Coord height) {
    CoordRect r = o.GetRect();
    r.mTopLeft.mY = top;
    r.mWidthHeight.mHeight = height;
    o.SetRect(r);
}

// Shifts the stored and the displayed rectangle by the same amount, so that the distance between
// them stays as it was. MoveTo instead goes through SetRect with an absolute top and height.
void MoveBy(LayoutObject& o, Coord dy) {
    o.mBoundsRect.mTopLeft.mY += dy;
    o.mDisplayRect.mTopLeft.mY += dy;
}

bool SoundSpec(const DBFieldSpec& spec) {
    return spec.GetTableKey().IsValidSerialKey() && spec.GetFieldKey().IsValidSerialKey();
}

}  // namespace

// ---- construction ----

TableLayoutBuilder::TableLayoutBuilder(QXLayout& layout, const std::vector<DBFieldSpec>* fieldList)
    : mLayout(layout), mSourceObjects(layout), mSourceObjectsIter(mSourceObjects), mSourceParts(nullptr),
      mSourcePartsIter(mSourceParts), mFieldList(fieldList) {
    // The layout's own lists, loaded into the builder's; a load error leaves them empty.
    // Own lists being edited are saved first, so that the build sees the edit.
    mLayout.SetLoadTableLayout(false);
    if (mLayout.IsOpen()) mLayout.SaveLayout();
    if (mLayout.LoadLayout(mSourceObjects, mSourceParts, true) != 0) {
        BufferSwapIStream nothing(nullptr, nullptr);
        mSourceObjects.LoadFrom(nothing, 0, true);
        HBPosition none;
        mSourceParts.Load(none, KNull, mSourceObjectsIter);
    }
    // The source body's vertical range. CopyField makes columns just for objects whose top lies in
    // it, the upper edge included and the lower one not.
    mSourceBodyTop = mSourceParts.mBodyOffset;
    mSourceBodyBottom = mSourceParts.mBodyOffset + mSourceParts.mBodyHeight;
    // The table layout: the layout's loaded lists while it shows it.
    mLayout.SetLoadTableLayout(true);
    (void)mLayout.LoadLayout(false);
    mTableObjectsIter = mLayout.GetObjectList(true);
    mTablePartsIter = mLayout.GetPartList();
    // Taken here because the table's own body is the second choice for the colour, and a build may
    // change that part. AddPart needs the colour even when no build is run.
    mDefaultPartFill = ComputeDefaultPartFillcolor();
}

TableLayoutBuilder::~TableLayoutBuilder() = default;

// Runs at most once per builder. Each step leaves something for the next: the initial parts give
// the body top at which columns are placed, the columns give the row height from which the parts
// are sized, and the summary objects copy the rectangles of columns that already have their final
// place and height.
void TableLayoutBuilder::DoBuild(bool keepUserFields) {
    if (mBuilt || !mTableObjectsIter.GetList() || !mTablePartsIter.GetList()) return;
    mBuilt = true;
    if (!TableObjects().IsLoaded() || !TableParts().IsLoaded()) return;
    // Must come before the reset, which deletes the user-added summary and break objects. What is
    // noted here is all that remains of them when the summary parts are filled.
    if (keepUserFields) BuildExistingFieldList(mUserSummaryFields, mUserBreakFields);
    ResetLayout();
    CreateInitialParts();
    ProcessFields();
    AdjustPartSizes();
    ProcessSummaryParts();
    if (mLayout.GetLayoutDef().mFlags & kShowFooter) CopyPart(LayoutPart::kFooter);
}

bool TableLayoutBuilder::BuildFor(QXLayout& layout, const std::vector<DBFieldSpec>* fieldList) {
    if (!layout.IsOpen()) return false;
    TableLayoutBuilder builder(layout, fieldList);
    builder.DoBuild(true);
    return builder.mBuilt;
}

bool TableLayoutBuilder::Rebuild(const QXLayout& constLayout, const std::vector<DBFieldSpec>* fieldList) {
    // Building writes the layout's stored table layout: the member is edited as its own
    // commit would.
    QXLayout& layout = const_cast<QXLayout&>(constLayout);
    // Both states are remembered because the builder leaves the layout switched to its table
    // version. A layout opened here is also committed here; one that was already open stays open,
    // with the changes left to its owner's commit.
    const bool wasOpen = layout.IsOpen();
    const bool wasTable = layout.GetLoadTableLayout();
    if (!wasOpen && layout.Open(true) != 0) return false;
    BuildFor(layout, fieldList);
    if (!wasOpen) {
        (void)layout.Commit(true, nullptr);
    }
    layout.SetLoadTableLayout(wasTable);
    return true;
}

// Adds one part without a build. The temporary builder's constructor saves an open layout, loads
// the lists anew and leaves the layout on its table version, so references into the lists taken
// before this call must be fetched again.
void TableLayoutBuilder::AddPart(QXLayout& layout, LayoutPart::PartType type, const HBAbstractKey* breakKey) {
    TableLayoutBuilder builder(layout, nullptr);
    builder.AddPart(type, breakKey);
}

// ---- helpers ----

std::vector<short> TableLayoutBuilder::PartObjects(const LayoutObjectList& objects, const LayoutPartListIter& parts,
                                                   short part) {
    // An object belongs to the part that holds its top-left corner, even if it reaches into the
    // next one. Objects inside portals are left out and go with their portal, which is why
    // CopyPart looks for them separately.
    std::vector<short> out;
    for (short i = 0; i < objects.GetCount(); ++i) {
        const LayoutObject& o = *objects.GetObjPtr(i);
        if (IsDeleted(o) || objects.PortalOf(i) >= 0) continue;
        CoordPoint corner = LayoutObjectList::RectOf(o).mTopLeft;
        // A line's corner is moved inwards by its width over the square root of two before the
        // part is looked up, about 1.41 for a width of 2. A line of no width is looked up at its
        // corner as it stands.
        if (o.objType == LayoutObject::kLine) {
            const int w = o.GetDrawStyle().lineWidth;
            if (w > 0) {
                corner.mX += Coord(float(w) / 1.4142135f);
                corner.mY += Coord(float(w) / 1.4142135f);
            }
        }
        if (parts.FindPart(corner) == part) out.push_back(i);
    }
    return out;
}

// Gives one entry per field shown, not per object: a text object with three merge fields comes
// back three times with the same index. Texts whose data cannot be loaded add nothing.
std::vector<TableLayoutBuilder::ShownField> TableLayoutBuilder::FieldsShown(const LayoutObjectListIter& list,
                                                                            const std::vector<short>& indexes) const {
    std::vector<ShownField> out;
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return out;
    for (short i : indexes) {
        if (!objects->IsValidIndex(i)) continue;
        const LayoutObject& o = *objects->GetObjPtr(i);
        if (o.objType == LayoutObject::kField) {
            out.push_back({i, o.GetFieldSpec()});
        } else if (o.objType == LayoutObject::kText && (o.GetTextFlags() & LayoutObject::kTextMergeFields)) {
            DBData value;
            if (o.LoadData(list, value) != 0) continue;
            Text* text = value.operator->();
            if (!text) continue;
            QXTextSymbolScanner scanner(*text);
            while (scanner.GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField)) {
                DBFieldSpec spec;
                if (scanner.GetTokenizedMergeFieldSpec(spec)) out.push_back({i, spec});
            }
        }
    }
    return out;
}

short TableLayoutBuilder::MatchPart(const LayoutPartListIter& parts, LayoutPart::PartType type,
                                    const HBAbstractKey* breakKey) {
    LayoutPartList* list = parts.GetList();
    if (!list) return -1;
    for (short i = 0; i < list->GetPartCount(); ++i) {
        const LayoutPart& p = *list->GetPart(i);
        // Parts that take no room are passed over, and the first match wins. With no break key the
        // type alone decides; with one, the keys must be equal, which for a part without a break
        // field means that the key given is empty too.
        if (p.GetType() != type || (p.mDef.mPartFlags & LayoutPart::kTakesNoRoom)) continue;
        if (breakKey) {
            HBKey<15> key;
            p.GetBreakKey(key);
            if (key.Compare(*breakKey) != 0) continue;
        }
        return i;
    }
    return -1;
}

const TableLayoutBuilder::FieldFacts& TableLayoutBuilder::FactsOf(const DBFieldSpec& spec) const {
    // The repetition has no bearing on the facts, so it is set to 1 and all repetitions of a field
    // share one cache entry. A field that does not exist is cached as well, with default facts and
    // no quick find, and is not looked up again.
    DBFieldSpec any = spec;
    any.SetRepetition(1);
    const auto known = mFieldFacts.find(any);
    if (known != mFieldFacts.end()) return known->second;
    const DBFileUser& user = mSourceObjects.GetFileUser();
    const DBField field(user, any);
    FieldFacts facts;
    if (field.Exists()) {
        facts = {true, int(field.GetFieldType()), int(field.GetDataType()), false};
        // Quick find as the layout objects decide it: no container, summary or global
        // field, and only of the layout's occurrence or one related to it.
        if (facts.dataType != kContainer && facts.fieldType != DBField::kSummary && !field.IsGlobal()) {
            const HBSerialKey<5> table = mLayout.GetTableAliasKey();
            if (any.GetTableKey().Compare(table) == 0) {
                facts.quickFind = true;
            } else if (const DBTableAliasCatalog* occurrences = user.GetTableAliasCatalog()) {
                HBKey<HBAbstractKey::kMaxLength> relation;
                facts.quickFind = occurrences->GetNextRelation(table, any.GetTableKey(), relation);
            }
        }
    }
    return mFieldFacts.emplace(any, facts).first->second;
}

bool TableLayoutBuilder::IsSummaryField(const DBFieldSpec& spec) const { return FactsOf(spec).fieldType == DBField::kSummary; }

DBFieldSpec TableLayoutBuilder::BreakSpecOf(const LayoutPart& part) const {
    DBFieldSpec spec;
    // Parts other than sub-summaries have no break field and give an empty spec, as does a
    // sub-summary whose key is empty. SoundSpec turns such a spec down before an object is made
    // from it.
    if (part.GetType() != LayoutPart::kLeadingSubSummary && part.GetType() != LayoutPart::kTrailingSubSummary)
        return spec;
    HBKey<15> key;
    part.GetBreakKey(key);
    if (!key.IsEmpty()) spec.Set(key);
    return spec;
}

bool TableLayoutBuilder::QuickFindAllowed(const DBFieldSpec& spec) const { return FactsOf(spec).quickFind; }

bool TableLayoutBuilder::FindsQuickly(const LayoutObjectListIter& list, const LayoutObject& object) const {
    if (object.objType != LayoutObject::kField) return object.IsEnabledForQuickFind(list);
    return !(object.GetFieldFlags() & LayoutObject::kFieldNoQuickFind) && QuickFindAllowed(object.GetFieldSpec());
}

void TableLayoutBuilder::SetQuickFind(const LayoutObjectListIter& list, LayoutObject& object, bool on) const {
    if (object.objType != LayoutObject::kField) {
        object.EnableQuickFind(list, on);
        return;
    }
    // The stored flag is negative: a clear bit means that quick find is on. A field for which it
    // is not allowed is left untouched, so its flag keeps the old value while FindsQuickly still
    // answers false.
    if (!QuickFindAllowed(object.GetFieldSpec())) return;
    const uint16_t flags = object.GetFieldFlags();
    object.SetFieldFlags(on ? uint16_t(flags & ~LayoutObject::kFieldNoQuickFind) : uint16_t(flags | LayoutObject::kFieldNoQuickFind));
}

void TableLayoutBuilder::ReadAttrs(const LayoutObjectListIter& list, const LayoutObject& object,
                                   TLayoutObjectAttrs& attrs) const {
    attrs = TLayoutObjectAttrs();
    if (const LayoutObjectList* objects = list.GetList()) (void)object.GetExtendedAttrs(*objects, attrs);
}

// Heights above 32767 are cut to it, so a part that has reached the limit no longer grows.
// ProcessSummaryField checks after the call whether its object still fits.
void TableLayoutBuilder::ResizeTablePart(short part, Coord height) {
    TableParts().ResizePart(part, Coord(std::min(height.mValue, kMaxPartBottom)), true, true);
}

// ---- the steps of a build ----

void TableLayoutBuilder::BuildExistingFieldList(std::vector<DBFieldSpecAttrsData>& summaries,
                                                std::vector<BreakFieldSpecAttrs>& breaks) {
    summaries.clear();
    breaks.clear();
    LayoutObjectList& objects = TableObjects();
    for (short p = 0; p < TableParts().GetPartCount(); ++p) {
        const LayoutPart& part = *TableParts().GetPart(p);
        const int type = part.GetType();
        if (!IsSummaryType(type)) continue;
        const DBFieldSpec breakSpec = BreakSpecOf(part);
        for (const ShownField& shown : FieldsShown(mTableObjectsIter, PartObjects(objects, mTablePartsIter, p))) {
            const LayoutObject& o = *objects.GetObjPtr(shown.object);
            // Columns are left to the column steps; what is noted here are user-added objects in
            // summary parts.
            if (!(o.flags & kUserAdded) || (o.flags & kColumn)) continue;
            DBField field(objects.GetFileUser(), shown.spec);
            if (!field.Exists()) continue;
            TLayoutObjectAttrs attrs;
            ReadAttrs(mTableObjectsIter, o, attrs);
            // A grand summary field is noted with its side alone, because
            // CopyUserAddedSubSummaryFields offers it to every summary part of that side. In a
            // sub-summary part just the break field is noted, together with the part's type.
            if (type == LayoutPart::kLeadingGrandSummary || type == LayoutPart::kTrailingGrandSummary) {
                summaries.push_back({shown.spec, attrs, type == LayoutPart::kLeadingGrandSummary});
            } else if (shown.spec == breakSpec) {
                breaks.push_back({type, shown.spec, attrs});
            }
        }
    }
}

// Leaves the table with its old columns, all marked deleted, and with the parts that have a reason
// to stay. The keys of the deleted objects are collected first, since they cannot be read once the
// objects are gone.
void TableLayoutBuilder::ResetLayout() {
    LayoutObjectList& objects = TableObjects();
    mRecycledKeys.clear();
    mNextRecycled = 0;
    std::vector<HBSerialKey<5>> kept;
    for (short i = 0; i < objects.GetCount(); ++i) {
        const LayoutObject& o = *objects.GetObjPtr(i);
        if (IsColumn(o)) kept.push_back(o.GetDataKey());
    }
    // A key a stored list gives twice, or one a column keeps, is never handed out again.
    for (short i = 0; i < objects.GetCount(); ++i) {
        const LayoutObject& o = *objects.GetObjPtr(i);
        const HBSerialKey<5>& key = o.GetDataKey();
        if (IsColumn(o) || key.IsEmpty() || !key.IsValidSerialKey()) continue;
        const auto same = [&](const HBSerialKey<5>& k) { return k.Compare(key) == 0; };
        if (std::none_of(kept.begin(), kept.end(), same) && std::none_of(mRecycledKeys.begin(), mRecycledKeys.end(), same))
            mRecycledKeys.push_back(key);
    }
    // Going from the end keeps the indexes still to be visited unchanged by a deletion.
    for (short i = short(objects.GetCount() - 1); i >= 0; --i) {
        LayoutObject& o = *objects.GetObjPtr(i);
        // Only a field object with the mark is a column.
        if (!IsColumn(o)) {
            objects.Delete(i);
            continue;
        }
        // The deletion mark is provisional: UpdateObject and UpdateUserAddedObject clear it from
        // columns still wanted, and the purge at the end of ProcessFields removes the rest. Quick
        // find is switched off first because UpdateObject keeps it on when the column already has
        // it, so an old setting would otherwise outlive its source.
        SetQuickFind(mTableObjectsIter, o, false);
        o.flags |= LayoutObject::kDeleted;
    }
    for (short i = 0; i < objects.GetCount(); ++i) {
        // Where columns are moved to when the tab order decides their sequence. Without a field
        // object in the list the member is not set here.
        if (objects.GetObjPtr(i)->objType == LayoutObject::kField) {
            mFirstFieldIndex = i;
            break;
        }
    }
    LayoutPartList& parts = TableParts();
    for (short i = short(parts.GetPartCount() - 1); i >= 0; --i) {
        LayoutPart& part = *parts.GetPart(i);
        const int type = part.GetType();
        // Summary parts start again from a height of 20, and ProcessSummaryParts sizes those that
        // receive objects.
        if (IsSummaryType(type)) part.mDef.mSize = 20;
        const uint16_t keep = kPartMadeBody | kPartKeptCopy | kPartTableOnly | kPartNoBreakField;
        // A part without one of the keep marks is removed and, if wanted, copied afresh. A marked
        // grand summary must also have content to show: a user-added field on its side, or a
        // summary field in a source summary part of that side.
        bool remove = (part.mDef.mPartFlags & keep) == 0;
        if (!remove && (type == LayoutPart::kLeadingGrandSummary || type == LayoutPart::kTrailingGrandSummary)) {
            const bool leading = type == LayoutPart::kLeadingGrandSummary;
            const bool user = std::any_of(mUserSummaryFields.begin(), mUserSummaryFields.end(),
                                          [&](const DBFieldSpecAttrsData& d) { return d.mIsLeading == leading; });
            remove = !user && !MainLayoutHasSummaryField(LayoutPart::PartType(type), true);
        }
        if (remove) parts.RemovePart(i);
    }
    parts.RecalcOffsets();
    // Hidden columns are included, so that the next new column starts to the right of all existing
    // ones. The height of zero is replaced in the later steps.
    mHorizOffset = ResizeFields(mTableObjectsIter, Coord(0), true);
}

void TableLayoutBuilder::CreateInitialParts() {
    const uint32_t flags = mLayout.GetLayoutDef().mFlags;
    if (flags & kShowHeader) CopyPart(LayoutPart::kHeader);
    // A header part is made even when the layout shows none, because AdjustPartSizes adds the
    // column headers to it. It is set to height 0, so that without column headers it takes no
    // room.
    if (mTablePartsIter.FindPart(LayoutPart::kHeader) < 0) {
        short at = -1;
        if (TableParts().AddPart(LayoutPart(LayoutPart::kHeader, 20), at)) TableParts().ResizePart(at, Coord(0), true, true);
    }
    const auto userOfSide = [&](bool leading) {
        return std::any_of(mUserSummaryFields.begin(), mUserSummaryFields.end(),
                           [&](const DBFieldSpecAttrsData& d) { return d.mIsLeading == leading; });
    };
    // The copy is tried first and the other conditions count only if the source has no such part.
    // A grand summary is then made when a sub-summary of the same side shows a summary field,
    // which gives the table a part for the overall result, or when the user had added fields on
    // that side.
    if (!CopySubSummaryPart(LayoutPart::kLeadingGrandSummary) &&
        (MainLayoutHasSummaryField(LayoutPart::kLeadingSubSummary, false) || userOfSide(true)))
        AddPart(mLayout, LayoutPart::kLeadingGrandSummary, nullptr);
    CopySubSummaryPart(LayoutPart::kLeadingSubSummary);

    // The body.
    short body = mTablePartsIter.FindPart(LayoutPart::kBody);
    bool added = false;
    if (body < 0) {
        LayoutPart part(LayoutPart::kBody, 1);
        part.mDef.mPartFlags |= kPartMadeBody;
        short at = -1;
        if (TableParts().AddPart(part, at)) {
            // The list's own body index is preferred to the one AddPart gave back, which serves
            // when the list has none.
            body = TableParts().mBodyIndex >= 0 ? TableParts().mBodyIndex : at;
            added = true;
        }
    }
    const short sourceBody = mSourcePartsIter.FindPart(LayoutPart::kBody);
    if (body >= 0 && sourceBody >= 0) {
        const LayoutPart& from = mSourcePartsIter[sourceBody];
        LayoutPart& to = mTablePartsIter[body];
        // An existing table body keeps its fill when the source body has no pattern; a body made
        // just now takes the source's fill in either case. The alternate fill follows the same
        // idea below: it is taken if the source uses it or the body is new.
        if (!(from.mDef.mFill.fillPat == kPatternNone && !added)) to.mDef.mFill = from.mDef.mFill;
        if ((from.mDef.mPartFlags & LayoutPart::kAlternateFill) || added) {
            to.mDef.mAltFill = from.mDef.mAltFill;
            if (from.mDef.mPartFlags & LayoutPart::kAlternateFill) to.mDef.mPartFlags |= LayoutPart::kAlternateFill;
        }
    }
    mTableBodyTop = body >= 0 ? Coord(mTablePartsIter[body].mDef.mTop) : Coord();

    CopySubSummaryPart(LayoutPart::kTrailingSubSummary);
    if (!CopySubSummaryPart(LayoutPart::kTrailingGrandSummary) &&
        (MainLayoutHasSummaryField(LayoutPart::kTrailingSubSummary, false) || userOfSide(false)))
        AddPart(mLayout, LayoutPart::kTrailingGrandSummary, nullptr);
    // A nested builder may have saved and reloaded the lists: the body's top again.
    body = mTablePartsIter.FindPart(LayoutPart::kBody);
    mTableBodyTop = body >= 0 ? Coord(mTablePartsIter[body].mDef.mTop) : Coord();
}

// Brings over all source parts of the type, each replacing its earlier copy in the table. The
// object indexes are cleared because they point into the source's object list. The result tells
// whether at least one part was added, and the caller uses it to decide whether to make a grand
// summary itself.
bool TableLayoutBuilder::CopySubSummaryPart(LayoutPart::PartType type) {
    bool copied = false;
    for (short i = 0; i < mSourceParts.GetPartCount(); ++i) {
        const LayoutPart& from = *mSourceParts.GetPart(i);
        if (from.GetType() != type) continue;
        LayoutPart copy(from);
        copy.mPartObjects.mIndexes.clear();
        // The marks of table-view editing come from the earlier copy only, never from
        // the source, where they mean nothing.
        copy.mDef.mPartFlags = uint16_t(copy.mDef.mPartFlags & ~kPartBuilderMarks);
        HBKey<15> key;
        from.GetBreakKey(key);
        // The break key tells apart several sub-summaries of one type. For a grand summary the key
        // is empty on both sides, so the type decides.
        const short old = MatchPart(mTablePartsIter, type, &key);
        if (old >= 0) {
            const uint16_t kept = mTablePartsIter[old].mDef.mPartFlags & (kPartKeptCopy | kPartNoBreakField);
            copy.mDef.mPartFlags = uint16_t(copy.mDef.mPartFlags | kept);
            TableParts().RemovePart(old);
        }
        short at = -1;
        if (TableParts().AddPart(copy, at)) copied = true;
    }
    return copied;
}

bool TableLayoutBuilder::CopyPart(LayoutPart::PartType type) {
    const short from = mSourcePartsIter.FindPart(type);
    if (from < 0) return false;
    const LayoutPart& source = mSourcePartsIter[from];
    LayoutPart copy(source);
    copy.mPartObjects.mIndexes.clear();
    // A copy is made afresh by every build: a source's marks of table-view editing would
    // keep it past the reset, and each build would add one more.
    copy.mDef.mPartFlags = uint16_t(copy.mDef.mPartFlags & ~kPartBuilderMarks);
    short at = -1;
    if (!TableParts().AddPart(copy, at)) return false;
    // The distance between the part's place in the table and in the source, added to the copies. A
    // footer at 400 in the source and at 120 in the table moves its objects by -280.
    const Coord dy = Coord(float(mTablePartsIter[at].mDef.mTop) - float(source.mDef.mTop));
    LayoutObjectList& table = TableObjects();
    // Copies are appended, so this index separates them from the columns, and SettleCopies leaves
    // everything before it alone.
    const short first = table.GetCount();
    for (short i : PartObjects(mSourceObjects, mSourcePartsIter, from)) {
        const short index = DuplicateSource(i, true, -1, dy);
        if (index < 0) continue;
        // PartObjects leaves out what lies inside a portal, so those objects are copied here with
        // the new portal's index. In a part that is not fixed the portal is copied without them.
        if (mSourceObjects.GetObjPtr(i)->objType == LayoutObject::kPortal && copy.IsFixedPart()) {
            for (short k = 0; k < mSourceObjects.GetCount(); ++k) {
                const LayoutObject& member = *mSourceObjects.GetObjPtr(k);
                if (k == i || member.portalIndex != i || IsDeleted(member)) continue;
                (void)DuplicateSource(k, false, index, dy);
            }
        }
    }
    SettleCopies(first);
    return true;
}

// Checks that the copied brackets are well formed: a control, then one or more panels each closed
// by its own end, then the control's end, with nothing between the panels. Controls may be nested
// inside an open panel. The first break of this rule gives false, and so does a control still open
// at the end of the list.
bool TableLayoutBuilder::SettleTabControls(short first) {
    LayoutObjectList& table = TableObjects();
    struct Control {
        short control;
        std::vector<short> brackets;
        bool open = false;
        int panels = 0;
    };
    // The controls entered and not yet ended, the innermost last. Its open flag tells whether the
    // walk is inside one of its panels, where other objects are allowed, or between panels, where
    // they are not.
    std::vector<Control> controls;
    for (short i = first; i < table.GetCount(); ++i) {
        LayoutObject& o = *table.GetObjPtr(i);
        if (IsDeleted(o)) continue;
        switch (o.objType) {
            case LayoutObject::kTabControl:
                if (!controls.empty() && !controls.back().open) return false;
                controls.push_back(Control{i, {}});
                break;
            case LayoutObject::kTabPanel:
                if (controls.empty() || controls.back().open) return false;
                controls.back().open = true;
                ++controls.back().panels;
                controls.back().brackets.push_back(i);
                break;
            case LayoutObject::kTabPanelEnd:
                if (controls.empty() || !controls.back().open) return false;
                controls.back().open = false;
                controls.back().brackets.push_back(i);
                break;
            case LayoutObject::kTabControlEnd: {
                if (controls.empty() || controls.back().open || controls.back().panels == 0) return false;
                // What the list's recovery would mend in a sound control, mended here.
                const Control& c = controls.back();
                LayoutObject& control = *table.GetObjPtr(c.control);
                const CoordRect rect = LayoutObjectList::RectOf(control);
                // The panel brackets and the control's end take the control's own rectangle. The
                // tab height is raised to at least 6, and a current panel outside the range, such
                // as 3 in a control with three panels, becomes panel 0.
                for (short b : c.brackets) table.GetObjPtr(b)->SetRect(rect);
                o.SetRect(rect);
                if (control.GetTabHeight() < 6) control.SetTabHeight(6);
                if (control.GetCurVisPanelIndex() < 0 || control.GetCurVisPanelIndex() >= c.panels) control.SetCurVisPanelIndex(0);
                controls.pop_back();
                break;
            }
            default:
                if (!controls.empty() && !controls.back().open) return false;
                break;
        }
    }
    return controls.empty();
}

void TableLayoutBuilder::SettleCopies(short first) {
    LayoutObjectList& table = TableObjects();
    const LayoutObjectListIter self(table);
    // Tab controls are copied only when every one of them is whole; otherwise their
    // brackets go and what they held stays.
    if (!SettleTabControls(first)) {
        for (short i = first; i < table.GetCount(); ++i)
            if (table.GetObjPtr(i)->IsTabObject()) table.GetObjPtr(i)->flags |= LayoutObject::kDeleted;
    }
    // Re-link the groups of the copies: an end marker opens, a group object closes the
    // last one open. A bracket left without its partner is marked deleted, so that every
    // group of the table layout is bracketed; so is a copy that is no sound record here.
    std::vector<short> open;
    // Copying may have left out objects between two brackets, so the counts taken over from the
    // source are worked out again. The stack pairs the innermost brackets first, which makes
    // nested groups come out right.
    for (short i = first; i < table.GetCount(); ++i) {
        LayoutObject& o = *table.GetObjPtr(i);
        if (!o.Validate(self)) o.flags |= LayoutObject::kDeleted;
        if (o.objType == LayoutObject::kGroupEnd) {
            open.push_back(i);
        } else if (o.objType == LayoutObject::kGroup) {
            if (open.empty()) {
                o.flags |= LayoutObject::kDeleted;
                continue;
            }
            const short start = open.back();
            open.pop_back();
            // The count includes both brackets: an end marker at 10 and its group object at 14
            // give 5.
            const int16_t count = int16_t(i - start + 1);
            o.SetNumOfObjs(count);
            table.GetObjPtr(start)->SetNumOfObjs(count);
        }
    }
    for (short start : open) table.GetObjPtr(start)->flags |= LayoutObject::kDeleted;
    // Then, from the last copy back, what was marked goes and each group is rebuilt as the
    // list's recovery rebuilds it (bounds, count, empty groups dissolved), so that a
    // recovery of the table layout finds nothing to mend.
    for (short i = short(table.GetCount() - 1); i >= first; --i) {
        // Deleting and rebuilding can shorten the list by more than one, so an index now past the
        // end is skipped.
        if (i >= table.GetCount()) continue;
        const LayoutObject& o = *table.GetObjPtr(i);
        if (IsDeleted(o)) {
            table.Delete(i);
        } else if (o.objType == LayoutObject::kGroupEnd) {
            table.RebuildGroup(i, true, false);
        }
    }
}

bool TableLayoutBuilder::GiveRecycledKey(LayoutObject& object) {
    // Keys are handed out in the order in which the reset collected them. When they are used up
    // the object is left as it is, and MakeDataKey gives it a key where one is needed.
    if (mNextRecycled >= mRecycledKeys.size()) return false;
    object.SetDataKey(mRecycledKeys[mNextRecycled++]);
    return true;
}

// Appends a copy of a source object to the table and returns its index, or -1 if nothing was
// added. The portal index is the one in the table, or -1 for an object outside a portal, and dy
// moves the copy into its part.
short TableLayoutBuilder::DuplicateSource(short index, bool keepLists, short portal, Coord dy) {
    if (!mSourceObjects.IsValidIndex(index)) return -1;
    const LayoutObject& source = *mSourceObjects.GetObjPtr(index);
    LayoutObjectList& table = TableObjects();
    LayoutObject record = source;
    // The source's key names extras in the source's store, so the copy starts without one. It gets
    // a key of the table's below, and only if the source has extras to copy.
    record.SetDataKey(KNull);
    // Marks of the table layout's own objects are not taken from the source.
    record.flags &= ~(kColumn | kSummaryObject);
    record.portalIndex = portal;
    record.flags &= ~LayoutObject::kSelected;
    MoveBy(record, dy);
    // A record that would be no sound record of the table layout is not copied.
    if (!record.Validate(mTableObjectsIter)) return -1;
    const short added = table.Add(record, nullptr);
    if (added < 0) return -1;
    LayoutObject& copy = *table.GetObjPtr(added);
    // Groups keep no extras.
    if (!source.GetDataKey().IsEmpty() && copy.objType != LayoutObject::kGroup && copy.objType != LayoutObject::kGroupEnd) {
        const bool recycled = GiveRecycledKey(copy);
        const HBSerialKey<5> key = copy.MakeDataKey(table);
        LayoutObject reader = source;
        reader.CopyExtendedData(mSourceObjectsIter, mTableObjectsIter, key, keepLists, false);
        HBPosition& items = table.GetDataPos();
        // Extras that could not be copied leave no key without a node, and a key taken
        // back is handed out again.
        if (key.IsEmpty() || !items.GetFilePtr() || items.Get(key) == HBPosition::kNoEntry) {
            copy.SetDataKey(KNull);
            if (recycled) --mNextRecycled;
        }
    }
    // The table layout keeps no picture references of its own: the copy shares the
    // source's.
    if (copy.objType == LayoutObject::kGraphic) copy.SetLibraryKey(source.GetLibraryKey());
    return added;
}

void TableLayoutBuilder::DropLastObject(short index) {
    LayoutObjectList& objects = TableObjects();
    // An object in the middle is just marked, because deleting it would shift the indexes that the
    // summary state holds for columns and placed objects. The purge at the end of
    // ProcessSummaryParts takes it out.
    if (index < 0 || index != objects.GetCount() - 1) {
        if (objects.IsValidIndex(index)) objects.GetObjPtr(index)->flags |= LayoutObject::kDeleted;
        return;
    }
    const HBSerialKey<5> key = objects.GetObjPtr(index)->GetDataKey();
    objects.Delete(index);
    // The key goes back to the next object made, so that what survives a build takes the
    // same keys every time.
    if (mNextRecycled > 0 && mRecycledKeys[mNextRecycled - 1].Compare(key) == 0) --mNextRecycled;
}

void TableLayoutBuilder::AddPart(LayoutPart::PartType type, const HBAbstractKey* breakKey) {
    const short found = MatchPart(mTablePartsIter, type, breakKey);
    // An existing part is changed rather than added a second time, and it is no longer marked as a
    // kept copy. If the source has the part too, nothing more is done. Otherwise it becomes a part
    // of the table alone, and one that had been a kept copy gets the default fill in place of the
    // copied one.
    if (found >= 0) {
        LayoutPart& part = mTablePartsIter[found];
        const bool hadCopy = part.mDef.mPartFlags & kPartKeptCopy;
        part.mDef.mPartFlags &= uint16_t(~kPartKeptCopy);
        if (MatchPart(mSourcePartsIter, type, breakKey) >= 0) return;
        part.mDef.mPartFlags |= kPartTableOnly;
        if (hadCopy) part.mDef.mFill = FillStyle{kPatternSolid, 0, mDefaultPartFill};
        mLayout.MarkChanged();
        return;
    }
    LayoutPart part(type, 20);
    part.mDef.mFill = FillStyle{kPatternSolid, 0, mDefaultPartFill};
    part.mDef.mPartFlags |= kPartTableOnly;
    if (breakKey && (type == LayoutPart::kLeadingSubSummary || type == LayoutPart::kTrailingSubSummary))
        part.SetBreakKey(*breakKey);
    TableParts().AddPart(part);
}

bool TableLayoutBuilder::MainLayoutHasSummaryField(LayoutPart::PartType type, bool anySummaryKind) {
    // With anySummaryKind set, sub-summary and grand summary parts on the same side both qualify;
    // without it the type must be equal. FieldsShown supplies the fields, so a summary field
    // merged into a text counts as well.
    const bool side = anySummaryKind && IsSummaryType(type);
    for (short p = 0; p < mSourceParts.GetPartCount(); ++p) {
        const int t = mSourceParts.GetPart(p)->GetType();
        const bool qualifies = side ? IsSummaryType(t) && IsLeadingType(t) == IsLeadingType(type) : t == type;
        if (!qualifies) continue;
        for (const ShownField& shown : FieldsShown(mSourceObjectsIter, PartObjects(mSourceObjects, mSourcePartsIter, p)))
            if (IsSummaryField(shown.spec)) return true;
    }
    return false;
}

uint32_t TableLayoutBuilder::ComputeDefaultPartFillcolor() {
    const LayoutPart* part = nullptr;
    const short source = mSourcePartsIter.FindPart(LayoutPart::kBody);
    if (source >= 0 && mSourcePartsIter[source].mDef.mFill.fillPat != kPatternNone) part = &mSourcePartsIter[source];
    if (!part && mTablePartsIter.GetList()) {
        const short table = mTablePartsIter.FindPart(LayoutPart::kBody);
        if (table >= 0 && mTablePartsIter[table].mDef.mFill.fillPat != kPatternNone) part = &mTablePartsIter[table];
    }
    // With no filled body on either side the colour is 211 in all three channels, which is what a
    // white body would give below: 255 less 44.
    if (!part) return 211u | 211u << 8 | 211u << 16;
    const uint32_t c = part->mDef.mFill.fillColor;
    const int c0 = int(c & 0xFF), c1 = int(c >> 8 & 0xFF), c2 = int(c >> 16 & 0xFF);
    // A bright fill is darkened and a dark one lightened, so that the part stands out from the
    // body. Channels of 250, 240 and 20 add up to 510, above 384, and become 206, 196 and 0; black
    // becomes 44 in each. The topmost byte is kept.
    const int delta = c0 + c1 + c2 > 384 ? -44 : 44;
    const auto at = [&](int v) { return uint32_t(std::clamp(v + delta, 0, 255)); };
    return (c & 0xFF000000u) | at(c0) | at(c1) << 8 | at(c2) << 16;
}

void TableLayoutBuilder::AdjustPartSizes() {
    const Coord headerSize = mLayout.GetLayoutDef().mTableHeaderSize;
    // A layout without a row height of its own gets the one measured from the columns. This is
    // stored even when the custom height is not in use, and h below then still comes from the
    // measurement.
    if (mLayout.GetLayoutDef().mCustomRowHeight.mValue == 0) mLayout.SetCustomRowHeight(mRowHeight);
    const QXLayout::LayoutDef& def = mLayout.GetLayoutDef();
    Coord h = (def.mFlags & kUseCustomRowHeight) ? def.mCustomRowHeight : mRowHeight;
    // With no height from either source, the column header size less 3 is used. Fractions are
    // rounded up, so 14.2 gives rows of 15.
    if (h.mValue == 0) h = headerSize - Coord(3);
    h = Coord(std::ceil(h.mValue));
    const short body = mTablePartsIter.FindPart(LayoutPart::kBody);
    if (body >= 0) TableParts().ResizePart(body, h, false, true);
    if (def.mFlags & kColumnHeaders) {
        // The column headers are added to what the header part already holds: a copied header of
        // 40 with headers of 17 becomes 57, the empty one becomes 17. The reset removes an
        // unmarked header before each build, so the addition starts from a fresh part.
        const Coord s = CalcColumnHeaderSize(mTableObjectsIter, headerSize);
        mLayout.SetTableHeaderSize(s);
        const short header = mTablePartsIter.FindPart(LayoutPart::kHeader);
        if (header >= 0)
            TableParts().ResizePart(header, Coord(float(mTablePartsIter[header].mDef.mSize)) + s, true, true);
    }
    // Growing the header moves the body down, so its top is read again. The columns are then set
    // side by side once more, this time without the hidden ones.
    const short moved = mTablePartsIter.FindPart(LayoutPart::kBody);
    if (moved >= 0) mTableBodyTop = Coord(mTablePartsIter[moved].mDef.mTop);
    ResizeFields(mTableObjectsIter, h, false);
}

// The first visible column sets the size for all of them: its font height plus 5, so a font height
// of 12 gives 17. Without such a column the given size is returned.
Coord TableLayoutBuilder::CalcColumnHeaderSize(LayoutObjectListIter& list, const Coord& defaultSize) {
    LayoutObjectList* objects = list.GetList();
    if (!objects) return defaultSize;
    for (short i = 0; i < objects->GetCount(); ++i) {
        const LayoutObject& o = *objects->GetObjPtr(i);
        if (!IsColumn(o) || IsDeleted(o) || IsHidden(o)) continue;
        TLayoutObjectAttrs attrs;
        ReadAttrs(list, o, attrs);
        return Coord(float(attrs.fontHeight + 5));
    }
    return defaultSize;
}

// ---- columns ----

void TableLayoutBuilder::ProcessFields() {
    // The columns by field while the source's fields are walked: the first of each.
    mColumnIndex.clear();
    {
        const LayoutObjectList& objects = TableObjects();
        for (short i = 0; i < objects.GetCount(); ++i) {
            const LayoutObject& o = *objects.GetObjPtr(i);
            if ((o.flags & kColumn) && o.objType == LayoutObject::kField) mColumnIndex.emplace(o.GetFieldSpec(), i);
        }
    }
    // From here FindColumn answers from the map. CopyField has to enter new columns and shift the
    // stored indexes whenever it moves one.
    mColumnIndexValid = true;
    HBPosition pos;
    // The source layout's node is read here, not the table's. Its stored tab order is preferred
    // because it gives the fields in sequence; the index, grouped by table and field, serves when
    // there is no tab order.
    if (mLayout.GrabLayoutPos(pos, false)) {
        HBPosition order;
        HBPosition index;
        if (order.GetAnchor(pos, KTabOrder)) {
            // A value of -1 leaves existing columns where they are and new ones at the end.
            // Otherwise CopyField moves the columns, starting at the first field object, into the
            // sequence of the tab order.
            short insertAt = (mLayout.GetLayoutDef().mFlags & kKeepColumnOrder) ? short(-1) : mFirstFieldIndex;
            HBKey<16> key;
            unsigned char stored[TabOrderMgr::TabOrderEntry::kStoredSize + 2];
            uint32_t size = 0;
            order.GetBegin();
            while (order.GetNext(key, stored, size, sizeof stored) != HBPosition::kNoEntry) {
                // Entries as the tab order's writer stores them; any other bytes name nothing.
                TabOrderMgr::TabOrderEntry entry;
                if (!entry.FromStored(stored, size)) continue;
                const short at = entry.mObject;
                const short repetition = entry.mRepetition;
                if (!mSourceObjects.IsValidIndex(at)) continue;
                const LayoutObject& o = *mSourceObjects.GetObjPtr(at);
                if (o.objType != LayoutObject::kField || IsDeleted(o)) continue;
                const DBFieldSpec spec = o.GetFieldSpec();
                // The order has one entry per repetition, but a repeating field makes one column.
                // Just the entry of its first repetition passes: a field shown from 1 with four
                // repetitions is used at 1 and skipped at 2, 3 and 4. Summary fields are handled
                // by the summary parts.
                if (spec.GetRepetition() != repetition || IsSummaryField(spec)) continue;
                CopyField(spec, o, insertAt);
            }
            order.Disassociate();
        } else if (index.GetAnchor(pos, KIndex)) {
            std::vector<HBSerialKey<5>> tables;
            HBKey<16> key;
            NullBlobProxy nothing;
            index.GetBegin();
            for (int kind; (kind = index.GetNext(key, nothing)) != HBPosition::kNoEntry;) {
                // Sub-levels with a valid serial key of at most five bytes are taken, since longer
                // ones would not fit the key type. The keys are collected first, and the tables
                // are opened after this walk is over.
                if (kind != HBPosition::kNode || key.Length() > 5 || !key.IsValidSerialKey()) continue;
                HBSerialKey<5> table;
                table = key;
                tables.push_back(table);
            }
            for (const HBSerialKey<5>& table : tables) {
                HBPosition at;
                if (!at.GetAnchor(index, table)) continue;
                ProcessFieldList(at, table);
                at.Disassociate();
            }
            index.Disassociate();
        }
        mLayout.ReleasePos(pos);
    }
    // The map ends with the walk over the source's fields. The purge below shifts the indexes it
    // holds, so later searches go through FindField.
    mColumnIndexValid = false;
    mColumnIndex.clear();
    LayoutObjectList& objects = TableObjects();
    // A user-added column has no source object to revive it, so it is brought back here if its
    // field is still usable. A column that the source has meanwhile come to show lost the
    // user-added mark in UpdateObject and is skipped.
    for (short i = 0; i < objects.GetCount(); ++i) {
        LayoutObject& o = *objects.GetObjPtr(i);
        if (!IsColumn(o) || !(o.flags & kUserAdded)) continue;
        TLayoutObjectAttrs attrs;
        ReadAttrs(mTableObjectsIter, o, attrs);
        UpdateUserAddedObject(attrs, &o, false);
    }
    objects.PurgeDeleted();
}

void TableLayoutBuilder::ProcessFieldList(HBPosition& position, const HBSerialKey<5>& tableKey) {
    // No position is given, so existing columns keep their places and new ones go to the end.
    short insertAt = -1;
    std::vector<HBSerialKey<5>> fields;
    HBKey<16> key;
    NullBlobProxy nothing;
    position.GetBegin();
    for (int kind; (kind = position.GetNext(key, nothing)) != HBPosition::kNoEntry;) {
        // The fields of a table are listed in front of this word, so the walk stops there.
        if (key.Compare(KRelations) == 0) break;
        if (kind != HBPosition::kNode || key.Length() > 5 || !key.IsValidSerialKey()) continue;
        HBSerialKey<5> field;
        field = key;
        fields.push_back(field);
    }
    for (const HBSerialKey<5>& field : fields) {
        HBPosition at;
        if (!at.GetAnchor(position, field)) continue;
        std::vector<short> objects;
        at.GetBegin();
        for (int kind; (kind = at.GetNext(key, nothing)) != HBPosition::kNoEntry;) {
            // Object indexes come from storage: one outside the list makes nothing.
            if (key.Length() != 3 || key.Bytes()[1] != 2) continue;
            // The index is stored with its high byte first: bytes 01 2C name object 300.
            const short i = short(key.Bytes()[2] << 8 | key.Bytes()[3]);
            if (mSourceObjects.IsValidIndex(i)) objects.push_back(i);
        }
        at.Disassociate();
        for (short i : objects) {
            const LayoutObject& o = *mSourceObjects.GetObjPtr(i);
            if (IsDeleted(o)) continue;
            if (o.objType == LayoutObject::kField) {
                CopyField(o.GetFieldSpec(), o, insertAt);
            } else if (o.objType == LayoutObject::kText && (o.GetTextFlags() & LayoutObject::kTextMergeFields)) {
                CopyField(DBFieldSpec(tableKey, field, 1), o, insertAt);
            }
        }
    }
}

bool TableLayoutBuilder::CopyField(const DBFieldSpec& spec, const LayoutObject& source, short& insertAt) {
    // The object's top decides, so one that starts in the body and reaches beyond it counts as
    // lying in the body. False is returned when no column was found or made.
    const Coord y = LayoutObjectList::RectOf(source).Top();
    if (!(mSourceBodyTop <= y && y < mSourceBodyBottom)) return false;
    if (!SoundSpec(spec)) return false;
    short index = -1;
    LayoutObject* column = FindColumn(spec, index);
    if (!column) {
        column = CreateField(spec, source, index, true, false);
        UpdateObject(source, column, true, false, true);
        if (column && mColumnIndexValid) mColumnIndex.emplace(column->GetFieldSpec(), index);
    } else if (IsDeleted(*column)) {
        // The first source object of the run that shows the field revives its old column and sets
        // its look. A later object with the same field finds the column no longer deleted and can
        // do no more than switch quick find on.
        UpdateObject(source, column, true, false, true);
    } else if (FindsQuickly(mSourceObjectsIter, source)) {
        SetQuickFind(mTableObjectsIter, *column, true);
    }
    if (!column) return false;
    // Moves the column to the next place in the sequence. With insertAt 2 and the column at 5, it
    // goes to 2, those at 2 to 4 become 3 to 5, the map follows, and the next place is 3. A column
    // in front of insertAt was placed by an earlier entry and stays there.
    if (insertAt >= 0 && insertAt <= index && insertAt < TableObjects().GetCount()) {
        if (insertAt < index) {
            TableObjects().Reorder(index, 1, insertAt);
            for (auto& entry : mColumnIndex) {
                if (entry.second == index) entry.second = insertAt;
                else if (entry.second >= insertAt && entry.second < index) ++entry.second;
            }
        }
        ++insertAt;
    }
    return true;
}

LayoutObject* TableLayoutBuilder::FindColumn(const DBFieldSpec& spec, short& index) {
    // Outside ProcessFields the map is not valid and the list is searched. Both ways give the
    // first column whose whole spec, repetition included, matches.
    if (!mColumnIndexValid) return FindField(spec, index, false, false);
    const auto found = mColumnIndex.find(spec);
    if (found == mColumnIndex.end() || !TableObjects().IsValidIndex(found->second)) {
        index = -1;
        return nullptr;
    }
    index = found->second;
    return TableObjects().GetObjPtr(index);
}

LayoutObject* TableLayoutBuilder::FindField(const DBFieldSpec& spec, short& index, bool keysOnly, bool skipHidden) {
    LayoutObjectList& objects = TableObjects();
    for (short i = 0; i < objects.GetCount(); ++i) {
        LayoutObject& o = *objects.GetObjPtr(i);
        if (!(o.flags & kColumn) || o.objType != LayoutObject::kField) continue;
        if (skipHidden && IsHidden(o)) continue;
        const DBFieldSpec shown = o.GetFieldSpec();
        // With keysOnly the repetition is ignored, which is how a summary field finds the column
        // of the field it summarizes.
        const bool match = keysOnly ? shown.GetTableKey().Compare(spec.GetTableKey()) == 0 &&
                                          shown.GetFieldKey().Compare(spec.GetFieldKey()) == 0
                                    : shown == spec;
        if (match) {
            index = i;
            return &o;
        }
    }
    index = -1;
    return nullptr;
}

// Adds a field object with a default width at the next free place. With advance the place moves
// on, as columns need; summary and break objects go without it, since their caller sets the final
// rectangle. Null, with index -1, means that nothing was added.
LayoutObject* TableLayoutBuilder::CreateField(const DBFieldSpec& spec, const LayoutObject& source, short& index,
                                              bool advance, bool wide) {
    index = -1;
    LayoutObject object(LayoutObject::kField);
    object.flags = source.flags;
    object.SetFieldSpec(spec);
    const bool sourceField = source.objType == LayoutObject::kField;
    // The data type that sets the width comes from the source's own field if it has a sound one,
    // and otherwise from the spec asked for, as for a merge field in a text.
    const DBFieldSpec typed = sourceField && SoundSpec(source.GetFieldSpec()) ? source.GetFieldSpec() : spec;
    const int type = FactsOf(typed).dataType;
    float width = 75;
    if (type == 1) width = 120;
    else if (type == 5) width = 150;
    else if (type == kContainer) width = std::max(75.0f, mRowHeight.mValue);
    if (wide) width = 120;
    if (sourceField) {
        DBFieldSpec shown = object.GetFieldSpec();
        shown.SetRepetition(source.GetFieldSpec().GetRepetition());
        object.SetFieldSpec(shown);
        const int16_t reps = source.GetNumOfReps();
        // Repeating fields get 50 whatever their type, even when wide was asked for, since this
        // test comes last.
        if (reps != 1 && reps != -1) width = 50;
    }
    const Coord x = mHorizOffset;
    object.SetRect(CoordRect(CoordPoint(x, Coord()), CoordSize(Coord(width), Coord())));
    // A column that would reach kMaxColumnRight is not made. The test comes before the object is
    // added, so the list and the recycled keys are unchanged.
    if (advance && x.mValue + width >= kMaxColumnRight) return nullptr;
    LayoutObjectList& objects = TableObjects();
    const short added = objects.Add(object, nullptr);
    if (added < 0) return nullptr;
    LayoutObject& made = *objects.GetObjPtr(added);
    GiveRecycledKey(made);
    SetQuickFind(mTableObjectsIter, made, FindsQuickly(mSourceObjectsIter, source));
    if (advance) mHorizOffset = Coord(x.mValue + width);
    index = added;
    return &made;
}

void TableLayoutBuilder::UpdateObject(const LayoutObject& source, const TLayoutObjectAttrs& given, LayoutObject* target,
                                      bool asColumn, bool userAdded, bool copyExtras, bool placeInRow) {
    if (!target) return;
    TLayoutObjectAttrs attrs(given);
    // Read before the field flags are overwritten below. Quick find ends up on if either the
    // source or the column had it, which lets several source objects of one field add to the
    // result.
    const bool targetFinds = FindsQuickly(mTableObjectsIter, *target);
    uint32_t flags = source.flags & ~(kDroppedFromColumn | kColumn | kSummaryObject);
    if (asColumn) flags |= kColumn;
    if (userAdded) flags |= kUserAdded;
    // Hidden and selected are properties of the table's own object and survive an update. Clearing
    // the deletion mark in the next statement is what revives a column marked by the reset.
    flags |= target->flags & (kHiddenColumn | LayoutObject::kSelected);
    target->flags = flags & ~LayoutObject::kDeleted;
    if (source.objType == LayoutObject::kField) {
        target->SetDisplayType(source.GetDisplayType());
        target->SetFieldFlags(source.GetFieldFlags());
        // A value list key that is neither empty nor valid is replaced by the null key, so that
        // the column does not carry it on.
        const HBSerialKey<5> valueList = source.GetValueListKey();
        target->SetValueListKey(valueList.IsEmpty() || valueList.IsValidSerialKey() ? static_cast<const HBAbstractKey&>(valueList)
                                                                                   : static_cast<const HBAbstractKey&>(KNull));
        target->SetInputMode(source.GetInputMode());
        // The count is stored as a negative number whatever its sign in the source, so 4 and -4
        // both give -4. The limit of 32767 keeps a source count of -32768 within 16 bits.
        const int reps = std::abs(int(source.GetNumOfReps()));
        target->ApplyRepetitions(int16_t(-std::min(reps, 32767)), attrs);
        DBFieldSpec shown = target->GetFieldSpec();
        shown.SetRepetition(source.GetFieldSpec().GetRepetition());
        target->SetFieldSpec(shown);
    } else {
        target->SetFieldFlags(0);
        target->SetDisplayType(0);
        target->SetNumOfReps(1);
        if (!userAdded && source.HasDrawStyle()) attrs.drawFormat = source.GetDrawStyle();
    }
    SetQuickFind(mTableObjectsIter, *target, FindsQuickly(mSourceObjectsIter, source) || targetFinds);
    // Columns and new summary objects get the body's top and a height of the font height plus 2,
    // so 12 gives 14. The largest such height becomes the row height that AdjustPartSizes uses. A
    // summary object already placed is updated without this step and keeps its rectangle.
    if (placeInRow) {
        const Coord height = Coord(float(attrs.fontHeight + 2));
        MoveTo(*target, mTableBodyTop, height);
        mRowHeight = std::max(mRowHeight, height);
    }
    // Whatever the source looked like, borders are drawn between repetitions, the line width is
    // that of the table's grid, and the fill effect is removed.
    attrs.fieldBorders = TLayoutObjectAttrs::kBorderBetweenReps;
    attrs.drawFormat.lineWidth = mLayout.GetLayoutDef().mGridStyle.lineWidth;
    attrs.drawFormat.fillEffect = 0;
    (void)target->SetExtendedAttrs(TableObjects(), attrs);
    if (copyExtras) CopyObjectExtendedData(source, target);
}

void TableLayoutBuilder::UpdateObject(const LayoutObject& source, LayoutObject* target, bool asColumn, bool userAdded,
                                      bool copyExtras) {
    TLayoutObjectAttrs attrs;
    ReadAttrs(mSourceObjectsIter, source, attrs);
    UpdateObject(source, attrs, target, asColumn, userAdded, copyExtras, true);
}

void TableLayoutBuilder::CopyObjectExtendedData(const LayoutObject& source, LayoutObject* target) {
    if (!target || source.GetDataKey().IsEmpty()) return;
    HBPosition& from = mSourceObjects.GetDataPos();
    LayoutObjectList& table = TableObjects();
    const HBSerialKey<5> key = target->MakeDataKey(table);
    HBPosition& to = table.GetDataPos();
    if (!from.GetFilePtr() || !to.GetFilePtr() || key.IsEmpty()) return;
    // These four kinds of extras are kept in step with the source; other entries below the
    // column's key are not touched.
    for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KDescription), static_cast<const HBAbstractKey*>(&KName),
                                      static_cast<const HBAbstractKey*>(&KCFConditions),
                                      static_cast<const HBAbstractKey*>(&KScriptTriggers)}) {
        const Path destination = Below(key, *word);
        // What the source no longer has goes from the column as well.
        if (to.Get(destination) != HBPosition::kNoEntry) to.Delete(destination);
        const Path origin = Below(source.GetDataKey(), *word);
        if (from.Get(origin) == HBPosition::kNoEntry) continue;
        (void)to.CopyFrom(from, origin, destination, 0, nullptr);
    }
    // The stored triggers may just have been replaced or deleted, so cached ones must not be used
    // any longer.
    target->SetTriggerCache(nullptr);
}

void TableLayoutBuilder::UpdateUserAddedObject(const TLayoutObjectAttrs& given, LayoutObject* column, bool force) {
    if (!column) return;
    if (!force) {
        const DBFieldSpec spec = column->GetFieldSpec();
        const DBField* field = column->GetField(mTableObjectsIter);
        const bool exists = field && field->Exists();
        const bool elsewhere = spec.GetTableKey().Compare(mLayout.GetTableAliasKey()) != 0;
        const bool listed = mFieldList && std::find(mFieldList->begin(), mFieldList->end(), spec) != mFieldList->end();
        // The column stays marked deleted when three things hold together: its field no longer
        // exists, it belongs to the layout's own table, and the caller's field list does not name
        // it. One of them failing is enough to keep the column, so a missing field of another
        // table still has its column.
        if (!exists && !elsewhere && !listed) return;
    }
    column->flags = (column->flags & ~(LayoutObject::kDeleted | 0x00000200u | 0x00000020u | 0x00000010u)) | kUserAdded | kColumn;
    SetQuickFind(mTableObjectsIter, *column, true);
    column->SetDisplayType(0);
    // A user-added column has no source to follow, so it goes back to a plain display with one
    // repetition and quick find on.
    column->SetNumOfReps(1);
    const Coord height = Coord(float(given.fontHeight + 2));
    MoveTo(*column, mTableBodyTop, height);
    mRowHeight = std::max(mRowHeight, height);
    TLayoutObjectAttrs attrs(given);
    attrs.fieldBorders = TLayoutObjectAttrs::kBorderBetweenReps;
    attrs.drawFormat.lineWidth = mLayout.GetLayoutDef().mGridStyle.lineWidth;
    attrs.drawFormat.fillEffect = 0;
    (void)column->SetExtendedAttrs(TableObjects(), attrs);
}

void TableLayoutBuilder::GetDefaultObjAttrs(TLayoutObjectAttrs& attrs) {
    const LayoutObjectList& objects = TableObjects();
    short user = -1;
    for (short i = 0; i < objects.GetCount(); ++i) {
        const LayoutObject& o = *objects.GetObjPtr(i);
        if (!IsColumn(o) || IsHidden(o)) continue;
        // The first visible column that comes from the source gives the attributes. The first
        // user-added one is used when there is none, and without visible columns the caller's
        // values stay as they were.
        if (!(o.flags & kUserAdded)) {
            (void)o.GetExtendedAttrs(objects, attrs);
            return;
        }
        if (user < 0) user = i;
    }
    if (user >= 0) (void)objects.GetObjPtr(user)->GetExtendedAttrs(objects, attrs);
}

// Sets the columns side by side from the left in list order and returns the right edge of the
// last. Widths of 100, 50 and 75 start at 0, 100 and 150, and the result is 225. A skipped hidden
// column takes no room and keeps its rectangle.
Coord TableLayoutBuilder::ResizeFields(LayoutObjectListIter& list, Coord height, bool includeHidden) {
    float offset = 0;
    LayoutObjectList* objects = list.GetList();
    if (!objects) return Coord();
    for (short i = 0; i < objects->GetCount(); ++i) {
        LayoutObject& o = *objects->GetObjPtr(i);
        if (!IsColumn(o) || (!includeHidden && IsHidden(o))) continue;
        CoordRect r = o.GetRect();
        r.mTopLeft.mX = Coord(offset);
        r.mWidthHeight.mHeight = height;
        o.SetRect(r);
        offset += r.Width().mValue;
    }
    return Coord(offset);
}

// ---- summary and break fields ----

void TableLayoutBuilder::ProcessSummaryParts() {
    const short header = mTablePartsIter.FindPart(LayoutPart::kHeader);
    for (short p = short(header + 1); p < TableParts().GetPartCount(); ++p) {
        const int type = mTablePartsIter[p].GetType();
        if (!IsSummaryType(type)) continue;
        // Stacks and the break field belong to one part, so the state starts empty for each of
        // them.
        SummaryState state;
        state.part = p;
        state.breakSpec = BreakSpecOf(mTablePartsIter[p]);
        state.leading = IsLeadingType(type);
        HBKey<15> breakKey;
        mTablePartsIter[p].GetBreakKey(breakKey);
        const bool sub = type == LayoutPart::kLeadingSubSummary || type == LayoutPart::kTrailingSubSummary;
        if (sub && !(mTablePartsIter[p].mDef.mPartFlags & kPartNoBreakField)) {
            const short source = MatchPart(mSourcePartsIter, LayoutPart::PartType(type), &breakKey);
            if (source >= 0) {
                const Coord offset = Coord(float(mTablePartsIter[p].mDef.mTop) - float(mSourcePartsIter[source].mDef.mTop));
                state.breakIndex = ProcessBreakField(state, source, offset);
            }
            // The source's break field has priority. The one the user had added is restored if the
            // source part has none or its object could not be made.
            if (state.breakIndex < 0) {
                for (const BreakFieldSpecAttrs& user : mUserBreakFields) {
                    if (user.mPartType != type || !(user.mFieldSpec == state.breakSpec)) continue;
                    const LayoutObject blank(LayoutObject::kField);
                    const TLayoutObjectAttrs attrs(user.mAttrs);
                    ProcessBreakField(state, blank, state.breakSpec, &attrs);
                    break;
                }
            }
            // Notes the row of the break field, from which ProcessSummaryField starts the stacks
            // of columns that have no object yet.
            if (state.breakIndex >= 0) state.bottoms[state.breakIndex] = state.breakTop;
        }
        mFirstSummaryIndex = -1;
        // Every source summary part on the same side contributes its fields to this part, so a
        // subtotal placed in one sub-summary shows in all of them. Just the part of the same type
        // and break key passes on its formatting and extras; the others lend the field alone.
        for (short s = 0; s < mSourceParts.GetPartCount(); ++s) {
            const LayoutPart& from = mSourcePartsIter[s];
            const int t = from.GetType();
            if (!IsSummaryType(t) || IsLeadingType(t) != state.leading) continue;
            HBKey<15> key;
            from.GetBreakKey(key);
            const bool sameKind = t == type && (t == LayoutPart::kLeadingGrandSummary || t == LayoutPart::kTrailingGrandSummary ||
                                                key.Compare(breakKey) == 0);
            const Coord offset = Coord(float(mTablePartsIter[p].mDef.mTop) - float(from.mDef.mTop));
            ProcessSummaryFields(state, s, offset, sameKind);
        }
        CopyUserAddedSubSummaryFields(mUserSummaryFields, state);
        // Leading parts are filled from the bottom up, so the stacks are laid twice: once to find
        // the highest top, then against the new bottom. For a part at 20 with size 40, no break
        // field and one object of height 14, the object's top is 46 and the part becomes 60 - 46 +
        // 14 = 28 high. The second pass puts the object at 34, with one row free above it.
        if (state.leading && !state.placed.empty()) {
            const LayoutPart& part = mTablePartsIter[p];
            const Coord bottom = Coord(float(part.mDef.mTop) + float(part.mDef.mSize));
            Coord minTop = state.breakRect.Top();
            const Coord r = RepositionObjects(state.placed, bottom, minTop);
            ResizeTablePart(p, bottom - minTop + r);
            const LayoutPart& resized = mTablePartsIter[p];
            Coord again = minTop;
            RepositionObjects(state.placed, Coord(float(resized.mDef.mTop) + float(resized.mDef.mSize)), again);
        }
    }
    TableObjects().PurgeDeleted();
}

short TableLayoutBuilder::ProcessBreakField(SummaryState& state, short sourcePart, Coord) {
    // The first object that shows the break field is used and later ones are ignored. The result
    // is -1 if there is none or its object could not be made.
    for (const ShownField& shown :
         FieldsShown(mSourceObjectsIter, PartObjects(mSourceObjects, mSourcePartsIter, sourcePart))) {
        if (!(shown.spec == state.breakSpec)) continue;
        ProcessBreakField(state, *mSourceObjects.GetObjPtr(shown.object), shown.spec, nullptr);
        return state.breakIndex;
    }
    return -1;
}

void TableLayoutBuilder::ProcessBreakField(SummaryState& state, const LayoutObject& source, const DBFieldSpec& spec,
                                           const TLayoutObjectAttrs* attrs) {
    state.breakIndex = -1;
    if (!(spec == state.breakSpec) || !SoundSpec(spec)) return;
    short index = -1;
    LayoutObject* object = CreateField(spec, source, index, false, false);
    if (!object) return;
    // Attributes are passed for a field the user had added; its blank source has no extras to
    // copy. Without them the look and the extras come from the source object.
    if (attrs) UpdateObject(source, *attrs, object, false, true, false, true);
    else UpdateObject(source, object, false, false, true);
    LayoutObjectList& objects = TableObjects();
    Coord h, w;
    bool column = false;
    // The first visible column gives the size, so that the break field lines up with the rows and
    // with the first column. Without such a column the object keeps its own size.
    for (short i = 0; i < objects.GetCount(); ++i) {
        const LayoutObject& o = *objects.GetObjPtr(i);
        if (IsColumn(o) && !IsHidden(o) && !IsDeleted(o)) {
            h = o.GetRect().Height();
            w = o.GetRect().Width();
            column = true;
            break;
        }
    }
    LayoutObject& made = *objects.GetObjPtr(index);
    if (!column) {
        h = made.GetRect().Height();
        w = made.GetRect().Width();
    }
    // The part becomes two rows high, 34 for rows of 17. A leading part has its break field in the
    // lower row, next to the body; a trailing part has it in the upper one.
    ResizeTablePart(state.part, h * Coord(2));
    const LayoutPart& part = mTablePartsIter[state.part];
    state.breakTop = state.leading ? Coord(float(part.mDef.mTop) + float(part.mDef.mSize)) - h : Coord(float(part.mDef.mTop));
    LayoutObject& placed = *objects.GetObjPtr(index);
    const CoordRect rect(CoordPoint(Coord(), state.breakTop), CoordSize(w, h));
    placed.SetRect(rect);
    state.breakRect = rect;
    state.breakIndex = index;
}

void TableLayoutBuilder::ProcessSummaryFields(SummaryState& state, short sourcePart, Coord, bool sameKind) {
    for (const ShownField& shown :
         FieldsShown(mSourceObjectsIter, PartObjects(mSourceObjects, mSourcePartsIter, sourcePart))) {
        // The break field already has its object, made before the summary fields.
        if (shown.spec == state.breakSpec) continue;
        const LayoutObject& source = *mSourceObjects.GetObjPtr(shown.object);
        TLayoutObjectAttrs attrs;
        ReadAttrs(mSourceObjectsIter, source, attrs);
        ProcessSummaryField(state, source, shown.spec, &attrs, false, sameKind, false);
        // Remembers the first summary object made for this part. ProcessSummaryField looks for
        // repeated fields from this index on, and does not look while it is -1.
        if (mFirstSummaryIndex == -1) mFirstSummaryIndex = mLastSummaryIndex;
    }
}

void TableLayoutBuilder::ProcessSummaryField(SummaryState& state, const LayoutObject& source, const DBFieldSpec& spec,
                                             const TLayoutObjectAttrs* given, bool userAdded, bool sameKind, bool useAttrs) {
    mLastSummaryIndex = -1;
    if (spec == state.breakSpec || !SoundSpec(spec)) return;
    TLayoutObjectAttrs attrs;
    // The source's look is used for the matching part and for user-added fields. In other parts
    // the object looks like a column but has no fill pattern of its own.
    if (given && (useAttrs || sameKind)) {
        attrs = *given;
    } else {
        GetDefaultObjAttrs(attrs);
        attrs.drawFormat.fillPat = kPatternNone;
    }
    LayoutObjectList& objects = TableObjects();
    // Several source parts may show the same field, yet this part gets one object for it. If the
    // matching source part comes later, the object found takes its look and extras and stays where
    // it is.
    if (mFirstSummaryIndex != -1) {
        for (auto it = state.placed.rbegin(); it != state.placed.rend(); ++it) {
            if (!objects.IsValidIndex(it->mObjectIndex) || it->mObjectIndex < mFirstSummaryIndex) continue;
            LayoutObject& o = *objects.GetObjPtr(it->mObjectIndex);
            if (IsDeleted(o) || !(o.GetFieldSpec() == spec)) continue;
            if (sameKind) {
                UpdateObject(source, attrs, &o, false, false, true, false);
                if (IsSummaryField(o.GetFieldSpec())) o.flags |= kSummaryObject;
            }
            mLastSummaryIndex = it->mObjectIndex;
            return;
        }
    }
    short index = -1;
    LayoutObject* made = CreateField(spec, source, index, false, false);
    if (!made) return;
    // The object is made before it is known whether the field is a summary with a visible column;
    // the tests below drop it again if it is not. DropLastObject then also gives back its key.
    UpdateObject(source, attrs, made, false, userAdded, sameKind, true);
    LayoutObject& object = *objects.GetObjPtr(index);
    DBField field(objects.GetFileUser(), object.GetFieldSpec());
    DBField::SummaryDef summary;
    if (!field.Exists() || field.GetFieldType() != DBField::kSummary || !field.GetSummaryDef(summary)) {
        DropLastObject(index);
        return;
    }
    // A summary is shown in the column of the field it summarizes. The spec keeps the summary's
    // table and takes the summarized field's key; a hidden or missing column means no object.
    DBFieldSpec sought = object.GetFieldSpec();
    sought.SetFieldKey(summary.mSummarized.GetFieldKey());
    short columnIndex = -1;
    const LayoutObject* column = FindField(sought, columnIndex, true, true);
    if (!column || IsDeleted(*column) || IsHidden(*column)) {
        DropLastObject(index);
        return;
    }
    const CoordRect columnRect = column->GetRect();
    const int16_t columnReps = column->GetNumOfReps();
    LayoutObject& placed = *objects.GetObjPtr(index);
    // A summary shows no more repetitions than its column: four over a column with two become two.
    // It then takes the column's left edge and width.
    if (std::abs(int(placed.GetNumOfReps())) > std::abs(int(columnReps)))
        placed.SetNumOfReps(int16_t(std::abs(int(columnReps))));
    placed.SetRect(columnRect);
    const Coord h = columnRect.Height();
    const LayoutPart* part = &mTablePartsIter[state.part];
    const auto partTop = [&] { return Coord(float(part->mDef.mTop)); };
    const auto partBottom = [&] { return Coord(float(part->mDef.mTop) + float(part->mDef.mSize)); };
    Coord y;
    bool stacks = false;
    // Finds the row. A column with a stack goes on below it. With a break field the stack starts
    // in that field's row, or one row lower when both have the same left edge and would overlap.
    // Otherwise the part is first made two rows high, and the stack starts in the bottom row of a
    // leading part or at the top of a trailing one.
    const auto bottom = state.bottoms.find(columnIndex);
    if (bottom != state.bottoms.end()) {
        y = bottom->second;
        stacks = true;
    } else if (state.breakIndex >= 0) {
        y = state.bottoms[state.breakIndex];
        if (state.breakRect.Top() == y && state.breakRect.Left() == placed.GetRect().Left()) {
            y = y + state.breakRect.Height();
            stacks = true;
        }
    } else {
        if (!state.grown) {
            ResizeTablePart(state.part, h * Coord(2));
            part = &mTablePartsIter[state.part];
            state.grown = true;
        }
        y = state.leading ? partBottom() - h : partTop();
    }
    // The part grows by one row when the object does not fit. A trailing part also grows when the
    // object would just touch the bottom: at 100 with size 34 and rows of 17, an object at 117
    // ends at 134, and the part becomes 51 high. A leading part does not grow in that case.
    if (state.leading ? (y + h > partBottom()) : (y + h >= partBottom())) {
        ResizeTablePart(state.part, Coord(float(part->mDef.mSize)) + h);
        part = &mTablePartsIter[state.part];
    }
    // An object the part cannot reach, its height saturated, is not made.
    if ((y + h).mValue > partBottom().mValue || (y + h).mValue > kMaxPartBottom) {
        DropLastObject(index);
        return;
    }
    LayoutObject& settled = *objects.GetObjPtr(index);
    MoveTo(settled, y, h);
    // Both ways record the lower edge as the place for the next object of this column.
    if (stacks) state.bottoms[columnIndex] = y + h;
    else state.bottoms.emplace(columnIndex, y + h);
    // The order of this list is the order from top to bottom, which RepositionObjects relies on
    // when it goes through it backwards.
    state.placed.push_back({columnIndex, index});
    settled.flags |= kSummaryObject;
    mLastSummaryIndex = index;
}

void TableLayoutBuilder::CopyUserAddedSubSummaryFields(const std::vector<DBFieldSpecAttrsData>& fields, SummaryState& state) {
    const LayoutObject blank(LayoutObject::kField);
    for (const DBFieldSpecAttrsData& d : fields) {
        if (d.mIsLeading != state.leading) continue;
        // A user-added field goes into every summary part on its side with its own attributes. If
        // a source part has already supplied the same field, the search for repeated fields finds
        // that object and no second one is made.
        ProcessSummaryField(state, blank, d.mFieldSpec, &d.mAttrs, true, false, true);
    }
}

// Stacks objects upwards from bottom, column by column. The list is read from its end, so the
// object placed last lands lowest and the sequence is kept: with a bottom of 60 and heights of 14,
// the second is put at 46 and the first at 32.
Coord TableLayoutBuilder::RepositionObjects(const Placed& placed, Coord bottom, Coord& minTop) {
    std::map<short, Coord> tops;
    Coord result;
    LayoutObjectList& objects = TableObjects();
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (!objects.IsValidIndex(it->mObjectIndex)) continue;
        LayoutObject& o = *objects.GetObjPtr(it->mObjectIndex);
        const auto found = tops.find(it->mColumnIndex);
        const Coord y0 = found != tops.end() ? found->second : bottom;
        const Coord height = o.GetRect().Height();
        result = height;
        const Coord top = y0 - height;
        MoveTo(o, top, height);
        tops[it->mColumnIndex] = top;
        // A zero minTop counts as not yet set and takes the first top found; any other value can
        // only get smaller. The caller passes the break field's top, which is zero when there is
        // no break field.
        if (minTop.mValue == 0 || minTop > top) minTop = top;
    }
    return result;
}

}  // namespace Quarn
