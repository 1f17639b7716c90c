/*
 * Rebuilds what a layout stores about its own objects: which objects use each table and field,
 * which index each object name stands for, which objects each part and portal holds, and the
 * overlap and fill flags of the objects. Rebuild drives it, making one list object for the layout
 * and, where needed, a second for its table form, and calling ProcessObjectList on each. That pass
 * clears the old marks, indexes the geometry, then takes the objects in index order, and saves at
 * the end. The methods below it share mObjectIndex, the object now worked on, and lookup tables
 * that live only as long as the pass. Reset has to hold the layout's position first, or the pass
 * does nothing.
 */
#include "QXLayout/Layouts/LayoutReferenceList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Objects/LayoutObjectExtras.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kSlides = LayoutObject::kSlideUp | LayoutObject::kSlideLeft;
constexpr uint32_t kPortalHint = 0x00000400;
constexpr uint16_t kPortalAltFill = 0x0002;
constexpr uint8_t kBorderAltLine = 0x40;

// False only for an object anchored at the top and not at the bottom; one with neither anchor
// counts as growing.
bool Grows(const LayoutObject& o) {
    return (o.flags & LayoutObject::kAnchorBottom) || !(o.flags & LayoutObject::kAnchorTop);
}

void SetFlag(LayoutObject& o, uint32_t bit, bool on) { o.flags = on ? (o.flags | bit) : (o.flags & ~bit); }

// The left and top edges belong to the rectangle, the right and bottom edges do not, so a point on
// the line between two stacked rectangles lies in the lower one only.
bool Holds(const CoordRect& r, const CoordPoint& p) {
    return p.mX >= r.Left() && p.mX < r.Right() && p.mY >= r.Top() && p.mY < r.Bottom();
}

// Serves as a containment test: when the intersection of two rectangles equals one of them, that
// one lies wholly inside the other.
bool SameRect(const CoordRect& a, const CoordRect& b) {
    return a.mTopLeft.mX == b.mTopLeft.mX && a.mTopLeft.mY == b.mTopLeft.mY &&
           a.mWidthHeight.mWidth == b.mWidthHeight.mWidth && a.mWidthHeight.mHeight == b.mWidthHeight.mHeight;
}

}  // namespace

// The result of Reset is dropped here; later calls test mHeld or the position's file pointer
// themselves.
LayoutReferenceList::LayoutReferenceList(QXLayout* layout) { Reset(layout); }

// With no layout, Reset only lets go of what is held and takes nothing new.
LayoutReferenceList::~LayoutReferenceList() { Reset(nullptr); }

// Returns true only when the layout position, its index node and the node of the layout's own
// table were all found. With false the layout position may still be held: mHeld tells, not the
// result.
bool LayoutReferenceList::Reset(QXLayout* layout) {
    mTablePos.Disassociate();
    mIndexPos.Disassociate();
    mLookupPos.Disassociate();
    // Must run before mLayout is replaced below, since the position goes back to the layout it was
    // taken from. The three positions anchored under it have been let go by now.
    if (mHeld) mLayout->ReleasePos(mLayoutPos);
    mHeld = false;
    mObjects = LayoutObjectListIter();
    mParts = LayoutPartListIter();
    mPortalContents.clear();
    mLayout = layout;
    if (!layout) return false;
    if (!layout->GrabLayoutPos(mLayoutPos, layout->GetLoadTableLayout())) return false;
    mHeld = true;
    // A layout without an index yet fails here with mHeld still true, which is what lets
    // ProcessObjectList go on to create the index.
    if (!mIndexPos.GetAnchor(mLayoutPos, KIndex)) {
        mIndexPos.Disassociate();
        return false;
    }
    if (!mTablePos.GetAnchor(mIndexPos, layout->GetTableAliasKey())) {
        mTablePos.Disassociate();
        return false;
    }
    return true;
}

// Walks the tables of the index with key as the cursor: pass an empty key to start, then the key
// from the call before. On true, key names the next table and mTablePos is anchored on it; on
// false, key is unchanged.
bool LayoutReferenceList::GetNextTable(HBSerialKey<5>& key) {
    if (!mIndexPos.GetFilePtr()) return false;
    if (key.IsEmpty() || mIndexPos.Get(key) == HBPosition::kNoEntry) {
        // A key not stored (or none) starts before the first occurrence after it.
        mIndexPos.GetBegin();
        // Only the status and the entry's key are looked at, so a one-byte buffer is enough for
        // the values.
        AnyKey entry;
        unsigned char none[1];
        uint32_t size = 0;
        int status;
        while ((status = mIndexPos.GetNext(entry, none, size, sizeof none)) != HBPosition::kNoEntry) {
            // Only a node with a single subkey of at most 5 bytes can be a table here; anything
            // longer would not fit the caller's key.
            if (status != HBPosition::kNode || entry.Length() > 5 || entry.SubKeyCount() != 1) continue;
            // Entries up to and including the old key are passed over, so a table removed between
            // two calls neither ends the walk nor starts it again.
            if (!key.IsEmpty() && entry.Compare(key) <= 0) continue;
            key = entry;
            mTablePos.GetAnchor(mIndexPos, key);
            return true;
        }
        return false;
    }
    // The key is stored, so the walk simply goes on from where Get found it.
    AnyKey entry;
    unsigned char none[1];
    uint32_t size = 0;
    int status;
    while ((status = mIndexPos.GetNext(entry, none, size, sizeof none)) != HBPosition::kNoEntry) {
        if (status != HBPosition::kNode || entry.Length() > 5 || entry.SubKeyCount() != 1) continue;
        key = entry;
        mTablePos.GetAnchor(mIndexPos, key);
        return true;
    }
    return false;
}

