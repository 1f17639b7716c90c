/*
 * Keeps the bands of a layout in an owned, ordered list, stacks them from top 0 by their heights,
 * and stores them as fixed-size records. Loading, adding, removing, resizing and saving all go
 * through RecalcOffsets, which works out the tops and every total from the stored heights and the
 * layout's objects, so those values are good only after it has run. Recover works on the stored
 * entries instead, deletes the ones that are not sound and leaves the list unloaded. The iterator
 * finds parts in a loaded list by index, type, point or summary level.
 */
#include "QXLayout/Layouts/LayoutParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr unsigned long kLogDroppedPart = 66;
constexpr int kEventDroppedPart = 8462;
constexpr unsigned long kLogCounterBehind = 105;
constexpr int kEventCounterBehind = 8497;
// The largest value an int16_t holds, and exact as a float, so tops and sums can be capped here
// before they are narrowed.
constexpr float kMaxTop = 32767.0f;
// Objects below this line never move with a resized part.
constexpr float kMoveLimit = 8000.0f;

// The high byte goes first whatever the machine's own order: 0x1234 is stored as 12 34.
void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
// Gives the unsigned value; callers cast it for signed fields, so FF FE becomes -2.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Converting a float outside the range of int16_t is undefined, so the value is clamped first. NaN
// would pass through the clamp and is caught before it. What remains of a fraction is cut off.
int16_t Saturate(float v) {
    if (!(v == v)) return 0;  // NaN
    return static_cast<int16_t>(std::clamp(v, -32768.0f, kMaxTop));
}
// 2.5 gives 3 and -2.5 gives -3; plain floor(v + 0.5) would turn the latter into -2.
int16_t RoundHalfAway(float v) { return Saturate(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

// Reads the part record under KType of the part node at entry; false when it is missing.
bool ReadDefinition(const HBPosition& parts, const HBAbstractKey& entry, unsigned char* raw, uint32_t& size) {
    HBPosition node;
    if (!node.GetAnchor(parts, entry)) return false;
    size = 0;
    // The limit is kStoredSize because both callers pass a buffer of just that size. On false the
    // buffer may be unfilled and must not be used.
    const bool found = node.Get(KType, raw, size, LayoutPart::Definition::kStoredSize) == HBPosition::kValue;
    node.Disassociate();
    return found;
}

}  // namespace

// ---- the record ----

void LayoutPart::Definition::ToStored(unsigned char* out) const {
    // The length byte does not count itself. Recover drops a record whose first byte differs from
    // this, so the two must change together.
    out[0] = kStoredSize - 1;
    out[1] = static_cast<unsigned char>(mPartType);
    Put16(out + 2, mPartFlags);
    Put16(out + 4, uint16_t(mStoredValue));
    Put16(out + 6, uint16_t(mTop));
    Put16(out + 8, uint16_t(mSize));
    std::memcpy(out + 10, mBreakKey, kBreakKeySize);
    mFill.ToHeld(out + 26);
    mAltFill.ToHeld(out + 32);
}

// The record is first copied into a zeroed buffer, so fields beyond the end of a short record read
// as zero and extra bytes of a long one are ignored. A 10-byte record, for example, still gives
// type, flags, value, top and size, with an empty break key.
void LayoutPart::Definition::FromStored(const unsigned char* in, uint32_t size) {
    unsigned char raw[kStoredSize] = {0};
    std::memcpy(raw, in, std::min<uint32_t>(size, kStoredSize));
    mRecordLength = raw[0];
    mPartType = static_cast<int8_t>(raw[1]);
    mPartFlags = Get16(raw + 2);
    mStoredValue = int16_t(Get16(raw + 4));
    mTop = int16_t(Get16(raw + 6));
    mSize = int16_t(Get16(raw + 8));
    std::memcpy(mBreakKey, raw + 10, kBreakKeySize);
    // The key's own length names at most the 15 bytes after it; any more reads as empty.
    if (mBreakKey[0] >= kBreakKeySize) std::memset(mBreakKey, 0, kBreakKeySize);
    mFill.FromHeld(raw + 26);
    mAltFill.FromHeld(raw + 32);
}

// ---- one part ----

LayoutPart::LayoutPart(PartType type, Coord height) {
    mDef.mPartType = type;
    mDef.mSize = RoundHalfAway(height.mValue);
}

// Rounds up, where the constructor rounds to the nearest: 20.3 becomes 21 here but 20 there.
void LayoutPart::SetSize(Coord size) { mDef.mSize = Saturate(std::ceil(size.mValue)); }

bool LayoutPart::IsFixedPart() const {
    switch (mDef.mPartType) {
        case kLeadingFixed:
        case kHeader:
        case kFooter:
        case kTrailingFixed:
            return true;
        default:
            return false;
    }
}

void LayoutPart::GetBreakKey(HBAbstractKey& key) const {
    HBKey<15> k;
    // The first byte is the key's length. One of 16 or more would run past the array, so it is not
    // read as a key.
    if (mDef.mBreakKey[0] < Definition::kBreakKeySize) k = mDef.mBreakKey;
    key = k;
}

void LayoutPart::SetBreakKey(const HBAbstractKey& key) {
    // Cleared first so that a shorter key leaves no bytes of the old one behind in the stored
    // record.
    std::memset(mDef.mBreakKey, 0, Definition::kBreakKeySize);
    // The extra byte is the length in front: a key of 5 bytes copies 6. A key longer than 15 bytes
    // does not fit and leaves the break key empty.
    if (key.Length() < Definition::kBreakKeySize) std::memcpy(mDef.mBreakKey, key.Bytes(), key.Length() + 1u);
}

// The height is the part's own, stretched to the bottom of its lowest field; other kinds of object
// widen the part but do not stretch it. Object positions count from the layout's top, so the
// part's top is taken off: top 100, size 50 and a field ending at 180 give 80. mTop must therefore
// be set before the call. Without objects the width is 0.
void LayoutPart::CalculateSizes(const LayoutObjectList* objects, Coord& height, Coord& width) const {
    float bottom = float(mDef.mTop) + float(std::max<int16_t>(mDef.mSize, 0));
    float right = 0;
    if (objects) {
        for (short i : mPartObjects.mIndexes) {
            if (!objects->IsValidIndex(i)) continue;  // stored indexes are not trusted
            const LayoutObject& o = *objects->GetObjPtr(i);
            const CoordRect& r = LayoutObjectList::RectOf(o);
            if (o.objType == LayoutObject::kField) bottom = std::max(bottom, r.Bottom().mValue);
            right = std::max(right, r.Right().mValue);
        }
    }
    height = Coord(std::min(bottom - float(mDef.mTop), kMaxTop));
    width = Coord(right);
}

// ---- the list ----

LayoutPartList::LayoutPartList(QXLayout* layout) : mLayout(layout) { mAutoDelete = 0; }

LayoutPartList::~LayoutPartList() { Clear(); }

// The list owns its parts through plain pointers. This frees them but leaves the loaded flag and
// the totals alone, so Unload is what resets a list for reuse.
void LayoutPartList::Clear() {
    for (LayoutPart* p : mPartList) delete p;
    mPartList.clear();
}

// Afterwards the methods that test mLoaded refuse or do nothing until Load is called. A body index
// of -1 means no body.
void LayoutPartList::Unload() {
    Clear();
    mLoaded = false;
    mBodyIndex = -1;
    mBodyOffset = mBodyHeight = mBodyWidth = mLeadingGrandSumHeight = Coord();
    mHeaderHeight = mFooterHeight = mLayoutWidth = mLayoutHeight = Coord();
    mPartOptionFlags = 0;
    mObjectListIter = LayoutObjectListIter();
}

void LayoutPartList::MarkLayoutChanged() {
    if (mLayout) mLayout->MarkChanged();
}

// A missing node is no failure: it gives an empty, loaded list. False means only that memory ran
// out, and then the parts read so far stay in the list with their offsets worked out.
bool LayoutPartList::Load(const HBPosition& position, const HBAbstractKey& key, const LayoutObjectListIter& objects) {
    Unload();
    // Set before anything is read, because RecalcOffsets stops early on a list that is not loaded.
    mLoaded = true;
    mObjectListIter = objects;
    HBPosition parts;
    if (parts.GetAnchor(position, key)) {
        // The keys are gathered first, so the walk is over before other positions are opened below
        // the same node.
        std::vector<EntryKey> entries;
        EntryKey entry;
        NullBlobProxy nothing;
        parts.GetBegin();
        while (parts.GetNext(entry, nothing) != HBPosition::kNoEntry) {
            // This entry is the serial key counter and not a part.
            if (entry.Compare(KSerNum) != 0) entries.push_back(entry);
        }
        for (const EntryKey& e : entries) {
            LayoutPart* part = new (std::nothrow) LayoutPart(LayoutPart::kNoPart, 20);
            if (!part) {
                parts.Disassociate();
                RecalcOffsets();
                return false;
            }
            mPartList.push_back(part);
            unsigned char raw[LayoutPart::Definition::kStoredSize];
            uint32_t size = 0;
            // An entry without a readable record still becomes a part, with the type kNoPart and
            // height 20 given above.
            if (ReadDefinition(parts, e, raw, size)) part->mDef.FromStored(raw, size);
            HBPosition node;
            if (node.GetAnchor(parts, e)) {
                part->mPartObjects.Load(node, KList);
                node.Disassociate();
            }
        }
        parts.Disassociate();
    }
    RecalcOffsets();
    return true;
}

void LayoutPartList::Save(const HBPosition& position, const HBAbstractKey& key) {
    // A list that was never loaded writes nothing, so it cannot put an empty list in the place of
    // stored parts.
    if (!mLoaded) return;
    // The tops are part of each record, so they are brought up to date before writing.
    RecalcOffsets();
    HBPosition parts;
    if (!parts.PutAnchor(position, key)) return;
    for (const LayoutPart* part : mPartList) {
        // Keys are generated in list order, and Load takes the parts in the order in which the
        // store returns their keys.
        HBSerialKey<9> serial;
        if (!serial.GenerateSerialKey(parts)) break;
        HBPosition node;
        if (!node.PutAnchor(parts, serial)) break;
        unsigned char raw[LayoutPart::Definition::kStoredSize];
        part->mDef.ToStored(raw);
        node.Put(KType, raw, sizeof raw);
        part->mPartObjects.Save(node, KList);
        node.Disassociate();
    }
    parts.Disassociate();
}

// Everything derived is reset first, so an unloaded list reports zeros and no body.
void LayoutPartList::RecalcOffsets() {
    mBodyOffset = mBodyHeight = mBodyWidth = mLeadingGrandSumHeight = Coord();
    mHeaderHeight = mFooterHeight = mLayoutWidth = mLayoutHeight = Coord();
    mPartOptionFlags = 0;
    mBodyIndex = -1;
    // Counts calls, including the nested one made when a table header grows.
    ++mRecalcCount;
    if (!mLoaded) return;

    const LayoutObjectList* objects = GetObjects();
    if (objects && objects->IsLoaded()) {
        float right = 0;
        for (short i = 0; i < objects->GetCount(); ++i) {
            const LayoutObject& o = *objects->GetObjPtr(i);
            // Hidden table-view columns take no width.
            if ((o.flags & 0x00000080u) && (o.flags & 0x00001000u)) continue;
            // The layout is as wide as the rightmost edge of its shown objects, measured from 0.
            right = std::max(right, LayoutObjectList::RectOf(o).Right().mValue);
        }
        mLayoutWidth = Coord(right);
    }

    const bool tableLayout = mLayout && mLayout->GetLoadTableLayout();
    float s = 0;
    for (size_t i = 0; i < mPartList.size(); ++i) {
        LayoutPart& part = *mPartList[i];
        // A part that takes no room still gets a top, the same as the part after it. Heights 50,
        // 30 without room, and 20 give the tops 0, 50 and 50 and a total of 70.
        part.mDef.mTop = RoundHalfAway(s);
        if (part.mDef.mPartFlags & LayoutPart::kTakesNoRoom) continue;
        // Only parts that take room add their flags, so kTakesNoRoom never shows up in the
        // combined value.
        mPartOptionFlags = int16_t(mPartOptionFlags | int16_t(part.mDef.mPartFlags));
        // A negative stored height takes no room; the sum saturates with the tops.
        s = std::min(s + float(std::max<int16_t>(part.mDef.mSize, 0)), kMaxTop);
        switch (part.mDef.mPartType) {
            case LayoutPart::kHeader:
                mHeaderHeight = Coord(part.mDef.mSize);
                // TakeTableHeaderGrowth must say yes only once: ResizePart calls back into this
                // method, and a second yes would grow the header again without end. The growth is
                // not marked as a change to the layout.
                if (tableLayout && mLayout->TakeTableHeaderGrowth()) {
                    // The column headers are made room for once; ResizePart recomputes.
                    ResizePart(short(i), Coord(float(part.mDef.mSize) + 20.0f), true, false);
                    // The nested run has already filled in all totals. Going on would overwrite
                    // them with sums based on the old header height.
                    return;
                }
                break;
            case LayoutPart::kLeadingGrandSummary:
                mLeadingGrandSumHeight = Coord(part.mDef.mSize);
                break;
            case LayoutPart::kBody:
                // Uses the top set above. A field that hangs out below the body raises mBodyHeight
                // but not the stored size, so the parts that follow do not move. With more than
                // one body the last one counts.
                part.CalculateSizes(objects, mBodyHeight, mBodyWidth);
                // A body of almost no height gets 17 in a table layout; its stored size stays as
                // it was.
                if (tableLayout && mBodyHeight.mValue <= 1.0f) mBodyHeight = Coord(17);
                mBodyIndex = short(i);
                mBodyOffset = Coord(part.mDef.mTop);
                break;
            case LayoutPart::kFooter:
                mFooterHeight = Coord(part.mDef.mSize);
                break;
            default:
                break;
        }
    }
    mLayoutHeight = Coord(s);
}

// Inserts a copy, so the caller keeps its own part. An index from 0 to the count is used as given;
// a negative one is chosen by type and handed back through index. Nothing is added to a list that
// is not loaded.
bool LayoutPartList::AddPart(const LayoutPart& part, short& index) {
    if (!mLoaded || index > GetPartCount()) return false;
    if (index < 0) {
        const int8_t k = part.mDef.mPartType;
        short at = 0;
        // Types up to kLeadingGrandSummary go before the first part of an equal or higher type,
        // the others after the last part of an equal or lower type. Next to parts of types 2, 5
        // and 8, a new 5 would get index 1 under the first rule and 2 under the second.
        if (k <= LayoutPart::kLeadingGrandSummary) {
            at = GetPartCount();
            for (short i = 0; i < GetPartCount(); ++i) {
                if (mPartList[size_t(i)]->mDef.mPartType >= k) {
                    at = i;
                    break;
                }
            }
        } else {
            // No break here: the last match has to win, and with no match the part goes to the
            // front.
            for (short i = 0; i < GetPartCount(); ++i) {
                if (mPartList[size_t(i)]->mDef.mPartType <= k) at = short(i + 1);
            }
        }
        index = at;
    }
    // Parts are indexed by short, so the count must not pass 32767.
    if (GetPartCount() >= 32767) return false;
    LayoutPart* copy = new (std::nothrow) LayoutPart(part);
    if (!copy) return false;
    mPartList.insert(mPartList.begin() + index, copy);
    RecalcOffsets();
    MarkLayoutChanged();
    return true;
}

bool LayoutPartList::AddPart(const LayoutPart& part) {
    short index = -1;
    return AddPart(part, index);
}

// The part is deleted, so pointers to it obtained earlier are no longer valid. The layout's
// objects stay where they are.
bool LayoutPartList::RemovePart(short index) {
    if (!mLoaded || index < 0 || index >= GetPartCount()) return false;
    delete mPartList[size_t(index)];
    mPartList.erase(mPartList.begin() + index);
    RecalcOffsets();
    MarkLayoutChanged();
    return true;
}

void LayoutPartList::ResizePart(short index, Coord size, bool moveObjects, bool markChanged) {
    if (!mLoaded || index < 0 || index >= GetPartCount()) return;
    LayoutPart& part = *mPartList[size_t(index)];
    // The objects have to move before the new size is set, because the shift needs the old bottom
    // and the old height. A part at 100 that grows from 50 to 80 moves what lies from 150 on down
    // by 30.
    if (moveObjects) {
        if (LayoutObjectList* objects = GetObjects()) {
            const float oldBottom = float(part.mDef.mTop) + float(part.mDef.mSize);
            objects->Offset(Coord(oldBottom), Coord(kMoveLimit), Coord(size.mValue - float(part.mDef.mSize)), true);
        }
    }
    part.SetSize(size);
    RecalcOffsets();
    if (markChanged) MarkLayoutChanged();
}

// Returns true when something was found wrong. The list is unloaded first and not filled again, so
// Load must follow before it is used.
bool LayoutPartList::Recover(const HBPosition& position, const HBAbstractKey& key, RecoverInfo& info) {
    Unload();
    HBPosition parts;
    if (!parts.GetAnchor(position, key)) return false;
    // Stays empty when the stored counter is missing, too long or not a valid key.
    HBKey<33> counter{std::in_place, 0};
    {
        unsigned char raw[34];
        uint32_t size = 0;
        // The stored value has no length byte, so it is read behind a free one that is then filled
        // in. Asking for up to 33 bytes lets a value that is too long be noticed and refused
        // instead of passing as one of 32.
        if (parts.Get(KSerNum, raw + 1, size, 33) == HBPosition::kValue && size <= 32) {
            raw[0] = static_cast<unsigned char>(size);
            if (HBAbstractKey::IsValid(raw)) counter = raw;
        }
    }
    // Keys and kinds are collected before anything is deleted, so no deletion can disturb the
    // walk.
    std::vector<EntryKey> entries;
    std::vector<bool> isNode;
    EntryKey entry;
    NullBlobProxy nothing;
    parts.GetBegin();
    for (int kind; (kind = parts.GetNext(entry, nothing)) != HBPosition::kNoEntry;) {
        if (entry.Compare(KSerNum) == 0) continue;
        entries.push_back(entry);
        isNode.push_back(kind == HBPosition::kNode);
    }
    bool changed = false;
    EntryKey last{std::in_place, 0};
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryKey& e = entries[i];
        // Matches what Save writes: a node under a serial key of at most 9 bytes.
        bool sound = e.IsValidSerialKey() && e.Length() <= 9 && isNode[i];
        if (sound) {
            unsigned char raw[LayoutPart::Definition::kStoredSize];
            uint32_t size = 0;
            // The size is tested before any byte of raw is looked at, since a shorter record
            // leaves the rest unset. Ten bytes reach to the end of the part's height; the break
            // key and fills may be missing.
            sound = ReadDefinition(parts, e, raw, size) && size >= 10 &&
                    raw[0] == LayoutPart::Definition::kStoredSize - 1 &&
                    (Get16(raw + 2) & LayoutPart::kTakesNoRoom) == 0;
        }
        if (!sound) {
            parts.Delete(e);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogDroppedPart, kEventDroppedPart, unistring());
            changed = true;
            continue;
        }
        // Reached only by entries that are kept, so this ends as the key of the last surviving
        // part.
        last = e;
    }
    // With no part left there is no key to compare, and an empty list is not reported.
    if (!last.IsEmpty() && last.Compare(counter) != 0) {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogCounterBehind, kEventCounterBehind,
                      (long long)last.GetSerialKeyValue());
        changed = true;
    }
    parts.Disassociate();
    return changed;
}

