#pragma once
// The objects of a loaded layout in stacking order (index 0 back-most), with the brackets
// of groups and tab controls kept inside the flat vector, and an iterator over them.
//
// The stored list is outside input: counts and indexes read from it are never trusted.
// A group bracket's numOfObjs is honoured only when it lands on the matching bracket
// with the same count; otherwise the bracket behaves as a plain object. A portalIndex
// names an object only when it is inside the list and a portal.

#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCatalogMember;
class DBFileUser;
class DBLibraryRecoverer;
class DBLogger;
struct RecoverInfo;
class HBPosition;
class SwapIStream;
class SwapOStream;
class TLayoutObjectAttrs;
class QXLayout;
class QXTextSymbolScanner;
class ObjIndexListIterator;
class unistring;

// Whether an object takes part in a walk or a lookup: the object, its layout, the caller's
// context and flag, then three flags that tell the caller's filter which walk asks.
using LayoutObjectFilter = bool (*)(const LayoutObject& object, const QXLayout& layout, void* context,
                                    bool filterFlag, bool a, bool b, bool c);

class LayoutObjectList : public DBCatalogItemList {
public:
    static constexpr short kMaxObjects = 32767;
    // The shortest stored object record.
    static constexpr unsigned kMinRecordSize = 27;

    explicit LayoutObjectList(DBCatalogMember& owner);
    ~LayoutObjectList() override;

    // Reads the stored list under key below position; never fails (see LoadFrom).
    void Load(HBPosition& position, const HBAbstractKey& key, bool reset);
    // The stored form from a stream holding length bytes. A damaged count loads an empty
    // list; a short value keeps the records read plus the one being read.
    void LoadFrom(SwapIStream& stream, uint64_t length, bool reset);
    // Writes the stored form under key below position; false when it could not be stored.
    bool Save(HBPosition& position, const HBAbstractKey& key) const;
    bool SaveTo(SwapOStream& stream) const;
    void Unload();
    bool IsLoaded() const { return mIsLoaded; }
    bool AllowsNotifications() const { return mAllowNotifications; }

    // The file user of the list's owner: whose file the extras live in.
    const DBFileUser& GetFileUser() const;
    short GetCount() const { return static_cast<short>(mObjectList.size()); }
    bool IsValidIndex(long i) const { return i >= 0 && i < long(mObjectList.size()); }
    // Resizes to exactly n objects, new ones fillers; whether the size is now n.
    bool Reserve(short n);
    LayoutObject* GetObjPtr(short i) { return &mObjectList[size_t(i)]; }
    const LayoutObject* GetObjPtr(short i) const { return &mObjectList[size_t(i)]; }

    // Appends a copy (attributes stored as its display attributes where its kind has them);
    // the new index, or -1 when the list is full or the attributes could not be stored.
    short Add(const LayoutObject& object, const TLayoutObjectAttrs* attrs);
    // Appends a copy of object index of the source's list (which may be another list) with
    // a copy of its extras under a new data key; keepLists keeps the copy's reference and
    // tab-order lists. The new index, or -1.
    short Duplicate(LayoutObjectListIter& source, short index, bool keepLists);
    // Removes object i with its extras; out-of-range indexes do nothing.
    void Delete(short i);
    // Moves count objects from from so that they start at to (moving down) or end at to
    // (moving up); nothing when to lies inside the run or an index is outside the list.
    void Reorder(short from, short count, short to);
    void PurgeDeleted();
    // Recomputes the group whose end marker is at start; whether anything changed.
    bool RebuildGroup(short start, bool dissolve, bool propagate);

    void Select(LayoutObject& object);
    bool ClearSelection();
    short GetSelectedCount() const { return mSelectedCount; }
    void SetVolatileFlagAllObjects(uint16_t bits, bool on);
    void FlushCache();
    // Moves by delta every object whose top (vertical) or left lies in [from, to), with
    // whole groups following their group object.
    void Offset(Coord from, Coord to, Coord delta, bool vertical);

    bool ContainsObject(short container, short object) const;
    bool IsButton(short i) const;
    // From a group object to its end marker, and back; i is left alone for anything else
    // or for a bracket whose count does not hold.
    void SkipGroupDown(const LayoutObject& object, short& i) const;
    void SkipGroupUp(const LayoutObject& object, short& i) const;