// ---- the rebuild ----

void LayoutReferenceList::Rebuild(QXLayout& layout, bool force, std::vector<DBFieldSpec>* fields) {
    // Unless forced, an index node that is already there ends the call. The position is given back
    // before either outcome, because the rebuild below takes its own.
    if (!force) {
        HBPosition pos;
        if (!layout.GrabLayoutPos(pos, false)) return;
        const bool built = pos.Get(KIndex) != HBPosition::kNoEntry;
        layout.ReleasePos(pos);
        if (built) return;
    }
    // These settings are changed for the rebuild and put back by restore, which has to run on
    // every way out from here on.
    const bool wasOpen = layout.IsOpen();
    const bool wasTable = layout.GetLoadTableLayout();
    const CoordSize viewSize = layout.GetAutoresizeViewSize();
    const DBCatalogMember::AccessMode mode = layout.mAccessMode;
    layout.SetLoadTableLayout(false);
    layout.SetAutoresizeViewSize(CoordSize(0, 0));
    // Only the file's own maintenance loads the lists past the layout's access checks: a
    // file user without a database file, or a file under recovery. An open layout passed
    // them when it was opened, and keeps the mode its edit was made in.
    const DBFile* file = layout.GetFileUser().GetDatabaseFile();
    const bool maintenance = !wasOpen && (!file || file->IsRecovering());
    if (maintenance) layout.SetAccessMode(DBCatalogMember::kAccessLocal);
    auto restore = [&] {
        if (maintenance) layout.SetAccessMode(mode);
        layout.SetLoadTableLayout(wasTable);
        layout.SetAutoresizeViewSize(viewSize);
    };
    // A layout that can't be opened is left with the lists it had; only the settings are put back.
    if (!wasOpen && layout.Open(true) != 0) {
        restore();
        return;
    }
    layout.mRebuildingReferences = true;
    {
        // The inner block ends this list, and so releases its layout position, before the table
        // form is built and a second list takes its own.
        LayoutReferenceList references(&layout);
        references.ProcessObjectList();
    }
    // The table form is rebuilt when the caller had it loaded, when it is the default view, or
    // when one exists already; otherwise none is made.
    if (wasTable || (layout.GetLayoutDef().mFlags & QXLayout::kTableIsDefault) || layout.HasTableLayout()) {
        if (TableLayoutDoBuild(layout, fields)) {
            // Has to be switched before the next list is constructed, because Reset asks the
            // layout which of the two forms to take the position of.
            layout.SetLoadTableLayout(true);
            LayoutReferenceList table(&layout);
            table.ProcessObjectList();
            layout.SetLoadTableLayout(false);
        }
    }
    // Only a layout opened here is committed here; one that was open before stays with the edit it
    // belongs to. The rebuilding mark stays on until the commit is done.
    if (!wasOpen) layout.Commit(true, nullptr);
    layout.mRebuildingReferences = false;
    restore();
}

