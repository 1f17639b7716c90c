/*
 * Keeps a layout as a catalog member whose data node holds a definition record, an object list, a
 * part list, script triggers and, in a sub-node, a table-view version of the lists. Reads fill
 * caches on first use, and opening, committing, aborting or unloading drops them so that the next
 * read goes back to the store. Definition changes are written at once while the layout is open,
 * whereas the lists are written by SaveLayout, which Commit runs before the base class commits.
 * Code that grabs a node position successfully must release it again.
 */
#include "QXLayout/Layouts/QXLayout.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXLayout/Layouts/TableLayout.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr int kMemberMissing = 10;
constexpr int kLockConflict = 8003;
constexpr unsigned long kLogLayoutRepaired = 117;
constexpr int kEventLayoutRepaired = 8487;

// Most significant byte first, the reverse of LayoutBytes::Put32: 0x00F30020 is stored as 00 F3 00
// 20.
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
uint32_t FloatBits(Coord c) {
    uint32_t bits;
    std::memcpy(&bits, &c.mValue, 4);
    return bits;
}

// Reads fields most significant byte first from a stored record; a field cut short keeps
// the bytes read over its earlier value, and every later field keeps its value.
class FieldReader {
public:
    FieldReader(const unsigned char* in, uint32_t size) : mIn(in), mSize(size) {}
    template <class T>
    void Number(T& field) {
        static_assert(sizeof(T) <= 4);
        uint32_t v = 0;
        std::memcpy(&v, &field, sizeof(T));
        // Work starts from the field's present bits and replaces one byte at a time from the top.
        // With two bytes left for a 32-bit field, shifts 24 and 16 are filled and the low half
        // stays as it was.
        uint32_t bits = ToBigBits(field);
        for (unsigned i = 0; i < sizeof(T); ++i) {
            if (mAt >= mSize) break;
            const unsigned shift = 8 * (sizeof(T) - 1 - i);
            bits = (bits & ~(0xFFu << shift)) | uint32_t(mIn[mAt++]) << shift;
        }
        FromBigBits(bits, field);
        (void)v;
    }
    void Bytes(unsigned char* out, unsigned n) {
        for (unsigned i = 0; i < n && mAt < mSize; ++i) out[i] = mIn[mAt++];
    }
    bool More() const { return mAt < mSize; }

private:
    template <class T>
    static uint32_t ToBigBits(const T& f) {
        // The mask strips the sign extension of narrow fields, so a 16-bit -1 becomes 0xFFFF.
        // Four-byte types have their own case because shifting 1u by 32 is undefined.
        if constexpr (std::is_same_v<T, Coord>) return FloatBits(f);
        else return uint32_t(f) & (sizeof(T) == 4 ? 0xFFFFFFFFu : (1u << (8 * sizeof(T))) - 1);
    }
    template <class T>
    static void FromBigBits(uint32_t bits, T& f) {
        if constexpr (std::is_same_v<T, Coord>) std::memcpy(&f.mValue, &bits, 4);
        else f = static_cast<T>(bits);
    }
    const unsigned char* mIn;
    uint32_t mSize;
    uint32_t mAt = 0;
};

// A key's bytes begin with its length, hence Length() + 1. The rest of the buffer is zero, which
// gives shorter keys a fixed width in the record.
void KeyBuffer(const HBAbstractKey& key, unsigned char* out, unsigned size) {
    std::memset(out, 0, size);
    std::memcpy(out, key.Bytes(), std::min<unsigned>(key.Length() + 1u, size));
}

}  // namespace

// ---- the definition record ----

void QXLayout::LayoutDef::Reset() {
    // These values also stand in for a record that cannot be read; see GetLayoutDef.
    mFlags = 0x00F30020;
    mTableAliasKey = KUnknown;
    mMenuSetKey = KUnknown;
    mColumnWidth = Coord();
    mColumnCount = 2;
    mFixedMargins = CoordRect(CoordPoint(36, 36), CoordSize(0, 0));
    mGridStyle = LineStyle{kPatternSolid, -1, 0x00808080};
    mCustomRowHeight = Coord();
    mTableHeaderSize = Coord();
}

