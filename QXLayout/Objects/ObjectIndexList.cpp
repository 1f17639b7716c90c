/*
 * Builds and walks index subsets of one layout object list, sets display bounds along such a walk,
 * and looks objects up in the layout's stored name and field indexes. Populate fills an index list
 * and an iterator steps through it; GetNextField turns the steps into fields through the object
 * list's GetField, keeping a scanner between calls while a text object may have merge fields left.
 * SetDisplayBounds drives the same iterator by its position. The lookups read storage directly
 * instead. Object indexes from storage or from an index list are checked against the object list
 * before an object is reached through them.
 */
#include "QXLayout/Objects/ObjectIndexList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// A coordinate rounded half away from zero and cut to 16 bits.
uint16_t Cut16(Coord c) {
    // RoundToInt works in place, hence the copy. NaN gives 0, and the clamp keeps the cast to
    // int32_t defined. The cut keeps the low 16 bits, so -1 becomes 65535 and 65537 becomes 1.
    Coord r = c;
    r.RoundToInt();
    const float v = r.mValue;
    if (!(v == v)) return 0;
    const double clamped = std::clamp<double>(v, -2147483648.0, 2147483647.0);
    return static_cast<uint16_t>(static_cast<int32_t>(clamped));
}

// The object index an index entry's key names: one 2-byte sub-key; -1 for anything else.
short EntryIndex(const HBAbstractKey& key) {
    // The index is stored high byte first: bytes 1 and 4 give 260.
    const unsigned char* b = key.Bytes();
    if (key.Length() != 3 || b[1] != 2) return -1;
    return static_cast<short>(b[2] << 8 | b[3]);
}

}  // namespace

// ---- the index list ----

ObjectIndexList::~ObjectIndexList() = default;

uint32_t ObjectIndexList::PositionKey(const LayoutObject& object) {
    const CoordRect& r = LayoutObjectList::RectOf(object);
    // With the top in the upper half, left decides only between equal tops: top 2, left 5 gives
    // 131077. A top of -1 wraps to 65535 and so sorts after a top of 100.
    return uint32_t(Cut16(r.Top())) << 16 | Cut16(r.Left());
}

LayoutObject* ObjectIndexList::GetLayoutObj(short n) const {
    LayoutObjectList* list = mObjListPtr.Get();
    if (!list || n < 0 || size_t(n) >= mIndexes.size()) return nullptr;
    const short i = mIndexes[size_t(n)];
    return list->IsValidIndex(i) ? list->GetObjPtr(i) : nullptr;
}

void ObjectIndexList::Populate(const LayoutObjectListIter& from, unsigned char kind, bool mergeText,
                               bool sortByPosition, bool filterFlag, bool skipHiddenPanels, LayoutObjectFilter filter,
                               void* context) {
    // Indexes already held stay, and from here on they are read against this list.
    mObjListPtr = from.GetList();
    LayoutObjectList* list = mObjListPtr.Get();
    if (!list) return;
    const QXLayout* layout = list->OwningLayout();
    std::vector<uint32_t> keys;
    if (sortByPosition) {
        keys.reserve(mIndexes.size());
        // keys runs parallel to mIndexes, so entries from before need keys too. One outside the
        // list gets 0 instead of being left out, which would shift all later pairs.
        for (short i : mIndexes) keys.push_back(list->IsValidIndex(i) ? PositionKey(*list->GetObjPtr(i)) : 0);
    }
    const short count = list->GetCount();
    // An iterator that was never set stands at -1, so the walk begins at object 0.
    for (short i = short(std::max<short>(from.GetIndex(), -1) + 1); i >= 0 && i < count; ++i) {
        // The call moves i itself past hidden panels; false means that no object is left to look
        // at.
        if (skipHiddenPanels && !from.SkipTabUpIndex(i, true, nullptr)) break;
        const LayoutObject& o = *list->GetObjPtr(i);
        // kFiller stands for every kind here, so fillers cannot be asked for alone.
        bool takes = o.objType == kind || kind == LayoutObject::kFiller ||
                     (mergeText && o.objType == LayoutObject::kText && (o.GetTextFlags() & LayoutObject::kTextMergeFields));
        // Without a layout the filter is not asked and the object is taken.
        if (takes && layout && filter) takes = filter(o, *layout, context, filterFlag, true, true, false);
        if (!takes) continue;
        if (!sortByPosition) {
            mIndexes.push_back(i);
            continue;
        }
        const uint32_t key = PositionKey(o);
        // Before the first greater entry, so that ties keep list order, also in a list
        // that was not sorted before.
        auto first = std::find_if(keys.begin(), keys.end(), [key](uint32_t k) { return k > key; });
        // The offset is worked out before the insert, which may reallocate keys and invalidate
        // first. With keys 5 and 9, a new 5 goes to offset 1 in both vectors.
        const auto pos = first - keys.begin();
        keys.insert(first, key);
        mIndexes.insert(mIndexes.begin() + pos, i);
    }
}

