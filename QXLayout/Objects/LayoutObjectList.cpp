#include "QXLayout/Objects/LayoutObjectList.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

bool IsSelected(const LayoutObject& o) { return (o.flags & LayoutObject::kSelected) != 0; }
bool IsDeleted(const LayoutObject& o) { return (o.flags & LayoutObject::kDeleted) != 0; }

bool TakesAttrs(unsigned char kind) {
    switch (kind) {
        case LayoutObject::kField:
        case LayoutObject::kText:
        case LayoutObject::kTabControl:
        case LayoutObject::kTabPanel:
        case LayoutObject::kExternal:
        case LayoutObject::kExternalChart:
            return true;
        default:
            return false;
    }
}

}  // namespace

LayoutObjectList::LayoutObjectList(DBCatalogMember& owner) : DBCatalogItemList(owner) {}

LayoutObjectList::~LayoutObjectList() { Unload(); }

const DBFileUser& LayoutObjectList::GetFileUser() const { return mOwner->GetCatalog().GetFileUser(); }

const CoordRect& LayoutObjectList::RectOf(const LayoutObject& object) {
    return (object.volatileFlags & LayoutObject::kVolatileDisplayRect) ? object.mDisplayRect : object.mBoundsRect;
}

void LayoutObjectList::Load(HBPosition& position, const HBAbstractKey& key, bool reset) {
    HBCharIStream stream(position, key);
    LoadFrom(stream, stream.SizeOf(), reset);
}

void LayoutObjectList::LoadFrom(SwapIStream& stream, uint64_t length, bool reset) {
    mObjectList.clear();
    mSelectedCount = 0;
    int16_t count = 0;
    stream.GetSwapped(count);
    if (stream.GetIStream().good() && count > 0) {
        // Reserve no more than the value can hold, so a forged count allocates nothing.
        const uint64_t fits = length > 2 ? (length - 2) / kMinRecordSize : 0;
        mObjectList.reserve(size_t(std::min<uint64_t>(uint64_t(count), fits)));
        for (int16_t i = 0; i < count; ++i) {
            mObjectList.emplace_back(LayoutObject::kFiller);
            LayoutObject& object = mObjectList.back();
            if (!object.Read(stream, reset)) break;  // the partly read record stays
            if (IsSelected(object)) ++mSelectedCount;
        }
        if (mSelectedCount != 0) CountSelection();
    }
    mIsLoaded = true;
    mIsTableLayout = false;  // no layout owner yet
}

bool LayoutObjectList::Save(HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream stream(position, key);
    if (!SaveTo(stream)) return false;
    return stream.Flush();
}

bool LayoutObjectList::SaveTo(SwapOStream& stream) const {
    stream.PutSwapped(int16_t(mObjectList.size()));
    if (!stream.GetOStream().good()) return false;
    for (const LayoutObject& object : mObjectList)
        if (!object.Write(stream)) return false;
    return true;
}

void LayoutObjectList::Unload() {
    if (!mIsLoaded) return;
    mObjectList.clear();
    mSelectedCount = 0;
    ReleaseDataPos();
    mIsLoaded = false;
}

bool LayoutObjectList::Reserve(short n) {
    if (n < 0) return false;
    mObjectList.resize(size_t(n), LayoutObject(LayoutObject::kFiller));
    CountSelection();
    return mObjectList.size() == size_t(n);
}

void LayoutObjectList::CountSelection() {
    short n = 0;
    for (const LayoutObject& o : mObjectList)
        if (IsSelected(o)) ++n;
    mSelectedCount = n;
}

short LayoutObjectList::Add(const LayoutObject& object, const TLayoutObjectAttrs* attrs) {
    if (mObjectList.size() >= size_t(kMaxObjects)) return -1;
    const short index = GetCount();
    mObjectList.push_back(object);
    LayoutObject& added = mObjectList.back();
    added.SetDataKey(KNull);
    if (attrs && TakesAttrs(added.objType)) {
        if (!added.SetExtendedAttrs(*this, *attrs)) {
            mObjectList.pop_back();
            return -1;
        }
    } else if (attrs && added.objType == LayoutObject::kPortal && added.GetNumOfRows() == 0) {
        const int height = RectOf(added).Height().RoundedShort();
        int rowHeight = attrs->fontHeight + attrs->fontHeight / 3;
        if (rowHeight <= 4) rowHeight = 5;
        added.SetNumOfRows(int16_t(std::max(0, height / rowHeight)));
        added.ApplyRowCount(added.GetRowCount());
    }
    if (added.objType == LayoutObject::kGraphic) added.SetLibraryKey(KNull);
    if (IsSelected(added)) ++mSelectedCount;
    return index;
}