// ---- the iterator ----

bool LayoutPartListIter::IsValidIndex(short i) const {
    return mPointee && mPointee->IsLoaded() && i >= 0 && i < mPointee->GetPartCount();
}

// A refused index leaves the current one unchanged.
bool LayoutPartListIter::SetIndex(short i) {
    if (!IsValidIndex(i)) return false;
    mPartIdx = i;
    return true;
}

short LayoutPartListIter::FindPart(LayoutPart::PartType type) const {
    LayoutPart* part = nullptr;
    return FindPart(type, part);
}

// The body comes from the index RecalcOffsets keeps, so a body that takes no room is not found. On
// -1 the part pointer is null.
short LayoutPartListIter::FindPart(LayoutPart::PartType type, LayoutPart*& part) const {
    part = nullptr;
    if (!mPointee || !mPointee->IsLoaded()) return -1;
    const LayoutPartList& list = *mPointee;
    short found = -1;
    if (type == LayoutPart::kBody) {
        if (list.mBodyIndex >= 0 && list.mBodyIndex < list.GetPartCount()) found = list.mBodyIndex;
    } else {
        // Searched from the end, so the last of several parts of one type is found, just as with
        // the body.
        for (short i = list.GetPartCount() - 1; i >= 0; --i) {
            if (list.GetPart(i)->mDef.mPartType == type) {
                found = i;
                break;
            }
        }
    }
    if (found >= 0) part = list.GetPart(found);
    return found;
}