// One pass over a loaded layout. It needs the position taken by Reset and both the object and the
// part list loaded; otherwise it returns before anything stored is touched.
void LayoutReferenceList::ProcessObjectList() {
    if (!mLayout || !mHeld) return;
    mObjects = mLayout->GetObjectList(true);
    mParts = mLayout->GetPartList();
    LayoutObjectList* objects = mObjects.GetList();
    LayoutPartList* parts = mParts.GetList();
    if (!objects || !objects->IsLoaded() || !parts || !parts->IsLoaded()) {
        mObjects = LayoutObjectListIter();
        mParts = LayoutPartListIter();
        return;
    }
    // Anchors made afresh: nothing of an earlier pass survives to name a removed object.
    mTablePos.Disassociate();
    if (!mIndexPos.PutAnchor(mLayoutPos, KIndex)) return;
    // The layout's own table gets a node even when no object uses a field of it, so Reset can
    // anchor there and GetNextTable finds it.
    mIndexPos.PutNode(mLayout->GetTableAliasKey());
    // Without the lookup node the pass still runs; only the object names go unrecorded.
    if (!mLookupPos.PutAnchor(mLayoutPos, KLookup)) mLookupPos.Disassociate();
    TabOrderMgr tabs(mLayout, true);

    // Both calls must come before the loop: the first empties the lists and flags that the loop
    // only adds to, the second fills the bands and the portal walk that the loop reads.
    const bool hasPortal = ResetReferenceLists();
    IndexPass();
    const short count = objects->GetCount();
    // The counter is a member because the reference, overlap and portal methods read it as the
    // index of the current object.
    for (mObjectIndex = 0; mObjectIndex < count; ++mObjectIndex) {
        if (Skipped(mObjectIndex)) continue;
        LayoutObject& o = *objects->GetObjPtr(mObjectIndex);
        // Forgets the portal of an earlier pass; AddPartReference sets it again if the object
        // still lies in one.
        o.portalIndex = -1;
        switch (o.objType) {
            case LayoutObject::kField: {
                TLayoutObjectAttrs attrs;
                const bool read = o.GetExtendedAttrs(*objects, attrs);
                ProcessObject(o, read ? &attrs : nullptr);
                break;
            }
            case LayoutObject::kText:
                // Plain text with neither merge fields nor conditions is not processed, so its
                // overlap and fill flags stay as they were, as do those of the kinds under
                // default.
                if ((o.GetTextFlags() & LayoutObject::kTextMergeFields) || (o.flags & LayoutObject::kHasConditions))
                    ProcessObject(o, nullptr);
                break;
            case LayoutObject::kPortal:
            case LayoutObject::kTabPanel:
            case LayoutObject::kExternal:
            case LayoutObject::kExternalChart:
                ProcessObject(o, nullptr);
                break;
            default:
                break;
        }
        // Names and part membership are recorded for every kind of object, not only for those
        // processed above.
        const unistring name = o.GetObjectName(mObjects);
        if (!name.empty() && mLookupPos.GetFilePtr()) {
            AnyKey key;
            key.SetTextKeyValue(name, Locale::Type(4), 210);
            const HBInt16Key value{static_cast<uint16_t>(mObjectIndex)};
            mLookupPos.Put(key, value.Bytes(), 4);
        }
        // Has to follow ProcessObject: that sets kSeeThrough from the object alone, and this takes
        // it away again on a coloured part.
        AddPartReference(o, hasPortal);
        if (o.IsTabbable()) tabs.SetOrder(mObjects, mObjectIndex, o);
    }
    // Waits for the end of the loop, since objects on either side of a portal in the list may land
    // in it.
    for (auto& [portal, contents] : mPortalContents)
        objects->GetObjPtr(portal)->SaveIndexList(mObjects, contents);
    mPortalContents.clear();
    parts->RecalcOffsets();
    tabs.SaveOrder();
    mLayout->SaveLayout();
    mObjectIndex = -1;
    mObjects = LayoutObjectListIter();
    mParts = LayoutPartListIter();
    // IndexPass appends to several of these without emptying them, and the cached portal rows hold
    // only for this pass, so leftovers would mix old indexes into the next one.
    mPortalWalk.clear();
    mRects.clear();
    mBands.clear();
    mWide.clear();
    mGroupEnds.clear();
    mSeen.clear();
    mFieldTypes.clear();
    mPortalRows.clear();
}