void QXLayout::LayoutDef::ToBytes(unsigned char* out, bool full) const {
    // The full record is built in either case and a prefix of it copied, so both forms share their
    // offsets and out needs room only for the form asked for. Numbers go most significant byte
    // first, but the grid style keeps its held form with the colour low byte first.
    unsigned char raw[kFullSize];
    Put32(raw, mFlags);
    KeyBuffer(mTableAliasKey, raw + 4, 6);
    KeyBuffer(mMenuSetKey, raw + 10, 8);
    Put32(raw + 18, FloatBits(mColumnWidth));
    raw[22] = static_cast<unsigned char>(mColumnCount >> 8);
    raw[23] = static_cast<unsigned char>(mColumnCount);
    Put32(raw + 24, FloatBits(mFixedMargins.mTopLeft.mX));
    Put32(raw + 28, FloatBits(mFixedMargins.mTopLeft.mY));
    Put32(raw + 32, FloatBits(mFixedMargins.mWidthHeight.mWidth));
    Put32(raw + 36, FloatBits(mFixedMargins.mWidthHeight.mHeight));
    mGridStyle.ToHeld(raw + 40);
    Put32(raw + 46, FloatBits(mCustomRowHeight));
    Put32(raw + 50, FloatBits(mTableHeaderSize));
    std::memcpy(out, raw, full ? kFullSize : kShortSize);
}

void QXLayout::LayoutDef::FromBytes(const unsigned char* in, uint32_t size) {
    // The cap keeps the reader inside the kFullSize buffer that Read passes, whatever size was
    // reported.
    FieldReader r(in, std::min<uint32_t>(size, kFullSize));
    r.Number(mFlags);
    // A key buffer is taken only whole and sound; else the key keeps its value.
    unsigned char key[8];
    // Loading the present key first means that a record ending here leaves the key as it was.
    std::memcpy(key, mTableAliasKey.Bytes(), 6);
    r.Bytes(key, 6);
    // Six bytes hold a length and at most five key bytes, so a larger length would reach into
    // bytes that do not belong to this key. The menu set key below follows the same rule with
    // eight and seven.
    if (key[0] <= 5 && HBAbstractKey::IsValid(key)) mTableAliasKey = key;
    std::memcpy(key, mMenuSetKey.Bytes(), 8);
    r.Bytes(key, 8);
    if (key[0] <= 7 && HBAbstractKey::IsValid(key)) mMenuSetKey = key;
    r.Number(mColumnWidth);
    r.Number(mColumnCount);
    // Margins start from zero, not from their present value, so a record that ends before them
    // yields zero margins while other fields keep what they had.
    CoordRect margins(CoordPoint(0, 0), CoordSize(0, 0));
    r.Number(margins.mTopLeft.mX);
    r.Number(margins.mTopLeft.mY);
    r.Number(margins.mWidthHeight.mWidth);
    r.Number(margins.mWidthHeight.mHeight);
    mFixedMargins = margins;
    unsigned char grid[LineStyle::kHeldSize];
    mGridStyle.ToHeld(grid);
    r.Bytes(grid, sizeof grid);
    mGridStyle.FromHeld(grid);
    mGridStyle.lineWidth = 1;  // callers rely on the grid being one point wide
    r.Number(mCustomRowHeight);
    r.Number(mTableHeaderSize);
}

bool QXLayout::LayoutDef::Write(HBPosition& position, const HBAbstractKey& key, bool full) const {
    unsigned char raw[kFullSize];
    ToBytes(raw, full);
    return position.Put(key, raw, full ? kFullSize : kShortSize);
}

bool QXLayout::LayoutDef::Read(HBPosition& position, const HBAbstractKey& key) {
    unsigned char raw[kFullSize];
    uint32_t size = 0;
    // Anything but a plain value leaves the definition untouched; falling back to defaults is the
    // caller's part.
    if (position.Get(key, raw, size, kFullSize) != HBPosition::kValue) return false;
    FromBytes(raw, size);
    return true;
}