void LayoutObjectList::Delete(short i) {
    if (!IsValidIndex(i)) return;
    LayoutObject& object = mObjectList[size_t(i)];
    if (!IsDeleted(object) && IsSelected(object) && mSelectedCount > 0) --mSelectedCount;
    const HBSerialKey<5> key = object.GetDataKey();
    if (!key.IsEmpty() && key.IsValidSerialKey()) {
        DeleteExtendedData(key);
        object.SetDataKey(KNull);
    }
    // The picture's reference is given up only when the layout's edit commits.
    if (object.objType == LayoutObject::kGraphic) {
        if (QXLayout* layout = OwningLayout()) {
            if (!layout->GetLoadTableLayout()) layout->PutInDeferredBin(object.GetLibraryKey(), false);
        }
    }
    mObjectList.erase(mObjectList.begin() + i);
}

void LayoutObjectList::Reorder(short from, short count, short to) {
    const long n = GetCount();
    if (from < 0 || count <= 0 || long(from) + count > n || to < 0 || to >= n) return;
    if (to >= from && to < from + count) return;
    auto begin = mObjectList.begin();
    if (to < from)
        std::rotate(begin + to, begin + from, begin + from + count);
    else
        std::rotate(begin + from, begin + from + count, begin + to + 1);
}

short LayoutObjectList::GroupStart(short i) const {
    if (!IsValidIndex(i)) return -1;
    const LayoutObject& o = mObjectList[size_t(i)];
    if (o.objType == LayoutObject::kGroupEnd) return GroupEnd(i) >= 0 ? i : -1;
    if (o.objType != LayoutObject::kGroup) return -1;
    const long n = o.GetNumOfObjs();
    const long start = long(i) - n + 1;
    if (n < 2 || start < 0) return -1;
    const LayoutObject& s = mObjectList[size_t(start)];
    return s.objType == LayoutObject::kGroupEnd && s.GetNumOfObjs() == n ? short(start) : -1;
}

short LayoutObjectList::GroupEnd(short i) const {
    if (!IsValidIndex(i)) return -1;
    const LayoutObject& o = mObjectList[size_t(i)];
    if (o.objType == LayoutObject::kGroup) return GroupStart(i) >= 0 ? i : -1;
    if (o.objType != LayoutObject::kGroupEnd) return -1;
    const long n = o.GetNumOfObjs();
    const long end = long(i) + n - 1;
    if (n < 2 || end >= GetCount()) return -1;
    const LayoutObject& e = mObjectList[size_t(end)];
    return e.objType == LayoutObject::kGroup && e.GetNumOfObjs() == n ? short(end) : -1;
}

short LayoutObjectList::PortalOf(short i) const {
    if (!IsValidIndex(i)) return -1;
    const short p = mObjectList[size_t(i)].portalIndex;
    return IsValidIndex(p) && mObjectList[size_t(p)].objType == LayoutObject::kPortal ? p : -1;
}