// Sorts the objects into horizontal bands by their vertical extent, so that the overlap test looks
// only at objects near its own instead of at all of them. It also lists the brackets and portals
// that the portal search needs.
void LayoutReferenceList::IndexPass() {
    const LayoutObjectList& objects = *mObjects.GetList();
    const short count = objects.GetCount();
    mRects.assign(size_t(count), CoordRect());
    mSeen.assign(size_t(count), 0);
    mStamp = 0;
    float top = 0, bottom = 0;
    bool any = false;
    for (short j = 0; j < count; ++j) {
        if (Skipped(j)) continue;
        const LayoutObject& o = *objects.GetObjPtr(j);
        switch (o.objType) {
            case LayoutObject::kPortal:
            case LayoutObject::kTabControl:
            case LayoutObject::kTabControlEnd:
            case LayoutObject::kTabPanel:
            case LayoutObject::kTabPanelEnd:
                // Indexes are added in rising order, which the binary searches in
                // AddPortalReference rely on.
                mPortalWalk.push_back(j);
                break;
            case LayoutObject::kGroupEnd:
                // Only a marker with a matching group can make the overlap walk skip anything, so
                // the others are left out.
                if (objects.GroupEnd(j) >= 0) mGroupEnds.push_back(j);
                break;
            default:
                break;
        }
        CoordRect r = LayoutObjectList::RectOf(o);
        // Fields and text are taken 1 smaller on each side, so one reaching from 10 to 30 counts
        // as 11 to 29 and a slight touch is no overlap. TestObjectOverlap shrinks them the same
        // way.
        if (o.objType == LayoutObject::kField || o.objType == LayoutObject::kText) r.Inset(1.0f, 1.0f);
        mRects[size_t(j)] = r;
        const float t = r.Top().mValue, b = r.Bottom().mValue;
        // Only finite rectangles with some height shape the overall extent; one infinite edge
        // would make the band height useless.
        if (std::isfinite(t) && std::isfinite(b) && b > t) {
            top = any ? std::min(top, t) : t;
            bottom = any ? std::max(bottom, b) : b;
            any = true;
        }
    }
    constexpr float kBand = 32;
    constexpr size_t kMaxBands = 4096, kMaxSpan = 64;
    // A span of 1000 gives 32 bands of 31.25 each. A span of 200000 would need 6250, is held to
    // 4096, and the bands become about 48.8 high instead.
    const double span = any ? double(bottom) - double(top) : 0;
    const size_t bands = any ? size_t(std::clamp(std::ceil(span / kBand), 1.0, double(kMaxBands))) : 1;
    mBandTop = top;
    mBandHeight = any ? float(std::max(span / double(bands), 1e-3)) : 1;
    mBands.assign(bands, {});
    for (short j = 0; j < count; ++j) {
        if (Skipped(j)) continue;
        const CoordRect& r = mRects[size_t(j)];
        const float t = r.Top().mValue, b = r.Bottom().mValue;
        if (!(std::isfinite(t) && std::isfinite(b) && b > t)) {
            // Written as a negation so that an edge that is not a number, for which the comparison
            // is false, also goes to mWide. A finite rectangle without height goes into neither
            // list.
            if (!(b <= t)) mWide.push_back(j);  // no finite band: always compared
            continue;
        }
        // With bands of 31.25, an extent of 100 to 130 below the top falls in bands 3 and 4. The
        // lowest edge of all would give an index one past the end, hence the cap at the last band.
        const size_t first = std::min(bands - 1, size_t(std::max(0.0f, (t - mBandTop) / mBandHeight)));
        const size_t last = std::min(bands - 1, size_t(std::max(0.0f, (b - mBandTop) / mBandHeight)));
        // An object across 65 or more bands is kept once in mWide rather than in each band, which
        // bounds the size of the lists. From band 3 to 66 it is still banded, from 3 to 67 it is
        // not.
        if (last - first >= kMaxSpan) {
            mWide.push_back(j);
            continue;
        }
        for (size_t k = first; k <= last; ++k) mBands[k].push_back(j);
    }
}

// The object loop, the band index and the overlap test all use this one rule, so an object left
// out of the references doesn't count as lying over another either.
bool LayoutReferenceList::Skipped(short i) const {
    const LayoutObject& o = *mObjects.GetList()->GetObjPtr(i);
    return (o.flags & LayoutObject::kDeleted) || o.IsTableColumnHidden();
}

// Returns whether the layout has a portal that isn't deleted; without one the loop spares every
// object the portal search.
bool LayoutReferenceList::ResetReferenceLists() {
    LayoutPartList& parts = *mParts.GetList();
    for (short i = 0; i < parts.GetPartCount(); ++i) {
        LayoutPart& part = *parts.GetPart(i);
        // The loop only ever sets these two bits, so a bit left from an earlier pass would stay
        // after its object is gone.
        part.mDef.mPartFlags &= uint16_t(~(LayoutPart::kHasSlidingObjects | LayoutPart::kGrowsWithView));
        part.mPartObjects.mIndexes.clear();
    }
    LayoutObjectList& objects = *mObjects.GetList();
    bool any = false;
    for (short i = 0; i < objects.GetCount(); ++i) {
        LayoutObject& o = *objects.GetObjPtr(i);
        if (o.objType != LayoutObject::kPortal || (o.flags & LayoutObject::kDeleted)) continue;
        any = true;
        mPortalContents[i];  // saved empty when nothing lands in it
        // Set again when a growing object lands in the portal. It has to be cleared before any
        // portal row is measured and cached.
        o.SetPortalFlag(LayoutObject::kPortalFixedRows, false);
        // The portal is filed under its table with the unknown field, so a table used by nothing
        // but an empty portal still appears in the index. mObjectIndex is not set yet, hence the
        // explicit index.
        const HBSerialKey<5> table = o.GetPortalTableKey();
        if (table.Compare(KUnknown) != 0) {
            HBSerialKey<5> unknown;
            unknown = KUnknown;
            AddFieldReference(uint16_t(i), kPortal, DBFieldSpec(table, unknown, 1));
        }
    }
    return any;
}

// Files one use under table, field and object index. A field object has an empty value, other uses
// carry their kind. The kind is not part of the key, so two uses of one field by one object share
// an entry.
void LayoutReferenceList::AddFieldReference(uint16_t index, uint8_t kind, const DBFieldSpec& spec) {
    if (!mIndexPos.GetFilePtr()) return;
    AnyKey key;
    // A reference whose combined key can't be built is left out.
    if (!key.Concat(spec.GetTableKey(), spec.GetFieldKey(), HBInt16Key(index))) return;
    if (kind == kFieldObject) {
        mIndexPos.Put(key, "", 0);
    } else {
        const unsigned char value[2] = {1, kind};
        mIndexPos.Put(key, value, 2);
    }
}