QXLayout::ViewStyle QXLayout::LayoutDef::GetDefaultViewStyle() const {
    // Table is tested before list because PutLayoutDef sets the list flag whenever the table flag
    // is set; the other order would never answer table view for a stored definition.
    if (mFlags & kTableIsDefault) return kTableView;
    if (mFlags & kListIsDefault) return kListView;
    return kFormView;
}

long QXLayout::LayoutDef::GetFolderState() const {
    // Bit 1 marks a folder's start and bit 2 its end. A layout with both flags answers 5, so a
    // test of bit 1 sees a start while a test of bit 2 sees no end.
    long state = 0;
    const bool begin = mFlags & kFolderBegin, end = mFlags & kFolderEnd;
    if (begin) state = end ? 5 : 1;
    else if (end) state = 2;
    if (mFlags & kHidden) state |= 0x2000;
    return state;
}

void QXLayout::LayoutDef::SetFolderState(long state) {
    // The reverse of GetFolderState for the folder flags; the hidden bit 0x2000 is ignored and
    // kHidden stays as it is. Bit 1 wins over bit 2, so 3 is taken as a plain start, and 5 sets
    // both flags.
    if (state & 1) {
        mFlags = (mFlags & ~uint32_t(kFolderBegin | kFolderEnd)) | ((state & 4) ? kFolderBegin | kFolderEnd : kFolderBegin);
    } else {
        mFlags &= ~uint32_t(kFolderBegin | kFolderEnd);
        if (state & 2) mFlags |= kFolderEnd;
    }
}

// ---- the member ----

QXLayout::QXLayout(QXLayoutCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key), mLayoutObjects(*this), mLayoutParts(this) {}

QXLayout::QXLayout(const QXLayout& other)
    : DBCatalogMember(other), mLayoutDefLoaded(other.mLayoutDefLoaded), mLayoutDefCopied(other.mLayoutDefCopied),
      mLayoutDef(other.mLayoutDef), mLayoutObjects(*this), mLayoutParts(this), mLoadTableLayout(other.mLoadTableLayout) {
    // The lists are read from the store again, not copied, because they belong to the new layout.
    // Only settings that are not stored come from the other object, and an open source is left
    // out, as its lists may hold unsaved edits.
    if (other.IsLoaded() && !other.IsOpen()) {
        LoadLayout(true);
        const short n = std::min(mLayoutObjects.GetCount(), other.mLayoutObjects.GetCount());
        for (short i = 0; i < n; ++i) {
            LayoutObject& mine = *mLayoutObjects.GetObjPtr(i);
            const LayoutObject& theirs = *other.mLayoutObjects.GetObjPtr(i);
            // Equal positions do not prove that two objects match, so the type must agree before
            // settings are carried over.
            if (mine.objType == theirs.objType) mine.CopyVolatileSettings(theirs);
        }
    }
}

QXLayout::~QXLayout() {
    // Change notices must not reach a half-destroyed layout.
    LeaveCatalog();
    // An unfinished edit is aborted while the lists and the deferred bin still exist, which also
    // takes back the library references it added.
    if (mLock) Abort();
    UnloadLayout();
}

QXLayoutCatalog& QXLayout::GetLayoutCatalog() const { return static_cast<QXLayoutCatalog&>(GetCatalog()); }

// After true the caller owes a ReleasePos; after false it must not call it.
bool QXLayout::GrabDataPos(HBPosition& pos) const { return SetupNodePos(pos, GetDataPosKey()); }

void QXLayout::ReleasePos(HBPosition& pos) const {
    pos.Disassociate();
    Release();
}

const QXLayout::LayoutDef& QXLayout::GetLayoutDef() const {
    if (!mLayoutDefLoaded) {
        HBPosition pos;
        bool read = false;
        if (GrabDataPos(pos)) {
            read = mLayoutDef.Read(pos, KType);
            ReleasePos(pos);
        }
        // A failed read still counts as loaded: the defaults then stand until ForgetDefinition,
        // and the store is not tried again on each call.
        if (!read) mLayoutDef.Reset();
        mLayoutDefLoaded = true;
    }
    return mLayoutDef;
}