// ---- the iterator ----

ObjIndexListIterator::ObjIndexListIterator(ObjectIndexList& list) : mIndexList(&list) {}

// Defined here because the header only forward-declares QXTextSymbolScanner, and unique_ptr needs
// the complete type to delete it.
ObjIndexListIterator::~ObjIndexListIterator() = default;

short ObjIndexListIterator::GetObjectIndex() const {
    if (mPosition < 0 || size_t(mPosition) >= mIndexList->mIndexes.size()) return -1;
    return mIndexList->mIndexes[size_t(mPosition)];
}

// The position moves on only when the current object has nothing more to give. For a text object
// with two merge fields, the first call gets one through GetField and keeps the scanner, the
// second takes the other from the scanner at the same position, and the third finds it exhausted,
// drops it and steps on.
bool ObjIndexListIterator::GetNextField(DBFieldSpec& spec, bool fieldsOnly, bool skipHiddenPanels) {
    LayoutObjectList* list = mIndexList->GetObjectList();
    if (mScanner) {
        if (!fieldsOnly) {
            while (mScanner->GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField))
                if (mScanner->GetTokenizedMergeFieldSpec(spec)) return true;
        }
        mScanner.reset();
    }
    if (!list) return false;
    const short size = short(std::min<size_t>(mIndexList->mIndexes.size(), size_t(LayoutObjectList::kMaxObjects)));
    for (;;) {
        // At the end the position stays at size, so repeated calls keep answering false and the
        // short cannot overflow.
        if (mPosition >= size) return false;
        ++mPosition;
        if (mPosition >= size) return false;
        if (skipHiddenPanels && !SkipTabUp(true, nullptr)) return false;
        const short i = mIndexList->mIndexes[size_t(mPosition)];
        QXTextSymbolScanner* scanner = nullptr;
        // A null scanner holder makes GetField refuse text objects, which is how fieldsOnly takes
        // effect.
        const bool found = list->GetField(i, spec, fieldsOnly ? nullptr : &scanner);
        // GetField may make a scanner and still find no field, so ownership is taken before the
        // result is looked at.
        if (scanner) mScanner.reset(scanner);
        if (found) return true;
        mScanner.reset();
    }
}

// Lets the object list do the step on object indexes, then moves the position to the first entry
// at or past the result. With entries 2, 5, 9, 14 and a step from 5 to 10, the position goes from
// 1 to 3. This relies on ascending entries, so an index list sorted by position does not suit it.
// Failure leaves the position at size, the end for an upward walk.
bool ObjIndexListIterator::SkipTabUp(bool repeat, short* depth) {
    LayoutObjectList* list = mIndexList->GetObjectList();
    const std::vector<short>& v = mIndexList->mIndexes;
    const short size = short(std::min<size_t>(v.size(), size_t(LayoutObjectList::kMaxObjects)));
    if (!list || mPosition < 0 || mPosition >= size) {
        mPosition = size;
        return false;
    }
    short index = v[size_t(mPosition)];
    LayoutObjectListIter iter(*list);
    if (!list->IsValidIndex(index) || !iter.SkipTabUpIndex(index, repeat, depth)) {
        mPosition = size;
        return false;
    }
    while (mPosition < size && v[size_t(mPosition)] < index) ++mPosition;
    return mPosition < size;
}

// The mirror of SkipTabUp: the position goes back to the last entry at or below the object index
// reached, and failure leaves it at -1. With entries 2, 5, 9, 14, a step from 14 down to 7 ends on
// 5.
bool ObjIndexListIterator::SkipTabDown() {
    LayoutObjectList* list = mIndexList->GetObjectList();
    const std::vector<short>& v = mIndexList->mIndexes;
    const short size = short(std::min<size_t>(v.size(), size_t(LayoutObjectList::kMaxObjects)));
    if (!list || mPosition < 0 || mPosition >= size) {
        mPosition = -1;
        return false;
    }
    short index = v[size_t(mPosition)];
    LayoutObjectListIter iter(*list);
    if (!list->IsValidIndex(index) || !iter.SkipTabDownIndex(index, true)) {
        mPosition = -1;
        return false;
    }
    while (mPosition >= 0 && v[size_t(mPosition)] > index) --mPosition;
    return mPosition >= 0;
}

// ---- the object list's field and bounds walks ----