    // The index of the first bracket of a sound group whose closing or opening bracket is
    // at i, or -1 (i is no group bracket, or its count does not land on its partner).
    short GroupStart(short i) const;
    short GroupEnd(short i) const;
    // The portal an object lies in, or -1.
    short PortalOf(short i) const;
    // The rectangle in effect: the display rectangle while it is in use.
    static const CoordRect& RectOf(const LayoutObject& object);

    // Adds delta to the count of every shared library picture the list's graphics use;
    // lists without a layout keep no picture references of their own.
    void UpdateLibraryRefs(long delta);

    // File recovery of the stored list under key: extras under keys that are no item keys
    // are dropped, the serial counter raised past the largest item key, objects that do not
    // validate deleted, groups rebuilt and tab controls repaired, each repair logged; the
    // graphics' picture references are counted in the library recoverer when one is given.
    // Whether the list changed and was saved again.
    bool Recover(HBPosition& position, const HBAbstractKey& key, RecoverInfo& info,
                 DBLibraryRecoverer* library = nullptr);

    // File recovery of the tab controls: brackets put back where a control can be mended,
    // controls that cannot removed with their brackets (their panels' objects stay), stray
    // ends dropped; each repair logged. Whether the list changed.
    bool RecoverTabControls(DBLogger& log);
    // Repairs the control at index (nested controls included, without recursion) and sets
    // index to its end, or to where the walk stopped.
    bool RecoverOneTabControl(short& index, DBLogger& log);
    // Inserts a new bracket of the kind at target, shaped after the reference; false when
    // the list is full.
    bool RecoverInsertTabPanelPart(unsigned char kind, short target, const LayoutObject& reference, DBLogger& log);

    // The layout the list belongs to, or null.
    QXLayout* OwningLayout() const;

    // The field object i shows: a field's own reference, or with a scanner holder the next
    // merge field of a text object (the scanner made and loaded on first use, so that
    // later calls go on through the same text). False for anything else, an index outside
    // the list, or a text exhausted.
    bool GetField(short i, DBFieldSpec& spec, QXTextSymbolScanner** scanner) const;
    // Gives the objects the iterator yields from its next position on their display
    // bounds for a window a wider whose band moved its top by b and its bottom by t; a tab
    // control's contents take the anchors its own bounds used, a portal's contents the
    // portal's, down to its first row when it keeps its row count.
    void SetDisplayBounds(const Coord& a, const Coord& b, const Coord& t, ObjIndexListIterator& iter,
                          unsigned long flags);

private:
    void CountSelection();

    std::vector<LayoutObject> mObjectList;
    short mSelectedCount = 0;
    bool mIsLoaded = false;
    bool mIsTableLayout = false;
};

class LayoutObjectListIter {
public:
    LayoutObjectListIter() = default;
    explicit LayoutObjectListIter(LayoutObjectList& list) : mPointee(&list) {}

    // Sets the index when 0 <= i < count; otherwise false with the index unchanged.
    bool SetIndex(short i);
    short GetIndex() const { return mObjIndex; }
    LayoutObjectList* GetList() const { return mPointee.Get(); }
    // The current object, or null.
    LayoutObject* GetObject() const;

    // Tab-aware steps: upward past the hidden panels of a control (depth counts controls
    // entered and left), downward from a control's end to its visible panel. They answer
    // whether the index they leave lies in the list and never read outside it.
    bool SkipTabUpIndex(short& index, bool repeat, short* depth) const;
    bool SkipTabDownIndex(short& index, bool repeat) const;
    // Whether every tab control around the object shows the panel it stands on.
    bool IsOnVisibleTabPanel(short index) const;

    // The object stored for a name in the layout's name index, or -1.
    short FindObjectByName(const unistring& name) const;
    // An object showing the field, through the layout's field index: one in the portal
    // asked for first, else the first that qualifies; -1 when none does. A base-table
    // reference is sought through the occurrences of that table in the file, in key order.
    short FindField(const DBFileUser& file, const DBFieldSpec& spec, bool includeFlagged, bool filterFlag,
                    short portal, LayoutObjectFilter filter = nullptr, void* context = nullptr) const;
    // The same over the entries of one field below entries' anchor.
    short SearchFieldIndexList(HBPosition& entries, const DBFieldSpec& spec, bool includeFlagged, bool filterFlag,
                               short portal, LayoutObjectFilter filter = nullptr, void* context = nullptr) const;

private:
    RefCountedObjPtr<LayoutObjectList> mPointee;
    short mObjIndex = -1;
};

}  // namespace Quarn