void QXLayout::PutLayoutDef(bool force) {
    // Without force, nothing is stored unless the layout is open. A setter's change then lives
    // only in the cached definition until that is forgotten.
    if (!force && !IsOpen()) return;
    if (mLayoutDef.mFlags & kTableIsDefault) mLayoutDef.mFlags |= kListIsDefault;
    HBPosition pos;
    if (GrabDataPos(pos)) {
        mLayoutDef.Write(pos, KType, true);
        ReleasePos(pos);
    }
    if (IsOpen()) mChanged = true;
}

HBSerialKey<5> QXLayout::GetTableAliasKey() const {
    // A loaded definition wins. Otherwise the catalog's copy is taken once, and mLayoutDefCopied
    // marks it as such, so that GetLayoutDef still reads the real record when it is first needed.
    if (mLayoutDefLoaded || IsOpen()) return GetLayoutDef().mTableAliasKey;
    if (!mLayoutDefCopied) {
        mLayoutDef = GetLayoutCatalog().GetLayoutDef(GetKey());
        mLayoutDefCopied = true;
    }
    return mLayoutDef.mTableAliasKey;
}

HBSerialKey<7> QXLayout::GetMenuSetKey() const {
    if (mLayoutDefLoaded || IsOpen()) return GetLayoutDef().mMenuSetKey;
    if (!mLayoutDefCopied) {
        mLayoutDef = GetLayoutCatalog().GetLayoutDef(GetKey());
        mLayoutDefCopied = true;
    }
    return mLayoutDef.mMenuSetKey;
}

long QXLayout::GetFolderState() const {
    if (mLayoutDefLoaded || IsOpen()) return GetLayoutDef().GetFolderState();
    if (!mLayoutDefCopied) {
        mLayoutDef = GetLayoutCatalog().GetLayoutDef(GetKey());
        mLayoutDefCopied = true;
    }
    return mLayoutDef.GetFolderState();
}

void QXLayout::SetFolderState(long state) {
    // The definition must be loaded before it is changed, because PutLayoutDef writes the whole
    // record and would otherwise store fields that were never read. The other setters do the same.
    GetLayoutDef();
    mLayoutDef.SetFolderState(state);
    PutLayoutDef(false);
}

void QXLayout::SetFlags(long flags, bool force) {
    GetLayoutDef();
    mLayoutDef.mFlags = uint32_t(flags);
    PutLayoutDef(force);
}

namespace {
Coord WholeShort(Coord c) {
    // Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0, and the clamp
    // comes before the cast because converting a float outside the int16_t range is undefined;
    // 40000 gives 32767.
    const float v = c.mValue < 0 ? -std::floor(-c.mValue + 0.5f) : std::floor(c.mValue + 0.5f);
    return Coord(float(static_cast<int16_t>(v != v ? 0.0f : std::clamp(v, -32768.0f, 32767.0f))));
}
}  // namespace

void QXLayout::SetCustomRowHeight(Coord height) {
    GetLayoutDef();
    mLayoutDef.mCustomRowHeight = WholeShort(height);
    PutLayoutDef(false);
}

void QXLayout::SetTableHeaderSize(Coord size) {
    GetLayoutDef();
    mLayoutDef.mTableHeaderSize = WholeShort(size);
    PutLayoutDef(false);
}

QXLayout::ViewStyle QXLayout::GetDefaultViewStyle() const { return GetLayoutDef().GetDefaultViewStyle(); }

unistring QXLayout::GetName() const {
    if (mLayoutDefLoaded || IsOpen()) return DBCatalogMember::GetName();
    return GetLayoutCatalog().GetMemberName(GetKey());
}