// Files each field of a calculation once for the current object, however often the formula names
// it. A null calculation adds nothing, so callers pass on what they loaded without a test.
void LayoutReferenceList::AddFieldReference(const DBCalc* calc, uint8_t kind) {
    if (!calc) return;
    DBUniqueFieldSpecList fields;
    calc->GetAllFields(fields);
    for (const DBFieldSpec& spec : fields) AddFieldReference(uint16_t(mObjectIndex), kind, spec);
}

// Loads calculation n stored under item only to collect its fields; the tree is freed on return.
// An empty item key or a calculation that isn't stored adds nothing.
void LayoutReferenceList::AddCalculationFields(const HBAbstractKey& item, short n, uint8_t kind) {
    LayoutObjectList& objects = *mObjects.GetList();
    HBPosition& items = objects.GetDataPos();
    if (!items.GetFilePtr() || item.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> key;
    DBCatalogItemList::MakeCalculationKey(item, n, key);
    HBPosition node;
    if (!node.GetAnchor(items, key)) {
        node.Disassociate();
        return;
    }
    std::unique_ptr<DBCalc> tree(DBCalcFormula::LoadCalc(objects.GetFileUser(), node));
    node.Disassociate();
    AddFieldReference(tree.get(), kind);
}

// The fields named inside a text are found only by loading it and scanning for tokenized merge
// symbols; a symbol that gives no field is passed over.
void LayoutReferenceList::AddMergeFieldReferences(LayoutObject& object) {
    if (object.objType != LayoutObject::kText || !(object.GetTextFlags() & LayoutObject::kTextMergeFields)) return;
    DBData value;
    if (object.LoadData(mObjects, value) != 0 || !value.operator->()) return;
    QXTextSymbolScanner scanner(*value.operator->());
    while (scanner.GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField)) {
        DBFieldSpec spec;
        if (scanner.GetTokenizedMergeFieldSpec(spec)) AddFieldReference(uint16_t(mObjectIndex), kMergeField, spec);
    }
}