short LayoutPartListIter::FindPart(const CoordPoint& point) const {
    LayoutPart* part = nullptr;
    return FindPart(point, part);
}

// Only the vertical position counts. The top belongs to the part and the bottom does not: with
// parts from 0 to 50 and from 50 on, y = 50 lies in the second. A part of no height is never hit.
short LayoutPartListIter::FindPart(const CoordPoint& point, LayoutPart*& part) const {
    part = nullptr;
    if (!mPointee || !mPointee->IsLoaded()) return -1;
    const float y = point.mY.mValue;
    for (short i = 0; i < mPointee->GetPartCount(); ++i) {
        LayoutPart* p = mPointee->GetPart(i);
        if (p->mDef.mPartFlags & LayoutPart::kTakesNoRoom) continue;
        const float top = float(p->mDef.mTop);
        if (top <= y && y < top + float(p->mDef.mSize)) {
            part = p;
            return i;
        }
    }
    return -1;
}

// A sub-summary gets the level of its break field in the sort order of the cursor's row set, or -1
// when there is no row set or the field is not sorted by. The body also gives -1, and the
// remaining types give 0.
short LayoutPartListIter::FindSummaryLevel(short index, const DBCursor& cursor) const {
    if (!IsValidIndex(index)) return -1;
    const LayoutPart& part = *mPointee->GetPart(index);
    switch (part.mDef.mPartType) {
        case LayoutPart::kBody:
            return -1;
        case LayoutPart::kLeadingSubSummary:
        case LayoutPart::kTrailingSubSummary: {
            const DBRowSetPtr& set = cursor.GetRowSet();
            if (!set) return -1;
            HBKey<15> breakKey;
            part.GetBreakKey(breakKey);
            DBFieldSpec field;
            field.Set(breakKey);
            const uint16_t level = set->GetSortSpec().FindEntryLevel(field);
            // The 0 of a field that is not found becomes -1, because 0 is already the answer for
            // parts outside the sort levels.
            return level == 0 ? short(-1) : short(level);
        }
        default:
            return 0;
    }
}

}  // namespace Quarn