bool QXLayout::TakeTableHeaderGrowth() {
    const LayoutDef& def = GetLayoutDef();
    // Acts once: the size becomes 20, so a later call on the same definition finds it nonzero and
    // answers false.
    if (!(def.mFlags & kTableColumnHeaders) || def.mTableHeaderSize.mValue != 0) return false;
    SetTableHeaderSize(Coord(20));
    return true;
}

// ---- access ----

int QXLayout::GetLayoutAccess() const {
    if (GetFileUser().HasGlobalAccess()) return kModify;
    // Zero means not looked up yet. Global access is tested first on each call and is not
    // remembered; ClearCachedData sets both cached values back to zero.
    if (mLayoutAccess != 0) return mLayoutAccess;
    // Folder markers, whose state has bit 1 or 2, are not looked up in the privileges and count as
    // modifiable.
    if (GetLayoutCatalog().GetFolderState(GetKey()) & 3) mLayoutAccess = kModify;
    else mLayoutAccess = GetLayoutCatalog().GetPrivilegeAccess(GetKey(), 0);
    return mLayoutAccess;
}

int QXLayout::GetLayoutDataAccess() const {
    if (GetFileUser().HasGlobalAccess()) return kModify;
    if (mLayoutDataAccess != 0) return mLayoutDataAccess;
    const int layout = GetLayoutCatalog().GetPrivilegeAccess(GetKey(), 0);
    // Data access cannot exceed a layout that is closed to the user: without layout access the
    // second lookup is skipped.
    mLayoutDataAccess = layout == kNoAccess ? kNoAccess : GetLayoutCatalog().GetPrivilegeAccess(GetKey(), 1);
    return mLayoutDataAccess;
}

// ---- the lists ----

bool QXLayout::GrabLayoutPos(HBPosition& pos, bool tableLayout) const {
    // On true, pos stands at the node holding the lists and the caller owes a ReleasePos; on false
    // nothing is left held.
    if (!tableLayout) return GrabDataPos(pos);
    HBPosition node;
    if (!GrabDataPos(node)) return false;
    // The table-view layout lives in its own sub-node. One not stored yet is built once;
    // a layout whose build could not run (it cannot be opened) shows empty table-view lists.
    bool found = IsOpen() ? (pos.SetAnchor(node, KFormat), pos.GetAnchor(node, KFormat))
                          : pos.GetAnchor(node, KFormat);
    node.Disassociate();
    // The flag keeps a load made during the build from starting another build. The position and
    // its hold are given up before the build and taken anew after it.
    if (!found && !mBuildingTableLayout && Exists()) {
        pos.Disassociate();
        Release();
        mBuildingTableLayout = true;
        const bool built = TableLayoutBuilder::Rebuild(*this);
        mBuildingTableLayout = false;
        if (built && GrabDataPos(node)) {
            found = pos.GetAnchor(node, KFormat);
            node.Disassociate();
            if (found) return true;
        } else {
            // No release here, since the hold was given up before the build and not regained.
            return false;
        }
    }
    // Also reached when the build succeeded but its sub-node is still absent; the hold released is
    // then the one from the second grab.
    if (!found) {
        pos.Disassociate();
        Release();
    }
    return found;
}

DBError QXLayout::LoadLayout(LayoutObjectList& objects, LayoutPartList& parts, bool reset) const {
    // Privileges are checked only when the access mode is not local.
    if (GetAccessMode() != kAccessLocal && GetLayoutAccess() <= kNoAccess) return kAccessDenied;
    HBPosition pos;
    if (!GrabLayoutPos(pos, mLoadTableLayout)) {
        // Only an existing layout in table-view mode may go on with empty lists; otherwise a
        // failed grab means that the layout is missing.
        if (!mLoadTableLayout || !Exists()) return kLayoutMissing;
        // No table-view layout stored yet: empty lists.
        BufferSwapIStream nothing(nullptr, nullptr);
        objects.LoadFrom(nothing, 0, reset);
        HBPosition none;
        parts.Load(none, KNull, LayoutObjectListIter(objects));
        return 0;
    }
    objects.Load(pos, KList, reset);
    // Parts are loaded after the objects because they are given an iterator over the finished
    // object list.
    parts.Load(pos, KCustomList, LayoutObjectListIter(objects));
    ReleasePos(pos);
    return 0;
}