bool LayoutObjectList::GetField(short i, DBFieldSpec& spec, QXTextSymbolScanner** scanner) const {
    if (!IsValidIndex(i)) return false;
    const LayoutObject& o = mObjectList[size_t(i)];
    if (o.objType == LayoutObject::kField) {
        spec = o.GetFieldSpec();
        return true;
    }
    if (o.objType != LayoutObject::kText || !(o.GetTextFlags() & LayoutObject::kTextMergeFields) || !scanner)
        return false;
    // A scanner made here belongs to the caller, also when the result is false.
    if (!*scanner) *scanner = new QXTextSymbolScanner;
    DBData value;
    // The iterator takes only a non-const list, hence the cast.
    LayoutObjectListIter self(const_cast<LayoutObjectList&>(*this));
    if (o.LoadData(self, value) != 0 || !value.operator->()) return false;
    (*scanner)->GetText().Set(*value.operator->());
    (*scanner)->Reset();
    // Merge fields whose reference cannot be read are passed over.
    while ((*scanner)->GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField))
        if ((*scanner)->GetTokenizedMergeFieldSpec(spec)) return true;
    return false;
}

// Walks the iterator to its end, handing each object the anchors in force. Entering a tab control
// saves the current anchors and puts the control's in their place; its end marker restores them,
// so nested controls unwind in order.
void LayoutObjectList::SetDisplayBounds(const Coord& a, const Coord& b, const Coord& t, ObjIndexListIterator& iter,
                                        unsigned long flags) {
    constexpr uint32_t kBothEdges = LayoutObject::kAnchorBottom | LayoutObject::kAnchorTop;
    // The anchors of the tab controls entered; a control's end gives back its caller's.
    std::vector<unsigned long> outer;
    ObjectIndexList& indexes = iter.GetIndexList();
    const short size = short(std::min<size_t>(indexes.mIndexes.size(), size_t(kMaxObjects)));
    while (iter.GetPosition() < size) {
        iter.SetPosition(short(iter.GetPosition() + 1));
        if (iter.GetPosition() >= size) break;
        const short i = iter.GetObjectIndex();
        if (!IsValidIndex(i)) continue;
        LayoutObject& o = mObjectList[size_t(i)];
        const uint32_t r = o.SetDisplayBounds(a, b, t, uint32_t(flags));
        switch (o.objType) {
            case LayoutObject::kTabControl:
                outer.push_back(flags);
                flags = r;
                break;
            case LayoutObject::kTabControlEnd:
                // An end marker without a control entered in this walk stops it, leaving the
                // iterator on that marker.
                if (outer.empty()) return;
                flags = outer.back();
                outer.pop_back();
                break;
            case LayoutObject::kPortal: {
                // A portal's contents are plain objects: they are laid out by the portal's
                // anchors, and a stored list naming a portal or a control is not followed.
                ObjectIndexList contents;
                contents.SetObjectList(this);
                LayoutObjectListIter self(*this);
                o.LoadReferenceList(self, contents);
                Coord d = t;
                const long rows = o.GetRowCount();
                // A portal stretched between both edges with a fixed row count shares its growth
                // among the rows, so the contents get only the first row's share. With b 0, t 30
                // and 3 rows, d is 10. Testing rows first avoids a division by zero.
                if ((r & kBothEdges) == kBothEdges && (o.GetPortalFlags() & LayoutObject::kPortalFixedRows) && rows > 0)
                    d = b + (t - b) / Coord(float(rows));
                for (short n : contents.mIndexes) {
                    if (!IsValidIndex(n)) continue;
                    LayoutObject& member = mObjectList[size_t(n)];
                    if (member.objType == LayoutObject::kPortal || member.IsTabObject()) continue;
                    member.SetDisplayBounds(a, b, d, r);
                }
                break;
            }
            default:
                break;
        }
    }
}

// ---- lookups through the stored indexes ----

short LayoutObjectListIter::FindObjectByName(const unistring& name) const {
    LayoutObjectList* list = mPointee.Get();
    if (!list) return -1;
    // Once grabbed, the owner position has to be released; from here on there is a single way out,
    // through ReleaseOwnerPos.
    HBPosition owner;
    if (!list->GrabOwnerPos(owner)) return -1;
    short found = -1;
    HBPosition names;
    if (names.GetAnchor(owner, KLookup)) {
        HBKey<HBAbstractKey::kMaxLength> key;
        key.SetTextKeyValue(name, Locale::Type(4), 210);
        unsigned char value[4] = {0};
        uint32_t size = 0;
        if (names.Get(key, value, size, sizeof value) == HBPosition::kValue && size >= 4 && value[0] == 3 &&
            value[1] == 2) {
            // The last two bytes hold the index, high byte first. An index outside the list counts
            // as not found.
            const short i = static_cast<short>(value[2] << 8 | value[3]);
            if (list->IsValidIndex(i)) found = i;
        }
        names.Disassociate();
    }
    list->ReleaseOwnerPos(owner);
    return found;
}