// Files the references of the current object and then works out its four drawing flags. A field
// whose attributes could not be read comes with a null attrs and is judged by the defaults.
void LayoutReferenceList::ProcessObject(LayoutObject& object, TLayoutObjectAttrs* attrs) {
    LayoutObjectList& objects = *mObjects.GetList();
    const DBFileUser& user = objects.GetFileUser();
    if (object.flags & LayoutObject::kHasConditions) {
        HBPosition& items = objects.GetDataPos();
        AnyKey conditions;
        if (items.GetFilePtr() && !object.GetDataKey().IsEmpty() && conditions.Concat(object.GetDataKey(), KCFConditions)) {
            AnyKey countKey;
            countKey.Concat(conditions, KCount);
            unsigned char count[3];
            uint32_t size = 0;
            uint16_t n = 0;
            // Only a value of exactly two bytes counts, high byte first: 1 and 2 give 258.
            // Anything else leaves the count at 0.
            if (items.Get(countKey, count, size, sizeof count) == HBPosition::kValue && size == 2)
                n = static_cast<uint16_t>(count[0] << 8 | count[1]);
            // The calculation number is passed on as a short, so the loop stops at 32767, before
            // it would turn negative.
            for (uint16_t i = 0; i < n && i <= 0x7FFF; ++i) AddCalculationFields(conditions, short(i), kCalculation);
        }
    }
    // format starts from the stored flag, and only the field case below changes it.
    bool seeThrough = false, opaque = false, format = (object.flags & kNeedsFormat) != 0, drawnBorder = false;
    switch (object.objType) {
        case LayoutObject::kField: {
            TLayoutObjectAttrs defaults;
            const TLayoutObjectAttrs& a = attrs ? *attrs : defaults;
            const DrawStyle& d = a.drawFormat;
            // Not the opposite of opaque: a field with a solid white fill is both, as it hides
            // what is behind it yet looks like a white background.
            seeThrough = d.fillPat == kPatternNone || d.fillEffect == 4 || d.fillColor == kColorWhite;
            opaque = d.fillPat != kPatternNone && d.fillEffect != 4;
            const DBFieldSpec spec = object.GetFieldSpec();
            const uint8_t display = object.GetDisplayType();
            if (display >= 1 && display <= 4) {
                DBValueList list(user, object.GetValueListKey());
                // A list built from field values depends on up to two fields, and both are filed
                // against this object; one with an unknown table is not set.
                if (list.GetType() == DBValueList::kFieldValues) {
                    for (const DBFieldSpec* f : {&list.GetPrimaryFieldSpec(), &list.GetSecondaryFieldSpec()})
                        if (f->GetTableKey().Compare(KUnknown) != 0)
                            AddFieldReference(uint16_t(mObjectIndex), kCalculation, *f);
                }
            }
            AddFieldReference(uint16_t(mObjectIndex), kFieldObject, spec);
            const std::string fieldKey(reinterpret_cast<const char*>(spec.GetTableKey().Bytes()), spec.GetTableKey().Length() + 1u);
            auto known = mFieldTypes.find(fieldKey + std::string(reinterpret_cast<const char*>(spec.GetFieldKey().Bytes()),
                                                                 spec.GetFieldKey().Length() + 1u));
            // The type of each field is looked up once per pass, so many objects on one field
            // build a single DBField. A field that doesn't exist is remembered as 0 and takes the
            // default case below.
            if (known == mFieldTypes.end()) {
                const DBField field(user, spec);
                known = mFieldTypes
                            .emplace(fieldKey + std::string(reinterpret_cast<const char*>(spec.GetFieldKey().Bytes()),
                                                            spec.GetFieldKey().Length() + 1u),
                                     field.Exists() ? int(field.GetDataType()) : 0)
                            .first;
            }
            switch (known->second) {
                case 1:
                case 6: format = false; break;
                // The low bit of the number flags turns formatting off: flags of 3 give false,
                // flags of 2 give true. Case 5 needs both the date and the time test to pass.
                case 2: format = !(a.numFormat.flags & 1); break;
                case 3: format = a.dateFormat.format != 0; break;
                case 4: format = !(a.timeFormat.flags & 8); break;
                case 5: format = a.dateFormat.format != 0 && !(a.timeFormat.flags & 8); break;
                default: break;  // no type: the object's flag stays
            }
            // Comes after the type cases because a border can turn format back on. The alternate
            // line is looked at only when the main line isn't drawn, and it doesn't count as a
            // drawn border, so the field may still be see-through.
            if (a.fieldBorders != 0) {
                drawnBorder = d.linePat != kPatternNone && d.lineWidth != 0;
                if (drawnBorder) format = true;
                else if ((a.fieldBorders & kBorderAltLine) && a.altLineStyle.linePat != kPatternNone &&
                         a.altLineStyle.lineWidth != 0)
                    format = true;
            }
            break;
        }
        case LayoutObject::kText: {
            AddMergeFieldReferences(object);
            const DrawStyle d = object.GetDrawStyle();
            opaque = d.fillPat != kPatternNone && d.fillEffect != 4;
            break;
        }
        case LayoutObject::kPortal: {
            const DrawStyle d = object.GetDrawStyle();
            // With an alternate fill switched on, the portal is opaque only if that fill has a
            // pattern too; otherwise what is behind would show in the alternate rows.
            opaque = d.fillPat != kPatternNone &&
                     (!(object.GetPortalFlags() & kPortalAltFill) || object.GetAltFillStyle().fillPat != kPatternNone);
            if (const DBSortSpec* sort = object.GetSortSpec(mObjects)) {
                for (const DBSortSpec::Entry& e : sort->mVector)
                    AddFieldReference(uint16_t(mObjectIndex), kPortal, e.mFieldSpec);
            }
            std::unique_ptr<DBCalc> filter = object.GetFilterCalcTree(mObjects);
            AddFieldReference(filter.get(), kPortal);
            break;
        }
        case LayoutObject::kTabPanel:
            opaque = object.GetDrawStyle().fillPat != kPatternNone;
            break;
        case LayoutObject::kExternal:
            if (object.GetTypeID() == QuadChar::kObjType_Webviewer) AddCalculationFields(object.GetDataKey(), 0, kWebViewer);
            break;
        // A chart can hold several calculations, so each stored number is visited, and the fields
        // it depends on otherwise are added after them.
        case LayoutObject::kExternalChart: {
            LayoutObjCalcIndexIter calcs(mObjects, object);
            short n;
            while (calcs.GetNextCalcIndex(n)) AddCalculationFields(object.GetDataKey(), n, kChart);
            std::vector<DBFieldSpec> dependent;
            object.GetExternalDependentFieldSpecList(mObjects, dependent);
            for (const DBFieldSpec& f : dependent) AddFieldReference(uint16_t(mObjectIndex), kChart, f);
            break;
        }
        default:
            break;
    }
    bool overlapped = false, covered = false;
    // opaque has to be settled before this call, because it decides which objects are compared.
    TestObjectOverlap(object, overlapped, opaque, covered);
    // A white field with no border and nothing over it gets kSeeThrough, kNotOverlapped and
    // kOpaqueOrCovered together. Being overlapped forces kNeedsFormat only on an object that isn't
    // opaque.
    SetFlag(object, kSeeThrough, object.objType == LayoutObject::kField && seeThrough && !overlapped && !drawnBorder);
    SetFlag(object, kNotOverlapped, !overlapped);
    SetFlag(object, kOpaqueOrCovered, opaque || covered);
    SetFlag(object, kNeedsFormat, format || (overlapped && !opaque));
}