DBError QXLayout::LoadLayout(bool reset) const {
    // Lists already in memory are kept as they are, and reset has no effect on them.
    if (mLayoutObjects.IsLoaded()) return 0;
    const DBError error = LoadLayout(mLayoutObjects, mLayoutParts, reset);
    if (error == 0 && mAutoresizeViewSize.mWidth.mValue != 0) {
        // The flag has to be on the objects before the bounds are recalculated. A zero width means
        // that no autoresize view size is set, and the step is skipped.
        mLayoutObjects.SetVolatileFlagAllObjects(LayoutObject::kVolatileDisplayRect, true);
        RecalcDisplayBounds();
    }
    return error;
}

void QXLayout::UnloadLayout() const {
    if (mLayoutObjects.IsLoaded() || mLayoutParts.IsLoaded()) {
        // Parts go before objects, the reverse of loading, because they were loaded through an
        // iterator over the object list.
        mLayoutParts.Unload();
        mLayoutObjects.Unload();
    }
    ForgetDefinition();
    mTriggerCache.reset();
}

void QXLayout::ForgetDefinition() const {
    mLayoutDefLoaded = false;
    mLayoutDefCopied = false;
}

void QXLayout::SaveLayout() const {
    // Lists never loaded cannot have been edited, so the stored ones stay untouched. The
    // definition is not written here; PutLayoutDef has already stored it.
    if (!mLayoutObjects.IsLoaded()) return;
    HBPosition pos;
    if (!GrabLayoutPos(pos, mLoadTableLayout)) return;
    mLayoutObjects.Save(pos, KList);
    mLayoutParts.Save(pos, KCustomList);
    ReleasePos(pos);
}

void QXLayout::SetLoadTableLayout(bool table) {
    if (table == mLoadTableLayout) return;
    // Saving comes before the flag changes because SaveLayout uses the flag to choose its node;
    // the other way round, edited form objects would be stored in the table-view sub-node.
    if (IsOpen()) SaveLayout();
    UnloadLayout();
    mLoadTableLayout = table;
}

bool QXLayout::HasTableLayout() const {
    if (mLoadTableLayout && IsLoaded()) return true;
    HBPosition pos;
    if (!GrabDataPos(pos)) return false;
    // This only looks for the sub-node and, unlike GrabLayoutPos, does not build one.
    const bool found = pos.Get(KFormat) == HBPosition::kNode;
    ReleasePos(pos);
    return found;
}

LayoutObjectListIter QXLayout::GetObjectList(bool reset) const {
    LoadLayout(reset);
    return LayoutObjectListIter(mLayoutObjects);
}

LayoutPartListIter QXLayout::GetPartList() const {
    LoadLayout(true);
    return LayoutPartListIter(mLayoutParts);
}

// ---- triggers ----

bool QXLayout::LoadScriptTriggerCache(bool withText) const {
    // A cache with text serves both kinds of request, while one without text is dropped and read
    // again once text is wanted.
    if (mTriggerCache && (!withText || mTriggerCache->WithText())) return true;
    mTriggerCache.reset();
    HBPosition pos;
    if (!GrabDataPos(pos)) return false;
    auto cache = std::make_unique<ScriptTriggerCache>(withText);
    cache->Read(pos, KScriptTriggers, GetFileUser(), GetFileUser().GetLocale());
    ReleasePos(pos);
    mTriggerCache = std::move(cache);
    return true;
}

ScriptTrigger* QXLayout::GetScriptTrigger(unsigned short event, bool withText) const {
    if (!LoadScriptTriggerCache(withText)) return nullptr;
    // Treat the trigger as belonging to the cache: unloading the layout, clearing its cached data
    // or reloading with text replaces the cache.
    return mTriggerCache->FindTrigger(event);
}

// ---- shared pictures ----