bool LayoutObjectList::RebuildGroup(short start, bool dissolve, bool propagate) {
    if (!IsValidIndex(start) || mObjectList[size_t(start)].objType != LayoutObject::kGroupEnd) return false;
    const uint32_t marker = mObjectList[size_t(start)].flags;
    const bool selected = (marker & LayoutObject::kSelected) != 0;
    const bool fromEnd = (marker & LayoutObject::kFromGroupEnd) != 0;
    const long count = GetCount();
    CoordRect united;
    if (start + 1 < count) united = RectOf(mObjectList[size_t(start) + 1]);
    int depth = 1;
    long plain = 0, groups = 0;
    bool changed = false;
    long e = long(start) + 1;
    for (;; ++e) {
        if (e >= count) {  // never closed
            Delete(start);
            return true;
        }
        LayoutObject& o = mObjectList[size_t(e)];
        if (propagate) {
            if (IsSelected(o) != selected) {
                o.flags ^= LayoutObject::kSelected;
                mSelectedCount = short(mSelectedCount + (selected ? 1 : -1));
                changed = true;
            }
            if (fromEnd && !(o.flags & LayoutObject::kFromGroupEnd)) {
                o.flags |= LayoutObject::kFromGroupEnd;
                changed = true;
            }
        }
        united.Union(RectOf(o));
        if (o.objType == LayoutObject::kGroup) {
            if (--depth == 0) break;
        } else if (o.objType == LayoutObject::kGroupEnd) {
            if (depth == 1) ++groups;
            ++depth;
            // A sound nested group is stepped over to its group object, always forward.
            if (!propagate && GroupEnd(short(e)) >= 0) e += o.GetNumOfObjs() - 2;
        } else if (depth == 1) {
            ++plain;
        }
    }
    if (dissolve && plain == 0 && groups <= 1) {
        Delete(short(e));
        Delete(start);
        return changed;
    }
    const int16_t n = int16_t(e - start + 1);
    for (long at : {long(e), long(start)}) {
        LayoutObject& bracket = mObjectList[size_t(at)];
        if (!(RectOf(bracket) == united) || bracket.GetNumOfObjs() != n) changed = true;
        bracket.mBoundsRect = united;
        if (bracket.volatileFlags & LayoutObject::kVolatileDisplayRect) bracket.mDisplayRect = united;
        bracket.SetNumOfObjs(n);
    }
    return changed;
}

void LayoutObjectList::PurgeDeleted() {
    int depth = 0;
    bool pending = false;
    for (long i = long(GetCount()) - 1; i >= 0; --i) {
        if (i >= GetCount()) continue;  // a rebuild above removed objects
        LayoutObject& o = mObjectList[size_t(i)];
        if (o.objType == LayoutObject::kGroup) ++depth;
        else if (o.objType == LayoutObject::kGroupEnd) --depth;
        if (IsDeleted(o)) {
            Delete(short(i));
            pending = depth != 0;
        } else if (pending && o.objType == LayoutObject::kGroupEnd) {
            RebuildGroup(short(i), true, false);
            pending = depth != 0;
        }
    }
    CountSelection();
}

void LayoutObjectList::Select(LayoutObject& object) {
    if (IsSelected(object)) return;
    object.flags |= LayoutObject::kSelected;
    ++mSelectedCount;
}

bool LayoutObjectList::ClearSelection() {
    bool any = false;
    for (LayoutObject& o : mObjectList) {
        any |= IsSelected(o);
        o.flags &= ~LayoutObject::kSelected;
    }
    mSelectedCount = 0;
    return any;
}

void LayoutObjectList::SetVolatileFlagAllObjects(uint16_t bits, bool on) {
    for (LayoutObject& o : mObjectList) o.volatileFlags = on ? uint16_t(o.volatileFlags | bits) : uint16_t(o.volatileFlags & ~bits);
}

void LayoutObjectList::FlushCache() {
    for (auto it = mObjectList.rbegin(); it != mObjectList.rend(); ++it) it->Flush();
}

void LayoutObjectList::Offset(Coord from, Coord to, Coord delta, bool vertical) {
    int depth = 0;
    for (long i = long(GetCount()) - 1; i >= 0; --i) {
        LayoutObject& o = mObjectList[size_t(i)];
        if (IsDeleted(o)) continue;
        const CoordRect& rect = RectOf(o);
        const Coord value = vertical ? rect.Top() : rect.Left();
        const bool sound = GroupStart(short(i)) >= 0;
        const bool moves = depth > 0 || (from <= value && value < to);
        if (!moves) {
            if (o.objType == LayoutObject::kGroup && sound) i = GroupStart(short(i));  // skip the run
            continue;
        }
        if (sound && o.objType == LayoutObject::kGroup) ++depth;
        else if (sound && o.objType == LayoutObject::kGroupEnd && depth > 0) --depth;
        auto move = [&](CoordRect& r) { (vertical ? r.mTopLeft.mY : r.mTopLeft.mX) += delta; };
        move(o.mBoundsRect);
        if (o.volatileFlags & LayoutObject::kVolatileDisplayRect) move(o.mDisplayRect);
    }
}