void LayoutReferenceList::TestObjectOverlap(LayoutObject& object, bool& overlapped, bool opaque, bool& covered) {
    overlapped = covered = false;
    const LayoutObjectList& objects = *mObjects.GetList();
    const CoordRect own = LayoutObjectList::RectOf(object);
    const short count = objects.GetCount();
    // An opaque object is compared only with those later in the list; for any other, the earlier
    // ones count as well.
    const long start = opaque ? long(mObjectIndex) + 1 : 0;
    // The objects to look at in index order: those whose band meets the object's and the
    // group end markers; every other object neither meets it nor skips a group, so the
    // walk ends as a walk over all of them would.
    std::vector<short> events;
    const float t = own.Top().mValue, b = own.Bottom().mValue;
    if (mRects.size() == size_t(count) && std::isfinite(t) && std::isfinite(b) && !mBands.empty()) {
        // A new stamp for each call saves clearing mSeen every time. When the counter wraps to 0,
        // the value meaning not seen, the marks are cleared and it starts again at 1.
        if (++mStamp == 0) {
            std::fill(mSeen.begin(), mSeen.end(), 0);
            mStamp = 1;
        }
        auto take = [&](short j) {
            if (j < start || mSeen[size_t(j)] == mStamp) return;
            mSeen[size_t(j)] = mStamp;
            events.push_back(j);
        };
        // An object without height takes nothing from the bands and so ends up not overlapped.
        if (b > t) {
            const size_t bands = mBands.size();
            const size_t first = std::min(bands - 1, size_t(std::max(0.0f, (t - mBandTop) / mBandHeight)));
            const size_t last = std::min(bands - 1, size_t(std::max(0.0f, (b - mBandTop) / mBandHeight)));
            for (size_t k = first; k <= last; ++k)
                for (short j : mBands[k]) take(j);
            for (short j : mWide) take(j);
        }
        for (short j : mGroupEnds) take(j);
        // Order matters: the walk stops at the first real overlap, and a group end marker has to
        // be met before the members it skips.
        std::sort(events.begin(), events.end());
    } else {
        // Without usable bands or a finite extent, every object from start on is looked at.
        for (long j = start; j < count; ++j) events.push_back(short(j));
    }
    long skipUntil = -1;
    for (short j : events) {
        if (j <= skipUntil || j == mObjectIndex || Skipped(j)) continue;
        const LayoutObject& other = *objects.GetObjPtr(j);
        CoordRect r = LayoutObjectList::RectOf(other);
        if (other.objType == LayoutObject::kField || other.objType == LayoutObject::kText) r.Inset(1.0f, 1.0f);
        CoordRect common;
        if (!r.CalcIntersection(own, common, false)) {
            if (other.objType == LayoutObject::kGroupEnd) {
                // A group aside: its members and its group object are passed over whole.
                const short last = objects.GroupEnd(j);
                // A marker at 10 whose group object is at 15 makes the walk pass over 11 to 15.
                if (last >= 0) skipUntil = last;
            }
            continue;
        }
        switch (other.objType) {
            case LayoutObject::kText:
            case LayoutObject::kGraphic:
            case LayoutObject::kRectangle:
            case LayoutObject::kRoundRect: {
                overlapped = true;
                const DrawStyle d = other.GetDrawStyle();
                if (d.fillPat == kPatternNone) {
                    if (other.objType == LayoutObject::kText || other.objType == LayoutObject::kGraphic) return;
                    CoordRect inner = r;
                    const float w = float(std::abs(int(d.lineWidth)));
                    inner.Inset(w, w);
                    CoordRect inside;
                    overlapped = !(inner.CalcIntersection(own, inside, false) && SameRect(inside, own));
                    if (overlapped) return;
                    break;
                }
                // Covered means that this one filled object contains the whole of it; several that
                // do so together don't count. A text block of the same size doesn't either, as it
                // was shrunk above.
                if (SameRect(common, own)) covered = true;
                return;
            }
            case LayoutObject::kGroup:
            // Groups draw nothing that counts here; their members are compared one by one.
            case LayoutObject::kGroupEnd:
                break;
            default:
                overlapped = true;
                return;
        }
    }
}

// Puts the object in the part holding its top left corner, or in a portal of that part if one
// takes it. False only when no part holds the corner.
bool LayoutReferenceList::AddPartReference(LayoutObject& object, bool tryPortals) {
    CoordPoint corner = LayoutObjectList::RectOf(object).mTopLeft;
    if (object.objType == LayoutObject::kLine) {
        const int w = object.GetDrawStyle().lineWidth;
        // The corner of a line is moved in by its width over the square root of 2, about 1.41 each
        // way for a width of 2, before the part is looked up.
        if (w > 0) {
            corner.mX += Coord(float(w) / 1.4142135f);
            corner.mY += Coord(float(w) / 1.4142135f);
        }
    }
    LayoutPart* part = nullptr;
    if (mParts.FindPart(corner, part) < 0 || !part) return false;
    // An object taken by a portal is left out of the part's own list, and its sliding or growing
    // doesn't mark the part.
    if (!tryPortals || !AddPortalReference(object)) {
        if (object.flags & kSlides) part->mDef.mPartFlags |= LayoutPart::kHasSlidingObjects;
        if (Grows(object)) part->mDef.mPartFlags |= LayoutPart::kGrowsWithView;
        // A white fill passes for see-through only on a plain or white part; on a coloured one the
        // white would show.
        if (part->mDef.mFill.fillPat > 1 && part->mDef.mFill.fillColor != kColorWhite) object.flags &= ~kSeeThrough;
        part->mPartObjects.mIndexes.push_back(mObjectIndex);
    }
    return true;
}