void QXLayout::PutInDeferredBin(const HBAbstractKey& key, bool added) {
    // Empty keys and keys longer than 7 bytes are not counted.
    if (key.IsEmpty() || key.Length() > 7) return;
    DeferredObject* entry = nullptr;
    for (DeferredObject& e : mDeferredBin) {
        if (e.mKey.Compare(key) == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        mDeferredBin.emplace_back();
        entry = &mDeferredBin.back();
        entry->mKey = key;
    }
    // Additions and releases are counted apart, not netted, because a commit settles one count and
    // an abort the other.
    ++(added ? entry->mAddedCount : entry->mReleasedCount);
}

void QXLayout::ProcessDeferredBin(bool commit) {
    if (mDeferredBin.empty()) return;
    HBSerialKey<5> fileLibrary;
    fileLibrary = KUnknown;
    DBLibrary library(GetFileUser(), fileLibrary);
    DBLibraryMember member(library, KUnknown);
    for (const DeferredObject& e : mDeferredBin) {
        // Added references are taken as already counted in the library, releases as still to be
        // counted. For a picture added twice and released once, a commit lowers its count by 1 for
        // the release, and an abort lowers it by 2 to undo the additions.
        const int32_t n = commit ? e.mReleasedCount : e.mAddedCount;
        if (n <= 0) continue;
        member.SetKey(e.mKey);
        member.AdjustReferenceCount(-n);
    }
    mDeferredBin.clear();
}

// ---- member operations ----

DBError QXLayout::Open() { return Open(false); }

DBError QXLayout::Open(bool force) {
    // Force skips the privilege check, not the lock taken by the base class.
    if (!force && GetAccessMode() != kAccessLocal && GetLayoutAccess() != kModify) return kAccessDenied;
    // Caches are dropped before the base opens the member, so that the edit starts from stored
    // data and not from lists read earlier.
    UnloadLayout();
    DBError error = DBCatalogMember::Open();
    if (error == kMemberMissing) error = kLayoutMissing;
    if (error == kLockConflict) error = kLayoutLocked;
    return error;
}

DBError QXLayout::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    if (!IsOpen()) return 0;
    // The derived data is rebuilt from the lists being committed, so that it never names
    // what the edit removed.
    if (!mRebuildingReferences) LayoutReferenceList::Rebuild(*this, true, nullptr);
    // Saving follows the rebuild because that pass sets drawing hints in the objects' flags, and
    // it precedes the base commit, which ends the edit.
    SaveLayout();
    return DBCatalogMember::Commit(abortOnError, handler);
}

void QXLayout::Abort() {
    // The bin is settled as an abort, undoing the edit's added library references, and the changed
    // lists are then dropped without being saved.
    ProcessDeferredBin(false);
    UnloadLayout();
    DBCatalogMember::Abort();
}

DBError QXLayout::Create(const HBAbstractKey* key) {
    if (!GetFileUser().HasGlobalAccess() && !GetFileUser().HasAccess(kManageLayouts)) return kAccessDenied;
    return DBCatalogMember::Create(key);
}

DBError QXLayout::Delete(InteractiveErrorHandler* handler) {
    // Library references are not touched here; DoDeleteProcessing lowers them.
    if (GetLayoutAccess() != kModify) return kAccessDenied;
    return DBCatalogMember::Delete(handler);
}

DBError QXLayout::Duplicate(const DBCatalogMember& source) {
    const auto* layout = dynamic_cast<const QXLayout*>(&source);
    if (!GetFileUser().HasGlobalAccess()) {
        if (!GetFileUser().HasAccess(kManageLayouts)) return kAccessDenied;
        // Copying needs the right to manage layouts and at least view access to the source, so a
        // user cannot get at a hidden layout through a copy.
        if (layout && layout->GetLayoutAccess() < kViewOnly) return kAccessDenied;
    }
    const DBError error = CreateCopy(source);
    if (error != 0) return error;
    UnloadLayout();
    // The copy shows the same library pictures as its source, so each reference is counted once
    // more. The unload above makes this load read the copied lists instead of earlier ones.
    if (LoadLayout(true) == 0) mLayoutObjects.UpdateLibraryRefs(+1);
    return 0;
}