bool LayoutObjectList::ContainsObject(short a, short b) const {
    if (!IsValidIndex(a) || !IsValidIndex(b)) return false;
    const LayoutObject& c = mObjectList[size_t(a)];
    switch (c.objType) {
        case LayoutObject::kGroup:
        case LayoutObject::kGroupEnd: {
            const short s = GroupStart(a);
            if (s < 0) return false;
            const long e = long(s) + mObjectList[size_t(s)].GetNumOfObjs() - 1;
            return b > s && b < e;
        }
        case LayoutObject::kTabControl:
        case LayoutObject::kTabPanel: {
            const unsigned char opener = c.objType;
            const unsigned char closer = opener == LayoutObject::kTabControl ? LayoutObject::kTabControlEnd : LayoutObject::kTabPanelEnd;
            if (b <= a) return false;
            int depth = 0;
            // b itself may be the matching closer, which lies outside.
            for (long i = long(a) + 1; i <= b; ++i) {
                const unsigned char kind = mObjectList[size_t(i)].objType;
                if (kind == opener) ++depth;
                else if (kind == closer && depth-- == 0) return false;
            }
            return true;
        }
        case LayoutObject::kPortal:
            return PortalOf(b) == a;
        default:
            return false;
    }
}

bool LayoutObjectList::IsButton(short i) const {
    if (!IsValidIndex(i)) return false;
    for (long j = long(i) + 1; j < GetCount(); ++j) {
        const LayoutObject& o = mObjectList[size_t(j)];
        if (o.objType == LayoutObject::kGroup && o.GetButtonMark() != 0) {
            if (GroupStart(short(j)) < 0) continue;  // a bracket whose count fails is plain
            return j - i < o.GetNumOfObjs();
        }
    }
    return false;
}

void LayoutObjectList::SkipGroupDown(const LayoutObject& object, short& i) const {
    if (object.objType != LayoutObject::kGroup || !IsValidIndex(i) || &mObjectList[size_t(i)] != &object) return;
    const short s = GroupStart(i);
    if (s >= 0) i = s;
}

void LayoutObjectList::SkipGroupUp(const LayoutObject& object, short& i) const {
    if (object.objType != LayoutObject::kGroupEnd || !IsValidIndex(i) || &mObjectList[size_t(i)] != &object) return;
    const short e = GroupEnd(i);
    if (e >= 0) i = e;
}

bool LayoutObjectListIter::SetIndex(short i) {
    if (!mPointee || !mPointee->IsValidIndex(i)) return false;
    mObjIndex = i;
    return true;
}

LayoutObject* LayoutObjectListIter::GetObject() const {
    if (!mPointee || !mPointee->IsValidIndex(mObjIndex)) return nullptr;
    return mPointee->GetObjPtr(mObjIndex);
}

}  // namespace Quarn

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// Engine texts of the recovery log and their event codes.
constexpr unsigned long kLogUnusable = 67;
constexpr int kEventUnusable = 8463;
constexpr unsigned long kLogGroupRebuilt = 93;
constexpr int kEventGroupRebuilt = 8475;

// The counter stored under KSerNum as a key, when it is one.
bool ReadCounter(HBPosition& items, HBKey<33>& counter) {
    unsigned char raw[34];
    uint32_t size = 0;
    if (items.Get(KSerNum, raw + 1, size, 33) != HBPosition::kValue || size > 32) return false;
    raw[0] = static_cast<unsigned char>(size);
    if (!HBAbstractKey::IsValid(raw)) return false;
    counter = raw;
    return true;
}

// Changes the count of a picture of the file's own library.
void AdjustPicture(const DBFileUser& user, const HBAbstractKey& picture, int32_t delta) {
    HBSerialKey<5> fileLibrary;
    fileLibrary = KUnknown;
    DBLibrary library(user, fileLibrary);
    DBLibraryMember member(library, picture);
    member.AdjustReferenceCount(delta);
}

}  // namespace