short LayoutObjectListIter::SearchFieldIndexList(HBPosition& entries, const DBFieldSpec& spec, bool includeFlagged,
                                                 bool filterFlag, short portal, LayoutObjectFilter filter,
                                                 void* context) const {
    LayoutObjectList* list = mPointee.Get();
    if (!list) return -1;
    const QXLayout* layout = list->OwningLayout();
    const short r = spec.GetRepetition();
    short first = -1;
    // Starts from the first entry wherever the caller left the position.
    entries.GetBegin();
    EntryKey key;
    unsigned char value[4];
    uint32_t size = 0;
    int status;
    while ((status = entries.GetNext(key, value, size, sizeof value)) != HBPosition::kNoEntry) {
        if (status != HBPosition::kValue) continue;
        const short i = EntryIndex(key);
        if (!list->IsValidIndex(i)) continue;  // stored indexes are not trusted
        const LayoutObject& o = *list->GetObjPtr(i);
        if (size != 0) {
            // An entry with a value counts only when flagged entries are wanted and its second
            // byte is 1; the size test keeps that byte from being read when it was not stored.
            // Such entries skip the kind and repetition tests below.
            if (!includeFlagged || size < 2 || value[1] != 1) continue;
        } else {
            if (o.objType != LayoutObject::kField) continue;
            if (r != 0) {
                // The object shows n repetitions from s on: s 3 and n 4 cover 3 to 6. The sign of
                // the stored count is ignored, and -32768 counts as none. A requested repetition
                // of 0 matches any object.
                const long s = o.GetFieldSpec().GetRepetition();
                const long n = o.GetNumOfReps() == -32768 ? 0 : std::labs(long(o.GetNumOfReps()));
                if (!(s <= r && r < s + n)) continue;
            }
        }
        if (filter && layout && !filter(o, *layout, context, filterFlag, false, false, true)) continue;
        // A match in the wanted portal ends the search; otherwise the first match is kept in case
        // none follows.
        if (o.portalIndex == portal) return i;
        if (first < 0) first = i;
    }
    return first;
}

short LayoutObjectListIter::FindField(const DBFileUser& file, const DBFieldSpec& spec, bool includeFlagged,
                                      bool filterFlag, short portal, LayoutObjectFilter filter, void* context) const {
    LayoutObjectList* list = mPointee.Get();
    const QXLayout* layout = list ? list->OwningLayout() : nullptr;
    if (!layout) return -1;
    HBPosition pos;
    // Nothing below returns early, so that ReleasePos at the end matches this grab.
    if (!layout->GrabLayoutPos(pos, layout->GetLoadTableLayout())) return -1;
    short found = -1;
    HBPosition index;
    if (index.GetAnchor(pos, KIndex)) {
        const HBSerialKey<5>& table = spec.GetTableKey();
        HBPosition entries;
        // An occurrence key leads straight to its entries; a base table has to be matched against
        // the occurrences in the index one by one.
        if (DBTableAlias::IsTableAlias(table)) {
            HBKey<HBAbstractKey::kMaxLength> path;
            if (path.Concat(table, spec.GetFieldKey()) && entries.GetAnchor(index, path))
                found = SearchFieldIndexList(entries, spec, includeFlagged, filterFlag, portal, filter, context);
        } else {
            const DBFileUser& owner = list->GetFileUser();
            index.GetBegin();
            EntryKey occurrence;
            unsigned char ignored[1];
            uint32_t size = 0;
            int status;
            // The walk ends with the first occurrence that yields an object.
            while (found < 0 && (status = index.GetNext(occurrence, ignored, size, sizeof ignored)) != HBPosition::kNoEntry) {
                // Only nodes whose key is a single occurrence key, short enough for a five-byte
                // serial key, are considered.
                if (status != HBPosition::kNode || occurrence.SubKeyCount() != 1 || occurrence.Length() > 5 ||
                    !DBTableAlias::IsTableAlias(occurrence))
                    continue;
                DBTableAlias alias(owner, occurrence);
                HBSerialKey<5> fileRef, base;
                if (!alias.GetDefinition(fileRef, base) || base.Compare(table) != 0) continue;
                // A local reference means the base table is in the list's own file, so that file
                // is compared; otherwise the alias is asked for its file. Files match by identity
                // of the DBFileUser object.
                const bool inFile = fileRef.Compare(KLocalToFile) == 0 ? &owner == &file : alias.GetBaseTableFile() == &file;
                if (!inFile) continue;
                HBKey<HBAbstractKey::kMaxLength> path;
                if (!path.Concat(occurrence, spec.GetFieldKey())) continue;
                // Opened as a position of its own, because the walk still needs the place index
                // holds.
                HBPosition one;
                if (one.GetAnchor(index, path)) {
                    found = SearchFieldIndexList(one, spec, includeFlagged, filterFlag, portal, filter, context);
                    one.Disassociate();
                }
            }
        }
        entries.Disassociate();
        index.Disassociate();
    }
    layout->ReleasePos(pos);
    return found;
}

}  // namespace Quarn