DBError QXLayout::DoCommitProcessing(InteractiveErrorHandler*) {
    // Library counts for pictures released in the edit go down only now, as an abort would still
    // have needed them.
    ProcessDeferredBin(true);
    UnloadLayout();
    return 0;
}

DBError QXLayout::DoDeleteProcessing(InteractiveErrorHandler*) {
    ProcessDeferredBin(true);
    // The counterpart of the +1 in Duplicate: the lists must be loaded while the stored data can
    // still be read, to lower the count of what they refer to.
    if (LoadLayout(true) == 0) mLayoutObjects.UpdateLibraryRefs(-1);
    UnloadLayout();
    return 0;
}

void QXLayout::ClearCachedData() const {
    // While a loaded object list does not allow notifications, this layout's own caches are kept
    // whole; only the base class clears its data.
    if (!(mLayoutObjects.IsLoaded() && !mLayoutObjects.AllowsNotifications())) {
        // An open layout only flushes, because unloading would lose edits that SaveLayout has not
        // written yet.
        if (IsOpen()) mLayoutObjects.FlushCache();
        else UnloadLayout();
        ForgetDefinition();
        mLayoutAccess = mLayoutDataAccess = 0;
        mTriggerCache.reset();
    }
    DBCatalogMember::ClearCachedData();
}

DBCatalogMember* QXLayout::GetFolderEnd() const {
    if (!(GetFolderState() & 1)) return nullptr;
    // The matching end marker: the first end at this folder's depth in the custom order.
    std::unique_ptr<DBMemberTypedIterator<QXLayout>> it(GetLayoutCatalog().MakeLayoutIterator(DBCatalog::kCustomOrder));
    if (!it) return nullptr;
    bool inside = false;
    int depth = 0;
    while (it->Next(1)) {
        const QXLayout* l = it->Current();
        // Members up to and including this folder are passed over; counting starts with the one
        // after it.
        if (!inside) {
            if (l->GetKey().Compare(GetKey()) == 0) inside = true;
            continue;
        }
        const long state = GetLayoutCatalog().GetFolderState(l->GetKey());
        // For start A, start B, end B, end A, the depth seen from A goes to 1 at B's start and
        // back to 0 at B's end, so A's own end is met at depth 0 and answered. The caller owns the
        // new object returned.
        if (state & 1) ++depth;
        else if (state & 2) {
            if (depth == 0) return new QXLayout(GetLayoutCatalog(), l->GetKey());
            --depth;
        }
    }
    return nullptr;
}

bool QXLayout::DoRecover(Task& task, RecoverInfo& info) {
    const bool base = DBCatalogMember::DoRecover(task, info);
    HBPosition pos;
    if (!GrabDataPos(pos)) return base;
    // Recovery works on the stored node, so lists loaded before it are dropped first.
    UnloadLayout();
    bool changed = mLayoutObjects.Recover(pos, KList, info, info.mLibraryRecoverer);
    // Called on its own, not joined to the line above with ||, so that the parts are checked even
    // when the objects have already changed.
    if (mLayoutParts.Recover(pos, KCustomList, info)) changed = true;
    changed = changed || base;
    if (changed) {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogLayoutRepaired, kEventLayoutRepaired, unistring());
        // The table-view version was derived from the lists before the repair, so it is removed;
        // GrabLayoutPos builds it again when it is next asked for.
        if (pos.Get(KFormat) != HBPosition::kNoEntry) pos.Delete(KFormat);
        // The parts are read again over the recovered objects, before the position is released.
        mLayoutParts.Load(pos, KCustomList, LayoutObjectListIter(mLayoutObjects));
    }
    ReleasePos(pos);
    if (changed) {
        mChanged = true;
        // A repair that the base class already reported is not counted a second time.
        if (!base) ++info.mRepairedCount;
    }
    return changed;
}

}  // namespace Quarn