// Looks for a portal whose row holds the object, first towards lower indexes and then towards
// higher ones; the first to accept wins. Portals, tab pieces and external objects are never put in
// a portal.
bool LayoutReferenceList::AddPortalReference(LayoutObject& object) {
    switch (object.objType) {
        case LayoutObject::kPortal:
        case LayoutObject::kTabControl:
        case LayoutObject::kTabControlEnd:
        case LayoutObject::kTabPanel:
        case LayoutObject::kTabPanelEnd:
        case LayoutObject::kExternal:
        case LayoutObject::kExternalChart:
            return false;
        default:
            break;
    }
    const LayoutObjectList& objects = *mObjects.GetList();
    const long n = object.GetNumOfObjs();
    // A group looks for its portal below its members, its end marker above them.
    long down = long(mObjectIndex) - 1, up = long(mObjectIndex) + 1;
    // The search starts beyond the group's own members: a group at 20 with a count of 4 starts at
    // 16, and an end marker at 16 starts upwards at 20.
    if (object.objType == LayoutObject::kGroup && objects.GroupStart(mObjectIndex) >= 0 && n >= 1)
        down = long(mObjectIndex) - n;
    if (object.objType == LayoutObject::kGroupEnd && objects.GroupEnd(mObjectIndex) >= 0 && n >= 1)
        up = long(mObjectIndex) + n;
    // Only tab brackets and portals stop or take the search (mPortalWalk, index order).
    const auto below = std::upper_bound(mPortalWalk.begin(), mPortalWalk.end(), down);
    // level counts the closed tab controls being crossed. Going down, the end bracket comes first,
    // so portals between it and its opening bracket are ignored. A panel start at level 0 is the
    // panel the object itself is in, and nothing beyond it may take the object.
    int level = 0;
    for (auto it = below; it != mPortalWalk.begin();) {
        const short j = *--it;
        const uint8_t kind = objects.GetObjPtr(j)->objType;
        if (kind == LayoutObject::kTabControlEnd) ++level;
        else if (kind == LayoutObject::kTabControl) --level;
        else if (kind == LayoutObject::kTabPanel && level == 0) break;
        else if (kind == LayoutObject::kPortal && level == 0 && AddObjectReferenceToPortal(mObjectIndex, j))
            return true;
    }
    // The same search upwards, with the brackets in their opposite roles.
    level = 0;
    for (auto it = std::lower_bound(mPortalWalk.begin(), mPortalWalk.end(), up); it != mPortalWalk.end(); ++it) {
        const short j = *it;
        const uint8_t kind = objects.GetObjPtr(j)->objType;
        if (kind == LayoutObject::kTabControl) ++level;
        else if (kind == LayoutObject::kTabControlEnd) --level;
        else if (kind == LayoutObject::kTabPanelEnd && level == 0) break;
        else if (kind == LayoutObject::kPortal && level == 0 && AddObjectReferenceToPortal(mObjectIndex, j))
            return true;
    }
    return false;
}

// Tests the object against one portal and, if it fits, records it on both sides: in the portal's
// contents and in the object's portalIndex. False tells the caller to try the next portal.
bool LayoutReferenceList::AddObjectReferenceToPortal(short object, short portal) {
    LayoutObjectList& objects = *mObjects.GetList();
    if (!objects.IsValidIndex(object) || !objects.IsValidIndex(portal)) return false;
    LayoutObject& o = *objects.GetObjPtr(object);
    LayoutObject& p = *objects.GetObjPtr(portal);
    if (p.objType != LayoutObject::kPortal) return false;
    // The row stays while the pass runs, unless a display rectangle in use lets the
    // portal's own row-count flag, which the pass sets, change it.
    CoordRect frame;
    const bool stable = !(p.volatileFlags & LayoutObject::kVolatileDisplayRect);
    const auto row = stable ? mPortalRows.find(portal) : mPortalRows.end();
    if (row != mPortalRows.end()) {
        frame = row->second;
    } else {
        Coord pitch;
        p.CalcPortalFrame(true, 1, pitch, frame, Coord::kOne);
        if (stable) mPortalRows.emplace(portal, frame);
    }
    // Only the top left corner decides, so an object that starts in the row and reaches past it
    // still belongs to the portal.
    if (!Holds(frame, LayoutObjectList::RectOf(o).mTopLeft)) return false;
    mPortalContents[portal].mIndexes.push_back(object);
    o.portalIndex = portal;
    if (p.flags & kPortalHint) o.flags |= kPortalHint;
    // A single growing object is enough to set this on the portal, and nothing later in the pass
    // clears it.
    if (Grows(o)) p.SetPortalFlag(LayoutObject::kPortalFixedRows, true);
    return true;
}

}  // namespace Quarn