short LayoutObjectList::Duplicate(LayoutObjectListIter& source, short index, bool keepLists) {
    LayoutObjectList* from = source.GetList();
    if (!from || !from->IsValidIndex(index)) return -1;
    const LayoutObject copy = *from->GetObjPtr(index);
    const short added = Add(copy, nullptr);
    if (added < 0) return -1;
    LayoutObject& object = mObjectList[size_t(added)];
    if (!copy.GetDataKey().IsEmpty()) {
        object.SetDataKey(KNull);
        object.MakeDataKey(*this);
        LayoutObjectListIter self(*this);
        LayoutObjectListIter origin(*from);
        // The extras are copied as the source object's; the new record takes their key.
        LayoutObject reader = copy;
        reader.CopyExtendedData(origin, self, object.GetDataKey(), keepLists, false);
    }
    if (object.objType == LayoutObject::kGraphic) {
        object.SetLibraryKey(copy.GetLibraryKey());
        QXLayout* layout = OwningLayout();
        // A list without a layout keeps no picture references of its own.
        if (layout && !layout->GetLoadTableLayout() && !copy.GetLibraryKey().IsEmpty())
            AdjustPicture(GetFileUser(), copy.GetLibraryKey(), 1);
    }
    return added;
}

QXLayout* LayoutObjectList::OwningLayout() const { return dynamic_cast<QXLayout*>(mOwner); }

void LayoutObjectList::UpdateLibraryRefs(long delta) {
    // Only a layout holds references to the file's shared pictures.
    if (mObjectList.empty() || !OwningLayout()) return;
    for (const LayoutObject& o : mObjectList) {
        if (o.objType != LayoutObject::kGraphic || o.GetLibraryKey().IsEmpty()) continue;
        AdjustPicture(GetFileUser(), o.GetLibraryKey(), int32_t(delta));
    }
}

bool LayoutObjectList::Recover(HBPosition& position, const HBAbstractKey& key, RecoverInfo& info,
                               DBLibraryRecoverer* library) {
    Load(position, key, true);
    DBLogger& log = info.mLog;
    bool changed = false;

    // Extras under anything but an item key are unreachable: drop them, and keep the
    // counter past the largest item key so that it is never issued again.
    HBPosition& items = GetDataPos();
    if (items.GetFilePtr()) {
        std::vector<EntryKey> invalid;
        HBSerialKey<9> largest{std::in_place, 0};
        EntryKey entry;
        NullBlobProxy nothing;
        items.GetBegin();
        while (items.GetNext(entry, nothing) != HBPosition::kNoEntry) {
            if (entry.Compare(KSerNum) == 0) continue;
            if (!entry.IsValidSerialKey() || entry.Length() > 9) {
                invalid.push_back(entry);
                continue;
            }
            if (largest.IsEmpty() || largest.Compare(entry) < 0) largest = entry;
        }
        for (const EntryKey& k : invalid) {
            items.Delete(k);
            log.Log(RecoverInfo::kLogTextGroup, kLogUnusable, kEventUnusable, unistring());
            changed = true;
        }
        if (!largest.IsEmpty()) {
            HBKey<33> counter;
            if (!ReadCounter(items, counter) || !counter.IsValidSerialKey() || counter.Compare(largest) < 0) {
                items.Put(KSerNum, largest);
                changed = true;
            }
        }
    }

    const LayoutObjectListIter self(*this);
    for (long i = long(GetCount()) - 1; i >= 0; --i) {
        if (i >= GetCount()) continue;  // a rebuild above removed objects
        LayoutObject& o = mObjectList[size_t(i)];
        if (IsDeleted(o) || !o.Validate(self)) {
            // No picture reference is given up for a record that is dropped as damaged.
            if (o.objType == LayoutObject::kGraphic) o.SetLibraryKey(KNull);
            Delete(short(i));
            log.Log(RecoverInfo::kLogTextGroup, kLogUnusable, kEventUnusable, unistring());
            changed = true;
            continue;
        }
        if (o.objType == LayoutObject::kGroupEnd) {
            const int16_t before = o.GetNumOfObjs();
            if (RebuildGroup(short(i), true, false)) {
                const bool kept = i < GetCount() && mObjectList[size_t(i)].objType == LayoutObject::kGroupEnd;
                log.Log(RecoverInfo::kLogTextGroup, kLogGroupRebuilt, kEventGroupRebuilt,
                        (long long)(kept ? mObjectList[size_t(i)].GetNumOfObjs() : before));
                changed = true;
            }
            continue;
        }
        if (library && o.objType == LayoutObject::kGraphic) {
            const HBSerialKey<5> picture = o.GetLibraryKey();
            if (!picture.IsEmpty()) library->AddReference(picture, 1);
        }
    }

    if (RecoverTabControls(log)) changed = true;
    if (changed) Save(position, key);
    return changed;
}

}  // namespace Quarn
